/*
 * Tests the conversions between UTF-16 and UTF-8 in both directions, with the iconv command as the
 * reference for random and malformed text. Two helpers wrap the converters: they supply the
 * terminated source and place guard values behind the stated output size. A converter returns the
 * number of bytes or units written, or -1 when it refuses. Hand-written cases add the borders
 * between sequence lengths and the exact output limits.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "base/tools/string_tools.h"
#include "helpers.h"
#include "support/process.h"

namespace {

using orv::test::Hex;
using orv::test::LeFromUnits;
using orv::test::RunCommand;
using orv::test::SplitLines;
using orv::test::UnitsFromLe;

// UTF-16 units of random text: ASCII, two- and three-byte BMP characters
// (surrogates excluded) and characters beyond the BMP.
std::vector<uint16_t> RandomUnits(std::mt19937& rng, size_t chars) {
  std::vector<uint16_t> units;
  for (size_t i = 0; i < chars; ++i) {
    uint32_t cp = 0;
    switch (rng() % 4) {
      // Stops at 0x7E and starts at the blank, so no text contains NUL, which would end the source
      // early, or the line feed that separates texts in the iconv run.
      case 0: cp = 0x20 + rng() % 0x5F; break;
      case 1: cp = 0x80 + rng() % (0x800 - 0x80); break;
      case 2:
        // Draws again until the value is outside the surrogate range, since a lone surrogate would
        // make iconv reject the whole batch.
        do cp = 0x800 + rng() % (0x10000 - 0x800);
        while (cp >= 0xD800 && cp <= 0xDFFF);
        break;
      default: cp = 0x10000 + rng() % (0x110000 - 0x10000); break;
    }
    if (cp < 0x10000) {
      units.push_back(static_cast<uint16_t>(cp));
    } else {
      // Splits the 20 bits left after the subtraction into two halves: U+1F600 gives 0xF600, whose
      // upper part 0x3D makes 0xD83D and whose lower part 0x200 makes 0xDE00.
      cp -= 0x10000;
      units.push_back(static_cast<uint16_t>(0xD800 + (cp >> 10)));
      units.push_back(static_cast<uint16_t>(0xDC00 + (cp & 0x3FF)));
    }
  }
  return units;
}

int ToUtf8(std::vector<uint16_t> units, std::string* out, unsigned outSize) {
  // The converter gets no source length, so the terminator marks the end. The vector is a copy,
  // and the caller's units stay as they were.
  units.push_back(0);
  out->assign(outSize + 8, '#');
  const int n = Orvanta_StrConv_Unicode2Utf8(units.data(), out->data(), outSize, 0);
  return n;
}

int ToUnits(const std::string& utf8, std::vector<uint16_t>* out, unsigned outUnits) {
  // Four marked units follow the stated room, so a test can look at the first one past it for an
  // overrun.
  out->assign(outUnits + 4, 0x5A5A);
  const int n = Orvanta_StrConv_Utf82Unicode(utf8.c_str(), out->data(), outUnits, 0);
  return n;
}

TEST(Utf8, BothWaysMatchIconvOnRandomText) {
  std::mt19937 rng(8);
  std::vector<std::vector<uint16_t>> texts;
  std::vector<uint16_t> all;
  for (int i = 0; i < 200; ++i) {
    texts.push_back(RandomUnits(rng, rng() % 40));
    all.insert(all.end(), texts.back().begin(), texts.back().end());
    // Every text ends in a line feed, including the last, so empty texts still produce a line and
    // the two lists keep the same numbering.
    all.push_back('\n');
  }
  auto ref = RunCommand("iconv -f UTF-16LE -t UTF-8", LeFromUnits(all));
  ASSERT_EQ(ref.status, 0);
  const auto expected = SplitLines(ref.output);
  ASSERT_EQ(expected.size(), texts.size());

  for (size_t i = 0; i < texts.size(); ++i) {
    const auto& units = texts[i];
    std::string utf8;
    // The room is exactly the expected size, which also shows that no terminator is written or
    // required.
    const unsigned size = static_cast<unsigned>(expected[i].size());
    ASSERT_EQ(ToUtf8(units, &utf8, size), static_cast<int>(size)) << "text " << i;
    EXPECT_EQ(utf8.substr(0, size), expected[i]) << "text " << i;
    EXPECT_EQ(utf8.substr(size), std::string(8, '#'));

    std::vector<uint16_t> back;
    const unsigned room = static_cast<unsigned>(units.size());
    // The converter also refuses sources of more than two bytes per output unit. Ten three-byte
    // characters need only 10 units, but their 30 bytes call for room for 15.
    ASSERT_EQ(ToUnits(expected[i], &back, std::max<unsigned>(room, (size + 1) / 2)),
              static_cast<int>(units.size()))
        << "text " << i;
    EXPECT_TRUE(std::equal(units.begin(), units.end(), back.begin())) << "text " << i;
  }
}

// Malformed UTF-8: iconv refuses each one, and so must we.
TEST(Utf8, InvalidSequencesAreRejectedLikeIconv) {
  // Several cases sit right at a border: C1 BF would decode to 0x7F, E0 9F BF to 0x7FF and F0 8F
  // BF BF to 0xFFFF, each the largest value that a shorter form can hold. F4 90 80 80 would be
  // 0x110000, the first value past the Unicode range.
  const std::string cases[] = {
      "\x80",                  // continuation byte in lead position
      "a\xbf",                 //
      "\xc0\xaf",              // overlong two-byte
      "\xc1\xbf",              //
      "\xe0\x80\xaf",          // overlong three-byte
      "\xe0\x9f\xbf",          //
      "\xed\xa0\x80",          // encoded high surrogate
      "\xed\xbf\xbf",          // encoded low surrogate
      "\xf0\x8f\xbf\xbf",      // overlong four-byte
      "\xf4\x90\x80\x80",      // above U+10FFFF
      "\xf5\x80\x80\x80",      //
      "\xf8\x88\x80\x80\x80",  // five-byte form
      "\xff",                  //
      "\xc3",                  // cut off by the end of the text
      "ok\xe4\xb8",            //
      "\xf0\x9f\x98",          //
      "\xe4\x28\xad",          // bad continuation byte
      "a\xc3\x28",             //
      "\xf0\x9f\x28\x80",      //
  };
  for (const auto& text : cases) {
    // Each text needs its own run, because the exit status is the only verdict taken from iconv.
    auto ref = RunCommand("iconv -f UTF-8 -t UTF-16LE 2>/dev/null", text);
    EXPECT_NE(ref.status, 0) << "iconv accepted " << Hex(text);
    std::vector<uint16_t> units;
    // The longest case has five bytes, so 16 units are ample and -1 can only mean a malformed
    // sequence.
    EXPECT_EQ(ToUnits(text, &units, 16), -1) << Hex(text);
  }
}

// Lone surrogates have no UTF-8 form.
TEST(Utf8, LoneSurrogatesAreRejectedLikeIconv) {
  // The last two rows hold plausible neighbours: a high surrogate followed by a complete pair, and
  // a valid pair in reversed order.
  const std::vector<uint16_t> cases[] = {
      {0xD800}, {0xDC00}, {0xD800, 'a'}, {'a', 0xDFFF}, {0xDBFF, 0xDBFF, 0xDC00}, {0xDE00, 0xD83D},
  };
  for (const auto& units : cases) {
    auto ref = RunCommand("iconv -f UTF-16LE -t UTF-8 2>/dev/null", LeFromUnits(units));
    EXPECT_NE(ref.status, 0) << "iconv accepted " << Hex(LeFromUnits(units));
    std::string out;
    EXPECT_EQ(ToUtf8(units, &out, 64), -1) << Hex(LeFromUnits(units));
  }
}

TEST(Utf8, KnownCharacters) {
  struct Case {
    std::vector<uint16_t> units;
    std::string utf8;
  };
  // The row of five units walks the borders between one, two and three bytes; the pairs DBFF DFFF
  // and D800 DC00 are the last and first characters beyond the BMP.
  const Case cases[] = {
      {{0x00E9}, "\xc3\xa9"},
      {{0x4E2D}, "\xe4\xb8\xad"},
      {{0x007F, 0x0080, 0x07FF, 0x0800, 0xFFFF}, "\x7f\xc2\x80\xdf\xbf\xe0\xa0\x80\xef\xbf\xbf"},
      {{0xD83D, 0xDE00}, "\xf0\x9f\x98\x80"},  // one four-byte sequence, not two three-byte ones
      {{0xDBFF, 0xDFFF}, "\xf4\x8f\xbf\xbf"},
      {{0xD800, 0xDC00}, "\xf0\x90\x80\x80"},
      {{}, ""},
  };
  for (const auto& c : cases) {
    std::string utf8;
    const unsigned size = static_cast<unsigned>(c.utf8.size());
    ASSERT_EQ(ToUtf8(c.units, &utf8, size), static_cast<int>(size)) << Hex(c.utf8);
    EXPECT_EQ(utf8.substr(0, size), c.utf8);
    std::vector<uint16_t> units;
    // The extra unit satisfies the limit of two bytes per unit: 0x4E2D takes three bytes, too many
    // for a room of one.
    ASSERT_EQ(ToUnits(c.utf8, &units, static_cast<unsigned>(c.units.size() + 1)),
              static_cast<int>(c.units.size()))
        << Hex(c.utf8);
    EXPECT_TRUE(std::equal(c.units.begin(), c.units.end(), units.begin())) << Hex(c.utf8);
  }
}

// A conversion that does not fit its output fails instead of cutting the text.
TEST(Utf8, OutputTooSmallFailsWithoutOverrun) {
  std::string utf8;
  EXPECT_EQ(ToUtf8({'a', 0x4E2D}, &utf8, 3), -1);
  EXPECT_EQ(utf8.substr(3), std::string(8, '#'));
  EXPECT_EQ(ToUtf8({0xD83D, 0xDE00}, &utf8, 3), -1);
  EXPECT_EQ(utf8.substr(3), std::string(8, '#'));
  EXPECT_EQ(ToUtf8({'a', 'b'}, &utf8, 2), 2);  // no terminator needed

  std::vector<uint16_t> units;
  // Four bytes pass the limit of two per unit here, so it is the unit count that fails.
  EXPECT_EQ(ToUnits("aaaa", &units, 2), -1);  // 4 units into 2
  EXPECT_EQ(units[2], 0x5A5A);
  EXPECT_EQ(ToUnits("\xf0\x9f\x98\x80", &units, 1), -1);  // pair into one unit
  EXPECT_EQ(units[1], 0x5A5A);
  // The result would be three units and would fit; the byte limit alone refuses it.
  EXPECT_EQ(ToUnits("\xe4\xb8\xad\xf0\x9f\x98\x80", &units, 3), -1);  // 7 bytes > 2 x 3
  EXPECT_EQ(ToUnits("\xf0\x9f\x98\x80", &units, 2), 2);
}

TEST(Utf8, BadArgumentsFail) {
  // Source and sizes are valid, so each call below fails for its one bad argument: a null pointer
  // or a last argument other than 0.
  uint16_t units[4] = {'a', 0};
  char bytes[8];
  EXPECT_EQ(Orvanta_StrConv_Unicode2Utf8(nullptr, bytes, 8, 0), -1);
  EXPECT_EQ(Orvanta_StrConv_Unicode2Utf8(units, nullptr, 8, 0), -1);
  EXPECT_EQ(Orvanta_StrConv_Unicode2Utf8(units, bytes, 8, 1), -1);
  EXPECT_EQ(Orvanta_StrConv_Utf82Unicode(nullptr, units, 4, 0), -1);
  EXPECT_EQ(Orvanta_StrConv_Utf82Unicode("a", nullptr, 4, 0), -1);
  EXPECT_EQ(Orvanta_StrConv_Utf82Unicode("a", units, 4, 1), -1);
}

}  // namespace
