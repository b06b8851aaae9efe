// Key-store files of arbitrary bytes read as the library reads them at start:
// the root-key record and then the master-key records, and the choice and
// repair between the two files. The first input byte is not part of the file;
// it says what the harness makes right, since plain bytes cannot forge a
// hash, a cipher text or an HMAC:
//   bit 0: the root record's SHA-256 matches (its iteration count is capped
//          at 1000 first, so that each new root record derives quickly);
//   bit 1: each master-key record present is sealed with the root record's
//          key: its plain length brought into 1..112, the first bytes of its
//          cipher area encrypted with its algorithm and IV, its HMAC set;
//   bit 2: a sealed record stores its cipher length in host order;
//   bit 3: the two-file reader also runs, as master (bit 4) or agent, with
//          a second file that is (bits 5-6) missing, the same, cut after the
//          root record or cut in the middle of its first master-key record.
// Reads stay inside the records (ASan), and what is accepted keeps the
// file's bounds.
//
// Seeds: ORV_FUZZ_KSF_SEEDS=<folder> fuzz_kmc_ksf_read -runs=0 <any folder>
// has the library create a key store (both files, as at a first start) and
// writes it in the input's layout, with each mode of the control byte.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <openssl/sha.h>

#include "security/kmc/cac.h"
#include "security/kmc/kmc.h"
#include "security/kmc/kmc_priv.h"
#include "security/kmc/wsec.h"

namespace {

using namespace orv::kmc;

void Check(bool ok) {
  if (!ok) std::abort();
}

int CreateLock(uintptr_t* lock) {
  *lock = reinterpret_cast<uintptr_t>(std::make_unique<std::recursive_mutex>().release());
  return 1;
}
void DestroyLock(uintptr_t lock) {
  std::unique_ptr<std::recursive_mutex> owned(reinterpret_cast<std::recursive_mutex*>(lock));
}
void Lock(uintptr_t lock) { reinterpret_cast<std::recursive_mutex*>(lock)->lock(); }
void Unlock(uintptr_t lock) { reinterpret_cast<std::recursive_mutex*>(lock)->unlock(); }

// The scratch file the input is written to, removed when the process ends.
struct ScratchFile {
  std::string path;
  std::string second;  // the other file of the pair
  ~ScratchFile() {
    std::remove(path.c_str());
    std::remove(second.c_str());
  }
};

ScratchFile Setup() {
  WSEC_REG_FUNC_S r{};
  // No file callbacks: the library's own stdio ones.
  r.stThreadLockCallbacks = {CreateLock, DestroyLock, Lock, Unlock};
  r.stProcLockCallbacks = {CreateLock, DestroyLock, Lock, Unlock};
  Check(WSEC_RegFuncEx(&r) == WSEC_SUCCESS);
  char path[] = "/tmp/orv_fuzz_ksf_XXXXXX";
  const int fd = mkstemp(path);
  Check(fd >= 0);
  close(fd);
  return ScratchFile{path, std::string(path) + ".bak"};
}

// The root master key of a root record (derived once per distinct record).
const uint8_t* Rmk(const KMC_KSF_RK_S& rk) {
  static KmcRmkCache cache;
  if (!cache.valid || std::memcmp(&cache.from, &rk, sizeof rk) != 0) {
    cache.valid = false;
    if (KMC_PRI_MakeRmk(rk, cache.rmk) != WSEC_SUCCESS) return nullptr;
    cache.from = rk;
    cache.valid = true;
  }
  return cache.rmk;
}

// Seals the master-key records present in the file as the writer does.
void Seal(std::vector<uint8_t>& file, bool hostOrderLength) {
  constexpr size_t kRkAt = sizeof kKsfSignature;
  if (file.size() < kRkAt + sizeof(KMC_KSF_RK_S)) return;
  KMC_KSF_RK_S rk;
  std::memcpy(&rk, file.data() + kRkAt, sizeof rk);
  KMC_PRI_CvtByteOrder4KsfRk(&rk);
  const uint8_t* rmk = Rmk(rk);
  if (rmk == nullptr) return;
  for (size_t at = kMkRecordOffset; at + sizeof(KMC_KSF_MK_S) <= file.size(); at += sizeof(KMC_KSF_MK_S)) {
    KMC_KSF_MK_S mk;
    std::memcpy(&mk, file.data() + at, sizeof mk);
    KMC_PRI_CvtByteOrder4KsfMk(&mk);
    if (mk.ulPlainLen == 0 || mk.ulPlainLen > kMkMaxLen) mk.ulPlainLen = 1 + mk.ulPlainLen % kMkMaxLen;
    uint8_t plain[kMkMaxLen];
    std::memcpy(plain, mk.aucCiphertext, mk.ulPlainLen);
    WSEC_UINT32 cipherLen = sizeof mk.aucCiphertext;
    if (CAC_Encrypt(mk.ulCipherAlgId, rmk, 32, mk.aucIv, CAC_SYM_IvLen(mk.ulCipherAlgId), plain, mk.ulPlainLen,
                    mk.aucCiphertext, &cipherLen) != WSEC_SUCCESS)
      continue;
    mk.ulCipherLen = cipherLen;
    const uint32_t plainLen = mk.ulPlainLen;
    KMC_PRI_CvtByteOrder4KsfMk(&mk);
    if (hostOrderLength) mk.ulCipherLen = cipherLen;
    const WSEC_BUFF parts[3] = {{reinterpret_cast<const WSEC_BYTE*>(&mk.stMkInfo), sizeof mk.stMkInfo},
                                {reinterpret_cast<const WSEC_BYTE*>(&mk.ulPlainLen), 4},
                                {plain, plainLen}};
    const WSEC_BUFF key = {rmk + 32, 32};
    WSEC_UINT32 hmacLen = sizeof mk.aucHmac;
    if (WSEC_CreateHmacCode(WSEC_ALGID_HMAC_SHA256, parts, 3, &key, mk.aucHmac, &hmacLen) != WSEC_SUCCESS) continue;
    std::memcpy(file.data() + at, &mk, sizeof mk);
  }
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  Check(f != nullptr);
  // An empty file has no data pointer to hand to fwrite.
  Check(bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size());
  std::fclose(f);
}

const ScratchFile& Scratch() {
  static const ScratchFile scratch = Setup();
  return scratch;
}

void WriteKsfSeeds(const char* folder) {
  Scratch();
  const std::string a = std::string(folder) + "/.orv_ksf_a", b = std::string(folder) + "/.orv_ksf_b";
  std::remove(a.c_str());
  std::remove(b.c_str());
  KmcSys sys;
  sys.role = KMC_ROLE_MASTER;
  sys.cfg = std::make_unique<KmcConfig>();
  Check(KMC_PRI_CfgDataInitEx(sys.cfg.get()) == WSEC_SUCCESS);
  sys.ksf[0] = a;
  sys.ksf[1] = b;
  Check(KMC_PRI_ReadKsfSafety(sys) == WSEC_SUCCESS);  // both missing: the library creates them
  FILE* f = std::fopen(a.c_str(), "rb");
  Check(f != nullptr);
  std::vector<uint8_t> file;
  int c;
  while ((c = std::fgetc(f)) != EOF) file.push_back(static_cast<uint8_t>(c));
  std::fclose(f);
  std::remove(a.c_str());
  std::remove(b.c_str());
  const struct {
    uint8_t control;
    const char* name;
  } modes[] = {{0x00, "as-written"},         {0x01, "hash-fixed"},         {0x03, "sealed"},
               {0x07, "sealed-host-length"}, {0x09, "pair-missing-agent"}, {0x19, "pair-missing-master"},
               {0x39, "pair-same-master"},   {0x59, "pair-cut-root-master"}, {0x79, "pair-cut-record-master"},
               {0x49, "pair-cut-root-agent"}};
  for (const auto& m : modes) {
    std::vector<uint8_t> seed = {m.control};
    seed.insert(seed.end(), file.begin(), file.end());
    WriteFile(std::string(folder) + "/seed-store-" + m.name, seed);
  }
  std::fprintf(stderr, "kmc_ksf_read: %zu seeds of a %zu-byte store written to %s\n", std::size(modes), file.size(),
               folder);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (const char* folder = std::getenv("ORV_FUZZ_KSF_SEEDS")) WriteKsfSeeds(folder);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > kMkRecordOffset + 8 * sizeof(KMC_KSF_MK_S)) return 0;
  const ScratchFile& scratch = Scratch();
  const std::string& path = scratch.path;
  // The root material is derived once per distinct root record.
  static KmcRmkCache cache;
  std::vector<uint8_t> file(data + 1, data + size);
  constexpr size_t kRkAt = sizeof kKsfSignature;
  const uint8_t control = data[0];
  if ((control & 1) != 0 && file.size() >= kRkAt + sizeof(KMC_KSF_RK_S)) {
    KMC_KSF_RK_S rk;
    std::memcpy(&rk, file.data() + kRkAt, sizeof rk);
    KMC_PRI_CvtByteOrder4KsfRk(&rk);
    if (rk.stRkAttr.ulRmkIterations > 1000 && rk.stRkAttr.ulRmkIterations <= 1000000) {
      rk.stRkAttr.ulRmkIterations = 1000;
      KMC_PRI_CvtByteOrder4KsfRk(&rk);
      std::memcpy(file.data() + kRkAt, &rk, sizeof rk);
    }
    SHA256(file.data() + kRkAt, kRkHashedLen, file.data() + kRkAt + kRkHashedLen);
  }
  if ((control & 2) != 0) Seal(file, (control & 4) != 0);
  WriteFile(path, file);

  KMC_KSF_RK_S rk{};
  KsfHealth health = KsfHealth::kMissing;
  if (KMC_PRI_ReadRootKey(path.c_str(), &rk, &health) == WSEC_SUCCESS) {
    Check(health == KsfHealth::kOk && rk.stRkAttr.usVer == kKsfVersion && rk.ulMkNum <= kMaxMkNum);
  } else {
    Check(health == KsfHealth::kDamaged);
  }

  KmcKeyStore store;
  const WSEC_ERR_T rc = KMC_PRI_ReadKsf(path.c_str(), &store, &health, &cache);
  Check(store.mks.size() <= store.rk.ulMkNum && store.mks.size() <= kMaxMkNum);
  for (const KmcMemMk& mk : store.mks) Check(mk.keyLen >= 1 && mk.keyLen <= kMkMaxLen);
  if (rc == WSEC_SUCCESS) {
    Check(health == KsfHealth::kOk && store.mks.size() == store.rk.ulMkNum);
  } else {
    Check(health != KsfHealth::kOk && health != KsfHealth::kMissing);
  }

  if ((control & 8) != 0) {
    std::remove(scratch.second.c_str());
    switch ((control >> 5) & 3) {
      case 1:
        WriteFile(scratch.second, file);
        break;
      case 2:
        WriteFile(scratch.second, std::vector<uint8_t>(file.begin(), file.begin() + std::min<size_t>(file.size(), kMkRecordOffset)));
        break;
      case 3:
        WriteFile(scratch.second,
                  std::vector<uint8_t>(file.begin(), file.begin() + std::min<size_t>(file.size(), kMkRecordOffset + 100)));
        break;
      default:
        break;
    }
    KmcSys sys;
    sys.role = (control & 16) != 0 ? KMC_ROLE_MASTER : KMC_ROLE_AGENT;
    sys.ksf[0] = path;
    sys.ksf[1] = scratch.second;
    if (KMC_PRI_ReadKsfSafety(sys) == WSEC_SUCCESS) {
      Check(sys.store != nullptr && sys.store->mks.size() <= kMaxMkNum);
      for (const KmcMemMk& mk : sys.store->mks) Check(mk.keyLen >= 1 && mk.keyLen <= kMkMaxLen);
    }
  }
  return 0;
}
