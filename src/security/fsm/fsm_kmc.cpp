// One-time start of the key-management library: its two key-store files are
// restored from their keychain copies, the library is started on them, and
// the files are copied back to the keychain afterwards.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "base/diagnose/log.h"
#include "security/cipher/cipher.h"
#include "security/crypt/app_crypt.h"
#include "security/fsm/fsm_priv.h"
#include "security/kmc/kmc.h"
#include "security/kmc/wsec.h"

namespace {

// Brings two key-store files and their keychain copies into step around the start of the library.
// One name links both sides: FSM_GetSdkFilePath hashes owner and item into a file name, and that
// file name is also the keychain item. FSM_KMC_init drives the helpers under g_kmcLock, so a
// thread arriving during the start waits and then finds g_kmcStarted set. The keychain hooks are
// optional; without them the files on disk are used as they are.
std::mutex g_kmcLock;
std::atomic<int> g_kmcStarted{0};

// The library takes its locks again while holding them (a key-store write
// inside a read), so they must be recursive.
int CreateLock(uintptr_t* lock) {
  // A failed allocation must come back as 0, since an exception must not pass through the library
  // that calls this.
  auto* m = new (std::nothrow) std::recursive_mutex;
  if (m == nullptr) return 0;
  *lock = reinterpret_cast<uintptr_t>(m);
  return 1;
}
void DestroyLock(uintptr_t lock) { delete reinterpret_cast<std::recursive_mutex*>(lock); }
void Lock(uintptr_t lock) { reinterpret_cast<std::recursive_mutex*>(lock)->lock(); }
void Unlock(uintptr_t lock) { reinterpret_cast<std::recursive_mutex*>(lock)->unlock(); }

// The item is the last path component, so it does not change when the configuration root moves.
std::string ItemOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Replaces the whole file; a short write counts as failure just as a failed fsync does.
bool WriteSynced(const std::string& path, const char* data, size_t n) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = ::write(fd, data, n) == ssize_t(n) && ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

// An absent or empty keychain copy leaves the file on disk untouched; the string from the hook is
// owned here and freed.
void RestoreFromKeychain(const std::string& path) {
  FSM_Hooks hooks = FsmHooks();
  if (hooks.keychainGet == nullptr) return;
  char* text = hooks.keychainGet(ItemOf(path).c_str());
  if (text != nullptr && *text != '\0') {
    // Decodes in place, which works because Base64 text is longer than the bytes it stands for.
    int n = KVY_API_Base64Decode(text, int(std::strlen(text)));
    if (n > 0 && !WriteSynced(path, text, size_t(n)))
      TLOG(DIAG_LEVEL_ERR, "FSM_KMC_init : restore %s failed", path.c_str());
  }
  std::free(text);
}

void CopyToKeychain(const std::string& path) {
  FSM_Hooks hooks = FsmHooks();
  if (hooks.keychainSet == nullptr) return;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    TLOG(DIAG_LEVEL_NOTICE, "FSM_KMC_init : no file %s", path.c_str());
    return;
  }
  std::vector<char> data;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.insert(data.end(), buf, buf + n);
  std::fclose(f);
  // A missing or empty file must not replace a keychain copy that may still hold the keys.
  if (data.empty()) {
    TLOG(DIAG_LEVEL_NOTICE, "FSM_KMC_init : empty file %s", path.c_str());
    return;
  }
  // Base64 needs 4 characters per 3 bytes plus a terminator: 3000 bytes give 4001, well within
  // 6008, and the 8 covers tiny files.
  std::vector<char> text(data.size() * 2 + 8);
  if (KVY_API_Base64Encode(data.data(), int(data.size()), text.data(), int(text.size())) > 0)
    hooks.keychainSet(ItemOf(path).c_str(), text.data());
}

}  // namespace

int FSM_GetSdkFilePath(const char* owner, const char* item, char* out, uint32_t outSize) {
  FSM_Hooks hooks = FsmHooks();
  const char* root = hooks.configRoot ? hooks.configRoot() : nullptr;
  if (!owner || !item || !out || root == nullptr) return 1;
  std::string in = std::string(owner) + "_" + item;
  uint8_t md[16];
  FsmMd5(in.data(), in.size(), md);
  // The 16 digest bytes become 24 characters, so 25 with the terminator fit.
  char name[32];
  FSM_Tool_Base64Encode(md, 16, name, sizeof name);
  int n = std::snprintf(out, outSize, "%s/%s", root, name);
  // snprintf returns the length it wanted, so a value equal to outSize already means the path was
  // cut.
  return n > 0 && uint32_t(n) < outSize ? 0 : 1;
}

int FSM_KMC_init(void) {
  std::lock_guard g(g_kmcLock);
  if (g_kmcStarted.load()) return 0;
  char primary[FSM_PATH_MAX], backup[FSM_PATH_MAX];
  if (FSM_GetSdkFilePath("OrvantaSDK", "keyStroy", primary, sizeof primary) != 0 ||
      FSM_GetSdkFilePath("OrvantaSDK", "keyStroyBak", backup, sizeof backup) != 0)
    return 1;
  // Must come before WSEC_InitializeEx, or the library would start on files that are then
  // overwritten.
  RestoreFromKeychain(primary);
  RestoreFromKeychain(backup);
  WSEC_REG_FUNC_S reg{};
  reg.stThreadLockCallbacks = {CreateLock, DestroyLock, Lock, Unlock};
  reg.stProcLockCallbacks = {CreateLock, DestroyLock, Lock, Unlock};
  if (WSEC_RegFuncEx(&reg) != WSEC_SUCCESS)
    TLOG(DIAG_LEVEL_ERR, "FSM_KMC_init : WSEC_RegFuncEx  error! ");
  KMC_KSF_NAME_S names{};
  names.pszKeyStoreFile[0] = primary;
  names.pszKeyStoreFile[1] = backup;
  if (WSEC_InitializeEx(KMC_ROLE_MASTER, &names, nullptr, nullptr) != WSEC_SUCCESS)
    TLOG(DIAG_LEVEL_ERR, "FSM_KMC_init : WSEC_InitializeEx  error! ");
  CopyToKeychain(primary);
  CopyToKeychain(backup);
  Orvanta_SetRootKey(nullptr, 0, nullptr, 0);
  // Set last, so a call that returned early for want of a path can be repeated.
  g_kmcStarted.store(1);
  return 0;
}
