// File copy and the two-file safe write, through the host's file callbacks.
#include "security/kmc/wsec.h"
#include "security/kmc/wsec_priv.h"

#include "base/diagnose/log.h"

using orv::kmc::ScopedFile;

namespace {
constexpr size_t kCopyStep = 4096;
}

// Returns true only after the target has also been flushed and closed; after a failure the target
// may hold part of the data and is not removed.
WSEC_BOOL WSEC_CopyFile(const char* from, const char* to) {
  if (from == nullptr || to == nullptr) return WSEC_FALSE;
  // The source is opened first because "wb" truncates the target: when the source cannot be
  // opened, the target keeps its contents.
  ScopedFile src(WSEC_Fopen(from, "rb"));
  if (!src) {
    TLOG(DIAG_LEVEL_ERR, "Open copy from file fail.");
    return WSEC_FALSE;
  }
  ScopedFile dst(WSEC_Fopen(to, "wb"));
  if (!dst) {
    TLOG(DIAG_LEVEL_ERR, "Open copy to file fail.");
    return WSEC_FALSE;
  }
  auto* buf = static_cast<WSEC_BYTE*>(WSEC_MemAlloc(kCopyStep));
  if (buf == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "Allocate Memory(size=%u) fail.", static_cast<unsigned>(kCopyStep));
    return WSEC_FALSE;
  }
  bool ok = true;
  for (;;) {
    const size_t n = WSEC_Fread(buf, 1, kCopyStep, src.get());
    // A short read means end of file or an error, and only WSEC_Ferror tells them apart; without
    // this test a failed read would pass for a complete copy.
    if (n < kCopyStep && WSEC_Ferror(src.get()) != 0) {
      TLOG(DIAG_LEVEL_ERR, "Read copy from file fail.");
      ok = false;
      break;
    }
    // A file of 8192 bytes takes three reads, of 4096, 4096 and 0 bytes; the empty last one writes
    // nothing and ends the loop.
    if (n > 0 && WSEC_Fwrite(buf, 1, n, dst.get()) != n) {
      TLOG(DIAG_LEVEL_ERR, "Write copy to file fail.");
      ok = false;
      break;
    }
    if (n < kCopyStep) break;
  }
  orv::kmc::Wipe(buf, kCopyStep);
  WSEC_MemFree(buf);
  // A copy that cannot be flushed or closed is not on disk.
  if (ok && (WSEC_Fflush(dst.get()) != 0 || dst.reset() != 0)) {
    TLOG(DIAG_LEVEL_ERR, "Write copy to file fail.");
    ok = false;
  }
  return ok ? WSEC_TRUE : WSEC_FALSE;
}

WSEC_ERR_T WSEC_WriteFileS(void* /*context*/, const char* const* files, WSEC_UINT32 count,
                           WSEC_WriteFile writer, void* argument) {
  if (files == nullptr || count == 0 || writer == nullptr || files[0] == nullptr) {
    return WSEC_ERR_INVALID_ARG;
  }
  const WSEC_ERR_T rc = writer(files[0], argument);
  if (rc != WSEC_SUCCESS) {
    // The writer may have left files[0] half written, so files[1] is copied back over it. The
    // caller still gets the writer's error, even when this succeeds.
    if (count > 1 && files[1] != nullptr && !WSEC_CopyFile(files[1], files[0])) {
      TLOG(DIAG_LEVEL_ERR, "copy file fail.");
    }
    return rc;
  }
  // The primary is already written here, so a failed copy is logged and does not change the
  // result.
  for (WSEC_UINT32 i = 1; i < count; ++i) {
    if (files[i] != nullptr && !WSEC_CopyFile(files[0], files[i])) {
      TLOG(DIAG_LEVEL_ERR, "copy file fail.");
    }
  }
  return WSEC_SUCCESS;
}
