// Certificates from buffers, PEM texts, chains of verification contexts,
// names and dates, checked against the openssl command.
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "security/cert/cert.h"
#include "security/cert/tools.h"

namespace {

using orv::test::Ok;
using orv::test::OpensslIn;
using orv::test::ReadBytes;
using orv::test::ReadText;
using orv::test::TempDir;
using orv::test::WriteText;

// One deleter serves all these types: the pointer's type selects the overload at compile time.
// Plain char texts go to std::free because the certificate functions hand them out as buffers for
// the caller to free.
struct Free {
  void operator()(X509* p) const { X509_free(p); }
  void operator()(X509_STORE* p) const { X509_STORE_free(p); }
  void operator()(X509_STORE_CTX* p) const { X509_STORE_CTX_free(p); }
  void operator()(SSL_CTX* p) const { SSL_CTX_free(p); }
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(char* p) const { std::free(p); }
};
// A type without an overload in Free fails to compile when its owner is destroyed, so a new
// OpenSSL type needs its own line there.
template <typename T>
using Owned = std::unique_ptr<T, Free>;

// root -> intermediate -> leaf, made once.
struct Chain {
  // Lives as long as the static Chain, so the files stay available to each test that uses them.
  TempDir dir;
  bool ok = false;
};

// Builds the chain on first use and hands the same object to later callers. The done flag is set
// before the commands run, so a failed build is not repeated; ok then stays false and each test
// stops at its own assertion.
Chain& chain() {
  static Chain c;
  static bool done = false;
  if (!done) {
    done = true;
    const std::string& d = c.dir.path();
    // The intermediate needs these extensions to be accepted as an issuer. The leaf is signed
    // without them.
    WriteText(c.dir.file("ca.ext"), "basicConstraints=critical,CA:TRUE\nkeyUsage=keyCertSign,cRLSign\n");
    // The order is fixed, since each signing step reads the issuer's certificate and key from
    // earlier steps, and && stops at the first failure. CertExpiry depends on the leaf's two days
    // of validity. The leaf's name is given as UTF-8 bytes, which -utf8 makes openssl read as
    // such; CertNames expects the same bytes back.
    c.ok = Ok(d, "req -x509 -newkey rsa:2048 -nodes -keyout root.key -out root.pem -days 2 "
                 "-subj '/O=Root Org/OU=Trust/CN=Test Root'") &&
           Ok(d, "req -newkey rsa:2048 -nodes -keyout inter.key -out inter.csr -subj '/O=Inter Org/CN=Test Inter'") &&
           Ok(d, "x509 -req -in inter.csr -CA root.pem -CAkey root.key -set_serial 2 -days 2 -extfile ca.ext "
                 "-out inter.pem") &&
           Ok(d, "req -newkey rsa:2048 -nodes -keyout leaf.key -out leaf.csr "
                 "-subj '/O=Leaf Org/CN=Zh\xC4\x81ng \xE5\xBC\xA0' -utf8") &&
           Ok(d, "x509 -req -in leaf.csr -CA inter.pem -CAkey inter.key -set_serial 3 -days 2 -out leaf.pem") &&
           Ok(d, "x509 -in leaf.pem -outform DER -out leaf.der");
  }
  return c;
}

// Accepts DER and PEM files alike, because the library function tells them apart from the bytes.
// The owner is empty if the bytes are no certificate.
Owned<X509> load(const std::string& path) {
  const auto bytes = ReadBytes(path);
  return Owned<X509>(Orvanta_Cert_X509_CreateFromBuffer(bytes.data(), static_cast<int>(bytes.size())));
}

TEST(CertFromBuffer, ReadsDerAndPemAndRejectsOther) {
  Chain& c = chain();
  ASSERT_TRUE(c.ok);
  auto der = load(c.dir.file("leaf.der"));
  auto pem = load(c.dir.file("leaf.pem"));
  ASSERT_TRUE(der && pem);
  EXPECT_EQ(X509_cmp(der.get(), pem.get()), 0);
  // The PEM frame is well formed, but its body decodes to three zero bytes, so the rejection must
  // come from parsing the content and not from a missing header.
  const unsigned char junk[] = "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n";
  EXPECT_EQ(Orvanta_Cert_X509_CreateFromBuffer(junk, sizeof junk - 1), nullptr);
  EXPECT_EQ(Orvanta_Cert_X509_CreateFromBuffer(nullptr, 10), nullptr);
}

TEST(CertPem, LinesOfSixtyFourWithCrLfAndFooterEndingInCr) {
  Chain& c = chain();
  ASSERT_TRUE(c.ok);
  auto leaf = load(c.dir.file("leaf.pem"));
  char* raw = nullptr;
  ASSERT_EQ(Orvanta_Cert_i2p_X509(leaf.get(), &raw), 1);
  // Takes ownership at once, so that a later ASSERT leaving the test does not leak the text.
  Owned<char> text(raw);
  const std::string pem(raw);
  // Searching backwards from position 0 can only match at the start, which makes this a prefix
  // test. The header is 27 characters plus CR LF, hence the 29 used below.
  ASSERT_EQ(pem.rfind("-----BEGIN CERTIFICATE-----\r\n", 0), 0u);
  // Guards the unsigned subtraction on the next line. The footer is 25 characters plus CR, 26 in
  // all, with no line feed after it.
  ASSERT_GE(pem.size(), 26u);
  EXPECT_EQ(pem.substr(pem.size() - 26), "-----END CERTIFICATE-----\r");
  // Every body line is 64 characters but the last, each ending in CR LF.
  std::string body = pem.substr(29, pem.size() - 29 - 26);
  std::size_t at = 0;
  while (at < body.size()) {
    const std::size_t eol = body.find("\r\n", at);
    ASSERT_NE(eol, std::string::npos);
    // Only a line with more text after it must be full; the last one may be shorter.
    if (eol + 2 < body.size()) {
      EXPECT_EQ(eol - at, 64u);
    }
    at = eol + 2;
  }
  // openssl reads it back to the same certificate.
  WriteText(c.dir.file("ours.pem"), pem);
  const auto text1 = OpensslIn(c.dir.path(), "x509 -in ours.pem -noout -text");
  const auto text2 = OpensslIn(c.dir.path(), "x509 -in leaf.pem -noout -text");
  EXPECT_EQ(text1.status, 0) << text1.output;
  // The printed forms include the signature and key, so equality shows that the altered line ends
  // lost no content.
  EXPECT_EQ(text1.output, text2.output);
  EXPECT_EQ(Orvanta_Cert_i2p_X509(nullptr, &raw), 0);
}

TEST(CertPem, BodyOfWholeLinesEndsWithLastFullLine) {
  // A certificate whose DER length is a multiple of 48 has a Base64 body of
  // whole 64-character lines. Ed25519 signatures have a fixed size, so the
  // length is steered with the serial number's length.
  TempDir dir;
  ASSERT_TRUE(Ok(dir.path(), "genpkey -algorithm ed25519 -out ed.key"));
  // A self-signed name counts twice, the serial once.
  std::string serial = "0x01";
  std::string cn = "w";
  std::vector<unsigned char> der;
  // Adjusts the certificate until its length divides by 48. At 251 bytes, 251 % 48 is 11 and 37
  // bytes are missing: 18 more letters count twice for 36, and two more hex digits of the serial
  // add the last one. Growth can also lengthen DER length fields, so the result is measured again
  // on the next round.
  for (int attempt = 0; attempt < 4; ++attempt) {
    ASSERT_TRUE(Ok(dir.path(), "req -x509 -key ed.key -subj /CN=" + cn +
                                   " -days 1 -outform DER -out ed.der -set_serial " + serial));
    der = ReadBytes(dir.file("ed.der"));
    // The outer remainder turns 48 into 0 when the length already fits.
    const std::size_t missing = (48 - der.size() % 48) % 48;
    if (missing == 0) break;
    cn += std::string(missing / 2, 'w');
    serial += std::string(2 * (missing % 2), '1');
  }
  ASSERT_EQ(der.size() % 48, 0u) << der.size();
  // d2i_X509 moves the pointer it is given past the parsed bytes, so it gets a separate one.
  const unsigned char* p = der.data();
  Owned<X509> cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  ASSERT_TRUE(cert);
  char* raw = nullptr;
  ASSERT_EQ(Orvanta_Cert_i2p_X509(cert.get(), &raw), 1);
  Owned<char> text(raw);
  const std::string pem(raw);
  const std::size_t lines = der.size() / 48;
  // 48 bytes encode to 64 characters, 66 with CR LF. A certificate of 480 bytes gives 29 + 10 * 66
  // + 26 = 715, which leaves no room for an empty line before the footer.
  ASSERT_EQ(pem.size(), 29 + lines * 66 + 26);
  for (std::size_t i = 0; i < lines; ++i) EXPECT_EQ(pem.substr(29 + i * 66 + 64, 2), "\r\n");
  EXPECT_EQ(pem.substr(29 + lines * 66), "-----END CERTIFICATE-----\r");
}

// Holds what a verification context needs. The stack has only borrowed pointers, with the
// certificates owned by held, so the destructor frees the stack alone. Members are destroyed in
// reverse order, which releases ctx before the store it was set up with.
struct Verify {
  Owned<X509_STORE> store{X509_STORE_new()};
  Owned<X509_STORE_CTX> ctx{X509_STORE_CTX_new()};
  STACK_OF(X509)* untrusted = sk_X509_new_null();
  std::vector<Owned<X509>> held;
  ~Verify() { sk_X509_free(untrusted); }
};

TEST(CertChain, UntrustedChainAndStoreIssuersVerifyWithOpenssl) {
  Chain& c = chain();
  ASSERT_TRUE(c.ok);
  Verify v;
  // The order matters twice: held[0] becomes the certificate to verify, and the output texts are
  // expected in the order of the stack, leaf first.
  for (const char* name : {"leaf.pem", "inter.pem"}) {
    v.held.push_back(load(c.dir.file(name)));
    // Pushing adds no reference. The pointer stays good when the vector grows, because only the
    // owners move and not the certificates.
    sk_X509_push(v.untrusted, v.held.back().get());
  }
  auto root = load(c.dir.file("root.pem"));
  // The store takes its own reference, so root is still released by its owner here.
  ASSERT_EQ(X509_STORE_add_cert(v.store.get(), root.get()), 1);
  ASSERT_EQ(X509_STORE_CTX_init(v.ctx.get(), v.store.get(), v.held[0].get(), v.untrusted), 1);

  char** untrusted = nullptr;
  char** issuers = nullptr;
  // Starting at -1 makes a count that was never written stand out from a real one.
  int nUntrusted = -1, nIssuers = -1;
  ASSERT_EQ(Orvanta_Cert_ParseX509StoreCtx(v.ctx.get(), &untrusted, &nUntrusted, &issuers, &nIssuers), 1);
  ASSERT_EQ(nUntrusted, 2);
  ASSERT_EQ(nIssuers, 1);
  WriteText(c.dir.file("got-leaf.pem"), untrusted[0]);
  WriteText(c.dir.file("got-inter.pem"), untrusted[1]);
  WriteText(c.dir.file("got-root.pem"), issuers[0]);
  // The caller owns both levels: first each text, then the array that held them.
  for (int i = 0; i < nUntrusted; ++i) std::free(untrusted[i]);
  std::free(untrusted);
  std::free(issuers[0]);
  std::free(issuers);
  const auto ok = OpensslIn(c.dir.path(), "verify -CAfile got-root.pem -untrusted got-inter.pem got-leaf.pem");
  EXPECT_EQ(ok.status, 0) << ok.output;
  // The chain really is needed: without the intermediate it must fail.
  EXPECT_NE(OpensslIn(c.dir.path(), "verify -CAfile got-root.pem got-leaf.pem").status, 0);
}

TEST(CertChain, EmptyStoreLeavesIssuersUntouched) {
  Chain& c = chain();
  ASSERT_TRUE(c.ok);
  Verify v;
  v.held.push_back(load(c.dir.file("leaf.pem")));
  sk_X509_push(v.untrusted, v.held.back().get());
  ASSERT_EQ(X509_STORE_CTX_init(v.ctx.get(), v.store.get(), v.held[0].get(), v.untrusted), 1);
  char** untrusted = nullptr;
  int nUntrusted = 0;
  // A recognisable address, paired with the count 77. If both are unchanged after a successful
  // call, the function did not write the issuer outputs at all, so callers must initialise them.
  char* sentinel[1] = {nullptr};
  char** issuers = sentinel;
  int nIssuers = 77;
  ASSERT_EQ(Orvanta_Cert_ParseX509StoreCtx(v.ctx.get(), &untrusted, &nUntrusted, &issuers, &nIssuers), 1);
  EXPECT_EQ(issuers, sentinel);
  EXPECT_EQ(nIssuers, 77);
  ASSERT_EQ(nUntrusted, 1);
  EXPECT_EQ(std::strncmp(untrusted[0], "-----BEGIN CERTIFICATE-----\r\n", 29), 0);
  std::free(untrusted[0]);
  std::free(untrusted);
}

TEST(CertChain, MissingChainOrArgumentsFail) {
  Chain& c = chain();
  ASSERT_TRUE(c.ok);
  Verify v;
  auto leaf = load(c.dir.file("leaf.pem"));
  // A context without an untrusted stack makes the call fail with 0, and the output pointer stays
  // null, leaving nothing to free.
  ASSERT_EQ(X509_STORE_CTX_init(v.ctx.get(), v.store.get(), leaf.get(), nullptr), 1);
  char** a = nullptr;
  char** b = nullptr;
  int na = 0, nb = 0;
  EXPECT_EQ(Orvanta_Cert_ParseX509StoreCtx(v.ctx.get(), &a, &na, &b, &nb), 0);
  EXPECT_EQ(a, nullptr);
  EXPECT_EQ(Orvanta_Cert_ParseX509StoreCtx(v.ctx.get(), &a, &na, nullptr, &nb), 0);
  EXPECT_EQ(Orvanta_Cert_ParseX509StoreCtx(nullptr, &a, &na, &b, &nb), 0);
}

// Goes through OpenSSL's checked setters, so the input must be a valid time. The ASN.1 object is
// freed before the text is copied, which works because the text is a separate buffer. A null
// result becomes "(null)" and shows up as an ordinary mismatch.
std::string utcOrGeneral(int type, const char* text) {
  ASN1_TIME* t = ASN1_TIME_new();
  const int set = type == V_ASN1_UTCTIME ? ASN1_UTCTIME_set_string(t, text) : ASN1_GENERALIZEDTIME_set_string(t, text);
  char* out = set == 1 ? ASN1TimeToString(t) : nullptr;
  ASN1_TIME_free(t);
  std::string s = out ? out : "(null)";
  std::free(out);
  return s;
}

// The first two rows fix where the two-digit year changes century: 69 becomes 2069 and 70 becomes
// 1970. Generalized times carry four digits and keep their year.
TEST(CertTime, FourteenDigitTexts) {
  struct {
    int type;
    const char* in;
    const char* out;
  } cases[] = {
      {V_ASN1_UTCTIME, "691231235959Z", "20691231235959"},
      {V_ASN1_UTCTIME, "700101000000Z", "19700101000000"},
      {V_ASN1_UTCTIME, "991231120000Z", "19991231120000"},
      {V_ASN1_GENERALIZEDTIME, "20500102030405Z", "20500102030405"},
  };
  for (const auto& c : cases) EXPECT_EQ(utcOrGeneral(c.type, c.in), c.out) << c.in;
  // Times of another shape give no text, never a short one.
  auto raw = [](int type, const std::string& bytes) {
    // Sets the bytes without any format check, unlike the setters in utcOrGeneral, so malformed
    // times can reach the conversion. The explicit size lets a zero byte through.
    ASN1_STRING* t = ASN1_STRING_type_new(type);
    ASN1_STRING_set(t, bytes.data(), static_cast<int>(bytes.size()));
    char* out = ASN1TimeToString(t);
    ASN1_STRING_free(t);
    const bool none = out == nullptr;
    std::free(out);
    return none;
  };
  EXPECT_TRUE(raw(V_ASN1_UTCTIME, "6912312359Z"));
  // This has the 13 characters of a valid UTC time, with a zero byte in place of one digit. The
  // dashed text below likewise has the valid length of 15, so checking the length alone would not
  // be enough.
  EXPECT_TRUE(raw(V_ASN1_UTCTIME, std::string("69123") + std::string(1, '\0') + "235959Z"));
  EXPECT_TRUE(raw(V_ASN1_GENERALIZEDTIME, "2050010203040Z"));
  EXPECT_TRUE(raw(V_ASN1_GENERALIZEDTIME, "2050-1-2 3:4:5Z"));
  EXPECT_EQ(ASN1TimeToString(nullptr), nullptr);
}

TEST(CertNames, IssuerSubjectAndDatesAsUtf8) {
  Chain& c = chain();
  ASSERT_TRUE(c.ok);
  const auto der = ReadBytes(c.dir.file("leaf.der"));
  Orvanta_CertNameInfo* info = Orvanta_Cert_Get_Issuer_Name(der.data(), static_cast<int>(der.size()));
  ASSERT_NE(info, nullptr);
  // Absent name parts arrive as null pointers, and building a std::string from null is undefined,
  // so they are mapped to a visible marker first.
  auto text = [](const char* s) { return std::string(s ? s : "(null)"); };
  EXPECT_EQ(text(info->pcIssuerO), "Inter Org");
  EXPECT_EQ(text(info->pcIssuerOU), "(null)");
  EXPECT_EQ(text(info->pcIssuerCN), "Test Inter");
  EXPECT_EQ(text(info->pcSubjectO), "Leaf Org");
  EXPECT_EQ(text(info->pcSubjectOU), "(null)");
  EXPECT_EQ(text(info->pcSubjectCN), "Zh\xC4\x81ng \xE5\xBC\xA0");
  // Dates as openssl prints them in ISO form ("YYYY-MM-DD HH:MM:SSZ" with
  // -dateopt iso_8601).
  const auto r = OpensslIn(c.dir.path(), "x509 -in leaf.pem -noout -startdate -enddate -dateopt iso_8601");
  ASSERT_EQ(r.status, 0) << r.output;
  // Keeps only the digits between the key and the end of its line: "notBefore=2030-01-02
  // 03:04:05Z" becomes "20300102030405", the form the library returns.
  auto digits = [&](const char* key) {
    const std::size_t at = r.output.find(key);
    std::string d;
    for (std::size_t i = at + std::strlen(key); i < r.output.size() && r.output[i] != '\n'; ++i) {
      if (r.output[i] >= '0' && r.output[i] <= '9') d += r.output[i];
    }
    return d;
  };
  EXPECT_EQ(text(info->pcNotBefore), digits("notBefore="));
  EXPECT_EQ(text(info->pcNotAfter), digits("notAfter="));
  Orvanta_Cert_NameInfo_free(info);

  const unsigned char junk[] = {0x30, 0x03, 0x01, 0x01, 0x00};
  info = Orvanta_Cert_Get_Issuer_Name(junk, sizeof junk);
  // Unreadable input still yields a structure, with these fields null. Callers must therefore test
  // the fields and not just the pointer, and must free the structure here too.
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->pcIssuerCN, nullptr);
  EXPECT_EQ(info->pcNotAfter, nullptr);
  EXPECT_EQ(info->pcSubjectCN, nullptr);
  Orvanta_Cert_NameInfo_free(info);
}

TEST(CertExpiry, ComparesNotAfterWithTime) {
  Chain& c = chain();
  ASSERT_TRUE(c.ok);
  const auto der = ReadBytes(c.dir.file("leaf.der"));
  const int len = static_cast<int>(der.size());
  time_t now = time(nullptr);
  // Three days ahead is one day past the end of validity. The function gives 1 while the end date
  // lies after the given time and -1 once it lies before.
  time_t later = now + 3 * 86400;  // the certificate is valid for two days
  EXPECT_EQ(Orvanta_Cert_X509_cmp_time(der.data(), len, &now), 1);
  EXPECT_EQ(Orvanta_Cert_X509_cmp_time(der.data(), len, &later), -1);
  // A missing time and, below, a certificate cut to 10 bytes also give -1, so that value does not
  // by itself mean expired.
  EXPECT_EQ(Orvanta_Cert_X509_cmp_time(der.data(), len, nullptr), -1);
  EXPECT_EQ(Orvanta_Cert_X509_cmp_time(der.data(), 10, &now), -1);
}

TEST(CertSslCtx, AddedCaVerifiesAndUseRequiresBothArguments) {
  Chain& c = chain();
  ASSERT_TRUE(c.ok);
  Owned<SSL_CTX> ctx(SSL_CTX_new(TLS_client_method()));
  const auto root = ReadBytes(c.dir.file("root.pem"));
  const auto inter = ReadBytes(c.dir.file("inter.pem"));
  ASSERT_EQ(Orvanta_Cert_AddCertToSslctx(ctx.get(), root.data(), static_cast<int>(root.size())), 1);
  const unsigned char junk[] = "not a certificate";
  EXPECT_EQ(Orvanta_Cert_AddCertToSslctx(ctx.get(), junk, sizeof junk), 0);
  EXPECT_EQ(Orvanta_Cert_AddCertToSslctx(nullptr, root.data(), static_cast<int>(root.size())), 0);
  // The store now anchors the intermediate.
  auto interCert = load(c.dir.file("inter.pem"));
  Owned<X509_STORE_CTX> vctx(X509_STORE_CTX_new());
  // No untrusted certificates are supplied, so verification can succeed only if the root was
  // really added to the context's own store.
  ASSERT_EQ(X509_STORE_CTX_init(vctx.get(), SSL_CTX_get_cert_store(ctx.get()), interCert.get(), nullptr), 1);
  EXPECT_EQ(X509_verify_cert(vctx.get()), 1);

  auto leaf = load(c.dir.file("leaf.pem"));
  FILE* f = std::fopen(c.dir.file("leaf.key").c_str(), "r");
  ASSERT_NE(f, nullptr);
  // The key is held in memory after this call, so the file can be closed before the key is used.
  Owned<EVP_PKEY> key(PEM_read_PrivateKey(f, nullptr, nullptr, nullptr));
  std::fclose(f);
  // Each call is tried with one argument missing, the certificate here and the context next,
  // before the complete calls.
  EXPECT_EQ(Orvanta_Cert_UseCert(ctx.get(), nullptr), 0);
  EXPECT_EQ(Orvanta_Cert_UsePriv(nullptr, key.get()), 0);
  EXPECT_EQ(Orvanta_Cert_UseCert(ctx.get(), leaf.get()), 1);
  EXPECT_EQ(Orvanta_Cert_UsePriv(ctx.get(), key.get()), 1);
  // Compares the private key with the certificate, so both must have been installed first.
  EXPECT_EQ(SSL_CTX_check_private_key(ctx.get()), 1);
  // Failed calls can leave entries in OpenSSL's per-thread error queue; clearing it keeps them
  // from being reported by a later test.
  ERR_clear_error();
}

}  // namespace
