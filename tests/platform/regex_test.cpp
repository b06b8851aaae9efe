// Regular expressions: what the platform's engine accepts beyond POSIX
// (Unicode classes, look-behind, possessive quantifiers), UTF-16 ranges,
// groups that took no part, replacement templates, options.
#include "platform/regex.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orv::platform {
namespace {

TEST(RegexTest, MatchesCountAndEntireMatchFollowTheEngine) {
  struct Case {
    const char* pattern;
    unsigned options;
    const char* text;
    std::size_t count;
    bool entire;
  };
  const Case cases[] = {
      {"\\p{Han}+", 0, "ab 中文 cd 汉字", 2, false},
      {"(?<=\\$)\\d+", 0, "cost $42 or 17", 1, false},  // look-behind: 17 has no $
      {"(?<!\\$)\\b\\d+", 0, "cost $42 or 17", 1, false},
      {"a++a", 0, "aaaa", 0, false},  // possessive: never gives one back
      {"^gw\\.", Regex::kAnchorsMatchLines, "x\ngw.a\ngw.b", 2, false},
      {"^gw\\.", 0, "x\ngw.a\ngw.b", 0, false},
      {"HELLO", Regex::kCaseInsensitive, "hello Hello", 2, false},
      {"a.b", 0, "a\nb", 0, false},
      {"a.b", Regex::kDotMatchesLineSeparators, "a\nb", 1, true},
      {"[0-9]{1,3}(\\.[0-9]{1,3}){3}", 0, "10.0.0.1", 1, true},
      {"\\w+@\\w+\\.com", 0, "mail: ü@x.com", 1, false},  // \w is Unicode
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    const auto re = Regex::make(c.pattern, c.options);
    ASSERT_TRUE(re.has_value());
    EXPECT_EQ(re->numberOfMatches(c.text), c.count);
    EXPECT_EQ(re->matchesEntirely(c.text), c.entire);
  }
}

TEST(RegexTest, RangesAreUtf16UnitsAndGroupsMayBeAbsent) {
  const auto re = Regex::make("(\\d+)(px)?");
  ASSERT_TRUE(re);
  // "😀" is two UTF-16 units, "é" one: "12" starts at unit 4.
  const auto all = re->matches("😀é 12px 7");
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].location, 4u);
  EXPECT_EQ(all[0].length, 4u);
  EXPECT_EQ(all[0].text, "12px");
  EXPECT_EQ(all[0].groups, (std::vector<std::optional<std::string>>{"12", "px"}));
  EXPECT_EQ(all[1].location, 9u);
  EXPECT_EQ(all[1].groups, (std::vector<std::optional<std::string>>{"7", std::nullopt}));
  EXPECT_FALSE(re->firstMatch("no digits").has_value());
}

TEST(RegexTest, ReplacementTemplatesAndBadPatterns) {
  const auto re = Regex::make("(\\w+)=(\\w+)");
  ASSERT_TRUE(re);
  EXPECT_EQ(re->replacingMatches("userName=ana&domain=ü", "$2:$1"), "ana:userName&ü:domain");
  EXPECT_EQ(re->replacingMatches("a=b", "\\$1"), "$1");
  std::string why;
  EXPECT_FALSE(Regex::make("(unclosed", 0, &why).has_value());
  EXPECT_NE(why.find("U_REGEX"), std::string::npos) << why;
  EXPECT_FALSE(Regex::make("a{2,1}").has_value());
}

}  // namespace
}  // namespace orv::platform
