// The gateway address the SDK's requests go to.
#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "base/diagnose/log.h"
#include "sdk/config/config.h"
#include "sdk/gateway/login/gateway_detect.h"
#include "sdk/gateway/login/login_param.h"

namespace {
// Finds the gateway address for requests and writes it to the caller's buffers, cut to fit. The
// runtime record decides when its access type is 1 or 2; otherwise the current gateway address is
// looked up. The last function works from the login parameters instead and returns "domain:port"
// as one text, which the caller frees.
void CopyUrlPart(const char* text, char* out, uint32_t size) {
  if (out == nullptr || size == 0) return;
  // One byte is kept for the terminator: with size 4, "abcdef" becomes "abc". Null text gives an
  // empty result.
  const size_t n = text ? std::min<size_t>(std::strlen(text), size - 1) : 0;
  if (n) std::memcpy(out, text, n);
  out[n] = '\0';
}
}  // namespace

// Each output is optional: a null buffer, a size of 0 or a null port pointer is skipped.
void Orvanta_SetUrlAndPort(const char* address, const char* domain, uint32_t portIn, char* addressOut,
                           uint32_t addressSize, char* domainOut, uint32_t domainSize, uint32_t* portOut) {
  CopyUrlPart(address, addressOut, addressSize);
  CopyUrlPart(domain, domainOut, domainSize);
  if (portOut != nullptr) *portOut = portIn;
}

int Orvanta_API_GetCurrentUrlAndPort(char* address, uint32_t addressSize, char* domain, uint32_t domainSize,
                                     uint32_t* port) {
  std::optional<ORVANTA_RUNTIME_CONFIG_S> runtime = Orvanta_SDK_Config_CopyRuntimeConfig();
  if (!runtime) {
    TLOG(DIAG_LEVEL_ERR, "GetCurrentUrlAndPort : no runtime config");
    return 1;
  }
  // Type 2 takes the outer domain and port, type 1 the inner ones.
  if (runtime->ulNetAccessType == 2 || runtime->ulNetAccessType == 1) {
    const bool outer = runtime->ulNetAccessType == 2;
    const std::string& side = outer ? runtime->outerDomain : runtime->innerDomain;
    // A detected address wins over the domain, while the domain output is the configured one in
    // both cases. The references point into the local copy of the record, which outlives the call
    // below.
    const std::string& addr = runtime->detectedAddress.empty() ? side : runtime->detectedAddress;
    Orvanta_SetUrlAndPort(addr.c_str(), side.c_str(), outer ? runtime->ulOuterPort : runtime->ulInnerPort, address,
                          addressSize, domain, domainSize, port);
    return 0;
  }
  ORVANTA_INET_ADDRESS_S* found = nullptr;
  if (Orvanta_Gateway_GetCurrentGatewayAddress(&found) != 0 || found == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "GetCurrentUrlAndPort : failed to get gateway address");
    return 1;
  }
  // Without an address the domain serves as both outputs. addr points into `found`, so the copying
  // has to come before the frees.
  const char* addr = (found->pcAddress && *found->pcAddress) ? found->pcAddress : found->pcDomain;
  Orvanta_SetUrlAndPort(addr, found->pcDomain, found->ulPort, address, addressSize, domain, domainSize, port);
  std::free(found->pcAddress);
  std::free(found->pcDomain);
  std::free(found);
  return 0;
}

char* Orvanta_SDK_Config_GetCurrentGatewayAddress(void) {
  ORVANTA_LOGIN_PARAM_S* param = nullptr;
  if (Orvanta_GetLoginParam(&param) != 0 || param == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "GetCurrentGatewayAddress: no login param");
    return nullptr;
  }
  ORVANTA_INET_ADDRESS_S* address = nullptr;
  const int rc = Orvanta_GetCurrentHostAndPort(param->pstGatewayInfo, &address);
  Orvanta_API_FreeLoginParam(param);
  if (rc != 0 || address == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "GetCurrentGatewayAddress: no current gateway, ret=%d", rc);
    return nullptr;
  }
  char text[256];
  const int n = std::snprintf(text, sizeof text, "%s:%d", address->pcDomain != nullptr ? address->pcDomain : "",
                              static_cast<int>(address->ulPort));
  free(address->pcDomain);
  free(address->pcAddress);
  free(address);
  // snprintf returns the length it needed, so 256 or more means the text was cut. Null is returned
  // then, not a shortened address.
  if (n <= 0 || n >= static_cast<int>(sizeof text)) return nullptr;
  return strdup(text);
}
