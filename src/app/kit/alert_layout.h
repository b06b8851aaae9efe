// Where everything of an alert goes: from the measured title and message,
// the field count, the style, the table's rows, the button count, the
// button margin m (one device pixel), the idiom and the alert view's size,
// every frame of the body, the buttons' rounded corners, the height the
// body's fill covers, and the body's size and centre.
//
// Plain values: no view types. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "app/kit/plain_rect.h"

namespace orv::app {

inline constexpr double kAlertWidth = 270;
inline constexpr double kAlertTextWidth = 240;
inline constexpr double kAlertTitleMaxHeight = 200;
inline constexpr double kAlertFieldHeight = 30;
inline constexpr double kAlertRowHeight = 44;
inline constexpr long kAlertVisibleRows = 5;
inline constexpr double kAlertButtonHeight = 44;

// The message's height limit: 400 below system version 7, else 200.
double alertMessageMaxHeight(double systemMajorVersion);

struct AlertLayoutInput {
  std::optional<PlainSize> title;    // measured within 240 × 200; none: no label
  std::optional<PlainSize> message;  // measured within 240 × the limit
  int fieldCount = 0;
  std::int32_t style = 0;
  long rowCount = 0;  // rows of a table alert (style 4)
  int buttonCount = 0;
  double margin = 1;  // m
  bool pad = false;
  PlainSize view;     // the alert view's bounds
};

struct AlertLayout {
  std::optional<PlainRect> title, table, message;  // in the body
  std::vector<PlainRect> fields;
  std::vector<PlainRect> buttons;
  std::vector<std::int32_t> cornerTypes;  // per button
  double fillHeight = 0;                  // the drawn fill's height (P)
  PlainSize body;
  double bodyCenterX = 0, bodyCenterY = 0;  // in the alert view
};

AlertLayout layoutAlert(const AlertLayoutInput& in);

}  // namespace orv::app
