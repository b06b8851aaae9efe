// The captive-network query over the runtime's reachability source.
#include "platform/wifi_info.h"

#include "platform/reachability.h"
#include "platform/runtime.h"

namespace orv::platform {

// A constant one-element array, matching the one name that copyCurrentNetworkInfo() answers for.
Value WifiInfo::supportedInterfaces() { return Value::array({"en0"}); }

Value WifiInfo::copyCurrentNetworkInfo(const std::string& interfaceName) {
  if (interfaceName != "en0") return {};
  const auto network = Runtime::current().reachabilitySource()->currentNetwork();
  if (!network) return {};
  // All three entries come from the one network value read above, so they describe the same
  // network; an SSID "ab" gives SSIDDATA 61 62.
  return Value::dict({{"SSID", network->ssid},
                      {"BSSID", network->bssid},
                      {"SSIDDATA", Value::data(Value::Data(network->ssid.begin(), network->ssid.end()))}});
}

}  // namespace orv::platform
