// MD5 against OpenSSL's, on the lengths around the padding boundary.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <array>
#include <random>
#include <vector>

#include "base/vos/osal/vos_osal.h"

namespace {

using Digest = std::array<uint8_t, 16>;

Digest Reference(const std::vector<uint8_t>& data) {
  Digest d{};
  unsigned int len = 0;
  EXPECT_EQ(EVP_Digest(data.data(), data.size(), d.data(), &len, EVP_md5(), nullptr), 1);
  EXPECT_EQ(len, 16u);
  return d;
}

// Feeds the data in two updates cut at split. A split of 0 or of the full length makes one update
// empty, which must not alter the digest.
Digest Ours(const std::vector<uint8_t>& data, size_t split) {
  VOS_MD5_CTX ctx;
  MD5Init(&ctx);
  MD5Update(&ctx, data.data(), static_cast<uint32_t>(split));
  MD5Update(&ctx, data.data() + split, static_cast<uint32_t>(data.size() - split));
  Digest d{};
  MD5Final(d.data(), &ctx);
  return d;
}

std::vector<uint8_t> RandomBytes(size_t n) {
  // Seeded with the length, so a failing case gets the same bytes on the next run.
  std::mt19937 rng(static_cast<uint32_t>(n));
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

TEST(Md5, MatchesOpenSslAtEverySplitAroundPaddingBoundary) {
  // MD5 pads with at least one byte and an 8-byte length. 55 + 1 + 8 fills one 64-byte block
  // exactly, while 56 spills into a second.
  for (size_t n : {0, 1, 55, 56, 63, 64, 65, 127, 128, 129}) {
    const auto data = RandomBytes(n);
    const Digest want = Reference(data);
    for (size_t split = 0; split <= n; ++split) {
      EXPECT_EQ(Ours(data, split), want) << "length " << n << " split " << split;
    }
  }
}

TEST(Md5, MatchesOpenSslOnOneMebibyteInUnevenChunks) {
  const auto data = RandomBytes(1 << 20);
  VOS_MD5_CTX ctx;
  MD5Init(&ctx);
  size_t pos = 0;
  // Chunks run 1, 4, 13, 40, 121 and so on. The final + 1 keeps them from reaching 0, which would
  // stall the loop, and the min below trims the last one.
  for (uint32_t chunk = 1; pos < data.size(); chunk = chunk * 3 % 9973 + 1) {
    const auto n = static_cast<uint32_t>(std::min<size_t>(chunk, data.size() - pos));
    MD5Update(&ctx, data.data() + pos, n);
    pos += n;
  }
  Digest d{};
  MD5Final(d.data(), &ctx);
  EXPECT_EQ(d, Reference(data));
  EXPECT_EQ(Ours(data, data.size() / 2), Reference(data));
}

TEST(Md5, FinalWipesTheContext) {
  VOS_MD5_CTX ctx;
  MD5Init(&ctx);
  const uint8_t key[] = "secret key";
  // The terminator is left out, so 10 bytes are hashed.
  MD5Update(&ctx, key, sizeof key - 1);
  Digest d{};
  MD5Final(d.data(), &ctx);
  // The context is examined as raw bytes, so data left in its block buffer would be seen as well
  // as the digest state.
  const auto* raw = reinterpret_cast<const uint8_t*>(&ctx);
  EXPECT_TRUE(std::all_of(raw, raw + sizeof ctx, [](uint8_t b) { return b == 0; }));
}

}  // namespace
