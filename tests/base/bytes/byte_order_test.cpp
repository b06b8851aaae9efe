// Fixed-order loads and stores against byte strings packed by Python's
// struct (">H", "<H", ">I", "<I"). The high bit set in the first or last
// byte catches a load that widens through a signed int.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "base/bytes/byte_order.h"

namespace {

using namespace orv::bytes;

template <typename T, size_t N>
struct Case {
  T value;
  std::array<uint8_t, N> be;
  std::array<uint8_t, N> le;
};
template <typename T>
struct Ops {
  T (*loadBe)(const uint8_t*);
  T (*loadLe)(const uint8_t*);
  void (*storeBe)(uint8_t*, T);
  void (*storeLe)(uint8_t*, T);
};

constexpr Case<uint16_t, 2> kCases16[] = {
    {0x0102, {0x01, 0x02}, {0x02, 0x01}},
    {0xFFFE, {0xFF, 0xFE}, {0xFE, 0xFF}},
    {0x8001, {0x80, 0x01}, {0x01, 0x80}},
};
constexpr Case<uint32_t, 4> kCases32[] = {
    {0x01020304, {0x01, 0x02, 0x03, 0x04}, {0x04, 0x03, 0x02, 0x01}},
    {0xFFFFFFFE, {0xFF, 0xFF, 0xFF, 0xFE}, {0xFE, 0xFF, 0xFF, 0xFF}},
    {0x80000001, {0x80, 0x00, 0x00, 0x01}, {0x01, 0x00, 0x00, 0x80}},
};

// Usable where the protocol tables need constants.
constexpr uint8_t kHeader[] = {0x90, 0x01, 0x00, 0x02};
static_assert(LoadBe16(kHeader + 2) == 2);
static_assert(LoadBe32(kHeader) == 0x90010002u);
static_assert(LoadLe16(kHeader) == 0x0190);

// Every case at offsets 0 to 3 behind filler bytes; a store must leave the
// byte after its field alone.
template <typename T, size_t N, size_t M>
void CheckAtEveryAlignment(const Case<T, N> (&cases)[M], Ops<T> ops) {
  for (size_t shift = 0; shift < 4; ++shift) {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << std::hex << c.value << " at +" << shift);
      std::vector<uint8_t> be(shift, 0xAA), le(shift, 0xAA);
      be.insert(be.end(), c.be.begin(), c.be.end());
      le.insert(le.end(), c.le.begin(), c.le.end());
      EXPECT_EQ(ops.loadBe(be.data() + shift), c.value);
      EXPECT_EQ(ops.loadLe(le.data() + shift), c.value);
      std::vector<uint8_t> out(shift + N + 1, 0x55);
      ops.storeBe(out.data() + shift, c.value);
      EXPECT_TRUE(std::equal(c.be.begin(), c.be.end(), out.begin() + shift));
      EXPECT_EQ(out[shift + N], 0x55) << "store ran past its field";
      ops.storeLe(out.data() + shift, c.value);
      EXPECT_TRUE(std::equal(c.le.begin(), c.le.end(), out.begin() + shift));
    }
  }
}

TEST(ByteOrder, SixteenBitLoadsAndStoresMatchPackedVectors) {
  CheckAtEveryAlignment(kCases16, Ops<uint16_t>{&LoadBe16, &LoadLe16, &StoreBe16, &StoreLe16});
}

TEST(ByteOrder, ThirtyTwoBitLoadsAndStoresMatchPackedVectors) {
  CheckAtEveryAlignment(kCases32, Ops<uint32_t>{&LoadBe32, &LoadLe32, &StoreBe32, &StoreLe32});
}

}  // namespace
