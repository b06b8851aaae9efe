/*
 * Exercises the in-place and lookup helpers for C strings, mostly through tables of input and
 * expected result. The rows are checked with EXPECT, so one failing row does not hide the next.
 * Many of the functions write into the caller's storage, so the tests give them writable copies
 * and look at what remains up to the terminator. Edge rows sit one byte either side of a size
 * limit, which pins whether a size counts the terminator.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/tools/string_tools.h"

namespace {

// Takes the text by value so that the trim has a writable copy and the literals in the table stay
// intact. The string's own size does not change when the trim shortens the text, so the result is
// rebuilt from c_str() up to the first NUL.
std::string Trimmed(std::string text) {
  Tools_String_Trim(text.data());
  return text.c_str();
}

TEST(Trim, CutsAtLineEndAndStripsBlanksAndTabs) {
  struct Case {
    const char* in;
    const char* out;
  };
  // The text is cut at a line end before blanks are stripped: "\t x\n y\r" loses its CR, then
  // everything from the LF, and "\t x" is trimmed to "x". A line end at the very start therefore
  // leaves nothing, whatever follows it.
  const Case cases[] = {
      {"  a b \t\r\nmore", "a b"},
      {"\t x\n y\r", "x"},  // CR cut first, then LF
      {" \t ", ""},
      {"", ""},
      {"plain", "plain"},
      {"\r\n  x", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Trimmed(c.in), c.out) << c.in;
  Tools_String_Trim(nullptr);  // tolerated
}

TEST(SecretMask, ShowsAShortHeadAndTheLength) {
  // The visible head grows with the length: two characters show none, eight show two and 32 show
  // four. The number in parentheses is the full length of the secret, so log lines can still be
  // compared.
  EXPECT_EQ(Tools_String_MaskSecret("3f22566e1829942587bcfcac8f80f197"), "3fa8...(32)");
  EXPECT_EQ(Tools_String_MaskSecret("s9a8b7c6"), "s9...(8)");
  EXPECT_EQ(Tools_String_MaskSecret("s9"), "...(2)");
  EXPECT_EQ(Tools_String_MaskSecret(""), "...(0)");
}

TEST(SecretMask, MasksTheSecretValuesOfUrlsRequestsAndDocuments) {
  const std::string sid = "0123456789abcdef";
  // Secrets are found by parameter name, by XML tag and, after "/mdm/", by position in the path,
  // where no name marks them. Both "=" and "==" separate name from value, and user names such as
  // "alice" stay readable while user ids are masked.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"https://gw:443/getgatewaypolicy.html?UserID=u12345678&SessionID=" + sid + "&DeviceID=d1&",
       "https://gw:443/getgatewaypolicy.html?UserID=u1...(9)&SessionID=0123...(16)&DeviceID=d1&"},
      {"mavlenlogin.html?sessionid=" + sid, "mavlenlogin.html?sessionid=0123...(16)"},
      {"https://gw:8443/mdm/u12345678/" + sid + "/Mdm/x.html?a=1", "https://gw:8443/mdm/u1...(9)/0123...(16)/Mdm/x.html?a=1"},
      {"userName==alice&nxsppassword==secret-pw&nxspremember=1", "userName==alice&nxsppassword==se...(9)&nxspremember=1"},
      {"<userid>u1</userid><sessionid>" + sid + "</sessionid>", "<userid>...(2)</userid><sessionid>0123...(16)</sessionid>"},
      {"token=tok-123456 ticket=tkt-98765432", "token=to...(10) ticket=tkt-...(12)"},
      // Parameter names that only contain a secret's name are left alone.
      {"?MySessionID=x&SessionIDs=y&a=SessionID", "?MySessionID=x&SessionIDs=y&a=SessionID"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Tools_String_MaskUrlSecrets(c.in), c.out) << c.in;
  EXPECT_EQ(Tools_String_LogHead(std::string(100, 'x')), std::string(64, 'x') + "...(100 bytes)");
  // The text is cut before it is masked: 20 bytes hold the 11-byte tag and 9 digits, so the mask
  // reports 9 and not 16. The final count is that of the whole text, 11 + 16 + 12 = 39.
  EXPECT_EQ(Tools_String_LogHead("<sessionid>" + sid + "</sessionid>", 20), "<sessionid>01...(9)...(39 bytes)");
}

TEST(StrToJson, ReplacesYenSignsWithinTheBuffer) {
  const std::string yen = "\xc2\xa5", wide = "\xef\xbf\xa5";
  const std::string text = "a" + yen + "b" + yen + "c";  // 7 bytes
  const std::string both = "a" + wide + "b" + wide + "c";  // 9 bytes
  struct Case {
    unsigned bufferSize;
    std::string result;
  };
  // Each replacement adds one byte. After the first the text has 8 bytes and needs 9 with its
  // terminator; after the second it needs 10. Hence size 9 stops before the second sign and size 8
  // before the first.
  const Case cases[] = {
      {64, both},
      {10, both},                   // exactly room for the terminator
      {9, "a" + wide + "b"},        // second replacement does not fit: cut there
      {8, "a"},                     // not even the first one fits
      {7, text},                    // the text does not fit its own buffer: untouched
  };
  for (const auto& c : cases) {
    // The storage holds the text and its terminator even when the stated size is smaller. In the
    // row for 7 the terminator at index 7 lies past that size and becomes the guard that must
    // survive.
    std::string buf(std::max<size_t>(c.bufferSize, text.size() + 1), '#');
    std::memcpy(buf.data(), text.c_str(), text.size() + 1);
    const std::string guard = buf.substr(c.bufferSize);
    char* r = Tools_String_StrToJson(buf.data(), yen.c_str(), wide.c_str(), c.bufferSize);
    EXPECT_EQ(r, buf.data());
    EXPECT_EQ(std::string(buf.c_str()), c.result) << c.bufferSize;
    EXPECT_EQ(buf.substr(c.bufferSize), guard) << "wrote past " << c.bufferSize;
  }
}

TEST(StrToJson, LeavesTextAloneWhenReplacementIsShorterOrEmpty) {
  char text[32] = "aXXbXX";
  EXPECT_STREQ(Tools_String_StrToJson(text, "XX", "Y", sizeof text), "aXXbXX");
  EXPECT_STREQ(Tools_String_StrToJson(text, "XX", "", sizeof text), "aXXbXX");
  EXPECT_STREQ(Tools_String_StrToJson(text, "", "Y", sizeof text), "aXXbXX");
  // This call really changes the buffer, and the null check below relies on the new contents. Each
  // X is replaced once; searching the inserted text again would keep finding X.
  EXPECT_STREQ(Tools_String_StrToJson(text, "X", "XX", sizeof text), "aXXXXbXXXX");  // no rescan
  EXPECT_EQ(Tools_String_StrToJson(nullptr, "X", "Y", 8), nullptr);
  EXPECT_STREQ(Tools_String_StrToJson(text, nullptr, "Y", sizeof text), "aXXXXbXXXX");
}

TEST(ParseXmlItem, ExtractsTextBetweenFirstTags) {
  struct Case {
    const char* xml;
    const char* name;
    unsigned outSize;
    int result;
    const char* out;
  };
  const Case cases[] = {
      {"<r><ip>10.1.2.3</ip></r>", "ip", 64, 0, "10.1.2.3"},
      {"<ip></ip>", "ip", 1, 0, ""},
      {"<ip>1234</ip>", "ip", 5, 0, "1234"},
      {"<ip>1234</ip>", "ip", 4, 1, ""},   // text must be shorter than outSize
      {"<ip>1234", "ip", 64, 1, ""},       // no closing tag
      {"1234</ip>", "ip", 64, 1, ""},      // no opening tag
      {"</ip><ip>x", "ip", 64, 1, ""},     // closing tag before the opening one
      {"<ip>a</ip><ip>b</ip>", "ip", 64, 0, "a"},
  };
  for (const auto& c : cases) {
    char out[64] = "untouched";
    EXPECT_EQ(Tools_String_ParseXmlItem(c.xml, c.name, out, c.outSize), c.result) << c.xml;
    // The output is compared only after success, so the empty strings in the failing rows are mere
    // fillers.
    if (c.result == 0) {
      EXPECT_STREQ(out, c.out) << c.xml;
    }
  }
  // The document is well formed and "x" fits the output, so the name length alone causes the
  // failure. The limit lies between 255 and 256 characters.
  const std::string longName(256, 'n');
  const std::string xml = "<" + longName + ">x</" + longName + ">";
  char out[8];
  EXPECT_EQ(Tools_String_ParseXmlItem(xml.c_str(), longName.c_str(), out, sizeof out), 1);
  const std::string okName(255, 'n');
  const std::string okXml = "<" + okName + ">x</" + okName + ">";
  EXPECT_EQ(Tools_String_ParseXmlItem(okXml.c_str(), okName.c_str(), out, sizeof out), 0);
  EXPECT_STREQ(out, "x");
  EXPECT_EQ(Tools_String_ParseXmlItem(nullptr, "a", out, sizeof out), 1);
}

TEST(Ltoa, FormatsOrRefusesWhatDoesNotFit) {
  struct Case {
    long value;
    unsigned size;
    int result;
    const char* text;
  };
  // The size includes the terminator: "-42" needs 4 bytes, and LONG_MIN needs 21 for its sign, 19
  // digits and NUL, which presumes a 64-bit long. A refusal leaves an empty string, except with
  // size 0, where not even a terminator fits and the null text skips the comparison.
  const Case cases[] = {
      {0, 2, 0, "0"}, {-42, 4, 0, "-42"}, {-42, 3, -1, ""}, {12345, 5, -1, ""},
      {LONG_MIN, 21, 0, "-9223372036854775808"}, {7, 0, -1, nullptr},
  };
  for (const auto& c : cases) {
    char buf[32] = "junk";
    EXPECT_EQ(Tools_ltoa(c.value, buf, c.size), c.result) << c.value << "/" << c.size;
    if (c.text != nullptr) {
      EXPECT_STREQ(buf, c.text);
    }
  }
  EXPECT_EQ(Tools_ltoa(1, nullptr, 8), -1);
}

TEST(CaseInsensitive, CompareAndSearch) {
  EXPECT_EQ(Tools_String_Strnicmp("HeLLo", "hello", 5), 0);
  EXPECT_EQ(Tools_String_Strnicmp("abcX", "ABCy", 3), 0);
  EXPECT_LT(Tools_String_Strnicmp("abcX", "ABCy", 4), 0);  // 'x' < 'y' after folding
  EXPECT_EQ(Tools_String_Strnicmp("B", "a", 1), 'b' - 'a');
  // '[' lies between 'Z' and 'a', so the direction of folding decides the sign: lower case gives
  // -6, upper case would give +26.
  EXPECT_EQ(Tools_String_Strnicmp("[", "a", 1), '[' - 'a');  // letters fold to lower case
  EXPECT_EQ(Tools_String_Strnicmp("ab", "ab", 10), 0);       // common terminator
  EXPECT_GT(Tools_String_Strnicmp("abc", "ab", 10), 0);
  EXPECT_EQ(Tools_String_Strnicmp(nullptr, "a", 1), 0);
  EXPECT_EQ(Tools_String_Strnicmp("a", "b", 0), 0);

  const char* hello = "Hello";
  EXPECT_EQ(Tools_String_StriStr(hello, "LL"), hello + 2);
  EXPECT_EQ(Tools_String_StriStr(hello, "LO"), hello + 3);
  EXPECT_EQ(Tools_String_StriStr(hello, ""), hello);
  EXPECT_EQ(Tools_String_StriStr(hello, "lox"), nullptr);
  EXPECT_EQ(Tools_String_StriStr(hello, "helloo"), nullptr);
  EXPECT_EQ(Tools_String_StriStr(nullptr, "a"), nullptr);

  EXPECT_EQ(Tools_String_StrCmp(nullptr, nullptr), 0);
  // One null pointer gives 1 on either side, even against "", so this result says "different" and
  // carries no order.
  EXPECT_EQ(Tools_String_StrCmp(nullptr, ""), 1);
  EXPECT_EQ(Tools_String_StrCmp("", nullptr), 1);
  EXPECT_EQ(Tools_String_StrCmp("a", "a"), 0);
  EXPECT_LT(Tools_String_StrCmp("a", "b"), 0);

  char text[] = "mixed Case 123 z";
  Tools_uppercase(text);
  EXPECT_STREQ(text, "MIXED CASE 123 Z");
  EXPECT_EQ(Tools_String_GetLocalEndian(), 0);
}

TEST(Realloc, GrowsZeroFilledOrRefuses) {
  // Exactly three bytes without a NUL, so the five zeros expected after "abc" must come from the
  // call.
  char* old = static_cast<char*>(std::malloc(3));
  std::memcpy(old, "abc", 3);
  void* grown = nullptr;
  // After this succeeds the test goes on with the new block alone and does not touch or free the
  // old pointer again.
  ASSERT_EQ(Tools_realloc_s(old, 3, &grown, 8), 0);
  ASSERT_NE(grown, nullptr);
  EXPECT_EQ(std::memcmp(grown, "abc\0\0\0\0\0", 8), 0);

  void* same = nullptr;
  // Success does not imply a new block: the output stays null and the caller keeps using the old
  // one.
  EXPECT_EQ(Tools_realloc_s(grown, 8, &same, 4), 0);  // not smaller: nothing changes
  EXPECT_EQ(same, nullptr);

  void* fresh = nullptr;
  ASSERT_EQ(Tools_realloc_s(nullptr, 0, &fresh, 5), 0);
  EXPECT_EQ(std::memcmp(fresh, "\0\0\0\0\0", 5), 0);
  std::free(fresh);

  // Result 2 covers a missing output, a new size of zero and an old pointer and size that disagree
  // about whether a block exists. A refused call leaves the block with the caller, so it is freed
  // once at the end.
  EXPECT_EQ(Tools_realloc_s(grown, 8, nullptr, 16), 2);
  EXPECT_EQ(Tools_realloc_s(grown, 8, &same, 0), 2);
  EXPECT_EQ(Tools_realloc_s(grown, 0, &same, 16), 2);
  EXPECT_EQ(Tools_realloc_s(nullptr, 8, &same, 16), 2);
  std::free(grown);
}

}  // namespace
