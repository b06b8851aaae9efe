// Owner: main. Alerts and sheets: their windows, the stack of them on
// screen, and the presentation and dismissal on the clock.
#include "platform/ui/alert_view.h"

#include <algorithm>

#include "platform/device.h"
#include "platform/process_hooks.h"
#include "platform/ui/navigation_bar.h"
#include "platform/ui/popover.h"
#include "platform/ui/ui_context.h"

namespace orv::platform::ui {

// Timers of the alert centre end with it (a test's end).
struct AlertCenterHolder {
  explicit AlertCenterHolder(UiContext& c) : ctx(c) {}
  UiContext& ctx;
  AlertCenter center;
  // Counts the beginPending calls of afterAnimation that no endPending has matched yet.
  int inFlight = 0;
  ~AlertCenterHolder() {
    center.clear();
    ctx.main().cancelAll(this);
    // A cancelled timer never reaches its own endPending, so what is still counted is settled
    // here; otherwise the context would stay pending.
    for (; inFlight > 0; --inFlight) ctx.endPending();
  }
};

namespace {

AlertCenterHolder& holder() {
  auto& ctx = UiContext::current();
  auto& slot = ctx.extension("alert center");
  // The centre is created on first use and lives in the context's extension slot, so each
  // UiContext has its own stack of alerts.
  if (!slot) slot = std::make_shared<AlertCenterHolder>(ctx);
  return *std::static_pointer_cast<AlertCenterHolder>(slot);
}

void afterAnimation(std::function<void()> fn) {
  auto& h = holder();
  auto& ctx = UiContext::current();
  ctx.beginPending();
  ++h.inFlight;
  // The timer carries the holder as its owner, which is what cancelAll uses to find it. The count
  // is settled before `fn` runs, so a callback that shows another alert starts a pending entry of
  // its own.
  ctx.main().postAfter(uiSeconds(kAlertAnimationDuration), [fn = std::move(fn)] {
    auto& hh = holder();
    --hh.inFlight;
    UiContext::current().endPending();
    fn();
  }, &h, "alert animation");
}

}  // namespace

AlertCenter& AlertCenter::current() { return holder().center; }

void AlertCenter::clear() {
  // The stack is emptied before any sheet is taken down, so code reached from the teardown finds
  // no alert on it. Delegates are not told, and no earlier key window is restored.
  auto sheets = std::move(stack_);
  stack_.clear();
  for (const auto& s : sheets) {
    // Cleared first, so that a press or dismissal arriving during the teardown returns at once.
    s->visible_ = false;
    if (auto p = std::move(s->popover_)) p->dismissPopoverAnimated(false);
    if (s->window_) s->window_->setHidden(true);
    s->removeFromSuperview();
    s->window_.reset();
  }
}

void AlertCenter::push(const std::shared_ptr<ButtonSheet>& s) {
  // Only the first alert records the key window; for later ones it would be the window of the
  // alert below. This is why presentInWindow pushes before it makes its own window key.
  if (stack_.empty()) previousKey_ = UiContext::current().keyWindow();
  if (auto top = this->top(); top && top->window_) top->window_->setHidden(true);
  // The stack holds a strong reference, so a sheet stays alive on screen even when its caller
  // keeps none.
  stack_.push_back(s);
}

void AlertCenter::remove(ButtonSheet* s) {
  auto it = std::find_if(stack_.begin(), stack_.end(), [s](const auto& p) { return p.get() == s; });
  if (it == stack_.end()) return;
  // Worked out before the erase, which invalidates the iterator. With A below B, removing B shows
  // A again, while removing A leaves B as it is.
  const bool wasTop = it + 1 == stack_.end();
  stack_.erase(it);
  if (!wasTop) return;
  if (auto top = this->top(); top && top->window_) {
    top->window_->makeKeyAndVisible();
  } else if (auto key = previousKey_.lock(); key && !key->isHidden()) {
    key->makeKeyWindow();
  }
}

// Buttons.

long ButtonSheet::addButtonWithTitle(const std::string& title) {
  titles_.push_back(title);
  // The index is the title's position, and makeButtons uses the same number as the button's tag.
  return static_cast<long>(titles_.size()) - 1;
}

std::string ButtonSheet::buttonTitleAtIndex(long i) const {
  return i >= 0 && i < numberOfButtons() ? titles_[i] : std::string();
}

std::shared_ptr<Button> ButtonSheet::buttonAtIndex(long i) const {
  // Searched by tag, since positions in buttons_ can differ from the indices: layOut may move
  // cancel last, and a popover has no cancel button.
  for (const auto& b : buttons_) {
    if (b->tag() == i && b->superview()) return b;
  }
  return nullptr;
}

void ButtonSheet::makeButtons(bool includeCancel) {
  for (const auto& b : buttons_) b->removeFromSuperview();
  buttons_.clear();
  // The sheet owns its buttons, so a strong reference in their handlers would form a cycle.
  std::weak_ptr<View> weak = self();
  for (long i = 0; i < numberOfButtons(); ++i) {
    // The skipped button still uses up its index: with Delete 0, Save 1 and Cancel 2, a popover
    // shows tags 0 and 1.
    if (i == cancel_ && !includeCancel) continue;
    auto b = make<Button>(ButtonType::kSystem);
    b->setTitle(titles_[i], kStateNormal);
    if (i == destructiveIndex()) b->setTitleColor(kDestructiveColor, kStateNormal);
    b->setTag(i);
    b->setIdentifier("AlertView.button");
    b->addTarget(weak, [weak, i](Control&, const Event*) {
      if (auto s = std::static_pointer_cast<ButtonSheet>(weak.lock())) s->pressButton(i);
    }, kTouchUpInside);
    addSubview(b);
    buttons_.push_back(b);
  }
}

void ButtonSheet::presentInWindow(const Rect& frame) {
  window_ = make<Window>(Screen::main().bounds());
  window_->setWindowLevel(kWindowLevelAlert);
  window_->setIdentifier("AlertView.window");
  window_->setBackgroundColor(Color::black().withAlpha(0.4));
  setFrame(frame);
  window_->addSubview(self());
  // Pushed before its window becomes key, so the centre can record the earlier key window and hide
  // the alert below.
  AlertCenter::current().push(std::static_pointer_cast<ButtonSheet>(self()));
  window_->makeKeyAndVisible();
}

void ButtonSheet::pressButton(long index) {
  // The delegate may drop the last outside reference during the calls below.
  auto keep = self();
  if (!visible_) return;
  // The delegate hears of the click before willDismiss and didDismiss. If it dismisses the sheet
  // itself in this call, the dismissal below finds visible_ false and does nothing.
  clicked(index);
  dismissWithClickedButtonIndex(index, true);
}

void ButtonSheet::dismissWithClickedButtonIndex(long index, bool /*animated*/) {
  ORV_UI_ASSERT_MAIN("dismissWithClickedButtonIndex");
  auto keep = std::static_pointer_cast<ButtonSheet>(self());
  if (!visible_) return;
  // Cleared before willDismiss, so a delegate that dismisses again from there does not start a
  // second dismissal.
  visible_ = false;
  willDismiss(index);
  UiContext::current().forceResign(UiContext::current().firstResponder());
  if (popover_) {
    // Moved out first, so popover_ is already null while the popover goes away.
    auto p = std::move(popover_);
    p->dismissPopoverAnimated(false);
  }
  if (window_) {
    window_->setHidden(true);
    removeFromSuperview();
  }
  window_.reset();
  // Runs once this sheet's window is hidden, as it may make the alert below or the earlier key
  // window key.
  AlertCenter::current().remove(this);
  // The stack has just let go of the sheet, so the timer holds it strongly until didDismiss is
  // delivered.
  afterAnimation([keep, index] { keep->didDismiss(index); });
}

// Alerts.

AlertView::AlertView(std::string title, std::string message, std::weak_ptr<AlertViewDelegate> delegate,
                     std::optional<std::string> cancelButtonTitle, std::vector<std::string> otherButtonTitles)
    : message_(std::move(message)), delegate_(std::move(delegate)) {
  title_ = std::move(title);
  // Cancel is added first and gets index 0, so Cancel and OK become 0 and 1. An action sheet adds
  // its cancel last.
  if (cancelButtonTitle) cancel_ = addButtonWithTitle(*cancelButtonTitle);
  for (const auto& t : otherButtonTitles) addButtonWithTitle(t);
  setIdentifier("AlertView");
}

void AlertView::setAlertViewStyle(AlertViewStyle s) {
  style_ = s;
  // Setting a style, even the same one, discards the fields and whatever was typed in them. The
  // new ones join the view in layOut.
  for (const auto& f : fields_) f->removeFromSuperview();
  fields_.clear();
  auto field = [this](const char* id, bool secure) {
    auto f = make<TextField>(Rect(0, 0, kAlertWidth - 32, 24));
    f->setIdentifier(id);
    f->setSecureTextEntry(secure);
    f->setBorderStyle(BorderStyle::kLine);
    fields_.push_back(f);
  };
  switch (s) {
    case AlertViewStyle::kDefault:
      break;
    case AlertViewStyle::kSecureTextInput:
      field("AlertView.field0", true);
      break;
    case AlertViewStyle::kPlainTextInput:
      field("AlertView.field0", false);
      break;
    case AlertViewStyle::kLoginAndPasswordInput:
      field("AlertView.field0", false);
      field("AlertView.field1", true);
      break;
  }
}

std::shared_ptr<TextField> AlertView::textFieldAtIndex(long i) const {
  if (i < 0 || i >= static_cast<long>(fields_.size())) {
    reportMisuse("text field index " + std::to_string(i) + " is beyond this alert's fields");
    return nullptr;
  }
  return fields_[i];
}

void AlertView::layOut() {
  auto& m = UiContext::current().textMeasurer();
  const double inner = kAlertWidth - 32;
  // y runs down the alert and ends as its height. With a title 20 high, a message 16 high and one
  // field, the field is at 72 and the buttons at 108; two buttons give a height of 152, three give
  // 240.
  double y = 20;
  const auto titleSize = m.size(title_, Font::boldSystemFont(17), {inner, kUnbounded}, LineBreakMode::kWordWrap);
  y += titleSize.height + 4;
  const auto messageSize = m.size(message_, Font::systemFont(13), {inner, kUnbounded}, LineBreakMode::kWordWrap);
  y += messageSize.height + 12;
  for (const auto& f : fields_) {
    f->setFrame(Rect(16, y, inner, 24));
    // Fields outlive a dismissal, so one that is already in the view is not added again at the
    // next show.
    if (f->superview() != this) addSubview(f);
    y += 28;
  }
  y += 8;
  makeButtons(true);
  auto& bs = buttons();
  if (bs.size() == 2) {
    // Two buttons side by side, cancel on the left.
    bs[0]->setFrame(Rect(0, y, kAlertWidth / 2, 44));
    bs[1]->setFrame(Rect(kAlertWidth / 2, y, kAlertWidth / 2, 44));
    y += 44;
  } else {
    // Stacked, cancel last.
    std::stable_partition(bs.begin(), bs.end(), [this](const auto& b) { return b->tag() != cancel_; });
    for (const auto& b : bs) {
      b->setFrame(Rect(0, y, kAlertWidth, 44));
      y += 44;
    }
  }
  const Rect screen = Screen::main().bounds();
  setFrame(Rect((screen.width() - kAlertWidth) / 2, (screen.height() - y) / 2, kAlertWidth, y));
}

void AlertView::show() {
  ORV_UI_ASSERT_MAIN("AlertView::show");
  if (visible_) {
    reportMisuse("an alert shown while it is on screen");
    return;
  }
  auto keep = self();
  visible_ = true;
  // Comes before layOut, so titles, buttons or a style that the delegate changes here still take
  // part in the layout.
  willPresent();
  layOut();
  presentInWindow(frame());
  // Focus waits until presentInWindow has put the field in a key window.
  if (!fields_.empty()) fields_.front()->becomeFirstResponder();
  std::weak_ptr<View> weak = self();
  afterAnimation([weak] {
    // An alert dismissed before the animation ends gets no didPresent. The weak reference keeps
    // the timer from prolonging its life.
    if (auto a = std::static_pointer_cast<AlertView>(weak.lock()); a && a->visible_) a->didPresent();
  });
}

void AlertView::clicked(long i) {
  // The delegate is held weakly. Once it is gone, the alert still works and its callbacks are
  // skipped; the lock keeps it alive during the call.
  if (auto d = delegate_.lock()) d->clickedButtonAtIndex(*this, i);
}
void AlertView::willPresent() {
  if (auto d = delegate_.lock()) d->willPresentAlertView(*this);
}
void AlertView::didPresent() {
  if (auto d = delegate_.lock()) d->didPresentAlertView(*this);
}
void AlertView::willDismiss(long i) {
  if (auto d = delegate_.lock()) d->willDismissWithButtonIndex(*this, i);
}
void AlertView::didDismiss(long i) {
  if (auto d = delegate_.lock()) d->didDismissWithButtonIndex(*this, i);
}

// Action sheets.

ActionSheet::ActionSheet(std::string title, std::weak_ptr<ActionSheetDelegate> delegate,
                         std::optional<std::string> cancelButtonTitle,
                         std::optional<std::string> destructiveButtonTitle, std::vector<std::string> otherButtonTitles)
    : delegate_(std::move(delegate)) {
  title_ = std::move(title);
  // The order of these additions fixes the indices: Delete, Save and Cancel become 0, 1 and 2.
  // Without a destructive title the others start at 0.
  if (destructiveButtonTitle) destructive_ = addButtonWithTitle(*destructiveButtonTitle);
  for (const auto& t : otherButtonTitles) addButtonWithTitle(t);
  if (cancelButtonTitle) cancel_ = addButtonWithTitle(*cancelButtonTitle);
  setIdentifier("ActionSheet");
}

void ActionSheet::showInView(View* view) {
  ORV_UI_ASSERT_MAIN("ActionSheet::showInView");
  // A popover needs a view that is in a window; without one, a pad gets the full-width sheet too.
  if (Device::current().profile().idiom == Idiom::kPad && view && view->window()) {
    return showAsPopover(std::nullopt, view);
  }
  if (visible_) {
    reportMisuse("an action sheet shown while it is on screen");
    return;
  }
  auto keep = self();
  visible_ = true;
  willPresent();
  makeButtons(true);
  const Rect screen = Screen::main().bounds();
  double y = title_.empty() ? 0 : 44;
  for (const auto& b : buttons()) {
    b->setFrame(Rect(8, y, screen.width() - 16, 44));
    // An extra gap of 8 sets cancel apart when it is the last button. With no title and Delete,
    // Save, Cancel, Save has tag 1 and 1 + 2 equals 3, so the tops are 0, 44 and 96 and y ends at
    // 140.
    y += 44 + (b->tag() + 2 == numberOfButtons() && cancel_ == numberOfButtons() - 1 ? 8 : 0);
  }
  presentInWindow(Rect(0, screen.maxY() - y - 8, screen.width(), y + 8));
  std::weak_ptr<View> weak = self();
  afterAnimation([weak] {
    if (auto s = std::static_pointer_cast<ActionSheet>(weak.lock()); s && s->visible_) s->didPresent();
  });
}

void ActionSheet::showFromRect(const Rect& rect, View* inView, bool) {
  if (Device::current().profile().idiom != Idiom::kPad) return showInView(inView);
  showAsPopover(rect, inView);
}

void ActionSheet::showFromBarButtonItem(const std::shared_ptr<BarButtonItem>& item, bool) {
  auto v = item ? item->shownView.lock() : nullptr;
  // An item that is not shown has no view to point at, so the sheet comes up full width at the
  // bottom.
  if (!v) return showInView(nullptr);
  showFromRect(v->bounds(), v.get(), true);
}

void ActionSheet::showAsPopover(std::optional<Rect> rect, View* inView) {
  if (visible_) {
    reportMisuse("an action sheet shown while it is on screen");
    return;
  }
  auto keep = self();
  visible_ = true;
  willPresent();
  // No cancel button here: a tap outside the popover takes its place.
  makeButtons(false);
  double y = title_.empty() ? 0 : 44;
  for (const auto& b : buttons()) {
    b->setFrame(Rect(0, y, 272, 44));
    y += 44;
  }
  auto content = std::make_shared<ViewController>();
  setFrame(Rect(0, 0, 272, y));
  // The sheet itself is the popover's content, so window_ stays null, and the centre and the
  // dismissal have no window of its own to handle.
  content->setView(self());
  popover_ = std::make_shared<PopoverController>(content);
  popover_->setPopoverContentSize({272, y});
  std::weak_ptr<View> weak = self();
  // Weak, because the sheet owns the popover and the popover owns this handler.
  popover_->onTapOutside = [weak] {
    auto s = std::static_pointer_cast<ActionSheet>(weak.lock());
    // Goes through pressButton, so the delegate gets the same click and dismissal calls as for a
    // real cancel button.
    if (s) s->pressButton(s->cancelButtonIndex());
  };
  AlertCenter::current().push(std::static_pointer_cast<ButtonSheet>(self()));
  if (rect) {
    popover_->presentPopoverFromRect(*rect, inView, kPopoverArrowAny, true);
  } else {
    popover_->presentPopoverCentredInView(inView, true);
  }
  afterAnimation([weak] {
    if (auto s = std::static_pointer_cast<ActionSheet>(weak.lock()); s && s->visible_) s->didPresent();
  });
}

void ActionSheet::clicked(long i) {
  if (auto d = delegate_.lock()) d->clickedButtonAtIndex(*this, i);
}
void ActionSheet::willPresent() {
  if (auto d = delegate_.lock()) d->willPresentActionSheet(*this);
}
void ActionSheet::didPresent() {
  if (auto d = delegate_.lock()) d->didPresentActionSheet(*this);
}
void ActionSheet::willDismiss(long i) {
  if (auto d = delegate_.lock()) d->willDismissWithButtonIndex(*this, i);
}
void ActionSheet::didDismiss(long i) {
  if (auto d = delegate_.lock()) d->didDismissWithButtonIndex(*this, i);
}

}  // namespace orv::platform::ui
