// Owner: none.
#include "platform/ui/draw/bitmap.h"

#include <algorithm>

namespace orv::platform::ui {

std::optional<Bitmap> Bitmap::make(int width, int height) {
  if (width <= 0 || height <= 0 || width > kMaxImageSide || height > kMaxImageSide) return std::nullopt;
  Bitmap b;
  b.width = width;
  b.height = height;
  b.stride = static_cast<std::size_t>(width) * 4;
  b.data.assign(b.stride * static_cast<std::size_t>(height), 0);
  return b;
}

std::array<std::uint8_t, 4> Bitmap::at(int x, int y) const {
  const auto* p = row(y) + static_cast<std::size_t>(x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

void Bitmap::set(int x, int y, std::array<std::uint8_t, 4> rgba) {
  std::copy(rgba.begin(), rgba.end(), row(y) + static_cast<std::size_t>(x) * 4);
}

bool boxConvolve(const Bitmap& src, Bitmap& dst, int n) {
  if (n <= 0 || n % 2 == 0 || src.width <= 0 || src.height <= 0) return false;
  if (dst.width != src.width || dst.height != src.height || &dst == &src) return false;
  const int w = src.width, h = src.height, half = n / 2;
  const std::size_t line = static_cast<std::size_t>(w) * 4;
  // Horizontal sums of a row (4 channels); the vertical sums of those below
  // are whole-integer window sums, so the rounding is exact.
  auto horizontal = [&](int y, std::uint32_t* out) {
    const auto* in = src.row(y);
    for (int c = 0; c < 4; ++c) {
      std::uint32_t sum = 0;
      for (int k = -half; k <= half; ++k) sum += in[std::clamp(k, 0, w - 1) * 4 + c];
      for (int x = 0; x < w; ++x) {
        out[x * 4 + c] = sum;
        sum += in[std::min(x + half + 1, w - 1) * 4 + c];
        sum -= in[std::max(x - half, 0) * 4 + c];
      }
    }
  };
  // Only the rows the vertical window spans, from n rows back to the one
  // after it, are kept, in a ring: a whole image of sums is four times the
  // image, and on a screen-sized blur its allocation cost more than the sums.
  const int slots = std::min(n + 2, h);
  std::vector<std::uint32_t> ring(line * static_cast<std::size_t>(slots));
  int made = -1;  // the last row whose sums are in the ring
  auto rowAt = [&](int y) {
    const int r = std::clamp(y, 0, h - 1);
    while (made < r) {
      ++made;
      horizontal(made, ring.data() + static_cast<std::size_t>(made % slots) * line);
    }
    return ring.data() + static_cast<std::size_t>(r % slots) * line;
  };
  const std::uint32_t area = static_cast<std::uint32_t>(n) * static_cast<std::uint32_t>(n);
  std::vector<std::uint32_t> col(line, 0);
  for (int k = -half; k <= half; ++k) {
    const auto* r = rowAt(k);
    for (std::size_t i = 0; i < col.size(); ++i) col[i] += r[i];
  }
  for (int y = 0; y < h; ++y) {
    auto* out = dst.row(y);
    for (std::size_t i = 0; i < col.size(); ++i) out[i] = static_cast<std::uint8_t>((col[i] + area / 2) / area);
    const auto* add = rowAt(y + half + 1);
    const auto* sub = rowAt(y - half);
    for (std::size_t i = 0; i < col.size(); ++i) col[i] = col[i] + add[i] - sub[i];
  }
  return true;
}

bool colorMatrix(const Bitmap& src, Bitmap& dst, const std::array<std::int16_t, 16>& matrix, int divisor) {
  if (divisor <= 0 || src.width <= 0 || src.height <= 0) return false;
  if (dst.width != src.width || dst.height != src.height) return false;
  for (int y = 0; y < src.height; ++y) {
    const auto* in = src.row(y);
    auto* out = dst.row(y);
    for (int x = 0; x < src.width; ++x) {
      std::int32_t v[4];
      for (int i = 0; i < 4; ++i) {
        std::int64_t sum = 0;
        for (int j = 0; j < 4; ++j) sum += static_cast<std::int64_t>(matrix[i * 4 + j]) * in[x * 4 + j];
        // Rounded to nearest, halves away from zero.
        const std::int64_t q = sum >= 0 ? (sum + divisor / 2) / divisor : -((-sum + divisor / 2) / divisor);
        v[i] = static_cast<std::int32_t>(std::clamp<std::int64_t>(q, 0, 255));
      }
      for (int i = 0; i < 4; ++i) out[x * 4 + i] = static_cast<std::uint8_t>(v[i]);
    }
  }
  return true;
}

}  // namespace orv::platform::ui
