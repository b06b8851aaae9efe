// Network status of the SDK: the device's reachability, the tunnel's status
// and the keep-alive of the tunnel library; host-name resolution with
// retries and the private-address test.
#pragma once

#include <cstdint>

using OrvantaNetChangeCallback = int (*)(uint32_t oldStatus, uint32_t newStatus, uint32_t error);

// Device network: 999 unreachable, 0 Wi-Fi, 1 cellular, 99 other.
enum : uint32_t {
  ORVANTA_DEVICE_NET_WIFI = 0,
  ORVANTA_DEVICE_NET_CELLULAR = 1,
  ORVANTA_DEVICE_NET_OTHER = 99,
  ORVANTA_DEVICE_NET_UNREACHABLE = 999,
};

// The SSID holds at most 127 characters; the current record keeps the last
// Wi-Fi SSID while the device is on another kind of network.
struct ORVANTA_DEVICE_NET_STATUS_S {
  uint32_t ulStatus;
  char acSSID[128];
};

// Reads the device network into the current record and sets the SDK network
// status: 1 when a gateway policy with a tunnel mode other than 2 is held
// and the device is reachable, else 0. 0; 1 when the device status cannot be
// read.
int Orvanta_API_InitNetStatus(void);
// The SDK network status.
uint32_t Orvanta_API_GetNetStatus(void);
// Copy of the current device record; 1 on a missing record.
int Orvanta_API_GetDeviceNetStatus(ORVANTA_DEVICE_NET_STATUS_S* out);
// Fresh reading of the platform's reachability (and the SSID on Wi-Fi);
// 1 on a missing record.
int Orvanta_SDK_GetCurDeviceNetStatus(ORVANTA_DEVICE_NET_STATUS_S* out);
// 0 when the record equals the current one (same status and, on Wi-Fi, the
// same SSID), else 1.
int Orvanta_IsDeviceNetSameWithLast(const ORVANTA_DEVICE_NET_STATUS_S* status);

// 1 when the text is made only of digits and dots.
int Orvanta_IsIPAddress(const char* text);
// 1 for 10.0.0.0/8, 172.0.0.0/10 and 192.168.0.0/16 (address in network
// order), else 0.
int Orvanta_CheckIntranet(uint32_t address);
// 0 with the dotted address in `text` (at most size - 1 characters) and the
// address in network order; 1 after three failed lookups (waits of 1 s and
// 3 s between them, on the platform clock). Digits and dots are taken as
// they are.
int Orvanta_GetHostByName(const char* name, char* text, uint32_t size, uint32_t* address);

int Orvanta_API_SetNetStatusManagerChangeCallback(OrvantaNetChangeCallback callback);
// The callback the start-up installs; returns 1.
int Orvanta_API_Native_NetChangeCallback(uint32_t oldStatus, uint32_t newStatus, uint32_t error);
// Keep-alive callback of the tunnel library.
void Orvanta_KeepAlive(void);

namespace orv::sdk::netstatus {
// Tests: forget the current record (999, empty SSID) and the SDK status.
void ResetForTesting();
}  // namespace orv::sdk::netstatus
