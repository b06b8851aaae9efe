// The device's network as the SDK records it: the record the network status
// keeps (sdk/gateway/netstatus/netstatus.h) and the watch log and usage
// tracker read through the up-calls (sdk/context/sdk_hooks.h).
#pragma once

#include <cstdint>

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
