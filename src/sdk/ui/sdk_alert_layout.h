// The SDK alert panel's layout, without views: where the title, message
// and buttons stand in the 270-point panel, the buttons' corner types, and
// the hairline between buttons.
//
// Owner: any thread (pure functions).
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "platform/ui/geometry.h"

namespace orv::sdk {

inline constexpr double kAlertPanelWidth = 270;
inline constexpr double kAlertTextWidth = 240;
inline constexpr double kAlertButtonHeight = 44;

struct AlertButtonPlace {
  platform::ui::Rect frame;
  int cornerType = 3;
};

struct AlertLayout {
  std::optional<platform::ui::Rect> title, message;
  // The drawn white body: from the top to below the texts.
  double bodyHeight = 0;
  std::vector<AlertButtonPlace> buttons;
  double panelHeight = 0;
};

// Heights as measured within 240 × 200 points; none for an absent text.
AlertLayout alertLayout(std::optional<double> titleHeight, std::optional<double> messageHeight, std::size_t buttons,
                        double buttonMargin);

// Pixels per point of the main screen's mode: 0.5 for exactly 2 or 3, any
// other ratio as it is.
double alertButtonMargin(double modeWidth, double boundsWidth);

}  // namespace orv::sdk
