// The SDK's image effects: the tool-bar icon scaling and the blur behind
// the gesture lock's screens (a three-pass box blur, a saturation matrix,
// an optional mask and a tint), on the view layer's bitmap primitives. The
// app kit's blur is a call of this one.
//
// Owner: any thread (bitmap contexts only); imageForBarItemWithName on main.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/ui/geometry.h"
#include "platform/ui/image.h"

namespace orv::sdk {

namespace ui = platform::ui;

struct OrvantaUIImageAddition {
  // The named image redrawn into 28 × 28 points at the device's scale, not
  // opaque; null when the name finds no image.
  static std::shared_ptr<ui::Image> imageForBarItemWithName(const std::string& name);
  // A blurred, re-saturated and tinted copy at the main screen's scale: a
  // three-pass box blur of radius × scale (box size made odd), the
  // saturation matrix in integers over 256, the effect clipped to the
  // mask's alpha, then the tint over everything. Null when the image is
  // smaller than a point, or it or the given mask has no pixels.
  static std::shared_ptr<ui::Image> applyBlurImage(const ui::Image& image, double blurRadius,
                                                   std::optional<ui::Color> tintColor, double saturationDeltaFactor,
                                                   const ui::Image* maskImage);
  // The box size for a radius in pixels, and the saturation matrix as the
  // blur uses them (rows r, g, b, a over r, g, b, a; divisor 256).
  static int boxSizeForRadius(double inputRadius);
  static std::array<std::int16_t, 16> saturationMatrix(double s);
};

}  // namespace orv::sdk
