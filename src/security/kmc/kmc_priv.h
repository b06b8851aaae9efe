// Key-store internals: the file layout, the in-memory store and the steps of
// loading and writing it.
//
// Locking: the store, the configuration and the mask below are guarded by
// thread lock 0 (lock 1 is also held while loading and stopping); the files by
// process lock 0. The run state is atomic so that a lookup can refuse early.
#pragma once

#include "security/kmc/kmc.h"
#include "security/kmc/wsec.h"

#include <array>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace orv::kmc {

inline constexpr uint8_t kKsfSignature[32] = {
    0x5f, 0x64, 0x97, 0x8d, 0x19, 0x4f, 0x89, 0xcf, 0xa8, 0x3f, 0x8e, 0xe1, 0xdb, 0x01, 0x3c, 0x0c,
    0x88, 0x42, 0x4a, 0x1c, 0xb7, 0xfc, 0xad, 0x70, 0x4e, 0x45, 0x13, 0xa5, 0x14, 0x46, 0x71, 0x6c};

inline constexpr uint16_t kKsfVersion = 2;
inline constexpr uint32_t kRkLifeDays = 3650;
inline constexpr uint32_t kRmkIterations = 10000;
inline constexpr uint32_t kMaxMkNum = 4096;
inline constexpr uint32_t kMaxDomainNum = 1024;
inline constexpr uint32_t kMaxKeyTypePerDomain = 16;
inline constexpr uint32_t kMkMaxLen = 112;
inline constexpr uint32_t kMkCipherCapacity = 128;
inline constexpr uint32_t kMaskLen = 128;
inline constexpr uint32_t kRmkLen = 64;  // AES key, then HMAC key
inline constexpr uint32_t kMkRecordOffset = 256;
inline constexpr uint8_t kMkStatusActive = 1;

#pragma pack(push, 1)
// First 24 bytes of the root-key record: what the store keeps of it.
struct KMC_RK_ATTR_S {
  uint16_t usVer;
  uint16_t usRsv;
  WSEC_SYSTIME_S stRkCreateTimeUtc;
  WSEC_SYSTIME_S stRkExpiredTimeUtc;
  uint32_t ulRmkIterations;
};

struct KMC_KSF_RK_S {
  KMC_RK_ATTR_S stRkAttr;
  uint8_t aucRkMeterialA[32];
  uint8_t aucRkMeterialB[32];
  uint8_t aucReserve1[32];
  uint8_t aucSaltOfRmk[32];
  uint32_t ulMkNum;
  uint8_t aucReserve2[36];
  uint8_t aucAboveHash[32];  // SHA-256 of the 192 bytes before it, as stored
};

// The first 28 bytes of a master-key record, shared with the in-memory entry.
struct KMC_MK_INFO_S {
  uint32_t ulDomainId;
  uint32_t ulKeyId;
  uint16_t usType;
  uint8_t ucStatus;
  uint8_t ucGenStyle;
  WSEC_SYSTIME_S stMkCreateTimeUtc;
  WSEC_SYSTIME_S stMkExpiredTimeUtc;
};

struct KMC_KSF_MK_S {
  KMC_MK_INFO_S stMkInfo;
  uint32_t ulCipherAlgId;
  uint8_t aucReserve[40];
  uint8_t aucIv[16];
  uint32_t ulCipherLen;
  uint32_t ulPlainLen;
  uint8_t aucCiphertext[kMkCipherCapacity];
  uint8_t aucHmac[32];
};
#pragma pack(pop)
static_assert(sizeof(KMC_RK_ATTR_S) == 24);
static_assert(sizeof(KMC_KSF_RK_S) == 224);
static_assert(sizeof(KMC_MK_INFO_S) == 28);
static_assert(sizeof(KMC_KSF_MK_S) == 256);
inline constexpr size_t kRkHashedLen = 192;

struct KmcMemMk {
  KMC_MK_INFO_S info{};
  uint32_t keyLen = 0;
  std::array<uint8_t, kMkCipherCapacity> key{};  // masked with the process mask
  std::array<uint8_t, KMC_MK_HASH_LEN> hash{};   // first bytes of SHA-256(key)
  KmcMemMk() = default;
  KmcMemMk(const KmcMemMk&) = default;
  KmcMemMk& operator=(const KmcMemMk&) = default;
  ~KmcMemMk();
};

struct KmcKeyStore {
  std::string fromFile;
  KMC_KSF_RK_S rk{};          // host order
  std::vector<KmcMemMk> mks;  // sorted by domain, key type, status
};

struct KmcKeyTypeCfg {
  uint16_t usKeyType = 0;
  uint32_t ulKeyLen = 0;
  uint32_t ulKeyLifeDays = 0;
  uint32_t ulRsv1 = 0;
  uint32_t ulRsv2 = 0;
};

struct KmcDomainCfg {
  uint32_t ulId = 0;
  uint8_t ucKeyFrom = 0;
  char szDesc[136] = {};
  std::vector<KmcKeyTypeCfg> keyTypes;  // sorted by key type
};

struct KmcConfig {
  uint32_t ulRkLifeDays = kRkLifeDays;
  uint32_t ulRmkIterations = kRmkIterations;
  std::vector<KmcDomainCfg> domains;  // sorted by id
};

// Outcome of reading one key-store file. Only a missing file or one that
// fails its checks may be replaced; a file we could not read (an I/O error)
// is left alone.
enum class KsfHealth { kOk, kPartial, kDamaged, kMissing, kUnreadable };

struct KmcSys {
  std::atomic<int> state{WSEC_RUNNING_STATE_STOPPED};
  WSEC_UINT32 role = KMC_ROLE_AGENT;
  std::string ksf[2];
  std::unique_ptr<KmcConfig> cfg;
  std::unique_ptr<KmcKeyStore> store;
  std::array<uint8_t, kMaskLen> mask{};
};
KmcSys& Sys();

// Byte order between the host and the file (both directions are a swap).
void KMC_PRI_CvtByteOrder4KsfRk(KMC_KSF_RK_S* rk);
void KMC_PRI_CvtByteOrder4MkInfo(KMC_MK_INFO_S* info);
void KMC_PRI_CvtByteOrder4KsfMk(KMC_KSF_MK_S* mk);

WSEC_ERR_T KMC_PRI_CfgDataInitEx(KmcConfig* cfg);
WSEC_ERR_T KMC_PRI_MakeDefaultCfg4Domain(KmcConfig* cfg);
WSEC_ERR_T KMC_PRI_AddDomain2Array(KmcConfig* cfg, const KmcDomainCfg& domain);
WSEC_ERR_T KMC_PRI_AddDomainKeyType2Array(KmcConfig* cfg, uint32_t domainId,
                                          const KmcKeyTypeCfg& keyType);

void KMC_PRI_GetRkMeterial(uint8_t out[32]);
WSEC_ERR_T KMC_PRI_MakeRmk(const KMC_KSF_RK_S& rk, uint8_t rmk[kRmkLen]);
WSEC_ERR_T KMC_PRI_ReadRootKey(const char* path, KMC_KSF_RK_S* rk, KsfHealth* health);
// The root master key of the last root record read: the two files normally
// share their root record, and the derivation is the cost of a start.
struct KmcRmkCache {
  bool valid = false;
  KMC_KSF_RK_S from{};
  uint8_t rmk[kRmkLen] = {};
  ~KmcRmkCache();
};
WSEC_ERR_T KMC_PRI_ReadKsf(const char* path, KmcKeyStore* store, KsfHealth* health,
                           KmcRmkCache* cache = nullptr);
WSEC_ERR_T KMC_PRI_ReadKsfSafety(KmcSys& sys);

WSEC_ERR_T KMC_PRI_SetLifeTime(uint32_t days, WSEC_SYSTIME_S* created, WSEC_SYSTIME_S* expires);
WSEC_ERR_T KMC_PRI_CreateRootKey(const KmcConfig& cfg, KMC_KSF_RK_S* rk);
WSEC_ERR_T KMC_PRI_CreateMkArrEx(const KmcConfig& cfg, KmcKeyStore* store);
WSEC_ERR_T KMC_PRI_CreateMkItemEx(const KmcDomainCfg& domain, const KmcKeyTypeCfg& keyType,
                                  uint32_t keyId, KmcKeyStore* store);
WSEC_ERR_T KMC_PRI_MakeMkEx(uint32_t keyLen, uint8_t* key);
WSEC_ERR_T KMC_PRI_AddMk2Array(KmcKeyStore* store, const KMC_MK_INFO_S& info,
                               const uint8_t* plainKey, uint32_t keyLen);
const KmcMemMk* KMC_PRI_SearchMkByKeyId(const KmcKeyStore& store, uint32_t domainId,
                                        uint32_t keyId);
WSEC_ERR_T KMC_PRI_CreateKsf(KmcSys& sys);
WSEC_ERR_T KMC_PRI_WriteKsf(const char* path, const KmcKeyStore& store);
WSEC_ERR_T KMC_PRI_WriteKsfSafety(KmcSys& sys, const KmcKeyStore& store);

}  // namespace orv::kmc
