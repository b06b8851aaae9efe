// The core's in-place JSON escaping, replacement and element-value reader.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "workbench/context/context.h"

namespace {

// Each case puts its text into a local buffer, lets the escaper grow it there and reads it back as
// a C string. The return value is 0 even when the text had to be cut, so a caller can't tell a cut
// from a full escape by the code alone.
TEST(CoreText, EscapingForJsonInPlace) {
  struct Case {
    const char* name;
    std::string text;
    uint32_t size;  // buffer size; 0: large
    std::string out;
  };
  // The size counts the terminator. With size 7, a"b"c has 5 characters and grows to 6 at the
  // first quote, 7 bytes with the terminator, which fits. The second escape would need 8, so the
  // text ends before that quote.
  const Case cases[] = {
      {"quote, CR LF and tab", "a\"b\r\n\t", 0, "a\\\"b\\r\\n\\t"},
      {"backslash, lone CR and lone LF stay", "a\\b\rc\nd", 0, "a\\b\rc\nd"},
      {"LF CR is not a pair", "\n\r", 0, "\n\r"},
      {"nothing to escape", "plain", 0, "plain"},
      {"empty", "", 0, ""},
      // A buffer too small for the grown text cuts it at the first quote
      // whose escape no longer fits.
      {"too small at the second quote", "a\"b\"c", 7, "a\\\"b"},
      {"too small at the first quote", "a\"b\"c", 6, "a"},
      {"exact fit", "a\"b", 5, "a\\\"b"},
      {"one byte short", "a\"b", 4, "a"},
      {"pair cut when the quote fitted", "\"x\r\n", 7, "\\\"x"},
  };
  for (const auto& c : cases) {
    // The zeroed buffer supplies the terminator, since the copy below leaves it out.
    char buf[128] = {};
    std::memcpy(buf, c.text.c_str(), c.text.size());
    EXPECT_EQ(Orvanta_Util_ReplaceSepcialSymbolForJson(buf, c.size != 0 ? c.size : sizeof buf), 0u) << c.name;
    EXPECT_EQ(std::string(buf), c.out) << c.name;
  }
  EXPECT_EQ(Orvanta_Util_ReplaceSepcialSymbolForJson(nullptr, 10), 1u);
}

// Searching goes on behind the inserted text. With X becoming XX, a search that looked at its own
// output would find a new X each time and not end.
TEST(CoreText, ReplacementNeverRescansAndRefusesShrinking) {
  struct Case {
    std::string text;
    const char* pattern;
    const char* replacement;
    std::string out;
  };
  const Case cases[] = {
      {"aXbX", "X", "XX", "aXXbXX"},   // replacements are not scanned again
      {"abcabc", "abc", "ab", "abcabc"},  // shorter: unchanged
      {"abc", "b", "", "abc"},            // empty: unchanged
      {"abc", "z", "zz", "abc"},
  };
  for (const auto& c : cases) {
    char buf[64] = {};
    std::memcpy(buf, c.text.c_str(), c.text.size());
    // The buffer itself comes back whether or not something was replaced, so the return value
    // doesn't say if the text changed.
    EXPECT_EQ(Orvanta_Util_StrToJson(buf, c.pattern, c.replacement, sizeof buf), buf);
    EXPECT_EQ(std::string(buf), c.out) << c.text << " " << c.pattern;
  }
  char buf[8] = "x";
  EXPECT_EQ(Orvanta_Util_StrToJson(nullptr, "a", "b", 8), nullptr);
  EXPECT_EQ(Orvanta_Util_StrToJson(buf, nullptr, "b", 8), nullptr);
  EXPECT_EQ(Orvanta_Util_StrToJson(buf, "a", nullptr, 8), nullptr);
}

// The reader hands out a pointer and a length instead of a copy. The first opening and the first
// closing tag decide, and the value between them must not be empty.
TEST(CoreText, ElementValuePointsIntoTheText) {
  struct Case {
    const char* text;
    const char* tag;
    uint32_t rc;
    const char* value;  // expected value, when found
  };
  const Case cases[] = {
      {"<a>x</a>", "a", 0, "x"},
      {"<r><user>bob smith</user></r>", "user", 0, "bob smith"},
      {"<a></a>", "a", 1, nullptr},              // empty value
      {"</a><a>x", "a", 1, nullptr},             // closing tag first
      {"</a>x<a>y</a>", "a", 1, nullptr},        // the first closing tag counts
      {"<a>x", "a", 1, nullptr},                 // no closing tag
      {"x</a>", "a", 1, nullptr},                // no opening tag
      {"<ab>x</ab><a>y</a>", "a", 0, "y"},       // "<a>" is matched whole
      {"<a>1</a><a>2</a>", "a", 0, "1"},
  };
  for (const auto& c : cases) {
    const char* value = nullptr;
    uint32_t len = 0;
    EXPECT_EQ(Mavlen_Main_GetElementValue(c.text, c.tag, &value, &len), c.rc) << c.text;
    if (c.rc == 0) {
      ASSERT_NE(value, nullptr);
      // The value has no terminator of its own, as the closing tag follows it directly, so the
      // length is needed to build the string.
      EXPECT_EQ(std::string(value, len), c.value) << c.text;
      // The pointer must lie inside the input. The value is therefore valid only as long as that
      // text is, and there is nothing to free.
      EXPECT_GE(value, c.text);
      EXPECT_LT(value, c.text + std::strlen(c.text));
    }
  }
  const char* value = nullptr;
  uint32_t len = 0;
  EXPECT_EQ(Mavlen_Main_GetElementValue(nullptr, "a", &value, &len), 1u);
  EXPECT_EQ(Mavlen_Main_GetElementValue("<a>x</a>", nullptr, &value, &len), 1u);
}

}  // namespace
