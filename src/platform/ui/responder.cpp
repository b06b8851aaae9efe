// Owner: main.
#include "platform/ui/responder.h"

#include "platform/ui/ui_context.h"
#include "platform/ui/view.h"
#include "platform/ui/window.h"

namespace orv::platform::ui {

// Passes touches along the chain of next responders until an override keeps them, runs actions
// stored by name, and moves first-responder status. That status is one slot in the current
// UiContext, not a flag in the responder. The chain ends quietly where nextResponder is null.
Point Touch::locationInView(const View* v) const {
  auto w = window.lock();
  if (!v || !w) return windowLocation;
  return v->convertPointFrom(windowLocation, w.get());
}

void Responder::touchesBegan(const Touches& t, const Event& e) {
  if (auto* next = nextResponder()) next->touchesBegan(t, e);
}
void Responder::touchesMoved(const Touches& t, const Event& e) {
  if (auto* next = nextResponder()) next->touchesMoved(t, e);
}
void Responder::touchesEnded(const Touches& t, const Event& e) {
  if (auto* next = nextResponder()) next->touchesEnded(t, e);
}
void Responder::touchesCancelled(const Touches& t, const Event& e) {
  if (auto* next = nextResponder()) next->touchesCancelled(t, e);
}

bool Responder::performAction(const std::string& name, Control* sender, const Event* event) {
  auto it = actions_.find(name);
  if (it == actions_.end()) return false;
  auto fn = it->second;  // the action may replace itself
  fn(sender, event);
  return true;
}

bool Responder::becomeFirstResponder() {
  ORV_UI_ASSERT_MAIN("Responder::becomeFirstResponder");
  if (!canBecomeFirstResponder()) return false;
  auto& ctx = UiContext::current();
  auto current = ctx.firstResponder();
  // Returning here keeps the holder from being asked to resign to itself.
  if (current.get() == this) return true;
  // The holder must let go before the slot is taken; if it refuses, nothing changes.
  if (current && !current->resignFirstResponder()) return false;
  ctx.setFirstResponder(shared_from_this());
  return true;
}

bool Responder::resignFirstResponder() {
  auto& ctx = UiContext::current();
  // The check keeps a late resign from clearing a responder that has since taken over.
  if (ctx.firstResponder().get() == this) ctx.setFirstResponder(nullptr);
  return true;
}

bool Responder::isFirstResponder() const { return UiContext::current().firstResponder().get() == this; }

}  // namespace orv::platform::ui
