// The strong random source: bytes that differ between draws, indices that
// reach every value of their range and none beyond, rejection of the values
// that would bias the low residues, and a failing source reported.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <deque>
#include <set>

#include "platform/secure_random.h"

namespace orv::platform {
namespace {

TEST(SecureRandom, DrawsDifferAndAreNotZero) {
  std::array<unsigned char, 32> a{}, b{};
  ASSERT_TRUE(secureRandom(a.data(), a.size()));
  ASSERT_TRUE(secureRandom(b.data(), b.size()));
  EXPECT_NE(a, b);
  EXPECT_NE(a, (std::array<unsigned char, 32>{}));
  EXPECT_TRUE(secureRandom(nullptr, 0));
}

TEST(SecureRandom, IndexReachesEveryValueOfItsRangeAndNoneBeyond) {
  for (std::uint32_t k : {0u, 1u, 2u, 9u}) {
    std::set<std::uint32_t> seen;
    for (int i = 0; i < 600; ++i) {
      auto v = secureRandomIndex(k);
      ASSERT_TRUE(v.has_value());
      ASSERT_LE(*v, k);
      seen.insert(*v);
    }
    EXPECT_EQ(seen.size(), k + 1) << "k " << k;
  }
}

// A source that hands out the given 32-bit values, one a call.
struct Scripted {
  std::deque<std::uint32_t> values;
  int calls = 0;
  RandomSource source() {
    return [this](void* b, std::size_t n) {
      ++calls;
      if (values.empty() || n != sizeof(std::uint32_t)) return false;
      std::memcpy(b, &values.front(), n);
      values.pop_front();
      return true;
    };
  }
};

TEST(SecureRandom, BiasingValuesAreDrawnAgainAndFailuresAreReported) {
  struct Case {
    std::uint32_t k;
    std::deque<std::uint32_t> values;
    std::optional<std::uint32_t> want;
    int calls;
  };
  const Case cases[] = {
      // 2^32 is no multiple of 3: its last value would favour residue 0.
      {2, {0xFFFFFFFFu, 5}, 2, 2},
      {2, {0xFFFFFFFEu}, 2, 1},
      // 2^32 is a multiple of 4: nothing is drawn again.
      {3, {0xFFFFFFFFu}, 3, 1},
      {9, {0xFFFFFFFAu, 0xFFFFFFF9u}, 0xFFFFFFF9u % 10, 2},
      // A source that fails gives no value, whatever it gave before.
      {9, {0xFFFFFFFFu}, std::nullopt, 2},
      {5, {}, std::nullopt, 1},
  };
  for (const Case& c : cases) {
    Scripted s{c.values};
    EXPECT_EQ(secureRandomIndex(c.k, s.source()), c.want) << "k " << c.k;
    EXPECT_EQ(s.calls, c.calls) << "k " << c.k;
  }
  // A source that only gives biasing values is broken: it ends.
  Scripted stuck;
  stuck.values.assign(1000, 0xFFFFFFFFu);
  EXPECT_EQ(secureRandomIndex(2, stuck.source()), std::nullopt);
  EXPECT_LT(stuck.calls, 1000);
}

}  // namespace
}  // namespace orv::platform
