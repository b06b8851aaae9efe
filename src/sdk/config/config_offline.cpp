// The MDM policy's day limits over the current user's last login: the
// offline denial the login asks about (the sandbox clear is the start's).
#include <chrono>

#include "base/diagnose/log.h"
#include "platform/runtime.h"
#include "sdk/config/config.h"
#include "security/keyspace/keyspace.h"

namespace orv::sdk::config {

// Decides whether the current user is denied offline use because the last login lies further back
// than the MDM policy allows. The view gathers the policy and user name, the last login time comes
// from the key space, and the wall clock gives the present in whole seconds. The final answer is
// inverted against what its name suggests: 0 means denied, and 1 covers both "allowed" and the
// cases that cannot be judged.
int64_t WallSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             orv::platform::Runtime::current().clock().wallNow().time_since_epoch())
      .count();
}

// On false the view may be partly filled, with mdm set but no user, so its fields count just after
// true.
bool ViewMdmPolicy(MdmPolicyView* v) {
  if (Orvanta_API_GetCtx() == nullptr || !Orvanta_SDK_Config_GetRuntimeConfig()) return false;
  v->mdm = Orvanta_SDK_Config_GetMdmPolicy();
  auto user = Orvanta_SDK_Config_GetCurrentUsername();
  if (!v->mdm || !user || user->empty()) return false;
  v->user = *user;
  return true;
}

}  // namespace orv::sdk::config

uint32_t Orvanta_SDK_isDenailOffline(void) {
  orv::sdk::config::MdmPolicyView v;
  if (!orv::sdk::config::ViewMdmPolicy(&v)) {
    TLOG(DIAG_LEVEL_ERR, "Orvanta_SDK_isDenailOffline sdk not init");
    return 1;
  }
  const int64_t days = v.mdm->ulOfflineDenialTime;
  if (days == 0) {
    TLOG(DIAG_LEVEL_NOTICE, "Orvanta_SDK_isDenailOffline no policy");
    return 1;
  }
  const int64_t last = Orvanta_KeySpace_API_ReadUserLastLoginTime(v.user.c_str());
  if (last < 1) {
    TLOG(DIAG_LEVEL_NOTICE, "Orvanta_SDK_isDenailOffline 1st");
    return 1;
  }
  const int64_t now = orv::sdk::config::WallSeconds();
  if (now <= 0) {
    TLOG(DIAG_LEVEL_ERR, "Orvanta_SDK_isDenailOffline get time err");
    return 1;
  }
  // The limit itself still passes: with 2 days, denial starts at the first second after last + 2 *
  // kDaySeconds.
  if (last + days * orv::sdk::config::kDaySeconds < now) {
    TLOG(DIAG_LEVEL_NOTICE, "Orvanta_SDK_isDenailOffline: offline denial!");
    return 0;
  }
  return 1;
}

uint32_t Orvanta_API_isDenailOffline(void) { return Orvanta_SDK_isDenailOffline(); }
