// SM3 and SM2 over the library's built-ins, checked against the standard
// vectors and the openssl command; the locking switches.
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "security/engines/engines.h"
#include "support/hex.h"
#include "support/pki.h"
#include "support/process.h"

namespace {

using orv::test::Openssl;
using orv::test::ReadFile;
using orv::test::RunCommand;
using orv::test::TempDir;

std::string hex(const unsigned char* p, std::size_t n) { return orv::test::Hex(p, n); }

// Hashes data in pieces of chunk bytes, which must be above 0 or the loop would not advance. A
// failing step stops the rest and gives "failed", which can't equal a hex digest.
std::string sm3Hex(const std::string& data, std::size_t chunk) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  unsigned char md[32];
  bool ok = SM3_init(ctx) == 1;
  for (std::size_t i = 0; ok && i < data.size(); i += chunk) {
    ok = SM3_update(ctx, data.data() + i, std::min(chunk, data.size() - i)) == 1;
  }
  ok = ok && SM3_final(ctx, md) == 1;
  EVP_MD_CTX_free(ctx);
  return ok ? hex(md, sizeof md) : "failed";
}

void writeFile(const std::string& path, const void* data, std::size_t n) {
  std::ofstream(path, std::ios::binary).write(static_cast<const char*>(data), static_cast<std::streamsize>(n));
}

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(X509* p) const { X509_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// Gives an empty pointer when the file is missing or doesn't parse, so callers assert on the
// result before using it.
Pkey readKey(const std::string& path, bool pub) {
  FILE* f = std::fopen(path.c_str(), "r");
  if (f == nullptr) return nullptr;
  EVP_PKEY* k = pub ? PEM_read_PUBKEY(f, nullptr, nullptr, nullptr) : PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  return Pkey(k);
}

TEST(Sm3, StandardVectors) {
  EXPECT_EQ(sm3Hex("abc", 3), "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0");
  std::string abcd;
  for (int i = 0; i < 16; ++i) abcd += "abcd";
  // 64 bytes fill exactly one SM3 block, so the padding needs a second one. In pieces of 7 the
  // input comes as nine full pieces and one byte, so the context has to buffer partial blocks.
  EXPECT_EQ(sm3Hex(abcd, 64), "debe9ff92275b8a138604889c18e5a4d6fdb70e5387e5765293dcba39c0c5732");
  // Split updates across block boundaries give the same digest.
  EXPECT_EQ(sm3Hex(abcd, 7), sm3Hex(abcd, 64));
  EXPECT_EQ(SM3_init(nullptr), 0);
}

// Each test gets a fresh SM2 key pair made by the openssl command: key_ signs, pub_ checks
// signatures and supplies the user hash.
class Sm2 : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Openssl(dir_.path(), "genpkey -algorithm SM2 -out sm2.key"));
    ASSERT_TRUE(Openssl(dir_.path(), "pkey -in sm2.key -pubout -out sm2.pub"));
    key_ = readKey(dir_.file("sm2.key"), false);
    pub_ = readKey(dir_.file("sm2.pub"), true);
    ASSERT_TRUE(key_ && pub_);
  }
  // Computes the value SM2 signs: SM3 over Z, which binds the user id and the public key, followed
  // by the message. That is why a public key is needed to hash. On failure the result is empty, so
  // callers check for 32 bytes first.
  std::vector<unsigned char> e(const std::string& msg) {
    std::vector<unsigned char> out(32);
    if (SM2_digest_e(pub_.get(), reinterpret_cast<const unsigned char*>(msg.data()), msg.size(), out.data()) != 1) {
      out.clear();
    }
    return out;
  }
  TempDir dir_;
  Pkey key_, pub_;
  const std::string msg_ = "message to the gateway";
};

TEST_F(Sm2, VerifiesSignatureOfOpensslWithDefaultId) {
  writeFile(dir_.file("msg"), msg_.data(), msg_.size());
  // openssl hashes Z and the message itself; the id given here must equal the one SM2_digest_e
  // uses, or the digests differ.
  ASSERT_TRUE(Openssl(dir_.path(), "dgst -sm3 -sign sm2.key -sigopt distid:1234567812345678 -out msg.sig msg"));
  const auto sig = ReadFile(dir_.file("msg.sig"));
  const auto digest = e(msg_);
  ASSERT_EQ(digest.size(), 32u);
  EXPECT_EQ(SM2_verify(0, digest.data(), 32, sig.data(), static_cast<int>(sig.size()), pub_.get()), 1);
  std::string flipped = msg_;
  // One changed bit in the message gives another digest: the signature is still well formed, so
  // the answer is 0, not -1.
  flipped[3] ^= 0x01;
  const auto other = e(flipped);
  EXPECT_EQ(SM2_verify(0, other.data(), 32, sig.data(), static_cast<int>(sig.size()), pub_.get()), 0);
  // The sequence announces 3 content bytes but only 2 follow, so the signature can't be decoded
  // and the answer is -1 rather than 0.
  const unsigned char junk[] = {0x30, 0x03, 0x02, 0x01};
  EXPECT_EQ(SM2_verify(0, digest.data(), 32, junk, sizeof junk, pub_.get()), -1);
}

TEST_F(Sm2, SignatureVerifiesWithOpensslWithDefaultId) {
  const auto digest = e(msg_);
  ASSERT_EQ(digest.size(), 32u);
  // EVP_PKEY_get_size gives the largest possible signature. The DER form varies in length, so only
  // the len bytes reported by SM2_sign are written out.
  std::vector<unsigned char> sig(static_cast<std::size_t>(EVP_PKEY_get_size(key_.get())));
  unsigned int len = 0;
  ASSERT_EQ(SM2_sign(0, digest.data(), 32, sig.data(), &len, key_.get()), 1);
  writeFile(dir_.file("msg"), msg_.data(), msg_.size());
  writeFile(dir_.file("ours.sig"), sig.data(), len);
  const auto ok = RunCommand("cd '" + dir_.path() +
                             "' && openssl dgst -sm3 -verify sm2.pub -sigopt distid:1234567812345678 "
                             "-signature ours.sig msg 2>&1");
  EXPECT_EQ(ok.status, 0) << ok.output;
  EXPECT_NE(ok.output.find("Verified OK"), std::string::npos) << ok.output;
  // Another id gives another Z: the signature must not verify under it.
  const auto other = RunCommand("cd '" + dir_.path() +
                                "' && openssl dgst -sm3 -verify sm2.pub -sigopt distid:8765432187654321 "
                                "-signature ours.sig msg 2>&1");
  EXPECT_NE(other.status, 0);
}

TEST_F(Sm2, UserHashInputLayout) {
  unsigned char* za = nullptr;
  // The hash input is 2 bytes of id length, 16 of id, then six 32-byte values: curve a and b, the
  // base point and the public point. 2 + 16 + 192 = 210.
  ASSERT_EQ(SM2_getZA(&za, pub_.get()), 210);
  const std::string text = hex(za, 210);
  OPENSSL_free(za);
  EXPECT_EQ(text.substr(0, 4), "0080");  // ENTL: 128 bits
  EXPECT_EQ(text.substr(4, 32), hex(reinterpret_cast<const unsigned char*>("1234567812345678"), 16));
  // The key's own point, as openssl prints it (04 || x || y).
  const auto r = RunCommand("openssl pkey -pubin -in '" + dir_.file("sm2.pub") + "' -noout -text");
  std::string pub;
  // Collects the hex digits between "pub:" and the "ASN1" line, skipping colons and blanks. The b
  // of "pub:" is picked up too, while the A of "ASN1" must not be, so the comparison takes just
  // the last 128 digits: x and y without the 04.
  for (std::size_t at = r.output.find("pub:"); at != std::string::npos && at < r.output.size(); ++at) {
    const char c = r.output[at];
    if (std::isxdigit(static_cast<unsigned char>(c)) && r.output.compare(at, 4, "ASN1") != 0) pub += c;
    if (r.output.compare(at, 4, "ASN1") == 0) break;
  }
  ASSERT_GE(pub.size(), 130u) << r.output;
  // The public point starts at byte 2 + 16 + 4 * 32 = 146; hex doubles the offset.
  EXPECT_EQ(text.substr(146 * 2), pub.substr(pub.size() - 128));
}

TEST(Sm2OtherCurves, NistKeySignsWithEcdsaAndHasNoUserHash) {
  TempDir dir;
  ASSERT_TRUE(Openssl(dir.path(), "genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out p256.key"));
  ASSERT_TRUE(Openssl(dir.path(), "pkey -in p256.key -pubout -out p256.pub"));
  Pkey key = readKey(dir.file("p256.key"), false);
  ASSERT_TRUE(key);
  unsigned char digest[32];
  for (int i = 0; i < 32; ++i) digest[i] = static_cast<unsigned char>(i);
  std::vector<unsigned char> sig(static_cast<std::size_t>(EVP_PKEY_get_size(key.get())));
  unsigned int len = 0;
  ASSERT_EQ(SM2_sign(0, digest, 32, sig.data(), &len, key.get()), 1);
  EXPECT_EQ(SM2_verify(0, digest, 32, sig.data(), static_cast<int>(len), key.get()), 1);
  writeFile(dir.file("digest"), digest, 32);
  writeFile(dir.file("sig"), sig.data(), len);
  // pkeyutl takes the 32 bytes as a finished digest, so this confirms plain ECDSA with no user
  // hash mixed in.
  const auto r = RunCommand("cd '" + dir.path() + "' && openssl pkeyutl -verify -pubin -inkey p256.pub -in digest "
                            "-sigfile sig 2>&1");
  EXPECT_NE(r.output.find("Signature Verified Successfully"), std::string::npos) << r.output;
  unsigned char* za = nullptr;
  // A refusal returns 0 and leaves the caller's pointer null, so there is nothing to free.
  EXPECT_EQ(SM2_getZA(&za, key.get()), 0);
  EXPECT_EQ(za, nullptr);
}

TEST(Sm2Certificates, SignatureOfSm2SignedCertificateVerifies) {
  TempDir dir;
  const std::string id = "-sigopt distid:1234567812345678";
  ASSERT_TRUE(Openssl(dir.path(), "genpkey -algorithm SM2 -out ca.key"));
  ASSERT_TRUE(Openssl(dir.path(), "req -x509 -new -key ca.key -sm3 " + id + " -subj /CN=sm2ca -days 1 -out ca.pem"));
  ASSERT_TRUE(Openssl(dir.path(), "genpkey -algorithm SM2 -out leaf.key"));
  ASSERT_TRUE(Openssl(dir.path(), "req -new -key leaf.key -sm3 " + id + " -subj /CN=leaf -out leaf.csr"));
  // The request is self-signed under the same id, so openssl needs it in -vfyopt to check the
  // request and in -sigopt to sign the certificate.
  ASSERT_TRUE(Openssl(dir.path(), "x509 -req -in leaf.csr -CA ca.pem -CAkey ca.key -sm3 " + id +
                                      " -vfyopt distid:1234567812345678 -CAcreateserial -days 1 -out leaf.pem"));
  auto load = [&](const std::string& name) {
    FILE* f = std::fopen(dir.file(name).c_str(), "r");
    X509* x = f ? PEM_read_X509(f, nullptr, nullptr, nullptr) : nullptr;
    if (f) std::fclose(f);
    return std::unique_ptr<X509, PkeyFree>(x);
  };
  auto ca = load("ca.pem");
  auto leaf = load("leaf.pem");
  ASSERT_TRUE(ca && leaf);
  ASSERT_EQ(X509_get_signature_nid(leaf.get()), NID_SM2_with_SM3);
  // Without the id the library hashes an empty one and the check fails.
  EXPECT_NE(X509_verify(leaf.get(), X509_get0_pubkey(ca.get())), 1);
  ERR_clear_error();
  // Must run on the certificate whose signature is checked, the leaf, before X509_verify; the CA
  // certificate only lends its key.
  ASSERT_EQ(Orvanta_SM2_PrepareCert(leaf.get()), 1);
  EXPECT_EQ(X509_verify(leaf.get(), X509_get0_pubkey(ca.get())), 1);
  ERR_clear_error();
}

TEST(GmtEngine, BuiltinsAreFoundOnce) {
  ENGINE* first = ENGINE_int_gmt();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(ENGINE_int_gmt(), first);
  // The library's own object numbers stand for the standard OIDs.
  auto oid = [](int nid) {
    char buf[64] = {0};
    // The last argument 1 asks for the dotted number instead of a name.
    OBJ_obj2txt(buf, sizeof buf, OBJ_nid2obj(nid), 1);
    return std::string(buf);
  };
  EXPECT_EQ(oid(NID_sm3), "1.2.156.10197.1.401");
  EXPECT_EQ(oid(NID_sm2), "1.2.156.10197.1.301");
  EXPECT_EQ(oid(NID_SM2_with_SM3), "1.2.156.10197.1.501");
}

TEST(TlsLocking, SetupIsIdempotentAndCleanupClears) {
  CRYPTO_thread_cleanup();
  EXPECT_EQ(CRYPTO_thread_is_setup(), 0);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([] { CRYPTO_thread_setup(); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(CRYPTO_thread_is_setup(), 1);
  CRYPTO_thread_setup();
  EXPECT_EQ(CRYPTO_thread_is_setup(), 1);
  // Five set-up calls are undone by one cleanup: the state is a switch, not a count.
  CRYPTO_thread_cleanup();
  EXPECT_EQ(CRYPTO_thread_is_setup(), 0);
}

}  // namespace
