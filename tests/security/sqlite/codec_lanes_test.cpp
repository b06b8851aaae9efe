// Pages encrypted side by side must come out exactly as openssl's CBC of
// each page alone (zero IV, no padding), whatever the mix of lengths and
// however many pages share one call.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "security/sqlite/codec_priv.h"
#include "support/codec_env.h"

namespace orv::sqltest {
namespace {

using sqlcodec::KeyBytes;
using sqlcodec::PageCipher;

std::string OpensslCbc(const std::string& plain) {
  test::CommandResult r =
      test::RunCommand("openssl enc -aes-256-cbc -nopad -K " + KeyHex() + " -iv " + std::string(32, '0'), plain);
  return r.status == 0 ? r.output : "openssl failed";
}

// Distinct bytes for every range, so a block landing in the wrong page shows.
std::vector<std::string> Plains(const std::vector<size_t>& sizes) {
  std::vector<std::string> out;
  uint32_t s = 12345;
  for (size_t n : sizes) {
    std::string p(n, '\0');
    for (char& c : p) {
      s = s * 1103515245u + 12345u;
      c = static_cast<char>(s >> 16);
    }
    out.push_back(std::move(p));
  }
  return out;
}

TEST(PageCipherLanes, SeveralPagesAtOnceEqualOpensslCbcOfEachPage) {
  // Page 1's cipher range is 128 bytes shorter than the others; counts run
  // below, at and past the lane width, leaving one- and two-page tails.
  const std::vector<std::vector<size_t>> cases = {
      {4096, 3968},
      {3968, 4096, 4096},
      {4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096},
      {512, 384, 512, 512, 512, 512, 512, 512, 512},
      {16, 512, 32, 384, 512, 512, 512, 512, 48, 512},
      {65408, 65536, 16},
      // One length throughout: every count up to past two full groups.
      {4096, 4096},
      {4096, 4096, 4096},
      {512, 512, 512, 512, 512},
      {1024, 1024, 1024, 1024, 1024, 1024, 1024},
      {4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096},
      {16, 16},
  };
  PageCipher cipher;
  ASSERT_TRUE(cipher.SetKey(KeyBytes(Key(), 64)));
  for (const auto& sizes : cases) {
    SCOPED_TRACE(::testing::PrintToString(sizes));
    std::vector<std::string> plain = Plains(sizes);
    std::vector<std::string> work = plain;
    std::vector<std::span<unsigned char>> ranges;
    for (std::string& w : work) ranges.emplace_back(reinterpret_cast<unsigned char*>(w.data()), w.size());
    ASSERT_TRUE(cipher.EncryptPages(ranges));
    for (size_t i = 0; i < plain.size(); ++i) {
      EXPECT_EQ(work[i], OpensslCbc(plain[i])) << "range " << i;
    }
  }
}

TEST(PageCipherLanes, RefusesUnalignedRangesAndMissingKey) {
  std::vector<std::string> work = Plains({4096, 4090});
  std::vector<std::span<unsigned char>> ranges;
  for (std::string& w : work) ranges.emplace_back(reinterpret_cast<unsigned char*>(w.data()), w.size());

  PageCipher keyed;
  ASSERT_TRUE(keyed.SetKey(KeyBytes(Key(), 64)));
  EXPECT_FALSE(keyed.EncryptPages(ranges));

  ranges.pop_back();
  PageCipher unkeyed;
  EXPECT_FALSE(unkeyed.EncryptPages(ranges));
  PageCipher shortKey;
  EXPECT_FALSE(shortKey.SetKey(KeyBytes(Key(), 31)));
  EXPECT_FALSE(shortKey.EncryptPages(ranges));
}

}  // namespace
}  // namespace orv::sqltest
