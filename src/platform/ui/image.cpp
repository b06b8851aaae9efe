// Owner: main.
#include "platform/ui/image.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/bundle.h"
#include "platform/device.h"
#include "platform/ui/draw/image_pixels.h"
#include "platform/ui/window.h"

namespace orv::platform::ui {

namespace {

// Finds image files and works out their pixel size from header bytes alone, without decoding.
// Image::named turns a bare name into candidate paths and gives the first one that exists to
// withContentsOfFile, which combines the header's size with the scale in the file name and
// attaches the pixel access. The variants copy an Image and change a field of the copy before
// handing it out, so the source stays as it was.
std::uint32_t be32(const unsigned char* p) { return (p[0] << 24) | (p[1] << 16) | (p[2] << 8) | p[3]; }
std::uint16_t be16(const unsigned char* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }
std::uint16_t le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

std::optional<Size> jpegSize(std::ifstream& in) {
  // Walk the markers to the first start-of-frame.
  in.seekg(2);
  unsigned char h[4];
  while (in.read(reinterpret_cast<char*>(h), 2)) {
    if (h[0] != 0xFF) return std::nullopt;
    const unsigned char marker = h[1];
    // These markers stand alone with no length field; reading one here would put the walk out of
    // step.
    if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;
    if (!in.read(reinterpret_cast<char*>(h), 2)) return std::nullopt;
    const std::uint16_t length = be16(h);
    // C4, C8 and CC lie in the frame range but do not start a frame, so they are skipped by length
    // like other segments.
    const bool sof = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (sof) {
      unsigned char f[5];
      if (!in.read(reinterpret_cast<char*>(f), 5)) return std::nullopt;
      // f[0] is the sample precision, then height comes before width: 08 01 E0 02 80 gives 640
      // wide by 480 high.
      return Size{static_cast<double>(be16(f + 3)), static_cast<double>(be16(f + 1))};
    }
    if (length < 2) return std::nullopt;
    // The length counts its own two bytes, already read, so 16 skips 14. A value under 2 would
    // move backwards, hence the check above.
    in.seekg(length - 2, std::ios::cur);
  }
  return std::nullopt;
}

double scaleFromName(const std::string& path) {
  const auto stem = std::filesystem::path(path).stem().string();
  const auto at = stem.rfind('@');
  // Needs a digit and an 'x' after the last '@': "icon@2x~ipad" gives 2, while "icon@12x" falls
  // back to 1.
  if (at == std::string::npos || at + 2 >= stem.size()) return 1;
  const char digit = stem[at + 1];
  if (digit >= '1' && digit <= '9' && stem[at + 2] == 'x') return digit - '0';
  return 1;
}

}  // namespace

std::optional<Size> readImagePixelSize(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  unsigned char h[26] = {};
  if (!in.read(reinterpret_cast<char*>(h), 10)) return std::nullopt;
  if (h[0] == 0x89 && h[1] == 'P' && h[2] == 'N' && h[3] == 'G') {
    // Reaches byte 24: the first chunk's type is at 12, its width at 16 and its height at 20.
    if (!in.read(reinterpret_cast<char*>(h + 10), 14)) return std::nullopt;
    if (std::string(reinterpret_cast<char*>(h + 12), 4) != "IHDR") return std::nullopt;
    return Size{static_cast<double>(be32(h + 16)), static_cast<double>(be32(h + 20))};
  }
  if (h[0] == 'G' && h[1] == 'I' && h[2] == 'F') return Size{static_cast<double>(le16(h + 6)), static_cast<double>(le16(h + 8))};
  if (h[0] == 0xFF && h[1] == 0xD8) return jpegSize(in);
  return std::nullopt;
}

std::shared_ptr<Image> Image::withContentsOfFile(const std::string& path) {
  auto pixels = readImagePixelSize(path);
  if (!pixels) return nullptr;
  auto image = std::make_shared<Image>();
  image->path_ = path;
  image->name_ = std::filesystem::path(path).filename().string();
  image->pixels_ = *pixels;
  image->scale_ = scaleFromName(path);
  ImagePixelAccess::attachFile(*image, path);
  return image;
}

std::shared_ptr<Image> Image::named(const std::string& name, const Bundle* bundle) {
  if (name.empty()) return nullptr;
  const Bundle& b = bundle ? *bundle : Bundle::main();
  const double deviceScale = Screen::main().scale();
  const bool pad = Device::current().userInterfaceIdiom() == Idiom::kPad;
  std::string base = name;
  std::vector<std::string> exts{".png", ".jpg"};
  const auto ext = std::filesystem::path(name).extension().string();
  if (ext == ".png" || ext == ".jpg" || ext == ".jpeg" || ext == ".gif") {
    base = name.substr(0, name.size() - ext.size());
    exts = {ext};
  }
  std::vector<std::string> stems;
  const int device = static_cast<int>(deviceScale);
  if (pad) {
    stems.push_back(base + "@" + std::to_string(device) + "x~ipad");
    stems.push_back(base + "~ipad");
  }
  stems.push_back(base + "@" + std::to_string(device) + "x");
  for (int s = 3; s >= 2; --s) {
    // The device's own scale is already in the list. On a 2x phone the order is @2x, @3x, then
    // plain.
    if (s != device) stems.push_back(base + "@" + std::to_string(s) + "x");
  }
  stems.push_back(base);
  // Stems are the outer loop, so a .jpg at a preferred scale wins over a .png at a later one.
  for (const auto& stem : stems) {
    for (const auto& e : exts) {
      const auto path = std::filesystem::path(b.bundlePath()) / (stem + e);
      std::error_code ec;
      // With the error code, a path that cannot be examined counts as absent instead of throwing.
      if (!std::filesystem::is_regular_file(path, ec)) continue;
      auto image = withContentsOfFile(path.string());
      // A file that exists but has no readable header ends the search; later candidates are not
      // tried.
      if (!image) return nullptr;
      image->name_ = name;
      return image;
    }
  }
  return nullptr;
}

std::shared_ptr<Image> Image::withColor(Size size, Color color, double scale) {
  auto image = std::make_shared<Image>();
  // `size` is in points: 10 by 10 at scale 2 stores 20 by 20 pixels, and size() gives 10 by 10
  // back.
  image->pixels_ = {size.width * scale, size.height * scale};
  image->scale_ = scale;
  image->fill_ = color;
  ImagePixelAccess::attachColor(*image);
  return image;
}

std::shared_ptr<Image> Image::withImage(const Image& source, double scale, ImageOrientation orientation) {
  auto image = std::make_shared<Image>(source);
  // size() divides by the scale, so zero or less becomes 1.
  image->scale_ = scale > 0 ? scale : 1;
  image->orientation_ = orientation;
  return image;
}

Size Image::size() const {
  Size s{pixels_.width / scale_, pixels_.height / scale_};
  switch (orientation_) {
    case ImageOrientation::kLeft:
    case ImageOrientation::kRight:
    case ImageOrientation::kLeftMirrored:
    case ImageOrientation::kRightMirrored:
      return {s.height, s.width};
    default:
      return s;
  }
}

std::shared_ptr<Image> Image::resizableWithCapInsets(const EdgeInsets& insets) const {
  auto image = std::make_shared<Image>(*this);
  image->capInsets_ = insets;
  return image;
}

}  // namespace orv::platform::ui
