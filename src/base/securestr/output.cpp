// The formatting core: walks the format once, writing straight into the
// caller's buffer through an OutStream. Integers, characters, strings and
// pointers live here; floating conversions in output_float.cpp.
#include <climits>
#include <cstdint>
#include <cstring>
#include <cwchar>

#include "base/securestr/bounded_core.h"
#include "base/securestr/securec.h"

namespace orv::securestr {

namespace {

// Upper bound on the zeros a precision may ask for in an integer conversion; FormatInteger lowers
// larger values to it.
constexpr int kMaxIntPrecision = 512;
constexpr char kLowerHex[] = "0123456789abcdef";
constexpr char kUpperHex[] = "0123456789ABCDEF";

// One parsed conversion specification, filled by bounded_output_s and read by the Format
// functions. A precision of -1 means none was given, which differs from 0: with 0, strings print
// nothing and the integer 0 has no digits.
struct Conv {
  bool left = false, plus = false, space = false, alt = false, zero = false;
  int width = 0;
  int precision = -1;
  LengthModifier size = LengthModifier::kNone;
};

// Digits of v in the given base, written backwards ending at `end`.
char* UnsignedDigits(char* end, uint64_t v, unsigned base, const char* digits) {
  // The caller must leave room for the longest result in front of end, since nothing here checks
  // it. In base 10, 1234 first yields the pair 34, which leaves 12 for the steps after the loop:
  // 2, then 1.
  char* p = end;
  if (base == 10) {
    while (v >= 100) {
      // Two characters for each value from 00 to 99, so r indexes the table at 2 * r and one
      // division by 100 gives two digits.
      static constexpr char kPairs[] =
          "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
          "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
          "8081828384858687888990919293949596979899";
      const unsigned r = static_cast<unsigned>(v % 100);
      v /= 100;
      *--p = kPairs[2 * r + 1];
      *--p = kPairs[2 * r];
    }
    if (v >= 10) {
      *--p = static_cast<char>('0' + v % 10);
      v /= 10;
    }
    *--p = static_cast<char>('0' + v);
  } else if (base == 16) {
    // The test comes after the body so that the value 0 still produces one digit.
    do {
      *--p = digits[v & 15];
      v >>= 4;
    } while (v != 0);
  } else {
    do {
      *--p = static_cast<char>('0' + (v & 7));
      v >>= 3;
    } while (v != 0);
  }
  return p;
}

bool FormatInteger(OutStream& s, const Conv& cv, char conv, uint64_t magnitude, bool negative) {
  // The longest run of digits is 22, a 64-bit value in octal. Sign, prefix and precision zeros
  // never enter this buffer; EmitField writes them separately.
  char buf[24];
  char* end = buf + sizeof(buf);
  const char* digits = conv == 'X' ? kUpperHex : kLowerHex;
  const unsigned base = (conv == 'x' || conv == 'X' || conv == 'p') ? 16 : conv == 'o' ? 8 : 10;
  char* begin = end;
  // Precision 0 with the value 0 prints no digits.
  if (!(magnitude == 0 && cv.precision == 0)) begin = UnsignedDigits(end, magnitude, base, digits);
  size_t ndigits = static_cast<size_t>(end - begin);

  // Three characters are the most that can gather here: a sign and then 0x, as %+p produces. The
  // unsigned conversions ignore the plus and space flags.
  char prefix[3];
  size_t prefixLen = 0;
  if (conv == 'd' || conv == 'i' || conv == 'p') {
    if (negative) prefix[prefixLen++] = '-';
    else if (cv.plus) prefix[prefixLen++] = '+';
    else if (cv.space) prefix[prefixLen++] = ' ';
  }
  // With the alt flag a zero value gets no 0x, while p takes it regardless of flags.
  if ((cv.alt && (conv == 'x' || conv == 'X') && magnitude != 0) || conv == 'p') {
    prefix[prefixLen++] = '0';
    prefix[prefixLen++] = conv == 'X' ? 'X' : 'x';
  }
  size_t zeros = 0;
  if (cv.precision >= 0) {
    // Precision is a minimum number of digits: 42 with precision 5 has two digits, so zeros
    // becomes 3 and the output is 00042.
    const size_t precision = cv.precision > kMaxIntPrecision ? kMaxIntPrecision : cv.precision;
    if (precision > ndigits) zeros = precision - ndigits;
  }
  // The alt flag makes octal output start with 0, adding one only when none is there yet: 8 prints
  // as 010, and 0 with precision 0, which has no digits, prints as 0.
  if (conv == 'o' && cv.alt && zeros == 0 && (ndigits == 0 || *begin != '0')) zeros = 1;
  // A given precision switches the zero flag off, so %05d prints 42 as 00042 but %05.1d pads it
  // with blanks.
  const bool zeroPad = cv.zero && !cv.left && cv.precision < 0;
  return EmitField(s, cv.width, cv.left, zeroPad, prefix, prefixLen, zeros, begin, ndigits);
}

// UTF-8 form of one wide character; 0 when it has none (a surrogate, a
// negative value or one above U+10FFFF).
size_t EncodeUtf8(uint32_t c, char* out) {
  if (c < 0x80) {
    out[0] = static_cast<char>(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<char>(0xC0 | (c >> 6));
    out[1] = static_cast<char>(0x80 | (c & 0x3F));
    return 2;
  }
  // Surrogates must be refused before the three-byte form below, whose range contains them.
  if (c >= 0xD800 && c <= 0xDFFF) return 0;
  if (c < 0x10000) {
    // Each following byte carries six bits, the lead byte the rest: U+20AC becomes E2 82 AC.
    out[0] = static_cast<char>(0xE0 | (c >> 12));
    out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (c & 0x3F));
    return 3;
  }
  if (c > 0x10FFFF) return 0;
  out[0] = static_cast<char>(0xF0 | (c >> 18));
  out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (c & 0x3F));
  return 4;
}

// Length in bytes of the UTF-8 text of `n` wide characters (n < 0: up to the
// terminator), stopping before `maxBytes` would be passed. -1 when a
// character that must be printed has no UTF-8 form.
long long WideLength(const wchar_t* w, long long n, size_t maxBytes, long long* taken) {
  size_t bytes = 0;
  long long i = 0;
  // With a count, the test never reads w[n], so counted text needs no terminator.
  for (; n < 0 ? w[i] != 0 : i < n; ++i) {
    char tmp[4];
    const size_t k = EncodeUtf8(static_cast<uint32_t>(w[i]), tmp);
    // A character without a UTF-8 form counts as one byte here, so it is an error only while there
    // is room left. With a limit of 4, two three-byte characters give a length of 3 and one
    // character taken.
    if (bytes + (k == 0 ? 1 : k) > maxBytes) break;  // never split a character
    if (k == 0) return -1;
    bytes += k;
  }
  *taken = i;
  return static_cast<long long>(bytes);
}

bool PadTo(OutStream& s, int width, size_t len) {
  return width > 0 && static_cast<size_t>(width) > len ? s.Fill(' ', width - len) : true;
}

// Wide text (n characters, or terminated when n < 0). Returns false with
// *bad set when a character cannot be converted.
bool FormatWide(OutStream& s, const Conv& cv, const wchar_t* w, long long n, bool* bad) {
  const size_t maxBytes = cv.precision >= 0 ? static_cast<size_t>(cv.precision) : SIZE_MAX;
  long long count = 0;
  // Measuring first gives the length needed for padding on the left, and a bad character is found
  // before any of this field is written.
  const long long len = WideLength(w, n, maxBytes, &count);
  if (len < 0) {
    *bad = true;
    return false;
  }
  if (!cv.left && !PadTo(s, cv.width, len)) return false;
  for (long long i = 0; i < count; ++i) {
    char tmp[4];
    if (!s.Write(tmp, EncodeUtf8(static_cast<uint32_t>(w[i]), tmp))) return false;
  }
  return cv.left ? PadTo(s, cv.width, len) : true;
}

// For text whose length is already known; the precision can only shorten it, and the zero flag has
// no effect.
bool FormatText(OutStream& s, const Conv& cv, const char* text, size_t len) {
  if (cv.precision >= 0 && static_cast<size_t>(cv.precision) < len) len = cv.precision;
  return EmitField(s, cv.width, cv.left, false, nullptr, 0, 0, text, len);
}

constexpr char kNull[] = "(null)";

bool FormatNarrowString(OutStream& s, const Conv& cv, const char* text) {
  if (text == nullptr) return FormatText(s, cv, kNull, sizeof(kNull) - 1);
  // With a precision the search for the terminator stops at that many bytes, so the caller may
  // pass an unterminated array that is at least that long.
  const size_t len = cv.precision >= 0 ? strnlen(text, cv.precision) : std::strlen(text);
  return EmitField(s, cv.width, cv.left, false, nullptr, 0, 0, text, len);
}

bool IsWideSize(LengthModifier size) { return size == LengthModifier::kLong || size == LengthModifier::kWide; }

// Caps only the upper end. The callers pass values that are not negative.
int ClampWidth(long long v) { return v > INT_MAX ? INT_MAX : static_cast<int>(v); }

}  // namespace

// Writes the field in the order blanks, prefix, zeros, body, blanks. Zero padding goes after the
// prefix: -42 in width 8 has a pad of 5 and becomes -0000042. Callers must not set left and
// zeroPad together, or the pad would be written twice, once as zeros and once as blanks.
bool EmitField(OutStream& s, int width, bool left, bool zeroPad, const char* prefix,
               size_t prefixLen, size_t zeros, const char* body, size_t bodyLen) {
  const size_t total = prefixLen + zeros + bodyLen;
  const size_t pad = width > 0 && static_cast<size_t>(width) > total ? width - total : 0;
  if (pad != 0 && !left && !zeroPad && !s.Fill(' ', pad)) return false;
  if (prefixLen != 0 && !s.Write(prefix, prefixLen)) return false;
  if (zeroPad) zeros += pad;
  if (zeros != 0 && !s.Fill('0', zeros)) return false;
  if (bodyLen != 0 && !s.Write(body, bodyLen)) return false;
  return pad != 0 && left ? s.Fill(' ', pad) : true;
}

// Alternates between copying literal text and handling one conversion, until the format ends or
// something fails. It writes no terminator; the callers place it at s.cur. Arguments are fetched
// in format order, so their types must match the conversions.
OutResult bounded_output_s(OutStream& s, const char* format, va_list argList) {
  const char* p = format;
  for (;;) {
    const char* q = p;
    while (*q != '\0' && *q != '%') ++q;
    if (q != p && !s.Write(p, q - p)) return OutResult::kNoRoom;
    if (*q == '\0') return OutResult::kOk;
    p = q + 1;
    // Only an immediate second percent sign is a literal. With a flag or width between them, it
    // reaches the default case below and is a format error.
    if (*p == '%') {
      if (!s.Put('%')) return OutResult::kNoRoom;
      ++p;
      continue;
    }

    Conv cv;
    for (bool flags = true; flags;) {
      switch (*p) {
        case '-': cv.left = true; break;
        case '+': cv.plus = true; break;
        case ' ': cv.space = true; break;
        case '#': cv.alt = true; break;
        case '0': cv.zero = true; break;
        // The continue belongs to the for loop, so it skips the increment and leaves p on the
        // first character that is not a flag.
        default: flags = false; continue;
      }
      ++p;
    }
    if (*p == '*') {
      // Held as long long so that negating INT_MIN does not overflow; ClampWidth then lowers the
      // result to INT_MAX. A negative width means left alignment with its absolute value.
      const long long w = va_arg(argList, int);
      if (w < 0) cv.left = true;
      cv.width = ClampWidth(w < 0 ? -w : w);
      ++p;
    } else {
      long long w = 0;
      while (*p >= '0' && *p <= '9') {
        // Once the value passes INT_MAX, further digits are consumed but no longer added, so w
        // cannot overflow however long the number is.
        if (w <= INT_MAX) w = w * 10 + (*p - '0');
        ++p;
      }
      cv.width = ClampWidth(w);
    }
    if (*p == '.') {
      ++p;
      if (*p == '*') {
        const int v = va_arg(argList, int);
        // A negative precision argument counts as no precision at all.
        cv.precision = v < 0 ? -1 : v;
        ++p;
      } else {
        // A point with no digits after it leaves v at 0, which is precision 0 and not the default.
        long long v = 0;
        while (*p >= '0' && *p <= '9') {
          if (v <= INT_MAX) v = v * 10 + (*p - '0');
          ++p;
        }
        cv.precision = ClampWidth(v);
      }
    }

    bool plainI = false;
    switch (*p) {
      case 'h':
        if (p[1] == 'h') { cv.size = LengthModifier::kChar; ++p; } else { cv.size = LengthModifier::kShort; }
        ++p;
        break;
      case 'l':
        if (p[1] == 'l') { cv.size = LengthModifier::kLongLong; ++p; } else { cv.size = LengthModifier::kLong; }
        ++p;
        break;
      case 'L': cv.size = LengthModifier::kLongDouble; ++p; break;
      case 'q': cv.size = LengthModifier::kLongLong; ++p; break;
      case 'j': cv.size = LengthModifier::kIntMax; ++p; break;
      case 'z': cv.size = LengthModifier::kSizeT; ++p; break;
      case 't': cv.size = LengthModifier::kPtrDiff; ++p; break;
      case 'w': cv.size = LengthModifier::kWide; ++p; break;
      case 'I':
        // The characters are tested in order, so p[2] is read only when p[1] is not the
        // terminator.
        if (p[1] == '3' && p[2] == '2') {
          cv.size = LengthModifier::kInt32;
          p += 3;
        } else if (p[1] == '6' && p[2] == '4') {
          cv.size = LengthModifier::kInt64;
          p += 3;
        } else if (p[1] != '\0' && std::strchr("diouxX", p[1]) != nullptr) {
          cv.size = LengthModifier::kNatural;
          ++p;
        } else {
          plainI = true;
        }
        break;
      default: break;
    }
    if (plainI) {
      // Not a size after all: the "I" is text and the walk goes on after it.
      if (!s.Put('I')) return OutResult::kNoRoom;
      ++p;
      continue;
    }

    const char conv = *p;
    // The format ended inside a conversion, as in a trailing percent sign.
    if (conv == '\0') return OutResult::kFormatError;
    ++p;
    bool ok = true;
    switch (conv) {
      case 'd':
      case 'i': {
        int64_t v;
        switch (cv.size) {
          // Types narrower than int arrive promoted to int, so they are fetched as int and then
          // cut down: 300 with hh prints as 44.
          case LengthModifier::kChar: v = static_cast<signed char>(va_arg(argList, int)); break;
          case LengthModifier::kShort: v = static_cast<short>(va_arg(argList, int)); break;
          case LengthModifier::kLong: v = va_arg(argList, long); break;
          case LengthModifier::kLongLong:
          case LengthModifier::kLongDouble:
          case LengthModifier::kInt64: v = va_arg(argList, long long); break;
          case LengthModifier::kIntMax: v = va_arg(argList, intmax_t); break;
          case LengthModifier::kSizeT: v = va_arg(argList, ptrdiff_t); break;
          case LengthModifier::kPtrDiff:
          case LengthModifier::kNatural: v = va_arg(argList, ptrdiff_t); break;
          case LengthModifier::kInt32: v = va_arg(argList, int32_t); break;
          default: v = va_arg(argList, int); break;
        }
        // Negating in unsigned arithmetic gives the right magnitude even for INT64_MIN, which has
        // no positive int64_t counterpart.
        const uint64_t magnitude = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
        ok = FormatInteger(s, cv, conv, magnitude, v < 0);
        break;
      }
      case 'u':
      case 'o':
      case 'x':
      case 'X': {
        uint64_t v;
        switch (cv.size) {
          case LengthModifier::kChar: v = static_cast<unsigned char>(va_arg(argList, unsigned)); break;
          case LengthModifier::kShort: v = static_cast<unsigned short>(va_arg(argList, unsigned)); break;
          case LengthModifier::kLong: v = va_arg(argList, unsigned long); break;
          case LengthModifier::kLongLong:
          case LengthModifier::kLongDouble:
          case LengthModifier::kInt64: v = va_arg(argList, unsigned long long); break;
          case LengthModifier::kIntMax: v = va_arg(argList, uintmax_t); break;
          case LengthModifier::kSizeT: v = va_arg(argList, size_t); break;
          case LengthModifier::kPtrDiff:
          case LengthModifier::kNatural: v = va_arg(argList, uintptr_t); break;
          case LengthModifier::kInt32: v = va_arg(argList, uint32_t); break;
          default: v = va_arg(argList, unsigned); break;
        }
        ok = FormatInteger(s, cv, conv, v, false);
        break;
      }
      case 'p': {
        const auto v = reinterpret_cast<uintptr_t>(va_arg(argList, void*));
        if (v == 0) {
          static constexpr char kNil[] = "(nil)";
          // A null pointer prints as text, so only the width and left alignment apply to it.
          ok = EmitField(s, cv.width, cv.left, false, nullptr, 0, 0, kNil, sizeof(kNil) - 1);
        } else {
          ok = FormatInteger(s, cv, 'p', v, false);
        }
        break;
      }
      case 'c':
      case 'C': {
        // Lowercase c is wide only with l or w; uppercase C is wide unless h is given. The s and S
        // pair below follows the same rule.
        const bool wide = conv == 'c' ? IsWideSize(cv.size) : cv.size != LengthModifier::kShort;
        char tmp[4];
        size_t len;
        if (wide) {
          len = EncodeUtf8(va_arg(argList, wint_t), tmp);  // unconvertible: nothing
        } else {
          tmp[0] = static_cast<char>(va_arg(argList, int));
          len = 1;
        }
        // The length is passed explicitly, so a zero character is written as a byte. A wide
        // character with no UTF-8 form leaves just the padding.
        ok = EmitField(s, cv.width, cv.left, false, nullptr, 0, 0, tmp, len);
        break;
      }
      case 's':
      case 'S': {
        const bool wide = conv == 's' ? IsWideSize(cv.size) : cv.size != LengthModifier::kShort;
        if (!wide) {
          ok = FormatNarrowString(s, cv, va_arg(argList, const char*));
          break;
        }
        const wchar_t* w = va_arg(argList, const wchar_t*);
        if (w == nullptr) {
          ok = FormatText(s, cv, kNull, sizeof(kNull) - 1);
          break;
        }
        bool bad = false;
        ok = FormatWide(s, cv, w, -1, &bad);
        // Must return here, because a bad character does not mark the stream full and is told
        // apart only by this flag.
        if (bad) return OutResult::kFormatError;
        break;
      }
      case 'Z': {
        // The record's length is in bytes and its buffer needs no terminator. For wide text the
        // length is divided by the character size: 12 bytes hold 3 characters when wchar_t is 4
        // bytes.
        const auto* rec = va_arg(argList, const SECUREC_COUNTED_STRING_S*);
        if (rec == nullptr || rec->buffer == nullptr) {
          ok = FormatText(s, cv, kNull, sizeof(kNull) - 1);
        } else if (IsWideSize(cv.size)) {
          bool bad = false;
          ok = FormatWide(s, cv, reinterpret_cast<const wchar_t*>(rec->buffer),
                          rec->length / sizeof(wchar_t), &bad);
          if (bad) return OutResult::kFormatError;
        } else {
          ok = FormatText(s, cv, rec->buffer, rec->length);
        }
        break;
      }
      case 'e':
      case 'E':
      case 'f':
      case 'g':
      case 'G':
      case 'a':
      case 'A': {
        FloatConv fs;
        fs.conv = conv;
        fs.left = cv.left;
        fs.plus = cv.plus;
        fs.space = cv.space;
        fs.alt = cv.alt;
        fs.zero = cv.zero;
        fs.width = cv.width;
        fs.precision = cv.precision;
        // Only L selects long double; with other sizes the argument is fetched as double.
        if (cv.size == LengthModifier::kLongDouble) {
          fs.longDouble = true;
          ok = FormatLongDouble(s, fs, va_arg(argList, long double));
        } else {
          ok = FormatDouble(s, fs, va_arg(argList, double));
        }
        break;
      }
      default:
        // Includes n: storing a count through an argument is refused.
        return OutResult::kFormatError;
    }
    // A false result has two causes. A full stream means the text did not fit; otherwise the
    // conversion itself failed, for example when a floating conversion could not get memory.
    if (!ok) return s.full ? OutResult::kNoRoom : OutResult::kFormatError;
  }
}

}  // namespace orv::securestr

using orv::securestr::OutResult;
using orv::securestr::OutStream;

namespace {

bool BadDest(char* dest, size_t destMax) {
  return dest == nullptr || destMax == 0 || destMax > SECUREC_MAX_SIZE;
}

}  // namespace

int vsprintf_s(char* dest, size_t destMax, const char* format, va_list ap) {
  if (BadDest(dest, destMax) || format == nullptr) {
    // Even on refused arguments the caller is left with an empty string, provided there is at
    // least one byte to write to.
    if (dest != nullptr && destMax != 0) dest[0] = '\0';
    return -1;
  }
  // One byte is held back so that the terminator fits even when the text fills the stream.
  OutStream s{dest, destMax - 1};
  if (orv::securestr::bounded_output_s(s, format, ap) != OutResult::kOk) {
    dest[0] = '\0';
    return -1;
  }
  *s.cur = '\0';
  // The length returned leaves out the terminator.
  return static_cast<int>(s.cur - dest);
}

int sprintf_s(char* dest, size_t destMax, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  const int rc = vsprintf_s(dest, destMax, format, ap);
  va_end(ap);
  return rc;
}

int vsnprintf_s(char* dest, size_t destMax, size_t count, const char* format, va_list ap) {
  if (BadDest(dest, destMax) || format == nullptr || count >= SECUREC_MAX_SIZE) {
    if (dest != nullptr && destMax != 0) dest[0] = '\0';
    return -1;
  }
  // When count is below destMax, the limit is count itself, as the terminator still fits behind
  // it: count 3 and destMax 8 give room for 3 characters. Otherwise the limit is destMax - 1. The
  // flag is kept because running out of room is handled differently in the two cases, though both
  // return -1.
  const bool cutToCount = count < destMax;
  OutStream s{dest, cutToCount ? count : destMax - 1};
  switch (orv::securestr::bounded_output_s(s, format, ap)) {
    case OutResult::kOk:
      *s.cur = '\0';
      return static_cast<int>(s.cur - dest);
    case OutResult::kNoRoom:
      // Cut to count: the cut text stays. Cut by the destination: nothing does.
      if (cutToCount) *s.cur = '\0';
      else dest[0] = '\0';
      return -1;
    case OutResult::kFormatError:
      break;
  }
  dest[0] = '\0';
  return -1;
}
