// Owner: main. Control events from touches: TouchDown on began; on a move
// DragInside or DragOutside, preceded by DragEnter or DragExit when the
// touch crossed the slop boundary; TouchUpInside or TouchUpOutside on end;
// TouchCancel on cancel. Highlight follows "inside".
#include "platform/ui/control.h"

#include <algorithm>

#include "platform/ui/ui_context.h"

namespace orv::platform::ui {

// Keeps a control's state flags and turns touches into control events for the registered entries.
// The state setters ignore a value that is already set and otherwise call stateChanged(), so
// subclasses refresh only on a real change. The touch methods share tracking_ and touchInside_: a
// began touch opens tracking, and moves, end and cancel are ignored without it. They update the
// flags first and then go through sendActionsForControlEvents, so handlers read the new state.
void Control::setEnabled(bool e) {
  ORV_UI_ASSERT_MAIN("Control::setEnabled");
  if (e == enabled_) return;
  enabled_ = e;
  stateChanged();
}

void Control::setSelected(bool s) {
  if (s == selected_) return;
  selected_ = s;
  stateChanged();
}

void Control::setHighlighted(bool h) {
  if (h == highlighted_) return;
  highlighted_ = h;
  stateChanged();
}

// Normal is the absence of bits, and the others combine: highlighted and selected together give 1
// | 4 = 5.
unsigned Control::state() const {
  unsigned s = kStateNormal;
  if (highlighted_) s |= kStateHighlighted;
  if (!enabled_) s |= kStateDisabled;
  if (selected_) s |= kStateSelected;
  return s;
}

void Control::addTarget(std::weak_ptr<void> owner, Handler fn, unsigned events) {
  ORV_UI_ASSERT_MAIN("Control::addTarget");
  entries_.push_back(Entry{std::move(owner), true, std::move(fn), {}, events});
}

void Control::addAction(std::string name, unsigned events) {
  ORV_UI_ASSERT_MAIN("Control::addAction");
  entries_.push_back(Entry{{}, false, {}, std::move(name), events});
}

// Clears just the given bits, so an entry for TouchDown and TouchUpInside (1 | 64) that loses 64
// still answers TouchDown. A null owner matches every entry added with addTarget; named actions
// are left to removeActions.
void Control::removeTargets(const void* owner, unsigned events) {
  for (auto& e : entries_) {
    if (e.hasOwner && (!owner || e.owner.lock().get() == owner)) e.events &= ~events;
  }
  std::erase_if(entries_, [](const Entry& e) { return e.events == 0; });
}

void Control::removeActions(const std::string& name, unsigned events) {
  for (auto& e : entries_) {
    if (!e.hasOwner && e.action == name) e.events &= ~events;
  }
  std::erase_if(entries_, [](const Entry& e) { return e.events == 0; });
}

unsigned Control::allControlEvents() const {
  unsigned all = 0;
  for (const auto& e : entries_) all |= e.events;
  return all;
}

void Control::sendActionsForControlEvents(unsigned events, const Event* event) {
  ORV_UI_ASSERT_MAIN("Control::sendActionsForControlEvents");
  // Holds the control for the whole loop, since a handler may drop the last outside reference to
  // it.
  auto keep = self();
  const auto entries = entries_;  // a handler may add or remove targets
  for (const auto& e : entries) {
    // One shared bit is enough, and an entry runs once per send however many bits match.
    if (!(e.events & events)) continue;
    if (e.hasOwner) {
      auto owner = e.owner.lock();
      if (owner && e.fn) e.fn(*this, event);
      continue;
    }
    for (Responder* r = this; r; r = r->nextResponder()) {
      if (r->performAction(e.action, this, event)) break;
    }
  }
}

bool Control::insideWithSlop(const Touch& t) const {
  const Point p = t.locationInView(this);
  return bounds().insetBy(-kControlTouchSlop, -kControlTouchSlop).contains(p);
}

std::shared_ptr<View> Control::hitTest(Point p, const Event* event) {
  if (!enabled_) return nullptr;
  return View::hitTest(p, event);
}

void Control::touchesBegan(const Touches& t, const Event& e) {
  if (!enabled_ || t.empty()) return;
  tracking_ = true;
  touchInside_ = true;
  setHighlighted(true);
  sendActionsForControlEvents(kTouchDown, &e);
}

// Checks tracking_ and not enabled_, so a touch under way carries on when the control is disabled
// midway.
void Control::touchesMoved(const Touches& t, const Event& e) {
  if (!tracking_ || t.empty()) return;
  const bool was = touchInside_;
  touchInside_ = insideWithSlop(*t.front());
  setHighlighted(touchInside_);
  if (was != touchInside_) sendActionsForControlEvents(touchInside_ ? kTouchDragEnter : kTouchDragExit, &e);
  sendActionsForControlEvents(touchInside_ ? kTouchDragInside : kTouchDragOutside, &e);
}

void Control::touchesEnded(const Touches& t, const Event& e) {
  if (!tracking_ || t.empty()) return;
  tracking_ = false;
  touchInside_ = insideWithSlop(*t.front());
  setHighlighted(false);
  sendActionsForControlEvents(touchInside_ ? kTouchUpInside : kTouchUpOutside, &e);
  // Cleared after the send, so that handlers of the touch-up can still ask isTouchInside().
  touchInside_ = false;
}

void Control::touchesCancelled(const Touches&, const Event& e) {
  if (!tracking_) return;
  tracking_ = false;
  touchInside_ = false;
  setHighlighted(false);
  sendActionsForControlEvents(kTouchCancel, &e);
}

}  // namespace orv::platform::ui
