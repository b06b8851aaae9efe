// Encoding, search, number reads and comparisons of text.h.
#include "platform/text.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>

namespace orv::platform {
namespace {

// Reads, converts, searches and compares UTF-8 strings by the platform's rules. decodeUtf8 is the
// base: toUtf16 and isValidUtf8 step through the bytes with it, and the searches, ranges and
// comparisons work on the UTF-16 units that toUtf16 gives, so that positions count those units.
// The number readers scan the bytes directly, take the longest valid prefix and ignore what
// follows. Nothing here keeps state between calls.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool isDigit(char16_t c) { return c >= '0' && c <= '9'; }
// Folds only A to Z, one unit to one unit. Lengths and positions therefore stay the same after
// folding, but an accented capital does not equal its small letter.
char16_t foldAscii(char16_t c) { return c >= 'A' && c <= 'Z' ? static_cast<char16_t>(c + 32) : c; }

}  // namespace

// The caller must ensure i < s.size(). Every path moves i forward by at least one byte, which is
// what ends the loops in toUtf16 and isValidUtf8.
long decodeUtf8(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int n;
  long cp;
  // C0 and C1 could only start overlong forms, 80 to BF are continuation bytes, and F5 and above
  // would pass U+10FFFF, so none of them is accepted as a first byte.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 2;
    cp = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 3;
    cp = b0 & 0x07;
  } else {
    ++i;
    return -1;
  }
  // A sequence cut off by the end of the text fails on its first byte alone. The bytes left over
  // are then read again and fail one by one, so E2 82 at the end gives two errors.
  if (i + static_cast<std::size_t>(n) >= s.size()) {
    ++i;
    return -1;
  }
  for (int k = 1; k <= n; ++k) {
    const auto b = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return -1;
    }
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
  }
  // The bit patterns alone would still admit overlong forms such as E0 80 80 and encoded
  // surrogates such as ED A0 80, so the finished value is checked too.
  const long minimum = n == 1 ? 0x80 : n == 2 ? 0x800 : 0x10000;
  if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return -1;
  }
  i += static_cast<std::size_t>(n) + 1;
  return cp;
}

std::u16string toUtf16(std::string_view utf8) {
  std::u16string out;
  // No sequence yields more units than it has bytes (four bytes give two units), so this
  // reservation is enough.
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    long cp = decodeUtf8(utf8, i);
    if (cp < 0) cp = 0xFFFD;
    if (cp >= 0x10000) {
      // U+1F600 leaves 0xF600 here; its upper ten bits 0x3D give D83D and its lower ten bits 0x200
      // give DE00.
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

std::string fromUtf16(std::u16string_view u) {
  std::string out;
  for (std::size_t i = 0; i < u.size(); ++i) {
    unsigned long cp = u[i];
    // A high surrogate is joined only with a low one right after it, and the extra step of i skips
    // that second unit. Any other surrogate falls to the next branch, so the output never holds an
    // encoded surrogate.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < u.size() && u[i + 1] >= 0xDC00 && u[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (u[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;  // a lone surrogate
    }
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

bool isValidUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    // The test is for a negative value because a zero byte decodes to 0 and is valid.
    if (decodeUtf8(s, i) < 0) return false;
  }
  return true;
}

std::size_t utf16Length(std::string_view s) { return toUtf16(s).size(); }

Range rangeOf(std::string_view haystack, std::string_view needle, bool caseInsensitive) {
  // u16string::find would report an empty needle at position 0, so it is turned away first.
  if (needle.empty()) return {};
  std::u16string h = toUtf16(haystack), n = toUtf16(needle);
  if (caseInsensitive) {
    std::transform(h.begin(), h.end(), h.begin(), foldAscii);
    std::transform(n.begin(), n.end(), n.begin(), foldAscii);
  }
  const auto pos = h.find(n);
  // npos is not kNotFound, so a miss has to be turned into the default Range.
  if (pos == std::u16string::npos) return {};
  return {pos, n.size()};
}

bool contains(std::string_view haystack, std::string_view needle) {
  return rangeOf(haystack, needle).location != kNotFound;
}

std::optional<std::string> substringWithRange(std::string_view s, Range r) {
  const std::u16string u = toUtf16(s);
  // The order matters: once location is known to be within the text, the subtraction cannot wrap,
  // whereas location + length could. A location at the very end with length 0 gives an empty
  // string, not nullopt.
  if (r.location > u.size() || r.length > u.size() - r.location) return std::nullopt;
  // A range that cuts a surrogate pair in half gives U+FFFD for the half it holds.
  return fromUtf16(std::u16string_view(u).substr(r.location, r.length));
}

bool boolValue(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && isSpace(s[i])) ++i;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  while (i < s.size() && s[i] == '0') ++i;
  // Nothing but blanks, a sign and zeroes means false, and the check also guards the read of s[i]
  // below. "007" goes on to '7' and is true.
  if (i == s.size()) return false;
  const char c = s[i];
  return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

std::int64_t integerValue(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && isSpace(s[i])) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  std::uint64_t magnitude = 0;
  bool overflow = false;
  for (; i < s.size() && isDigit(static_cast<unsigned char>(s[i])); ++i) {
    const unsigned d = static_cast<unsigned>(s[i] - '0');
    // Tests whether the next step would overflow before doing it. The loop may run on afterwards,
    // since the flag alone decides the result.
    if (magnitude > (UINT64_MAX - d) / 10) {
      overflow = true;
      continue;
    }
    magnitude = magnitude * 10 + d;
  }
  if (negative) {
    // The negative side reaches one further than the positive one. A magnitude of exactly 2^63 is
    // returned as INT64_MIN directly, because negating it as a signed value is not possible.
    if (overflow || magnitude > static_cast<std::uint64_t>(INT64_MAX) + 1) return INT64_MIN;
    return magnitude == static_cast<std::uint64_t>(INT64_MAX) + 1 ? INT64_MIN : -static_cast<std::int64_t>(magnitude);
  }
  if (overflow || magnitude > static_cast<std::uint64_t>(INT64_MAX)) return INT64_MAX;
  return static_cast<std::int64_t>(magnitude);
}

int intValue(std::string_view s) {
  const std::int64_t v = integerValue(s);
  // Clamping keeps the saturation at the narrower width: "3000000000" gives INT_MAX and not a
  // wrapped negative number.
  return static_cast<int>(std::clamp<std::int64_t>(v, INT_MIN, INT_MAX));
}

double doubleValue(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && isSpace(s[i])) ++i;
  // Only the decimal form: [sign] digits [. digits] [e [sign] digits].
  std::size_t j = i;
  if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
  std::size_t digits = 0;
  while (j < s.size() && isDigit(static_cast<unsigned char>(s[j]))) ++j, ++digits;
  if (j < s.size() && s[j] == '.') {
    ++j;
    while (j < s.size() && isDigit(static_cast<unsigned char>(s[j]))) ++j, ++digits;
  }
  // Digits on both sides of the point are counted together, so "5." and ".5" are numbers while "."
  // and "-" are 0.
  if (digits == 0) return 0.0;
  if (j < s.size() && (s[j] == 'e' || s[j] == 'E')) {
    std::size_t k = j + 1;
    if (k < s.size() && (s[k] == '+' || s[k] == '-')) ++k;
    // The exponent is taken only if a digit follows. In "2e+" j stays before the 'e' and the
    // result is 2.
    if (k < s.size() && isDigit(static_cast<unsigned char>(s[k]))) {
      while (k < s.size() && isDigit(static_cast<unsigned char>(s[k]))) ++k;
      j = k;
    }
  }
  // strtod needs a terminated string and would also accept hexadecimal, "inf" and "nan", so it
  // gets a copy of only the part scanned above.
  const std::string text(s.substr(i, j - i));
  return std::strtod(text.c_str(), nullptr);  // HUGE_VAL on overflow, as the platform
}

float floatValue(std::string_view s) { return static_cast<float>(doubleValue(s)); }

Ordering caseInsensitiveCompare(std::string_view a, std::string_view b) {
  const std::u16string x = toUtf16(a), y = toUtf16(b);
  for (std::size_t i = 0; i < x.size() && i < y.size(); ++i) {
    const char16_t p = foldAscii(x[i]), q = foldAscii(y[i]);
    // The order is that of folded UTF-16 units, not of any language: '_' sorts before every
    // letter, since letters compare in lower case.
    if (p != q) return p < q ? Ordering::kAscending : Ordering::kDescending;
  }
  if (x.size() == y.size()) return Ordering::kSame;
  return x.size() < y.size() ? Ordering::kAscending : Ordering::kDescending;
}

Ordering numericCompare(std::string_view a, std::string_view b, bool caseInsensitive) {
  const std::u16string x = toUtf16(a), y = toUtf16(b);
  std::size_t i = 0, j = 0;
  while (i < x.size() && j < y.size()) {
    if (isDigit(x[i]) && isDigit(y[j])) {
      std::size_t ei = i, ej = j;
      while (ei < x.size() && isDigit(x[ei])) ++ei;
      while (ej < y.size() && isDigit(y[ej])) ++ej;
      std::size_t si = i, sj = j;  // leading zeroes do not count
      while (si + 1 < ei && x[si] == '0') ++si;
      while (sj + 1 < ej && y[sj] == '0') ++sj;
      // Without leading zeroes the longer run is the larger number, so "10" follows "9" with no
      // conversion and runs of any length cannot overflow.
      if (ei - si != ej - sj) return ei - si < ej - sj ? Ordering::kAscending : Ordering::kDescending;
      for (; si < ei; ++si, ++sj) {
        if (x[si] != y[sj]) return x[si] < y[sj] ? Ordering::kAscending : Ordering::kDescending;
      }
      // Equal runs may differ in length, as "007" and "7" do, so each side moves to its own end.
      i = ei;
      j = ej;
      continue;
    }
    char16_t p = x[i], q = y[j];
    if (caseInsensitive) p = foldAscii(p), q = foldAscii(q);
    if (p != q) return p < q ? Ordering::kAscending : Ordering::kDescending;
    ++i, ++j;
  }
  if (i == x.size() && j == y.size()) return Ordering::kSame;
  // With one text used up, the shorter comes first: "1.2" is before "1.2.0".
  return i == x.size() ? Ordering::kAscending : Ordering::kDescending;
}

// Escapes each character without looking for existing entities, so text that is already escaped
// gets its ampersands escaped again; call it once per text.
std::string markupEscape(std::string_view s, bool quotes) {
  std::string out;
  out.reserve(s.size() + 16);
  for (const char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        if (quotes) {
          out += "&quot;";
          break;
        }
        // Without quotes the '"' is copied like any ordinary character.
        [[fallthrough]];
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace orv::platform
