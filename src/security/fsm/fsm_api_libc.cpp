// stdio-like entry points over the stream back end. Each checks that the store
// is initialised, calls the engine and leaves a failure code in the calling
// thread's last error.
#include <cerrno>
#include <cstring>

#include "base/diagnose/log.h"
#include "security/fsm/fsm_priv.h"

namespace {

// Gives the engine's stream back end the manners of stdio: byte counts become item counts, and
// engine codes become null, 0 or -1. The engine is told the driver on every call, so a handle
// opened here must stay with these calls and not go to the descriptor-like ones. Path operations
// use the directory driver instead. FSM_LibcGetSize and FSM_LibcStat are built on the open, size
// and close steps, because the plain length is known only through an opened file.
const FSM_FileDriver* LibcDrv() { return FSM_GetLibcFileDriver(); }


}  // namespace

FSM_FileHandle* FSM_LibcOpenFile(const char* path, const char* mode) {
  if (!FsmReady()) return nullptr;
  // stdioMode holds 16 bytes, so 15 characters and the terminator are the most that fit.
  if (path == nullptr || mode == nullptr || std::strlen(mode) > 15) {
    TLOG(DIAG_LEVEL_ERR, "FSM_LibcOpenFile:param err");
    FSM_SetErrNo(FSM_ERR_PARAM);
    return nullptr;
  }
  FSM_OpenMode m = FsmMakeMode(mode, 0, 0);
  FSM_FileHandle* h = nullptr;
  const int rc = FSM_OpenFile(LibcDrv(), path, &m, &h);
  // Saved at once because the error handling and logging below may change errno. The value
  // separates a missing file, logged only as a notice, from other failures, and is restored for
  // the caller.
  const int e = errno;
  if (FsmFail(rc) != 0) {
    TLOG(rc == FSM_ERR_SYSTEM && e == ENOENT ? DIAG_LEVEL_NOTICE : DIAG_LEVEL_ERR,
         "FSM_LibcOpenFile:FSM_OpenFile failed[%s]", path);
    errno = e;
    return nullptr;
  }
  return h;
}

size_t FSM_LibcFread(void* buffer, size_t itemSize, size_t count, FSM_FileHandle* h) {
  if (!FsmReady() || !buffer || !h || itemSize == 0) return 0;
  size_t total = itemSize * count;
  // Dividing back detects an overflowed product. A count of 0 skips the division and is refused by
  // the next check.
  if (count != 0 && total / count != itemSize) return FsmFail(FSM_ERR_PARAM), 0;
  if (total == 0 || total > UINT32_MAX) return FsmFail(FSM_ERR_PARAM), 0;
  uint32_t got = 0;
  int rc = FSM_ReadFile(LibcDrv(), h, buffer, uint32_t(total), &got);
  if (rc != 0) {
    FsmFail(rc);
    return 0;
  }
  // A partly read item counts as a whole one: 10 bytes with an item size of 4 give 3, where fread
  // would give 2.
  return got / itemSize + (got % itemSize ? 1 : 0);
}

size_t FSM_LibcFwrite(const void* buffer, size_t itemSize, size_t count, FSM_FileHandle* h) {
  if (!FsmInitialised()) {
    TLOG(DIAG_LEVEL_ERR, " Param Error!!");
    FSM_SetErrNo(FSM_ERR_NOT_INIT);
    return 0;
  }
  if (h == nullptr) return TLOG(DIAG_LEVEL_ERR, " File handle is null!"), FsmFail(FSM_ERR_PARAM), 0;
  if (buffer == nullptr) return TLOG(DIAG_LEVEL_ERR, " pucInBuf is null!"), FsmFail(FSM_ERR_PARAM), 0;
  if (itemSize == 0) return TLOG(DIAG_LEVEL_ERR, " Block size is 0!"), FsmFail(FSM_ERR_PARAM), 0;
  size_t total = itemSize * count;
  // The earlier check for an item size of 0 keeps this division valid.
  if (total == 0 || total / itemSize != count || total > UINT32_MAX) return FsmFail(FSM_ERR_PARAM), 0;
  uint32_t w = 0;
  int rc = FSM_WriteFile(LibcDrv(), h, buffer, uint32_t(total), &w);
  if (rc != 0) {
    TLOG(DIAG_LEVEL_ERR, "Write Error : %d!!!", rc);
    FsmFail(rc);
    return 0;
  }
  return w / itemSize + (w % itemSize ? 1 : 0);
}

// Reads a block of up to size - 1 bytes, keeps the first line with its newline and seeks back over
// the rest. Returns the line's length, or 0 on failure or end of file. A size below 2 has no room
// for a character and a terminator.
int FSM_LibcReadline(char* buffer, int size, FSM_FileHandle* h) {
  if (!FsmReady() || !buffer || !h || size < 2) return 0;
  uint32_t got = 0;
  int rc = FSM_ReadFile(LibcDrv(), h, buffer, uint32_t(size - 1), &got);
  buffer[size - 1] = '\0';
  if (rc != 0) {
    FsmFail(rc);
    TLOG(DIAG_LEVEL_DEBUG, "kvy_readline => [ERROR] err<%d>, read<%d>", rc, int(got));
    return 0;
  }
  buffer[got] = '\0';
  void* nl = std::memchr(buffer, '\n', got);
  if (nl == nullptr) {
    TLOG(DIAG_LEVEL_DEBUG, "kvy_readline => do not find enter");
    return int(got);
  }
  uint32_t len = uint32_t(static_cast<char*>(nl) - buffer) + 1;
  // Whence 1 is relative to the current position. With "ab\ncdef" and a size of 8, got is 7 and
  // len is 3, so the seek is -4 and the next read starts at "c".
  FSM_SeekFile(LibcDrv(), h, 1, int64_t(len) - int64_t(got));
  buffer[len] = '\0';
  return int(len);
}

int FSM_LibcFseek(FSM_FileHandle* h, long offset, int whence) {
  if (!FsmReady()) return -1;
  if (h == nullptr) return FsmFail(FSM_ERR_PARAM), -1;
  return FsmFail(FSM_SeekFile(LibcDrv(), h, whence, offset)) == 0 ? 0 : -1;
}

long FSM_LibcFtell(FSM_FileHandle* h) {
  if (!FsmReady()) return -1;
  uint32_t pos = 0;
  return FsmFail(FSM_TellFile(LibcDrv(), h, &pos)) == 0 ? long(pos) : -1;
}

int FSM_LibcCloseFile(FSM_FileHandle* h) { return FsmCloseWith(LibcDrv(), h); }

int FSM_LibcMkdir(const char* path) {
  if (!FsmReady()) return -1;
  return FsmFail(FSM_CreateDir(FSM_GetDirDriver(), path)) == 0 ? 0 : -1;
}

int FSM_LibcRename(const char* oldPath, const char* newPath) {
  if (!FsmReady()) return -1;
  return FsmFail(FSM_Rename(FSM_GetDirDriver(), oldPath, newPath)) == 0 ? 0 : -1;
}

int FSM_LibcRemove(const char* path, int audit) {
  if (!FsmReady()) return -1;
  return FsmFail(FSM_Remove(FSM_GetDirDriver(), path, audit)) == 0 ? 0 : -1;
}

int FSM_LibcAccess(const char* path, int mode) {
  if (!FsmReady()) return -1;
  return FsmFail(FSM_Access(FSM_GetDirDriver(), path, mode)) == 0 ? 0 : -1;
}

long FSM_LibcGetSize(const char* path) {
  if (!FsmReady()) return -1;
  FSM_FileHandle* h = FSM_LibcOpenFile(path, "r");
  if (h == nullptr) return -1;
  uint32_t size = 0;
  // The outcome is kept before the close, whose own result does not alter what is returned.
  int rc = FsmFail(FSM_GetFileSize(LibcDrv(), h, &size));
  FSM_LibcCloseFile(h);
  return rc == 0 ? long(size) : -1;
}

int FSM_LibcStat(const char* path, FSM_FileStat* st) {
  if (!FsmReady()) return -1;
  // A quick answer saves the full route below, which opens the file to learn its size.
  if (path != nullptr && st != nullptr && FsmQuickStat(path, st) == 0) return 0;
  if (FsmFail(FSM_GetStat(FSM_GetDirDriver(), path, st)) != 0) return -1;
  if ((st->mode & 0170000) == 0040000) return 0;  // folders keep their own size
  long size = FSM_LibcGetSize(path);
  if (size < 0) return -1;
  // Replaces the size from FSM_GetStat, since the file on disk also carries block fill and the
  // tail.
  st->size = uint32_t(size);
  return 0;
}
