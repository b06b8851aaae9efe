// Key-store files of arbitrary bytes read as the library reads them at start:
// the root-key record and then the master-key records. The first input byte
// is not part of the file: with its bit 0 set the root record's SHA-256 is
// made to match, so the fuzzer gets past the header check to the iteration
// count, the record count and the master-key records. Reads stay inside the
// records (ASan), and what is accepted keeps the file's bounds.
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
  ~ScratchFile() { std::remove(path.c_str()); }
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
  return ScratchFile{path};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > kMkRecordOffset + 8 * sizeof(KMC_KSF_MK_S)) return 0;
  static const ScratchFile scratch = Setup();
  const std::string& path = scratch.path;
  // The root material is derived once per distinct root record.
  static KmcRmkCache cache;
  std::vector<uint8_t> file(data + 1, data + size);
  constexpr size_t kRkAt = sizeof kKsfSignature;
  if ((data[0] & 1) != 0 && file.size() >= kRkAt + sizeof(KMC_KSF_RK_S)) {
    SHA256(file.data() + kRkAt, kRkHashedLen, file.data() + kRkAt + kRkHashedLen);
  }
  FILE* f = std::fopen(path.c_str(), "wb");
  Check(f != nullptr);
  // An empty file has no data pointer to hand to fwrite.
  Check(file.empty() || std::fwrite(file.data(), 1, file.size(), f) == file.size());
  std::fclose(f);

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
  return 0;
}
