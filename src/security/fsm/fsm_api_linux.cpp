// Descriptor-like entry points over the descriptor back end and the listing.
#include "security/fsm/fsm_priv.h"

namespace {

// Offers the engine in descriptor style: open flags go in, and byte counts, null or -1 come out.
// File calls pass the Linux file driver each time, so their handles must not be mixed with those
// of the stdio-like calls. Folder calls share the directory driver.
const FSM_FileDriver* LinuxDrv() { return FSM_GetLinuxFileDriver(); }


}  // namespace

FSM_FileHandle* FSM_LinuxOpenFile(const char* path, int flags, uint32_t perms) {
  if (!FsmReady()) return nullptr;
  if (path == nullptr) return FsmFail(FSM_ERR_PARAM), nullptr;
  // The stdio text stays empty because this back end opens by flags and permission bits.
  FSM_OpenMode m = FsmMakeMode("", flags, perms);
  FSM_FileHandle* h = nullptr;
  return FsmFail(FSM_OpenFile(LinuxDrv(), path, &m, &h)) == 0 ? h : nullptr;
}

size_t FSM_LinuxFread(FSM_FileHandle* h, void* buffer, size_t length) {
  // The engine counts in 32 bits. A 4 GiB length would become 0 in the cast below, so larger
  // requests are refused outright.
  if (!FsmReady() || length > UINT32_MAX) return 0;
  uint32_t got = 0;
  return FsmFail(FSM_ReadFile(LinuxDrv(), h, buffer, uint32_t(length), &got)) == 0 ? got : 0;
}

size_t FSM_LinuxFwrite(FSM_FileHandle* h, const void* buffer, size_t length) {
  if (!FsmReady() || length > UINT32_MAX) return 0;
  uint32_t w = 0;
  return FsmFail(FSM_WriteFile(LinuxDrv(), h, buffer, uint32_t(length), &w)) == 0 ? w : 0;
}

int FSM_LinuxCloseFile(FSM_FileHandle* h) { return FsmCloseWith(LinuxDrv(), h); }

int FSM_LinuxMkdir(const char* path) {
  if (!FsmReady()) return -1;
  return FsmFail(FSM_CreateDirEx(FSM_GetDirDriver(), path)) == 0 ? 0 : -1;
}

int FSM_LinuxRemove(const char* path, int audit) {
  if (!FsmReady()) return -1;
  return FsmFail(FSM_RemoveDir(FSM_GetDirDriver(), FSM_GetDirDriver(), path, audit)) == 0 ? 0 : -1;
}

FSM_DirHandle* FSM_LinuxOpendir(const char* path) {
  if (!FsmReady()) return nullptr;
  FSM_DirHandle* h = nullptr;
  return FsmFail(FSM_OpenDir(FSM_GetDirDriver(), path, &h)) == 0 ? h : nullptr;
}

FSM_DirEntry* FSM_LinuxReaddir(FSM_DirHandle* h) {
  if (!FsmReady()) return nullptr;
  FSM_DirEntry* e = FsmThreadDirEntry();
  return FsmFail(FSM_ReadDir(FSM_GetDirDriver(), h, e)) == 0 ? e : nullptr;
}

int FSM_CloseLinuxDir(FSM_DirHandle* h) {
  if (!FsmReady()) return -1;
  // The engine receives the address of the local parameter, so the caller's own pointer is not
  // cleared and must not be used again.
  return FsmFail(FSM_CloseDir(FSM_GetDirDriver(), &h)) == 0 ? 0 : -1;
}
