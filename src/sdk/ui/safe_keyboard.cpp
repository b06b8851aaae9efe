/*
 * Collects typed characters in safeCode_ and normally shows the text input only echo marks. Each
 * key press adds its character to the code and a random mark count to echoCounts_, then refill
 * rewrites the whole input from them; the two must stay in step, one count per character. The
 * input is learned from the begin-editing notifications, and without one the character and clear
 * keys do nothing. A keyboard is constructed first and then built, and switching pads afterwards
 * only hides, retitles and places the keys already made.
 */
#include "sdk/ui/safe_keyboard.h"

#include <algorithm>
#include <cctype>

#include "platform/runtime.h"
#include "platform/secure_random.h"
#include "platform/ui/gesture.h"
#include "platform/ui/text_field.h"
#include "platform/ui/text_view.h"
#include "platform/ui/ui_context.h"
#include "platform/ui/window.h"
#include "sdk/config/config_files.h"
#include "sdk/product/net_status_manager.h"

namespace orv::sdk {

namespace ui = platform::ui;

namespace {

// Keyboard order, in rows of 10, 9 and 7. The index serves as the key's tag and picks its frame in
// layoutSubviews, so the order matters.
const char* const kLetters[26] = {"q", "w", "e", "r", "t", "y", "u", "i", "o", "p", "a", "s", "d",
                                  "f", "g", "h", "j", "k", "l", "z", "x", "c", "v", "b", "n", "m"};

// The login style flag: one per runtime (the process's, in the app).
struct KeyboardLoginStyle {
  bool on = false;
};

KeyboardLoginStyle& loginStyle() {
  return *platform::Runtime::current().attached<KeyboardLoginStyle>(
      [] { return std::make_shared<KeyboardLoginStyle>(); });
}

// 1 to 4: one plus the two low bits of a strong random byte.
int echoCount() {
  unsigned char b = 0;
  // A failed source leaves b zeroed; the count stays within 1 to 4.
  platform::secureRandom(&b, 1);
  // A byte's 256 values divide evenly by four, so each count is equally likely; a byte of 7, for
  // example, gives 1 + 3 = 4.
  return 1 + (b & 3);
}

// Room for any code typed, so that growing it never leaves a copy behind
// in freed memory.
constexpr std::size_t kCodeCapacity = 256;

}  // namespace

// The space must stay last: build makes the 32 entries before it into symbol keys and treats the
// last one as the space key.
const std::vector<std::string>& SafeKeyboard::symbols() {
  static const std::vector<std::string> list = {
      "[", "]", "{", "}", "#", "%", "^", "*", "+", "=",  //
      "_", "\\", "|", "~", "<", ">", "$", ".", ",", "?",  //
      "!", "'", "-", "/", ":", ";", "(", ")", "&", "@",  //
      "\"", "`", " "};
  return list;
}

std::shared_ptr<SafeKeyboard> SafeKeyboard::safeKeyboardWithDelegate(std::weak_ptr<SafeKeyboardDelegate> delegate) {
  // The typed empty pointer picks the overload that takes a style; the constructor then puts the
  // default style in its place.
  return safeKeyboardWithDelegate(std::move(delegate), std::shared_ptr<const SafeKeyboardStyle>());
}

std::shared_ptr<SafeKeyboard> SafeKeyboard::safeKeyboardWithDelegate(std::weak_ptr<SafeKeyboardDelegate> delegate,
                                                                     bool useKeyboardLoginStyle) {
  // Set before the keyboard is built, because build reads it for the done key's title. The flag
  // stays set for keyboards made later through the other overloads.
  loginStyle().on = useKeyboardLoginStyle;
  return safeKeyboardWithDelegate(std::move(delegate));
}

std::shared_ptr<SafeKeyboard> SafeKeyboard::safeKeyboardWithDelegate(std::weak_ptr<SafeKeyboardDelegate> delegate,
                                                                     std::shared_ptr<const SafeKeyboardStyle> style) {
  auto keyboard = ui::make<SafeKeyboard>(std::move(delegate), std::move(style));
  // A separate step, since weak_from_this is still empty inside the constructor and the keys'
  // targets need it.
  keyboard->build();
  return keyboard;
}

bool SafeKeyboard::useKeyboardLoginStyle() { return loginStyle().on; }

SafeKeyboard::SafeKeyboard(std::weak_ptr<SafeKeyboardDelegate> delegate,
                           std::shared_ptr<const SafeKeyboardStyle> style)
    : delegate_(std::move(delegate)),
      style_(style ? std::move(style) : std::make_shared<SafeKeyboardDefaultStyle>()) {
  alphabet_.assign(std::begin(kLetters), std::end(kLetters));
  for (char d = '0'; d <= '9'; ++d) numbers_.emplace_back(1, d);
  safeCode_.reserve(kCodeCapacity);
  setIdentifier("SafeKeyboard");
  setFrame(style_->safeKeyboardFrame());
  setAutoresizingMask(ui::kFlexibleHeight);
  setBackgroundColor(style_->safeKeyboardBackgroundColor());
}

// Freeing a string does not overwrite its bytes, so the code is wiped first.
SafeKeyboard::~SafeKeyboard() { wipeCode(); }

// Creates all the keys of the three pads at once, with digits and symbols hidden, so that letters
// show first. Function keys get their actions here, while character keys get theirs in
// createCharacterButton.
void SafeKeyboard::build() {
  addNotificationsObservers();
  for (std::size_t i = 0; i < alphabet_.size(); ++i) {
    letterButtons_.push_back(createCharacterButton(alphabet_[i], "SafeKeyboard.letterButtons", long(i)));
  }
  // Done before the digit keys are made, as each takes its title from numbers_.
  randomizeNumberArray();
  for (std::size_t i = 0; i < numbers_.size(); ++i) {
    numberButtons_.push_back(createCharacterButton(numbers_[i], "SafeKeyboard.numberButtons", long(i)));
    numberButtons_.back()->setHidden(true);
  }
  const auto& signs = symbols();
  // Stops one short of the end, leaving out the space.
  for (std::size_t i = 0; i + 1 < signs.size(); ++i) {
    symbolButtons_.push_back(createCharacterButton(signs[i], "SafeKeyboard.symbolButtons", long(i)));
    symbolButtons_.back()->setHidden(true);
  }
  // Types like any character key but wears the function keys' font and colour.
  spaceButton_ = createCharacterButton(signs.back(), "SafeKeyboard.spaceButton", long(signs.size() - 1));
  spaceButton_->titleLabel()->setFont(style_->functionButtonFont());
  spaceButton_->setTitleColor(style_->functionButtonTextColor(), ui::kStateNormal);

  // The handlers hold a weak owner and a plain this. A shared pointer here would make a cycle,
  // since the keyboard owns the keys.
  const std::weak_ptr<void> self = weak_from_this();
  auto on = [this, self](const std::shared_ptr<SafeKeyboardButton>& key, void (SafeKeyboard::*fn)()) {
    key->addTarget(self, [this, fn](ui::Control&, const ui::Event*) { (this->*fn)(); }, ui::kTouchUpInside);
  };
  capsLockButton_ = creatFunctionButton("SafeKeyboard.capsLockButton");
  capsLockButton_->setImage(style_->capslockFunctionButtonImage(), ui::kStateNormal);
  capsLockButton_->setImage(style_->capslockFunctionButtonImage(), ui::kStateHighlighted);
  on(capsLockButton_, &SafeKeyboard::capsLockButtonClick);
  toLetters_ = creatFunctionButton("SafeKeyboard.switchToAlphabetButton");
  toLetters_->setTitle("ABC", ui::kStateNormal);
  on(toLetters_, &SafeKeyboard::switchToAlphabetPad);
  toNumbers_ = creatFunctionButton("SafeKeyboard.switchToNumberButton");
  toNumbers_->setTitle("123", ui::kStateNormal);
  on(toNumbers_, &SafeKeyboard::switchToNumberPad);
  toSymbols_ = creatFunctionButton("SafeKeyboard.switchToOtherSignButton");
  toSymbols_->setTitle("#+=", ui::kStateNormal);
  on(toSymbols_, &SafeKeyboard::switchToSymbolPad);
  doneButton_ = creatFunctionButton("SafeKeyboard.doneButton");
  // The flag is read once here; changing it later does not retitle a keyboard already built.
  doneButton_->setTitle(valueForKey(loginStyle().on ? "Sec_Keyboard_Done_Button_Name"
                                                    : "Sec_Keyboard_Done_Button_Name_Default"),
                        ui::kStateNormal);
  on(doneButton_, &SafeKeyboard::doneButtonClick);
  clearButton_ = creatFunctionButton("SafeKeyboard.clearButton");
  clearButton_->setImage(style_->clearFunctionButtonImage(), ui::kStateNormal);
  on(clearButton_, &SafeKeyboard::clearButtonAction);
  longPress_ = std::make_shared<ui::LongPressGestureRecognizer>();
  // The key goes on receiving its touch while the hold is recognised.
  longPress_->setCancelsTouchesInView(false);
  longPress_->addTarget(self, [this](ui::GestureRecognizer& g) { longPressGestureRecognizerAction(g.state()); });
  clearButton_->addGestureRecognizer(longPress_);
  setNeedsLayout();
}

void SafeKeyboard::addNotificationsObservers() {
  auto& center = platform::NotificationCenter::defaultCenter();
  // Text fields and text views post different names, and either may use this keyboard as its input
  // view.
  for (const char* name : {ui::kTextFieldTextDidBeginEditingNotification, ui::kTextViewTextDidBeginEditingNotification}) {
    observers_.push_back(center.addObserver(name, nullptr, [this](const platform::Notification& n) {
      textDidBeginEditing(n);
    }, this));
  }
  for (const char* name : {ui::kTextFieldTextDidEndEditingNotification, ui::kTextViewTextDidEndEditingNotification}) {
    observers_.push_back(center.addObserver(name, nullptr, [this](const platform::Notification&) {
      textDidEndEditing();
    }, this));
  }
}

// Notifications come from any input, so one is accepted only when it is both the sender and an
// input whose input view is this keyboard. Otherwise textInput_ keeps its value.
void SafeKeyboard::textDidBeginEditing(const platform::Notification& note) {
  // The object is the input that began: the first responder by now.
  auto first = ui::UiContext::current().firstResponder();
  if (auto* field = dynamic_cast<ui::TextField*>(first.get());
      field && static_cast<const void*>(field) == note.object && field->inputView().get() == this) {
    // This pointer shares ownership with the first responder but points at its text input side.
    // textInput_ keeps only a weak reference, so the keyboard does not prolong the field's life.
    textInput_ = std::shared_ptr<ui::TextInput>(first, field);
  } else if (auto* view = dynamic_cast<ui::TextView*>(first.get());
             view && static_cast<const void*>(view) == note.object && view->inputView().get() == this) {
    textInput_ = std::shared_ptr<ui::TextInput>(first, view);
  }
}

// Key presses are ignored from here until an input begins again. The code and its counts are kept.
void SafeKeyboard::textDidEndEditing() { textInput_.reset(); }

// Keys already built keep their colours and fonts; the next layout takes its separator from the
// new style. Null brings back the default style.
void SafeKeyboard::setStyleClass(std::shared_ptr<const SafeKeyboardStyle> style) {
  style_ = style ? std::move(style) : std::make_shared<SafeKeyboardDefaultStyle>();
}

std::shared_ptr<SafeKeyboardButton> SafeKeyboard::createCharacterButton(const std::string& title,
                                                                        const std::string& identifier, long tag) {
  auto key = SafeKeyboardButton::buttonWithBackgroundColor(style_->safeKeyboardButtonBackgroundColor(),
                                                           style_->safeKeyboardButtonHighlightedColor());
  key->setIdentifier(identifier);
  key->setTag(tag);
  key->setTitleColor(style_->safeKeyboardButtonTextColor(), ui::kStateNormal);
  key->titleLabel()->setFont(style_->safeKeyboardButtonFont());
  key->setTitle(title, ui::kStateNormal);
  std::weak_ptr<void> self = weak_from_this();
  key->addTarget(self, [this](ui::Control& c, const ui::Event*) {
    // The title is read at the moment of the press, so changing the letter case or shuffling the
    // digits changes what a key types without binding it again.
    safeKeyboardButtonAction(static_cast<ui::Button&>(c).titleForState(ui::kStateNormal).value_or(""));
  }, ui::kTouchUpInside);
  addSubview(key);
  return key;
}

// Makes the key without an action; build attaches one.
std::shared_ptr<SafeKeyboardButton> SafeKeyboard::creatFunctionButton(const std::string& identifier) {
  auto key = SafeKeyboardButton::buttonWithBackgroundColor(style_->safeKeyboardButtonBackgroundColor(),
                                                           style_->safeKeyboardButtonHighlightedColor());
  key->setIdentifier(identifier);
  // Keeps a function key from being pressed together with another key.
  key->setExclusiveTouch(true);
  key->titleLabel()->setFont(style_->functionButtonFont());
  key->setTitleColor(style_->functionButtonTextColor(), ui::kStateNormal);
  addSubview(key);
  return key;
}

// Replaces the whole text instead of adding to its end, so the input always matches the code and
// counts, wherever the cursor was.
void SafeKeyboard::refill(ui::TextInput& input) {
  input.replace({0, input.endOfDocument()}, "");
  input.insertText(showSafeCode_ ? safeCode_ : getFakeCode());
}

void SafeKeyboard::safeKeyboardButtonAction(const std::string& title) {
  auto input = textInput_.lock();
  if (!input) return;
  // The count and the character are both added before refill, which builds the echo from the
  // counts. With counts 2 and 3 already there, a new count of 1 makes six marks.
  echoCounts_.push_back(echoCount());
  safeCode_ += title;
  refill(*input);
}

void SafeKeyboard::clearButtonAction() {
  auto input = textInput_.lock();
  if (!input) return;
  // One count goes with the one character removed below; on an empty code both steps do nothing.
  if (!echoCounts_.empty()) echoCounts_.pop_back();
  // The last character, all its UTF-8 bytes (a code set from outside may
  // hold any), each overwritten before it goes.
  while (!safeCode_.empty()) {
    // Continuation bytes have the top bits 10. For "é", the bytes C3 A9, A9 is removed first and
    // the loop goes on; C3 is a lead byte, so it is removed and the loop ends.
    const bool lead = (static_cast<unsigned char>(safeCode_.back()) & 0xC0) != 0x80;
    safeCode_.back() = '\0';
    safeCode_.pop_back();
    if (lead) break;
  }
  refill(*input);
}

// A hold clears everything once, when it is recognised; the states between began and ended are
// ignored.
void SafeKeyboard::longPressGestureRecognizerAction(ui::GestureState state) {
  if (state == ui::GestureState::kBegan) {
    longPressing_ = true;
    clearButtonActionLongPress();
  } else if (state == ui::GestureState::kEnded) {
    longPressing_ = false;
  }
}

void SafeKeyboard::clearButtonActionLongPress() {
  auto input = textInput_.lock();
  if (!input) return;
  if (input->hasText()) {
    input->replace({0, input->endOfDocument()}, "");
    // The code and counts go together with the text, otherwise the next key press would bring the
    // old echo back.
    wipeCode();
  } else {
    longPressing_ = false;
  }
}

void SafeKeyboard::wipeCode() {
  // Must come before clear, which only sets the length to zero and may leave the characters in the
  // buffer.
  config::Wipe(&safeCode_);
  safeCode_.clear();
  echoCounts_.clear();
}

// Replaces the code from outside and returns a fresh echo without inserting it; an input being
// edited is only emptied. For "ab" with counts 2 and 4 the result is six marks, and a two-byte
// character such as "é" gets a single count.
std::string SafeKeyboard::setSafeCode(const std::string& code) {
  wipeCode();
  safeCode_ = code;
  if (auto input = textInput_.lock()) {
    while (input->hasText()) input->deleteBackward();
  }
  std::string echo;
  for (std::size_t i = 0, n = code.size(); i < n; ++i) {
    // One count per character: continuation bytes of UTF-8 count with their lead.
    if ((static_cast<unsigned char>(code[i]) & 0xC0) == 0x80) continue;
    const int count = echoCount();
    echoCounts_.push_back(count);
    for (int k = 0; k < count; ++k) echo += kSafeKeyboardEchoMark;
  }
  return echo;
}

// Uses the stored counts instead of drawing new ones, so the marks of earlier characters stay the
// same from press to press. The length does not give away the number of characters: three marks
// may stand for one, two or three.
std::string SafeKeyboard::getFakeCode() const {
  std::string echo;
  for (int count : echoCounts_) {
    for (int k = 0; k < count; ++k) echo += kSafeKeyboardEchoMark;
  }
  return echo;
}

void SafeKeyboard::hiddenSafeKeyBoard() {
  // Ends editing for whatever input the key window holds, not only the one this keyboard is bound
  // to.
  if (auto key = ui::UiContext::current().keyWindow()) key->endEditing(true);
}

void SafeKeyboard::randomizeNumberArray() {
  // Fisher-Yates from the strong source: each visit's order is unpredictable.
  for (std::size_t k = numbers_.size() > 0 ? numbers_.size() - 1 : 0; k >= 1; --k) {
    // When no random index comes back, position k keeps its digit and the shuffle goes on. An
    // empty list never gets here, because k then starts at 0.
    if (auto j = platform::secureRandomIndex(static_cast<std::uint32_t>(k))) std::swap(numbers_[k], numbers_[*j]);
  }
}

// Switches the character keys only; the function keys and the space are shown or hidden by
// layoutSubviews, according to which of them have a frame on this pad.
void SafeKeyboard::showPad(SafeKeyboardPad pad) {
  for (auto& key : letterButtons_) key->setHidden(pad != SafeKeyboardPad::kLetters);
  for (auto& key : numberButtons_) key->setHidden(pad != SafeKeyboardPad::kDigits);
  for (auto& key : symbolButtons_) key->setHidden(pad != SafeKeyboardPad::kSymbols);
  // Stored before the layout, which reads it. The layout is forced at once so that the newly shown
  // keys already stand in place.
  pad_ = pad;
  setNeedsLayout();
  layoutIfNeeded();
}

// Shuffles again on every switch. The keys stay where they are and only their titles change, which
// is enough because a press reads the title.
void SafeKeyboard::switchToNumberPad() {
  randomizeNumberArray();
  for (std::size_t i = 0; i < numberButtons_.size(); ++i) numberButtons_[i]->setTitle(numbers_[i], ui::kStateNormal);
  showPad(SafeKeyboardPad::kDigits);
}

// The letter case stays as the caps key last set it.
void SafeKeyboard::switchToAlphabetPad() { showPad(SafeKeyboardPad::kLetters); }

void SafeKeyboard::switchToSymbolPad() { showPad(SafeKeyboardPad::kSymbols); }

void SafeKeyboard::capsLockButtonClick() {
  lowerCase_ = !lowerCase_;
  for (std::size_t i = 0; i < alphabet_.size(); ++i) {
    for (char& c : alphabet_[i]) {
      // The cast matters because these functions are undefined for negative char values.
      c = static_cast<char>(lowerCase_ ? std::tolower(static_cast<unsigned char>(c))
                                       : std::toupper(static_cast<unsigned char>(c)));
    }
    // Both the stored letter and the title change, so the next press types the new case.
    // Characters already in the code are not affected.
    letterButtons_[i]->setTitle(alphabet_[i], ui::kStateNormal);
  }
}

void SafeKeyboard::doneButtonClick() {
  // Ending the editing may release the last outside reference to this keyboard, and delegate_ is
  // still read after it.
  auto keep = shared_from_this();
  hiddenSafeKeyBoard();
  // The delegate is told last, after editing has been asked to end.
  if (auto d = delegate_.lock()) d->safeKeyboardDoneButtonClick();
}

void SafeKeyboard::layoutSubviews() {
  ui::View::layoutSubviews();
  // Character keys get a frame whichever pad is shown, while a function key's frame is empty when
  // the current pad has no place for it.
  const SafeKeyboardFrames f =
      safeKeyboardFrames(bounds().width(), bounds().height(), style_->separator(), pad_);
  for (std::size_t i = 0; i < letterButtons_.size(); ++i) letterButtons_[i]->setFrame(f.letters[i]);
  for (std::size_t i = 0; i < numberButtons_.size(); ++i) numberButtons_[i]->setFrame(f.digits[i]);
  for (std::size_t i = 0; i < symbolButtons_.size(); ++i) symbolButtons_[i]->setFrame(f.symbols[i]);
  const std::pair<const std::shared_ptr<SafeKeyboardButton>*, const std::optional<ui::Rect>*> keys[] = {
      {&capsLockButton_, &f.capsLock}, {&clearButton_, &f.clear},   {&toNumbers_, &f.toNumbers},
      {&toSymbols_, &f.toSymbols},     {&toLetters_, &f.toLetters}, {&spaceButton_, &f.space},
      {&doneButton_, &f.done}};
  for (const auto& [key, frame] : keys) {
    // Layout may run before build has made these keys.
    if (!*key) continue;
    // A key without a frame keeps its old one and is hidden.
    if (*frame) (*key)->setFrame(**frame);
    (*key)->setHidden(!frame->has_value());
  }
}

}  // namespace orv::sdk
