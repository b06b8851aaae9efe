// Owner: main. The text view's editing sequence and edits; its content
// size follows the measured text.
#include "platform/ui/text_view.h"

#include <algorithm>

#include "platform/notification_center.h"
#include "platform/ui/ui_context.h"

namespace orv::platform::ui {

// Keeps the text, caret and marked range in UTF-16 units, and runs the editing sequence around
// them. Typing and deletion go through the private replace, which clamps the range, may ask the
// delegate, edits, and then calls changed to resize the content and send the notices. Composition
// edits the text directly and joins at changed. Becoming and resigning first responder open and
// close editing, with delegate calls before and after the base class's own step.
TextView::TextView(const Rect& frame) : ScrollView(frame) { updateContentSize(); }

std::string TextView::text() const { return fromUtf16(text_); }

void TextView::setText(const std::string& utf8) {
  ORV_UI_ASSERT_MAIN("TextView::setText");
  text_ = toUtf16(utf8);
  // The old offsets mean nothing in the new text, so the caret goes to its end and any composition
  // is dropped. No delegate call or change notification is made.
  selection_ = {text_.size(), 0};
  marked_ = {kNotFound, 0};
  updateContentSize();
}

void TextView::setFont(Font f) {
  font_ = std::move(f);
  updateContentSize();
}

void TextView::setEditable(bool e) {
  editable_ = e;
  // The delegate's refusal is not sought on a forced resign. editing_ is still set at this point,
  // so the usual end notices can follow.
  if (!e && isFirstResponder()) UiContext::current().forceResign(shared_from_this());
}

void TextView::setDelegate(const std::shared_ptr<TextViewDelegate>& d) {
  // Held here under its own type as well, since the text callbacks are not part of
  // ScrollViewDelegate.
  textDelegate_ = d;
  ScrollView::setDelegate(d);
}

void TextView::layoutSubviews() { updateContentSize(); }

Rect TextView::textRect() const {
  const double left = textContainerInset.left + lineFragmentPadding;
  // With the default insets and padding, a view 320 wide gives 320 - 5 - 0 - 5 = 310. The floor at
  // 0 covers views narrower than their margins.
  const double width = std::max(0.0, bounds().width() - left - textContainerInset.right - lineFragmentPadding);
  const Size text = UiContext::current().textMeasurer().size(fromUtf16(text_), font_, {width, kUnbounded},
                                                              LineBreakMode::kWordWrap);
  return {left, textContainerInset.top, width, text.height};
}

void TextView::updateContentSize() {
  // With FixedTextMeasurer, one line of the default 12-point font is 15 high, so the content is 8
  // + 15 + 8 = 31.
  setContentSize({bounds().width(), textRect().maxY() + textContainerInset.bottom});
}

bool TextView::becomeFirstResponder() {
  ORV_UI_ASSERT_MAIN("TextView::becomeFirstResponder");
  if (isFirstResponder()) return true;
  if (!canBecomeFirstResponder()) return false;
  // Keeps the view alive through the delegate calls, which may drop its last other owner.
  auto keep = self();
  auto d = textDelegate_.lock();
  if (editable_ && d && !d->textViewShouldBeginEditing(*this)) return false;
  if (!ScrollView::becomeFirstResponder()) return false;
  // A view that is only selectable becomes first responder without editing, so it sends no begin
  // notices.
  if (!editable_) return true;
  editing_ = true;
  selection_ = {text_.size(), 0};
  // Locked afresh, since the delegate may have been replaced or released during the calls above.
  if (auto del = textDelegate_.lock()) del->textViewDidBeginEditing(*this);
  NotificationCenter::defaultCenter().post(kTextViewTextDidBeginEditingNotification, this);
  return true;
}

bool TextView::resignFirstResponder() {
  ORV_UI_ASSERT_MAIN("TextView::resignFirstResponder");
  if (!isFirstResponder()) return true;
  auto keep = self();
  // A forced resign does not ask, so the delegate cannot hold on to the keyboard then.
  if (editing_ && !UiContext::current().forcingResign()) {
    if (auto d = textDelegate_.lock(); d && !d->textViewShouldEndEditing(*this)) return false;
  }
  if (!ScrollView::resignFirstResponder()) return false;
  if (!editing_) return true;
  // Cleared before the notices, so the delegate already sees isEditing() false. The composed text
  // stays as plain text.
  editing_ = false;
  marked_ = {kNotFound, 0};
  if (auto d = textDelegate_.lock()) d->textViewDidEndEditing(*this);
  NotificationCenter::defaultCenter().post(kTextViewTextDidEndEditingNotification, this);
  return true;
}

void TextView::changed(bool tellDelegate) {
  // Done first, so the delegate and observers read a content size that matches the new text.
  updateContentSize();
  if (tellDelegate) {
    if (auto d = textDelegate_.lock()) d->textViewDidChange(*this);
  }
  NotificationCenter::defaultCenter().post(kTextViewTextDidChangeNotification, this);
}

bool TextView::replace(Range range, const std::string& utf8, bool ask) {
  if (!editable_) return false;
  auto keep = self();
  if (range.location > text_.size()) range = {text_.size(), 0};
  // The location is within the text by now, so the subtraction cannot wrap: in 5 units, {3, 10}
  // becomes {3, 2}.
  range.length = std::min(range.length, text_.size() - range.location);
  if (ask) {
    if (auto d = textDelegate_.lock(); d && !d->shouldChangeTextInRange(*this, range, utf8)) return false;
  }
  // Checked again because the delegate may have changed the text while it was asked; a location
  // past the end would make the string's replace throw.
  if (range.location > text_.size()) return false;
  range.length = std::min(range.length, text_.size() - range.location);
  const std::u16string with = toUtf16(utf8);
  text_.replace(range.location, range.length, with);
  selection_ = {range.location + with.size(), 0};
  changed(true);
  return true;
}

void TextView::replace(Range range, const std::string& utf8) {
  ORV_UI_ASSERT_MAIN("TextView::replace");
  marked_ = {kNotFound, 0};
  replace(range, utf8, false);
}

void TextView::insertText(const std::string& utf8) {
  ORV_UI_ASSERT_MAIN("TextView::insertText");
  // Typed text takes the place of a running composition, or else of the selection. The mark is
  // cleared before the delegate is asked, so a refusal leaves the composed text in place,
  // unmarked.
  const Range range = marked_.location != kNotFound ? marked_ : selection_;
  marked_ = {kNotFound, 0};
  replace(range, utf8, true);
}

void TextView::deleteBackward() {
  ORV_UI_ASSERT_MAIN("TextView::deleteBackward");
  Range range = selection_;
  if (range.length == 0) {
    if (range.location == 0) return;
    const std::size_t start = previousCharacterStart(text_, range.location);
    range = {start, range.location - start};
  }
  // The delegate sees a deletion as an empty replacement and may refuse it.
  replace(range, "", true);
}

void TextView::setSelectedRange(Range r) {
  // The location is clamped before the length, which is measured from it.
  if (r.location > text_.size()) r.location = text_.size();
  r.length = std::min(r.length, text_.size() - r.location);
  selection_ = r;
}

void TextView::setMarkedText(const std::string& utf8, Range selectedInMarked) {
  if (!editable_) return;
  const Range range = marked_.location != kNotFound ? marked_ : selection_;
  const std::u16string with = toUtf16(utf8);
  text_.replace(range.location, std::min(range.length, text_.size() - range.location), with);
  marked_ = with.empty() ? Range{kNotFound, 0} : Range{range.location, with.size()};
  // Only the location is used, so the result is a caret and not a selection. Marking "xyz" at the
  // end of "ab" with location 1 gives the mark {2, 3} and the caret 3.
  selection_ = {range.location + std::min(selectedInMarked.location, with.size()), 0};
  // The delegate hears nothing of a composition step, but the change notification is still posted.
  changed(false);
}

void TextView::touchesEnded(const Touches& t, const Event& e) {
  auto keep = self();
  ScrollView::touchesEnded(t, e);
  if (!t.empty() && bounds().contains(t.front()->locationInView(this)) && !isFirstResponder()) becomeFirstResponder();
}

bool TextView::canPerformAction(const std::string& action, Responder* sender) const {
  // A guard's false is as final as its true; only nullopt passes the question on.
  if (auto guarded = askEditActionGuard(EditGuardClass::kTextView, action, *this)) return *guarded;
  if (auto answer = canPerformEditAction(action)) return *answer;
  return ScrollView::canPerformAction(action, sender);
}

bool TextView::performStandardAction(const std::string& name, Responder* sender) {
  // Edit names stop here even when the rules forbade the edit, so the scroll view sees only the
  // others.
  return performEditAction(name) || ScrollView::performStandardAction(name, sender);
}

}  // namespace orv::platform::ui
