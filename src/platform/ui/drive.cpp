// Owner: main (drive.h). Queries, finding views and touches.
#include "platform/ui/drive.h"

#include "platform/main_queue.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/tab_bar_controller.h"
#include "platform/ui/window.h"

namespace orv::platform::ui {

// The description is built before the identifier is moved from. The other factories follow the
// same order, and the description later names the query in failure messages.
ViewQuery ViewQuery::id(std::string identifier) {
  ViewQuery q;
  q.what_ = "id=" + identifier;
  q.id_ = std::move(identifier);
  return q;
}

ViewQuery ViewQuery::text(std::string text) {
  ViewQuery q;
  q.what_ = "text \"" + text + "\"";
  // Held as an optional, so an unset text places no condition on the view.
  q.text_ = std::move(text);
  return q;
}

ViewQuery ViewQuery::tag(std::int64_t tag) {
  ViewQuery q;
  q.what_ = "tag " + std::to_string(tag);
  q.tag_ = tag;
  return q;
}

// Returns a narrowed copy and leaves this query as it was. The copy shares ownership of the root,
// so the root view lives as long as the query.
ViewQuery ViewQuery::within(std::shared_ptr<View> root) const {
  ViewQuery q = *this;
  q.what_ += " within " + (root ? Drive::describe(*root) : std::string("nothing"));
  q.root_ = std::move(root);
  return q;
}

ViewQuery ViewQuery::includeHidden() const {
  ViewQuery q = *this;
  q.hidden_ = true;
  return q;
}

// The conditions that are set must all hold, and unset ones are skipped, so a query without
// conditions matches every view.
bool ViewQuery::matches(const View& v) const {
  if (!id_.empty() && v.identifier() != id_) return false;
  if (text_ && v.accessibleText() != *text_) return false;
  if (tag_ && v.tag() != *tag_) return false;
  if (kind_ && !kind_(v)) return false;
  return true;
}

namespace {

// Looks at the view's own state only. Hidden ancestors are dealt with by collect, which stops
// descending at them. An alpha of 0.005 counts as hidden, 0.01 as shown.
bool shown(const View& v) { return !v.isHidden() && v.alpha() >= 0.01; }

// Front to back: later subviews first, a view before its subviews. A view
// that matches by text hides the same text in its own parts (a button and
// its title label).
void collect(const std::shared_ptr<View>& v, const ViewQuery& q, std::vector<std::shared_ptr<View>>& out) {
  // Returning here drops the whole subtree, so a visible view under a hidden one is not found
  // unless the query includes hidden views.
  if (!q.hidden() && !shown(*v)) return;
  const bool match = q.matches(*v);
  if (match) out.push_back(v);
  // Applies to a match of any sort, not just by text: a tag query that matches a view with text
  // does not look at the views inside it.
  if (match && !v->accessibleText().empty()) return;
  const auto& subs = v->subviews();
  // Later subviews are drawn on top, so walking backwards puts the frontmost match first, which is
  // the one find() returns.
  for (auto it = subs.rbegin(); it != subs.rend(); ++it) collect(*it, q, out);
}

// The part of `v` left visible by its clipping ancestors and its window, in
// the window's coordinates.
Rect visibleRect(const View& v) {
  // A null destination means window coordinates, the common space in which the ancestors' rects
  // below can be intersected.
  Rect r = v.convertRectTo(v.bounds(), nullptr);
  for (const View* a = v.superview(); a; a = a->superview()) {
    // The topmost ancestor cuts the rect even when it does not clip. A view spanning 0 to 100
    // inside a clipping one spanning 60 to 200 keeps 60 to 100.
    if (a->clipsToBounds() || !a->superview()) r = r.intersection(a->convertRectTo(a->bounds(), nullptr));
  }
  return r;
}

// Whether a touch that reached `receiver` is a touch of `target`: the
// target itself, a part of it, or the interactive view around a target that
// takes no touches of its own (a button's title label).
bool reaches(const View& receiver, const View& target) {
  if (receiver.isDescendantOfView(&target)) return true;
  if (!target.isDescendantOfView(&receiver)) return false;
  // The check above guarantees that the receiver is an ancestor, so the walk up ends there. An
  // interactive view on the way, the target included, should have taken the touch itself, so its
  // absence as receiver means no match.
  for (const View* v = &target; v != &receiver; v = v->superview()) {
    if (v->isUserInteractionEnabled()) return false;
  }
  return true;
}

// For a window at (20, 50) the screen point (30, 80) is (10, 30) inside it. visibleCentre adds the
// same origin back to go the other way.
Point toWindow(const Window& w, Point screen) { return {screen.x - w.frame().origin.x, screen.y - w.frame().origin.y}; }

// The event of the drive's own hit tests: no touch is delivered by them.
Event probeEvent() {
  Event e;
  e.type = Event::Type::kNone;
  return e;
}

}  // namespace

Drive::Drive(std::shared_ptr<UiContext> context) : context_(std::move(context)) {}

std::vector<std::shared_ptr<View>> Drive::findAll(const ViewQuery& q) const {
  std::vector<std::shared_ptr<View>> out;
  if (q.root()) {
    // The search starts below the root, so the root itself is never a result, whereas a window
    // searched without a root can be.
    const auto& subs = q.root()->subviews();
    for (auto it = subs.rbegin(); it != subs.rend(); ++it) collect(*it, q, out);
    return out;
  }
  for (const auto& w : context_->windowsFrontToBack()) collect(w, q, out);
  return out;
}

std::shared_ptr<View> Drive::find(const ViewQuery& q) const {
  auto all = findAll(q);
  return all.empty() ? nullptr : all.front();
}

std::shared_ptr<ViewController> Drive::topViewController() const {
  auto key = context_->keyWindow();
  if (!key) return nullptr;
  auto top = key->rootViewController();
  while (top) {
    // A presented controller is followed before any container's child, because it covers them.
    // Each pass goes one level down, and a container with no current child is itself the answer.
    if (auto p = top->presentedViewController()) {
      top = p;
    } else if (auto* nav = dynamic_cast<NavigationController*>(top.get()); nav && nav->topViewController()) {
      top = nav->topViewController();
    } else if (auto* tab = dynamic_cast<TabBarController*>(top.get()); tab && tab->selectedViewController()) {
      top = tab->selectedViewController();
    } else {
      break;
    }
  }
  return top;
}

std::shared_ptr<View> Drive::hitTestScreen(Point p) const {
  const Event probe = probeEvent();
  for (const auto& w : context_->windowsFrontToBack()) {
    // The first window from the front that reports a hit wins; a window that reports none lets the
    // point through to those behind.
    if (auto hit = w->hitTest(toWindow(*w, p), &probe)) return hit;
  }
  return nullptr;
}

DriveResult Drive::visibleCentre(const ViewQuery& q, Point& out) const {
  auto target = find(q);
  if (!target) return DriveResult::failed("no view matches " + q.description());
  const Rect visible = visibleRect(*target);
  // A view scrolled or clipped entirely away leaves an empty rect and fails here, before its
  // centre is used as a touch point. The window is needed below to reach screen coordinates.
  if (visible.isNull() || visible.isEmpty() || !target->window()) {
    return DriveResult::failed(describe(*target) + " is not visible");
  }
  out = {visible.center().x + target->window()->frame().origin.x,
         visible.center().y + target->window()->frame().origin.y};
  return DriveResult::done();
}

DriveResult Drive::landing(const ViewQuery& q, Point& out) const {
  if (auto r = visibleCentre(q, out); !r) return r;
  // Nothing has run since visibleCentre made the same search, so this finds the same view and is
  // not null.
  auto target = find(q);
  auto receiver = hitTestScreen(out);
  if (!receiver || !reaches(*receiver, *target)) {
    return DriveResult::failed("tap on " + describe(*target) + " at (" + formatNumber(out.x) + ", " +
                               formatNumber(out.y) + ") reached " +
                               (receiver ? describe(*receiver) : std::string("no view")));
  }
  return DriveResult::done();
}

DriveResult Drive::tap(const ViewQuery& q) {
  Point p;
  // All checks come before the first touch phase, so a failed tap delivers nothing to the views.
  if (auto r = landing(q, p); !r) return r;
  release(press(p));
  return DriveResult::done();
}

DriveResult Drive::tapAt(Point p) {
  if (!hitTestScreen(p))
    return DriveResult::failed("no view at (" + formatNumber(p.x) + ", " + formatNumber(p.y) + ")");
  release(press(p));
  return DriveResult::done();
}

void Drive::onMain(const std::function<void()>& fn) {
  // The queue is drained before returning, so work that `fn` posts has run as well, and callers
  // may let `fn` refer to their locals.
  context_->main().post(fn);
  context_->main().runUntilIdle();
}

void Drive::sendPhase(const std::shared_ptr<Touch>& touch, TouchPhase phase) {
  onMain([touch, phase] {
    touch->previousWindowLocation = touch->windowLocation;
    touch->phase = phase;
    Event event;
    event.type = Event::Type::kTouches;
    event.touches = {touch};
    // The touch holds its window weakly. Once the window is gone the phase is delivered to no one,
    // though the step is still reported.
    if (auto w = touch->window.lock()) w->sendEvent(event);
  });
}

std::shared_ptr<Touch> Drive::press(Point p) {
  auto touch = std::make_shared<Touch>();
  const Event probe = probeEvent();
  for (const auto& w : context_->windowsFrontToBack()) {
    const Point local = toWindow(*w, p);
    if (w->hitTest(local, &probe)) {
      // The window is fixed at the press, so later phases go to it even when the finger moves
      // outside it.
      touch->window = w;
      touch->windowLocation = local;
      break;
    }
  }
  // With no window under the point the touch has none, so this delivers nothing, yet the caller
  // still gets a touch to pass on.
  sendPhase(touch, TouchPhase::kBegan);
  step("press at (" + formatNumber(p.x) + ", " + formatNumber(p.y) + ")");
  return touch;
}

void Drive::move(const std::shared_ptr<Touch>& touch, Point p) {
  // Converted against the window that took the press, not the one now under the finger.
  if (auto w = touch->window.lock()) touch->windowLocation = toWindow(*w, p);
  sendPhase(touch, TouchPhase::kMoved);
  step("move to (" + formatNumber(p.x) + ", " + formatNumber(p.y) + ")");
}

// Takes no point: the touch ends at its last location.
void Drive::release(const std::shared_ptr<Touch>& touch) {
  sendPhase(touch, TouchPhase::kEnded);
  step("release");
}

void Drive::cancel(const std::shared_ptr<Touch>& touch) {
  sendPhase(touch, TouchPhase::kCancelled);
  step("cancel");
}

}  // namespace orv::platform::ui
