// Enrolment: an RSA key pair and a PKCS#10 request, with the key in the
// forms the gateway's certificate application page takes.
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "base/diagnose/log.h"
#include "base/tools/string_tools.h"
#include "security/cert/cert.h"
#include "security/cipher/cipher.h"

// Creates a 2048-bit RSA key and a signed PKCS#10 request for it, and hands both out as Base64
// heap texts. Orvanta_API_Cert_CreateCertReq fills in the public key, challenge password, subject
// and extensions before signing, then exports the key as PKCS#1, PKCS#8 and public key. The DER
// forms pass through encode, which wipes them, while the request goes through PEM and loses its
// armour. The last two functions get the public key text from a private key or a certificate by
// the same route, so one RSA key gives the same text each way.
#define CLOG(name, level, ...) WriteLog(DIAG_MODULE_DEFAULT, (level), (name), __LINE__, __VA_ARGS__)

namespace {

// The request's version word as the enrolment pages expect it.
constexpr long kRequestVersion = 2;

// One deleter for the OpenSSL types held by Owned; the overload is chosen by pointer type, so a
// new type needs its own line here.
struct Free {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(X509_REQ* p) const { X509_REQ_free(p); }
  void operator()(BIO* p) const { BIO_free(p); }
  void operator()(X509_NAME* p) const { X509_NAME_free(p); }
  void operator()(X509_NAME_ENTRY* p) const { X509_NAME_ENTRY_free(p); }
  void operator()(PKCS8_PRIV_KEY_INFO* p) const { PKCS8_PRIV_KEY_INFO_free(p); }
  // Frees the extensions along with the stack, so an extension that has been pushed must not be
  // freed separately.
  void operator()(STACK_OF(X509_EXTENSION) * p) const { sk_X509_EXTENSION_pop_free(p, X509_EXTENSION_free); }
};
template <typename T>
using Owned = std::unique_ptr<T, Free>;

// Base64 of `der` (wiped afterwards) as a heap text and its length.
bool encode(unsigned char* der, int derLen, char** text, uint32_t* length) {
  // The i2d functions give a negative length on failure, which ends here. A false return leaves
  // the outputs untouched, so the fields of a zeroed result stay null.
  if (der == nullptr || derLen <= 0) return false;
  char* b64 = Tools_String_Code_Base64(der, static_cast<unsigned int>(derLen));
  // Done before the result is checked, so the DER bytes, often a private key, are wiped even when
  // encoding fails.
  OPENSSL_cleanse(der, static_cast<std::size_t>(derLen));
  if (b64 == nullptr) return false;
  *text = b64;
  *length = static_cast<uint32_t>(std::strlen(b64));
  return true;
}

EVP_PKEY* createPrivateKey() {
  TLOG(DIAG_LEVEL_NOTICE, "Orvanta_Cert_CreatePrivateKey: start!");
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  EVP_PKEY* key = nullptr;
  // Stops at the first step that fails, and the context may be null at that point, which
  // EVP_PKEY_CTX_free accepts.
  if (ctx == nullptr || EVP_PKEY_keygen_init(ctx) != 1 || EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, 2048) != 1 ||
      EVP_PKEY_keygen(ctx, &key) != 1) {
    EVP_PKEY_CTX_free(ctx);
    // OpenSSL keeps errors in a queue per thread; one left behind could be taken by a later call,
    // such as SSL_get_error, for its own.
    ERR_clear_error();
    CLOG("Orvanta_Cert_CreatePrivateKey", DIAG_LEVEL_ERR, "Orvanta_Cert_CreatePrivateKey: RSA_generate_key failed!");
    return nullptr;
  }
  EVP_PKEY_CTX_free(ctx);  // the default public exponent is 65537
  CLOG("Orvanta_Cert_CreatePrivateKey", DIAG_LEVEL_NOTICE, "Orvanta_Cert_CreatePrivateKey: RSA_generate_key ok!");
  CLOG("Orvanta_Cert_CreatePrivateKey", DIAG_LEVEL_NOTICE,
       "Orvanta_Cert_CreatePrivateKey: EVP_PKEY_assign_RSA ok!");
  return key;
}

// The order of the rows does not matter: each prefix ends in "=", so none is the beginning of
// another ("c=" does not match "cn=").
constexpr struct {
  const char* prefix;  // matched case-insensitively
  // The name OBJ_txt2nid looks up, which can differ from the key in the text: "t=" becomes
  // "title".
  const char* shortName;
} kSubjectKeys[] = {
    {"c=", "C"}, {"cn=", "CN"}, {"dc=", "DC"}, {"l=", "L"}, {"o=", "O"}, {"ou=", "OU"}, {"st=", "ST"}, {"t=", "title"},
};

bool addEntry(X509_NAME* name, const char* shortName, const std::string& value) {
  constexpr const char* kFn = "Orvanta_Cert_Add_subject_entity";
  const int nid = OBJ_txt2nid(shortName);
  if (nid == NID_undef) {
    CLOG(kFn, DIAG_LEVEL_ERR, "Orvanta_Cert_Add_subject_entity: OBJ_txt2nid failed!");
    return false;
  }
  // OpenSSL applies its size limits per attribute here: a country must have exactly 2 characters
  // and a common name at most 64, otherwise no entry is made.
  Owned<X509_NAME_ENTRY> entry(X509_NAME_ENTRY_create_by_NID(nullptr, nid, MBSTRING_UTF8,
                                                             reinterpret_cast<const unsigned char*>(value.data()),
                                                             static_cast<int>(value.size())));
  if (!entry) {
    ERR_clear_error();
    CLOG(kFn, DIAG_LEVEL_ERR, "Orvanta_Cert_Add_subject_entity: X509_NAME_ENTRY_create_by_NID failed!");
    return false;
  }
  // Position -1 appends and set 0 starts a new RDN, which keeps the order of the text. The name
  // takes a copy, so the entry is still freed here.
  if (X509_NAME_add_entry(name, entry.get(), -1, 0) != 1) {
    ERR_clear_error();
    CLOG(kFn, DIAG_LEVEL_ERR, "Orvanta_Cert_Add_subject_entity: X509_NAME_add_entry failed!");
    return false;
  }
  return true;
}

// "key=value" components separated by commas, in the order given.
bool setSubject(X509_REQ* req, const char* text) {
  constexpr const char* kFn = "MDM_SetSubject";
  Owned<X509_NAME> name(X509_NAME_new());
  if (!name) return false;
  std::string_view rest(text);
  auto skip = [&rest] {
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == ',')) rest.remove_prefix(1);
  };
  // From "CN=a, O=b" the loop takes "cn=" and the value "a", skips the comma and blank, then takes
  // "o=" and "b". A value ends at the next comma and cannot contain one, and blanks before that
  // comma stay part of the value.
  skip();
  while (!rest.empty()) {
    const char* shortName = nullptr;
    std::size_t keyLen = 0;
    for (const auto& k : kSubjectKeys) {
      const std::size_t n = std::strlen(k.prefix);
      // The length is tested first so that the comparison stays within the remaining text.
      if (rest.size() >= n && Tools_String_Strnicmp(rest.data(), k.prefix, n) == 0) {
        shortName = k.shortName;
        keyLen = n;
        break;
      }
    }
    // An unknown key is logged and skipped up to the next comma, so "X=1,CN=a" still yields the
    // common name. An empty value or a refused entry, in contrast, fails the whole subject.
    if (shortName == nullptr) {
      const std::string at(rest);
      CLOG(kFn, DIAG_LEVEL_ERR, "MDM_SetSubject: csr dn rDn exception at %s", at.c_str());
      const std::size_t comma = rest.find(',');
      rest.remove_prefix(comma == std::string_view::npos ? rest.size() : comma + 1);
      skip();
      continue;
    }
    rest.remove_prefix(keyLen);
    const std::size_t end = rest.find(',');
    const std::string value(rest.substr(0, end));
    // Leaves the comma for skip() to remove. Each pass consumes at least one character, so the
    // loop ends.
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
    if (value.empty()) {
      CLOG(kFn, DIAG_LEVEL_ERR, "MDM_SetSubject: Create subjectname value null");
      return false;
    }
    if (!addEntry(name.get(), shortName, value)) {
      CLOG(kFn, DIAG_LEVEL_ERR, "MDM_SetSubject: Create subjectname entry %s-%s error", shortName, value.c_str());
      return false;
    }
    skip();
  }
  // The request takes a copy of the name, so the local one is freed on return.
  return X509_REQ_set_subject_name(req, name.get()) == 1;
}

// Works as best it can: an extension that cannot be built is logged and left out, and the request
// is still made. Callers get no sign of this except the log.
void setExtensions(X509_REQ* req, const char* altName) {
  constexpr const char* kFn = "Orvanta_Cert_SetReqExtensions";
  Owned<STACK_OF(X509_EXTENSION)> exts(sk_X509_EXTENSION_new_null());
  if (!exts) return;
  X509V3_CTX ctx;
  // Names the request as the subject the extensions are built for; there is no issuer certificate
  // or CRL.
  X509V3_set_ctx(&ctx, nullptr, nullptr, req, nullptr, 0);
  if (X509_EXTENSION* eku = X509V3_EXT_nconf_nid(nullptr, &ctx, NID_ext_key_usage, "clientAuth")) {
    sk_X509_EXTENSION_push(exts.get(), eku);
  } else {
    ERR_clear_error();
    CLOG(kFn, DIAG_LEVEL_ERR, "Orvanta_Cert_SetReqExtensions: X509V3_EXT_conf_nid client_auth error!");
  }
  if (altName != nullptr && altName[0] != '\0') {
    // The whole text becomes a single extension: "DNS:a,email:b" gives one with two names.
    if (X509_EXTENSION* san = X509V3_EXT_nconf_nid(nullptr, &ctx, NID_subject_alt_name, altName)) {
      sk_X509_EXTENSION_push(exts.get(), san);
    } else {
      ERR_clear_error();
      CLOG(kFn, DIAG_LEVEL_ERR, "Orvanta_Cert_SetReqExtensions: EXTENSION NID_subject_alt_name san error!");
    }
  }
  // The request stores its own encoded copy, so the stack can be freed afterwards. With no
  // extension built, the attribute is not added at all.
  if (sk_X509_EXTENSION_num(exts.get()) > 0 && X509_REQ_add_extensions(req, exts.get()) != 1) ERR_clear_error();
}

// The Base64 body of a PEM text: armour lines and line ends removed.
char* clearHeadAndTail(const std::string& pem) {
  // Searching from 5 passes over the opening dashes. In "-----BEGIN X-----", a line "AB", a line
  // "CD" and "-----END X-----", this finds the dashes after X, the next search finds those before
  // END, and the body becomes "ABCD".
  const std::size_t headEnd = pem.find("-----", 5);  // closes "-----BEGIN ...-----"
  if (pem.compare(0, 5, "-----") != 0 || headEnd == std::string::npos) return nullptr;
  const std::size_t tail = pem.find("-----", headEnd + 5);
  if (tail == std::string::npos) return nullptr;
  std::string body;
  for (std::size_t i = headEnd + 5; i < tail; ++i) {
    if (pem[i] != '\r' && pem[i] != '\n') body += pem[i];
  }
  // Allocated with malloc because Orvanta_Cert_REQ_free releases it with free. If it fails, the
  // null result counts as a missing request.
  char* out = static_cast<char*>(std::malloc(body.size() + 1));
  if (out != nullptr) std::memcpy(out, body.c_str(), body.size() + 1);
  return out;
}

}  // namespace

int Orvanta_Cert_GetPkcs8BuffFromEVP_KEY(EVP_PKEY* key, char** text, uint32_t* length) {
  if (key == nullptr || text == nullptr || length == nullptr) return 1;
  Owned<PKCS8_PRIV_KEY_INFO> info(EVP_PKEY2PKCS8(key));
  if (!info) {
    ERR_clear_error();
    return 1;
  }
  // Must start as null: i2d then allocates the buffer itself, which is why OPENSSL_free releases
  // it and not free.
  unsigned char* der = nullptr;
  const int n = i2d_PKCS8_PRIV_KEY_INFO(info.get(), &der);
  const bool ok = encode(der, n, text, length);
  OPENSSL_free(der);
  return ok ? 0 : 1;
}

int Orvanta_Cert_GetPublicKeyBuffFromEVP_KEY(EVP_PKEY* key, char** text, uint32_t* length) {
  if (key == nullptr || text == nullptr || length == nullptr) return 1;
  unsigned char* der = nullptr;
  const int n = i2d_PublicKey(key, &der);  // RSAPublicKey for RSA keys
  const bool ok = encode(der, n, text, length);
  OPENSSL_free(der);
  if (!ok) ERR_clear_error();
  return ok ? 0 : 1;
}

void Orvanta_Cert_REQ_free(ORVANTA_CERT_REQ_S* req) {
  if (req == nullptr) return;
  // Accepts a partly filled result, since fields not reached are null from calloc. The texts are
  // wiped first because two of them hold the private key, and OPENSSL_cleanse is not dropped by
  // the optimiser as a memset before free may be.
  for (char* t : {req->pcCsr, req->pcPrivateKey, req->pcPkcs8, req->pcPublicKey}) {
    if (t != nullptr) {
      OPENSSL_cleanse(t, std::strlen(t));
      std::free(t);
    }
  }
  std::free(req);
}

ORVANTA_CERT_REQ_S* Orvanta_API_Cert_CreateCertReq(const ORVANTA_CERT_REQ_INFO_S* info) {
  constexpr const char* kFn = "Orvanta_API_Cert_CreateCertReq";
  if (info == nullptr) {
    CLOG(kFn, DIAG_LEVEL_ERR, "Orvanta_API_Cert_CreateCertReq: pre info null");
    return nullptr;
  }
  if (info->pcSubject == nullptr) {
    CLOG(kFn, DIAG_LEVEL_ERR, "Orvanta_API_Cert_CreateCertReq: subject null");
    return nullptr;
  }
  // A new key is made on each call, so two requests with the same subject have different keys.
  Owned<EVP_PKEY> key(createPrivateKey());
  if (!key) {
    CLOG(kFn, DIAG_LEVEL_ERR, "Orvanta_API_Cert_CreateCertReq: creat key pair failed!");
    return nullptr;
  }
  Owned<X509_REQ> req(X509_REQ_new());
  if (!req || X509_REQ_set_pubkey(req.get(), key.get()) != 1 || X509_REQ_set_version(req.get(), kRequestVersion) != 1) {
    ERR_clear_error();
    return nullptr;
  }
  // The password is optional; a null pointer leaves the attribute out. Length -1 makes OpenSSL
  // measure the text itself.
  if (info->pcChallengePwd != nullptr &&
      X509_REQ_add1_attr_by_NID(req.get(), NID_pkcs9_challengePassword, MBSTRING_UTF8,
                                reinterpret_cast<const unsigned char*>(info->pcChallengePwd), -1) != 1) {
    ERR_clear_error();
    return nullptr;
  }
  if (!setSubject(req.get(), info->pcSubject)) return nullptr;
  setExtensions(req.get(), info->pcSubjectAltName);
  // The signature covers everything set above, so anything added to the request must come before
  // this line. The function returns the signature's size, hence the test for 0 or less.
  if (X509_REQ_sign(req.get(), key.get(), EVP_sha256()) <= 0) {
    ERR_clear_error();
    CLOG("Orvanta_API_CreateCSR", DIAG_LEVEL_ERR, "Orvanta_API_CreateCSR: Sign the request error!");
    return nullptr;
  }

  // Zeroed, so that the check at the end can tell which texts were made and the free function can
  // run at any stage.
  auto* out = static_cast<ORVANTA_CERT_REQ_S*>(std::calloc(1, sizeof(ORVANTA_CERT_REQ_S)));
  if (out == nullptr) return nullptr;
  unsigned char* der = nullptr;
  const int n = i2d_PrivateKey(key.get(), &der);  // RSAPrivateKey for RSA keys
  const bool privOk = encode(der, n, &out->pcPrivateKey, &out->ulPrivateKeyLen);
  OPENSSL_free(der);
  // A failure here or in the export below is only logged; whether the result is still handed out
  // is decided at the end.
  if (!privOk || Orvanta_Cert_GetPkcs8BuffFromEVP_KEY(key.get(), &out->pcPkcs8, &out->ulPkcs8Len) != 0) {
    CLOG(kFn, DIAG_LEVEL_ERR, "Orvanta_API_Cert_CreateCertReq: get private key data failed!");
  }
  if (Orvanta_Cert_GetPublicKeyBuffFromEVP_KEY(key.get(), &out->pcPublicKey, &out->ulPublicKeyLen) != 0) {
    CLOG(kFn, DIAG_LEVEL_ERR, "Orvanta_API_Cert_CreateCertReq: get public key data failed!");
  }
  Owned<BIO> bio(BIO_new(BIO_s_mem()));
  char* pemData = nullptr;
  long pemLen = 0;
  if (!bio || PEM_write_bio_X509_REQ(bio.get(), req.get()) != 1 ||
      (pemLen = BIO_get_mem_data(bio.get(), &pemData)) <= 0) {
    ERR_clear_error();
    CLOG(kFn, DIAG_LEVEL_ERR, "Orvanta_API_Cert_CreateCertReq: get X509 req data failed!");
  } else {
    const std::string pem(pemData, static_cast<std::size_t>(pemLen));
    out->pcCsr = clearHeadAndTail(pem);
    out->ulCsrLen = static_cast<uint32_t>(pemLen);
    if (out->pcCsr == nullptr) {
      CLOG(kFn, DIAG_LEVEL_ERR, "Orvanta_API_Cert_CreateCertReq: Orvanta_Cert_CsrClearHeadAndTail failed!");
    }
  }
  // All or nothing for these three texts. pcPkcs8 is not among them, so a caller can receive a
  // result in which it is null.
  if (out->pcPrivateKey == nullptr || out->pcPublicKey == nullptr || out->pcCsr == nullptr) {
    CLOG("Orvanta_Cert_VerifyReqData", DIAG_LEVEL_ERR, "Orvanta_Cert_VerifyReqData: some null!");
    Orvanta_Cert_REQ_free(out);
    return nullptr;
  }
  return out;
}

char* Orvanta_API_Cert_GetDecodePubKeyFromPriKey(const unsigned char* key, int length) {
  constexpr const char* kFn = "Orvanta_API_Cert_GetDecodePubKeyFromPriKey";
  if (key == nullptr || length <= 0) {
    CLOG(kFn, DIAG_LEVEL_ERR, "Orvanta_API_Cert_GetDecodePubKeyFromPriKey: param err");
    return nullptr;
  }
  // The tunnel's reader: DER first, else PEM, no pass phrase.
  Owned<EVP_PKEY> pkey(CMTM_GetPrivateKeyFromBuf(reinterpret_cast<const char*>(key), length, nullptr));
  if (!pkey) {
    CLOG(kFn, DIAG_LEVEL_ERR, "Orvanta_API_Cert_GetDecodePubKeyFromPriKey: evp key err");
    return nullptr;
  }
  char* text = nullptr;
  uint32_t len = 0;
  // Writes only the public half of the key that was read. The caller owns the text and frees it
  // with free().
  if (Orvanta_Cert_GetPublicKeyBuffFromEVP_KEY(pkey.get(), &text, &len) != 0) return nullptr;
  CLOG(kFn, DIAG_LEVEL_NOTICE, "Orvanta_API_Cert_GetDecodePubKeyFromPriKey: ok");
  return text;
}

char* Orvanta_Cert_X509_GetPublicKeyText(const unsigned char* buffer, int length) {
  X509* cert = Orvanta_Cert_X509_CreateFromBuffer(buffer, length);
  if (cert == nullptr) return nullptr;
  char* text = nullptr;
  uint32_t len = 0;
  // Borrowed from the certificate: it must not be freed here, and the text has to be made before
  // X509_free. It is null when OpenSSL cannot read the key.
  EVP_PKEY* key = X509_get0_pubkey(cert);
  if (key == nullptr || Orvanta_Cert_GetPublicKeyBuffFromEVP_KEY(key, &text, &len) != 0) text = nullptr;
  X509_free(cert);
  ERR_clear_error();
  return text;
}
