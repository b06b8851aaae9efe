// The scanning functions: against the C library's sscanf where both read the
// same, and our own rules (destination sizes, clamping, -1 results).
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <random>
#include <string>

#include "base/securestr/securec.h"

namespace {

#pragma GCC diagnostic ignored "-Wformat-nonliteral"

TEST(ScanMatchesLibc, NumbersOfEverySizeInRange) {
  std::mt19937_64 rng(99);
  auto pick = [&](int n) { return static_cast<int>(rng() % n); };
  for (int i = 0; i < 5000; ++i) {
    // An int, a long long, an unsigned in hex or octal, a double and a float.
    const int a = static_cast<int>(rng());
    const long long b = static_cast<long long>(rng());
    const unsigned c = static_cast<unsigned>(rng());
    const short h = static_cast<short>(rng());
    const unsigned char hh = static_cast<unsigned char>(rng());
    double d;
    const uint64_t bits = rng();
    std::memcpy(&d, &bits, sizeof(d));
    if (!std::isfinite(d)) d = 1.5;
    char text[1024];
    static constexpr const char* kDoubleForms[] = {"%.17g", "%a", "%.3f", "%e"};
    const std::string dform = kDoubleForms[pick(4)];
    const bool hex = pick(2) == 0;
    const std::string textFormat =
        std::string(" %d,%lld %") + (hex ? "#x" : "o") + "  " + dform + " %hd %hhu %.9g";
    std::snprintf(text, sizeof(text), textFormat.c_str(), a, b, c, d, h, hh, 0.1f * pick(1000));
    const std::string scanFormat = std::string("%d,%lld %") + (hex ? "x" : "o") + "%lf%hd %hhu %f";

    int a1 = 0, a2 = 0;
    long long b1 = 0, b2 = 0;
    unsigned c1 = 0, c2 = 0;
    double d1 = 0, d2 = 0;
    short h1 = 0, h2 = 0;
    unsigned char hh1 = 0, hh2 = 0;
    float f1 = 0, f2 = 0;
    const int rcOurs = sscanf_s(text, scanFormat.c_str(), &a1, &b1, &c1, &d1, &h1, &hh1, &f1);
    const int rcRef = std::sscanf(text, scanFormat.c_str(), &a2, &b2, &c2, &d2, &h2, &hh2, &f2);
    ASSERT_EQ(rcOurs, rcRef) << text;
    ASSERT_EQ(rcOurs, 7) << text;
    EXPECT_EQ(a1, a2);
    EXPECT_EQ(b1, b2);
    EXPECT_EQ(c1, c2) << text;
    EXPECT_EQ(std::memcmp(&d1, &d2, sizeof(d1)), 0) << text;
    EXPECT_EQ(h1, h2);
    EXPECT_EQ(hh1, hh2);
    EXPECT_EQ(f1, f2) << text;
    if (HasFailure()) return;
  }
}

TEST(ScanMatchesLibc, TextFieldsWidthsAndMatching) {
  struct Case {
    const char* text;
    const char* format;
  };
  // Every format reads up to three text fields into 32-byte buffers.
  const Case cases[] = {
      {"hello world", "%s %s"},
      {"  key=value;rest", "%[^=]=%[^;];%s"},
      {"abc123def", "%[a-z]%[0-9]%s"},
      {"abcdefgh", "%3s%2s%s"},
      {"x y", "%c %c"},
      {"abcdef", "%4c%s"},
      {"]]a]b", "%[]a]%[^x]"},
      {"-a-b-", "%[-ab]"},
      {"name: bob", "name: %s"},
      {"name: bob", "nome: %s"},
      {"100% sure", "100%% %s"},
      {"   ", "%s"},
      {"a", "%*s%s"},
      {"12 skipped 34", "%*d %s %*d"},
  };
  for (const Case& c : cases) {
    char o[3][32] = {}, r[3][32] = {};
    // The C library takes no sizes; ours takes one after each assigning field.
    int rcRef = std::sscanf(c.text, c.format, r[0], r[1], r[2]);
    int rcOurs = sscanf_s(c.text, c.format, o[0], 32u, o[1], 32u, o[2], 32u);
    EXPECT_EQ(rcOurs, rcRef) << c.format << " on " << c.text;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(std::string(o[i], 32), std::string(r[i], 32)) << c.format;
  }
  int n1 = -1, n2 = -1, v1 = 0, v2 = 0;
  EXPECT_EQ(sscanf_s("  42abc", "%d%n", &v1, &n1), std::sscanf("  42abc", "%d%n", &v2, &n2));
  EXPECT_EQ(n1, n2);
  EXPECT_EQ(n1, 4);
}

TEST(SscanfS, IntegersOutOfRangeAreClampedToTheirType) {
  struct Case {
    const char* text;
    const char* format;
    long long expected;
  };
  const Case cases[] = {
      {"99999999999", "%d", INT_MAX},
      {"-99999999999", "%d", INT_MIN},
      {"2147483648", "%d", INT_MAX},
      {"-2147483648", "%d", INT_MIN},
      {"40000", "%hd", SHRT_MAX},
      {"-40000", "%hd", SHRT_MIN},
      {"300", "%hhd", SCHAR_MAX},
      {"300", "%hhu", UCHAR_MAX},
      {"99999999999", "%u", UINT_MAX},
      {"123456789abcdef01", "%llx", -1LL},  // all ones
      {"99999999999999999999", "%lld", LLONG_MAX},
      {"-99999999999999999999", "%lld", LLONG_MIN},
      {"0x7fffffff", "%i", 0},  // %i reads as %d: the 0 and then stops
  };
  for (const Case& c : cases) {
    long long v = 0;
    const std::string f(c.format);
    long long got = 0;
    int rc;
    if (f == "%hd") {
      short s = 0;
      rc = sscanf_s(c.text, c.format, &s);
      got = s;
    } else if (f == "%hhd") {
      signed char s = 0;
      rc = sscanf_s(c.text, c.format, &s);
      got = s;
    } else if (f == "%hhu") {
      unsigned char s = 0;
      rc = sscanf_s(c.text, c.format, &s);
      got = s;
    } else if (f == "%u") {
      unsigned s = 0;
      rc = sscanf_s(c.text, c.format, &s);
      got = s;
    } else if (f == "%lld" || f == "%llx") {
      rc = sscanf_s(c.text, c.format, &v);
      got = v;
    } else {
      int s = 0;
      rc = sscanf_s(c.text, c.format, &s);
      got = s;
    }
    EXPECT_EQ(rc, 1) << c.text << " " << c.format;
    EXPECT_EQ(got, c.expected) << c.text << " " << c.format;
  }
}

TEST(SscanfS, MinusOneForEndOfInputBadArgumentsAndFormatErrors) {
  int v = 5;
  char s[8];
  EXPECT_EQ(sscanf_s("", "%d", &v), -1);
  EXPECT_EQ(sscanf_s(nullptr, "%d", &v), -1);
  EXPECT_EQ(sscanf_s("1", nullptr), -1);
  EXPECT_EQ(sscanf_s("   ", "%d", &v), -1);       // ends before the first conversion
  EXPECT_EQ(sscanf_s("ab", "ab%d", &v), -1);      // likewise, after matching text
  EXPECT_EQ(sscanf_s("7", "%d %d", &v, &v), 1);   // ends after one: the count
  EXPECT_EQ(sscanf_s("x", "%d", &v), 0);          // matching failure is not -1
  EXPECT_EQ(sscanf_s("1", "%", &v), -1);          // format ends inside a conversion
  EXPECT_EQ(sscanf_s("1", "%k", &v), -1);         // unknown conversion
  EXPECT_EQ(sscanf_s("a", "%[abc", s, 8u), -1);   // unterminated set
  EXPECT_EQ(v, 7);
}

TEST(SscanfS, DestinationSizesBoundTextFields) {
  char s[8];
  wchar_t w[8];
  int tail = 0;
  // A size of 0 fails the call; for wide destinations so does 2^29 or more.
  EXPECT_EQ(sscanf_s("abc", "%s", s, 0u), -1);
  EXPECT_EQ(sscanf_s("abc", "%c", s, 0u), -1);
  EXPECT_EQ(sscanf_s("abc", "%ls", w, 1u << 29), -1);
  EXPECT_EQ(sscanf_s("abc", "%ls", w, (1u << 29) - 1), 1);
  EXPECT_EQ(std::wstring(w), L"abc");

  // One character of the size is kept for the terminator.
  std::memset(s, '#', sizeof(s));
  EXPECT_EQ(sscanf_s("abcd 5", "%s %d", s, 5u, &tail), 2);
  EXPECT_STREQ(s, "abcd");
  std::memset(s, '#', sizeof(s));
  tail = 0;
  EXPECT_EQ(sscanf_s("12 abcde 5", "%d %s %d", &tail, s, 5u, &tail), 1);  // too long: empty, ends
  EXPECT_STREQ(s, "");
  EXPECT_EQ(tail, 12);
  std::memset(s, '#', sizeof(s));
  EXPECT_EQ(sscanf_s("xyzw", "%[a-z]", s, 4u), 0);
  EXPECT_STREQ(s, "");

  // %c fills exactly its width and needs no terminator room.
  std::memset(s, '#', sizeof(s));
  EXPECT_EQ(sscanf_s("abc", "%3c", s, 3u), 1);
  EXPECT_EQ(std::string(s, 4), "abc#");
  EXPECT_EQ(sscanf_s("abc", "%3c", s, 2u), 0);
  EXPECT_EQ(s[0], '\0');

  // Suppressed fields take no size argument.
  std::memset(s, '#', sizeof(s));
  EXPECT_EQ(sscanf_s("skip keep", "%*s %s", s, 8u), 1);
  EXPECT_STREQ(s, "keep");

  // Wide destinations receive the characters of UTF-8 input.
  EXPECT_EQ(sscanf_s("h\xc3\xa9\xe4\xb8\xad x", "%ls %lc", w, 8u, w + 5, 1u), 2);
  EXPECT_EQ(std::wstring(w, 3), L"h\u00e9\u4e2d");
  EXPECT_EQ(w[5], L'x');
}

TEST(SscanfS, FloatsOfEveryFormAndLongNumbers) {
  double d = 0;
  long double ld = 0;
  float f = 0;
  EXPECT_EQ(sscanf_s("inf -Infinity nan", "%lf %Lf %f", &d, &ld, &f), 3);
  EXPECT_TRUE(std::isinf(d) && d > 0);
  EXPECT_TRUE(std::isinf(ld) && ld < 0);
  EXPECT_TRUE(std::isnan(f));
  EXPECT_EQ(sscanf_s("0x1.8p1 1e-5", "%lf %Lf", &d, &ld), 2);
  EXPECT_EQ(d, 3.0);
  EXPECT_EQ(ld, std::strtold("1e-5", nullptr));
  // Longer than the collecting buffer's first size.
  const std::string longNumber = "1." + std::string(2000, '0') + "1";
  EXPECT_EQ(sscanf_s(longNumber.c_str(), "%lf", &d), 1);
  EXPECT_EQ(d, 1.0);
  EXPECT_EQ(sscanf_s("3.25xyz", "%3lf", &d), 1);  // width bounds the characters
  EXPECT_EQ(d, 3.2);
  EXPECT_EQ(sscanf_s("e5", "%lf", &d), 0);
}

}  // namespace
