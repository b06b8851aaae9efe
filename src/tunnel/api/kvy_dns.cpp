// Gateway name resolution for callers outside the tunnel library.
#include <cstring>
#include <string>

#include "base/diagnose/log.h"
#include "tunnel/api/kvy_api.h"
#include "tunnel/cmtm/cmtm_data.h"

int KVY_API_ParseURL(const char* host, int length, KVY_DNS_CALLBACK callback, void* userData) {
  if (host == nullptr || length <= 0 || callback == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "Parse U_R_L parameter error!");
    return 1;
  }
  // The name ends at the given length or at a NUL before it.
  const std::string name(host, strnlen(host, static_cast<size_t>(length)));
  uint32_t cached[4] = {};
  if (CMTM_FindDNSCAcheNode(name.c_str(), cached, sizeof cached) == 0) {
    uint32_t all[CMTM_DNS_ADDR_COUNT] = {cached[0], cached[1], cached[2], cached[3]};
    callback(all, userData);
    return 0;
  }
  return CMTM_API_SendDNSRequestMsg(name.data(), static_cast<unsigned>(name.size()), callback,
                                    userData) == 0
             ? 0
             : 1;
}
