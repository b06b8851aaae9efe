// The secure keyboard: an in-app keyboard given as a password field's input
// view, so no keystroke passes through the system keyboard. It keeps the
// typed code itself; the field only ever shows an echo of 1 to 4 "●" per
// character (random, so neither the characters nor their count show),
// unless the code is asked to be shown. Three pads: letters, digits in a
// fresh order at each visit, symbols. All 75 keys are made once.
//
// It attaches to a field or text view through the platform's
// began-editing notifications when that input's input view is this
// keyboard, and lets go when any input ends editing.
//
// The code lives in `safeCode` only; whenever it is dropped it is first
// overwritten. It is never logged.
//
// Owner: main. The delegate and the attached input are held weakly.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/notification_center.h"
#include "platform/ui/text_input.h"
#include "platform/ui/view.h"
#include "sdk/ui/safe_keyboard_button.h"
#include "sdk/ui/safe_keyboard_default_style.h"
#include "sdk/ui/safe_keyboard_layout.h"

namespace orv::platform::ui {
class LongPressGestureRecognizer;
enum class GestureState;
}

namespace orv::sdk {

class SafeKeyboardDelegate {
 public:
  virtual ~SafeKeyboardDelegate() = default;
  virtual void safeKeyboardDoneButtonClick() {}
};

// The echo's mark.
inline constexpr const char* kSafeKeyboardEchoMark = "\u25CF";

class SafeKeyboard : public platform::ui::View {
 public:
  static std::shared_ptr<SafeKeyboard> safeKeyboardWithDelegate(std::weak_ptr<SafeKeyboardDelegate> delegate);
  // Sets the process's login style flag (kept for every later keyboard) first.
  static std::shared_ptr<SafeKeyboard> safeKeyboardWithDelegate(std::weak_ptr<SafeKeyboardDelegate> delegate,
                                                                bool useKeyboardLoginStyle);
  // A null style is the default one.
  static std::shared_ptr<SafeKeyboard> safeKeyboardWithDelegate(std::weak_ptr<SafeKeyboardDelegate> delegate,
                                                                std::shared_ptr<const SafeKeyboardStyle> style);
  // Use the makers: the keys are made after construction.
  SafeKeyboard(std::weak_ptr<SafeKeyboardDelegate> delegate, std::shared_ptr<const SafeKeyboardStyle> style);
  ~SafeKeyboard() override;

  // The process's login style flag (a runtime attachment).
  static bool useKeyboardLoginStyle();

  std::string getSafeCode() const { return safeCode_; }
  // Replaces the code; answers its echo (fresh counts). The attached input
  // is emptied, not refilled: the caller writes the echo.
  std::string setSafeCode(const std::string& code);
  // What later key presses write: the code itself or the echo.
  void setShowSafeCode(bool show) { showSafeCode_ = show; }
  bool showSafeCode() const { return showSafeCode_; }
  std::string getFakeCode() const;
  // Ends editing in the key window (the keyboard goes away).
  void hiddenSafeKeyBoard();
  bool enableInputClicksWhenVisible() const { return true; }

  // Pads and keys.
  SafeKeyboardPad curKeyboardPad() const { return pad_; }
  void switchToNumberPad();
  void switchToAlphabetPad();
  void switchToSymbolPad();
  void capsLockButtonClick();
  void doneButtonClick();
  void clearButtonAction();
  bool letterStatus() const { return lowerCase_; }
  bool clearButtonLongPressGesture() const { return longPressing_; }
  const std::vector<std::string>& alphabet() const { return alphabet_; }
  const std::vector<std::string>& numbers() const { return numbers_; }
  const std::vector<int>& randomNumArray() const { return echoCounts_; }
  const std::vector<std::shared_ptr<SafeKeyboardButton>>& letterButtons() const { return letterButtons_; }
  const std::vector<std::shared_ptr<SafeKeyboardButton>>& numberButtons() const { return numberButtons_; }
  const std::vector<std::shared_ptr<SafeKeyboardButton>>& symbolButtons() const { return symbolButtons_; }
  const std::shared_ptr<SafeKeyboardButton>& clearButton() const { return clearButton_; }
  const std::shared_ptr<SafeKeyboardButton>& doneButton() const { return doneButton_; }
  const std::shared_ptr<SafeKeyboardButton>& capsLockButton() const { return capsLockButton_; }
  const std::shared_ptr<SafeKeyboardButton>& switchToNumberButton() const { return toNumbers_; }
  const std::shared_ptr<SafeKeyboardButton>& switchToOtherSignButton() const { return toSymbols_; }
  const std::shared_ptr<SafeKeyboardButton>& switchToAlphabetButton() const { return toLetters_; }
  const std::shared_ptr<SafeKeyboardButton>& spaceButton() const { return spaceButton_; }

  std::shared_ptr<const SafeKeyboardStyle> styleClass() const { return style_; }
  void setStyleClass(std::shared_ptr<const SafeKeyboardStyle> style);
  std::weak_ptr<SafeKeyboardDelegate> delegate() const { return delegate_; }
  void setDelegate(std::weak_ptr<SafeKeyboardDelegate> d) { delegate_ = std::move(d); }
  // The input being edited with this keyboard (null when none).
  std::shared_ptr<platform::ui::TextInput> textInput() const { return textInput_.lock(); }

  // The symbols in key order, the space last.
  static const std::vector<std::string>& symbols();

  void layoutSubviews() override;

 private:
  void build();
  void addNotificationsObservers();
  void textDidBeginEditing(const platform::Notification& note);
  void textDidEndEditing();
  void safeKeyboardButtonAction(const std::string& title);
  void longPressGestureRecognizerAction(platform::ui::GestureState state);
  void clearButtonActionLongPress();
  std::shared_ptr<SafeKeyboardButton> createCharacterButton(const std::string& title, const std::string& identifier,
                                                            long tag);
  std::shared_ptr<SafeKeyboardButton> creatFunctionButton(const std::string& identifier);
  void randomizeNumberArray();
  // Shows the pad's character keys only; the layout places the function keys.
  void showPad(SafeKeyboardPad pad);
  // Writes the code or the echo into the attached input, in place of its text.
  void refill(platform::ui::TextInput& input);
  void wipeCode();

  std::weak_ptr<SafeKeyboardDelegate> delegate_;
  std::shared_ptr<const SafeKeyboardStyle> style_;
  std::weak_ptr<platform::ui::TextInput> textInput_;
  std::vector<std::string> alphabet_;
  std::vector<std::string> numbers_;
  bool lowerCase_ = true;
  std::string safeCode_;
  std::vector<int> echoCounts_;
  bool showSafeCode_ = false;
  SafeKeyboardPad pad_ = SafeKeyboardPad::kLetters;
  bool longPressing_ = false;
  std::vector<std::shared_ptr<SafeKeyboardButton>> letterButtons_, numberButtons_, symbolButtons_;
  std::shared_ptr<SafeKeyboardButton> capsLockButton_, clearButton_, toNumbers_, toSymbols_, toLetters_, spaceButton_,
      doneButton_;
  std::shared_ptr<platform::ui::LongPressGestureRecognizer> longPress_;
  std::vector<platform::Registration> observers_;
};

}  // namespace orv::sdk
