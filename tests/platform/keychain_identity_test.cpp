/*
 * Imports PKCS#12 identities into a Keychain and checks the results against the openssl command
 * and library. The suite creates two key and certificate pairs once, and the tests load them into
 * keychains in folders of their own. An import returns a persistent reference, which is the handle
 * for signPkcs1 and rawPrivate; the private key itself is not handed out. Several Keychain objects
 * on one folder play different apps, so entitlement and deletion effects can be seen from one to
 * the other.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <fstream>
#include <iterator>
#include <memory>

#include "platform/keychain.h"
#include "support/process.h"

namespace orv::platform {
namespace {

namespace ks = keychain_status;
using Bytes = std::vector<std::uint8_t>;

// A file that cannot be opened reads as empty, so a missing fixture shows up as a failed import or
// comparison.
Bytes readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

void writeFile(const std::string& path, const Bytes& b) {
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before a command reads it.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()),
                                              static_cast<std::streamsize>(b.size()));
}

// Identities made with the openssl command for this run: two RSA keys with
// self-signed certificates, exported as current and as legacy (RC2-40) PKCS#12.
class KeychainIdentityTest : public ::testing::Test {
 protected:
  // Runs once for all tests of the suite, so the tests must leave these files unchanged.
  static void SetUpTestSuite() {
    fixtures = new test::TempDir;
    for (const char* name : {"one", "two"}) {
      const std::string base = fixtures->file(name);
      // The steps are chained with &&, so one failure fails the whole command. The last step lists
      // the legacy file and greps for RC2, which proves that the export really used the old
      // cipher; the listing goes to stderr, hence the 2>&1.
      const std::string cmd =
          "openssl req -x509 -newkey rsa:2048 -nodes -keyout " + base + ".key -out " + base +
          ".pem -subj '/CN=Device " + name + "/O=Orvanta Test' -days 2 2>/dev/null && "
          "openssl x509 -in " + base + ".pem -outform DER -out " + base + ".der && "
          "openssl x509 -in " + base + ".pem -pubkey -noout > " + base + ".pub && "
          "openssl pkcs12 -export -inkey " + base + ".key -in " + base + ".pem -passout pass:s3cret -out " +
          base + ".p12 && "
          "openssl pkcs12 -export -legacy -inkey " + base + ".key -in " + base +
          ".pem -passout pass:s3cret -out " + base + "-legacy.p12 && "
          "openssl pkcs12 -in " + base + "-legacy.p12 -info -noout -passin pass:s3cret 2>&1 | grep -q RC2";
      ASSERT_EQ(test::RunCommand(cmd).status, 0) << name;
    }
  }
  static void TearDownTestSuite() {
    delete fixtures;
    fixtures = nullptr;
  }
  static std::string file(const std::string& name) { return fixtures->file(name); }

  // Every keychain made in one test uses the same folder and seed; only the bundle and the extra
  // groups tell the apps apart.
  Keychain make(std::string bundle, std::vector<std::string> extra = {}) {
    return Keychain({{"SEED1", std::move(bundle), std::move(extra)}, dir.file("keychain")});
  }
  // An empty group means the app's default group. The returned reference is what the signing calls
  // take.
  std::string importOne(Keychain& kc, const std::string& p12, const std::string& group = {}) {
    KeychainMatch added;
    EXPECT_EQ(kc.addIdentity(readFile(file(p12)), "s3cret", group, &added), ks::kSuccess) << p12;
    return added.persistentRef;
  }

  // Shared by the whole suite, while dir below is new for each test.
  static test::TempDir* fixtures;
  test::TempDir dir;
};
test::TempDir* KeychainIdentityTest::fixtures = nullptr;

TEST_F(KeychainIdentityTest, ImportsCurrentAndLegacyFilesWithCertificateAndLabel) {
  for (const char* p12 : {"one.p12", "one-legacy.p12"}) {
    SCOPED_TRACE(p12);
    // Each round needs its own folder: both files hold the same certificate, and a second import
    // into the same group would be refused as a duplicate.
    test::TempDir own;
    Keychain kc({{"SEED1", "com.a.app", {}}, own.file("keychain")});
    KeychainMatch added;
    ASSERT_EQ(kc.addIdentity(readFile(file(p12)), "s3cret", "", &added), ks::kSuccess);
    // The default group is the seed, a dot and the bundle id.
    EXPECT_EQ(added.item.accessGroup, "SEED1.com.a.app");
    // The label is the common name of the certificate's subject, without the organization that
    // follows it.
    EXPECT_EQ(added.item.label, "Device one");
    EXPECT_EQ(added.item.certificate, readFile(file("one.der")));
    EXPECT_FALSE(added.persistentRef.empty());
  }
}

TEST_F(KeychainIdentityTest, RefusesWrongPassphraseGarbageAndDuplicates) {
  Keychain kc = make("com.a.app");
  const Bytes p12 = readFile(file("one.p12"));
  // The refused imports come first, so the success further down also shows that none of them left
  // an item behind.
  EXPECT_EQ(kc.addIdentity(p12, "wrong", ""), ks::kAuthFailed);
  // A bare certificate is readable DER but not PKCS#12, which is a decoding error and not a wrong
  // passphrase.
  EXPECT_EQ(kc.addIdentity(readFile(file("one.der")), "s3cret", ""), ks::kDecode);
  EXPECT_EQ(kc.addIdentity({}, "s3cret", ""), ks::kParam);
  EXPECT_EQ(kc.addIdentity(p12, "s3cret", "SEED1.not.mine"), ks::kMissingEntitlement);
  EXPECT_EQ(kc.addIdentity(p12, "s3cret", ""), ks::kSuccess);
  // The two files differ in their bytes but wrap the same key and certificate, so duplicates are
  // recognized by content.
  EXPECT_EQ(kc.addIdentity(readFile(file("one-legacy.p12")), "s3cret", ""), ks::kDuplicateItem);
}

TEST_F(KeychainIdentityTest, EnumeratesInAddOrderWithoutKeysAndDeletesPerGroup) {
  const std::string shared = "SEED1.com.corp.certs";
  Keychain kc = make("com.a.app", {shared});
  importOne(kc, "one.p12", shared);
  importOne(kc, "two-legacy.p12", shared);
  importOne(kc, "one-legacy.p12");  // same certificate, other group
  // A password in the same group as the identities, to show that removing by class spares it.
  KeychainItem pw;
  pw.account = "keep";
  pw.accessGroup = shared;
  ASSERT_EQ(kc.add(pw), ks::kSuccess);

  KeychainQuery q;
  q.itemClass = ItemClass::kIdentity;
  q.accessGroup = shared;
  std::vector<KeychainMatch> ids;
  // The data is asked for explicitly, so the empty values below are a refusal to give out the key
  // and not a missing flag.
  ASSERT_EQ(kc.copyAll(q, kReturnAttributes | kReturnData | kReturnPersistentRef, &ids), ks::kSuccess);
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_EQ(ids[0].item.label, "Device one");
  EXPECT_EQ(ids[1].item.label, "Device two");  // the last one added comes last
  EXPECT_EQ(ids[1].item.certificate, readFile(file("two.der")));
  for (const auto& id : ids) {
    EXPECT_TRUE(id.item.value.empty());  // the key never leaves the store
    EXPECT_FALSE(id.persistentRef.empty());
  }

  // One call removes every match, here both identities of the shared group.
  ASSERT_EQ(kc.remove(q), ks::kSuccess);
  EXPECT_EQ(kc.copyAll(q, kReturnAttributes, &ids), ks::kItemNotFound);
  std::vector<KeychainMatch> left;
  // Without a group the query covers all groups of the app, so what is found now is the copy in
  // the default group.
  q.accessGroup.reset();
  ASSERT_EQ(kc.copyAll(q, kReturnAttributes, &left), ks::kSuccess);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].item.accessGroup, "SEED1.com.a.app");
  KeychainQuery keep;
  keep.account = "keep";
  KeychainMatch m;
  EXPECT_EQ(kc.copyOne(keep, kReturnAttributes, &m), ks::kSuccess);  // passwords stay
}

TEST_F(KeychainIdentityTest, SignsDigestsThatTheOpensslCommandVerifies) {
  Keychain kc = make("com.a.app");
  const std::string ref = importOne(kc, "one.p12");
  const std::string message = "handshake transcript";
  // A SHA-256 digest is 32 bytes long, and signPkcs1 checks the length against the digest type.
  Bytes digest(32);
  unsigned len = 0;
  ASSERT_EQ(EVP_Digest(message.data(), message.size(), digest.data(), &len, EVP_sha256(), nullptr), 1);
  Bytes sig;
  ASSERT_EQ(kc.signPkcs1(ref, NID_sha256, digest, &sig), ks::kSuccess);
  // An RSA signature is as long as the modulus: 2048 / 8 = 256 bytes.
  EXPECT_EQ(sig.size(), 256u);
  writeFile(dir.file("sig"), sig);
  writeFile(dir.file("msg"), Bytes(message.begin(), message.end()));
  const auto ok = test::RunCommand("openssl dgst -sha256 -verify " + file("one.pub") + " -signature " +
                                   dir.file("sig") + " " + dir.file("msg"));
  EXPECT_EQ(ok.status, 0);
  EXPECT_EQ(ok.output, "Verified OK\n");
  // The other identity's public key must not accept it.
  const auto other = test::RunCommand("openssl dgst -sha256 -verify " + file("two.pub") + " -signature " +
                                      dir.file("sig") + " " + dir.file("msg") + " 2>/dev/null");
  EXPECT_NE(other.status, 0);

  // Without a digest type the bytes are padded as given (no DigestInfo).
  const Bytes md5sha1(36, 0x5c);
  // 36 bytes are an MD5 (16) and a SHA-1 (20) side by side, the form that TLS before 1.2 signs
  // with RSA.
  ASSERT_EQ(kc.signPkcs1(ref, NID_undef, md5sha1, &sig), ks::kSuccess);
  writeFile(dir.file("sig"), sig);
  const auto recovered = test::RunCommand("openssl pkeyutl -verifyrecover -pubin -inkey " + file("one.pub") +
                                          " -in " + dir.file("sig") + " -pkeyopt rsa_padding_mode:pkcs1");
  EXPECT_EQ(recovered.status, 0);
  // verifyrecover strips the padding and prints what was signed, so a DigestInfo prefix would show
  // up here as extra bytes.
  EXPECT_EQ(recovered.output, std::string(36, '\x5c'));

  // 20 bytes do not fit the 32 that SHA-256 calls for.
  EXPECT_EQ(kc.signPkcs1(ref, NID_sha256, Bytes(20, 1), &sig), ks::kParam);  // digest length
  // PKCS#1 v1.5 padding takes at least 11 bytes, so a 256-byte block holds at most 245; 250 is too
  // many.
  EXPECT_EQ(kc.signPkcs1(ref, NID_undef, Bytes(250, 1), &sig), ks::kParam);  // no room for padding
}

TEST_F(KeychainIdentityTest, RawPrivateOperationInvertsThePublicKey) {
  Keychain kc = make("com.a.app");
  const std::string ref = importOne(kc, "two-legacy.p12");
  Bytes block(256);
  ASSERT_EQ(RAND_bytes(block.data(), static_cast<int>(block.size())), 1);
  // A 2048-bit modulus has its top bit set, so a block with a zero first byte is smaller whatever
  // the random rest is.
  block[0] = 0x00;  // below the modulus
  Bytes out;
  ASSERT_EQ(kc.rawPrivate(ref, block, &out), ks::kSuccess);
  ASSERT_EQ(out.size(), 256u);

  const Bytes der = readFile(file("two.der"));
  // d2i_X509 moves the pointer it is given, so it gets a copy and der stays usable.
  const unsigned char* p = der.data();
  std::unique_ptr<X509, decltype(&X509_free)> cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())),
                                                    X509_free);
  ASSERT_TRUE(cert);
  // The key still belongs to the certificate and must not be freed here.
  EVP_PKEY* pub = X509_get0_pubkey(cert.get());
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(pub, nullptr),
                                                                  EVP_PKEY_CTX_free);
  ASSERT_EQ(EVP_PKEY_encrypt_init(ctx.get()), 1);
  // Without padding, encrypting is the bare public operation, which undoes the private one and
  // must give back the exact block.
  ASSERT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_NO_PADDING), 1);
  Bytes back(256);
  std::size_t backLen = back.size();
  ASSERT_EQ(EVP_PKEY_encrypt(ctx.get(), back.data(), &backLen, out.data(), out.size()), 1);
  EXPECT_EQ(back, block);

  // The block must have exactly the length of the modulus; a shorter one is refused and not filled
  // up with zeros.
  EXPECT_EQ(kc.rawPrivate(ref, Bytes(255, 0), &out), ks::kParam);
  EXPECT_EQ(kc.rawPrivate(ref, Bytes(256, 0xff), &out), ks::kParam);  // above the modulus
}

TEST_F(KeychainIdentityTest, KeysAreUsableOnlyByEntitledAppsWhileTheItemExists) {
  const std::string shared = "SEED1.com.corp.certs";
  Keychain manager = make("com.a.app", {shared});
  Keychain member = make("com.b.app", {shared});
  Keychain outsider = make("com.c.app");
  const std::string ref = importOne(manager, "one.p12", shared);
  const std::string privateRef = importOne(manager, "two.p12");
  // Only the length matters here; signing does not look at what the digest stands for.
  const Bytes digest(32, 7);
  Bytes sig;
  EXPECT_EQ(member.signPkcs1(ref, NID_sha256, digest, &sig), ks::kSuccess);
  // An item in a group the app lacks looks as if it did not exist; the status does not reveal that
  // it is there.
  EXPECT_EQ(member.signPkcs1(privateRef, NID_sha256, digest, &sig), ks::kItemNotFound);
  EXPECT_EQ(outsider.signPkcs1(ref, NID_sha256, digest, &sig), ks::kItemNotFound);

  member.setLocked(true);
  EXPECT_EQ(member.signPkcs1(ref, NID_sha256, digest, &sig), ks::kInteractionNotAllowed);
  // An all-zero block has the right length and is below the modulus, so the lock is the only
  // reason to fail.
  EXPECT_EQ(member.rawPrivate(ref, Bytes(256, 0), &sig), ks::kInteractionNotAllowed);
  member.setLocked(false);
  // The hook applies to one operation; the same call succeeds right after it.
  member.failNext(1, ks::kItemNotFound);
  EXPECT_EQ(member.signPkcs1(ref, NID_sha256, digest, &sig), ks::kItemNotFound);
  EXPECT_EQ(member.signPkcs1(ref, NID_sha256, digest, &sig), ks::kSuccess);

  KeychainQuery q;
  q.itemClass = ItemClass::kIdentity;
  q.accessGroup = shared;
  // The removal goes through another app's keychain, yet the manager's reference stops working as
  // well, because both use the same store.
  ASSERT_EQ(member.remove(q), ks::kSuccess);
  EXPECT_EQ(manager.signPkcs1(ref, NID_sha256, digest, &sig), ks::kItemNotFound);
  // The identity in the manager's own group was outside the query and still signs.
  EXPECT_EQ(manager.signPkcs1(privateRef, NID_sha256, digest, &sig), ks::kSuccess);
}

}  // namespace
}  // namespace orv::platform
