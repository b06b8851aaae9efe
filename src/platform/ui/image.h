// Images: where they come from, their size in points (pixel size from the
// file's header over the scale), scale, orientation and cap insets, and
// their pixels, decoded on first use and shared by the copies made with
// another scale, orientation or insets.
//
// Owner: main (an Image is immutable once made, so any thread may read it).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/geometry.h"

namespace orv::platform {
class Bundle;
}

namespace orv::platform::ui {

struct Bitmap;

enum class ImageOrientation { kUp, kDown, kLeft, kRight, kUpMirrored, kDownMirrored, kLeftMirrored, kRightMirrored };

class Image {
 public:
  // Looks `name` up in the bundle (the main one when null): with no
  // extension, "name@<scale>x~ipad", "name~ipad" (pads), "name@<scale>x",
  // the other scales and "name", each as .png then .jpg; with one, the
  // scaled forms of that file first. Null when no file answers or its
  // header cannot be read.
  static std::shared_ptr<Image> named(const std::string& name, const Bundle* bundle = nullptr);
  // A file; its scale from an "@<n>x" in the name.
  static std::shared_ptr<Image> withContentsOfFile(const std::string& path);
  // A file decoded now: null when it is missing or its pixels do not decode
  // (a readable header alone is not enough).
  static std::shared_ptr<Image> fromFile(const std::string& path);
  // An image of one colour.
  static std::shared_ptr<Image> withColor(Size size, Color color, double scale = 1);
  // The same pixels at another scale and orientation.
  static std::shared_ptr<Image> withImage(const Image& image, double scale, ImageOrientation orientation);
  // Pixels made in memory (an image context's); null for an empty bitmap.
  static std::shared_ptr<Image> withBitmap(Bitmap bitmap, double scale = 1,
                                           ImageOrientation orientation = ImageOrientation::kUp);
  // A PNG, JPEG or GIF in memory, decoded now; null when it does not decode.
  static std::shared_ptr<Image> withData(const std::vector<std::uint8_t>& bytes, double scale = 1);

  // The pixels in the file's order (orientation not applied), decoded on
  // first use; null when they do not decode (logged once).
  std::shared_ptr<const Bitmap> bitmap() const;
  // The pixels as drawn: orientation applied.
  std::shared_ptr<const Bitmap> orientedBitmap() const;
  // The oriented pixels as a PNG, or as a JPEG of quality 0..1; nullopt
  // without pixels.
  std::optional<std::vector<std::uint8_t>> pngData() const;
  std::optional<std::vector<std::uint8_t>> jpegData(double quality) const;
  // The same shape in one colour: every pixel `color` at the image's alpha
  // times the colour's.
  std::shared_ptr<Image> tinted(Color color) const;

  // Points: pixels over scale, width and height exchanged for the left and
  // right orientations.
  Size size() const;
  Size pixelSize() const { return pixels_; }
  double scale() const { return scale_; }
  ImageOrientation orientation() const { return orientation_; }
  const EdgeInsets& capInsets() const { return capInsets_; }
  std::shared_ptr<Image> resizableWithCapInsets(const EdgeInsets& insets) const;
  const std::string& path() const { return path_; }
  const std::string& name() const { return name_; }
  const std::optional<Color>& fillColor() const { return fill_; }

 private:
  std::string name_;
  std::string path_;
  Size pixels_;
  double scale_ = 1;
  ImageOrientation orientation_ = ImageOrientation::kUp;
  EdgeInsets capInsets_;
  std::optional<Color> fill_;
  struct Pixels;
  std::shared_ptr<Pixels> pixelData_;
  friend struct ImagePixelAccess;
};

// Pixel size from a PNG, JPEG or GIF header; nullopt for anything else.
std::optional<Size> readImagePixelSize(const std::string& path);

}  // namespace orv::platform::ui
