// Descriptor back end: the handle's back-end word is a file descriptor.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/diagnose/log.h"
#include "security/fsm/fsm_priv.h"

namespace {

// Implements the file driver table over a raw descriptor kept as an integer in the handle's
// backend word. LinuxOpen fills that word, the other calls read it back through Fd, and LinuxClose
// sets it to -1. Offsets here are raw file offsets; plain length, cipher blocks and tail are the
// business of the I/O engine above.
int Fd(FSM_FileHandle* h) { return int(intptr_t(h->backend)); }


int LinuxOpen(FSM_FileHandle* h, const char* path, const FSM_OpenMode* mode) {
  if (!h || !path || !mode) return FSM_ERR_PARAM;
  int fd = ::open(path, mode->flags | O_CLOEXEC, mode->perms);
  if (fd < 0) {
    // Logging may change errno, so it is saved and put back for the caller.
    int e = errno;
    TLOG(DIAG_LEVEL_ERR, "linuxOpenFile => open[%d]: path<%s>", e, path);
    errno = e;
    return FSM_ERR_SYSTEM;
  }
  h->backend = uintptr_t(intptr_t(fd));
  return 0;
}

int LinuxClose(FSM_FileHandle* h) {
  if (!h || Fd(h) < 0) return FSM_ERR_ALIGN;
  int rc = ::close(Fd(h));
  // Cleared whatever close returned, so a second call gets FSM_ERR_ALIGN instead of closing a
  // descriptor number that has since been reused.
  h->backend = uintptr_t(intptr_t(-1));
  return rc == 0 ? 0 : -1;
}

int LinuxTranslateAccess(const FSM_OpenMode* in, FSM_OpenMode* out) {
  if (!in || !out) return FSM_ERR_PARAM;
  *out = *in;
  // Writing needs read access too, because FSM_WriteFile reads old blocks back to encrypt them
  // again. O_WRONLY | O_CREAT becomes O_RDWR | O_CREAT.
  if ((in->flags & O_ACCMODE) == O_WRONLY) out->flags = (in->flags & ~O_ACCMODE) | O_RDWR;
  return 0;
}

int LinuxTranslateAppend(FSM_FileHandle* h, const char* path, const FSM_OpenMode* mode) {
  if (!h || !path || !mode) return FSM_ERR_PARAM;
  if ((mode->flags & O_APPEND) == 0) return 0;
  int flags = ::fcntl(Fd(h), F_GETFL);
  // With O_APPEND set, Linux sends every write to the end of the file, behind the tail, whatever
  // the offset. The flag moves into ctx.append, which makes FSM_WriteFile start at the plain
  // length instead.
  if (flags < 0 || ::fcntl(Fd(h), F_SETFL, flags & ~O_APPEND) != 0) return FSM_ERR_SYSTEM;
  h->ctx.append = 1;
  return 0;
}

int LinuxTell(FSM_FileHandle* h, uint64_t* off) {
  if (!h || !off) return FSM_ERR_PARAM;
  off_t v = ::lseek(Fd(h), 0, SEEK_CUR);
  if (v < 0) return FSM_ERR_SYSTEM;
  *off = uint64_t(v);
  return 0;
}

int LinuxSeek(FSM_FileHandle* h, int64_t off, int whence) {
  if (!h) return FSM_ERR_PARAM;
  static constexpr int kWhence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
  if (whence < 0 || whence > 2) return FSM_ERR_ALIGN;
  return ::lseek(Fd(h), off_t(off), kWhence[whence]) < 0 ? FSM_ERR_SYSTEM : 0;
}

int LinuxWrite(FSM_FileHandle* h, const void* data, size_t n, size_t* written) {
  if (!h || !data) return FSM_ERR_PARAM;
  size_t done = 0;
  // Continues after short writes: if 4 of 10 bytes go out, the next call sends 6 from offset 4. On
  // failure *written still tells how many bytes reached the file.
  while (done < n) {
    ssize_t w = ::write(Fd(h), static_cast<const char*>(data) + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      TLOG(DIAG_LEVEL_ERR, "linuxWrite => write[%d]", errno);
      if (written) *written = done;
      return FSM_ERR_SYSTEM;
    }
    done += size_t(w);
  }
  if (written) *written = done;
  return 0;
}

int LinuxRead(FSM_FileHandle* h, void* buf, size_t n, size_t* got) {
  if (!h || !buf) return FSM_ERR_PARAM;
  size_t done = 0;
  while (done < n) {
    ssize_t r = ::read(Fd(h), static_cast<char*>(buf) + done, n - done);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return FSM_ERR_SYSTEM;
    if (r == 0) break;
    done += size_t(r);
  }
  if (got) *got = done;
  // End of file is reported only when nothing was read. Asking for 10 bytes with 4 left returns 0
  // and *got = 4, so callers must check the count.
  return done == 0 && n != 0 ? FSM_EOF : 0;
}

int LinuxFileSize(FSM_FileHandle* h, uint64_t* size) {
  if (!h || !size) return FSM_ERR_PARAM;
  struct stat st;
  if (::fstat(Fd(h), &st) != 0) return FSM_ERR_SYSTEM;
  *size = uint64_t(st.st_size);
  return 0;
}

int LinuxChangeSize(FSM_FileHandle* h, uint64_t size) {
  if (!h) return FSM_ERR_PARAM;
  return ::ftruncate(Fd(h), off_t(size)) == 0 ? 0 : FSM_ERR_SYSTEM;
}

int LinuxIsCreate(const FSM_OpenMode* m) { return m && (m->flags & O_CREAT) != 0; }
int LinuxSync(FSM_FileHandle* h) { return h && ::fsync(Fd(h)) == 0 ? 0 : FSM_ERR_SYSTEM; }
int LinuxOpClass(const FSM_OpenMode* m) {
  // Creation is tested first, so O_CREAT | O_APPEND gives 2, not 1.
  if (m->flags & O_CREAT) return 2;
  if (m->flags & O_APPEND) return 1;
  return 0;
}

constexpr FSM_FileDriver kLinuxDriver = {
    FsmFileHandleSize, FsmFileContext, LinuxOpen, LinuxClose, LinuxTranslateAccess, LinuxTranslateAppend,
    LinuxTell, LinuxSeek, LinuxWrite, LinuxRead, FsmFileBackend, LinuxFileSize, LinuxChangeSize, LinuxIsCreate,
    LinuxSync, LinuxOpClass};

}  // namespace

const FSM_FileDriver* FSM_GetLinuxFileDriver(void) { return &kLinuxDriver; }
