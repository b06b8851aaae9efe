/*
 * Compares the app cipher, the zero fill, the context pair and the MD5 text with an outside
 * reference: the openssl tool for cipher text and Python's hashlib for digests. MakeKey builds a
 * key record, AppEncrypt runs the encrypt direction, and the tests hand the leading bytes of the
 * same key and IV to openssl. The binary form checked here is whole cipher blocks followed by one
 * byte that counts the zero bytes filled in. Length arguments go in as the capacity and come back
 * as the bytes written, so they are set before a call whose result is measured.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "security/cipher/cipher.h"
#include "support/process.h"
#include "tunnel/cmtm/openssl_tool.h"

namespace {

using orv::test::Bytes;
using orv::test::OpensslEnc;
using orv::test::RandomBytes;

// Fills the whole key and IV areas, so a cipher with shorter needs uses just the leading bytes;
// the tests cut the same prefix for openssl. The IV takes the next seed so that it isn't drawn
// from the key's.
Orvanta_CipherKey MakeKey(uint32_t cipherId, uint32_t seed) {
  Orvanta_CipherKey key{};
  key.cipherId = cipherId;
  const std::string k = RandomBytes(sizeof(key.key), seed);
  const std::string iv = RandomBytes(sizeof(key.iv), seed + 1);
  std::memcpy(key.key, k.data(), sizeof(key.key));
  std::memcpy(key.iv, iv.data(), sizeof(key.iv));
  return key;
}

// Encrypts through the app cipher; returns the binary form.
std::string AppEncrypt(const std::string& plain, const Orvanta_CipherKey& key) {
  // The result needs at most 15 fill bytes and one count byte more than the plain text, so 33
  // spare bytes are ample. For 17 bytes the buffer holds 50 and 33 are written.
  std::vector<char> out(plain.size() + 33);
  uint32_t length = static_cast<uint32_t>(out.size());
  EXPECT_EQ(CMTM_CryptoForApp(1, plain.data(), static_cast<uint32_t>(plain.size()), out.data(),
                              &length, &key),
            0);
  // The call has replaced the capacity in length with the number of bytes written, count byte
  // included.
  return std::string(out.data(), length);
}

struct CipherCase {
  // Numeric cipher id stored in the key record; it has to name the same cipher as opensslName, or
  // the two sides can't agree.
  uint32_t nid;
  const char* opensslName;
  size_t keyLength;
  size_t ivLength;
};

TEST(AppCipher, EncryptsLikeOpensslAndAppendsFillCount) {
  const CipherCase ciphers[] = {
      {427, "aes-256-cbc", 32, 16},
      {419, "aes-128-cbc", 16, 16},
  };
  for (const CipherCase& c : ciphers) {
    const Orvanta_CipherKey key = MakeKey(c.nid, c.nid);
    const std::string k = Bytes(key.key, c.keyLength);
    const std::string iv = Bytes(key.iv, c.ivLength);
    // The lengths sit on and around block borders, where the fill changes from 15 bytes to 0 and
    // back.
    for (size_t n : {1, 15, 16, 17, 31, 32, 33, 100, 257}) {
      SCOPED_TRACE(std::string(c.opensslName) + " length " + std::to_string(n));
      const std::string plain = RandomBytes(n, static_cast<uint32_t>(n));
      const std::string binary = AppEncrypt(plain, key);
      // Rounds up to whole 16-byte blocks. With n = 17 this gives 32, so the output has 33 bytes
      // and its last byte is 15; with n = 16 it gives 16, 17 and 0.
      const size_t filled = (n + 15) / 16 * 16;
      ASSERT_EQ(binary.size(), filled + 1);
      EXPECT_EQ(static_cast<unsigned char>(binary.back()), filled - n);
      // The count byte isn't cipher text and is cut off first. The zero fill is expected back from
      // openssl, which shows that the fill is zeros and not the usual padding.
      const std::string decrypted =
          OpensslEnc(false, c.opensslName, k, iv, std::string_view(binary).substr(0, filled));
      EXPECT_EQ(decrypted, plain + std::string(filled - n, '\0'));
    }
  }
}

// Runs the opposite way: openssl makes the cipher text and the count byte is added by hand, so a
// mistake shared by both directions of the app cipher can't hide.
TEST(AppCipher, DecryptsOpensslTextAndLeavesZeroFillBehindPlain) {
  const Orvanta_CipherKey key = MakeKey(427, 7);
  const std::string k = Bytes(key.key, 32);
  const std::string iv = Bytes(key.iv, 16);
  for (size_t n : {1, 15, 16, 17, 48, 99}) {
    SCOPED_TRACE(n);
    const std::string plain = RandomBytes(n, static_cast<uint32_t>(100 + n));
    const size_t filled = (n + 15) / 16 * 16;
    std::string binary =
        OpensslEnc(true, "aes-256-cbc", k, iv, plain + std::string(filled - n, '\0'));
    binary += static_cast<char>(filled - n);
    // Starts with 'x' so that the zeros expected behind the plain text must come from the call.
    // For n = 17 the buffer has 33 bytes, and bytes 17 to 32 must be zero.
    std::vector<char> out(binary.size(), 'x');
    uint32_t length = static_cast<uint32_t>(out.size());
    ASSERT_EQ(CMTM_CryptoForApp(0, binary.data(), static_cast<uint32_t>(binary.size()),
                                out.data(), &length, &key),
              0);
    ASSERT_EQ(length, n);
    EXPECT_EQ(std::string(out.data(), n), plain);
    EXPECT_EQ(std::string(out.data() + n, out.size() - n), std::string(out.size() - n, '\0'));
  }
}

// Equal input gives equal output only if no chaining state is carried over from the previous call.
TEST(AppCipher, EveryFrameStartsFromTheKeyIv) {
  const Orvanta_CipherKey key = MakeKey(427, 3);
  EXPECT_EQ(AppEncrypt("same bytes", key), AppEncrypt("same bytes", key));
}

TEST(AppCipher, RefusesBadLengthsAndForeignText) {
  const Orvanta_CipherKey key = MakeKey(427, 11);
  const std::string k = Bytes(key.key, 32);
  const std::string iv = Bytes(key.iv, 16);
  const std::string block = OpensslEnc(true, "aes-256-cbc", k, iv, std::string(16, 'a'));
  // Decrypts to 'p', 14 zeros and a final 1. A fill count of 15 claims that just the 'p' is data,
  // so the final 1 breaks the rule that fill bytes are zero.
  const std::string dirtyFill = OpensslEnc(true, "aes-256-cbc", k, iv,
                                           "p" + std::string(14, '\0') + std::string(1, '\x01'));
  struct Case {
    const char* what;
    int direction;
    std::string in;
    uint32_t capacity;
    int expected;
  };
  // Capacities are chosen so that one rule decides. A block plus count byte is 17 bytes: with room
  // for 16 it is refused as short output, so the fill count cases offer 17 to get past that check.
  // Encrypting 16 bytes also needs 17, because the count byte is added even when nothing is
  // filled. Incomplete blocks give the general error, not the parameter error.
  const Case cases[] = {
      {"encrypt nothing", 1, "", 32, CMTM_CRYPTO_ERR_PARAM},
      {"encrypt into capacity 1", 1, "a", 1, CMTM_CRYPTO_ERR_PARAM},
      {"encrypt 16 bytes into 16", 1, std::string(16, 'a'), 16, CMTM_CRYPTO_ERR_OUT_SHORT},
      {"decrypt one byte", 0, std::string(1, '\0'), 16, CMTM_CRYPTO_ERR_PARAM},
      {"decrypt into short output", 0, block + '\0', 16, CMTM_CRYPTO_ERR_OUT_SHORT},
      {"fill count equal to the block", 0, block + '\x10', 17, CMTM_CRYPTO_ERR_PARAM},
      {"fill count above the length", 0, block + '\xC8', 17, CMTM_CRYPTO_ERR_PARAM},
      {"one fill byte not zero", 0, dirtyFill + '\x0F', 17, CMTM_CRYPTO_ERR_PARAM},
      {"fill count 15 over non-zero bytes", 0, block + '\x0F', 17, CMTM_CRYPTO_ERR_PARAM},
      {"partial block", 0, block.substr(0, 15) + '\0', 16, CMTM_CRYPTO_ERR},
      {"block and a half", 0, block + block.substr(0, 8) + '\0', 32, CMTM_CRYPTO_ERR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<char> out(c.capacity + 1);
    uint32_t length = c.capacity;
    EXPECT_EQ(CMTM_CryptoForApp(c.direction, c.in.data(), static_cast<uint32_t>(c.in.size()),
                                out.data(), &length, &key),
              c.expected);
  }
  char out[32];
  uint32_t length = sizeof(out);
  // A null input gives the general error here, unlike the empty input in the table, which is a
  // parameter error.
  EXPECT_EQ(CMTM_CryptoForApp(1, nullptr, 1, out, &length, &key), CMTM_CRYPTO_ERR);
  Orvanta_CipherKey unknown = MakeKey(999999, 1);
  EXPECT_EQ(CMTM_CryptoForApp(1, "a", 1, out, &length, &unknown), CMTM_CRYPTO_ERR);
}

TEST(CipherBlocks, ZeroFillRoundsUpToTheBlock) {
  struct Case {
    uint32_t in;
    uint32_t block;
    uint32_t capacity;
    int ret;
    uint32_t filled;
  };
  // The capacity must hold the rounded length: 17 bytes in blocks of 16 need 32, so 31 is refused.
  // Block sizes 0 and 1 both mean no fill, and empty input succeeds with length 0.
  const Case cases[] = {
      {1, 16, 16, 0, 16},  {16, 16, 16, 0, 16}, {17, 16, 32, 0, 32}, {5, 1, 5, 0, 5},
      {5, 0, 5, 0, 5},     {17, 16, 31, 2001, 0}, {8, 16, 7, 2001, 0}, {0, 16, 0, 0, 0},
  };
  const std::string in(64, 'q');
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.in << "/" << c.block << "/" << c.capacity);
    std::vector<char> out(c.capacity + 1, 'x');
    uint32_t length = c.capacity;
    ASSERT_EQ(CMTM_EncryptFill(in.data(), c.in, c.block, out.data(), &length), c.ret);
    // After a refusal nothing is promised about the output, so the content checks are skipped.
    if (c.ret != 0) continue;
    EXPECT_EQ(length, c.filled);
    EXPECT_EQ(std::string(out.data(), c.in), in.substr(0, c.in));
    EXPECT_EQ(std::string(out.data() + c.in, c.filled - c.in), std::string(c.filled - c.in, '\0'));
  }
  uint32_t length = 4;
  EXPECT_EQ(CMTM_EncryptFill(nullptr, 1, 16, nullptr, &length), CMTM_CRYPTO_ERR_PARAM);
}

// Freeing the pair also sets both handles to null. A later encrypt through the same pair therefore
// passes a null context and gets an error instead of using released memory.
TEST(CipherBlocks, PairIsReleasedAndRefusedAfterwards) {
  const Orvanta_CipherKey key = MakeKey(427, 5);
  CMTM_CryptoCtx pair{};
  ASSERT_EQ(CMTM_CryptoKeyInit(&key, &pair), 0);
  char out[16];
  uint32_t length = sizeof(out);
  EXPECT_EQ(CMTM_CryptoEncrypt("0123456789abcdef", 16, out, &length, pair.encCtx), 0);
  EXPECT_EQ(CMTM_CryptoCtxFree(&pair), 0);
  EXPECT_EQ(pair.encCtx, nullptr);
  EXPECT_EQ(pair.decCtx, nullptr);
  EXPECT_EQ(CMTM_CryptoEncrypt("0123456789abcdef", 16, out, &length, pair.encCtx),
            CMTM_CRYPTO_ERR);
  EXPECT_EQ(CMTM_CryptoCtxFree(nullptr), CMTM_CRYPTO_ERR);
  EXPECT_EQ(CMTM_CryptoKeyInit(nullptr, &pair), CMTM_CRYPTO_ERR);
}

TEST(Md5Hex, MatchesHashlibAndChecksItsOutput) {
  const std::string inputs[] = {"", "a", "alice@example", RandomBytes(1024, 9)};
  for (const std::string& in : inputs) {
    const auto ref = orv::test::RunPython(
        "import sys,hashlib; sys.stdout.write(hashlib.md5(sys.stdin.buffer.read()).hexdigest())",
        in);
    ASSERT_EQ(ref.status, 0);
    char out[40];
    // With 'x' in the buffer, the zero at index 32 proves that the call wrote the terminator
    // itself. The reported length of 32 doesn't count it.
    std::memset(out, 'x', sizeof(out));
    uint32_t length = sizeof(out);
    ASSERT_EQ(CMTM_CalculateMD5(in.data(), static_cast<int>(in.size()), out, &length), 0);
    EXPECT_EQ(length, 32u);
    EXPECT_EQ(std::string(out, 32), ref.output);
    EXPECT_EQ(out[32], '\0');
  }
  char out[32];
  // One byte less than the 32 hex digits, so the capacity check must refuse it.
  uint32_t length = 31;
  EXPECT_EQ(CMTM_CalculateMD5("a", 1, out, &length), CMTM_CRYPTO_ERR_OUT_SHORT);
  length = 32;
  EXPECT_EQ(CMTM_CalculateMD5(nullptr, 1, out, &length), CMTM_CRYPTO_ERR_PARAM);
  EXPECT_EQ(CMTM_CalculateMD5("a", 1, out, nullptr), CMTM_CRYPTO_ERR_PARAM);
}

}  // namespace
