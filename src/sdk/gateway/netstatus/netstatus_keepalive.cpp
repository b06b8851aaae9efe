// The tunnel's keep-alive and its checks: does the tunnel still carry
// traffic (keep-alive with answer, a lookup through the gateway's DNS, or a
// TCP probe of the last server an application used), and the forced
// reconnect when it does not.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "base/diagnose/log.h"
#include "platform/clock.h"
#include "platform/clock_condition.h"
#include "platform/runtime.h"
#include "sdk/config/config.h"
#include "sdk/context/ctx_state.h"
#include "sdk/gateway/netstatus/netstatus.h"
#include "sdk/gateway/netstatus/netstatus_priv.h"
#include "sdk/gateway/tunnel/l4vpn.h"
#include "tunnel/api/kvy_api.h"
#include "tunnel/cmtm/cmtm_data.h"
#include "tunnel/cmtm/cmtm_session.h"
#include "tunnel/http/kvy_http.h"
#include "tunnel/vsock/vsock.h"

namespace {

// Gateways from this entry version on answer a keep-alive.
constexpr const char* kAnsweringEntryVersion = "2.6.0001.0111";
constexpr uint32_t kTlsMode = 1;

// The forced reconnect looks at the tunnel's status at least this often.
constexpr std::chrono::milliseconds kReconnectLook{50};

std::atomic<bool> g_reconnecting{false};  // one detect-and-reconnect at a time

bool GatewayAnswersKeepAlive() {
  const std::string version = Orvanta_API_getEntryVersion();
  // Compared as text, byte by byte, as the gateway's versions always were.
  return !version.empty() && std::strcmp(version.c_str(), kAnsweringEntryVersion) >= 0;
}

// One tunnel check: the successes its detection thread counts, and the
// waiter's condition on the clock of the runtime that started it.
struct Detection {
  explicit Detection(orv::platform::Clock& clock, uint32_t window) : cond(clock), timeout(window) {}
  std::mutex mu;
  orv::platform::ClockCondition cond;
  uint32_t successes = 0;  // under mu
  const uint32_t timeout;

  void Succeeded() {
    {
      std::lock_guard lk(mu);
      ++successes;
    }
    cond.notifyAll();
  }
};

void ProcTunnelKeepaliveResult(void* data, int status) {
  auto* holder = static_cast<std::shared_ptr<Detection>*>(data);
  // Any answer shows the tunnel carries traffic (2 alive, 1 another code).
  if (status >= 1) (*holder)->Succeeded();
  delete holder;
}

void DetectTLSTunnelThread(const std::shared_ptr<Detection>& detection) {
  if (GatewayAnswersKeepAlive()) {
    auto* request = static_cast<CMTM_KEEPALIVE_REQ_S*>(std::calloc(1, sizeof(CMTM_KEEPALIVE_REQ_S)));
    if (request == nullptr) return;
    request->ulTimeoutSeconds = detection->timeout;
    request->pvUserData = new std::shared_ptr<Detection>(detection);
    request->pfnResult = ProcTunnelKeepaliveResult;
    KVY_API_KeepaliveWithResponse(request);
    return;
  }
  const std::string last = CMTM_GetLastParsedUrl();
  if (!last.empty()) {
    if (KVY_API_L4ParseURLWithTimeout(last.c_str(), 20) != 0) detection->Succeeded();
    return;
  }
  if (static_cast<uint32_t>(KVY_API_GetTunnelMode()) == kTlsMode && Orvanta_DetectTunnelWithTime(detection->timeout) == 0) {
    return;
  }
  detection->Succeeded();
}

void DetectAndReconnect(uint32_t seconds) {
  if (Orvanta_SDK_Config_UseL4VPN() != 1 || Orvanta_L4VPN_GetTunnelStatus() != 1) return;
  if (Orvanta_IsTunnelAvailable(seconds) == 1) {
    TLOG(DIAG_LEVEL_NOTICE, "Orvanta_ReconnectTunnel : tunnel is available, do not need to reconnect");
    return;
  }
  Orvanta_ForceTunnelReconnect();
}

}  // namespace

void Orvanta_ForceTunnelReconnect(void) {
  if (Orvanta_L4VPN_GetTunnelStatus() != 1) {
    Orvanta_L4VPN_SetNetState(1);
    return;
  }
  TLOG(DIAG_LEVEL_NOTICE, "Begin to force tunnel to reconnect!");
  auto& clock = orv::platform::Runtime::current().clock();
  // The library reports the tunnel leaving online: the wait ends with that
  // report; a look every 50 ms, 20 at most, as when nothing reports.
  uint64_t seen = orv::sdk::l4vpn::StatusReportCount();
  Orvanta_L4VPN_SetNetState(0);
  const auto end = clock.now() + 20 * kReconnectLook;
  for (auto look = clock.now() + kReconnectLook;; look = std::min(end, clock.now() + kReconnectLook)) {
    seen = orv::sdk::l4vpn::WaitStatusReport(seen, look);
    if (Orvanta_L4VPN_GetTunnelStatus() != 1) {
      Orvanta_L4VPN_SetNetState(1);
      TLOG(DIAG_LEVEL_NOTICE, "End to force tunnel to reconnect!");
      return;
    }
    if (clock.now() >= end) break;
  }
  TLOG(DIAG_LEVEL_ERR, "Failure to force tunnel reconnect!");
  KVY_API_DestroyTunnel();
  orv::platform::sleepFor(std::chrono::seconds(1));
  Orvanta_L4VPN_CreateTunnelFromKept();
  Orvanta_L4VPN_SetNetState(1);
}

void Orvanta_KeepAlive(void) {
  if (!GatewayAnswersKeepAlive()) KVY_API_TunnelTCPKeepAlive();
  // The library calls this on its own timer; the check waits, so it runs on
  // a worker and the library's thread goes on at once.
  if (g_reconnecting.load()) {
    TLOG(DIAG_LEVEL_NOTICE, "Orvanta_ReconnectTunnel : enter twice");
    return;
  }
  orv::sdk::netstatus::StartWorker("KeepAliveCheck", [] { Orvanta_DetectAndReconnectTunnelWithTimeOut(20); });
}

void Orvanta_DetectAndReconnectTunnelWithTimeOut(uint32_t seconds) {
  if (g_reconnecting.exchange(true)) {
    TLOG(DIAG_LEVEL_NOTICE, "Orvanta_ReconnectTunnel : enter twice");
    return;
  }
  DetectAndReconnect(seconds);
  g_reconnecting.store(false);
}

void Orvanta_DetectAndReconnectTunnel(void) { Orvanta_DetectAndReconnectTunnelWithTimeOut(3); }

void Orvanta_ReconnectTunnelUnsync(void) {
  orv::sdk::netstatus::StartWorker("ReconnectTunnel", [] { Orvanta_DetectAndReconnectTunnel(); });
}

int Orvanta_IsTunnelAvailable(uint32_t seconds) {
  if (Orvanta_L4VPN_GetTunnelStatus() != 1) return 0;
  auto detection = std::make_shared<Detection>(orv::platform::Runtime::current().clock(), seconds);
  if (!orv::sdk::netstatus::StartWorker("DetectTLSTunnel", [detection] { DetectTLSTunnelThread(detection); })) {
    return 0;
  }
  if (KVY_API_DetectUdpsTunnel() != 0) return 0;
  auto& clock = detection->cond.clock();
  std::unique_lock lk(detection->mu);
  // A success may come at any moment; the window is checked once a second
  // of the clock, as the waits always were.
  for (uint32_t i = 0; i <= seconds; ++i) {
    if (detection->successes > 0) {
      TLOG(DIAG_LEVEL_NOTICE, "Orvanta_IsTunnelAvailable: TLS Tunnel is available!");
      return 1;
    }
    if (i == seconds) break;
    detection->cond.waitUntil(lk, clock.now() + std::chrono::seconds(1), [&] { return detection->successes > 0; });
  }
  return 0;
}

int Orvanta_DetectTunnelWithTime(uint32_t seconds) {
  const uint32_t server = g_ulLastUseServerIP.load();
  if (server == 0) {
    TLOG(DIAG_LEVEL_NOTICE, "DetectTunnel last use  server ip is NULL");
    return 1;
  }
  if (Orvanta_L4VPN_GetTunnelStatus() != 1) return 0;
  if (Orvanta_ProbeServerWithTCPConnectuseL4VPN(server, g_usLastUseServerPort.load(), seconds) == 0) {
    TLOG(DIAG_LEVEL_NOTICE, "DetectTunnel:Tunnel is available!");
    return 1;
  }
  return 0;
}

namespace orv::sdk::netstatus {
void ResetKeepAliveState() { g_reconnecting.store(false); }
}  // namespace orv::sdk::netstatus
