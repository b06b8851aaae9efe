/*
 * Maps the values found in binding, login, location and Wi-Fi notices to the reaction to carry out
 * and the message keys to show. The first three lookups scan a constant table and fall back to a
 * neutral or general answer when no row matches, so a caller gets a usable result for a number it
 * has never seen. The consent and Wi-Fi choices are short chains of tests in which the order
 * decides. Nothing here keeps state, so the functions may be called in any order and from any
 * thread.
 */
#include "app/notice/notice_rules.h"

#include <array>

namespace orv::app::notice_rules {
namespace {

// States 10 and 11 have no row and so do nothing. Only state 9 fills the second key, because its
// text is built around the bound user. A state must stay unique here, since the scan in bindRuleOf
// stops at the first match.
constexpr std::array kBindRules = {
    BindRule{1, BindAct::kSecondFactor, "", ""},
    BindRule{2, BindAct::kErrorAlert, "MDM_FAILBIND_EXAMINATION_LOGOUT", ""},
    BindRule{3, BindAct::kErrorAlert, "MDM_FAILBIND_MORETHANALLOW_LOGOUT", ""},
    BindRule{4, BindAct::kErrorAlert, "MDM_BIND_OTHERS_ERROR_LOGOUT", ""},
    BindRule{5, BindAct::kErrorAlert, "MDM_BIND_OTHERS_ERROR_LOGOUT", ""},
    BindRule{6, BindAct::kErrorAlertCertRegister, "MDM_NOBING_QUIT", ""},
    BindRule{7, BindAct::kErrorAlert, "MDM_FAILBIND_ASSETE_LOGOUT", ""},
    BindRule{8, BindAct::kErrorAlert, "MDM_NOBING_QUIT", ""},
    BindRule{9, BindAct::kErrorAlertBoundUser, "MDM_FAILURE_ASSET_NOT_REGISTER", "MDM_FAILURE_ASSET_NOT_REGISTER2"},
    BindRule{12, BindAct::kErrorAlert, "MESSAGE_SIGN_OUT", ""},
};

struct LoginError {
  std::int64_t code;
  std::string_view key;
};
// Several codes share a text: -10, -9 and -8 use one key, and -7 and 60 another. The codes are
// unique, so the order of the rows does not affect the result.
constexpr std::array kLoginErrors = {
    LoginError{-20503, "LOGIN_FAILLOG_ORVANTA_FOR_FIRST_LOGIN"},
    LoginError{-20012, "LOGIN_FAILLOG_ORVANTA_FROZEN"},
    LoginError{-1002, "LOGIN_COMMON_REQUIRE_APPAUTHEN"},
    LoginError{-110, "LOGIN_LONG_TIME_OFFLINE"},
    LoginError{-105, "COMMON_CONFIGURATION_CHANGES"},
    LoginError{-100, "LOGIN_FAILLOG_ORVANTA_SYSTEM_POLICY_ERROR"},
    LoginError{-99, "LOGIN_FAILLOG_ORVANTA_EMAIL_ADDRESS_ERROR"},
    LoginError{-98, "LOGIN_FAILLOG_ORVANTA_ADDRESS_EMPTY"},
    LoginError{-97, "LOGIN_FAILLOG_ORVANTA_PORT_EMPTY"},
    LoginError{-90, "ORVANTA_LOGIN_TIMEOUT"},
    LoginError{-22, "LOGIN_FAILLOG_ORVANTA_DISABLED"},
    LoginError{-21, "LOGIN_FAILLOG_ORVANTA_EXPIRED"},
    LoginError{-20, "LOGIN_FAILLOG_ORVANTA_NOT_ALLOW_PERIOD"},
    LoginError{-17, "MDM_FAILURE_ASSET_VALID_UESR_GROUPS"},
    LoginError{-16, "LOGIN_FAILLOG_ORVANTA_CERT_NUMBER_BEGIN"},
    LoginError{-15, "LOGIN_FAILLOG_ORVANTA_CONCURRENT_USER_LIMIT"},
    LoginError{-10, "LOGIN_FAILLOG_ORVANTA_USERNAME_PASSWORD_EMPTY"},
    LoginError{-9, "LOGIN_FAILLOG_ORVANTA_USERNAME_PASSWORD_EMPTY"},
    LoginError{-8, "LOGIN_FAILLOG_ORVANTA_USERNAME_PASSWORD_EMPTY"},
    LoginError{-7, "LOGIN_FAILLOG_ORVANTA_CERTIFICATE"},
    LoginError{60, "LOGIN_FAILLOG_ORVANTA_CERTIFICATE"},
    LoginError{-5, "LOGIN_FAILLOG_ORVANTA_ERRORPASSWORD"},
    LoginError{-4, "LOGIN_FAILLOG_ORVANTA_NOGATEWAY"},
    LoginError{-3, "LOGIN_FAILLOG_ORVANTA_SYSTEM_BUSY"},
    LoginError{-2, "LOGIN_FAILLOG_ORVANTA_USERIP_FORBIDDEN"},
    LoginError{20000, "LOGIN_FAIL_DEVICE_BUSY"},
};

struct LocationRow {
  std::int64_t state;
  LocationRule modeOne;
  LocationRule otherMode;
};
// The mode changes the text for states 2, 8, 10 and 11 only, and never the act. State 12 repeats
// its key in both columns, while 1 and 13 show no text of their own and leave the key empty.
constexpr std::array kLocationRows = {
    LocationRow{1, {LocationAct::kConsent, ""}, {LocationAct::kConsent, ""}},
    LocationRow{2,
                {LocationAct::kErrorAlert, "PRIVACY_MESSAGE_BEYOND_RANG_OF_POSITION"},
                {LocationAct::kErrorAlert, "PRIVACY_MESSAGE_FAILED_TO_OBTAIN"}},
    LocationRow{8,
                {LocationAct::kErrorAlert, "PRIVACY_MESSAGE_BEYOND_RANG_OF_POSITION_WIFI"},
                {LocationAct::kErrorAlert, "PRIVACY_MESSAGE_FAILED_TO_OBTAIN_WIFI"}},
    LocationRow{10,
                {LocationAct::kErrorAlert, "PRIVACY_MESSAGE_BEYOND_RANG_OF_POSITION_DELETE_DATA"},
                {LocationAct::kErrorAlert, "PRIVACY_MESSAGE_FAILED_TO_OBTAIN_DELETE_DATA"}},
    LocationRow{11,
                {LocationAct::kErrorAlertWithId, "PRIVACY_MESSAGE_BEYOND_RANG_OF_POSITION_HINT"},
                {LocationAct::kErrorAlertWithId, "PRIVACY_MESSAGE_FAILED_TO_OBTAIN_HINT"}},
    LocationRow{12,
                {LocationAct::kErrorAlertWithId, "MDM_GETFENCINGPOLICY_ERR"},
                {LocationAct::kErrorAlertWithId, "MDM_GETFENCINGPOLICY_ERR"}},
    LocationRow{13, {LocationAct::kResetConsent, ""}, {LocationAct::kResetConsent, ""}},
};

}  // namespace

BindRule bindRuleOf(std::int64_t state) {
  for (const BindRule& rule : kBindRules) {
    if (rule.state == state) return rule;
  }
  // The unknown state is handed back in the rule, so bindRuleOf(10) gives state 10 with kNothing
  // and empty keys.
  return {state, BindAct::kNothing, "", ""};
}

std::string_view loginFailKey(std::int64_t errorCode) {
  for (const LoginError& e : kLoginErrors) {
    if (e.code == errorCode) return e.key;
  }
  // Code 0 ends here too, as does an unlisted code such as -6, so the caller has to sort out 0
  // before asking for a key.
  return kUnknownLoginError;
}

LocationRule locationRuleOf(std::int64_t state, bool modeOne) {
  for (const LocationRow& row : kLocationRows) {
    if (row.state == state) return modeOne ? row.modeOne : row.otherMode;
  }
  // The defaults of LocationRule make this kNothing with an empty key, for example for state 3.
  return {};
}

// Agreement is reported in both modes. A stored refusal is final only outside mode one:
// consentOf(1, true) asks again, while consentOf(1, false) reports the refusal. Unasked, or a
// value outside the three constants, leads to the question.
ConsentAct consentOf(std::int64_t stored, bool modeOne) {
  if (stored == kConsentAgreed) return ConsentAct::kReportAgreed;
  if (stored == kConsentRefused) return modeOne ? ConsentAct::kAsk : ConsentAct::kReportRefused;
  return ConsentAct::kAsk;
}

WifiRoute wifiRouteOf(std::string_view action, std::size_t networks) {
  // Tested before the action, so action "1" with no networks releases the engine instead of
  // scheduling an empty screen.
  if (networks == 0) return WifiRoute::kRelease;
  if (action == "1") return WifiRoute::kScreenLater;
  if (action == "4") return WifiRoute::kScreenNow;
  if (action == "2") return WifiRoute::kUpdateAlert;
  return WifiRoute::kRelease;
}

// The size tests come before the indexing, so names[1] is read only when there are at least two
// names. Names after the second are dropped and marked by the dots alone.
std::string wifiNetworkText(const std::vector<std::string>& names) {
  if (names.empty()) return {};
  if (names.size() == 1) return names[0];
  return names[0] + "," + names[1] + (names.size() > 2 ? "..." : "");
}

}  // namespace orv::app::notice_rules
