// Enrolment requests and their key texts, read back with the openssl
// command.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "security/cert/cert.h"
#include "security/cert/tools.h"

namespace {

using orv::test::Base64ToFile;
using orv::test::OpensslIn;
using orv::test::ReadText;
using orv::test::TempDir;
using orv::test::WriteText;

// Lets unique_ptr release the request through the library's own function, so an ASSERT that leaves
// the test early still frees it.
struct ReqFree {
  void operator()(ORVANTA_CERT_REQ_S* r) const { Orvanta_Cert_REQ_free(r); }
};
using Req = std::unique_ptr<ORVANTA_CERT_REQ_S, ReqFree>;

// The braces on info set each field not assigned here to null, and an omitted argument is passed
// on as null as well. A failed creation yields an empty Req, which the callers test as a boolean.
Req make(const char* subject, const char* challenge = nullptr, const char* san = nullptr) {
  ORVANTA_CERT_REQ_INFO_S info{};
  info.pcChallengePwd = const_cast<char*>(challenge);
  info.pcSubject = const_cast<char*>(subject);
  info.pcSubjectAltName = const_cast<char*>(san);
  return Req(Orvanta_API_Cert_CreateCertReq(&info));
}

// The request as a PEM file again: the Base64 body in 64-character lines.
std::string pemOf(const char* body) {
  std::string out = "-----BEGIN CERTIFICATE REQUEST-----\n";
  const std::string b(body);
  // The body must not contain line breaks of its own, or the lines would come out uneven. A body
  // of 130 characters gives lines of 64, 64 and 2.
  for (std::size_t i = 0; i < b.size(); i += 64) out += b.substr(i, 64) + "\n";
  return out + "-----END CERTIFICATE REQUEST-----\n";
}

// Cuts out just the modulus line, because some commands print more around it, such as the result
// of a key check. The texts can then be compared whole; "(none)" stands for output without a
// modulus.
std::string modulusLine(const std::string& output) {
  const std::size_t at = output.find("Modulus=");
  return at == std::string::npos ? "(none)" : output.substr(at, output.find('\n', at) - at);
}

// The commands share one directory and build on each other's files: the request and the three key
// texts are written first, and p8.pem must be produced before its modulus can be read.
TEST(CertRequest, RequestAndKeyTextsAgreeUnderOpenssl) {
  TempDir dir;
  Req req = make("CN=Alice, O=Zedu,OU=Dev", "s3cret", "DNS:alice.example,email:alice@example.com");
  ASSERT_TRUE(req);
  ASSERT_NE(req->pcCsr, nullptr);
  // The text is bare Base64: no line breaks, and no dash from a PEM header or footer. pemOf
  // depends on this.
  EXPECT_EQ(std::strpbrk(req->pcCsr, "\r\n-"), nullptr);

  WriteText(dir.file("req.pem"), pemOf(req->pcCsr));
  // The -verify option checks the request's signature with the public key inside it, so success
  // also shows that the matching private key signed it.
  const auto text = OpensslIn(dir.path(), "req -in req.pem -verify -text -noout -nameopt RFC2253");
  ASSERT_EQ(text.status, 0) << text.output;
  EXPECT_NE(text.output.find("verify OK"), std::string::npos) << text.output;
  // RFC 2253 lists the last entry first: the entries are CN, O, OU in order.
  EXPECT_NE(text.output.find("Subject: OU=Dev,O=Zedu,CN=Alice\n"), std::string::npos) << text.output;
  // The version word is 2, which openssl names as unknown (a v1 request is 0).
  const std::size_t version = text.output.find("Version: ");
  // This must stop the test, because substr below would throw if the position were npos.
  ASSERT_NE(version, std::string::npos);
  // The search is confined to the version line, so a "(2)" elsewhere in the output cannot satisfy
  // it.
  EXPECT_NE(text.output.substr(version, text.output.find('\n', version) - version).find("(2)"), std::string::npos)
      << text.output;
  EXPECT_NE(text.output.find("Public-Key: (2048 bit)"), std::string::npos);
  EXPECT_NE(text.output.find("Exponent: 65537"), std::string::npos);
  EXPECT_NE(text.output.find("challengePassword"), std::string::npos);
  EXPECT_NE(text.output.find("s3cret"), std::string::npos);
  EXPECT_NE(text.output.find("TLS Web Client Authentication"), std::string::npos);
  EXPECT_NE(text.output.find("DNS:alice.example, email:alice@example.com"), std::string::npos) << text.output;
  EXPECT_NE(text.output.find("sha256WithRSAEncryption"), std::string::npos);
  // The recorded length is that of the library's PEM text.
  const auto pem = OpensslIn(dir.path(), "req -in req.pem -outform PEM");
  // Unlike the three key lengths checked below, this length is not that of its own text field: it
  // counts the PEM form, including header, footer and line breaks.
  EXPECT_EQ(req->ulCsrLen, pem.output.size());

  // Private key (PKCS#1), PKCS#8 and public key (PKCS#1) are one key pair.
  ASSERT_TRUE(Base64ToFile(req->pcPrivateKey, dir.file("priv.der")));
  ASSERT_TRUE(Base64ToFile(req->pcPkcs8, dir.file("p8.der")));
  ASSERT_TRUE(Base64ToFile(req->pcPublicKey, dir.file("pub.der")));
  EXPECT_EQ(req->ulPrivateKeyLen, std::strlen(req->pcPrivateKey));
  EXPECT_EQ(req->ulPkcs8Len, std::strlen(req->pcPkcs8));
  EXPECT_EQ(req->ulPublicKeyLen, std::strlen(req->pcPublicKey));
  // Equal moduli tie the request, both private key forms and the public key to one key pair,
  // whatever their encodings.
  const auto reqMod = OpensslIn(dir.path(), "req -in req.pem -noout -modulus");
  const auto privCheck = OpensslIn(dir.path(), "rsa -inform DER -in priv.der -check -noout -modulus");
  const auto p8 = OpensslIn(dir.path(), "pkcs8 -nocrypt -inform DER -in p8.der -outform PEM -out p8.pem");
  const auto p8Mod = OpensslIn(dir.path(), "rsa -in p8.pem -noout -modulus");
  const auto pubMod = OpensslIn(dir.path(), "rsa -RSAPublicKey_in -inform DER -in pub.der -noout -modulus");
  EXPECT_NE(privCheck.output.find("RSA key ok"), std::string::npos) << privCheck.output;
  EXPECT_EQ(p8.status, 0) << p8.output;
  EXPECT_EQ(modulusLine(reqMod.output), modulusLine(privCheck.output));
  EXPECT_EQ(modulusLine(p8Mod.output), modulusLine(reqMod.output));
  EXPECT_EQ(modulusLine(pubMod.output), modulusLine(reqMod.output));
  // The PKCS#1 text is not the PKCS#8 one: the latter names the algorithm.
  EXPECT_NE(OpensslIn(dir.path(), "asn1parse -inform DER -in p8.der").output.find("rsaEncryption"),
            std::string::npos);
  // A PKCS#1 key is a plain sequence of integers without an algorithm identifier, so the name must
  // be absent here.
  EXPECT_EQ(OpensslIn(dir.path(), "asn1parse -inform DER -in priv.der").output.find("rsaEncryption"),
            std::string::npos);

  // The public key text can be had again from the private key, DER or PEM.
  const std::string der = ReadText(dir.file("priv.der"));
  // The string holds binary DER that may contain zero bytes, so the length is passed explicitly.
  // The returned text belongs to the caller, who releases it with std::free.
  char* again = Orvanta_API_Cert_GetDecodePubKeyFromPriKey(reinterpret_cast<const unsigned char*>(der.data()),
                                                           static_cast<int>(der.size()));
  ASSERT_NE(again, nullptr);
  EXPECT_STREQ(again, req->pcPublicKey);
  std::free(again);
  // Turns the same key into PEM, so both input forms must lead to the identical public key text.
  ASSERT_EQ(OpensslIn(dir.path(), "rsa -inform DER -in priv.der -out priv.pem").status, 0);
  const std::string pemKey = ReadText(dir.file("priv.pem"));
  again = Orvanta_API_Cert_GetDecodePubKeyFromPriKey(reinterpret_cast<const unsigned char*>(pemKey.data()),
                                                     static_cast<int>(pemKey.size()));
  ASSERT_NE(again, nullptr);
  EXPECT_STREQ(again, req->pcPublicKey);
  std::free(again);
  const unsigned char junk[] = "no key here";
  EXPECT_EQ(Orvanta_API_Cert_GetDecodePubKeyFromPriKey(junk, sizeof junk), nullptr);
  // A null buffer is refused even when the length claims five bytes.
  EXPECT_EQ(Orvanta_API_Cert_GetDecodePubKeyFromPriKey(nullptr, 5), nullptr);
}

// The table shows that keys match in either case, blanks after a comma are dropped, and an unknown
// key such as "x" is skipped without losing the rest. An empty value, by contrast, fails the whole
// request, even when another entry is good.
TEST(CertRequest, SubjectTexts) {
  struct Case {
    const char* subject;
    const char* expected;  // RFC 2253 order (last entry first); NULL: no request
  } cases[] = {
      {"x=1,cn=Bob", "CN=Bob"},
      {"c=CN, st=Beijing, l=Haidian, dc=example, T=Engineer, Cn=Carol",
       "CN=Carol,title=Engineer,DC=example,L=Haidian,ST=Beijing,C=CN"},
      {"cn=Dee Dee ,o=A B", "O=A B,CN=Dee Dee\\ "},  // the blank is kept
      {"cn=", nullptr},
      {"cn=Eve,o=", nullptr},
      {"c=China", nullptr},  // a country is two letters
  };
  TempDir dir;
  for (const Case& c : cases) {
    Req req = make(c.subject);
    if (c.expected == nullptr) {
      EXPECT_FALSE(req) << c.subject;
      continue;
    }
    ASSERT_TRUE(req) << c.subject;
    WriteText(dir.file("req.pem"), pemOf(req->pcCsr));
    // RFC 2253 output escapes a trailing blank with a backslash, which is how the row for "Dee Dee
    // " proves that its blank was kept.
    const auto r = OpensslIn(dir.path(), "req -in req.pem -noout -subject -nameopt RFC2253,-esc_msb");
    EXPECT_EQ(r.output, std::string("subject=") + c.expected + "\n") << c.subject;
  }
}

TEST(CertRequest, MissingInputGivesNull) {
  EXPECT_EQ(Orvanta_API_Cert_CreateCertReq(nullptr), nullptr);
  ORVANTA_CERT_REQ_INFO_S info{};
  // Here the structure exists but its fields are null; without a subject there is no request.
  EXPECT_EQ(Orvanta_API_Cert_CreateCertReq(&info), nullptr);
  // A subject alternative name that cannot be made is left out.
  Req req = make("cn=Frank", nullptr, "bogus:thing");
  ASSERT_TRUE(req);
  TempDir dir;
  WriteText(dir.file("req.pem"), pemOf(req->pcCsr));
  const auto text = OpensslIn(dir.path(), "req -in req.pem -verify -text -noout");
  EXPECT_NE(text.output.find("verify OK"), std::string::npos);
  EXPECT_EQ(text.output.find("Subject Alternative Name"), std::string::npos);
  // The other extension is still present, so a bad alternative name costs only itself and not the
  // whole extension list.
  EXPECT_NE(text.output.find("TLS Web Client Authentication"), std::string::npos);
}

}  // namespace
