#include "sdk/ui/sec_text_field.h"

namespace orv::sdk {

// The inner field's delegate: its return key is the done key.
class SecTextField::Relay : public ui::TextFieldDelegate {
 public:
  explicit Relay(SecTextField* owner) : owner_(owner) {}
  bool textFieldShouldReturn(ui::TextField&) override {
    if (auto d = owner_->delegate_.lock()) d->SecTextFieldDoneButtonClick(*owner_);
    return true;
  }

 private:
  SecTextField* owner_;  // the relay dies with its owner
};

SecTextField::SecTextField(const ui::Rect& frame, bool useSafeKeyboard, bool useForLoginView,
                           std::weak_ptr<SecTextFieldDelegate> delegate)
    : ui::View(frame), useSafeKeyboard_(useSafeKeyboard), useForLoginView_(useForLoginView),
      delegate_(std::move(delegate)), relay_(std::make_shared<Relay>(this)) {}

SecTextField::~SecTextField() {
  if (field_) field_->setDelegate({});
}

std::shared_ptr<SecTextField> SecTextField::initWithFrame(const ui::Rect& frame, bool useSafeKeyboard) {
  return initWithFrame(frame, useSafeKeyboard, false, {});
}

std::shared_ptr<SecTextField> SecTextField::initWithFrame(const ui::Rect& frame, bool useSafeKeyboard,
                                                          bool useForLoginView,
                                                          std::weak_ptr<SecTextFieldDelegate> delegate) {
  auto field = ui::make<SecTextField>(frame, useSafeKeyboard, useForLoginView, std::move(delegate));
  field->build();
  return field;
}

void SecTextField::build() {
  field_ = ui::make<ui::TextField>(ui::Rect{0, 0, bounds().width(), bounds().height()});
  field_->setIdentifier("SecTextField.textField");
  field_->setSecureTextEntry(true);
  field_->setBackgroundColor(ui::Color::clear());
  field_->setAutoresizingMask(ui::kFlexibleSize);
  field_->setDelegate(relay_);
  addSubview(field_);
}

void SecTextField::setPlaceholder(const std::string& text) { field_->setPlaceholder(text); }

void SecTextField::setBorderWidth(double width, const ui::Color& color, double cornerRadius) {
  layer().borderWidth = width;
  layer().cornerRadius = cornerRadius;
  layer().borderColor = color;
}

std::string SecTextField::getSafeCode() const { return field_->text(); }

void SecTextField::setSafeCode(const std::string& text) { field_->setText(text); }

void SecTextField::showSecKeyBoard() { field_->becomeFirstResponder(); }

void SecTextField::hiddenSecKeyBoard() { field_->resignFirstResponder(); }

}  // namespace orv::sdk
