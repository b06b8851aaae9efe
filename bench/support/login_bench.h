// Login parameters of the login benchmarks: an SDK app's user on the
// gateway's internet address 127.0.0.1. Header-only: every benchmark program
// is one file.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "sdk/login/login_param.h"

namespace orv::bench {

// A new record (Orvanta_API_FreeLoginParam).
inline ORVANTA_LOGIN_PARAM_S* NewLoginParam(uint16_t port, const char* user, const char* password) {
  auto* p = static_cast<ORVANTA_LOGIN_PARAM_S*>(std::calloc(1, sizeof(ORVANTA_LOGIN_PARAM_S)));
  p->pcServiceType = strdup("SDK");
  p->pcAppName = strdup("mail");
  p->ulTokenEnable = 1;
  p->pstGatewayInfo = static_cast<ORVANTA_GATEWAY_INFO_S*>(std::calloc(1, sizeof(ORVANTA_GATEWAY_INFO_S)));
  p->pstGatewayInfo->pcInternetAddress = strdup("127.0.0.1");
  p->pstGatewayInfo->ulInternetPort = port;
  p->pstUserInfo = static_cast<ORVANTA_USER_INFO_S*>(std::calloc(1, sizeof(ORVANTA_USER_INFO_S)));
  p->pstUserInfo->pcUserName = strdup(user);
  p->pstUserInfo->pcPassword = strdup(password);
  return p;
}

}  // namespace orv::bench
