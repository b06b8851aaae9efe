// Creating a key store and writing the key-store files.
#include "security/kmc/cac.h"
#include "security/kmc/kmc_priv.h"
#include "security/kmc/wsec_priv.h"

#include <cstring>

#include "base/diagnose/log.h"

namespace orv::kmc {
namespace {

// Builds a new key store in memory and writes a store to its two files. KMC_PRI_CreateKsf drives
// the creation: root record, then a master key for each key type of the domains that generate
// their own, then both files, and at the end it publishes the store in sys.store. KMC_PRI_WriteKsf
// puts out signature, root record and key records in file byte order. Keys lie in memory XORed
// with the process mask, so the mask must be set before a key is added and stay unchanged while
// the store lives.
WSEC_ERR_T WriteAll(WSEC_HANDLE f, const void* data, size_t n) {
  if (WSEC_Fwrite(data, 1, n, f) != n) {
    TLOG(DIAG_LEVEL_ERR, "Write file fail");
    return WSEC_ERR_WRI_FILE_FAIL;
  }
  return WSEC_SUCCESS;
}

// Fills one master-key record as stored (file byte order).
WSEC_ERR_T FillMkRecord(const KmcMemMk& mk, const uint8_t rmk[kRmkLen], KMC_KSF_MK_S* rec) {
  *rec = KMC_KSF_MK_S{};
  rec->stMkInfo = mk.info;
  // Swapped before the HMAC is taken, because the MAC covers these 28 bytes as they lie in the
  // file.
  KMC_PRI_CvtByteOrder4MkInfo(&rec->stMkInfo);
  rec->ulPlainLen = HostToFile32(mk.keyLen);
  rec->ulCipherAlgId = HostToFile32(WSEC_ALGID_AES256_CBC);
  WSEC_ERR_T rc = CAC_Random(rec->aucIv, sizeof rec->aucIv);
  if (rc != WSEC_SUCCESS) return WSEC_ERR_GET_RAND_FAIL;

  SecretBytes<kMkCipherCapacity> plain;
  // The entry holds key XOR mask, so a second XOR with the same mask gives the plain key.
  // KMC_PRI_AddMk2Array admits at most 112 bytes, which the 128-byte mask covers.
  WSEC_Xor(mk.key.data(), mk.keyLen, Sys().mask.data(), kMaskLen, plain.data, plain.size());
  const WSEC_BUFF parts[3] = {
      {reinterpret_cast<const WSEC_BYTE*>(&rec->stMkInfo), sizeof rec->stMkInfo},
      {reinterpret_cast<const WSEC_BYTE*>(rec) + offsetof(KMC_KSF_MK_S, ulPlainLen), 4},
      {plain.data, mk.keyLen}};
  // The 64 bytes of rmk are two keys: 0 to 31 encrypt the record, 32 to 63 authenticate it.
  const WSEC_BUFF hmacKey = {rmk + 32, 32};
  WSEC_UINT32 macLen = sizeof rec->aucHmac;
  rc = WSEC_CreateHmacCode(WSEC_ALGID_HMAC_SHA256, parts, 3, &hmacKey, rec->aucHmac, &macLen);
  if (rc != WSEC_SUCCESS) return rc;

  // Goes in as capacity and comes back as the length written. The longest key, 112 bytes, plus a
  // 16-byte block of padding just fits the 128.
  WSEC_UINT32 cipherLen = kMkCipherCapacity;
  if (CAC_Encrypt(WSEC_ALGID_AES256_CBC, rmk, 32, rec->aucIv, sizeof rec->aucIv, plain.data,
                  mk.keyLen, rec->aucCiphertext, &cipherLen) != WSEC_SUCCESS) {
    TLOG(DIAG_LEVEL_ERR, "CAC_Encrypt() fail.");
    return WSEC_ERR_ENCRPT_FAIL;
  }
  rec->ulCipherLen = HostToFile32(cipherLen);
  return WSEC_SUCCESS;
}

WSEC_ERR_T WriteKsfCallback(const char* path, void* argument) {
  return KMC_PRI_WriteKsf(path, *static_cast<const KmcKeyStore*>(argument));
}

}  // namespace

WSEC_ERR_T KMC_PRI_SetLifeTime(uint32_t days, WSEC_SYSTIME_S* created, WSEC_SYSTIME_S* expires) {
  if (!WSEC_GetUtcDateTime(created)) return WSEC_ERR_GET_CURRENT_TIME_FAIL;
  if (!WSEC_DateTimeAdd(created, static_cast<int32_t>(days), DATETIME_ADD_UNIT_DAY, expires)) {
    return WSEC_ERR_GET_CURRENT_TIME_FAIL;
  }
  return WSEC_SUCCESS;
}

// Fills the record in host order. ulMkNum and aucAboveHash stay zero here; KMC_PRI_WriteKsf sets
// them in its own copy.
WSEC_ERR_T KMC_PRI_CreateRootKey(const KmcConfig& cfg, KMC_KSF_RK_S* rk) {
  *rk = KMC_KSF_RK_S{};
  rk->stRkAttr.usVer = kKsfVersion;
  WSEC_ERR_T rc = KMC_PRI_SetLifeTime(cfg.ulRkLifeDays, &rk->stRkAttr.stRkCreateTimeUtc,
                                      &rk->stRkAttr.stRkExpiredTimeUtc);
  if (rc != WSEC_SUCCESS) {
    TLOG(DIAG_LEVEL_ERR, "KMC_PRI_SetLifeTime()=%u", rc);
    return rc;
  }
  rk->stRkAttr.ulRmkIterations = cfg.ulRmkIterations;
  SecretBytes<64> r;
  if (CAC_Random(rk->aucSaltOfRmk, sizeof rk->aucSaltOfRmk) != WSEC_SUCCESS ||
      CAC_Random(r.data, r.size()) != WSEC_SUCCESS) {
    return WSEC_ERR_GET_RAND_FAIL;
  }
  // A = SHA-256(0x01 | R), B = SHA-256(0x02 | R); R itself is not kept.
  for (uint8_t tag = 1; tag <= 2; ++tag) {
    // The tag byte makes A and B differ although both come from the same R.
    const WSEC_BUFF parts[3] = {{&tag, 1}, {r.data, 32}, {r.data + 32, 32}};
    WSEC_UINT32 len = 32;
    uint8_t* out = tag == 1 ? rk->aucRkMeterialA : rk->aucRkMeterialB;
    if (!WSEC_CreateHashCode(WSEC_ALGID_SHA256, parts, 3, out, &len)) {
      return WSEC_ERR_GEN_HASH_CODE_FAIL;
    }
  }
  TLOG(DIAG_LEVEL_NOTICE, "Root Key is generated at.");
  return WSEC_SUCCESS;
}

WSEC_ERR_T KMC_PRI_MakeMkEx(uint32_t keyLen, uint8_t* key) {
  if (keyLen == 0 || keyLen > kMkMaxLen) {
    TLOG(DIAG_LEVEL_ERR, "The input key length :%u is too long.", keyLen);
    return WSEC_ERR_KMC_MK_LEN_TOO_LONG;
  }
  return CAC_Random(key, keyLen) == WSEC_SUCCESS ? WSEC_SUCCESS : WSEC_ERR_GET_RAND_FAIL;
}

WSEC_ERR_T KMC_PRI_CreateMkItemEx(const KmcDomainCfg& domain, const KmcKeyTypeCfg& keyType,
                                  uint32_t keyId, KmcKeyStore* store) {
  KMC_MK_INFO_S info{};
  info.ulDomainId = domain.ulId;
  info.ulKeyId = keyId;
  info.usType = keyType.usKeyType;
  info.ucStatus = kMkStatusActive;
  info.ucGenStyle = domain.ucKeyFrom;
  WSEC_ERR_T rc =
      KMC_PRI_SetLifeTime(keyType.ulKeyLifeDays, &info.stMkCreateTimeUtc, &info.stMkExpiredTimeUtc);
  if (rc != WSEC_SUCCESS) return rc;
  SecretBytes<kMkMaxLen> key;
  rc = KMC_PRI_MakeMkEx(keyType.ulKeyLen, key.data);
  if (rc == WSEC_SUCCESS) rc = KMC_PRI_AddMk2Array(store, info, key.data, keyType.ulKeyLen);
  if (rc == WSEC_SUCCESS) {
    TLOG(DIAG_LEVEL_NOTICE, "Create master Key(DomainId=%u, KeyId= %u, KeyType=%u) OK.",
         domain.ulId, keyId, static_cast<unsigned>(keyType.usKeyType));
  }
  return rc;
}

// Key ids count from 1 within a domain: three key types get 1, 2 and 3, and the next domain starts
// at 1 again. A failure leaves the keys made so far in the store, so the caller has to drop it.
WSEC_ERR_T KMC_PRI_CreateMkArrEx(const KmcConfig& cfg, KmcKeyStore* store) {
  for (const KmcDomainCfg& d : cfg.domains) {
    if (d.ucKeyFrom != 0) continue;
    uint32_t keyId = 1;
    for (const KmcKeyTypeCfg& t : d.keyTypes) {
      const WSEC_ERR_T rc = KMC_PRI_CreateMkItemEx(d, t, keyId++, store);
      if (rc != WSEC_SUCCESS) {
        TLOG(DIAG_LEVEL_ERR, "Mk Creation Failed.");
        return rc;
      }
    }
  }
  return WSEC_SUCCESS;
}

WSEC_ERR_T KMC_PRI_WriteKsf(const char* path, const KmcKeyStore& store) {
  KMC_KSF_RK_S rk = store.rk;
  rk.ulMkNum = static_cast<uint32_t>(store.mks.size());
  // The count goes in before the swap and the hash is taken after it, so the hash covers the bytes
  // as stored. The copy keeps the caller's store in host order.
  KMC_PRI_CvtByteOrder4KsfRk(&rk);
  const WSEC_BUFF part = {reinterpret_cast<const WSEC_BYTE*>(&rk), kRkHashedLen};
  WSEC_UINT32 hashLen = sizeof rk.aucAboveHash;
  if (!WSEC_CreateHashCode(WSEC_ALGID_SHA256, &part, 1, rk.aucAboveHash, &hashLen)) {
    return WSEC_ERR_GEN_HASH_CODE_FAIL;
  }
  SecretBytes<kRmkLen> rmk;
  // Derived from store.rk, not from the swapped copy: on a little-endian host 10000 iterations
  // (0x2710) would read there as 0x10270000. It also runs before the open, since "wb" empties an
  // existing file and a failure here should leave that file as it was.
  if (KMC_PRI_MakeRmk(store.rk, rmk.data) != WSEC_SUCCESS) return WSEC_ERR_PBKDF2_FAIL;

  ScopedFile f(WSEC_Fopen(path, "wb"));
  if (!f) {
    TLOG(DIAG_LEVEL_ERR, "Open file fail");
    return WSEC_ERR_OPEN_FILE_FAIL;
  }
  // 32 bytes of signature and 224 of root record put the first key record at offset 256, which is
  // kMkRecordOffset.
  WSEC_ERR_T rc = WriteAll(f.get(), kKsfSignature, sizeof kKsfSignature);
  if (rc == WSEC_SUCCESS) rc = WriteAll(f.get(), &rk, sizeof rk);
  for (size_t i = 0; rc == WSEC_SUCCESS && i < store.mks.size(); ++i) {
    KMC_KSF_MK_S rec{};
    rc = FillMkRecord(store.mks[i], rmk.data, &rec);
    if (rc == WSEC_SUCCESS) rc = WriteAll(f.get(), &rec, sizeof rec);
    Wipe(&rec, sizeof rec);
  }
  // Buffered data may fail to reach the file as late as the flush or the close, so success is
  // reported after both have been checked.
  if (rc == WSEC_SUCCESS && (WSEC_Fflush(f.get()) != 0 || f.reset() != 0)) {
    TLOG(DIAG_LEVEL_ERR, "Write file fail");
    rc = WSEC_ERR_WRI_FILE_FAIL;
  }
  return rc;
}

WSEC_ERR_T KMC_PRI_WriteKsfSafety(KmcSys& sys, const KmcKeyStore& store) {
  ScopedProcLock plock(WSEC_LOCK4KSF);
  const char* files[2] = {sys.ksf[0].c_str(), sys.ksf[1].c_str()};
  return WSEC_WriteFileS(nullptr, files, 2, WriteKsfCallback, const_cast<KmcKeyStore*>(&store));
}

// Needs the mask, the configuration and both file names in place. Call it when neither file
// exists, because the failure path removes both. Until everything has succeeded sys.store keeps
// its former value.
WSEC_ERR_T KMC_PRI_CreateKsf(KmcSys& sys) {
  auto store = std::make_unique<KmcKeyStore>();
  store->fromFile = sys.ksf[0];
  WSEC_ERR_T rc = KMC_PRI_CreateRootKey(*sys.cfg, &store->rk);
  if (rc == WSEC_SUCCESS) rc = KMC_PRI_CreateMkArrEx(*sys.cfg, store.get());
  if (rc == WSEC_SUCCESS) rc = KMC_PRI_WriteKsfSafety(sys, *store);
  if (rc != WSEC_SUCCESS) {
    // Both files were absent before: leave no half-written file behind, or
    // the next start would take it for a damaged store and refuse to start.
    WSEC_Fremove(sys.ksf[0].c_str());
    WSEC_Fremove(sys.ksf[1].c_str());
    return rc;
  }
  sys.store = std::move(store);
  return WSEC_SUCCESS;
}

}  // namespace orv::kmc
