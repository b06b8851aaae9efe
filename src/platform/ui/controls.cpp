// Owner: main. The value controls' state and their answers to touches.
#include "platform/ui/controls.h"

#include <algorithm>

#include "platform/ui/ui_context.h"

namespace orv::platform::ui {

namespace {

// Holds the values of the switch, segmented control, slider, progress view and page control, and
// changes them from touches. The touch-end overrides read isTracking() before calling
// Control::touchesEnded, because the base clears it and sends the touch-up event there. They then
// change the value and send ValueChanged, so a handler of that event reads the new value. The
// setters store a value within its limits and send nothing.
bool endedInside(const View& v, const Responder::Touches& t) {
  return !t.empty() && v.bounds().contains(t.front()->locationInView(&v));
}

}  // namespace

// Takes the origin alone from the frame; the size is fixed at 51 by 31.
Switch::Switch(const Rect& frame) : Control(Rect(frame.origin, {kWidth, kHeight})) {}

void Switch::setOn(bool on, bool /*animated*/) {
  ORV_UI_ASSERT_MAIN("Switch::setOn");
  on_ = on;
}

// The release must fall within the bounds themselves, without the slop: one 30 points outside
// still sends TouchUpInside but does not toggle. TouchUpInside handlers run before the toggle and
// see the old on_.
void Switch::touchesEnded(const Touches& t, const Event& e) {
  auto keep = self();
  const bool tracking = isTracking();
  Control::touchesEnded(t, e);
  if (!tracking || !endedInside(*this, t)) return;
  on_ = !on_;
  sendActionsForControlEvents(kValueChanged, &e);
}

// Segmented control.

SegmentedControl::SegmentedControl(std::vector<std::string> items) : Control(Rect(0, 0, 0, 29)) {
  for (auto& i : items) insertSegmentWithTitle(i, numberOfSegments());
  // All segments are automatic at this point, so three items give a width of 180 and 60 points
  // each.
  setFrame(Rect(0, 0, 60.0 * numberOfSegments(), 29));
}

void SegmentedControl::insertSegmentWithTitle(const std::string& title, long at, bool) {
  at = std::clamp<long>(at, 0, numberOfSegments());
  titles_.insert(titles_.begin() + at, title);
  segments_.insert(segments_.begin() + at, Segment{});
  // Keeps the same segment selected: with 2 selected, an insert at 1 makes it 3. No selection is
  // -1, below any clamped index, and stays as it is.
  if (selected_ >= at) ++selected_;
}

void SegmentedControl::removeSegmentAtIndex(long at, bool) {
  if (at < 0 || at >= numberOfSegments()) return;
  titles_.erase(titles_.begin() + at);
  segments_.erase(segments_.begin() + at);
  // Removing the selected segment leaves none selected; removing an earlier one moves the index
  // down with its segment.
  if (selected_ == at) selected_ = kSegmentedControlNoSegment;
  else if (selected_ > at) --selected_;
}

void SegmentedControl::removeAllSegments() {
  titles_.clear();
  segments_.clear();
  selected_ = kSegmentedControlNoSegment;
}

std::string SegmentedControl::titleForSegmentAtIndex(long i) const {
  return i >= 0 && i < numberOfSegments() ? titles_[i] : std::string();
}

void SegmentedControl::setTitle(const std::string& title, long i) {
  if (i >= 0 && i < numberOfSegments()) titles_[i] = title;
}

void SegmentedControl::setImage(std::shared_ptr<Image> image, long i) {
  if (i >= 0 && i < numberOfSegments()) segments_[i].image = std::move(image);
}

std::shared_ptr<Image> SegmentedControl::imageForSegmentAtIndex(long i) const {
  return i >= 0 && i < numberOfSegments() ? segments_[i].image : nullptr;
}

void SegmentedControl::setEnabled(bool enabled, long i) {
  if (i >= 0 && i < numberOfSegments()) segments_[i].enabled = enabled;
}

bool SegmentedControl::isEnabledForSegmentAtIndex(long i) const {
  return i >= 0 && i < numberOfSegments() && segments_[i].enabled;
}

void SegmentedControl::setWidth(double width, long i) {
  if (i < 0 || i >= numberOfSegments()) return;
  // Anything but a positive width (negative, NaN) gives the segment back to
  // the automatic share rather than a layout with holes.
  segments_[i].width = width > 0 ? width : 0;
  setNeedsDisplay();
}

// With bounds 300 wide and one segment fixed at 100, two automatic ones get (300 - 100) / 2 = 100
// each. When the fixed widths exceed the bounds, the automatic share is 0 and not negative.
double SegmentedControl::widthForSegmentAtIndex(long i) const {
  if (i < 0 || i >= numberOfSegments()) return 0;
  if (segments_[i].width > 0) return segments_[i].width;
  double fixed = 0;
  long automatic = 0;
  for (const auto& s : segments_) {
    if (s.width > 0) fixed += s.width;
    else ++automatic;
  }
  return automatic ? std::max(0.0, bounds().width() - fixed) / automatic : 0;
}

void SegmentedControl::setSelectedSegmentIndex(long i) {
  ORV_UI_ASSERT_MAIN("SegmentedControl::setSelectedSegmentIndex");
  // An index outside the segments clears the selection.
  selected_ = i >= 0 && i < numberOfSegments() ? i : kSegmentedControlNoSegment;
}

void SegmentedControl::setBackgroundImage(std::shared_ptr<Image> image, unsigned state, int metrics) {
  backgrounds_[{state, metrics}] = std::move(image);
}

// The fallback is the normal state of the same metrics; other metrics are not tried. A null image
// stored for a state counts as found, so it hides the normal one.
std::shared_ptr<Image> SegmentedControl::backgroundImage(unsigned state, int metrics) const {
  auto it = backgrounds_.find({state, metrics});
  if (it == backgrounds_.end()) it = backgrounds_.find({kStateNormal, metrics});
  return it == backgrounds_.end() ? nullptr : it->second;
}

void SegmentedControl::setDividerImage(std::shared_ptr<Image> image, unsigned left, unsigned right, int metrics) {
  dividers_[{left, right, metrics}] = std::move(image);
}

// Falls back as a pair: if this exact left and right combination has no entry, the divider for
// normal on both sides is used.
std::shared_ptr<Image> SegmentedControl::dividerImage(unsigned left, unsigned right, int metrics) const {
  auto it = dividers_.find({left, right, metrics});
  if (it == dividers_.end()) it = dividers_.find({kStateNormal, kStateNormal, metrics});
  return it == dividers_.end() ? nullptr : it->second;
}

void SegmentedControl::setTitleTextAttributes(TextAttributes attributes, unsigned state) {
  attributes_[state] = std::move(attributes);
  setNeedsDisplay();
}

std::optional<TextAttributes> SegmentedControl::titleTextAttributes(unsigned state) const {
  if (auto it = attributes_.find(state); it != attributes_.end()) return it->second;
  if (auto it = attributes_.find(kStateNormal); it != attributes_.end()) return it->second;
  return std::nullopt;
}

// Disabled wins over selected, so a selected segment that is disabled is painted as disabled while
// selected_ keeps its index.
unsigned SegmentedControl::segmentState(long i) const {
  if (!isEnabled() || !isEnabledForSegmentAtIndex(i)) return kStateDisabled;
  return i == selected_ ? kStateSelected : kStateNormal;
}

// Walks the running right edge. With two segments of 100, x = 99 gives 0 and x = 100 gives 1, as
// an edge belongs to the segment on its right. A point beyond the last segment, possible when
// fixed widths do not fill the bounds, gives -1.
long SegmentedControl::segmentAtPoint(Point p) const {
  if (!bounds().contains(p)) return -1;
  double x = 0;
  for (long i = 0; i < numberOfSegments(); ++i) {
    x += widthForSegmentAtIndex(i);
    if (p.x < x) return i;
  }
  return -1;
}

void SegmentedControl::touchesEnded(const Touches& t, const Event& e) {
  auto keep = self();
  const bool tracking = isTracking();
  Control::touchesEnded(t, e);
  if (!tracking || t.empty()) return;
  const long i = segmentAtPoint(t.front()->locationInView(this));
  if (i < 0 || !segments_[i].enabled) return;
  // Tapping the selected segment again is no change and sends nothing, unless the control is
  // momentary, where each tap counts.
  if (!momentary && i == selected_) return;
  selected_ = i;
  sendActionsForControlEvents(kValueChanged, &e);
  // A momentary control shows the touch only while its action runs.
  if (momentary) selected_ = kSegmentedControlNoSegment;
}

std::string SegmentedControl::accessibleText() const {
  std::string out;
  for (const auto& t : titles_) out += (out.empty() ? "" : "|") + t;
  return out;
}

// Slider.

Slider::Slider(const Rect& frame) : Control(frame) {}

void Slider::setValue(double v, bool) {
  ORV_UI_ASSERT_MAIN("Slider::setValue");
  // The inner max keeps the upper limit from falling below the lower one, which std::clamp
  // requires; with maximumValue below minimumValue the result is minimumValue.
  value_ = std::clamp(v, minimumValue, std::max(minimumValue, maximumValue));
}

// Maps the finger's x linearly onto the range: at x = 50 of a width of 200, u is 0.25, and a range
// of 0 to 10 gives 2.5. Positions past either end stick to that end, and a zero width counts as
// the start. An unchanged value sends nothing; a changed one sets moved_ even when `send` is
// false, for touchesEnded to use.
void Slider::follow(const Touch& t, bool send) {
  const double w = bounds().width();
  const double u = w > 0 ? std::clamp(t.locationInView(this).x / w, 0.0, 1.0) : 0;
  const double v = minimumValue + u * (maximumValue - minimumValue);
  if (v == value_) return;
  value_ = v;
  moved_ = true;
  if (send) sendActionsForControlEvents(kValueChanged);
}

void Slider::touchesBegan(const Touches& t, const Event& e) {
  Control::touchesBegan(t, e);
  // Reset before follow(), so that a jump to the finger on touch-down already counts as a move.
  moved_ = false;
  if (!t.empty() && isTracking()) follow(*t.front(), continuous);
}

void Slider::touchesMoved(const Touches& t, const Event& e) {
  Control::touchesMoved(t, e);
  if (!t.empty() && isTracking()) follow(*t.front(), continuous);
}

void Slider::touchesEnded(const Touches& t, const Event& e) {
  auto keep = self();
  const bool tracking = isTracking();
  // Runs before the base call, so touch-up handlers read the final value.
  if (tracking && !t.empty()) follow(*t.front(), continuous);
  Control::touchesEnded(t, e);
  // A slider that is not continuous reports once, after the touch-up event, and only if the value
  // changed during this touch.
  if (tracking && !continuous && moved_) sendActionsForControlEvents(kValueChanged, &e);
}

void ProgressView::setProgress(double p, bool) { progress_ = std::clamp(p, 0.0, 1.0); }

// Page control.

void PageControl::setNumberOfPages(long n) {
  pages_ = std::max(0L, n);
  // Pulls the current page back into range: with page 4 current, going down to 2 pages makes it 1.
  // With no pages it is 0.
  current_ = std::clamp(current_, 0L, std::max(0L, pages_ - 1));
  updateHidden();
}

void PageControl::setCurrentPage(long p) {
  ORV_UI_ASSERT_MAIN("PageControl::setCurrentPage");
  current_ = std::clamp(p, 0L, std::max(0L, pages_ - 1));
}

void PageControl::setHidesForSinglePage(bool h) {
  hidesForSingle_ = h;
  updateHidden();
}

void PageControl::updateHidden() {
  // Without the flag the hidden state is left to whoever set it.
  if (hidesForSingle_) setHidden(pages_ <= 1);
}

void PageControl::touchesEnded(const Touches& t, const Event& e) {
  auto keep = self();
  const bool tracking = isTracking();
  Control::touchesEnded(t, e);
  if (!tracking || !endedInside(*this, t) || pages_ < 2) return;
  // Dots 16 points apart, centred.
  const double dotsWidth = 16.0 * pages_;
  // The centre of the current dot: with a width of 200, 3 pages and page 1 current, (200 - 48) / 2
  // + 16 + 8 = 100. A tap left of it steps back and one at or right of it steps forward.
  const double currentX = (bounds().width() - dotsWidth) / 2 + 16.0 * current_ + 8;
  const long next = t.front()->locationInView(this).x < currentX ? current_ - 1 : current_ + 1;
  // No wrapping: a step past the first or last page changes nothing and sends nothing.
  if (next < 0 || next >= pages_) return;
  current_ = next;
  sendActionsForControlEvents(kValueChanged, &e);
}

}  // namespace orv::platform::ui
