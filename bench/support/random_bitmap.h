// A bitmap of random opaque pixels: a window's picture for the blur's
// benchmarks, the same for a given size and seed.
#pragma once

#include <cstdint>
#include <random>

#include "platform/ui/draw/bitmap.h"

namespace orv::bench {

inline platform::ui::Bitmap RandomOpaqueBitmap(int w, int h, unsigned seed = 7) {
  auto b = *platform::ui::Bitmap::make(w, h);
  std::mt19937 rng(seed);
  for (int y = 0; y < b.height; ++y)
    for (int x = 0; x < b.width; ++x)
      b.set(x, y, {static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(rng()),
                   static_cast<std::uint8_t>(rng()), 255});
  return b;
}

}  // namespace orv::bench
