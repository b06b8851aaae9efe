// Store keys: the per-user random, the steady, legacy and offline keys. Keys
// are kept only as app-encrypted text; each text is an immutable record swapped
// under a reader-writer lock, so a reader never sees a freed text.
#include <sys/random.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "base/diagnose/log.h"
#include "security/crypt/app_crypt.h"
#include "security/fsm/fsm_priv.h"

namespace {

using Text = std::shared_ptr<const std::string>;

// The one set of key state in the process. `lock` guards the fields from `user` to `judgeKey`;
// `generation` is atomic and can be read without it. A null text means that key has not been
// derived yet.
struct KeyState {
  std::shared_mutex lock;
  std::string user;
  std::string seed;
  Text random;  // app-encrypted "%d"
  Text steady;  // app-encrypted 64-byte keys
  Text legacy;  // g_pucSteadyKeyForOrvanta
  Text offline; // g_pucOfflineKeyForOrvanta
  int (*writeItem)(const char*, const char*) = nullptr;
  int (*readItem)(const char*, char**) = nullptr;
  char* (*keychainSeed)(void) = nullptr;
  void* judgeKey = nullptr;
  std::atomic<uint64_t> generation{0};  // bumped whenever the steady key changes
};

// Built on first use, so a call made during another file's static initialisation still finds a
// constructed lock.
KeyState& Keys() {
  static KeyState k;
  return k;
}

// Same in every installation; only its length enters the derivation.
constexpr std::string_view kOfflineConstant = "OrvantaOffline";
static_assert(kOfflineConstant.size() == 14);

struct ItemCallbacks {
  int (*write)(const char*, const char*);
  int (*read)(const char*, char**);
};

// Copies the pointers out so that callbacks run with the lock released. A callback that called one
// of the setters here would otherwise deadlock.
ItemCallbacks Callbacks() {
  std::shared_lock g(Keys().lock);
  return {Keys().writeItem, Keys().readItem};
}

// Null on failure; callers test for that before they replace a stored key.
Text Seal(const uint8_t* bytes, uint32_t n) {
  char* out = nullptr;
  if (Orvanta_EncryptAndEncode(reinterpret_cast<const char*>(bytes), n, &out) != 0 || !out)
    return nullptr;
  auto t = std::make_shared<const std::string>(out);
  std::free(out);
  return t;
}

// Copies at most `cap` bytes and does not pad a shorter text, so GetSealed zeroes its buffer
// first. The wipe covers all `n` decrypted bytes, including those that were cut off.
int Unseal(const Text& t, uint8_t* out, uint32_t cap, uint32_t* got) {
  if (!t) return 1;
  char* plain = nullptr;
  uint32_t n = 0;
  if (Orvanta_DecodeAndDecrypt(t->c_str(), &plain, &n) != 0 || !plain) return 1;
  uint32_t m = std::min(n, cap);
  std::memcpy(out, plain, m);
  FsmWipe(plain, n);
  std::free(plain);
  if (got) *got = m;
  return 0;
}

// The digest fills the front of the 64-byte key and the bytes it does not reach stay zero.
Text KeyFromDigest(std::span<const std::string_view> parts) {
  uint8_t key[64] = {};
  FsmSha1(parts, key);
  Text t = Seal(key, sizeof key);
  FsmWipe(key, sizeof key);
  return t;
}

// Derives a fixed-length item name from the user name: 16 digest bytes make 24 Base64 characters,
// which fit `out` with the terminator.
std::string RandomItemName(const std::string& user) {
  std::string in = user + "_rdata";
  uint8_t md[16];
  FsmMd5(in.data(), in.size(), md);
  char out[32];
  FSM_Tool_Base64Encode(md, 16, out, sizeof out);
  return out;
}

// Reads the stored random of the user into *out ("" when none). 0 or 1.
int ReadRandom(const std::string& user, std::string* out) {
  ItemCallbacks k = Callbacks();
  FSM_Hooks hooks = FsmHooks();
  std::string item = RandomItemName(user);
  out->clear();
  // The read callback goes first and the keychain is the fallback. Whichever holds the random
  // refreshes the other, so losing one copy does not change the steady key.
  if (k.read != nullptr) {
    char* v = nullptr;
    if (k.read(item.c_str(), &v) == 0 && v != nullptr && *v != '\0') {
      *out = v;
      std::free(v);
      // The result is ignored: the random is already in hand and the mirror is tried again at the
      // next read.
      if (hooks.keychainSet) hooks.keychainSet(item.c_str(), out->c_str());
      return 0;
    }
    std::free(v);
  }
  char* kc = hooks.keychainGet ? hooks.keychainGet(item.c_str()) : nullptr;
  if (kc != nullptr && *kc != '\0') {
    *out = kc;
    std::free(kc);
    // A failed write-back counts as a failed read. `out` is emptied and the 1 makes
    // KVY_API_SetSteadyKey stop before it derives any key.
    if (k.read != nullptr && k.write != nullptr &&
        k.write(item.c_str(), out->c_str()) != 0) {
      out->clear();
      return 1;
    }
    return 0;
  }
  std::free(kc);
  return 0;
}

// Each place that is available must accept the value; one refusal fails the call even if the other
// place has already taken it.
int StoreRandom(const std::string& user, const std::string& value) {
  ItemCallbacks k = Callbacks();
  FSM_Hooks hooks = FsmHooks();
  std::string item = RandomItemName(user);
  bool stored = false;
  if (k.write != nullptr) {
    if (k.write(item.c_str(), value.c_str()) != 0) {
      TLOG(DIAG_LEVEL_ERR, "FSM__SetUserRadom set random in keysapce ERR!");
      return 1;
    }
    stored = true;
  }
  if (hooks.keychainSet != nullptr) {
    if (hooks.keychainSet(item.c_str(), value.c_str()) != 0) {
      TLOG(DIAG_LEVEL_ERR, "FSM__SetUserRadom set random in keychain ERR!");
      return 1;
    }
    stored = true;
  }
  return stored ? 0 : 1;  // a random kept nowhere would lose every file
}

// T: the first |s| bytes of other when |s| <= |other|, else s itself.
std::string_view Third(std::string_view s, std::string_view other) {
  // With s = "abc" and other = "user01" the result is "use"; with s longer than other it is s
  // again. Either way it has the length of s.
  return s.size() <= other.size() ? other.substr(0, s.size()) : s;
}

}  // namespace

std::string FsmUserName() {
  std::shared_lock g(Keys().lock);
  return Keys().user;
}

// Obtains the user's random, derives the three keys, swaps them in together and then runs the
// upgrade job. A missing argument gives -11, other failures 1. The same user, seed and stored
// random give the same steady key again.
int KVY_API_SetSteadyKey(const char* user, const char* seed) {
  if (!FsmInitialised()) {
    TLOG(DIAG_LEVEL_ERR, "FSM not nitialized!");
    return 1;
  }
  if (user == nullptr || *user == '\0' || seed == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "FSM : set key with invalid parameter");
    return -11;
  }
  std::string u(user), s(seed);
  if (u.size() >= 288 || s.size() >= 64) {
    TLOG(DIAG_LEVEL_ERR, "Error:: UserName is too long!");
    return 1;
  }
  KeyState& k = Keys();
  {
    std::unique_lock g(k.lock);
    k.user = u;
    k.seed = s;
  }
  // User random: reuse the stored one, else 4 bytes from the kernel.
  std::string random;
  if (ReadRandom(u, &random) != 0) return 1;
  if (random.empty()) {
    int32_t v = 0;
    if (getrandom(&v, sizeof v, 0) != ssize_t(sizeof v)) {
      TLOG(DIAG_LEVEL_ERR, "Failed to calc steady key.");
      return 1;
    }
    // The longest value, "-2147483648", has 11 characters and fills the buffer with its
    // terminator. The 12-byte copy sealed below follows the same limit.
    char text[12] = {};
    std::snprintf(text, sizeof text, "%d", v);
    random = text;
    if (StoreRandom(u, random) != 0) return 1;
  }
  uint8_t buf[12] = {};
  std::memcpy(buf, random.data(), std::min<size_t>(random.size(), 11));
  Text sealedRandom = Seal(buf, sizeof buf);
  FsmWipe(buf, sizeof buf);
  if (!sealedRandom) return 1;
  TLOG(DIAG_LEVEL_DEBUG, "Succeed in calc key");

  if (s.empty() && u.empty() && random.empty()) {
    TLOG(DIAG_LEVEL_ERR, "FSM_CalcSteadyKey malloc size ulKeyLen == 0");
    return 1;
  }
  std::string_view steadyParts[] = {s, u, random};
  Text steady = KeyFromDigest(steadyParts);
  // Has to wait until the digest is taken, because `steadyParts` only points into this string.
  FsmWipe(random.data(), random.size());
  if (!steady) {
    TLOG(DIAG_LEVEL_ERR, "Failed to calc steady key.");
    return 1;
  }
  TLOG(DIAG_LEVEL_DEBUG, "Init v2 key");

  std::string older;
  char* (*seedSource)(void) = nullptr;
  {
    std::shared_lock g(k.lock);
    seedSource = k.keychainSeed;
  }
  char* kc = seedSource ? seedSource() : nullptr;
  if (kc != nullptr && *kc != '\0') {
    older = kc;
  } else {
    TLOG(DIAG_LEVEL_NOTICE, "Setkey: Failed to get keyseed from keychain");
    older = s;
  }
  std::free(kc);
  if (older == s) TLOG(DIAG_LEVEL_DEBUG, "Setkey: older keyseed is same with deviceid");
  // Cuts only a longer keychain text; the `seed` argument was already held below 64 characters
  // above.
  std::string_view S = std::string_view(older).substr(0, 63);
  std::string_view legacyParts[] = {S, u, Third(S, u)};
  std::string_view offlineParts[] = {S, kOfflineConstant, Third(S, kOfflineConstant)};
  Text legacy = KeyFromDigest(legacyParts);
  Text offline = KeyFromDigest(offlineParts);
  {
    // One exclusive section, so no reader sees the new steady key beside the old random. Legacy is
    // replaced only if it was sealed, and offline only if both were; otherwise the earlier text
    // stays.
    std::unique_lock g(k.lock);
    k.random = sealedRandom;
    k.steady = steady;
    k.generation.fetch_add(1);
    if (legacy) k.legacy = legacy;
    if (legacy && offline) k.offline = offline;
  }
  if (!legacy || !offline) TLOG(DIAG_LEVEL_ERR, "SetKey : Failed to calc steady key.");

  FsmSetPathCoding(true);
  // Runs after the new keys are published and the lock is released. A failure is logged, and the
  // call still returns 0.
  if (FSM_HLP_DoUpGradeJob() != 0) TLOG(DIAG_LEVEL_ERR, "upgrade error.");
  TLOG(DIAG_LEVEL_NOTICE, "Setkey : Succeed in setting key");
  return 0;
}

// Holds the lock just long enough to copy the shared pointer; decryption runs outside it, and the
// copy keeps the text alive if a setter swaps it meanwhile. On failure to decrypt, `key` is left
// zeroed.
static int GetSealed(Text KeyState::*which, uint8_t key[64]) {
  Text t;
  {
    std::shared_lock g(Keys().lock);
    t = Keys().*which;
  }
  std::memset(key, 0, 64);
  return Unseal(t, key, 64, nullptr);
}

// A caller that caches the steady key should read this before the key: a swap in between then
// causes one needless refresh, not a stale key that looks current.
uint64_t FsmSteadyKeyGeneration() { return Keys().generation.load(); }

int FSM_GetSteadyKey(uint8_t key[64]) { return key ? GetSealed(&KeyState::steady, key) : 1; }
int FSM_GetOrvantaSteadyKey(uint8_t key[64]) {
  return key ? GetSealed(&KeyState::legacy, key) : 1;
}
int FSM_GetOfflineKey(uint8_t key[64]) { return key ? GetSealed(&KeyState::offline, key) : 1; }

// The offline key has no type here; it is reached through FSM_GetOfflineKey.
int FsmGetKeyOfType(int keyType, uint8_t key[64]) {
  if (keyType == kKeyTypeSteady) return FSM_GetSteadyKey(key);
  if (keyType == kKeyTypeLegacy) return FSM_GetOrvantaSteadyKey(key);
  return 1;
}

int KVY_API_SetCallbackWriteDeviceInfoGroupItem(int (*fn)(const char*, const char*)) {
  std::unique_lock g(Keys().lock);
  Keys().writeItem = fn;
  return 0;
}
int KVY_API_SetCallbackReadDeviceInfoGroupItem(int (*fn)(const char*, char**)) {
  std::unique_lock g(Keys().lock);
  Keys().readItem = fn;
  return 0;
}
int KVY_API_SetCallbackGetKeySeedFromKeychain(char* (*fn)(void)) {
  std::unique_lock g(Keys().lock);
  Keys().keychainSeed = fn;
  return 0;
}
int KVY_API_SetJudgeKeyCallBack(void* fn) {
  // Unlike the three setters above, this one is refused before initialisation.
  if (!FsmInitialised()) return 1;
  std::unique_lock g(Keys().lock);
  Keys().judgeKey = fn;
  return 0;
}

// Stores empty texts, which ReadRandom treats as missing, so the next KVY_API_SetSteadyKey for
// this user draws a new random and gets another steady key. Keys already in memory stay as they
// are.
int FSM_ClearRadom(const char* user) {
  if (user == nullptr) return 1;
  std::string item = RandomItemName(user);
  ItemCallbacks k = Callbacks();
  if (k.write != nullptr && k.write(item.c_str(), "") != 0) {
    TLOG(DIAG_LEVEL_ERR, "FSM_ClearRadom clear random in keysapce ERR!");
    return 1;
  }
  FSM_Hooks hooks = FsmHooks();
  if (hooks.keychainSet != nullptr && hooks.keychainSet(item.c_str(), "") != 0) {
    TLOG(DIAG_LEVEL_ERR, "FSM_ClearRadom clear random in keychain ERR!");
    return 1;
  }
  return 0;
}

// Finds which current key a file was written with by comparing digests. An unreadable tail returns
// 0 with `hasKey` 0; a tail that matches no key returns an error with `kind` -1. Otherwise `kind`
// is 1 for legacy or offline and 2 for steady.
int FsmKeyFromTail(const char* diskPath, int* hasKey, uint8_t key[64], int* kind) {
  *hasKey = 0;
  *kind = 0;
  FsmTail tail;
  if (FsmReadTailAt(diskPath, &tail, nullptr) != 0) return 0;
  // The digest occupies bytes 52 to 67 and its length follows at 68; only the 16 bytes compared
  // below are accepted.
  if (tail.u32(68) != 16) {
    *kind = -1;
    return FSM_ERR_SYSTEM;
  }
  struct Candidate {
    int (*get)(uint8_t*);
    int kind;
  };
  constexpr Candidate order[] = {
      {FSM_GetOrvantaSteadyKey, 1}, {FSM_GetOfflineKey, 1}, {FSM_GetSteadyKey, 2}};
  for (const Candidate& c : order) {
    uint8_t k[64];
    // A key that is not set yet is passed over, not treated as an error.
    if (c.get(k) != 0) continue;
    uint8_t md[16];
    // Only the first 32 of the 64 key bytes enter the digest.
    FsmMd5(k, 32, md);
    if (std::memcmp(md, &tail.bytes[52], 16) == 0) {
      std::memcpy(key, k, 64);
      FsmWipe(k, sizeof k);
      *hasKey = 1;
      *kind = c.kind;
      return 0;
    }
    FsmWipe(k, sizeof k);
  }
  TLOG(DIAG_LEVEL_ERR, "get => Hash match error. ");
  *kind = -1;
  return FSM_ERR_SYSTEM;
}

int FSM_GetNewestKeyType(void) { return kKeyTypeSteady; }
// Steps down one type at a time: 2 gives 1, 1 gives 0, and 0 or less gives -1, which ends a walk.
int FSM_GetKeyTypeBehind(int keyType) { return keyType > 0 ? keyType - 1 : -1; }

int FSM_GetEncodeKey(FSM_KeySelector* sel, uint8_t key[64], int keyType) {
  if (sel == nullptr || key == nullptr) return 1;
  if (FsmGetKeyOfType(keyType, key) != 0) return 1;
  // Reset only once the key was found; on failure the selector keeps its values.
  sel->cycle = 0;
  sel->centre = 0;
  return 0;
}

int FSM_GetDecodeKey(const FSM_KeySelector* sel, uint8_t key[64], int keyType) {
  if (sel == nullptr || key == nullptr) return 1;
  return FsmGetKeyOfType(keyType, key);
}

int FSM_Tool_GetKeyInfoFromFileTail(const FSM_FileDriver* /*drv*/, const char* diskPath,
                                    int* hasKey, uint8_t key[64], int* kind) {
  if (diskPath == nullptr || hasKey == nullptr || key == nullptr || kind == nullptr)
    return FSM_ERR_PARAM;
  return FsmKeyFromTail(diskPath, hasKey, key, kind);
}
