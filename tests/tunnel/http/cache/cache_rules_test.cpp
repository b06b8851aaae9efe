// Cache rules without a transfer: dates, pairs and cacheability.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/process.h"
#include "tunnel/http/http_cache.h"

namespace {

using orv::httpcache::Attr;
using orv::httpcache::Cacheable;
using orv::httpcache::Freshness;
using orv::httpcache::ParseMode;
using orv::httpcache::ParsePairs;
using orv::httpcache::ReadDate;

// The dates are joined one per line and piped to Python, which prints one epoch second per line;
// the same text is built from ReadDate, so a single string comparison covers the whole list.
TEST(CacheDate, ReadsRfc1123DatesLikePythonsEmailUtils) {
  // The inputs vary letter case, one-digit day and time fields, zone names and signed offsets. An
  // offset is subtracted to reach GMT: 10:00 at +0130 is 08:30 GMT, and 10:00 at -0545 is 15:45
  // GMT.
  const std::vector<std::string> dates = {
      "Sun, 06 Nov 1994 08:49:37 GMT", "Mon, 03 Jan 2000 00:00:00 GMT", "Tue, 29 Feb 2028 23:59:59 UT",
      "Wed, 31 Dec 2025 12:00:00 EST", "Thu, 10 Jul 2025 01:02:03 PDT", "Fri, 11 Apr 2025 10:00:00 +0130",
      "Sat, 12 Apr 2025 10:00:00 -0545", "sun, 6 jan 2030 5:6:7 CDT",
  };
  std::string input;
  for (const auto& d : dates) input += d + "\n";
  const auto ref = orv::test::RunPython(
      "import sys, email.utils\n"
      "for l in sys.stdin.read().splitlines():\n"
      "    print(int(email.utils.mktime_tz(email.utils.parsedate_tz(l))))\n",
      input);
  // Stop here if the interpreter failed, because its output would then be no reference to compare
  // with.
  ASSERT_EQ(ref.status, 0);
  std::string ours;
  for (const auto& d : dates) {
    auto t = ReadDate(d);
    // This must be an ASSERT, since the next line dereferences the optional.
    ASSERT_TRUE(t.has_value()) << d;
    ours += std::to_string(*t) + "\n";
  }
  EXPECT_EQ(ours, ref.output);
  // Fixed numbers back up the comparison, so these two results do not depend on Python's reading.
  EXPECT_EQ(ReadDate("Sun, 06 Nov 1994 08:49:37 GMT"), 784111777);
  EXPECT_EQ(ReadDate("Mon, 03 Jan 2000 00:00:00 GMT"), 946857600);  // January stays January
}

TEST(CacheDate, MilitaryZonesAndRejectedForms) {
  const int64_t gmt = *ReadDate("Sun, 06 Nov 1994 08:49:37 GMT");
  struct Case {
    const char* zone;
    int hoursEast;
  };
  for (const Case& c : {Case{"A", -1}, Case{"I", -9}, Case{"K", -10}, Case{"M", -12}, Case{"N", 1}, Case{"Y", 12}}) {
    EXPECT_EQ(ReadDate(std::string("Sun, 06 Nov 1994 08:49:37 ") + c.zone), gmt - c.hoursEast * 3600) << c.zone;
  }
  for (const char* bad : {
           "Sun, 06 Nov 1994 08:49:37 Z",        // not one of the names
           "Sun, 06 Nov 1994 08:49:37 J",        // no J zone
           "Sun, 06 Nov 1994 08:49:37 CET",      // unknown name
           "Sun, 06 Nov 1994 08:49:37 +01",      // short offset
           "Sun, 06 Nov 1994 08:49:37 +01a0",    // malformed digits
           "Sun, 06 Nov 1994 08:49:37",          // no zone
           "Sun, 06 Foo 1994 08:49:37 GMT",      // no such month
           "06 Nov 1994 08:49:37 GMT",           // no weekday
           "Sunday, 06-Nov-94 08:49:37 GMT",     // RFC 850 form
           "Sun Nov  6 08:49:37 1994",           // asctime form
           "Sun, 06 Nov 1994 25:49:37 GMT",      // hour out of range
           "Thu, 01 Jan 1970 00:00:00 +0100",    // before 1970
           "0", "-1", ""}) {
    // A rejected date is an empty optional, not zero or a negative time. The 1970 entry parses to
    // -3600 once its offset is applied, which is why it belongs in this list.
    EXPECT_FALSE(ReadDate(bad).has_value()) << bad;
  }
}

TEST(CachePairs, HeaderAndAttributeModesWithTheirLimits) {
  // Lines with no colon, an empty name or an empty value are dropped without failing the parse.
  // The split is at the first colon, so the ETag keeps its inner one, and outer blanks are trimmed
  // while the blank inside "x y" stays.
  auto h = ParsePairs("HTTP/1.1 200 OK\r\nDate:  x y \r\nNoSep\r\n: v\r\nn:\r\nETag: \"a:b\"\r\n\r\n", ParseMode::kHeader);
  ASSERT_TRUE(h.has_value());
  std::vector<std::pair<std::string, std::string>> got;
  for (const Attr& a : *h) got.emplace_back(a.name, a.value);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{{"Date", "x y"}, {"ETag", "\"a:b\""}}));

  // Both comma and semicolon separate attributes here. "public" has no equals sign and "x=" has no
  // value, so neither yields a pair. Quotes stay in the stored value, and ReadMaxAge is what sees
  // past them.
  auto a = ParsePairs("public, max-age=\"60\"; s-maxage = 5,x=", ParseMode::kAttribute);
  ASSERT_TRUE(a.has_value());
  ASSERT_EQ(a->size(), 2u);
  EXPECT_EQ((*a)[0].name, "max-age");
  EXPECT_EQ((*a)[0].value, "\"60\"");
  EXPECT_EQ((*a)[1].name, "s-maxage");
  EXPECT_EQ(orv::httpcache::ReadMaxAge((*a)[0].value), 60);

  // The longest accepted name is 31 characters and the longest value 127. One more makes the whole
  // parse fail instead of dropping that pair, so a single oversized header also makes a response
  // uncacheable in the table below.
  EXPECT_TRUE(ParsePairs(std::string(31, 'n') + ": v", ParseMode::kHeader).has_value());
  EXPECT_FALSE(ParsePairs(std::string(32, 'n') + ": v", ParseMode::kHeader).has_value());
  EXPECT_TRUE(ParsePairs("n: " + std::string(127, 'v'), ParseMode::kHeader).has_value());
  EXPECT_FALSE(ParsePairs("n: " + std::string(128, 'v'), ParseMode::kHeader).has_value());
  // The text ends at a zero byte.
  auto z = ParsePairs(std::string("A: 1\n\0B: 2", 11), ParseMode::kHeader);
  // The explicit length carries the zero byte and the text behind it into the string; built from
  // the bare literal, it would stop at the zero and B would never reach the parser.
  ASSERT_TRUE(z.has_value());
  EXPECT_EQ(z->size(), 1u);
}

TEST(CacheRules, CacheabilityOfHeaderBlocks) {
  const std::string date = "Date: Sun, 06 Nov 1994 08:49:37 GMT\r\n";
  // One hour after the Date above, so both lie in 1994. The rows expecting true with this Expires
  // show that Cacheable does not turn a response down for having expired by now.
  const std::string later = "Sun, 06 Nov 1994 09:49:37 GMT";
  struct Case {
    const char* what;
    std::string headers;
    int kind;
    const char* url;
    long code;
    bool cacheable;
  };
  // Most rows change one thing from the plain 200. A forbidding directive wins over a permitting
  // one beside it, as in "public, no-cache", and an unreadable Expires refuses the response
  // instead of being ignored.
  const Case cases[] = {
      {"plain 200", date, KVY_HTTP_REQ_GET, "http://h/a", 200, true},
      {"HEAD too", date, KVY_HTTP_REQ_HEAD, "http://h/a", 200, true},
      {"POST never", date, KVY_HTTP_REQ_POST, "http://h/a", 200, false},
      {"custom method never", date, KVY_HTTP_REQ_CUSTOM, "http://h/a", 200, false},
      {"410 kept", date, KVY_HTTP_REQ_GET, "http://h/a", 410, true},
      {"404 without Expires", date, KVY_HTTP_REQ_GET, "http://h/a", 404, false},
      {"404 with Expires", date + "Expires: " + later + "\r\n", KVY_HTTP_REQ_GET, "http://h/a", 404, true},
      {"query without Expires", date, KVY_HTTP_REQ_GET, "http://h/a?x", 200, false},
      {"query with public", date + "Cache-Control: public\r\n", KVY_HTTP_REQ_GET, "http://h/a?x", 200, true},
      {"query with Expires", date + "Expires: " + later + "\r\n", KVY_HTTP_REQ_GET, "http://h/a?x", 200, true},
      {"no-store", date + "Cache-Control: max-age=5, no-store\r\n", KVY_HTTP_REQ_GET, "http://h/a", 200, false},
      {"no-cache", date + "Cache-Control: public, no-cache\r\n", KVY_HTTP_REQ_GET, "http://h/a", 200, false},
      {"Pragma no-cache", date + "Pragma: no-cache\r\n", KVY_HTTP_REQ_GET, "http://h/a", 200, false},
      {"max-age 0", date + "Cache-Control: max-age=0\r\n", KVY_HTTP_REQ_GET, "http://h/a", 200, false},
      {"Content-Range", date + "Content-Range: bytes 0-1/2\r\n", KVY_HTTP_REQ_GET, "http://h/a", 206, false},
      {"unreadable Date", "Date: yesterday\r\n", KVY_HTTP_REQ_GET, "http://h/a", 200, false},
      {"unreadable Expires", date + "Expires: 0\r\n", KVY_HTTP_REQ_GET, "http://h/a", 200, false},
      {"value of 128", date + "X-Long: " + std::string(128, 'v') + "\r\n", KVY_HTTP_REQ_GET, "http://h/a", 200,
       false},
      {"no URL", date, KVY_HTTP_REQ_GET, "", 200, false},
  };
  for (const Case& c : cases) {
    // A new Freshness for each row keeps values read from one block out of the next.
    Freshness f;
    const std::string block = "HTTP/1.1 " + std::to_string(c.code) + " X\r\n" + c.headers + "\r\n";
    EXPECT_EQ(Cacheable(block, c.kind, c.url, c.code, &f), c.cacheable) << c.what;
  }

  Freshness f;
  ASSERT_TRUE(Cacheable("HTTP/1.1 200 OK\r\n" + date +
                            "Cache-Control: max-age=\"90\"\r\nETag: \"e1\"\r\nLast-Modified: Sat, 05 Nov 1994 "
                            "08:00:00 GMT\r\nExpires: " +
                            later + "\r\n\r\n",
                        KVY_HTTP_REQ_GET, "http://h/a", 200, &f));
  // The quotes are gone from max-age because it is a number, but the ETag keeps its own and
  // Last-Modified stays as text: these are validators, to be sent back exactly as the origin wrote
  // them.
  EXPECT_EQ(f.date, 784111777);
  EXPECT_EQ(f.maxAge, 90);
  EXPECT_EQ(f.etag, "\"e1\"");
  EXPECT_EQ(f.lastModified, "Sat, 05 Nov 1994 08:00:00 GMT");
  // max-age wins over Expires; without a date it gives no expiry at all.
  EXPECT_EQ(orv::httpcache::ExpiryOf(f), 784111777 + 90);
  f.date = 0;
  // Expires is still set in f, yet it is not used as a fallback while max-age is positive.
  EXPECT_EQ(orv::httpcache::ExpiryOf(f), 0);
  f.maxAge = 0;
  // With max-age at zero, Expires decides and the missing date no longer matters: 784111777 + 3600
  // = 784115377.
  EXPECT_EQ(orv::httpcache::ExpiryOf(f), 784111777 + 3600);
}

}  // namespace
