// Host callbacks of the key-management library, its locks, and start/stop.
//
// The callback table is written only by WSEC_RegFuncEx, which hosts call once
// before any other thread uses the library; the flags are atomic.
#include "security/kmc/kmc.h"
#include "security/kmc/wsec.h"
#include "security/kmc/wsec_priv.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/diagnose/log.h"
#include "base/securestr/securec.h"

namespace {

// Routes the library's memory, file and lock operations through one table of function pointers,
// g_funcs, and starts and stops the key store on top of it. The table begins with C runtime
// defaults; WSEC_RegFuncEx merges the host's callbacks into it, after which WSEC_InitializeEx
// creates the locks and then calls KMC_InitializeEx. g_locksCreated gates the lock calls, and
// while it is set the table cannot be replaced. WSEC_FinalizeEx undoes the start in reverse order
// but keeps the registration, so the library can be started again without registering anew.
WSEC_HANDLE StdFopen(const char* path, const char* mode) { return std::fopen(path, mode); }
int StdFclose(WSEC_HANDLE s) { return std::fclose(static_cast<FILE*>(s)); }
size_t StdFread(void* b, size_t n, size_t c, WSEC_HANDLE s) {
  return std::fread(b, n, c, static_cast<FILE*>(s));
}
size_t StdFwrite(const void* b, size_t n, size_t c, WSEC_HANDLE s) {
  return std::fwrite(b, n, c, static_cast<FILE*>(s));
}
int StdFflush(WSEC_HANDLE s) { return std::fflush(static_cast<FILE*>(s)); }
int StdFremove(const char* path) { return std::remove(path); }
int StdFgetc(WSEC_HANDLE s) { return std::fgetc(static_cast<FILE*>(s)); }
char* StdFgets(char* b, int n, WSEC_HANDLE s) { return std::fgets(b, n, static_cast<FILE*>(s)); }
long StdFtell(WSEC_HANDLE s) { return std::ftell(static_cast<FILE*>(s)); }
int StdFseek(WSEC_HANDLE s, long off, int origin) {
  return std::fseek(static_cast<FILE*>(s), off, origin);
}
int StdFeof(WSEC_HANDLE s) { return std::feof(static_cast<FILE*>(s)); }
int StdFerror(WSEC_HANDLE s) { return std::ferror(static_cast<FILE*>(s)); }

int NoLockCreate(uintptr_t* lock) {
  if (lock != nullptr) *lock = 0;
  return 1;
}
void NoLockOther(uintptr_t) {}

// Entries are positional and must follow the member order of the structs. Several slots share a
// signature (pfFclose, pfFflush, pfFeof), so swapping two of them would still compile.
constexpr WSEC_REG_FUNC_S kDefaults = {
    {std::malloc, std::free, std::memcmp},
    {StdFopen, StdFclose, StdFread, StdFwrite, StdFflush, StdFremove, StdFgetc, StdFgets, StdFtell,
     StdFseek, StdFeof, StdFerror},
    {NoLockCreate, NoLockOther, NoLockOther, NoLockOther},
    {NoLockCreate, NoLockOther, NoLockOther, NoLockOther},
};

WSEC_REG_FUNC_S g_funcs = kDefaults;
std::atomic<bool> g_registered{false};
// True only while both thread locks and the process lock exist; the handles below may be used only
// then.
std::atomic<bool> g_locksCreated{false};
uintptr_t g_threadLocks[2] = {0, 0};
uintptr_t g_procLock = 0;

bool AllSet(std::initializer_list<bool> v) {
  for (bool b : v)
    if (!b) return false;
  return true;
}
// Used with AllSet: a group for which both return false is partly filled, which registration
// rejects.
bool NoneSet(std::initializer_list<bool> v) {
  for (bool b : v)
    if (b) return false;
  return true;
}

// Takes the number of locks made so far, so a start that fails halfway destroys just those.
void DestroyThreadLocks(size_t created) {
  for (size_t i = 0; i < created; ++i) {
    g_funcs.stThreadLockCallbacks.pfDestroyLock(g_threadLocks[i]);
    g_threadLocks[i] = 0;
  }
}

WSEC_ERR_T WSEC_InitializeLock() {
  // A repeated start keeps the existing handles, which other threads may be holding.
  if (g_locksCreated.load()) return WSEC_SUCCESS;
  const WSEC_LOCK_CALLBACK_S& t = g_funcs.stThreadLockCallbacks;
  const WSEC_LOCK_CALLBACK_S& p = g_funcs.stProcLockCallbacks;
  // A library writes nothing to standard output: failures go to the log.
  for (size_t i = 0; i < 2; ++i) {
    if (t.pfCreateLock(&g_threadLocks[i]) == 0) {
      TLOG(DIAG_LEVEL_ERR, "WSEC_InitializeLock: thread lock %zu could not be made", i);
      // Lock i itself was not made, so only the ones before it are undone: a failure at i = 1
      // destroys lock 0 alone.
      DestroyThreadLocks(i);
      return WSEC_FAILURE;
    }
  }
  if (p.pfCreateLock(&g_procLock) == 0) {
    TLOG(DIAG_LEVEL_ERR, "WSEC_InitializeLock: process lock could not be made");
    DestroyThreadLocks(2);
    return WSEC_FAILURE;
  }
  g_locksCreated.store(true);
  return WSEC_SUCCESS;
}

void WSEC_FinalizeLock() {
  // The exchange lets a single caller through, so the locks are destroyed once however often stop
  // is called. Clearing the flag first also turns later WSEC_Lock calls into no-ops instead of
  // passing on a dead handle.
  if (!g_locksCreated.exchange(false)) return;
  DestroyThreadLocks(2);
  g_funcs.stProcLockCallbacks.pfDestroyLock(g_procLock);
  g_procLock = 0;
}

}  // namespace

namespace orv::kmc {
bool WsecIsRegistered() { return g_registered.load(); }
}  // namespace orv::kmc

WSEC_ERR_T WSEC_RegFuncEx(const WSEC_REG_FUNC_S* pstCallbackFun) {
  if (pstCallbackFun == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "The function's para invalid.");
    return WSEC_ERR_INVALID_ARG;
  }
  const WSEC_REG_FUNC_S& in = *pstCallbackFun;
  const WSEC_MEMORY_CALLBACK_S& m = in.stMemCallbacks;
  const WSEC_FILE_CALLBACK_S& f = in.stFileCallbacks;
  const std::initializer_list<bool> mem = {m.pfMemAlloc != nullptr, m.pfMemFree != nullptr,
                                           m.pfMemCmp != nullptr};
  const std::initializer_list<bool> file = {
      f.pfFopen != nullptr,  f.pfFclose != nullptr,  f.pfFread != nullptr, f.pfFwrite != nullptr,
      f.pfFflush != nullptr, f.pfFremove != nullptr, f.pfFgetc != nullptr, f.pfGets != nullptr,
      f.pfFtell != nullptr,  f.pfFseek != nullptr,   f.pfFeof != nullptr,  f.pfFerror != nullptr};
  // All or nothing, because a block from one allocator must not reach another's free. The file
  // group follows the same rule: a host's stream handle is not a FILE* that the default functions
  // could read.
  if (!AllSet(mem) && !NoneSet(mem)) {
    TLOG(DIAG_LEVEL_ERR, "Memory-oper callback function must be all provided");
    return WSEC_ERR_INVALID_ARG;
  }
  if (!AllSet(file) && !NoneSet(file)) {
    TLOG(DIAG_LEVEL_ERR, "File-oper callback function must be all provided");
    return WSEC_ERR_INVALID_ARG;
  }
  const WSEC_LOCK_CALLBACK_S& t = in.stThreadLockCallbacks;
  const WSEC_LOCK_CALLBACK_S& p = in.stProcLockCallbacks;
  // Unlike memory and files, locks have no fallback: a null in any of the eight slots is refused.
  if (!AllSet({t.pfCreateLock != nullptr, t.pfDestroyLock != nullptr, t.pfLock != nullptr,
               t.pfUnlock != nullptr, p.pfCreateLock != nullptr, p.pfDestroyLock != nullptr,
               p.pfLock != nullptr, p.pfUnlock != nullptr})) {
    TLOG(DIAG_LEVEL_ERR, "All callback functions of LOCK must provide.");
    return WSEC_ERR_INVALID_ARG;
  }
  // Locks made with the previous callbacks must be destroyed with them.
  if (g_locksCreated.load()) {
    TLOG(DIAG_LEVEL_ERR, "KMC is running, cannot be Initialize before finalize.");
    return WSEC_ERR_ALREADY_RUNNING;
  }
  // Changes are gathered in a copy, so an error return leaves the active table as it was. A group
  // passed as all null keeps its current entries, which are the defaults or those of an earlier
  // registration.
  WSEC_REG_FUNC_S next = g_funcs;
  if (AllSet(mem) &&
      memcpy_s(&next.stMemCallbacks, sizeof next.stMemCallbacks, &m, sizeof m) != SECUREC_EOK) {
    TLOG(DIAG_LEVEL_ERR, "copy memory fail.");
    return WSEC_ERR_MEMCPY_FAIL;
  }
  if (AllSet(file) &&
      memcpy_s(&next.stFileCallbacks, sizeof next.stFileCallbacks, &f, sizeof f) != SECUREC_EOK) {
    TLOG(DIAG_LEVEL_ERR, "copy memory fail.");
    return WSEC_ERR_MEMCPY_FAIL;
  }
  next.stThreadLockCallbacks = t;
  next.stProcLockCallbacks = p;
  g_funcs = next;
  // Set after the table is written, so a thread that sees the flag also sees the new callbacks.
  g_registered.store(true);
  return WSEC_SUCCESS;
}

WSEC_ERR_T WSEC_InitializeEx(WSEC_UINT32 eRoleType, const KMC_KSF_NAME_S* pstFileName,
                             const void* pReserved1, const void* pReserved2) {
  if (!g_registered.load()) {
    TLOG(DIAG_LEVEL_ERR, "WSEC Call BackFunction is not Registered Yet.");
    return WSEC_ERR_NOT_INITIALIZED;
  }
  // Locks come before the key store, since WSEC_Lock does nothing until they exist.
  WSEC_ERR_T rc = WSEC_InitializeLock();
  if (rc != WSEC_SUCCESS) {
    TLOG(DIAG_LEVEL_ERR, "WSEC_InitializeLock() = %u.", rc);
    return rc;
  }
  rc = KMC_InitializeEx(eRoleType, pstFileName, pReserved1, pReserved2, WSEC_TRUE);
  // The running instance still needs its locks and key store, so this return must stay ahead of
  // the teardown below.
  if (rc == WSEC_ERR_ALREADY_RUNNING) return rc;
  if (rc == WSEC_SUCCESS) {
    TLOG(DIAG_LEVEL_NOTICE, "WSEC CBB Initialized successful.");
    return rc;
  }
  KMC_FinalizeEx();
  WSEC_FinalizeLock();
  TLOG(DIAG_LEVEL_ERR, "WSEC Finalized.");
  TLOG(DIAG_LEVEL_ERR, "WSEC CBB Initialized fail.");
  return rc;
}

WSEC_ERR_T WSEC_FinalizeEx() {
  // The key store goes first, while its locks still work.
  KMC_FinalizeEx();
  WSEC_FinalizeLock();
  return WSEC_SUCCESS;
}

// Before start, after stop or with an index above 1 this silently does nothing. A lock and its
// unlock must therefore fall within the same start and stop, or the host sees one without the
// other.
void WSEC_Lock(WSEC_UINT32 index) {
  if (g_locksCreated.load() && index < 2)
    g_funcs.stThreadLockCallbacks.pfLock(g_threadLocks[index]);
}
void WSEC_Unlock(WSEC_UINT32 index) {
  if (g_locksCreated.load() && index < 2) {
    g_funcs.stThreadLockCallbacks.pfUnlock(g_threadLocks[index]);
  }
}
// Only index 0 exists here; others are ignored.
void WSEC_ProcLock(WSEC_UINT32 index) {
  if (g_locksCreated.load() && index == 0) g_funcs.stProcLockCallbacks.pfLock(g_procLock);
}
void WSEC_ProcUnlock(WSEC_UINT32 index) {
  if (g_locksCreated.load() && index == 0) g_funcs.stProcLockCallbacks.pfUnlock(g_procLock);
}

// Blocks come back zeroed whatever the host's allocator does. Null means either a zero length or a
// failed allocation, so callers with variable lengths must tell the two apart themselves.
void* WSEC_MemAlloc(size_t length) {
  if (length == 0) return nullptr;
  void* p = g_funcs.stMemCallbacks.pfMemAlloc(length);
  if (p != nullptr) std::memset(p, 0, length);
  return p;
}

void WSEC_MemFree(void* block) {
  // The null test spares host callbacks from having to accept null as std::free does.
  if (block != nullptr) g_funcs.stMemCallbacks.pfMemFree(block);
}

int WSEC_MemCmp(const void* a, const void* b, size_t length) {
  return g_funcs.stMemCallbacks.pfMemCmp(a, b, length);
}

// The file wrappers pass arguments on unchecked, and a handle is valid only with the callbacks
// that opened it.
WSEC_HANDLE WSEC_Fopen(const char* path, const char* mode) {
  return g_funcs.stFileCallbacks.pfFopen(path, mode);
}
int WSEC_Fclose(WSEC_HANDLE s) { return g_funcs.stFileCallbacks.pfFclose(s); }
size_t WSEC_Fread(void* b, size_t n, size_t c, WSEC_HANDLE s) {
  return g_funcs.stFileCallbacks.pfFread(b, n, c, s);
}
size_t WSEC_Fwrite(const void* b, size_t n, size_t c, WSEC_HANDLE s) {
  return g_funcs.stFileCallbacks.pfFwrite(b, n, c, s);
}
int WSEC_Fflush(WSEC_HANDLE s) { return g_funcs.stFileCallbacks.pfFflush(s); }
int WSEC_Fremove(const char* path) { return g_funcs.stFileCallbacks.pfFremove(path); }
int WSEC_Fseek(WSEC_HANDLE s, long off, int origin) {
  return g_funcs.stFileCallbacks.pfFseek(s, off, origin);
}
int WSEC_Feof(WSEC_HANDLE s) { return g_funcs.stFileCallbacks.pfFeof(s); }
int WSEC_Ferror(WSEC_HANDLE s) { return g_funcs.stFileCallbacks.pfFerror(s); }
