// Owner: main.
#include "platform/ui/label.h"

#include <cmath>

#include "platform/ui/text_measurer.h"
#include "platform/ui/ui_context.h"

namespace orv::platform::ui {

// Implements three simple views that ignore touches from the start: text, image and activity
// indicator. Label keeps one plain string even for attributed runs, so measuring and accessibility
// read the same text; its setters here request a redraw, and sizeThatFits() measures afresh
// through the current context's TextMeasurer. The indicator's visibility follows its animating and
// hides-when-stopped flags.
Label::Label(const Rect& frame) : View(frame) {
  setUserInteractionEnabled(false);
  setBackgroundColor(Color::clear());
  setOpaque(false);
}

void Label::setText(std::string text) {
  ORV_UI_ASSERT_MAIN("Label::setText");
  // The same text still goes through when runs are set, as they must be dropped.
  if (text == text_ && runs_.empty()) return;
  runs_.clear();
  text_ = std::move(text);
  setNeedsDisplay();
}

void Label::setAttributedText(std::vector<AttributedRun> runs) {
  ORV_UI_ASSERT_MAIN("Label::setAttributedText");
  // Joined before `runs` is moved from.
  std::string joined;
  for (const auto& r : runs) joined += r.text;
  text_ = std::move(joined);
  runs_ = std::move(runs);
  setNeedsDisplay();
}

void Label::setFont(Font font) {
  font_ = std::move(font);
  setNeedsDisplay();
}

void Label::setNumberOfLines(int n) {
  lines_ = n < 0 ? 0 : n;
  setNeedsDisplay();
}

void Label::setLineBreakMode(LineBreakMode m) {
  lineBreak_ = m;
  setNeedsDisplay();
}

Size Label::sizeThatFits(Size size) const {
  if (text_.empty()) return {0, 0};
  const auto& m = UiContext::current().textMeasurer();
  // A single line never wraps; several wrap at words unless the mode asks
  // for characters.
  const LineBreakMode mode = lines_ == 1                              ? LineBreakMode::kClip
                             : lineBreak_ == LineBreakMode::kCharWrap ? LineBreakMode::kCharWrap
                                                                      : LineBreakMode::kWordWrap;
  // Runs in other fonts: one line is the sum of the runs' widths; wrapped
  // text is measured in the tallest run's font, so no line is cut short.
  Font measured = font_;
  double runsWidth = 0;
  for (const auto& r : runs_) {
    const Font& f = r.font ? *r.font : font_;
    runsWidth += m.width(r.text, f);
    // Starts from the label's own font, so shorter runs do not lower the line height.
    if (m.lineHeight(f) > m.lineHeight(measured)) measured = f;
  }
  Size max{size.width > 0 ? size.width : kUnbounded, size.height > 0 ? size.height : kUnbounded};
  // Three lines of 20 points cap the height at 60, unless the caller's limit is lower.
  if (lines_ > 0) max.height = std::min(max.height, m.lineHeight(measured) * lines_);
  Size s = m.size(text_, measured, max, mode);
  // This replaces the measured width, so the result may be wider than the size passed in.
  if (lines_ == 1) s.width = runs_.empty() ? m.width(text_, font_) : runsWidth;  // one line is as long as its text
  return {std::ceil(s.width), std::ceil(s.height)};
}

ImageView::ImageView(std::shared_ptr<Image> image)
    : View(image ? Rect(Point{}, image->size()) : Rect{}), image_(std::move(image)) {
  setUserInteractionEnabled(false);
}

std::shared_ptr<Image> ImageView::currentImage() const {
  return highlighted_ && highlightedImage_ ? highlightedImage_ : image_;
}

// Uses the normal image even while the highlighted one is showing.
Size ImageView::sizeThatFits(Size) const { return image_ ? image_->size() : Size{}; }

ActivityIndicatorView::ActivityIndicatorView(ActivityIndicatorStyle style)
    : View(Rect(0, 0, style == ActivityIndicatorStyle::kWhiteLarge ? 37 : 20,
                style == ActivityIndicatorStyle::kWhiteLarge ? 37 : 20)),
      style_(style) {
  // Matches the initial state: not animating, and hiding when stopped.
  setHidden(true);
  setUserInteractionEnabled(false);
}

void ActivityIndicatorView::startAnimating() {
  animating_ = true;
  setHidden(false);
}

void ActivityIndicatorView::stopAnimating() {
  animating_ = false;
  if (hidesWhenStopped_) setHidden(true);
}

void ActivityIndicatorView::setHidesWhenStopped(bool h) {
  hidesWhenStopped_ = h;
  // Turning this on hides a stopped indicator at once; turning it off does not reveal one already
  // hidden, which waits for startAnimating().
  if (h && !animating_) setHidden(true);
}

}  // namespace orv::platform::ui
