// State the network-status files share: the initialised flag, the SDK
// network status word, the current device record and the change callback.
#pragma once

#include <cstdint>
#include <functional>

#include "sdk/gateway/netstatus/netstatus.h"

namespace orv::sdk::netstatus {

bool Initialised();
void SetSdkNetStatus(uint32_t status);
// Takes the new device status; the SSID only on Wi-Fi (the last Wi-Fi name
// stays while the device is on another network).
void TakeDeviceStatus(const ORVANTA_DEVICE_NET_STATUS_S& status);
// The installed change callback's answer; 0 when none is installed.
int TellChange(uint32_t oldStatus, uint32_t newStatus, int32_t error);

// The workers' own state, forgotten by ResetForTesting.
void ResetChangeState();
void ResetProbeState();
void ResetKeepAliveState();

// Starts a tracked detached thread; false when it cannot start.
bool StartWorker(const char* name, std::function<void()> fn);

}  // namespace orv::sdk::netstatus
