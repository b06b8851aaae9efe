// Rules of the printing functions that are ours: return codes, the cut rules,
// refused formats, our own conversions and the intended differences from the
// C library.
#include <gtest/gtest.h>

#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <string>

#include "base/securestr/securec.h"

namespace {

int CallVsnprintf(char* dest, size_t destMax, size_t count, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  const int rc = vsnprintf_s(dest, destMax, count, format, ap);
  va_end(ap);
  return rc;
}

int CallVsprintf(char* dest, size_t destMax, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  const int rc = vsprintf_s(dest, destMax, format, ap);
  va_end(ap);
  return rc;
}

TEST(VsnprintfS, CutRules) {
  struct Case {
    const char* name;
    size_t destMax, count;
    int rc;
    const char* after;
  };
  const Case cases[] = {
      {"count below size cuts and keeps the cut text", 10, 4, -1, "abcd"},
      {"count equal to the length is no cut", 10, 6, 6, "abcdef"},
      {"size too small with larger count empties", 4, 10, -1, ""},
      {"size exactly fits text and terminator", 7, 10, 6, "abcdef"},
      {"size one short", 6, 6, -1, ""},
      {"count 0 gives an empty text", 10, 0, -1, ""},
  };
  for (const Case& c : cases) {
    char buf[16];
    std::memset(buf, '#', sizeof(buf));
    EXPECT_EQ(CallVsnprintf(buf, c.destMax, c.count, "%s", "abcdef"), c.rc) << c.name;
    EXPECT_STREQ(buf, c.after) << c.name;
  }
}

TEST(VsnprintfS, BadArgumentsAndFormatErrors) {
  char buf[16] = "old";
  EXPECT_EQ(CallVsnprintf(buf, 16, 0x7FFFFFFE, "%d", 7), 1);
  EXPECT_STREQ(buf, "7");
  std::strcpy(buf, "old");
  EXPECT_EQ(CallVsnprintf(buf, 16, 0x7FFFFFFF, "%d", 7), -1);  // count must stay below the limit
  EXPECT_STREQ(buf, "");
  std::strcpy(buf, "old");
  EXPECT_EQ(CallVsnprintf(buf, 16, 5, nullptr), -1);
  EXPECT_STREQ(buf, "");
  std::strcpy(buf, "old");
  EXPECT_EQ(CallVsnprintf(buf, 0, 5, "x"), -1);
  EXPECT_STREQ(buf, "old");
  EXPECT_EQ(CallVsnprintf(nullptr, 16, 5, "x"), -1);
  // A format error is not a cut: nothing stays, even under count. A cut
  // that comes first ends the walk before the error is seen.
  std::strcpy(buf, "old");
  EXPECT_EQ(CallVsnprintf(buf, 16, 3, "ab%ncdef", nullptr), -1);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(CallVsnprintf(buf, 16, 3, "abcdef%n", nullptr), -1);
  EXPECT_STREQ(buf, "abc");
}

TEST(SprintfS, FailuresLeaveAnEmptyTextWhereTheyCan) {
  char buf[8];
  struct Case {
    const char* name;
    char* dest;
    size_t destMax;
    const char* format;
    const char* after;  // nullptr: not checked (dest untouched)
  };
  const Case cases[] = {
      {"does not fit with terminator", buf, 5, "hello", ""},
      {"null format", buf, 8, nullptr, ""},
      {"size above the limit", buf, SECUREC_MAX_SIZE + 1, "x", ""},
      {"size 0", buf, 0, "x", "keep"},
  };
  for (const Case& c : cases) {
    std::strcpy(buf, "keep");
    EXPECT_EQ(sprintf_s(c.dest, c.destMax, c.format, 1), -1) << c.name;
    EXPECT_STREQ(buf, c.after) << c.name;
    std::strcpy(buf, "keep");
    EXPECT_EQ(CallVsprintf(c.dest, c.destMax, c.format, 1), -1) << c.name;
    EXPECT_STREQ(buf, c.after) << c.name;
  }
  EXPECT_EQ(sprintf_s(nullptr, 8, "x"), -1);
  EXPECT_EQ(sprintf_s(buf, 5, "hell"), 4);  // exactly fits
  EXPECT_STREQ(buf, "hell");
}

TEST(SprintfS, RefusedFormatsFailTheWholeCall) {
  const char* formats[] = {
      "abc%",       // lone percent
      "%-5",        // ends inside a conversion
      "%.",         // ends after the dot
      "%ll",        // ends after a size
      "x%n",        // storing a count
      "%k",         // unknown conversion
      "%F",         // not one of ours
      "%hl",        // size followed by a size
  };
  for (const char* f : formats) {
    char buf[32];
    std::strcpy(buf, "keep");
    int sink = 0;
    EXPECT_EQ(sprintf_s(buf, sizeof(buf), f, &sink, 1), -1) << f;
    EXPECT_STREQ(buf, "") << f;
    EXPECT_EQ(sink, 0) << f;
  }
}

struct FormatCase {
  std::string expected;
  int rc;
};

template <typename... Args>
FormatCase Format(const char* format, Args... args) {
  char buf[1024];
  const int rc = sprintf_s(buf, sizeof(buf), format, args...);
  return {rc >= 0 ? std::string(buf, rc) : std::string("<fail>"), rc};
}

TEST(SprintfS, IntendedDifferencesFromTheCLibrary) {
  // Null %s with a precision is a cut "(null)"; rounding is half up at the
  // last digit, also on exact ties.
  EXPECT_EQ(Format("%.3s", static_cast<const char*>(nullptr)).expected, "(nu");
  EXPECT_EQ(Format("%.0f", 0.5).expected, "1");
  EXPECT_EQ(Format("%.1f", 0.25).expected, "0.3");
  EXPECT_EQ(Format("%.0f|%.0f|%.2f", 2.5, -1.5, 0.125).expected, "3|-2|0.13");
  EXPECT_EQ(Format("%.0e|%.1g", 2.5, 0.25).expected, "3e+00|0.3");
  EXPECT_EQ(Format("%.2a", 1.0 + 0x8p-12).expected, "0x1.01p+0");  // half up in hex too
  // An integer precision above 512 counts as 512.
  EXPECT_EQ(Format("%.600d", 7).expected, std::string(511, '0') + "7");
  // A float precision above 512 counts as 512.
  EXPECT_EQ(Format("%.600f", 1.0).expected, "1." + std::string(512, '0'));
  EXPECT_EQ(Format("%p", static_cast<void*>(nullptr)).expected, "(nil)");
  EXPECT_EQ(Format("%s|%8s", static_cast<const char*>(nullptr), static_cast<const char*>(nullptr)).expected,
            "(null)|  (null)");
}

TEST(SprintfS, SizePrefixesOfOurOwn) {
  const long long big = 0x123456789LL;
  EXPECT_EQ(Format("%I64d|%I64x|%qd|%I32u|%Id", -big, big, -big, 0xFFFFFFFFu, ptrdiff_t{-5}).expected,
            "-4886718345|123456789|-4886718345|4294967295|-5");
  EXPECT_EQ(Format("%wc|%ws", static_cast<wint_t>('A'), L"wide").expected, "A|wide");
  // "I" that is not a size is printed as text, and the walk goes on.
  EXPECT_EQ(Format("a%Is %d", 3).expected, "aIs 3");
  EXPECT_EQ(Format("%-8I%d", 4).expected, "I4");
  EXPECT_EQ(Format("%I3d", 4).expected, "I3d");
}

TEST(SprintfS, WideTextBecomesUtf8UnderAnyLocale) {
  // Expected bytes are the UTF-8 encodings of U+00E9, U+4E2D and U+1F600.
  EXPECT_EQ(Format("%ls|%S|%lc|%C", L"h\u00e9", L"\u4e2d", static_cast<wint_t>(0x1F600),
                   static_cast<wint_t>(0xE9))
                .expected,
            "h\xc3\xa9|\xe4\xb8\xad|\xf0\x9f\x98\x80|\xc3\xa9");
  // The precision counts bytes and never splits a character.
  EXPECT_EQ(Format("[%.3ls][%6.4ls][%6.3ls][%-4.1ls]", L"\u00e9\u00e9", L"a\u4e2d", L"a\u4e2d",
                   L"\u4e2d")
                .expected,
            "[\xc3\xa9][  a\xe4\xb8\xad][     a][    ]");
  EXPECT_EQ(Format("%ls|%hS", static_cast<const wchar_t*>(nullptr), "narrow").expected,
            "(null)|narrow");

  // A surrogate or a value past U+10FFFF has no UTF-8 form.
  const wchar_t surrogate[] = {L'a', static_cast<wchar_t>(0xD800), 0};
  const wchar_t tooLarge[] = {static_cast<wchar_t>(0x110000), 0};
  const wchar_t negative[] = {static_cast<wchar_t>(-1), 0};
  for (const wchar_t* bad : {surrogate, tooLarge, negative}) {
    EXPECT_EQ(Format("%ls", bad).rc, -1);
  }
  // ... but a bad character beyond the precision is never converted.
  EXPECT_EQ(Format("%.1ls", surrogate).expected, "a");
  // A single unconvertible character prints nothing, padding still applies.
  EXPECT_EQ(Format("[%lc][%3C]", static_cast<wint_t>(0xDC00), static_cast<wint_t>(0x110000)).expected,
            "[][   ]");
}

TEST(SprintfS, CountedStringRecords) {
  char text[] = "abcdef";
  SECUREC_COUNTED_STRING_S rec{3, 7, text};
  wchar_t wide[] = L"\u00e9xyz";
  SECUREC_COUNTED_STRING_S wrec{static_cast<unsigned short>(2 * sizeof(wchar_t)), 0,
                                reinterpret_cast<char*>(wide)};
  SECUREC_COUNTED_STRING_S noChars{3, 3, nullptr};
  EXPECT_EQ(Format("[%Z][%5Z][%-5.2Z][%wZ][%Z][%Z]", &rec, &rec, &rec, &wrec, &noChars,
                   static_cast<SECUREC_COUNTED_STRING_S*>(nullptr))
                .expected,
            "[abc][  abc][ab   ][\xc3\xa9x][(null)][(null)]");
}

TEST(SprintfS, ExtremeWidthsAndPrecisionsAreBounded) {
  char buf[64];
  // Widths past what fits give -1 rather than overflowing anything.
  EXPECT_EQ(sprintf_s(buf, sizeof(buf), "%2147483647d", 1), -1);
  EXPECT_EQ(sprintf_s(buf, sizeof(buf), "%99999999999d", 1), -1);
  EXPECT_EQ(sprintf_s(buf, sizeof(buf), "%*d", INT_MIN, 1), -1);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(sprintf_s(buf, sizeof(buf), "%.*f|%.*d", -1, 0.5, -4, 0), 10);  // negative: none given
  EXPECT_STREQ(buf, "0.500000|0");
  // Long double precision is capped at 5,120 and its digits stay exact.
  std::string big(6000, '\0');
  const int rc = sprintf_s(big.data(), big.size(), "%.6000Lf", 1.0L / 3);
  ASSERT_EQ(rc, 5122);
  EXPECT_EQ(big.substr(0, 24), "0.3333333333333333333423");
}

}  // namespace
