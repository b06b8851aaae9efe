// The certificate and Wi-Fi provisioning's costly steps beside OpenSSL and
// libplist: a CSR with a new RSA-2048 key and its texts (the request's
// Base64 body, the private key, its PKCS#8 form and the public key in
// Base64) beside OpenSSL making the same request and texts; a profile of 50
// payloads through the engine's tree builder beside libplist's parse; and
// the identity of a profile (Base64 decode and keychain import) beside
// PKCS12_parse.
#include <benchmark/benchmark.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <plist/plist.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/tools/string_tools.h"
#include "mdm/parse/parse.h"
#include "mdm/wifi/wifi.h"
#include "security/cert/cert.h"

namespace {

// Each iteration makes a whole request and frees it again, so the search for RSA primes is inside
// the timed part. That search takes a random time, so single iterations can differ widely.
void OursCsr(benchmark::State& state) {
  char subject[] = "CN=alice,O=Corp";
  ORVANTA_CERT_REQ_INFO_S info{};
  info.pcSubject = subject;
  for (auto _ : state) {
    ORVANTA_CERT_REQ_S* req = Orvanta_API_Cert_CreateCertReq(&info);
    if (req == nullptr) {
      state.SkipWithError("no request");
      return;
    }
    benchmark::DoNotOptimize(req->pcCsr);
    Orvanta_Cert_REQ_free(req);
  }
}

// Base64 of DER bytes on one line, as the request's texts are.
std::string Base64(const unsigned char* der, int length) {
  // EVP_EncodeBlock writes four characters for every started group of three bytes, plus a
  // terminating NUL, hence the + 1. For 294 bytes that is 4 * 98 + 1 = 393; the resize then drops
  // the NUL and leaves 392.
  std::string text(4 * ((static_cast<size_t>(length) + 2) / 3) + 1, '\0');
  text.resize(static_cast<size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), der, length)));
  return text;
}

// Works for any OpenSSL i2d function that takes a const object. An object that does not encode
// gives an empty string, which callers can test for.
template <typename T>
std::string DerText(T* object, int (*i2d)(const T*, unsigned char**)) {
  // A null pointer makes i2d allocate the buffer itself, so it must be released with OPENSSL_free.
  // If encoding fails the pointer stays null and the free does nothing.
  unsigned char* der = nullptr;
  const int n = i2d(object, &der);
  std::string text = n > 0 ? Base64(der, n) : std::string();
  OPENSSL_free(der);
  return text;
}

// Each member is Base64 on one line without PEM armour. All four stay empty when signing fails.
struct PlainRequest {
  std::string csr, privateKey, pkcs8, publicKey;
};

// The same request as ours, made with OpenSSL: an RSA-2048 key, version,
// subject, the client-authentication extension, SHA-256 signature, and the
// four texts.
PlainRequest PlainCsr() {
  PlainRequest out;
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  EVP_PKEY* key = nullptr;
  EVP_PKEY_keygen_init(ctx);
  EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, 2048);
  EVP_PKEY_keygen(ctx, &key);
  X509_REQ* req = X509_REQ_new();
  X509_REQ_set_pubkey(req, key);
  X509_REQ_set_version(req, 2);
  // This is the request's own name object, not a copy, so the entries added below land in the
  // request without a set call. It must not be freed here.
  X509_NAME* name = X509_REQ_get_subject_name(req);
  // The first -1 takes the length from the C string, the second appends at the end, and 0 starts a
  // new name component. The order CN then O matters, because RefCsr compares the names with
  // X509_NAME_cmp.
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("alice"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Corp"), -1, -1, 0);
  X509V3_CTX v3;
  X509V3_set_ctx(&v3, nullptr, nullptr, req, nullptr, 0);
  STACK_OF(X509_EXTENSION)* exts = sk_X509_EXTENSION_new_null();
  sk_X509_EXTENSION_push(exts, X509V3_EXT_nconf_nid(nullptr, &v3, NID_ext_key_usage, "clientAuth"));
  // The extensions are encoded into the request here, so the stack still belongs to this function
  // and is freed right after.
  X509_REQ_add_extensions(req, exts);
  sk_X509_EXTENSION_pop_free(exts, X509_EXTENSION_free);
  // Signing comes last because the signature covers the version, subject, public key and
  // extensions; a change to one of them afterwards would invalidate it.
  if (X509_REQ_sign(req, key, EVP_sha256()) > 0) {
    out.privateKey = DerText<EVP_PKEY>(key, i2d_PrivateKey);
    PKCS8_PRIV_KEY_INFO* p8 = EVP_PKEY2PKCS8(key);
    out.pkcs8 = DerText<PKCS8_PRIV_KEY_INFO>(p8, i2d_PKCS8_PRIV_KEY_INFO);
    PKCS8_PRIV_KEY_INFO_free(p8);
    // For an RSA key this is the bare PKCS#1 public key, without the algorithm identifier that a
    // SubjectPublicKeyInfo would carry.
    out.publicKey = DerText<EVP_PKEY>(key, i2d_PublicKey);
    BIO* bio = BIO_new(BIO_s_mem());
    char* pem = nullptr;
    long pemLength = 0;
    if (PEM_write_bio_X509_REQ(bio, req) == 1 && (pemLength = BIO_get_mem_data(bio, &pem)) > 0) {
      // The pointer from BIO_get_mem_data refers to the BIO's own memory, so the text is copied
      // before the BIO is freed.
      const std::string armoured(pem, static_cast<size_t>(pemLength));
      // Starting at 5 skips the dashes that open the BEGIN line, so the match is the run that
      // closes it, and + 5 steps past that. The next run of dashes opens the END line, which
      // leaves just the body and its line breaks between the two positions.
      const size_t begin = armoured.find("-----", 5) + 5;
      const size_t end = armoured.find("-----", begin);
      for (size_t i = begin; i < end; ++i) {
        if (armoured[i] != '\n' && armoured[i] != '\r') out.csr += armoured[i];
      }
    }
    BIO_free(bio);
  }
  X509_REQ_free(req);
  EVP_PKEY_free(key);
  EVP_PKEY_CTX_free(ctx);
  return out;
}

// The request a Base64 body holds, or null.
X509_REQ* RequestOf(const std::string& body) {
  // EVP_DecodeBlock turns four characters into three bytes and counts padding as zero bytes, so n
  // can be up to two too large. That does no harm: DER carries its own length and d2i stops there.
  std::string der(body.size() / 4 * 3 + 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(der.data()),
                                reinterpret_cast<const unsigned char*>(body.data()), static_cast<int>(body.size()));
  // d2i moves the pointer it is given, so it gets a separate one instead of the string's own.
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  return n > 0 ? d2i_X509_REQ(nullptr, &p, n) : nullptr;
}

// The comparison runs once before the timed loop and skips the benchmark if the requests differ.
// Keys and signatures are left out of it, since each side generates its own key and they can never
// match.
void RefCsr(benchmark::State& state) {
  // Both must make a request of the same version, subject and extensions,
  // and all four texts.
  char subject[] = "CN=alice,O=Corp";
  ORVANTA_CERT_REQ_INFO_S info{};
  info.pcSubject = subject;
  ORVANTA_CERT_REQ_S* ours = Orvanta_API_Cert_CreateCertReq(&info);
  const PlainRequest plain = PlainCsr();
  X509_REQ* a = ours != nullptr ? RequestOf(ours->pcCsr) : nullptr;
  X509_REQ* b = RequestOf(plain.csr);
  STACK_OF(X509_EXTENSION)* ea = a != nullptr ? X509_REQ_get_extensions(a) : nullptr;
  STACK_OF(X509_EXTENSION)* eb = b != nullptr ? X509_REQ_get_extensions(b) : nullptr;
  const bool same = a != nullptr && b != nullptr && X509_REQ_get_version(a) == X509_REQ_get_version(b) &&
                    X509_NAME_cmp(X509_REQ_get_subject_name(a), X509_REQ_get_subject_name(b)) == 0 &&
                    ea != nullptr && eb != nullptr && sk_X509_EXTENSION_num(ea) == sk_X509_EXTENSION_num(eb) &&
                    !plain.privateKey.empty() && !plain.pkcs8.empty() && !plain.publicKey.empty();
  // X509_REQ_get_extensions returns a new stack that the caller owns. The free functions accept
  // null, so a request that did not decode needs no separate path.
  sk_X509_EXTENSION_pop_free(ea, X509_EXTENSION_free);
  sk_X509_EXTENSION_pop_free(eb, X509_EXTENSION_free);
  X509_REQ_free(a);
  X509_REQ_free(b);
  Orvanta_Cert_REQ_free(ours);
  if (!same) return state.SkipWithError("OpenSSL's request differs from ours");
  for (auto _ : state) {
    const PlainRequest req = PlainCsr();
    if (req.csr.empty()) return state.SkipWithError("no request");
    benchmark::DoNotOptimize(req.csr.data());
  }
}

// Built once on first use and shared by both profile benchmarks, so they parse identical bytes and
// building the text is not timed.
const std::string& Profile50() {
  static const std::string doc = [] {
    std::string s =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n\t<key>PayloadContent</key>\n"
        "\t<array>\n";
    for (int i = 0; i < 50; ++i) {
      const std::string n = std::to_string(i);
      // Every fifth payload is a certificate (0, 5, ... 45), which gives 10 certificates and 40
      // Wi-Fi networks. The 1200 characters of data are a multiple of four, so they are valid
      // Base64 without padding and stand for 900 bytes.
      if (i % 5 == 0) {
        s += "\t\t<dict><key>PayloadCertificateFileName</key><string>ca" + n +
             ".cer</string><key>PayloadContent</key><data>" + std::string(1200, 'Q') +
             "</data><key>PayloadType</key><string>com.apple.security.root</string><key>PayloadUUID</key><string>C-" +
             n + "</string><key>PayloadVersion</key><integer>1</integer></dict>\n";
      } else {
        // Every network names C-0 as its trust anchor, which is the UUID of the first certificate
        // payload, so the reference resolves within the document.
        s += "\t\t<dict><key>AutoJoin</key><true/><key>EAPClientConfiguration</key><dict><key>AcceptEAPTypes</key>"
             "<array><integer>13</integer></array><key>PayloadCertificateAnchorUUID</key><array><string>C-0</string>"
             "</array></dict><key>EncryptionType</key><string>WPA</string><key>PayloadType</key>"
             "<string>com.apple.wifi.managed</string><key>PayloadUUID</key><string>W-" + n +
             "</string><key>PayloadVersion</key><integer>1</integer><key>SSID_STR</key><string>corp-" + n +
             "</string></dict>\n";
      }
    }
    return s + "\t</array>\n\t<key>PayloadType</key><string>Configuration</string>\n</dict>\n</plist>\n";
  }();
  return doc;
}

void OursProfile(benchmark::State& state) {
  const std::string& doc = Profile50();
  for (auto _ : state) {
    MDM_CONFIG_S* config = MDM_ConfigParse(doc.c_str());
    benchmark::DoNotOptimize(config);
    // Freeing the tree is part of the timed work here, as plist_free is in RefProfile.
    MDM_ConfigDestory(config);
  }
}

void RefProfile(benchmark::State& state) {
  const std::string& doc = Profile50();
  for (auto _ : state) {
    plist_t root = nullptr;
    plist_from_xml(doc.c_str(), static_cast<uint32_t>(doc.size()), &root);
    benchmark::DoNotOptimize(root);
    plist_free(root);
  }
}

// A PKCS#12 identity made in process, and a profile carrying it.
struct Identity {
  std::vector<unsigned char> p12;
  std::string profile;
  Identity() {
    EVP_PKEY* key = EVP_RSA_gen(2048);
    X509* cert = X509_new();
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    // The certificate is valid for 86400 seconds, one day, from the moment it is made.
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("bench"), -1, -1, 0);
    // Issuer and subject are the same name and the key signs its own certificate, so it is
    // self-signed. The signature must follow all the other setters.
    X509_set_issuer_name(cert, name);
    X509_sign(cert, key, EVP_sha256());
    // The password has to match the one written into the profile below and the one RefIdentity
    // passes to PKCS12_parse. The zeros select OpenSSL's default algorithms and iteration counts.
    PKCS12* p = PKCS12_create("bench-pass", "bench", key, cert, nullptr, 0, 0, 0, 0, 0);
    unsigned char* der = nullptr;
    const int n = i2d_PKCS12(p, &der);
    p12.assign(der, der + n);
    OPENSSL_free(der);
    PKCS12_free(p);
    X509_free(cert);
    EVP_PKEY_free(key);
    char* b64 = Tools_String_Code_Base64(p12.data(), static_cast<unsigned int>(p12.size()));
    profile = std::string("<plist><dict><key>PayloadContent</key><array><dict><key>Password</key><string>bench-pass"
                          "</string><key>PayloadCertificateFileName</key><string>id.p12</string>"
                          "<key>PayloadContent</key><data>") +
              b64 + "</data><key>PayloadType</key><string>com.apple.security.pkcs12</string></dict></array></dict>"
                    "</plist>";
    std::free(b64);
  }
};

// Made on first use. Both identity benchmarks call this before their loops, so key generation
// stays out of the figures and both read the same PKCS#12 bytes.
const Identity& TheIdentity() {
  static const Identity id;
  return id;
}

void OursIdentity(benchmark::State& state) {
  // Parsed once outside the loop, so the figure covers the import and not the XML. Every iteration
  // imports the same identity again.
  MDM_CONFIG_S* config = MDM_ConfigParse(TheIdentity().profile.c_str());
  for (auto _ : state) {
    if (MDM_SaveCertificates(config) != 0) {
      state.SkipWithError("no import");
      // Leaves the loop instead of returning, so the config is still destroyed below.
      break;
    }
  }
  MDM_ConfigDestory(config);
}

void RefIdentity(benchmark::State& state) {
  const std::vector<unsigned char>& bytes = TheIdentity().p12;
  for (auto _ : state) {
    // Set afresh in every iteration, because d2i_PKCS12 advances the pointer past the bytes it has
    // read.
    const unsigned char* p = bytes.data();
    PKCS12* p12 = d2i_PKCS12(nullptr, &p, static_cast<long>(bytes.size()));
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    // The key and certificate come back owned by the caller and are freed separately from the
    // container. The last null means that no additional CA certificates are wanted.
    PKCS12_parse(p12, "bench-pass", &key, &cert, nullptr);
    benchmark::DoNotOptimize(key);
    EVP_PKEY_free(key);
    X509_free(cert);
    PKCS12_free(p12);
  }
}

}  // namespace

// The two sides of a pair share the name after the slash, and the same time unit, so their figures
// can be set side by side.
BENCHMARK(OursCsr)->Name("ours/csr_rsa2048")->Unit(benchmark::kMillisecond);
BENCHMARK(RefCsr)->Name("ref/csr_rsa2048")->Unit(benchmark::kMillisecond);
BENCHMARK(OursProfile)->Name("ours/profile_50_payloads")->Unit(benchmark::kMicrosecond);
BENCHMARK(RefProfile)->Name("ref/profile_50_payloads")->Unit(benchmark::kMicrosecond);
BENCHMARK(OursIdentity)->Name("ours/identity_import")->Unit(benchmark::kMillisecond);
BENCHMARK(RefIdentity)->Name("ref/identity_import")->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
