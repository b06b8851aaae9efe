// The "zo_reve11" engine: TLS client authentication with a keychain identity.
// The ENGINE and RSA_METHOD interfaces are deprecated in the TLS library we
// build on but still served; this file is the only user of them.
#define OPENSSL_SUPPRESS_DEPRECATED 1

#include <openssl/bn.h>
#include <openssl/engine.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/diagnose/log.h"
#include "security/engines/engines.h"

namespace {

namespace ks = orv::platform::keychain_status;

// The historical flag word: no key check, cache public key, external private
// key, and the old "use the method's sign/verify" bit (0x40, no longer read).
constexpr int kMethodFlags = RSA_METHOD_FLAG_NO_CHECK | RSA_FLAG_CACHE_PUBLIC | RSA_FLAG_EXT_PKEY | 0x40;

std::atomic<int> g_loaded{0};
std::atomic<ENGINE*> g_engine{nullptr};
std::mutex g_loadMutex;  // serialises loading

// Each engine-bound RSA object carries the persistent reference of the
// identity whose certificate it was made for, so a signature always comes
// from the key of the certificate that was sent.
int g_refIndex = -1;

void freeRef(void*, void* ptr, CRYPTO_EX_DATA*, int, long, void*) { delete static_cast<std::string*>(ptr); }

int refIndex() {
  static std::once_flag once;
  std::call_once(once, [] { g_refIndex = RSA_get_ex_new_index(0, nullptr, nullptr, nullptr, freeRef); });
  return g_refIndex;
}

const std::string* boundRef(const RSA* rsa) {
  const int idx = refIndex();
  if (idx < 0) return nullptr;
  return static_cast<const std::string*>(RSA_get_ex_data(rsa, idx));
}

int signWithKeychain(const RSA* rsa, int nid, const unsigned char* m, unsigned int len, unsigned char* out,
                     unsigned int* outLen) {
  const std::string* ref = boundRef(rsa);
  if (ref == nullptr || ref->empty()) {
    TLOG(DIAG_LEVEL_ERR, "keywrapper: rsa sign failed, get pk failed");
    return 0;
  }
  std::vector<std::uint8_t> sig;
  const int rc = orv::platform::Keychain::shared().signPkcs1(*ref, nid, {m, len}, &sig);
  if (rc != ks::kSuccess || sig.size() > static_cast<std::size_t>(RSA_size(rsa))) {
    TLOG(DIAG_LEVEL_ERR, "keywrapper: sign failed,type=%d, m_len=%u,err=%d", nid, len, rc);
    return 0;
  }
  std::memcpy(out, sig.data(), sig.size());
  *outLen = static_cast<unsigned int>(sig.size());
  return 1;
}

// RSA_private_encrypt for PSS-padded blocks (no padding) and PKCS#1 type 1.
int privateEncrypt(int flen, const unsigned char* from, unsigned char* to, RSA* rsa, int padding) {
  if (flen < 0 || from == nullptr || to == nullptr) return -1;
  if (padding == RSA_PKCS1_PADDING) {
    unsigned int len = 0;
    return signWithKeychain(rsa, NID_undef, from, static_cast<unsigned int>(flen), to, &len) == 1
               ? static_cast<int>(len)
               : -1;
  }
  if (padding != RSA_NO_PADDING) {
    TLOG(DIAG_LEVEL_ERR, "keywrapper: padding %d not supported", padding);
    return -1;
  }
  const std::string* ref = boundRef(rsa);
  if (ref == nullptr || ref->empty()) {
    TLOG(DIAG_LEVEL_ERR, "keywrapper: rsa sign failed, get pk failed");
    return -1;
  }
  std::vector<std::uint8_t> out;
  const int rc = orv::platform::Keychain::shared().rawPrivate(*ref, {from, static_cast<std::size_t>(flen)}, &out);
  if (rc != ks::kSuccess || out.size() > static_cast<std::size_t>(RSA_size(rsa))) {
    TLOG(DIAG_LEVEL_ERR, "keywrapper: sign failed,type=%d, m_len=%d,err=%d", NID_undef, flen, rc);
    return -1;
  }
  // Left-pad to the modulus size, as the library's own operation does.
  const std::size_t size = static_cast<std::size_t>(RSA_size(rsa));
  std::memset(to, 0, size - out.size());
  std::memcpy(to + (size - out.size()), out.data(), out.size());
  return static_cast<int>(size);
}

RSA_METHOD* keychainMethod() {
  static RSA_METHOD* method = [] {
    RSA_METHOD* m = RSA_meth_dup(RSA_PKCS1_OpenSSL());
    if (m == nullptr) return m;
    if (RSA_meth_set1_name(m, "keychain RSA method") != 1 || RSA_meth_set_sign(m, SecKey_RsaSign) != 1 ||
        RSA_meth_set_priv_enc(m, privateEncrypt) != 1 || RSA_meth_set_flags(m, kMethodFlags) != 1) {
      RSA_meth_free(m);
      return static_cast<RSA_METHOD*>(nullptr);
    }
    return m;
  }();
  return method;
}

bool issuerListed(X509* cert, STACK_OF(X509_NAME) * names) {
  X509_NAME* issuer = X509_get_issuer_name(cert);
  for (int i = 0; i < sk_X509_NAME_num(names); ++i) {
    if (X509_NAME_cmp(issuer, sk_X509_NAME_value(names, i)) == 0) return true;
  }
  WriteLog(DIAG_MODULE_DEFAULT, DIAG_LEVEL_ERR, "SecKey_CertIssuerMatch", __LINE__, "keywrapper: issuer not match");
  return false;
}

// The key object for `cert`: an engine-bound RSA with the certificate's
// modulus and exponent (the library checks that the pair matches) and the
// identity's reference.
EVP_PKEY* makeKey(ENGINE* e, X509* cert, const std::string& ref) {
  EVP_PKEY* pub = X509_get0_pubkey(cert);
  if (pub == nullptr || EVP_PKEY_get_base_id(pub) != EVP_PKEY_RSA) return nullptr;
  BIGNUM* n = nullptr;
  BIGNUM* exp = nullptr;
  if (EVP_PKEY_get_bn_param(pub, "n", &n) != 1 || EVP_PKEY_get_bn_param(pub, "e", &exp) != 1) {
    BN_free(n);
    BN_free(exp);
    return nullptr;
  }
  RSA* rsa = RSA_new_method(e);
  if (rsa == nullptr || RSA_set0_key(rsa, n, exp, nullptr) != 1) {
    RSA_free(rsa);
    BN_free(n);
    BN_free(exp);
    return nullptr;
  }
  auto* held = new std::string(ref);
  if (refIndex() < 0 || RSA_set_ex_data(rsa, refIndex(), held) != 1) {
    delete held;
    RSA_free(rsa);
    return nullptr;
  }
  return SecKey_CreateFakeKey(rsa);
}

}  // namespace

int SecKey_Init(ENGINE*) { return 1; }
int SecKey_Finish(ENGINE*) { return 1; }
int SecKey_EngineDestroy(ENGINE*) { return 1; }

EVP_PKEY* SecKey_CreateFakeKey(RSA* rsa) {
  if (rsa == nullptr) return nullptr;
  EVP_PKEY* key = EVP_PKEY_new();
  if (key == nullptr || EVP_PKEY_assign_RSA(key, rsa) != 1) {
    EVP_PKEY_free(key);
    RSA_free(rsa);
    return nullptr;
  }
  return key;
}

int SecKey_RsaSign(int type, const unsigned char* m, unsigned int m_length, unsigned char* sigret,
                   unsigned int* siglen, const RSA* rsa) {
  if (m == nullptr || sigret == nullptr || siglen == nullptr || rsa == nullptr) return 0;
  // The keychain adds the DigestInfo of `type` (none for MD5+SHA-1) and
  // checks that the message is exactly one digest long.
  return signWithKeychain(rsa, type, m, m_length, sigret, siglen);
}

int SecKey_LoadSslClientCert(ENGINE* e, SSL*, STACK_OF(X509_NAME) * ca_dn, X509** pcert, EVP_PKEY** pkey,
                             STACK_OF(X509) * *, UI_METHOD*, void*) {
  TLOG(DIAG_LEVEL_NOTICE, "keywrapper: load ssl client cert start");
  if (pcert == nullptr || pkey == nullptr) return 0;
  auto identity = OrvantaSecKeyWrapper::currentIdentity();
  if (!identity) {
    TLOG(DIAG_LEVEL_ERR, "keywrapper: load ssl client cert failed , cert is nil");
    return 0;
  }
  const std::vector<std::uint8_t>& der = identity->item.certificate;
  if (der.empty()) {
    TLOG(DIAG_LEVEL_ERR, "keywrapper: load ssl client cert failed, cert is nil");
    return 0;
  }
  const unsigned char* p = der.data();
  X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  if (cert == nullptr) {
    ERR_clear_error();
    TLOG(DIAG_LEVEL_ERR, "keywrapper: load ssl client cert failed, get x509 failed");
    return 0;
  }
  const bool listed = ca_dn == nullptr || sk_X509_NAME_num(ca_dn) <= 0 || issuerListed(cert, ca_dn);
  if (!listed || X509_check_purpose(cert, X509_PURPOSE_SSL_CLIENT, 0) != 1) {
    TLOG(DIAG_LEVEL_ERR, "keywrapper: x509cert not match");
    X509_free(cert);
    return 0;
  }
  EVP_PKEY* key = makeKey(e, cert, identity->persistentRef);
  if (key == nullptr) {
    ERR_clear_error();
    TLOG(DIAG_LEVEL_ERR, "keywrapper: get pkey failed");
    X509_free(cert);
    return 0;
  }
  *pcert = cert;
  *pkey = key;
  TLOG(DIAG_LEVEL_NOTICE, "keywrapper: load client cert success");
  return 1;
}

void Orvanta_SecKeyEngineLoad(OrvantaSaveGroupFn saveGroup, OrvantaReadGroupFn readGroup) {
  TLOG(DIAG_LEVEL_NOTICE, "keywrapper: engine load start");
  std::lock_guard lock(g_loadMutex);
  if (OrvantaSecKeyWrapper::isManager()) {
    const std::string group = OrvantaSecKeyWrapper::accessGroup();
    if (group.empty()) {
      TLOG(DIAG_LEVEL_NOTICE, "keywrapper: should not load engine");
      if (saveGroup != nullptr) saveGroup("");
      return;
    }
    if (saveGroup != nullptr) saveGroup(group.c_str());
  } else {
    char* group = readGroup != nullptr ? readGroup() : nullptr;
    if (group == nullptr || group[0] == '\0') {
      std::free(group);
      TLOG(DIAG_LEVEL_NOTICE, "keywrapper: should not load engine");
      return;
    }
    OrvantaSecKeyWrapper::setAccessGroup(group);
    std::free(group);
  }
  if (g_loaded.load()) {
    TLOG(DIAG_LEVEL_NOTICE, "keywrapper: engine load success");
    return;  // once per process; the group above is what later loads read
  }
  RSA_METHOD* method = keychainMethod();
  ENGINE* e = ENGINE_new();
  if (e == nullptr || method == nullptr) {
    ENGINE_free(e);
    TLOG(DIAG_LEVEL_ERR, "keywrapper: new engine failed");
    return;
  }
  if (ENGINE_set_id(e, "zo_reve11") != 1 || ENGINE_set_name(e, "pkcs11 engine") != 1 ||
      ENGINE_set_destroy_function(e, SecKey_EngineDestroy) != 1 || ENGINE_set_init_function(e, SecKey_Init) != 1 ||
      ENGINE_set_finish_function(e, SecKey_Finish) != 1 || ENGINE_set_RSA(e, method) != 1 ||
      ENGINE_set_RAND(e, RAND_OpenSSL()) != 1 ||
      ENGINE_set_load_ssl_client_cert_function(e, SecKey_LoadSslClientCert) != 1 || ENGINE_add(e) != 1) {
    ENGINE_free(e);
    ERR_clear_error();
    TLOG(DIAG_LEVEL_ERR, "keywrapper: engine load failed");
    return;
  }
  // The engine list keeps its own reference; ours stays for the process's
  // life so the pointer handed to TLS contexts remains valid.
  g_engine.store(e);
  g_loaded.store(1);
  TLOG(DIAG_LEVEL_NOTICE, "keywrapper: engine load success");
}

int Orvanta_SecKeyHasEngineLoaded(void) { return g_loaded.load(); }

ENGINE* Orvanta_SecKeyEngine(void) { return g_engine.load(); }

int Orvanta_SecKeyUseEngine(SSL_CTX* ctx) {
  ENGINE* e = g_engine.load();
  if (ctx == nullptr || e == nullptr) return 0;
  if (SSL_CTX_set_client_cert_engine(ctx, e) != 1) {
    ERR_clear_error();
    return 0;
  }
  return 1;
}
