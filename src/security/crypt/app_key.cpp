// The app key: the legacy key composed at run time from four constant pieces
// (never stored whole), the ready flag and key-source switch set at start-up,
// and the single cipher calls that use a local copy of the key wiped after
// every call. The root-key mode is in app_rootkey.cpp.
#include <atomic>
#include <cstring>

#include "base/diagnose/log.h"
#include "base/securestr/securec.h"
#include "security/crypt/app_crypt.h"
#include "security/crypt/app_crypt_priv.h"

namespace {

std::atomic<int> g_iKMCinitFlag{0};
// Key-source switch: 0 selects the legacy key, 1 the root-key mode. Written
// only at start-up, before the ready flag is set.
std::atomic<int> g_iKmcUseCfg{0};

constexpr size_t kKeyPieceLen = 32;
constexpr size_t kIvPieceLen = 16;
// Where the four pieces sit in kPieceTable. Changing a value or a position
// makes every stored text unreadable.
constexpr size_t kKeyPiece1 = 0;
constexpr size_t kIvPiece1 = 32;
constexpr size_t kKeyPiece2 = 48;
constexpr size_t kIvPiece2 = 80;

constexpr unsigned char kPieceTable[128] = {
    0x21, 0x7B, 0xA6, 0xCD, 0xC6, 0xE9, 0xDA, 0x90, 0x62, 0x76, 0x77, 0x58,
    0xE6, 0x71, 0xB0, 0x9B, 0x39, 0xB2, 0xB6, 0x6B, 0x5F, 0x01, 0xD0, 0x90,
    0xB0, 0x43, 0x87, 0x77, 0x8E, 0xDD, 0xF9, 0xEE, 0xAA, 0x31, 0xF7, 0xF2,
    0xC1, 0x79, 0x2F, 0x9E, 0x2D, 0x95, 0x77, 0x0D, 0xF3, 0xF7, 0x7B, 0xE8,
    0x2D, 0xEC, 0xEB, 0x80, 0xCC, 0x8C, 0xC0, 0xD1, 0xD7, 0xE3, 0xF6, 0xBB,
    0x38, 0xFA, 0x6B, 0xC5, 0x62, 0x04, 0x6F, 0xAA, 0x71, 0xD5, 0x7E, 0x47,
    0x32, 0xCC, 0x6A, 0xFF, 0x59, 0xC6, 0x44, 0x59, 0x2D, 0xF7, 0xB1, 0xA9,
    0x96, 0xAC, 0xA6, 0x3D, 0x4F, 0x3C, 0x21, 0xC2, 0x13, 0x92, 0x29, 0xE3,
    0xCB, 0xD8, 0x43, 0x02, 0xDC, 0xF8, 0xCD, 0x0A, 0x28, 0x3C, 0x8F, 0xFC,
    0xB8, 0xFE, 0x28, 0x42, 0x21, 0xEC, 0x0A, 0x49, 0xEA, 0x72, 0x1B, 0x10,
    0x00, 0x96, 0xE6, 0x1F, 0x4E, 0x5D, 0xC5, 0x7A,
};
static_assert(kKeyPiece2 + kKeyPieceLen <= sizeof(kPieceTable));
static_assert(kIvPiece2 + kIvPieceLen <= sizeof(kPieceTable));

}  // namespace

// ORs at most 128 bytes of src into dest.
void Orvanta_ComposeEncryptKey(unsigned char* dest, const unsigned char* src, size_t length) {
  if (length > 128) length = 128;
  for (size_t i = 0; i < length; ++i) dest[i] |= src[i];
}

namespace {

void AddPieces(Orvanta_CipherKey* key, size_t keyAt, size_t ivAt) {
  unsigned char keyScratch[128] = {};
  unsigned char ivScratch[128] = {};
  memcpy_s(keyScratch, sizeof(keyScratch), kPieceTable + keyAt, kKeyPieceLen);
  memcpy_s(ivScratch, sizeof(ivScratch), kPieceTable + ivAt, kIvPieceLen);
  Orvanta_ComposeEncryptKey(key->key, keyScratch, kKeyPieceLen);
  Orvanta_ComposeEncryptKey(key->iv, ivScratch, kIvPieceLen);
  memset_s(keyScratch, sizeof(keyScratch), 0, sizeof(keyScratch));
  memset_s(ivScratch, sizeof(ivScratch), 0, sizeof(ivScratch));
}

}  // namespace

void Orvanta_Generate256BitsEncryptKeyPart1(Orvanta_CipherKey* key) {
  AddPieces(key, kKeyPiece1, kIvPiece1);
}

void Orvanta_Generate256BitsEncryptKeyPart2(Orvanta_CipherKey* key) {
  AddPieces(key, kKeyPiece2, kIvPiece2);
}

void Orvanta_GetOldKey(Orvanta_CipherKey* key) {
  if (key == nullptr) return;
  Orvanta_Generate256BitsEncryptKeyPart1(key);
  Orvanta_Generate256BitsEncryptKeyPart2(key);
}

bool Orvanta_AppKeyReady(void) { return g_iKMCinitFlag.load(std::memory_order_acquire) != 0; }

void Orvanta_MarkAppKeyReady(void) { g_iKMCinitFlag.store(1, std::memory_order_release); }

int Orvanta_GetEncryptKey(Orvanta_CipherKey* key) {
  if (key == nullptr || key->cipherId != ORVANTA_CIPHER_AES_256_CBC) return 1;
  if (!Orvanta_AppKeyReady()) {
    TLOG(DIAG_LEVEL_ERR, "KMCinitFlag IS FALSE ");
    return 1;
  }
  if (Orvanta_API_GetUseKmcCfg() == 1) return Orvanta_GetRootEncryptKey(key);
  Orvanta_GetOldKey(key);
  key->cipherId = ORVANTA_CIPHER_AES_256_CBC;
  return 0;
}

int Orvanta_API_GetUseKmcCfg(void) { return g_iKmcUseCfg.load(std::memory_order_acquire); }

int Orvanta_SetUseKmcCfg(int value) {
  if (value != 0 && value != 1) return 1;
  // The key source may not change under texts already made.
  if (Orvanta_AppKeyReady()) {
    TLOG(DIAG_LEVEL_ERR, "SetUseKmcCfg : key source already in use");
    return 1;
  }
  g_iKmcUseCfg.store(value, std::memory_order_release);
  return 0;
}

namespace {

int CipherInner(int direction, const char* in, uint32_t length, char* out, uint32_t* outLength) {
  Orvanta_CipherKey key{};
  key.cipherId = ORVANTA_CIPHER_AES_256_CBC;
  // Never run the cipher under a key that is not the app key: a text made
  // that way could not be read back.
  const int ret = Orvanta_GetEncryptKey(&key) != 0
                      ? 1
                      : CMTM_CryptoForApp(direction, in, length, out, outLength, &key);
  memset_s(&key, sizeof(key), 0, sizeof(key));
  return ret;
}

}  // namespace

int Orvanta_EncryptInner(const char* in, uint32_t length, char* out, uint32_t* outLength) {
  if (!Orvanta_AppKeyReady()) return 1;
  if (in == nullptr || out == nullptr || outLength == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "Failure to encrypt info! Illegal parameters!");
    return 1;
  }
  const int ret = CipherInner(1, in, length, out, outLength);
  if (ret != 0) {
    TLOG(DIAG_LEVEL_ERR, "Failure to encrypt info! ret=%lu", static_cast<unsigned long>(ret));
  }
  return ret;
}

int Orvanta_DecryptInner(const char* in, uint32_t length, char* out, uint32_t* outLength) {
  if (!Orvanta_AppKeyReady()) return 1;
  if (in == nullptr || out == nullptr || outLength == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "Failure to decrypt info! Illegal parameters!");
    return 1;
  }
  const int ret = CipherInner(0, in, length, out, outLength);
  if (ret != 0) {
    TLOG(DIAG_LEVEL_ERR, "Failure to Decrypt info! ret=%lu", static_cast<unsigned long>(ret));
  }
  return ret;
}
