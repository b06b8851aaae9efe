// Directory back end: path operations and folder listing over POSIX calls.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "base/diagnose/log.h"
#include "security/fsm/fsm_priv.h"

// Puts POSIX path and folder calls behind a table of functions, so the rest of the store can work
// with any back end of the same shape. Failures come back as FSM_ERR codes, and most are logged
// with errno first. A listing handle is allocated with FsmNewDirHandle, opened, read until a
// nonzero code, closed and only then deleted, because deleting it does not close the stream. The
// decode flag travels in the handle but the table's functions do not look at it.
struct FSM_DirHandle {
  DIR* dir = nullptr;
  int decode = 0;
};

namespace {

int CreateDir(const char* path) {
  if (!path) return FSM_ERR_PARAM;
  // An existing folder counts as success. EEXIST is also what mkdir reports for a plain file of
  // that name, so stat has to confirm a folder.
  if (::mkdir(path, 0777) == 0 || errno == EEXIST) {
    struct stat st;
    if (::stat(path, &st) == 0 && S_ISDIR(st.st_mode)) return 0;
  }
  TLOG(DIAG_LEVEL_ERR, "libcMkdir => mkdir[%d]: path<%s>", errno, path);
  return FSM_ERR_SYSTEM;
}

int Rename(const char* a, const char* b) {
  if (!a || !b) return FSM_ERR_PARAM;
  if (::rename(a, b) == 0) return 0;
  TLOG(DIAG_LEVEL_ERR, "libcRename => rename[%d]: old<%s>, new<%s>", errno, a, b);
  return FSM_ERR_SYSTEM;
}

int Remove(const char* path) {
  if (!path) return FSM_ERR_PARAM;
  if (std::remove(path) == 0) return 0;
  TLOG(DIAG_LEVEL_ERR, "libcRemove => remove[%d]: path<%s>", errno, path);
  return FSM_ERR_SYSTEM;
}

int Access(const char* path, int mode) {
  if (!path) return FSM_ERR_PARAM;
  return ::access(path, mode) == 0 ? 0 : FSM_ERR_SYSTEM;
}

int Stat(const char* path, FSM_FileStat* out) {
  if (!path || !out) return FSM_ERR_PARAM;
  struct stat st;
  if (::stat(path, &st) != 0) return FSM_ERR_SYSTEM;
  out->mode = uint16_t(st.st_mode);
  out->ctime = uint32_t(st.st_ctime);
  out->mtime = uint32_t(st.st_mtime);
  out->atime = uint32_t(st.st_atime);
  // With a 64-bit off_t, sizes from 2 GiB up are reported as 0: 2147483647 is kept, 2147483648
  // becomes 0.
  out->size = st.st_size >= (off_t(1) << 31) ? 0 : uint32_t(st.st_size);
  return 0;
}

size_t DirHandleSize() { return sizeof(FSM_DirHandle); }
void* ListingContext(FSM_DirHandle* h) { return h; }

int OpenDir(FSM_DirHandle* h, const char* path) {
  if (!h || !path) return FSM_ERR_PARAM;
  h->dir = ::opendir(path);
  if (h->dir == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "linuxOpendir => opendir[%d]: path<%s>", errno, path);
    return FSM_ERR_SYSTEM;
  }
  return 0;
}

int ReadDir(FSM_DirHandle* h, FSM_DirEntry* e) {
  if (!h || !e || !h->dir) return FSM_ERR_PARAM;
  // readdir returns null both at the end and on failure, and only a changed errno tells them
  // apart, so it is cleared first.
  errno = 0;
  struct dirent* d = ::readdir(h->dir);
  if (d == nullptr) return errno == 0 ? FSM_EOF : FSM_ERR_SYSTEM;
  std::snprintf(e->name, sizeof e->name, "%s", d->d_name);
  e->type = d->d_type == DT_REG ? FSM_DIRENT_FILE : d->d_type == DT_DIR ? FSM_DIRENT_DIR
                                                                         : FSM_DIRENT_OTHER;
  return 0;
}

int CloseDir(FSM_DirHandle* h) {
  if (!h || !h->dir) return FSM_ERR_ALIGN;
  int rc = ::closedir(h->dir);
  h->dir = nullptr;
  return rc == 0 ? 0 : FSM_ERR_SYSTEM;
}

constexpr FSM_DirDriver kDirDriver = {CreateDir, Rename,  Remove,  Access,  Stat,
                                      DirHandleSize, ListingContext, OpenDir, ReadDir, CloseDir};

}  // namespace

const FSM_DirDriver* FSM_GetDirDriver(void) { return &kDirDriver; }

FSM_DirHandle* FsmNewDirHandle() { return new (std::nothrow) FSM_DirHandle{}; }
void FsmDeleteDirHandle(FSM_DirHandle* h) { delete h; }
void FsmSetDirDecode(FSM_DirHandle* h, int on) { h->decode = on; }
int FsmDirDecode(const FSM_DirHandle* h) { return h->decode; }
