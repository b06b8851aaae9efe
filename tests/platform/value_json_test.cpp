// Value semantics, its printed forms, and JSON both ways.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "platform/json.h"
#include "platform/value.h"
#include "support/process.h"

namespace orv::platform {
namespace {

// A copy shares storage with its source, so it is the same object. A value built again from the
// same parts is equal but a different object.
TEST(Value, IdentityIsSharedStorageAndEqualityIsDeep) {
  const Value a = Value::dict({{"k", Value::array({1, "x"})}});
  const Value copy = a;
  const Value rebuilt = Value::dict({{"k", Value::array({1, "x"})}});
  EXPECT_TRUE(a.isSameObject(copy));
  EXPECT_FALSE(a.isSameObject(rebuilt));
  EXPECT_EQ(a, rebuilt);
  EXPECT_TRUE(a["k"].isSameObject(copy["k"]));
  // Numbers compare by value across their kinds; other kinds never match.
  EXPECT_EQ(Value(1), Value(1.0));
  // A boolean counts as a number here, so true equals 1, while the string "1" does not.
  EXPECT_EQ(Value(true), Value(1));
  EXPECT_NE(Value("1"), Value(1));
  EXPECT_NE(Value(), Value(0));
  EXPECT_EQ(Value(), Value(nullptr));
}

// Reads never need a check first: a missing key, an index past the end or a read as the wrong type
// gives null or a fallback value.
TEST(Value, MissingKeysAndIndexesReadNullAndTypedReadsFallBack) {
  const Value d = Value::dict({{"n", 7}, {"s", "text"}});
  EXPECT_TRUE(d["absent"].isNull());
  // Indexing a number gives null too, so a chain of lookups can run through a value of an
  // unexpected kind.
  EXPECT_TRUE(d["n"][0].isNull());
  EXPECT_TRUE(Value::array({1})[5].isNull());
  EXPECT_EQ(d["n"].asInt(), 7);
  EXPECT_EQ(d["s"].asInt(), 0);
  // A typed read does not convert between text and numbers: 7 read as a string is empty, not "7".
  EXPECT_EQ(d["n"].asString(), "");
  // The fraction is cut off, not rounded.
  EXPECT_EQ(Value(2.9).asInt(), 2);
  // A double beyond the integer range stops at the limit; a plain cast of such a value would be
  // undefined behaviour in C++.
  EXPECT_EQ(Value(1e300).asInt(), INT64_MAX);
  EXPECT_TRUE(d.contains("s"));
  EXPECT_FALSE(d.contains("S"));
  EXPECT_EQ(d.count(), 2u);
  // Setting a key to null removes it. From {n, s} the first call leaves {s} and the second gives
  // {s, z}.
  const Value changed = d.with("n", Value()).with("z", 1);
  EXPECT_EQ(changed, Value::dict({{"s", "text"}, {"z", 1}}));
  EXPECT_EQ(d["n"].asInt(), 7);  // the original is untouched
}

TEST(Value, DictionariesIterateInSortedKeyOrder) {
  Value::Dict d;
  // The keys go in unsorted and mix digits with upper and lower case, to pin the exact order.
  for (const char* k : {"zeta", "Alpha", "beta", "alpha", "10", "9"}) d.emplace(k, 1);
  std::vector<std::string> keys;
  const Value sorted(d);
  for (const auto& [k, v] : sorted.asDict()) keys.push_back(k);
  // The order is by character code: digits, then capitals, then small letters. "10" comes before
  // "9" because '1' is less than '9'; keys are not compared as numbers.
  EXPECT_EQ(keys, (std::vector<std::string>{"10", "9", "Alpha", "alpha", "beta", "zeta"}));
}

TEST(Value, DescriptionUsesThePlatformsPrintedForms) {
  struct Case {
    Value v;
    const char* text;
  };
  // The texts are compared exactly, spaces included. Data is grouped by four bytes, so five bytes
  // print as "deadbeef 01". A string is bare on its own, but inside a container it is quoted when
  // it is empty or holds a space, punctuation or an escaped character, as against "abcXYZ09". A
  // nested container's opening bracket keeps its indentation even after "b =".
  const Case cases[] = {
      {Value(), "<null>"},
      {Value(true), "1"},
      {Value(-42), "-42"},
      {Value(0.1), "0.1"},
      {Value(2.0), "2"},
      {Value("plain text"), "plain text"},
      {Value::data({0xde, 0xad, 0xbe, 0xef, 0x01}), "<deadbeef 01>"},
      {Value::date(std::chrono::system_clock::from_time_t(1490616000)), "2017-03-27 12:00:00 +0000"},
      {Value::array({}), "(\n)"},
      {Value::array({1, "a b"}), "(\n    1,\n    \"a b\"\n)"},
      {Value::dict({{"b", Value::array({"x"})}, {"a key", "v/1.2:3-_$"}, {"plain", "abcXYZ09"}, {"e", ""}, {"u", "\u00e9\"\n"}}),
       "{\n    \"a key\" = \"v/1.2:3-_$\";\n    b =     (\n        x\n    );\n    e = \"\";\n    plain = abcXYZ09;\n"
       "    u = \"\\U00e9\\\"\\n\";\n}"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.v.description(), c.text);
}

TEST(Json, RoundTripsThroughPythonsJsonModule) {
  // The values sit at the edges of the format: text that needs escapes, the smallest 64-bit
  // integer, a fraction without an exact binary form, null, and empty containers.
  const Value v = Value::dict({{"s", "\u4e2d \"q\" / \\ \n"},
                               {"i", static_cast<long long>(INT64_MIN)},
                               {"d", 0.1},
                               {"b", false},
                               {"n", Value()},
                               {"a", Value::array({1, Value::array({}), Value::dict({})})}});
  for (const bool pretty : {false, true}) {
    const auto text = writeJson(v, JsonWriteOptions{pretty});
    ASSERT_TRUE(text);
    // The newline inside the string is written as an escape, so a raw one can only come from
    // pretty printing.
    EXPECT_EQ(pretty, text->find('\n') != std::string::npos);
    // Python acts as an independent reader, since a mistake shared by writeJson and readJson would
    // cancel out in a round trip between the two.
    const auto back = test::RunPython(
        "import json,sys\nv=json.load(sys.stdin)\nprint(json.dumps(v, sort_keys=True, ensure_ascii=False))", *text);
    ASSERT_EQ(back.status, 0) << *text;
    // Python's output has unescaped non-ASCII text and a newline at its end, and readJson must
    // accept both.
    EXPECT_EQ(readJson(back.output), v) << back.output;
    EXPECT_EQ(readJson(*text), v);
  }
  // This is 2^64 - 1, too large for a signed 64-bit integer, so it becomes a double. The largest
  // signed value in the next check stays exact.
  EXPECT_EQ(readJson("[18446744073709551615]")->asArray()[0].type(), Value::Type::kDouble);
  EXPECT_EQ(readJson("[9223372036854775807]")->asArray()[0].asInt(), INT64_MAX);
  // Beyond the 64-bit ranges json-c clamps; the text's own value is kept.
  EXPECT_EQ(readJson("[18448442744073709551615,-9223372036854775809,-9223372036854775808]"),
            Value::array({18448442744073709551615.0, -9223372036854775809.0, INT64_MIN}));
}

TEST(Json, ErrorsAreDefined) {
  struct ReadCase {
    const char* text;
    bool fragments;
  };
  // Most rows leave fragments off. The single-quoted 'x' has them on, so it is refused for its
  // quotes and not for being a fragment.
  for (const auto& c : std::vector<ReadCase>{{"", false},
                                             {"{", false},
                                             {"{\"a\":1,}", false},
                                             {"[1] [2]", false},
                                             {"'x'", true},
                                             {"\"fragment\"", false},
                                             {"12", false},
                                             {"[NaN]", false},
                                             {"{a:1}", false}}) {
    // A fresh error for each row keeps the code and message of an earlier row from satisfying the
    // checks.
    JsonError error;
    EXPECT_FALSE(readJson(c.text, JsonReadOptions{c.fragments}, &error)) << c.text;
    EXPECT_EQ(error.code, kJsonErrorCode) << c.text;
    EXPECT_FALSE(error.message.empty()) << c.text;
  }
  // The same text is refused in the table above; only the option differs.
  EXPECT_EQ(readJson("\"fragment\"", JsonReadOptions{true}), Value("fragment"));
  // A bare number ends with the text.
  EXPECT_EQ(readJson("12", JsonReadOptions{true}), Value(12));
  EXPECT_EQ(readJson("-1.5", JsonReadOptions{true}), Value(-1.5));
  // Allowing fragments loosens only what may stand at the top level. A second value or an unclosed
  // object is still an error.
  EXPECT_FALSE(readJson("1 2", JsonReadOptions{true}));
  EXPECT_FALSE(readJson("{\"a\":1", JsonReadOptions{true}));
  // Member numbers as their literal text, array numbers as numbers; escapes
  // and surrogate pairs decoded; the last of duplicate keys wins.
  EXPECT_EQ(readJson(R"({"p":1.50,"e":1E+2,"n":-0,"l":[7,2.5],"s":"\u00e9\ud83d\ude00\n","p":"x"})",
                     JsonReadOptions{.memberNumbersAsText = true}),
            Value::dict({{"p", "x"}, {"e", "1E+2"}, {"n", "-0"}, {"l", Value::array({7, 2.5})},
                         {"s", "\u00e9\U0001F600\n"}}));
  // A number at the top level is not a member of an object, so it stays a number even with
  // memberNumbersAsText.
  EXPECT_EQ(readJson("7", JsonReadOptions{.allowFragments = true, .memberNumbersAsText = true}), Value(7));
  // A surrogate pair json-c itself reads as U+FFFD is decoded in both readings.
  for (const bool asText : {false, true}) {
    // The first pair decodes as 0x10000 + (0x37 << 10) + 0x200 = 0x1DE00, the second in the same
    // way with 0x3D to 0x1F600. The second pair also has its hex digits in capitals.
    EXPECT_EQ(readJson(R"({"p":["\ud837\ude00","\uD83D\uDE00"]})", JsonReadOptions{.memberNumbersAsText = asText}),
              Value::dict({{"p", Value::array({"\U0001DE00", "\U0001F600"})}}));
  }
  // A name ends at an escaped NUL in both readings; a string value keeps it.
  for (const bool asText : {false, true}) {
    // The expected string is built with its length of 3, because a plain literal would end at the
    // NUL and compare as "c".
    EXPECT_EQ(readJson(R"({"a\u0000b":"c\u0000d"})", JsonReadOptions{.memberNumbersAsText = asText}),
              Value::dict({{"a", std::string("c\0d", 3)}}));
  }
  // Forms beyond JSON that json-c lets through are refused in that mode, read
  // from a heap copy of exactly the text's size so that AddressSanitizer sees
  // any look past its end.
  for (const char* beyond : {"{'a':1}", "{\"a\":{'b':2}}", "[{'a':\"x\"}]", "{\"a\":1,'b':2}", "{'a':1,\"b\":2}"}) {
    // strlen leaves out the terminating NUL, so the byte after the last character lies outside the
    // allocation.
    const std::vector<char> heap(beyond, beyond + std::strlen(beyond));
    for (const bool fragments : {false, true}) {
      JsonError error;
      EXPECT_FALSE(readJson(std::string_view(heap.data(), heap.size()),
                            JsonReadOptions{.allowFragments = fragments, .memberNumbersAsText = true}, &error))
          << beyond;
      EXPECT_EQ(error.code, kJsonErrorCode) << beyond;
    }
  }
  // White space around the value is not trailing content, unlike the second array in "[1] [2]".
  EXPECT_EQ(readJson(" [1] \n"), Value::array({1}));

  JsonError error;
  // A null at the top level is an error of its own, and its message must mention nil.
  EXPECT_FALSE(writeJson(nullptr, {}, &error));
  EXPECT_NE(error.message.find("nil"), std::string::npos);
  // Data, dates, NaN and infinity have no JSON form even inside an array. The string is refused
  // only because it stands at the top level without the fragment option.
  for (const Value& bad : {Value::array({Value::data({1})}), Value::array({Value::date({})}),
                           Value::array({std::nan("")}), Value::array({INFINITY}), Value("top-level string")}) {
    // The error is cleared on each turn, otherwise the code left by the previous value would pass
    // for this one's.
    error = {};
    EXPECT_FALSE(writeJson(bad, {}, &error)) << bad.description();
    EXPECT_EQ(error.code, kJsonErrorCode);
  }
  // With the second option set, the kind of top-level value refused above is written, with its
  // quotes.
  EXPECT_EQ(writeJson(Value("x"), JsonWriteOptions{false, true}), "\"x\"");
  EXPECT_EQ(writeJson(Value(), JsonWriteOptions{false, true}), "null");
}

}  // namespace
}  // namespace orv::platform
