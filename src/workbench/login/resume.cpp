// Network resume: when the app layer sees the network come back or the app
// return to the foreground, one thread at a time refreshes the gateway
// sign-in through keep-alive rounds. The try counter belongs to the process:
// tries at 8, 16, 32, 64 and 128, never reset, so once it has passed 128
// later resume threads end at once.
//
// mtNetResume guards lLoginFlag only; the attempt runs unlocked.
#include <cerrno>

#include "base/log/log_service.h"
#include "platform/process_hooks.h"
#include "workbench/context/context.h"
#include "workbench/context/log.h"
#include "workbench/login/login.h"
#include "workbench/login/session.h"
#include "workbench/login/session_priv.h"
#include "workbench/shell/shell.h"

std::atomic<uint32_t> g_ulCurrentNetFlag{1};
pthread_mutex_t mtNetResume = PTHREAD_ERRORCHECK_MUTEX_INITIALIZER_NP;

using orv::mavlen::session::kNoNetwork;

namespace {

constexpr uint32_t kFirstTry = 8;
constexpr uint32_t kLastTry = 128;
constexpr uint32_t kTrySpacing = 3;

long lLoginFlag = 0;  // under mtNetResume
std::atomic<uint32_t> g_ulNetResumeCounter{kFirstTry};

const char* Describe(int error) {
  switch (error) {
    case EINVAL: return "The value specified by mutex does not refer to an initialized mutex object.";
    case EPERM: return "The current thread does not own the mutex.";
    case EDEADLK: return "The current thread already owns the mutex.";
    default: return "Unknown error.";
  }
}

// A failing lock or unlock ends the process: the mutex is a static one,
// initialised at load and only ever locked and unlocked in pairs here, so
// either failure (EINVAL, EPERM, EDEADLK) is a broken invariant of this file,
// not a condition of the environment. False when it failed (the exit returns
// only under a test's exit trap).
bool Lock() {
  const int rc = pthread_mutex_lock(&mtNetResume);
  if (rc == 0) return true;
  mutex_log_err("lock error(%d:%s) !", rc, Describe(rc));
  orv::platform::exitProcess(1);
  return false;
}

bool Unlock() {
  const int rc = pthread_mutex_unlock(&mtNetResume);
  if (rc == 0) return true;
  mutex_log_err("unlock error(%d:%s) !", rc, Describe(rc));
  orv::platform::exitProcess(1);
  return false;
}

}  // namespace

void Orvanta_API_SetNetStates(uint32_t flag) { g_ulCurrentNetFlag.store(flag); }

void Orvanta_API_CreateNetResumeReloginThread(void) {
  if (g_eOrvanta_Status.load() != ORVANTA_STATUS_IN_WORKSPACE) return;
  if (!orv::mavlen::session::StartThread(Orvanta_TryLogin)) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "failed to create the network resume thread");
  }
}

void Orvanta_TryLogin(void) {
  if (!Lock()) return;
  if (lLoginFlag != 0) {
    (void)Unlock();
    return;
  }
  lLoginFlag = 1;
  if (!Unlock()) return;

  while (g_ulNetResumeCounter.load() <= kLastTry) {
    if (VOS_GetCurrentNetState() != kNoNetwork) {
      uint32_t state = MAVLEN_KEEPALIVE_NO_BODY;
      if (Mavlen_KeepAlive(&state) == 0 &&
          (state == MAVLEN_KEEPALIVE_NO_BODY || state == MAVLEN_KEEPALIVE_RELOGGED_IN)) {
        MAVLEN_LOG(ORVANTA_LOG_NOTICE, "Login success when net resumed!");
        break;
      }
    }
    const bool slept = orv::mavlen::session::Sleep(kTrySpacing);
    g_ulNetResumeCounter.store(g_ulNetResumeCounter.load() * 2);
    if (!slept) break;
  }

  if (!Lock()) return;
  lLoginFlag = 0;
  (void)Unlock();
}
