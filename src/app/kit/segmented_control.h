// A segmented control in the app's own look: every segment drawn as an
// outlined or filled rounded rectangle in one accent colour.
//
// Owner: main.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/controls.h"

namespace orv::app {

namespace ui = platform::ui;

// The segment blue, 35/174/243.
inline const ui::Color kSegmentBlue = ui::Color::rgba(35 / 255.0, 174 / 255.0, 243 / 255.0);

class BaseSegmentedControl : public ui::SegmentedControl {
 public:
  // Below system version 7 the kit's look at once; later versions keep the
  // platform's until defaultUISetting.
  explicit BaseSegmentedControl(const ui::Rect& frame = {}, std::vector<std::string> items = {});

  // Images of one segment (bounds width / segments × bounds height): the
  // outline; the outline filled at `alpha` over its stroke. Null without
  // segments or with an empty size.
  std::shared_ptr<ui::Image> getBackGroundImage() const;
  std::shared_ptr<ui::Image> getSelectedBackGroundImageWithAlpha(double alpha) const;
  // 1 × 10 in the segment blue.
  static std::shared_ptr<ui::Image> getDividerImage();
  // The images for normal, selected and highlighted, the divider and the
  // title attributes, for the current bounds and segments.
  void defaultUISetting();

 private:
  std::shared_ptr<ui::Image> segmentImage(std::optional<double> fillAlpha) const;
};

}  // namespace orv::app
