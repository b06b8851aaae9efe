// Algorithm ids of the crypto adapter and the algorithms behind them.
#include "security/kmc/cac.h"
#include "security/kmc/cac_priv.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <pthread.h>

#include <atomic>
#include <cstring>

#include "base/diagnose/log.h"

namespace orv::kmc {

// Turns algorithm ids into OpenSSL objects and supplies random bytes. Algs() fetches the objects
// on first use, with the thread-safe initialisation of a local static, and the lookups and size
// queries below all draw on that one set. CAC_Random is separate: it serves small requests from a
// per-thread pool and large ones straight from the generator, with a fork counter telling a child
// to drop the pool it inherited.
const FetchedAlgs& Algs() {
  // Fetched once and kept for the life of the process.
  static const FetchedAlgs algs = [] {
    FetchedAlgs a;
    // A fetch that fails leaves null here for good, and the lookups then answer as they do for an
    // unknown id.
    a.sha256 = EVP_MD_fetch(nullptr, "SHA2-256", nullptr);
    a.sha384 = EVP_MD_fetch(nullptr, "SHA2-384", nullptr);
    a.sha512 = EVP_MD_fetch(nullptr, "SHA2-512", nullptr);
    a.aes128cbc = EVP_CIPHER_fetch(nullptr, "AES-128-CBC", nullptr);
    a.aes256cbc = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
    a.hmac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    return a;
  }();
  return algs;
}

const EVP_CIPHER* CacCipher(WSEC_UINT32 algId) {
  switch (algId) {
    case WSEC_ALGID_AES128_CBC:
      return Algs().aes128cbc;
    case WSEC_ALGID_AES256_CBC:
      return Algs().aes256cbc;
    default:
      return nullptr;
  }
}

// Compares addresses, so it recognises only objects that came from Algs(); an EVP_sha256() pointer
// gives null although the algorithm is the same.
const char* CacDigestName(const EVP_MD* md) {
  const FetchedAlgs& a = Algs();
  if (md == a.sha256) return "SHA2-256";
  if (md == a.sha384) return "SHA2-384";
  if (md == a.sha512) return "SHA2-512";
  return nullptr;
}

}  // namespace orv::kmc

using orv::kmc::Algs;

WSEC_UINT32 CAC_AlgId2Type(WSEC_UINT32 algId) {
  switch (algId) {
    case WSEC_ALGID_AES128_CBC:
    case WSEC_ALGID_AES256_CBC:
      return WSEC_ALGTYPE_SYM;
    case WSEC_ALGID_SHA256:
    case WSEC_ALGID_SHA384:
    case WSEC_ALGID_SHA512:
      return WSEC_ALGTYPE_DIGEST;
    case WSEC_ALGID_HMAC_SHA256:
    case WSEC_ALGID_HMAC_SHA384:
    case WSEC_ALGID_HMAC_SHA512:
      return WSEC_ALGTYPE_HMAC;
    case WSEC_ALGID_PBKDF2_HMAC_SHA256:
    case WSEC_ALGID_PBKDF2_HMAC_SHA384:
    case WSEC_ALGID_PBKDF2_HMAC_SHA512:
      return WSEC_ALGTYPE_PBKDF;
    default:
      return WSEC_ALGTYPE_UNKNOWN;
  }
}

const EVP_MD* CAC_Alg2OpensslAlg_digest(WSEC_UINT32 algId) {
  switch (algId) {
    case WSEC_ALGID_SHA256:
      return Algs().sha256;
    case WSEC_ALGID_SHA384:
      return Algs().sha384;
    case WSEC_ALGID_SHA512:
      return Algs().sha512;
    default:
      return nullptr;
  }
}

// Returns the underlying digest, since HMAC itself is a separate EVP_MAC that takes the digest as
// a parameter.
const EVP_MD* CAC_Alg2OpensslAlg_hmac(WSEC_UINT32 algId) {
  switch (algId) {
    case WSEC_ALGID_HMAC_SHA256:
      return Algs().sha256;
    case WSEC_ALGID_HMAC_SHA384:
      return Algs().sha384;
    case WSEC_ALGID_HMAC_SHA512:
      return Algs().sha512;
    default:
      return nullptr;
  }
}

const EVP_MD* CAC_Alg2OpensslAlg_pbkdf(WSEC_UINT32 algId) {
  switch (algId) {
    case WSEC_ALGID_PBKDF2_HMAC_SHA256:
      return Algs().sha256;
    case WSEC_ALGID_PBKDF2_HMAC_SHA384:
      return Algs().sha384;
    case WSEC_ALGID_PBKDF2_HMAC_SHA512:
      return Algs().sha512;
    default:
      return nullptr;
  }
}

WSEC_UINT32 CAC_HMAC_Size(WSEC_UINT32 algId) {
  const EVP_MD* md = CAC_Alg2OpensslAlg_hmac(algId);
  // An HMAC is as long as its digest, for example 32 bytes for SHA-256.
  return md == nullptr ? 0 : static_cast<WSEC_UINT32>(EVP_MD_get_size(md));
}

WSEC_UINT32 CAC_SYM_BlockSize(WSEC_UINT32 algId) {
  const EVP_CIPHER* c = orv::kmc::CacCipher(algId);
  return c == nullptr ? 0 : static_cast<WSEC_UINT32>(EVP_CIPHER_get_block_size(c));
}

WSEC_UINT32 CAC_SYM_IvLen(WSEC_UINT32 algId) {
  const EVP_CIPHER* c = orv::kmc::CacCipher(algId);
  return c == nullptr ? 0 : static_cast<WSEC_UINT32>(EVP_CIPHER_get_iv_length(c));
}

WSEC_UINT32 CAC_SYM_KeyLen(WSEC_UINT32 algId) {
  const EVP_CIPHER* c = orv::kmc::CacCipher(algId);
  // 16 bytes for AES-128 and 32 for AES-256, whereas block and IV length are 16 for both.
  return c == nullptr ? 0 : static_cast<WSEC_UINT32>(EVP_CIPHER_get_key_length(c));
}

namespace {

// Each RAND_bytes call costs about as much as encrypting a few KiB, and a
// data-protection call needs two small draws, so small requests are served
// from a per-thread block of generator output. A forked child must never
// hand out its parent's bytes: the block is dropped after a fork.
std::atomic<uint64_t> g_forkGeneration{0};
void OnForkChild() { g_forkGeneration.fetch_add(1, std::memory_order_relaxed); }

// Bytes from pos to the end are unused output; those before it were handed out and wiped. The
// destructor clears the rest when the thread ends.
struct RandPool {
  static constexpr size_t kSize = 1024;
  static constexpr size_t kMaxRequest = 64;
  uint8_t bytes[kSize];
  // Starts as used up, so the uninitialised block is filled before its first use.
  size_t pos = kSize;
  uint64_t generation = 0;
  ~RandPool() { OPENSSL_cleanse(bytes, sizeof bytes); }
};

int FillFromGenerator(unsigned char* out, WSEC_UINT32 length) {
  // The cast cannot go negative because CAC_Random has already limited the length to the int
  // range.
  return RAND_bytes(out, static_cast<int>(length));
}

}  // namespace

WSEC_ERR_T CAC_Random(void* buffer, WSEC_UINT32 length) {
  if (buffer == nullptr || length > 0x7FFFFFFFu) return WSEC_ERR_INVALID_ARG;
  if (length == 0) return WSEC_SUCCESS;
  auto* out = static_cast<unsigned char*>(buffer);
  int rc = 1;
  if (length > RandPool::kMaxRequest) {
    rc = FillFromGenerator(out, length);
  } else {
    // Registered once per process, on the first small request. If that fails, forks go unnoticed,
    // so the test below discards the pool on every call instead.
    static const bool atforkRegistered = pthread_atfork(nullptr, nullptr, OnForkChild) == 0;
    thread_local RandPool pool;
    const uint64_t generation = g_forkGeneration.load(std::memory_order_relaxed);
    // After a fork the child's counter is one ahead of the copied pool, which forces a refill
    // before any inherited byte is used.
    if (!atforkRegistered || pool.generation != generation) {
      OPENSSL_cleanse(pool.bytes, sizeof pool.bytes);
      pool.pos = RandPool::kSize;
      pool.generation = generation;
    }
    // With pos at 1000, a request for 32 would end at 1032, so the block is refilled and the 24
    // leftover bytes are dropped. Requests here are at most 64, so one refill is enough.
    if (pool.pos + length > RandPool::kSize) {
      rc = FillFromGenerator(pool.bytes, RandPool::kSize);
      // After a failed refill the pool stays marked empty, so the next call tries the generator
      // again rather than using a partly filled block.
      pool.pos = rc == 1 ? 0 : RandPool::kSize;
    }
    if (rc == 1) {
      std::memcpy(out, pool.bytes + pool.pos, length);
      OPENSSL_cleanse(pool.bytes + pool.pos, length);  // never handed out twice
      pool.pos += length;
    }
  }
  if (rc != 1) {
    TLOG(DIAG_LEVEL_ERR, "Call CRYPT_random failed : %d\n", rc);
    return WSEC_ERR_CRPTO_LIB_FAIL;
  }
  return WSEC_SUCCESS;
}
