// Destroy by the application and the reset to offline that ends every session.
#include <cstdlib>
#include <cstring>

#include "base/diagnose/log.h"
#include "base/vos/kernel/vos_kernel.h"
#include "tunnel/cmtm/cmtm_data.h"
#include "tunnel/cmtm/cmtm_udp.h"
#include "tunnel/cmtm/session/session_priv.h"
#include "tunnel/cswm/cswm.h"
#include "tunnel/mmtp/control_wire.h"
#include "tunnel/stack/stack.h"

using namespace orv::cmtm;

namespace {
void SetErrorWhenNone() {
  int32_t none = 0;
  S().error.compare_exchange_strong(none, -9);
}

// What a virtual socket call answers while the tunnel is offline: the
// error left on the connections the tunnel's end cut off.
constexpr int32_t kOfflineError = -45;
// How long connections the application closed may take to finish their
// close before the destroy resets them.
constexpr uint32_t kCloseGraceMs = 300;

int NoClosingConnections() { return TCP_API_ClosingConnections() == 0 ? 1 : 0; }

// Connections being closed finish their exchange (or run out of time),
// then every connection left is reset, while the tunnel still carries the
// resets: the servers never keep one open. Not inside a stack call (an end
// from the link output): there the stack cannot move meanwhile.
void FinishConnections() {
  if (VOS_SplIsHeld() == 0 && TCP_API_ClosingConnections() != 0) {
    SleepUntil(kCloseGraceMs, NoClosingConnections);
    // Said, so that a server left waiting can be told from one reset.
    if (const uint32_t closing = TCP_API_ClosingConnections(); closing != 0) {
      TLOG(DIAG_LEVEL_NOTICE, "%u TCP connections still closing after %u ms are reset", closing, kCloseGraceMs);
    }
  }
  TCP_API_EndConnections(kOfflineError);
}

// Marks a destroy in progress for its whole run, so the connection manager's
// status changes of the connection being torn down are dropped meanwhile.
// The state is read under the report lock: a status change either lands
// before the destroy decides its path, or not at all. A count: destroys may
// overlap (a login failure on the manager task ends a session whose destroy
// is still returning), and the first to end must not lift the others' mark.
class DestroyScope {
 public:
  DestroyScope() {
    std::lock_guard report(ReportMutex());
    state_ = S().state.load();
    if (state_ != CMTM_STATE_OFFLINE) {
      g_destroying.fetch_add(1);
      marked_ = true;
    }
  }
  ~DestroyScope() {
    if (marked_) g_destroying.fetch_sub(1);
  }
  DestroyScope(const DestroyScope&) = delete;
  DestroyScope& operator=(const DestroyScope&) = delete;
  int32_t state() const { return state_; }

 private:
  int32_t state_ = CMTM_STATE_OFFLINE;
  bool marked_ = false;
};

// The reset itself; the caller has claimed it (g_resetting).
void RestoreClaimed() {
  Session& s = S();
  g_ulTunnelResumeReqStartTime.store(0);
  g_ulTunnelResumeReqInterval.store(8);
  g_seq.store(0);
  ClearLogin(kRegisterAwaited);
  StopKeepAliveTimer();
  g_detectExit.store(0);
  CMTM_EndUdpDetectSession();
  CSWM_API_DestroyTunnel();
  // Their tunnel is gone: no quiet time keeps a local port from a later one.
  TCP_API_EndConnections(kOfflineError);
  TLOG(EndedByTheApplication() ? DIAG_LEVEL_NOTICE : DIAG_LEVEL_ERR, "CMTM_RestoreEnv!");
  CMTM_DataPathReset();
  s.virtualIp.store(0xFFFFFFFFu);
  s.netmask.store(0);
  MMTP_SessionSetWords(0xFFFFFFFFu, 0xFFFFFFFFu);
  MMTP_SessionClearGlobalId();
  s.keepAlive.store(0);
  s.tunnelMode.store(3);
  s.udpServerPort = 0;
  s.sipPort.store(0);
  s.mmtpVersion = 0;
  s.bypass = 0;
  {
    std::lock_guard lk(RegMutex());
    const KVY_STATUS_CALLBACK cb = s.reg.pfnStatusCallBack;
    Wipe(&s.reg, sizeof s.reg);
    s.reg.pfnStatusCallBack = cb;
    for (char** secret : {&s.encPassword, &s.encProxyPassword}) {
      if (*secret != nullptr) {
        Wipe(*secret, std::strlen(*secret));
        std::free(*secret);
        *secret = nullptr;
      }
    }
    std::memset(s.platform, 0, sizeof s.platform);
  }
  g_exitLogin.store(0);
  ClearLogin(kCreateRuns);
  // Last: an application that creates again on hearing "offline" must find
  // neither its new register copy wiped nor its create's marks cleared.
  NotifyResetDone();
}

}  // namespace

namespace orv::cmtm {

bool RestoreUnlessOffline() {
  {
    std::lock_guard report(ReportMutex());
    if (S().state.load() == CMTM_STATE_OFFLINE) return false;
    uint32_t idle = 0;
    if (!g_resetting.compare_exchange_strong(idle, 1)) return false;
  }
  RestoreClaimed();
  return true;
}

}  // namespace orv::cmtm

int CMTM_DestroyTunnel(void) {
  TLOG(DIAG_LEVEL_NOTICE, "Destroy tunnel !");
  CMTM_ClearDNSCache();
  Session& s = S();
  const DestroyScope scope;
  const int32_t state = scope.state();
  if (state == CMTM_STATE_ONLINE) {
    CSWM_API_Set_IdleState(0);
    CSWM_API_NotifyLocalServerSocket();
    TLOG(DIAG_LEVEL_NOTICE, "Destroy tunnel when online!");
    if (CreateRuns()) {
      // Online while the create is still finishing: a destroy without
      // another error still reports -9.
      SetErrorWhenNone();
      g_quickDestroy.store(0);
      CSWM_API_WaitForDestroyTunnel();
    } else {
      SetErrorWhenNone();
      FinishConnections();
      // Marked closing with the request: the gateway ending the connection
      // on it must not start a resume.
      const uint64_t seen = CloseEvents();
      if (SendHeaderOnly(orv::mmtp::kMsgCloseRequest, true) != 0) {
        TLOG(DIAG_LEVEL_ERR, "Failed to send tunnel close request msg!");
        RestoreUnlessOffline();
        return 1;
      }
      // The gateway's answer says it has ended the session: only then is
      // the connection cut.
      AwaitCloseEvent(seen, 2000);
      if (CSWM_API_OutputSent() == 0) {
        // The resets and the close request still queued go with the link.
        TLOG(DIAG_LEVEL_WARN, "the close request and what was queued before it were not all sent within 2 s");
      }
    }
    // A close by the gateway may have ended the session meanwhile: one
    // offline report either way.
    if (s.state.load() != CMTM_STATE_OFFLINE) {
      TLOG(DIAG_LEVEL_NOTICE, "Begin to restore when online!");
      if (RestoreUnlessOffline()) ClearLogin(kCreateRuns);
    }
    return 0;
  }
  if (state == CMTM_STATE_CONNECTING) {
    // A login through a proxy may be blocked waiting for the proxy's answer.
    if (CSWM_API_AbortProxyWait() != 0) {
      TLOG(DIAG_LEVEL_NOTICE, "Close the socket to abort receive invoke from proxy!");
    }
    CSWM_API_Set_IdleState(0);
    CSWM_API_NotifyLocalServerSocket();
    if (CreateRuns()) {
      TLOG(DIAG_LEVEL_NOTICE, "Destroy tunnel when login!");
      g_exitLogin.store(1);
      CSWM_API_DestroyTunnel();
      if (!RegisterAwaited()) {
        // The create on the manager task ends the session itself.
        ClearLogin(kCreateRuns);
        return 0;
      }
      ClearLogin(kRegisterAwaited);
      SetErrorWhenNone();
    } else {
      TLOG(DIAG_LEVEL_NOTICE, "Destroy tunnel when login error(!0)/reconnect(0),iErrorCode(%d)!",
           s.error.load());
      g_exitLogin.store(1);
      uint32_t quick = 1;
      if (g_quickDestroy.compare_exchange_strong(quick, 0)) {
        // Destroyed without another error: -9, whichever state the
        // address change caught the session in.
        SetErrorWhenNone();
        CSWM_API_DestroyTunnel();
      } else {
        SetErrorWhenNone();
        CSWM_API_DestroyTunnel();
        SleepUntil(2000, CSWM_API_ConnectionsGone);
      }
    }
    RestoreUnlessOffline();
    ClearLogin(kCreateRuns);
    return 0;
  }
  TLOG(DIAG_LEVEL_NOTICE, "Destroy tunnel, tunnel is offline!");
  return 0;
}

namespace orv::cmtm {

void EndSignUpWithFault(int fault) {
  // Only a sign-up still waiting: its answer or its 30 s wait may have
  // ended it already.
  if (!RegisterAwaited()) return;
  int none = CSWM_SIGNUP_NO_FAULT;
  g_signUpFault.compare_exchange_strong(none, fault);
  TLOG(DIAG_LEVEL_ERR, "Sign-up ended: the gateway does not speak the tunnel protocol (fault %d)!", fault);
  S().error.store(-100);
  CMTM_DestroyTunnel();
}

}  // namespace orv::cmtm

void CMTM_RestoreEnv(void) {
  {
    std::lock_guard report(ReportMutex());
    uint32_t idle = 0;
    if (!g_resetting.compare_exchange_strong(idle, 1)) {
      // Another thread is ending this session and reports it.
      TLOG(DIAG_LEVEL_WARN, "Restore is already running!");
      return;
    }
  }
  RestoreClaimed();
}
