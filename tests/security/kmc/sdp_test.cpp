// Data protection cipher texts against python's struct and the openssl
// command line, in both directions.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/kmc_env.h"
#include "security/kmc/cac.h"
#include "security/kmc/kmc.h"
#include "security/kmc/sdp.h"
#include "security/kmc/wsec.h"
#include "support/process.h"

namespace orv::kmc::test {
namespace {

using Bytes = std::vector<uint8_t>;
using orv::test::RunPython;
using orv::test::TempDir;

// Parses a cipher text header from the documented layout.
constexpr const char* kParseHeader = R"(
import struct, sys
data = bytes.fromhex(sys.stdin.read().strip())
f = struct.unpack(">IIIII8s8s16s8sI", data[:64])
names = ["version", "flag", "domain", "key_id", "alg", "hash", "salt", "iv", "reserved", "cdlen"]
for n, v in zip(names, f):
    print(n + "=" + (v.hex() if isinstance(v, bytes) else str(v)))
print("data=" + data[64:64 + f[9]].hex())
print("rest=" + str(len(data) - 64 - f[9]))
)";

// Builds a cipher text with openssl: argv mk_hex key_id hash_hex alg plain_hex flag [bad_mac]
constexpr const char* kBuild = R"(
import struct, subprocess, sys
mk, key_id, mk_hash, alg, plain, flag = sys.argv[1], int(sys.argv[2]), sys.argv[3], int(sys.argv[4]), bytes.fromhex(sys.argv[5]), int(sys.argv[6])
bad_mac = len(sys.argv) > 7
def kdf(salt, n):
    out = subprocess.run(["openssl", "kdf", "-keylen", str(n), "-kdfopt", "digest:SHA256",
        "-kdfopt", "hexpass:" + mk, "-kdfopt", "hexsalt:" + salt.hex(), "-kdfopt", "iter:1",
        "PBKDF2"], capture_output=True, check=True, text=True).stdout
    return bytes.fromhex(out.strip().replace(":", ""))
salt, iv = bytes(range(1, 9)), bytes(range(0xA0, 0xB0))
name, klen = {5: ("aes-128-cbc", 16), 7: ("aes-256-cbc", 32)}[alg]
wk = kdf(salt, klen)
cipher = subprocess.run(["openssl", "enc", "-" + name, "-K", wk.hex(), "-iv", iv.hex()],
    input=plain, capture_output=True, check=True).stdout
out = struct.pack(">IIIII8s8s16s8sI", 2, flag, 0, key_id, alg, bytes.fromhex(mk_hash), salt, iv, bytes(8), len(cipher)) + cipher
if flag:
    msalt = bytes(range(0x40, 0x48))
    mac = subprocess.run(["openssl", "mac", "-digest", "SHA256", "-macopt", "hexkey:" + kdf(msalt, 16).hex(), "HMAC"],
        input=plain, capture_output=True, check=True).stdout
    mac = bytes.fromhex(mac.decode().strip())
    if bad_mac:
        mac = bytes([mac[0] ^ 1]) + mac[1:]
    out += struct.pack(">I8s4sI", 2052, msalt, bytes(4), 0) + mac
print(out.hex())
)";

// Splits at the first '=' in a line, so a value may hold further '=' signs. Lines without one are
// skipped, an empty value gives an empty string, and a repeated name keeps its last value.
std::map<std::string, std::string> Fields(const std::string& out) {
  std::map<std::string, std::string> f;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    const auto eq = line.find('=');
    if (eq != std::string::npos) f[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return f;
}

// Starts the library on a key store in a temporary directory and keeps the active master key of
// domain 0 with its id and hash. The tests need these outside the library, because openssl has to
// derive the same working keys from them.
class DataProtectionTest : public testing::Test {
 protected:
  void SetUp() override {
    RegisterTestCallbacks();
    p_ = dir_.file("keyStroy");
    b_ = dir_.file("keyStroyBak");
    // The struct takes raw writable pointers into p_ and b_, which are members so that their
    // storage lasts for the whole test.
    KMC_KSF_NAME_S names = {{p_.data(), b_.data()}};
    ASSERT_EQ(WSEC_InitializeEx(1, &names, nullptr, nullptr), 0u);
    uint8_t buf[128], hash[8];
    // Carries the buffer capacity in and the key length out, so mk_ below takes just the bytes
    // that were filled.
    WSEC_UINT32 len = sizeof buf;
    ASSERT_EQ(KMC_GetActiveMkWithHash(0, buf, &len, &keyId_, hash), 0u);
    mk_.assign(buf, buf + len);
    hash_ = Hex(hash, 8);
  }
  void TearDown() override { WSEC_FinalizeEx(); }

  Bytes Encrypt(const Bytes& plain, WSEC_UINT32 alg = WSEC_ALGID_AES256_CBC) {
    // 80 bytes of room cover the 64-byte header and at most 16 bytes of padding. The call changes
    // n from this capacity to the size written, and the vector is then cut to it: 20 plain bytes
    // give 64 + 32 = 96 of the 100 offered.
    Bytes out(plain.size() + 80);
    WSEC_UINT32 n = static_cast<WSEC_UINT32>(out.size());
    // data() of an empty vector may be null, so empty input is passed as a valid pointer with
    // length 0.
    static const uint8_t kEmpty = 0;
    const uint8_t* in = plain.empty() ? &kEmpty : plain.data();
    EXPECT_EQ(SDP_EncryptEx(0, alg, in, static_cast<WSEC_UINT32>(plain.size()), out.data(), &n),
              0u);
    out.resize(n);
    return out;
  }
  // Capacity 0 means a buffer as large as the whole cipher text, which is more than the plain text
  // needs. On failure the error code is returned and plain keeps its full capacity, so its content
  // counts only after 0.
  WSEC_ERR_T Decrypt(const Bytes& ct, Bytes* plain, WSEC_UINT32 capacity = 0) {
    plain->assign(capacity ? capacity : ct.size(), 0);
    WSEC_UINT32 n = static_cast<WSEC_UINT32>(plain->size());
    const WSEC_ERR_T rc =
        SDP_DecryptEx(0, ct.data(), static_cast<WSEC_UINT32>(ct.size()), plain->data(), &n);
    if (rc == 0) plain->resize(n);
    return rc;
  }
  // Runs the kBuild script with the fixture's master key, so the result should open in the
  // library. The arguments are joined by spaces without quotes: plain must not be empty, or its
  // hex would vanish and flag would move into its place. The extra word for badMac raises the
  // script's argument count above 7, which makes it flip one bit of the MAC.
  Bytes BuildWithOpenssl(const Bytes& plain, WSEC_UINT32 alg, int flag, bool badMac = false) {
    TempDir d;
    const std::string script = d.file("build.py");
    WriteFile(script, Bytes(kBuild, kBuild + std::strlen(kBuild)));
    return Unhex(Tool("python3 " + script + " " + Hex(mk_) + " " + std::to_string(keyId_) + " " +
                      hash_ + " " + std::to_string(alg) + " " + Hex(plain) + " " +
                      std::to_string(flag) + (badMac ? " bad" : "")));
  }

  TempDir dir_;
  std::string p_, b_;
  Bytes mk_;
  WSEC_UINT32 keyId_ = 0;
  std::string hash_;
};

TEST_F(DataProtectionTest, CipherTextHeaderAndDataAreReadableWithPythonAndOpenssl) {
  Bytes plain(32);
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(0xC0 + i);
  // One byte less than required. The 32 plain bytes fill two AES blocks, so padding adds a whole
  // third one: 64 + 48 = 112.
  Bytes out(111);
  WSEC_UINT32 n = 111;
  EXPECT_EQ(SDP_EncryptEx(0, 7, plain.data(), 32, out.data(), &n), 152u);  // needs 32 + 80
  const Bytes ct = Encrypt(plain);
  ASSERT_EQ(ct.size(), 112u);

  auto f = Fields(RunPython(kParseHeader, Hex(ct)).output);
  EXPECT_EQ(f["version"], "2");
  EXPECT_EQ(f["flag"], "0");
  EXPECT_EQ(f["domain"], "0");
  EXPECT_EQ(f["key_id"], std::to_string(keyId_));
  EXPECT_EQ(f["alg"], "7");
  EXPECT_EQ(f["hash"], hash_);
  EXPECT_EQ(f["reserved"], "0000000000000000");
  EXPECT_EQ(f["cdlen"], "48");
  EXPECT_EQ(f["rest"], "0");

  // Repeats the key derivation outside the library: one PBKDF2 round over the master key with the
  // salt from the header, 32 bytes long for AES-256. If the library derived its key in another
  // way, the decryption below could not give the plain text back.
  const std::string wk =
      Hex(Unhex(Tool("openssl kdf -keylen 32 -kdfopt digest:SHA256 -kdfopt hexpass:" + Hex(mk_) +
                     " -kdfopt hexsalt:" + f["salt"] + " -kdfopt iter:1 PBKDF2")));
  const Bytes data = Unhex(f["data"]);
  const std::string back = Tool("openssl enc -d -aes-256-cbc -K " + wk + " -iv " + f["iv"],
                                std::string(data.begin(), data.end()));
  EXPECT_EQ(Hex(Bytes(back.begin(), back.end())), Hex(plain));
}

TEST_F(DataProtectionTest, EveryEncryptionUsesNewSaltAndIvAndAllDecrypt) {
  // The lengths cover the padding edges: 0 gives a block of padding alone, 16 gives one data block
  // and a full padding block, and 1 pads a partial block.
  for (size_t len : {0u, 1u, 16u, 4096u}) {
    Bytes plain(len, 0x61);
    const Bytes a = Encrypt(plain), b = Encrypt(plain);
    // Bytes 28 to 51 are the 8-byte salt followed by the 16-byte IV, after five 4-byte fields and
    // the 8-byte key hash.
    EXPECT_NE(Bytes(a.begin() + 28, a.begin() + 52), Bytes(b.begin() + 28, b.begin() + 52));
    Bytes pa, pb;
    ASSERT_EQ(Decrypt(a, &pa), 0u);
    ASSERT_EQ(Decrypt(b, &pb), 0u);
    EXPECT_EQ(pa, plain);
    EXPECT_EQ(pb, plain);
  }
  const Bytes a128 = Encrypt(Bytes(20, 1), WSEC_ALGID_AES128_CBC);
  Bytes p;
  ASSERT_EQ(Decrypt(a128, &p), 0u);
  EXPECT_EQ(p, Bytes(20, 1));
}

TEST_F(DataProtectionTest, DecryptsCipherTextsMadeWithOpensslWithAndWithoutHmac) {
  const Bytes plain = {'s', 'e', 'c', 'r', 'e', 't', ' ', 't', 'e', 'x', 't'};
  for (WSEC_UINT32 alg : {WSEC_ALGID_AES256_CBC, WSEC_ALGID_AES128_CBC}) {
    // Flag 1 makes the script append an HMAC block after the cipher data, and flag 0 leaves it
    // out. The library has to accept both for either key length.
    for (int flag : {0, 1}) {
      Bytes back;
      ASSERT_EQ(Decrypt(BuildWithOpenssl(plain, alg, flag), &back), 0u) << alg << " " << flag;
      EXPECT_EQ(back, plain);
    }
  }
  Bytes back;
  // The cipher data is intact here and just the MAC is wrong, so 106 comes from the HMAC check and
  // not from the decryption.
  EXPECT_EQ(Decrypt(BuildWithOpenssl(plain, 7, 1, true), &back), 106u);
  // Flag 1 without an HMAC block.
  Bytes noBlock = BuildWithOpenssl(plain, 7, 0);
  // The flag is the big-endian word at bytes 4 to 7, so its low byte turns 0 into 1. The text then
  // announces an HMAC block that does not follow.
  noBlock[7] = 1;
  EXPECT_EQ(Decrypt(noBlock, &back), 153u);
}

TEST_F(DataProtectionTest, MalformedCipherTextsGiveTheDocumentedCodes) {
  const Bytes good = Encrypt(Bytes(40, 0x33));
  // Takes the buffer by value, so good stays unchanged for the next case. The value is written
  // big-endian: put32(good, 0, 3) stores 00 00 00 03 at the start.
  auto put32 = [](Bytes b, size_t off, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[off + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
    return b;
  };
  Bytes badPad = good;
  // The 40 plain bytes give 48 cipher bytes at offsets 64 to 111, so offset 92 is byte 12 of the
  // middle block. In CBC a change there flips the same byte of the last plain block, which ends in
  // eight padding bytes of 08. Byte 12 becomes F7 while the last byte still says 08, so the
  // padding no longer agrees.
  badPad[good.size() - 20] ^= 0xFF;  // second-to-last block: garbles the padding
  Bytes wrongKey = good;
  // Hash and key id are both altered, so the lookup fails whichever of the two it goes by.
  wrongKey[20] ^= 1;  // master-key hash
  wrongKey[15] ^= 1;  // and key id
  // Each case spoils one thing in an otherwise good text. The offsets are 0 for the version, 4 for
  // the flag, 16 for the algorithm and 60 for the cipher length. That length is really 48, so 64
  // reaches past the end of the text.
  const struct {
    const char* name;
    Bytes ct;
    WSEC_ERR_T rc;
  } cases[] = {
      {"version 3", put32(good, 0, 3), 354},
      {"flag 2", put32(good, 4, 2), 353},
      {"unknown algorithm", put32(good, 16, 9999), 355},
      {"digest algorithm", put32(good, 16, WSEC_ALGID_SHA256), 353},
      {"empty cipher data", put32(good, 60, 0), 358},
      {"cipher data longer than the text", put32(good, 60, 64), 153},
      {"shorter than a header", Bytes(good.begin(), good.begin() + 63), 153},
      {"unknown master key", wrongKey, 268},
      {"cipher data not decryptable", badPad, 110},
  };
  for (const auto& c : cases) {
    Bytes out;
    EXPECT_EQ(Decrypt(c.ct, &out), c.rc) << c.name;
  }
  Bytes out;
  // The plain text has 40 bytes and would fit into 47, but the library asks for room for the whole
  // 48 bytes of cipher data.
  EXPECT_EQ(Decrypt(good, &out, 47), 152u);  // below the cipher length
  WSEC_UINT32 n = static_cast<WSEC_UINT32>(good.size());
  Bytes same = good;
  // Input and output may not be the same buffer.
  EXPECT_EQ(SDP_DecryptEx(0, same.data(), n, same.data(), &n), 151u);
  // n is reset because earlier calls may have changed it. 200 is more than the 10 + 80 bytes
  // needed, so the codes below do not come from a short buffer.
  n = 200;
  Bytes big(200);
  EXPECT_EQ(SDP_EncryptEx(1, 7, good.data(), 10, big.data(), &n), 268u);  // domain 1 has no key
  EXPECT_EQ(SDP_EncryptEx(0, WSEC_ALGID_HMAC_SHA256, good.data(), 10, big.data(), &n), 355u);
}

TEST_F(DataProtectionTest, HmacBlockBoundsAreChecked) {
  // Only the key id and hash are filled in; they name the master key from which the MAC key is
  // derived. The other fields stay zero, including the domain.
  SDP_CIPHER_HEAD_EX_S h{};
  h.ulKeyId = keyId_;
  const Bytes hash = Unhex(hash_);
  std::memcpy(h.aucMkHash, hash.data(), 8);
  const uint8_t plain[4] = {1, 2, 3, 4};
  // A 20-byte block header (algorithm, 8-byte salt, 4 reserved bytes, length) followed by 32 bytes
  // for a SHA-256 MAC. Hence 20 holds no MAC at all, 51 lacks its last byte, and 52 is complete
  // but wrong.
  Bytes block(52, 0);
  block[2] = 0x08;
  block[3] = 0x04;  // 2052, big-endian
  EXPECT_EQ(SDP_VerifyHmacEx(&h, plain, 4, block.data(), 20), 153u);
  EXPECT_EQ(SDP_VerifyHmacEx(&h, plain, 4, Bytes(85).data(), 85), 151u);
  EXPECT_EQ(SDP_VerifyHmacEx(&h, plain, 4, block.data(), 51), 153u);  // MAC cut short
  EXPECT_EQ(SDP_VerifyHmacEx(&h, plain, 4, block.data(), 52), 106u);  // zero MAC
  Bytes notHmac = block;
  notHmac[2] = 0x04;  // 1028, a digest
  EXPECT_EQ(SDP_VerifyHmacEx(&h, plain, 4, notHmac.data(), 52), 353u);
}

// Worker threads report through an atomic counter, and the one assertion runs after they have
// ended. The plain texts are 1 to 53 bytes long, so the threads work on different sizes at the
// same time.
TEST_F(DataProtectionTest, ConcurrentEncryptAndDecryptAgree) {
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop changes it while the thread runs. The rest is shared
    // by reference.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        Bytes plain(static_cast<size_t>(i + t + 1), static_cast<uint8_t>(t));
        Bytes ct(plain.size() + 80);
        WSEC_UINT32 n = static_cast<WSEC_UINT32>(ct.size());
        if (SDP_EncryptEx(0, 7, plain.data(), static_cast<WSEC_UINT32>(plain.size()), ct.data(),
                          &n) != 0) {
          ++failures;
          continue;
        }
        Bytes back(n);
        WSEC_UINT32 m = n;
        // m is used as a length only after the call returned 0, since || stops at the first true
        // operand.
        if (SDP_DecryptEx(0, ct.data(), n, back.data(), &m) != 0 ||
            Bytes(back.begin(), back.begin() + m) != plain) {
          ++failures;
        }
      }
    });
  }
  // The threads must end before failures goes out of scope and before TearDown finalizes the
  // library they call.
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace orv::kmc::test
