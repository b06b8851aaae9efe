/*
 * Checks the digest, AES-256-CBC and bounded formatting wrappers against independent results:
 * Python's hashlib, the openssl command line and literal strings. Inputs come from a seeded
 * generator, so both sides see the same bytes on each run. A cipher context goes through init with
 * a direction flag, then cipher calls, then cleanup. Tests that look for log text share a fixture
 * that owns the capture.
 */
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <random>
#include <string>

#include "base/tools/crypto.h"
#include "base/tools/string_tools.h"
#include "helpers.h"
#include "support/log_capture.h"
#include "support/process.h"

namespace {

using orv::test::Hex;
using orv::test::RunCommand;
using orv::test::RunPython;

// The standard fixes mt19937's sequence, so equal arguments give equal bytes; callers vary the
// seed to get unrelated keys, IVs and texts.
std::string RandomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

// The pointer borrows the string's buffer, so the string must outlive the call that uses it.
const unsigned char* U(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

TEST(Digests, MatchPythonHashlib) {
  const std::string data = RandomBytes(1000, 7);
  auto ref = RunPython(
      "import sys, hashlib\n"
      "d = sys.stdin.buffer.read()\n"
      "print(hashlib.md5(d).hexdigest(), hashlib.sha1(d).hexdigest(), "
      "hashlib.sha256(d).hexdigest())\n",
      data);
  ASSERT_EQ(ref.status, 0);

  EVP_MD_CTX* ctx = Orvanta_EVP_MD_CTX_create();
  ASSERT_NE(ctx, nullptr);
  const EVP_MD* md5 = Orvanta_EVP_md5();
  ASSERT_NE(md5, nullptr);
  EXPECT_EQ(Orvanta_EVP_md5(), md5) << "fetched once and reused";
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int mdLen = 0;
  // Two rounds on one context: the context is reusable after a final.
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(Orvanta_EVP_DigestInit(ctx, md5), 1);
    // 333 bytes are five 64-byte MD5 blocks plus 13, so the second update has to continue a partly
    // filled block.
    ASSERT_EQ(Orvanta_EVP_DigestUpdate(ctx, data.data(), 333), 1);
    ASSERT_EQ(Orvanta_EVP_DigestUpdate(ctx, data.data() + 333, data.size() - 333), 1);
    ASSERT_EQ(Orvanta_EVP_DigestFinal(ctx, md, &mdLen), 1);
    ASSERT_EQ(mdLen, 16u);
  }
  Orvanta_EVP_MD_CTX_destroy(ctx);

  unsigned char sha1[20], sha256[32];
  EXPECT_EQ(Orvanta_SHA1(U(data), data.size(), sha1), sha1);
  EXPECT_EQ(Orvanta_SHA256(U(data), data.size(), sha256), sha256);
  // Explicit lengths keep zero bytes inside a digest; the spaces and newline mirror Python's
  // print.
  const std::string ours = Hex({reinterpret_cast<char*>(md), 16}) + " " +
                           Hex({reinterpret_cast<char*>(sha1), 20}) + " " +
                           Hex({reinterpret_cast<char*>(sha256), 32}) + "\n";
  EXPECT_EQ(ours, ref.output);
}

TEST(Cipher, Aes256CbcMatchesOpensslEncAndReportsOneForSuccess) {
  const std::string key = RandomBytes(32, 1), iv = RandomBytes(16, 2);
  const std::string plain = RandomBytes(64, 3);
  // Without padding the input must be whole 16-byte blocks; 64 bytes are four, so the output has
  // the same length.
  auto ref = RunCommand("openssl enc -aes-256-cbc -nopad -K " + Hex(key) + " -iv " + Hex(iv),
                        plain);
  ASSERT_EQ(ref.status, 0);
  ASSERT_EQ(ref.output.size(), plain.size());

  const EVP_CIPHER* aes = Orvanta_EVP_aes_256_cbc();
  ASSERT_NE(aes, nullptr);
  EXPECT_EQ(Orvanta_EVP_aes_256_cbc(), aes);
  EVP_CIPHER_CTX* enc = Orvanta_EVP_CipherInit(aes, U(key), U(iv), 1);
  ASSERT_NE(enc, nullptr);
  std::string out(plain.size(), '\0');
  // In two calls: the chaining state carries over.
  EXPECT_EQ(Orvanta_EVP_Cipher(enc, reinterpret_cast<unsigned char*>(out.data()), U(plain), 32), 1);
  EXPECT_EQ(Orvanta_EVP_Cipher(enc, reinterpret_cast<unsigned char*>(out.data()) + 32,
                               U(plain) + 32, 32),
            1);
  EXPECT_EQ(Hex(out), Hex(ref.output));
  EXPECT_EQ(Orvanta_EVP_CIPHER_CTX_cleanup(enc), 1);

  // Decryption needs a fresh context starting from the original IV, and reads the tool's
  // ciphertext so that it doesn't depend on the encryption above.
  EVP_CIPHER_CTX* dec = Orvanta_EVP_CipherInit(aes, U(key), U(iv), 0);
  ASSERT_NE(dec, nullptr);
  std::string back(plain.size(), '\0');
  EXPECT_EQ(Orvanta_EVP_Cipher(dec, reinterpret_cast<unsigned char*>(back.data()),
                               U(ref.output), static_cast<unsigned>(ref.output.size())),
            1);
  EXPECT_EQ(back, plain);
  EXPECT_EQ(Orvanta_EVP_CIPHER_CTX_cleanup(dec), 1);
  EXPECT_EQ(Orvanta_EVP_CIPHER_CTX_cleanup(nullptr), 0);

  EVP_CIPHER_CTX* bare = EVP_CIPHER_CTX_new();
  unsigned char buf[16] = {};
  EXPECT_EQ(Orvanta_EVP_Cipher(bare, buf, buf, 16), 0) << "no cipher set";
  EVP_CIPHER_CTX_free(bare);
  EXPECT_EQ(Orvanta_EVP_Cipher(nullptr, buf, buf, 16), 0);
}

// TEST_F bodies are subclasses, so they reach the private capture through Logged; each test gets
// its own instance.
class Logging : public ::testing::Test {
 protected:
  bool Logged(const std::string& text) const { return log_.Has(text); }

 private:
  orv::test::LogCapture log_;
};

TEST_F(Logging, CipherInitFailureIsLoggedAndReturnsNull) {
  const std::string key(32, 'k'), iv(16, 'i');
  EXPECT_EQ(Orvanta_EVP_CipherInit(nullptr, U(key), U(iv), 1), nullptr);
  EXPECT_TRUE(Logged("EVP_CipherInit : failed to init cipher"));
}

TEST_F(Logging, SafeSnprintfReturnsLengthOrLogsTheCaller) {
  char buf[16];
  EXPECT_EQ(Tools_safe_snprintf_s(10, buf, sizeof buf, sizeof buf - 1, "%s-%d", "ab", 42), 5);
  EXPECT_STREQ(buf, "ab-42");
  // Must run before the failing call below, which logs this text.
  EXPECT_FALSE(Logged("snprintf_s error!"));

  char small[4];
  // The count 10 exceeds the 4-byte buffer, and the text needs 9 bytes with its terminator. The
  // log then shows caller tag, buffer size and count in that order.
  EXPECT_EQ(Tools_safe_snprintf_s(123, small, sizeof small, 10, "%s", "too long"), 0);
  EXPECT_TRUE(Logged("snprintf_s error! please check input [123] [4] [10]"));
}

}  // namespace
