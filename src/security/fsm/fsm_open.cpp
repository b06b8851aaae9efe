// Opening a store file: path resolution, the application security-level rule,
// rollback of an interrupted write, tail check, and conversion of a tail-less
// file. Conversion never encrypts in place: it writes a hidden sibling with its
// tail and renames it over the original, so a crash leaves either the plain
// file or the store file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/diagnose/log.h"
#include "security/fsm/fsm_priv.h"

namespace {

constexpr uint32_t kConvertChunk = 16 * 1024;

void ApplyRequestKey(FSM_FileContext& c, const FSM_KeyInfo& info) {
  c.active = FSM_KeySlot{};
  c.active.keyType = kKeyTypeSteady;
  std::memcpy(c.active.key, info.key, 64);
}

// FSM_Tool_FileApplyKey: a new file without a request key gets the steady key
// under the selector {0, 0, 0}.
int ApplyNewestKey(FSM_FileContext& c) {
  TLOG(DIAG_LEVEL_DEBUG, "Apply => [START]: apply index<0x%X>", 0u);
  FSM_KeySlot s;
  s.cycle = 0;
  s.index = 0;
  s.centre = 0;
  s.keyType = kKeyTypeSteady;
  if (FSM_GetSteadyKey(s.key) != 0) {
    TLOG(DIAG_LEVEL_ERR, "Apply => [ERROR]: apply [%d]", FSM_ERR_NO_KEY);
    return FSM_ERR_NO_KEY;
  }
  c.active = s;
  FsmWipe(s.key, sizeof s.key);
  return 0;
}

int CheckSecurityLevel(const std::string& disk) {
  FSM_Hooks hooks = FsmHooks();
  if (hooks.getAppSecLevel == nullptr || hooks.getAppId == nullptr) return 0;
  FsmTail tail;
  if (FsmReadTailAt(disk.c_str(), &tail, nullptr) != 0 || tail.bytes[8] == 0) {
    TLOG(DIAG_LEVEL_DEBUG, "FileSec: no bundle id in file tail.");
    return 0;
  }
  char* id = hooks.getAppId();
  if (id == nullptr) return 0;
  uint8_t mine[20];
  std::string_view parts[] = {id};
  FsmSha1(parts, mine);
  std::free(id);
  std::string user = FsmUserName();
  int fileLevel = hooks.getAppSecLevel(&tail.bytes[8], user.c_str());
  int myLevel = hooks.getAppSecLevel(mine, user.c_str());
  return myLevel < fileLevel ? FSM_ERR_SEC_LEVEL : 0;
}

int OpenExisting(const FSM_FileDriver* drv, FSM_FileHandle* h, const FSM_KeyInfo& info,
                 uint64_t size) {
  FSM_FileContext& c = h->ctx;
  uint32_t w = FsmTailWindow(size);
  std::vector<uint8_t> window(w);
  int rc = drv->seek(h, int64_t(size - w), 0);
  size_t got = 0;
  if (rc == 0) rc = drv->read(h, window.data(), w, &got);
  if (rc != 0 && rc != FSM_EOF) return rc;
  if (got != w) return FSM_ERR_SHORT;
  FsmTail tail;
  if (!FsmFindTail(window, &tail)) return FSM_ERR_NO_TAIL;
  if (info.keyState == 1) {
    ApplyRequestKey(c, info);
  } else {
    c.active = FSM_KeySlot{};
    c.active.cycle = int32_t(tail.u32(40));
    c.active.index = tail.u32(44);
    c.active.centre = int32_t(tail.u32(48));
    c.active.keyType = kKeyTypeSteady;
    FsmIssuedKeyFn issued = FsmIssuedKeySource();
    bool gateway = c.active.index != 0 && c.active.index != 0xFFFFFFFFu && issued != nullptr;
    if (gateway ? issued(&c.active, false, &tail.bytes[52]) != 0
                : FSM_GetSteadyKey(c.active.key) != 0) {
      TLOG(DIAG_LEVEL_ERR, "FSM_Tool_ParseFile => FSM_Tool_FileAchieve ERROR cycle<%d>",
           c.active.cycle);
      return FSM_ERR_NO_KEY;
    }
  }
  uint8_t md[16];
  FsmMd5(c.active.key, 32, md);
  if (tail.u32(68) != 16 || std::memcmp(md, &tail.bytes[52], 16) != 0) {
    TLOG(DIAG_LEVEL_ERR, "FSM_Tool_ParseFile => Key Hash match error.");
    return FSM_ERR_KEY_MISMATCH;
  }
  uint64_t cipherEnd = size - w;
  uint32_t plain = tail.u32(72);
  // Another writer may leave a longer cipher area than the length needs; only
  // the plain length is read. A length past the cipher end cannot be read at
  // all: the file opens with its size, every read fails and nothing is written.
  if (plain > cipherEnd) {
    TLOG(DIAG_LEVEL_ERR, "FSM_Tool_ParseFile => damaged tail: plain<%u> cipher end<%llu>", plain,
         static_cast<unsigned long long>(cipherEnd));
    h->disk.unreadable = true;
  }
  c.plainLength = plain;
  c.cipherEnd = uint32_t(cipherEnd);
  c.position = 0;
  h->disk.size = size;
  h->disk.tail = tail.bytes;
  h->disk.tailKnown = w == FSM_TAIL_LEN;
  return 0;
}

// A start marker near the end of a file without a valid tail means a store
// file whose tail was damaged (a torn write, a bad truncation): converting it
// would encrypt cipher text a second time, so it is refused instead.
bool LooksLikeLostTail(const FSM_FileDriver* drv, FSM_FileHandle* h, uint64_t size) {
  static constexpr char kStart[8] = {'<', 's', 't', 'a', 'r', 't', '>', 0};
  uint64_t span = std::min<uint64_t>(size, 2 * FSM_TAIL_LEN + kFsmBlock);
  std::vector<uint8_t> tailArea(span);
  size_t got = 0;
  if (drv->seek(h, int64_t(size - span), 0) != 0) return false;
  int rc = drv->read(h, tailArea.data(), span, &got);
  if (rc != 0 && rc != FSM_EOF) return false;
  for (size_t i = 0; i + 8 <= got; ++i)
    if (std::memcmp(&tailArea[i], kStart, 8) == 0) return true;
  return false;
}

}  // namespace

namespace {

// The MD5 of the steady key's AES half, for one key generation.
bool SteadyKeyDigest(uint8_t out[16]) {
  static std::mutex lock;
  static uint64_t generation = 0;
  static uint8_t digest[16];
  static bool known = false;
  uint64_t g = FsmSteadyKeyGeneration();
  std::lock_guard l(lock);
  if (!known || generation != g) {
    uint8_t key[64];
    if (FSM_GetSteadyKey(key) != 0) return false;
    FsmMd5(key, 32, digest);
    FsmWipe(key, sizeof key);
    generation = g;
    known = true;
  }
  std::memcpy(out, digest, 16);
  return true;
}

// Whether the file's writer is this application (or none is recorded), so
// that the security-level rule lets the open through without a look-up.
bool OwnOrNoWriter(const FsmTail& tail) {
  FSM_Hooks hooks = FsmHooks();
  if (hooks.getAppSecLevel == nullptr || hooks.getAppId == nullptr || tail.bytes[8] == 0) return true;
  char* id = hooks.getAppId();
  if (id == nullptr) return true;
  uint8_t mine[20];
  std::string_view parts[] = {id};
  FsmSha1(parts, mine);
  std::free(id);
  return std::memcmp(mine, &tail.bytes[8], 20) == 0;
}

// Plain sizes read from tails, by disk path, with what the file looked like
// then. A file whose inode, size and both times still match has not been
// written since, as long as its change time lay clearly before the reading:
// any later change stamps a later time (the file times come from a clock
// that may lag real time by a tick, never by a second). So, as git does for
// its index, a file changed within the second before it was read is read
// again next time.
struct TailSizes {
  struct Entry {
    uint64_t dev, ino, size;
    int64_t mtimeNs, ctimeNs;
    uint64_t generation;
    uint32_t plain;
  };
  std::mutex lock;
  std::unordered_map<std::string, Entry> entries;
};
constexpr size_t kTailSizesBound = 8192;
constexpr int64_t kRacyNs = 1000000000;

TailSizes& Sizes() {
  static TailSizes& t = *new TailSizes;  // never destroyed: stores may run at exit
  return t;
}

int64_t Ns(const timespec& t) { return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec; }

bool SameFile(const TailSizes::Entry& e, const struct stat& s, uint64_t generation) {
  return e.dev == uint64_t(s.st_dev) && e.ino == uint64_t(s.st_ino) &&
         e.size == uint64_t(s.st_size) && e.mtimeNs == Ns(s.st_mtim) && e.ctimeNs == Ns(s.st_ctim) &&
         e.generation == generation;
}

void FillStat(const struct stat& s, uint32_t plain, FSM_FileStat* st) {
  st->mode = uint16_t(s.st_mode);
  st->ctime = uint32_t(s.st_ctime);
  st->mtime = uint32_t(s.st_mtime);
  st->atime = uint32_t(s.st_atime);
  st->size = plain;
}

}  // namespace

// The store's stat needs the plain size, which only the tail holds. A full
// open would also resolve older codings, roll back an interrupted write and
// convert a plain file; none of that changes what the tail of a file under
// the steady key says: a torn write leaves either no tail at the end (the
// full open then takes over), the old tail (the size the rollback restores)
// or the whole new one (a write that completed).
int FsmQuickStat(const char* path, FSM_FileStat* st) {
  char disk[FSM_PATH_MAX];
  int kind = 0;
  if (FSM_Tool_TreatFolderEncEx(path, disk, sizeof disk, &kind, 0, kKeyTypeSteady) != 0) return 1;
  uint64_t generation = FsmSteadyKeyGeneration();
  struct stat s;
  TailSizes& sizes = Sizes();
  TailSizes::Entry known{};
  bool remembered = false;
  {
    std::lock_guard l(sizes.lock);
    auto it = sizes.entries.find(disk);
    if (it != sizes.entries.end()) {
      known = it->second;
      remembered = true;
    }
  }
  // A size remembered for this path needs only the file's stat to be used.
  if (remembered) {
    if (::stat(disk, &s) != 0 || !S_ISREG(s.st_mode)) return 1;
    if (SameFile(known, s, generation)) {
      FillStat(s, known.plain, st);
      return 0;
    }
  }
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  int fd = ::open(disk, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return 1;
  FsmTail tail;
  bool ok = ::fstat(fd, &s) == 0 && S_ISREG(s.st_mode) && s.st_size >= off_t(FSM_TAIL_LEN) &&
            s.st_size < off_t(UINT32_MAX - FSM_TAIL_LEN);
  if (ok) {
    uint32_t w = FsmTailWindow(uint64_t(s.st_size));
    uint8_t window[FSM_TAIL_LEN + kFsmBlock];
    ok = ::pread(fd, window, w, s.st_size - w) == ssize_t(w) &&
         FsmFindTail(std::span<const uint8_t>(window, w), &tail);
  }
  ::close(fd);
  uint8_t digest[16];
  if (!ok || tail.u32(68) != 16 || !SteadyKeyDigest(digest) ||
      std::memcmp(digest, &tail.bytes[52], 16) != 0 || !OwnOrNoWriter(tail))
    return 1;
  FillStat(s, tail.u32(72), st);
  if (Ns(s.st_ctim) < Ns(now) - kRacyNs && Ns(s.st_mtim) < Ns(now) - kRacyNs) {
    std::lock_guard l(sizes.lock);
    if (sizes.entries.size() >= kTailSizesBound) sizes.entries.clear();
    sizes.entries[disk] = {uint64_t(s.st_dev), uint64_t(s.st_ino), uint64_t(s.st_size),
                           Ns(s.st_mtim), Ns(s.st_ctim), generation, tail.u32(72)};
  }
  return 0;
}

FSM_FileHandle* FsmNewHandle(const FSM_FileDriver* drv) {
  size_t size = std::max(drv->handleSize(), sizeof(FSM_FileHandle));
  void* mem = ::operator new(size, std::nothrow);
  if (mem == nullptr) return nullptr;
  std::memset(mem, 0, size);
  return new (mem) FSM_FileHandle{};
}

FSM_OpenMode FsmMakeMode(const char* stdioMode, int flags, uint32_t perms) {
  FSM_OpenMode m{};
  std::snprintf(m.stdioMode, sizeof m.stdioMode, "%s", stdioMode ? stdioMode : "");
  m.flags = flags;
  m.perms = perms;
  return m;
}

int FsmFsyncParentDir(const std::string& path) {
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return FSM_ERR_SYSTEM;
  int rc = ::fsync(fd);
  ::close(fd);
  return rc == 0 ? 0 : FSM_ERR_SYSTEM;
}

int FsmConvertPlain(const FSM_FileDriver* drv, FSM_FileHandle* h, const char* diskPath,
                    uint64_t size) {
  if (size > UINT32_MAX - kConvertChunk - FSM_TAIL_LEN) return FSM_ERR_PARAM;
  std::string tmp = FsmConvertPath(diskPath);
  FSM_FileHandle* t = FsmNewHandle(drv);
  if (t == nullptr) return FSM_ERR_NOMEM;
  FSM_OpenMode m = FsmMakeMode("wb+", O_RDWR | O_CREAT | O_TRUNC, 0600);
  int rc = drv->open(t, tmp.c_str(), &m);
  if (rc != 0) {
    FsmFreeHandle(drv, t);
    return rc;
  }
  t->ctx.encrypted = 1;
  t->ctx.active = h->ctx.active;
  t->disk.noJournal = true;  // a scratch copy: a crash just leaves the plain file
  std::vector<uint8_t> chunk(kConvertChunk);
  for (uint64_t off = 0; rc == 0 && off < size;) {
    size_t got = 0;
    rc = drv->seek(h, int64_t(off), 0);
    if (rc == 0) rc = drv->read(h, chunk.data(), kConvertChunk, &got);
    if (rc == FSM_EOF) rc = 0;
    if (rc != 0) break;
    if (got == 0) break;
    uint32_t w = 0;
    rc = FSM_WriteFile(drv, t, chunk.data(), uint32_t(got), &w);
    off += got;
  }
  FsmWipe(chunk.data(), chunk.size());
  if (rc == 0 && t->ctx.plainLength != size) rc = FSM_ERR_SHORT;
  if (rc == 0 && FsmSyncOnClose()) rc = drv->sync(t);
  if (rc == 0 && ::rename(tmp.c_str(), diskPath) != 0) rc = FSM_ERR_SYSTEM;
  if (rc != 0) {
    drv->close(t);
    FsmFreeHandle(drv, t);
    ::unlink(tmp.c_str());
    return rc;
  }
  if (FsmSyncOnClose()) FsmFsyncParentDir(diskPath);
  // The converted file replaces the original under the caller's handle.
  int32_t append = h->ctx.append;
  drv->close(h);
  h->backend = t->backend;
  h->ctx = t->ctx;
  h->ctx.append = append;
  h->ctx.position = 0;
  h->ctx.dirty = 0;
  h->disk.size = t->disk.size;
  h->disk.tail = t->disk.tail;
  h->disk.tailKnown = t->disk.tailKnown;
  t->backend = 0;
  FsmFreeHandle(drv, t);
  return 0;
}

int FsmOpenCore(const FSM_FileDriver* drv, const char* disk, const FSM_OpenMode* mode,
                FSM_KeyInfo* info, FSM_FileHandle** out) {
  FSM_FileHandle* h = FsmNewHandle(drv);
  if (h == nullptr) return FSM_ERR_NOMEM;
  FSM_FileContext& c = h->ctx;
  int rc;
  if (info->fileKind == kFileKindPlain) {
    rc = drv->open(h, disk, mode);
    if (rc != 0) {
      FsmFreeHandle(drv, h);
      return rc;
    }
    uint64_t pos = 0, size = 0;
    rc = drv->tell(h, &pos);
    if (rc == 0) rc = drv->fileSize(h, &size);
    if (rc == 0 && size > UINT32_MAX) rc = FSM_ERR_PARAM;
    c.encrypted = 0;
    c.position = uint32_t(std::min<uint64_t>(pos, size));
    c.plainLength = c.cipherEnd = uint32_t(size);
  } else {
    // The caller has undone an interrupted write already (FsmRecover).
    h->disk.path = disk;
    FSM_OpenMode m2{};
    rc = drv->translateAccessMode(mode, &m2);
    if (rc == 0) rc = drv->open(h, disk, &m2);
    if (rc != 0) {
      FsmFreeHandle(drv, h);
      return rc;
    }
    c.encrypted = 1;
    rc = drv->translateAppendMode(h, disk, mode);
    uint64_t size = 0;
    if (rc == 0) rc = drv->fileSize(h, &size);
    if (rc == 0 && size >= UINT32_MAX - FSM_TAIL_LEN) rc = FSM_ERR_PARAM;
    if (rc == 0 && size == 0) {
      if (info->keyState == 1) {
        ApplyRequestKey(c, *info);
      } else {
        rc = ApplyNewestKey(c);
      }
      c.active.keyType = kKeyTypeSteady;
      c.cipherEnd = c.plainLength = c.position = 0;
    } else if (rc == 0) {
      rc = size >= FSM_TAIL_LEN ? OpenExisting(drv, h, *info, size) : FSM_ERR_NO_TAIL;
      if (rc == FSM_ERR_NO_TAIL && LooksLikeLostTail(drv, h, size)) {
        TLOG(DIAG_LEVEL_ERR, "FSM_OpenFile => tail marker without a valid tail: not converting");
        rc = FSM_ERR_SHORT;
      }
      if (rc == FSM_ERR_NO_TAIL) {
        rc = info->keyState == 1 ? (ApplyRequestKey(c, *info), 0) : ApplyNewestKey(c);
        if (rc == 0) rc = FsmConvertPlain(drv, h, disk, size);
      }
    }
    if (rc == 0 && info->opClass != 0) c.dirty = 1;
  }
  if (rc != 0) {
    if (h->backend != 0) drv->close(h);
    FsmFreeHandle(drv, h);
    return rc;
  }
  *out = h;
  return 0;
}

int FSM_OpenFile(const FSM_FileDriver* drv, const char* path, const FSM_OpenMode* mode,
                 FSM_FileHandle** out) {
  if (out) *out = nullptr;
  if (!drv || !path || !mode || !out) return FSM_ERR_PARAM;
  size_t len = std::strlen(path);
  const char* slash = std::strrchr(path, '/');
  const char* name = slash ? slash + 1 : path;
  if (*name == '\0' || len > FSM_PATH_MAX) {
    TLOG(DIAG_LEVEL_ERR, "FSM_Tool_PickFileName: no name or pcPath len more than 512.");
    return FSM_ERR_PARAM;
  }
  size_t nameLen = std::strlen(name);
  if (len - nameLen + FsmEncodedNameLength(uint32_t(nameLen)) >= FSM_PATH_MAX) {
    TLOG(DIAG_LEVEL_ERR, "FSM_OpenFile error: path len is more than 512.");
    return FSM_ERR_PARAM;
  }
  FSM_KeyInfo info;
  info.opClass = uint8_t(drv->operationClass(mode));
  std::string disk;
  int rc = FsmResolveOpenPath(path, &info, &disk);
  if (rc == 0 && info.fileKind == kFileKindPlain && info.opClass != 0) {
    TLOG(DIAG_LEVEL_ERR, "FSM_Tool_TreatFolderKeyInfoNew =>  do not permit to creat white file ");
    rc = FSM_ERR_PLAIN_CREATE;
  }
  // An interrupted write is undone before anything reads or truncates the
  // file: the tail the level rule reads is that of the last complete write.
  if (rc == 0 && info.fileKind != kFileKindPlain) rc = FsmRecover(disk);
  if (rc == 0) rc = CheckSecurityLevel(disk);
  if (rc == 0 && info.entryKind == kEntryDir) rc = FSM_ERR_IS_DIR;
  if (rc == 0) {
    bool existed = ::access(disk.c_str(), F_OK) == 0;
    rc = FsmOpenCore(drv, disk.c_str(), mode, &info, out);
    // A file this open created is removed again.
    if (rc != 0 && !existed && drv->isCreateMode(mode)) ::unlink(disk.c_str());
  }
  FsmWipe(info.key, sizeof info.key);
  if (rc != 0) {
    // An absent file is the first use of it: said, not an error. The
    // caller reads errno after us.
    const int e = errno;
    TLOG(rc == FSM_ERR_SYSTEM && e == ENOENT ? DIAG_LEVEL_NOTICE : DIAG_LEVEL_ERR,
         "FSM_OpenFile => [ERROR] fname<%s> handle<%p> err<%d>", path, static_cast<void*>(nullptr), rc);
    errno = e;
  }
  return rc;
}
