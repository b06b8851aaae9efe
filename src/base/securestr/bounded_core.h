// Private to the bounded string library: the formatting and scanning cores
// behind the printing and scanning entry points.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstring>

namespace orv::securestr {

// Where formatted characters go: a write position and the room left. The
// first character that finds no room marks the stream full and stops the walk.
struct OutStream {
  char* cur = nullptr;
  size_t left = 0;
  bool full = false;

  bool Put(char c) {
    if (left == 0) return Fail();
    *cur++ = c;
    --left;
    return true;
  }
  bool Write(const char* p, size_t n) {
    if (n > left) {
      std::memcpy(cur, p, left);
      cur += left;
      left = 0;
      return Fail();
    }
    std::memcpy(cur, p, n);
    cur += n;
    left -= n;
    return true;
  }
  bool Fill(char c, size_t n) {
    if (n > left) {
      std::memset(cur, c, left);
      cur += left;
      left = 0;
      return Fail();
    }
    std::memset(cur, c, n);
    cur += n;
    left -= n;
    return true;
  }

 private:
  bool Fail() {
    full = true;
    return false;
  }
};

// The length modifier of a directive (hh, h, l, ll, L, q, j, z, t, w, I, I32, I64),
// read alike by the formatting and the scanning core.
enum class LengthModifier { kNone, kChar, kShort, kLong, kLongLong, kLongDouble, kIntMax,
                            kSizeT, kPtrDiff, kWide, kNatural, kInt32, kInt64 };

enum class OutResult { kOk, kNoRoom, kFormatError };

// Formats into the stream; the stream's write position tells how much was
// produced. Never writes a terminator.
OutResult bounded_output_s(OutStream& stream, const char* format, va_list argList);

// Scans a NUL-terminated text; fields assigned, or -1.
int bounded_input_s(const char* text, const char* format, va_list argList);

// Floating conversions (their own file). `cv` is the conversion letter.
struct FloatConv {
  char conv = 'f';
  bool left = false, plus = false, space = false, alt = false, zero = false;
  bool longDouble = false;
  int width = 0;
  int precision = -1;  // -1: none given
};
bool FormatDouble(OutStream& stream, const FloatConv& cv, double value);
bool FormatLongDouble(OutStream& stream, const FloatConv& cv, long double value);

// Writes `body` (after `prefix`, with `zeros` zeros between them) padded to
// the width. Shared by every conversion.
bool EmitField(OutStream& stream, int width, bool left, bool zeroPad, const char* prefix,
               size_t prefixLen, size_t zeros, const char* body, size_t bodyLen);

}  // namespace orv::securestr
