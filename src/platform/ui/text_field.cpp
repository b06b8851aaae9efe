// Owner: main. The text field's editing sequence, its edits and its parts.
#include "platform/ui/text_field.h"

#include "platform/device.h"
#include "platform/notification_center.h"
#include "platform/ui/ui_context.h"

namespace orv::platform::ui {

// Holds the text as UTF-16 together with a selection and a marked range counted in the same units.
// Typing and deleting choose a range and go through the private replace, which asks the delegate,
// edits the text and reports through changed. Marked text and the clear button edit the text
// directly but report the same way, while setText reports nothing. Becoming and resigning first
// responder switch editing_, which with the view modes decides what layoutSubviews shows.
// Delegates and actions run in the middle of these steps, so such methods hold a reference to the
// field and look the delegate up again for each call.
TextField::TextField(const Rect& frame) : Control(frame) {}

std::string TextField::text() const { return fromUtf16(text_); }

// Sends no event or notification and does not ask the delegate. The marked range is dropped and
// the cursor goes to the end, since the old positions belong to the old text.
void TextField::setText(const std::string& utf8) {
  ORV_UI_ASSERT_MAIN("TextField::setText");
  text_ = toUtf16(utf8);
  selection_ = {text_.size(), 0};
  marked_ = {kNotFound, 0};
  clearOnInsert_ = false;
  setNeedsLayout();
}

void TextField::setClearButtonMode(TextFieldViewMode m) {
  clearMode_ = m;
  setNeedsLayout();
}

void TextField::setLeftView(std::shared_ptr<View> v) {
  if (leftView_ && leftView_->superview() == this) leftView_->removeFromSuperview();
  leftView_ = std::move(v);
  // The new view is only stored here; layoutSubviews adds it once its mode says it shows.
  setNeedsLayout();
}

void TextField::setLeftViewMode(TextFieldViewMode m) {
  leftMode_ = m;
  setNeedsLayout();
}

void TextField::setRightView(std::shared_ptr<View> v) {
  if (rightView_ && rightView_->superview() == this) rightView_->removeFromSuperview();
  rightView_ = std::move(v);
  setNeedsLayout();
}

void TextField::setRightViewMode(TextFieldViewMode m) {
  rightMode_ = m;
  setNeedsLayout();
}

bool TextField::shows(TextFieldViewMode m) const {
  switch (m) {
    case TextFieldViewMode::kNever:
      return false;
    case TextFieldViewMode::kWhileEditing:
      return editing_;
    case TextFieldViewMode::kUnlessEditing:
      return !editing_;
    case TextFieldViewMode::kAlways:
      return true;
  }
  // Reached only for a value that is none of the enumerators.
  return false;
}

std::shared_ptr<Button> TextField::clearButton() const {
  // The button is kept after it is hidden, so being a subview, not being non-null, tells whether
  // it shows.
  return clear_ && clear_->superview() == this ? clear_ : nullptr;
}

void TextField::layoutSubviews() {
  const Rect b = bounds();
  double right = b.width();
  // Adds or removes a part to match its mode; one that is already a subview only gets a new frame.
  auto place = [this](const std::shared_ptr<View>& v, bool show, const Rect& frame) {
    if (!v) return;
    if (!show) {
      if (v->superview() == this) v->removeFromSuperview();
      return;
    }
    v->setFrame(frame);
    if (v->superview() != this) addSubview(v);
  };
  if (rightView_) {
    const Size s = rightView_->frame().size;
    const bool show = shows(rightMode_);
    place(rightView_, show, Rect(b.width() - s.width, (b.height() - s.height) / 2, s.width, s.height));
    // The clear button sits left of a visible right view: in a field 200 wide, a right view 30
    // wide moves it from 175 to 145.
    if (show) right -= s.width;
  }
  if (leftView_) {
    const Size s = leftView_->frame().size;
    place(leftView_, shows(leftMode_), Rect(0, (b.height() - s.height) / 2, s.width, s.height));
  }
  const bool showClear = hasText() && shows(clearMode_);
  if (showClear && !clear_) {
    clear_ = make<Button>(ButtonType::kCustom);
    clear_->setIdentifier("TextField.clearButton");
    // Weak, because the field owns the button and the button keeps the handler.
    std::weak_ptr<View> weak = self();
    clear_->addTarget(
        weak,
        [weak](Control&, const Event*) {
          if (auto field = std::static_pointer_cast<TextField>(weak.lock())) field->clearButtonTapped();
        },
        kTouchUpInside);
  }
  place(clear_, showClear,
        Rect(right - kClearButtonSize - 6, (b.height() - kClearButtonSize) / 2, kClearButtonSize, kClearButtonSize));
}

std::string TextField::accessibleText() const {
  if (text_.empty()) return placeholder_;
  if (!secure_) return text();
  std::string dots;
  for (std::size_t i = 0; i < text_.size(); i = i + 1) {
    // Skips the second half of a surrogate pair, so a character stored as two units gives one
    // bullet.
    if (i > 0 && text_[i] >= 0xDC00 && text_[i] <= 0xDFFF) continue;
    dots += "\u2022";
  }
  return dots;
}

bool TextField::becomeFirstResponder() {
  ORV_UI_ASSERT_MAIN("TextField::becomeFirstResponder");
  // Already editing: answers true without sending the begin events a second time.
  if (isFirstResponder()) return true;
  if (!canBecomeFirstResponder()) return false;
  // A callback may release the last outside reference to the field; this one keeps it alive until
  // the method returns.
  auto keep = self();
  if (auto d = lockDelegate(); d && !d->textFieldShouldBeginEditing(*this)) return false;
  if (!Control::becomeFirstResponder()) return false;
  // Set before the callbacks, so they already see isEditing() as true.
  editing_ = true;
  selection_ = {text_.size(), 0};
  clearOnInsert_ = secure_ && !text_.empty();
  if (auto d = lockDelegate()) d->textFieldDidBeginEditing(*this);
  sendActionsForControlEvents(kEditingDidBegin);
  NotificationCenter::defaultCenter().post(kTextFieldTextDidBeginEditingNotification, this);
  setNeedsLayout();
  return true;
}

bool TextField::resignFirstResponder() {
  ORV_UI_ASSERT_MAIN("TextField::resignFirstResponder");
  if (!isFirstResponder()) return true;
  auto keep = self();
  if (!UiContext::current().forcingResign()) {
    if (auto d = lockDelegate(); d && !d->textFieldShouldEndEditing(*this)) return false;
  }
  if (!Control::resignFirstResponder()) return false;
  endEditingSequence();
  return true;
}

void TextField::endEditingSequence() {
  // With editing_ cleared before the callbacks, a callback that gets here again cannot send the
  // end events twice.
  if (!editing_) return;
  editing_ = false;
  marked_ = {kNotFound, 0};
  clearOnInsert_ = false;
  if (auto d = lockDelegate()) d->textFieldDidEndEditing(*this);
  sendActionsForControlEvents(kEditingDidEnd);
  NotificationCenter::defaultCenter().post(kTextFieldTextDidEndEditingNotification, this);
  setNeedsLayout();
}

void TextField::changed() {
  sendActionsForControlEvents(kEditingChanged);
  NotificationCenter::defaultCenter().post(kTextFieldTextDidChangeNotification, this);
  setNeedsLayout();
}

bool TextField::replace(Range range, const std::string& utf8, bool ask) {
  auto keep = self();
  // The location is limited first so that the unsigned subtraction below cannot wrap. In a text of
  // 5 units, {3, 10} becomes {3, 2} and {9, 1} becomes {5, 0}.
  if (range.location > text_.size()) range = {text_.size(), 0};
  range.length = std::min(range.length, text_.size() - range.location);
  if (ask) {
    if (auto d = lockDelegate(); d && !d->shouldChangeCharactersInRange(*this, range, utf8)) return false;
  }
  // The delegate may have set the text itself: the range no longer holds.
  if (range.location > text_.size()) return false;
  // Limited again against the text as the delegate left it. If the range now starts past the end,
  // the line above gives up and the delegate's text stays.
  range.length = std::min(range.length, text_.size() - range.location);
  const std::u16string with = toUtf16(utf8);
  text_.replace(range.location, range.length, with);
  selection_ = {range.location + with.size(), 0};
  changed();
  return true;
}

// For edits made by code: the delegate is not asked, but the change is still reported.
void TextField::replace(Range range, const std::string& utf8) {
  ORV_UI_ASSERT_MAIN("TextField::replace");
  marked_ = {kNotFound, 0};
  clearOnInsert_ = false;
  replace(range, utf8, false);
}

void TextField::pressReturn() {
  auto keep = self();
  if (auto d = lockDelegate(); d && !d->textFieldShouldReturn(*this)) return;
  // Read before sending, so an action that removes its own target does not alter the outcome.
  const bool ends = (allControlEvents() & kEditingDidEndOnExit) != 0;
  sendActionsForControlEvents(kEditingDidEndOnExit);
  if (ends) resignFirstResponder();
}

void TextField::insertText(const std::string& utf8) {
  ORV_UI_ASSERT_MAIN("TextField::insertText");
  // Only a lone newline counts as the return key; one inside a longer string is inserted as text.
  if (utf8 == "\n") return pressReturn();
  // Text being composed is replaced by what is committed; without any, the selection is replaced.
  Range range = marked_.location != kNotFound ? marked_ : selection_;
  if (clearOnInsert_) range = {0, text_.size()};
  // This flag and the marked range are reset before the delegate is asked, so they stay reset even
  // if it refuses.
  clearOnInsert_ = false;
  marked_ = {kNotFound, 0};
  replace(range, utf8, true);
}

void TextField::deleteBackward() {
  ORV_UI_ASSERT_MAIN("TextField::deleteBackward");
  Range range = selection_;
  // The first delete in a secure field that began editing with text empties it, just as a first
  // key replaces it.
  if (clearOnInsert_) {
    range = {0, text_.size()};
  } else if (range.length == 0) {
    // Nothing lies before the cursor, so neither the delegate nor any listener hears of it.
    if (range.location == 0) return;
    const std::size_t start = previousCharacterStart(text_, range.location);
    // If the character before a cursor at 5 starts at 3, the range is {3, 2} and both units go
    // together.
    range = {start, range.location - start};
  }
  clearOnInsert_ = false;
  replace(range, "", true);
}

void TextField::setSelectedRange(Range r) {
  if (r.location > text_.size()) r.location = text_.size();
  r.length = std::min(r.length, text_.size() - r.location);
  selection_ = r;
}

// Each call replaces the previous composition, or the selection when there is none. The delegate
// is not asked, though the change is reported.
void TextField::setMarkedText(const std::string& utf8, Range selectedInMarked) {
  const Range range = marked_.location != kNotFound ? marked_ : selection_;
  const std::u16string with = toUtf16(utf8);
  text_.replace(range.location, std::min(range.length, text_.size() - range.location), with);
  marked_ = with.empty() ? Range{kNotFound, 0} : Range{range.location, with.size()};
  // Only the cursor position is taken, not a length: a composition of 2 units at 4 with the cursor
  // at 1 inside it gives 5.
  selection_ = {range.location + std::min(selectedInMarked.location, with.size()), 0};
  changed();
}

// The composed text stays as ordinary text; only the mark goes.
void TextField::unmarkText() { marked_ = {kNotFound, 0}; }

TextInputMode TextField::textInputMode() const { return {Device::current().keyboardLanguage()}; }

void TextField::clearButtonTapped() {
  auto keep = self();
  if (auto d = lockDelegate(); d && !d->textFieldShouldClear(*this)) return;
  // Must come before the resets below: beginning to edit moves the cursor to the end of the old
  // text and, in a secure field, sets clearOnInsert_. The text is cleared even if the field does
  // not become first responder.
  if (!isFirstResponder()) becomeFirstResponder();
  text_.clear();
  selection_ = {0, 0};
  marked_ = {kNotFound, 0};
  clearOnInsert_ = false;
  changed();
}

void TextField::touchesEnded(const Touches& t, const Event& e) {
  auto keep = self();
  Control::touchesEnded(t, e);
  // Tested after the base class has run, since its actions may disable the field; the empty test
  // also guards front() below.
  if (t.empty() || !isEnabled()) return;
  if (bounds().contains(t.front()->locationInView(this)) && !isFirstResponder()) becomeFirstResponder();
}

bool TextField::canPerformAction(const std::string& action, Responder* sender) const {
  // The first source with an answer decides, and a "no" is as final as a "yes"; only the lack of
  // an answer passes the question on.
  if (auto guarded = askEditActionGuard(EditGuardClass::kTextField, action, *this)) return *guarded;
  if (auto answer = canPerformEditAction(action)) return *answer;
  return Control::canPerformAction(action, sender);
}

bool TextField::performStandardAction(const std::string& name, Responder* sender) {
  // The base class gets its turn only if the edit action was not carried out.
  return performEditAction(name) || Control::performStandardAction(name, sender);
}

}  // namespace orv::platform::ui
