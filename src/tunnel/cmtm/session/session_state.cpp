// The session record, the tunnel state and the status reports.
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
std::atomic<uint32_t> g_connecting{0};
std::atomic<uint32_t> g_waitingResponse{0};
std::atomic<uint32_t> g_quickDestroy{0};
std::atomic<uint32_t> g_detectExit{0};
std::atomic<uint8_t> g_attemptsLeft{0};
std::atomic<uint32_t> g_createType{0};
std::atomic<uint32_t> g_registerSentAt{0};
std::atomic<uint32_t> g_destroying{0};
std::atomic<uint32_t> g_resetting{0};

bool SessionEnding() {
  return S().state.load() == CMTM_STATE_OFFLINE || g_destroying.load() != 0 ||
         g_resetting.load() != 0;
}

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
  return S().state.compare_exchange_strong(expected, CMTM_STATE_CONNECTING) ? 0 : 1;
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
    TLOG(DIAG_LEVEL_ERR, "%s", t);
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

void CMTM_Notify(int offline) {
  if (offline != 0 && S().state.load() == CMTM_STATE_OFFLINE) {
    // Outside the report lock: the connection manager may need it meanwhile.
    for (int i = 0; i < 60 && (CSWM_API_GetConnMask() & 0x3u) != 0; ++i) SleepMs(600);
  }
  // State and report together, so reports reach the application in the
  // order of the state changes they carry.
  std::lock_guard report(ReportMutex());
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

int CMTM_API_GetLoginstate(int* state, int* error) {
  if (state == nullptr || error == nullptr) return 1;
  *state = S().state.load();
  if (*state == CMTM_STATE_OFFLINE) *error = S().error.load();
  return 0;
}

void CMTM_API_SetErrCode(int error) { S().error.store(error); }

void CMTM_API_ChangeStatus(int state, int error) {
  std::lock_guard report(ReportMutex());
  if (SessionEnding()) {
    // A reconnect of a connection that a destroy or reset is tearing down.
    TLOG(DIAG_LEVEL_WARN, "Ignore status change to [%d] while the tunnel is ending!", state);
    return;
  }
  TLOG(DIAG_LEVEL_NOTICE, "Change the status to [%d]!", state);
  S().state.store(state);
  S().error.store(error);
  if (state == CMTM_STATE_CONNECTING) g_connecting.store(0);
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
