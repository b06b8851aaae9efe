// Certificates: loading, trust stores, PEM texts, chains, names and dates.
#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/diagnose/log.h"
#include "base/tools/string_tools.h"
#include "security/cert/cert.h"
#include "security/engines/engines.h"

// Loads X.509 certificates from byte buffers and gives callers what they need from them: PEM text,
// an expiry comparison, name and date strings, or a certificate added to an SSL_CTX. The functions
// that take a buffer share one loader, which tries DER, then PEM, and prepares the result for SM2.
// PEM output runs through one encoder, used singly or for whole stacks taken from a verification
// context. Strings and arrays handed out come from the C heap and belong to the caller, and no
// state is kept between calls.
#define CLOG(name, level, ...) WriteLog(DIAG_MODULE_DEFAULT, (level), (name), __LINE__, __VA_ARGS__)

namespace {

// The marker lengths, 29 and 26 bytes without the terminating zero, are built into the buffer size
// in Orvanta_Cert_i2p_X509; a change to either text must change that sum too.
constexpr char kPemHead[] = "-----BEGIN CERTIFICATE-----\r\n";
constexpr char kPemTail[] = "-----END CERTIFICATE-----\r";

char* dupText(const char* text, std::size_t len) {
  char* out = static_cast<char*>(std::malloc(len + 1));
  if (out == nullptr) return nullptr;
  std::memcpy(out, text, len);
  out[len] = '\0';
  return out;
}

// First entry of `nid` in `name` as UTF-8, or NULL.
char* entryUtf8(X509_NAME* name, int nid, const char* label) {
  const int idx = X509_NAME_get_index_by_NID(name, nid, -1);
  CLOG("Orvanta_Cert_Get_Issuer_Name", DIAG_LEVEL_ERR, "--%s--index:%d--", label, idx);
  if (idx < 0) return nullptr;
  unsigned char* utf8 = nullptr;
  const int n = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, idx)));
  if (n < 0) {
    ERR_clear_error();
    return nullptr;
  }
  char* out = dupText(reinterpret_cast<char*>(utf8), static_cast<std::size_t>(n));
  OPENSSL_free(utf8);
  if (out != nullptr) CLOG("ASN1_STRING_to_UTF8_Safe", DIAG_LEVEL_ERR, "%s---%s:", label, out);
  return out;
}

void freeTexts(char** texts, int count) {
  if (texts == nullptr) return;
  for (int i = 0; i < count; ++i) std::free(texts[i]);
  std::free(texts);
}

// PEM texts of `certs`, compactly: failed conversions are left out.
bool pemArray(STACK_OF(X509) * certs, char*** out, int* count) {
  const int n = sk_X509_num(certs);
  char** texts = static_cast<char**>(std::calloc(static_cast<std::size_t>(n > 0 ? n : 1), sizeof(char*)));
  if (texts == nullptr) return false;
  int done = 0;
  for (int i = 0; i < n; ++i) {
    // done moves on only after a success, so a failed slot is reused: if the second of three
    // certificates fails, the texts sit in slots 0 and 1 and the count is 2.
    if (Orvanta_Cert_i2p_X509(sk_X509_value(certs, i), &texts[done]) == 1) {
      ++done;
    } else {
      CLOG("Orvanta_Cert_ParseX509StoreCtx", DIAG_LEVEL_ERR, "Orvanta_Cert_ParseX509StoreCtx i2p %d err", i);
    }
  }
  *out = texts;
  *count = done;
  return true;
}

}  // namespace

// Returns a new reference that the caller frees, or null when neither format reads or the SM2 step
// fails.
X509* Orvanta_Cert_X509_CreateFromBuffer(const unsigned char* buffer, int length) {
  if (buffer == nullptr || length <= 0) return nullptr;
  // d2i_X509 moves the pointer it is given, so a copy is passed and buffer still marks the start
  // for the PEM attempt.
  const unsigned char* p = buffer;
  X509* cert = d2i_X509(nullptr, &p, length);
  if (cert == nullptr) {
    // A failed DER attempt is normal for PEM input; its entries must not stay in the thread's
    // OpenSSL error queue, where a later SSL_get_error could take them for a TLS failure.
    ERR_clear_error();
    BIO* bio = BIO_new(BIO_s_mem());
    if (bio == nullptr || BIO_write(bio, buffer, length) != length) {
      BIO_free(bio);
      TLOG(DIAG_LEVEL_ERR, "Orvanta_Cert_X509_CreateFromBuffer: BIO write error!");
      return nullptr;
    }
    cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (cert == nullptr) {
      ERR_clear_error();
      TLOG(DIAG_LEVEL_ERR, "Orvanta_Cert_X509_CreateFromBuffer: not pem or der format!");
      return nullptr;
    }
  }
  // SM2-signed certificates carry the default distinguishing id, without
  // which their signatures do not verify.
  if (Orvanta_SM2_PrepareCert(cert) != 1) {
    X509_free(cert);
    return nullptr;
  }
  return cert;
}

// Compares the certificate's end date with *time: 1 when it lies later, -1 when it is at or before
// that time, 0 when OpenSSL cannot read the date. Unusable input also gives -1.
int Orvanta_Cert_X509_cmp_time(const unsigned char* buffer, int length, time_t* time) {
  X509* cert = Orvanta_Cert_X509_CreateFromBuffer(buffer, length);
  if (cert == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "Orvanta_Cert_X509_cmp_time: cert null!");
    return -1;
  }
  if (time == nullptr) {
    X509_free(cert);
    TLOG(DIAG_LEVEL_ERR, "Orvanta_Cert_X509_cmp_time: cmp time null!");
    return -1;
  }
  const int rc = X509_cmp_time(X509_get0_notAfter(cert), time);
  X509_free(cert);
  ERR_clear_error();
  return rc < 0 ? -1 : (rc > 0 ? 1 : 0);
}

int Orvanta_Cert_AddCertToSslctx(SSL_CTX* ctx, const unsigned char* buffer, int length) {
  if (ctx == nullptr || buffer == nullptr || length <= 0) {
    TLOG(DIAG_LEVEL_ERR, "Orvanta_Cert_AddCertToSslctx: para err");
    return 0;
  }
  X509_STORE* store = SSL_CTX_get_cert_store(ctx);
  if (store == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "Orvanta_Cert_AddCertToSslctx: store null err");
    return 0;
  }
  X509* cert = Orvanta_Cert_X509_CreateFromBuffer(buffer, length);
  if (cert == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "Orvanta_Cert_AddCertToSslctx: create x509 failed!");
    return 0;
  }
  const int rc = X509_STORE_add_cert(store, cert);  // the store takes its own reference
  X509_free(cert);
  if (rc != 1) {
    ERR_clear_error();
    TLOG(DIAG_LEVEL_ERR, "Orvanta_Cert_AddCertToSslctx: add ca failed!");
    return 0;
  }
  return 1;
}

// *out is written only on success and is then a zero-terminated string for std::free; pemArray
// relies on this when it reuses a slot.
int Orvanta_Cert_i2p_X509(X509* x509, char** out) {
  if (x509 == nullptr || out == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "Orvanta_Cert_i2p_X509: para err");
    return 0;
  }
  unsigned char* der = nullptr;
  const int derLen = i2d_X509(x509, &der);
  if (derLen <= 0) {
    ERR_clear_error();
    TLOG(DIAG_LEVEL_ERR, "Orvanta_Cert_i2p_X509: i2d err");
    return 0;
  }
  char* b64 = Tools_String_Code_Base64(der, static_cast<unsigned int>(derLen));
  OPENSSL_free(der);
  if (b64 == nullptr || b64[0] == '\0') {
    std::free(b64);
    TLOG(DIAG_LEVEL_ERR, "Orvanta_Cert_i2p_X509: base 64 err");
    return 0;
  }
  const std::size_t len = std::strlen(b64);
  // The 58 covers both markers (29 + 26), the line break of a last partial line (2) and the
  // terminating zero (1). For 1000 base64 characters the size is 1000 + 30 + 58 = 1088: 16 lines
  // take 1032 bytes, the markers 55, and one zero byte remains. A length divisible by 64 leaves
  // two bytes spare.
  const std::size_t size = len + 2 * (len / 64) + 58;
  char* pem = static_cast<char*>(std::calloc(size, 1));
  if (pem == nullptr) {
    std::free(b64);
    TLOG(DIAG_LEVEL_ERR, "Orvanta_Cert_i2p_X509: malloc failed");
    return 0;
  }
  std::size_t o = 0;
  std::memcpy(pem, kPemHead, sizeof kPemHead - 1);
  o += sizeof kPemHead - 1;
  for (std::size_t i = 0; i < len; i += 64) {
    const std::size_t n = len - i < 64 ? len - i : 64;
    std::memcpy(pem + o, b64 + i, n);
    o += n;
    pem[o++] = '\r';
    pem[o++] = '\n';
  }
  std::memcpy(pem + o, kPemTail, sizeof kPemTail - 1);
  std::free(b64);
  *out = pem;
  return 1;
}

// Gives the untrusted chain and the store's certificates as PEM arrays. An empty chain is an
// error, an empty store is not. Outputs are assigned just before a successful return, so a failure
// leaves the caller's variables as they were.
int Orvanta_Cert_ParseX509StoreCtx(X509_STORE_CTX* ctx, char*** untrusted, int* untrustedCount, char*** issuers,
                                   int* issuerCount) {
  constexpr const char* kCheck = "Orvanta_Cert_ParseX509StoreCtx_CheckPara";
  if (ctx == nullptr || untrusted == nullptr || untrustedCount == nullptr || issuers == nullptr ||
      issuerCount == nullptr) {
    CLOG(kCheck, DIAG_LEVEL_ERR, "Orvanta_Cert_ParseX509StoreCtx: para err");
    return 0;
  }
  if (X509_STORE_CTX_get0_cert(ctx) == nullptr) {
    CLOG(kCheck, DIAG_LEVEL_ERR, "Orvanta_Cert_ParseX509StoreCtx: verify cert is null");
    return 0;
  }
  STACK_OF(X509)* chain = X509_STORE_CTX_get0_untrusted(ctx);
  // This copies the stack but takes no references to its certificates, so it is released with
  // sk_X509_free; pop_free would drop references the context still owns.
  STACK_OF(X509)* copy = chain != nullptr ? sk_X509_dup(chain) : nullptr;
  if (copy == nullptr) TLOG(DIAG_LEVEL_ERR, "Orvanta_Cert_ParseX509StoreCtx: no untrusted or get failed");
  const int count = copy != nullptr ? sk_X509_num(copy) : 0;
  if (count <= 0) {
    TLOG(DIAG_LEVEL_ERR, "Orvanta_Cert_ParseX509StoreCtx: iUnverifyCertsLen:%d <= 0", count);
    sk_X509_free(copy);
    return 0;
  }
  TLOG(DIAG_LEVEL_NOTICE, "Orvanta_Cert_ParseX509StoreCtx: get untrusted %d", count);
  char** texts = nullptr;
  int done = 0;
  const bool ok = pemArray(copy, &texts, &done);
  sk_X509_free(copy);
  if (!ok) {
    TLOG(DIAG_LEVEL_ERR, "Orvanta_Cert_ParseX509StoreCtx: malloc Unverify failed");
    return 0;
  }
  TLOG(DIAG_LEVEL_NOTICE, "Orvanta_Cert_ParseX509StoreCtx unVerifyCertificates are finish");

  constexpr const char* kIssuers = "Orvanta_Cert_ParseX509StoreCtx_GetIssuers";
  X509_STORE* store = X509_STORE_CTX_get0_store(ctx);
  // Unlike the chain copy, this stack holds a reference to each certificate, hence the pop_free on
  // both paths.
  STACK_OF(X509)* trusted = store != nullptr ? X509_STORE_get1_all_certs(store) : nullptr;
  // On this path issuers and issuerCount are not written, so the caller must set them beforehand
  // to tell an empty store from a filled one.
  if (trusted == nullptr || sk_X509_num(trusted) == 0) {
    ERR_clear_error();
    sk_X509_pop_free(trusted, X509_free);
    CLOG(kIssuers, DIAG_LEVEL_NOTICE, "Orvanta_Cert_ParseX509StoreCtx: no issuer in store");
    *untrusted = texts;
    *untrustedCount = done;
    return 1;
  }
  char** issuerTexts = nullptr;
  int issuerDone = 0;
  const bool issuersOk = pemArray(trusted, &issuerTexts, &issuerDone);
  sk_X509_pop_free(trusted, X509_free);
  if (!issuersOk) {
    freeTexts(texts, done);
    TLOG(DIAG_LEVEL_ERR, "Orvanta_Cert_ParseX509StoreCtx: malloc Unverify failed");
    return 0;
  }
  TLOG(DIAG_LEVEL_NOTICE, "Orvanta_Cert_ParseX509StoreCtx issuers are finish");
  *untrusted = texts;
  *untrustedCount = done;
  *issuers = issuerTexts;
  *issuerCount = issuerDone;
  return 1;
}

// The result is 14 digits, YYYYMMDDHHMMSS, for both ASN.1 time types; the zone suffix is dropped.
// The caller frees it.
char* ASN1TimeToString(const ASN1_TIME* time) {
  if (time == nullptr) return nullptr;
  const auto* data = reinterpret_cast<const char*>(ASN1_STRING_get0_data(time));
  const int len = ASN1_STRING_length(time);
  if (data == nullptr) return nullptr;
  // Only digits are copied: a time of another shape (or with a NUL inside)
  // gives no text rather than a short or odd one.
  auto digits = [data](int n) {
    for (int i = 0; i < n; ++i) {
      if (data[i] < '0' || data[i] > '9') return false;
    }
    return true;
  };
  std::string out;
  std::size_t rest = 0;  // offset of month .. second
  if (ASN1_STRING_type(time) == V_ASN1_GENERALIZEDTIME) {
    TLOG(DIAG_LEVEL_ERR, "GENERALIZEDTIME");
    if (len < 14 || !digits(14)) return nullptr;
    out.assign(data, 4);
    rest = 4;
  } else if (ASN1_STRING_type(time) == V_ASN1_UTCTIME) {
    TLOG(DIAG_LEVEL_ERR, "UTCTIME");
    if (len < 12 || !digits(12)) return nullptr;
    // UTCTime has a two-digit year: 250131235959Z gives yy = 25, so 20 is put before it and the
    // ten digits from offset 2 complete 20250131235959.
    const int yy = (data[0] - '0') * 10 + (data[1] - '0');
    out = yy < 70 ? "20" : "19";
    out.append(data, 2);
    rest = 2;
  } else {
    return nullptr;
  }
  out.append(data + rest, 10);
  TLOG(DIAG_LEVEL_ERR, "==str==:%s", out.c_str());
  return dupText(out.data(), out.size());
}

// Null comes back only when the structure cannot be allocated. An unreadable certificate gives a
// structure with null fields, and an absent name entry leaves just its own field null, so test the
// fields. Free the result with Orvanta_Cert_NameInfo_free.
Orvanta_CertNameInfo* Orvanta_Cert_Get_Issuer_Name(const unsigned char* buffer, int length) {
  auto* info = static_cast<Orvanta_CertNameInfo*>(std::calloc(1, sizeof(Orvanta_CertNameInfo)));
  if (info == nullptr) return nullptr;
  TLOG(DIAG_LEVEL_ERR, "issurName:-----");
  X509* cert = Orvanta_Cert_X509_CreateFromBuffer(buffer, length);
  if (cert == nullptr) return info;
  TLOG(DIAG_LEVEL_ERR, "issurName:x509");
  X509_NAME* issuer = X509_get_issuer_name(cert);
  info->pcIssuerO = entryUtf8(issuer, NID_organizationName, "O");
  info->pcIssuerOU = entryUtf8(issuer, NID_organizationalUnitName, "OU");
  TLOG(DIAG_LEVEL_ERR, "----issuerNameEntry--");
  info->pcIssuerCN = entryUtf8(issuer, NID_commonName, "CN");
  info->pcNotAfter = ASN1TimeToString(X509_get0_notAfter(cert));
  info->pcNotBefore = ASN1TimeToString(X509_get0_notBefore(cert));
  X509_NAME* subject = X509_get_subject_name(cert);
  info->pcSubjectO = entryUtf8(subject, NID_organizationName, "O");
  info->pcSubjectOU = entryUtf8(subject, NID_organizationalUnitName, "OU");
  info->pcSubjectCN = entryUtf8(subject, NID_commonName, "CN");
  X509_free(cert);
  const char* texts[] = {info->pcIssuerO,  info->pcIssuerOU, info->pcIssuerCN,  info->pcNotAfter,
                         info->pcNotBefore, info->pcSubjectO, info->pcSubjectOU, info->pcSubjectCN};
  for (int i = 0; i < 8; ++i) TLOG(DIAG_LEVEL_ERR, "%d:issurName: %s", i, texts[i] ? texts[i] : "(null)");
  return info;
}

void Orvanta_Cert_NameInfo_free(Orvanta_CertNameInfo* info) {
  if (info == nullptr) return;
  char* texts[] = {info->pcIssuerO,  info->pcIssuerOU, info->pcIssuerCN,  info->pcNotAfter,
                   info->pcNotBefore, info->pcSubjectO, info->pcSubjectOU, info->pcSubjectCN};
  for (char* t : texts) std::free(t);
  std::free(info);
}

// The context takes its own reference, so the caller still frees x509. Set the certificate before
// the key, since SSL_CTX_use_PrivateKey refuses a key that does not match a certificate already
// set.
int Orvanta_Cert_UseCert(SSL_CTX* ctx, X509* x509) {
  if (ctx == nullptr || x509 == nullptr) return 0;
  return SSL_CTX_use_certificate(ctx, x509);
}

int Orvanta_Cert_UsePriv(SSL_CTX* ctx, EVP_PKEY* key) {
  if (ctx == nullptr || key == nullptr) return 0;
  return SSL_CTX_use_PrivateKey(ctx, key);
}
