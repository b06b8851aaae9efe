// SM2/SM3 over the TLS library's built-ins, and the library's locking
// switches. The library locks its shared structures itself, so set-up only
// records that it happened.
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>

#include "base/bytes/byte_order.h"
#include "base/diagnose/log.h"
#include "security/engines/engines.h"

namespace {

// Computes SM3 digests and makes and checks SM2 signatures through the library's EVP interface.
// The signing path runs in steps: SM2_getZA lays out the id, curve constants and public point,
// SM2_digest_e hashes that and then the result with the message, and SM2_sign or SM2_verify works
// on the finished value without hashing again. The fetched SM3 method and the engine are each made
// once and shared by later calls. The flag below is separate from all this and gates none of the
// other functions.
std::atomic<bool> g_threadSetup{false};

// SM2 recommended curve (GM/T 0003.5): a, b, xG, yG, 32 bytes each.
constexpr std::array<unsigned char, 128> kCurveParams = {
    // a
    0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFC,
    // b
    0x28, 0xE9, 0xFA, 0x9E, 0x9D, 0x9F, 0x5E, 0x34, 0x4D, 0x5A, 0x9E, 0x4B, 0xCF, 0x65, 0x09, 0xA7,
    0xF3, 0x97, 0x89, 0xF5, 0x15, 0xAB, 0x8F, 0x92, 0xDD, 0xBC, 0xBD, 0x41, 0x4D, 0x94, 0x0E, 0x93,
    // xG
    0x32, 0xC4, 0xAE, 0x2C, 0x1F, 0x19, 0x81, 0x19, 0x5F, 0x99, 0x04, 0x46, 0x6A, 0x39, 0xC9, 0x94,
    0x8F, 0xE3, 0x0B, 0xBF, 0xF2, 0x66, 0x0B, 0xE1, 0x71, 0x5A, 0x45, 0x89, 0x33, 0x4C, 0x74, 0xC7,
    // yG
    0xBC, 0x37, 0x36, 0xA2, 0xF4, 0xF6, 0x77, 0x9C, 0x59, 0xBD, 0xCE, 0xE3, 0x6B, 0x69, 0x21, 0x53,
    0xD0, 0xA9, 0x87, 0x7C, 0xC6, 0x2A, 0x47, 0x40, 0x02, 0xDF, 0x32, 0xE5, 0x21, 0x39, 0xF0, 0xA0,
};

const EVP_MD* sm3() {
  // The function-local static makes the first fetch thread-safe and keeps the method for the
  // process's life. A failed fetch is kept too, so callers must check for null.
  static const EVP_MD* md = EVP_MD_fetch(nullptr, "SM3", nullptr);
  return md;
}

// Accepts a key whose type is SM2 as well as a generic EC key whose group is named SM2, since a
// key on this curve can appear under either type.
bool isSm2Key(EVP_PKEY* key) {
  if (key == nullptr) return false;
  if (EVP_PKEY_is_a(key, "SM2")) return true;
  char group[64] = {0};
  std::size_t len = 0;
  return EVP_PKEY_is_a(key, "EC") && EVP_PKEY_get_group_name(key, group, sizeof group, &len) == 1 &&
         std::strcmp(group, "SM2") == 0;
}

bool put32(EVP_PKEY* key, const char* name, unsigned char* out) {
  BIGNUM* bn = nullptr;
  if (EVP_PKEY_get_bn_param(key, name, &bn) != 1) return false;
  // Coordinates must fill exactly 32 bytes: a value with 31 significant bytes gets one leading
  // zero, and a larger one makes the conversion fail. Without the padding the fields after it in
  // the hash input would shift.
  const bool ok = BN_bn2binpad(bn, out, 32) == 32;
  BN_free(bn);
  return ok;
}

struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;

ENGINE* makeGmtEngine() {
  // The engine stands for the built-ins and has no methods of its own.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  ENGINE* e = ENGINE_new();
  if (e == nullptr || ENGINE_set_id(e, "gmt") != 1 || ENGINE_set_name(e, "GMT engine support") != 1) {
    // ENGINE_free accepts null, so this branch also covers a failed ENGINE_new.
    ENGINE_free(e);
    return nullptr;
  }
  if (ENGINE_add(e) != 1) ERR_clear_error();  // already listed: ours still stands
#pragma GCC diagnostic pop
  return e;
}

bool builtinsPresent() {
  if (OBJ_nid2obj(NID_sm3) == nullptr || OBJ_nid2obj(NID_sm2) == nullptr ||
      OBJ_nid2obj(NID_SM2_with_SM3) == nullptr || sm3() == nullptr) {
    return false;
  }
  // SM4 and SM2 are fetched just to learn whether a provider offers them; the references are
  // released at once and the booleans carry the answer.
  EVP_CIPHER* sm4 = EVP_CIPHER_fetch(nullptr, "SM4-CBC", nullptr);
  const bool haveSm4 = sm4 != nullptr;
  EVP_CIPHER_free(sm4);
  EVP_SIGNATURE* sig = EVP_SIGNATURE_fetch(nullptr, "SM2", nullptr);
  const bool haveSm2 = sig != nullptr;
  EVP_SIGNATURE_free(sig);
  return haveSm4 && haveSm2;
}

}  // namespace

void CRYPTO_thread_setup(void) { g_threadSetup.store(true); }
void CRYPTO_thread_cleanup(void) { g_threadSetup.store(false); }
int CRYPTO_thread_is_setup(void) { return g_threadSetup.load() ? 1 : 0; }

ENGINE* ENGINE_int_gmt(void) {
  // The check and the creation run once, on the first call. A null result is kept as well, so
  // later calls do not try again.
  static ENGINE* engine = builtinsPresent() ? makeGmtEngine() : nullptr;
  ERR_clear_error();
  TLOG(DIAG_LEVEL_NOTICE, "Gmt engine[%p]", static_cast<void*>(engine));
  return engine;
}

// Checks the context before use, which lets SM2_digest_e pass on an unchecked allocation. Calling
// it on a finished context starts a new digest.
int SM3_init(EVP_MD_CTX* ctx) { return ctx != nullptr && sm3() != nullptr && EVP_DigestInit_ex(ctx, sm3(), nullptr) == 1; }

int SM3_update(EVP_MD_CTX* ctx, const void* data, size_t count) {
  // A null pointer is accepted with a count of 0, so an empty message can be hashed.
  if (ctx == nullptr || (data == nullptr && count > 0)) return 0;
  return EVP_DigestUpdate(ctx, data, count) == 1;
}

int SM3_final(EVP_MD_CTX* ctx, unsigned char* md) {
  if (ctx == nullptr || md == nullptr) return 0;
  unsigned int len = 0;
  return EVP_DigestFinal_ex(ctx, md, &len) == 1 && len == 32;
}

// The layout is 2 bytes of ENTL, 16 of id, 128 of curve parameters and two 32-byte coordinates: 2
// + 16 + 128 + 64 = 210. On failure *out is left untouched and the buffer is freed here.
int SM2_getZA(unsigned char** out, EVP_PKEY* key) {
  if (out == nullptr || !isSm2Key(key)) return 0;
  auto* buf = static_cast<unsigned char*>(OPENSSL_malloc(kSm2ZaLength));
  if (buf == nullptr) return 0;
  // Subtracting 1 drops the terminating zero, leaving 16 characters; ENTL is then 16 * 8 = 128,
  // stored as 00 80.
  constexpr std::size_t idLen = sizeof(kSm2DefaultId) - 1;
  orv::bytes::StoreBe16(buf, static_cast<uint16_t>(idLen * 8));  // ENTL: id length in bits
  std::memcpy(buf + 2, kSm2DefaultId, idLen);
  std::memcpy(buf + 2 + idLen, kCurveParams.data(), kCurveParams.size());
  unsigned char* point = buf + 2 + idLen + kCurveParams.size();
  if (!put32(key, OSSL_PKEY_PARAM_EC_PUB_X, point) || !put32(key, OSSL_PKEY_PARAM_EC_PUB_Y, point + 32)) {
    OPENSSL_free(buf);
    ERR_clear_error();
    return 0;
  }
  *out = buf;
  return kSm2ZaLength;
}

int SM2_digest_e(EVP_PKEY* key, const unsigned char* msg, size_t len, unsigned char e[32]) {
  if (e == nullptr || (msg == nullptr && len > 0)) return 0;
  unsigned char* za = nullptr;
  if (SM2_getZA(&za, key) != kSm2ZaLength) return 0;
  unsigned char z[32];
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // The chain stops at the first failure. One context serves both passes: the first turns the 210
  // bytes into z, and the second SM3_init resets it before z and the message are hashed into e.
  const int ok = SM3_init(ctx) && SM3_update(ctx, za, kSm2ZaLength) && SM3_final(ctx, z) && SM3_init(ctx) &&
                 SM3_update(ctx, z, sizeof z) && SM3_update(ctx, msg, len) && SM3_final(ctx, e);
  EVP_MD_CTX_free(ctx);
  OPENSSL_free(za);
  return ok;
}

// For SM2 keys the library's SM2 signature; other EC keys get its ECDSA.
int SM2_sign(int, const unsigned char* dgst, int dlen, unsigned char* sig, unsigned int* siglen, EVP_PKEY* key) {
  // Cleared before the argument checks, so each failure path with a non-null siglen reports length
  // 0.
  if (siglen != nullptr) *siglen = 0;
  if (dgst == nullptr || dlen <= 0 || sig == nullptr || siglen == nullptr || key == nullptr) return 0;
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
  // On input len is the capacity offered to EVP_PKEY_sign; on success it holds the bytes actually
  // written, which can be fewer because DER integers vary in length.
  std::size_t len = static_cast<std::size_t>(EVP_PKEY_get_size(key));
  if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1 ||
      EVP_PKEY_sign(ctx.get(), sig, &len, dgst, static_cast<std::size_t>(dlen)) != 1) {
    ERR_clear_error();
    return 0;
  }
  *siglen = static_cast<unsigned int>(len);
  return 1;
}

int SM2_verify(int, const unsigned char* dgst, int dlen, const unsigned char* sig, int siglen, EVP_PKEY* key) {
  if (dgst == nullptr || dlen <= 0 || sig == nullptr || siglen <= 0 || key == nullptr) return -1;
  // A signature that is not a DER ECDSA-Sig-Value is an error, not a mismatch.
  const unsigned char* p = sig;
  // The parse is a format check, and its result is discarded. d2i advances p past what it
  // consumed, so p must land on the end: a 70-byte signature passed with siglen 71 stops one byte
  // short and gives -1.
  ECDSA_SIG* parsed = d2i_ECDSA_SIG(nullptr, &p, siglen);
  if (parsed == nullptr || p != sig + siglen) {
    ECDSA_SIG_free(parsed);
    ERR_clear_error();
    return -1;
  }
  ECDSA_SIG_free(parsed);
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
  if (!ctx || EVP_PKEY_verify_init(ctx.get()) != 1) {
    ERR_clear_error();
    return -1;
  }
  // The result is saved before the error queue is cleared, so a mismatch leaves no stale errors
  // for later library calls on this thread.
  const int rc = EVP_PKEY_verify(ctx.get(), sig, static_cast<std::size_t>(siglen), dgst, static_cast<std::size_t>(dlen));
  ERR_clear_error();
  // Negative library results become -1, keeping an operation that could not run apart from a
  // signature that does not match.
  return rc == 1 ? 1 : (rc == 0 ? 0 : -1);
}

int Orvanta_SM2_PrepareCert(X509* cert) {
  if (cert == nullptr) return 0;
  // Certificates with another signature algorithm need no id and count as success.
  if (X509_get_signature_nid(cert) != NID_SM2_with_SM3) return 1;
  ASN1_OCTET_STRING* id = ASN1_OCTET_STRING_new();
  if (id == nullptr || ASN1_OCTET_STRING_set(id, reinterpret_cast<const unsigned char*>(kSm2DefaultId),
                                             static_cast<int>(sizeof(kSm2DefaultId) - 1)) != 1) {
    ASN1_OCTET_STRING_free(id);
    return 0;
  }
  // The set0 call hands ownership of id to the certificate, so it must not be freed here.
  X509_set0_distinguishing_id(cert, id);
  return 1;
}
