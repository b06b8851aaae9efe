// The automatic login at start-up and the small queries about the user and
// the network the login flow and the shell share.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/kit/tracker_manager.h"
#include "app/login/login_manager.h"
#include "app/login/login_manager_rules.h"
#include "app/login/login_model.h"
#include "app/login/login_priv.h"
#include "app/login/login_setting.h"
#include "app/shell/ios_support.h"
#include "platform/bundle.h"
#include "platform/runtime.h"
#include "platform/ui/window.h"
#include "platform/user_defaults.h"
#include "platform/wifi_info.h"
#include "sdk/facade/login_agent.h"

namespace orv::app {

using platform::Value;

namespace {

constexpr const char* kAutoLoginCategory = "Orvanta:UI_LOGIN";
constexpr const char* kAutoLoginDateKey = "autoLoginDate";

// A null value stays absent instead of becoming text, so the verdict can tell an address that is
// not configured from one that is.
std::optional<std::string> ConfigText(const Value& v) {
  if (v.isNull()) return std::nullopt;
  return ValueText(v);
}

}  // namespace

// Gathers settings, configuration and accounts into one snapshot, lets autoLoginVerdictOf judge
// it, then carries out what the verdict asks for. It is more than a query: a call can write
// settings, clear nextLoginUseITSSO and move the single-sign-on index on, so a second call may
// judge different input.
bool LoginManager::isAutoLoginValid(const Value& launch) {
  const shell::Config& config = shell::IOSSupport::config();
  LoginSetting& setting = LoginSetting::shareManage();
  login_rules::AutoLoginSnapshot s;
  s.unifiedMode = config.needGetTheUnifiedAccount() != 0;
  s.defaultAutoLogin = config.defaultAutoLogin();
  s.forceLoginByUser = platform::UserDefaults::standard().boolForKey(kForceLoginByUserKey);
  s.user = setting.settingText("userName", "");
  s.password = setting.settingText("password", "");
  s.suffix = setting.settingText("Suffix", "");
  const Value autologin = setting.getSettingWithKey("autologin", Value());
  if (!autologin.isNull()) s.autologin = ValueText(autologin);
  // The SDK is asked for the unified account in unified mode, or when the user is not forced to
  // log in by hand. With unified mode off and the force flag set, the snapshot keeps its default.
  if (s.unifiedMode || !s.forceLoginByUser) s.unified = sdk::LoginAgent::getInstance()->getUnifiedAccount();
  s.defaultInternetAddress = ConfigText(config.defaultInternetAddress());
  s.defaultIntranetAddress = ConfigText(config.defaultIntranetAddress());
  s.nextLoginUseITSSO = nextLoginUseITSSO();
  s.launch = launch;
  s.ssoMode = config.needSyncMDM() == 1;
  // The shared account is read only when needSyncMDM is 1. A missing account leaves name and
  // passwords unset, and an ssoPassword that is not an array leaves the password list empty. The
  // passwords keep their stored order.
  if (s.ssoMode) {
    const Value account = getITSSOInfo();
    if (!account.isNull()) {
      s.ssoUserName = ValueText(account["userName"]);
      if (account["ssoPassword"].type() == Value::Type::kArray) {
        for (const Value& p : account["ssoPassword"].asArray()) s.ssoPasswords.push_back(ValueText(p));
      }
    }
  }
  s.itSSOLoginIndex = itSSOLoginIndex();

  const login_rules::AutoLoginVerdict v = login_rules::autoLoginVerdictOf(s);
  for (const auto& [level, text] : v.log) ORV_NATIVE_LOG(level, "%s", text.c_str());
  // The prepared values go into the login settings before the answer is returned, so a caller that
  // starts the login on true finds them there.
  for (const auto& [key, value] : v.settings) setting.applyGateway(Value(value), key);
  if (v.clearNextLoginUseITSSO) setNextLoginUseITSSO(false);
  // The verdict was made with the index before this step: a call judged with index 0 stores 1,
  // which the next call then reads.
  if (v.advanceSsoIndex) setItSSOLoginIndex(itSSOLoginIndex() + 1);
  return v.valid;
}

// Keeps the callback in the completion slot, replacing an earlier one, and starts the gateway
// login. The login's reply goes to onAutoLogin, which either calls the slot or leaves that to the
// version and binding steps.
void LoginManager::autoLoginWithDict(const Value& dict, FlagCallback callBack) {
  if (!callBack) {
    ORV_NATIVE_LOG(ORVANTA_LOG_ERR, "auto login, but callback if null");
    return;
  }
  const platform::TimePoint start = platform::Runtime::current().clock().now();
  blockBackWhenAutoLogin_ = std::move(callBack);
  // The callback outlives this call, so it holds the manager weakly: a reply that comes after the
  // manager is gone is dropped, and the callback does not keep the manager alive.
  std::weak_ptr<LoginManager> weak = weak_from_this();
  loginWithInfo(dict, [weak, start](std::int64_t code, const Value& data, bool flag) {
    if (auto self = weak.lock()) self->onAutoLogin(code, data, flag, start);
  });
}

// Reports the login's outcome and duration to the tracker, then chooses the way on: an online
// login goes to the version check with the completion still pending, any other outcome completes
// at once with the login's own code, data and flag.
void LoginManager::onAutoLogin(std::int64_t code, const Value& data, bool flag, platform::TimePoint start) {
  const std::chrono::duration<double> since = platform::Runtime::current().clock().now() - start;
  const std::optional<std::string> error =
      data.contains("errorCode") ? std::optional<std::string>(ValueText(data["errorCode"])) : std::nullopt;
  // The elapsed time is a fraction of seconds, so a login of 1500 ms is passed on as 1.5.
  const login_rules::AutoLoginEvent event =
      login_rules::autoLoginEventOf(code, offlinelogin(), error, Seconds(since.count()));
  Value::Dict values;
  for (const auto& [key, value] : event.values) values[key] = Value(value);
  TrackerManager::shareManager().trackerEventWithCategory(kAutoLoginCategory, "AutoLogin", event.label.c_str(),
                                                          &values);
  if (event.online) {
    const Value version = platform::Bundle::main().objectForInfoDictionaryKey("CFBundleVersion");
    std::weak_ptr<LoginManager> weak = weak_from_this();
    // The true given to updateHintMessage asks for the binding check after the upgrade prompt,
    // which is how the chain reaches equipmentBind and, at its end, the completion.
    checkSelfVersionWithInfo(Value::dict({{"appVersion", ValueText(version)}}),
                             [weak](std::int64_t c, const Value& d) {
                               if (auto self = weak.lock()) self->updateHintMessage(c, d, true);
                             });
  } else {
    // A copy: the slot may start the next automatic login, which replaces it.
    const FlagCallback done = blockBackWhenAutoLogin_;
    if (done) done(code, data, flag);
  }
  // Runs on both branches; in the online case it does not depend on the outcome of the version
  // check.
  platform::UserDefaults::standard().removeObjectForKey(kAutoLoginDateKey);
}

// User "li" with suffix "corp" gives "li@corp". Without a suffix the result is "li", and without a
// user it is empty even when a suffix is set.
std::string LoginManager::getLoginUserName() {
  LoginSetting& setting = LoginSetting::shareManage();
  const std::string user = setting.settingText("userName", "");
  const std::string suffix = setting.settingText("Suffix", "");
  if (!user.empty() && !suffix.empty()) return user + "@" + suffix;
  return user;
}

bool LoginManager::isIntarnetSSID(const std::optional<std::string>& ssid) {
  const Value& list = shell::IOSSupport::config().intarnetSSID();
  // A list that is missing or not an array counts like an empty one: no restriction is configured,
  // so every network passes.
  if (list.type() != Value::Type::kArray || list.count() == 0) return true;
  std::optional<std::string> candidate = ssid;
  // The current network is looked up only when no name was given; an empty name is compared as it
  // stands. Off Wi-Fi (type other than 5) the answer is false.
  if (!candidate) {
    if (getNetStatusType() != 5) return false;
    candidate = getWifiName();
    // "(null)" is the text a missing name turns into when formatted, so it is treated as no name
    // and not compared with the list.
    if (!candidate || *candidate == "(null)") return false;
  }
  for (const Value& entry : list.asArray()) {
    // The match is exact and case-sensitive, and entries that are not strings are passed over.
    if (entry.type() == Value::Type::kString && entry.asString() == *candidate) return true;
  }
  return false;
}

std::int64_t LoginManager::getNetStatusType() { return platform::ui::StatusBar::dataNetworkType(); }

std::optional<std::string> LoginManager::getWifiName() {
  std::optional<std::string> ssid;
  const Value interfaces = platform::WifiInfo::supportedInterfaces();
  if (interfaces.type() != Value::Type::kArray) return ssid;
  for (const Value& name : interfaces.asArray()) {
    if (name.type() != Value::Type::kString) continue;
    const Value info = platform::WifiInfo::copyCurrentNetworkInfo(name.asString());
    if (info.isNull()) continue;
    ORV_NATIVE_LOG(ORVANTA_LOG_DEBUG, "network info -> %s", info.description().c_str());
    // The last interface with network information decides. If the first reports a name and the
    // second has information without an SSID, the result is empty; an interface without
    // information leaves the earlier result alone.
    ssid = info["SSID"].isNull() ? std::nullopt : std::optional<std::string>(ValueText(info["SSID"]));
  }
  return ssid;
}

}  // namespace orv::app
