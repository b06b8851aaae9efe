// The screenshot's JPEG (libjpeg-turbo) and its Base64 lines.
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <memory>

// After <cstdio>: the library's header needs size_t and FILE declared.
#include <jpeglib.h>

#include "base/diagnose/log.h"
#include "platform/plist.h"
#include "sdk/mdm/sdk_mdm.h"

namespace orv::sdk {

namespace {
struct ErrorJump {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

[[noreturn]] void onError(j_common_ptr info) {
  char text[JMSG_LENGTH_MAX];
  (*info->err->format_message)(info, text);
  TLOG(DIAG_LEVEL_ERR, "sdkmdm jpeg: %s", text);
  std::longjmp(reinterpret_cast<ErrorJump*>(info->err)->jump, 1);
}

void silent(j_common_ptr, int) {}

struct MemoryDest {
  unsigned char* buffer = nullptr;
  unsigned long length = 0;
};
}  // namespace

std::vector<uint8_t> EncodeJpeg(const ScreenPicture& picture, int quality) {
  if (picture.width == 0 || picture.height == 0 ||
      picture.rgb.size() != static_cast<size_t>(picture.width) * picture.height * 3) {
    return {};
  }
  jpeg_compress_struct cinfo{};
  ErrorJump err{};
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = onError;
  err.mgr.emit_message = silent;
  // On the heap: the library changes it after the jump point, and only
  // memory the jump does not roll back may be read after an error.
  const std::unique_ptr<MemoryDest> dest = std::make_unique<MemoryDest>();
  if (setjmp(err.jump) != 0) {
    jpeg_destroy_compress(&cinfo);
    std::free(dest->buffer);
    return {};
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, &dest->buffer, &dest->length);
  cinfo.image_width = picture.width;
  cinfo.image_height = picture.height;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  const size_t stride = static_cast<size_t>(picture.width) * 3;
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(picture.rgb.data() + cinfo.next_scanline * stride);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  std::vector<uint8_t> bytes(dest->buffer, dest->buffer + dest->length);
  jpeg_destroy_compress(&cinfo);
  std::free(dest->buffer);
  return bytes;
}

std::vector<uint8_t> ScreenshotJpeg(const ScreenPicture& picture, int* qualityTenths) {
  // The answer is that of stepping down from 1.0 by 0.1 while the picture
  // is too large, ending at 0.1: the first quality from the top that fits.
  // A JPEG's size falls with its quality (coarser steps give every
  // coefficient a magnitude no larger, and more zeros), so the highest
  // fitting quality is found by halving the range below 1.0: four encodes
  // at most after the first, not nine.
  std::vector<uint8_t> jpeg = EncodeJpeg(picture, 100);
  int tenths = 10;
  if (jpeg.size() > kScreenshotMaxBytes) {
    int low = 1, high = 9;
    std::vector<uint8_t> best, lowest;
    int bestTenths = 0;
    while (low <= high) {
      const int mid = (low + high) / 2;
      std::vector<uint8_t> tried = EncodeJpeg(picture, mid * 10);
      if (!tried.empty() && tried.size() <= kScreenshotMaxBytes) {
        best = std::move(tried);
        bestTenths = mid;
        low = mid + 1;
      } else {
        if (mid == 1) lowest = std::move(tried);
        high = mid - 1;
      }
    }
    if (bestTenths != 0) {
      jpeg = std::move(best);
      tenths = bestTenths;
    } else {
      // Still too large at the lowest quality: taken as it is.
      jpeg = std::move(lowest);
      tenths = 1;
    }
  }
  if (qualityTenths != nullptr) *qualityTenths = tenths;
  return jpeg;
}

std::string Base64Lines(const std::vector<uint8_t>& bytes) {
  const std::string plain = platform::base64Encode(bytes);
  std::string out;
  out.reserve(plain.size() + plain.size() / 64 * 2);
  for (size_t at = 0; at < plain.size(); at += 64) {
    if (at != 0) out += "\r\n";
    out.append(plain, at, 64);
  }
  return out;
}

}  // namespace orv::sdk
