// Keys of the encrypted UDP channel: two alternating slots, the bypass pair,
// frame protection and the checked install of a new key.
//
// Frames are encrypted and decrypted on other tasks than the one installing
// keys. The slots hold shared owners: a frame takes its own reference under
// kSlotLock for the few instructions needed, then works on a private context
// copy without any lock, so a key install can never free a pair that a
// frame in flight is still using.
#include <openssl/crypto.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>

#include "base/diagnose/log.h"
#include "security/cipher/crypto_priv.h"

namespace {

// Plain text the gateway encrypts under every new UDP key (first 16 bytes of
// the 32-byte check block); both sides must agree on it.
constexpr char kKeyCheckText[] = "ORVANTA-UDPS-KEY";
// sizeof counts the terminating NUL, hence the minus one. CMTM_UdpsKeyUpdate compares exactly 16
// bytes, so a text of another length must not compile.
static_assert(sizeof(kKeyCheckText) - 1 == 16);

using Pair = std::shared_ptr<const cmtm::PairOwner>;

// current names the slot used for encryption only. Decryption follows the slot flag in each frame,
// so frames under the previous key stay readable until the next install replaces that slot.
struct UdpsCryptoEnv {
  std::mutex lock;  // the crypto section: guards the three owners below
  Pair slots[2];
  Pair bypass;
  std::atomic<uint32_t> current{0};
};

// Built on first use, which the language makes safe when several threads arrive at once.
UdpsCryptoEnv& Env() {
  static UdpsCryptoEnv env;
  return env;
}

// Kept outside the lock so that reading it never waits for a key install. CMTM_UdpsCryptoRelease
// does not reset it.
std::atomic<uint32_t> g_ulCipherBlockSize{0};

// Returns a shared owner by value: the count is raised under the lock, and the pair then lives for
// as long as the caller holds the result. Null when no key is in the slot. The mask keeps the
// index at 0 or 1.
Pair SlotPair(uint32_t slot) {
  UdpsCryptoEnv& env = Env();
  std::lock_guard<std::mutex> guard(env.lock);
  return env.slots[slot & 1U];
}

Pair BypassPair() {
  UdpsCryptoEnv& env = Env();
  std::lock_guard<std::mutex> guard(env.lock);
  return env.bypass;
}

// Returns null when the key cannot be initialised. The half-made owner is then still empty and its
// destructor frees nothing.
std::shared_ptr<cmtm::PairOwner> MakePair(const Orvanta_CipherKey* key) {
  auto owner = std::make_shared<cmtm::PairOwner>();
  if (CMTM_CryptoKeyInit(key, &owner->pair) != CMTM_CRYPTO_OK) return nullptr;
  return owner;
}

// The caller's owner must outlive the call. CMTM_Crypto passes a temporary, which exists until the
// whole expression has been evaluated.
int EncryptWith(const Pair& pair, const unsigned char* in, uint32_t length, unsigned char* out,
                uint32_t* outLength) {
  if (pair == nullptr) return CMTM_CRYPTO_ERR;
  return CMTM_CryptoEncrypt(reinterpret_cast<const char*>(in), length,
                            reinterpret_cast<char*>(out), outLength, pair->pair.encCtx);
}

int DecryptWith(const Pair& pair, const unsigned char* in, uint32_t length, unsigned char* out,
                uint32_t* outLength) {
  if (pair == nullptr) return CMTM_CRYPTO_ERR;
  return CMTM_CryptoDecrypt(reinterpret_cast<const char*>(in), length,
                            reinterpret_cast<char*>(out), outLength, pair->pair.encCtx,
                            pair->pair.decCtx);
}

}  // namespace

// The 6-byte header stays in clear and only the payload goes through the cipher. With 16-byte
// blocks, a 26-byte frame has 20 bytes of payload, which become 32, so the result is 38 bytes.
// Decrypting it gives 38 again: the zero fill stays on, and no fill count is sent as in the app
// text.
int CMTM_Crypto(int direction, int bypass, const unsigned char* in, uint32_t inLength,
                unsigned char* out, uint32_t* outLength) {
  if (in == nullptr || out == nullptr || outLength == nullptr) {
    WriteLog(DIAG_MODULE_DEFAULT, DIAG_LEVEL_ERR, "CMTM_Crypto_CheckPara", __LINE__,
             "Crypto parameter error!");
    return CMTM_CRYPTO_ERR;
  }
  // A frame without payload has nothing to protect.
  if (inLength <= CMTM_FRAME_HEADER_LEN || *outLength <= CMTM_FRAME_HEADER_LEN) {
    TLOG(DIAG_LEVEL_ERR, "Package len is too short for crypto:in len is [%lu],out len is [%lu]!",
         static_cast<unsigned long>(inLength), static_cast<unsigned long>(*outLength));
    return CMTM_CRYPTO_ERR;
  }
  // The flag bits in the copied header are changed only after the cipher call has succeeded.
  std::memcpy(out, in, CMTM_FRAME_HEADER_LEN);
  const unsigned char* payload = in + CMTM_FRAME_HEADER_LEN;
  const uint32_t payloadLength = inLength - CMTM_FRAME_HEADER_LEN;
  unsigned char* result = out + CMTM_FRAME_HEADER_LEN;
  uint32_t resultLength = *outLength - CMTM_FRAME_HEADER_LEN;

  if (direction == 1) {
    if (bypass != 0) {
      if (EncryptWith(BypassPair(), payload, payloadLength, result, &resultLength) != 0) {
        TLOG(DIAG_LEVEL_ERR, "Failed to encrypt for bypass mode!");
        return CMTM_CRYPTO_ERR;
      }
      out[0] |= CMTM_FRAME_ENCRYPTED | CMTM_FRAME_BYPASS;
    } else {
      // Read once, so the pair and the slot flag always refer to the same slot even if a key
      // install moves current in between.
      const uint32_t slot = Env().current.load(std::memory_order_acquire);
      if (EncryptWith(SlotPair(slot), payload, payloadLength, result, &resultLength) != 0) {
        TLOG(DIAG_LEVEL_ERR, "Failed to encrypt!");
        return CMTM_CRYPTO_ERR;
      }
      out[0] |= CMTM_FRAME_ENCRYPTED;
      if (slot == 1) {
        out[0] |= CMTM_FRAME_SLOT1;
      } else {
        // The input header may already carry the flag; left set, it would send the receiver to the
        // other slot's key.
        out[0] &= static_cast<unsigned char>(~CMTM_FRAME_SLOT1);
      }
    }
  } else if (bypass != 0 && (in[0] & CMTM_FRAME_BYPASS) != 0) {
    if (DecryptWith(BypassPair(), payload, payloadLength, result, &resultLength) != 0) {
      TLOG(DIAG_LEVEL_ERR, "Failed to decrypt for bypass!");
      return CMTM_CRYPTO_ERR;
    }
    // Keeps the top bit and the low four bits and drops the encrypted, bypass and slot flags: 0xB5
    // becomes 0x85.
    out[0] &= static_cast<unsigned char>(CMTM_FRAME_RTP_COMPRESSED | 0x0F);
  } else {
    const uint32_t slot = (in[0] & CMTM_FRAME_SLOT1) != 0 ? 1 : 0;
    if (DecryptWith(SlotPair(slot), payload, payloadLength, result, &resultLength) != 0) {
      TLOG(DIAG_LEVEL_ERR, "Failed to decrypt!");
      return CMTM_CRYPTO_ERR;
    }
    // The bypass flag survives here, unlike in the branch above: 0x75 becomes 0x25, losing only
    // the encrypted and slot flags.
    out[0] &= static_cast<unsigned char>(CMTM_FRAME_RTP_COMPRESSED | CMTM_FRAME_BYPASS | 0x0F);
  }
  *outLength = resultLength + CMTM_FRAME_HEADER_LEN;
  return CMTM_CRYPTO_OK;
}

// Builds the contexts and proves the key on the check block before touching shared state, so the
// lock is held only for the swap and every failure leaves slots, current and block size as they
// were.
int CMTM_UdpsKeyUpdate(const Orvanta_CipherKey* key, const char* checkBlock) {
  if (key == nullptr || checkBlock == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "Update key parameter error!");
    return CMTM_CRYPTO_ERR;
  }
  std::shared_ptr<cmtm::PairOwner> fresh = MakePair(key);
  if (fresh == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "Init the update key error!");
    return CMTM_CRYPTO_ERR;
  }
  char plain[CMTM_KEY_CHECK_BLOCK_LEN] = {};
  uint32_t plainLength = sizeof(plain);
  if (CMTM_CryptoDecrypt(checkBlock, CMTM_KEY_CHECK_BLOCK_LEN, plain, &plainLength,
                         fresh->pair.encCtx, fresh->pair.decCtx) != CMTM_CRYPTO_OK) {
    TLOG(DIAG_LEVEL_ERR, "Update key is error for decryption!");
    return CMTM_CRYPTO_ERR;
  }
  // Only the first half of the 32 decrypted bytes is compared. CRYPTO_memcmp takes the same time
  // wherever a difference lies.
  const bool valid = CRYPTO_memcmp(plain, kKeyCheckText, 16) == 0;
  OPENSSL_cleanse(plain, sizeof(plain));
  if (!valid) {
    TLOG(DIAG_LEVEL_ERR, "Update key is invalidation !");
    return CMTM_CRYPTO_ERR;
  }
  // Must be read before fresh is moved into its slot, since the pointer is null afterwards.
  const auto blockSize = static_cast<uint32_t>(EVP_CIPHER_CTX_get_block_size(fresh->pair.encCtx));
  Pair previous;  // released outside the lock
  {
    UdpsCryptoEnv& env = Env();
    std::lock_guard<std::mutex> guard(env.lock);
    // The new key goes to the slot not in use, 0 to 1 or 1 to 0, so the key encrypting until now
    // remains available for frames still on their way. The lock keeps two installs from choosing
    // the same target.
    const uint32_t target = env.current.load(std::memory_order_relaxed) ^ 1U;
    previous = std::move(env.slots[target]);
    env.slots[target] = std::move(fresh);
    // Published after the slot is filled, so a sender that sees the new number also finds the new
    // pair.
    env.current.store(target, std::memory_order_release);
    g_ulCipherBlockSize.store(blockSize, std::memory_order_relaxed);
  }
  return CMTM_CRYPTO_OK;
}

int CMTM_GetCtxBlockSize(uint32_t* out) {
  if (out == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "Get block size parameter error!");
    return CMTM_CRYPTO_ERR;
  }
  *out = g_ulCipherBlockSize.load(std::memory_order_relaxed);
  return CMTM_CRYPTO_OK;
}

// The caller owns the resulting pair and either frees it or passes it to CMTM_InstallBypassCtx.
int CMTM_API_InitBypassCtx(uint32_t cipherId, const void* key, int keyLength, const void* iv,
                           int ivLength, CMTM_CryptoCtx* out) {
  if (key == nullptr || iv == nullptr || out == nullptr || keyLength < 0 || ivLength < 0) {
    TLOG(DIAG_LEVEL_ERR, "Init bypass parameter error!");
    return CMTM_CRYPTO_ERR;
  }
  // Starts zeroed, so a key or IV shorter than the cipher needs is completed with zero bytes;
  // bytes beyond 128 are ignored.
  Orvanta_CipherKey record{};
  record.cipherId = cipherId;
  std::memcpy(record.key, key, std::min<size_t>(static_cast<size_t>(keyLength), 128));
  std::memcpy(record.iv, iv, std::min<size_t>(static_cast<size_t>(ivLength), 128));
  const int ret = CMTM_CryptoKeyInit(&record, out);
  // Wipes the stack copy of the key on success and failure alike, before the result is examined.
  OPENSSL_cleanse(&record, sizeof(record));
  if (ret != CMTM_CRYPTO_OK) {
    TLOG(DIAG_LEVEL_ERR, "Init the bypass key error!");
    return CMTM_CRYPTO_ERR;
  }
  return CMTM_CRYPTO_OK;
}

int CMTM_InstallBypassCtx(CMTM_CryptoCtx* pair) {
  if (pair == nullptr || pair->encCtx == nullptr || pair->decCtx == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "Init bypass parameter error!");
    return CMTM_CRYPTO_ERR;
  }
  // Allocated before the caller's pointers are taken, so if this throws, the caller still owns an
  // intact pair.
  auto owner = std::make_shared<cmtm::PairOwner>();
  owner->pair = *pair;
  pair->encCtx = nullptr;
  pair->decCtx = nullptr;
  // Declared before the guard and so destroyed after it: the old pair's contexts are freed once
  // the lock is released.
  Pair previous;
  UdpsCryptoEnv& env = Env();
  std::lock_guard<std::mutex> guard(env.lock);
  previous = std::move(env.bypass);
  env.bypass = std::move(owner);
  return CMTM_CRYPTO_OK;
}

// The bypass pair is left in place. Frames already holding a slot's pair finish normally; later
// ones find an empty slot and fail until a key is installed.
void CMTM_UdpsCryptoRelease(void) {
  // Declared ahead of the guard for the same reason as previous in CMTM_InstallBypassCtx.
  Pair released[2];
  UdpsCryptoEnv& env = Env();
  std::lock_guard<std::mutex> guard(env.lock);
  released[0] = std::move(env.slots[0]);
  released[1] = std::move(env.slots[1]);
  // The next install computes 1 ^ 1 and so fills slot 0.
  env.current.store(1, std::memory_order_release);
}

// A snapshot only: a key install can change the slot right after it is read.
uint32_t CMTM_UdpsCurrentSlot(void) { return Env().current.load(std::memory_order_acquire); }
