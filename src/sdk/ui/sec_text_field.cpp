/*
 * Builds a password entry view and keeps its code in one of two places. With the secure keyboard
 * the keyboard owns the code and the inner field shows the string the keyboard hands back; without
 * it the field's text is the code. The static makers construct the object and then run build,
 * which creates the inner field, keyboard and eye that the other methods use without a null check.
 * The return key and the keyboard's done key both end in tellDone. The failure count is read from
 * the keychain on each use, while the limit and the locked look belong to the single field.
 */
#include "sdk/ui/sec_text_field.h"

#include <cstdio>
#include <cstdlib>

#include "platform/keychain.h"
#include "sdk/ui/image_login_bundle.h"

namespace orv::sdk {

namespace {

constexpr const char* kEyeFont = "HelveticaNeue-Light";

ui::Color grey() { return ui::Color::white(0.5); }
ui::Color blue() { return ui::Color::rgba(0, 0, 1); }

platform::KeychainQuery counterQuery() {
  platform::KeychainQuery q;
  q.service = kSecTextFieldCounterItem;
  return q;
}

// A missing or unreadable item counts 0.
int readCounter() {
  platform::KeychainMatch match;
  if (platform::Keychain::shared().copyOne(counterQuery(), platform::kReturnData, &match) !=
      platform::keychain_status::kSuccess) {
    return 0;
  }
  // The stored value is bare decimal digits without a terminator, so it becomes a string before
  // atoi, which gives 0 for text that doesn't start with a number.
  const std::string text(match.item.value.begin(), match.item.value.end());
  return std::atoi(text.c_str());
}

// Tries an update first and adds the item only when there is none to update, so the first write
// creates it and later ones replace its value.
void writeCounter(int count) {
  // Sixteen bytes hold any 32-bit int: -2147483648 takes 11 characters and the terminator.
  char text[16];
  std::snprintf(text, sizeof text, "%d", count);
  const std::vector<std::uint8_t> value(text, text + std::char_traits<char>::length(text));
  auto& keychain = platform::Keychain::shared();
  platform::KeychainChanges changes;
  changes.value = value;
  if (keychain.update(counterQuery(), changes) == platform::keychain_status::kItemNotFound) {
    platform::KeychainItem item;
    item.service = kSecTextFieldCounterItem;
    item.value = value;
    keychain.add(item);
  }
}

}  // namespace

SecTextField::SecTextField(const ui::Rect& frame, bool useSafeKeyboard, bool useForLoginView,
                           std::weak_ptr<SecTextFieldDelegate> delegate)
    : ui::View(frame), useSafeKB_(useSafeKeyboard), useForLoginViewStyle_(useForLoginView),
      delegate_(std::move(delegate)) {}

// The inner field and keyboard are shared and may outlive this view through the accessors, so both
// are detached. The null checks cover an object whose build never ran.
SecTextField::~SecTextField() {
  if (safeField_) safeField_->setDelegate({});
  if (safeKeyboard_) safeKeyboard_->setDelegate({});
}

std::shared_ptr<SecTextField> SecTextField::initWithFrame(const ui::Rect& frame, bool useSafeKeyboard) {
  return initWithFrame(frame, useSafeKeyboard, false, {});
}

std::shared_ptr<SecTextField> SecTextField::initWithFrame(const ui::Rect& frame, bool useSafeKeyboard,
                                                          std::weak_ptr<SecTextFieldDelegate> delegate) {
  return initWithFrame(frame, useSafeKeyboard, false, std::move(delegate));
}

// The two shorter overloads end here. The object must already be owned by a shared_ptr when build
// runs, because build takes shared_from_this to hand out weak references.
std::shared_ptr<SecTextField> SecTextField::initWithFrame(const ui::Rect& frame, bool useSafeKeyboard,
                                                          bool useForLoginView,
                                                          std::weak_ptr<SecTextFieldDelegate> delegate) {
  auto field = ui::make<SecTextField>(frame, useSafeKeyboard, useForLoginView, std::move(delegate));
  field->build(false);
  return field;
}

std::shared_ptr<SecTextField> SecTextField::initWithCoder(const ui::Rect& frame) {
  auto field = ui::make<SecTextField>(frame, true, false, std::weak_ptr<SecTextFieldDelegate>{});
  field->build(true);
  return field;
}

std::shared_ptr<SecTextField> SecTextField::selfField() {
  return std::static_pointer_cast<SecTextField>(shared_from_this());
}

void SecTextField::build(bool fromCoder) {
  const double W = bounds().width(), H = bounds().height();
  auto self = selfField();
  setUserInteractionEnabled(true);
  // For a code-built field 300 wide, the inner field spans 5 to 270 and the eye 270 to 295,
  // leaving 5 free at each side.
  const ui::Rect inner = fromCoder ? ui::Rect{5, 0, 0.9 * W - 5, H} : ui::Rect{5, 0, W - 35, H};
  safeField_ = ui::make<NoCopyAndPastTextFiled>(inner);
  safeField_->setIdentifier("SecTextField.textField");
  safeField_->setDelegate(std::weak_ptr<ui::TextFieldDelegate>(self));
  addSubview(safeField_);
  const std::weak_ptr<SafeKeyboardDelegate> kbDelegate = std::weak_ptr<SafeKeyboardDelegate>(self);
  // The keyboard is made in both modes, so showSafeCodeClick and hiddenSecKeyBoard can call it
  // without checking; only the secure mode installs it as the input view.
  safeKeyboard_ = fromCoder ? SafeKeyboard::safeKeyboardWithDelegate(kbDelegate)
                            : SafeKeyboard::safeKeyboardWithDelegate(kbDelegate, useForLoginViewStyle_);
  if (!fromCoder) safeField_->setTintColor(ui::Color::black());
  if (useSafeKB_) {
    safeField_->setInputView(safeKeyboard_);
  } else {
    safeField_->setSecureTextEntry(true);
  }

  eye_ = ui::make<ui::Button>(ui::ButtonType::kCustom);
  eye_->setIdentifier("SecTextField.showSafeCodeButton");
  eye_->titleLabel()->setFont(ui::Font::named(kEyeFont, 9));
  eye_->setTitleColor(blue(), ui::kStateNormal);
  if (fromCoder) {
    const double side = 0.1 * W;
    eye_->setFrame({0.9 * W - 5, (H - side) / 2, side, side});
    eye_->layer().borderColor = grey();
    eye_->layer().borderWidth = 0.5;
    eye_->setTitle("123", ui::kStateNormal);
    maxErrorTimes_ = 0;
  } else {
    eye_->setFrame({W - 30, (H - 25) / 2, 25, 25});
    eye_->setImage(imageLoginBundleNamed("ShowSafeCode.png"), ui::kStateNormal);
    eye_->setTintColor(grey());
    // With INT_MAX as the limit, locking waits in practice until setMaxCounts sets a number that
    // can be reached.
    maxErrorTimes_ = INT_MAX;
  }
  // The handler captures a bare this: a shared pointer would close a cycle, since the view owns
  // the eye.
  eye_->addTarget(std::weak_ptr<void>(self), [this](ui::Control&, const ui::Event*) { showSafeCodeClick(); },
                  ui::kTouchUpInside);
  eye_->setHidden(true);
  addSubview(eye_);
  setAutoresizesSubviews(true);
  setNeedsLayout();
}

// Recomputes both frames from the current bounds with the numbers build uses for a code-built
// field, so a change there has to be made here too.
void SecTextField::layoutSubviews() {
  ui::View::layoutSubviews();
  const double W = bounds().width(), H = bounds().height();
  safeField_->setFrame({5, 0, W - 35, H});
  eye_->setFrame({W - 30, (H - 25) / 2, 25, 25});
}

// The flag flips first, because the keyboard, the image and the shown text are all set from its
// new value.
void SecTextField::showSafeCodeClick() {
  showSafeCode_ = !showSafeCode_;
  safeKeyboard_->setShowSafeCode(showSafeCode_);
  eye_->setImage(imageLoginBundleNamed(showSafeCode_ ? "HiddenSafeCode.png" : "ShowSafeCode.png"), ui::kStateNormal);
  if (useSafeKB_) {
    safeField_->setText(showSafeCode_ ? safeKeyboard_->getSafeCode() : safeKeyboard_->getFakeCode());
  } else {
    safeField_->setSecureTextEntry(!showSafeCode_);
  }
}

std::string SecTextField::getSafeCode() const {
  return useSafeKB_ ? safeKeyboard_->getSafeCode() : safeField_->text();
}

// The keyboard must take the code first, since its return value is what the field shows. Writing
// the field alone in this mode would leave getSafeCode unchanged.
void SecTextField::setSafeCode(const std::string& text) {
  if (useSafeKB_) {
    safeField_->setText(safeKeyboard_->setSafeCode(text));
  } else {
    safeField_->setText(text);
  }
}

void SecTextField::setPlaceholder(const std::string& text) { safeField_->setPlaceholder(text); }

void SecTextField::setBorderWidth(double width, const ui::Color& color, double cornerRadius) {
  layer().borderWidth = width;
  layer().cornerRadius = cornerRadius;
  layer().borderColor = color;
}

// Holds only until editing next begins, as textFieldShouldBeginEditing shows the eye each time.
void SecTextField::setEyeButtonHidden(bool hidden) { eye_->setHidden(hidden); }

int SecTextField::getCurErrorTime() const { return readCounter(); }

// The count is stored before the limit is tested. With 4 stored and a limit of 5, it writes 5 and
// then locks, because 5 >= 5.
void SecTextField::increaseCount() {
  const int count = readCounter() + 1;
  writeCounter(count);
  if (count >= maxErrorTimes_) disableSecTestField();
}

// Zeroes the count that all fields share, but unlocks only this one.
void SecTextField::reset() {
  writeCounter(0);
  enableSecTestField();
}

void SecTextField::disableSecTestField() {
  // Must come before the locked text is set: setSafeCode writes the field as well and would wipe
  // that text.
  setSafeCode("");
  safeField_->setText(kSecTextFieldLockedText);
  safeField_->setTextColor(grey());
  safeField_->setEnabled(false);
  eye_->setEnabled(false);
}

void SecTextField::enableSecTestField() {
  // Also clears the locked text that disableSecTestField left in the field.
  setSafeCode("");
  safeField_->setTextColor(ui::Color::black());
  safeField_->setEnabled(true);
  eye_->setEnabled(true);
}

void SecTextField::showSecKeyBoard() { safeField_->becomeFirstResponder(); }

void SecTextField::hiddenSecKeyBoard() { safeKeyboard_->hiddenSafeKeyBoard(); }

void SecTextField::enableSecKeyBoard() { safeField_->setEnabled(true); }

// Unlike disableSecTestField, leaves the code, the colours and the eye as they are.
void SecTextField::disableSecKeyBoard() {
  safeField_->setEnabled(false);
  hiddenSecKeyBoard();
}

bool SecTextField::textFieldShouldBeginEditing(ui::TextField&) {
  // A value written before the user first touched the field is wiped as
  // soon as editing starts; later starts keep the code.
  if (++activeTimes_ == 1) setSafeCode("");
  eye_->setHidden(false);
  return true;
}

bool SecTextField::textFieldShouldReturn(ui::TextField&) {
  tellDone();
  return true;
}

void SecTextField::safeKeyboardDoneButtonClick() { tellDone(); }

void SecTextField::tellDone() {
  // Keeps the view alive through the callback, in which the delegate may drop its last reference.
  auto keep = shared_from_this();
  if (auto d = delegate_.lock()) d->SecTextFieldDoneButtonClick(*this);
}

}  // namespace orv::sdk
