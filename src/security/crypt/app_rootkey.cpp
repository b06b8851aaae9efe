// Root-key mode of the app key: a random 256-bit key and IV kept only in
// their protected form (cipher texts of the key-management library, which
// the file store saves as "rootkey" and "rootIV"), unprotected into a local
// record for every cipher call and wiped after it.
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "base/diagnose/log.h"
#include "base/securestr/securec.h"
#include "security/crypt/app_crypt.h"
#include "security/crypt/app_crypt_priv.h"
#include "security/kmc/cac.h"
#include "security/kmc/sdp.h"

namespace {

constexpr uint32_t kAppKeyLen = 32;
constexpr uint32_t kAppIvLen = 16;
constexpr uint32_t kAreaLen = sizeof(Orvanta_CipherKey{}.key);
static_assert(sizeof(Orvanta_CipherKey{}.iv) == kAreaLen);

// Wipes the record it owns when it goes: the root record at exit, scratch
// records at the end of every call.
struct WipedKey {
  void operator()(Orvanta_CipherKey* k) const {
    memset_s(k, sizeof(*k), 0, sizeof(*k));
    delete k;
  }
};
using KeyRecord = std::unique_ptr<Orvanta_CipherKey, WipedKey>;

KeyRecord NewRecord() {
  KeyRecord r(new (std::nothrow) Orvanta_CipherKey{});
  if (r != nullptr) r->cipherId = ORVANTA_CIPHER_AES_256_CBC;
  return r;
}

// Set once at start-up, read by every cipher call afterwards.
std::atomic<Orvanta_CipherKey*> g_pstRootKey{nullptr};
std::mutex g_installLock;
KeyRecord& RootOwner() {
  static KeyRecord owner;
  return owner;
}

// The installed record stays for the life of the process: readers hold its
// address without a lock, so a second one is refused rather than swapped in.
bool Install(KeyRecord record) {
  std::lock_guard<std::mutex> guard(g_installLock);
  if (RootOwner() != nullptr) {
    TLOG(DIAG_LEVEL_ERR, "SetRootKey : root key already set");
    return false;
  }
  RootOwner() = std::move(record);
  g_pstRootKey.store(RootOwner().get(), std::memory_order_release);
  return true;
}

// Protects the plain key and IV into the record's areas (capacities 128) in
// domain 0 with AES-256-CBC; the lengths become those of the protected forms.
bool Protect(const unsigned char* key, const unsigned char* iv, Orvanta_CipherKey* out) {
  out->keyLen = kAreaLen;
  out->ivLen = kAreaLen;
  WSEC_ERR_T ret = SDP_EncryptEx(0, WSEC_ALGID_AES256_CBC, key, kAppKeyLen, out->key, &out->keyLen);
  if (ret == WSEC_SUCCESS) {
    ret = SDP_EncryptEx(0, WSEC_ALGID_AES256_CBC, iv, kAppIvLen, out->iv, &out->ivLen);
  }
  if (ret != WSEC_SUCCESS) {
    TLOG(DIAG_LEVEL_ERR, "protect root key failed, ret=%lu", static_cast<unsigned long>(ret));
    return false;
  }
  return true;
}

}  // namespace

int Orvanta_GetSecurityRandom(unsigned char* buffer, uint32_t count) {
  if (buffer == nullptr || count == 0) return 1;
  if (CAC_Random(buffer, count) != WSEC_SUCCESS) {
    TLOG(DIAG_LEVEL_ERR, "Get Random is err!");
    return 1;
  }
  TLOG(DIAG_LEVEL_NOTICE, "Get Random is OK");
  return 0;
}

int Orvanta_GetOldEncryptKey(Orvanta_CipherKey* key) {
  if (key == nullptr) return 1;
  TLOG(DIAG_LEVEL_NOTICE, "get old key");
  KeyRecord legacy = NewRecord();
  KeyRecord sealed = NewRecord();
  if (legacy == nullptr || sealed == nullptr) return 1;
  Orvanta_GetOldKey(legacy.get());
  if (!Protect(legacy->key, legacy->iv, sealed.get())) return 1;
  *key = *sealed;
  return 0;
}

int Orvanta_SetRootKey(const unsigned char* key, uint32_t keyLength, const unsigned char* iv,
                       uint32_t ivLength) {
  if (Orvanta_API_GetUseKmcCfg() != 1) {
    // The legacy key serves: only the flag is set.
    Orvanta_MarkAppKeyReady();
    return 0;
  }
  KeyRecord record = NewRecord();
  if (record == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "SetRootKey : out of memory");
    return 1;
  }
  if (key != nullptr && keyLength != 0 && iv != nullptr && ivLength != 0) {
    TLOG(DIAG_LEVEL_NOTICE, "Set key value!");
    // A cut protected form could never be unprotected: refuse it now rather
    // than fail every later text.
    if (keyLength > kAreaLen || ivLength > kAreaLen) {
      TLOG(DIAG_LEVEL_ERR, "SetRootKey : key %lu or iv %lu longer than %lu",
           static_cast<unsigned long>(keyLength), static_cast<unsigned long>(ivLength),
           static_cast<unsigned long>(kAreaLen));
      return 1;
    }
    memcpy_s(record->key, kAreaLen, key, keyLength);
    memcpy_s(record->iv, kAreaLen, iv, ivLength);
    record->keyLen = keyLength;
    record->ivLen = ivLength;
  } else {
    TLOG(DIAG_LEVEL_NOTICE, "Get new key value !");
    unsigned char fresh[kAppKeyLen + kAppIvLen] = {};
    const bool ok = Orvanta_GetSecurityRandom(fresh, sizeof(fresh)) == 0 &&
                    Protect(fresh, fresh + kAppKeyLen, record.get());
    memset_s(fresh, sizeof(fresh), 0, sizeof(fresh));
    if (!ok) {
      TLOG(DIAG_LEVEL_ERR, "SetRootKey : failed to make a new key");
      return 1;
    }
  }
  if (!Install(std::move(record))) return 1;
  Orvanta_MarkAppKeyReady();
  TLOG(DIAG_LEVEL_NOTICE, "Set Key OK!");
  return 0;
}

Orvanta_CipherKey* Orvanta_GetRootKey(void) {
  return g_pstRootKey.load(std::memory_order_acquire);
}

int Orvanta_GetRootEncryptKey(Orvanta_CipherKey* key) {
  const Orvanta_CipherKey* root = Orvanta_GetRootKey();
  if (key == nullptr) return 1;
  key->cipherId = ORVANTA_CIPHER_AES_256_CBC;
  key->keyLen = kAreaLen;
  key->ivLen = kAreaLen;
  WSEC_ERR_T ret = WSEC_ERR_INVALID_ARG;
  if (root != nullptr) {
    // Domain and algorithm come from the protected form's header.
    ret = SDP_DecryptEx(0, root->key, root->keyLen, key->key, &key->keyLen);
    if (ret == WSEC_SUCCESS) ret = SDP_DecryptEx(0, root->iv, root->ivLen, key->iv, &key->ivLen);
  }
  // Fewer bytes would leave zeros in the cipher's key or IV.
  if (ret == WSEC_SUCCESS && (key->keyLen != kAppKeyLen || key->ivLen != kAppIvLen)) {
    ret = WSEC_ERR_INVALID_ARG;
  }
  if (ret != WSEC_SUCCESS) {
    TLOG(DIAG_LEVEL_ERR, "get root key failed, ret=%lu", static_cast<unsigned long>(ret));
    memset_s(key, sizeof(*key), 0, sizeof(*key));
    return 1;
  }
  return 0;
}
