// Registrable calls into the tunnel manager and the proxies, the seconds
// clock and the pauses. The tunnel manager is not part of this component:
// until it registers, callbacks that would report success report failure.
#include <time.h>

#include <cstring>
#include <mutex>

#include "tunnel/cswm/cswm_priv.h"

namespace orv::cswm {
namespace {

std::mutex g_hookMu;
CSWM_TUNNEL_HOOKS_S g_tunnel{};
CSWM_PROXY_HOOKS_S g_proxy{};
std::atomic<uint32_t (*)(void)> g_clock{nullptr};
std::atomic<void (*)(uint64_t)> g_sleep{nullptr};

}  // namespace

// Registration happens while the library is idle; readers copy under the
// mutex so a late registration never tears a record.
const CSWM_TUNNEL_HOOKS_S& Tunnel() {
  thread_local CSWM_TUNNEL_HOOKS_S copy;
  std::lock_guard lk(g_hookMu);
  copy = g_tunnel;
  return copy;
}

const CSWM_PROXY_HOOKS_S& Proxy() {
  thread_local CSWM_PROXY_HOOKS_S copy;
  std::lock_guard lk(g_hookMu);
  copy = g_proxy;
  return copy;
}

void ProcPacket(const char* frame, uint32_t length, uint32_t addr, uint16_t port) {
  auto fn = Tunnel().pfnProcPacketFromCswm;
  if (fn != nullptr) fn(frame, length, addr, port);
}

void ChangeStatus(int status, int error) {
  auto fn = Tunnel().pfnChangeStatus;
  if (fn != nullptr) fn(status, error);
}

bool ReadProxyInfo(CMTM_PROXY_INFO_S* out) {
  std::memset(out, 0, sizeof *out);
  auto fn = Tunnel().pfnGetProxyInfo;
  if (fn == nullptr) return true;  // no tunnel manager: no proxy configured
  return fn(out) == 0;
}

void WipeProxyInfo(CMTM_PROXY_INFO_S* info) {
  volatile unsigned char* p = reinterpret_cast<volatile unsigned char*>(info);
  for (size_t i = 0; i < sizeof *info; ++i) p[i] = 0;
}

bool TcpExitOrSuspended() {
  if (g_bTunnelSuspend.load() != 0) return true;
  auto fn = Tunnel().pfnGetTcpExitFlag;
  return fn != nullptr && fn() != 0;
}

void SleepMicros(uint64_t micros) {
  auto fn = g_sleep.load();
  if (fn != nullptr) {
    fn(micros);
    return;
  }
  timespec req{static_cast<time_t>(micros / 1000000), static_cast<long>((micros % 1000000) * 1000)};
  while (nanosleep(&req, &req) != 0) {
  }
}

Counters& Stats() {
  static Counters c;
  return c;
}

}  // namespace orv::cswm

void CSWM_SetTunnelManagerHooks(const CSWM_TUNNEL_HOOKS_S* hooks) {
  std::lock_guard lk(orv::cswm::g_hookMu);
  orv::cswm::g_tunnel = hooks != nullptr ? *hooks : CSWM_TUNNEL_HOOKS_S{};
}

void CSWM_GetTunnelManagerHooks(CSWM_TUNNEL_HOOKS_S* out) {
  if (out == nullptr) return;
  std::lock_guard lk(orv::cswm::g_hookMu);
  *out = orv::cswm::g_tunnel;
}

int CSWM_API_AbortProxyWait(void) {
  auto abort = orv::cswm::Proxy().pfnAbortWait;
  if (abort == nullptr) return 0;
  abort();
  return 1;
}

void CSWM_SetProxyHooks(const CSWM_PROXY_HOOKS_S* hooks) {
  std::lock_guard lk(orv::cswm::g_hookMu);
  orv::cswm::g_proxy = hooks != nullptr ? *hooks : CSWM_PROXY_HOOKS_S{};
}

void CSWM_SetClock(uint32_t (*nowSeconds)(void)) { orv::cswm::g_clock.store(nowSeconds); }

uint32_t CSWM_NowSeconds(void) {
  auto fn = orv::cswm::g_clock.load();
  if (fn != nullptr) return fn();
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Never 0: 0 means "no time recorded" in several module values.
  return static_cast<uint32_t>(ts.tv_sec) + 1;
}

void CSWM_SetSleep(void (*sleepMicros)(uint64_t micros)) { orv::cswm::g_sleep.store(sleepMicros); }
