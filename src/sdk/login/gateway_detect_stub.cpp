// Placeholder until the gateway address detection is built: it answers as
// an SDK without a detected address would (failure, no record) and says so
// in the log. Replaced by the address-detection work.
#include "base/diagnose/log.h"
#include "sdk/login/gateway_detect.h"

int Orvanta_GetCurrentHostAndPort(const ORVANTA_GATEWAY_INFO_S* info, ORVANTA_INET_ADDRESS_S** out) {
  (void)info;
  if (out != nullptr) *out = nullptr;
  TLOG(DIAG_LEVEL_ERR, "GetCurrentHostAndPort: address detection not available, no address");
  return 1;
}
