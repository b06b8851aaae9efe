/*
 * Turns login-related reply codes, states and a settings snapshot into small result values,
 * without showing, storing or logging anything itself. Results carry message keys, flags and
 * ordered lists of settings and log lines, which the caller is left to act on. A reply name is
 * matched against a constant table, while the code and state functions are plain switches whose
 * default covers unlisted numbers. The functions share no mutable state and do not call one
 * another, so they can be called in any order.
 */
#include "app/login/login_manager_rules.h"

#include <array>
#include <cstdlib>
#include <utility>

namespace orv::app::login_rules {

namespace {

// The row count is part of the type. Raising it without adding a row would leave an empty tail at
// the end, and since an empty tail ends every name, unmatched replies would go to kLogin, the
// enumerator with value 0.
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

// Compares only the end of the name, case-sensitively, so a path in front does not matter:
// "mdm/mdm_upgrade" gives kUpgrade, while "mdm_upgrade2" matches no row.
std::optional<ReplyRoute> routeOfReply(std::string_view name) {
  for (const auto& [tail, route] : kRoutes) {
    // The size test has to come first. For a name shorter than the tail the subtraction would wrap
    // to a huge position and substr would throw.
    if (name.size() >= tail.size() && name.substr(name.size() - tail.size()) == tail) return route;
  }
  return std::nullopt;
}

// Every code gets a message key except 0 and -20503. Codes without a row share the unknown-error
// key with -1 and -101, so a new code still shows something.
LoginFailure loginFailureOf(std::int64_t error) {
  LoginFailure f;
  // Returns a copy of f, so a flag has to be set before key is called, as -5 does with
  // wrongPassword.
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
    // The positive 60 shares the certificate message with -7; the sign matters, since -60 would
    // fall to the default.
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

// Chooses the action from state alone, except that state 4 also reads logout and state 6 also
// reads keychainCertAuth. Like key above, the two helpers return copies, so extra flags are set
// before the call.
BindStateAction bindStateActionOf(std::int64_t state, std::string_view logout, std::int64_t keychainCertAuth) {
  BindStateAction a;
  auto alert = [&a](const char* key, const char* second = "") {
    a.act = BindStateAct::kAlert;
    a.key = key;
    a.secondKey = second;
    return a;
  };
  auto unbound = [&a](const char* key, bool registered) {
    a.act = BindStateAct::kUnbound;
    a.key = key;
    a.registered = registered;
    return a;
  };
  switch (state) {
    case 1:
    case 10: a.act = BindStateAct::kBound; return a;
    case 2: return alert("MDM_FAILBIND_EXAMINATION");
    case 3: return alert("MDM_FAILBIND_MORETHANALLOW");
    case 4:
      // Only the exact text "0" refuses the offer; an empty or any other text leads to
      // kOthersBind.
      if (logout == "0") return alert("MDM_FAILBIND_OTHERUSERS", "MDM_FAILBIND_OTHERUSERS2");
      a.act = BindStateAct::kOthersBind;
      return a;
    case 5: return alert("MDM_FAILBIND_BEENREGISTRATION", "MDM_FAILBIND_BEENREGISTRATION2");
    case 6:
      a.certRegisterType = keychainCertAuth == 2;
      return unbound("MDM_NOBING", false);
    case 7: return alert("MDM_FAILBIND_ASSETE");
    // Same message key as state 6, told apart by registered being true and by certRegisterType
    // staying false.
    case 8: return unbound("MDM_NOBING", true);
    case 9: return alert("MDM_FAILURE_ASSET_NOT_REGISTER", "MDM_FAILURE_ASSET_NOT_REGISTER2");
    case 12: a.act = BindStateAct::kLongTimeNolog; return a;
    case 13:
      a.saveRejected = true;
      return unbound("", false);
    case 15: a.act = BindStateAct::kRegisterNow; return a;
    // Listed so that it stays silent; without this case the default would raise the check-bind
    // alert.
    case 100: a.act = BindStateAct::kNothing; return a;
    default: return alert("MDM_FAIL_CHECKBIND");
  }
}

// The code is judged first: anything but 1 is a failure, and its state then selects only between
// two messages and none. After success hasReply is not looked at.
RegisterResult registerResultOf(std::int64_t code, bool hasReply, std::int64_t state) {
  RegisterResult r;
  if (code != 1) {
    r.seconds = 2;
    // With a reply, state 1 leaves the hint without text and state 0 reports a broken network. No
    // reply at all gives the general failure key, even when state is passed as 0.
    if (!hasReply || state != 1) r.messageKey = hasReply && state == 0 ? "MDM_FAIL_REGISTER_NET_BROKEN"
                                                                       : "MDM_FAILURE_ASSETSREGISTERED";
    return r;
  }
  switch (state) {
    case 1: r.messageKey = "MDM_WAITING_EXAMINATION"; break;
    case 2: r.messageKey = "MDM_SUCCESS_REGISTERED"; break;
    case 3: r.messageKey = "MDM_GATEWAY_FULL"; break;
    case 5: r.messageKey = "MDM_FAILURE_ASSET_NUMBER_ERROR"; break;
    case 6: r.messageKey = "MDM_FAILURE_COMPANY_ASSET_NOT_IMPORT"; break;
    case 7: r.messageKey = "MDM_FAILURE_ASSET_TYPE_CONFLICT"; break;
    case 8: r.messageKey = "MDM_FAILURE_ASSET_MAX_NUM"; break;
    case 9: r.messageKey = "MDM_FAILURE_ASSET_CODE_ERROR"; break;
    case 10: r.messageKey = "MDM_FAILURE_ASSET_CODE_EXPIRE"; break;
    // Success states without a text, kept apart from the default so that they do not show the
    // failure message.
    case 11:
    case 14: break;
    case 12: r.messageKey = "MDM_FAILURE_ASSET_CODE_LIMIT"; break;
    case 13:
      r.messageKey = "MDM_FAILURE_ASSET_CERT";
      r.certRegisterType = true;
      break;
    case 15:
      r.messageKey = "MDM_FAILURE_ASSET_CERT_BIND";
      r.certRegisterType = true;
      break;
    case 16: r.messageKey = "MDM_SUCCESS_ASSET_CERT_BIND"; break;
    case 24: r.messageKey = "MDM_FAILURE_ASSET_CERT_BINDOTHER"; break;
    default: r.messageKey = "MDM_FAILURE_ASSETSREGISTERED"; break;
  }
  return r;
}

// Here only code 0 is a failure, while registerResultOf fails everything but 1. A code of 2 would
// therefore go on to the state switch.
SpotOutcome spotOutcomeOf(std::int64_t code, bool hasReply, std::int64_t state) {
  if (code == 0) {
    if (hasReply && state == 1) return {SpotAct::kAlert, "MDM_FAIL_REGISTER_USER_OFFLINE"};
    // An empty result is kGiveUp without an alert key, the same outcome as for unlisted states
    // below.
    return {};
  }
  switch (state) {
    case 1: return {SpotAct::kManualLogin, {}};
    case 2: return {SpotAct::kBound, {}};
    case 11: return {SpotAct::kAlert, "MDM_BEING_SYN_DATA"};
    case 14: return {SpotAct::kAlert, "MDM_FAILBIND_NOFUNCTION"};
    default: return {};
  }
}

// Tries the unified account, the stored credentials, the launch parameters and single sign-on in
// that order. The first that applies settles the verdict, so moving a block changes which account
// wins.
AutoLoginVerdict autoLoginVerdictOf(const AutoLoginSnapshot& s) {
  AutoLoginVerdict v;
  auto say = [&v](int level, std::string text) { v.log.emplace_back(level, std::move(text)); };
  auto set = [&v](const char* key, const std::string& value) { v.settings.emplace_back(key, value); };
  auto yes = [&v] {
    v.valid = true;
    return v;
  };
  // Outside unified mode a forced manual login ends here, before any line is logged. In unified
  // mode the flag has no effect.
  if (!s.unifiedMode && s.forceLoginByUser) return v;

  say(1, "isAutoLoginValid:" + (s.launch.isNull() ? std::string("(null)") : s.launch.description()));
  // A stored setting wins. When it is missing, the default counts only in unified mode: a default
  // of 1 gives "1" there and "0" otherwise.
  const std::string autologin = s.autologin.value_or(s.unifiedMode && s.defaultAutoLogin != 0 ? "1" : "0");
  const bool unified = s.unified && !s.unified->empty();
  const std::string unifiedText = unified ? *s.unified : std::string("(null)");

  if (s.unifiedMode) {
    // With no user stored, the unified account is taken over with an empty password, along with
    // whichever default addresses exist. Without such an account the later checks still run.
    if (s.user.empty()) {
      say(4, "unifiedName=" + unifiedText);
      if (unified) {
        set("userName", *s.unified);
        set("password", "");
        if (s.defaultInternetAddress) set("internetAddress", *s.defaultInternetAddress);
        if (s.defaultIntranetAddress) set("intranetAddress", *s.defaultIntranetAddress);
        return yes();
      }
    } else {
      say(4, "unifiedName===" + unifiedText);
      // The stored password is not consulted. A nonzero default is enough by itself, so autologin
      // "0" with default 1 still passes.
      if (unified && s.user == *s.unified && (autologin == "1" || s.defaultAutoLogin != 0)) {
        say(4, "isAutoLoginValid:isLogined");
        return yes();
      }
      // The account differs from the stored user, so the name is replaced and the password
      // emptied, as the old one belonged to the previous user. Addresses stay as they are.
      if (unified && s.user != *s.unified) {
        set("userName", *s.unified);
        set("password", "");
        say(4, "isAutoLoginValid:isLoginedAndTheUnifiedAccountIsChanged");
        return yes();
      }
    }
  }

  // A suffix can stand in for the password, and any autologin text but "0" passes. A pending
  // single-sign-on request skips this block so that the one below can take it.
  if (!s.user.empty() && (!s.password.empty() || !s.suffix.empty()) && autologin != "0" && !s.nextLoginUseITSSO) {
    say(4, "[app:isAutoLoginValid] isAutoLoginValid = true");
    return yes();
  }

  if (s.launch.type() == platform::Value::Type::kDict && s.launch["pagename"].type() == platform::Value::Type::kString &&
      s.launch["pagename"].asString() == "login" && s.launch.contains("username") && s.launch.contains("domain")) {
    set("autologin", "1");
    return yes();
  }

  // Runs when neither a user nor a password is stored, or when single sign-on was requested for
  // the next login.
  if (s.ssoMode && s.ssoUserName && ((s.user.empty() && s.password.empty()) || s.nextLoginUseITSSO)) {
    // Set before the index is tested, so the request is used up even when no password is left.
    v.clearNextLoginUseITSSO = true;
    // With two stored passwords, indexes 0 and 1 select one each, and index 2 ends in a refusal.
    if (s.itSSOLoginIndex < s.ssoPasswords.size()) {
      set("userName", *s.ssoUserName);
      set("password", s.ssoPasswords[s.itSSOLoginIndex]);
      set("autologin", "1");
      say(5, "[app:isAutoLoginValid] get ssoInfo");
      v.advanceSsoIndex = true;
      return yes();
    }
    say(1, "[app:isAutoLoginValid] sso pwds is empty");
    return v;
  }

  say(4, "[app:isAutoLoginValid] isAutoLoginValid = false");
  return v;
}

AutoLoginEvent autoLoginEventOf(std::int64_t code, bool offlinelogin, const std::optional<std::string>& errorCode,
                                const std::string& elapsed) {
  AutoLoginEvent e;
  // Code 1 reached by an offline login is not an online success; it is recorded through the
  // failure path below.
  if (code == 1 && !offlinelogin) {
    e.online = true;
    e.label = "AutoLogin:success";
    e.values = {{"autoLoginSuccessTime", elapsed}};
    return e;
  }
  const std::string error = errorCode.value_or("(null)");
  e.values = {{"autoLoginFailedTime", elapsed}};
  // The offline case keeps autoLoginFailedTime and adds autoLoginTime with the same elapsed text.
  // A missing error code has become "(null)" and cannot match.
  if (error == "-95") {
    e.values.emplace_back("autoLoginTime", elapsed);
    e.label = "AutoLogin offLineLogin errorCode:" + error;
  } else {
    e.label = "AutoLogin failed errorCode:" + error;
  }
  return e;
}

FirstPage firstPageOf(std::string_view accesscheckEn, std::string_view safeCheckMode, bool mdmEnabled,
                      bool thirdPartyCheck) {
  // The safety check needs all three conditions; an empty setting text fails the comparison and
  // leads to the workspace.
  if (accesscheckEn == "1" && safeCheckMode == "0" && mdmEnabled) return {"2", "safetyCheck", false};
  return {"3", "workspace", !mdmEnabled && thirdPartyCheck};
}

std::int64_t integerOfText(std::string_view text) {
  // The copy supplies the terminating null that strtoll needs and a string_view does not promise.
  // "12ab" gives 12, "ab" gives 0, and values out of range stick at the 64-bit limits.
  return std::strtoll(std::string(text).c_str(), nullptr, 10);
}

}  // namespace orv::app::login_rules
