// Edge cases of the layer's string functions and conversions.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/vos/osal/vos_osal.h"

namespace {

// Reduces a result to -1, 0 or 1, so the table tests the order alone and not the size of the
// difference.
int Sign(int v) { return (v > 0) - (v < 0); }

TEST(VosStrings, ComparisonsFollowTheirTable) {
  struct Case {
    const char* name;
    int (*fn)(const char*, const char*, uint32_t);
    const char* a;
    const char* b;
    uint32_t n;
    int sign;
  };
  // The two-argument functions are wrapped to fit the table's signature and ignore n. The lambdas
  // capture nothing, so they convert to plain function pointers.
  auto strcmp2 = [](const char* a, const char* b, uint32_t) { return VOS_strcmp(a, b); };
  auto stricmp2 = [](const char* a, const char* b, uint32_t) { return VOS_stricmp(a, b); };
  // Bytes must compare unsigned: 0xC8 is 200 and sorts above 'a' at 97, but as a signed char it
  // would be -56. In the strnicmp pair the first 8 bytes, \"Content-\", match without regard to
  // case, and the ninth, l against t, decides. A null on either side yields 0, so 0 alone does not
  // prove that two texts are equal.
  const Case cases[] = {
      {"strcmp null first", strcmp2, nullptr, "x", 0, 0},
      {"strcmp null second", strcmp2, "x", nullptr, 0, 0},
      {"strcmp high byte is greater", strcmp2, "\xC8", "a", 0, 1},
      {"strcmp prefix is smaller", strcmp2, "ab", "abc", 0, -1},
      {"stricmp folds", stricmp2, "ABC", "abc", 0, 0},
      {"stricmp differs", stricmp2, "ABD", "abc", 0, 1},
      {"strncmp stops at n", VOS_strncmp, "abcX", "abcY", 3, 0},
      {"strncmp stops at terminator", VOS_strncmp, "ab\0X", "ab\0Y", 10, 0},
      {"strncmp null", VOS_strncmp, nullptr, "a", 5, 0},
      {"strnicmp 8 bytes equal", VOS_strnicmp, "Content-Length", "content-type", 8, 0},
      {"strnicmp 9 bytes differ", VOS_strnicmp, "Content-Length", "content-type", 9, -1},
      {"strnicmp n 0", VOS_strnicmp, "a", "b", 0, 0},
      {"StrNCmp far apart bytes keep their order", VOS_StrNCmp, "\xFF", "\x01", 1, 1},
      {"StrNCmp 0x80 apart", VOS_StrNCmp, "\x01", "\x81", 1, -1},
      {"StrNCmp long aligned equal", VOS_StrNCmp, "0123456789abcdef", "0123456789abcdef", 16, 0},
      {"StrNCmp long differ late", VOS_StrNCmp, "0123456789abcdeZ", "0123456789abcdea", 16, -1},
      {"StrNCmp null", VOS_StrNCmp, "a", nullptr, 1, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(Sign(c.fn(c.a, c.b, c.n)), c.sign) << c.name;
}

TEST(VosStrings, MemCmpUsesUnsignedBytesAndNeverEqualsNull) {
  // The first bytes tie, so the second decides: 0xF0 is 240 against 5, and would be negative if
  // read as signed. With a length of 1 the arrays are equal.
  const uint8_t hi[] = {0x10, 0xF0};
  const uint8_t lo[] = {0x10, 0x05};
  EXPECT_GT(VOS_MemCmp(hi, lo, 2), 0);
  EXPECT_LT(VOS_MemCmp(lo, hi, 2), 0);
  EXPECT_EQ(VOS_MemCmp(hi, hi, 2), 0);
  EXPECT_EQ(VOS_MemCmp(hi, lo, 1), 0);
  EXPECT_NE(VOS_MemCmp(nullptr, lo, 2), 0);
  EXPECT_NE(VOS_MemCmp(hi, nullptr, 2), 0);
  // Even two nulls count as different, unlike the string comparisons above, where a null gives 0.
  EXPECT_NE(VOS_MemCmp(nullptr, nullptr, 2), 0);
}

TEST(VosStrings, SecureEqualRequiresBothTexts) {
  EXPECT_EQ(VOS_StrSecureEqual("token", "token"), 1);
  EXPECT_EQ(VOS_StrSecureEqual("token", "tokeN"), 0);
  EXPECT_EQ(VOS_StrSecureEqual("tok", "token"), 0);
  EXPECT_EQ(VOS_StrSecureEqual("token", "tok"), 0);
  EXPECT_EQ(VOS_StrSecureEqual(nullptr, "token"), 0);
  EXPECT_EQ(VOS_StrSecureEqual("token", nullptr), 0);
  // Two missing texts do not match either, so a caller that has neither value gets a refusal.
  EXPECT_EQ(VOS_StrSecureEqual(nullptr, nullptr), 0);
  EXPECT_EQ(VOS_StrSecureEqual("", ""), 1);
}

TEST(VosStrings, SearchesFindFirstLastAndTerminator) {
  const char* t = "a/b/c";
  EXPECT_EQ(VOS_strchr(t, '/'), t + 1);
  // Searching for 0 finds the terminator, at index 5 of this 5-character text, instead of
  // returning null.
  EXPECT_EQ(VOS_StrChr(t, 0), t + 5);
  EXPECT_EQ(VOS_strchr(t, 'z'), nullptr);
  EXPECT_EQ(VOS_strchr(nullptr, 'a'), nullptr);
  EXPECT_EQ(VOS_StrRChr(t, '/'), t + 3);
  EXPECT_EQ(VOS_StrRChr(t, 'a'), t);
  EXPECT_EQ(VOS_StrRChr(t, 0), t + 5);
  EXPECT_EQ(VOS_StrRChr(t, 'z'), nullptr);
  EXPECT_EQ(VOS_StrRChr(nullptr, 'a'), nullptr);
  EXPECT_EQ(VOS_strstr(t, ""), t);
  EXPECT_EQ(VOS_strstr(t, "b/c"), t + 2);
  EXPECT_EQ(VOS_strstr("ab", "abc"), nullptr);
  EXPECT_EQ(VOS_strstr(nullptr, "a"), nullptr);
  EXPECT_EQ(VOS_strstr(t, nullptr), nullptr);
  EXPECT_EQ(VOS_StrLen(nullptr), 0u);
  EXPECT_EQ(VOS_strlen(t), 5u);
  // An array and not a literal, because the text is changed in place.
  char mixed[] = "MiXeD-9";
  VOS_lowercase(mixed);
  EXPECT_STREQ(mixed, "mixed-9");
  VOS_lowercase(nullptr);  // tolerated
}

TEST(VosStrings, AtolReadsLeadingDecimal) {
  struct Case {
    const char* text;
    int32_t rc;
    int32_t value;
  };
  // Leading blanks and a sign are accepted, and reading stops at the first character that is not a
  // digit, so \"12x\" gives 12. 2147483648 is one above the 32-bit maximum and is refused instead
  // of wrapping.
  const Case cases[] = {{"12x", 0, 12},          {"x", -1, 0},
                        {"  -42", 0, -42},       {"+7", 0, 7},
                        {"-", -1, 0},            {"", -1, 0},
                        {nullptr, -1, 0},        {"2147483647", 0, 2147483647},
                        {"-2147483648", 0, INT32_MIN}, {"2147483648", -1, 0}};
  for (const auto& c : cases) {
    // Starts at 99, so the expected 0 in the failing cases shows that the function writes the
    // result even when it returns -1.
    int32_t v = 99;
    EXPECT_EQ(VOS_atol(c.text, &v), c.rc) << (c.text ? c.text : "(null)");
    EXPECT_EQ(v, c.value) << (c.text ? c.text : "(null)");
  }
}

TEST(VosStrings, IpAddrToStrNeedsMoreThanSixteenBytes) {
  char buf[32];
  // The highest byte comes first: 0xC0, 0xA8, 0x00 and 0x01 print as 192, 168, 0 and 1.
  EXPECT_EQ(VOS_IpAddrToStr(0xC0A80001, buf, 17), buf);
  EXPECT_STREQ(buf, "192.168.0.1");
  EXPECT_EQ(VOS_IpAddrToStr(0xFFFFFFFF, buf, 17), buf);
  EXPECT_STREQ(buf, "255.255.255.255");
  // The longest address has 15 characters and a terminator, 16 bytes in all, yet a size of 16 is
  // refused even for a shorter one; callers must offer at least 17.
  EXPECT_EQ(VOS_IpAddrToStr(0xC0A80001, buf, 16), nullptr);
  EXPECT_EQ(VOS_IpAddrToStr(0xC0A80001, nullptr, 32), nullptr);
}

}  // namespace
