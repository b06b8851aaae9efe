// The ids and gateway addresses the Wi-Fi and certificate pages take.
#include <cstring>

#include "mdm/wifi/wifi.h"
#include "mdm/wifi/wifi_priv.h"
#include "workbench/context/context.h"
#include "workbench/context/text.h"

std::string MDM_GetUUIDForWifi(void) {
  char text[64] = {0};
  Mavlen_Main_CopyUUID(text, sizeof(text));
  if (std::strlen(text) > 9) return text;
  Mavlen_Main_CopyDeviceID(text, sizeof(text));
  return text;
}

namespace wifi {

std::string GatewayUrl(const std::string& pageAndQuery) {
  char host[256] = "";
  char domain[256] = "";
  uint32_t port = 443;
  if (Mavlen_API_GetCurrentUrlAndPort(host, sizeof host, domain, sizeof domain, &port) != 0 || port == 0) port = 443;
  return Mavlen_FormatText("https://%s:%u/%s", host, port, pageAndQuery.c_str());
}

std::string DeviceIdForWifi() {
  char device[64] = "";
  Mavlen_Main_CopyDeviceID(device, sizeof device);
  if (std::strlen(device) <= 9) return MDM_GetUUIDForWifi();
  return device;
}

}  // namespace wifi
