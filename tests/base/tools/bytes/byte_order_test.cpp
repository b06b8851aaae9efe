// Fixed-order loads and stores against byte strings packed by Python's
// struct (">H", "<H", ">I", "<I"). The high bit set in the first or last
// byte catches a load that widens through a signed int.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "base/tools/byte_order.h"

namespace {

using namespace orv::tools;

// A value paired with the exact bytes that represent it: be lists them from high to low, le is the
// same list reversed.
struct Case16 {
  uint16_t value;
  std::array<uint8_t, 2> be;
  std::array<uint8_t, 2> le;
};
struct Case32 {
  uint32_t value;
  std::array<uint8_t, 4> be;
  std::array<uint8_t, 4> le;
};

// 0x0102 has two different bytes, so a swapped order shows up at once. 0xFFFE has the top bit set
// in both bytes, 0x8001 only in the high one.
constexpr Case16 kCases16[] = {
    {0x0102, {0x01, 0x02}, {0x02, 0x01}},
    {0xFFFE, {0xFF, 0xFE}, {0xFE, 0xFF}},
    {0x8001, {0x80, 0x01}, {0x01, 0x80}},
};
constexpr Case32 kCases32[] = {
    {0x01020304, {0x01, 0x02, 0x03, 0x04}, {0x04, 0x03, 0x02, 0x01}},
    {0xFFFFFFFE, {0xFF, 0xFF, 0xFF, 0xFE}, {0xFE, 0xFF, 0xFF, 0xFF}},
    {0x80000001, {0x80, 0x00, 0x00, 0x01}, {0x01, 0x00, 0x00, 0x80}},
};

// Usable where the protocol tables need constants.
constexpr uint8_t kHeader[] = {0x90, 0x01, 0x00, 0x02};
// These need the loads to be constexpr, so a mismatch stops the build. Skipping two bytes leaves
// 00 02, which is 2, while 90 01 read low byte first gives 0x0190.
static_assert(LoadBe16(kHeader + 2) == 2);
static_assert(LoadBe32(kHeader) == 0x90010002u);
static_assert(LoadLe16(kHeader) == 0x0190);

TEST(ByteOrder, LoadsAndStoresMatchPackedVectorsAtEveryAlignment) {
  // The data starts after 0 to 3 padding bytes, so the loads and stores run at every offset modulo
  // 4.
  for (size_t shift = 0; shift < 4; ++shift) {
    for (const auto& c : kCases16) {
      std::vector<uint8_t> be(shift, 0xAA), le(shift, 0xAA);
      be.insert(be.end(), c.be.begin(), c.be.end());
      le.insert(le.end(), c.le.begin(), c.le.end());
      EXPECT_EQ(LoadBe16(be.data() + shift), c.value) << std::hex << c.value;
      EXPECT_EQ(LoadLe16(le.data() + shift), c.value) << std::hex << c.value;
      // One byte more than shift + 2, filled with 0x55, serves as a guard behind the stored value.
      std::vector<uint8_t> out(shift + 3, 0x55);
      StoreBe16(out.data() + shift, c.value);
      EXPECT_TRUE(std::equal(c.be.begin(), c.be.end(), out.begin() + shift)) << std::hex << c.value;
      EXPECT_EQ(out[shift + 2], 0x55) << "store ran past its two bytes";
      // Overwrites the big-endian bytes in place, so the comparison must come after this call.
      StoreLe16(out.data() + shift, c.value);
      EXPECT_TRUE(std::equal(c.le.begin(), c.le.end(), out.begin() + shift)) << std::hex << c.value;
    }
    for (const auto& c : kCases32) {
      std::vector<uint8_t> be(shift, 0xAA), le(shift, 0xAA);
      be.insert(be.end(), c.be.begin(), c.be.end());
      le.insert(le.end(), c.le.begin(), c.le.end());
      EXPECT_EQ(LoadBe32(be.data() + shift), c.value) << std::hex << c.value;
      EXPECT_EQ(LoadLe32(le.data() + shift), c.value) << std::hex << c.value;
      std::vector<uint8_t> out(shift + 5, 0x55);
      StoreBe32(out.data() + shift, c.value);
      EXPECT_TRUE(std::equal(c.be.begin(), c.be.end(), out.begin() + shift)) << std::hex << c.value;
      EXPECT_EQ(out[shift + 4], 0x55) << "store ran past its four bytes";
      StoreLe32(out.data() + shift, c.value);
      EXPECT_TRUE(std::equal(c.le.begin(), c.le.end(), out.begin() + shift)) << std::hex << c.value;
    }
  }
}

}  // namespace
