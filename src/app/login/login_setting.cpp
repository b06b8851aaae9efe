/*
 * Keeps the gateway settings in one map per runtime and exchanges them with the engine through
 * tagged bridge requests. A request stores its caller's callback in a slot and sends a tag; the
 * answer arrives as a notification, is routed by the end of its name to its handler, and the
 * handler takes the callback out and calls it. Policy answers also start a chain of follow-up
 * work: app lists, lock check, work title and, when enabled, a certificate check that holds the
 * callback back. The port at the end lets the shell reach the same object through its login-flow
 * interface.
 */
#include "app/login/login_setting.h"

#include <atomic>
#include <cstdlib>
#include <utility>

#include "app/kit/base_alert_view.h"
#include "app/kit/hint_view.h"
#include "app/login/login_priv.h"
#include "app/shell/bridge.h"
#include "app/shell/channel.h"
#include "base/log/log_service.h"
#include "mdm/violation/violation.h"
#include "platform/bundle.h"
#include "platform/main_queue.h"
#include "platform/runtime.h"
#include "platform/threads.h"
#include "platform/user_defaults.h"
#include "sdk/gateway/login/login_applycert.h"
#include "sdk/gateway/login/login_cert.h"
#include "sdk/mdm/sdk_ui.h"
#include "security/deviceid/device_id.h"

namespace orv::app {
namespace {

using platform::Value;

// The module names form the part of a tag before the slash; the function names repeat them, as in
// "mavlen/mavlen_getGateWay".
constexpr const char* kMavlen = "mavlen";
constexpr const char* kMdm = "mdm";

// A reply value read as an integer the way the text of a number reads:
// leading digits, 0 for anything else or for none.
std::int64_t SettingIntOf(const Value& v) {
  // Text such as "12ab" gives 12 and "ab" gives 0, so a malformed "ret" counts as a failure
  // wherever 1 is expected.
  switch (v.type()) {
    case Value::Type::kInt:
    case Value::Type::kDouble:
    case Value::Type::kBool:
      return v.asInt();
    case Value::Type::kString:
      return std::strtoll(v.asString().c_str(), nullptr, 10);
    default:
      return 0;
  }
}

// Keeps an absent callback as one that does nothing: the reply handlers call
// it without a check.
LoginSetting::Callback OrNothing(LoginSetting::Callback cb) {
  if (cb) return cb;
  return [](std::int64_t, const Value&) {};
}

bool ContainsColon(const std::string& s) { return s.find(':') != std::string::npos; }

// A number comes back as empty text here, unlike settingText(), which describes it. Comparisons
// with "0" through this helper therefore match text values and not a numeric 0.
std::string TextOf(const Value& v) { return v.type() == Value::Type::kString ? v.asString() : std::string(); }

}  // namespace

namespace {
std::atomic<LoginSetting*> g_shared{nullptr};  // the runtime's one, while it lives
}  // namespace

// The factory publishes the raw pointer as it makes the object, so that existing() can answer
// without making one.
std::shared_ptr<LoginSetting> LoginSetting::shared() {
  return platform::Runtime::current().attached<LoginSetting>([] {
    auto made = std::make_shared<LoginSetting>();
    g_shared.store(made.get());
    return made;
  });
}

// Null before the first shared() and again after the destructor. The pointer carries no ownership,
// so it must not be kept beyond the runtime's object.
LoginSetting* LoginSetting::existing() { return g_shared.load(); }

LoginSetting& LoginSetting::shareManage() { return *shared(); }

LoginSetting::LoginSetting() : deviceId_(MdmDeviceIdInfo::getDeviceID().value_or("")) {}

// A request still unanswered when the runtime ends (a save at the process's
// stop) leaves no registration of this object behind.
LoginSetting::~LoginSetting() {
  // The exchange clears the pointer only while it still names this object; one published since by
  // a newer object stays. It needs a local copy because a failed exchange writes the current value
  // into its first argument.
  LoginSetting* self = this;
  g_shared.compare_exchange_strong(self, nullptr);
  platform::NotificationCenter::defaultCenter().removeObserver(this);
}

// A configuration set on the object takes precedence over the shell's own.
const shell::Config& LoginSetting::config() const {
  return config_ != nullptr ? *config_ : shell::Config::getConfig();
}

// Observer registrations outlive a runtime's object in the centre: they
// reach it through a weak reference.
platform::NotificationCenter::Callback LoginSetting::replyHandler() {
  // This works only for an object owned by a shared_ptr, as shared() makes it; otherwise the weak
  // reference is empty and every answer is dropped.
  std::weak_ptr<LoginSetting> weak = weak_from_this();
  return [weak](const platform::Notification& n) {
    if (auto self = weak.lock()) self->onGatewaySettingsCallback(n);
  };
}

// Registers this object for the answer under the tag, which onGatewaySettingsCallback() later
// matches by its ending. A new function needs a branch there, or its answer is removed and
// ignored.
void LoginSetting::request(const std::string& module, const std::string& function, const shell::Params& params) {
  const std::string tag = module + "/" + function;
  shell::AdptBridge::calltag(tag, params, this, replyHandler());
}

void LoginSetting::getGateWaySettingsWithCallback(Callback callback) {
  // There is one slot for each kind of load, so it holds the latest caller's callback: a second
  // call before the answer takes the place of the first.
  blockBackWhenGetSettings_ = OrNothing(std::move(callback));
  const Value version = platform::Bundle::main().objectForInfoDictionaryKey("CFBundleVersion");
  request(kMavlen, "mavlen_getGateWay",
          {{"deviceId", deviceId_}, {"language", L("COMMON_LANGUAGE")}, {"appVersion", TextOf(version)}});
}

// Unlike the save and policy answers, the loaded data is not merged into the settings here. It
// goes to the callback as it came, on failure too, and the caller decides whether to apply it.
void LoginSetting::onGetGatewaySettings(std::int64_t ret, const Value& data) {
  if (ret == 1 && data.type() == Value::Type::kDict && data.count() > 0) {
    if (NonEmptyText(data["selfIcon"])) shell::ports::loginFlow()->setIcon(data["selfIcon"].asString());
    if (SettingIntOf(data["logLevelEn"]) == 1) HintView::showUnLockViewWithTitle(L("LOGIN_DIAGNOSE_NOTICE"), 2);
  }
  // Taken out first: the callback may start the next load.
  Callback cb = std::exchange(blockBackWhenGetSettings_, nullptr);
  if (cb) cb(ret, data);
}

// Merges rather than replaces: keys missing from the new dictionary keep their former values. A
// null value is stored, but getSettingWithKey() then reads that key as absent. Observers receive a
// pointer to the live map, not a copy.
void LoginSetting::applyGateway(const Value& settings) {
  if (settings.type() != Value::Type::kDict) return;
  for (const auto& [key, value] : settings.asDict()) setting_[key] = value;
  platform::NotificationCenter::defaultCenter().post(kLoginSettingDidReadNotification, &setting_);
}

// The single-key form ignores null, so it cannot blank a setting, and it posts no notification.
void LoginSetting::applyGateway(const Value& value, const std::string& key) {
  if (value.isNull()) return;
  setting_[key] = value;
}

void LoginSetting::saveGateWaySettingsWithInfo(const Value& info, Callback callback) {
  // Anything but a dictionary ends here: no request is sent and the callback is not called.
  if (info.type() != Value::Type::kDict) return;
  blockBackWhenSaveSettings_ = OrNothing(std::move(callback));
  shell::Params params;
  for (const auto& [key, value] : info.asDict()) {
    // Request parameters are text, so a number or flag is sent as its description.
    params.emplace_back(key, value.type() == Value::Type::kString ? value.asString() : value.description());
  }
  request(kMavlen, "mavlen_saveGateWay", params);
}

void LoginSetting::onSaveGatewaySettings(std::int64_t ret, const Value& data) {
  // Merged before the callback runs, so a callback that reads the settings already sees the values
  // the engine returned.
  if (ret == 1 && data.type() == Value::Type::kDict && data.count() > 0) applyGateway(data);
  Callback cb = std::exchange(blockBackWhenSaveSettings_, nullptr);
  if (cb) cb(ret, data);
}

// Sends the whole map. The caller learns no outcome, yet a successful answer is still merged back.
void LoginSetting::saveSettings() { saveGateWaySettingsWithInfo(Value(setting_), [](std::int64_t, const Value&) {}); }

void LoginSetting::getPolicyWithcallback(Callback callback) {
  blockBackWhenGetPolicy_ = OrNothing(std::move(callback));
  request(kMavlen, "mavlen_getGateWayPolicy", {});
}

// Runs for failed answers as well: with ret 0 nothing is merged, but the steps below still go on
// with the settings already held.
void LoginSetting::onGetPolicy(std::int64_t ret, const Value& data) {
  if (ret != 0 && data.type() == Value::Type::kDict) {
    Value copy = data;
    // A lock time of "0" is replaced by "180" before the merge, so the settings never take the
    // text "0" from a policy answer. Other values pass unchanged.
    if (TextOf(copy["lockOrvantaTime"]) == "0") copy = copy.with("lockOrvantaTime", "180");
    applyGateway(copy);
  }
  // The store posts the workspace's removal with a record of its own kind.
  if (settingText("terminalEn", "") == "0") shell::ports::appStore()->removeItemForIdentifier("orvanta.terminal");
  const std::int64_t autologin = std::strtoll(settingText("autologin", "0").c_str(), nullptr, 10);
  sdk::GetSdkUi()->gestureLockSetAutoLogin(autologin == 1);
  getSelfDefined();
  // With the certificate check on, the callback stays in its slot until certificateCheck()
  // finishes. Calling it here as well would report the login ready before the check.
  if (shell::ports::loginFlow()->chkcertEnable() == 1) {
    ORV_NATIVE_LOG(ORVANTA_LOG_DEBUG, "Login loginGenPolicy begin auth");
    certificateCheck(ret);
    return;
  }
  Callback cb = std::exchange(blockBackWhenGetPolicy_, nullptr);
  // Callers get the result code and a null value, not the policy; they read the policy from the
  // merged settings.
  if (cb) cb(ret, Value());
}

// The check runs on a background queue and its result is posted to the main queue, where the slot
// is emptied and the alert shown. If the object has gone by then, the callback is not called.
void LoginSetting::certificateCheck(std::int64_t ret) {
  std::weak_ptr<LoginSetting> weak = weak_from_this();
  platform::BackgroundQueue::global().dispatch([weak, ret] {
    ORV_NATIVE_LOG(ORVANTA_LOG_DEBUG, "Login loginGenPolicy checkBindResult begin");
    const int result = Orvanta_API_Check_Cert_Bind();
    if (result == -1009) Orvanta_API_DeleteClientCert();
    ORV_NATIVE_LOG(ORVANTA_LOG_DEBUG, "Login loginGenPolicy checkBindResult:%d", result);
    platform::MainQueue::shared().post([weak, ret, result] {
      auto self = weak.lock();
      if (!self) return;
      if (result == 0) {
        Callback cb = std::exchange(self->blockBackWhenGetPolicy_, nullptr);
        // A passed check hands on the policy's own code, so a failed policy load is still reported
        // as failed.
        if (cb) cb(ret, Value());
        return;
      }
      ORV_NATIVE_LOG(ORVANTA_LOG_ERR, "Login loginGenPolicy auth failed");
      // Taken out before the alert opens, so a policy load started meanwhile can use the slot.
      // This callback lives on in the button's handler and reports 0 once the user confirms.
      Callback cb = std::exchange(self->blockBackWhenGetPolicy_, nullptr);
      auto alert =
          BaseAlertView::initWithTitle(L("COMMON_HINT"), L("LOGIN_FAILLOG_ORVANTA_CERTIFICATE"), L("COMMON_CONFIRM"));
      alert->didWhenSelectButtonClicked([cb](long) {
        if (cb) cb(0, Value());
      });
      alert->show();
    });
  });
}

void LoginSetting::policySequence(std::int64_t ret, const Value& data) {
  shell::ports::notices()->uploadDeviceInfomation();
  // Comes before the notification below so that its observers find the new policy in the settings.
  // Without the certificate check the waiting callback also runs inside this call, before the app
  // lists are requested and the lock is checked; with it, the callback comes later from the main
  // queue.
  onGetPolicy(ret, data);
  const auto store = shell::ports::appStore();
  store->getAppListAndCallBack(nullptr);
  store->getAppStoreAndCallBack(nullptr);
  platform::NotificationCenter::defaultCenter().post(kPolicyBackNotification);
  if (!shell::ports::loginFlow()->offlinelogin()) shell::ports::gestureLock()->checkLockByGateWayPolicy();
  checkNeedRestoreIllegalActStateAndTime();
  auto& defaults = platform::UserDefaults::standard();
  // The marker ends the forced diagnostic level: while it is missing, getTheDefaultSettingInfo()
  // switches "logLevelEn" on. Writing it after a policy answer lets later values stand.
  if (config().diagnoseSwitch() && defaults.objectForKey(kDebugEnReadKey).isNull()) {
    defaults.setObject(kDebugEnReadKey, Value("read"));
    defaults.synchronize();
  }
}

void LoginSetting::setOrvantaStateWithInfo(const std::string& state) {
  request(kMdm, "mdm_currentOrvantaState", {{"OrvantaState", state}});
}

void LoginSetting::getSelfDefined() {
  shell::AdptBridge::calltag("mdm/mdm_getselfdefinedinfo", {}, this, replyHandler());
}

void LoginSetting::onSelfDefinedInfoCallBack(std::int64_t ret, const Value& data) {
  if (ret != 1) return;
  const Value languages = platform::UserDefaults::standard().arrayForKey("AppleLanguages");
  const std::string current = languages.count() > 0 ? TextOf(languages[std::size_t{0}]) : std::string();
  std::string title = TextOf(data["secplattitle"]);
  if (title.empty()) {
    title = L("ORVANTA");
  } else if (const auto saved = savedLanguage(); saved && *saved != current) {
    // A title in the former language is not kept after a change of it.
    title = L("ORVANTA");
  }
  setWorkTitle(title);
  setSavedLanguage(current);
  platform::NotificationCenter::defaultCenter().post(kWorkTitleNotification, &workTitle_);
}

void LoginSetting::onGatewaySettingsCallback(const platform::Notification& n) {
  // Removed before the handlers run: a callback may send the same request again, and removing
  // afterwards would take away that new registration.
  platform::NotificationCenter::defaultCenter().removeObserver(this, n.name);
  const std::int64_t ret = SettingIntOf(n.userInfo["ret"]);
  const Value data = n.userInfo["outputdata"];
  // Matching the end of the name allows for whatever precedes the function. "mavlen_getGateWay"
  // does not match "mavlen_getGateWayPolicy", since that name ends differently, so the order of
  // the tests is free.
  auto endsWith = [&n](std::string_view tail) {
    return n.name.size() >= tail.size() && n.name.compare(n.name.size() - tail.size(), tail.size(), tail) == 0;
  };
  if (endsWith("mavlen_getGateWay")) {
    onGetGatewaySettings(ret, data);
  } else if (endsWith("mavlen_saveGateWay")) {
    onSaveGatewaySettings(ret, data);
  } else if (endsWith("mavlen_getGateWayPolicy")) {
    policySequence(ret, data);
  } else if (endsWith("mdm_currentOrvantaState")) {
    // Nothing to do with the engine's answer.
  } else if (endsWith("mdm_getselfdefinedinfo")) {
    onSelfDefinedInfoCallBack(ret, data);
  }
}

void LoginSetting::checkNeedRestoreIllegalActStateAndTime() {
  if (MDM_API_IllegalActFileExists() != 0) return;
  // The work captures nothing of this object and can outlive it. The outcome is left in the user
  // defaults, true when the call returned 0.
  platform::BackgroundQueue::global().dispatch([] {
    const uint32_t r = MDM_API_RestoreIllegalActStateAndTimeForGateWay();
    auto& defaults = platform::UserDefaults::standard();
    defaults.setObject(kRestoreSuccessKey, Value(r == 0));
    defaults.synchronize();
  });
}

// Missing, null and empty text all give the default, so "" stored under "safecheckmode" reads as
// "1" when that is the default. A numeric 0 or a false is a real value and is returned.
Value LoginSetting::getSettingWithKey(const std::string& key, const Value& defaultValue) const {
  const auto it = setting_.find(key);
  if (it == setting_.end() || it->second.isNull()) return defaultValue;
  if (it->second.type() == Value::Type::kString && it->second.asString().empty()) return defaultValue;
  return it->second;
}

std::string LoginSetting::settingText(const std::string& key, const std::string& defaultValue) const {
  const Value v = getSettingWithKey(key, Value(defaultValue));
  return v.type() == Value::Type::kString ? v.asString() : v.description();
}

void LoginSetting::setSavedLanguage(const std::string& language) {
  auto& defaults = platform::UserDefaults::standard();
  defaults.setObject(kSavedLanguageKey, Value(language));
  defaults.synchronize();
}

std::optional<std::string> LoginSetting::savedLanguage() const {
  return platform::UserDefaults::standard().stringForKey(kSavedLanguageKey);
}

// Returns a full set of defaults when the configured addresses should replace the stored ones, and
// null when the stored ones stay. The set is not applied here; that is left to the caller.
Value LoginSetting::getTheDefaultSettingInfo() {
  const std::string internet = settingText("internetAddress", "");
  const std::string intranet = settingText("intranetAddress", "");
  const std::string defInternet = TextOf(config().defaultInternetAddress());
  const std::string defIntranet = TextOf(config().defaultIntranetAddress());
  bool useDefaults = false;
  if (!defInternet.empty() || !defIntranet.empty()) {
    // Stored addresses give way when both are empty or when a configured one has a colon and its
    // stored counterpart has none. With "host:443" configured, a stored "host" is replaced but
    // "other:8443" stays. An empty stored address has no colon either, so it is replaced even if
    // the other one is set.
    if (internet.empty() && intranet.empty()) {
      useDefaults = true;
    } else if (ContainsColon(defInternet) && !ContainsColon(internet)) {
      useDefaults = true;
    } else if (ContainsColon(defIntranet) && !ContainsColon(intranet)) {
      useDefaults = true;
    }
  }
  auto& defaults = platform::UserDefaults::standard();
  if (!useDefaults) {
    if (config().diagnoseSwitch() && defaults.objectForKey(kDebugEnReadKey).isNull()) {
      // Takes effect in memory at once; saveDebugEn() then passes it to the engine and sets it
      // again when the engine confirms.
      applyGateway(Value("1"), "logLevelEn");
      saveDebugEn(true);
    }
    return Value();
  }
  std::string logLevel = "0";
  if (config().diagnoseSwitch()) {
    logLevel = "1";
    // Going back to the defaults clears the marker, so the diagnostic level is forced again until
    // the next policy answer writes it.
    defaults.removeObjectForKey(kDebugEnReadKey);
    defaults.synchronize();
  }
  // Both addresses are taken from the configuration together, so one it leaves empty is returned
  // as empty text even where a stored value exists.
  return Value::dict({{"internetAddress", defInternet},
                      {"intranetAddress", defIntranet},
                      {"emailAddress", ""},
                      {"mailServerManualEnable", "0"},
                      {"serverType", "0"},
                      {"easServerAddress", ""},
                      {"travelerPath", ""},
                      {"easSSLEnable", "0"},
                      {"easPort", "80"},
                      {"sendAddr", ""},
                      {"sendSecureType", "0"},
                      {"sendPort", "143"},
                      {"recvAddr", ""},
                      {"recvType", "0"},
                      {"recvSecureType", "0"},
                      {"recvPort", "993"},
                      {"autoRepairProfile", "0"},
                      {"logLevelEn", logLevel}});
}

std::string LoginSetting::getSafeCheckMode() {
  // A third-party check forces "0" whatever the settings say; otherwise a missing or empty setting
  // means "1". The log line shows the setting, which can differ from the mode returned.
  const std::string mode = thirdPartyCheck_ ? "0" : settingText("safecheckmode", "1");
  ORV_NATIVE_LOG(ORVANTA_LOG_ERR, "safecheckmode(%s), self.thirdPartyCheck(%d)",
                 settingText("safecheckmode", "1").c_str(), thirdPartyCheck_ ? 1 : 0);
  return mode;
}

void LoginSetting::saveDebugEn(bool on) {
  const std::string text = on ? "1" : "0";
  std::weak_ptr<LoginSetting> weak = weak_from_this();
  // Uses the bridge's direct reply instead of the notification route, so no slot or name match is
  // involved. The setting changes only if the engine answers 1.
  shell::AdptBridge::calltag("mavlen/mavlen_saveDebugEn", {{"logLevelEn", text}}, [weak, text](const Value& reply) {
    auto self = weak.lock();
    if (self && SettingIntOf(reply["ret"]) == 1) self->applyGateway(Value(text), "logLevelEn");
  });
}

// The port: the shell's calls land on the runtime's object; each is also
// kept in the port's record, as the shell's tests read it.

void LoginSettingPort::getGateWaySettingsWithCallback(Reply reply) {
  // The base gets null in place of the reply, which is handed to LoginSetting alone. The other
  // calls with a reply below follow the same pattern.
  LoginFlow::getGateWaySettingsWithCallback(nullptr);
  LoginSetting::shareManage().getGateWaySettingsWithCallback(
      [reply = std::move(reply)](std::int64_t ret, const Value& data) {
        if (reply) reply(ret, data);
      });
}
void LoginSettingPort::applyGateway(const Value& settings) {
  LoginFlow::applyGateway(settings);
  LoginSetting::shareManage().applyGateway(settings);
}
Value LoginSettingPort::getTheDefaultSettingInfo() {
  // The base's result is dropped; the answer comes from the live settings.
  LoginFlow::getTheDefaultSettingInfo();
  return LoginSetting::shareManage().getTheDefaultSettingInfo();
}
void LoginSettingPort::saveGateWaySettingsWithInfo(const Value& info, Reply reply) {
  LoginFlow::saveGateWaySettingsWithInfo(info, nullptr);
  LoginSetting::shareManage().saveGateWaySettingsWithInfo(info, [reply = std::move(reply)](std::int64_t ret,
                                                                                           const Value& data) {
    if (reply) reply(ret, data);
  });
}
// Reads go straight to the live object without a call to the base, as do the two plain getters
// below.
Value LoginSettingPort::getSettingWithKey(const std::string& key, const Value& defaultValue) {
  return LoginSetting::shareManage().getSettingWithKey(key, defaultValue);
}
void LoginSettingPort::getPolicyWithcallback(Result reply) {
  LoginFlow::getPolicyWithcallback(nullptr);
  // The value is dropped without loss, as the policy callback is given a null one on each of its
  // paths.
  LoginSetting::shareManage().getPolicyWithcallback([reply = std::move(reply)](std::int64_t ret, const Value&) {
    if (reply) reply(ret);
  });
}
std::string LoginSettingPort::getSafeCheckMode() {
  LoginFlow::getSafeCheckMode();
  return LoginSetting::shareManage().getSafeCheckMode();
}
bool LoginSettingPort::thirdPartyCheck() { return LoginSetting::shareManage().thirdPartyCheck(); }
void LoginSettingPort::setThirdPartyCheck(bool on) {
  LoginFlow::setThirdPartyCheck(on);
  LoginSetting::shareManage().setThirdPartyCheck(on);
}
std::optional<std::string> LoginSettingPort::srcUrlScheme() { return LoginSetting::shareManage().srcUrlScheme(); }
void LoginSettingPort::setSrcUrlScheme(const std::optional<std::string>& url) {
  LoginFlow::setSrcUrlScheme(url);
  LoginSetting::shareManage().setSrcUrlScheme(url);
}
void LoginSettingPort::applyGatewayForKey(const Value& value, const std::string& key) {
  LoginFlow::applyGatewayForKey(value, key);
  LoginSetting::shareManage().applyGateway(value, key);
}
void LoginSettingPort::saveSettings() {
  LoginFlow::saveSettings();
  LoginSetting::shareManage().saveSettings();
}

void LoginSettingPort::setOrvantaStateWithInfo(const std::string& state) {
  LoginFlow::setOrvantaStateWithInfo(state);
  LoginSetting::shareManage().setOrvantaStateWithInfo(state);
}

// Until this has run, calls through the shell's login-flow port do not reach LoginSetting.
// LoginSetting uses that port itself for the icon, the certificate switch and the offline state.
void bindLoginSettingPort() { shell::ports::bindLoginFlow(std::make_shared<LoginSettingPort>()); }

}  // namespace orv::app
