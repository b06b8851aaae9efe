// Import of the TLS client certificate and key, and the installed pair the
// TLS client presents. The pair is replaced from the API's thread while the
// tunnel is offline and read by the TLS client: both under g_certLock.
#include <openssl/x509v3.h>

#include <mutex>

#include "base/diagnose/log.h"
#include "security/cipher/cert_priv.h"
#include "security/cipher/cipher.h"

namespace {

// Takes a client certificate record, decodes it into a certificate and key, checks that the two
// fit together and installs them as the one pair the process holds. Type 3 records go through the
// PKCS#12 path, the others through separate decoding; both check the record first, then the pair,
// and end in Install. A failure before Install leaves the pair installed earlier in place. Readers
// take their own references, so a pair they hold outlives its replacement.
constexpr uint32_t kMaxCertLength = 3072;

// Owns one reference to each object through plain pointers. Install sets the two together, either
// both filled or both null, and copying the struct hands over ownership without touching reference
// counts.
struct ClientCert {
  X509* cert = nullptr;
  EVP_PKEY* key = nullptr;
};

std::mutex g_certLock;
ClientCert g_stClientCert;

void Install(cmtm::X509Ptr cert, cmtm::PkeyPtr key) {
  ClientCert old;
  {
    std::lock_guard<std::mutex> guard(g_certLock);
    old = g_stClientCert;
    g_stClientCert.cert = cert.release();
    g_stClientCert.key = key.release();
  }
  // Freed after the lock is released, so readers do not wait for it. Null is accepted, which
  // covers the first import and a repeated clean-up.
  X509_free(old.cert);
  EVP_PKEY_free(old.key);
}

}  // namespace

// Looks at the record's fields only, not at the contents. Returns 0 when they can be used. A null
// argument returns 1 without writing checkCode; the other refusals set it.
int CMTM_CheckClientCACertInfo(const KeySpace_CertInfo* record, int* checkCode) {
  if (record == nullptr || checkCode == nullptr || record->pcCert == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "Parameter is error !");
    return 1;
  }
  auto refuse = [checkCode](int code) {
    *checkCode = code;
    return 1;
  };
  if (record->usCertType == 0 || record->usCertType > 3) {
    TLOG(DIAG_LEVEL_ERR, "Client cert type is error:[%lu]!",
         static_cast<unsigned long>(record->usCertType));
    return refuse(CMTM_CERT_CHECK_BAD_TYPE);
  }
  // A PKCS#12 file carries its key inside, so the separate key fields are not examined for type 3.
  if (record->usCertType != 3) {
    if (record->usPrivType == 0 || record->usPrivType > 2) {
      TLOG(DIAG_LEVEL_ERR, "Client private key type is error:[%lu]!",
           static_cast<unsigned long>(record->usPrivType));
      return refuse(CMTM_CERT_CHECK_BAD_TYPE);
    }
    if (record->pcPriv == nullptr) {
      TLOG(DIAG_LEVEL_ERR, "No private key input!");
      return refuse(CMTM_CERT_CHECK_NO_KEY);
    }
    if (record->ulPrivLen == 0) {
      TLOG(DIAG_LEVEL_ERR, "Input private key len is zero!");
      return refuse(CMTM_CERT_CHECK_NO_KEY);
    }
  }
  // The limit is inclusive: 3072 bytes pass and 3073 are refused. For type 3 it applies to the
  // whole container. A zero length passes here and is turned down by the decoders.
  if (record->ulCertLen > kMaxCertLength) {
    TLOG(DIAG_LEVEL_ERR, "Client cert len is too long:[%lu]!",
         static_cast<unsigned long>(record->ulCertLen));
    return refuse(CMTM_CERT_CHECK_TOO_LONG);
  }
  return 0;
}

namespace {

// Subject, TLS client purpose and key match, common to both imports.
int CheckPair(X509* cert, EVP_PKEY* key, const char* expectedSubject, int* checkCode,
              const char* subjectError) {
  // A null expectedSubject skips the subject comparison; the other two checks still run.
  if (expectedSubject != nullptr && CMTM_CheckSubject(cert, expectedSubject, checkCode) != 0) {
    TLOG(DIAG_LEVEL_ERR, "%s", subjectError);
    return 1;
  }
  // An extended key usage extension without client authentication fails here; a certificate
  // without that extension is not refused for it. Comparing with 1 also turns the error result -1
  // into a refusal.
  if (X509_check_purpose(cert, X509_PURPOSE_SSL_CLIENT, 0) != 1) {
    TLOG(DIAG_LEVEL_ERR, "The client cert content is invalid!");
    *checkCode = CMTM_CERT_CHECK_CONTENT;
    return 1;
  }
  if (X509_check_private_key(cert, key) != 1) {
    TLOG(DIAG_LEVEL_ERR, "Check private key error!");
    *checkCode = CMTM_CERT_CHECK_KEY_MISMATCH;
    return 1;
  }
  return 0;
}

}  // namespace

int CMTM_ImportPFXCertAndPrivateKey(const KeySpace_CertInfo* record, const char* expectedSubject,
                                    int* checkCode) {
  if (CMTM_CheckClientCACertInfo(record, checkCode) != 0) return 1;
  X509* rawCert = nullptr;
  EVP_PKEY* rawKey = nullptr;
  if (CMTM_DecomposeClientPFXCert(record->pcCert, static_cast<int>(record->ulCertLen),
                                  record->pcPass, &rawCert, &rawKey) != 0) {
    TLOG(DIAG_LEVEL_ERR, "To decompose PKCS12 Cert is failed!");
    return 1;
  }
  cmtm::X509Ptr cert(rawCert);
  cmtm::PkeyPtr key(rawKey);
  if (CheckPair(cert.get(), key.get(), expectedSubject, checkCode, "Check Subject error") != 0) {
    return 1;
  }
  Install(std::move(cert), std::move(key));
  return 0;
}

int CMTM_ImportCertAndPrivateKey(const KeySpace_CertInfo* record, const char* expectedSubject,
                                 int* checkCode) {
  if (record == nullptr || checkCode == nullptr || record->pcCert == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "Parameter error!");
    return 1;
  }
  if (CMTM_CheckClientCACertInfo(record, checkCode) != 0) {
    TLOG(DIAG_LEVEL_ERR, "Check client cert info error!");
    return 1;
  }
  cmtm::PkeyPtr key(CMTM_GetPrivateKeyFromBuf(record->pcPriv, static_cast<int>(record->ulPrivLen),
                                              record->pcPass));
  if (key == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "Get client cert private key error!");
    return 1;
  }
  cmtm::X509Ptr cert = cmtm::CertFromBuf(record->pcCert, static_cast<int>(record->ulCertLen));
  if (cert == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "Get X509 client certerror!");
    return 1;
  }
  if (CheckPair(cert.get(), key.get(), expectedSubject, checkCode,
                "Check client cert subject error!") != 0) {
    return 1;
  }
  Install(std::move(cert), std::move(key));
  return 0;
}

int CMTM_API_ImportClientCACertFromFile(const KeySpace_CertInfo* record,
                                        const char* expectedSubject, int* checkCode) {
  if (record == nullptr || record->pcCert == nullptr || checkCode == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "Parameter error!");
    return 1;
  }
  // An unknown type, such as 0 or 4, also takes the second path, where the record check refuses
  // it.
  return record->usCertType == 3
             ? CMTM_ImportPFXCertAndPrivateKey(record, expectedSubject, checkCode)
             : CMTM_ImportCertAndPrivateKey(record, expectedSubject, checkCode);
}

int CMTM_API_CleanClientCert(void) {
  Install(nullptr, nullptr);
  TLOG(DIAG_LEVEL_NOTICE, "Clean the client cert table ok!");
  return 0;
}

int CMTM_GetClientCert(X509** cert, EVP_PKEY** key) {
  if (cert == nullptr || key == nullptr) return 1;
  std::lock_guard<std::mutex> guard(g_certLock);
  if (g_stClientCert.cert == nullptr || g_stClientCert.key == nullptr) {
    *cert = nullptr;
    *key = nullptr;
    return 1;
  }
  // The references are taken while the lock is held; otherwise Install could free the objects
  // between the read and the count increase. The caller frees both.
  X509_up_ref(g_stClientCert.cert);
  EVP_PKEY_up_ref(g_stClientCert.key);
  *cert = g_stClientCert.cert;
  *key = g_stClientCert.key;
  return 0;
}

// Only decodes: there is no record check, no subject, purpose or key match, and nothing is
// installed. The caller owns both objects, and on failure the outputs are not written.
int CMTM_ParseCert(const KeySpace_CertInfo* record, X509** cert, EVP_PKEY** key) {
  TLOG(DIAG_LEVEL_NOTICE, "CMTM_ParseCert begin!");
  if (record == nullptr || record->pcCert == nullptr || cert == nullptr || key == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "CMTM_ParseCert invalid para");
    return 1;
  }
  if (record->usCertType == 3) {
    return CMTM_DecomposeClientPFXCert(record->pcCert, static_cast<int>(record->ulCertLen),
                                       record->pcPass, cert, key);
  }
  cmtm::PkeyPtr k(CMTM_GetPrivateKeyFromBuf(record->pcPriv, static_cast<int>(record->ulPrivLen),
                                            record->pcPass));
  if (k == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "KVY_API_ParseCert null pkey!");
    return 1;
  }
  cmtm::X509Ptr c = cmtm::CertFromBuf(record->pcCert, static_cast<int>(record->ulCertLen));
  if (c == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "Get X509 client certerror!");
    TLOG(DIAG_LEVEL_ERR, "KVY_API_ParseCert null x509!");
    return 1;
  }
  *cert = c.release();
  *key = k.release();
  return 0;
}
