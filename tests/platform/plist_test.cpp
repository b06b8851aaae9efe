// Property lists both ways against Python's plistlib, and the strict
// reader's refusals.
#include <gtest/gtest.h>

#include <string>

#include "platform/plist.h"
#include "support/process.h"

namespace orv::platform {
namespace {

// The same sample as `sample()` below, on the Python side.
constexpr const char* kPySample = R"PY(
import base64, datetime, plistlib, sys
SAMPLE = {
    "text": "a & <b> \"q\" 'a' ]]> \u00e9 \u4e2d\u6587 \U0001F600",
    "empty": "",
    "data": bytes(range(0, 256, 7)),
    "when": datetime.datetime(2017, 3, 27, 12, 0, 5),
    "nested": {"list": [1, -1, 0, {"deep": [True, False]}], "dict": {}},
    "emptyList": [],
    "min": -9223372036854775808,
    "max": 9223372036854775807,
    "real": 0.1,
    "big": 1e300,
    "neg": -2.5,
}
if mode == "xml":
    sys.stdout.write(plistlib.dumps(SAMPLE, fmt=plistlib.FMT_XML).decode())
elif mode == "binary":
    sys.stdout.write(base64.b64encode(plistlib.dumps(SAMPLE, fmt=plistlib.FMT_BINARY)).decode())
else:
    raw = sys.stdin.buffer.read()
    if mode == "check-binary":
        raw = base64.b64decode(raw)
    got = plistlib.loads(raw)
    print("same" if got == SAMPLE else repr(got))
)PY";

Value sample() {
  Value::Data bytes;
  // Gives 0, 7, 14 and so on up to 252, 37 bytes in all, to match range(0, 256, 7) in the script.
  for (int b = 0; b < 256; b += 7) bytes.push_back(static_cast<std::uint8_t>(b));
  // Must stay equal to SAMPLE in the script entry by entry, since both directions compare whole
  // values. The date 1490616005 is 2017-03-27 12:00:05 UTC, the same fields as the script's
  // datetime, which carries no zone. `min` and `max` are the int64 limits.
  return Value::dict({
      {"text", "a & <b> \"q\" 'a' ]]> \u00e9 \u4e2d\u6587 \U0001F600"},
      {"empty", ""},
      {"data", Value::data(bytes)},
      {"when", Value::date(std::chrono::system_clock::from_time_t(1490616005))},
      {"nested", Value::dict({{"list", Value::array({1, -1, 0, Value::dict({{"deep", Value::array({true, false})}})})},
                              {"dict", Value::Dict{}}})},
      {"emptyList", Value::Array{}},
      {"min", static_cast<long long>(INT64_MIN)},
      {"max", static_cast<long long>(INT64_MAX)},
      {"real", 0.1},
      {"big", 1e300},
      {"neg", -2.5},
  });
}

// Puts an assignment of `mode` ahead of the script, which reads `mode` without setting it. The
// text goes into Python source as it is, so it must not contain quotes or backslashes. The modes
// "xml" and "binary" ignore `input`; the others read it from stdin, and only "check-binary"
// decodes it from base64 first.
test::CommandResult python(const std::string& mode, std::string_view input = {}) {
  return test::RunPython("mode = \"" + mode + "\"\n" + kPySample, input);
}

TEST(Plist, ReadsWhatPlistlibWritesInXmlAndBinary) {
  const auto xml = python("xml");
  ASSERT_EQ(xml.status, 0);
  std::string error;
  const auto fromXml = readPlist(xml.output, &error);
  ASSERT_TRUE(fromXml) << error;
  EXPECT_EQ(*fromXml, sample()) << fromXml->description();
  EXPECT_EQ((*fromXml)["min"].type(), Value::Type::kInt);
  EXPECT_EQ((*fromXml)["real"].type(), Value::Type::kDouble);

  const auto bin = python("binary");
  ASSERT_EQ(bin.status, 0);
  // The script sends the binary list as base64 text, so it has to be decoded before reading. The
  // same readPlist() takes either form and is not told which one it gets.
  const auto bytes = base64Decode(bin.output);
  ASSERT_TRUE(bytes);
  const auto fromBinary = readPlist(std::string(bytes->begin(), bytes->end()), &error);
  ASSERT_TRUE(fromBinary) << error;
  EXPECT_EQ(*fromBinary, sample()) << fromBinary->description();
}

TEST(Plist, PlistlibReadsWhatWeWriteInXmlAndBinary) {
  const auto xml = writeXmlPlist(sample());
  ASSERT_TRUE(xml);
  // print() adds the newline. On a difference the script prints the value it got instead of
  // "same", so the failure shows what plistlib understood.
  EXPECT_EQ(python("check-xml", *xml).output, "same\n") << *xml;
  const auto bin = writeBinaryPlist(sample());
  ASSERT_TRUE(bin);
  const std::string b64 = base64Encode(Value::Data(bin->begin(), bin->end()));
  EXPECT_EQ(python("check-binary", b64).output, "same\n");
  // And our reader takes our own writing back unchanged.
  EXPECT_EQ(readPlist(*xml), sample());
  EXPECT_EQ(readPlist(*bin), sample());
}

TEST(Plist, WriterRefusesWhatAPropertyListCannotHold) {
  std::string error;
  // A null has no property list element, and one nested inside a container is enough to refuse the
  // whole value.
  EXPECT_FALSE(writeXmlPlist(Value::dict({{"a", Value()}}), &error));
  EXPECT_NE(error.find("cannot hold"), std::string::npos);
  EXPECT_FALSE(writeBinaryPlist(Value::array({Value()})));
}

TEST(Plist, MalformedDocumentsAreErrorsNeverPartialValues) {
  const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">";
  struct Case {
    const char* what;
    std::string body;
  };
  // Each body aims at one rule. The two integers are one step beyond int64, whose limits are
  // 9223372036854775807 and -9223372036854775808. `AQID` alone is valid base64 for 1, 2, 3, so it
  // is the `!!` that is refused, and in `A=ID` the padding stands before the end. U+D800 is half
  // of a surrogate pair and not a character, and FF and FE occur nowhere in UTF-8. The date
  // without a zone lacks its final Z.
  const Case cases[] = {
      {"empty text", ""},
      {"no plist element", "<?xml version=\"1.0\"?><dict/>"},
      {"truncated", head + "<dict><key>a</key><string>x</string>"},
      {"key without value", head + "<dict><key>a</key></dict></plist>"},
      {"two values for a key", head + "<dict><key>a</key><string>x</string><string>y</string></dict></plist>"},
      {"value without key", head + "<dict><string>x</string></dict></plist>"},
      {"unclosed string", head + "<dict><key>a</key><string>x</dict></plist>"},
      {"unknown element", head + "<foo>1</foo></plist>"},
      {"two root values", head + "<true/><false/></plist>"},
      {"text after the document", head + "<true/></plist>junk"},
      {"integer with trailing junk", head + "<integer>12abc</integer></plist>"},
      {"integer above int64", head + "<integer>9223372036854775808</integer></plist>"},
      {"integer below int64", head + "<integer>-9223372036854775809</integer></plist>"},
      {"empty integer", head + "<integer></integer></plist>"},
      {"real that is not a number", head + "<real>abc</real></plist>"},
      {"garbage date", head + "<date>garbage</date></plist>"},
      {"date without zone", head + "<date>2017-03-27T12:00:00</date></plist>"},
      {"bad base64", head + "<data>AQID!!</data></plist>"},
      {"misplaced padding", head + "<data>A=ID</data></plist>"},
      {"unknown entity", head + "<string>a &bogus; b</string></plist>"},
      {"reference to a surrogate", head + "<string>&#xD800;</string></plist>"},
      {"text that is not UTF-8", head + "<string>\xff\xfe</string></plist>"},
      {"stray text in an array", head + "<array>x<true/></array></plist>"},
      {"binary header only", "bplist00"},
  };
  for (const auto& c : cases) {
    // Fresh for each case, so a message left by an earlier one can't satisfy the second check.
    std::string error;
    EXPECT_FALSE(readPlist(c.body, &error)) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
  }
}

TEST(Plist, ReaderAcceptsTheDocumentForms) {
  const auto v = readPlist(
      "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!DOCTYPE plist>\n<!-- c -->\n<plist version=\"1.0\">\n"
      "<dict>\n\t<key>s</key><string/>\n\t<key>t</key><true></true>\n"
      "\t<key>h</key><integer>0x1F</integer>\n\t<key>c</key><string><![CDATA[<&>]]>&#233;&#x1F600;</string>\n"
      "\t<key>d</key><data>\n\tAQID\n\tBA==\n\t</data>\n\t<key>r</key><real> 1e3 </real>\n"
      "\t<key>a</key><array/>\n</dict>\n</plist>\n");
  ASSERT_TRUE(v);
  // `<string/>` gives empty text and 0x1F gives 31. The CDATA text and the two character
  // references join into one string, `&#233;` being é. Line breaks and tabs inside the data are
  // skipped: AQID gives 1, 2, 3 and BA== gives 4. The spaces around 1e3 are dropped as well.
  EXPECT_EQ(*v, Value::dict({{"s", ""},
                             {"t", true},
                             {"h", 31},
                             {"c", "<&>\u00e9\U0001F600"},
                             {"d", Value::data({1, 2, 3, 4})},
                             {"r", 1000.0},
                             {"a", Value::Array{}}}));
}

}  // namespace
}  // namespace orv::platform
