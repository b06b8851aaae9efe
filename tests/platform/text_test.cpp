// The platform's string rules, as tables.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>

#include "platform/text.h"

namespace orv::platform {
namespace {

TEST(Text, NumberReadsFollowThePlatformsRules) {
  struct Case {
    const char* s;
    bool b;
    long long integer;
    int i;
    double d;
  };
  // Reads take the longest numeric start and ignore the rest. "\t\n 3.75e2x" is 3 as an integer,
  // which stops at the point, but 375 as a double, which honours the exponent. "0x1F" stops after
  // its zero, and "1e" drops the unfinished exponent. Integers out of range clamp to the limits of
  // their own width: 2147483648 survives integerValue but becomes 2147483647 in intValue. A bool
  // needs a nonzero number or a word such as "YES" or "T", so "000" and ".5" are false.
  const Case cases[] = {
      {"", false, 0, 0, 0},
      {"0", false, 0, 0, 0},
      {"1", true, 1, 1, 1},
      {"  42abc", true, 42, 42, 42},
      {"-7", true, -7, -7, -7},
      {"+0009", true, 9, 9, 9},
      {"-0", false, 0, 0, 0},
      {"000", false, 0, 0, 0},
      {"YES", true, 0, 0, 0},
      {"yes", true, 0, 0, 0},
      {"true", true, 0, 0, 0},
      {"T", true, 0, 0, 0},
      {"no", false, 0, 0, 0},
      {"false", false, 0, 0, 0},
      {"0x1F", false, 0, 0, 0},
      {"\t\n 3.75e2x", true, 3, 3, 375},
      {".5", false, 0, 0, 0.5},
      {"1e", true, 1, 1, 1},
      {"abc12", false, 0, 0, 0},
      {"9223372036854775807", true, INT64_MAX, 2147483647, 9223372036854775807.0},
      {"99999999999999999999", true, INT64_MAX, 2147483647, 1e20},
      {"-99999999999999999999", true, INT64_MIN, -2147483647 - 1, -1e20},
      {"2147483648", true, 2147483648LL, 2147483647, 2147483648.0},
      {"- 5", false, 0, 0, 0},
      {"inf", false, 0, 0, 0},
      {"nan", false, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.s);
    EXPECT_EQ(boolValue(c.s), c.b);
    EXPECT_EQ(integerValue(c.s), c.integer);
    EXPECT_EQ(intValue(c.s), c.i);
    EXPECT_DOUBLE_EQ(doubleValue(c.s), c.d);
    EXPECT_FLOAT_EQ(floatValue(c.s), static_cast<float>(c.d));
  }
  // A double out of range becomes infinity, unlike the integers, which clamp.
  EXPECT_TRUE(std::isinf(doubleValue("1e999")));
}

TEST(Text, SearchesCountUtf16UnitsAndAnEmptyNeedleIsNeverFound) {
  struct Case {
    const char* hay;
    const char* needle;
    bool ci;
    Range r;
  };
  // The expected ranges are location and length in UTF-16 units, not bytes: the needle in the
  // Chinese row is at 1, although three UTF-8 bytes come before it. An empty Range stands for not
  // found, which the contains check below relies on.
  const Case cases[] = {
      {"hello", "", false, {}},
      {"", "", false, {}},
      {"hello", "ll", false, {2, 2}},
      {"hello", "LL", false, {}},
      {"hello", "LL", true, {2, 2}},
      {"\U0001F600ab", "a", false, {2, 1}},     // the emoji is two units
      {"\u4e2d\u6587x", "\u6587", false, {1, 1}},
      {"abc", "abcd", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.hay) + " / " + c.needle);
    EXPECT_EQ(rangeOf(c.hay, c.needle, c.ci), c.r);
    // contains takes no case flag, so it is compared only on the case-sensitive rows. The row that
    // finds "LL" in "hello" by ignoring case would contradict it.
    if (!c.ci) {
      EXPECT_EQ(contains(c.hay, c.needle), c.r.location != kNotFound);
    }
  }
  // 1 + 1 + 1 + 2 units, where the UTF-8 text has 1 + 2 + 3 + 4 = 10 bytes.
  EXPECT_EQ(utf16Length("a\u00e9\u4e2d\U0001F600"), 5u);
  EXPECT_EQ(utf16Length("\xff"), 1u);  // a bad byte is one replacement unit
  // Two units from position 1 cover both halves of the emoji, so it comes back as one whole
  // character.
  EXPECT_EQ(substringWithRange("a\U0001F600b", {1, 2}), "\U0001F600");
  // A range may start at the very end if it is empty. The next one would end at 4 in a text of 3
  // units, and gives no value instead of a shortened string.
  EXPECT_EQ(substringWithRange("abc", {3, 0}), "");
  EXPECT_FALSE(substringWithRange("abc", {2, 2}));
  EXPECT_EQ(fromUtf16(toUtf16("mixed \u00e9 \U0001F600")), "mixed \u00e9 \U0001F600");
}

TEST(Text, ComparisonsCaseInsensitiveAndNumeric) {
  using O = Ordering;
  struct Case {
    const char* a;
    const char* b;
    O ci;
    O numeric;
  };
  // The numeric order compares runs of digits by value: in "1.10" and "1.9" it sees 10 after 9,
  // where the plain order sees '1' before '9'. Leading zeros do not count, so "v007" equals "v7".
  // It still minds letter case by default, which puts "abc" after "ABC".
  const Case cases[] = {
      {"abc", "ABC", O::kSame, O::kDescending},
      {"abc", "abd", O::kAscending, O::kAscending},
      {"10.3", "9.0", O::kAscending, O::kDescending},
      {"10.3", "10.3", O::kSame, O::kSame},
      {"10.3", "10.3.1", O::kAscending, O::kAscending},
      {"1.10", "1.9", O::kAscending, O::kDescending},
      {"v007", "v7", O::kAscending, O::kSame},
      {"file2", "file10", O::kDescending, O::kAscending},
      {"", "a", O::kAscending, O::kAscending},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(caseInsensitiveCompare(c.a, c.b), c.ci);
    EXPECT_EQ(numericCompare(c.a, c.b), c.numeric);
  }
  EXPECT_EQ(numericCompare("FILE2", "file10", true), O::kAscending);
  // As plain text "10.3" would come first, because '1' sorts before '8'.
  EXPECT_EQ(compareVersions("8.0", "10.3"), O::kAscending);
}

TEST(Text, PercentEscapingByCharacterSet) {
  const std::string raw = "a b&c=d/e?f#g\u00e9~";
  // The sets differ in what they leave alone. A query keeps the question mark, a path escapes it,
  // and the alphanumeric set escapes even the tilde. A character outside ASCII is escaped byte by
  // byte, so the accented e becomes %C3%A9.
  EXPECT_EQ(percentEscape(raw, UrlCharset::kQuery), "a%20b&c=d/e?f%23g%C3%A9~");
  EXPECT_EQ(percentEscape(raw, UrlCharset::kPath), "a%20b&c=d/e%3Ff%23g%C3%A9~");
  EXPECT_EQ(percentEscape(raw, UrlCharset::kAlphanumeric), "a%20b%26c%3Dd%2Fe%3Ff%23g%C3%A9%7E");
  // Brackets and colons stay as they are in a host, so an IPv6 literal passes unchanged. In a user
  // name the at sign and the colon are escaped, because they separate the parts of a URL's
  // authority.
  EXPECT_EQ(percentEscape("[::1]:8", UrlCharset::kHost), "[::1]:8");
  EXPECT_EQ(percentEscape("u@x:y", UrlCharset::kUser), "u%40x%3Ay");
  // Lowercase hex digits are accepted, although escaping writes uppercase ones.
  EXPECT_EQ(percentUnescape("a%20b%C3%A9%2f"), "a b\u00e9/");
  EXPECT_FALSE(percentUnescape("%zz"));
  // One hex digit after the percent sign is too few. The whole call then gives no value, not the
  // part that was readable.
  EXPECT_FALSE(percentUnescape("abc%2"));
  EXPECT_FALSE(percentUnescape("%ff"));  // not UTF-8
}

TEST(Text, MarkupEscapingLeavesQuotesUnlessAsked) {
  const std::string raw = "a&b<c>d\"e'\u00e9&amp;";
  // Text that is already escaped is escaped again: the closing &amp; turns into &amp;amp;. Callers
  // must therefore escape a string exactly once.
  EXPECT_EQ(markupEscape(raw), "a&amp;b&lt;c&gt;d\"e'\u00e9&amp;amp;");
  // The flag adds the double quote only; the apostrophe stays as it is.
  EXPECT_EQ(markupEscape(raw, true), "a&amp;b&lt;c&gt;d&quot;e'\u00e9&amp;amp;");
  EXPECT_EQ(markupEscape(""), "");
}

TEST(Text, DatesFormatInLocalTimeWithThePatternLetters) {
  const auto when = std::chrono::system_clock::from_time_t(1490616005) + std::chrono::milliseconds(123);
  EXPECT_EQ(formatDate(when, "yyyy-MM-dd HH:mm:ss.SSS Z", 0), "2017-03-27 12:00:05.123 +0000");
  // The last argument is an offset in seconds: 12:00 plus eight hours is 20:00, which h and a
  // write as 8 PM. Quoted text is copied literally, and two single quotes give one.
  EXPECT_EQ(formatDate(when, "yy/M/d h:mm a EEE MMM 'at' ''", 8 * 3600), "17/3/27 8:00 PM Mon Mar at '");
  EXPECT_EQ(formatDate(when, "EEEE, MMMM d", -5 * 3600), "Monday, March 27");
  // The week-based year moves to the next year from the Sunday of the week
  // that holds 1 January.
  const struct {
    std::time_t at;
    const char* text;
  } weekYears[] = {{1798372800, "2027-12-27"}, {1798286400, "2026-12-26"}, {1672488000, "2022-12-31"},
                   {1490616005, "2017-03-27"}};
  for (const auto& w : weekYears) {
    // Only the year moves, while month and day stay those of the calendar. 27 December 2026 is the
    // Sunday of the week that holds 1 January 2027, so it reads 2027-12-27; the Saturday before it
    // still reads 2026.
    EXPECT_EQ(formatDate(std::chrono::system_clock::from_time_t(w.at), "YYYY-MM-dd", 0), w.text) << w.at;
  }
  const char* old = std::getenv("TZ");
  // Copied before setenv runs, because changing the variable may invalidate the pointer that
  // getenv returned.
  const std::string saved = old ? old : "";
  setenv("TZ", "Asia/Shanghai", 1);
  tzset();
  EXPECT_EQ(formatLocalDate(when, "yyyyMMddHHmmss Z"), "20170327200005 +0800");
  // A TZ that was not set is removed again rather than left as an empty string, which the C
  // library treats differently.
  if (old) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
  tzset();
}

// Sets TZ for the scope, back as it was at its end.
class ScopedZone {
 public:
  // Changes the environment of the whole process, so it suits code with no other thread reading
  // the time zone. tzset makes the C library take up the new value.
  explicit ScopedZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) saved_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ScopedZone() {
    if (saved_) setenv("TZ", saved_->c_str(), 1); else unsetenv("TZ");
    tzset();
  }

 private:
  // Has no value when TZ was not set, which tells the destructor to unset it. It holds a copy,
  // since setenv may invalidate what getenv returned.
  std::optional<std::string> saved_;
};

TEST(Text, DatesNameWeekdaysMonthsAndHalvesInTheChosenLocale) {
  ScopedZone zone("UTC");
  // 2017-03-26 was a Sunday.
  const auto sunday = std::chrono::system_clock::from_time_t(1490529600);  // 12:00
  const struct {
    int days;
    const char* shortZh;
    const char* longZh;
    const char* longEn;
  } week[] = {{0, "周日", "星期日", "Sunday"}, {1, "周一", "星期一", "Monday"},  {2, "周二", "星期二", "Tuesday"},
              {3, "周三", "星期三", "Wednesday"}, {4, "周四", "星期四", "Thursday"}, {5, "周五", "星期五", "Friday"},
              {6, "周六", "星期六", "Saturday"}};
  for (const auto& d : week) {
    // Steps of 24 hours stay at noon because UTC has no clock changes, so the weekday moves on by
    // exactly one.
    const auto when = sunday + std::chrono::hours(24 * d.days);
    EXPECT_EQ(formatLocalDate(when, "EEE", "zh-CN"), d.shortZh);
    EXPECT_EQ(formatLocalDate(when, "EEEE", "zh-CN"), d.longZh);
    EXPECT_EQ(formatLocalDate(when, "EEEE", "en-US"), d.longEn);
    // English stays the default, and an unknown locale reads as English.
    EXPECT_EQ(formatLocalDate(when, "EEE"), std::string(d.longEn).substr(0, 3));
    EXPECT_EQ(formatLocalDate(when, "EEEE", "fr-FR"), d.longEn);
  }
  // Noon already belongs to the afternoon half, and h writes it as 12, not 0. The next check, an
  // hour earlier, falls in the morning half.
  EXPECT_EQ(formatLocalDate(sunday, "MMM d a h", "zh-CN"), "3月 26 下午 12");
  EXPECT_EQ(formatLocalDate(sunday - std::chrono::hours(1), "MMMM a", "zh-CN"), "3月 上午");
  EXPECT_EQ(formatLocalDate(sunday, "MMMM a"), "March PM");
}

TEST(Text, LocalDatesParseToTheirMomentOrNothing) {
  ScopedZone zone("Europe/Berlin");
  // The first two moments are 82800 seconds apart, 23 hours instead of 24, because the clocks go
  // forward during 26 March. The offset must therefore be the one valid at the parsed time, not
  // one fixed for the zone.
  const struct {
    const char* text;
    const char* pattern;
    std::optional<std::time_t> at;
  } cases[] = {
      {"2017-03-27", "yyyy-MM-dd", 1490565600},              // midnight, summer time (+0200)
      {"2017-03-26", "yyyy-MM-dd", 1490482800},              // the day of the change, still winter time
      {"2016-12-31 23:59", "yyyy-MM-dd HH:mm", 1483225140},  // +0100
      {"2017-3-5", "yyyy-MM-dd", 1488668400},                // single digits read too
      {"2017-03-27 12", "yyyy-MM-dd", std::nullopt},         // text left over
      {"2017-03", "yyyy-MM-dd", std::nullopt},                // text missing
      {"2017/03/27", "yyyy-MM-dd", std::nullopt},             // other separators
      {"2017-02-30", "yyyy-MM-dd", std::nullopt},             // no such day
      {"2017-13-01", "yyyy-MM-dd", std::nullopt},
      {"2017-03-27 24:00", "yyyy-MM-dd HH:mm", std::nullopt},
      {"", "yyyy-MM-dd", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto got = parseLocalDate(c.text, c.pattern);
    // Stops at a mismatch, so that once got has a value, c.at is known to have one too and may be
    // dereferenced.
    ASSERT_EQ(got.has_value(), c.at.has_value());
    if (got) {
      EXPECT_EQ(std::chrono::system_clock::to_time_t(*got), *c.at);
    }
  }
}

TEST(Text, CalendarComponentsAreLocal) {
  ScopedZone zone("Asia/Shanghai");
  // 2017-03-26 23:30 UTC is Monday 07:30 in Shanghai.
  const auto when = std::chrono::system_clock::from_time_t(1490571000);
  // The fourth number is the weekday counted from Sunday as 1, so Monday is 2 here and the Sunday
  // below is 1.
  EXPECT_EQ(localComponents(when), (CalendarComponents{2017, 3, 27, 2, 7, 30, 0}));
  // Nested inside the first zone. Destruction runs in reverse order, so this one puts Shanghai
  // back before the outer one restores the original setting.
  ScopedZone utc("UTC");
  EXPECT_EQ(localComponents(when), (CalendarComponents{2017, 3, 26, 1, 23, 30, 0}));
  // 23 hours before 23:30 is 00:30 of the same day, while one hour after it is already the 27th.
  EXPECT_TRUE(localComponents(when).sameDay(localComponents(when - std::chrono::hours(23))));
  EXPECT_FALSE(localComponents(when).sameDay(localComponents(when + std::chrono::hours(1))));
}

}  // namespace
}  // namespace orv::platform
