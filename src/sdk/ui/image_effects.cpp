/*
 * Scales icons and blurs images by redrawing them in bitmap contexts. applyBlurImage draws the
 * source into a pixel copy, passes it through the box blur, the saturation matrix and the mask in
 * that order, then lays the result and the tint over a second, plain redraw of the source.
 * boxSizeForRadius and saturationMatrix supply the numbers for the first two steps.
 */
#include "sdk/ui/image_effects.h"

#include <cfloat>
#include <cmath>
#include <numbers>
#include <utility>

#include "platform/ui/draw/bitmap.h"
#include "platform/ui/draw/graphics_context.h"
#include "platform/ui/window.h"

namespace orv::sdk {

// The name is resolved before the context begins, so the early return leaves none open, and the
// image is taken before the context ends. Proportions are not kept: a 56 × 28 source is squeezed
// into the square.
std::shared_ptr<ui::Image> OrvantaUIImageAddition::imageForBarItemWithName(const std::string& name) {
  auto source = ui::Image::named(name);
  if (!source) return nullptr;
  ui::beginImageContext({28, 28}, false, 0);
  ui::currentContext()->drawImage(*source, {0, 0, 28, 28});
  auto image = ui::imageFromCurrentImageContext();
  ui::endImageContext();
  return image;
}

// Radius 20 gives 37.6, rounds to 38 and becomes 39; radius 0.1 rounds to 0 and becomes 1. An odd
// box has a centre pixel, so the blur does not shift the image.
int OrvantaUIImageAddition::boxSizeForRadius(double inputRadius) {
  int n = static_cast<int>(std::floor(inputRadius * 3 * std::sqrt(2 * std::numbers::pi) / 4 + 0.5));
  if (n % 2 != 1) n += 1;
  return n;
}

// s = 1 rounds to the identity (256 on the diagonal); s = 0 makes all three colour rows 54, 183,
// 18, which is grey. Entries must stay below 128 in magnitude before scaling to fit 16 bits.
std::array<std::int16_t, 16> OrvantaUIImageAddition::saturationMatrix(double s) {
  // Rows give r, g, b, a from r, g, b, a. The red weight 0.7873 (not
  // 0.7874) is the recipe's own; kept so the looks match.
  const double m[16] = {
      0.2126 + 0.7873 * s, 0.7152 - 0.7152 * s, 0.0722 - 0.0722 * s, 0,  //
      0.2126 - 0.2126 * s, 0.7152 + 0.2848 * s, 0.0722 - 0.0722 * s, 0,  //
      0.2126 - 0.2126 * s, 0.7152 - 0.7152 * s, 0.0722 + 0.9278 * s, 0,  //
      0,                   0,                   0,                   1,
  };
  std::array<std::int16_t, 16> out{};
  for (int i = 0; i < 16; ++i) out[i] = static_cast<std::int16_t>(std::lround(m[i] * 256));
  return out;
}

std::shared_ptr<ui::Image> OrvantaUIImageAddition::applyBlurImage(const ui::Image& image, double blurRadius,
                                                                  std::optional<ui::Color> tintColor,
                                                                  double saturationDeltaFactor,
                                                                  const ui::Image* maskImage) {
  const ui::Size size = image.size();
  if (size.width < 1 || size.height < 1) return nullptr;
  if (!image.bitmap()) return nullptr;
  if (maskImage && !maskImage->bitmap()) return nullptr;

  const ui::Rect rect{0, 0, size.width, size.height};
  const double scale = ui::Screen::main().scale();
  const bool hasBlur = blurRadius > FLT_EPSILON;
  const bool hasSaturationChange = std::fabs(saturationDeltaFactor - 1) > FLT_EPSILON;

  std::shared_ptr<ui::Image> effect;
  if (hasBlur || hasSaturationChange) {
    ui::GraphicsContext input(size, scale);
    if (!input.valid()) return nullptr;
    input.drawImage(image, rect);
    auto a = input.bitmap();
    if (!a) return nullptr;
    auto b = ui::Bitmap::make(a->width, a->height);
    if (!b) return nullptr;
    // Each step reads current, writes other and swaps them, so current holds the newest result
    // whichever buffer that is.
    ui::Bitmap* current = &*a;
    ui::Bitmap* other = &*b;
    if (hasBlur) {
      const int n = boxSizeForRadius(blurRadius * scale);
      for (int pass = 0; pass < 3; ++pass) {
        ui::boxConvolve(*current, *other, n);
        std::swap(current, other);
      }
    }
    if (hasSaturationChange) {
      ui::colorMatrix(*current, *other, saturationMatrix(saturationDeltaFactor), 256);
      std::swap(current, other);
    }
    if (hasBlur && maskImage) {
      // The effect shows through the mask's alpha, stretched over the image.
      ui::GraphicsContext maskContext(size, scale);
      maskContext.drawImage(*maskImage, rect);
      if (auto mask = maskContext.bitmap()) {
        for (int y = 0; y < current->height; ++y) {
          auto* px = current->row(y);
          const auto* m = mask->row(y);
          for (int x = 0; x < current->width; ++x) {
            const unsigned alpha = m[x * 4 + 3];
            // Alpha is scaled along with the colours, so the plain image shows where the mask is
            // clear. Adding 127 rounds to nearest: 200 under alpha 128 gives 25727 / 255 = 100.
            for (int c = 0; c < 4; ++c) px[x * 4 + c] = static_cast<std::uint8_t>((px[x * 4 + c] * alpha + 127) / 255);
          }
        }
      }
    }
    effect = ui::Image::withBitmap(std::move(*current), scale);
  }

  ui::GraphicsContext output(size, scale);
  if (!output.valid()) return nullptr;
  output.drawImage(image, rect);
  // The recipe draws the effect only when it blurred: a saturation change
  // alone leaves a plain redraw.
  if (hasBlur && effect) output.drawImage(*effect, rect);
  if (tintColor) {
    output.setFillColor(*tintColor);
    output.fillRect(rect);
  }
  return output.image();
}

}  // namespace orv::sdk
