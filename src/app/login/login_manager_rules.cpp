#include "app/login/login_manager_rules.h"

#include <array>
#include <cstdlib>
#include <utility>

namespace orv::app::login_rules {

namespace {

constexpr std::array<std::pair<std::string_view, ReplyRoute>, 10> kRoutes{{
    {"mavlen_login", ReplyRoute::kLogin},
    {"mdm_checkbind", ReplyRoute::kCheckBind},
    {"mdm_enable_ios", ReplyRoute::kSafetyStrategy},
    {"mdm_checkEscape", ReplyRoute::kCheckEscape},
    {"mdm_checkselfversion", ReplyRoute::kCheckSelfVersion},
    {"mdm_registerAsset", ReplyRoute::kRegister},
    {"mdm_upgrade", ReplyRoute::kUpgrade},
    {"mdm_logoutpreviousassets", ReplyRoute::kBindLogout},
    {"mdm_waitNavigationInfo", ReplyRoute::kWaitNavigation},
    {"mdm_getAssetGroups", ReplyRoute::kGetAssetGroups},
}};

}  // namespace

std::optional<ReplyRoute> routeOfReply(std::string_view name) {
  for (const auto& [tail, route] : kRoutes) {
    if (name.size() >= tail.size() && name.substr(name.size() - tail.size()) == tail) return route;
  }
  return std::nullopt;
}

LoginFailure loginFailureOf(std::int64_t error) {
  LoginFailure f;
  auto key = [&f](const char* k) {
    f.messageKey = k;
    return f;
  };
  switch (error) {
    case -110: return key("LOGIN_LONG_TIME_OFFLINE");
    case -105: return key("COMMON_CONFIGURATION_CHANGES");
    case -101: return key("LOGIN_FAILLOG_ORVANTA_UNKNOW_ERROR");
    case -100: return key("LOGIN_FAILLOG_ORVANTA_SYSTEM_POLICY_ERROR");
    case -99: return key("LOGIN_FAILLOG_ORVANTA_EMAIL_ADDRESS_ERROR");
    case -98: return key("LOGIN_FAILLOG_ORVANTA_ADDRESS_EMPTY");
    case -97: return key("LOGIN_FAILLOG_ORVANTA_PORT_EMPTY");
    case -90: return key("ORVANTA_LOGIN_TIMEOUT");
    case -22: return key("LOGIN_FAILLOG_ORVANTA_DISABLED");
    case -21: return key("LOGIN_FAILLOG_ORVANTA_EXPIRED");
    case -20: return key("LOGIN_FAILLOG_ORVANTA_NOT_ALLOW_PERIOD");
    case -17: return key("MDM_FAILURE_ASSET_VALID_UESR_GROUPS");
    case -16: return key("LOGIN_FAILLOG_ORVANTA_CERT_NUMBER_BEGIN");
    case -15: return key("LOGIN_FAILLOG_ORVANTA_CONCURRENT_USER_LIMIT");
    case -10:
    case -9:
    case -8: return key("LOGIN_FAILLOG_ORVANTA_USERNAME_PASSWORD_EMPTY");
    case -7:
    case 60: return key("LOGIN_FAILLOG_ORVANTA_CERTIFICATE");
    case -5:
      f.wrongPassword = true;
      return key("LOGIN_FAILLOG_ORVANTA_ERRORPASSWORD");
    case -4: return key("LOGIN_FAILLOG_ORVANTA_NOGATEWAY");
    case -3: return key("LOGIN_FAILLOG_ORVANTA_SYSTEM_BUSY");
    case -2: return key("LOGIN_FAILLOG_ORVANTA_USERIP_FORBIDDEN");
    case -1: return key("LOGIN_FAILLOG_ORVANTA_UNKNOW_ERROR");
    case 0: return f;
    case -1002: return key("LOGIN_COMMON_REQUIRE_APPAUTHEN");
    case -1008: return key("ORVANTA_ERROR_NOFUNCTION");
    case -20012: return key("LOGIN_FAILLOG_ORVANTA_FROZEN");
    case -20503:
      f.firstLogin = true;
      return f;
    case 20000: return key("LOGIN_FAIL_DEVICE_BUSY");
    default: return key("LOGIN_FAILLOG_ORVANTA_UNKNOW_ERROR");
  }
}

std::int64_t integerOfText(std::string_view text) {
  return std::strtoll(std::string(text).c_str(), nullptr, 10);
}

}  // namespace orv::app::login_rules
