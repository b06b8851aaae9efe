// Owner: none.
#include "platform/ui/draw/codec.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>

#include "platform/process_hooks.h"

namespace orv::platform::ui {

namespace {

// Turns PNG, JPEG and GIF bytes into premultiplied RGBA bitmaps, and bitmaps into PNG or JPEG
// bytes. decodeImage picks a decoder by the leading bytes; each decoder sets up its library's
// struct, checks the sides before it makes a pixel buffer, and releases the struct on the way out.
// libpng and libjpeg leave a failed call by a long jump, so the calls that may jump sit in helpers
// that work through pointers on objects their callers own. The caller then cleans up after success
// and failure alike, and a failure gives an empty optional.
void logDecode(const char* kind, const std::string& why) { logLine(std::string("image: ") + kind + " decode failed: " + why); }

// Multiplies two bytes as fractions of 255, rounded to nearest: 200 at alpha 128 is (25600 + 127)
// / 255 = 100. The product is an int, so 255 * 255 fits.
std::uint8_t mul(std::uint8_t c, std::uint8_t a) { return static_cast<std::uint8_t>((c * a + 127) / 255); }

// Works in place and must run once per bitmap: a second pass would darken the translucent pixels
// again.
void premultiply(Bitmap& b) {
  for (int y = 0; y < b.height; ++y) {
    auto* p = b.row(y);
    for (int x = 0; x < b.width; ++x, p += 4) {
      if (p[3] == 255) continue;
      p[0] = mul(p[0], p[3]);
      p[1] = mul(p[1], p[3]);
      p[2] = mul(p[2], p[3]);
    }
  }
}

// The sides are unsigned, so a caller with signed values clamps negatives to 0 first, as decodeGif
// does, and the zero test refuses them.
bool sideOk(std::uint64_t w, std::uint64_t h, const char* kind) {
  if (w == 0 || h == 0 || w > kMaxImageSide || h > kMaxImageSide) {
    logDecode(kind, "size " + std::to_string(w) + "x" + std::to_string(h) + " refused");
    return false;
  }
  return true;
}

}  // namespace

// Gives nullopt when the file can't be opened; a file that opens but is empty gives an empty
// vector.
std::optional<Bytes> readFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::optional<Bitmap> decodeImage(const Bytes& bytes) {
  // Each length test comes before the indexing, so short input falls through to the refusal. Four
  // bytes choose the PNG decoder, which then checks the full eight itself.
  if (bytes.size() >= 8 && bytes[0] == 0x89 && bytes[1] == 'P' && bytes[2] == 'N' && bytes[3] == 'G') return decodePng(bytes);
  if (bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8) return decodeJpeg(bytes);
  if (bytes.size() >= 6 && bytes[0] == 'G' && bytes[1] == 'I' && bytes[2] == 'F') return decodeGif(bytes);
  logDecode("image", "unknown signature");
  return std::nullopt;
}

namespace {

// Serves libpng both as the input, with `at` the next unread byte and never above the size, and as
// the place where pngFail leaves its message.
struct PngSource {
  const Bytes* bytes;
  std::size_t at = 0;
  std::string error;
};

void pngReadData(png_structp png, png_bytep out, png_size_t n) {
  auto* src = static_cast<PngSource*>(png_get_io_ptr(png));
  // Compares with what is left, since at + n could wrap for a huge n. png_error doesn't return, so
  // the copy below runs with enough bytes.
  if (src->bytes->size() - src->at < n) png_error(png, "read beyond end of data");
  std::memcpy(out, src->bytes->data() + src->at, n);
  src->at += n;
}

void pngFail(png_structp png, png_const_charp message) {
  // The message is copied into a string of decodePng's before the jump, because libpng may have
  // built it in a stack frame that the jump discards.
  static_cast<PngSource*>(png_get_error_ptr(png))->error = message;
  png_longjmp(png, 1);
}

void pngQuiet(png_structp, png_const_charp) {}

// Kept apart from the caller: nothing with a destructor lives across the
// jump. Sixteen-bit samples are scaled, not taken as linear light.
bool pngRead(png_structp png, png_infop info, Bitmap* out, std::vector<png_bytep>* rows, bool* tooBig) {
  // Errors raised by the calls below come back here a second time with a nonzero value, and the
  // function reports failure.
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_info(png, info);
  const png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
  if (w == 0 || h == 0 || w > kMaxImageSide || h > kMaxImageSide) {
    *tooBig = true;
    // The sides go out for the caller's log line; the cap of 1 << 30 keeps the casts to int in
    // range.
    out->width = static_cast<int>(std::min<png_uint_32>(w, 1u << 30));
    out->height = static_cast<int>(std::min<png_uint_32>(h, 1u << 30));
    return false;
  }
  const int type = png_get_color_type(png, info);
  // These transforms bring each PNG layout to four bytes a pixel: samples of 16 bits become 8,
  // packed ones are widened, palette and grey become RGB, and tRNS becomes alpha. They must be set
  // before png_read_update_info, which works out the new row size.
  png_set_scale_16(png);
  png_set_packing(png);
  if (type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (type == PNG_COLOR_TYPE_GRAY && png_get_bit_depth(png, info) < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  if (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  // Adds an opaque alpha byte to images that have no alpha by now; those with alpha are left as
  // they are.
  png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  // The row pointers below lie w * 4 bytes apart, so a longer row would run into the next one and,
  // at the last row, past the buffer.
  if (png_get_rowbytes(png, info) != static_cast<png_size_t>(w) * 4) png_error(png, "unexpected row layout");
  out->width = static_cast<int>(w);
  out->height = static_cast<int>(h);
  out->stride = static_cast<std::size_t>(w) * 4;
  out->data.assign(out->stride * h, 0);
  rows->resize(h);
  for (png_uint_32 y = 0; y < h; ++y) (*rows)[y] = out->data.data() + y * out->stride;
  png_read_image(png, rows->data());
  // Reads on to the end chunk, so data cut off after the pixels still counts as a failure.
  png_read_end(png, nullptr);
  return true;
}

}  // namespace

std::optional<Bitmap> decodePng(const Bytes& bytes) {
  PngSource src{&bytes, 0, {}};
  // png_sig_cmp reads eight bytes, so the size is tested first.
  if (bytes.size() < 8 || png_sig_cmp(bytes.data(), 0, 8) != 0) {
    logDecode("PNG", "not a PNG signature");
    return std::nullopt;
  }
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &src, pngFail, pngQuiet);
  if (!png) return std::nullopt;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return std::nullopt;
  }
  png_set_read_fn(png, &src, pngReadData);
  Bitmap out;
  std::vector<png_bytep> rows;
  bool tooBig = false;
  const bool ok = pngRead(png, info, &out, &rows, &tooBig);
  // Reached after success and after a jump alike, which is why pngRead doesn't destroy anything
  // itself.
  png_destroy_read_struct(&png, &info, nullptr);
  if (!ok) {
    if (tooBig) logDecode("PNG", "size " + std::to_string(out.width) + "x" + std::to_string(out.height) + " refused");
    else logDecode("PNG", src.error);
    return std::nullopt;
  }
  premultiply(out);
  return out;
}

std::optional<Bytes> encodePng(const Bitmap& bitmap) {
  if (bitmap.width <= 0 || bitmap.height <= 0) return std::nullopt;
  // Straight alpha for the file.
  Bytes straight(static_cast<std::size_t>(bitmap.width) * bitmap.height * 4);
  for (int y = 0; y < bitmap.height; ++y) {
    const auto* p = bitmap.row(y);
    auto* q = straight.data() + static_cast<std::size_t>(y) * bitmap.width * 4;
    for (int x = 0; x < bitmap.width; ++x, p += 4, q += 4) {
      const int a = p[3];
      q[3] = p[3];
      // Undoes the premultiplying, rounded: 100 at alpha 128 gives (25500 + 64) / 128 = 199. Alpha
      // 0 would divide by zero and is written as black; the cap handles a colour above its alpha,
      // where 200 at alpha 100 would give 510.
      for (int c = 0; c < 3; ++c) q[c] = a == 0 ? 0 : a == 255 ? p[c] : static_cast<std::uint8_t>(std::min(255, (p[c] * 255 + a / 2) / a));
    }
  }
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(bitmap.width);
  image.height = static_cast<png_uint_32>(bitmap.height);
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // The first call has no output buffer and finds the size needed; the second, below, writes the
  // data and sets size to the bytes used.
  if (!png_image_write_get_memory_size(image, size, 0, straight.data(), 0, nullptr)) {
    logLine(std::string("image: PNG encode failed: ") + image.message);
    return std::nullopt;
  }
  Bytes out(size);
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, straight.data(), 0, nullptr)) {
    logLine(std::string("image: PNG encode failed: ") + image.message);
    return std::nullopt;
  }
  out.resize(size);
  return out;
}

namespace {

// mgr must stay the first member: libjpeg hands back a pointer to it, and jpegFail casts that to
// the whole struct.
struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void jpegFail(j_common_ptr info) {
  auto* err = reinterpret_cast<JpegError*>(info->err);
  (*info->err->format_message)(info, err->message);
  // libjpeg expects error_exit not to return, so control goes back to the setjmp of jpegRead or
  // jpegWrite.
  std::longjmp(err->jump, 1);
}

void jpegQuiet(j_common_ptr, int) {}

// Kept out of the function that calls setjmp: nothing with a destructor
// lives across the jump.
bool jpegRead(jpeg_decompress_struct* info, JpegError* err, const Bytes* bytes, Bitmap* out, bool* tooBig) {
  if (setjmp(err->jump)) return false;
  jpeg_create_decompress(info);
  jpeg_mem_src(info, bytes->data(), static_cast<unsigned long>(bytes->size()));
  jpeg_read_header(info, TRUE);
  if (info->image_width == 0 || info->image_height == 0 || info->image_width > kMaxImageSide ||
      info->image_height > kMaxImageSide) {
    *tooBig = true;
    return false;
  }
  // Must be set between reading the header and starting the decompressor. The alpha byte comes out
  // as 255, so the result needs no premultiplying.
  info->out_color_space = JCS_EXT_RGBA;
  jpeg_start_decompress(info);
  out->width = static_cast<int>(info->output_width);
  out->height = static_cast<int>(info->output_height);
  out->stride = static_cast<std::size_t>(out->width) * 4;
  out->data.assign(out->stride * out->height, 0);
  // output_scanline is advanced by the library as it delivers rows, and it also picks the row to
  // write to.
  while (info->output_scanline < info->output_height) {
    JSAMPROW row = out->data.data() + static_cast<std::size_t>(info->output_scanline) * out->stride;
    jpeg_read_scanlines(info, &row, 1);
  }
  jpeg_finish_decompress(info);
  return true;
}

bool jpegWrite(jpeg_compress_struct* info, JpegError* err, const Bitmap* bitmap, int quality, unsigned char** buf,
               unsigned long* size) {
  if (setjmp(err->jump)) return false;
  jpeg_create_compress(info);
  jpeg_mem_dest(info, buf, size);
  info->image_width = static_cast<JDIMENSION>(bitmap->width);
  info->image_height = static_cast<JDIMENSION>(bitmap->height);
  info->input_components = 4;
  // The fourth byte is skipped as padding. The colours are premultiplied already, so a translucent
  // pixel is stored as it looks over black.
  info->in_color_space = JCS_EXT_RGBX;
  jpeg_set_defaults(info);
  jpeg_set_quality(info, quality, TRUE);
  jpeg_start_compress(info, TRUE);
  while (info->next_scanline < info->image_height) {
    JSAMPROW row = const_cast<std::uint8_t*>(bitmap->row(static_cast<int>(info->next_scanline)));
    jpeg_write_scanlines(info, &row, 1);
  }
  jpeg_finish_compress(info);
  return true;
}

}  // namespace

std::optional<Bitmap> decodeJpeg(const Bytes& bytes) {
  jpeg_decompress_struct info{};
  JpegError err{};
  info.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpegFail;
  err.mgr.emit_message = jpegQuiet;
  Bitmap out;
  bool tooBig = false;
  const bool ok = jpegRead(&info, &err, &bytes, &out, &tooBig);
  jpeg_destroy_decompress(&info);
  if (!ok) {
    // Destroying the decompressor frees the library's memory but leaves the two size fields of
    // this local struct readable.
    if (tooBig) logDecode("JPEG", "size " + std::to_string(info.image_width) + "x" + std::to_string(info.image_height) + " refused");
    else logDecode("JPEG", err.message);
    return std::nullopt;
  }
  return out;
}

std::optional<Bytes> encodeJpeg(const Bitmap& bitmap, double quality) {
  if (bitmap.width <= 0 || bitmap.height <= 0) return std::nullopt;
  // Maps 0..1 to percent, so 0.85 is 85; a result of 0 is raised to 1 in the call below.
  const int q = static_cast<int>(std::lround(std::clamp(quality, 0.0, 1.0) * 100));
  jpeg_compress_struct info{};
  JpegError err{};
  info.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpegFail;
  err.mgr.emit_message = jpegQuiet;
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  const bool ok = jpegWrite(&info, &err, &bitmap, std::max(q, 1), &buf, &size);
  jpeg_destroy_compress(&info);
  std::optional<Bytes> out;
  if (ok) out = Bytes(buf, buf + size);
  else logLine(std::string("image: JPEG encode failed: ") + err.message);
  // jpeg_mem_dest allocates with malloc, so the buffer is released with free, after its bytes were
  // copied into the result.
  std::free(buf);
  return out;
}

namespace {

struct GifSource {
  const Bytes* bytes;
  std::size_t at = 0;
};

// Near the end of the data this hands over fewer bytes than asked, which giflib takes as a failed
// read.
int gifRead(GifFileType* gif, GifByteType* buf, int n) {
  auto* src = static_cast<GifSource*>(gif->UserData);
  const std::size_t left = src->bytes->size() - src->at;
  const std::size_t take = std::min<std::size_t>(left, static_cast<std::size_t>(n));
  std::memcpy(buf, src->bytes->data() + src->at, take);
  src->at += take;
  return static_cast<int>(take);
}

}  // namespace

std::optional<Bitmap> decodeGif(const Bytes& bytes) {
  GifSource src{&bytes, 0};
  int error = 0;
  GifFileType* gif = DGifOpen(&src, gifRead, &error);
  if (!gif) {
    logDecode("GIF", GifErrorString(error));
    return std::nullopt;
  }
  std::optional<Bitmap> out;
  // Closes the file on the paths that leave after it was opened. It frees the frame and colour
  // maps too, so they mustn't be used afterwards; a null reason means no log line.
  auto done = [&](const char* why) {
    if (why) logDecode("GIF", why);
    int closeError = 0;
    DGifCloseFile(gif, &closeError);
    return why ? std::nullopt : std::move(out);
  };
  if (!sideOk(static_cast<std::uint64_t>(std::max(gif->SWidth, 0)), static_cast<std::uint64_t>(std::max(gif->SHeight, 0)), "GIF")) {
    done(nullptr);
    return std::nullopt;
  }
  // The decoder below uses the first image, so a file without images is turned away even if it was
  // read without error.
  if (DGifSlurp(gif) != GIF_OK || gif->ImageCount < 1) return done(GifErrorString(gif->Error));
  const SavedImage& frame = gif->SavedImages[0];
  // A frame's own colour map goes before the one shared by the whole file.
  const ColorMapObject* map = frame.ImageDesc.ColorMap ? frame.ImageDesc.ColorMap : gif->SColorMap;
  if (!map) return done("no colour map");
  int transparent = -1;
  GraphicsControlBlock gcb;
  if (DGifSavedExtensionToGCB(gif, 0, &gcb) == GIF_OK) transparent = gcb.TransparentColor;
  // The bitmap has the size of the GIF's screen and starts out transparent. The frame may cover a
  // part of it or stick out, so each pixel is moved by the frame's offset and dropped if it lands
  // outside.
  out = Bitmap::make(gif->SWidth, gif->SHeight);
  const auto& d = frame.ImageDesc;
  for (int y = 0; y < d.Height; ++y) {
    const int ty = d.Top + y;
    if (ty < 0 || ty >= out->height) continue;
    for (int x = 0; x < d.Width; ++x) {
      const int tx = d.Left + x;
      if (tx < 0 || tx >= out->width) continue;
      const int index = frame.RasterBits[static_cast<std::size_t>(y) * d.Width + x];
      // Transparent pixels stay cleared, and an index beyond the colour map is skipped, not looked
      // up.
      if (index == transparent || index >= map->ColorCount) continue;
      const GifColorType c = map->Colors[index];
      out->set(tx, ty, {c.Red, c.Green, c.Blue, 255});
    }
  }
  return done(nullptr);
}

}  // namespace orv::platform::ui
