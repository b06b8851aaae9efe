// The captive-network query: which Wi-Fi network the device is joined to,
// as the runtime's reachability source knows it (scripted in tests).
//
// Owner: any thread (reads the source only).
#pragma once

#include <string>

#include "platform/value.h"

namespace orv::platform {

class WifiInfo {
 public:
  // The interfaces the query knows: {"en0"}.
  static Value supportedInterfaces();
  // For "en0" while joined to a network: {"SSID", "BSSID", "SSIDDATA"}
  // (the SSID's bytes); otherwise null.
  static Value copyCurrentNetworkInfo(const std::string& interfaceName);
};

}  // namespace orv::platform
