/*
 * Builds the control's look from images drawn in code and hands them to the base control per
 * state. One helper renders a single segment, outlined or also filled, and defaultUISetting
 * installs the results with the divider and title attributes. The images take their size from the
 * bounds and segment count at that moment, so after either changes defaultUISetting has to be
 * called again.
 */
#include "app/kit/segmented_control.h"

#include "platform/device.h"
#include "platform/text.h"
#include "platform/ui/draw/graphics_context.h"

namespace orv::app {

BaseSegmentedControl::BaseSegmentedControl(const ui::Rect& frame, std::vector<std::string> items)
    : ui::SegmentedControl(std::move(items)) {
  // Comes before the styling, which reads the bounds; with an empty frame the segment images would
  // be null.
  setFrame(frame);
  if (platform::compareVersions(platform::Device::current().systemVersion(), "7") == platform::Ordering::kAscending) {
    defaultUISetting();
  }
}

std::shared_ptr<ui::Image> BaseSegmentedControl::segmentImage(std::optional<double> fillAlpha) const {
  // No segments: no segment width.
  if (numberOfSegments() <= 0) return nullptr;
  const ui::Size size{bounds().width() / static_cast<double>(numberOfSegments()), bounds().height()};
  // Written as a negated test so that a NaN size is turned away too.
  if (!(size.width > 0 && size.height > 0)) return nullptr;
  // A control 300 wide and 30 high with 3 segments gives a 100 × 30 image and a 99 × 29 path. The
  // half-point inset keeps the one-point stroke, centred on the path, from being cut at the
  // image's edge.
  const auto path = ui::BezierPath::roundedRect({0.5, 0.5, size.width - 1, size.height - 1}, 4);
  ui::beginImageContext(size, false, 0);
  auto* context = ui::currentContext();
  context->setLineWidth(1);
  context->setLineCap(ui::LineCap::kSquare);
  context->setLineJoin(ui::LineJoin::kRound);
  context->setStrokeColor(kSegmentBlue);
  context->strokePath(path);
  if (fillAlpha) {
    context->setFillColor(kSegmentBlue.withAlpha(*fillAlpha));
    context->fillPath(path);
  }
  // The image has to be taken while the context is still current, and the context ended on this
  // path to balance the begin above.
  auto image = ui::imageFromCurrentImageContext();
  ui::endImageContext();
  return image;
}

std::shared_ptr<ui::Image> BaseSegmentedControl::getBackGroundImage() const { return segmentImage(std::nullopt); }

std::shared_ptr<ui::Image> BaseSegmentedControl::getSelectedBackGroundImageWithAlpha(double alpha) const {
  return segmentImage(alpha);
}

std::shared_ptr<ui::Image> BaseSegmentedControl::getDividerImage() {
  ui::beginImageContext({1, 10}, false, 0);
  ui::currentContext()->setFillColor(kSegmentBlue);
  ui::currentContext()->fillRect({0, 0, 1, 10});
  auto image = ui::imageFromCurrentImageContext();
  ui::endImageContext();
  return image;
}

void BaseSegmentedControl::defaultUISetting() {
  setBackgroundImage(getBackGroundImage(), ui::kStateNormal);
  setBackgroundImage(getSelectedBackGroundImageWithAlpha(1.0), ui::kStateSelected);
  // A faint fill, so the blue title set for this state stays readable; the solid selected fill
  // gets a white title instead.
  setBackgroundImage(getSelectedBackGroundImageWithAlpha(0.1), ui::kStateHighlighted);
  setDividerImage(getDividerImage(), ui::kStateNormal, ui::kStateNormal);
  const ui::TextAttributes blue{ui::Font::systemFont(13), kSegmentBlue, ui::Color::clear(), {}};
  setTitleTextAttributes(blue, ui::kStateNormal);
  setTitleTextAttributes(blue, ui::kStateHighlighted);
  setTitleTextAttributes({ui::Font::systemFont(13), ui::Color::white(), ui::Color::clear(), {}}, ui::kStateSelected);
}

}  // namespace orv::app
