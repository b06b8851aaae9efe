// The session record, the tunnel state and the status reports.
//
// THE SESSION STATE
//
// One session per process. Its state word S().state holds the documented
// values 0 OFFLINE, 1 ONLINE, 2 CONNECTING, read by the API, the data path,
// the keep-alive and the bypass. Beside it, the create's progress g_login
// (kCreateRuns, kRegisterAwaited) splits CONNECTING into its steps. Four
// threads move them: the API caller, the CMTM task (the create message,
// the register wait), the connection manager's threads (control frames,
// status changes of the TLS connection) and the login UDP detection thread;
// the stack task can end the session too (wrong source address, RTP timer).
//
//                +-------------+
//                | OFFLINE (0) | <--------------------------------------+
//                +-------------+                                        |
//   CMTM_BeginCreate  |   ^  CMTM_SetState (the create refused),        |
//              (API)  |   |  RestoreClaimed (every end, below)          |
//                     v   |                                             |
//   +-------------------------------------------+                       |
//   | CONNECTING (2)                            |                       |
//   |   queued        g_login 0                 |                       |
//   |     | ProcessSelfMsg (CMTM task)          |                       |
//   |   creating      kCreateRuns               |                       |
//   |     | CreateTunnel (CMTM task)            |                       |
//   |   registering   kCreateRuns               |                       |
//   |                 | kRegisterAwaited        |                       |
//   |   reconnect     kCreateRuns clear         |                       |
//   +-------------------------------------------+                       |
//   ProcRegisterResponse, |   ^  CMTM_API_ChangeStatus(2)               |
//   CMTM_ProcessUdpDetect |   |  (TLS lost; connection manager)         |
//   Message,              |   |                                         |
//   ProcResumeResponse    v   |                                         |
//                +-------------+                                        |
//                | ONLINE (1)  | ---------------------------------------+
//                +-------------+    RestoreClaimed (every end, below)
//
// Transitions (from -> to : function : trigger; thread):
//   start -> OFFLINE : CMTM_SetState : CMTM_TaskEntry, error -9; CMTM task
//   OFFLINE -> CONNECTING : CMTM_BeginCreate : KVY_API_CreateTunnel, a
//       compare-and-swap; API caller
//   CONNECTING -> OFFLINE : CMTM_SetState : the register info or the create
//       message refused, no report; API caller
//   queued -> creating : ProcessSelfMsg : the create message, also when
//       exit-login refuses it; CMTM task
//   creating -> registering : CreateTunnel : TLS up, register request sent
//       (a refused send clears kRegisterAwaited); CMTM task
//   registering -> ONLINE : ProcRegisterResponse : register answer 0 in
//       mode 1; TakeRegisterAwaited clears both marks; connection manager
//   registering -> ONLINE : CMTM_ProcessUdpDetectMessage : register answer 0
//       in mode 3, the detection thread starts; connection manager
//   CONNECTING -> ONLINE : ProcResumeResponse : resume answer 0 for the same
//       address, unless ending; connection manager
//   ONLINE -> CONNECTING : CMTM_API_ChangeStatus : TLS connection lost,
//       unless ending; clears kCreateRuns; connection manager
//   any -> OFFLINE : CMTM_API_ChangeStatus : a status change to 0, unless
//       ending; connection manager
//   any -> OFFLINE : RestoreClaimed, by NotifyResetDone : the reset, claimed
//       by CMTM_RestoreEnv or RestoreUnlessOffline after: a register answer
//       refused (ProcRegisterResponse), no answer in 30 s
//       (CheckRegisterWait), a failed create (ProcessSelfMsg), a resume
//       refused or for another address (ProcResumeResponse), the gateway's
//       close request (CMTM_ProcMmtpCtrlMsg), and every CMTM_DestroyTunnel
//   ONLINE or CONNECTING -> OFFLINE : CMTM_DestroyTunnel : the API (destroy,
//       address change); a register or resume answer that cannot be taken,
//       a client certificate refused (connection manager); a wrong source
//       address, no RTP expiry timer (stack task); a cancelled detection
//       (detection thread). It decides by what it read:
//     ONLINE, kCreateRuns      wait for the connection manager's destroy;
//                              reset unless offline by then
//     ONLINE                   connections closing get up to 300 ms to
//                              finish, the rest are reset (TCP_API_*);
//                              close request (5), wait for its answer (6)
//                              or the connection's loss, 2 s; reset unless
//                              the gateway's close came first (a close
//                              request that cannot be queued resets at once)
//     CONNECTING, creating     exit-login, destroy the connection; the
//                              create ends the session itself
//     CONNECTING, registering  exit-login, destroy the connection, drop the
//                              wait, reset
//     CONNECTING otherwise     exit-login, destroy the connection (2 s unless
//                              quick-destroy), reset
//     OFFLINE                  nothing
//
// Invariants:
//   1. The state word holds 0, 1 or 2. It leaves OFFLINE only through the
//      compare-and-swap of CMTM_BeginCreate: two creates never both start.
//   2. Reports are made under ReportMutex and carry the state read under
//      it. The connection manager's status changes, the resume answer's
//      online and the reset's offline are made under it too, so they reach
//      the application in the order they happened. The register answer's
//      online is stored before its report takes the lock.
//   3. While SessionEnding() (offline, g_destroying > 0 or g_resetting), a
//      status change of the connection manager and a resume answer are
//      dropped: they belong to the connection being torn down.
//   4. One reset at a time: g_resetting goes 0 -> 1 under ReportMutex and
//      back at the reset's end; a second CMTM_RestoreEnv meanwhile returns
//      without a report. Every reset ends with exactly one offline report,
//      made last: the claim is released and OFFLINE stored and reported
//      under one hold of ReportMutex, so a create that follows the report
//      finds the reset complete (its register copy and marks untouched).
//   5. kRegisterAwaited is set only by CreateTunnel and taken once: by the
//      register answer, the 30-second wait, a refused send, a destroy while
//      registering, or the reset. Whoever takes it acts; the others find it
//      gone (a late answer is logged and dropped).
//   6. Legal pairs beside the diagram: CONNECTING with kRegisterAwaited
//      alone (the connection manager began a reconnect while the answer was
//      awaited; the 30-second wait still ends it), ONLINE with kCreateRuns
//      (a resume answer during a create; a destroy then treats the create
//      as still finishing), and OFFLINE with kCreateRuns (a create message
//      refused by exit-login just after a reset cleared the marks; the next
//      create starts with it set).
//   7. From a reset's offline report on: OFFLINE, g_login 0, exit-login 0,
//      detect-exit 0, g_resetting 0, the gateway's values at their start
//      values, and of the register copy only the status callback, until a
//      create changes them.
//   8. Lock order: ReportMutex (recursive: a status callback may call back
//      into the API, a destroy included) before RegMutex. RegMutex guards
//      the register copy, the encrypted texts, the platform and the token;
//      nothing run under it reports a status or takes ReportMutex.
//
// The words kept beside the state, and why they are not states:
//   g_exitLogin    cancels a create: set by the API's destroy, a destroy
//                  while connecting and a wrong source address; cleared by
//                  the reset and at task start. Read by the CMTM task and
//                  the connection manager's connect loops. A request that
//                  outlives the state it was made in, up to the reset.
//   g_quickDestroy one address change, one destroy: set by KVY_API_Resume,
//                  taken by the destroy's compare-and-swap, cleared by the
//                  next create.
//   g_detectExit   owned by the login UDP detection: 1 while it may run,
//                  cleared to cancel it (the reset, the gateway's close).
//                  Its compare-and-swap on the detection thread decides
//                  whether the thread ends the session.
//   g_destroying   count of destroys running, raised under ReportMutex by a
//                  destroy that read a state other than OFFLINE. Overlaps
//                  ONLINE and CONNECTING: a destroy keeps the state while
//                  it waits for the close.
//   g_resetting    the reset's claim (invariant 4); it overlaps ONLINE and
//                  CONNECTING while the reset tears the session down.
//   g_login        the create's two marks; every change is one atomic
//                  operation, none under a lock.
// All are atomics; none but the claims of invariants 2 and 4 needs a lock.
// Values beside them (g_seq, g_attemptsLeft, g_createType,
// g_registerSentAt, the session's numbers) are not states.
#include <chrono>
#include <cstring>
#include <thread>

#include "base/diagnose/log.h"
#include "tunnel/cmtm/session/session_priv.h"
#include "tunnel/cswm/cswm.h"

namespace orv::cmtm {

Session& S() {
  static Session s;
  return s;
}
std::mutex& RegMutex() {
  static std::mutex m;
  return m;
}
std::recursive_mutex& ReportMutex() {
  static std::recursive_mutex m;
  return m;
}

std::atomic<uint32_t> g_seq{0};
std::atomic<uint32_t> g_exitLogin{0};
std::atomic<uint32_t> g_login{0};
std::atomic<uint32_t> g_quickDestroy{0};
std::atomic<uint32_t> g_detectExit{0};
std::atomic<uint8_t> g_attemptsLeft{0};
std::atomic<int> g_signUpFault{0};
std::atomic<uint32_t> g_createType{0};
std::atomic<uint32_t> g_registerSentAt{0};
std::atomic<uint32_t> g_destroying{0};
std::atomic<uint32_t> g_resetting{0};

bool SessionEnding() {
  return S().state.load() == CMTM_STATE_OFFLINE || g_destroying.load() != 0 ||
         g_resetting.load() != 0;
}

bool EndedByTheApplication() { return g_destroying.load() != 0 && S().error.load() == -9; }

namespace {
std::atomic<uint32_t (*)(void)> g_clock{nullptr};
std::atomic<void (*)(uint32_t)> g_sleep{nullptr};
}  // namespace

uint32_t Now() {
  if (auto fn = g_clock.load(); fn != nullptr) return fn();
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

uint64_t SteadyMs(uint64_t (*injected)(void)) {
  if (injected != nullptr) return injected();
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

void SleepMs(uint32_t ms) {
  if (auto fn = g_sleep.load(); fn != nullptr) return fn(ms);
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void SleepUntil(uint32_t ms, int (*done)(void)) {
  if (g_sleep.load() != nullptr) return SleepMs(ms);
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (done() == 0 && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

namespace {
std::mutex g_closeMu;
std::condition_variable g_closeCv;
uint64_t g_closeEvents = 0;  // under g_closeMu

}  // namespace

uint64_t CloseEvents() {
  std::lock_guard lock(g_closeMu);
  return g_closeEvents;
}

void CloseEvent() {
  {
    std::lock_guard lock(g_closeMu);
    ++g_closeEvents;
  }
  g_closeCv.notify_all();
}

void AwaitCloseEvent(uint64_t seen, uint32_t ms) {
  if (g_sleep.load() != nullptr) return SleepMs(ms);
  // Lost before the wait: its event may have come before `seen` was taken.
  // (The flag's read takes the connection list's lock, which the poll
  // thread may hold while it announces a loss: never under g_closeMu.)
  if ((CSWM_API_GetSSLconnFlg() & CSWM_FLAG_LOST) != 0) return;
  std::unique_lock lock(g_closeMu);
  g_closeCv.wait_for(lock, std::chrono::milliseconds(ms),
                     [seen] { return g_closeEvents != seen || CSWM_API_ConnectionsGone() != 0; });
}

void Wipe(void* p, size_t n) {
  volatile unsigned char* b = static_cast<volatile unsigned char*>(p);
  for (size_t i = 0; i < n; ++i) b[i] = 0;
}

}  // namespace orv::cmtm

using namespace orv::cmtm;

void CMTM_SetClock(uint32_t (*nowSeconds)(void)) { g_clock.store(nowSeconds); }
void CMTM_SetSleep(void (*sleepMillis)(uint32_t)) { g_sleep.store(sleepMillis); }

void CMTM_SetCreateType(uint32_t type) { g_createType.store(type); }
uint32_t CMTM_GetCreateType(void) { return g_createType.load(); }
void CMTM_SetQuickDestroy(uint32_t on) { g_quickDestroy.store(on); }
uint32_t CMTM_GetQuickDestroy(void) { return g_quickDestroy.load(); }
void CMTM_SetExitLogin(uint32_t on) { g_exitLogin.store(on); }
uint32_t CMTM_GetVirtualIp(void) { return S().virtualIp.load(); }
uint32_t CMTM_GetNetmask(void) { return S().netmask.load(); }

int CMTM_API_GetSipPort(uint16_t* port) {
  if (port == nullptr || S().state.load() != CMTM_STATE_ONLINE) return 1;
  *port = S().sipPort.load();
  return 0;
}
uint32_t CMTM_GetKeepAliveInterval(void) { return S().keepAlive.load(); }
int CMTM_GetTunnelMode(void) { return static_cast<int>(S().tunnelMode.load()); }

int CMTM_BeginCreate(void) {
  int32_t expected = CMTM_STATE_OFFLINE;
  if (!S().state.compare_exchange_strong(expected, CMTM_STATE_CONNECTING)) return 1;
  g_signUpFault.store(CSWM_SIGNUP_NO_FAULT);
  return 0;
}

int CMTM_API_GetSignUpFault(void) { return g_signUpFault.load(); }

const char* CMTM_SignUpFaultText(int fault) {
  switch (fault) {
    case CSWM_SIGNUP_NOT_A_FRAME: return "it answered with bytes that are no control frame";
    case CSWM_SIGNUP_OVERSIZED: return "it answered with a frame header longer than any frame";
    case CSWM_SIGNUP_TLS_BROKEN: return "its TLS stream broke off before the answer";
    case CSWM_SIGNUP_UNDECODABLE: return "its answer could not be decoded";
    default: return nullptr;
  }
}

void CMTM_SetState(int32_t state, int32_t error) {
  S().state.store(state);
  S().error.store(error);
}

const char* CMTM_GetToken(void) { return S().token; }

void CMTM_GetSessionWords(uint32_t* word1, uint32_t* word2) {
  MMTP_SessionGetWords(word1, word2);
}

int CMTM_AdaptErrCode(int result) {
  switch (result) {
    case 1: return -10;
    case 2: return -8;
    case 3: case 5: return -7;
    case 4: return -9;
    case 202: return -5;
    case 204: return -6;
    case 205: return -99;
    case 206: return -15;
    case 207: return -16;
    case 209: return -17;
    case 210: return -18;
    case 211: return -19;
    case 212: return -20;
    case 213: return -21;
    case 214: return -30;
    case 215: return -31;
    case 217: return -22;
    default:
      TLOG(DIAG_LEVEL_ERR, "default :adapt the error code from gateway,error code is [%d]!", result);
      return -100;
  }
}

int CMTM_AdaptCallbackErrCode(int error) {
  const bool pass = (error <= 0 && error >= -17) || error == -19 || error == -20 || error == -21 ||
                    error == -22 || error == -30 || error == -31 || error == -99 || error == -100;
  if (pass) return error;
  TLOG(DIAG_LEVEL_WARN, "Adapt callback errcode for [%d]!", error);
  S().error.store(-100);
  return -100;
}

namespace {

const char* OfflineText(int error) {
  switch (error) {
    case 0: return nullptr;
    case -1: return "Tunnel is offline:Create TCP connect error, please check APN info, network, gateway IP and Port!";
    case -2: return "Tunnel is offline:connect proxy error, please check network, proxy IP and Port!";
    case -3: return "Tunnel is offline:Proxy info error, please check ProxyUserName, ProxyPassword, ProxyrUrl!";
    case -4: return "Tunnel is offline:TLS do handshake error!";
    case -5: return "Tunnel is offline:KVY login UserName or Password error !";
    case -6: return "Tunnel is offline:Can not get VIP !";
    case -7: return "Tunnel is offline:KVY user exceed limit !";
    case -8: return "Tunnel is offline:KVY user ip  is restricted !";
    case -9: return "Tunnel is offline: tunnel disabled !";
    case -10: return "Tunnel is offline: user ID is invalid !";
    case -11: return "Tunnel is offline: tunnel is closed,user is kicked out !";
    case -12: return "Tunnel is offline: Udp detect error !";
    case -13: return "Tunnel is offline: KVY server CA verify error!";
    case -14: return "Tunnel is offline: KVY client cert verify error!";
    case -15: return "Tunnel is offline: User is locked!";
    case -16: return "Tunnel is offline: User Auth id is error!";
    case -19: return "Tunnel is offline: User device is not approved or not exist!";
    case -20: return "Tunnel is offline: User device is exceed limit!";
    case -21: return "Tunnel is offline: App auth failed!";
    case -30: return "Tunnel is offline: User account is specification error!";
    case -31: return "Tunnel is offline: Many moblie login with one account at same time! ";
    case -99: return "Tunnel is offline: Gateway is exception !";
    case -100: return "Tunnel is offline: system is exception !";
    case 2: return "Tunnel is offline: API create tunnel input param is error !";
    default: return "Tunnel is offline: error code is default !";
  }
}

void StatusLog(int state, int error) {
  if (state == CMTM_STATE_ONLINE) {
    TLOG(DIAG_LEVEL_NOTICE, "Tunnel is online!");
  } else if (state == CMTM_STATE_CONNECTING) {
    TLOG(DIAG_LEVEL_NOTICE, "Tunnel is connecting!");
  } else if (const char* t = OfflineText(error); t != nullptr) {
    TLOG(error == -9 && EndedByTheApplication() ? DIAG_LEVEL_NOTICE : DIAG_LEVEL_ERR, "%s", t);
  }
}

KVY_STATUS_CALLBACK Callback() {
  std::lock_guard lk(RegMutex());
  return S().reg.pfnStatusCallBack;
}

// Calls the registered form with the pair as given.
void CallForm(KVY_STATUS_CALLBACK cb, int state, int error) {
  if (cb == nullptr) return;
  if (g_createType.load() == 1) {
    KVY_STATUS_NOTIFY_S record{state, error};
    const uint8_t attempts = g_attemptsLeft.load();
    if (error == -5 && attempts != 0) {
      TLOG(DIAG_LEVEL_NOTICE, "User lock remanent times:[%d]!", attempts);
      uint8_t extra = attempts;
      reinterpret_cast<KVY_STATUS_NOTIFY_CB>(cb)(1, &record, &extra);
      g_attemptsLeft.store(0);
    } else {
      reinterpret_cast<KVY_STATUS_NOTIFY_CB>(cb)(0, &record, nullptr);
    }
  } else {
    reinterpret_cast<KVY_STATUS_PLAIN_CB>(cb)(state, error);
  }
}

}  // namespace

namespace {

void Report(int offline, bool endReset) {
  if (offline != 0 && S().state.load() == CMTM_STATE_OFFLINE) {
    // Outside the report lock: the connection manager may need it meanwhile.
    for (int i = 0; i < 60 && (CSWM_API_GetConnMask() & 0x3u) != 0; ++i) SleepMs(600);
  }
  // State and report together, so reports reach the application in the
  // order of the state changes they carry.
  std::lock_guard report(ReportMutex());
  if (endReset) g_resetting.store(0);
  if (offline != 0) {
    S().state.store(CMTM_STATE_OFFLINE);
    StatusLog(CMTM_STATE_OFFLINE, S().error.load());
  }
  KVY_STATUS_CALLBACK cb = Callback();
  if (cb == nullptr) return;
  const int state = S().state.load();
  const int error = CMTM_AdaptCallbackErrCode(S().error.load());
  CallForm(cb, state, error);
}

}  // namespace

void CMTM_Notify(int offline) { Report(offline, false); }

void orv::cmtm::NotifyResetDone() { Report(1, true); }

int CMTM_API_GetLoginstate(int* state, int* error) {
  if (state == nullptr || error == nullptr) return 1;
  *state = S().state.load();
  if (*state == CMTM_STATE_OFFLINE) *error = S().error.load();
  return 0;
}

void CMTM_API_SetErrCode(int error) { S().error.store(error); }

void CMTM_API_ChangeStatus(int state, int error) {
  // No close answer comes on a lost connection: a destroy waiting for one
  // goes on.
  CloseEvent();
  std::lock_guard report(ReportMutex());
  if (SessionEnding()) {
    // A reconnect of a connection that a destroy or reset is tearing down.
    TLOG(DIAG_LEVEL_WARN, "Ignore status change to [%d] while the tunnel is ending!", state);
    return;
  }
  TLOG(DIAG_LEVEL_NOTICE, "Change the status to [%d]!", state);
  S().state.store(state);
  S().error.store(error);
  if (state == CMTM_STATE_CONNECTING) ClearLogin(kCreateRuns);
  StatusLog(state, error);
  if (g_bStatusCallBackForbidden.load() != 0 && state != CMTM_STATE_OFFLINE) {
    TLOG(DIAG_LEVEL_NOTICE, "Forbide to call back [%d] when handshake start!", state);
    if (state == CMTM_STATE_ONLINE) g_bStatusCallBackForbidden.store(0);
    return;
  }
  g_bStatusCallBackForbidden.store(0);
  CMTM_Notify(state == CMTM_STATE_OFFLINE ? 1 : 0);
}

void CMTM_StatusCallbackEx(int status, int error) { CallForm(Callback(), status, error); }

void CMTM_StatusCallbackNotifyUIOnline(void) {
  // Each registration hears "back online" in its own form: notify kind 0 with {1, 0}.
  if (S().state.load() == CMTM_STATE_ONLINE) CallForm(Callback(), CMTM_STATE_ONLINE, 0);
}
