// Image files to bitmaps and back: PNG (libpng), JPEG (libjpeg-turbo) and
// the first frame of a GIF (giflib). A failing decode logs a line and gives
// nothing; sides above kMaxImageSide are refused before any pixel buffer.
//
// Owner: none (any thread).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/draw/bitmap.h"

namespace orv::platform::ui {

using Bytes = std::vector<std::uint8_t>;

// By the bytes' signature.
std::optional<Bitmap> decodeImage(const Bytes& bytes);
std::optional<Bitmap> decodePng(const Bytes& bytes);
std::optional<Bitmap> decodeJpeg(const Bytes& bytes);
std::optional<Bitmap> decodeGif(const Bytes& bytes);

// Straight (unpremultiplied) RGBA at a fixed compression level with no
// time chunk: the same pixels give the same bytes.
std::optional<Bytes> encodePng(const Bitmap& bitmap);
// Quality 0..1 (clamped); alpha is dropped (the colours as over black).
std::optional<Bytes> encodeJpeg(const Bitmap& bitmap, double quality);

std::optional<Bytes> readFileBytes(const std::string& path);

}  // namespace orv::platform::ui
