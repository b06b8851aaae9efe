// The text view: a scroll view of editable or read-only text. Typing goes
// shouldChangeTextInRange, the text changes, textViewDidChange, then the
// did-change notification ("\n" is text here, not a return key). Editing
// begins and ends as the text field's does, with the text view's delegate
// and notifications.
//
// Owner: main. The delegate is held weakly.
#pragma once

#include <memory>
#include <string>

#include "platform/ui/scroll_view.h"
#include "platform/ui/text_input.h"
#include "platform/ui/text_measurer.h"

namespace orv::platform::ui {

class TextView;

class TextViewDelegate : public ScrollViewDelegate {
 public:
  virtual bool textViewShouldBeginEditing(TextView&) { return true; }
  virtual void textViewDidBeginEditing(TextView&) {}
  virtual bool shouldChangeTextInRange(TextView&, Range /*range*/, const std::string& /*replacement*/) {
    return true;
  }
  virtual void textViewDidChange(TextView&) {}
  virtual bool textViewShouldEndEditing(TextView&) { return true; }
  virtual void textViewDidEndEditing(TextView&) {}
};

class TextView : public ScrollView, public TextInput {
 public:
  explicit TextView(const Rect& frame = {});

  std::string text() const;
  void setText(const std::string& utf8);
  const Font& font() const { return font_; }
  void setFont(Font f);
  Color textColor() const { return textColor_; }
  void setTextColor(Color c) { textColor_ = c; }
  TextAlignment textAlignment() const { return alignment_; }
  void setTextAlignment(TextAlignment a) { alignment_ = a; }
  bool isEditable() const { return editable_; }
  void setEditable(bool e);
  bool isSelectable() const { return selectable_; }
  void setSelectable(bool s) { selectable_ = s; }
  // The platform's defaults: text never touches the view's edges.
  EdgeInsets textContainerInset{8, 0, 8, 0};
  double lineFragmentPadding = 5;
  // Where the text is laid out, in the view's content coordinates; the
  // content size and the drawing both follow it.
  Rect textRect() const;

  void setInputView(std::shared_ptr<View> v) { inputView_ = std::move(v); }
  void setInputAccessoryView(std::shared_ptr<View> v) { accessory_ = std::move(v); }
  std::shared_ptr<View> inputView() const override { return inputView_; }
  std::shared_ptr<View> inputAccessoryView() const override { return accessory_; }

  std::weak_ptr<TextViewDelegate> textDelegate() const { return textDelegate_; }
  // Sets both the text view's and the scroll view's delegate.
  void setDelegate(const std::shared_ptr<TextViewDelegate>& d);

  bool isEditing() const { return editing_; }

  bool canBecomeFirstResponder() const override { return editable_ || selectable_; }
  bool becomeFirstResponder() override;
  bool resignFirstResponder() override;
  // The guard of every text view of this runtime (an empty function removes it).
  static void setEditActionGuard(EditActionGuard guard) { ui::setEditActionGuard(EditGuardClass::kTextView, std::move(guard)); }
  // The guard first, then the edit rules, then the responder chain.
  bool canPerformAction(const std::string& action, Responder* sender) const override;

  void insertText(const std::string& utf8) override;
  void deleteBackward() override;
  bool hasText() const override { return !text_.empty(); }
  void replace(Range range, const std::string& utf8) override;
  std::size_t endOfDocument() const override { return text_.size(); }
  Range selectedRange() const override { return selection_; }
  void setSelectedRange(Range r) override;
  void setMarkedText(const std::string& utf8, Range selectedInMarked) override;
  void unmarkText() override { marked_ = {kNotFound, 0}; }
  Range markedRange() const override { return marked_; }
  bool takesKeyboardInput() const override { return editable_; }

  void touchesEnded(const Touches& t, const Event& e) override;
  void layoutSubviews() override;
  std::string accessibleText() const override { return text(); }

 protected:
  bool performStandardAction(const std::string& name, Responder* sender) override;
  EditRules editRules() const override { return {editing_, selectable_, editing_, selectable_}; }
  const std::u16string& editedText() const override { return text_; }

 private:
  bool replace(Range range, const std::string& utf8, bool ask);
  void changed(bool tellDelegate);
  void updateContentSize();

  std::u16string text_;
  Font font_ = Font::systemFont(12);
  Color textColor_ = Color::black();
  TextAlignment alignment_ = TextAlignment::kNatural;
  bool editable_ = true;
  bool selectable_ = true;
  bool editing_ = false;
  Range selection_{0, 0};
  Range marked_{kNotFound, 0};
  std::shared_ptr<View> inputView_, accessory_;
  std::weak_ptr<TextViewDelegate> textDelegate_;
};

}  // namespace orv::platform::ui
