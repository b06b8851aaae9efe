// Owner: main. The edit menu record, sending actions by name, and the
// caret's step over UTF-16.
#include "platform/ui/text_input.h"

#include <mutex>

#include "platform/pasteboard.h"
#include "platform/runtime.h"
#include "platform/ui/control.h"
#include "platform/ui/ui_context.h"

namespace orv::platform::ui {

// Answers and carries out edit-menu actions by name, working only through the TextInput virtuals,
// so the selection, the rules and the delegate's say stay with the concrete input.
// canPerformEditAction and performEditAction read the same editRules, one to offer an action and
// the other to do it. The guards live in a record attached to the current runtime and are copied
// out under its mutex before being called. sendAction tries one target or climbs the responder
// chain.
MenuController& MenuController::sharedMenuController() { return UiContext::current().menuController(); }

void MenuController::setMenuVisible(bool visible, bool /*animated*/) {
  ORV_UI_ASSERT_MAIN("MenuController::setMenuVisible");
  visible_ = visible;
}

bool sendAction(const std::string& action, Responder* target, Responder* sender) {
  ORV_UI_ASSERT_MAIN("sendAction");
  auto* control = dynamic_cast<Control*>(sender);
  // An explicit target has the last word: when it returns false, the responder chain is not tried.
  if (target) return target->performAction(action, control, nullptr);
  auto first = UiContext::current().firstResponder();
  for (Responder* r = first.get(); r; r = r->nextResponder()) {
    if (r->performAction(action, control, nullptr)) return true;
  }
  return false;
}

std::optional<bool> TextInput::canPerformEditAction(const std::string& action) const {
  const EditRules rules = editRules();
  const Range sel = selectedRange();
  if (action == "paste:") return rules.editing && !Pasteboard::general().string().empty();
  if (action == "copy:") return rules.copy && sel.length > 0;
  if (action == "cut:") return rules.cut && sel.length > 0;
  // Offered while part of the text is unselected: with 5 units, a selection of 3 still offers it
  // and one of 5 does not.
  if (action == "select:" || action == "selectAll:") {
    return rules.select && !editedText().empty() && sel.length < editedText().size();
  }
  if (action == "_define:" || action == "_addShortcut:") return rules.copy && sel.length > 0;
  return std::nullopt;
}

bool TextInput::performEditAction(const std::string& action) {
  const EditRules rules = editRules();
  if (action == "paste:") {
    const std::string pasted = Pasteboard::general().string();
    if (rules.editing && !pasted.empty()) insertText(pasted);
    // True even when nothing was pasted: the name is claimed here, so a caller does not pass it on
    // to another handler.
    return true;
  }
  if (action == "copy:" || action == "cut:") {
    const Range sel = selectedRange();
    const bool cut = action == "cut:";
    if (sel.length == 0 || !(cut ? rules.cut : rules.copy)) return true;
    Pasteboard::general().setString(fromUtf16(editedText().substr(sel.location, sel.length)));
    // The selection is not empty here, so this deletes it and not a single character. The copy
    // comes first because the deletion takes the text away.
    if (cut) deleteBackward();
    return true;
  }
  if (action == "select:" || action == "selectAll:") {
    if (rules.select) setSelectedRange({0, editedText().size()});
    return true;
  }
  return false;
}

namespace {

// Held by the runtime: a test's runtime starts without a guard.
struct EditActionGuards {
  std::mutex mu;
  EditActionGuard field, view;
  EditActionGuard& of(EditGuardClass cls) { return cls == EditGuardClass::kTextField ? field : view; }
};

EditActionGuards& guards() {
  return *Runtime::current().attached<EditActionGuards>([] { return std::make_shared<EditActionGuards>(); });
}

}  // namespace

void setEditActionGuard(EditGuardClass cls, EditActionGuard guard) {
  auto& g = guards();
  std::lock_guard lk(g.mu);
  g.of(cls) = std::move(guard);
}

EditActionGuard editActionGuard(EditGuardClass cls) {
  auto& g = guards();
  std::lock_guard lk(g.mu);
  return g.of(cls);
}

std::optional<bool> askEditActionGuard(EditGuardClass cls, const std::string& action, const Responder& input) {
  // A copy: the guard may be replaced while it answers.
  const EditActionGuard guard = editActionGuard(cls);
  // The lock is already released, so a guard may itself call setEditActionGuard without deadlock.
  // Calling an empty std::function would throw.
  if (!guard) return std::nullopt;
  return guard(action, input);
}

std::size_t previousCharacterStart(const std::u16string& text, std::size_t at) {
  if (at == 0) return 0;
  // Both halves must match, so a lone surrogate is one step. For "a" followed by a pair, 3 steps
  // back to 1.
  if (at >= 2 && text[at - 1] >= 0xDC00 && text[at - 1] <= 0xDFFF && text[at - 2] >= 0xD800 && text[at - 2] <= 0xDBFF)
    return at - 2;
  return at - 1;
}

}  // namespace orv::platform::ui
