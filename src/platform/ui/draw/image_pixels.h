// The pixel store behind Image (internal to the view layer): a file decoded
// on first use, a colour filled on first use, or a bitmap made in memory.
//
// Owner: any thread (the store locks its own decode).
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "platform/ui/draw/bitmap.h"
#include "platform/ui/image.h"

namespace orv::platform::ui {

struct Image::Pixels {
  std::mutex mu;
  bool tried = false;
  std::string path;
  std::shared_ptr<const Bitmap> bitmap;
};

struct ImagePixelAccess {
  static void attachFile(Image& image, const std::string& path);
  static void attachColor(Image& image);
};

}  // namespace orv::platform::ui
