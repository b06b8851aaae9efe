// The settings of the screen watermark, with their defaults: the signed-in
// user's name and the time of making, half opaque, pale green, style 0, no
// animation.
//
// Owner: the caller's; a plain value.
#pragma once

#include <optional>
#include <string>

#include "platform/ui/geometry.h"

namespace orv::sdk {

// "<user name> yyyy-MM-dd HH:mm:ss" in local time; the user name of the
// SDK's base configuration, empty without one.
std::string defaultWaterMarkText();

struct OrvantaWaterMarkOption {
  OrvantaWaterMarkOption();

  std::optional<std::string> text;
  float textAlpha = 0.5f;
  std::optional<platform::ui::Color> textColor =
      platform::ui::Color::rgba(199 / 255.0, 237 / 255.0, 204 / 255.0, 100 / 255.0);
  int32_t style = 0;
  bool canAnimation = false;
};

}  // namespace orv::sdk
