/*
 * Stacks title, message and buttons downwards with a running y, so an absent text takes no room
 * and what follows moves up.
 */
#include "sdk/ui/sdk_alert_layout.h"

namespace orv::sdk {

AlertLayout alertLayout(std::optional<double> titleHeight, std::optional<double> messageHeight, std::size_t buttons,
                        double buttonMargin) {
  AlertLayout out;
  double y = 20;
  if (titleHeight) {
    out.title = platform::ui::Rect{15, 10, kAlertTextWidth, *titleHeight};
    y = 10 + *titleHeight + 10;
  }
  if (messageHeight) {
    out.message = platform::ui::Rect{15, y, kAlertTextWidth, *messageHeight};
    y += *messageHeight + 15;
  }
  // Taken before the margin is added, so the gap above the buttons lies outside the body.
  out.bodyHeight = y;
  y += buttonMargin;
  if (buttons == 2) {
    // With margin 0.5 both are 134.75 wide, the second starting at 135.25 and ending at 270.
    const double width = kAlertPanelWidth / 2 - buttonMargin / 2;
    for (int i = 0; i < 2; ++i) {
      out.buttons.push_back({{i * (kAlertPanelWidth / 2 + buttonMargin / 2), y, width, kAlertButtonHeight}, 4 + i});
    }
    y += kAlertButtonHeight;
  } else {
    for (std::size_t i = 0; i < buttons; ++i) {
      out.buttons.push_back({{0, y, kAlertPanelWidth, kAlertButtonHeight}, i + 1 == buttons ? 1 : 3});
      y += buttonMargin + kAlertButtonHeight;
    }
  }
  out.panelHeight = y;
  return out;
}

double alertButtonMargin(double modeWidth, double boundsWidth) {
  // A 750-wide mode over 375 points gives 2, hence 0.5.
  const double ratio = modeWidth / boundsWidth;
  return ratio == 2 || ratio == 3 ? 0.5 : ratio;
}

}  // namespace orv::sdk
