// The text field: one line of text (UTF-16 inside, UTF-8 at the edges),
// placeholder, font and colour, border style, secure entry, keyboard and
// return key types, the clear button and the left and right views with
// their modes, its own input and accessory views, and the delegate.
//
// Order of an edit typed on the keyboard: shouldChangeCharactersInRange,
// the text changes, EditingChanged, then the did-change notification.
// Beginning: shouldBeginEditing, first responder, didBeginEditing,
// EditingDidBegin, the did-begin notification. Ending likewise with
// shouldEndEditing (skipped when forced) and the did-end ones. Return:
// shouldReturn; when it agrees, EditingDidEndOnExit, and a field with a
// target for that event resigns. A secure field that begins editing with
// text replaces the whole text with the first key typed.
//
// Owner: main. The delegate is held weakly.
#pragma once

#include <memory>
#include <string>

#include "platform/ui/control.h"
#include "platform/ui/text_input.h"

namespace orv::platform::ui {

class TextField;

class TextFieldDelegate {
 public:
  virtual ~TextFieldDelegate() = default;
  virtual bool textFieldShouldBeginEditing(TextField&) { return true; }
  virtual void textFieldDidBeginEditing(TextField&) {}
  virtual bool shouldChangeCharactersInRange(TextField&, Range /*range*/, const std::string& /*replacement*/) {
    return true;
  }
  virtual bool textFieldShouldClear(TextField&) { return true; }
  virtual bool textFieldShouldReturn(TextField&) { return true; }
  virtual bool textFieldShouldEndEditing(TextField&) { return true; }
  virtual void textFieldDidEndEditing(TextField&) {}
};

enum class BorderStyle { kNone = 0, kLine = 1, kBezel = 2, kRoundedRect = 3 };
enum class TextFieldViewMode { kNever = 0, kWhileEditing = 1, kUnlessEditing = 2, kAlways = 3 };

// Keyboard types and return keys by the platform's numbers.
enum KeyboardType : int {
  kKeyboardDefault = 0,
  kKeyboardAsciiCapable = 1,
  kKeyboardNumbersAndPunctuation = 2,
  kKeyboardUrl = 3,
  kKeyboardNumberPad = 4,
  kKeyboardPhonePad = 5,
  kKeyboardNamePhonePad = 6,
  kKeyboardEmailAddress = 7,
  kKeyboardDecimalPad = 8,
};
enum ReturnKeyType : int {
  kReturnKeyDefault = 0,
  kReturnKeyGo = 1,
  kReturnKeyJoin = 3,
  kReturnKeyNext = 4,
  kReturnKeyRoute = 5,
  kReturnKeySearch = 6,
  kReturnKeySend = 7,
  kReturnKeyDone = 9,
  kReturnKeyEmergencyCall = 10,
};

// The keyboard's input mode as a field sees it.
struct TextInputMode {
  std::string primaryLanguage;  // e.g. "en-US", "zh-Hans"
};

// The size of the clear button's touch area.
inline constexpr double kClearButtonSize = 19;

class TextField : public Control, public TextInput {
 public:
  explicit TextField(const Rect& frame = {});

  // Text, UTF-8 at the edges.
  std::string text() const;
  void setText(const std::string& utf8);
  const std::u16string& text16() const { return text_; }
  const std::string& placeholder() const { return placeholder_; }
  void setPlaceholder(std::string p) { placeholder_ = std::move(p); }
  const Font& font() const { return font_; }
  void setFont(Font f) { font_ = std::move(f); }
  Color textColor() const { return textColor_; }
  void setTextColor(Color c) { textColor_ = c; }
  TextAlignment textAlignment() const { return alignment_; }
  void setTextAlignment(TextAlignment a) { alignment_ = a; }
  BorderStyle borderStyle() const { return border_; }
  void setBorderStyle(BorderStyle b) { border_ = b; }
  bool isSecureTextEntry() const { return secure_; }
  void setSecureTextEntry(bool s) { secure_ = s; }
  int keyboardType() const { return keyboardType_; }
  void setKeyboardType(int t) { keyboardType_ = t; }
  int returnKeyType() const { return returnKeyType_; }
  void setReturnKeyType(int t) { returnKeyType_ = t; }
  TextFieldViewMode clearButtonMode() const { return clearMode_; }
  void setClearButtonMode(TextFieldViewMode m);
  std::shared_ptr<View> leftView() const { return leftView_; }
  void setLeftView(std::shared_ptr<View> v);
  TextFieldViewMode leftViewMode() const { return leftMode_; }
  void setLeftViewMode(TextFieldViewMode m);
  std::shared_ptr<View> rightView() const { return rightView_; }
  void setRightView(std::shared_ptr<View> v);
  TextFieldViewMode rightViewMode() const { return rightMode_; }
  void setRightViewMode(TextFieldViewMode m);
  // The clear button while its mode shows it (null otherwise).
  std::shared_ptr<Button> clearButton() const;

  void setInputView(std::shared_ptr<View> v) { inputView_ = std::move(v); }
  void setInputAccessoryView(std::shared_ptr<View> v) { accessory_ = std::move(v); }
  std::shared_ptr<View> inputView() const override { return inputView_; }
  std::shared_ptr<View> inputAccessoryView() const override { return accessory_; }

  std::weak_ptr<TextFieldDelegate> delegate() const { return delegate_; }
  void setDelegate(std::weak_ptr<TextFieldDelegate> d) { delegate_ = std::move(d); }

  bool isEditing() const { return editing_; }

  // Responder.
  bool canBecomeFirstResponder() const override { return isEnabled(); }
  bool becomeFirstResponder() override;
  bool resignFirstResponder() override;
  // The guard of every text field of this runtime (an empty function removes it).
  static void setEditActionGuard(EditActionGuard guard) { ui::setEditActionGuard(EditGuardClass::kTextField, std::move(guard)); }
  // The guard first, then the edit rules, then the responder chain.
  bool canPerformAction(const std::string& action, Responder* sender) const override;

  // TextInput. "\n" is the return key.
  void insertText(const std::string& utf8) override;
  void deleteBackward() override;
  bool hasText() const override { return !text_.empty(); }
  void replace(Range range, const std::string& utf8) override;
  std::size_t endOfDocument() const override { return text_.size(); }
  Range selectedRange() const override { return selection_; }
  void setSelectedRange(Range r) override;
  void setMarkedText(const std::string& utf8, Range selectedInMarked) override;
  void unmarkText() override;
  Range markedRange() const override { return marked_; }
  bool takesKeyboardInput() const override { return true; }
  // The active keyboard's mode (the device's keyboard language).
  TextInputMode textInputMode() const;

  // What the clear button does when tapped.
  void clearButtonTapped();

  void touchesEnded(const Touches& t, const Event& e) override;
  void layoutSubviews() override;
  std::string accessibleText() const override;

 protected:
  bool performStandardAction(const std::string& name, Responder* sender) override;
  EditRules editRules() const override { return {editing_, !secure_, !secure_, true}; }
  const std::u16string& editedText() const override { return text_; }

 private:
  std::shared_ptr<TextFieldDelegate> lockDelegate() const { return delegate_.lock(); }
  // Replaces `range` with `utf8`; `ask` puts it to the delegate first.
  bool replace(Range range, const std::string& utf8, bool ask);
  void changed();
  void pressReturn();
  void endEditingSequence();
  bool shows(TextFieldViewMode m) const;

  std::u16string text_;
  std::string placeholder_;
  Font font_ = Font::systemFont(17);
  Color textColor_ = Color::black();
  TextAlignment alignment_ = TextAlignment::kNatural;
  BorderStyle border_ = BorderStyle::kNone;
  bool secure_ = false;
  bool clearOnInsert_ = false;
  int keyboardType_ = kKeyboardDefault;
  int returnKeyType_ = kReturnKeyDefault;
  TextFieldViewMode clearMode_ = TextFieldViewMode::kNever;
  TextFieldViewMode leftMode_ = TextFieldViewMode::kNever;
  TextFieldViewMode rightMode_ = TextFieldViewMode::kNever;
  std::shared_ptr<View> leftView_, rightView_;
  std::shared_ptr<Button> clear_;
  std::shared_ptr<View> inputView_, accessory_;
  std::weak_ptr<TextFieldDelegate> delegate_;
  Range selection_{0, 0};
  Range marked_{kNotFound, 0};
  bool editing_ = false;
};

}  // namespace orv::platform::ui
