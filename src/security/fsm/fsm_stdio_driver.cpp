// stdio back end: the handle's back-end word is a FILE*.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/diagnose/log.h"
#include "security/fsm/fsm_priv.h"

namespace {

// The cast gives back the pointer LibcOpen stored, so the handle must be open.
FILE* F(FSM_FileHandle* h) { return reinterpret_cast<FILE*>(h->backend); }


int LibcOpen(FSM_FileHandle* h, const char* path, const FSM_OpenMode* mode) {
  if (!h || !path || !mode) return FSM_ERR_PARAM;
  FILE* f = std::fopen(path, mode->stdioMode);
  if (f == nullptr) {
    int e = errno;
    // A file not made yet is a normal first read, not a fault.
    TLOG(e == ENOENT ? DIAG_LEVEL_NOTICE : DIAG_LEVEL_ERR, "libcOpenFile => fopen[%d]: path<%s>, mode<%s>", e, path,
         mode->stdioMode);
    // Logging may change errno, so the value from fopen is put back for the caller.
    errno = e;
    return FSM_ERR_SYSTEM;
  }
  // Unbuffered: the engine moves whole ranges and flushes every write anyway,
  // and a buffer only adds reads from the block start after every seek.
  std::setvbuf(f, nullptr, _IONBF, 0);
  h->backend = reinterpret_cast<uintptr_t>(f);
  return 0;
}

// fclose ends the stream even when it reports an error, so the word is cleared either way and a
// second close gets FSM_ERR_PARAM instead of closing twice.
int LibcClose(FSM_FileHandle* h) {
  if (!h || !h->backend) return FSM_ERR_PARAM;
  int rc = std::fclose(F(h));
  h->backend = 0;
  return rc == 0 ? 0 : -1;
}

// Rewrites the stdio mode for the engine: always binary, and a truncating mode also gets read
// access. "w" becomes "wb+", "r" becomes "rb", and "w+" becomes "w+b".
int LibcTranslateAccess(const FSM_OpenMode* in, FSM_OpenMode* out) {
  if (!in || !out) return FSM_ERR_PARAM;
  *out = *in;
  std::string m = in->stdioMode;
  if (m.find('b') == std::string::npos) m += "b";
  if (m.find('w') != std::string::npos && m.find('+') == std::string::npos) m += "+";
  // The longer mode must still fit with its terminator; snprintf would otherwise cut it silently.
  if (m.size() >= sizeof out->stdioMode) return FSM_ERR_PARAM;
  std::snprintf(out->stdioMode, sizeof out->stdioMode, "%s", m.c_str());
  return 0;
}

// A stream in mode "a" puts every write at the end of the file, whatever the seek position, so
// older bytes could not be overwritten. The stream is reopened as "rb+", which needs an existing
// file, and the append wish is kept in the context instead. Other modes are left alone.
int LibcTranslateAppend(FSM_FileHandle* h, const char* path, const FSM_OpenMode* mode) {
  if (!h || !path || !mode) return FSM_ERR_PARAM;
  if (std::strchr(mode->stdioMode, 'a') == nullptr) return 0;
  FILE* f = std::freopen(path, "rb+", F(h));
  if (f == nullptr) {
    // freopen has already closed the old stream, so the handle must forget it or a later close
    // would use a dead pointer.
    h->backend = 0;
    TLOG(DIAG_LEVEL_ERR, "libcAppend => freopen[%d]: path<%s>", errno, path);
    return FSM_ERR_SYSTEM;
  }
  // Reopening does not keep the unbuffered setting for certain, and setvbuf must come before any
  // other operation on the stream.
  std::setvbuf(f, nullptr, _IONBF, 0);
  h->backend = reinterpret_cast<uintptr_t>(f);
  h->ctx.append = 1;
  return 0;
}

int LibcTell(FSM_FileHandle* h, uint64_t* off) {
  if (!h || !off) return FSM_ERR_PARAM;
  long v = std::ftell(F(h));
  if (v < 0) return FSM_ERR_SYSTEM;
  *off = uint64_t(v);
  return 0;
}

int LibcSeek(FSM_FileHandle* h, int64_t off, int whence) {
  if (!h) return FSM_ERR_PARAM;
  static constexpr int kWhence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
  // Checked before it indexes the table: 0 is from the start, 1 from the current position, 2 from
  // the end.
  if (whence < 0 || whence > 2) return FSM_ERR_ALIGN;
  if (std::fseek(F(h), long(off), kWhence[whence]) != 0) {
    TLOG(DIAG_LEVEL_ERR, "libcSeek => fseek[%d]", errno);
    return FSM_ERR_SYSTEM;
  }
  return 0;
}

int LibcWrite(FSM_FileHandle* h, const void* data, size_t n, size_t* written) {
  if (!h || !data) return FSM_ERR_PARAM;
  // Flushed at once: a write that returned must survive the process being killed.
  size_t w = std::fwrite(data, 1, n, F(h));
  // Bytes that could not be flushed may not have reached the file, so a failed flush counts as
  // nothing written.
  if (w == n && std::fflush(F(h)) != 0) w = 0;
  if (written) *written = w;
  if (w != n) {
    TLOG(DIAG_LEVEL_ERR, "libcWrite => fwrite[%d]", errno);
    return FSM_ERR_SYSTEM;
  }
  return 0;
}

// FSM_EOF can come with data: asking for 100 bytes when 40 are left sets *got to 40 and returns
// FSM_EOF, so the count must be looked at too.
int LibcRead(FSM_FileHandle* h, void* buf, size_t n, size_t* got) {
  if (!h || !buf) return FSM_ERR_PARAM;
  size_t r = std::fread(buf, 1, n, F(h));
  if (got) *got = r;
  if (std::ferror(F(h))) {
    std::clearerr(F(h));
    return FSM_ERR_SYSTEM;
  }
  if (std::feof(F(h))) {
    // The end-of-file mark stays on the stream until cleared and would make a later read report
    // the end again.
    std::clearerr(F(h));
    return FSM_EOF;
  }
  return 0;
}

int LibcFileSize(FSM_FileHandle* h, uint64_t* size) {
  if (!h || !size) return FSM_ERR_PARAM;
  // fstat sees only what has reached the descriptor, so stdio's pending bytes go out first.
  std::fflush(F(h));
  struct stat st;
  if (::fstat(fileno(F(h)), &st) != 0) return FSM_ERR_SYSTEM;
  *size = uint64_t(st.st_size);
  return 0;
}

int LibcChangeSize(FSM_FileHandle* h, uint64_t size) {
  if (!h) return FSM_ERR_PARAM;
  // Pending output written after the cut could make the file longer again.
  std::fflush(F(h));
  return ::ftruncate(fileno(F(h)), off_t(size)) == 0 ? 0 : FSM_ERR_SYSTEM;
}

int LibcIsCreate(const FSM_OpenMode* m) { return m && std::strchr(m->stdioMode, 'w') != nullptr; }

int LibcSync(FSM_FileHandle* h) {
  if (!h) return FSM_ERR_PARAM;
  // The order matters: fsync covers only data that fflush has already handed to the kernel.
  if (std::fflush(F(h)) != 0 || ::fsync(fileno(F(h))) != 0) return FSM_ERR_SYSTEM;
  return 0;
}

// Gives 2 for a mode with 'w', 1 for one with 'a', else 0. The mode must not be null here.
int LibcOpClass(const FSM_OpenMode* m) {
  if (std::strchr(m->stdioMode, 'w')) return 2;
  if (std::strchr(m->stdioMode, 'a')) return 1;
  return 0;
}

// Filled by position, so the entries must stay in the order of the fields of FSM_FileDriver.
constexpr FSM_FileDriver kLibcDriver = {
    FsmFileHandleSize, FsmFileContext, LibcOpen, LibcClose, LibcTranslateAccess, LibcTranslateAppend,
    LibcTell, LibcSeek, LibcWrite, LibcRead, FsmFileBackend, LibcFileSize, LibcChangeSize, LibcIsCreate,
    LibcSync, LibcOpClass};

}  // namespace

const FSM_FileDriver* FSM_GetLibcFileDriver(void) { return &kLibcDriver; }
