// Floating conversions of the formatting core: %e %E %f %g %G %a %A, for
// double and (with "L") long double. Digits are exact and rounded half up at
// the last requested digit.
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "base/securestr/bounded_core.h"
#include "base/securestr/float_digits.h"

namespace orv::securestr {

namespace {

constexpr int kMaxPrecision = 512;
constexpr int kMaxLongPrecision = 5120;
constexpr int kFallbackPrecision = 163;
constexpr size_t kStackDigits = 1200;  // every double conversion fits here

// value = mantissa * 2^exponent, exactly.
struct Binary {
  uint64_t mantissa;
  int exponent;
};

Binary Decompose(double v) {
  int e = 0;
  const double m = std::frexp(v, &e);  // v = m * 2^e, 0.5 <= m < 1
  return {static_cast<uint64_t>(std::ldexp(m, DBL_MANT_DIG)), e - DBL_MANT_DIG};
}

Binary Decompose(long double v) {
  static_assert(LDBL_MANT_DIG <= 64, "long double mantissa must fit 64 bits");
  int e = 0;
  const long double m = std::frexp(v, &e);
  return {static_cast<uint64_t>(std::ldexp(m, LDBL_MANT_DIG)), e - LDBL_MANT_DIG};
}

// Adds one at the last digit of d[0, n); true when the carry ran out of the
// front (every digit was 9 and is now 0).
bool RoundUp(char* d, size_t n) {
  for (size_t i = n; i-- > 0;) {
    if (d[i] != '9') {
      ++d[i];
      return false;
    }
    d[i] = '0';
  }
  return true;
}

// Room for the digits of one conversion: on the stack when it fits.
class DigitBuffer {
 public:
  bool Reserve(size_t n) {
    if (n <= kStackDigits) {
      data_ = stack_;
      return true;
    }
    heap_.reset(new (std::nothrow) char[n]);
    data_ = heap_.get();
    return data_ != nullptr;
  }
  char* data() { return data_; }

 private:
  char stack_[kStackDigits];
  std::unique_ptr<char[]> heap_;
  char* data_ = stack_;
};

// Significant digits: `count` digits rounded half up, and the decimal
// exponent of the first one. Zero gives zeros and exponent 0.
int SignificantDigits(ExactDigits& ex, bool zero, char* out, size_t count) {
  if (zero) {
    std::memset(out, '0', count);
    return 0;
  }
  int exp10;
  size_t have = 0;
  char next;
  const size_t intLen = ex.IntegerLength();
  if (intLen != 0) {
    exp10 = static_cast<int>(intLen) - 1;
    if (intLen <= count) {
      have = ex.WriteInteger(out);
      while (have < count) out[have++] = ex.NextFraction();
      next = ex.NextFraction();
    } else {
      // Only the leading digits are kept; the next one decides the rounding.
      std::unique_ptr<char[]> all(new (std::nothrow) char[intLen]);
      char small[32];
      char* tmp = intLen <= sizeof(small) ? small : all.get();
      if (tmp == nullptr) return INT32_MIN;
      ex.WriteInteger(tmp);
      std::memcpy(out, tmp, count);
      next = tmp[count];
    }
  } else {
    char d = ex.NextFraction();
    exp10 = -1;
    while (d == '0') {
      d = ex.NextFraction();
      --exp10;
    }
    out[have++] = d;
    while (have < count) out[have++] = ex.NextFraction();
    next = ex.NextFraction();
  }
  if (next >= '5' && RoundUp(out, count)) {
    out[0] = '1';  // 99.9 -> 100: the digits shift and the exponent grows
    ++exp10;
  }
  return exp10;
}

bool EmitNumber(OutStream& s, const FloatConv& cv, bool negative, const char* body, size_t len) {
  char sign = 0;
  if (negative) sign = '-';
  else if (cv.plus) sign = '+';
  else if (cv.space) sign = ' ';
  return EmitField(s, cv.width, cv.left, cv.zero && !cv.left, &sign, sign ? 1 : 0, 0,
                   body, len);
}

bool EmitSpecial(OutStream& s, const FloatConv& cv, bool negative, bool isNan) {
  const bool upper = cv.conv == 'E' || cv.conv == 'G' || cv.conv == 'A';
  const char* text = isNan ? (upper ? "NAN" : "nan") : (upper ? "INF" : "inf");
  FloatConv noZero = cv;
  noZero.zero = false;
  return EmitNumber(s, noZero, negative, text, 3);
}

// Appends e+XX to out; returns the new length.
size_t AppendExponent(char* out, size_t n, char e, int exp10) {
  out[n++] = e;
  out[n++] = exp10 < 0 ? '-' : '+';
  unsigned v = exp10 < 0 ? -exp10 : exp10;
  char tmp[8];
  int k = 0;
  do {
    tmp[k++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  if (k < 2) tmp[k++] = '0';
  while (k > 0) out[n++] = tmp[--k];
  return n;
}

// Removes trailing zeros of the fraction of body[0, n) and a bare point.
size_t StripZeros(const char* body, size_t n) {
  const void* dot = std::memchr(body, '.', n);
  if (dot == nullptr) return n;
  while (n > 0 && body[n - 1] == '0') --n;
  if (n > 0 && body[n - 1] == '.') --n;
  return n;
}

bool FormatFixed(OutStream& s, const FloatConv& cv, ExactDigits& ex, bool negative,
                 int precision) {
  const size_t intLen = ex.IntegerLength();
  DigitBuffer buf;
  const size_t need = intLen + precision + 4;
  if (!buf.Reserve(need)) return false;
  char* out = buf.data() + 1;  // one spare byte in front for a carry
  size_t n = ex.WriteInteger(out);
  if (n == 0) out[n++] = '0';
  for (int i = 0; i < precision; ++i) out[n++] = ex.NextFraction();
  if (ex.NextFraction() >= '5' && RoundUp(out, n)) {
    --out;
    out[0] = '1';
    ++n;
  }
  const size_t intShown = n - precision;
  if (precision > 0 || cv.alt) {
    // Shift the fraction one place to make room for the point.
    std::memmove(out + intShown + 1, out + intShown, precision);
    out[intShown] = '.';
    ++n;
  }
  return EmitNumber(s, cv, negative, out, n);
}

bool FormatExp(OutStream& s, const FloatConv& cv, ExactDigits& ex, bool zero, bool negative,
               int precision, bool strip) {
  DigitBuffer buf;
  if (!buf.Reserve(precision + 16)) return false;
  char* out = buf.data();
  const int exp10 = SignificantDigits(ex, zero, out + 1, precision + 1);
  if (exp10 == INT32_MIN) return false;
  out[0] = out[1];
  size_t n = 1;
  if (precision > 0 || cv.alt) {
    out[1] = '.';
    n = precision + 2;
  }
  if (strip) n = StripZeros(out, n);
  const char e = (cv.conv == 'E' || cv.conv == 'G') ? 'E' : 'e';
  n = AppendExponent(out, n, e, exp10);
  return EmitNumber(s, cv, negative, out, n);
}

bool FormatGeneral(OutStream& s, const FloatConv& cv, ExactDigits& ex, bool zero, bool negative,
                   int precision) {
  const int p = precision == 0 ? 1 : precision;
  DigitBuffer buf;
  if (!buf.Reserve(static_cast<size_t>(p) + 16)) return false;
  char* digits = buf.data();
  const int x = SignificantDigits(ex, zero, digits, p);
  if (x == INT32_MIN) return false;
  const bool strip = !cv.alt;
  if (!(p > x && x >= -4)) {
    // Exponent form from the digits already rounded.
    DigitBuffer outBuf;
    if (!outBuf.Reserve(static_cast<size_t>(p) + 16)) return false;
    char* out = outBuf.data();
    out[0] = digits[0];
    size_t n = 1;
    if (p > 1 || cv.alt) {
      out[n++] = '.';
      std::memcpy(out + n, digits + 1, p - 1);
      n += p - 1;
    }
    if (strip) n = StripZeros(out, n);
    n = AppendExponent(out, n, cv.conv == 'G' ? 'E' : 'e', x);
    return EmitNumber(s, cv, negative, out, n);
  }
  // Fixed form with p - 1 - x decimals: the same digits, placed around a point.
  DigitBuffer outBuf;
  if (!outBuf.Reserve(static_cast<size_t>(p) + 8)) return false;
  char* out = outBuf.data();
  size_t n = 0;
  if (x >= 0) {
    std::memcpy(out, digits, x + 1);
    n = x + 1;
    if (p - 1 - x > 0 || cv.alt) {
      out[n++] = '.';
      std::memcpy(out + n, digits + x + 1, p - 1 - x);
      n += p - 1 - x;
    }
  } else {
    out[n++] = '0';
    out[n++] = '.';
    for (int i = 0; i < -x - 1; ++i) out[n++] = '0';
    std::memcpy(out + n, digits, p);
    n += p;
  }
  if (strip) n = StripZeros(out, n);
  return EmitNumber(s, cv, negative, out, n);
}

// Hexadecimal form: "0x" lead "." digits "p" exponent, from a mantissa whose
// leading hexadecimal digit sits in `lead` and `fracDigits` digits follow.
bool FormatHex(OutStream& s, const FloatConv& cv, bool negative, unsigned lead, uint64_t frac,
               int fracDigits, int exp2, int precision) {
  const bool upper = cv.conv == 'A';
  const char* hex = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  char digits[32];
  for (int i = 0; i < fracDigits; ++i) {
    digits[i] = hex[(frac >> (4 * (fracDigits - 1 - i))) & 15];
  }
  int shown = fracDigits;
  if (precision < 0) {
    while (shown > 0 && digits[shown - 1] == '0') --shown;
  } else if (precision < fracDigits) {
    // Half up at the last shown digit, carrying into the lead digit.
    const unsigned next = (frac >> (4 * (fracDigits - 1 - precision))) & 15;
    shown = precision;
    if (next >= 8) {
      int i = shown - 1;
      for (; i >= 0; --i) {
        const int v = (digits[i] >= 'a' ? digits[i] - 'a' + 10
                       : digits[i] >= 'A' ? digits[i] - 'A' + 10 : digits[i] - '0') + 1;
        if (v < 16) {
          digits[i] = hex[v];
          break;
        }
        digits[i] = '0';
      }
      if (i < 0) ++lead;
    }
  }
  char out[64];
  size_t n = 0;
  out[n++] = '0';
  out[n++] = upper ? 'X' : 'x';
  const size_t bodyStart = n;
  out[n++] = hex[lead & 15];
  if (lead >= 16) {  // a carry from f: one more digit
    out[n - 1] = '1';
    out[n++] = hex[lead - 16];
  }
  const int zeros = precision > fracDigits ? precision - fracDigits : 0;
  if (shown > 0 || zeros > 0 || cv.alt) out[n++] = '.';
  std::memcpy(out + n, digits, shown);
  n += shown;
  out[n++] = upper ? 'P' : 'p';
  out[n++] = exp2 < 0 ? '-' : '+';
  char tmp[8];
  int k = 0;
  unsigned v = exp2 < 0 ? -exp2 : exp2;
  do {
    tmp[k++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  while (k > 0) out[n++] = tmp[--k];

  char sign = 0;
  if (negative) sign = '-';
  else if (cv.plus) sign = '+';
  else if (cv.space) sign = ' ';
  char prefix[3];
  size_t prefixLen = 0;
  if (sign) prefix[prefixLen++] = sign;
  prefix[prefixLen++] = out[0];
  prefix[prefixLen++] = out[1];
  // Zeros asked for by the precision go after the digits, before the 'p'.
  const char* body = out + bodyStart;
  const size_t bodyLen = n - bodyStart;
  if (zeros == 0) {
    return EmitField(s, cv.width, cv.left, cv.zero && !cv.left, prefix, prefixLen, 0,
                     body, bodyLen);
  }
  const size_t mantLen = static_cast<size_t>(std::strchr(body, upper ? 'P' : 'p') - body);
  const size_t total = prefixLen + bodyLen + zeros;
  const size_t pad = cv.width > 0 && static_cast<size_t>(cv.width) > total ? cv.width - total : 0;
  if (!cv.left && !(cv.zero) && pad && !s.Fill(' ', pad)) return false;
  if (!s.Write(prefix, prefixLen)) return false;
  if (!cv.left && cv.zero && pad && !s.Fill('0', pad)) return false;
  if (!s.Write(body, mantLen) || !s.Fill('0', zeros) || !s.Write(body + mantLen, bodyLen - mantLen)) {
    return false;
  }
  return cv.left && pad ? s.Fill(' ', pad) : true;
}

template <typename T>
bool FormatFloating(OutStream& s, const FloatConv& cv, T value) {
  const bool negative = std::signbit(value);
  if (std::isnan(value) || std::isinf(value)) return EmitSpecial(s, cv, negative, std::isnan(value));
  if (negative) value = -value;
  const bool isLong = sizeof(T) > sizeof(double);
  const int cap = isLong ? kMaxLongPrecision : kMaxPrecision;
  int precision = cv.precision;
  if (precision > cap) precision = cap;
  const Binary b = Decompose(value);

  if (cv.conv == 'a' || cv.conv == 'A') {
    if (b.mantissa == 0) return FormatHex(s, cv, negative, 0, 0, 0, 0, precision);
    if (!isLong) {
      uint64_t bits;
      const double d = static_cast<double>(value);
      std::memcpy(&bits, &d, sizeof(bits));
      const int biased = static_cast<int>((bits >> 52) & 0x7FF);
      const uint64_t frac = bits & ((uint64_t{1} << 52) - 1);
      return biased == 0 ? FormatHex(s, cv, negative, 0, frac, 13, -1022, precision)
                         : FormatHex(s, cv, negative, 1, frac, 13, biased - 1023, precision);
    }
    // 64-bit mantissa: the lead digit takes its top four bits.
    const uint64_t m = b.mantissa << (64 - LDBL_MANT_DIG);
    const int exp2 = b.exponent + LDBL_MANT_DIG - 4;
    return FormatHex(s, cv, negative, static_cast<unsigned>(m >> 60), m & ((uint64_t{1} << 60) - 1),
                     15, exp2, precision);
  }

  if (precision < 0) precision = 6;
  const bool zero = b.mantissa == 0;
  for (;;) {
    ExactDigits ex(b.mantissa, b.exponent);
    bool ok;
    switch (cv.conv) {
      case 'f': ok = FormatFixed(s, cv, ex, negative, precision); break;
      case 'e':
      case 'E': ok = FormatExp(s, cv, ex, zero, negative, precision, false); break;
      default: ok = FormatGeneral(s, cv, ex, zero, negative, precision); break;
    }
    // Out of memory for a long conversion: retry with the short precision.
    if (ok || s.full || precision <= kFallbackPrecision) return ok;
    precision = kFallbackPrecision;
  }
}

}  // namespace

bool FormatDouble(OutStream& s, const FloatConv& cv, double value) {
  return FormatFloating(s, cv, value);
}

bool FormatLongDouble(OutStream& s, const FloatConv& cv, long double value) {
  return FormatFloating(s, cv, value);
}

}  // namespace orv::securestr
