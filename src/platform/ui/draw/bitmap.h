// Bitmaps: RGBA8 pixels, premultiplied by alpha, rows `stride` bytes apart,
// and the two image-processing primitives a blur is built from.
//
// Owner: none (values; any thread).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace orv::platform::ui {

// Sides above this are refused before anything is allocated.
inline constexpr int kMaxImageSide = 16384;

struct Bitmap {
  int width = 0;
  int height = 0;
  std::size_t stride = 0;
  std::vector<std::uint8_t> data;

  // A cleared bitmap; nullopt for a side of zero, a negative one or one
  // above kMaxImageSide.
  static std::optional<Bitmap> make(int width, int height);

  std::uint8_t* row(int y) { return data.data() + static_cast<std::size_t>(y) * stride; }
  const std::uint8_t* row(int y) const { return data.data() + static_cast<std::size_t>(y) * stride; }
  // The four bytes (r, g, b, a) at a pixel.
  std::array<std::uint8_t, 4> at(int x, int y) const;
  void set(int x, int y, std::array<std::uint8_t, 4> rgba);
};

// Each channel of `dst` becomes the mean of the n × n pixels of `src`
// around it (n odd), pixels beyond an edge taking the edge's value; the
// mean is rounded to nearest. `dst` must have `src`'s size. False for an
// even or non-positive n, a size mismatch or an empty bitmap.
bool boxConvolve(const Bitmap& src, Bitmap& dst, int n);

// out[i] = round((Σj matrix[i*4 + j] · in[j]) / divisor), clamped to 0..255,
// with channels in r, g, b, a order. `dst` may be `src`. False for a divisor
// below 1, a size mismatch or an empty bitmap.
bool colorMatrix(const Bitmap& src, Bitmap& dst, const std::array<std::int16_t, 16>& matrix, int divisor);

}  // namespace orv::platform::ui
