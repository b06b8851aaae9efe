// The gateway address the SDK's requests go to.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "base/diagnose/log.h"
#include "sdk/config/config.h"
#include "sdk/login/gateway_detect.h"
#include "sdk/login/login_param.h"

namespace {
// Finds the gateway address, domain and port for the SDK's requests. Access types 1 and 2 are
// answered from a copy of the runtime config; other types ask the gateway detection for a record.
// Both paths end in Orvanta_SetUrlAndPort, which cuts each text to the caller's buffer.
void CopyBounded(const char* text, char* out, uint32_t size) {
  if (out == nullptr || size == 0) return;
  const size_t n = text ? std::min<size_t>(std::strlen(text), size - 1) : 0;
  if (n) std::memcpy(out, text, n);
  out[n] = '\0';
}
}  // namespace

// Null outputs are skipped and a null text becomes an empty string. "abcdef" in a 4-byte buffer
// becomes "abc", with no sign of the cut.
void Orvanta_SetUrlAndPort(const char* address, const char* domain, uint32_t portIn, char* addressOut,
                           uint32_t addressSize, char* domainOut, uint32_t domainSize, uint32_t* portOut) {
  CopyBounded(address, addressOut, addressSize);
  CopyBounded(domain, domainOut, domainSize);
  if (portOut != nullptr) *portOut = portIn;
}

int Orvanta_API_GetCurrentUrlAndPort(char* address, uint32_t addressSize, char* domain, uint32_t domainSize,
                                     uint32_t* port) {
  std::optional<ORVANTA_RUNTIME_CONFIG_S> runtime = Orvanta_SDK_Config_CopyRuntimeConfig();
  if (!runtime) {
    TLOG(DIAG_LEVEL_ERR, "GetCurrentUrlAndPort : no runtime config");
    return 1;
  }
  if (runtime->ulNetAccessType == 2 || runtime->ulNetAccessType == 1) {
    const bool outer = runtime->ulNetAccessType == 2;
    const std::string& side = outer ? runtime->outerDomain : runtime->innerDomain;
    // A detected address replaces only the address; the domain output still names the configured
    // side.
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
  // Without an address text the domain serves as both outputs.
  const char* addr = (found->pcAddress && *found->pcAddress) ? found->pcAddress : found->pcDomain;
  Orvanta_SetUrlAndPort(addr, found->pcDomain, found->ulPort, address, addressSize, domain, domainSize, port);
  // The record and its texts belong to this function, so they are freed only after being copied
  // out.
  std::free(found->pcAddress);
  std::free(found->pcDomain);
  std::free(found);
  return 0;
}
