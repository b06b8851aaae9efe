// Process-wide store state: work path, initialisation, hooks, switches, and the
// per-thread last error and listing entry.
#include <mutex>
#include <shared_mutex>

#include "base/diagnose/log.h"
#include "security/fsm/fsm_priv.h"

namespace {

// The int switches are atomics, so they can be read without the lock. The work path and the hooks
// are copied out under it.
struct StoreState {
  std::shared_mutex lock;  // guards workPath, hooks, judgePath
  std::atomic<int> initialised{0};
  std::atomic<int> pathCoding{0};
  std::atomic<int> syncOnClose{1};
  std::string workPath;
  FSM_Hooks hooks{};
  int (*judgePath)(const char*, int) = nullptr;
};

// Built on first use, so a call made during another file's static initialisation still finds it
// constructed.
StoreState& State() {
  static StoreState s;
  return s;
}

// One per thread: a failure on one thread never overwrites the code another is about to read.
thread_local int t_lastError = 0;
thread_local FSM_DirEntry t_dirEntry{};

}  // namespace

// The acquire load pairs with the release store at the end of initialisation: a thread that sees 1
// also sees the work path written before it.
bool FsmInitialised() { return State().initialised.load(std::memory_order_acquire) != 0; }
std::string FsmWorkPath() {
  std::shared_lock g(State().lock);
  return State().workPath;
}
bool FsmPathCodingOn() { return State().pathCoding.load(std::memory_order_acquire) != 0; }
void FsmSetPathCoding(bool on) { State().pathCoding.store(on ? 1 : 0, std::memory_order_release); }
bool FsmSyncOnClose() { return State().syncOnClose.load(std::memory_order_relaxed) != 0; }
void FSM_SetSyncOnClose(int on) { State().syncOnClose.store(on ? 1 : 0, std::memory_order_relaxed); }

int (*FsmJudgePath())(const char*, int) {
  std::shared_lock g(State().lock);
  return State().judgePath;
}

// Returns a copy, so the caller can run a hook after the lock is released.
FSM_Hooks FsmHooks() {
  std::shared_lock g(State().lock);
  return State().hooks;
}
// Null puts back a value-initialised set of hooks.
void FSM_SetHooks(const FSM_Hooks* hooks) {
  std::unique_lock g(State().lock);
  State().hooks = hooks ? *hooks : FSM_Hooks{};
}
FSM_Hooks FSM_GetHooks(void) { return FsmHooks(); }

FSM_DirEntry* FsmThreadDirEntry() { return &t_dirEntry; }

int FSM_GetErrNo(void) { return t_lastError; }
int kvy_file_geterrno(void) { return t_lastError; }
void FSM_SetErrNo(int code) { t_lastError = code; }

// Returns 0 once the store is set up. A later call also gives 0 but keeps the first work path,
// whatever path it passes.
int KVY_API_FileEncInitEnv(const char* workPath) {
  StoreState& s = State();
  std::unique_lock g(s.lock);
  if (s.initialised.load()) {
    TLOG(DIAG_LEVEL_NOTICE, "Fsm inited!");
    return 0;
  }
  if (workPath == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "Param Error!");
    return 1;
  }
  std::string path(workPath);
  if (path.empty()) return 1;
  // Measured before the slash is added: 510 characters without one pass and are stored as 511.
  if (path.size() > 510) {
    TLOG(DIAG_LEVEL_ERR, "Error:: WorkPath is too long!");
    return 1;
  }
  if (path.back() != '/') path.push_back('/');
  // The hook may read the store's state: call it without the lock held.
  int (*httpInit)(void) = s.hooks.httpGlobalInit;
  g.unlock();
  if (httpInit != nullptr) {
    int rc = httpInit();
    if (rc != 0) {
      TLOG(DIAG_LEVEL_ERR, "Failed to init kvy http global %d!", rc);
      return rc;
    }
  }
  g.lock();
  // Another thread may have finished while the lock was released for the hook. The first to get
  // here wins, so the hook can run more than once.
  if (s.initialised.load()) return 0;
  s.workPath = path;
  s.pathCoding.store(0);
  s.initialised.store(1, std::memory_order_release);
  return 0;
}

int KVY_API_SetJudgePathCallBack(int (*fn)(const char*, int)) {
  if (!FsmInitialised()) {
    TLOG(DIAG_LEVEL_ERR, "FSM not nitialized!");
    return 1;
  }
  std::unique_lock g(State().lock);
  State().judgePath = fn;
  return 0;
}
