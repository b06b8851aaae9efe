// Key-store configuration (fixed defaults), byte-order conversions and the
// built-in root material.
#include "security/kmc/kmc_priv.h"
#include "security/kmc/wsec_priv.h"

#include <algorithm>
#include <cstring>

#include "base/diagnose/log.h"
#include "base/securestr/securec.h"

namespace orv::kmc {

// Holds the process-wide key-store state, the converters for key-store records, the default
// configuration and the built-in root material. KMC_PRI_CfgDataInitEx starts from an empty
// configuration and fills it through the two add functions, which keep domains and key types
// sorted, unique and within their limits. A domain has to be added before its key types. The
// converters work in place and leave byte arrays alone, so a caller that still needs the bytes as
// stored has to convert a copy.
KmcMemMk::~KmcMemMk() { Wipe(key.data(), key.size()); }

// The single instance is built on first use, and the language makes that first construction
// thread-safe. Access to its members is not guarded here.
KmcSys& Sys() {
  static KmcSys sys;
  return sys;
}

// The same conversion serves the reading side: swapping bytes twice restores them, so a record in
// file order comes out in host order. Calling it twice on one record undoes it.
void KMC_PRI_CvtByteOrder4KsfRk(KMC_KSF_RK_S* rk) {
  rk->stRkAttr.usVer = HostToFile16(rk->stRkAttr.usVer);
  rk->stRkAttr.usRsv = HostToFile16(rk->stRkAttr.usRsv);
  WSEC_CvtByteOrder4DateTime(&rk->stRkAttr.stRkCreateTimeUtc);
  WSEC_CvtByteOrder4DateTime(&rk->stRkAttr.stRkExpiredTimeUtc);
  rk->stRkAttr.ulRmkIterations = HostToFile32(rk->stRkAttr.ulRmkIterations);
  rk->ulMkNum = HostToFile32(rk->ulMkNum);
}

void KMC_PRI_CvtByteOrder4MkInfo(KMC_MK_INFO_S* info) {
  info->ulDomainId = HostToFile32(info->ulDomainId);
  info->ulKeyId = HostToFile32(info->ulKeyId);
  info->usType = HostToFile16(info->usType);
  WSEC_CvtByteOrder4DateTime(&info->stMkCreateTimeUtc);
  WSEC_CvtByteOrder4DateTime(&info->stMkExpiredTimeUtc);
}

// The IV, ciphertext and HMAC are byte strings and stay as they are. Each multi-byte number added
// to the record needs a line here.
void KMC_PRI_CvtByteOrder4KsfMk(KMC_KSF_MK_S* mk) {
  KMC_PRI_CvtByteOrder4MkInfo(&mk->stMkInfo);
  mk->ulCipherAlgId = HostToFile32(mk->ulCipherAlgId);
  mk->ulCipherLen = HostToFile32(mk->ulCipherLen);
  mk->ulPlainLen = HostToFile32(mk->ulPlainLen);
}

WSEC_ERR_T KMC_PRI_AddDomain2Array(KmcConfig* cfg, const KmcDomainCfg& domain) {
  auto& v = cfg->domains;
  // The limit is tested before the search, so a full list reports overflow even for an id it
  // already holds.
  if (v.size() >= kMaxDomainNum) {
    TLOG(DIAG_LEVEL_ERR, "DomainNum(%d) cannot over %d", static_cast<int>(v.size()),
         static_cast<int>(kMaxDomainNum));
    return WSEC_ERR_KMC_DOMAIN_NUM_OVERFLOW;
  }
  // Finds the first entry whose id is not below the new one, which is both the place to insert and
  // the only place a duplicate can be. With ids 0, 1 and 5, adding 3 lands before 5, and adding 1
  // stops at the existing 1.
  auto it = std::lower_bound(v.begin(), v.end(), domain.ulId,
                             [](const KmcDomainCfg& d, uint32_t id) { return d.ulId < id; });
  if (it != v.end() && it->ulId == domain.ulId) {
    TLOG(DIAG_LEVEL_ERR, "The Domain(ID=%u) already existed.", domain.ulId);
    return WSEC_ERR_KMC_ADD_REPEAT_DOMAIN;
  }
  v.insert(it, domain);
  return WSEC_SUCCESS;
}

WSEC_ERR_T KMC_PRI_AddDomainKeyType2Array(KmcConfig* cfg, uint32_t domainId,
                                          const KmcKeyTypeCfg& keyType) {
  auto d = std::find_if(cfg->domains.begin(), cfg->domains.end(),
                        [&](const KmcDomainCfg& x) { return x.ulId == domainId; });
  if (d == cfg->domains.end()) {
    TLOG(DIAG_LEVEL_ERR, "The Domain(ID=%u) not exist", domainId);
    return WSEC_ERR_KMC_DOMAIN_MISS;
  }
  // Zero is refused with the same code as an excessive length.
  if (keyType.ulKeyLen == 0 || keyType.ulKeyLen > kMkMaxLen) {
    TLOG(DIAG_LEVEL_ERR, "The input key length :%u is too long.", keyType.ulKeyLen);
    return WSEC_ERR_KMC_MK_LEN_TOO_LONG;
  }
  auto& v = d->keyTypes;
  if (v.size() >= kMaxKeyTypePerDomain) {
    TLOG(DIAG_LEVEL_ERR, "Each Domain's KeyType num(%d) cannot over %u", static_cast<int>(v.size()),
         kMaxKeyTypePerDomain);
    return WSEC_ERR_KMC_KEYTYPE_NUM_OVERFLOW;
  }
  auto it = std::lower_bound(v.begin(), v.end(), keyType.usKeyType,
                             [](const KmcKeyTypeCfg& k, uint16_t t) { return k.usKeyType < t; });
  if (it != v.end() && it->usKeyType == keyType.usKeyType) {
    TLOG(DIAG_LEVEL_ERR, "The KeyType(DomainId=%u, KeyType=%u) already existed.", domainId,
         static_cast<unsigned>(keyType.usKeyType));
    return WSEC_ERR_KMC_ADD_REPEAT_KEY_TYPE;
  }
  v.insert(it, keyType);
  return WSEC_SUCCESS;
}

// Stops at the first error and leaves what was already added in cfg, so cfg is usable only after
// success.
WSEC_ERR_T KMC_PRI_MakeDefaultCfg4Domain(KmcConfig* cfg) {
  struct Default {
    uint32_t id;
    uint8_t keyFrom;
    const char* desc;
  };
  static constexpr Default kDomains[] = {{0, 0, "Generate MK by KMC"},
                                         {1, 1, "Register MK by APP"}};
  static constexpr KmcKeyTypeCfg kKeyType = {KMC_KEY_TYPE_ENCRPT_INTEGRITY, 32, 180, 0, 0};
  for (const Default& def : kDomains) {
    KmcDomainCfg d;
    d.ulId = def.id;
    d.ucKeyFrom = def.keyFrom;
    if (strcpy_s(d.szDesc, sizeof d.szDesc, def.desc) != SECUREC_EOK) return WSEC_ERR_MEMCPY_FAIL;
    WSEC_ERR_T rc = KMC_PRI_AddDomain2Array(cfg, d);
    if (rc == WSEC_SUCCESS) rc = KMC_PRI_AddDomainKeyType2Array(cfg, def.id, kKeyType);
    if (rc != WSEC_SUCCESS) return rc;
  }
  return WSEC_SUCCESS;
}

// Clearing cfg first lets this run again on a used configuration; otherwise the default domains
// would be refused as repeats.
WSEC_ERR_T KMC_PRI_CfgDataInitEx(KmcConfig* cfg) {
  *cfg = KmcConfig{};
  if (KMC_PRI_MakeDefaultCfg4Domain(cfg) != WSEC_SUCCESS) {
    TLOG(DIAG_LEVEL_ERR, "Make DefaultCfg4Domain fail.");
    return WSEC_ERR_KMC_MAKE_DEFAULT_CFG_FAIL;
  }
  return WSEC_SUCCESS;
}

// The built-in root material is never stored: it is put together from two
// tables at run time so it does not sit in the binary as one block.
void KMC_PRI_GetRkMeterial(uint8_t out[32]) {
  static constexpr uint8_t kLeft[32] = {0x3a, 0x91, 0x5c, 0xe7, 0x08, 0xb4, 0x6f, 0x22,
                                        0xd9, 0x41, 0x7e, 0x13, 0xa8, 0xc6, 0x55, 0xf0,
                                        0x1d, 0x83, 0x29, 0xbe, 0x64, 0x07, 0xfa, 0x90,
                                        0x4b, 0xe2, 0x36, 0x7d, 0xc1, 0x58, 0x0e, 0xa5};
  static constexpr uint8_t kRight[32] = {0x77, 0x0c, 0xe1, 0x4a, 0x93, 0x2f, 0xd8, 0x65,
                                         0xb0, 0x1e, 0x89, 0xf4, 0x3b, 0x52, 0xcd, 0x06,
                                         0xaa, 0x47, 0x9e, 0x21, 0x7c, 0xe5, 0x10, 0xbb,
                                         0x68, 0xd3, 0x05, 0x9a, 0x2e, 0xf7, 0x84, 0x4d};
  for (int i = 0; i < 32; ++i) {
    // Because 7 and 32 have no common factor, the index visits every byte of kRight exactly once:
    // i = 0, 1, 2 take positions 3, 10, 17, and i = 5 wraps from 38 to 6.
    const uint8_t r = kRight[(i * 7 + 3) % 32];
    // Rotates r left by i mod 8 bits, so s = 3 joins r << 3 with r >> 5. The outer % 8 covers s =
    // 0, where both halves are r itself. KMC_PRI_MakeRmk feeds the result into the derivation, so
    // any change to tables, stride or rotation makes existing key-store files undecryptable.
    const int s = i % 8;
    out[i] = static_cast<uint8_t>(kLeft[i] ^ static_cast<uint8_t>((r << s) | (r >> ((8 - s) % 8))));
  }
}

}  // namespace orv::kmc
