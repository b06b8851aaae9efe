// Owner: any thread.
#include "platform/ui/draw/image_pixels.h"

#include <cmath>

#include "platform/ui/draw/codec.h"
#include "platform/process_hooks.h"

namespace orv::platform::ui {

// Gives an image its pixels on demand and builds new images from pixels, bytes or files. The
// attach calls only set up the pixel record; the first bitmap() call paints the fill colour or
// reads and decodes the file, and keeps the result under the record's lock. Orientation is applied
// later, on the way out through orientedBitmap(), which the PNG and JPEG encoders use. Images made
// by withBitmap() start with their pixels in place, so they skip the loading step.
void ImagePixelAccess::attachFile(Image& image, const std::string& path) {
  image.pixelData_ = std::make_shared<Image::Pixels>();
  image.pixelData_->path = path;
}

void ImagePixelAccess::attachColor(Image& image) { image.pixelData_ = std::make_shared<Image::Pixels>(); }

namespace {

std::uint8_t channel(double v) { return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); }

std::shared_ptr<const Bitmap> orient(const Bitmap& src, ImageOrientation o) {
  if (o == ImageOrientation::kUp) return std::make_shared<Bitmap>(src);
  const bool swap = o == ImageOrientation::kLeft || o == ImageOrientation::kRight ||
                    o == ImageOrientation::kLeftMirrored || o == ImageOrientation::kRightMirrored;
  // Quarter turns exchange the sides, so a 3×2 source needs a 2×3 result.
  const int w = swap ? src.height : src.width, h = swap ? src.width : src.height;
  auto out = Bitmap::make(w, h);
  if (!out) return nullptr;
  const int sw = src.width, sh = src.height;
  // For each source pixel, where it lands: the stored picture is turned
  // (Down 180°, Left 90° anticlockwise, Right 90° clockwise) and mirrored
  // for the mirrored forms.
  for (int y = 0; y < sh; ++y) {
    for (int x = 0; x < sw; ++x) {
      int dx = x, dy = y;
      switch (o) {
        case ImageOrientation::kUp: break;
        case ImageOrientation::kUpMirrored: dx = sw - 1 - x; break;
        case ImageOrientation::kDown: dx = sw - 1 - x; dy = sh - 1 - y; break;
        case ImageOrientation::kDownMirrored: dy = sh - 1 - y; break;
        // With a 3×2 source, the top right pixel (2, 0) lands at (0, 0) and the top left (0, 0) at
        // (0, 2).
        case ImageOrientation::kLeft: dx = y; dy = sw - 1 - x; break;
        case ImageOrientation::kLeftMirrored: dx = y; dy = x; break;
        case ImageOrientation::kRight: dx = sh - 1 - y; dy = x; break;
        case ImageOrientation::kRightMirrored: dx = sh - 1 - y; dy = sw - 1 - x; break;
      }
      out->set(dx, dy, src.at(x, y));
    }
  }
  return std::make_shared<Bitmap>(std::move(*out));
}

}  // namespace

std::shared_ptr<const Bitmap> Image::bitmap() const {
  if (!pixelData_) return nullptr;
  // Held through the read and decode, so a second thread waits and then takes the first one's
  // result.
  std::lock_guard lk(pixelData_->mu);
  if (pixelData_->tried) return pixelData_->bitmap;
  // Set before the work, so a failure is remembered too: later calls return null without reading
  // the file or logging again.
  pixelData_->tried = true;
  // A fill colour takes precedence over a path.
  if (fill_) {
    auto b = Bitmap::make(static_cast<int>(std::ceil(pixels_.width)), static_cast<int>(std::ceil(pixels_.height)));
    if (!b) return nullptr;
    const double a = std::clamp(fill_->alpha, 0.0, 1.0);
    // Colours are premultiplied: full red at alpha 0.5 is stored as 128, 0, 0, 128.
    const std::array<std::uint8_t, 4> px{channel(fill_->red * a), channel(fill_->green * a), channel(fill_->blue * a),
                                         channel(a)};
    for (int y = 0; y < b->height; ++y)
      for (int x = 0; x < b->width; ++x) b->set(x, y, px);
    pixelData_->bitmap = std::make_shared<Bitmap>(std::move(*b));
    return pixelData_->bitmap;
  }
  if (pixelData_->path.empty()) return nullptr;
  auto bytes = readFileBytes(pixelData_->path);
  if (!bytes) {
    logLine("image: cannot read " + pixelData_->path);
    return nullptr;
  }
  auto decoded = decodeImage(*bytes);
  if (!decoded) {
    logLine("image: no pixels for " + pixelData_->path);
    return nullptr;
  }
  pixelData_->bitmap = std::make_shared<Bitmap>(std::move(*decoded));
  return pixelData_->bitmap;
}

std::shared_ptr<const Bitmap> Image::orientedBitmap() const {
  auto b = bitmap();
  if (!b || orientation_ == ImageOrientation::kUp) return b;
  // The turned copy is not kept, so each call for an image that isn't upright makes a new one.
  return orient(*b, orientation_);
}

std::shared_ptr<Image> Image::withBitmap(Bitmap bitmap, double scale, ImageOrientation orientation) {
  if (bitmap.width <= 0 || bitmap.height <= 0) return nullptr;
  auto image = std::make_shared<Image>();
  // The size is that of the stored pixels, before orientation, and must be read before the bitmap
  // is moved from below.
  image->pixels_ = {static_cast<double>(bitmap.width), static_cast<double>(bitmap.height)};
  image->scale_ = scale > 0 ? scale : 1;
  image->orientation_ = orientation;
  image->pixelData_ = std::make_shared<Pixels>();
  image->pixelData_->tried = true;
  image->pixelData_->bitmap = std::make_shared<Bitmap>(std::move(bitmap));
  return image;
}

std::shared_ptr<Image> Image::withData(const std::vector<std::uint8_t>& bytes, double scale) {
  auto decoded = decodeImage(bytes);
  if (!decoded) return nullptr;
  return withBitmap(std::move(*decoded), scale);
}

std::shared_ptr<Image> Image::fromFile(const std::string& path) {
  auto image = withContentsOfFile(path);
  // Decodes at once, so an unreadable file yields null here instead of an image without pixels.
  if (!image || !image->bitmap()) return nullptr;
  return image;
}

std::optional<std::vector<std::uint8_t>> Image::pngData() const {
  auto b = orientedBitmap();
  if (!b) return std::nullopt;
  return encodePng(*b);
}

std::optional<std::vector<std::uint8_t>> Image::jpegData(double quality) const {
  auto b = orientedBitmap();
  if (!b) return std::nullopt;
  return encodeJpeg(*b, quality);
}

// Keeps only the shape, the source alpha, and replaces the colours. It works on the stored pixels
// and passes the orientation on; starting from oriented ones would turn the picture twice.
std::shared_ptr<Image> Image::tinted(Color color) const {
  auto b = bitmap();
  if (!b) return nullptr;
  Bitmap out = *b;
  const double ca = std::clamp(color.alpha, 0.0, 1.0);
  for (int y = 0; y < out.height; ++y) {
    auto* p = out.row(y);
    for (int x = 0; x < out.width; ++x, p += 4) {
      // A source alpha of 128 under a tint alpha of 0.5 gives about 0.251, stored as 64; the
      // colours are scaled by the same value to stay premultiplied.
      const double a = p[3] / 255.0 * ca;
      p[0] = channel(color.red * a);
      p[1] = channel(color.green * a);
      p[2] = channel(color.blue * a);
      p[3] = channel(a);
    }
  }
  auto image = withBitmap(std::move(out), scale_, orientation_);
  image->name_ = name_;
  image->capInsets_ = capInsets_;
  return image;
}

}  // namespace orv::platform::ui
