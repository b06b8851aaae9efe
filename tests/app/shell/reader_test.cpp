// The tolerant reader of the cores' replies: standard JSON as it stands
// (member numbers as their literal text), the rewrites only for text that is
// not JSON, {"ret": "0"} when nothing reads.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "app/shell/channel.h"
#include "platform/json.h"
#include "support/log_tail.h"
#include "support/process.h"

namespace {

using orv::app::shell::dictionaryByHandleJsonString;
using orv::platform::Value;

// Python's json module reads 500 generated replies; ours must agree, with
// member numbers as their literal text.
TEST(TolerantReader, StandardRepliesMatchPythonsReading) {
  // Needs python3 on the path. The last argument is the number of replies, checked again after the
  // loop.
  const auto oracle = orv::test::RunCommand("python3 " ORV_TEST_DATA_DIR "/json_oracle.py 20261213 500");
  ASSERT_EQ(oracle.status, 0);
  std::istringstream lines(oracle.output);
  std::string line;
  int cases = 0;
  while (std::getline(lines, line)) {
    // Each output line is itself JSON, holding a reply and its expected reading. The platform's
    // own reader unpacks it, so the tolerant reader is not used to judge itself.
    const auto entry = orv::platform::readJson(line);
    ASSERT_TRUE(entry.has_value()) << line;
    const std::string& text = (*entry)["text"].asString();
    EXPECT_EQ(dictionaryByHandleJsonString(text), (*entry)["expected"]) << text;
    ++cases;
  }
  // Without this count, empty or shortened output would pass with few or no comparisons.
  EXPECT_EQ(cases, 500);
}

TEST(TolerantReader, NonStandardAndBrokenTexts) {
  struct Case {
    const char* name;
    // Nullopt stands for no text at all. It gives the same result as an empty text but logs a
    // different line.
    std::optional<std::string> text;
    Value expected;
  };
  const Value refused = Value::dict({{"ret", "0"}});
  // Only numbers that are direct members become text: "p" keeps "1.50" with its zero, while the
  // list keeps 1 and 2.5 as numbers. A bare 7 is valid JSON and is returned as a number, not
  // refused.
  const Case cases[] = {
      {"member numbers keep their text", std::string(R"({"a":"x","n":5,"p":1.50,"l":[1,2.5,true,null]})"),
       Value::dict({{"a", "x"}, {"n", "5"}, {"p", "1.50"}, {"l", Value::array({1, 2.5, true, nullptr})}})},
      {"a time text stays readable", std::string(R"({"t":"10:30, ok","n":1})"),
       Value::dict({{"t", "10:30, ok"}, {"n", "1"}})},
      {"secplattitle with bare names, apostrophes, <br\\> and \\'",
       std::string(R"({secplattitle:'Notice',content:'line1<br\>it\'s',名字:'张三',count:5})"),
       Value::dict({{"secplattitle", "Notice"}, {"content", "line1\nit's"}, {"名字", "张三"}, {"count", "5"}})},
      {"a single-quoted name goes through the rewrites", std::string("{'a':1}"), Value::dict({{"a", "1"}})},
      {"no text", std::nullopt, refused},
      {"empty text", std::string(""), refused},
      {"garbage", std::string("<html>502</html>"), refused},
      {"bare number", std::string("7"), Value(7)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Created anew for each case, so the lines found below belong to this case.
    orv::test::LogTail log;
    EXPECT_EQ(dictionaryByHandleJsonString(c.text), c.expected);
    const std::string lines = log.take();
    // The text is tested before it is dereferenced, as the case without text expects the same
    // refused value.
    if (c.expected == refused && c.text) {
      EXPECT_NE(lines.find("Orvanta JSON_ERROR old:" + *c.text), std::string::npos) << lines;
    }
    if (!c.text) {
      EXPECT_NE(lines.find("dictionaryByHandleJsonString error oldStr is nil"), std::string::npos);
    }
  }
}

}  // namespace
