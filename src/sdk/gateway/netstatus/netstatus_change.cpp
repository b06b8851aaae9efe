// Device network changes and tunnel status changes: the SDK network status
// word, the intranet judgement after a change, the tunnel's move to a new
// gateway address and the change callback.
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "base/diagnose/log.h"
#include "platform/clock.h"
#include "platform/threads.h"
#include "sdk/config/config.h"
#include "sdk/context/sdk_ctx.h"
#include "sdk/gateway/login/gateway_detect.h"
#include "sdk/gateway/netstatus/netstatus.h"
#include "sdk/gateway/netstatus/netstatus_priv.h"
#include "sdk/gateway/tunnel/l4vpn.h"
#include "sdk/watchlog/watchlog.h"
#include "tunnel/api/kvy_api.h"

namespace {

using orv::sdk::netstatus::SetSdkNetStatus;
using orv::sdk::netstatus::TellChange;

// Reacts to two kinds of event: a changed device network and a changed tunnel status. A change to
// a reachable network is recorded and then handled on its own worker, which repeats the gateway
// detection and, if the position or address differs afterwards, points the tunnel at the new
// gateway. Tunnel reports pass through a queue that one worker at a time drains. Both paths store
// the SDK status word and then report to the change callback. The two asynchronous entries refuse
// work until the network status has been initialised.
std::atomic<bool> g_changeRunning{false};  // one device-change worker at a time

// Tunnel status reports wait here for a worker of the global queue; one
// worker at a time drains them, in the order they came.
std::mutex g_reportsLock;  // guards g_reports
std::deque<std::pair<uint32_t, int32_t>> g_reports;
std::mutex g_drainLock;  // held by the worker draining g_reports

// A copy taken at one moment, so the state before and after a detection can be compared without
// holding the context lock.
struct Position {
  uint32_t where = 0;  // 1 intranet, 2 internet
  std::string address;
  uint32_t port = 0;
};

// Reads the three fields under one hold of the context lock so that they belong together. Without
// a context or runtime record the result is position 0, an empty address and port 0.
Position ReadPosition() {
  Position p;
  ORVANTA_SDK_CTX_S* ctx = Orvanta_API_GetCtx();
  const auto runtime = Orvanta_SDK_Config_GetRuntimeConfig();
  if (ctx == nullptr || !runtime) return p;
  std::lock_guard lk(ctx->lock);
  p.where = runtime->ulNetAccessType;
  p.address = runtime->detectedAddress;
  p.port = runtime->ulCurrentPort;
  return p;
}

// Moves the tunnel to the runtime record's current address.
void MoveTunnel(const Position& now) {
  // Only the low 16 bits count, and 0 there falls back to 443: 8443 stays 8443, while 0 and 65536
  // both give 443.
  const uint16_t port = static_cast<uint16_t>(now.port & 0xFFFFu) == 0 ? 443 : static_cast<uint16_t>(now.port);
  Orvanta_L4VPN_UpdateServerInfo(now.address.c_str(), port);
  KVY_API_Resume(now.address.c_str());
  Orvanta_API_CreateTunnel();
}

// The gateway's two addresses as the detection takes them.
struct GatewayAddresses {
  // info points into outer and inner, so the struct must outlive every use of info and must not be
  // copied or moved once CopyGateway has filled it.
  std::string outer, inner;
  ORVANTA_GATEWAY_INFO_S info{};
  bool any = false;
};

void CopyGateway(const ORVANTA_GATEWAY_CONFIG_S& gateway, GatewayAddresses* out) {
  out->outer = gateway.internetAddress.value_or("");
  out->inner = gateway.intranetAddress.value_or("");
  // An address that is not configured is passed as a null pointer, whereas a configured but empty
  // one is passed as an empty string.
  out->info = {gateway.internetAddress ? out->outer.data() : nullptr, gateway.ulInternetPort,
               gateway.intranetAddress ? out->inner.data() : nullptr, gateway.ulIntranetPort};
  out->any = !out->outer.empty() || !out->inner.empty();
}

void DeviceNetChangeNotify(ORVANTA_DEVICE_NET_STATUS_S device) {
  Orvanta_Tracker_NetstatusLog();
  // exchange tests and sets the flag in one step, so of two workers starting together exactly one
  // goes on.
  if (g_changeRunning.exchange(true)) {
    TLOG(DIAG_LEVEL_ERR, "Last net change event proc not done yet! netType=%d, ssid=%s.",
         static_cast<int>(device.ulStatus), device.acSSID);
    return;
  }
  const auto gateway = Orvanta_SDK_Config_GetGatewayConfig();
  const auto policy = Orvanta_SDK_Config_GetPolicy();
  const auto runtime = Orvanta_SDK_Config_GetRuntimeConfig();
  if (!gateway || !policy || !runtime) {
    TLOG(DIAG_LEVEL_ERR,
         "SDK env is not ready, cannot proc net change event now! netStatus=%d, ssid=%s. gateway=%p, policy=%p, "
         "runtime=%p",
         static_cast<int>(device.ulStatus), device.acSSID, static_cast<const void*>(gateway.get()),
         static_cast<const void*>(policy.get()), static_cast<const void*>(runtime.get()));
    // The flag was taken above, so this early return has to give it back; otherwise every later
    // change would be turned away as still running.
    g_changeRunning.store(false);
    return;
  }
  const bool tunnel = Orvanta_SDK_Config_UseL4VPN() == 1;
  if (tunnel) Orvanta_ForceTunnelReconnect();
  GatewayAddresses addresses;
  CopyGateway(*gateway, &addresses);
  const int ret = Orvanta_ProcInnerOuterNetwork(&addresses.info, &device);
  const uint32_t old = Orvanta_API_GetNetStatus();
  uint32_t now = old;
  // With the tunnel in use the status word is the tunnel's own status, read after the detection
  // may have moved it. Without the tunnel any reachable device network counts as 1.
  if (tunnel) {
    now = static_cast<uint32_t>(Orvanta_L4VPN_GetTunnelStatus());
  } else if (device.ulStatus != ORVANTA_DEVICE_NET_UNREACHABLE) {
    now = 1;
  }
  SetSdkNetStatus(now);
  TellChange(old, now, 0);
  TLOG(DIAG_LEVEL_NOTICE, "End to proc device net resume! ret=%d", ret);
  // Cleared before the wait below, so a new change can be handled during those three seconds.
  g_changeRunning.store(false);
  if (!tunnel) return;
  orv::platform::sleepFor(std::chrono::seconds(3));
  // A tunnel still at status 0 three seconds after the forced reconnect is built anew.
  if (Orvanta_L4VPN_GetTunnelStatus() == 0) {
    TLOG(DIAG_LEVEL_ERR, "Failure to resume after forcing to probe network, try to recreate tunnel!");
    Orvanta_L4VPN_RecreateL4VPN();
  }
}

void TunnelStatusChangeNotify(uint32_t status, int32_t error) {
  // With the tunnel in use the reported status is stored as it is, and the callback hears of each
  // report, even one that repeats the stored value.
  if (Orvanta_SDK_Config_UseL4VPN() == 1) {
    const uint32_t old = Orvanta_API_GetNetStatus();
    SetSdkNetStatus(status);
    TellChange(old, status, error);
  } else {
    ORVANTA_DEVICE_NET_STATUS_S device{};
    Orvanta_API_GetDeviceNetStatus(&device);
    // Without the tunnel the reported status is ignored: the word follows the device record, and
    // the callback is called only if the word changes.
    const uint32_t now = device.ulStatus != ORVANTA_DEVICE_NET_UNREACHABLE ? 1 : 0;
    const uint32_t old = Orvanta_API_GetNetStatus();
    SetSdkNetStatus(now);
    if (old != now) TellChange(old, now, error);
  }
  if (Orvanta_API_GetNetStatus() != 1) return;
  const uint32_t connectType = Orvanta_L4VPN_GetCurrentConnectType();
  const auto base = Orvanta_SDK_Config_GetBaseConfig();
  if (!base || base->ulConnectType == connectType) return;
  // The published record may be in use by other readers, so the new connect type goes into a copy
  // that then replaces it.
  auto changed = std::make_shared<ORVANTA_BASE_CONFIG_S>(*base);
  changed->ulConnectType = connectType;
  orv::sdk::config::PublishBase(changed);
  Orvanta_SDK_Config_SyncBaseConfig();
}

void DrainTunnelReports() {
  // Held for the whole drain, including the callback, which keeps reports in order and lets
  // StopTunnelReports wait for the one in progress. g_reportsLock is only ever taken inside it,
  // not the other way round.
  std::lock_guard drain(g_drainLock);
  while (true) {
    std::pair<uint32_t, int32_t> report;
    {
      // Released before the report is handled, so new reports can be queued while a callback is
      // running.
      std::lock_guard lk(g_reportsLock);
      if (g_reports.empty()) return;
      report = g_reports.front();
      g_reports.pop_front();
    }
    TunnelStatusChangeNotify(report.first, report.second);
  }
}

}  // namespace

// Returns 0 when the report is handled, repeated or handed to a worker, and 1 when it is refused
// or no worker starts. For an unreachable network the callback's own answer is returned.
int Orvanta_ProcDeviceNetChangeAsync(const ORVANTA_DEVICE_NET_STATUS_S* status) {
  if (!orv::sdk::netstatus::Initialised()) {
    TLOG(DIAG_LEVEL_ERR, "Net Status not inited yet!");
    return 1;
  }
  if (status == nullptr) return 1;
  // The comparison answers 0 for "same", so this branch is the repeated report.
  if (Orvanta_IsDeviceNetSameWithLast(status) == 0) {
    if (status->ulStatus == ORVANTA_DEVICE_NET_WIFI) {
      TLOG(DIAG_LEVEL_NOTICE, "same device net status notify! wifi ssid: %s", status->acSSID);
    } else {
      TLOG(DIAG_LEVEL_NOTICE, "same device net status notify! net type: %d", static_cast<int>(status->ulStatus));
    }
    return 0;
  }
  Orvanta_L4VPN_ResetResendInterval();
  ORVANTA_DEVICE_NET_STATUS_S old{};
  Orvanta_API_GetDeviceNetStatus(&old);
  TLOG(DIAG_LEVEL_NOTICE, "Device net status changed: oldNetStatus=%d, oldSSID=%s, newNetStatus=%d, newSSID=%s",
       static_cast<int>(old.ulStatus), old.acSSID, static_cast<int>(status->ulStatus), status->acSSID);
  // Recorded before the worker starts, because Orvanta_Tracker_NetstatusLog reads the new status
  // from this record.
  orv::sdk::netstatus::TakeDeviceStatus(*status);
  // Losing the network needs no detection, so it is finished on the caller's thread, and the
  // callback is told only if the word was not already 0.
  if (status->ulStatus == ORVANTA_DEVICE_NET_UNREACHABLE) {
    Orvanta_L4VPN_SetNetState(0);
    const uint32_t was = Orvanta_API_GetNetStatus();
    SetSdkNetStatus(0);
    return was != 0 ? TellChange(was, 0, -1000) : 0;
  }
  // Usage records wait for Wi-Fi to be sent.
  if (status->ulStatus == ORVANTA_DEVICE_NET_WIFI) Tracker_API_UploadLog(0, 0);
  Orvanta_L4VPN_SetNetState(1);
  // The worker outlives this call, so it gets its own copy rather than the caller's pointer.
  const ORVANTA_DEVICE_NET_STATUS_S copy = *status;
  if (!orv::sdk::netstatus::StartWorker("DeviceNetChange", [copy] { DeviceNetChangeNotify(copy); })) {
    TLOG(DIAG_LEVEL_ERR, "Failure to create thread for processing device net change");
    // The change was not handled: the same report later is a change again.
    orv::sdk::netstatus::TakeDeviceStatus(old);
    return 1;
  }
  return 0;
}

// Runs the detection between two position readings. Being on Wi-Fi at position 1 afterwards also
// adds the network's name to the inner set, which later unforced probes consult.
int Orvanta_ProcInnerOuterNetwork(const ORVANTA_GATEWAY_INFO_S* info, const ORVANTA_DEVICE_NET_STATUS_S* device) {
  if (info == nullptr || device == nullptr || !Orvanta_SDK_Config_GetRuntimeConfig()) return 1;
  const Position before = ReadPosition();
  Orvanta_API_NetDetect(info);
  const Position now = ReadPosition();
  if (device->ulStatus == ORVANTA_DEVICE_NET_WIFI && now.where == 1) Orvanta_AddInnerSSID(device->acSSID);
  // A different position or address moves the tunnel; a different port alone does not.
  if ((now.where != before.where || now.address != before.address) && Orvanta_SDK_Config_UseL4VPN() == 1) {
    MoveTunnel(now);
  }
  TLOG(DIAG_LEVEL_NOTICE, "ProcInnerOuterNetwork: network resumed, current position[%d] use position[%d], realip[%s]",
       static_cast<int>(before.where), static_cast<int>(now.where), now.address.c_str());
  return 0;
}

// Probes again on Wi-Fi only; on any other network it returns 0 without doing anything.
int Orvanta_ForceInnerOuterProbe(void) {
  ORVANTA_DEVICE_NET_STATUS_S device{};
  Orvanta_API_GetDeviceNetStatus(&device);
  if (device.ulStatus != ORVANTA_DEVICE_NET_WIFI) return 0;
  const auto gateway = Orvanta_SDK_Config_GetGatewayConfig();
  const auto policy = Orvanta_SDK_Config_GetPolicy();
  const auto runtime = Orvanta_SDK_Config_GetRuntimeConfig();
  ORVANTA_SDK_CTX_S* ctx = Orvanta_API_GetCtx();
  if (!gateway || !policy || !runtime || ctx == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "SDK env is not ready, cannot force inner outer probe now! netStatus=%d, ssid=%s.",
         static_cast<int>(device.ulStatus), device.acSSID);
    return 1;
  }
  uint32_t result = 2;
  // The force argument 1 skips the remembered inner names, so the policy's probe decides afresh.
  Orvanta_ProbeInnerOuterNetwork(policy.get(), device.acSSID, 1, &result);
  bool changed = false;
  {
    std::lock_guard lk(ctx->lock);
    if (runtime->ulNetAccessType != result) {
      runtime->ulNetAccessType = result;
      changed = true;
    }
  }
  // The remembered name is dropped on a flip in either direction, after the context lock is
  // released.
  if (changed) Orvanta_RemoveInnerSSID(device.acSSID);
  GatewayAddresses addresses;
  CopyGateway(*gateway, &addresses);
  if (addresses.any) {
    Orvanta_API_NetDetect(&addresses.info);
    if (Orvanta_SDK_Config_UseL4VPN() == 1) {
      // Read again after the detection, so the tunnel resumes with the address that is current by
      // then.
      const Position now = ReadPosition();
      KVY_API_Resume(now.address.c_str());
      Orvanta_API_CreateTunnel();
    }
  }
  const Position now = ReadPosition();
  TLOG(DIAG_LEVEL_NOTICE, "Probe internet/intranet successfully!, position=%d, gatewayIP=%s",
       static_cast<int>(now.where), now.address.c_str());
  return 0;
}

int Orvanta_ProcTunnelStatusChangeAsync(uint32_t status, int32_t error) {
  if (!orv::sdk::netstatus::Initialised()) return 1;
  // A repeated status is dropped only if the reload check on the error code also answers 1;
  // otherwise it is queued like a new one.
  if (status == Orvanta_API_GetNetStatus() && Orvanta_L4VPN_JudgeReload(error) == 1) {
    TLOG(DIAG_LEVEL_NOTICE, "Proc tunnel status notify: status not changed!");
    return 0;
  }
  {
    std::lock_guard lk(g_reportsLock);
    g_reports.emplace_back(status, error);
  }
  // A pooled worker: the report reaches the delegates without a thread
  // start, and reports never overtake each other.
  try {
    // Each report asks for a drain, but one drain may empty the queue for several; the later ones
    // then find nothing and return.
    orv::platform::BackgroundQueue::global().dispatch(DrainTunnelReports);
  } catch (const std::exception& e) {
    TLOG(DIAG_LEVEL_ERR, "Proc tunnel status notify: no worker: %s", e.what());
    return 1;
  }
  return 0;
}

namespace orv::sdk::netstatus {
// The order matters: the source is stopped first, then waiting reports are dropped, then the
// running drain is awaited. It must not be called from the change callback during a drain, since
// that thread already holds g_drainLock.
void StopTunnelReports() {
  // No report comes from the tunnel control after this.
  orv::sdk::l4vpn::StopStatusReports();
  {
    std::lock_guard lk(g_reportsLock);
    g_reports.clear();
  }
  // A report being handed to the delegates ends first.
  std::lock_guard drain(g_drainLock);
}

// Clears the state only; it does not wait for a worker that is still running.
void ResetChangeState() {
  g_changeRunning.store(false);
  std::lock_guard lk(g_reportsLock);
  g_reports.clear();
}
}  // namespace orv::sdk::netstatus
