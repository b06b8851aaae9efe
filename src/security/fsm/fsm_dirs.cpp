// Directory operations of the store: folders keep plain names, file names are
// coded. Listings decode the names of store files.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "base/diagnose/log.h"
#include "security/fsm/fsm_priv.h"

namespace {

// Turns the plain paths callers use into paths on disk and hands them to a driver table, while
// listings go the other way and turn coded names back into plain ones. Operations on existing
// entries first call FsmResolveExisting, which also tells files from folders, since only files
// have coded names and journals. Whole trees are removed using raw names from the driver, without
// decoding. A listing handle must go through FSM_OpenDir, FSM_ReadDir and FSM_CloseDir in that
// order, because the first allocates it and the last frees it.
bool IsDirPath(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A listed name that decodes and re-encodes to itself is a store name;
// anything else (a plain name that merely looks coded) is shown as it is.
bool DecodeListedName(const char* name, std::string* out) {
  uint32_t n = uint32_t(std::strlen(name));
  // Rejects impossible lengths before the cache or key is touched: a name of 10 characters fails,
  // as 10 % 4 is 2.
  if (n == 0 || n % 4 != 0 || FSM_Tool_Base64DecodeLen(n) % 16 > 2) return false;
  bool coded = false;
  // The cache remembers both answers, so a hit may also mean that the name is known not to be
  // coded.
  if (FsmCachedDecoding(name, out, &coded)) return coded;
  // Read before the key is fetched, so a result is not filed under a generation newer than the key
  // it was worked out with.
  uint64_t generation = FsmSteadyKeyGeneration();
  uint8_t key[64];
  // Without a key nothing is remembered, so a later listing tries this name again.
  if (FSM_GetSteadyKey(key) != 0) return false;
  std::string plain, again;
  bool ok = FsmDecodeName(name, key, &plain) == 0 && !plain.empty() &&
            plain.find('/') == std::string::npos && FsmEncodeName(plain, key, &again) == 0 &&
            again == name;
  FsmWipe(key, sizeof key);
  if (ok) {
    FsmRememberCoding(generation, plain, name);
    *out = plain;
  } else {
    FsmRememberNotCoded(generation, name);
  }
  return ok;
}

// Deletes depth first and stops at the first error, so whatever was removed before it stays
// removed. The limit lets depths 0 to 64 through and refuses 65.
int RemoveTree(const FSM_DirDriver* drv, const std::string& path, int depth) {
  if (depth > 64) return FSM_ERR_DEPTH;
  // Files, links and empty folders go here without a listing. Only when this fails is the path
  // opened as a folder.
  if (drv->remove(path.c_str()) == 0) return 0;
  FSM_DirHandle* h = FsmNewDirHandle();
  if (h == nullptr) return FSM_ERR_NOMEM;
  int rc = drv->openDir(h, path.c_str());
  if (rc != 0) {
    FsmDeleteDirHandle(h);
    return rc;
  }
  FSM_DirEntry e;
  // All names are collected and the handle closed before anything is deleted. This keeps the
  // listing undisturbed and holds one folder open at a time, however deep the recursion goes.
  std::vector<std::pair<std::string, bool>> entries;
  while (drv->readDir(h, &e) == 0) {
    if (std::strcmp(e.name, ".") == 0 || std::strcmp(e.name, "..") == 0) continue;
    entries.emplace_back(path + "/" + e.name, e.type == FSM_DIRENT_DIR);
  }
  drv->closeDir(h);
  FsmDeleteDirHandle(h);
  for (auto& [p, dir] : entries) {
    rc = dir ? RemoveTree(drv, p, depth + 1) : drv->remove(p.c_str());
    if (rc != 0) return rc;
  }
  return drv->remove(path.c_str());
}

}  // namespace

int FSM_CreateDir(const FSM_DirDriver* drv, const char* path) {
  if (!drv || !path || !*path) return FSM_ERR_PARAM;
  return drv->createDir(path);
}

int FSM_CreateDirEx(const FSM_DirDriver* drv, const char* path) {
  if (!drv || !path || !*path || std::strlen(path) >= FSM_PATH_MAX) return FSM_ERR_PARAM;
  std::string p(path);
  // Creates missing parents from the top down. Starting at 1 skips a leading slash: for "/a/b" the
  // loop handles "/a", and the call after it creates "/a/b".
  for (size_t i = 1; i < p.size(); ++i) {
    if (p[i] != '/') continue;
    std::string prefix = p.substr(0, i);
    if (drv->access(prefix.c_str(), F_OK) != 0) {
      int rc = drv->createDir(prefix.c_str());
      if (rc != 0) return rc;
    }
  }
  return drv->createDir(path);
}

int FSM_Rename(const FSM_DirDriver* drv, const char* oldPath, const char* newPath) {
  if (!drv || !oldPath || !newPath) return FSM_ERR_PARAM;
  std::string from, to;
  bool isFile = false;
  int rc = FsmResolveExisting(oldPath, &from, &isFile);
  if (rc != 0) return rc;
  // A file's new name must be coded like its old one, while a folder's new name is used as given.
  if (isFile) {
    char buf[FSM_PATH_MAX];
    int kind = 0;
    rc = FSM_Tool_TreatFolderEncEx(newPath, buf, sizeof buf, &kind, 0, kKeyTypeSteady);
    // Only negative values are errors here, unlike the other calls, where any nonzero code is.
    if (rc < 0) return rc;
    to = buf;
    // An interrupted write is undone under the old name: its journal is named
    // after it.
    rc = FsmRecover(from);
    if (rc != 0) return rc;
  } else {
    to = newPath;
  }
  return drv->rename(from.c_str(), to.c_str());
}

int FSM_Remove(const FSM_DirDriver* drv, const char* path, int audit) {
  if (!drv || !path) return FSM_ERR_PARAM;
  std::string disk;
  bool isFile = false;
  int rc = FsmResolveExisting(path, &disk, &isFile);
  if (rc != 0) return rc;
  TLOG(DIAG_LEVEL_DEBUG, "FSM_Remove => TreatFolderEncEx[OK]:  path<%s>", disk.c_str());
  // Must run before the removal, while the file's size can still be read. A failed stat is audited
  // as size 0.
  if (audit && isFile) {
    struct stat st;
    long size = ::stat(disk.c_str(), &st) == 0 ? long(st.st_size) : 0;
    FsmAudit(3, path, size);
  }
  rc = drv->remove(disk.c_str());
  // The journal goes only once the file is gone: if the removal fails, the file may still need it
  // for recovery.
  if (rc == 0 && isFile) FsmDropJournal(disk);
  return rc;
}

// Uses two drivers: listDrv walks and deletes a folder's tree, drv removes anything else through
// FSM_Remove.
int FSM_RemoveDir(const FSM_DirDriver* drv, const FSM_DirDriver* listDrv, const char* path,
                  int audit) {
  if (!drv || !listDrv || !path || !*path) return FSM_ERR_PARAM;
  if (IsDirPath(path)) return RemoveTree(listDrv, path, 0);
  return FSM_Remove(drv, path, audit);
}

int FSM_Access(const FSM_DirDriver* drv, const char* path, int mode) {
  if (!drv || !path) return FSM_ERR_PARAM;
  std::string disk;
  bool isFile = false;
  int rc = FsmResolveExisting(path, &disk, &isFile);
  return rc != 0 ? rc : drv->access(disk.c_str(), mode);
}

int FSM_GetStat(const FSM_DirDriver* drv, const char* path, FSM_FileStat* st) {
  if (!drv || !path || !st) return FSM_ERR_PARAM;
  std::string disk;
  bool isFile = false;
  int rc = FsmResolveExisting(path, &disk, &isFile);
  return rc != 0 ? rc : drv->stat(disk.c_str(), st);
}

int FSM_OpenDir(const FSM_DirDriver* drv, const char* path, FSM_DirHandle** out) {
  if (out) *out = nullptr;
  if (!drv || !path || !out) return FSM_ERR_PARAM;
  if (*path == '\0') return FSM_ERR_ALIGN;
  FSM_DirHandle* h = FsmNewDirHandle();
  if (h == nullptr) return FSM_ERR_NOMEM;
  int rc = drv->openDir(h, path);
  if (rc != 0) {
    FsmDeleteDirHandle(h);
    return rc;
  }
  // Turns on name decoding for this handle. RemoveTree opens its handles without it, as it needs
  // names as they are on disk.
  FsmSetDirDecode(h, 1);
  *out = h;
  return 0;
}

int FSM_ReadDir(const FSM_DirDriver* drv, FSM_DirHandle* h, FSM_DirEntry* entry) {
  if (!drv || !h || !entry) return FSM_ERR_PARAM;
  int rc;
  // Journals and conversion scratch files are the store's own: never listed.
  do rc = drv->readDir(h, entry);
  while (rc == 0 && entry->type != FSM_DIRENT_DIR && FsmIsRecoveryName(entry->name));
  if (rc != 0) return rc;
  if (!FsmDirDecode(h) || entry->type == FSM_DIRENT_DIR || std::strcmp(entry->name, ".") == 0 ||
      std::strcmp(entry->name, "..") == 0)
    return 0;
  std::string plain;
  if (DecodeListedName(entry->name, &plain))
    std::snprintf(entry->name, sizeof entry->name, "%s", plain.c_str());
  return 0;
}

// The handle is freed and the caller's pointer cleared even when closing fails, so the call must
// not be repeated on an error.
int FSM_CloseDir(const FSM_DirDriver* drv, FSM_DirHandle** h) {
  if (!drv || !h || !*h) return FSM_ERR_PARAM;
  int rc = drv->closeDir(*h);
  FsmDeleteDirHandle(*h);
  *h = nullptr;
  return rc;
}

// Returns 0 on success and 1 on failure, not FSM_ERR codes. A path that lstat cannot find counts
// as already cleaned.
int KVY_API_FileCleanDir(const char* path) {
  if (path == nullptr) return 1;
  struct stat st;
  if (::lstat(path, &st) != 0) return 0;
  // The extra 32 bytes hold the underscore, up to 20 digits of a 64-bit time and the terminator.
  char moved[FSM_PATH_MAX + 32];
  std::snprintf(moved, sizeof moved, "%s_%lu", path, static_cast<unsigned long>(std::time(nullptr)));
  // Renaming first frees the original name at once, before the slower delete: "/a/b" at time 1000
  // becomes "/a/b_1000". If the delete then fails, the remains stay under the new name.
  if (::rename(path, moved) != 0) {
    TLOG(DIAG_LEVEL_ERR, "Mavlen_CleanAllFiles failed, failed rename %s to %s", path, moved);
    return 1;
  }
  if (RemoveTree(FSM_GetDirDriver(), moved, 0) != 0) {
    TLOG(DIAG_LEVEL_ERR, "Mavlen_CleanAllFiles failed, acPath = %s", moved);
    return 1;
  }
  return 0;
}

int KVY_API_HandleupgradeExcludePath(const char*, const char*) { return 0; }
