// Box convolution and the colour matrix against numpy and scipy on random
// bitmaps.
#include <gtest/gtest.h>

#include <random>

#include "platform/ui/draw/bitmap.h"
#include "render_test.h"

namespace orv::platform::ui::test {
namespace {

// Checks the bitmap operations by running them on seeded noise and having a Python script compute
// the same result from the same pixels. Source and reference travel as raw RGBA files in a
// temporary directory, and worstAgainst() reduces the comparison to the largest channel
// difference. A last test covers arguments that must be refused.
Bitmap noise(int w, int h, unsigned seed) {
  auto b = *Bitmap::make(w, h);
  std::mt19937 rng(seed);
  // The standard fixes the output of mt19937 for a given seed, so taking the remainder directly
  // gives the same bytes on every platform.
  for (auto& v : b.data) v = static_cast<std::uint8_t>(rng() % 256);
  return b;
}

int worstAgainst(const Bitmap& got, const std::string& rawPath) {
  auto want = readFileBytes(rawPath);
  // A missing or wrongly sized file gives 999, beyond any difference two bytes can have, so the
  // caller's limit fails. The cast makes the product a size_t before it can grow.
  if (!want || want->size() != static_cast<std::size_t>(got.width) * got.height * 4) return 999;
  const auto raw = rawRgba(got);
  int worst = 0;
  for (std::size_t i = 0; i < raw.size(); ++i) worst = std::max(worst, std::abs(raw[i] - (*want)[i]));
  return worst;
}

TEST(BitmapOps, BoxConvolutionMatchesUniformFilterWithNearestEdges) {
  orv::test::TempDir dir;
  struct Case {
    int w, h, n;
  };
  // Size 1 must leave the pixels as they are, 11 is wider and higher than its 8x5 image, so edges
  // repeat on both sides, and the last image is one pixel wide.
  for (auto c : {Case{37, 29, 1}, Case{37, 29, 3}, Case{37, 29, 7}, Case{8, 5, 11}, Case{1, 9, 5}}) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " n=" << c.n);
    const auto src = noise(c.w, c.h, static_cast<unsigned>(c.w * 100 + c.n));
    auto dst = *Bitmap::make(c.w, c.h);
    ASSERT_TRUE(boxConvolve(src, dst, c.n));
    writeBytes(dir.file("src.raw"), rawRgba(src));
    // The array is shaped rows first, and the filter size of 1 on the third axis keeps the
    // channels from mixing.
    auto r = debianPython(
        "import numpy as np\nfrom scipy import ndimage\n"
        "a = np.frombuffer(open('" + dir.file("src.raw") + "','rb').read(), dtype=np.uint8).reshape(" +
            std::to_string(c.h) + "," + std::to_string(c.w) + ",4).astype(float)\n"
        "out = ndimage.uniform_filter(a, size=(" + std::to_string(c.n) + "," + std::to_string(c.n) + ",1), mode='nearest')\n"
        "open('" + dir.file("want.raw") + "','wb').write(np.clip(np.rint(out), 0, 255).astype(np.uint8).tobytes())\n"
        "print('ok')\n",
        dir.path());
    // The file names are reused between cases, so a script that stopped early must end the test
    // before an older want.raw is compared.
    ASSERT_EQ(r.output, "ok\n");
    // Allows a difference of one step for rounding.
    EXPECT_LE(worstAgainst(dst, dir.file("want.raw")), 1);
  }
}

TEST(BitmapOps, ColourMatrixMatchesNumpy) {
  orv::test::TempDir dir;
  const auto src = noise(31, 17, 9);
  // The saturation matrix of 1.3 (×256) and one with negative weights.
  const std::array<std::int16_t, 16> sat = {257, -36, -4, 0, -15, 261, -4, 0, -15, -36, 307, 0, 0, 0, 0, 256};
  // Rows hold the weights for one output channel: the first gives (257r - 36g - 4b) / 256, so r =
  // g = b = 100 becomes 84.8, rounded to 85. The second matrix can leave 0 to 255 both ways, which
  // exercises the clamping.
  for (auto [m, divisor] : {std::pair{sat, 256}, std::pair{std::array<std::int16_t, 16>{1, 2, 3, 0, 0, 1, 0, 0, -5, 9, 1, 0, 0, 0, 0, 4}, 3}}) {
    auto dst = *Bitmap::make(src.width, src.height);
    ASSERT_TRUE(colorMatrix(src, dst, m, divisor));
    std::string list;
    for (auto v : m) list += std::to_string(v) + ",";
    writeBytes(dir.file("src.raw"), rawRgba(src));
    auto r = debianPython(
        "import numpy as np\n"
        "a = np.frombuffer(open('" + dir.file("src.raw") + "','rb').read(), dtype=np.uint8).reshape(-1,4).astype(float)\n"
        "m = np.array([" + list + "], dtype=float).reshape(4,4)\n"
        "out = a @ m.T / " + std::to_string(divisor) + "\n"
        "open('" + dir.file("want.raw") + "','wb').write(np.clip(np.rint(out), 0, 255).astype(np.uint8).tobytes())\n"
        "print('ok')\n",
        dir.path());
    ASSERT_EQ(r.output, "ok\n");
    EXPECT_LE(worstAgainst(dst, dir.file("want.raw")), 1);
  }
  // In place gives the same.
  auto inPlace = src;
  auto copy = *Bitmap::make(src.width, src.height);
  colorMatrix(src, copy, sat, 256);
  // Source and target are the same object, so a pixel's channels must be read before they are
  // overwritten. The result has to match byte for byte, without tolerance.
  colorMatrix(inPlace, inPlace, sat, 256);
  EXPECT_EQ(inPlace.data, copy.data);
}

TEST(BitmapOps, RefusesWhatItCannotDo) {
  auto a = noise(4, 4, 1);
  auto b = *Bitmap::make(4, 4);
  auto small = *Bitmap::make(3, 4);
  // An even size has no centre pixel. The next lines cover size zero, a target of another width
  // and a zero divisor.
  EXPECT_FALSE(boxConvolve(a, b, 2));
  EXPECT_FALSE(boxConvolve(a, b, 0));
  EXPECT_FALSE(boxConvolve(a, small, 3));
  EXPECT_FALSE(colorMatrix(a, b, {}, 0));
  // A zero-width bitmap is never made: the blur of a zero-width image has
  // nothing to work on.
  EXPECT_FALSE(Bitmap::make(0, 10));
  EXPECT_FALSE(Bitmap::make(kMaxImageSide + 1, 1));
  Bitmap empty;
  EXPECT_FALSE(boxConvolve(empty, empty, 3));
}

}  // namespace
}  // namespace orv::platform::ui::test
