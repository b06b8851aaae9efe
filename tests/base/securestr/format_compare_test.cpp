// The formatting core against the C library's snprintf on the conversions
// both define the same way, over a seeded random sweep.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "base/securestr/securec.h"

namespace {

#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"

template <typename... Args>
void ExpectSameAsLibc(const std::string& format, Args... args) {
  // The checks run in a fixed order: the reference result must be valid and uncut, then the two
  // return codes must agree. Only then are the strings built, since a -1 used as a length would
  // become a huge size. Building them by length rather than up to the first NUL also compares
  // output that contains NUL characters.
  static char ours[16384];
  static char ref[16384];
  const int rcOurs = sprintf_s(ours, sizeof(ours), format.c_str(), args...);
  const int rcRef = std::snprintf(ref, sizeof(ref), format.c_str(), args...);
  ASSERT_GE(rcRef, 0) << format;
  ASSERT_LT(rcRef, static_cast<int>(sizeof(ref))) << format;
  ASSERT_EQ(rcOurs, rcRef) << "format \"" << format << "\" ours \"" << ours << "\" libc \"" << ref << "\"";
  EXPECT_EQ(std::string(ours, rcOurs), std::string(ref, rcRef)) << "format \"" << format << "\"";
}

// Every draw comes from one seeded engine, so adding, dropping or reordering a draw changes all
// the cases after it.
class Sweep {
 public:
  explicit Sweep(uint32_t seed) : rng_(seed) {}
  int Int(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  bool Chance(int percent) { return Int(0, 99) < percent; }
  uint64_t Bits() { return std::uniform_int_distribution<uint64_t>()(rng_); }

  // Flags, width and precision (each maybe from the arguments) of one
  // conversion; `stars` receives the values to pass for '*'.
  std::string Conv(const char* flags, int maxPrecision, int stars[2], int* nstars) {
    std::string s = "%";
    for (const char* f = flags; *f != '\0'; ++f) {
      if (Chance(25)) s += *f;
    }
    *nstars = 0;
    if (Chance(40)) {
      if (Chance(20)) {
        s += '*';
        // A negative width from the arguments means left-justified in its absolute value, so -30
        // acts as "-" with width 30.
        stars[(*nstars)++] = Int(-30, 30);
      } else {
        s += std::to_string(Int(1, 30));
      }
    }
    // A negative maxPrecision leaves the precision out altogether, for conversions such as c and p
    // that define none.
    if (maxPrecision >= 0 && Chance(50)) {
      s += '.';
      if (Chance(20)) {
        s += '*';
        // Stored after any width value, matching the order in which the conversion takes its
        // arguments. Negative values count as no precision given.
        stars[(*nstars)++] = Int(-3, maxPrecision);
      } else if (Chance(90)) {
        // The remaining draws leave a lone ".", which means precision 0.
        s += std::to_string(Int(0, maxPrecision));
      }
    }
    return s;
  }

 private:
  std::mt19937_64 rng_;
};

template <typename T>
void WithStars(const std::string& format, int* stars, int n, T value) {
  // Only the first n entries of stars have been set, so no others may be read.
  if (n == 0) ExpectSameAsLibc(format, value);
  else if (n == 1) ExpectSameAsLibc(format, stars[0], value);
  else ExpectSameAsLibc(format, stars[0], stars[1], value);
}

TEST(FormatMatchesLibc, IntegersOfEverySizeWithFlagsWidthsAndPrecisions) {
  Sweep sweep(20261212);
  for (int i = 0; i < 20000; ++i) {
    int stars[2];
    int n = 0;
    std::string f = sweep.Conv("-+ #0", 40, stars, &n);
    static constexpr const char* kSizes[] = {"hh", "h", "", "l", "ll", "j", "z", "t"};
    const int size = sweep.Int(0, 7);
    f += kSizes[size];
    f += "diuoxX"[sweep.Int(0, 5)];
    uint64_t v = sweep.Bits();
    if (sweep.Chance(30)) v = static_cast<uint64_t>(sweep.Int(-1000, 1000));
    // Zero gets its own chance because it is special: with precision 0, "%.0d" prints no digits
    // for it.
    if (sweep.Chance(5)) v = 0;
    // The first three sizes (hh, h and none) travel as int through variable arguments, and the
    // formatter narrows them: 300 under %hhu prints 44. The others are passed as long long, which
    // relies on l, j, z and t being 64 bits wide.
    if (size <= 2) WithStars(f, stars, n, static_cast<int>(v));
    else WithStars(f, stars, n, static_cast<long long>(v));
    // A fatal assertion in a helper returns only from that helper, so the loop has to stop itself.
    if (HasFatalFailure()) return;
  }
}

TEST(FormatMatchesLibc, CharactersStringsAndPointers) {
  Sweep sweep(77);
  for (int i = 0; i < 5000; ++i) {
    int stars[2];
    int n = 0;
    const int kind = sweep.Int(0, 2);
    if (kind == 0) {
      const std::string f = sweep.Conv("-", -1, stars, &n) + "c";
      WithStars(f, stars, n, sweep.Int(0, 255));
    } else if (kind == 1) {
      std::string text(sweep.Int(0, 40), ' ');
      // Zero is left out so that the text ends at its full length; bytes above 127 must pass
      // through unchanged.
      for (char& c : text) c = static_cast<char>(sweep.Int(1, 255));
      const std::string f = sweep.Conv("-", 50, stars, &n) + "s";
      WithStars(f, stars, n, text.c_str());
    } else {
      const std::string f = sweep.Conv("-+ ", -1, stars, &n) + "p";
      // The shift varies the number of hex digits, and one draw in ten gives a null pointer.
      const uint64_t v = sweep.Chance(10) ? 0 : sweep.Bits() >> sweep.Int(0, 60);
      WithStars(f, stars, n, reinterpret_cast<void*>(static_cast<uintptr_t>(v)));
    }
    if (HasFatalFailure()) return;
  }
  // A null %s without a precision prints the same text in both.
  ExpectSameAsLibc("[%s|%-8s|%8s]", static_cast<const char*>(nullptr),
                   static_cast<const char*>(nullptr), static_cast<const char*>(nullptr));
  ExpectSameAsLibc("%c%c%c", 'a', 0, 'b');  // a NUL character is output too
}

// The exact decimal expansion of |v|: significant digits without trailing
// zeros and the decimal exponent of the first (from the C library, which
// prints exact digits).
struct Expansion {
  std::string digits;
  int exponent = 0;
};

Expansion ExpansionOf(double v) {
  char buf[1200];
  // 801 significant digits are enough for any finite double, which needs at most 767. The value
  // must be finite, since the loop below looks for the 'e'. For 0.125 the result is digits "125"
  // and exponent -1.
  std::snprintf(buf, sizeof(buf), "%.800e", std::fabs(v));
  Expansion e;
  const char* p = buf;
  for (; *p != 'e'; ++p) {
    if (*p != '.') e.digits += *p;
  }
  e.exponent = std::atoi(p + 1);
  while (e.digits.size() > 1 && e.digits.back() == '0') e.digits.pop_back();
  return e;
}

// True when keeping `kept` significant digits meets an exact tie, where half
// up and the library's half-to-even may part.
bool IsTie(const Expansion& e, long kept) {
  // A tie has exactly one digit beyond the kept ones, and it is a 5. For 0.125 under %.2f, kept is
  // -1 + 1 + 2 = 2 of three digits, so it is a tie. With kept 0, 0.5 under %.0f is one too; a
  // negative kept lies below half a unit.
  return kept >= 0 && static_cast<long>(e.digits.size()) == kept + 1 && e.digits.back() == '5';
}

double RandomDouble(Sweep& sweep) {
  switch (sweep.Int(0, 5)) {
    case 0: {
      uint64_t bits = sweep.Bits();
      double d;
      std::memcpy(&d, &bits, sizeof(d));
      return d;  // any value, infinities and NaNs included
    }
    case 1: return sweep.Int(-100000, 100000) / 1000.0;
    // Dropping 11 bits leaves 53, which a double holds exactly.
    case 2: return std::ldexp(static_cast<double>(sweep.Bits() >> 11), sweep.Int(-80, 40));
    case 3: return std::pow(10.0, sweep.Int(-20, 25)) * (sweep.Chance(50) ? -1 : 1);
    case 4: return sweep.Int(-5, 5) + 0.5;  // mostly ties: filtered below
    default: return std::ldexp(1.0, sweep.Int(-1074, 1023));
  }
}

TEST(FormatMatchesLibc, FloatsAwayFromRoundingTies) {
  Sweep sweep(4242);
  int compared = 0;
  for (int i = 0; i < 12000; ++i) {
    int stars[2];
    int n = 0;
    std::string f = sweep.Conv("-+ #0", 60, stars, &n);
    const char conv = "eEfgG"[sweep.Int(0, 4)];
    f += conv;
    const double v = RandomDouble(sweep);
    // Which precision applies (the '*' value when present).
    int precision = 6;
    const size_t dot = f.find('.');
    if (dot != std::string::npos) {
      if (f[dot + 1] == '*') {
        // The precision is the last value stored, whether or not the width used a '*' as well.
        precision = stars[n - 1] < 0 ? 6 : stars[n - 1];
      } else {
        // A lone "." is followed by the conversion letter, which atoi reads as 0, the precision it
        // stands for.
        precision = std::atoi(f.c_str() + dot + 1);
      }
    }
    if (std::isfinite(v) && v != 0) {
      const Expansion e = ExpansionOf(v);
      long kept;
      // For f the kept digits include those before the point: 1234.5 has exponent 3, so %.0f keeps
      // 4.
      if (conv == 'f') kept = e.exponent + 1 + precision;
      else if (conv == 'e' || conv == 'E') kept = precision + 1;
      else kept = precision == 0 ? 1 : precision;
      if (IsTie(e, kept)) continue;
    }
    WithStars(f, stars, n, v);
    if (HasFatalFailure()) return;
    ++compared;
  }
  EXPECT_GT(compared, 10000);  // the tie filter must not hollow out the sweep
}

TEST(FormatMatchesLibc, HexFloatsAndLongDoubles) {
  for (double v : {0.0, -0.0, 1.0, 0.1, -3.75, 1e300, DBL_MIN, DBL_MIN / 3, DBL_MAX, 5e-324,
                   double{INFINITY}, -double{INFINITY}}) {
    ExpectSameAsLibc("%a|%A|%20a|%-20a|%+a|%#a|%.20a|%020a", v, v, v, v, v, v, v, v);
  }
  for (long double v : {1.0L, 0.1L, -2.5e-3000L, LDBL_MAX, LDBL_MIN, 3.0L, 1e4000L}) {
    ExpectSameAsLibc("%Lf|%.30Le|%Lg|%.25Lg|%La", v, v, v, v, v);
  }
  // 512 is the largest float precision that is not capped, so the two libraries can still be
  // compared here.
  ExpectSameAsLibc("%.512f|%.300e", 1.0 / 3.0, 2.0 / 3.0);
}

}  // namespace
