// Owner: main. Visibility, the key window and its notifications, event
// dispatch.
#include "platform/ui/window.h"

#include <algorithm>

#include "platform/notification_center.h"
#include "platform/ui/gesture.h"
#include "platform/ui/ui_context.h"
#include "platform/ui/view_controller.h"

namespace orv::platform::ui {

// Shows and hides a window, tracks which window is key, and delivers touches. A window starts
// hidden, and its root controller's view is loaded and inserted when the window becomes visible,
// or at once if the root is set on a visible window. The root's viewDidAppear follows in a later
// turn of the main queue. sendEvent fixes a touch's view and recognisers when it begins and reuses
// them for its later phases.
Window::Window() : Window(Screen::main().bounds()) {}

// Calling the base version sets the flag without the appearance calls, context updates and
// notification that Window::setHidden adds.
Window::Window(const Rect& frame) : View(frame) { View::setHidden(true); }

Window::~Window() = default;

void Window::postWindow(const char* name) { NotificationCenter::defaultCenter().post(name, this); }

void Window::setRootViewController(std::shared_ptr<ViewController> vc) {
  ORV_UI_ASSERT_MAIN("Window::setRootViewController");
  if (vc == root_) return;
  // The old root's view may be unloaded, or out of the window because a presented controller
  // covers it; neither case calls for a disappearance here.
  if (root_ && root_->isViewLoaded() && root_->view()->superview() == this) {
    if (!isHidden()) {
      root_->beginAppearanceTransition(false, false);
      root_->endAppearanceTransition();
    }
    root_->view()->removeFromSuperview();
  }
  root_ = std::move(vc);
  // A hidden window just stores the root, whose view stays unloaded until becomeVisible asks for
  // it.
  if (!root_ || isHidden()) return;
  auto view = root_->view();
  view->setFrame(bounds());
  view->setAutoresizingMask(kFlexibleSize);
  root_->beginAppearanceTransition(true, false);
  insertSubviewAt(view, 0);
  std::weak_ptr<ViewController> weak = root_;
  // The weak reference lets a root released before this turn go unheard. One replaced but still
  // alive has already settled as disappeared, so the late call does nothing.
  UiContext::current().main().post([weak] {
    if (auto r = weak.lock()) r->endAppearanceTransition();
  });
}

void Window::becomeVisible() {
  auto& ctx = UiContext::current();
  View::setHidden(false);
  ctx.windowDidBecomeVisible(this);
  postWindow(kWindowDidBecomeVisibleNotification);
  if (!root_) return;
  auto view = root_->view();
  // Hiding leaves the root's view in place, so a window shown again usually has it already.
  if (view->superview() != this) {
    view->setFrame(bounds());
    view->setAutoresizingMask(kFlexibleSize);
    insertSubviewAt(view, 0);
  }
  root_->beginAppearanceTransition(true, false);
  // The root has appeared once the turn that showed it ends.
  std::weak_ptr<ViewController> weak = root_;
  ctx.main().post([weak] {
    if (auto r = weak.lock()) r->endAppearanceTransition();
  });
}

void Window::setHidden(bool hidden) {
  ORV_UI_ASSERT_MAIN("Window::setHidden");
  if (hidden == isHidden()) return;
  if (!hidden) return becomeVisible();
  auto keep = self();
  // The root disappears while the window is still visible and key; key status goes next, then the
  // flag, and observers hear last.
  if (root_ && root_->isViewLoaded()) {
    root_->beginAppearanceTransition(false, false);
    root_->endAppearanceTransition();
  }
  if (isKeyWindow()) resignKeyWindow();
  View::setHidden(true);
  UiContext::current().windowDidBecomeHidden(this);
  postWindow(kWindowDidBecomeHiddenNotification);
}

void Window::makeKeyAndVisible() {
  ORV_UI_ASSERT_MAIN("Window::makeKeyAndVisible");
  // Visible before key, so observers get the two notifications in that order.
  if (isHidden()) becomeVisible();
  makeKeyWindow();
}

void Window::makeKeyWindow() {
  ORV_UI_ASSERT_MAIN("Window::makeKeyWindow");
  auto& ctx = UiContext::current();
  auto old = ctx.keyWindow();
  if (old.get() == this) return;
  // The old key window resigns first, so for a moment no window is key, and its notification
  // precedes the new one's.
  if (old) old->resignKeyWindow();
  ctx.setKeyWindow(std::static_pointer_cast<Window>(self()));
  becomeKeyWindow();
  postWindow(kWindowDidBecomeKeyNotification);
}

void Window::resignKeyWindow() {
  auto& ctx = UiContext::current();
  if (ctx.keyWindow().get() != this) return;
  // Cleared before the hook and the notification, so isKeyWindow() is already false in both.
  ctx.setKeyWindow(nullptr);
  resignedKeyWindow();
  postWindow(kWindowDidResignKeyNotification);
}

bool Window::isKeyWindow() const { return UiContext::current().keyWindow().get() == this; }

bool Window::followsScreen() const {
  const Size s = bounds().size;
  const Rect screen = Screen::main().bounds();
  // Either way round counts: on a 320 × 480 screen, a 480 × 320 window at the origin follows it
  // too.
  return (s == screen.size || (s.width == screen.size.height && s.height == screen.size.width)) &&
         frame().origin == Point{};
}

namespace {

// Recognisers on the path from the hit view to the window that take the
// touch, nearest the view first.
std::vector<std::weak_ptr<GestureRecognizer>> recognizersFor(View* hit, const Touch& touch) {
  std::vector<std::weak_ptr<GestureRecognizer>> out;
  for (View* v = hit; v; v = v->superview()) {
    for (const auto& g : v->gestureRecognizers()) {
      if (!g->isEnabled() || !g->acceptsTouch(touch)) continue;
      // A recogniser without a live delegate takes the touch; a delegate can just refuse it.
      if (auto d = g->delegate().lock(); d && !d->shouldReceiveTouch(*g, touch)) continue;
      out.push_back(g);
    }
  }
  return out;
}

// Whether a recogniser that delays the view's began is still deciding.
bool beganHeld(const Touch& touch) {
  for (const auto& w : touch.gestureRecognizers) {
    auto g = w.lock();
    if (g && g->delaysTouchesBegan() && g->state() == GestureState::kPossible) return true;
  }
  return false;
}

}  // namespace

void Window::sendEvent(const Event& event) {
  ORV_UI_ASSERT_MAIN("Window::sendEvent");
  auto keep = self();
  auto& ctx = UiContext::current();
  std::vector<std::shared_ptr<GestureRecognizer>> seen;
  for (const auto& touch : event.touches) {
    touch->timestamp = ctx.nowSeconds();
    if (touch->phase == TouchPhase::kBegan) {
      touch->window = std::static_pointer_cast<Window>(self());
      auto hit = hitTest(touch->windowLocation, &event);
      // An excluded touch loses its recognisers as well as its view, because the path below starts
      // from the hit view.
      if (hit && ctx.touchExcluded(this, hit.get())) hit = nullptr;
      touch->view = hit;
      if (hit) ctx.trackTouch(touch);
      touch->gestureRecognizers = recognizersFor(hit.get(), *touch);
    }
    // Recognisers hear the touch before its view.
    if (!touch->cancelled) {
      for (const auto& w : touch->gestureRecognizers) {
        if (auto g = w.lock()) {
          g->handleTouches(touch);
          seen.push_back(g);
        }
      }
    }
    auto view = touch->view.lock();
    if (!view || touch->cancelled) continue;
    const bool last = touch->phase == TouchPhase::kEnded || touch->phase == TouchPhase::kCancelled;
    // A recogniser's claim can silence the view midway; the last phase must still end the
    // tracking.
    if (touch->viewCancelled) {
      if (last) ctx.untrackTouch(touch.get());
      continue;
    }
    if (touch->phase == TouchPhase::kBegan && beganHeld(*touch)) {
      touch->beganDelayed = true;
      continue;
    }
    if (touch->beganDelayed) {
      // While a recogniser is undecided the view hears nothing, and moves in that time are
      // dropped, not replayed. The last phase ends the wait in any case.
      if (beganHeld(*touch) && !last) continue;
      touch->beganDelayed = false;
      const auto phase = touch->phase;
      // The phase is set back to began for the replayed call, since the view can read it from the
      // touch, and then restored for the current phase below. A quick tap whose began was held
      // thus gives touchesBegan and touchesEnded within one event.
      touch->phase = TouchPhase::kBegan;
      view->touchesBegan({touch}, event);
      touch->phase = phase;
    }
    const Responder::Touches one{touch};
    switch (touch->phase) {
      case TouchPhase::kBegan:
        view->touchesBegan(one, event);
        break;
      case TouchPhase::kMoved:
      case TouchPhase::kStationary:
        view->touchesMoved(one, event);
        break;
      case TouchPhase::kEnded:
        ctx.untrackTouch(touch.get());
        view->touchesEnded(one, event);
        break;
      case TouchPhase::kCancelled:
        ctx.untrackTouch(touch.get());
        view->touchesCancelled(one, event);
        break;
    }
  }
  // Reset waits until all touches of the event are delivered, so a recogniser following two
  // fingers sees both first. One that heard several touches is listed, and asked, several times.
  for (const auto& g : seen) g->resetIfDone();
  // Observers see the event after the window's own dispatch.
  const auto observers = observers_;
  // Looping over a copy lets an observer add or remove observers; one removed meanwhile still gets
  // this event.
  for (const auto& [id, fn] : observers) fn(event);
}

std::uint64_t Window::addEventObserver(EventObserver fn) {
  observers_.emplace_back(nextObserver_, std::move(fn));
  // Returns the id just stored and moves on, so ids rise and a removed one is not handed out
  // again.
  return nextObserver_++;
}

void Window::removeEventObserver(std::uint64_t id) {
  std::erase_if(observers_, [id](const auto& o) { return o.first == id; });
}

}  // namespace orv::platform::ui
