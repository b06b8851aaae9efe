// The SDK's password field as the screens see it: a view holding an inner
// secure text field. The secure keyboard of the SDK's user interface comes
// later and replaces the inside; this interface stays. Until then the
// "secure keyboard" is the platform keyboard of the inner field, and the
// protected text is that field's text.
//
// Owner: main. The delegate is held weakly.
#pragma once

#include <memory>
#include <string>

#include "platform/ui/text_field.h"
#include "platform/ui/view.h"

namespace orv::sdk {

namespace ui = platform::ui;

class SecTextField;

class SecTextFieldDelegate {
 public:
  virtual ~SecTextFieldDelegate() = default;
  // The done key (the inner field's return key) was pressed.
  virtual void SecTextFieldDoneButtonClick(SecTextField& field) = 0;
};

class SecTextField : public ui::View {
 public:
  static std::shared_ptr<SecTextField> initWithFrame(const ui::Rect& frame, bool useSafeKeyboard);
  static std::shared_ptr<SecTextField> initWithFrame(const ui::Rect& frame, bool useSafeKeyboard, bool useForLoginView,
                                                     std::weak_ptr<SecTextFieldDelegate> delegate);
  // Use initWithFrame: the inner field is added after construction.
  SecTextField(const ui::Rect& frame, bool useSafeKeyboard, bool useForLoginView,
               std::weak_ptr<SecTextFieldDelegate> delegate);
  ~SecTextField() override;

  bool useSafeKeyboard() const { return useSafeKeyboard_; }
  bool useForLoginView() const { return useForLoginView_; }
  std::weak_ptr<SecTextFieldDelegate> delegate() const { return delegate_; }
  void setDelegate(std::weak_ptr<SecTextFieldDelegate> d) { delegate_ = std::move(d); }

  // Placeholder of the inner field.
  void setPlaceholder(const std::string& text);
  // The layer's border width, border colour and corner radius.
  void setBorderWidth(double width, const ui::Color& color, double cornerRadius);
  // The protected text; setSafeCode replaces it.
  std::string getSafeCode() const;
  void setSafeCode(const std::string& text);
  // The inner field takes the input focus (bringing up the keyboard);
  // hiddenSecKeyBoard gives it up.
  void showSecKeyBoard();
  void hiddenSecKeyBoard();

  // The inner field ("SecTextField.textField").
  const std::shared_ptr<ui::TextField>& textField() const { return field_; }

 private:
  class Relay;
  void build();

  bool useSafeKeyboard_;
  bool useForLoginView_;
  std::weak_ptr<SecTextFieldDelegate> delegate_;
  std::shared_ptr<Relay> relay_;
  std::shared_ptr<ui::TextField> field_;
};

}  // namespace orv::sdk
