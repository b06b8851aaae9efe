// UDP path detection: does a datagram reach the gateway and come back?
// Once at login on a thread of its own (the outcome sets the tunnel mode),
// synchronously through the public API, and one step per connection
// manager pass after the UDP socket was re-created.
//
// The detection id, the acknowledged id and the login flag live with the
// data path, which sees the answers; the unanswered count, probe counter
// and last probe time live here. All are atomics: the login thread, the
// connection manager's threads and the API caller read them.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "base/diagnose/log.h"
#include <openssl/crypto.h>

#include "security/cipher/cipher.h"
#include "tunnel/cmtm/cmtm_data.h"
#include "tunnel/cmtm/cmtm_udp.h"
#include "tunnel/cmtm/control.h"
#include "tunnel/cmtm/session/session_priv.h"
#include "tunnel/cswm/cswm.h"
#include "tunnel/mmtp/control_wire.h"

using namespace orv::cmtm;
using orv::mmtp::Store16;
using orv::mmtp::Store32;

namespace {

constexpr uint16_t kProbePort = CMTM_UDP_DETECT_PORT;
constexpr uint64_t kLoginBudgetMs = 7000;
constexpr uint32_t kLoginStepMs = 500;

std::atomic<uint32_t> g_unanswered{0};
std::atomic<uint32_t> g_probeCounter{0};
std::atomic<uint64_t> g_lastProbeMs{0};  // 0: none sent yet
std::atomic<uint32_t> g_switchCtl{1};
std::atomic<uint32_t> g_switchPending{0};
std::atomic<uint32_t> g_running{0};  // a login or API detection runs

std::atomic<uint64_t (*)(void)> g_detectClock{nullptr};
std::atomic<void (*)(uint32_t)> g_detectSleep{nullptr};

uint64_t DetectNowMs() { return SteadyMs(g_detectClock.load()); }

// The session a login detection belongs to: raised when one starts and when
// a session ends, so a detection outliving its session (a destroy followed
// by a new create) sees it is no longer wanted and its result touches no
// later session. Changed under g_wakeMu so a pausing detection wakes at once.
std::atomic<uint64_t> g_generation{0};
std::mutex g_wakeMu;
std::condition_variable g_wake;

uint64_t NextGeneration() {
  uint64_t next = 0;
  {
    std::lock_guard lk(g_wakeMu);
    next = g_generation.fetch_add(1) + 1;
  }
  g_wake.notify_all();
  return next;
}

bool Wanted(uint64_t generation) {
  return g_generation.load() == generation && g_detectExit.load() == 1;
}

void Pause(uint32_t ms, uint64_t generation) {
  if (auto fn = g_detectSleep.load(); fn != nullptr) {
    fn(ms);
    return;
  }
  std::unique_lock lk(g_wakeMu);
  g_wake.wait_for(lk, std::chrono::milliseconds(ms),
                  [generation] { return g_generation.load() != generation; });
}

uint32_t CurrentDetectId() {
  CMTM_UDP_DETECT_STATE_S st{};
  CMTM_GetUdpDetectState(&st);
  return st.detectId;
}

// The login thread; joined before another starts and when the library is
// cleaned up (or, last, at process exit).
struct DetectThread {
  std::mutex lock;
  std::thread thread;
  ~DetectThread() {
    g_detectExit.store(0);
    NextGeneration();
    if (thread.joinable()) thread.join();
  }
};
DetectThread& Worker() {
  static DetectThread w;
  return w;
}

// The gateway's UDP port of this session (the session copy is written
// without a lock; this one is read from several threads).
std::atomic<uint16_t> g_udpPort{0};
uint16_t UdpServerPort() { return g_udpPort.load(); }

}  // namespace

int CMTM_UdpRegister(const MMTP_REGISTER_RSP_S* rsp) {
  if (rsp == nullptr) return 1;
  g_udpPort.store(rsp->udpServerPort);
  CMTM_ResetUdpDetectInfo();
  CMTM_API_ClearBypassSession();
  if (CMTM_BypassRegister(rsp->bypass) != 0) {
    TLOG(DIAG_LEVEL_ERR, "Init UDPS Bypass key register error!");
    return 1;
  }
  CMTM_StartBypassExpiry();
  // Every tunnel starts its keys afresh: the first goes to slot 0.
  CMTM_UdpsCryptoRelease();
  Orvanta_CipherKey key{};
  key.cipherId = rsp->cipherId;
  std::memcpy(key.key, rsp->keySeed, std::min<size_t>(rsp->keySeedLen, sizeof rsp->keySeed));
  std::memcpy(key.iv, rsp->iv, std::min<size_t>(rsp->ivLen, sizeof rsp->iv));
  // The check block must be whole before it is read.
  const bool ok = rsp->thirdKeyLen >= CMTM_KEY_CHECK_BLOCK_LEN &&
                  CMTM_UdpsKeyUpdate(&key, reinterpret_cast<const char*>(rsp->thirdKey)) == 0;
  OPENSSL_cleanse(&key, sizeof key);
  if (!ok) {
    TLOG(DIAG_LEVEL_ERR, "UDPS key register error,cipher id is [%lu]!",
         static_cast<unsigned long>(rsp->cipherId));
    return 1;
  }
  return 0;
}

void CMTM_UdpReset(void) {
  g_udpPort.store(0);
  CMTM_ResetUdpDetectInfo();
  CMTM_API_ClearBypassSession();
  CMTM_API_SetLocalPrivateIP(0);
  CMTM_API_SetLocalPrivatePort(0);
  CMTM_BypassDisable();
  // The next tunnel's first key goes to slot 0.
  CMTM_UdpsCryptoRelease();
}

void CMTM_SetUdpDetectClock(uint64_t (*nowMillis)(void)) { g_detectClock.store(nowMillis); }
void CMTM_SetUdpDetectSleep(void (*sleepMillis)(uint32_t ms)) { g_detectSleep.store(sleepMillis); }
void CMTM_SetTunnelSwitchCtl(uint32_t on) { g_switchCtl.store(on); }
uint32_t CMTM_GetTunnelSwitchCtl(void) { return g_switchCtl.load(); }
void CMTM_SetUdpSwitchDetectFlag(uint32_t on) { g_switchPending.store(on); }
uint32_t CMTM_GetUdpSwitchDetectFlag(void) { return g_switchPending.load(); }
uint32_t CMTM_GetUnansweredResumeProbes(void) { return g_unanswered.load(); }

void CMTM_ResetUdpDetectInfo(void) {
  g_unanswered.store(0);
  g_probeCounter.store(0);
  g_lastProbeMs.store(0);
  g_switchPending.store(0);
}

void CMTM_FillUdpHeaders(uint8_t* out, uint32_t length, uint16_t id, uint32_t source,
                         uint32_t destination, uint16_t port) {
  out[0] = 0x45;
  Store16(out + 2, static_cast<uint16_t>(length));
  Store16(out + 4, id);
  out[8] = 255;
  out[9] = 17;
  Store32(out + 12, source);
  Store32(out + 16, destination);
  Store16(out + 20, port);
  Store16(out + 22, port);
  Store16(out + 24, static_cast<uint16_t>(length - 20));
  Store16(out + 10, CMTM_CalcIpChecksum(out, 20));
  uint32_t src = 0;
  uint32_t dst = 0;
  std::memcpy(&src, out + 12, 4);
  std::memcpy(&dst, out + 16, 4);
  Store16(out + 26, CMTM_CalcUdpChecksum(out + 20, static_cast<int>(length - 20), &src, &dst));
}

void CMTM_BuildUdpDetectPacket(uint8_t* out, uint16_t counter, uint32_t virtualIp,
                               uint32_t detectId) {
  std::memset(out, 0, CMTM_UDP_PROBE_LEN);
  Store32(out + 28, detectId);
  CMTM_FillUdpHeaders(out, CMTM_UDP_PROBE_LEN, counter, virtualIp, virtualIp, kProbePort);
}

int CMTM_SendUdpDetectPacket(void) {
  uint8_t probe[CMTM_UDP_PROBE_LEN];
  CMTM_BuildUdpDetectPacket(probe, static_cast<uint16_t>(g_probeCounter.load()),
                            S().virtualIp.load(), CurrentDetectId());
  if (CMTM_API_ProcPacketFromVsock(reinterpret_cast<const char*>(probe), sizeof probe, 0,
                                   CMTM_UDP_OUT_DETECT) != 0) {
    TLOG(DIAG_LEVEL_ERR, "Udp detect packet send error!");
    return 1;
  }
  return 0;
}

namespace {

// One login-time detection for the session of the generation.
int Detect(uint64_t generation) {
  char address[sizeof(KVY_REGISTER_INFO_S::acServerAddr)] = {};
  {
    std::lock_guard lk(RegMutex());
    std::memcpy(address, S().reg.acServerAddr, sizeof address - 1);
  }
  if (CSWM_API_CreateUDPConnect(address, UdpServerPort()) != 0) {
    TLOG(DIAG_LEVEL_WARN, "Create udp connect error when udp detect !");
    return 1;
  }
  if (g_generation.load() != generation) {
    // The session ended while the connection was made: its reset may have
    // deleted the connections before this one was listed.
    CSWM_API_DestroyUDPConnect();
    return 1;
  }
  const uint64_t start = DetectNowMs();
  CMTM_SetLoginDetectFlag(0);
  const uint32_t id = CMTM_NextUdpDetectId();
  TLOG(DIAG_LEVEL_NOTICE, "Detect id is [%lu] when login ,this time!",
       static_cast<unsigned long>(id));
  if (!Wanted(generation)) return 1;
  uint32_t sent = 0;
  for (;;) {
    if (CMTM_GetLoginingDetectFlag() == 1) {
      TLOG(DIAG_LEVEL_NOTICE, "Recv detect response when login,detect id is [%lu]!",
           static_cast<unsigned long>(id));
      g_lastProbeMs.store(DetectNowMs());
      if (Wanted(generation)) return 0;
      TLOG(DIAG_LEVEL_NOTICE, "upd detect succ,but tunnel is closed!return err");
      return 1;
    }
    const uint64_t now = DetectNowMs();
    const uint64_t elapsed = now >= start ? now - start : 0;  // a clock going back counts as 0
    if (elapsed >= kLoginBudgetMs) {
      TLOG(DIAG_LEVEL_NOTICE, "UDP detect time out!");
      return 1;
    }
    if (sent < CMTM_LOGIN_PROBES_MAX) {
      g_probeCounter.fetch_add(1);
      if (CMTM_SendUdpDetectPacket() != 0) {
        TLOG(DIAG_LEVEL_ERR, "Send udp detect packet error when login,id:[%lu];count:[%lu]!",
             static_cast<unsigned long>(id), static_cast<unsigned long>(sent));
      } else {
        TLOG(DIAG_LEVEL_NOTICE,
             "Send udp detect packet ok when login,id:[%lu];count:[%lu],DiffrenceTime[%u]!",
             static_cast<unsigned long>(id), static_cast<unsigned long>(sent),
             static_cast<unsigned>(elapsed / 1000));
      }
      ++sent;
    }
    Pause(kLoginStepMs, generation);
    if (!Wanted(generation)) return 1;
  }
}

// The login detection's outcome for the session of the generation; a later
// session's flags, mode and state are left alone.
void Conclude(uint64_t generation, int rc) {
  std::unique_lock report(ReportMutex());
  if (g_generation.load() != generation) {
    if (rc != 0) TLOG(DIAG_LEVEL_WARN, "UDP detect failed because login was cancelled!");
    TLOG(DIAG_LEVEL_NOTICE, "UDP detect of an ended tunnel, result [%d] dropped!", rc);
    return;
  }
  CMTM_SetLoginDetectFlag(2);
  if (rc == 0) {
    g_detectExit.store(0);
    S().tunnelMode.store(kTunnelModeUdps);
    TLOG(DIAG_LEVEL_WARN, "Switch tunnel mode to UDPS when udp detect successfully!");
    return;
  }
  uint32_t running = 1;
  if (g_detectExit.compare_exchange_strong(running, 0)) {
    report.unlock();
    CMTM_API_SwitchMode(static_cast<int>(kTunnelModeTls));
    return;
  }
  TLOG(DIAG_LEVEL_WARN, "UDP detect failed because login was cancelled!");
  // A destroy or reset that cancelled the detection ends the session itself;
  // only a cancel without one (the gateway's close) is ended here.
  const bool ending = SessionEnding();
  int32_t none = 0;
  if (!ending) S().error.compare_exchange_strong(none, -9);
  report.unlock();
  if (!ending) CMTM_DestroyTunnel();
}

void DetectThreadBody(uint64_t generation) {
  Conclude(generation, Detect(generation));
  g_running.store(0);
}

}  // namespace

int CMTM_UdpDetect(void) { return Detect(g_generation.load()); }

void CMTM_UdpDetectThread(void) { DetectThreadBody(g_generation.load()); }

void CMTM_EndUdpDetectSession(void) { NextGeneration(); }

void CMTM_StopUdpDetectThread(void) {
  g_detectExit.store(0);
  NextGeneration();
  CMTM_JoinUdpDetectThread();
}

void CMTM_JoinUdpDetectThread(void) {
  DetectThread& w = Worker();
  std::lock_guard lk(w.lock);
  if (w.thread.joinable()) w.thread.join();
}

int CMTM_ProcessUdpDetectMessage(void) {
  Session& s = S();
  ClearLogin(kRegisterAwaited);
  TLOG(DIAG_LEVEL_NOTICE, "Begin UDP detect async when login!");
  // TLS carries the tunnel until the detection says otherwise; set before
  // the thread can set mode 3.
  {
    DetectThread& w = Worker();
    std::lock_guard lk(w.lock);
    // A detection of an earlier session ends before this one's flags are
    // set: it could otherwise take them for its own.
    if (w.thread.joinable()) w.thread.join();
    s.tunnelMode.store(kTunnelModeTls);
    const uint64_t generation = NextGeneration();
    g_detectExit.store(1);
    uint32_t idle = 0;
    if (g_running.compare_exchange_strong(idle, 1)) {
      try {
        w.thread = std::thread(DetectThreadBody, generation);
      } catch (const std::system_error&) {
        g_running.store(0);
        g_detectExit.store(0);
        TLOG(DIAG_LEVEL_WARN, "Failure to do UDP detect async when login, use TLS mode!");
      }
    } else {
      g_detectExit.store(0);
      TLOG(DIAG_LEVEL_WARN, "Failure to do UDP detect async when login, use TLS mode!");
    }
  }
  s.state.store(CMTM_STATE_ONLINE);
  s.error.store(0);
  ClearLogin(kCreateRuns);
  TLOG(DIAG_LEVEL_NOTICE, "Tunnel is online!");
  CMTM_Notify(0);
  CSWM_API_Set_IdleState(1);
  return 0;
}

int KVY_API_DetectUdpsTunnel(void) {
  if (S().tunnelMode.load() == kTunnelModeTls) return 0;
  uint32_t idle = 0;
  if (!g_running.compare_exchange_strong(idle, 1)) return 0;
  g_detectExit.store(1);
  const int rc = CMTM_UdpDetect();
  g_detectExit.store(0);
  // Later answers belong to the resume detection again.
  CMTM_SetLoginDetectFlag(2);
  g_running.store(0);
  TLOG(DIAG_LEVEL_ERR, " Detect UDP tunnel end,with result:%d", rc);
  return rc;
}

void CMTM_API_UdpResumeDetect(void) {
  Session& s = S();
  if (s.state.load() == CMTM_STATE_OFFLINE) return;
  const bool udps = s.tunnelMode.load() == kTunnelModeUdps;
  if (!udps && g_switchPending.load() == 0) return;
  if (g_switchCtl.load() != 0 && g_unanswered.load() > CMTM_RESUME_PROBES_MAX) {
    CMTM_API_SwitchMode(static_cast<int>(kTunnelModeTls));
    g_unanswered.store(0);
    g_switchPending.store(0);
    return;
  }
  CMTM_UDP_DETECT_STATE_S st{};
  CMTM_GetUdpDetectState(&st);
  if (st.ackId == st.detectId) {
    if (!udps) TLOG(DIAG_LEVEL_NOTICE, "Switch tunnel mode to UDPS when udp resume detect sucessfully!");
    s.tunnelMode.store(kTunnelModeUdps);
    // Answered: the probes before the answer no longer count against the path.
    g_unanswered.store(0);
    return;
  }
  const uint64_t now = DetectNowMs();
  const uint64_t last = g_lastProbeMs.load();
  if (last != 0 && now / 1000 == last / 1000) return;
  g_unanswered.fetch_add(1);
  if (CMTM_SendUdpDetectPacket() != 0) {
    TLOG(DIAG_LEVEL_ERR, "Send udp detect packet error when resume !");
    return;
  }
  g_lastProbeMs.store(now == 0 ? 1 : now);
  const uint32_t counter = g_probeCounter.fetch_add(1) + 1;
  TLOG(DIAG_LEVEL_NOTICE, "Udp resume detect packet add to conn ok,detect id is [%lu]!",
       static_cast<unsigned long>(counter));
}

void CMTM_UdpFillHooks(CSWM_TUNNEL_HOOKS_S* hooks) {
  if (hooks == nullptr) return;
  hooks->pfnSwitchMode = CMTM_API_SwitchMode;
  hooks->pfnUdpResumeDetect = CMTM_API_UdpResumeDetect;
  hooks->pfnScanBypassSession = CMTM_API_ScanBypassSession;
  hooks->pfnClearBypassSession = CMTM_API_ClearBypassSession;
  hooks->pfnSetLocalPrivateIP = CMTM_API_SetLocalPrivateIP;
  hooks->pfnSetLocalPrivatePort = CMTM_API_SetLocalPrivatePort;
  hooks->pfnGetLocalPrivatePort = CMTM_API_GetLocalPrivatePort;
  hooks->pfnGetUdpServerPort = UdpServerPort;
}

void CMTM_API_InstallUdpHooks(void) {
  CSWM_TUNNEL_HOOKS_S hooks{};
  CSWM_GetTunnelManagerHooks(&hooks);
  CMTM_UdpFillHooks(&hooks);
  CSWM_SetTunnelManagerHooks(&hooks);
}
