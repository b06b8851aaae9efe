// Keep-alive: the periodic tick on the stack task, message 7 and the
// keep-alive with answer.
#include <chrono>
#include <cstdlib>

#include "base/diagnose/log.h"
#include "base/vos/telvo/vos_telvo.h"
#include "base/vos/timer/vos_timer.h"
#include "tunnel/cmtm/session/session_priv.h"
#include "tunnel/cswm/cswm.h"
#include "tunnel/mmtp/control_wire.h"

using namespace orv::cmtm;

namespace {

// Id of the running timer, 0 when there is none.
std::atomic<uint32_t> g_timer{0};
std::atomic<CMTM_KEEPALIVE_CB> g_appCallback{nullptr};
std::atomic<uint64_t> g_sent{0};
// Never destroyed: a keep-alive caller may still wait while the process ends.
std::mutex& g_kaMu = *new std::mutex;
std::condition_variable& g_kaCv = *new std::condition_variable;
int g_kaStatus = 0;       // 0 no answer, 1 other code, 2 alive
// Allows one waiting caller at a time, since there is a single status for the answer. Guarded by
// g_kaMu, as is g_kaStatus.
bool g_kaBusy = false;

// Sends nothing itself: while the session is online it calls the application, which decides what
// to do. In any other state the tick passes without effect and the timer keeps running.
void Tick(uintptr_t) {
  if (S().state.load() != CMTM_STATE_ONLINE) return;
  if (auto cb = g_appCallback.load(); cb != nullptr) cb();
}

}  // namespace

namespace orv::cmtm {

// Replaces a running timer, so at most one is left ticking. An interval of 0 turns the tick off
// and counts as success. 30 seconds are given to the timer as 30000.
int StartKeepAliveTimer(uint32_t seconds) {
  StopKeepAliveTimer();
  if (seconds == 0) {
    TLOG(DIAG_LEVEL_NOTICE, "Keep alive interval is zero!");
    return 0;
  }
  uint32_t id = 0;
  if (VOS_Timer_Create(ulWYXTID_SOCK.load(), ulSOCKTmrQueID.load(), seconds * 1000u, Tick, 0, &id,
                       VOS_TIMER_LOOP) != 0) {
    TLOG(DIAG_LEVEL_ERR, "Failed to create keep alive timer!");
    return 1;
  }
  g_timer.store(id);
  TLOG(DIAG_LEVEL_NOTICE, "Create keep alive timer successfully,time is [%lu]!",
       static_cast<unsigned long>(seconds));
  return 0;
}

void StopKeepAliveTimer(void) {
  // The exchange hands the id to a single caller, so two stops at the same time delete the timer
  // once.
  if (const uint32_t id = g_timer.exchange(0); id != 0) VOS_Timer_Delete(id);
}

// Called with the result of a keep-alive answer: 1 becomes status 2 (alive), anything else status
// 1. An answer nobody waits for does no harm, because the next wait resets the status first.
void KeepAliveAnswered(uint8_t result) {
  std::lock_guard lk(g_kaMu);
  g_kaStatus = result == 1 ? 2 : 1;
  g_kaCv.notify_all();
}

}  // namespace orv::cmtm

void CMTM_API_SetKeepAliveCallback(CMTM_KEEPALIVE_CB callback) { g_appCallback.store(callback); }

int CMTM_SendKeepAliveMsg(void) {
  if (g_bTunnelSuspend.load() != 0) {
    TLOG(DIAG_LEVEL_ERR, "Abort send keep alive msg because of tunnel suspend state!");
    return 1;
  }
  // Only the offline state is refused, so a keep-alive can also go out in states where Tick stays
  // silent.
  if (S().state.load() == CMTM_STATE_OFFLINE) return 1;
  if (SendHeaderOnly(orv::mmtp::kMsgKeepAliveRequest) != 0) return 1;
  TLOG(DIAG_LEVEL_NOTICE, "Send NO.[%lu] %s keep alive msg ok!",
       static_cast<unsigned long>(++g_sent), "TLS");
  return 0;
}

// Sends a keep-alive and blocks until the answer or the timeout. Takes over a non-null request and
// releases it with std::free, so it must come from malloc or calloc. pfnResult gets 0 for no
// answer or a failed send; the return value is 0 in those cases too.
int CMTM_KeepaliveWithResponse(CMTM_KEEPALIVE_REQ_S* request) {
  if (request == nullptr) return 1;
  {
    std::unique_lock lk(g_kaMu);
    if (g_kaBusy) {
      lk.unlock();
      TLOG(DIAG_LEVEL_WARN, "KeepaliveWithResponse multi call!");
      // A second caller is turned away at once with status 1. The lock is released first, so the
      // callback may use this module.
      if (request->pfnResult != nullptr) request->pfnResult(request->pvUserData, 1);
      std::free(request);
      return 1;
    }
    g_kaBusy = true;
    // Cleared before the message goes out, so an old answer can't count and a quick new one isn't
    // wiped.
    g_kaStatus = 0;
  }
  int status = 0;
  if (CMTM_SendKeepAliveMsg() == 0) {
    std::unique_lock lk(g_kaMu);
    // The predicate is tested before sleeping, so an answer that came between the send and this
    // line is not missed, and a spurious wake-up does not end the wait.
    g_kaCv.wait_for(lk, std::chrono::seconds(request->ulTimeoutSeconds),
                    [] { return g_kaStatus != 0; });
    status = g_kaStatus;
  }
  {
    std::lock_guard lk(g_kaMu);
    // Released before the callback, so the callback may start the next keep-alive without being
    // turned away.
    g_kaBusy = false;
  }
  if (request->pfnResult != nullptr) request->pfnResult(request->pvUserData, status);
  std::free(request);
  return 0;
}
