// The current device network record and the SDK network status word.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "base/diagnose/log.h"
#include "platform/reachability.h"
#include "platform/runtime.h"
#include "sdk/context/sdk_threads.h"
#include "platform/wifi_info.h"
#include "sdk/config/config.h"
#include "sdk/gateway/netstatus/netstatus.h"
#include "sdk/gateway/netstatus/netstatus_priv.h"
#include "sdk/gateway/tunnel/l4vpn.h"
#include "sdk/watchlog/watchlog.h"

// Holds the current device network and the SDK status word that the other network-status code
// reads and sets. Initialisation reads the platform's reachability and Wi-Fi name once and derives
// the first status word from them; later changes arrive through TakeDeviceStatus and
// SetSdkNetStatus. The device record is guarded by a mutex because its type and name must match,
// while the single words are atomics. Change reports to the application go through TellChange.
std::atomic<OrvantaTunnelStatusHook> g_fNotifyTunnelStatusChanged{nullptr};

namespace {

std::mutex g_deviceLock;  // guards g_device
ORVANTA_DEVICE_NET_STATUS_S g_device = {ORVANTA_DEVICE_NET_UNREACHABLE, {}};
std::atomic<uint32_t> g_sdkNetStatus{0};
std::atomic<bool> g_initialised{false};
std::atomic<OrvantaNetChangeCallback> g_changeCallback{nullptr};
// Kept apart from g_device so that a usage record is written once per transition, whenever the
// tracker gets to look.
std::atomic<uint32_t> g_trackedStatus{ORVANTA_DEVICE_NET_UNREACHABLE};  // last status recorded

uint32_t ConvertNetStatus(int reachability) {
  switch (reachability) {
    case orv::platform::NotReachable:
      return ORVANTA_DEVICE_NET_UNREACHABLE;
    case orv::platform::ReachableViaWiFi:
      return ORVANTA_DEVICE_NET_WIFI;
    case orv::platform::ReachableViaWWAN:
      return ORVANTA_DEVICE_NET_CELLULAR;
    // A reachability value not listed above still counts as a network, not as unreachable.
    default:
      return ORVANTA_DEVICE_NET_OTHER;
  }
}

// The "SSID" of the first supported interface with network information.
std::string WifiSsid() {
  using orv::platform::WifiInfo;
  const auto interfaces = WifiInfo::supportedInterfaces();
  for (std::size_t i = 0; i < interfaces.count(); ++i) {
    const auto info = WifiInfo::copyCurrentNetworkInfo(interfaces[i].asString());
    if (info.isNull() || info.count() == 0) continue;
    // The search ends at the first interface that has information, even if it lacks an "SSID"
    // entry; the name is then empty.
    return info.contains("SSID") ? info["SSID"].asString() : std::string();
  }
  return {};
}

// Keeps at most 127 bytes and always leaves a closing zero: a 130-byte name loses its last 3. The
// target is cleared first, so from must not point into it.
void CopySsid(char (&to)[128], const char* from) {
  std::memset(to, 0, sizeof(to));
  std::memcpy(to, from, strnlen(from, sizeof(to) - 1));
}

const char* StateName(uint32_t status) {
  switch (status) {
    case 0:
      return "wifi";
    case 1:
      return "3g";
    case 2:
      return "4g";
    case ORVANTA_DEVICE_NET_UNREACHABLE:
      return "unreachable";
    default:
      return "other";
  }
}

bool SameAs(const ORVANTA_DEVICE_NET_STATUS_S& a, const ORVANTA_DEVICE_NET_STATUS_S& b) {
  if (a.ulStatus != b.ulStatus) return false;
  // The name matters only on Wi-Fi. Two cellular states are equal even if one still carries an old
  // Wi-Fi name.
  return a.ulStatus != ORVANTA_DEVICE_NET_WIFI || std::strncmp(a.acSSID, b.acSSID, sizeof(a.acSSID)) == 0;
}

}  // namespace

int Orvanta_SDK_GetCurDeviceNetStatus(ORVANTA_DEVICE_NET_STATUS_S* out) {
  if (out == nullptr) return 1;
  const auto source = orv::platform::Runtime::current().reachabilitySource();
  out->ulStatus = ConvertNetStatus(source ? static_cast<int>(source->status()) : 0);
  std::memset(out->acSSID, 0, sizeof(out->acSSID));
  if (out->ulStatus == ORVANTA_DEVICE_NET_WIFI) CopySsid(out->acSSID, WifiSsid().c_str());
  return 0;
}

// Hands out a copy made under the lock, so callers never see a new type with an old Wi-Fi name
// half replaced.
int Orvanta_API_GetDeviceNetStatus(ORVANTA_DEVICE_NET_STATUS_S* out) {
  if (out == nullptr) return 1;
  std::lock_guard guard(g_deviceLock);
  *out = g_device;
  return 0;
}

// The answer is 0 for "same" and 1 for "changed"; a null status counts as changed.
int Orvanta_IsDeviceNetSameWithLast(const ORVANTA_DEVICE_NET_STATUS_S* status) {
  if (status == nullptr) return 1;
  std::lock_guard guard(g_deviceLock);
  return SameAs(*status, g_device) ? 0 : 1;
}

uint32_t Orvanta_API_GetNetStatus(void) { return g_sdkNetStatus.load(); }

int Orvanta_API_InitNetStatus(void) {
  g_initialised.store(true);
  ORVANTA_DEVICE_NET_STATUS_S now{};
  if (Orvanta_SDK_GetCurDeviceNetStatus(&now) != 0) return 1;
  {
    std::lock_guard guard(g_deviceLock);
    g_device.ulStatus = now.ulStatus;
    // The last Wi-Fi name stays while the device is on another network.
    if (now.ulStatus == ORVANTA_DEVICE_NET_WIFI) CopySsid(g_device.acSSID, now.acSSID);
  }
  // Sets the starting point for the usage log, so the state found at start is not itself recorded
  // as a change.
  g_trackedStatus.store(now.ulStatus);
  TLOG(DIAG_LEVEL_NOTICE, "Init net status, device net type=%d, ssid=%s", static_cast<int>(now.ulStatus), now.acSSID);
  const auto policy = Orvanta_SDK_Config_GetPolicy();
  const bool reachable = now.ulStatus != ORVANTA_DEVICE_NET_UNREACHABLE;
  // The word starts at 1 only if a policy exists, its mode is not 2 and the device is reachable. A
  // reachable device with mode 2 therefore starts at 0.
  g_sdkNetStatus.store(policy && policy->ulL4VpnMode != 2 && reachable ? 1 : 0);
  if (!reachable) Orvanta_L4VPN_SetNetState(0);
  return 0;
}

void Orvanta_Tracker_NetstatusLog(void) {
  ORVANTA_DEVICE_NET_STATUS_S now{};
  Orvanta_API_GetDeviceNetStatus(&now);
  // exchange hands the previous state to one caller only, so two workers seeing the same
  // transition do not both record it.
  const uint32_t old = g_trackedStatus.exchange(now.ulStatus);
  if (old == now.ulStatus) return;
  // Two "unreachable" names give the longest text, 51 characters, which fits with room to spare.
  char fragment[96];
  std::snprintf(fragment, sizeof fragment, "\"old-state\":\"%s\",\"new-state\":\"%s\"", StateName(old),
                StateName(now.ulStatus));
  Tracker_API_FormatLogDate("network", "change", fragment);
}

int Orvanta_API_SetNetStatusManagerChangeCallback(OrvantaNetChangeCallback callback) {
  // Storing null removes the callback; TellChange then answers 0.
  g_changeCallback.store(callback);
  return 0;
}

namespace orv::sdk::netstatus {

bool Initialised() { return g_initialised.load(); }

void SetSdkNetStatus(uint32_t status) { g_sdkNetStatus.store(status); }

void TakeDeviceStatus(const ORVANTA_DEVICE_NET_STATUS_S& status) {
  std::lock_guard guard(g_deviceLock);
  g_device.ulStatus = status.ulStatus;
  if (status.ulStatus == ORVANTA_DEVICE_NET_WIFI) CopySsid(g_device.acSSID, status.acSSID);
}

int TellChange(uint32_t oldStatus, uint32_t newStatus, int32_t error) {
  // Loaded once, so the null test and the call use the same pointer even if another thread
  // replaces it in between. The callback runs on the thread that reports the change.
  const OrvantaNetChangeCallback callback = g_changeCallback.load();
  return callback != nullptr ? callback(oldStatus, newStatus, error) : 0;
}

bool StartWorker(const char* name, std::function<void()> fn) { return orv::sdk::StartThread(name, std::move(fn)); }

void ResetForTesting() {
  // The other files' resets come before g_deviceLock is taken, so their locks are never nested
  // inside it.
  ResetChangeState();
  ResetProbeState();
  ResetKeepAliveState();
  std::lock_guard guard(g_deviceLock);
  g_device = {ORVANTA_DEVICE_NET_UNREACHABLE, {}};
  g_sdkNetStatus.store(0);
  g_trackedStatus.store(ORVANTA_DEVICE_NET_UNREACHABLE);
  g_initialised.store(false);
}

}  // namespace orv::sdk::netstatus
