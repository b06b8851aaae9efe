// Image files against PIL (Debian's python3): our PNG and JPEG read by PIL,
// and files PIL writes read by us; failing decodes; named variants and
// tinting.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "platform/testing/scoped_runtime.h"
#include "platform/ui/draw/codec.h"
#include "platform/ui/image.h"
#include "render_test.h"

namespace orv::platform::ui::test {
namespace {

// Checks the image codec in both directions against an independent peer, then how Image records
// behave over good and broken files. The bitmaps come from a seeded generator, so a failure
// repeats: noise with varying alpha for the lossless codec, an opaque ramp for the lossy one.
// Files pass through a fresh temporary directory per test, and the Python scripts report one
// printed word that the test compares whole. Surfaces hold premultiplied colour while PNG and PIL
// hold straight colour, so comparisons convert one side first, and the rounding explains the
// tolerances of 1.
Bitmap randomBitmap(int w, int h, unsigned seed, bool smooth) {
  auto b = *Bitmap::make(w, h);
  std::mt19937 rng(seed);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      if (smooth) {  // a photo-like field for the lossy codec
        // Each ramp stays below its maximum: at w = 64 the last column gives 63 * 255 / 64 = 251.
        // Alpha is 255, so premultiplied and straight colour are the same here.
        b.set(x, y, {static_cast<std::uint8_t>(x * 255 / w), static_cast<std::uint8_t>(y * 255 / h),
                     static_cast<std::uint8_t>((x + y) * 127 / (w + h)), 255});
        continue;
      }
      const auto a = static_cast<std::uint8_t>(rng() % 256);
      // Scales a draw by alpha: 200 at a = 128 gives 200 * 128 / 255 = 100. With alpha 0 nothing
      // is drawn from the generator.
      auto c = [&] { return static_cast<std::uint8_t>(a ? (rng() % 256) * a / 255 : 0); };
      // Braced lists evaluate left to right, so the channels take their random draws in a fixed
      // order.
      b.set(x, y, {c(), c(), c(), a});  // premultiplied: no channel above alpha
    }
  }
  return b;
}

TEST(ImageCodec, OurPngReadByPilIsTheStraightSurface) {
  orv::test::TempDir dir;
  const auto b = randomBitmap(23, 17, 7, false);
  auto png = encodePng(b);
  ASSERT_TRUE(png);
  writeBytes(dir.file("ours.png"), *png);
  // The same un-premultiplication, written by us as raw bytes to compare.
  std::vector<std::uint8_t> straight;
  for (int y = 0; y < b.height; ++y) {
    for (int x = 0; x < b.width; ++x) {
      auto p = b.at(x, y);
      const int a = p[3];
      // Rounds to nearest: 100 at alpha 128 gives (25500 + 64) / 128 = 199. Alpha 0 has no colour
      // to recover and would divide by zero, so it writes 0.
      for (int c = 0; c < 3; ++c) straight.push_back(a == 0 ? 0 : static_cast<std::uint8_t>(std::min(255, (p[c] * 255 + a / 2) / a)));
      straight.push_back(p[3]);
    }
  }
  writeBytes(dir.file("want.raw"), straight);
  auto r = debianPython(
      "from PIL import Image\n"
      "im = Image.open('" + dir.file("ours.png") + "')\n"
      "assert im.mode == 'RGBA', im.mode\n"
      "print('same' if im.tobytes() == open('" + dir.file("want.raw") + "','rb').read() else 'differ')\n",
      dir.path());
  // The helper merges stderr into the output, so a failed assert or an import error in the script
  // also breaks this comparison and shows its traceback.
  EXPECT_EQ(r.output, "same\n");
  // The same pixels give the same bytes.
  EXPECT_EQ(encodePng(b), png);
  // And they come back.
  auto back = decodePng(*png);
  ASSERT_TRUE(back);
  int worst = 0;
  for (int y = 0; y < b.height; ++y)
    for (int x = 0; x < b.width; ++x)
      for (int c = 0; c < 4; ++c) worst = std::max(worst, std::abs(back->at(x, y)[c] - b.at(x, y)[c]));
  // Going to straight colour and back rounds twice in 8 bits, so a channel may move by one step.
  EXPECT_LE(worst, 1);
}

TEST(ImageCodec, OurJpegAtQualityPointNineKeepsThePicture) {
  orv::test::TempDir dir;
  const auto b = randomBitmap(64, 48, 1, true);
  auto jpeg = encodeJpeg(b, 0.9);
  ASSERT_TRUE(jpeg);
  writeBytes(dir.file("ours.jpg"), *jpeg);
  writeBytes(dir.file("src.raw"), rawRgba(b));
  // The array is shaped rows first, 48 by 64, and must follow the bitmap size above. A PSNR over
  // 35 dB means a mean squared error below about 20.6, or roughly 4.5 levels; the zero test avoids
  // dividing by it.
  auto r = debianPython(
      "import numpy as np, math\nfrom PIL import Image\n"
      "im = np.asarray(Image.open('" + dir.file("ours.jpg") + "').convert('RGB'), dtype=float)\n"
      "src = np.frombuffer(open('" + dir.file("src.raw") + "','rb').read(), dtype=np.uint8).reshape(48,64,4)[:,:,:3].astype(float)\n"
      "mse = ((im - src) ** 2).mean()\n"
      "print('psnr-ok' if mse == 0 or 10 * math.log10(255 * 255 / mse) > 35 else 'psnr %f' % (10 * math.log10(255 * 255 / mse)))\n",
      dir.path());
  EXPECT_EQ(r.output, "psnr-ok\n");
}

TEST(ImageCodec, FilesPilWritesDecodeToItsPixels) {
  orv::test::TempDir dir;
  // Each file PIL writes beside the RGBA bytes PIL reads back from it.
  auto r = debianPython(
      "import numpy as np\nfrom PIL import Image\n"
      "d = '" + dir.path() + "/'\n"
      "rng = np.random.default_rng(3)\n"
      "rgba = rng.integers(0, 256, (13, 19, 4), dtype=np.uint8)\n"
      "smooth = np.zeros((16, 24, 3), dtype=np.uint8)\n"
      "smooth[:, :, 0] = np.arange(24) * 10; smooth[:, :, 1] = (np.arange(16) * 15)[:, None]\n"
      "Image.fromarray(rgba, 'RGBA').save(d + 'alpha.png')\n"
      "Image.fromarray(rgba, 'RGBA').save(d + 'interlaced.png', interlace=1)\n"
      "Image.fromarray(rgba[:, :, :3], 'RGB').quantize(16).save(d + 'palette.png')\n"
      "Image.fromarray((rng.integers(0, 65536, (9, 11))).astype(np.uint16)).save(d + 'grey16.png')\n"
      "Image.fromarray(smooth, 'RGB').save(d + 'progressive.jpg', progressive=True, quality=90)\n"
      "Image.fromarray(smooth[:, :, 0], 'L').save(d + 'grey.jpg', quality=90)\n"
      "g = Image.fromarray(rgba[:, :, :3], 'RGB').quantize(8)\n"
      "g.save(d + 'transparent.gif', transparency=2)\n"
      "for n in ['alpha.png', 'interlaced.png', 'palette.png', 'grey16.png', 'progressive.jpg', 'grey.jpg', 'transparent.gif']:\n"
      "    im = Image.open(d + n)\n"
      "    if im.mode == 'I;16' or im.mode == 'I': im = Image.fromarray((np.asarray(im, dtype=np.uint32) >> 8).astype(np.uint8), 'L')\n"
      "    open(d + n + '.raw', 'wb').write(im.convert('RGBA').tobytes())\n"
      "print('ok')\n",
      dir.path());
  // Fatal on purpose: the loop below reads the files this script leaves behind. For 16-bit grey
  // the script keeps the high byte, so 0x12FF is expected as 0x12.
  ASSERT_EQ(r.output, "ok\n");
  for (const char* name : {"alpha.png", "interlaced.png", "palette.png", "grey16.png", "progressive.jpg", "grey.jpg",
                           "transparent.gif"}) {
    SCOPED_TRACE(name);
    auto bytes = readFileBytes(dir.file(name));
    auto raw = readFileBytes(dir.file(std::string(name) + ".raw"));
    ASSERT_TRUE(bytes && raw);
    auto b = decodeImage(*bytes);
    ASSERT_TRUE(b);
    // Checked before the loop because the raw buffer is indexed by the decoded width and height.
    ASSERT_EQ(static_cast<std::size_t>(b->width) * b->height * 4, raw->size());
    int worst = 0, transparent = 0;
    for (int y = 0; y < b->height; ++y) {
      for (int x = 0; x < b->width; ++x) {
        const auto* want = raw->data() + (static_cast<std::size_t>(y) * b->width + x) * 4;
        const auto got = b->at(x, y);
        // PIL gives straight colour: compare ours premultiplied the same way.
        for (int c = 0; c < 4; ++c) {
          // Premultiplies with rounding: 200 at alpha 128 gives (25600 + 127) / 255 = 100. Alpha
          // itself is compared unscaled.
          const int w = c == 3 ? want[3] : (want[c] * want[3] + 127) / 255;
          worst = std::max(worst, std::abs(got[c] - w));
        }
        transparent += want[3] == 0;
      }
    }
    EXPECT_LE(worst, 1);
    if (std::string(name) == "transparent.gif") {
      // Shows that the GIF really has transparent pixels, so the comparison above did exercise its
      // transparent palette entry.
      EXPECT_GT(transparent, 0);
    }
  }
}

TEST(ImageCodec, BrokenFilesGiveNoImage) {
  orv::test::TempDir dir;
  const auto b = randomBitmap(40, 30, 2, true);
  auto png = *encodePng(b);
  auto jpeg = *encodeJpeg(b, 0.8);
  auto truncatedPng = Bytes(png.begin(), png.begin() + static_cast<long>(png.size() / 2));
  auto truncatedJpeg = Bytes(jpeg.begin(), jpeg.begin() + 200);
  auto badMarker = jpeg;
  // Bytes 0 and 1 are the start-of-image marker and byte 2 the next marker's 0xFF prefix, so byte
  // 3 is its code.
  badMarker[3] = 0x02;  // the first segment's marker a reserved one
  // A PNG header that claims 20,000 × 10 pixels, with its checksum right.
  auto huge = png;
  // Width and height, big-endian: 0x4E20 is 20,000. They sit at offset 16, after the 8-byte
  // signature, the 4-byte chunk length and the 4-byte type.
  const std::uint8_t ihdr[] = {0, 0, 0x4E, 0x20, 0, 0, 0, 10};
  std::copy(std::begin(ihdr), std::end(ihdr), huge.begin() + 16);
  std::uint32_t crc = 0xFFFFFFFF;
  // A PNG checksum covers the chunk type and data but not the length: 4 + 13 bytes, offsets 12 to
  // 28. It is stored right after them, at 29.
  for (int i = 12; i < 29; ++i) {
    crc ^= huge[i];
    // Bitwise CRC-32, low bit first: 0u - 1 is all ones and applies the polynomial, 0u - 0 masks
    // it out.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  crc = ~crc;
  for (int i = 0; i < 4; ++i) huge[29 + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
  // A 6-byte signature, then width and height as two zero bytes each, three more zero header bytes
  // and the trailer 0x3B.
  Bytes zeroGif = {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0, 0, 0, 0, 0x3B};
  for (const auto& [what, bytes] : std::vector<std::pair<const char*, Bytes>>{
           {"truncated png", truncatedPng}, {"truncated jpeg", truncatedJpeg}, {"bad jpeg marker", badMarker},
           {"oversize png", huge}, {"zero-size gif", zeroGif}, {"text", Bytes{'h', 'i', '!'}}}) {
    EXPECT_FALSE(decodeImage(bytes)) << what;
  }
  // An image record whose file does not decode has no pixels.
  writeBytes(dir.file("broken.png"), truncatedPng);
  // The record itself is still returned; the failure shows only when its pixels or PNG data are
  // asked for.
  auto image = Image::withContentsOfFile(dir.file("broken.png"));
  ASSERT_TRUE(image);
  EXPECT_EQ(image->bitmap(), nullptr);
  EXPECT_FALSE(image->pngData());
}

TEST(ImageCodec, FromFileAnswersOnlyForPixelsThatDecode) {
  orv::test::TempDir dir;
  const auto b = randomBitmap(12, 8, 7, false);
  auto png = *encodePng(b);
  writeBytes(dir.file("photo@2x.png"), png);
  writeBytes(dir.file("photo.jpg"), *encodeJpeg(b, 0.9));
  writeBytes(dir.file("half.png"), Bytes(png.begin(), png.begin() + static_cast<long>(png.size() / 2)));
  writeBytes(dir.file("notes.png"), Bytes{'h', 'i', '!'});
  auto good = Image::fromFile(dir.file("photo@2x.png"));
  ASSERT_TRUE(good);
  EXPECT_EQ(good->path(), dir.file("photo@2x.png"));
  EXPECT_EQ(good->scale(), 2);
  // The @2x suffix sets the scale, so 12 × 8 pixels measure 6 × 4 points.
  EXPECT_EQ(good->size(), (Size{6, 4}));
  ASSERT_TRUE(good->bitmap());
  EXPECT_TRUE(near(px(*good->bitmap(), 5, 3), px(b, 5, 3), 0));
  EXPECT_TRUE(Image::fromFile(dir.file("photo.jpg")));
  // A header that reads is not enough: the truncated file has no pixels.
  EXPECT_TRUE(Image::withContentsOfFile(dir.file("half.png")));
  for (const char* name : {"half.png", "notes.png", "missing.png", ""}) {
    EXPECT_EQ(Image::fromFile(name[0] ? dir.file(name) : std::string()), nullptr) << name;
  }
  // A path that exists but is a directory also answers null.
  EXPECT_EQ(Image::fromFile(dir.path()), nullptr);
}

TEST(ImageCodec, NamedVariantsKeepTheirScaleAndPixels) {
  platform::testing::ScopedRuntime rt;
  orv::test::TempDir dir;
  auto one = *Bitmap::make(3, 3);
  one.set(1, 1, {255, 0, 0, 255});
  auto two = *Bitmap::make(6, 6);
  two.set(2, 2, {0, 0, 255, 255});
  writeBytes(dir.file("mark@2x.png"), *encodePng(two));
  writeBytes(dir.file("other.png"), *encodePng(one));
  auto at2 = Image::withContentsOfFile(dir.file("mark@2x.png"));
  ASSERT_TRUE(at2);
  EXPECT_EQ(at2->scale(), 2);
  EXPECT_EQ(at2->size(), (Size{3, 3}));
  ASSERT_TRUE(at2->bitmap());
  EXPECT_TRUE(near(px(*at2->bitmap(), 2, 2), {0, 0, 255, 255}, 0));
  // A copy at another orientation shares the decoded pixels.
  auto turned = Image::withImage(*at2, 2, ImageOrientation::kDown);
  EXPECT_EQ(turned->bitmap(), at2->bitmap());
  // A half turn maps (x, y) to (5 - x, 5 - y) in a 6 × 6 image, so the blue pixel at (2, 2) lands
  // on (3, 3).
  EXPECT_TRUE(near(px(*turned->orientedBitmap(), 3, 3), {0, 0, 255, 255}, 0));
  // Tinted: the shape in one colour.
  auto tinted = Image::withContentsOfFile(dir.file("other.png"))->tinted(Color::rgba(0, 1, 0, 0.5));
  // Half-transparent green is stored premultiplied: 255 * 0.5 rounds to 128 in both green and
  // alpha.
  EXPECT_TRUE(near(px(*tinted->bitmap(), 1, 1), {0, 128, 0, 128}, 1));
  EXPECT_TRUE(near(px(*tinted->bitmap(), 0, 0), {0, 0, 0, 0}, 0));
  // One colour.
  auto filled = Image::withColor({2, 1}, Color::rgba(1, 1, 0, 1), 2);
  ASSERT_TRUE(filled->bitmap());
  // Two points at scale 2 make 4 pixels, so (3, 1) below is the last pixel of the last row.
  EXPECT_EQ(filled->bitmap()->width, 4);
  EXPECT_TRUE(near(px(*filled->bitmap(), 3, 1), {255, 255, 0, 255}, 0));
  // JPEG data at the qualities the kit uses decodes back to the size.
  for (double q : {0.3, 0.8}) {
    auto data = filled->jpegData(q);
    ASSERT_TRUE(data);
    auto back = Image::withData(*data);
    ASSERT_TRUE(back);
    // Compared in pixels, which does not depend on the scale the decoded image is given.
    EXPECT_EQ(back->pixelSize(), (Size{4, 2}));
  }
}

}  // namespace
}  // namespace orv::platform::ui::test
