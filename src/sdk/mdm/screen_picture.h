// A window's picture as the SDK services take it: the screenshot audit's
// picture, which the user interface renders.
#pragma once

#include <cstdint>
#include <vector>

namespace orv::sdk {

// RGB, 3 bytes a pixel, rows top to bottom.
struct ScreenPicture {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgb;
};

}  // namespace orv::sdk
