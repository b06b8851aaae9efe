// Reading the key-store files, and choosing and repairing between the two.
#include "security/kmc/cac.h"
#include "security/kmc/kmc_priv.h"
#include "security/kmc/wsec_priv.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/diagnose/log.h"

namespace orv::kmc {
namespace {

// The root record's hash is unkeyed, so a file can announce any count: far
// above the one we write (10000) is damage, not hours of derivation at start.
constexpr uint32_t kRmkIterationsMax = 1000000;

// Classifies a short read: an I/O error is transient, a short file is damage.
KsfHealth ShortReadHealth(WSEC_HANDLE f) {
  // The difference decides about repair: KMC_PRI_ReadKsfSafety may overwrite a damaged file with
  // the other one, but leaves an unreadable file alone.
  return WSEC_Ferror(f) != 0 ? KsfHealth::kUnreadable : KsfHealth::kDamaged;
}

WSEC_HANDLE OpenForRead(const char* path, KsfHealth* health) {
  // Cleared so that an ENOENT left by some earlier call cannot make this file look missing, which
  // could lead to a new store being created. On success *health is not written.
  errno = 0;
  WSEC_HANDLE f = WSEC_Fopen(path, "rb");
  if (f == nullptr) *health = errno == ENOENT ? KsfHealth::kMissing : KsfHealth::kUnreadable;
  return f;
}

// Decrypts, checks and adds one master-key record; false when it is skipped.
bool LoadMkRecord(const KMC_KSF_MK_S& stored, const uint8_t rmk[kRmkLen], KmcKeyStore* store) {
  // Two forms are kept: mk in host order for use, and `stored` in file order, because the HMAC is
  // computed over the bytes as they lie in the file.
  KMC_KSF_MK_S mk = stored;
  KMC_PRI_CvtByteOrder4KsfMk(&mk);
  uint32_t cipherLen = mk.ulCipherLen;
  if (cipherLen > kMkCipherCapacity) {
    // Some writers stored this one field in host order.
    cipherLen = __builtin_bswap32(cipherLen);
    // On a little-endian host a length of 48 written in host order arrives here as 0x30000000, and
    // swapping gives 48 again. If the swapped value is too large as well, the record is skipped.
    if (cipherLen > kMkCipherCapacity) {
      TLOG(DIAG_LEVEL_ERR, "Get the cipherlen of Mk fail.");
      return false;
    }
  }
  const uint32_t keyLen = mk.ulPlainLen;
  if (keyLen == 0 || keyLen > kMkMaxLen || cipherLen == 0) {
    TLOG(DIAG_LEVEL_ERR, "The input key length :%u is too long.", keyLen);
    return false;
  }
  // The 32 extra bytes leave room for a whole AES block beyond the longest ciphertext, so
  // CAC_Decrypt writes here directly and makes no temporary copy of the key.
  SecretBytes<kMkCipherCapacity + 32> plain;
  WSEC_UINT32 plainLen = plain.size();
  // The first 32 bytes of rmk are the cipher key and the next 32 the HMAC key. A record whose
  // algorithm needs another key length is refused by the length check in the cipher code.
  if (CAC_Decrypt(mk.ulCipherAlgId, rmk, 32, mk.aucIv, CAC_SYM_IvLen(mk.ulCipherAlgId),
                  mk.aucCiphertext, cipherLen, plain.data, &plainLen) != WSEC_SUCCESS) {
    TLOG(DIAG_LEVEL_ERR, "CAC_Decrypt() fail.");
    return false;
  }
  if (plainLen != keyLen) {
    TLOG(DIAG_LEVEL_ERR, "The input key length :%u is too long.", plainLen);
    return false;
  }
  // The code covers the record's info, its plaintext length and the decrypted key, so it can be
  // checked only after decryption. The ciphertext length is not part of it, which is why the
  // byte-swapped form accepted above does not upset the check.
  const WSEC_BUFF parts[3] = {
      {reinterpret_cast<const WSEC_BYTE*>(&stored.stMkInfo), sizeof stored.stMkInfo},
      {reinterpret_cast<const WSEC_BYTE*>(&stored) + offsetof(KMC_KSF_MK_S, ulPlainLen), 4},
      {plain.data, plainLen}};
  const WSEC_BUFF key = {rmk + 32, 32};
  if (WSEC_ChkHmacCode(WSEC_ALGID_HMAC_SHA256, parts, 3, &key, stored.aucHmac) != WSEC_SUCCESS) {
    TLOG(DIAG_LEVEL_ERR, "The Hmac check of Mk domain %u keyId %u in keystore failed. ",
         mk.stMkInfo.ulDomainId, mk.stMkInfo.ulKeyId);
    return false;
  }
  // A key that the store refuses counts as skipped too, and so makes the file partial.
  return KMC_PRI_AddMk2Array(store, mk.stMkInfo, plain.data, plainLen) == WSEC_SUCCESS;
}

}  // namespace

// The password is the built-in material XORed with both parts from the root record, so all three
// are needed to derive the same key. The iteration limit also keeps the cast to int in range.
WSEC_ERR_T KMC_PRI_MakeRmk(const KMC_KSF_RK_S& rk, uint8_t rmk[kRmkLen]) {
  SecretBytes<32> password;
  KMC_PRI_GetRkMeterial(password.data);
  for (size_t i = 0; i < 32; ++i) {
    password.data[i] ^= static_cast<uint8_t>(rk.aucRkMeterialA[i] ^ rk.aucRkMeterialB[i]);
  }
  const uint32_t iter = rk.stRkAttr.ulRmkIterations;
  if (iter == 0 || iter > kRmkIterationsMax ||
      CAC_Pbkdf2(WSEC_ALGID_PBKDF2_HMAC_SHA256, password.data, 32, rk.aucSaltOfRmk,
                 sizeof rk.aucSaltOfRmk, static_cast<int>(iter), kRmkLen, rmk) != WSEC_SUCCESS) {
    return WSEC_ERR_PBKDF2_FAIL;
  }
  return WSEC_SUCCESS;
}

// Checks signature, version, key count and hash in turn. Once the record has been read in full,
// *health stays at damaged until the last check passes, so each early return reports it correctly;
// *rk is written only on success.
WSEC_ERR_T KMC_PRI_ReadRootKey(const char* path, KMC_KSF_RK_S* rk, KsfHealth* health) {
  ScopedFile f(OpenForRead(path, health));
  if (!f) {
    // No key file yet is the first start: the key files are made next.
    TLOG(*health == KsfHealth::kMissing ? DIAG_LEVEL_NOTICE : DIAG_LEVEL_ERR, "Open key file fail.");
    return WSEC_ERR_OPEN_FILE_FAIL;
  }
  uint8_t signature[sizeof kKsfSignature];
  if (WSEC_Fread(signature, 1, sizeof signature, f.get()) != sizeof signature) {
    *health = ShortReadHealth(f.get());
    TLOG(DIAG_LEVEL_ERR, "Read File fail.");
    return WSEC_ERR_KMC_NOT_KSF_FORMAT;
  }
  if (std::memcmp(signature, kKsfSignature, sizeof signature) != 0) {
    *health = KsfHealth::kDamaged;
    TLOG(DIAG_LEVEL_ERR, "The file is not KSF format.");
    return WSEC_ERR_KMC_NOT_KSF_FORMAT;
  }
  KMC_KSF_RK_S stored{};
  if (WSEC_Fread(&stored, 1, sizeof stored, f.get()) != sizeof stored) {
    *health = ShortReadHealth(f.get());
    TLOG(DIAG_LEVEL_ERR, "Read File fail.");
    return WSEC_ERR_KMC_NOT_KSF_FORMAT;
  }
  *health = KsfHealth::kDamaged;
  KMC_KSF_RK_S host = stored;
  KMC_PRI_CvtByteOrder4KsfRk(&host);
  if (host.stRkAttr.usVer != kKsfVersion) {
    TLOG(DIAG_LEVEL_ERR, "KMC keystore Version is not correct.");
    return WSEC_ERR_KMC_KSF_VERSION_INVALID;
  }
  if (host.ulMkNum > kMaxMkNum) {
    TLOG(DIAG_LEVEL_ERR, "ulMkNum(%u) invalid.(MAX = %u)", host.ulMkNum, kMaxMkNum);
    return WSEC_ERR_KMC_MK_NUM_OVERFLOW;
  }
  // The hash is taken over `stored`, not `host`, since it was made over file-order bytes.
  const WSEC_BUFF part = {reinterpret_cast<const WSEC_BYTE*>(&stored), kRkHashedLen};
  const WSEC_ERR_T rc = WSEC_ChkIntegrity(WSEC_ALGID_SHA256, &part, 1, stored.aucAboveHash,
                                          sizeof stored.aucAboveHash);
  if (rc != WSEC_SUCCESS) {
    TLOG(DIAG_LEVEL_ERR, "The KSF's header integrity fail.");
    return rc;
  }
  *health = KsfHealth::kOk;
  *rk = host;
  return WSEC_SUCCESS;
}

KmcRmkCache::~KmcRmkCache() { Wipe(rmk, sizeof rmk); }

// Reads the root record, obtains the root master key, then reopens the file for the master keys.
// On a partial file it returns an error but leaves the loaded keys in *store, so callers judge by
// *health as well as by the code.
WSEC_ERR_T KMC_PRI_ReadKsf(const char* path, KmcKeyStore* store, KsfHealth* health,
                           KmcRmkCache* cache) {
  WSEC_ERR_T rc = KMC_PRI_ReadRootKey(path, &store->rk, health);
  if (rc != WSEC_SUCCESS) return rc;
  SecretBytes<kRmkLen> rmk;
  // Key derivation is the slow step. When both files hold the same root record, the second takes
  // the key from the cache; a record that differs in any byte is derived anew.
  if (cache != nullptr && cache->valid &&
      std::memcmp(&cache->from, &store->rk, sizeof store->rk) == 0) {
    std::memcpy(rmk.data, cache->rmk, kRmkLen);
  } else if (KMC_PRI_MakeRmk(store->rk, rmk.data) != WSEC_SUCCESS) {
    TLOG(DIAG_LEVEL_ERR, "KMC_PRI_MakeRmk() fail.");
    *health = KsfHealth::kDamaged;
    return WSEC_ERR_PBKDF2_FAIL;
  } else if (cache != nullptr) {
    cache->from = store->rk;
    std::memcpy(cache->rmk, rmk.data, kRmkLen);
    cache->valid = true;
  }
  ScopedFile f(OpenForRead(path, health));
  if (!f) {
    TLOG(DIAG_LEVEL_ERR, "Open the KSF fail");
    return WSEC_ERR_OPEN_FILE_FAIL;
  }
  if (WSEC_Fseek(f.get(), kMkRecordOffset, SEEK_SET) != 0) {
    *health = KsfHealth::kUnreadable;
    TLOG(DIAG_LEVEL_ERR, "fseek fail.");
    return WSEC_ERR_WRI_FILE_FAIL;
  }
  store->fromFile = path;
  const uint32_t announced = store->rk.ulMkNum;
  *health = KsfHealth::kOk;
  // KMC_PRI_ReadRootKey has already limited the count to kMaxMkNum. A record that fails its checks
  // does not stop the loop: with 5 announced and the third bad, 4 are loaded and the file is rated
  // partial.
  for (uint32_t i = 0; i < announced; ++i) {
    KMC_KSF_MK_S record{};
    if (WSEC_Fread(&record, 1, sizeof record, f.get()) != sizeof record) {
      if (WSEC_Ferror(f.get()) != 0) {
        // An I/O error says nothing about the file's content.
        *health = KsfHealth::kUnreadable;
        TLOG(DIAG_LEVEL_ERR, "Read File fail.");
        return WSEC_ERR_KMC_READ_MK_FAIL;
      }
      break;  // short file: the remaining records are missing
    }
    LoadMkRecord(record, rmk.data, store);
  }
  const auto loaded = static_cast<uint32_t>(store->mks.size());
  if (loaded < announced) {
    *health = KsfHealth::kPartial;
    TLOG(DIAG_LEVEL_ERR,
         "Read MK from file fail, The header define MKs = %u, but success read MKs = %u.",
         announced, loaded);
    return WSEC_ERR_KMC_READ_MK_FAIL;
  }
  return WSEC_SUCCESS;
}

// Reads both files and picks one. Only both files being absent makes a new
// store: a root record we cannot read because of an I/O error, or damage in
// both files, never replaces master keys that may still be recoverable. A
// file is repaired only when it is missing or fails its checks, and only
// from a file that passed them completely.
WSEC_ERR_T KMC_PRI_ReadKsfSafety(KmcSys& sys) {
  // Taken before the first look at the files, so that probing, creating, repairing and choosing
  // form one step under the lock.
  ScopedProcLock plock(WSEC_LOCK4KSF);
  KsfHealth rootHealth[2] = {KsfHealth::kMissing, KsfHealth::kMissing};
  bool anyRoot = false;
  // Stops at the first valid root record. The second entry may then still say missing without
  // having been tried, but these values are read only when neither file passed.
  for (int i = 0; i < 2 && !anyRoot; ++i) {
    KMC_KSF_RK_S rk{};
    if (KMC_PRI_ReadRootKey(sys.ksf[i].c_str(), &rk, &rootHealth[i]) == WSEC_SUCCESS) {
      TLOG(DIAG_LEVEL_NOTICE, "Use the KSF.");
      anyRoot = true;
    }
  }
  if (!anyRoot) {
    // Creating files is also reserved for the master role; an agent that finds no file gets an
    // error.
    if (rootHealth[0] == KsfHealth::kMissing && rootHealth[1] == KsfHealth::kMissing &&
        sys.role == KMC_ROLE_MASTER) {
      return KMC_PRI_CreateKsf(sys);
    }
    TLOG(DIAG_LEVEL_ERR, "No key-store file is readable; nothing is created or replaced.");
    return WSEC_ERR_KMC_READ_MK_FAIL;
  }

  std::unique_ptr<KmcKeyStore> stores[2];
  KsfHealth health[2] = {KsfHealth::kUnreadable, KsfHealth::kUnreadable};
  int rating[2] = {-1, -1};
  int reference = -1;
  KmcRmkCache cache;
  for (int i = 0; i < 2; ++i) {
    stores[i] = std::make_unique<KmcKeyStore>();
    // The return code is dropped on purpose, because health[i] tells apart the cases needed below.
    KMC_PRI_ReadKsf(sys.ksf[i].c_str(), stores[i].get(), &health[i], &cache);
    if (health[i] == KsfHealth::kOk) {
      // A partial file holds fewer keys than it announced, and so fewer than kMaxMkNum; this
      // rating therefore puts an intact file above any partial one. Missing, damaged and
      // unreadable files stay at -1.
      rating[i] = static_cast<int>(kMaxMkNum);
      if (reference < 0) reference = i;
    } else if (health[i] == KsfHealth::kPartial) {
      rating[i] = static_cast<int>(stores[i]->mks.size());
    }
  }
  if (sys.role == KMC_ROLE_MASTER && reference >= 0) {
    for (int i = 0; i < 2; ++i) {
      const bool repairable = health[i] == KsfHealth::kMissing ||
                              health[i] == KsfHealth::kDamaged || health[i] == KsfHealth::kPartial;
      // A failed copy is only logged: the keys are already in memory, so start-up goes on with
      // them.
      if (i != reference && repairable &&
          !WSEC_CopyFile(sys.ksf[reference].c_str(), sys.ksf[i].c_str())) {
        TLOG(DIAG_LEVEL_ERR, "copy file fail.");
      }
    }
  }
  // A tie keeps the first file: ratings 3 and 3 choose index 0, while -1 and 3 choose index 1.
  const int chosen = rating[1] > rating[0] ? 1 : 0;
  // An intact file is accepted even with no master keys in it, but without one the better partial
  // file must have yielded at least one key.
  if (reference < 0 && rating[chosen] < 1) {
    TLOG(DIAG_LEVEL_ERR, "Read MK from both KSF fail.");
    return WSEC_ERR_KMC_READ_MK_FAIL;
  }
  // The store is replaced only here, so the error returns above leave the previous one in place.
  sys.store = std::move(stores[chosen]);
  return WSEC_SUCCESS;
}

}  // namespace orv::kmc
