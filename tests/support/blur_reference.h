// The blur's independent reference (tests/app/kit/blur_reference.py) and
// what its tests compare with it: random opaque bitmaps and the worst
// channel difference.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>

#include "platform/ui/draw/bitmap.h"
#include "platform/ui/geometry.h"
#include "support/process.h"

namespace orv::test {

// Fills the bitmap with one generator in row order, red, green, blue per pixel. Braces evaluate
// left to right and mt19937's sequence is set by the standard, so a seed gives the same picture on
// each run. Alpha stays 255.
inline platform::ui::Bitmap randomOpaque(int w, int h, unsigned seed) {
  auto b = *platform::ui::Bitmap::make(w, h);
  std::mt19937 rng(seed);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      b.set(x, y, {static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(rng()),
                   static_cast<std::uint8_t>(rng()), 255});
  return b;
}

// The reference's bytes for a bitmap, radius, scale, saturation and tint.
inline std::string blurReference(const platform::ui::Bitmap& in, double radius, double scale, double saturation,
                                 platform::ui::Color tint) {
  std::ostringstream head;
  head << in.width << " " << in.height << " " << radius << " " << scale << " " << saturation << " " << tint.red << " "
       << tint.green << " " << tint.blue << " " << tint.alpha << "\n";
  std::string input = head.str();
  // The text header is one line; the raw pixels follow it. Sending width * 4 bytes row by row
  // makes the input independent of how far apart the bitmap's rows lie.
  for (int y = 0; y < in.height; ++y) input.append(reinterpret_cast<const char*>(in.row(y)), in.width * 4);
  auto result = RunCommand("python3 " + std::string(ORV_SOURCE_DIR) + "/tests/app/kit/blur_reference.py", input);
  // EXPECT, since ASSERT cannot be used in a function that returns a value. After a failure the
  // output still goes back, and worstChannel rejects it if its size is wrong.
  EXPECT_EQ(result.status, 0);
  return result.output;
}

inline int worstChannel(const platform::ui::Bitmap& got, const std::string& want) {
  // 256 is one more than two bytes can differ by, so a wrong size fails whatever tolerance a
  // caller allows.
  if (want.size() != static_cast<std::size_t>(got.width) * got.height * 4) return 256;
  int worst = 0;
  for (int y = 0; y < got.height; ++y)
    for (int x = 0; x < got.width; ++x)
      for (int c = 0; c < 4; ++c) {
        // The cast matters where char is signed: byte 0xF0 would read as -16 instead of 240.
        const int w = static_cast<std::uint8_t>(want[(static_cast<std::size_t>(y) * got.width + x) * 4 + c]);
        worst = std::max(worst, std::abs(got.row(y)[x * 4 + c] - w));
      }
  return worst;
}

}  // namespace orv::test
