// The SDK's file interface: forwards to the stdio-like and descriptor-like
// calls and writes watch-log audit records and tracker failure records.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "security/fsm/fsm_priv.h"

namespace {

// Forwards the public kvy_ calls to the store and reports on the outcome. Opens and successful
// file renames go to the watch log through FsmAudit, and failures of many of the calls go to the
// tracker through TrackFailure. The tracker record carries the thread's last error, so it has to
// be written before another store call on that thread can replace the code. Opens are audited as
// kind 2 when the path existed beforehand and as kind 1 otherwise, which is why existence is
// probed before the open.
void TrackFailure(const char* action, const char* path) {
  FSM_Hooks hooks = FsmHooks();
  if (hooks.trackerLog == nullptr) return;
  if (hooks.watchLogShouldWrite && !hooks.watchLogShouldWrite(0, path ? path : "")) return;
  char text[64];
  std::snprintf(text, sizeof text, "\"reason\":%d", FSM_GetErrNo());
  hooks.trackerLog("fsm", action, text);
}

// A missing watchLogEnabled hook counts as off here, whereas FsmAudit goes on to write without it.
bool Auditing() {
  FSM_Hooks hooks = FsmHooks();
  return hooks.watchLogEnabled && hooks.watchLogEnabled() != 0;
}

bool PlainExists(const char* path) { return path && FSM_LibcAccess(path, F_OK) == 0; }

}  // namespace

// A negative size is recorded as 0.
void FsmAudit(int kind, const char* name, long size) {
  FSM_Hooks hooks = FsmHooks();
  if (hooks.watchLogWrite == nullptr || name == nullptr) return;
  if (hooks.watchLogEnabled && hooks.watchLogEnabled() == 0) return;
  hooks.watchLogWrite(kind, name, size < 0 ? 0 : size);
}

FSM_FileHandle* kvy_fopen(const char* path, const char* mode) {
  bool audit = Auditing();
  // Must precede the open, since a mode such as "w" creates the file and would make it look old.
  // The probe is skipped when no audit is wanted.
  bool existed = audit && PlainExists(path);
  FSM_FileHandle* h = FSM_LibcOpenFile(path, mode);
  if (h == nullptr) {
    TrackFailure("open-fail", path);
    return nullptr;
  }
  if (audit) {
    uint32_t size = 0;
    // Read after the open, so the record shows the size the open left behind. If the query fails,
    // size keeps its initial 0.
    if (existed) FSM_GetFileSize(FSM_GetLibcFileDriver(), h, &size);
    FsmAudit(existed ? 2 : 1, path, existed ? long(size) : 0);
  }
  return h;
}

FSM_FileHandle* kvy_fopen_ex(const char* path, int flags, uint32_t perms) {
  // Probes on every call, without asking Auditing first; FsmAudit alone decides whether a record
  // is written.
  bool existed = PlainExists(path);
  FSM_FileHandle* h = FSM_LinuxOpenFile(path, flags, perms);
  if (h == nullptr) {
    TrackFailure("open-fail", path);
    return nullptr;
  }
  uint32_t size = 0;
  if (existed) FSM_GetFileSize(FSM_GetLinuxFileDriver(), h, &size);
  FsmAudit(existed ? 2 : 1, path, existed ? long(size) : 0);
  return h;
}

int kvy_fclose(FSM_FileHandle* h) { return FSM_LibcCloseFile(h) == 0 ? 0 : -1; }
int kvy_fclose_ex(FSM_FileHandle* h) { return FSM_LinuxCloseFile(h) == 0 ? 0 : -1; }

size_t kvy_fread(void* buffer, size_t itemSize, size_t count, FSM_FileHandle* h) {
  size_t n = FSM_LibcFread(buffer, itemSize, count, h);
  // Zero also stands for end of file, so a caller that reads until 0 produces a record for its
  // last call.
  if (n == 0) TrackFailure("read-fail", "");
  return n;
}
size_t kvy_fread_ex(FSM_FileHandle* h, void* buffer, size_t length) {
  size_t n = FSM_LinuxFread(h, buffer, length);
  if (n == 0) TrackFailure("read-fail", "");
  return n;
}
size_t kvy_fwrite(const void* buffer, size_t itemSize, size_t count, FSM_FileHandle* h) {
  size_t n = FSM_LibcFwrite(buffer, itemSize, count, h);
  if (n == 0) TrackFailure("write-fail", "");
  return n;
}
size_t kvy_fwrite_ex(FSM_FileHandle* h, const void* buffer, size_t length) {
  size_t n = FSM_LinuxFwrite(h, buffer, length);
  if (n == 0) TrackFailure("write-fail", "");
  return n;
}

int kvy_readline(char* buffer, int size, FSM_FileHandle* h) {
  return FSM_LibcReadline(buffer, size, h);
}
int kvy_fseek(FSM_FileHandle* h, long offset, int whence) {
  return FSM_LibcFseek(h, offset, whence);
}
long kvy_ftell(FSM_FileHandle* h) { return FSM_LibcFtell(h); }

int kvy_mkdir(const char* path) {
  int rc = FSM_LibcMkdir(path);
  if (rc != 0) TrackFailure("mkdir-fail", path);
  return rc;
}
int kvy_mkdir_ex(const char* path) { return FSM_LinuxMkdir(path); }

int kvy_rename(const char* oldPath, const char* newPath) {
  int rc = FSM_LibcRename(oldPath, newPath);
  FSM_FileStat st{};
  // 0170000 masks the file type bits and 0040000 is a folder. Mode 0100644 leaves 0100000 and is
  // audited; 0040755 leaves 0040000 and is not. The new path is queried because the old one is
  // gone by now.
  if (rc == 0 && FSM_LibcStat(newPath, &st) == 0 && (st.mode & 0170000) != 0040000)
    FsmAudit(4, newPath, long(st.size));
  return rc;
}

// The 1 requests auditing of the removal. This call ends in FSM_Remove, while kvy_remove_ex ends
// in FSM_RemoveDir.
int kvy_remove(const char* path) { return FSM_LibcRemove(path, 1); }
int kvy_remove_ex(const char* path) { return FSM_LinuxRemove(path, 1); }
int kvy_access(const char* path, int mode) { return FSM_LibcAccess(path, mode); }
long kvy_getsize(const char* path) { return FSM_LibcGetSize(path); }
int kvy_stat(const char* path, FSM_FileStat* st) { return FSM_LibcStat(path, st); }

FSM_DirHandle* kvy_opendir(const char* path) {
  FSM_DirHandle* h = FSM_LinuxOpendir(path);
  if (h == nullptr) TrackFailure("opendir-fail", path);
  return h;
}

FSM_DirEntry* kvy_readdir(FSM_DirHandle* h) {
  FSM_DirEntry* e = FSM_LinuxReaddir(h);
  if (e == nullptr) TrackFailure("readdir-fail", "");
  return e;
}

int kvy_closedir(FSM_DirHandle* h) {
  int rc = FSM_CloseLinuxDir(h);
  if (rc != 0) TrackFailure("closedir-fail", "");
  return rc;
}
