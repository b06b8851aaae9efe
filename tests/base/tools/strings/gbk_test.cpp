#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/tools/string_tools.h"
#include "helpers.h"
#include "support/process.h"

namespace {

using orv::test::RunCommand;
using orv::test::UnitsFromLe;

// Every two-byte code, in code order, as one GBK text.
std::string AllTwoByteCodes() {
  std::string text;
  for (int lead = 0x81; lead <= 0xFE; ++lead) {
    for (int trail = 0x40; trail <= 0xFE; ++trail) {
      if (trail == 0x7F) continue;
      text += static_cast<char>(lead);
      text += static_cast<char>(trail);
    }
  }
  return text;
}

std::vector<uint16_t> ToUcs2(const std::string& gbk, int* result) {
  std::vector<uint16_t> units(gbk.size() + 1, 0);
  *result = Orvanta_StrConv_Gbk2Unicode(gbk.c_str(), units.data(),
                                        static_cast<unsigned>(units.size() * 2), 0);
  units.resize(*result > 0 ? static_cast<size_t>(*result) / 2 : 0);
  return units;
}

std::string ToGbk(std::vector<uint16_t> units, int* result) {
  units.push_back(0);
  std::string out(units.size() * 2 + 2, '\0');
  *result = Orvanta_StrConv_Unicode2Gbk(units.data(), out.data(),
                                        static_cast<unsigned>(out.size()), 0);
  out.resize(*result > 0 ? static_cast<size_t>(*result) : 0);
  return out;
}

// The whole table both ways, against ICU run now (so the checked-in table
// cannot drift from the converter it was generated from).
TEST(Gbk, AllCodesBothWaysMatchIcuAndTheTable) {
  const std::string gbk = AllTwoByteCodes();
  ASSERT_EQ(gbk.size(), 2 * orv::tools::kGbkCodeCount);
  auto icu = RunCommand("uconv -f gb18030 -t utf-16le --callback stop", gbk);
  ASSERT_EQ(icu.status, 0);
  const std::vector<uint16_t> expected = UnitsFromLe(icu.output);
  ASSERT_EQ(expected.size(), orv::tools::kGbkCodeCount);

  const auto byCode = orv::tools::GbkTableByCode();
  const auto byUnit = orv::tools::GbkTableByUnit();
  ASSERT_EQ(byCode.size(), orv::tools::kGbkCodeCount);
  ASSERT_EQ(byUnit.size(), orv::tools::kGbkCodeCount);
  for (size_t i = 0; i < expected.size(); ++i) {
    const unsigned code = (static_cast<unsigned char>(gbk[2 * i]) << 8) |
                          static_cast<unsigned char>(gbk[2 * i + 1]);
    ASSERT_EQ(byCode[i].gbk, code);
    ASSERT_EQ(byCode[i].ucs, expected[i]) << std::hex << "code " << code;
  }

  int result = 0;
  const std::vector<uint16_t> units = ToUcs2(gbk, &result);
  ASSERT_EQ(result, static_cast<int>(2 * orv::tools::kGbkCodeCount));
  for (size_t i = 0; i < expected.size(); ++i) {
    ASSERT_EQ(units[i], expected[i]) << std::hex << "code " << byCode[i].gbk;
  }
  EXPECT_EQ(ToGbk(units, &result), gbk);

  // The reverse table, unit by unit, including the units' sort order.
  for (const auto& pair : byUnit) {
    const std::string bytes = ToGbk({pair.ucs}, &result);
    ASSERT_EQ(result, 2) << std::hex << pair.ucs;
    ASSERT_EQ((static_cast<unsigned char>(bytes[0]) << 8) | static_cast<unsigned char>(bytes[1]),
              pair.gbk);
  }
}

TEST(Gbk, WholeTextToUtf8MatchesIcu) {
  const std::string gbk = "GBK: " + AllTwoByteCodes() + " end";
  auto icu = RunCommand("uconv -f gb18030 -t utf-8 --callback stop", gbk);
  ASSERT_EQ(icu.status, 0);
  char* utf8 = nullptr;
  ASSERT_EQ(Tools_String_GBKToUtf8(gbk.c_str(), static_cast<unsigned>(gbk.size()), &utf8), 0);
  ASSERT_NE(utf8, nullptr);
  EXPECT_TRUE(std::string(utf8) == icu.output);
  std::free(utf8);
}

// Codes on which converters disagree, pinned to ICU's mapping.
TEST(Gbk, DisputedCodesFollowIcu) {
  struct Case {
    uint16_t code;
    uint16_t unit;
  };
  const Case cases[] = {
      {0xA6D9, 0xE78D}, {0xA6DA, 0xE78E}, {0xA6DB, 0xE78F}, {0xA6DC, 0xE790}, {0xA6DD, 0xE791},
      {0xA6DE, 0xE792}, {0xA6DF, 0xE793}, {0xA6EC, 0xE794}, {0xA6ED, 0xE795}, {0xA6F3, 0xE796},
      {0xFE59, 0xE81E}, {0xFE61, 0xE826}, {0xFE66, 0xE82B}, {0xFE67, 0xE82C}, {0xFE6D, 0xE832},
      {0xFE7E, 0xE843}, {0xFE90, 0xE854}, {0xFEA0, 0xE864}, {0xFE51, 0xE816}, {0xFE52, 0xE817},
      {0xFE53, 0xE818}, {0xFE6C, 0xE831}, {0xFE76, 0xE83B}, {0xFE91, 0xE855}, {0xA8BC, 0x1E3F},
  };
  for (const auto& c : cases) {
    const std::string gbk = {static_cast<char>(c.code >> 8), static_cast<char>(c.code & 0xFF)};
    int result = 0;
    const auto units = ToUcs2(gbk, &result);
    ASSERT_EQ(result, 2) << std::hex << c.code;
    EXPECT_EQ(units[0], c.unit) << std::hex << c.code;
    EXPECT_EQ(ToGbk({c.unit}, &result), gbk) << std::hex << c.code;
  }
}

TEST(Gbk, MixedTextAndInvalidCodes) {
  int result = 0;
  const auto units = ToUcs2("a\xb0\xa1z", &result);
  EXPECT_EQ(result, 6);
  EXPECT_EQ(units, (std::vector<uint16_t>{'a', 0x554A, 'z'}));
  EXPECT_EQ(ToGbk(units, &result), "a\xb0\xa1z");

  const char* invalid[] = {
      "\x81\x30",      // first half of a four-byte code
      "\xb0",          // lead byte at the end
      "a\xb0",         //
      "\x80",          // not a lead byte
      "\xff\xa1",      //
      "\x81\x7f",      // trail gap
      "\x81\xff",      // trail above range
      "\x81\x20",      // trail below range
  };
  for (const char* text : invalid) {
    ToUcs2(text, &result);
    EXPECT_EQ(result, -1) << orv::test::Hex(text);
  }
  // Units without a two-byte code: U+0080, a surrogate, a character that
  // needs a four-byte code.
  for (uint16_t unit : {0x0080, 0xD800, 0x00A5}) {
    ToGbk({unit}, &result);
    EXPECT_EQ(result, -1) << std::hex << unit;
  }
}

TEST(Gbk, OutputLimitsAreCheckedBeforeEachCharacter) {
  // GBK -> UCS-2: outSize in bytes.
  struct ToUnits {
    const char* gbk;
    unsigned outSize;
    int result;
  };
  const ToUnits toUnits[] = {
      {"\xb0\xa1" "a", 4, 4}, {"\xb0\xa1" "a", 3, -1}, {"a", 1, -1}, {"a", 0, -1}, {"", 0, 0},
  };
  for (const auto& c : toUnits) {
    uint16_t buf[4] = {0x5A5A, 0x5A5A, 0x5A5A, 0x5A5A};
    EXPECT_EQ(Orvanta_StrConv_Gbk2Unicode(c.gbk, buf, c.outSize, 0), c.result) << c.outSize;
    EXPECT_EQ(buf[c.outSize / 2], 0x5A5A) << "wrote past " << c.outSize;
  }
  // UCS-2 -> GBK: room for two bytes is required before every unit.
  const uint16_t units[] = {0x554A, 'a', 0};
  struct ToBytes {
    unsigned outSize;
    int result;
  };
  for (const auto& c : {ToBytes{4, 3}, ToBytes{3, -1}, ToBytes{1, -1}, ToBytes{0, -1}}) {
    char buf[8];
    std::fill(std::begin(buf), std::end(buf), '#');
    EXPECT_EQ(Orvanta_StrConv_Unicode2Gbk(units, buf, c.outSize, 0), c.result) << c.outSize;
    EXPECT_EQ(buf[c.outSize], '#') << "wrote past " << c.outSize;
  }
}

TEST(Gbk, BadArgumentsFail) {
  uint16_t units[4] = {};
  char bytes[8] = {};
  const uint16_t some[] = {'a', 0};
  EXPECT_EQ(Orvanta_StrConv_Gbk2Unicode(nullptr, units, 8, 0), -1);
  EXPECT_EQ(Orvanta_StrConv_Gbk2Unicode("a", nullptr, 8, 0), -1);
  EXPECT_EQ(Orvanta_StrConv_Gbk2Unicode("a", units, 8, 1), -1);
  EXPECT_EQ(Orvanta_StrConv_Unicode2Gbk(nullptr, bytes, 8, 0), -1);
  EXPECT_EQ(Orvanta_StrConv_Unicode2Gbk(some, nullptr, 8, 0), -1);
  EXPECT_EQ(Orvanta_StrConv_Unicode2Gbk(some, bytes, 8, 1), -1);
}

TEST(GbkToUtf8, LengthBoundsTheInputAndFailuresAreReported) {
  struct Case {
    std::string gbk;
    unsigned len;
    int result;
    std::string utf8;
  };
  const Case cases[] = {
      {"\xb0\xa1\xb0\xa1", 4, 0, "\xe5\x95\x8a\xe5\x95\x8a"},
      {"\xb0\xa1\xb0\xa1", 2, 0, "\xe5\x95\x8a"},  // only len bytes are read
      {"\xb0\xa1\xb0\xa1", 3, 1, ""},              // len cuts a code in half
      {std::string("ab\0\xb0\xa1", 5), 5, 0, "ab"},  // the terminator ends the text
      {"", 0, 0, ""},
      {"ok\x81\x30", 4, 1, ""},                    // a code missing from the table
      {"\xa2\xe3 EUR", 6, 0, "\xe2\x82\xac EUR"},
  };
  for (const auto& c : cases) {
    char* out = reinterpret_cast<char*>(0x1);  // must stay untouched on failure
    const int result = Tools_String_GBKToUtf8(c.gbk.data(), c.len, &out);
    EXPECT_EQ(result, c.result) << orv::test::Hex(c.gbk) << " len " << c.len;
    if (result == 0) {
      ASSERT_NE(out, reinterpret_cast<char*>(0x1));
      EXPECT_EQ(std::string(out), c.utf8) << orv::test::Hex(c.gbk) << " len " << c.len;
      std::free(out);
    } else {
      EXPECT_EQ(out, reinterpret_cast<char*>(0x1));
    }
  }
  char* out = nullptr;
  EXPECT_EQ(Tools_String_GBKToUtf8(nullptr, 4, &out), 1);
  EXPECT_EQ(Tools_String_GBKToUtf8("a", 1, nullptr), 1);
}

// ---- GB 18030 -------------------------------------------------------------------

// The four-byte code of a linear index (see Gb18030Range).
std::string FourByteCode(uint32_t index) {
  std::string code(4, '\0');
  code[3] = static_cast<char>(0x30 + index % 10);
  index /= 10;
  code[2] = static_cast<char>(0x81 + index % 126);
  index /= 126;
  code[1] = static_cast<char>(0x30 + index % 10);
  code[0] = static_cast<char>(0x81 + index / 10);
  return code;
}

// Every ASCII byte, two-byte code and four-byte BMP code, and a spread of the
// supplementary codes, one per line, against ICU run now: the edition the
// two-byte table follows.
TEST(Gb18030, EveryBmpCodeAndTheOtherPlanesMatchIcu) {
  std::vector<std::string> codes;
  for (int c = 0; c < 0x80; ++c) {
    if (c != '\n') codes.emplace_back(1, static_cast<char>(c));
  }
  const std::string twoByte = AllTwoByteCodes();
  for (size_t i = 0; i < twoByte.size(); i += 2) codes.push_back(twoByte.substr(i, 2));
  for (uint32_t i = 0; i < orv::tools::kGb18030BmpCodeCount; ++i) codes.push_back(FourByteCode(i));
  constexpr uint32_t kPlanesStart = 189000;  // linear index of 0x90308130, U+10000
  for (uint32_t cp = 0; cp < 0x100000; cp += 251) codes.push_back(FourByteCode(kPlanesStart + cp));
  codes.push_back(FourByteCode(kPlanesStart + 0xFFFFF));  // U+10FFFF

  std::string text;
  for (const auto& code : codes) text += code + "\n";
  const auto icu = RunCommand("uconv -f gb18030 -t utf-8 --callback stop", text);
  ASSERT_EQ(icu.status, 0);
  const auto expected = orv::test::SplitLines(icu.output);
  ASSERT_EQ(expected.size(), codes.size());

  const auto mine = orv::tools::Gb18030ToUtf8(text);
  ASSERT_TRUE(mine.has_value());
  const auto got = orv::test::SplitLines(*mine);
  ASSERT_EQ(got.size(), codes.size());
  for (size_t i = 0; i < codes.size(); ++i) {
    ASSERT_EQ(orv::test::Hex(got[i]), orv::test::Hex(expected[i])) << "code " << orv::test::Hex(codes[i]);
  }
}

// Valid and invalid texts against Python's codec run now (both editions agree
// on these). `valid` is what the standard says; Python must agree with it too.
TEST(Gb18030, ValidAndInvalidTextsMatchPython) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {std::string("a\0b", 3), true},          // a NUL is a character like any other
      {"\xd6\xd0\xce\xc4", true},              // two-byte codes
      {"\x81\x30\x81\x30", true},              // the first four-byte code, U+0080
      {"\x81\x30\xd3\x30", true},              // inside a range
      {"\x84\x31\xa4\x39", true},              // U+FFFF, the last of the BMP
      {"x\x90\x30\x81\x30y", true},            // U+10000
      {"\x94\x39\xfc\x36", true},              // U+1F600
      {"\xe3\x32\x9a\x35", true},              // U+10FFFF
      {"\x80", false},                         // starts no code
      {"\xff", false},                         //
      {"a\x80z", false},                       //
      {"\xff\xa1", false},                     //
      {"\xd6", false},                         // a lead byte at the end
      {"\x81\x30", false},                     // four-byte code cut off after two
      {"\x81\x30\x81", false},                 // ... after three
      {"\x81\x30\x7f\x30", false},             // third byte not 0x81-0xFE
      {"\x81\x30\x81\x3a", false},             // fourth byte not a digit
      {"\x81\x7f", false},                     // trail byte gap
      {"\x81\x20", false},                     // trail byte below range
      {"\x84\x31\xa5\x30", false},             // after the BMP, before U+10000
      {"\x8f\x39\xfe\x39", false},             //
      {"\xe3\x32\x9a\x36", false},             // above U+10FFFF
      {"\xfe\x39\xfe\x39", false},             //
  };
  std::string input;
  for (const auto& c : cases) input += orv::test::Hex(c.bytes) + "\n";
  const auto python = RunCommand(
      "python3 -c '\n"
      "import sys\n"
      "for line in sys.stdin.read().split(\"\\n\")[:-1]:\n"
      "    try:\n"
      "        print(bytes.fromhex(line).decode(\"gb18030\").encode().hex())\n"
      "    except UnicodeDecodeError:\n"
      "        print(\"-\")\n"
      "'",
      input);
  ASSERT_EQ(python.status, 0);
  const auto expected = orv::test::SplitLines(python.output);
  ASSERT_EQ(expected.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    ASSERT_EQ(expected[i] != "-", c.valid) << "Python disagrees on " << orv::test::Hex(c.bytes);
    const auto got = orv::tools::Gb18030ToUtf8(c.bytes);
    EXPECT_EQ(got.has_value(), c.valid) << orv::test::Hex(c.bytes);
    if (got && c.valid) {
      EXPECT_EQ(orv::test::Hex(*got), expected[i]) << orv::test::Hex(c.bytes);
    }
  }
}

}  // namespace
