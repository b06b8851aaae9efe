// Stand-in until the gateway requests exist: the check cannot be asked, so
// the setter reports the certificate as refused.
#include "base/diagnose/log.h"
#include "sdk/login/login_cert_check.h"

namespace orv::login {
int GatewayCertCheck() {
  TLOG(DIAG_LEVEL_ERR, "GatewayCertCheck : gateway certificate check not built yet");
  return 1;
}
}  // namespace orv::login
