// The launch URL parser and the decoding of its values.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/shell/app_delegate.h"
#include "platform/value.h"
#include "support/log_tail.h"

namespace {

using orv::app::shell::AppDelegate;
using orv::platform::Value;

// Keys are lower-cased, so "A=1&a=2" ends as one entry "a" with the later value. Each pair splits
// at its first "=", which gives "a=b=c" the value "b=c". A piece without "=" is logged and
// skipped, and values stay undecoded here, as "%41+" shows.
TEST(LaunchUrl, ParserSplitsTheQueryAndTakesThePageFromThePath) {
  struct Case {
    const char* url;
    // Without a "?" the result is nullopt, not an empty dictionary.
    std::optional<Value> want;
    const char* line;  // logged, or null
  };
  const Case cases[] = {
      {"orvanta://appcenter?", Value::dict({{"pagename", "appcenter"}}),
       "err cannot found ="},
      {"orvanta://appcenter", std::nullopt, "AnalyzeThirdPartURL can not found \"?\""},
      // A "pagename" of the query wins; its value keeps its case.
      {"orvanta://main?pageName=safetyCheck&srcUrl=x", Value::dict({{"pagename", "safetyCheck"}, {"srcurl", "x"}}),
       nullptr},
      // "pagename" anywhere in the text keeps the path out.
      {"orvanta://appstore?x=pagename", Value::dict({{"x", "pagename"}}), nullptr},
      {"orvanta://pagename?a=1", Value::dict({{"a", "1"}}), nullptr},
      {"orvanta://p?x=pagepagename&y", Value::dict({{"x", "pagepagename"}}), "err cannot found ="},
      // Only the exact lower-case text counts, and only whole.
      {"orvanta://p?x=pagenamE", Value::dict({{"x", "pagenamE"}, {"pagename", "p"}}), nullptr},
      {"orvanta://p?x=agename&y=pagenam", Value::dict({{"x", "agename"}, {"y", "pagenam"}, {"pagename", "p"}}),
       nullptr},
      {"orvanta://p?a=b=c", Value::dict({{"a", "b=c"}, {"pagename", "p"}}), nullptr},
      {"orvanta://p?A=1&a=2", Value::dict({{"a", "2"}, {"pagename", "p"}}), nullptr},
      {"orvanta://p?novalue&b=%41+", Value::dict({{"b", "%41+"}, {"pagename", "p"}}), "err cannot found ="},
      {"orvanta://p?a=&&b=1", Value::dict({{"a", ""}, {"b", "1"}, {"pagename", "p"}}), "err cannot found ="},
      // "://" after the "?", or none at all: no page name.
      {"main?u=orvanta://x", Value::dict({{"u", "orvanta://x"}}), nullptr},
      {"main?u=1", Value::dict({{"u", "1"}}), nullptr},
      {"orvanta://?u=1", Value::dict({{"u", "1"}, {"pagename", ""}}), nullptr},
  };
  orv::test::LogTail log;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(AppDelegate::AnalyzeThirdPartURL(c.url), c.want);
    // The tail is shared by all cases, so it is drained on every turn. A line left over from one
    // case would break the null check of the next.
    const std::string lines = log.take();
    if (c.line != nullptr) {
      EXPECT_NE(lines.find(c.line), std::string::npos) << lines;
    } else {
      EXPECT_EQ(lines.find("AnalyzeThirdPartURL"), std::string::npos) << lines;
    }
  }
}

// A "+" turns into a space before the percent sequences are decoded. That is why "a%2Bb+%25" gives
// "a+b %" and the encoded plus survives.
TEST(LaunchUrl, ValuesDecodeAsUtf8AndUndecodableOnesAreLeftOut) {
  struct Case {
    const char* text;
    // Nullopt marks a failed decode and is distinct from the empty text, which decodes to itself.
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"ann+lee", "ann lee"},
      {"%E4%B8%AD", "\xE4\xB8\xAD"},
      {"a%2Bb+%25", "a+b %"},
      {"%E4%B8", std::nullopt},  // a cut sequence is no UTF-8
      {"%zz", std::nullopt},
      {"%", std::nullopt},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(AppDelegate::decodeFromPercentEscapeString(c.text), c.want);
  }

  orv::test::LogTail log;
  // One undecodable value drops only its own entry. Here "srcurl" goes and the other two stay.
  const Value decoded = AppDelegate::dictionaryByDecodeValue(
      Value::dict({{"username", "ann+lee"}, {"domain", "%E4%B8%AD"}, {"srcurl", "p%zz"}}));
  EXPECT_EQ(decoded, Value::dict({{"username", "ann lee"}, {"domain", "\xE4\xB8\xAD"}}));
  const std::string lines = log.take();
  // The log line carries the key and the raw value, joined by a dash.
  EXPECT_NE(lines.find("dictionaryByDecodeValue decode error:srcurl-p%zz"), std::string::npos) << lines;
}

}  // namespace
