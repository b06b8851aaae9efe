// Owner: main. Visibility, the key window and its notifications, event
// dispatch.
#include "platform/ui/window.h"

#include <algorithm>

#include "platform/notification_center.h"
#include "platform/ui/ui_context.h"
#include "platform/ui/view_controller.h"

namespace orv::platform::ui {

Window::Window() : Window(Screen::main().bounds()) {}

Window::Window(const Rect& frame) : View(frame) { View::setHidden(true); }

Window::~Window() = default;

void Window::postWindow(const char* name) { NotificationCenter::defaultCenter().post(name, this); }

void Window::setRootViewController(std::shared_ptr<ViewController> vc) {
  ORV_UI_ASSERT_MAIN("Window::setRootViewController");
  if (vc == root_) return;
  if (root_ && root_->isViewLoaded() && root_->view()->superview() == this) {
    if (!isHidden()) {
      root_->beginAppearanceTransition(false, false);
      root_->endAppearanceTransition();
    }
    root_->view()->removeFromSuperview();
  }
  root_ = std::move(vc);
  if (!root_ || isHidden()) return;
  auto view = root_->view();
  view->setFrame(bounds());
  view->setAutoresizingMask(kFlexibleSize);
  root_->beginAppearanceTransition(true, false);
  insertSubviewAt(view, 0);
  std::weak_ptr<ViewController> weak = root_;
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
  if (isHidden()) becomeVisible();
  makeKeyWindow();
}

void Window::makeKeyWindow() {
  ORV_UI_ASSERT_MAIN("Window::makeKeyWindow");
  auto& ctx = UiContext::current();
  auto old = ctx.keyWindow();
  if (old.get() == this) return;
  if (old) old->resignKeyWindow();
  ctx.setKeyWindow(std::static_pointer_cast<Window>(self()));
  becomeKeyWindow();
  postWindow(kWindowDidBecomeKeyNotification);
}

void Window::resignKeyWindow() {
  auto& ctx = UiContext::current();
  if (ctx.keyWindow().get() != this) return;
  ctx.setKeyWindow(nullptr);
  resignedKeyWindow();
  postWindow(kWindowDidResignKeyNotification);
}

bool Window::isKeyWindow() const { return UiContext::current().keyWindow().get() == this; }

bool Window::followsScreen() const {
  const Size s = bounds().size;
  const Rect screen = Screen::main().bounds();
  return (s == screen.size || (s.width == screen.size.height && s.height == screen.size.width)) &&
         frame().origin == Point{};
}

void Window::sendEvent(const Event& event) {
  ORV_UI_ASSERT_MAIN("Window::sendEvent");
  auto keep = self();
  auto& ctx = UiContext::current();
  for (const auto& touch : event.touches) {
    if (touch->phase == TouchPhase::kBegan) {
      touch->window = std::static_pointer_cast<Window>(self());
      touch->view = hitTest(touch->windowLocation, &event);
      if (!touch->view.expired()) ctx.trackTouch(touch);
    }
    auto view = touch->view.lock();
    if (!view || touch->cancelled) continue;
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
  // Observers see the event after the window's own dispatch.
  const auto observers = observers_;
  for (const auto& [id, fn] : observers) fn(event);
}

std::uint64_t Window::addEventObserver(EventObserver fn) {
  observers_.emplace_back(nextObserver_, std::move(fn));
  return nextObserver_++;
}

void Window::removeEventObserver(std::uint64_t id) {
  std::erase_if(observers_, [id](const auto& o) { return o.first == id; });
}

}  // namespace orv::platform::ui
