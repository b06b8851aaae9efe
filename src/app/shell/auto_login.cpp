// The automatic login at start and the first page: the gateway settings,
// the decision, the login service's answer, the policy and the page, and the
// introduction pages of a new version. Every reply of the login flow comes
// back on main.
#include <memory>

#include "app/shell/app_delegate.h"
#include "app/shell/channel.h"
#include "app/shell/config.h"
#include "app/shell/hook_log.h"
#include "app/shell/ios_support.h"
#include "base/log/log_service.h"
#include "platform/bundle.h"
#include "platform/user_defaults.h"

namespace orv::app::shell {

namespace {

// Only strings and integers give text. A missing entry, a null or another type gives an empty
// string, which settingsAnswered reads as "not given".
std::string TextOrNumberOf(const platform::Value& v) {
  if (v.type() == platform::Value::Type::kString) return v.asString();
  if (v.type() == platform::Value::Type::kInt) return std::to_string(v.asInt());
  return {};
}

// A text or number read as an integer, 0 when it reads as none.
std::int64_t IntOf(const platform::Value& v) {
  if (v.isNumber()) return v.asInt();
  // strtoll stops at the first character that is no digit, so "12ab" gives 12 and "ab" gives 0. A
  // number too large is clamped to the 64-bit limit.
  if (v.type() == platform::Value::Type::kString) return std::strtoll(v.asString().c_str(), nullptr, 10);
  return 0;
}

// The gateway setting `key` as text.
std::string Setting(ports::LoginFlow& flow, const char* key, const char* fallback) {
  return TextOrNumberOf(flow.getSettingWithKey(key, platform::Value(fallback)));
}

// `extra`'s entries over `base`.
platform::Value Merged(const platform::Value& base, const platform::Value& extra) {
  // A base that is no dictionary counts as an empty one, so Merged({}, data) yields a dictionary
  // even when the gateway sent nothing.
  platform::Value out = base.type() == platform::Value::Type::kDict ? base : platform::Value(platform::Value::Dict{});
  if (extra.type() != platform::Value::Type::kDict) return out;
  for (const auto& [k, v] : extra.asDict()) out = out.with(k, v);
  return out;
}

}  // namespace

// Runs at launch and again from autoLoginAnswered for a single sign-on retry, then with a null
// launch. The captured self keeps the delegate alive until the last reply, so a shared_ptr must
// already own the delegate.
void AppDelegate::dataInit(const platform::Value& launch) {
  const auto self = shared_from_this();
  ports::loginFlow()->getGateWaySettingsWithCallback([self, launch](std::int64_t result, const platform::Value& data) {
    const auto flow = ports::loginFlow();
    if (result == 1) {
      platform::Value copy = Merged({}, data);
      // Overrides any "offline" the gateway sent, but only in the applied copy. The data handed on
      // to settingsAnswered stays as received.
      if (!data.isNull()) copy = copy.with("offline", "1");
      flow->applyGateway(copy);
    } else {
      ORV_NATIVE_LOG(ORVANTA_LOG_ERR, "SCENEMANAGER_ONSTART");
    }
    const platform::Value defaults = flow->getTheDefaultSettingInfo();
    if (defaults.isNull()) {
      self->settingsAnswered(launch, data);
      return;
    }
    // With default settings present, the reply to this save replaces the gateway's data in
    // settingsAnswered. The sign-in decision follows whether or not the save succeeded; a failed
    // one (0) only skips applying the defaults.
    flow->saveGateWaySettingsWithInfo(defaults, [self, launch, defaults](std::int64_t saved,
                                                                          const platform::Value& savedData) {
      if (saved != 0) ports::loginFlow()->applyGateway(defaults);
      self->settingsAnswered(launch, savedData);
    });
  });
}

void AppDelegate::settingsAnswered(const platform::Value& launch, const platform::Value& data) {
  const auto flow = ports::loginFlow();
  const std::string src = TextOrNumberOf(data["srcUrlSchema"]);
  if (!src.empty()) {
    flow->setFirstLogin(true);
    flow->setSrcPackageName(src);
  }
  // Both this check and the next must pass before a silent login is tried; either failing leads to
  // the login screen.
  if (!flow->isIntarnetSSID({})) {
    gotoLogin();
    return;
  }
  if (!flow->isAutoLoginValid(launch)) {
    gotoLogin();
    return;
  }
  platform::Value::Dict dict;
  // A user name in the launch dictionary wins over the stored one, as "domain" does over "Suffix"
  // below. The test is for presence, so an empty launch value still wins.
  dict["userName="] = launch.contains("username") ? TextOrNumberOf(launch["username"]) : Setting(*flow, "userName", "");
  dict["password="] = Setting(*flow, "password", "");
  dict["remember"] = Setting(*flow, "remember", "1");
  dict["autologin"] = Setting(*flow, "autologin", "1");
  dict["offline"] = Setting(*flow, "offline", "0");
  dict["suffix"] = launch.contains("domain") ? TextOrNumberOf(launch["domain"]) : Setting(*flow, "Suffix", "");
  const platform::Value request(std::move(dict));
  flow->setIsAutoLogin(true);
  const auto self = shared_from_this();
  // The request travels with the callback because a successful answer may save these same
  // credentials as the single sign-on info.
  flow->autoLoginWithDict(request, [self, request](std::int64_t result, const platform::Value& answer) {
    self->autoLoginAnswered(result, answer, request);
  });
}

// Result 1 goes on to the policy, 2 to the agreement page, and anything else to the login screen,
// unless the retry below takes over first.
void AppDelegate::autoLoginAnswered(std::int64_t result, const platform::Value& data, const platform::Value& dict) {
  const auto flow = ports::loginFlow();
  const std::uint64_t index = flow->itSSOLoginIndex();
  ORV_NATIVE_LOG(ORVANTA_LOG_ERR, "onStart itSSOLoginIndex:%d", static_cast<int>(index));
  if (config_.needSyncMDM() != 0 && result == 0 && IntOf(data["errorCode"]) == -5) {
    const platform::Value passwords = flow->getITSSOInfo()["ssoPassword"];
    // The index must lie inside the password list: with two passwords, index 1 retries and index 2
    // falls through to the login screen. The index is not advanced here, so the retries end only
    // once the login flow has moved it past the list.
    if (passwords.type() == platform::Value::Type::kArray && passwords.count() > index) {
      flow->setNextLoginUseITSSO(true);
      // Starts the whole sequence over without launch data, so user name and suffix now come from
      // the settings. The return leaves isLoginingByUserNameAndSuffix untouched until a final
      // answer arrives.
      dataInit({});
      return;
    }
  }
  if (result == 1) {
    if (flow->needUpdateITSSOInfo()) flow->saveITSSOInfoByUserInfo(dict);
    flow->observedState()->setIsLogin(true);
    loginGenPolicy();
  } else if (result == 2) {
    ORV_NATIVE_LOG(ORVANTA_LOG_ERR, "auto_login_bind_nobind");
    gotoTreatyWithContent_flag(TextOrNumberOf(data["content"]), IntOf(data["isRegistered"]) != 0);
  } else {
    gotoLogin();
  }
  isLoginingByUserNameAndSuffix = false;
}

void AppDelegate::postStopBeginAnimation() {
  platform::NotificationCenter::defaultCenter().post(kStopBeginAnimationNotification);
}

// The common fallback when a check, the login, the policy or the navigation wait fails.
void AppDelegate::gotoLogin() {
  checkIntroducePage();
  const auto self = shared_from_this();
  loginViewController =
      ports::view()->presentLogin(sideViewController, ports::View::LoginMode::kLogin, kLoginFlowName, false, {}, false,
                                  [self] {
                                    // Both wait for the presentation to complete, so the start
                                    // animation covers the change of screens. After a failed
                                    // policy request this is the second post, so receivers must
                                    // bear a repeat.
                                    self->postStopBeginAnimation();
                                    self->offerLaunchAccount();
                                  });
}

void AppDelegate::gotoTreatyWithContent_flag(const std::string& content, bool registered) {
  checkIntroducePage();
  const auto self = shared_from_this();
  loginViewController =
      ports::view()->presentLogin(sideViewController, ports::View::LoginMode::kAgreement, kLoginFlowName, true,
                                  content, registered, [self] { self->postStopBeginAnimation(); });
}

void AppDelegate::loginGenPolicy() {
  const auto self = shared_from_this();
  ports::loginFlow()->getPolicyWithcallback([self](std::int64_t result) {
    // Posted before the result is looked at, so the animation ends on failure too.
    self->postStopBeginAnimation();
    if (result == 0) {
      self->gotoLogin();
      return;
    }
    self->checkIntroducePage();
    self->onGetPolicy();
  });
}

void AppDelegate::onGetPolicy() {
  const auto flow = ports::loginFlow();
  const auto self = shared_from_this();
  const auto forward = [self] {
    ports::loginFlow()->loginForwardPublicWithCallback(
        [self](const std::optional<std::string>& page) { self->gotoPage(page); });
  };
  // In this mode the first page is requested only after the navigation wait answers with something
  // other than 0. In other modes it is requested at once.
  if (flow->getSafeCheckMode() == "1") {
    flow->waitNavigationWithInfo({}, [self, forward](std::int64_t waited) {
      if (waited == 0) {
        self->gotoLogin();
        return;
      }
      forward();
    });
    return;
  }
  forward();
}

void AppDelegate::gotoPage(const std::optional<std::string>& page) {
  // Without a page nothing changes, and the login flow flag keeps its value.
  if (!page) return;
  if (*page == "safetyCheck") {
    loginViewController = ports::view()->presentSafetyCheck(sideViewController, kLoginFlowName);
    return;
  }
  // Any page other than the safety check just ends the login flow; its name is not used to
  // navigate here.
  ports::loginFlow()->observedState()->setIsLoginFlow(false);
}

void AppDelegate::checkIntroducePage() {
  const platform::Value& page = config_.customIntroducePage();
  // Both "show" and "introduceImages" are needed, so fewer than two entries cannot be a usable
  // configuration.
  if (page.type() != platform::Value::Type::kDict || page.count() < 2) return;
  if (!page["show"].asBool()) return;
  const platform::Value& images = page["introduceImages"];
  if (images.type() != platform::Value::Type::kArray || images.count() == 0) return;
  auto& defaults = platform::UserDefaults::standard();
  const std::optional<std::string> shown = defaults.stringForKey("showIntroduceViewVersion");
  const std::string current = TextOrNumberOf(platform::Bundle::main().objectForInfoDictionaryKey("CFBundleVersion"));
  // With no recorded version the pages are shown. Otherwise the current version must compare as
  // greater, so an equal or older one shows nothing.
  if (shown && IOSSupport::compareVersion(current.c_str(), shown->c_str()) <= 0) return;
  std::vector<std::string> paths;
  for (const auto& image : images.asArray()) paths.push_back(TextOrNumberOf(image));
  ports::view()->showIntroducePages(paths);
  // Recorded as soon as the pages are handed to the view, not when the user has finished them.
  // Several paths of one launch call this method, and the record keeps later calls from showing
  // the pages again.
  defaults.setString("showIntroduceViewVersion", current);
  defaults.synchronize();
}

}  // namespace orv::app::shell
