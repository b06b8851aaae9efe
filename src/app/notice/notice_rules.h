// The decision tables of the login, location and app-list notices: which
// reaction a notice's state (and mode, or error code) selects, and which
// message keys it shows. Pure data: the reactions carry them out.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orv::app::notice_rules {

// ---- Device binding ("mavlen_check_bind") ----
enum class BindAct {
  kNothing,
  kSecondFactor,
  kErrorAlert,
  // The alert after registration type 3 when certificates come from the key
  // store (keychainCertAuth 2).
  kErrorAlertCertRegister,
  // The alert's text is key + the bound user + secondKey.
  kErrorAlertBoundUser,
};
struct BindRule {
  std::int64_t state;
  BindAct act;
  std::string_view key;
  std::string_view secondKey;
};
// The rule of a binding state; states without one do nothing.
BindRule bindRuleOf(std::int64_t state);

// ---- Login failures ("login_failed", "long_time_offline") ----
inline constexpr std::string_view kUnknownLoginError = "LOGIN_FAILLOG_ORVANTA_UNKNOW_ERROR";
// The message key of a failure code; codes without their own key share
// kUnknownLoginError (code 0 is the caller's: it shows nothing).
std::string_view loginFailKey(std::int64_t errorCode);

// ---- Location ("location") ----
enum class LocationAct { kNothing, kConsent, kErrorAlert, kErrorAlertWithId, kResetConsent };
struct LocationRule {
  LocationAct act = LocationAct::kNothing;
  std::string_view key;
};
// By state and whether "mode" is "1".
LocationRule locationRuleOf(std::int64_t state, bool modeOne);

// The stored answer to the location question.
inline constexpr std::int64_t kConsentUnasked = 0;
inline constexpr std::int64_t kConsentRefused = 1;
inline constexpr std::int64_t kConsentAgreed = 2;
enum class ConsentAct { kReportAgreed, kReportRefused, kAsk };
ConsentAct consentOf(std::int64_t stored, bool modeOne);

// ---- Application lists ("safeapp", "riskapp") ----
struct AppListFamily {
  std::string_view code;
  std::string_view listKind;  // the list screen's checkState
  std::string_view warnMessage;
  std::string_view warnLater;
  std::string_view warnNow;
  std::string_view mustMessage;
  std::string_view mustNow;
  std::string_view wifiRemovedMessage;
  std::string_view dataClearedMessage;
  std::string_view checkType;  // the clean-up request's "checkType"
};
inline constexpr AppListFamily kRequiredApps{"safeapp",
                                             "white",
                                             "MDM_NOTINSTALL",
                                             "MDM_INSTALL_LATER",
                                             "MDM_INSTALL_NOW",
                                             "MDM_NOTINSTALL_MUST",
                                             "MDM_INSTALL_NOW",
                                             "MDM_SAFETY_APPLICATIONS_NOT_USE_WIFI",
                                             "MDM_SAFETY_APPLICATIONS_CLEAR_DATA",
                                             "safeapp"};
inline constexpr AppListFamily kForbiddenApps{"riskapp",
                                              "black",
                                              "MDM_NOTUNINSTALL",
                                              "MDM_UNINSTALL_LATER",
                                              "MDM_UNINSTALL_NOW",
                                              "MDM_NOTUNINSTALL_MUST",
                                              "MDM_UNINSTALL_NOW",
                                              "MDM_NONCOMPLIANCE_APPLICATIONS_NOT_USE_WIFI",
                                              "MDM_NONCOMPLIANCE_APPLICATIONS_CLEAR_DATA",
                                              "riskapp"};

// ---- Wi-Fi deployment ("deployWifiConfig") ----
// The screen 1.5 s later (first deployment), the screen at once (repair),
// the update question, or nothing shown and the engine released (any other
// action, or no network: the engine holds its checks back until released).
enum class WifiRoute { kScreenLater, kScreenNow, kUpdateAlert, kRelease };
WifiRoute wifiRouteOf(std::string_view action, std::size_t networks);
// The networks as the screens name them: "A", "A,B", or "A,B..." for three
// or more.
std::string wifiNetworkText(const std::vector<std::string>& names);

}  // namespace orv::app::notice_rules
