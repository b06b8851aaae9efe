#include <cstring>

#include "mdm/wifi/wifi.h"
#include "workbench/context/context.h"

std::string MDM_GetUUIDForWifi(void) {
  char text[64] = {0};
  Mavlen_Main_CopyUUID(text, sizeof(text));
  if (std::strlen(text) > 9) return text;
  Mavlen_Main_CopyDeviceID(text, sizeof(text));
  return text;
}
