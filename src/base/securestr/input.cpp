// The scanning core: C-style directives over a NUL-terminated text, with a
// destination size after every assigning %c, %s and %[, and integers that
// leave the range of their destination clamped to its limit.
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

#include "base/securestr/bounded_core.h"
#include "base/securestr/securec.h"

namespace orv::securestr {

namespace {

// Matches a text against a scanf-style format and stores the fields through the caller's
// arguments. bounded_input_s walks the format, parses the width and modifier of a directive, and
// hands integers to ScanInteger and floating numbers to CollectFloat, while characters, strings
// and sets are read in place. They share one Source that only moves forward, so a failed
// conversion does not give its characters back. Any Stop value but kNone ends the walk, and the
// result depends on which one it was and on how many fields were assigned.
constexpr unsigned kMaxWideSize = 1u << 29;

// The text read one character at a time, with a position to give back to.
struct Source {
  const unsigned char* p;
  const unsigned char* start;
  // Bytes come back as 0 to 255, so 0xFF cannot be mistaken for EOF and the result can index a set
  // table. The terminator reads as EOF, which keeps the scan inside the text.
  int Peek() const { return *p != 0 ? *p : EOF; }
  void Advance() { ++p; }
  size_t Consumed() const { return static_cast<size_t>(p - start); }
};

// Input chars still allowed by the field width (0: no width given).
struct Budget {
  // Callers start from SIZE_MAX when the directive has no width, so zero here means the width is
  // used up.
  size_t left;
  bool Take() {
    if (left == 0) return false;
    --left;
    return true;
  }
};

// How a conversion ended, beyond success.
enum class Stop { kNone, kInput, kMatch, kError };

bool IsSpace(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// One UTF-8 character from the source (within the budget), or -1.
long DecodeUtf8(Source& in, Budget& budget) {
  // The width counts bytes here, and a character cut by it fails. E2 82 AC becomes 2, then 2 << 6
  // | 2 = 130, then 130 << 6 | 44 = 8364, the euro sign.
  const int c0 = in.Peek();
  if (c0 == EOF || !budget.Take()) return -1;
  in.Advance();
  if (c0 < 0x80) return c0;
  int extra;
  long cp;
  if ((c0 & 0xE0) == 0xC0) { extra = 1; cp = c0 & 0x1F; }
  else if ((c0 & 0xF0) == 0xE0) { extra = 2; cp = c0 & 0x0F; }
  else if ((c0 & 0xF8) == 0xF0) { extra = 3; cp = c0 & 0x07; }
  else return -1;
  for (int i = 0; i < extra; ++i) {
    const int c = in.Peek();
    if (c == EOF || (c & 0xC0) != 0x80 || !budget.Take()) return -1;
    in.Advance();
    cp = (cp << 6) | (c & 0x3F);
  }
  // Smallest value for each count of continuation bytes; anything lower is an overlong form, such
  // as C0 80 for zero. Surrogates and values above 0x10FFFF are refused as well.
  static constexpr long kMin[] = {0, 0x80, 0x800, 0x10000};
  if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
  return cp;
}

struct IntLimits {
  uint64_t max;  // largest value of the type
  bool isSigned;
};

IntLimits LimitsOf(LengthModifier size, bool isSigned) {
  // The grouping must match StoreInteger, or a value clamped for one type would be stored as
  // another. The w and I32 modifiers fall to the int case.
  switch (size) {
    case LengthModifier::kChar: return {isSigned ? uint64_t{SCHAR_MAX} : UCHAR_MAX, isSigned};
    case LengthModifier::kShort: return {isSigned ? uint64_t{SHRT_MAX} : USHRT_MAX, isSigned};
    case LengthModifier::kLong:
    case LengthModifier::kSizeT:
    case LengthModifier::kPtrDiff:
    case LengthModifier::kNatural: return {isSigned ? uint64_t{LONG_MAX} : ULONG_MAX, isSigned};
    case LengthModifier::kLongLong:
    case LengthModifier::kLongDouble:
    case LengthModifier::kIntMax:
    case LengthModifier::kInt64: return {isSigned ? uint64_t{LLONG_MAX} : ULLONG_MAX, isSigned};
    default: return {isSigned ? uint64_t{INT_MAX} : UINT_MAX, isSigned};
  }
}

// Stores v (already in range) through the argument matching `size`.
void StoreInteger(va_list& ap, LengthModifier size, uint64_t v) {
  // The list comes by reference so that the argument read here is also passed over for the caller.
  // Signed destinations are written through the unsigned type of the same width, which keeps the
  // two's complement bits.
  switch (size) {
    case LengthModifier::kChar: *va_arg(ap, unsigned char*) = static_cast<unsigned char>(v); break;
    case LengthModifier::kShort: *va_arg(ap, unsigned short*) = static_cast<unsigned short>(v); break;
    case LengthModifier::kLong:
    case LengthModifier::kSizeT:
    case LengthModifier::kPtrDiff:
    case LengthModifier::kNatural: *va_arg(ap, unsigned long*) = static_cast<unsigned long>(v); break;
    case LengthModifier::kLongLong:
    case LengthModifier::kLongDouble:
    case LengthModifier::kIntMax:
    case LengthModifier::kInt64: *va_arg(ap, unsigned long long*) = v; break;
    default: *va_arg(ap, unsigned*) = static_cast<unsigned>(v); break;
  }
}

// Reads an integer in `base`; on success *out holds the value reduced to the
// destination's range (two's complement bits for negative values).
Stop ScanInteger(Source& in, Budget budget, int base, IntLimits lim, uint64_t* out) {
  bool negative = false;
  int c = in.Peek();
  if ((c == '+' || c == '-') && budget.Take()) {
    negative = c == '-';
    in.Advance();
    c = in.Peek();
  }
  bool digits = false, overflow = false;
  uint64_t v = 0;
  // The leading zero counts as a digit in its own right, so "0x" with no hex digit behind it still
  // yields 0.
  if (base == 16 && c == '0' && budget.Take()) {
    in.Advance();
    digits = true;
    c = in.Peek();
    if ((c == 'x' || c == 'X') && budget.Take()) {
      in.Advance();
      c = in.Peek();
    }
  }
  for (;;) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else break;
    if (d >= base || !budget.Take()) break;
    in.Advance();
    digits = true;
    // Tested before multiplying, so v never wraps. After an overflow the remaining digits are
    // still consumed.
    if (v > (UINT64_MAX - d) / base) overflow = true;
    else v = v * base + d;
    c = in.Peek();
  }
  if (!digits) return c == EOF ? Stop::kInput : Stop::kMatch;
  // For an int, "-3000000000" is held at 2147483648 and negated, giving INT_MIN. For an unsigned
  // int, "-1" wraps to 4294967295, while a magnitude above the limit becomes the limit with either
  // sign.
  if (lim.isSigned) {
    const uint64_t bound = negative ? lim.max + 1 : lim.max;
    if (overflow || v > bound) v = bound;
    *out = negative ? 0 - v : v;
  } else if (overflow || v > lim.max) {
    *out = lim.max;
  } else {
    *out = (negative ? 0 - v : v) & lim.max;
  }
  return Stop::kNone;
}

bool CollectFloat(Source& in, Budget budget, std::string& text) {
  // Consumes one character only if it fits the predicate and the width has room, and copies it to
  // text. A refused character stays in the source, which the optional parts below rely on.
  auto take = [&](auto pred) {
    const int c = in.Peek();
    if (c == EOF || !pred(c) || !budget.Take()) return false;
    text.push_back(static_cast<char>(c));
    in.Advance();
    return true;
  };
  auto is = [](char want) {
    return [want](int c) { return std::tolower(c) == want; };
  };
  auto digit = [](int c) { return c >= '0' && c <= '9'; };
  take([](int c) { return c == '+' || c == '-'; });
  if (take(is('i'))) {
    if (!take(is('n')) || !take(is('f'))) return false;
    // "inf" alone is complete, but an "i" after it commits to "infinity", since taken characters
    // cannot be returned.
    if (take(is('i'))) {
      for (const char* rest = "nity"; *rest != '\0'; ++rest) {
        if (!take(is(*rest))) return false;
      }
    }
    return true;
  }
  if (take(is('n'))) {
    if (!take(is('a')) || !take(is('n'))) return false;
    if (take([](int c) { return c == '('; })) {
      while (take([](int c) { return std::isalnum(c) || c == '_'; })) {
      }
      return take([](int c) { return c == ')'; });
    }
    return true;
  }
  bool hex = false, any = false;
  if (take([](int c) { return c == '0'; })) {
    any = true;
    hex = take(is('x'));
    // The zero of "0x" is no digit of the hex mantissa, so at least one must follow.
    if (hex) any = false;
  }
  // The unary plus turns both lambdas into function pointers, which gives the conditional a common
  // type.
  const auto mant = hex ? +[](int c) { return std::isxdigit(c) != 0; } : +[](int c) { return c >= '0' && c <= '9'; };
  while (take(mant)) any = true;
  if (take([](int c) { return c == '.'; })) {
    while (take(mant)) any = true;
  }
  if (!any) return false;
  if (take(is(hex ? 'p' : 'e'))) {
    take([](int c) { return c == '+' || c == '-'; });
    // "1e" and "1e+" fail as a whole rather than yielding 1, because the exponent letter is
    // already consumed.
    if (!take(digit)) return false;
    while (take(digit)) {
    }
  }
  return true;
}

void Wipe(std::string& s) {
  // Writing through volatile keeps the compiler from dropping stores to text that is not read
  // again.
  volatile char* p = s.data();
  for (size_t i = 0; i < s.size(); ++i) p[i] = 0;
}

// Parses a %[ set starting after the '['; returns the position after ']'
// or nullptr when the format ends first.
const char* ParseSet(const char* f, bool table[256]) {
  bool negate = false;
  if (*f == '^') {
    negate = true;
    ++f;
  }
  std::memset(table, 0, 256);
  bool first = true;
  for (; *f != '\0'; ++f) {
    const auto c = static_cast<unsigned char>(*f);
    // A ']' right after '[' or '^' is a member, not the end, so "[]a]" holds two characters.
    if (c == ']' && !first) break;
    first = false;
    // A hyphen makes a range only between two characters; last in the set, as in "a-]", it stands
    // for itself. A reversed range adds nothing.
    if (f[1] == '-' && f[2] != ']' && f[2] != '\0') {
      const auto hi = static_cast<unsigned char>(f[2]);
      for (unsigned x = c; x <= hi; ++x) table[x] = true;
      f += 2;
    } else {
      table[c] = true;
    }
  }
  if (*f != ']') return nullptr;
  if (negate) {
    for (int i = 0; i < 256; ++i) table[i] = !table[i];
  }
  table[0] = false;
  return f + 1;
}

}  // namespace

int bounded_input_s(const char* text, const char* format, va_list argList) {
  // A local copy is needed because StoreInteger takes a va_list reference, and a parameter decays
  // to a pointer where va_list is an array type.
  va_list ap;
  va_copy(ap, argList);
  Source in{reinterpret_cast<const unsigned char*>(text), reinterpret_cast<const unsigned char*>(text)};
  int assigned = 0;
  Stop stop = Stop::kNone;
  const char* f = format;
  std::string number;  // grows past its inline room only for long numbers

  while (*f != '\0' && stop == Stop::kNone) {
    const auto fc = static_cast<unsigned char>(*f);
    if (IsSpace(fc)) {
      while (IsSpace(in.Peek())) in.Advance();
      ++f;
      continue;
    }
    // A literal that does not match stays unread. "%%" skips blanks in the text before comparing.
    if (fc != '%' || f[1] == '%') {
      if (fc == '%') {
        ++f;
        while (IsSpace(in.Peek())) in.Advance();
      }
      const int c = in.Peek();
      if (c == EOF) stop = Stop::kInput;
      else if (c != static_cast<unsigned char>(*f)) stop = Stop::kMatch;
      else in.Advance();
      ++f;
      continue;
    }

    ++f;
    bool suppress = false;
    if (*f == '*') {
      suppress = true;
      ++f;
    }
    size_t width = 0;
    bool hasWidth = false;
    while (*f >= '0' && *f <= '9') {
      hasWidth = true;
      // Further digits are ignored once the width nears SIZE_MAX / 10, so it cannot wrap round to
      // a small number.
      if (width < SIZE_MAX / 10 - 10) width = width * 10 + (*f - '0');
      ++f;
    }
    if (hasWidth && width == 0) {
      stop = Stop::kError;
      break;
    }
    LengthModifier size = LengthModifier::kNone;
    switch (*f) {
      case 'h': size = f[1] == 'h' ? (++f, LengthModifier::kChar) : LengthModifier::kShort; ++f; break;
      case 'l': size = f[1] == 'l' ? (++f, LengthModifier::kLongLong) : LengthModifier::kLong; ++f; break;
      case 'L': size = LengthModifier::kLongDouble; ++f; break;
      case 'q': size = LengthModifier::kLongLong; ++f; break;
      case 'j': size = LengthModifier::kIntMax; ++f; break;
      case 'z': size = LengthModifier::kSizeT; ++f; break;
      case 't': size = LengthModifier::kPtrDiff; ++f; break;
      case 'w': size = LengthModifier::kWide; ++f; break;
      case 'I':
        if (f[1] == '3' && f[2] == '2') { size = LengthModifier::kInt32; f += 3; }
        else if (f[1] == '6' && f[2] == '4') { size = LengthModifier::kInt64; f += 3; }
        else { size = LengthModifier::kNatural; ++f; }
        break;
      default: break;
    }
    const char conv = *f;
    if (conv == '\0') {
      stop = Stop::kError;
      break;
    }
    ++f;
    const bool wideSize = size == LengthModifier::kLong || size == LengthModifier::kWide;

    // Stores the bytes consumed so far without skipping blanks first, and does not raise the count
    // of assigned fields.
    if (conv == 'n') {
      if (!suppress) StoreInteger(ap, size, in.Consumed());
      continue;
    }
    if (conv != 'c' && conv != 'C' && conv != '[') {
      while (IsSpace(in.Peek())) in.Advance();
    }
    switch (conv) {
      case 'd':
      case 'i':
      case 'u':
      case 'o':
      case 'x':
      case 'X':
      case 'p': {
        const int base = conv == 'o' ? 8 : (conv == 'x' || conv == 'X' || conv == 'p') ? 16 : 10;
        const LengthModifier eff = conv == 'p' ? LengthModifier::kNatural : size;
        const IntLimits lim = LimitsOf(eff, conv == 'd' || conv == 'i');
        uint64_t v = 0;
        stop = ScanInteger(in, Budget{hasWidth ? width : SIZE_MAX}, base, lim, &v);
        if (stop != Stop::kNone) break;
        if (!suppress) {
          StoreInteger(ap, eff, v);
          ++assigned;
        }
        break;
      }
      case 'e': case 'E': case 'f': case 'F': case 'g': case 'G': case 'a': case 'A': {
        number.clear();
        const bool complete = CollectFloat(in, Budget{hasWidth ? width : SIZE_MAX}, number);
        if (!complete) {
          // Only a text that ends before the number starts counts as missing input; a lone "-" is
          // a mismatch.
          stop = number.empty() && in.Peek() == EOF ? Stop::kInput : Stop::kMatch;
          Wipe(number);
          break;
        }
        char* end = nullptr;
        errno = 0;
        // The modifier picks the destination type: L for long double, l for double, otherwise
        // float. A suppressed field takes no argument.
        if (suppress) {
          (void)std::strtod(number.c_str(), &end);
        } else if (size == LengthModifier::kLongDouble) {
          *va_arg(ap, long double*) = std::strtold(number.c_str(), &end);
        } else if (size == LengthModifier::kLong) {
          *va_arg(ap, double*) = std::strtod(number.c_str(), &end);
        } else {
          *va_arg(ap, float*) = std::strtof(number.c_str(), &end);
        }
        Wipe(number);
        if (!suppress) ++assigned;
        break;
      }
      case 'c':
      case 'C':
      case 's':
      case 'S':
      case '[': {
        bool set[256];
        if (conv == '[') {
          const char* after = ParseSet(f, set);
          if (after == nullptr) {
            stop = Stop::kError;
            break;
          }
          f = after;
        }
        const bool isChar = conv == 'c' || conv == 'C';
        // C and S are wide unless marked h; c, s and [ are wide only with l or w.
        const bool wide = (conv == 'C' || conv == 'S') ? size != LengthModifier::kShort : wideSize;
        void* dest = nullptr;
        size_t room = 0;
        if (!suppress) {
          dest = va_arg(ap, void*);
          // The size follows the pointer and counts elements, not bytes, so a wide field gives its
          // length in wchar_t.
          room = va_arg(ap, unsigned);
          if (room == 0 || (wide && room >= kMaxWideSize) || dest == nullptr) {
            stop = Stop::kError;
            break;
          }
        }
        Budget budget{hasWidth ? width : (isChar ? 1 : SIZE_MAX)};
        const size_t want = budget.left;
        size_t n = 0;
        bool tooLong = false;
        if (in.Peek() == EOF) {
          stop = Stop::kInput;
          break;
        }
        for (;;) {
          const int c = in.Peek();
          if (c == EOF) break;
          if (!isChar) {
            if (conv == '[' ? !set[c] : IsSpace(c)) break;
          }
          if (budget.left == 0) break;
          long ch;
          if (wide) {
            ch = DecodeUtf8(in, budget);
            if (ch < 0) {
              stop = Stop::kMatch;
              break;
            }
          } else {
            budget.Take();
            in.Advance();
            ch = c;
          }
          // Strings and sets keep one element for the terminator: with a size of 4, "abc" fits and
          // "abcd" is too long. c writes no terminator and may fill the whole buffer.
          const size_t cap = isChar ? room : room - 1;
          if (!suppress) {
            if (n >= cap) {
              tooLong = true;
              break;
            }
            if (wide) static_cast<wchar_t*>(dest)[n] = static_cast<wchar_t>(ch);
            else static_cast<char*>(dest)[n] = static_cast<char>(ch);
          }
          ++n;
        }
        if (stop != Stop::kNone) break;
        if (tooLong) {
          // Does not fit: an empty destination, and the scan ends here.
          if (wide) static_cast<wchar_t*>(dest)[0] = 0;
          else static_cast<char*>(dest)[0] = 0;
          stop = Stop::kMatch;
          break;
        }
        // c needs its full width: "%3c" on "ab" is not counted as assigned and ends as missing
        // input.
        if (n == 0 || (isChar && n < want)) {
          stop = in.Peek() == EOF ? Stop::kInput : Stop::kMatch;
          break;
        }
        if (!suppress) {
          if (!isChar) {
            if (wide) static_cast<wchar_t*>(dest)[n] = 0;
            else static_cast<char*>(dest)[n] = 0;
          }
          ++assigned;
        }
        break;
      }
      default:
        stop = Stop::kError;
        break;
    }
  }
  va_end(ap);
  // A format or argument error gives -1 even when earlier fields were stored.
  if (stop == Stop::kError) return -1;
  // End of input before anything was assigned (suppressed fields do not count).
  if (stop == Stop::kInput && assigned == 0) return -1;
  // A mismatch returns the count so far: "%d %d" gives 1 on "5 x" and 0 on "x 5".
  return assigned;
}

}  // namespace orv::securestr

int vsscanf_s(const char* buffer, const char* format, va_list ap) {
  // An empty text gives -1 before the format is looked at.
  if (buffer == nullptr || format == nullptr || buffer[0] == '\0') return -1;
  return orv::securestr::bounded_input_s(buffer, format, ap);
}

// The size after each c, s or [ destination is read as unsigned, so a caller passing sizeof must
// cast it where size_t is wider.
int sscanf_s(const char* buffer, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  const int rc = vsscanf_s(buffer, format, ap);
  va_end(ap);
  return rc;
}
