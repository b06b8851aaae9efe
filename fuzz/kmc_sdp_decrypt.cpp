// Data-protection cipher texts of arbitrary bytes (as read back from disk)
// decrypted against a real key store. The header's reserved bytes are not
// read by the decryption, so the harness takes its switches from the first
// one: bit 0 puts the store's active key (domain 0, its id and hash) in the
// header, bit 1 also encrypts the cipher-data area under the work key the
// header names, so the fuzzer reaches the decryption and the HMAC block.
// Reads stay inside the input (ASan), and a success never reports more plain
// text than the buffer or the cipher data holds.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "security/kmc/cac.h"
#include "security/kmc/kmc.h"
#include "security/kmc/sdp.h"
#include "security/kmc/wsec.h"

namespace {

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

uint32_t Be32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}
void PutBe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

struct ActiveKey {
  WSEC_UINT32 id = 0;
  uint8_t hash[KMC_MK_HASH_LEN] = {};
};

// A fresh key store in a folder of its own, for the life of the process.
ActiveKey Setup() {
  WSEC_REG_FUNC_S r{};
  // No file callbacks: the library's own stdio ones.
  r.stThreadLockCallbacks = {CreateLock, DestroyLock, Lock, Unlock};
  r.stProcLockCallbacks = {CreateLock, DestroyLock, Lock, Unlock};
  Check(WSEC_RegFuncEx(&r) == WSEC_SUCCESS);
  char tmpl[] = "/tmp/orv_fuzz_sdp_XXXXXX";
  Check(mkdtemp(tmpl) != nullptr);
  // The key store's folder goes when the process ends.
  struct Folder {
    std::string dir, primary, backup;
    ~Folder() {
      std::remove(primary.c_str());
      std::remove(backup.c_str());
      rmdir(dir.c_str());
    }
  };
  static Folder f{tmpl, std::string(tmpl) + "/keyStore", std::string(tmpl) + "/keyStoreBak"};
  KMC_KSF_NAME_S names = {{f.primary.data(), f.backup.data()}};
  Check(WSEC_InitializeEx(KMC_ROLE_MASTER, &names, nullptr, nullptr) == WSEC_SUCCESS);
  ActiveKey a;
  uint8_t key[128];
  WSEC_UINT32 len = sizeof key;
  Check(KMC_GetActiveMkWithHash(0, key, &len, &a.id, a.hash) == WSEC_SUCCESS);
  return a;
}

// Encrypts the cipher-data area (as plain text) under the header's work key.
void Reencrypt(std::vector<uint8_t>* text) {
  uint8_t* h = text->data();
  const uint32_t alg = Be32(h + 16);
  const uint32_t cdLen = Be32(h + 60);
  if (CAC_AlgId2Type(alg) != WSEC_ALGTYPE_SYM || cdLen > text->size() - SDP_CIPHER_HEAD_LEN ||
      cdLen > 4096)
    return;
  const WSEC_UINT32 keyLen = CAC_SYM_KeyLen(alg);
  uint8_t wk[SDP_KEY_MAX_LEN];
  if (keyLen == 0 || keyLen > sizeof wk ||
      SDP_GetWorkKeyByIDHash(Be32(h + 8), Be32(h + 12), h + 20, 1, h + 28, SDP_SALT_LEN, wk,
                             keyLen) != WSEC_SUCCESS)
    return;
  std::vector<uint8_t> cipher(cdLen + 32);
  WSEC_UINT32 cLen = static_cast<WSEC_UINT32>(cipher.size());
  if (CAC_Encrypt(alg, wk, keyLen, h + 36, CAC_SYM_IvLen(alg), h + SDP_CIPHER_HEAD_LEN, cdLen,
                  cipher.data(), &cLen) != WSEC_SUCCESS)
    return;
  std::vector<uint8_t> out(text->begin(), text->begin() + SDP_CIPHER_HEAD_LEN);
  PutBe32(out.data() + 60, cLen);
  out.insert(out.end(), cipher.begin(), cipher.begin() + cLen);
  out.insert(out.end(), text->begin() + SDP_CIPHER_HEAD_LEN + cdLen, text->end());
  *text = std::move(out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 14) return 0;
  static const ActiveKey active = Setup();
  std::vector<uint8_t> text(data, data + size);
  if (size >= SDP_CIPHER_HEAD_LEN) {
    const uint8_t switches = text[48];  // first reserved byte
    if ((switches & 1) != 0) {
      PutBe32(text.data() + 8, 0);
      PutBe32(text.data() + 12, active.id);
      std::memcpy(text.data() + 20, active.hash, sizeof active.hash);
    }
    if ((switches & 2) != 0) Reencrypt(&text);
  }
  // An exact-size heap copy so any read past the end is caught.
  std::vector<uint8_t> cipher(text);
  const size_t room = size > 0 ? 1 + data[size - 1] * 16u : 64;
  std::vector<uint8_t> plain(room);
  WSEC_UINT32 plainLen = static_cast<WSEC_UINT32>(plain.size());
  const WSEC_ERR_T rc = SDP_DecryptEx(0, cipher.data(), static_cast<WSEC_UINT32>(cipher.size()),
                                      plain.data(), &plainLen);
  if (rc == WSEC_SUCCESS) {
    Check(plainLen <= plain.size());
    Check(plainLen <= cipher.size() - SDP_CIPHER_HEAD_LEN);
  }
  return 0;
}
