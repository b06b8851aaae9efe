// Encoded path names. The newest coding encrypts only the file name (steady
// key, zero IV, zero fill to whole blocks) and writes it in a Base64 variant
// safe in file names; the older coding encrypted every component below the
// secure folder with the legacy key.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/diagnose/log.h"
#include "base/tools/string_tools.h"
#include "security/fsm/fsm_priv.h"

namespace {

// Turns the paths callers use into the names on disk, and back. FSM_Tool_TreatFolderEncEx codes a
// path, asking a process-wide name cache first and filling it after a miss. FsmResolveOpenPath
// builds on it for opening and falls back to the older coding and the plain path, while
// FsmResolveExisting and kvy_lkind try only the coded name and then the path as given. Cached
// names are valid for one steady-key generation, so whoever codes a name must read the generation
// before fetching the key.
bool Exists(const std::string& p, bool* isDir = nullptr) {
  struct stat st;
  if (::stat(p.c_str(), &st) != 0) return false;
  if (isDir) *isDir = S_ISDIR(st.st_mode);
  return true;
}

// Both directions, for one key generation; emptied when the key changes or
// when it grows past its bound.
struct NameCache {
  // Guards every other member.
  std::mutex lock;
  uint64_t generation = 0;
  std::unordered_map<std::string, std::string> encoded;  // plain -> coded
  std::unordered_map<std::string, std::string> decoded;  // coded -> plain
  std::unordered_set<std::string> notCoded;              // listed names that are not coded
};
// Limits each table; a full one is emptied rather than trimmed, which costs only recomputing the
// names.
constexpr size_t kNameCacheBound = 8192;

NameCache& Names() {
  static NameCache& c = *new NameCache;  // never destroyed: stores may run at exit
  return c;
}

// With the lock held: makes the cache `generation`'s, emptied when it held
// another one's names.
void MakeCurrent(NameCache& c, uint64_t generation) {
  if (c.generation == generation) return;
  c.encoded.clear();
  c.decoded.clear();
  c.notCoded.clear();
  c.generation = generation;
}

}  // namespace

// A cache filled under another generation is a miss here; it is emptied only when the next name is
// remembered.
bool FsmCachedEncoding(std::string_view plain, std::string* encoded) {
  NameCache& c = Names();
  uint64_t g = FsmSteadyKeyGeneration();
  std::lock_guard l(c.lock);
  if (c.generation != g) return false;
  auto it = c.encoded.find(std::string(plain));
  if (it == c.encoded.end()) return false;
  *encoded = it->second;
  return true;
}

// True means the answer is known, not that the name is coded: isStoreName tells which, and plain
// is set only when that is true.
bool FsmCachedDecoding(std::string_view encoded, std::string* plain, bool* isStoreName) {
  NameCache& c = Names();
  uint64_t g = FsmSteadyKeyGeneration();
  std::lock_guard l(c.lock);
  if (c.generation != g) return false;
  std::string key(encoded);
  if (auto it = c.decoded.find(key); it != c.decoded.end()) {
    *plain = it->second;
    *isStoreName = true;
    return true;
  }
  if (c.notCoded.count(key) != 0) {
    *isStoreName = false;
    return true;
  }
  return false;
}

// The generation is the one the caller read before it fetched the key.
void FsmRememberCoding(uint64_t generation, std::string_view plain, std::string_view encoded) {
  NameCache& c = Names();
  std::lock_guard l(c.lock);
  // The key has changed since the caller read its generation, so the pair may belong to the old
  // key and is dropped.
  if (generation != FsmSteadyKeyGeneration()) return;
  MakeCurrent(c, generation);
  // Both directions go together, so that they keep holding the same pairs.
  if (c.encoded.size() >= kNameCacheBound || c.decoded.size() >= kNameCacheBound) {
    c.encoded.clear();
    c.decoded.clear();
  }
  c.encoded.emplace(plain, encoded);
  c.decoded.emplace(encoded, plain);
}

void FsmRememberNotCoded(uint64_t generation, std::string_view name) {
  NameCache& c = Names();
  std::lock_guard l(c.lock);
  if (generation != FsmSteadyKeyGeneration()) return;
  MakeCurrent(c, generation);
  if (c.notCoded.size() >= kNameCacheBound) c.notCoded.clear();
  c.notCoded.emplace(name);
}

// Counts padding but no terminator: 16 bytes give 24 characters.
uint32_t FSM_Tool_Base64EncodeLen(uint32_t n) { return 4 * ((n + 2) / 3); }
// An upper bound that ignores padding: 24 characters give 18, though they may hold only 16 bytes.
uint32_t FSM_Tool_Base64DecodeLen(uint32_t n) { return 3 * (n / 4); }

int FSM_Tool_Base64Encode(const uint8_t* in, uint32_t n, char* out, uint32_t outSize) {
  if ((in == nullptr && n != 0) || out == nullptr) return FSM_ERR_PARAM;
  if (outSize < FSM_Tool_Base64EncodeLen(n) + 1) return FSM_ERR_PARAM;
  Tools_String_StoreBase64EncodeTo(in, n, out);
  return 0;
}

int FSM_Tool_Base64Decode(const char* in, uint32_t n, uint8_t* out, uint32_t outSize,
                          uint32_t* outLength) {
  if (in == nullptr || out == nullptr || n % 4 != 0) return FSM_ERR_BASE64;
  // The extra byte is for the zero written after the decoded data, which outLength does not count.
  if (outSize < FSM_Tool_Base64DecodeLen(n) + 1) return FSM_ERR_BASE64;
  size_t o = 0;
  if (!Tools_String_StoreBase64DecodeTo(in, n, out, &o)) return FSM_ERR_BASE64;
  out[o] = 0;
  if (outLength) *outLength = uint32_t(o);
  return 0;
}

// Lets FSM_OpenFile refuse a path before coding it. With 16-byte blocks, names of 1 to 16 bytes
// take 24 characters and a 17-byte name takes 44.
uint32_t FsmEncodedNameLength(uint32_t n) {
  return FSM_Tool_Base64EncodeLen((n + kFsmBlock - 1) / kFsmBlock * kFsmBlock);
}

// The fixed IV makes the result depend on name and key alone. Lookups rely on this: they code the
// wanted name again and expect the same file name.
int FsmEncodeName(std::string_view name, const uint8_t key[64], std::string* out) {
  if (name.empty() || name.size() >= FSM_PATH_MAX) return FSM_ERR_PARAM;
  // Rounds up to whole blocks: 10 becomes 16 and 17 becomes 32, while 16 stays 16 with no fill at
  // all.
  uint32_t padded = (uint32_t(name.size()) + 15) / 16 * 16;
  std::vector<uint8_t> plain(padded, 0), cipher(padded);
  std::memcpy(plain.data(), name.data(), name.size());
  static const uint8_t kZeroIv[16] = {};
  int rc = FsmCbc(true, key, kZeroIv, plain.data(), cipher.data(), padded);
  if (rc != 0) return rc;
  std::string text(FSM_Tool_Base64EncodeLen(padded) + 1, '\0');
  FSM_Tool_Base64Encode(cipher.data(), padded, text.data(), uint32_t(text.size()));
  // Drops the terminator the encoder needed room for, so that size() is the text length.
  text.pop_back();
  *out = std::move(text);
  return 0;
}

int FsmDecodeName(std::string_view enc, const uint8_t key[64], std::string* out) {
  std::vector<uint8_t> raw(FSM_Tool_Base64DecodeLen(uint32_t(enc.size())) + 1);
  uint32_t n = 0;
  if (FSM_Tool_Base64Decode(enc.data(), uint32_t(enc.size()), raw.data(), uint32_t(raw.size()),
                            &n) != 0)
    return FSM_ERR_BASE64;
  // The cipher takes whole blocks only, so a trailing partial block is cut off; a name with less
  // than one block is refused.
  n -= n % kFsmBlock;
  if (n == 0) return FSM_ERR_BASE64;
  std::vector<uint8_t> plain(n);
  static const uint8_t kZeroIv[16] = {};
  int rc = FsmCbc(false, key, kZeroIv, raw.data(), plain.data(), n);
  if (rc != 0) return rc;
  // The name ends at the first fill byte, or at n when it filled its last block exactly.
  size_t len = 0;
  while (len < n && plain[len] != 0) ++len;
  *out = std::string(reinterpret_cast<char*>(plain.data()), len);
  return 0;
}

// Returns 0 for a coded name, 5 for a folder and 6 when path coding is off; in the last two cases
// the path is copied out unchanged. Callers treat a negative result as failure, so they must tell
// 5 and 6 apart from it.
int FSM_Tool_TreatFolderEncEx(const char* path, char* out, uint32_t outSize, int* fileKind,
                              int folder, int /*keyType*/) {
  if (path == nullptr || out == nullptr || *path == '\0' || std::strlen(path) >= FSM_PATH_MAX)
    return FSM_ERR_PARAM;
  std::string p(path);
  auto copyOut = [&](const std::string& s, int rc) -> int {
    if (s.size() + 1 > outSize) return FSM_ERR_PARAM;
    std::memcpy(out, s.c_str(), s.size() + 1);
    return rc;
  };
  if (fileKind) *fileKind = kFileKindSteady;
  if (folder != 0 || p.back() == '/') return copyOut(p, 5);
  if (!FsmPathCodingOn()) return copyOut(p, 6);
  size_t slash = p.rfind('/');
  std::string dir = slash == std::string::npos ? "" : p.substr(0, slash);
  std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
  if (name.empty()) return copyOut(p, 5);
  std::string enc;
  if (!FsmCachedEncoding(name, &enc)) {
    // Read before the key: if the key changes in between, the number is out of date and
    // FsmRememberCoding discards the pair.
    uint64_t generation = FsmSteadyKeyGeneration();
    uint8_t key[64];
    if (FSM_GetSteadyKey(key) != 0) return FSM_ERR_NO_KEY;
    int rc = FsmEncodeName(name, key, &enc);
    FsmWipe(key, sizeof key);
    if (rc != 0) return rc;
    FsmRememberCoding(generation, name, enc);
  }
  // For "/x" dir is empty and the slash is put back here; a path without a slash stays relative.
  std::string disk = slash == std::string::npos ? enc : dir + "/" + enc;
  // Coding lengthens the name, so a path that passed the check on entry can still be too long now.
  if (disk.size() >= FSM_PATH_MAX) return FSM_ERR_PARAM;
  return copyOut(disk, 0);
}

// Decodes only the last component and keeps the folders as they stand. keyType chooses the key, so
// names under another key than the steady one can be read; the cache is not used.
int FSM_Tool_TreatFolderDecEx(const char* diskPath, char* out, uint32_t outSize, int keyType) {
  if (diskPath == nullptr || out == nullptr) return FSM_ERR_PARAM;
  std::string p(diskPath);
  size_t slash = p.rfind('/');
  std::string dir = slash == std::string::npos ? "" : p.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
  uint8_t key[64];
  if (FsmGetKeyOfType(keyType, key) != 0) return FSM_ERR_NO_KEY;
  std::string plain;
  int rc = FsmDecodeName(name, key, &plain);
  FsmWipe(key, sizeof key);
  if (rc != 0) return rc;
  std::string full = dir + plain;
  if (full.size() + 1 > outSize) return FSM_ERR_PARAM;
  std::memcpy(out, full.c_str(), full.size() + 1);
  return 0;
}

// Older coding: every component below the secure folder, legacy key.
int FsmEncodeOlder(const char* path, std::string* out, int* fileKind) {
  if (!FsmPathCodingOn()) return FSM_ERR_NO_CODING;
  std::string p(path);
  // The offset where the coded part starts. The judge hook is asked first, and the work path
  // decides only when it gives no offset within the path.
  size_t secure = std::string::npos;
  if (auto judge = FsmJudgePath(); judge != nullptr) {
    int pos = judge(path, int(p.size()));
    if (pos >= 0 && size_t(pos) <= p.size()) secure = size_t(pos);
  }
  if (secure == std::string::npos) {
    std::string work = FsmWorkPath();
    if (!work.empty() && p.compare(0, work.size(), work) == 0) {
      secure = work.size();
    } else if (!work.empty() && p + "/" == work) {
      // The work path ends in a slash and p is that same folder without it, so nothing lies below
      // to code.
      secure = p.size();
    } else {
      TLOG(DIAG_LEVEL_DEBUG, "FSM_Tool_PickFolderType => unsecurity folder: full<%s>, sub<%s>",
           path, "");
      *fileKind = kFileKindPlain;
      *out = p;
      return 0;
    }
  }
  while (secure < p.size() && p[secure] == '/') ++secure;
  *fileKind = kFileKindSteady;
  // The path is the secure folder itself, whose own name stays plain.
  if (secure >= p.size()) {
    *out = p;
    return 0;
  }
  uint8_t key[64];
  if (FSM_GetOrvantaSteadyKey(key) != 0) return FSM_ERR_NO_KEY;
  std::string head = p.substr(0, secure);
  while (!head.empty() && head.back() == '/') head.pop_back();
  std::string joined;
  size_t i = secure;
  int rc = 0;
  // Codes each component separately and skips empty ones: for "a//b" the starts are 0, 2 and 3,
  // and the pass at 2 finds nothing between the slashes.
  while (i <= p.size() && rc == 0) {
    size_t j = p.find('/', i);
    if (j == std::string::npos) j = p.size();
    if (j > i) {
      std::string enc;
      rc = FsmEncodeName(std::string_view(p).substr(i, j - i), key, &enc);
      if (!joined.empty()) joined += "/";
      joined += enc;
    }
    i = j + 1;
  }
  // Wiped before rc is looked at, so the key does not stay on the stack after a failure either.
  FsmWipe(key, sizeof key);
  if (rc != 0) return rc;
  *out = head + "/" + joined;
  return 0;
}

// Decides which disk entry an open uses and fills info with its key, file kind and entry kind. The
// caller sets opClass beforehand and must wipe info's key afterwards.
int FsmResolveOpenPath(const char* path, FSM_KeyInfo* info, std::string* diskPath) {
  if (info->keyType > kKeyTypeSteady) {
    TLOG(DIAG_LEVEL_NOTICE, "FSM_Tool_Tree_Enc_Path invalid keytype %d,reset to %d",
         info->keyType, kKeyTypeSteady);
    info->keyType = kKeyTypeSteady;
  }
  char buf[FSM_PATH_MAX];
  int kind = kFileKindSteady;
  int rc = FSM_Tool_TreatFolderEncEx(path, buf, sizeof buf, &kind, 0, kKeyTypeSteady);
  if (rc < 0) return rc;
  std::string newest = buf;
  bool isDir = false;
  bool found = Exists(newest, &isDir);
  // Only class 0 looks for older names; the other classes go straight to the newest one.
  if (info->opClass == 0 && !found) {
    // Older codings, newest first; the first that names an existing entry wins.
    std::string older;
    int olderKind = kFileKindSteady;
    int orc = FsmEncodeOlder(path, &older, &olderKind);
    if (orc != 0) TLOG(DIAG_LEVEL_DEBUG, "FSM_Tool_Tree_Enc_Path %d fail(%d) continue", 1, orc);
    // A failed older coding leaves an empty candidate, which the loop skips, so the plain path
    // still gets its turn.
    std::string candidates[2] = {orc == 0 ? older : std::string(), path};
    for (const std::string& c : candidates) {
      bool dir = false;
      if (c.empty() || !Exists(c, &dir)) continue;
      info->keyType = kKeyTypeLegacy;
      info->entryKind = dir ? kEntryDir : kEntryFile;
      // A folder has no tail to read a key from, so the search ends here without one.
      if (dir) {
        *diskPath = c;
        return 0;
      }
      int hasKey = 0, tailKind = 0;
      FsmKeyFromTail(c.c_str(), &hasKey, info->key, &tailKind);
      // A key found through the tail is passed on with keyState 1, which makes the open use it
      // instead of choosing one. Without a key the file is treated as plain.
      if (hasKey) {
        info->fileKind = kFileKindSteady;
        info->keyState = 1;
        info->keyType = tailKind == 2 ? kKeyTypeSteady : kKeyTypeLegacy;
      } else {
        info->fileKind = kFileKindPlain;
      }
      *diskPath = c;
      return 0;
    }
  }
  *diskPath = newest;
  info->keyType = kKeyTypeSteady;
  info->fileKind = kFileKindSteady;
  info->entryKind = found ? (isDir ? kEntryDir : kEntryFile) : kEntryNone;
  // Code 5 here means the path ended in a slash, so an absent entry still counts as a folder.
  if (rc == 5 && !found) info->entryKind = kEntryDir;
  if (FSM_GetSteadyKey(info->key) != 0) return FSM_ERR_NO_KEY;
  info->keyState = 1;
  TLOG(DIAG_LEVEL_DEBUG, "FSM_Tool_Tree_Enc_Path end [%s]", diskPath->c_str());
  return 0;
}

// Sets isFile only when the coded name exists and is not a folder. Otherwise the given path comes
// back with result 0, without a check that it exists.
int FsmResolveExisting(const char* path, std::string* diskPath, bool* isFile) {
  char buf[FSM_PATH_MAX];
  int kind = 0;
  int rc = FSM_Tool_TreatFolderEncEx(path, buf, sizeof buf, &kind, 0, kKeyTypeSteady);
  if (rc < 0) return rc;
  bool dir = false;
  if (rc == 0 && Exists(buf, &dir) && !dir) {
    *diskPath = buf;
    *isFile = true;
    return 0;
  }
  *diskPath = path;
  *isFile = false;
  return 0;
}

// Uses lstat, so a symbolic link is reported as FSM_DIRENT_OTHER and not as what it points to.
int kvy_lkind(const char* path) {
  if (!FsmReady() || path == nullptr || *path == '\0') return -1;
  char buf[FSM_PATH_MAX];
  int kind = 0;
  const int rc = FSM_Tool_TreatFolderEncEx(path, buf, sizeof buf, &kind, 0, kKeyTypeSteady);
  if (rc < 0) return -1;
  // The coded name first, as every other call looks a path up.
  struct stat st;
  // The second lstat runs only if no coded name applies or it is absent, so st describes the first
  // entry found.
  if ((rc != 0 || ::lstat(buf, &st) != 0) && ::lstat(path, &st) != 0) return -1;
  if (S_ISDIR(st.st_mode)) return FSM_DIRENT_DIR;
  return S_ISREG(st.st_mode) ? FSM_DIRENT_FILE : FSM_DIRENT_OTHER;
}
