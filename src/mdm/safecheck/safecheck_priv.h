// What the sequence and the request handlers of this component share.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "mdm/common/common.h"
#include "mdm/context/context.h"

namespace safecheck {

using Text = std::unique_ptr<char, MdmFreeDeleter>;

// Room for a "{"state":N}"-style reply to the screens.
inline constexpr uint32_t kStateReplySize = 256;
// The Wi-Fi profile in use, under the home directory.
inline constexpr const char* kWifiProfileInUse = "/encodeconfig/wifi_used.mobileconfig";
// The Wi-Fi deployment word for a profile the user installed in the browser.
inline constexpr uint32_t kWifiInstalledByBrowser = 1;

std::string HomePath(const char* tail);
std::string DeviceId();

// Reads the current policy under its lock.
template <typename Fn>
auto WithPolicy(Fn fn) {
  MDM_POLICY_S* policy = g_pstSCMDMPolicyCur.load();
  MdmLock lock(&policy->stLock);
  return fn(*policy);
}

// The session's push token to the gateway.
void UploadPushToken();

// The MDM access policy from the gateway, with the geo-fencing import
// started beside it; a reply telling the policy is unchanged
// ("<requestcheckresult>0") gives the stored file's text instead.
struct PolicyText {
  Text text;
  uint32_t unchanged = 0;
};
PolicyText FetchPolicy();

// "ReqTelephoneNumber", sent once more when it fails: true when the first
// one went through.
bool ReqTelephoneNumber();

// The postponed profile check's first call is ignored again.
void ResetPostponedCheck();
// The re-check timer deleted.
void DeleteCheckAgainTimer();

}  // namespace safecheck
