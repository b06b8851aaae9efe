// Text input as the keyboards drive it: one interface that the text field
// and the text view implement, so an in-app keyboard types through the same
// path as the system one (and the test driver through both). Ranges and
// the selection are in UTF-16 units, as the platform's strings count.
//
// Also the shared edit menu record, and sending an action by name to a
// target or along the first responder's chain.
//
// Owner: main.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/text.h"
#include "platform/ui/responder.h"

namespace orv::platform::ui {

// The edit menu's actions: the ones the inputs perform, and the two the
// platform offers on a selection that it serves itself (looking a word up,
// adding a text replacement).
inline constexpr std::array<const char*, 7> kEditMenuActions = {"copy:", "cut:", "paste:", "select:",
                                                                 "selectAll:", "_define:", "_addShortcut:"};

// A class-wide edit-menu guard: asked by canPerformAction before the
// input's own answer; nullopt leaves the answer to the input. One per class
// (text field, text view) and runtime, so it reaches every instance,
// subclasses and the platform's own fields (alerts, the SDK's) included.
using EditActionGuard = std::function<std::optional<bool>(const std::string& action, const Responder& input)>;

class TextInput {
 public:
  virtual ~TextInput() = default;

  // Inserts at the selection (replacing it) as typed text: the owner's
  // delegate may refuse or rewrite it.
  virtual void insertText(const std::string& utf8) = 0;
  // Deletes the selection, or the character before the caret (a surrogate
  // pair as one).
  virtual void deleteBackward() = 0;
  virtual bool hasText() const = 0;
  // Replaces `range` without asking the delegate (an in-app keyboard's way
  // of writing the whole text), with the same change notices as typing.
  // The document runs from 0 to endOfDocument(), its length in UTF-16 units.
  virtual void replace(Range range, const std::string& utf8) = 0;
  virtual std::size_t endOfDocument() const = 0;

  virtual Range selectedRange() const = 0;
  virtual void setSelectedRange(Range r) = 0;

  // Composition: the marked text replaces the marked range (or the
  // selection) without asking the delegate; unmarkText keeps it as text.
  virtual void setMarkedText(const std::string& utf8, Range selectedInMarked) = 0;
  virtual void unmarkText() = 0;
  // {kNotFound, 0} when nothing is marked.
  virtual Range markedRange() const = 0;

  // Whether the system keyboard serves it while it is first responder.
  virtual bool takesKeyboardInput() const = 0;

 protected:
  // What the edit menu may do with this input: paste while editing, copy
  // and cut a selection when allowed (a secure field allows neither, a text
  // view copies while selectable and cuts while editing), select while it
  // has text that is not all selected.
  struct EditRules {
    bool editing = false;
    bool copy = false;
    bool cut = false;
    bool select = false;
  };
  virtual EditRules editRules() const = 0;
  // The text the selection counts in.
  virtual const std::u16string& editedText() const = 0;

  // The edit actions ("paste:", "copy:", "cut:", "select:", "selectAll:")
  // through this interface, so both inputs and their delegates see the same
  // path: paste types the pasteboard's string, cut deletes the selection
  // backwards. "_define:" and "_addShortcut:" are offered on a selection
  // that may be copied (the platform's panels take the text; never from
  // secure entry) and are not performed here. canPerformEditAction answers
  // nothing for other actions; performEditAction is false for them.
  std::optional<bool> canPerformEditAction(const std::string& action) const;
  bool performEditAction(const std::string& action);
};

// The edit menu shown over a selection (the platform draws it; here it is
// a record screens read and hide).
class MenuController {
 public:
  static MenuController& sharedMenuController();
  bool isMenuVisible() const { return visible_; }
  void setMenuVisible(bool visible, bool animated = false);
  void setTargetRect(const Rect& r) { target_ = r; }
  Rect targetRect() const { return target_; }

 private:
  bool visible_ = false;
  Rect target_;
};

// Sends `action` to `target`, or with no target along the first
// responder's chain (nothing answers when there is no first responder).
// "resignFirstResponder" sent this way hides any keyboard. True when a
// responder performed it.
bool sendAction(const std::string& action, Responder* target, Responder* sender);

// The guards of this runtime (empty functions when none is set).
enum class EditGuardClass { kTextField, kTextView };
void setEditActionGuard(EditGuardClass cls, EditActionGuard guard);
EditActionGuard editActionGuard(EditGuardClass cls);
// The guard's answer for `input` (nullopt without a guard or an answer).
std::optional<bool> askEditActionGuard(EditGuardClass cls, const std::string& action, const Responder& input);

inline constexpr const char* kTextFieldTextDidBeginEditingNotification = "UITextFieldTextDidBeginEditingNotification";
inline constexpr const char* kTextFieldTextDidChangeNotification = "UITextFieldTextDidChangeNotification";
inline constexpr const char* kTextFieldTextDidEndEditingNotification = "UITextFieldTextDidEndEditingNotification";
inline constexpr const char* kTextViewTextDidBeginEditingNotification = "UITextViewTextDidBeginEditingNotification";
inline constexpr const char* kTextViewTextDidChangeNotification = "UITextViewTextDidChangeNotification";
inline constexpr const char* kTextViewTextDidEndEditingNotification = "UITextViewTextDidEndEditingNotification";

// The caret's step back from `at` in `text`: one unit, or two over a
// surrogate pair.
std::size_t previousCharacterStart(const std::u16string& text, std::size_t at);

}  // namespace orv::platform::ui
