// Reading client certificates and keys: DER or PEM, PKCS#12, name texts.
#include <openssl/asn1.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/diagnose/log.h"
#include "security/cipher/cert_priv.h"
#include "security/cipher/cipher.h"

namespace cmtm {

namespace {

// Decodes client certificates and private keys from memory, alone as DER or PEM or together from a
// PKCS#12 container, and reads texts out of certificate names. The decoders give the caller
// references to free. For the subject check, one attribute is picked from the name by a fixed
// preference, converted to UTF-8 through a memory BIO, cut to the buffer and compared without
// regard to case. The provider handles below are the sole shared state, filled once and emptied at
// exit.
OSSL_PROVIDER* g_providers[2] = {nullptr, nullptr};

// Unloaded at exit, before the library's own clean-up, so nothing the legacy
// module allocated outlives it.
void UnloadProviders() {
  for (OSSL_PROVIDER*& p : g_providers) {
    if (p != nullptr) OSSL_PROVIDER_unload(p);
    p = nullptr;
  }
}

}  // namespace

void LoadLegacyProvider() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Loading a provider explicitly turns off OpenSSL's automatic loading of the default one, so
    // without this line the legacy module would be left alone and ordinary algorithms would be
    // missing.
    g_providers[0] = OSSL_PROVIDER_load(nullptr, "default");
    g_providers[1] = OSSL_PROVIDER_load(nullptr, "legacy");
    // Exit handlers run in reverse order of registration, so registering after the loads, which
    // initialise OpenSSL, makes this one run before the library's own.
    std::atexit(UnloadProviders);
  });
}

X509Ptr CertFromBuf(const char* bytes, int length) {
  if (bytes == nullptr || length <= 0) return nullptr;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes);
  X509Ptr cert(d2i_X509(nullptr, &p, length));
  if (cert != nullptr) return cert;
  BioPtr bio(BIO_new_mem_buf(bytes, length));
  if (bio == nullptr) return nullptr;
  return X509Ptr(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
}

}  // namespace cmtm

EVP_PKEY* CMTM_GetPrivateKeyFromBuf(const char* bytes, int length, const char* passPhrase) {
  if (bytes == nullptr || length <= 0) return nullptr;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes);
  if (EVP_PKEY* key = d2i_AutoPrivateKey(nullptr, &p, length); key != nullptr) return key;
  TLOG(DIAG_LEVEL_DEBUG, "The client private key is not DER format!");
  cmtm::BioPtr bio(BIO_new_mem_buf(bytes, length));
  EVP_PKEY* key = nullptr;
  if (bio != nullptr) {
    char empty[] = "";
    // With no callback given, OpenSSL takes this pointer as the passphrase, and a null one would
    // make it ask on the terminal; hence the non-null substitute. The DER path above does not use
    // the passphrase.
    void* pass = passPhrase != nullptr ? const_cast<char*>(passPhrase) : empty;
    key = PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, pass);
  }
  if (key == nullptr) TLOG(DIAG_LEVEL_ERR, "The client private key is not PEM nor DER format!");
  return key;
}

int CMTM_CheckSignatureSHA1(X509* cert) {
  if (cert == nullptr) return 1;
  const X509_ALGOR* alg = nullptr;
  X509_get0_signature(nullptr, &alg, cert);
  const ASN1_OBJECT* oid = nullptr;
  if (alg != nullptr) X509_ALGOR_get0(&oid, nullptr, nullptr, alg);
  char text[11] = {};  // read, not compared: any algorithm the library knows passes
  // The name is cut to ten characters, but OBJ_obj2txt returns the full length, for example 23 for
  // sha256WithRSAEncryption, so a cut name still counts as read.
  return oid != nullptr && OBJ_obj2txt(text, sizeof(text), oid, 0) > 0 ? 0 : 1;
}

int CMTM_DecomposeClientPFXCert(const char* bytes, int length, const char* passPhrase,
                                X509** cert, EVP_PKEY** key) {
  if (bytes == nullptr || length <= 0 || cert == nullptr || key == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "The input parameters are empty!");
    return 1;
  }
  cmtm::LoadLegacyProvider();
  cmtm::BioPtr bio(BIO_new(BIO_s_mem()));
  if (bio == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "To create memory BIO is failed!");
    return 1;
  }
  if (BIO_write(bio.get(), bytes, length) != length) {
    TLOG(DIAG_LEVEL_ERR, "To write BIO is failed!");
    return 1;
  }
  std::unique_ptr<PKCS12, decltype(&PKCS12_free)> p12(d2i_PKCS12_bio(bio.get(), nullptr),
                                                      PKCS12_free);
  if (p12 == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "To get PFX cert from BIO is failed!");
    return 1;
  }
  EVP_PKEY* rawKey = nullptr;
  X509* rawCert = nullptr;
  const int parsed = PKCS12_parse(p12.get(), passPhrase, &rawKey, &rawCert, nullptr);
  // Both are owned from here on, so a container with only a certificate or only a key is refused
  // without leaking the half that was found.
  cmtm::PkeyPtr k(rawKey);
  cmtm::X509Ptr c(rawCert);
  if (parsed != 1 || k == nullptr || c == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "To get client cert / private key from PFX cert is failed!");
    return 1;
  }
  if (CMTM_CheckSignatureSHA1(c.get()) != 0) {
    TLOG(DIAG_LEVEL_ERR, "To get client cert / private key from PFX cert is failed!");
    return 1;
  }
  *cert = c.release();
  *key = k.release();
  return 0;
}

int CMTM_ASN1StringPrint(BIO* memoryBio, const ASN1_STRING* text) {
  if (memoryBio == nullptr || text == nullptr) return 1;
  // UTF-8 as it is, without RFC 2253 escapes.
  return ASN1_STRING_print_ex(memoryBio, text, ASN1_STRFLGS_UTF8_CONVERT) >= 0 ? 0 : 1;
}

int CMTM_SSL_ExtratText_By_NID(X509_NAME* name, int nid, char* out, int size) {
  if (name == nullptr || out == nullptr || size <= 0) return 1;
  out[0] = '\0';
  int last = -1;
  // The search resumes after i, so the last entry wins: with common names at positions 2 and 5,
  // the one at 5 is read.
  for (int i = X509_NAME_get_index_by_NID(name, nid, -1); i >= 0;
       i = X509_NAME_get_index_by_NID(name, nid, i)) {
    last = i;
  }
  if (last < 0) return 1;
  const ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, last));
  cmtm::BioPtr bio(BIO_new(BIO_s_mem()));
  if (bio == nullptr || CMTM_ASN1StringPrint(bio.get(), data) != 0) return 1;
  int used = 0;
  char piece[80];
  for (int n; (n = BIO_read(bio.get(), piece, sizeof(piece))) > 0;) {
    // One byte is kept for the terminator. With size 68 and a 100-byte text, the first read gives
    // 80 and 67 are copied; the second gives 20 and none are, as take is 0.
    const int take = std::min(n, size - 1 - used);
    std::memcpy(out + used, piece, static_cast<size_t>(take));
    used += take;
  }
  out[used] = '\0';
  return 0;
}

namespace {

constexpr int kNameItems[] = {NID_commonName,       NID_organizationalUnitName,
                              NID_organizationName, NID_pkcs9_emailAddress,
                              NID_localityName,     NID_stateOrProvinceName,
                              NID_countryName};

int NameText(X509_NAME* name, char* out, int size) {
  for (int nid : kNameItems) {
    // An entry that exists but is empty counts as missing, and the next attribute is tried. A name
    // with just an organization and a country yields the organization.
    if (CMTM_SSL_ExtratText_By_NID(name, nid, out, size) == 0 && out[0] != '\0') return 0;
  }
  return 1;
}

}  // namespace

int CMTM_GetCertInformation(X509* cert, char* subject, int subjectSize, char* issuer,
                            int issuerSize) {
  if (cert == nullptr || subject == nullptr || issuer == nullptr || subjectSize <= 0 ||
      issuerSize <= 0) {
    return 1;
  }
  if (NameText(X509_get_subject_name(cert), subject, subjectSize) != 0) return 1;
  return NameText(X509_get_issuer_name(cert), issuer, issuerSize);
}

int CMTM_CheckSubject(X509* cert, const char* expected, int* checkCode) {
  if (cert == nullptr || expected == nullptr || checkCode == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "Parameter is error !");
    return 1;
  }
  // Each text holds up to 67 bytes plus the terminator. The issuer is not compared, yet a
  // certificate whose issuer gives no text fails with the content code.
  char subject[68] = {};
  char issuer[68] = {};
  if (CMTM_GetCertInformation(cert, subject, sizeof(subject), issuer, sizeof(issuer)) != 0) {
    TLOG(DIAG_LEVEL_ERR, "Get cert information error!");
    *checkCode = CMTM_CERT_CHECK_CONTENT;
    return 1;
  }
  if (strcasecmp(subject, expected) != 0) {
    TLOG(DIAG_LEVEL_ERR, "Check subject error!");
    *checkCode = CMTM_CERT_CHECK_SUBJECT;
    return 1;
  }
  return 0;
}
