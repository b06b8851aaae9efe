// The keychain-backed signing engine against a real TLS server, and the
// identity lookup behind it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/rsa.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "security/engines/engines.h"
#include "security/engines/peer.h"
#include "support/ci.h"
#include "support/pki.h"

namespace {

using orv::platform::Keychain;
using orv::test::ReadFile;
using orv::test::TempDir;

constexpr char kGroup[] = "TEST.certs";
constexpr char kTwoGroup[] = "TEST.two";
constexpr char kSerialGroup[] = "TEST.serial";

// Made once per process: a CA, a server certificate, client identities in
// the keychain and the engine, loaded as a non-managing application.
struct Pki {
  TempDir dir;
  bool ok = false;
  // Persistent reference of the client identity, which getPrivateKey is later compared with.
  std::string clientRef;
};

char* readGroup() { return strdup(kGroup); }

// Builds the set-up on first use. A step that fails returns early and leaves ok false for the rest
// of the process, with no second try, so tests assert ok first.
Pki& pki() {
  static Pki p;
  static std::once_flag once;
  std::call_once(once, [] {
    const std::string& d = p.dir.path();
    orv::platform::KeychainConfig config;
    config.entitlements.seed = "TEST";
    config.entitlements.bundleId = "engines.test";
    config.entitlements.extraGroups = {kGroup, kTwoGroup, kSerialGroup};
    config.root = p.dir.file("keychain");
    if (!Keychain::configureShared(config)) return;
    const bool made = orv::test::CopySharedFiles("engine-pki", d, [](const std::string& dir) {
      return orv::test::MakeCa(dir, "main") && orv::test::MakeCa(dir, "other") &&
             orv::test::MakeLeaf(dir, "main", "server", "localhost", "serverAuth") &&
             orv::test::MakeLeaf(dir, "main", "client", "Client One", "clientAuth") &&
             orv::test::MakeLeaf(dir, "main", "first", "First Identity", "clientAuth") &&
             orv::test::MakeLeaf(dir, "main", "second", "Second Identity", "clientAuth") &&
             orv::test::MakeLeaf(dir, "main", "serveronly", "Server Only", "serverAuth");
    });
    if (!made) return;
    orv::platform::KeychainMatch added;
    if (Keychain::shared().addIdentity(ReadFile(p.dir.file("client.p12")), "pw", kGroup, &added) != 0) return;
    p.clientRef = added.persistentRef;
    // The order matters: LastIdentityOfGroupIsUsed expects "second", the one added last, to win.
    for (const char* name : {"first", "second"}) {
      if (Keychain::shared().addIdentity(ReadFile(p.dir.file(std::string(name) + ".p12")), "pw", kTwoGroup,
                                         nullptr) != 0) {
        return;
      }
    }
    // false makes this a non-managing application, so the load takes the group from readGroup and
    // needs no save function. initwith has to come first.
    OrvantaSecKeyWrapper::initwith(nullptr, false);
    Orvanta_SecKeyEngineLoad(nullptr, readGroup);
    p.ok = Orvanta_SecKeyHasEngineLoaded() == 1 && Orvanta_SecKeyEngine() != nullptr;
  });
  return p;
}

struct SslFree {
  void operator()(SSL_CTX* p) const { SSL_CTX_free(p); }
  void operator()(SSL* p) const { SSL_free(p); }
  void operator()(X509* p) const { X509_free(p); }
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
template <typename T>
using Owned = std::unique_ptr<T, SslFree>;

// Signature schemes of the CertificateVerify messages this side sent.
void recordScheme(int writeP, int, int contentType, const void* buf, size_t len, SSL*, void* arg) {
  const auto* b = static_cast<const unsigned char*>(buf);
  // A handshake message starts with one type byte and a 3-byte length, so in CertificateVerify the
  // signature scheme sits in bytes 4 and 5, high byte first: 08 04 gives 0x0804. writeP 1 means a
  // message sent by this side.
  if (writeP == 1 && contentType == SSL3_RT_HANDSHAKE && len >= 6 && b[0] == SSL3_MT_CERTIFICATE_VERIFY) {
    static_cast<std::vector<int>*>(arg)->push_back((b[4] << 8) | b[5]);
  }
}

struct Outcome {
  bool handshake = false;
  std::string reply;
  std::vector<int> schemes;
};

// Makes one TLS connection with the client credentials coming from the engine, and hands back what
// can be judged: whether the handshake finished, the server's reply and the schemes signed with.
Outcome connectWithEngine(int port, int version, const std::string& caFile) {
  Outcome out;
  Owned<SSL_CTX> ctx(SSL_CTX_new(TLS_client_method()));
  if (!ctx) return out;
  // Equal lower and upper limits force exactly the version under test.
  SSL_CTX_set_min_proto_version(ctx.get(), version);
  SSL_CTX_set_max_proto_version(ctx.get(), version);
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
  if (SSL_CTX_load_verify_locations(ctx.get(), caFile.c_str(), nullptr) != 1 ||
      Orvanta_SecKeyUseEngine(ctx.get()) != 1) {
    return out;
  }
  SSL_CTX_set_msg_callback(ctx.get(), recordScheme);
  // The callback writes straight into out.schemes while the connection runs, so out has to outlive
  // ssl.
  SSL_CTX_set_msg_callback_arg(ctx.get(), &out.schemes);
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // A stuck server ends in a timeout after 20 seconds instead of hanging the test run.
  timeval tv{20, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return out;
  }
  Owned<SSL> ssl(SSL_new(ctx.get()));
  SSL_set_fd(ssl.get(), fd);
  out.handshake = SSL_connect(ssl.get()) == 1;
  // In TLS 1.3 the client can finish its handshake before the server has judged the client
  // certificate, so only a reply shows that the server accepted it.
  if (out.handshake) {
    const char req[] = "GET / HTTP/1.0\r\n\r\n";
    SSL_write(ssl.get(), req, sizeof req - 1);
    char buf[4096];
    int n;
    while ((n = SSL_read(ssl.get(), buf, sizeof buf)) > 0 && out.reply.size() < 65536) out.reply.append(buf, n);
  }
  ERR_clear_error();
  // SSL_set_fd doesn't hand over the socket, so ssl is freed first and the descriptor is closed
  // here.
  ssl.reset();
  close(fd);
  return out;
}

bool inCi() { return orv::test::InCi(); }

struct TlsCase {
  const char* name;
  int version;
  const char* serverArgs;  // restricts what the server asks the client to sign with
  int scheme;              // expected in our CertificateVerify
};

// Without this GoogleTest would print the parameter as raw bytes.
void PrintTo(const TlsCase& c, std::ostream* os) { *os << c.name; }

class KeychainTls : public ::testing::TestWithParam<TlsCase> {};

TEST_P(KeychainTls, ClientAuthenticatesWithKeychainIdentity) {
  Pki& p = pki();
  ASSERT_TRUE(p.ok) << "test PKI or engine set-up failed";
  const TlsCase& c = GetParam();
  // -Verify 1 makes the client certificate mandatory, -verify_return_error turns a failed check
  // into a failed handshake, and -www answers the GET with a status page.
  orv::test::SServer server(p.dir.path(), std::string("-cert server.pem -key server.key -CAfile main-ca.pem "
                                                      "-Verify 1 -verify_return_error -www ") +
                                              c.serverArgs);
  if (server.port() == 0) {
    // In CI a server that doesn't start is a failure; on other machines the test is skipped.
    if (inCi()) FAIL() << "s_server did not start: " << server.drain(1000);
    GTEST_SKIP() << "s_server did not start";
  }
  // The access group is shared by the whole process and other tests change it, so it is set here
  // again.
  OrvantaSecKeyWrapper::setAccessGroup(kGroup);
  const Outcome out = connectWithEngine(server.port(), c.version, p.dir.file("main-ca.pem"));
  // The server takes one connection and then exits, so this normally stops at the end of its
  // output, before the 5 seconds are up.
  const std::string log = server.drain(5000);
  ASSERT_TRUE(out.handshake) << log;
  EXPECT_EQ(out.reply.rfind("HTTP/1.0 200 ok", 0), 0u) << out.reply << log;
  EXPECT_NE(log.find("Client One"), std::string::npos) << log;
  ASSERT_EQ(out.schemes.size(), 1u);
  EXPECT_EQ(out.schemes[0], c.scheme);
}

// With TLS 1.2 the server's -client_sigalgs leaves one choice, which fixes the expected scheme.
// TLS 1.3 doesn't allow PKCS#1 v1.5 in CertificateVerify, so the RSA key has to sign with PSS
// there without being told.
INSTANTIATE_TEST_SUITE_P(
    Versions, KeychainTls,
    ::testing::Values(TlsCase{"Tls12Pkcs1", TLS1_2_VERSION, "-tls1_2 -client_sigalgs RSA+SHA256", 0x0401},
                      TlsCase{"Tls12Pkcs1Sha384", TLS1_2_VERSION, "-tls1_2 -client_sigalgs RSA+SHA384", 0x0501},
                      TlsCase{"Tls12Pss", TLS1_2_VERSION, "-tls1_2 -client_sigalgs rsa_pss_rsae_sha256", 0x0804},
                      TlsCase{"Tls13", TLS1_3_VERSION, "-tls1_3", 0x0804}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(KeychainTlsReject, ServerRejectsClientWithoutIdentity) {
  Pki& p = pki();
  ASSERT_TRUE(p.ok);
  // An empty group: the engine finds no identity and sends no certificate,
  // which the server refuses.
  orv::test::SServer server(p.dir.path(), "-cert server.pem -key server.key -CAfile main-ca.pem -Verify 1 "
                                          "-verify_return_error -www -tls1_2");
  if (server.port() == 0) {
    if (inCi()) FAIL() << "s_server did not start";
    GTEST_SKIP() << "s_server did not start";
  }
  OrvantaSecKeyWrapper::setAccessGroup("TEST.nothing-here");
  const Outcome out = connectWithEngine(server.port(), TLS1_2_VERSION, p.dir.file("main-ca.pem"));
  // Put back before the checks, as later tests read the process-wide group.
  OrvantaSecKeyWrapper::setAccessGroup(kGroup);
  // Either sign of refusal will do: no handshake, or no success page. The empty scheme list shows
  // that nothing was signed.
  EXPECT_TRUE(!out.handshake || out.reply.find("200 ok") == std::string::npos);
  EXPECT_TRUE(out.schemes.empty());
}

// The loader's key signs through the keychain; the certificate's public key
// must verify every padding and digest the TLS library asks for.
struct SignCase {
  const char* name;
  int padding;
  // Called inside the test; a null result stands for signing the bytes without a digest type.
  const EVP_MD* (*md)();
};

void PrintTo(const SignCase& c, std::ostream* os) { *os << c.name; }

class EngineKeySigns : public ::testing::TestWithParam<SignCase> {};

TEST_P(EngineKeySigns, SignatureVerifiesWithCertificateKey) {
  Pki& p = pki();
  ASSERT_TRUE(p.ok);
  OrvantaSecKeyWrapper::setAccessGroup(kGroup);
  X509* rawCert = nullptr;
  EVP_PKEY* rawKey = nullptr;
  ASSERT_EQ(SecKey_LoadSslClientCert(Orvanta_SecKeyEngine(), nullptr, nullptr, &rawCert, &rawKey, nullptr, nullptr,
                                     nullptr),
            1);
  Owned<X509> cert(rawCert);
  Owned<EVP_PKEY> key(rawKey);
  const SignCase& c = GetParam();
  const EVP_MD* md = c.md();
  unsigned char digest[EVP_MAX_MD_SIZE];
  // Without a digest type the bytes are padded as they are (36: MD5+SHA-1).
  const unsigned int mdLen = md ? static_cast<unsigned int>(EVP_MD_get_size(md)) : 36;
  for (unsigned i = 0; i < mdLen; ++i) digest[i] = static_cast<unsigned char>(i * 7 + 1);

  Owned<EVP_PKEY_CTX> sctx(EVP_PKEY_CTX_new(key.get(), nullptr));
  ASSERT_TRUE(sctx);
  ASSERT_EQ(EVP_PKEY_sign_init(sctx.get()), 1);
  ASSERT_EQ(EVP_PKEY_CTX_set_rsa_padding(sctx.get(), c.padding), 1);
  if (md) {
    ASSERT_EQ(EVP_PKEY_CTX_set_signature_md(sctx.get(), md), 1);
  }
  if (c.padding == RSA_PKCS1_PSS_PADDING) {
    // -1 asks for a salt as long as the digest, 32 bytes with SHA-256.
    ASSERT_EQ(EVP_PKEY_CTX_set_rsa_pss_saltlen(sctx.get(), -1), 1);
  }
  std::vector<unsigned char> sig(static_cast<std::size_t>(EVP_PKEY_get_size(key.get())));
  // Goes in as the buffer size and comes back as the real signature length.
  std::size_t sigLen = sig.size();
  ASSERT_EQ(EVP_PKEY_sign(sctx.get(), sig.data(), &sigLen, digest, mdLen), 1);

  // The first round checks the digest as signed; the second flips the lowest bit of its first byte
  // and expects a refusal, which proves that the check can fail. The digest changes in place, so
  // the order can't be swapped.
  for (int flip : {0, 1}) {
    digest[0] ^= static_cast<unsigned char>(flip);
    Owned<EVP_PKEY_CTX> vctx(EVP_PKEY_CTX_new(X509_get0_pubkey(cert.get()), nullptr));
    ASSERT_EQ(EVP_PKEY_verify_init(vctx.get()), 1);
    ASSERT_EQ(EVP_PKEY_CTX_set_rsa_padding(vctx.get(), c.padding), 1);
    if (md) {
      ASSERT_EQ(EVP_PKEY_CTX_set_signature_md(vctx.get(), md), 1);
    }
    EXPECT_EQ(EVP_PKEY_verify(vctx.get(), sig.data(), sigLen, digest, mdLen) == 1, flip == 0);
    // The refused round leaves entries in the OpenSSL error queue that would mislead later calls.
    ERR_clear_error();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Paddings, EngineKeySigns,
    ::testing::Values(SignCase{"Pkcs1Sha1", RSA_PKCS1_PADDING, EVP_sha1},
                      SignCase{"Pkcs1Sha256", RSA_PKCS1_PADDING, EVP_sha256},
                      SignCase{"Pkcs1Sha512", RSA_PKCS1_PADDING, EVP_sha512},
                      SignCase{"Pkcs1Md5Sha1", RSA_PKCS1_PADDING, EVP_md5_sha1},
                      SignCase{"PssSha256", RSA_PKCS1_PSS_PADDING, EVP_sha256},
                      SignCase{"Pkcs1NoDigest", RSA_PKCS1_PADDING, [] { return static_cast<const EVP_MD*>(nullptr); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EngineLoader, LastIdentityOfGroupIsUsed) {
  Pki& p = pki();
  ASSERT_TRUE(p.ok);
  OrvantaSecKeyWrapper::setAccessGroup(kTwoGroup);
  X509* rawCert = nullptr;
  EVP_PKEY* rawKey = nullptr;
  const int rc = SecKey_LoadSslClientCert(Orvanta_SecKeyEngine(), nullptr, nullptr, &rawCert, &rawKey, nullptr,
                                          nullptr, nullptr);
  // The wrapper's name lookup and the loader have to pick the same identity, so both are compared
  // with the one added last.
  EXPECT_EQ(OrvantaSecKeyWrapper::getX509SubjectNameEntry("CN").value_or(""), "Second Identity");
  // Restored before the first ASSERT, which would leave the test early and the wrong group in
  // place.
  OrvantaSecKeyWrapper::setAccessGroup(kGroup);
  ASSERT_EQ(rc, 1);
  Owned<X509> cert(rawCert);
  Owned<EVP_PKEY> key(rawKey);
  EXPECT_EQ(X509_check_private_key(cert.get(), key.get()), 1);
  char cn[64] = {0};
  X509_NAME_get_text_by_NID(X509_get_subject_name(cert.get()), NID_commonName, cn, sizeof cn);
  EXPECT_STREQ(cn, "Second Identity");
}

TEST(EngineLoader, RefusesWhenIssuerNotAmongServerCaNames) {
  Pki& p = pki();
  ASSERT_TRUE(p.ok);
  OrvantaSecKeyWrapper::setAccessGroup(kGroup);
  auto names = [](const char* cn) {
    STACK_OF(X509_NAME)* sk = sk_X509_NAME_new_null();
    X509_NAME* n = X509_NAME_new();
    X509_NAME_add_entry_by_txt(n, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Test"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(n, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
    // The stack now owns the name; sk_X509_NAME_pop_free later frees both.
    sk_X509_NAME_push(sk, n);
    return sk;
  };
  // The client leaf was issued by "main CA", so a server list naming only "other CA" must yield no
  // certificate, and the list with "main CA" must yield one.
  for (const auto& [cn, expected] : {std::pair{"other CA", 0}, std::pair{"main CA", 1}}) {
    STACK_OF(X509_NAME)* sk = names(cn);
    X509* cert = nullptr;
    EVP_PKEY* key = nullptr;
    EXPECT_EQ(SecKey_LoadSslClientCert(Orvanta_SecKeyEngine(), nullptr, sk, &cert, &key, nullptr, nullptr, nullptr),
              expected)
        << cn;
    EXPECT_EQ(cert != nullptr, expected == 1);
    X509_free(cert);
    EVP_PKEY_free(key);
    sk_X509_NAME_pop_free(sk, X509_NAME_free);
  }
}

TEST(EngineLoader, RefusesCertificateNotForClientUse) {
  Pki& p = pki();
  ASSERT_TRUE(p.ok);
  // The group name is the seed and bundle id configured in pki(). Storing the server-only identity
  // there keeps it out of the groups the other tests load from.
  ASSERT_EQ(Keychain::shared().addIdentity(ReadFile(p.dir.file("serveronly.p12")), "pw", "TEST.engines.test", nullptr),
            0);
  OrvantaSecKeyWrapper::setAccessGroup("TEST.engines.test");
  X509* cert = nullptr;
  EVP_PKEY* key = nullptr;
  EXPECT_EQ(SecKey_LoadSslClientCert(Orvanta_SecKeyEngine(), nullptr, nullptr, &cert, &key, nullptr, nullptr, nullptr),
            0);
  OrvantaSecKeyWrapper::setAccessGroup(kGroup);
  EXPECT_EQ(cert, nullptr);
  EXPECT_EQ(key, nullptr);
}

TEST(EngineSign, RefusesMessageThatIsNotOneDigestLong) {
  Pki& p = pki();
  ASSERT_TRUE(p.ok);
  OrvantaSecKeyWrapper::setAccessGroup(kGroup);
  X509* rawCert = nullptr;
  EVP_PKEY* rawKey = nullptr;
  ASSERT_EQ(SecKey_LoadSslClientCert(Orvanta_SecKeyEngine(), nullptr, nullptr, &rawCert, &rawKey, nullptr, nullptr,
                                     nullptr),
            1);
  Owned<X509> cert(rawCert);
  Owned<EVP_PKEY> key(rawKey);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  const RSA* rsa = EVP_PKEY_get0_RSA(key.get());
#pragma GCC diagnostic pop
  ASSERT_NE(rsa, nullptr);
  // 20 bytes offered as SHA-256 and 36 bytes as SHA-1: neither may be
  // signed, and nothing past the message may be read.
  unsigned char sig[256];
  unsigned int sigLen = 0;
  // The vectors are exactly as long as the message, so a memory checker would notice a read beyond
  // it.
  const std::vector<unsigned char> shortMsg(20, 0xAB);
  EXPECT_EQ(SecKey_RsaSign(NID_sha256, shortMsg.data(), 20, sig, &sigLen, rsa), 0);
  const std::vector<unsigned char> longMsg(36, 0xCD);
  EXPECT_EQ(SecKey_RsaSign(NID_sha1, longMsg.data(), 36, sig, &sigLen, rsa), 0);
  // The same 36 bytes are accepted as MD5 plus SHA-1 (16 + 20), so it is the match of type and
  // length that decides. A 2048-bit RSA key gives 256 bytes.
  EXPECT_EQ(SecKey_RsaSign(NID_md5_sha1, longMsg.data(), 36, sig, &sigLen, rsa), 1);
  EXPECT_EQ(sigLen, 256u);
}

TEST(SecKeyWrapper, SerialNumberTexts) {
  Pki& p = pki();
  ASSERT_TRUE(p.ok);
  struct Case {
    const char* serial;
    const char* padded;  // getCertSeriaNum: the identity's certificate
    const char* plain;   // getCertSeriaNumby: any certificate
  } cases[] = {
      {"0x0A", "0a", "a"},
      {"0x1234", "1234", "1234"},
      {"0x7FFFFFFF", "7fffffff", "7fffffff"},
      {"0x0102030405060708F9", "0102030405060708f9", "0102030405060708f9"},
  };
  // A one-byte serial shows the difference: 0a is whole bytes, a is the bare number. The nine-byte
  // serial keeps its leading zero in both forms, so the plain one doesn't simply strip zeros.
  for (const Case& c : cases) {
    const std::string name = std::string("serial") + c.serial;
    ASSERT_TRUE(orv::test::Openssl(p.dir.path(), "req -x509 -newkey rsa:1024 -nodes -keyout " + name + ".key -out " +
                                                     name + ".pem -days 1 -subj /CN=s -set_serial " + c.serial));
    ASSERT_TRUE(orv::test::Openssl(p.dir.path(), "x509 -in " + name + ".pem -outform DER -out " + name + ".der"));
    ASSERT_TRUE(orv::test::Openssl(p.dir.path(), "pkcs12 -export -in " + name + ".pem -inkey " + name +
                                                     ".key -passout pass:pw -out " + name + ".p12"));
    EXPECT_EQ(OrvantaSecKeyWrapper::getCertSeriaNumby(ReadFile(p.dir.file(name + ".der"))).value_or("?"), c.plain)
        << c.serial;
    // The newest identity of the group is the current one.
    ASSERT_EQ(Keychain::shared().addIdentity(ReadFile(p.dir.file(name + ".p12")), "pw", kSerialGroup, nullptr), 0);
    OrvantaSecKeyWrapper::setAccessGroup(kSerialGroup);
    EXPECT_EQ(OrvantaSecKeyWrapper::getCertSeriaNum().value_or("?"), c.padded) << c.serial;
    OrvantaSecKeyWrapper::setAccessGroup(kGroup);
  }
  // Three bytes that are no certificate give no value rather than an empty text.
  EXPECT_FALSE(OrvantaSecKeyWrapper::getCertSeriaNumby(std::vector<std::uint8_t>{1, 2, 3}).has_value());
}

TEST(SecKeyWrapper, NamesOfIdentityCertificate) {
  Pki& p = pki();
  ASSERT_TRUE(p.ok);
  OrvantaSecKeyWrapper::setAccessGroup(kGroup);
  EXPECT_EQ(OrvantaSecKeyWrapper::getX509SubjectNameEntry("CN").value_or(""), "Client One");
  EXPECT_EQ(OrvantaSecKeyWrapper::getX509IssuerNameEntry("CN").value_or(""), "main CA");
  EXPECT_FALSE(OrvantaSecKeyWrapper::getX509SubjectNameEntry("OU").has_value());
  // What comes back is the keychain's persistent reference, not key material, just as addIdentity
  // returned it in pki().
  EXPECT_EQ(OrvantaSecKeyWrapper::getPrivateKey(), p.clientRef);
  // An empty group means no identity, even though the keychain still holds several.
  OrvantaSecKeyWrapper::setAccessGroup("");
  EXPECT_FALSE(OrvantaSecKeyWrapper::currentIdentity().has_value());
  EXPECT_TRUE(OrvantaSecKeyWrapper::getCert().empty());
  OrvantaSecKeyWrapper::setAccessGroup(kGroup);
}

// Loading is once per process, so each flow runs in a child of its own.
std::string g_saved = "(not called)";
// Records the published group. The starting text "(not called)" tells a call with an empty group
// from no call.
int saveGroup(const char* group) {
  g_saved = group;
  return 0;
}
char* readNothing() { return nullptr; }
// Together with readNothing this covers both ways of having no group: null and an empty text.
char* readEmpty() { return strdup(""); }

TEST(EngineLoadDeathTest, ManagerWithoutGroupStoresEmptyGroupAndDoesNotLoad) {
  // This style starts the test program afresh for the child, so an engine already loaded by pki()
  // in this process doesn't carry over.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A manager given no group publishes an empty one and doesn't fall back to readGroup, though
  // that would offer a usable name.
  EXPECT_EXIT(
      {
        OrvantaSecKeyWrapper::initwith(nullptr, true);
        Orvanta_SecKeyEngineLoad(saveGroup, readGroup);
        const bool ok = g_saved.empty() && Orvanta_SecKeyHasEngineLoaded() == 0 && Orvanta_SecKeyEngine() == nullptr;
        std::fprintf(stderr, "saved=[%s] loaded=%d\n", g_saved.c_str(), Orvanta_SecKeyHasEngineLoaded());
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(EngineLoadDeathTest, ManagerPublishesItsGroupAndLoads) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // readNothing offers no group, so the group in use can come only from initwith.
  EXPECT_EXIT(
      {
        OrvantaSecKeyWrapper::initwith("TEST.managed", true);
        Orvanta_SecKeyEngineLoad(saveGroup, readNothing);
        const bool ok = g_saved == "TEST.managed" && Orvanta_SecKeyHasEngineLoaded() == 1 &&
                        Orvanta_SecKeyEngine() != nullptr &&
                        OrvantaSecKeyWrapper::accessGroup() == "TEST.managed";
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(EngineLoadDeathTest, OtherAppWithoutPublishedGroupDoesNotLoad) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (OrvantaReadGroupFn read : {readNothing, readEmpty}) {
    // An application that isn't the manager mustn't publish: the save function stays uncalled and
    // g_saved keeps its starting text.
    EXPECT_EXIT(
        {
          OrvantaSecKeyWrapper::initwith(nullptr, false);
          Orvanta_SecKeyEngineLoad(saveGroup, read);
          const bool ok = g_saved == "(not called)" && Orvanta_SecKeyHasEngineLoaded() == 0;
          std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

}  // namespace
