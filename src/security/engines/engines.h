// Additions to the TLS library: the keychain-backed signing engine
// "zo_reve11" (client certificates whose private key never leaves the
// keychain), the SM2/SM3 functions over the library's built-ins, and the
// library locking switches.
//
// The signing engine. Orvanta_SecKeyEngineLoad adds an engine whose client
// certificate loader takes the certificate of the keychain identity found in
// the configured access group, and hands the TLS library a key object that
// carries only the public modulus and exponent plus a reference to the
// identity. Every private-key operation of that object goes to the keychain:
// RSA_sign-style signatures (DigestInfo of the digest type, or the bare 36
// bytes of MD5+SHA-1), the raw private operation for PSS (TLS 1.2 PSS and
// TLS 1.3), and PKCS#1 type 1 padding. A TLS context uses it through
// Orvanta_SecKeyUseEngine(ctx).
//
// SM2/SM3. The TLS library carries SM2, SM3 and SM4 itself; ENGINE_int_gmt
// only checks that they are there. SM2 user hashes always use the default
// distinguishing id "1234567812345678" explicitly. SM2 cipher suites in the
// TLS handshake are not offered by the library.
#pragma once

#include <openssl/engine.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/keychain.h"

// ---- TLS library locking -------------------------------------------------
// The library locks internally; these keep their interface and only record
// whether set-up happened. A second set-up changes nothing.
void CRYPTO_thread_setup(void);
void CRYPTO_thread_cleanup(void);
int CRYPTO_thread_is_setup(void);

// ---- SM2 / SM3 -------------------------------------------------------------
inline constexpr char kSm2DefaultId[] = "1234567812345678";
inline constexpr int kSm2ZaLength = 210;

// Checks that SM2 signing, SM3 and SM4 are available, logs "Gmt engine[%p]"
// and returns a method-free engine named "gmt" that stands for them (made
// once, kept in the engine list); NULL when a built-in is missing.
ENGINE* ENGINE_int_gmt(void);

// SM3 over the library's digest: 1 on success, 0 on failure. `md` receives
// 32 bytes.
int SM3_init(EVP_MD_CTX* ctx);
int SM3_update(EVP_MD_CTX* ctx, const void* data, size_t count);
int SM3_final(EVP_MD_CTX* ctx, unsigned char* md);

// The input of the SM2 user hash Z of an SM2 public key: ENTL, the default
// id, a, b, xG, yG of the SM2 curve and the key's xA, yA. Returns 210 and a
// heap buffer (OPENSSL_free) or 0.
int SM2_getZA(unsigned char** out, EVP_PKEY* key);
// e = SM3(SM3(ZA) || message): the value an SM2 signature signs. 1 or 0.
int SM2_digest_e(EVP_PKEY* key, const unsigned char* msg, size_t len, unsigned char e[32]);
// Signature over a 32-byte e as a DER ECDSA-Sig-Value; `sig` must hold
// EVP_PKEY_get_size(key) bytes. 1 on success, 0 on failure (*siglen 0).
int SM2_sign(int type, const unsigned char* dgst, int dlen, unsigned char* sig, unsigned int* siglen,
             EVP_PKEY* key);
// 1 valid, 0 invalid, -1 when the signature cannot be decoded or on errors.
int SM2_verify(int type, const unsigned char* dgst, int dlen, const unsigned char* sig, int siglen,
               EVP_PKEY* key);
// Sets the default distinguishing id on a certificate signed with SM2 so
// that its signature can be verified (no-op for other certificates).
// 1 on success or nothing to do, 0 on failure.
int Orvanta_SM2_PrepareCert(X509* cert);

// ---- Keychain-backed signing engine ----------------------------------------
using OrvantaSaveGroupFn = int (*)(const char* group);  // result not read
using OrvantaReadGroupFn = char* (*)(void);  // heap text (free) or NULL

void Orvanta_SecKeyEngineLoad(OrvantaSaveGroupFn saveGroup, OrvantaReadGroupFn readGroup);
int Orvanta_SecKeyHasEngineLoaded(void);
// The loaded engine (no reference taken), or NULL.
ENGINE* Orvanta_SecKeyEngine(void);
// Lets `ctx` take its client certificate from the loaded engine; 1 or 0.
int Orvanta_SecKeyUseEngine(SSL_CTX* ctx);

int SecKey_RsaSign(int type, const unsigned char* m, unsigned int m_length, unsigned char* sigret,
                   unsigned int* siglen, const RSA* rsa);
int SecKey_LoadSslClientCert(ENGINE* e, SSL* ssl, STACK_OF(X509_NAME) * ca_dn, X509** pcert,
                             EVP_PKEY** pkey, STACK_OF(X509) * *pother, UI_METHOD* ui_method,
                             void* callback_data);
// Wraps an engine-bound RSA object (taking it over) into a key object.
EVP_PKEY* SecKey_CreateFakeKey(RSA* rsa);
int SecKey_Init(ENGINE* e);
int SecKey_Finish(ENGINE* e);
int SecKey_EngineDestroy(ENGINE* e);

// Finds the identity of the access group and reads its certificate. The
// process's keychain (orv::platform::Keychain::shared()) is the store.
class OrvantaSecKeyWrapper {
 public:
  OrvantaSecKeyWrapper() = delete;

  // Owned X509 of the identity's certificate (X509_free), or nullptr.
  static X509* getX509Cert();
  static std::optional<std::string> getX509SubjectNameEntry(std::string_view field);
  static std::optional<std::string> getX509IssuerNameEntry(std::string_view field);
  // which: 0 subject, 1 issuer; field: "CN", "O", "OU", ...
  static std::optional<std::string> getX509EntryBy(std::string_view field, int which);
  static std::optional<std::string> getCertSeriaNumby(std::span<const std::uint8_t> der);
  static std::optional<std::string> getCertSeriaNum();
  static void setAccessGroup(std::string_view group);
  static std::string accessGroup();
  static bool isManager();
  // The identity enumerated last in the access group.
  static std::optional<orv::platform::KeychainMatch> currentIdentity();
  // Certificate DER of the identity; empty when there is none.
  static std::vector<std::uint8_t> getCert();
  // Reference of the identity's private key (its persistent reference);
  // empty when there is none.
  static std::string getPrivateKey();
  static void initwith(const char* group, bool isManager);
};
