// The platform's alerts and action sheets, and popovers.
//
// Alert: title, message, the cancel button at index 0 when it has one,
// then the other titles; styles with text fields; shown in a window of its
// own at level 2000 that becomes key, the newest on top (the previous one
// hides and comes back when the newest goes), the first field focused.
// Delegate: willPresent, didPresent (0.3 s later), then on a button
// clickedButtonAtIndex, willDismiss, didDismiss (0.3 s later);
// dismissWithClickedButtonIndex skips clickedButtonAtIndex. Showing an
// alert that is on screen already is misuse.
//
// Action sheet: on a phone, a window at level 2000 with the buttons at the
// bottom; on a pad a popover without the cancel button, where a tap outside
// answers the cancel index: from a rectangle or a bar item with its arrow,
// shown in a view centred over it without one.
//
// Owner: main. The alert centre (the stack of alerts on screen) keeps the
// alerts and their windows; delegates are held weakly.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/control.h"
#include "platform/ui/text_field.h"
#include "platform/ui/window.h"

namespace orv::platform::ui {

class AlertView;
class BarButtonItem;
class PopoverController;

class AlertViewDelegate {
 public:
  virtual ~AlertViewDelegate() = default;
  virtual void willPresentAlertView(AlertView&) {}
  virtual void didPresentAlertView(AlertView&) {}
  virtual void clickedButtonAtIndex(AlertView&, long /*index*/) {}
  virtual void willDismissWithButtonIndex(AlertView&, long /*index*/) {}
  virtual void didDismissWithButtonIndex(AlertView&, long /*index*/) {}
};

enum class AlertViewStyle { kDefault = 0, kSecureTextInput = 1, kPlainTextInput = 2, kLoginAndPasswordInput = 3 };

inline constexpr double kAlertAnimationDuration = 0.3;
inline constexpr double kAlertWidth = 270;

// Common to alerts and sheets: titled buttons and the dismissal sequence.
class ButtonSheet : public View {
 public:
  long addButtonWithTitle(const std::string& title);
  long numberOfButtons() const { return static_cast<long>(titles_.size()); }
  std::string buttonTitleAtIndex(long i) const;
  long cancelButtonIndex() const { return cancel_; }
  void setCancelButtonIndex(long i) { cancel_ = i; }
  const std::string& title() const { return title_; }
  void setTitle(std::string t) { title_ = std::move(t); }
  bool isVisible() const { return visible_; }
  // The button view of an index while shown (null otherwise).
  std::shared_ptr<Button> buttonAtIndex(long i) const;

  // A button was pressed: clicked, then the dismissal.
  void pressButton(long index);
  void dismissWithClickedButtonIndex(long index, bool animated);

 protected:
  ButtonSheet() = default;
  virtual void clicked(long) {}
  virtual void willPresent() {}
  virtual void didPresent() {}
  virtual void willDismiss(long) {}
  virtual void didDismiss(long) {}
  // Shows in a window of its own at the alert level.
  void presentInWindow(const Rect& frameInWindow);
  // The buttons, the destructive one's title in the destructive red.
  void makeButtons(bool includeCancel);
  std::vector<std::shared_ptr<Button>>& buttons() { return buttons_; }
  // The index whose title shows in red (none: -1).
  virtual long destructiveIndex() const { return -1; }

  std::string title_;
  std::vector<std::string> titles_;
  long cancel_ = -1;
  bool visible_ = false;
  std::shared_ptr<PopoverController> popover_;  // a pad's action sheet

 private:
  friend class AlertCenter;
  std::vector<std::shared_ptr<Button>> buttons_;
  std::shared_ptr<Window> window_;
};

class AlertView : public ButtonSheet {
 public:
  AlertView(std::string title, std::string message, std::weak_ptr<AlertViewDelegate> delegate,
            std::optional<std::string> cancelButtonTitle, std::vector<std::string> otherButtonTitles = {});

  const std::string& message() const { return message_; }
  void setMessage(std::string m) { message_ = std::move(m); }
  std::weak_ptr<AlertViewDelegate> delegate() const { return delegate_; }
  void setDelegate(std::weak_ptr<AlertViewDelegate> d) { delegate_ = std::move(d); }
  long firstOtherButtonIndex() const { return cancel_ == 0 ? (numberOfButtons() > 1 ? 1 : -1) : 0; }
  AlertViewStyle alertViewStyle() const { return style_; }
  void setAlertViewStyle(AlertViewStyle s);
  // The style's fields: plain (0) or secure (0); login (0) and password (1).
  std::shared_ptr<TextField> textFieldAtIndex(long i) const;

  void show();
  std::string accessibleText() const override { return title_; }

 protected:
  void clicked(long i) override;
  void willPresent() override;
  void didPresent() override;
  void willDismiss(long i) override;
  void didDismiss(long i) override;

 private:
  void layOut();

  std::string message_;
  std::weak_ptr<AlertViewDelegate> delegate_;
  AlertViewStyle style_ = AlertViewStyle::kDefault;
  std::vector<std::shared_ptr<TextField>> fields_;
};

class ActionSheet;

class ActionSheetDelegate {
 public:
  virtual ~ActionSheetDelegate() = default;
  virtual void willPresentActionSheet(ActionSheet&) {}
  virtual void didPresentActionSheet(ActionSheet&) {}
  virtual void clickedButtonAtIndex(ActionSheet&, long /*index*/) {}
  virtual void willDismissWithButtonIndex(ActionSheet&, long /*index*/) {}
  virtual void didDismissWithButtonIndex(ActionSheet&, long /*index*/) {}
};

class ActionSheet : public ButtonSheet {
 public:
  // The destructive title first, then the others, then cancel.
  ActionSheet(std::string title, std::weak_ptr<ActionSheetDelegate> delegate,
              std::optional<std::string> cancelButtonTitle, std::optional<std::string> destructiveButtonTitle,
              std::vector<std::string> otherButtonTitles = {});

  long destructiveButtonIndex() const { return destructive_; }
  void setDestructiveButtonIndex(long i) { destructive_ = i; }
  std::weak_ptr<ActionSheetDelegate> delegate() const { return delegate_; }

  // A pad's popover centred over a view in a window; elsewhere (or with no
  // such view) the sheet at the bottom of the screen.
  void showInView(View* view);
  // A pad's popover; elsewhere as showInView.
  void showFromRect(const Rect& rect, View* inView, bool animated);
  void showFromBarButtonItem(const std::shared_ptr<BarButtonItem>& item, bool animated);

 protected:
  void clicked(long i) override;
  void willPresent() override;
  void didPresent() override;
  void willDismiss(long i) override;
  void didDismiss(long i) override;
  long destructiveIndex() const override { return destructive_; }

 private:
  // From `rect` with an arrow, or centred over the view without one.
  void showAsPopover(std::optional<Rect> rect, View* inView);
  std::weak_ptr<ActionSheetDelegate> delegate_;
  long destructive_ = -1;
};

// The alerts and sheets on screen, newest last.
class AlertCenter {
 public:
  static AlertCenter& current();
  std::vector<std::shared_ptr<ButtonSheet>> visible() const { return stack_; }
  std::shared_ptr<ButtonSheet> top() const { return stack_.empty() ? nullptr : stack_.back(); }

 private:
  friend class ButtonSheet;
  friend class ActionSheet;
  friend struct AlertCenterHolder;
  // Takes every sheet off screen without its delegate (the UI's end).
  void clear();
  void push(const std::shared_ptr<ButtonSheet>& s);
  void remove(ButtonSheet* s);
  std::vector<std::shared_ptr<ButtonSheet>> stack_;
  std::weak_ptr<Window> previousKey_;
};

}  // namespace orv::platform::ui
