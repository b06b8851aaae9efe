/*
 * Sends the login request and turns its reply into login state, stored settings and messages.
 * loginWithInfo keeps the callback and the completed dictionary, then sends it; the reply comes
 * back through onLoginManagerCallback to onLogin. A nonzero code is a success: the names are
 * stored and saveLoginParam merges the reply with the kept dictionary before handing it to the
 * settings. Code 0 goes to failureMessage, which picks a text, shows the first-login alert or
 * stays silent. On both paths the callback runs last, after the state has changed.
 */
#include <cinttypes>
#include <cstdio>
#include <string>
#include <utility>

#include "app/kit/base_alert_view.h"
#include "app/login/login_manager.h"
#include "app/login/login_manager_rules.h"
#include "app/login/login_priv.h"
#include "app/login/login_setting.h"
#include "app/shell/config.h"
#include "app/shell/cookie_keeper.h"
#include "app/shell/device_identity.h"
#include "app/shell/ios_support.h"
#include "mdm/monitor/monitor.h"
#include "platform/notification_center.h"
#include "platform/url_opener.h"
#include "platform/user_defaults.h"
#include "workbench/context/context.h"

namespace orv::app {

using platform::Value;

namespace {

std::string LoginText(const Value& v) { return v.type() == Value::Type::kString ? v.asString() : v.description(); }

// A reply entry read as an integer: a text as the number it starts with, a
// number as it is.
std::int64_t LoginIntOf(const Value& v) {
  if (v.type() == Value::Type::kString) return login_rules::integerOfText(v.asString());
  if (v.isNumber()) return v.asInt();
  // Anything else reads as 0, so onLogin tests for errorCode first: a missing one becomes -1, not
  // 0.
  return 0;
}

const shell::Config& LoginConfig() { return shell::IOSSupport::config(); }

}  // namespace

void LoginManager::loginWithInfo(const Value& info, FlagCallback callBack) {
  // There is one slot for the callback, so a second login started before the reply arrives takes
  // the first one's place.
  blockBackWhenLogin_ = std::move(callBack);
  std::string ugDeviceId = shell::SDRDeviceInfo::getKeychainUDID().value_or("");
  if (ugDeviceId.empty()) {
    ORV_NATIVE_LOG(ORVANTA_LOG_DEBUG, "loginWithInfo ugDeviceID don't in keychain");
    ugDeviceId = shell::SDRDeviceInfo::openUDID().value_or("");
    // Saved before the user name is added below, so the keychain holds the bare identifier. With
    // "A1" and user "bob", "A1" is stored and "A1bob" is sent; saving after the addition would
    // make the next login send "A1bobbob".
    shell::SDRDeviceInfo::saveK7UdidForKeychain(ugDeviceId);
  }
  const Value& userName = info["userName"];
  if (NonEmptyText(userName) && !ugDeviceId.empty()) ugDeviceId += userName.asString();

  LoginSetting& setting = LoginSetting::shareManage();
  const auto id = deviceId();
  Value dict = info.type() == Value::Type::kDict ? info : Value(Value::Dict{});
  dict = dict.with("language", L("COMMON_LANGUAGE"))
             .with("gateway", setting.settingText("internetAddress", ""))
             .with("kvyAuth", setting.settingText("kvyAuth", "0"))
             .with("deviceId", id ? *id : std::string("null"))
             .with("authGateway", std::to_string(LoginConfig().isAuthGateway()))
             .with("ugDeviceID", ugDeviceId);
  // The last login's dictionary, with what was added.
  setLoginParam(dict);
  // The dictionary has to be kept before this call, because saveLoginParam reads it back through
  // loginParam when the login succeeds.
  sendObserved(kLoginTag, dict);
}

// CodeOf yields 0 for an absent ret, so a reply without one, or a request the bridge refused,
// takes the failure branch here.
void LoginManager::onLogin(std::int64_t code, const Value& data) {
  const bool hasError = data.contains("errorCode");
  const std::int64_t error = hasError ? LoginIntOf(data["errorCode"]) : -1;
  if (data.contains("chkcert_enable")) {
    setChkcertEnable(LoginIntOf(data["chkcert_enable"]));
    ORV_NATIVE_LOG(ORVANTA_LOG_MAIN_EVENT, "onLogin chkcert_enable %d", static_cast<int>(chkcertEnable()));
  } else {
    ORV_NATIVE_LOG(ORVANTA_LOG_MAIN_EVENT, "onLogin chkcert_enable not exists");
  }
  if (code != 0) {
    if (error == -95) {
      setOfflinelogin(true);
      ORV_NATIVE_LOG(ORVANTA_LOG_MAIN_EVENT, "offline login");
    }
    auto& defaults = platform::UserDefaults::standard();
    if (data.contains("fullName")) {
      const std::string fullName = LoginText(data["fullName"]);
      defaults.setObject(kUserFullNameKey, Value(fullName));
      defaults.synchronize();
      setRealUserName(fullName);
    }
    if (data.contains("orgName")) {
      const std::string orgName = LoginText(data["orgName"]);
      defaults.setObject(kUserOrgNameKey, Value(orgName));
      defaults.synchronize();
      setDepartmentInfo(orgName);
    }
    // One atomic add: the engine's monitor reads and lowers it meanwhile.
    g_ulPushCommandNumber.fetch_add(1);
    saveLoginParam(data);
    // Posted after saveLoginParam, so the login flags are already set, and a badge reset posted in
    // there comes before this notification.
    platform::NotificationCenter::defaultCenter().post(kMoveUnReadMessageNumNotification);
  } else {
    std::optional<std::string> message;
    failureMessage(error, &message);
    // With the safety check flag on, the text is only kept as the result, an absent one as empty
    // text, and no alert is asked for here.
    if (LoginConfig().safetyCheckFlag()) {
      setResult(message.value_or(""));
    } else {
      if (isAutoLogin()) platform::NotificationCenter::defaultCenter().post(kStopBeginAnimationNotification);
      showAlertWithTitle(message);
    }
  }
  callFlag(blockBackWhenLogin_, "onLogin", code, data);
}

// Leaves message unset when the first-login alert is shown, when another stored password is still
// to be tried, or when the error has no text of its own.
void LoginManager::failureMessage(std::int64_t error, std::optional<std::string>* message) {
  const login_rules::LoginFailure failure = login_rules::loginFailureOf(error);
  if (error == -110) ORV_NATIVE_LOG(ORVANTA_LOG_MAIN_EVENT, "here on login no sucess");
  if (failure.firstLogin) {
    showFirstLoginAlert();
    return;
  }
  if (failure.wrongPassword && LoginConfig().needSyncMDM() != 0) {
    setNeedUpdateITSSOInfo(true);
    const Value account = getITSSOInfo();
    // With 2 stored passwords, index 1 returns here without a message and leaves the password in
    // the settings, while index 2 goes on to empty it and pick the failure text.
    const std::uint64_t stored = account["ssoPassword"].count();
    // Another stored password remains: the automatic login tries it next.
    if (itSSOLoginIndex() < stored) return;
  }
  if (failure.wrongPassword) LoginSetting::shareManage().applyGateway(Value(""), "password");
  if (failure.messageKey) *message = L(*failure.messageKey);
}

void LoginManager::showFirstLoginAlert() {
  char host[128] = {0};
  uint32_t port = 443;
  const uint32_t result = Mavlen_API_GetCurrentUrlAndPort(host, sizeof host, nullptr, 0, &port);
  std::optional<std::string> address;
  if (result == 0 && host[0] != '\0') {
    // The longest result fits: 8 characters of scheme, 127 of host, a colon, at most 11 for the
    // port and the terminator make 148 of the 192.
    char text[192];
    std::snprintf(text, sizeof text, "https://%s:%ld", host, static_cast<long>(port));
    address = text;
  } else {
    ORV_NATIVE_LOG(ORVANTA_LOG_ERR, "first login page unknown: gateway lookup %u, host %s", result,
                   host[0] != '\0' ? "set" : "empty");
  }
  auto alert =
      BaseAlertView::initWithTitle(L("COMMON_HINT"), L("LOGIN_FAILLOG_ORVANTA_FOR_FIRST_LOGIN"), L("COMMON_CONFIRM"));
  // The address is captured by value, so the handler does not depend on this method's buffers. The
  // alert appears even without an address; its button then only writes a log entry.
  alert->didWhenSelectButtonClicked([address](long) {
    if (!address) {
      ORV_NATIVE_LOG(ORVANTA_LOG_ERR, "first login page not opened: no gateway address");
      return;
    }
    platform::UrlOpener::shared().openURL(*address);
  });
  alert->show();
}

void LoginManager::saveLoginParam(const Value& data) {
  LoginSetting& setting = LoginSetting::shareManage();
  Value dict(Value::Dict{});
  if (data.type() == Value::Type::kDict) {
    dict = data;
    const Value& assetcode = data["assetcodeEn"];
    setAssetcodeEn(assetcode.isNull() ? std::nullopt : std::optional<std::string>(LoginText(assetcode)));
  } else {
    std::optional<std::string> email;
    // An address already in the settings wins over one that came as a plain text reply.
    const Value stored = setting.getSettingWithKey("emailAddress", Value());
    if (!stored.isNull()) {
      email = LoginText(stored);
    } else if (data.type() == Value::Type::kString) {
      email = data.asString();
    }
    if (email) dict = dict.with("emailAddress", *email);
  }
  const Value param = loginParam();
  const std::pair<const char*, const char*> copies[] = {
      {"userName=", "userName"}, {"password=", "password"}, {"remember", "remember"},
      {"autologin", "autologin"}, {"offline", "offline"}};
  // Copied after the reply's entries, so what the user logged in with replaces a reply entry of
  // the same name; entries missing from the request leave the reply's value alone.
  for (const auto& [from, to] : copies) {
    if (param.contains(from)) dict = dict.with(to, param[from]);
  }
  setIsLogin(true);
  setFirstLogin(false);
  setIsLogoutingDevice(false);
  // Read before applyGateway below, so the comparison is with the name held before this login. A
  // dictionary without a userName counts as a change of user too.
  const std::string before = setting.settingText("userName", "");
  if (!dict.contains("userName") || LoginText(dict["userName"]) != before) {
    platform::NotificationCenter::defaultCenter().post(kResetBadgeNumberNotification);
    if (LoginConfig().nolvexITWebAppSSO() == 1) shell::K7CookieManager::getInstance().resetCookies();
  }
  if (LoginConfig().needGetTheUnifiedAccount() != 0) saveOrvantaGateWayAddress();
  setting.applyGateway(dict);
}

void LoginManager::saveOrvantaGateWayAddress() {
  LoginSetting& setting = LoginSetting::shareManage();
  auto& defaults = platform::UserDefaults::standard();
  defaults.setObject(kLaunchingInternetKey, Value(setting.settingText("internetAddress", "")));
  defaults.setObject(kLaunchingIntranetKey, Value(setting.settingText("intranetAddress", "")));
  defaults.synchronize();
}

// Undoes what onLogin stored, in memory and in the defaults. onLogin writes a name only when the
// reply carries it, so without this an earlier user's names could remain.
void LoginManager::clearFullNameAndOrgName() {
  setRealUserName(std::string());
  setDepartmentInfo(std::string());
  auto& defaults = platform::UserDefaults::standard();
  defaults.removeObjectForKey(kUserFullNameKey);
  defaults.removeObjectForKey(kUserOrgNameKey);
  defaults.synchronize();
}

}  // namespace orv::app
