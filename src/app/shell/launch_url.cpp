// Launch URLs of other applications: the parser and value decoding, the URL
// entry (login, safety check, the first entry's credentials, the page for
// the root navigation), the safety check with its return to the caller, the
// launch options, and the managed device id of the user defaults.
#include <cstring>
#include <utility>

#include "app/inbound/inbound.h"
#include "app/shell/app_delegate.h"
#include "app/shell/channel.h"
#include "app/shell/hook_log.h"
#include "base/log/log_service.h"
#include "mdm/common/common.h"
#include "mdm/store/store.h"
#include "platform/text.h"
#include "platform/url_opener.h"
#include "platform/user_defaults.h"
#include "sdk/config/mdm_records.h"
#include "sdk/osal/osal.h"
#include "workbench/login/login.h"
#include "workbench/policy/policy.h"

namespace orv::app::shell {

std::atomic<std::int64_t> RunByThirdAppNum{0};

namespace {

// A dictionary entry as text; anything else reads as none.
std::optional<std::string> Text(const platform::Value& dict, std::string_view key) {
  const platform::Value& v = dict[key];
  if (v.type() != platform::Value::Type::kString) return std::nullopt;
  return v.asString();
}

const char* CStr(const std::optional<std::string>& s) { return s ? s->c_str() : nullptr; }

// Whether `caller`, the bundle identifier the platform names as a URL's
// source, is an application the gateway's store lists for single sign-on:
// the list the engine checks before it hands the user's credentials to an
// application it starts. The list is known once the store list was read.
bool IsSingleSignOnCaller(const std::string& caller) {
  if (caller.empty()) return false;
  MdmLock lock(&g_mtSSOAppList);
  for (TOOLS_LIST_NODE_S* n = g_pstWebSSOAppList != nullptr ? g_pstWebSSOAppList->head : nullptr; n != nullptr;
       n = n->next) {
    const auto* node = static_cast<const MDM_APP_JSON_NODE_S*>(n->data);
    if (node->pcIdentifier != nullptr && caller == node->pcIdentifier) return true;
  }
  return false;
}

// The login screen signs in with the caller's account (`signIn`), or only
// fills its fields and waits for the user.
void PostThirdAppLogin(const platform::Value& dict, bool signIn) {
  platform::NotificationCenter::defaultCenter().post(
      kLoginByThirdAppNotification, nullptr, platform::Value::dict({{"object", dict}, {kThirdAppSignInKey, signIn}}));
}

}  // namespace

// The account of a caller not listed for single sign-on: offered to the user
// on the login screen, never handed to the core (which would make it the
// remembered account with automatic login on).
void AppDelegate::offerThirdPartAccount(const platform::Value& dict, const std::string& caller) {
  const auto user = Text(dict, "username");
  const auto password = Text(dict, "password");
  if (!user || !password) return;
  ORV_NATIVE_LOG(ORVANTA_LOG_ERR, "openUrl:caller(%s) not listed for single sign-on, the account waits for the user",
                 caller.c_str());
  PostThirdAppLogin(dict, false);
}

void AppDelegate::offerLaunchAccount() {
  if (!launchOffer_) return;
  const platform::Value dict = std::move(*launchOffer_);
  launchOffer_.reset();
  offerThirdPartAccount(dict, launchCaller_);
}

// User name, password and URL scheme as parsed, not decoded.
bool AppDelegate::handThirdPartInfo(const platform::Value& dict) {
  const auto user = Text(dict, "username");
  const auto password = Text(dict, "password");
  const auto scheme = Text(dict, "srcurl");
  if (Mavlen_SetThirdPartInfo(CStr(user), CStr(password), CStr(scheme)) != 0) return false;
  ORV_NATIVE_LOG(ORVANTA_LOG_ERR, "openUrl:get username password an urlschema");
  return true;
}

std::optional<platform::Value> AppDelegate::AnalyzeThirdPartURL(std::string_view url) {
  inbound::LaunchUrl read = inbound::readLaunchUrl(url);
  if (!read.dict) {
    ORV_NATIVE_LOG(ORVANTA_LOG_ERR, "AnalyzeThirdPartURL can not found \"?\"");
    return std::nullopt;
  }
  for (std::size_t i = 0; i < read.piecesWithoutEquals; ++i) {
    ORV_NATIVE_LOG(ORVANTA_LOG_ERR, "AnalyzeThirdPartURL analyze NSArray to NSMutableDictionary err cannot found =");
  }
  return std::move(read.dict);
}

std::optional<std::string> AppDelegate::decodeFromPercentEscapeString(std::string_view text) {
  return inbound::decodeLaunchValue(text);
}

platform::Value AppDelegate::dictionaryByDecodeValue(const platform::Value& dict) {
  platform::Value::Dict out;
  if (dict.type() != platform::Value::Type::kDict) return platform::Value(std::move(out));
  for (const auto& [key, value] : dict.asDict()) {
    const std::string raw = value.type() == platform::Value::Type::kString ? value.asString() : value.description();
    if (auto decoded = decodeFromPercentEscapeString(raw)) {
      out[key] = platform::Value(std::move(*decoded));
    } else {
      ORV_NATIVE_LOG(ORVANTA_LOG_ERR, "dictionaryByDecodeValue decode error:%s-%s", key.c_str(), raw.c_str());
    }
  }
  return platform::Value(std::move(out));
}

bool AppDelegate::openURL(platform::Application&, const std::string& url, const std::string& sourceApplication,
                          const platform::Value&) {
  const auto parsed = AnalyzeThirdPartURL(url);
  if (!parsed) return true;
  const platform::Value& dict = *parsed;
  const auto flow = ports::loginFlow();
  const auto page = Text(dict, "pagename");
  // Any application can open the URL: only those the gateway lists for
  // single sign-on start a login without the user.
  const bool signOn = IsSingleSignOnCaller(sourceApplication);

  if (page == "login" && dict.contains("username") && dict.contains("domain") && !isLoginingByUserNameAndSuffix &&
      !signOn) {
    ORV_NATIVE_LOG(ORVANTA_LOG_ERR, "openUrl:caller(%s) not listed for single sign-on, no automatic login",
                   sourceApplication.c_str());
  } else if (page == "login" && dict.contains("username") && dict.contains("domain") &&
             !isLoginingByUserNameAndSuffix) {
    const auto view = ports::view();
    const Handle top = view->topViewController();
    if (top != 0 && view->isLoginNavigation(top)) {
      view->dismissLoginNavigation(top);
      dataInit(dictionaryByDecodeValue(dict));
    }
  }

  if (page == "safetyCheck") {
    safeCheckObservers_.push_back(platform::NotificationCenter::defaultCenter().addObserver(
        kThirdPartSafeCheckNotification, nullptr, [this](const platform::Notification&) { thirdPartGoBack(); },
        this));
    flow->setSrcUrlScheme(Text(dict, "srcurl"));
    const bool mdmEnabled = Mavlen_API_GetMdmEnablePolicy() == 0;
    const auto state = flow->observedState();
    const bool login = state->isLogin().get();
    const bool loginFlow = state->isLoginFlow().get();
    const bool checking = flow->thirdPartyCheck();
    ORV_NATIVE_LOG(ORVANTA_LOG_DEBUG, "isLogin(%d), isLoginFlow(%d),thirdPartyCheck(%d)", login, loginFlow, checking);
    // Set only while a check runs or waits for the login: after an
    // immediate return nothing is pending, and a later request must not
    // read as one.
    bool pending = true;
    if (login && !loginFlow) {
      if (mdmEnabled && !checking) {
        gotoSafetyCheckByThirdApp();
      } else if (!mdmEnabled) {
        thirdPartGoBack();
        pending = false;
      } else {
        ORV_NATIVE_LOG(ORVANTA_LOG_DEBUG, "waiting logining");
      }
    } else {
      ORV_NATIVE_LOG(ORVANTA_LOG_DEBUG, "not login start login");
    }
    if (pending) flow->setThirdPartyCheck(true);
  }

  if (RunByThirdAppNum.load() == 0) {
    if (!signOn) {
      offerThirdPartAccount(dict, sourceApplication);
    } else if (handThirdPartInfo(dict)) {
      PostThirdAppLogin(dict, true);
    }
  }
  RunByThirdAppNum.fetch_add(1);
  platform::NotificationCenter::defaultCenter().post(kHandleThirdUrlNotification, nullptr, dict);
  return true;
}

void AppDelegate::gotoSafetyCheckByThirdApp() {
  ORV_NATIVE_LOG(ORVANTA_LOG_DEBUG, "start");
  const auto view = ports::view();
  loginViewController = view->presentSafetyCheck(view->topMostPresenter(window), kLoginFlowName);
}

void AppDelegate::thirdPartGoBack() {
  ORV_NATIVE_LOG(ORVANTA_LOG_DEBUG, "start");
  const auto flow = ports::loginFlow();
  flow->setThirdPartyCheck(false);
  if (Orvanta_API_SetMdmCheckEndFlag() == 1) ORV_NATIVE_LOG(ORVANTA_LOG_ERR, "set mdm check end flag error");
  const auto src = flow->srcUrlScheme();
  auto& opener = platform::UrlOpener::shared();
  if (src && opener.canOpenURL(*src)) {
    const auto lock = ports::gestureLock();
    lock->showAlertWithShowType(6);
    lock->showAlertWithShowType(3);
    opener.openURL(*src);
  }
  flow->setSrcUrlScheme(std::nullopt);
  // Every registration goes, also the one being delivered now.
  auto observers = std::move(safeCheckObservers_);
  safeCheckObservers_.clear();
}

std::optional<platform::Value> AppDelegate::setOrvantaBylaunchOptions(const platform::Value& options) {
  RunByThirdAppNum.fetch_add(1);
  const platform::Value& url = options[platform::kLaunchOptionsURLKey];
  if (url.isNull()) return std::nullopt;
  const std::string text = url.type() == platform::Value::Type::kString ? url.asString() : url.description();
  if (inbound::lowerAscii(text).find("appstore") != std::string::npos) ports::loginFlow()->setIsRunByThirdAppUpdate(true);
  const auto parsed = AnalyzeThirdPartURL(text);
  if (!parsed) return std::nullopt;
  const std::string caller = Text(options, platform::kLaunchOptionsSourceApplicationKey).value_or("");
  const bool signOn = IsSingleSignOnCaller(caller);
  if (Text(*parsed, "pagename") == "login") {
    const auto user = Text(*parsed, "username");
    if (!user || user->empty()) return std::nullopt;
    if (signOn) return dictionaryByDecodeValue(*parsed);
  }
  if (!signOn) {
    // Offered once the login screen is up.
    ORV_NATIVE_LOG(ORVANTA_LOG_ERR, "launch:caller(%s) not listed for single sign-on, no automatic login",
                   caller.c_str());
    launchOffer_ = *parsed;
    launchCaller_ = caller;
    return std::nullopt;
  }
  // Read before the SDK starts, the launch's options wait for the core.
  if (coreStarted_) {
    handThirdPartInfo(*parsed);
  } else {
    launchThirdPartInfo_ = *parsed;
  }
  return std::nullopt;
}

void AppDelegate::CheckAndSaveDeviceID(const platform::Notification*) {
  // A change of the defaults after the hand-over (our own store included)
  // finds nothing to do.
  if (deviceIdStored_.load()) return;
  auto& defaults = platform::UserDefaults::standard();
  const platform::Value managed = defaults.dictionaryForKey(platform::kManagedConfigurationKey);
  if (managed.isNull()) {
    ORV_NATIVE_LOG(ORVANTA_LOG_ERR, "CheckAndSaveDeviceID com.apple.configuration.managed Dic is nil");
    return;
  }
  platform::Value copy = defaults.dictionaryForKey(kManagedCopyKey);
  bool changed = false;
  if (copy.isNull()) {
    copy = managed;
    changed = true;
  } else if (!(copy == managed)) {
    for (const auto& [key, value] : managed.asDict()) copy = copy.with(key, value);
    changed = true;
  }
  const auto udid = Text(copy, "UDID");
  if (!udid) {
    ORV_NATIVE_LOG(ORVANTA_LOG_ERR, "CheckAndSaveDeviceID DeviceID is nil");
    return;
  }
  const long result = Orvanta_OS_API_SetDeviceID(udid->c_str());
  ORV_NATIVE_LOG(ORVANTA_LOG_ERR, "CheckAndSaveDeviceID Orvanta_OS_API_SetDeviceID result : %ld", result);
  if (result != 0) return;
  if (deviceIdStored_.exchange(true)) return;
  platform::Registration observer;
  {
    std::lock_guard lk(deviceIdMu_);
    observer = std::move(deviceIdObserver_);
  }
  // Dropped before the store, whose own change notice then finds no
  // observer (and, on another thread, not the lock).
  observer.reset();
  if (changed) {
    defaults.setObject(kManagedCopyKey, copy);
    defaults.synchronize();
  }
}

}  // namespace orv::app::shell
