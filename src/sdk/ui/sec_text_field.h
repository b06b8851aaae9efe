// The SDK's password field: a view around an inner field that refuses
// every edit action, with the secure keyboard as that field's input view
// and an eye button that shows or hides the code. Callers read the code
// with getSafeCode; the inner field only holds the keyboard's echo (or the
// code while the eye is on). Without the secure keyboard it falls back to
// the system keyboard in secure entry, and the code is the field's text.
//
// A wrong-input counter lives in the keychain (one for the application,
// shared by every field) and locks the field at a set number of failures.
//
// Owner: main. The delegate is held weakly.
#pragma once

#include <climits>
#include <memory>
#include <string>

#include "platform/ui/control.h"
#include "platform/ui/text_field.h"
#include "platform/ui/view.h"
#include "sdk/ui/no_copy_text_field.h"
#include "sdk/ui/safe_keyboard.h"

namespace orv::sdk {

namespace ui = platform::ui;

class SecTextField;

class SecTextFieldDelegate {
 public:
  virtual ~SecTextFieldDelegate() = default;
  // The done key of the secure keyboard or the inner field's return key.
  virtual void SecTextFieldDoneButtonClick(SecTextField& field) { (void)field; }
};

// The keychain item of the wrong-input counter (its service).
inline constexpr const char* kSecTextFieldCounterItem = "SecTestField";
// What a locked field shows.
inline constexpr const char* kSecTextFieldLockedText = "已锁定";

class SecTextField : public ui::View, public ui::TextFieldDelegate, public SafeKeyboardDelegate {
 public:
  static std::shared_ptr<SecTextField> initWithFrame(const ui::Rect& frame, bool useSafeKeyboard);
  static std::shared_ptr<SecTextField> initWithFrame(const ui::Rect& frame, bool useSafeKeyboard,
                                                     std::weak_ptr<SecTextFieldDelegate> delegate);
  static std::shared_ptr<SecTextField> initWithFrame(const ui::Rect& frame, bool useSafeKeyboard, bool useForLoginView,
                                                     std::weak_ptr<SecTextFieldDelegate> delegate);
  // As built from a layout description: always the secure keyboard (the
  // login style flag untouched), an eye titled "123", no error limit.
  static std::shared_ptr<SecTextField> initWithCoder(const ui::Rect& frame);
  // Use the makers: the parts are made after construction.
  SecTextField(const ui::Rect& frame, bool useSafeKeyboard, bool useForLoginView,
               std::weak_ptr<SecTextFieldDelegate> delegate);
  ~SecTextField() override;

  bool useSafeKeyboard() const { return useSafeKB_; }
  bool useForLoginView() const { return useForLoginViewStyle_; }
  std::weak_ptr<SecTextFieldDelegate> delegate() const { return delegate_; }
  void setDelegate(std::weak_ptr<SecTextFieldDelegate> d) { delegate_ = std::move(d); }

  void setPlaceholder(const std::string& text);
  // The field's own layer: border width, border colour and corner radius.
  void setBorderWidth(double width, const ui::Color& color, double cornerRadius);
  // The keyboard's code with the secure keyboard, else the inner field's text.
  std::string getSafeCode() const;
  // With the secure keyboard the field shows the echo of `text`.
  void setSafeCode(const std::string& text);
  void showSafeCodeClick();
  bool showSafeCode() const { return showSafeCode_; }
  void setEyeButtonHidden(bool hidden);

  // Wrong-input counter.
  void setMaxCounts(int count) { maxErrorTimes_ = count; }
  int maxErrorTimes() const { return maxErrorTimes_; }
  int getCurErrorTime() const;
  // Counts one more failure; locks the field at the limit.
  void increaseCount();
  // Back to 0, unlocked.
  void reset();
  void disableSecTestField();
  void enableSecTestField();
  int secTextFieldActiveTimes() const { return activeTimes_; }

  // The inner field takes the focus (the keyboard comes up); editing ends in
  // the key window.
  void showSecKeyBoard();
  void hiddenSecKeyBoard();
  void enableSecKeyBoard();
  void disableSecKeyBoard();

  // The inner field ("SecTextField.textField"), the eye
  // ("SecTextField.showSafeCodeButton") and the keyboard.
  std::shared_ptr<ui::TextField> textField() const { return safeField_; }
  const std::shared_ptr<ui::Button>& showSafeCodeButton() const { return eye_; }
  const std::shared_ptr<SafeKeyboard>& safeKeyboard() const { return safeKeyboard_; }

  void layoutSubviews() override;

  // The inner field's delegate and the keyboard's.
  bool textFieldShouldBeginEditing(ui::TextField&) override;
  bool textFieldShouldReturn(ui::TextField&) override;
  void safeKeyboardDoneButtonClick() override;

 private:
  void build(bool fromCoder);
  void tellDone();
  std::shared_ptr<SecTextField> selfField();

  bool showSafeCode_ = false;
  bool useSafeKB_;
  bool useForLoginViewStyle_;
  int maxErrorTimes_ = INT_MAX;
  int activeTimes_ = 0;
  std::weak_ptr<SecTextFieldDelegate> delegate_;
  std::shared_ptr<NoCopyAndPastTextFiled> safeField_;
  std::shared_ptr<SafeKeyboard> safeKeyboard_;
  std::shared_ptr<ui::Button> eye_;
};

}  // namespace orv::sdk
