/*
 * Checks how a client certificate and its private key are parsed, checked, installed, handed out
 * and removed. The openssl command line makes the inputs once for the suite, Record wraps them in
 * the structure the import takes, and InstalledIs reads the installed pair back to compare it with
 * the expected certificate. The installed pair outlives a single call and is shared by the whole
 * process, so it is cleaned between table cases and after each test. Result 0 means success and 1
 * refusal, with a separate code for some of the reasons.
 */
#include <gtest/gtest.h>

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "security/cipher/cipher.h"
#include "security/keyspace/keyspace.h"
#include "support/process.h"

namespace {

using orv::test::RunCommand;
using orv::test::TempDir;

// Binary mode keeps DER and PKCS#12 bytes unchanged. A file that can't be opened gives an empty
// string and no error.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Certificates and keys made with the openssl command line once per suite.
struct Fixtures {
  TempDir dir;
  std::string certPem, certDer, keyPem, keyDer, keyEncPem, otherKeyPem, serverCertPem,
      serverKeyPem, p12, p12Legacy, multiCnCertPem, orgOnlyCertPem, longCnCertPem;

  // Changes into the directory first, so the commands can use bare file names, and joins the error
  // stream to the output shown on failure. The ASSERT leaves this function only; Make goes on with
  // its next command.
  void Run(const std::string& command) {
    const auto r = RunCommand("cd " + dir.path() + " && " + command + " 2>&1");
    ASSERT_EQ(r.status, 0) << command << "\n" << r.output;
  }
  // Leaves name.pem and an unencrypted name.key in the directory. The extended key usage is a
  // parameter because the import accepts a client certificate and refuses one made for servers
  // only. The subject is quoted since it may contain spaces.
  void SelfSigned(const std::string& name, const std::string& subject, const std::string& eku) {
    Run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 30"
        " -keyout " + name + ".key -out " + name + ".pem -subj '" + subject +
        "' -addext extendedKeyUsage=" + eku);
  }
  void Make() {
    // This pair comes first because the DER, encrypted and PKCS#12 forms below are converted from
    // its files. They all hold the same certificate or key, so one PEM text can serve as the
    // expected result.
    SelfSigned("client", "/O=Orvanta Test/CN=Alice Client", "clientAuth");
    SelfSigned("server", "/CN=gateway.test", "serverAuth");
    SelfSigned("multi", "/CN=first/CN=second", "clientAuth");
    SelfSigned("org", "/C=DE/O=Only Org", "clientAuth");
    // Has no CN and no O, so the name text falls to L. That field can take 100 characters, where a
    // CN is limited to 64, and so is long enough to test the cut.
    SelfSigned("long", "/C=DE/L=" + std::string(100, 'n'), "clientAuth");
    // A valid key that belongs to none of the certificates, for the mismatch case.
    Run("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out other.key");
    Run("openssl x509 -in client.pem -outform DER -out client.der");
    Run("openssl pkey -in client.key -outform DER -out client.key.der");
    Run("openssl pkey -in client.key -aes256 -passout pass:secret -out client.enc.key");
    Run("openssl pkcs12 -export -in client.pem -inkey client.key -passout pass:secret"
        " -out client.p12");
    // The same pair under the older PKCS#12 algorithms, to show that such containers can still be
    // imported.
    Run("openssl pkcs12 -export -legacy -in client.pem -inkey client.key -passout pass:secret"
        " -out legacy.p12");
    certPem = ReadFile(dir.file("client.pem"));
    certDer = ReadFile(dir.file("client.der"));
    keyPem = ReadFile(dir.file("client.key"));
    keyDer = ReadFile(dir.file("client.key.der"));
    keyEncPem = ReadFile(dir.file("client.enc.key"));
    otherKeyPem = ReadFile(dir.file("other.key"));
    serverCertPem = ReadFile(dir.file("server.pem"));
    serverKeyPem = ReadFile(dir.file("server.key"));
    p12 = ReadFile(dir.file("client.p12"));
    p12Legacy = ReadFile(dir.file("legacy.p12"));
    multiCnCertPem = ReadFile(dir.file("multi.pem"));
    orgOnlyCertPem = ReadFile(dir.file("org.pem"));
    longCnCertPem = ReadFile(dir.file("long.pem"));
  }
};

// A record over strings the test keeps alive.
KeySpace_CertInfo Record(std::string& cert, std::string* key, uint16_t certType,
                         uint16_t keyType, const char* pass) {
  // The record borrows the buffers and copies nothing, so the strings must outlive it and not be
  // resized. A null key gives a null pointer with length 0, while an empty string gives a non-null
  // pointer with length 0; the tests use both forms of a missing key.
  KeySpace_CertInfo r{};
  r.pcCert = cert.data();
  r.ulCertLen = static_cast<uint32_t>(cert.size());
  r.pcPriv = key != nullptr ? key->data() : nullptr;
  r.ulPrivLen = key != nullptr ? static_cast<uint32_t>(key->size()) : 0;
  r.usCertType = certType;
  r.usPrivType = keyType;
  // The field isn't const, but the tests pass string literals here, which must not be written to.
  r.pcPass = const_cast<char*>(pass);
  return r;
}

struct X509Free {
  void operator()(X509* p) const { X509_free(p); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};

class ClientCert : public ::testing::Test {
 protected:
  // Runs once for the suite, as Make starts many openssl processes. The tests share these strings,
  // so a test that needs a changed input makes its own copy.
  static void SetUpTestSuite() {
    f_ = std::make_unique<Fixtures>();
    f_->Make();
  }
  static void TearDownTestSuite() { f_.reset(); }
  // Without this a pair installed by one test would still be there in the next, and
  // ParseReadsWithoutInstalling expects to find none.
  void TearDown() override { CMTM_API_CleanClientCert(); }

  // The installed certificate equals the given PEM certificate.
  static bool InstalledIs(const std::string& pem) {
    X509* cert = nullptr;
    EVP_PKEY* key = nullptr;
    // On success the caller owns both objects, so they go straight into owners that free them on
    // every path out.
    if (CMTM_GetClientCert(&cert, &key) != 0) return false;
    std::unique_ptr<X509, X509Free> c(cert);
    std::unique_ptr<EVP_PKEY, PkeyFree> k(key);
    // The BIO reads from the string's own memory, so pem must stay alive until parsing is done.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), int(pem.size())),
                                                  BIO_free);
    std::unique_ptr<X509, X509Free> want(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    // Comparing the certificate isn't enough: the installed key must also belong to it, or a pair
    // with a foreign key would pass.
    return want != nullptr && X509_cmp(c.get(), want.get()) == 0 &&
           X509_check_private_key(c.get(), k.get()) == 1;
  }

  static std::unique_ptr<Fixtures> f_;
};
std::unique_ptr<Fixtures> ClientCert::f_;

TEST_F(ClientCert, SeparateImportChecksEveryRule) {
  // Newlines after the PEM end line don't disturb parsing, so the length alone is the reason for
  // refusal. The certificate must be shorter than 3,073 bytes, or the unsigned subtraction would
  // wrap round.
  std::string tooLong = f_->certPem + std::string(3073 - f_->certPem.size(), '\n');
  std::string garbage = "not a certificate";
  std::string emptyKey;
  struct Case {
    const char* what;
    std::string* cert;
    std::string* key;
    uint16_t certType, keyType;
    const char* pass;
    const char* subject;
    int ret, code;
  };
  // A code of -1 is the value set before the call, so the rows with result 1 and code -1 are
  // failures without a reason code, such as a wrong pass phrase or unreadable text. Type 1 is PEM
  // and type 2 is DER. An unsupported certificate type and an unsupported key type share code 24,
  // and a null and an empty key share code 21.
  const Case cases[] = {
      {"PEM pair", &f_->certPem, &f_->keyPem, 1, 1, nullptr, nullptr, 0, -1},
      {"DER pair", &f_->certDer, &f_->keyDer, 2, 2, nullptr, nullptr, 0, -1},
      {"encrypted key", &f_->certPem, &f_->keyEncPem, 1, 1, "secret", nullptr, 0, -1},
      {"encrypted key, wrong pass", &f_->certPem, &f_->keyEncPem, 1, 1, "nope", nullptr, 1, -1},
      {"subject ignoring case", &f_->certPem, &f_->keyPem, 1, 1, nullptr, "alice CLIENT", 0, -1},
      {"other subject", &f_->certPem, &f_->keyPem, 1, 1, nullptr, "Bob", 1, 25},
      {"key of another certificate", &f_->certPem, &f_->otherKeyPem, 1, 1, nullptr, nullptr, 1,
       23},
      {"server-only certificate", &f_->serverCertPem, &f_->serverKeyPem, 1, 1, nullptr, nullptr,
       1, 30},
      {"certificate type 4", &f_->certPem, &f_->keyPem, 4, 1, nullptr, nullptr, 1, 24},
      {"certificate type 0", &f_->certPem, &f_->keyPem, 0, 1, nullptr, nullptr, 1, 24},
      {"key type 3", &f_->certPem, &f_->keyPem, 1, 3, nullptr, nullptr, 1, 24},
      {"no key", &f_->certPem, nullptr, 1, 1, nullptr, nullptr, 1, 21},
      {"empty key", &f_->certPem, &emptyKey, 1, 1, nullptr, nullptr, 1, 21},
      {"3,073 certificate bytes", &tooLong, &f_->keyPem, 1, 1, nullptr, nullptr, 1, 26},
      {"not a certificate", &garbage, &f_->keyPem, 1, 1, nullptr, nullptr, 1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Removes the pair of the previous case; otherwise a refused import would still find it and
    // InstalledIs would be true.
    CMTM_API_CleanClientCert();
    KeySpace_CertInfo record = Record(*c.cert, c.key, c.certType, c.keyType, c.pass);
    int code = -1;
    EXPECT_EQ(CMTM_API_ImportClientCACertFromFile(&record, c.subject, &code), c.ret);
    EXPECT_EQ(code, c.code);
    // The expected certificate is the client's PEM even for DER input, because the comparison is
    // between parsed certificates and not between file bytes.
    EXPECT_EQ(InstalledIs(f_->certPem), c.ret == 0);
  }
}

TEST_F(ClientCert, Pkcs12ImportChecksEveryRule) {
  std::string tooLong = f_->p12 + std::string(3073 - f_->p12.size(), '\0');
  // The limit is inclusive: 3,072 bytes import and 3,073 give code 26. The zero bytes after the
  // container are tolerated, so both rows differ from the plain one in length alone.
  std::string lastOk = f_->p12 + std::string(3072 - f_->p12.size(), '\0');
  struct Case {
    const char* what;
    std::string* bytes;
    const char* pass;
    const char* subject;
    int ret, code;
  };
  const Case cases[] = {
      {"current algorithms", &f_->p12, "secret", nullptr, 0, -1},
      {"RC2-40 of older tools", &f_->p12Legacy, "secret", nullptr, 0, -1},
      {"3,072 bytes", &lastOk, "secret", "Alice Client", 0, -1},
      {"wrong pass phrase", &f_->p12, "wrong", nullptr, 1, -1},
      {"other subject", &f_->p12, "secret", "Bob", 1, 25},
      {"3,073 bytes", &tooLong, "secret", nullptr, 1, 26},
      {"PEM text is no PKCS#12", &f_->certPem, "secret", nullptr, 1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CMTM_API_CleanClientCert();
    // Type 3 carries certificate and key in one container, so no separate key is passed and key
    // type 0 is accepted.
    KeySpace_CertInfo record = Record(*c.bytes, nullptr, 3, 0, c.pass);
    int code = -1;
    EXPECT_EQ(CMTM_API_ImportClientCACertFromFile(&record, c.subject, &code), c.ret);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(InstalledIs(f_->certPem), c.ret == 0);
  }
  int code = -1;
  EXPECT_EQ(CMTM_API_ImportClientCACertFromFile(nullptr, nullptr, &code), 1);
}

TEST_F(ClientCert, CleaningRemovesTheInstalledPair) {
  KeySpace_CertInfo record = Record(f_->certPem, &f_->keyPem, 1, 1, nullptr);
  int code = -1;
  ASSERT_EQ(CMTM_API_ImportClientCACertFromFile(&record, nullptr, &code), 0);
  EXPECT_TRUE(InstalledIs(f_->certPem));
  EXPECT_EQ(CMTM_API_CleanClientCert(), 0);
  X509* cert = nullptr;
  EVP_PKEY* key = nullptr;
  // With nothing installed the call reports 1 and leaves both pointers null, so there is nothing
  // to free.
  EXPECT_EQ(CMTM_GetClientCert(&cert, &key), 1);
  EXPECT_EQ(cert, nullptr);
  EXPECT_EQ(key, nullptr);
}

// Parsing returns a matching pair to the caller, who must free both parts, and leaves the
// installed state alone. The check after the loop relies on that state being empty when the test
// starts.
TEST_F(ClientCert, ParseReadsWithoutInstalling) {
  KeySpace_CertInfo records[] = {
      Record(f_->certPem, &f_->keyPem, 1, 1, nullptr),
      Record(f_->p12, nullptr, 3, 0, "secret"),
  };
  for (const KeySpace_CertInfo& r : records) {
    X509* cert = nullptr;
    EVP_PKEY* key = nullptr;
    ASSERT_EQ(CMTM_ParseCert(&r, &cert, &key), 0);
    EXPECT_EQ(X509_check_private_key(cert, key), 1);
    X509_free(cert);
    EVP_PKEY_free(key);
  }
  X509* none = nullptr;
  EVP_PKEY* key = nullptr;
  EXPECT_EQ(CMTM_GetClientCert(&none, &key), 1);
  std::string garbage = "garbage";
  // The certificate is good and the key is not. The certificate pointer must stay null, so a
  // caller doesn't receive half a pair.
  KeySpace_CertInfo bad = Record(f_->certPem, &garbage, 1, 1, nullptr);
  EXPECT_EQ(CMTM_ParseCert(&bad, &none, &key), 1);
  EXPECT_EQ(none, nullptr);
}

TEST_F(ClientCert, NameTextIsTheLastEntryOfTheFirstItemPresent) {
  struct Case {
    std::string* pem;
    std::string subject;
  };
  // The last CN wins over an earlier one, O is taken although C stands before it, and L is used
  // when CN and O are absent. The 100 characters of L are cut to 67, which with the terminator
  // fill the 68-byte buffer.
  const Case cases[] = {
      {&f_->certPem, "Alice Client"},
      {&f_->multiCnCertPem, "second"},
      {&f_->orgOnlyCertPem, "Only Org"},
      {&f_->longCnCertPem, std::string(67, 'n')},
  };
  for (const Case& c : cases) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(
        BIO_new_mem_buf(c.pem->data(), int(c.pem->size())), BIO_free);
    std::unique_ptr<X509, X509Free> cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    ASSERT_NE(cert, nullptr);
    char subject[68], issuer[68];
    ASSERT_EQ(CMTM_GetCertInformation(cert.get(), subject, 68, issuer, 68), 0);
    EXPECT_EQ(std::string(subject), c.subject);
    // In a self-signed certificate issuer and subject are the same name, so one expected text
    // covers both outputs.
    EXPECT_EQ(std::string(issuer), c.subject) << "self-signed";
  }
}

}  // namespace
