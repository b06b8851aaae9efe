// Text functions of the core: request values, GBK conversions against iconv,
// URL encoding against Python, splitting, versions, XML items, store files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "support/log_tail.h"
#include "support/process.h"
#include "support/store_env.h"
#include "workbench/context/text.h"

namespace {

// Takes over a heap string returned by the core: copies it and frees it. Null becomes nullopt,
// which keeps "no value" apart from an empty value.
std::optional<std::string> Take(char* text) {
  if (text == nullptr) return std::nullopt;
  std::string s(text);
  std::free(text);
  return s;
}

// Entries are parted by "&nxsp", so a lone "&" or "=" belongs to the value. A key counts only at
// the start of an entry and with "=" right behind it, which is why "name" is not found inside
// "username" or "namex".
TEST(RequestContent, KeysMatchOnlyAtEntryStartsFollowedByEquals) {
  // A value of exactly the maximum length. Before a separator, a longer value is cut to this size.
  // As the last entry, a value of this size is refused with null, and one byte less is the longest
  // that is returned.
  const std::string full(MAVLEN_REQ_CONTENT_MAX, 'v');
  struct Case {
    const char* name;
    std::string request;
    const char* key;
    std::optional<std::string> value;
  };
  // An empty value depends on its place: before a separator it gives an empty string, at the end
  // of the request it gives null. A key may itself end in "=", so "loginName=" matches
  // "loginName==bob" and yields "bob".
  const std::vector<Case> cases = {
      {"first entry", "username=alice&nxspmode=2", "username", "alice"},
      {"last entry", "username=alice&nxspmode=2", "mode", "2"},
      {"empty first value", "username=&nxspmode=2", "username", ""},
      {"empty last value", "username=alice&nxspmode=", "mode", std::nullopt},
      {"key ending in =", "loginName==bob&nxspmode=2", "loginName=", "bob"},
      {"key text inside a value", "pwd=xtokenEnable=1&nxspmode=2", "xtokenEnable", std::nullopt},
      {"key after a value holding it", "pwd=xtokenEnable=1&nxspxtokenEnable=0", "xtokenEnable", "0"},
      {"tail of a longer key", "username=u&nxspname=n", "name", "n"},
      {"head of a longer key", "namex=1&nxspname=n", "name", "n"},
      {"separator at the end", "mode=2&nxsp", "mode", "2"},
      {"no equals after the key", "mode&nxspx=1", "mode", std::nullopt},
      {"absent", "mode=2", "user", std::nullopt},
      {"empty request", "", "mode", std::nullopt},
      {"empty key", "=1", "", std::nullopt},
      {"utf-8 value unescaped", "name=\xe5\xbc\xa0 &=x&nxspy=1", "name", "\xe5\xbc\xa0 &=x"},
      {"long value before a separator is cut", "a=" + full + "xyz&nxspb=1", "a", full},
      {"longest last value", "b=1&nxspa=" + full.substr(1), "a", full.substr(1)},
      {"too long last value", "b=1&nxspa=" + full, "a", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Take(Mavlen_GetReqContent(c.request.c_str(), c.key)), c.value);
  }
  EXPECT_EQ(Mavlen_GetReqContent(nullptr, "a"), nullptr);
  EXPECT_EQ(Mavlen_GetReqContent("a=1", nullptr), nullptr);
}

// iconv's GBK bytes for a UTF-8 text; nullopt when iconv refuses it.
std::optional<std::string> IconvTo(const char* to, const char* from, const std::string& text) {
  // The text goes in through standard input, which spares it any shell quoting. A non-zero exit
  // status is the sign that iconv found a character it can't convert.
  const auto r = orv::test::RunCommand(std::string("iconv -f ") + from + " -t " + to + " 2>/dev/null", text);
  if (r.status != 0) return std::nullopt;
  return r.output;
}

// Every unified ideograph GBK maps, U+4E00 to U+9FA5, as UTF-8.
std::string AllIdeographs() {
  std::string text;
  // Code points in this range take three UTF-8 bytes, holding 4, 6 and 6 bits. U+4E2D gives E4, B8
  // and AD. The 20902 characters make 62706 bytes, so this text also tests a long input.
  for (unsigned cp = 0x4E00; cp <= 0x9FA5; ++cp) {
    text += static_cast<char>(0xE0 | (cp >> 12));
    text += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return text;
}

// For each text, iconv decides whether the conversion may succeed and which bytes it must give.
// The GBK result is then converted back and has to match both iconv and the starting text.
TEST(GbkConversion, AgreesWithIconvBothWays) {
  const std::vector<std::string> texts = {
      AllIdeographs(),
      "\xe4\xb8\xad\xe6\x96\x87\xe6\xb5\x8b\xe8\xaf\x95",  // CJK
      "plain ASCII 123 ~!@#",
      "\xe7\x94\xa8\xe6\x88\xb7 user\xef\xbc\x8c\xe3\x80\x82",  // mixed, full-width punctuation
      "\xe6\x96\x87\xf0\x9f\x98\x80",                          // an emoji: outside GBK
      "",
  };
  for (const auto& text : texts) {
    // The trace shows just the first 40 bytes, as the ideograph text would flood the output.
    SCOPED_TRACE(text.substr(0, 40));
    const auto expected = IconvTo("GBK", "UTF-8", text);
    char* gbk = nullptr;
    const uint32_t rc = Orvanta_API_Utf8ToGBK(text.c_str(), static_cast<uint32_t>(text.size()), &gbk);
    // Both sides must agree on refusal too: the emoji has no GBK form, so iconv fails and the
    // function must return non-zero.
    ASSERT_EQ(rc == 0, expected.has_value());
    if (!expected) {
      // A refused conversion leaves the output pointer null, so there is nothing to free on this
      // path.
      EXPECT_EQ(gbk, nullptr);
      continue;
    }
    EXPECT_EQ(std::string(gbk), *expected);
    char* back = nullptr;
    // Measuring with strlen works because neither byte of a two-byte GBK character is zero.
    ASSERT_EQ(Orvanta_API_GBKToUtf8(gbk, static_cast<uint32_t>(std::strlen(gbk)), &back), 0u);
    // The fallback text makes a failing iconv show up as a mismatch, where reading an empty
    // optional would throw.
    EXPECT_EQ(std::string(back), IconvTo("UTF-8", "GBK", *expected).value_or("iconv failed"));
    EXPECT_EQ(std::string(back), text);
    std::free(back);
    std::free(gbk);
  }
}

TEST(GbkConversion, LengthBoundsTheInputAndArgumentsAreChecked) {
  char* gbk = nullptr;
  // The input holds two characters of three bytes each. The length of 3 stops after the first,
  // which is D6 D0 in GBK.
  ASSERT_EQ(Orvanta_API_Utf8ToGBK("\xe4\xb8\xad\xe6\x96\x87", 3, &gbk), 0u);
  EXPECT_EQ(std::string(gbk), "\xd6\xd0");
  std::free(gbk);
  EXPECT_EQ(Orvanta_API_Utf8ToGBK(nullptr, 1, &gbk), 1u);
  EXPECT_EQ(Orvanta_API_Utf8ToGBK("a", 1, nullptr), 1u);
  EXPECT_EQ(Orvanta_API_GBKToUtf8(nullptr, 1, &gbk), 1u);
  // A lead byte without its trail byte is not GBK.
  char* utf8 = nullptr;
  EXPECT_EQ(Orvanta_API_GBKToUtf8("\xd6", 1, &utf8), 1u);
  EXPECT_EQ(utf8, nullptr);
}

// The text is converted to GBK first and its bytes are encoded afterwards, so one Chinese
// character gives two escapes: U+4E2D becomes %D6%D0, not the three escapes of its UTF-8 form.
TEST(GbkConversion, UrlEncodedGbkAgreesWithPython) {
  const std::vector<std::string> texts = {
      "\xe4\xb8\xad a@b.c",
      "\xe9\x83\xa8\xe9\x97\xa8/\xe7\xa0\x94\xe5\x8f\x91?x=1&y='(*)'~",
      "AZaz09-._",
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    // Python's quote leaves letters, digits and "_.-~" alone. The safe argument adds the
    // apostrophe, parentheses and asterisk, which the core's encoder copies as well.
    const auto python = orv::test::RunPython(
        "import sys, urllib.parse\n"
        "sys.stdout.write(urllib.parse.quote(sys.stdin.buffer.read().decode('utf-8').encode('gbk'), "
        "safe=\"'()*\"))\n",
        text);
    ASSERT_EQ(python.status, 0);
    char* encoded = nullptr;
    ASSERT_EQ(Orvanta_API_Utf8ToGBKandUrlEncode(text.c_str(), &encoded), 0u);
    EXPECT_EQ(std::string(encoded), python.output);
    std::free(encoded);
  }
  char* encoded = nullptr;
  // A character outside GBK fails the whole call, although the "x" before it could be encoded, and
  // no partial result is handed out.
  EXPECT_EQ(Orvanta_API_Utf8ToGBKandUrlEncode("x\xf0\x9f\x98\x80", &encoded), 1u);
  EXPECT_EQ(Orvanta_API_Utf8ToGBKandUrlEncode("", &encoded), 1u);
  EXPECT_EQ(encoded, nullptr);
}

// The limit is compared before a unit is written, not after. An escape begun one byte below the
// limit is still written in full and ends two bytes past it, so a destination needs two bytes more
// than its limit.
TEST(UrlEncode, CopiesUnreservedEncodesTheRestAndMayPassTheLimitByTwo) {
  struct Case {
    std::string text;
    uint32_t length;
    uint32_t limit;
    std::string written;
  };
  // Input ends at the given length or at a zero byte, whichever comes first: "ab", a zero and "cd"
  // with length 5 gives "ab". With a limit of 0 nothing is written.
  const std::vector<Case> cases = {
      {"Abc019", 6, 29, "Abc019"},
      {"a b@c", 5, 29, "a%20b%40c"},
      {"'()*-._~", 8, 29, "'()*-._~"},
      {"\x80\xff/", 3, 29, "%80%FF%2F"},
      {"@@@@", 4, 4, "%40%40"},  // 3 is below the limit: one more unit, 6 written
      {"abcdef", 6, 4, "abcd"},
      {"abcd", 2, 29, "ab"},
      {std::string("ab\0cd", 5), 5, 29, "ab"},
      {"abc", 3, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The largest limit used is 29. Two bytes of overrun and the marker checked after the output
    // make 32, so 40 bytes are enough.
    char dest[40];
    // The filler makes a stray write visible: the byte after the output must still be '#'.
    std::memset(dest, '#', sizeof dest);
    // A starting value that no case expects shows that the count is set even when nothing is
    // written.
    uint32_t written = 99;
    ASSERT_EQ(urlEncode(c.text.data(), c.length, dest, c.limit, &written), 0u);
    EXPECT_EQ(written, c.written.size());
    EXPECT_EQ(std::string(dest, written), c.written);
    EXPECT_EQ(dest[written], '#');  // no terminator
  }
  char dest[4];
  uint32_t written = 0;
  EXPECT_EQ(urlEncode(nullptr, 1, dest, 3, &written), 1u);
  EXPECT_EQ(urlEncode("a", 1, nullptr, 3, &written), 1u);
  EXPECT_EQ(urlEncode("a", 1, dest, 3, nullptr), 1u);
}

// White space at the end of the text is trimmed first, then empty pieces are skipped. The last
// allowed piece takes the rest with its separators: "a,b,c,d" with a maximum of 2 gives "a" and
// "b,c,d".
TEST(Split, PiecesSkipEmptiesHonourEscapesAndTheLastTakesTheRest) {
  struct Case {
    std::string text;
    const char* separators;
    int max;
    std::vector<std::string> pieces;
  };
  // A separator behind the escape character doesn't split, and the escape character stays in the
  // piece. Blanks before a piece are dropped, so "a,  b,c" with a maximum of 2 leaves "b,c".
  const std::vector<Case> cases = {
      {"a b  c \t\n", " ", 10, {"a", "b", "c"}},
      {",,a,,b,", ",", 10, {"a", "b"}},
      {"a,b;c", ",;", 10, {"a", "b", "c"}},
      {"a,b,c,d", ",", 2, {"a", "b,c,d"}},
      {"a,  b,c", ",", 2, {"a", "b,c"}},
      {"a,b", ",", 3, {"a", "b"}},
      {"  x y", " ", 1, {"x y"}},
      {"a\\,b,c", ",", 10, {"a\\,b", "c"}},
      {"", ",", 5, {}},
      {" \t ", ",", 5, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The splitter needs text it may change, because it trims in place, so each case works on its
    // own copy.
    std::string text = c.text;
    int count = -1;
    char** pieces = mSplit(text.data(), c.separators, c.max, &count, '\\');
    // The array is non-null even when there are no pieces, so null means refused arguments and not
    // an empty text.
    ASSERT_NE(pieces, nullptr);
    std::vector<std::string> got(pieces, pieces + count);
    EXPECT_EQ(got, c.pieces);
    // Freeing takes the address of the array pointer and sets it to null; the count must be the
    // one the splitter returned.
    mSplitFree(&pieces, count);
    EXPECT_EQ(pieces, nullptr);
  }
  std::string trailing = "a b \n";
  int count = 0;
  char** pieces = mSplit(trailing.data(), " ", 4, &count, '\\');
  EXPECT_STREQ(trailing.c_str(), "a b");  // trimmed in place
  mSplitFree(&pieces, count);
  // A value other than 0 shows that the count is reset when the text is null.
  count = 7;
  EXPECT_EQ(mSplit(nullptr, " ", 4, &count, '\\'), nullptr);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(mSplit(trailing.data(), " ", 4, nullptr, '\\'), nullptr);
}

TEST(VersionCheck, ByteWiseComparisonWithTheOldSeriesFloor) {
  struct Case {
    const char* offered;
    const char* own;
    uint32_t newer;
  };
  const std::vector<Case> cases = {
      {"2.2.1050", "1.0", 0}, {"2.2.1069", "1.0", 0},  {"2.2.1070", "1.0", 1}, {"2.2.11", "2.2.10", 1},
      {"2.2.10", "2.2.11", 0}, {"2.2.9", "2.2.10", 1}, {"3.0", "3.0", 0},       {"null", "1", 0},
      {"", "1", 0},           {nullptr, "1", 0},       {"3", nullptr, 0},
  };
  for (const auto& c : cases) {
    // The null checks are needed because a std::string can't be built from a null pointer.
    SCOPED_TRACE(std::string(c.offered ? c.offered : "(null)") + " vs " + (c.own ? c.own : "(null)"));
    EXPECT_EQ(Orvanta_API_CheckVersionUpdate(c.offered, c.own), c.newer);
  }
}

// The size includes the terminator: "abcd" is refused with 4 bytes and fits into 5. The first
// opening and the first closing tag count, so a closing tag that comes first makes the item
// missing.
TEST(XmlItem, ValueBetweenFirstTagsMustBeNonEmptyAndFit) {
  struct Case {
    const char* text;
    uint32_t size;
    std::optional<std::string> value;
  };
  const std::vector<Case> cases = {
      {"<r><ver>2.6</ver></r>", 16, "2.6"}, {"<ver></ver>", 16, std::nullopt},
      {"</ver>x<ver>", 16, std::nullopt},   {"<ver>abc", 16, std::nullopt},
      {"<ver>abcd</ver>", 4, std::nullopt}, {"<ver>abcd</ver>", 5, "abcd"},
      {"<ver>a</ver><ver>b</ver>", 16, "a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    char out[16] = {};
    const uint32_t rc = Orvanta_API_ParseXmlItem(c.text, "ver", out, c.size);
    EXPECT_EQ(rc == 0, c.value.has_value());
    if (c.value) {
      EXPECT_EQ(std::string(out), *c.value);
    }
  }
}

// The long text must stay out of the log; just the lines around it appear. An empty text logs
// nothing at all.
TEST(LongText, OnlyTheFramingLinesAreLogged) {
  orv::test::LogTail log;
  Orvanta_API_PrintLongStr("token-0123456789");
  Orvanta_API_PrintLongStr("");
  const std::string lines = log.take();
  EXPECT_NE(lines.find("=>Begin print log:"), std::string::npos) << lines;
  EXPECT_NE(lines.find("=>End print log."), std::string::npos) << lines;
  EXPECT_EQ(lines.find("token-0123456789"), std::string::npos) << lines;
  // The search starts behind the first hit, so a second framing line, which the empty text would
  // have caused, fails the test.
  EXPECT_EQ(lines.find("Begin print log:", lines.find("Begin print log:") + 1), std::string::npos);
}

// The contents cover a zero byte in the middle, an empty file and 70000 bytes, so a reader that
// stopped at a zero byte or after one small block would be noticed.
TEST(StoreFile, ReadsTheWholeFileTerminated) {
  const std::string dir = fsmtest::FreshDir("thirdapp");
  struct Case {
    const char* name;
    std::string bytes;
  };
  for (const Case& c : {Case{"text", "user=a\r\nsso=b\r\n"}, Case{"binary", std::string("a\0b", 3)},
                        Case{"empty", ""}, Case{"large", fsmtest::Pattern(70000)}}) {
    SCOPED_TRACE(c.name);
    const std::string path = dir + "/" + c.name;
    ASSERT_TRUE(fsmtest::StoreWrite(path, c.bytes));
    FSM_FileHandle* file = kvy_fopen(path.c_str(), "r");
    ASSERT_NE(file, nullptr);
    uint32_t count = 99;
    // The buffer belongs to the caller and is released with free. The file handle stays open, so
    // the caller closes it as well.
    char* data = Orvanta_Util_ReadThirdAppFile(file, &count);
    kvy_fclose(file);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(count, c.bytes.size());
    EXPECT_EQ(std::string(data, count), c.bytes);
    // The terminator lies one past the count and is not part of it. For an empty file the result
    // is still a buffer, holding just this byte.
    EXPECT_EQ(data[count], '\0');
    std::free(data);
  }
  uint32_t count = 0;
  EXPECT_EQ(Orvanta_Util_ReadThirdAppFile(nullptr, &count), nullptr);
}

}  // namespace
