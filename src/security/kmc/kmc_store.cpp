// Start, stop and lookups of the key store.
#include "security/kmc/cac.h"
#include "security/kmc/kmc.h"
#include "security/kmc/kmc_priv.h"
#include "security/kmc/wsec_priv.h"

#include <algorithm>
#include <tuple>

#include <openssl/crypto.h>

#include "base/diagnose/log.h"
#include "base/securestr/securec.h"

namespace orv::kmc {
namespace {

// Starts and stops the key store and answers key lookups from memory. KMC_InitializeEx claims the
// INITING state, lets LoadDataEx fill mask, configuration and store, and ends in RUNNING or
// INIT_FAIL; KMC_FinalizeEx frees them and goes back to STOPPED. A lookup takes thread lock 0,
// passes CheckRunning, finds an entry and unmasks it into the caller's buffer. KMC_PRI_AddMk2Array
// keeps entries ordered by domain, key type and status, and the binary search for an active key
// relies on that order.
auto SortKey(const KMC_MK_INFO_S& i) { return std::make_tuple(i.ulDomainId, i.usType, i.ucStatus); }

// The mask comes first because keys are masked as they enter the store; replacing it later would
// garble the keys already held. The configuration precedes the files because KMC_PRI_CreateKsf
// reads it. A failure leaves sys partly filled, and KMC_InitializeEx then calls FreeAll.
WSEC_ERR_T LoadDataEx(KmcSys& sys) {
  if (CAC_Random(sys.mask.data(), kMaskLen) != WSEC_SUCCESS) {
    TLOG(DIAG_LEVEL_ERR, "CAC_Random()=%u", WSEC_ERR_GET_RAND_FAIL);
    return WSEC_ERR_GET_RAND_FAIL;
  }
  sys.cfg = std::make_unique<KmcConfig>();
  WSEC_ERR_T rc = KMC_PRI_CfgDataInitEx(sys.cfg.get());
  if (rc != WSEC_SUCCESS) return rc;
  rc = KMC_PRI_ReadKsfSafety(sys);
  if (rc != WSEC_SUCCESS) TLOG(DIAG_LEVEL_ERR, "[KMC] KMC_PRI_ReadKsfSafety() = %u.", rc);
  return rc;
}

// Also runs after a failed load, when store or cfg may still be null. The masked keys have to go
// together with the mask, as they are useless without it.
void FreeAll(KmcSys& sys) {
  sys.store.reset();
  sys.cfg.reset();
  sys.ksf[0].clear();
  sys.ksf[1].clear();
  Wipe(sys.mask.data(), sys.mask.size());
}

// Common gate of the lookups; called with thread lock 0 held.
WSEC_ERR_T CheckRunning(const KmcSys& sys, WSEC_ERR_T noStore) {
  const int state = sys.state.load();
  if (state == WSEC_RUNNING_STATE_STOPPED) {
    TLOG(DIAG_LEVEL_ERR, "KMC not running.");
    return WSEC_ERR_KMC_CBB_NOT_INIT;
  }
  if (state != WSEC_RUNNING_STATE_RUNNING) {
    TLOG(DIAG_LEVEL_ERR, "KMC not running.");
    return WSEC_ERR_KMC_KMC_NOT_RUNNING;
  }
  // Running without a store gets the code the caller chose: KMC_GetActiveMkWithHash and
  // KMC_InnerGetMkByIDHash report this case differently.
  if (!sys.store) {
    TLOG(DIAG_LEVEL_ERR, "KeyStore memory do not exist.");
    return noStore;
  }
  return WSEC_SUCCESS;
}

// *len is the capacity on entry and the key length on return. Callers compare it with keyLen
// beforehand, as there is no check here.
WSEC_ERR_T Unmask(const KmcSys& sys, const KmcMemMk& mk, WSEC_BYTE* buf, WSEC_UINT32* len) {
  WSEC_Xor(mk.key.data(), mk.keyLen, sys.mask.data(), kMaskLen, buf, *len);
  *len = mk.keyLen;
  return WSEC_SUCCESS;
}

}  // namespace

WSEC_ERR_T KMC_PRI_AddMk2Array(KmcKeyStore* store, const KMC_MK_INFO_S& info,
                               const uint8_t* plainKey, uint32_t keyLen) {
  if (keyLen == 0 || keyLen > kMkMaxLen) return WSEC_ERR_KMC_MK_LEN_TOO_LONG;
  // A key id is unique within its domain whatever the key type or status, so a second key type
  // cannot reuse an id.
  if (KMC_PRI_SearchMkByKeyId(*store, info.ulDomainId, info.ulKeyId) != nullptr) {
    TLOG(DIAG_LEVEL_ERR, "The MK(Domain=%u, KeyId=%u) exist.", info.ulDomainId, info.ulKeyId);
    return WSEC_ERR_KMC_ADD_REPEAT_MK;
  }
  if (store->mks.size() >= kMaxMkNum) {
    TLOG(DIAG_LEVEL_ERR, "MkNum(%d) cannot over %u", static_cast<int>(store->mks.size()),
         kMaxMkNum);
    return WSEC_ERR_KMC_MK_NUM_OVERFLOW;
  }
  KmcMemMk mk;
  mk.info = info;
  mk.keyLen = keyLen;
  uint8_t digest[32];
  WSEC_UINT32 digestLen = sizeof digest;
  // Taken over the plain key, before masking: the mask is random for each start, so a hash of the
  // masked bytes would not name the same key after a restart.
  if (CAC_Digest(WSEC_ALGID_SHA256, plainKey, keyLen, digest, &digestLen) != WSEC_SUCCESS) {
    return WSEC_ERR_GEN_HASH_CODE_FAIL;
  }
  std::copy_n(digest, KMC_MK_HASH_LEN, mk.hash.begin());
  WSEC_Xor(plainKey, keyLen, Sys().mask.data(), kMaskLen, mk.key.data(), mk.key.size());
  // After the last entry that sorts equal: equal entries keep their order.
  auto pos = std::upper_bound(store->mks.begin(), store->mks.end(), SortKey(info),
                              [](const auto& k, const KmcMemMk& e) { return k < SortKey(e.info); });
  // Inserting is the last step, so a failure above leaves the store unchanged. It can move
  // entries, which makes pointers from KMC_PRI_SearchMkByKeyId invalid.
  store->mks.insert(pos, mk);
  return WSEC_SUCCESS;
}

// A linear scan, since the order is by key type and not by key id. The result points into
// store.mks: use it under the lock and before the vector changes. Null means not found.
const KmcMemMk* KMC_PRI_SearchMkByKeyId(const KmcKeyStore& store, uint32_t domainId,
                                        uint32_t keyId) {
  for (auto it = store.mks.rbegin(); it != store.mks.rend(); ++it) {
    if (it->info.ulDomainId == domainId && it->info.ulKeyId == keyId) return &*it;
  }
  return nullptr;
}

}  // namespace orv::kmc

using orv::kmc::KmcMemMk;
using orv::kmc::KmcSys;
using orv::kmc::ScopedLock;
using orv::kmc::Sys;

WSEC_ERR_T KMC_InitializeEx(WSEC_UINT32 eRoleType, const KMC_KSF_NAME_S* pstKsfName,
                            const void* /*pReserved1*/, const void* /*pReserved2*/,
                            WSEC_BOOL bCbbLock) {
  if (pstKsfName == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "The function's para invalid.");
    return WSEC_ERR_INVALID_ARG;
  }
  if (eRoleType > KMC_ROLE_MASTER) {
    TLOG(DIAG_LEVEL_ERR, "RoleType is wrong Pls reset the role type");
    return WSEC_ERR_KMC_INVALID_ROLETYPE;
  }
  for (int i = 0; i < 2; ++i) {
    if (pstKsfName->pszKeyStoreFile[i] == nullptr || pstKsfName->pszKeyStoreFile[i][0] == '\0') {
      TLOG(DIAG_LEVEL_ERR, "The %d KSF name must be all-provided.", i);
      return WSEC_ERR_INVALID_ARG;
    }
  }
  const bool lock = bCbbLock != WSEC_FALSE;
  // Key-store lock first, then configuration lock, the same order as in KMC_FinalizeEx; opposite
  // orders could deadlock.
  ScopedLock l0(WSEC_LOCK4KEYSTORE, lock);
  ScopedLock l1(WSEC_LOCK4KMC_CFG, lock);
  KmcSys& sys = Sys();
  int expected = sys.state.load();
  // STOPPED and INIT_FAIL may proceed. If two callers both read STOPPED, the exchange lets one
  // through and the other gets ALREADY_INIT.
  if (expected == WSEC_RUNNING_STATE_RUNNING || expected == WSEC_RUNNING_STATE_INITING ||
      !sys.state.compare_exchange_strong(expected, WSEC_RUNNING_STATE_INITING)) {
    TLOG(DIAG_LEVEL_ERR, "KMC is running, cannot be Initialize before finalize.");
    return WSEC_ERR_KMC_CBB_ALREADY_INIT;
  }
  sys.role = eRoleType;
  sys.ksf[0] = pstKsfName->pszKeyStoreFile[0];
  sys.ksf[1] = pstKsfName->pszKeyStoreFile[1];
  const WSEC_ERR_T rc = orv::kmc::LoadDataEx(sys);
  // INIT_FAIL admits a new attempt, so the state changes after the cleanup is done.
  if (rc != WSEC_SUCCESS) {
    orv::kmc::FreeAll(sys);
    TLOG(DIAG_LEVEL_ERR, "KMC_PRI_LoadDataEx() fail. ErrCode = %u", rc);
    sys.state.store(WSEC_RUNNING_STATE_INIT_FAIL);
    return rc;
  }
  sys.state.store(WSEC_RUNNING_STATE_RUNNING);
  return WSEC_SUCCESS;
}

WSEC_ERR_T KMC_FinalizeEx() {
  ScopedLock l0(WSEC_LOCK4KEYSTORE);
  ScopedLock l1(WSEC_LOCK4KMC_CFG);
  KmcSys& sys = Sys();
  orv::kmc::FreeAll(sys);
  sys.state.store(WSEC_RUNNING_STATE_STOPPED);
  return WSEC_SUCCESS;
}

// Reads the atomic without a lock, so the state may have changed by the time the caller acts on
// it.
int KMC_GetRunningState() { return Sys().state.load(); }

WSEC_ERR_T KMC_GetActiveMkWithHash(WSEC_UINT32 ulDomainId, WSEC_BYTE* pKeyBuf, WSEC_UINT32* pKeyLen,
                                   WSEC_UINT32* pulKeyId, WSEC_BYTE* pucHashData) {
  if (pKeyBuf == nullptr || pKeyLen == nullptr || pulKeyId == nullptr || pucHashData == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "The function's para invalid.");
    return WSEC_ERR_INVALID_ARG;
  }
  ScopedLock l0(WSEC_LOCK4KEYSTORE);
  const KmcSys& sys = Sys();
  WSEC_ERR_T rc = orv::kmc::CheckRunning(sys, WSEC_ERR_KMC_KEYSTORE_MEM_MISS);
  if (rc != WSEC_SUCCESS) return rc;
  const auto& mks = sys.store->mks;
  const auto key = std::make_tuple(ulDomainId, static_cast<uint16_t>(KMC_KEY_TYPE_ENCRPT_INTEGRITY),
                                   orv::kmc::kMkStatusActive);
  // lower_bound yields the first entry not below the key, which may belong to something else: with
  // keys for domain 7 alone, asking for domain 5 lands on a domain 7 entry, and the equality test
  // below rejects it. Among equal entries the one added first is returned.
  auto it = std::lower_bound(mks.begin(), mks.end(), key, [](const KmcMemMk& e, const auto& k) {
    return orv::kmc::SortKey(e.info) < k;
  });
  if (it == mks.end() || orv::kmc::SortKey(it->info) != key) {
    TLOG(DIAG_LEVEL_ERR, "Cannot find Active-MK(DomainId=%u)", ulDomainId);
    return WSEC_ERR_KMC_MK_MISS;
  }
  if (*pKeyLen < it->keyLen) {
    TLOG(DIAG_LEVEL_ERR, "The buffer-len of pKeyBuf is too small(%u < %u).", *pKeyLen, it->keyLen);
    return WSEC_ERR_OUTPUT_BUFF_NOT_ENOUGH;
  }
  orv::kmc::Unmask(sys, *it, pKeyBuf, pKeyLen);
  *pulKeyId = it->info.ulKeyId;
  std::copy(it->hash.begin(), it->hash.end(), pucHashData);
  return WSEC_SUCCESS;
}

WSEC_ERR_T KMC_InnerGetMkByIDHash(WSEC_UINT32 ulDomainId, WSEC_UINT32 ulKeyId,
                                  const WSEC_BYTE* pucHashData, WSEC_BYTE* pKeyBuf,
                                  WSEC_UINT32* pKeyLen) {
  if (pucHashData == nullptr || pKeyBuf == nullptr || pKeyLen == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "The function's para invalid.");
    return WSEC_ERR_INVALID_ARG;
  }
  ScopedLock l0(WSEC_LOCK4KEYSTORE);
  const KmcSys& sys = Sys();
  WSEC_ERR_T rc = orv::kmc::CheckRunning(sys, WSEC_ERR_KMC_KMC_NOT_RUNNING);
  if (rc != WSEC_SUCCESS) return rc;
  // CRYPTO_memcmp takes the same time wherever the bytes differ.
  auto hashMatches = [&](const KmcMemMk& e) {
    return CRYPTO_memcmp(e.hash.data(), pucHashData, KMC_MK_HASH_LEN) == 0;
  };
  const KmcMemMk* found = orv::kmc::KMC_PRI_SearchMkByKeyId(*sys.store, ulDomainId, ulKeyId);
  if (found == nullptr || !hashMatches(*found)) {
    // The id may have moved (a key store restored elsewhere): the hash alone
    // still names the key.
    found = nullptr;
    const auto& mks = sys.store->mks;
    // Searches across all domains from the back, so if several entries carry this hash, the last
    // in sort order is used.
    for (auto it = mks.rbegin(); it != mks.rend(); ++it) {
      if (hashMatches(*it)) {
        found = &*it;
        break;
      }
    }
  }
  if (found == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "Cannot find MK(DomainId=%u, KeyId=%u)", ulDomainId, ulKeyId);
    return WSEC_ERR_KMC_MK_MISS;
  }
  if (*pKeyLen < found->keyLen) {
    TLOG(DIAG_LEVEL_ERR, "*pKeyLen must at least given %u, but %u, so input-buff insufficient.",
         found->keyLen, *pKeyLen);
    return WSEC_ERR_OUTPUT_BUFF_NOT_ENOUGH;
  }
  return orv::kmc::Unmask(sys, *found, pKeyBuf, pKeyLen);
}
