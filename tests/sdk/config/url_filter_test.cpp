// URL access decisions, the URL splitting and the rule matching.
#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "config_fixture.h"
#include "sdk/config/config.h"
#include "sdk/config/url_filter.h"

namespace orv::sdk::test {
namespace {

// Builds a policy from one case and publishes it in place of the last one. The count is taken from
// the vector before the vector is moved into the policy; read after the move, its size could not
// be relied on.
void Install(uint32_t defaultAction, std::vector<ORVANTA_URL_ACCESS_S> rules) {
  auto p = std::make_shared<ORVANTA_POLICY_CFG_S>();
  p->ulUrlDefaultAction = defaultAction;
  p->ulUrlAccessNum = static_cast<uint32_t>(rules.size());
  p->urlAccessList = std::move(rules);
  config::PublishPolicy(std::move(p));
}

TEST(UrlSplit, AddressPartAndPort) {
  struct Case {
    const char* url;
    const char* address;  // null: the split fails
    uint64_t port;
  } cases[] = {
      {"http://intranet/app", "intranet/app", 80},
      {"https://intranet/app", "intranet/app", 443},
      {"HTTPS://Intranet/App", "Intranet/App", 443},
      {"HtTp://h/x", "h/x", 80},
      {"host/h", "host/h", 80},
      {"hello.corp/a", "hello.corp/a", 80},  // no scheme, begins with h
      {"http://h:8080/a/b", "h/a/b", 8080},
      {"https://h:8443/a?x=1", "h/a", 8443},
      {"http://h/a#frag", "h/a", 80},
      {"http://h/a:99/b", "h/a:99/b", 80},  // ":" after the first slash is no port
      {"http://h:81", "h", 81},             // ends in its port digits
      {"h:82?q", "h", 82},
      {"http://h:123456789012/a", "h/a", 80},  // too many digits: default port
      {"http://h:80/p:1?q", "h/p:1", 80},
      {"http://?x", nullptr, 0},
      {"http://", nullptr, 0},
      {"", nullptr, 0},
      {":80/a", nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    ORVANTA_URL_PARSE_S parsed;
    Orvanta_ParseUrl(c.url, &parsed);
    ORVANTA_URL_PARTS_S parts;
    const int rc = Orvanta_CreateUrlByParsedParam(&parsed, &parts);
    // URLs without a host are refused with 1. The address is released here just when the split
    // unexpectedly succeeded, since parts has no initial values and must not be read after a
    // failure.
    if (c.address == nullptr) {
      EXPECT_EQ(rc, 1);
      if (rc == 0) free(parts.pcAddress);
      continue;
    }
    ASSERT_EQ(rc, 0);
    EXPECT_STREQ(parts.pcAddress, c.address);
    EXPECT_EQ(parts.ulPort, c.port);
    // A successful split hands the caller a heap block, which is given back with free once per
    // case.
    free(parts.pcAddress);
  }
}

// The matcher answers 0 for a match and 1 for none. A pattern without a star must cover the whole
// text apart from trailing slashes: "host" takes "host//", but "any" does not take "anything".
// "any" is plain text at this level; its special meaning shows only in the filter's decisions
// below.
TEST(UrlMatch, AddressPatterns) {
  struct Case {
    const char* text;
    const char* pattern;
    int result;
  } cases[] = {
      {"a.corp/x", "*", 0},
      {"a.corp/x", "*.corp/*", 0},
      {"a.corp/", "*.corp", 0},
      {"a.corp.evil/", "*.corp", 1},
      {"a.corp/x.corp/", "*.corp", 0},  // the suffix may also appear earlier
      {"intranet/app/x", "intranet/*", 0},
      {"intranet", "intranet/*", 0},
      {"intranet2/", "intranet/*", 1},
      {"intranet/x/app/", "intranet/*/app", 0},  // later pieces anywhere after the previous
      {"intranet/x/app/y", "intranet/*/app", 1},
      {"ab/xb/", "a*b", 0},
      {"any", "any", 0},
      {"anything", "any", 1},
      {"host//", "host", 0},
      {"", "*", 1},
      {"x", "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " ~ " + c.pattern);
    EXPECT_EQ(Orvanta_UtilURLCharMatch(c.text, c.pattern), c.result);
  }
  // Trailing slashes shrink to one and a missing one is added, so "a" and "a//" both give "a/". A
  // text ending in a star gets none and loses the one it has. The result is a new string that the
  // caller frees.
  struct Norm {
    const char* in;
    const char* out;
  } norms[] = {{"a", "a/"}, {"a//", "a/"}, {"a*", "a*"}, {"a*/", "a*"}, {"/", "//"}, {"//", "//"}};
  for (const Norm& n : norms) {
    char* out = Orvanta_CompleteUrl(n.in);
    ASSERT_NE(out, nullptr);
    EXPECT_STREQ(out, n.out) << n.in;
    free(out);
  }
}

// A port counts only as a full low-high range with both ends included: 443 lies in "0-443", 8443
// does not. "h:80" matches nothing here while "h" without a port does. Reversed, half-written or
// non-numeric ranges fail, and port 0 fails even against "0-65535".
TEST(UrlMatch, RulesWithPortRanges) {
  struct Case {
    const char* address;
    uint64_t port;
    const char* rule;
    int result;
  } cases[] = {
      {"h/", 443, "h:0-443", 0},       {"h/", 8443, "h:0-443", 1},
      {"h/", 0, "h:0-65535", 1},       {"h/", 80, "h:80", 1},
      {"h/", 80, "h", 0},              {"h/", 80, "h:80-80", 0},
      {"h/", 80, "h:90-80", 1},        {"h/", 80, "h:1-", 1},
      {"h/", 80, "h:1-a", 1},          {"h/", 80, "h:-80", 1},
      {"h/", 80, "h:a-80", 1},         {"h/", 80, ":0-100", 1},
      {"h/", 80, "h:0-0", 1},          {"h/", 80, "*:0-65535", 0},
      {"x/", 65535, "*:0-65535", 0},   {"h/", 80, "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.rule) + " port " + std::to_string(c.port));
    EXPECT_EQ(Orvanta_UtilUrlAndPortMatch(c.address, c.port, c.rule), c.result);
  }
}

// The filter returns the deciding action itself, so a rule with action 5 yields 5. An "any" rule
// replaces the default while the value in force still equals that default: with default 1 and
// "any" actions 1 then 0, the first changes nothing and the second gives 0; with 0 then 1, the
// first gives 0 and the second comes too late.
TEST_F(ConfigTest, FilterDecisions) {
  struct Case {
    const char* what;
    uint32_t defaultAction;
    std::vector<ORVANTA_URL_ACCESS_S> rules;
    const char* url;
    int result;
  } cases[] = {
      {"static resource with query", 1, {}, "http://h/a/b.js?x=1", 0},
      {"fragment is checked", 1, {}, "http://h/a/b.js#x", 1},
      {"static upper-case extension is checked", 1, {}, "http://h/a/b.JS", 1},
      {"no rules: default deny", 1, {}, "http://h/a", 1},
      {"no rules: default permit", 0, {}, "http://h/a", 0},
      {"wildcard rule", 1, {{"*:0-65535", 0}}, "http://h/a", 0},
      {"first matching rule decides", 0, {{"h/*:0-65535", 1}, {"*:0-65535", 0}}, "http://h/a", 1},
      {"any denies unmatched", 0, {{"any:0-65535", 1}, {"ok/*:0-65535", 0}}, "http://x/a", 1},
      {"other rule beats any", 0, {{"any:0-65535", 1}, {"ok/*:0-65535", 0}}, "http://ok/a", 0},
      {"first any against default decides", 1, {{"any:0-65535", 0}, {"any:0-65535", 1}}, "http://x/", 0},
      {"any equal to default is replaced", 1, {{"any:0-65535", 1}, {"any:0-65535", 0}}, "http://x/", 0},
      {"port range", 1, {{"h:0-443", 0}}, "https://h/", 0},
      {"port out of range", 1, {{"h:0-443", 0}}, "https://h:8443/", 1},
      {"port without range", 1, {{"h:80", 0}}, "http://h/", 1},
      {"upper-case scheme", 1, {{"h/a:443-443", 0}}, "HTTPS://h/a", 0},
      {"other permit value returned", 0, {{"h:0-65535", 5}}, "http://h/", 5},
      {"unsplittable url permits", 1, {}, "http://", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Install(c.defaultAction, c.rules);
    EXPECT_EQ(Orvanta_SDK_URLAccessFilter(c.url), c.result);
  }
  // A count above the rules held counts only those held.
  auto p = std::make_shared<ORVANTA_POLICY_CFG_S>();
  p->ulUrlDefaultAction = 1;
  // Three rules are declared and none is held, so a walk bounded by the count alone would read
  // past the end of the list.
  p->ulUrlAccessNum = 3;
  config::PublishPolicy(p);
  EXPECT_EQ(Orvanta_SDK_URLAccessFilter("http://h/"), 1);
  // No URL or no policy permits.
  EXPECT_EQ(Orvanta_SDK_URLAccessFilter(nullptr), 0);
  config::PublishPolicy(nullptr);
  EXPECT_EQ(Orvanta_SDK_URLAccessFilter("http://h/"), 0);
}

// Eight readers ask while this thread swaps the policy 3000 times. As each policy denies the
// probe, an answer other than 1 means that a reader met a missing or half-changed policy.
TEST_F(ConfigTest, FilterSurvivesConcurrentPolicyChanges) {
  // Every policy denies the probe URL: by default, by one rule, or by the
  // last of 500 rules.
  auto doc = [](int count) {
    // Without rules the default action 1 denies; with rules the default is 0, so the denial must
    // come from the last rule. For 500 rules, r0.test to r498.test miss first.
    std::string d = "<p><black_and_white_defaultaction>" + std::string(count == 0 ? "1" : "0") +
                    "</black_and_white_defaultaction><black_and_white_num>" +
                    std::to_string(count) + "</black_and_white_num>";
    for (int i = 0; i < count; ++i) {
      const bool last = i + 1 == count;
      d += "<black_and_white_url>" + (last ? std::string("probe.test/*:0-65535")
                                           : "r" + std::to_string(i) + ".test:0-65535") +
           "</black_and_white_url><black_and_white_type>1</black_and_white_type>";
    }
    return d + "</p>";
  };
  const std::string docs[] = {doc(0), doc(1), doc(500)};
  std::string first = docs[2];
  // A policy must be in force before the first reader starts, because without one the filter
  // answers 0, which would be counted as wrong.
  ASSERT_EQ(Orvanta_SDK_Config_ParsePolicy(first.data()), 0);
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::atomic<long> decisions{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < 8; ++t) {
    workers.emplace_back([&] {
      while (!stop.load()) {
        if (Orvanta_SDK_URLAccessFilter("http://probe.test/x") != 1) wrong.fetch_add(1);
        decisions.fetch_add(1);
      }
    });
  }
  for (int round = 0; round < 3000; ++round) {
    // The parser takes a writable buffer, so each round hands it a fresh copy and the documents
    // stay as they were built.
    std::string text = docs[round % 3];
    ASSERT_EQ(Orvanta_SDK_Config_ParsePolicy(text.data()), 0);
  }
  stop.store(true);
  // The workers use this function's locals by reference, so they must have ended before the
  // counters are judged and the locals go.
  for (auto& w : workers) w.join();
  EXPECT_EQ(wrong.load(), 0);
  // Without a single decision the zero in wrong would prove nothing.
  EXPECT_GT(decisions.load(), 0);
}

}  // namespace
}  // namespace orv::sdk::test
