// Crypto adapter against the openssl command line.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <string>
#include <vector>

#include "support/kmc_env.h"
#include "security/kmc/cac.h"

namespace orv::kmc::test {
namespace {

// Feeds the same input to the CAC functions and to the openssl command and compares the results as
// hex text, so expected digests, MACs, derived keys and cipher texts come from a second program
// instead of constants. Digests and HMACs are computed twice, once in a single call and once as
// init, update and final on a context. Output lengths for digest, MAC and cipher go in as the
// buffer's capacity and come back as the bytes written, so the tests set them again before reuse.
// Refusals are checked by exact error code.
std::vector<uint8_t> BytesOf(const std::string& s) { return {s.begin(), s.end()}; }

TEST(CacDigest, MatchesOpensslForEveryDigestAndBothForms) {
  const std::vector<uint8_t> data = BytesOf("the quick brown fox, twice: the quick brown fox");
  const struct {
    WSEC_UINT32 id;
    const char* name;
  } cases[] = {
      {WSEC_ALGID_SHA256, "sha256"}, {WSEC_ALGID_SHA384, "sha384"}, {WSEC_ALGID_SHA512, "sha512"}};
  for (const auto& c : cases) {
    const std::string line =
        Tool(std::string("openssl dgst -") + c.name + " -r", std::string(data.begin(), data.end()));
    // With -r the tool prints the hex digest, a space and then the input's name, so the text
    // before the first space is the digest.
    const std::string want = line.substr(0, line.find(' '));
    uint8_t out[64];
    WSEC_UINT32 n = sizeof out;
    ASSERT_EQ(CAC_Digest(c.id, data.data(), static_cast<WSEC_UINT32>(data.size()), out, &n), 0u);
    EXPECT_EQ(Hex(out, n), want) << c.name;

    // Streaming in two parts gives the same digest.
    CAC_CTX ctx = nullptr;
    ASSERT_EQ(CAC_DigestInit(&ctx, c.id), 0u);
    // The 47 bytes are split as 10 and 37, so the second update starts inside a digest block and
    // depends on what the context buffered from the first.
    ASSERT_EQ(CAC_DigestUpdate(ctx, data.data(), 10), 0u);
    ASSERT_EQ(CAC_DigestUpdate(ctx, data.data() + 10, static_cast<WSEC_UINT32>(data.size() - 10)),
              0u);
    uint8_t out2[64];
    WSEC_UINT32 n2 = sizeof out2;
    ASSERT_EQ(CAC_DigestFinal(&ctx, out2, &n2), 0u);
    // Final takes the context's address and sets it to null, which leaves the caller no handle to
    // use or finish twice.
    EXPECT_EQ(ctx, nullptr);
    EXPECT_EQ(Hex(out2, n2), Hex(out, n));
  }
  uint8_t out[64];
  WSEC_UINT32 n = sizeof out;
  // An HMAC id is refused with 101 although its name contains SHA256: the id must be of the digest
  // kind.
  EXPECT_EQ(CAC_Digest(WSEC_ALGID_HMAC_SHA256, data.data(), 4, out, &n), 101u);
  // One byte short of the 32 that SHA-256 produces, so the call must refuse with 152 instead of
  // cutting the digest.
  n = 31;
  EXPECT_EQ(CAC_Digest(WSEC_ALGID_SHA256, data.data(), 4, out, &n), 152u);
}

TEST(CacHmac, MatchesOpensslMacForEveryHmacAndBothForms) {
  const std::vector<uint8_t> key = Unhex("000102030405060708090a0b0c0d0e0f1011121314");
  const std::vector<uint8_t> data = BytesOf("message to authenticate");
  const struct {
    WSEC_UINT32 id;
    const char* digest;
    WSEC_UINT32 size;
  } cases[] = {{WSEC_ALGID_HMAC_SHA256, "SHA256", 32},
               {WSEC_ALGID_HMAC_SHA384, "SHA384", 48},
               {WSEC_ALGID_HMAC_SHA512, "SHA512", 64}};
  for (const auto& c : cases) {
    // Passing the tool's text through Unhex and back through Hex gives it the same letter case and
    // layout as our own output, so the string comparison sees differences in the bytes alone.
    const std::string want = Hex(Unhex(Tool(
        std::string("openssl mac -digest ") + c.digest + " -macopt hexkey:" + Hex(key) + " HMAC",
        std::string(data.begin(), data.end()))));
    EXPECT_EQ(CAC_HMAC_Size(c.id), c.size);
    uint8_t out[64];
    WSEC_UINT32 n = sizeof out;
    ASSERT_EQ(CAC_Hmac(c.id, key.data(), static_cast<WSEC_UINT32>(key.size()), data.data(),
                       static_cast<WSEC_UINT32>(data.size()), out, &n),
              0u);
    EXPECT_EQ(Hex(out, n), want) << c.digest;

    CAC_CTX ctx = nullptr;
    ASSERT_EQ(CAC_HmacInit(&ctx, c.id, key.data(), static_cast<WSEC_UINT32>(key.size())), 0u);
    // A split of 3 and 20 bytes, to show that the MAC does not depend on how the message is
    // divided.
    ASSERT_EQ(CAC_HmacUpdate(ctx, data.data(), 3), 0u);
    ASSERT_EQ(CAC_HmacUpdate(ctx, data.data() + 3, static_cast<WSEC_UINT32>(data.size() - 3)), 0u);
    // After the single call n holds the MAC's length, so the full capacity is restored before it
    // serves as an input again.
    n = sizeof out;
    ASSERT_EQ(CAC_HmacFinal(&ctx, out, &n), 0u);
    EXPECT_EQ(ctx, nullptr);
    EXPECT_EQ(Hex(out, n), want) << c.digest;
  }
  // A plain digest id has no MAC size and yields 0, so callers can tell it from a real length.
  EXPECT_EQ(CAC_HMAC_Size(WSEC_ALGID_SHA256), 0u);
}

TEST(CacPbkdf2, MatchesOpensslKdfAndRefusesBadArguments) {
  // Ten bytes ending in ff 00: code that took the password for a C string would lose the last byte
  // and derive another key.
  const std::vector<uint8_t> pass = Unhex("70617373776f7264ff00");
  const std::vector<uint8_t> salt = Unhex("0102030405060708");
  // Longer than the digest's block: HMAC keys with the password's digest.
  const std::vector<uint8_t> longPass(129, 0xa5);
  // The lengths cover output below, at and across the digest size. For example, 80 bytes from
  // SHA-256 need three 32-byte blocks with the last cut to 16, and 100 bytes from SHA-384 are 48 +
  // 48 + 4.
  const struct {
    WSEC_UINT32 id;
    const char* digest;
    int iter;
    WSEC_UINT32 len;
    const std::vector<uint8_t>& pass;
  } cases[] = {{WSEC_ALGID_PBKDF2_HMAC_SHA256, "SHA256", 1, 32, pass},
               {WSEC_ALGID_PBKDF2_HMAC_SHA256, "SHA256", 1, 80, pass},
               {WSEC_ALGID_PBKDF2_HMAC_SHA512, "SHA512", 1, 16, pass},
               {WSEC_ALGID_PBKDF2_HMAC_SHA256, "SHA256", 10000, 64, pass},
               {WSEC_ALGID_PBKDF2_HMAC_SHA384, "SHA384", 3, 16, pass},
               {WSEC_ALGID_PBKDF2_HMAC_SHA512, "SHA512", 2, 80, pass},
               {WSEC_ALGID_PBKDF2_HMAC_SHA256, "SHA256", 2, 40, longPass},
               {WSEC_ALGID_PBKDF2_HMAC_SHA384, "SHA384", 2, 100, longPass},
               {WSEC_ALGID_PBKDF2_HMAC_SHA512, "SHA512", 1, 64, longPass}};
  for (const auto& c : cases) {
    const std::string want = Hex(
        Unhex(Tool("openssl kdf -keylen " + std::to_string(c.len) + " -kdfopt digest:" + c.digest +
                   " -kdfopt hexpass:" + Hex(c.pass) + " -kdfopt hexsalt:" + Hex(salt) +
                   " -kdfopt iter:" + std::to_string(c.iter) + " PBKDF2")));
    // The derived length is chosen by the caller and not reported back, so the buffer is exactly
    // as long as the request.
    std::vector<uint8_t> out(c.len);
    ASSERT_EQ(CAC_Pbkdf2(c.id, c.pass.data(), static_cast<WSEC_UINT32>(c.pass.size()), salt.data(),
                         static_cast<WSEC_UINT32>(salt.size()), c.iter, c.len, out.data()),
              0u);
    EXPECT_EQ(Hex(out), want) << c.digest << " " << c.iter << " password of " << c.pass.size();
  }
  uint8_t out[32];
  const auto P = pass.data();
  const auto S = salt.data();
  // Each of the next four calls spoils one argument: zero iterations, empty salt, empty password,
  // null password. They give 151, while the wrong kind of algorithm id in the fifth gives 101.
  EXPECT_EQ(CAC_Pbkdf2(WSEC_ALGID_PBKDF2_HMAC_SHA256, P, 10, S, 8, 0, 32, out), 151u);
  EXPECT_EQ(CAC_Pbkdf2(WSEC_ALGID_PBKDF2_HMAC_SHA256, P, 10, S, 0, 1, 32, out), 151u);
  EXPECT_EQ(CAC_Pbkdf2(WSEC_ALGID_PBKDF2_HMAC_SHA256, P, 0, S, 8, 1, 32, out), 151u);
  EXPECT_EQ(CAC_Pbkdf2(WSEC_ALGID_PBKDF2_HMAC_SHA256, nullptr, 10, S, 8, 1, 32, out), 151u);
  EXPECT_EQ(CAC_Pbkdf2(WSEC_ALGID_HMAC_SHA256, P, 10, S, 8, 1, 32, out), 101u);
}

TEST(CacCipher, EncryptsAndDecryptsLikeOpensslEncInBothDirections) {
  const struct {
    WSEC_UINT32 id;
    const char* name;
    const char* key;
  } ciphers[] = {{WSEC_ALGID_AES128_CBC, "aes-128-cbc", "2b7e151628aed2a6abf7158809cf4f3c"},
                 {WSEC_ALGID_AES256_CBC, "aes-256-cbc",
                  "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4"}};
  const std::string ivHex = "000102030405060708090a0b0c0d0e0f";
  const std::vector<uint8_t> iv = Unhex(ivHex);
  for (const auto& c : ciphers) {
    const std::vector<uint8_t> key = Unhex(c.key);
    // The lengths cover an empty text, a single byte, one below a block, exactly one block, and
    // one byte past two blocks.
    for (size_t len : {0u, 1u, 15u, 16u, 33u}) {
      std::vector<uint8_t> plain(len);
      for (size_t i = 0; i < len; ++i) plain[i] = static_cast<uint8_t>(i * 7 + 1);
      // Padding done here, cipher by openssl with -nopad: checks our padding too.
      std::vector<uint8_t> padded = plain;
      // Between 1 and 16, never 0: length 15 gets one byte of value 1, 16 gets a whole extra block
      // of sixteens, and 33 gets fifteen bytes of 15. That lets decryption find the end of the
      // text.
      const size_t pad = 16 - len % 16;
      padded.insert(padded.end(), pad, static_cast<uint8_t>(pad));
      // The cipher text is binary, so od turns it into hex; -v stops od from replacing repeated
      // lines with an asterisk.
      const std::string want =
          Hex(Unhex(Tool(std::string("openssl enc -") + c.name + " -nopad -K " + c.key + " -iv " +
                             ivHex + " | od -An -tx1 -v",
                         std::string(padded.begin(), padded.end()))));
      std::vector<uint8_t> out(len + 16);
      WSEC_UINT32 n = static_cast<WSEC_UINT32>(out.size());
      // An empty vector may return a null data pointer, so length 0 gets a real address and tests
      // the empty text rather than null handling.
      const uint8_t dummy = 0;
      ASSERT_EQ(
          CAC_Encrypt(c.id, key.data(), static_cast<WSEC_UINT32>(key.size()), iv.data(), 16,
                      len ? plain.data() : &dummy, static_cast<WSEC_UINT32>(len), out.data(), &n),
          0u);
      // One block more than the whole blocks in the text: 0 and 15 give 16, 16 gives 32, 33 gives
      // 48.
      ASSERT_EQ(n, 16 * (len / 16 + 1));
      EXPECT_EQ(Hex(out.data(), n), want) << c.name << " " << len;

      // Decrypt openssl's own cipher text.
      const std::vector<uint8_t> theirs = Unhex(want);
      // Sized for the cipher text; m comes back smaller, as the plain length once the padding is
      // removed.
      std::vector<uint8_t> back(theirs.size());
      WSEC_UINT32 m = static_cast<WSEC_UINT32>(back.size());
      ASSERT_EQ(
          CAC_Decrypt(c.id, key.data(), static_cast<WSEC_UINT32>(key.size()), iv.data(), 16,
                      theirs.data(), static_cast<WSEC_UINT32>(theirs.size()), back.data(), &m),
          0u);
      EXPECT_EQ(Hex(back.data(), m), Hex(plain));
    }
  }
}

TEST(CacCipher, RefusesWrongSizesAndBadPadding) {
  const std::vector<uint8_t> key(32, 0x11), iv(16, 0x22), plain(32, 0x33);
  std::vector<uint8_t> out(64);
  WSEC_UINT32 n = 64;
  // A 16-byte key for AES-256.
  EXPECT_EQ(CAC_Encrypt(WSEC_ALGID_AES256_CBC, key.data(), 16, iv.data(), 16, plain.data(), 32,
                        out.data(), &n),
            101u);
  n = 64;
  EXPECT_EQ(CAC_Encrypt(WSEC_ALGID_AES256_CBC, key.data(), 32, iv.data(), 8, plain.data(), 32,
                        out.data(), &n),
            101u);
  n = 64;
  EXPECT_EQ(CAC_Encrypt(WSEC_ALGID_SHA256, key.data(), 32, iv.data(), 16, plain.data(), 32,
                        out.data(), &n),
            101u);
  n = 31;  // below the plain length
  EXPECT_EQ(CAC_Encrypt(WSEC_ALGID_AES256_CBC, key.data(), 32, iv.data(), 16, plain.data(), 32,
                        out.data(), &n),
            151u);
  // Room for the plain text but not the padding block: refused, output untouched.
  std::vector<uint8_t> small(40, 0xEE);
  // The 32 plain bytes become 48 with padding, so 40 lies between the two limits.
  n = 40;
  EXPECT_EQ(CAC_Encrypt(WSEC_ALGID_AES256_CBC, key.data(), 32, iv.data(), 16, plain.data(), 32,
                        small.data(), &n),
            152u);
  EXPECT_EQ(small, std::vector<uint8_t>(40, 0xEE));
  EXPECT_EQ(n, 40u);
  // The EVP step needs length plus one block.
  n = 47;
  // 47 is one below the 32 + 16 required.
  EXPECT_EQ(CAC_EncryptPri(WSEC_ALGID_AES256_CBC, key.data(), 32, iv.data(), 16, plain.data(), 32,
                           out.data(), &n),
            152u);

  // A cipher text whose padding is wrong does not decrypt.
  std::vector<uint8_t> bad(32, 0x5A);
  n = 64;
  // The padding is judged after decryption. Key, IV and cipher text are constants, so the result
  // is the same on each run.
  EXPECT_EQ(CAC_Decrypt(WSEC_ALGID_AES256_CBC, key.data(), 32, iv.data(), 16, bad.data(), 32,
                        out.data(), &n),
            101u);
  EXPECT_EQ(CAC_SYM_KeyLen(WSEC_ALGID_AES128_CBC), 16u);
  EXPECT_EQ(CAC_SYM_IvLen(WSEC_ALGID_AES256_CBC), 16u);
  EXPECT_EQ(CAC_SYM_BlockSize(WSEC_ALGID_HMAC_SHA256), 0u);
}

TEST(CacRandom, DrawsDifferEvenAcrossAFork) {
  uint8_t a[16], b[16];
  ASSERT_EQ(CAC_Random(a, 16), 0u);
  ASSERT_EQ(CAC_Random(b, 16), 0u);
  EXPECT_NE(Hex(a, 16), Hex(b, 16));
  // A child must not hand out the bytes its parent hands out next.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    uint8_t c[16] = {};
    const bool ok = CAC_Random(c, 16) == 0 && write(fds[1], c, 16) == 16;
    // _exit skips the exit handlers and buffered output that the child copied from the test
    // process.
    _exit(ok ? 0 : 1);
  }
  uint8_t parent[16], child[16] = {};
  // Drawn after the fork, so a generator whose state was merely copied would give parent and child
  // the same bytes.
  ASSERT_EQ(CAC_Random(parent, 16), 0u);
  // Blocks until the child has written; a pipe write this small arrives whole, so one read is
  // enough.
  ASSERT_EQ(read(fds[0], child, 16), 16);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  close(fds[0]);
  close(fds[1]);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_NE(Hex(parent, 16), Hex(child, 16));
  std::vector<uint8_t> big(4096);
  EXPECT_EQ(CAC_Random(big.data(), static_cast<WSEC_UINT32>(big.size())), 0u);
  EXPECT_EQ(CAC_Random(nullptr, 4), 151u);
}

TEST(CacAlgIds, MapToTheirKinds) {
  // 6 and 1031 sit right beside accepted ids yet map to kind 0, as 0 does, so the mapping has to
  // match exact ids and not ranges.
  const struct {
    WSEC_UINT32 id, kind;
  } cases[] = {{5, 1},    {7, 1},    {1028, 3}, {1029, 3}, {1030, 3}, {2052, 2}, {2053, 2},
               {2054, 2}, {3076, 4}, {3077, 4}, {3078, 4}, {6, 0},    {1031, 0}, {0, 0}};
  for (const auto& c : cases) EXPECT_EQ(CAC_AlgId2Type(c.id), c.kind) << c.id;
  // The lookup for one kind returns null for an id of another: 2052 is known to the HMAC lookup
  // but not to the digest one.
  EXPECT_EQ(CAC_Alg2OpensslAlg_digest(2052), nullptr);
  EXPECT_NE(CAC_Alg2OpensslAlg_hmac(2052), nullptr);
  EXPECT_NE(CAC_Alg2OpensslAlg_pbkdf(3078), nullptr);
}

}  // namespace
}  // namespace orv::kmc::test
