// Background and foreground: the blurred cover, the pasteboard stash while
// the workspace isolates its data, the Wi-Fi name, and the checks run in a
// fixed order on the return (unified account, unread counts, message
// centre, gateway re-login, installed apps, SSID compliance, the MDM
// profile) and on every activation (waiting MDM commands). Main thread;
// the longer work goes to the background queue and the cores' threads.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "app/shell/app_delegate.h"
#include "app/shell/bridge.h"
#include "app/shell/channel.h"
#include "app/shell/config.h"
#include "app/shell/hook_log.h"
#include "base/log/log_service.h"
#include "mdm/app/app.h"
#include "mdm/monitor/monitor.h"
#include "mdm/violation/violation.h"
#include "platform/clock.h"
#include "platform/device.h"
#include "platform/main_queue.h"
#include "platform/process_hooks.h"
#include "platform/runtime.h"
#include "platform/threads.h"
#include "platform/user_defaults.h"
#include "workbench/context/context.h"
#include "workbench/context/pasteboard.h"
#include "workbench/login/session.h"
#include "workbench/messages/msgcenter.h"
#include "workbench/policy/policy.h"

namespace orv::app::shell {

std::atomic<std::int32_t> g_iBackGround{0};
char g_acWifiSsid[128] = {};
std::mutex g_mtWifiSsid;

void SetWifiSsid(std::string_view ssid) {
  std::lock_guard lk(g_mtWifiSsid);
  const std::size_t n = std::min(ssid.size(), sizeof g_acWifiSsid - 1);
  std::memcpy(g_acWifiSsid, ssid.data(), n);
  g_acWifiSsid[n] = '\0';
}

std::string WifiSsid() {
  std::lock_guard lk(g_mtWifiSsid);
  return g_acWifiSsid;
}

namespace {

// The cover is laid and lifted from system 7.0 on.
bool CoversWindow() { return std::atof(platform::Device::current().systemVersion().c_str()) >= 7.0; }

// g_eOrvanta_Status while the user is inside the workspace.
constexpr std::uint32_t kWorkspaceEntered = 3;

// Under the parse lock: the gateway settings' request writes it on the
// dispatcher's thread.
bool IsolatesData() {
  std::lock_guard parse(g_mtMavlenPolicyParse);
  return g_stMavlenPolicyCfg.ulDataIsolationEn != 0;
}

std::int64_t WallSeconds() {
  const auto now = platform::Runtime::current().clock().wallNow();
  return std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
}

// The SSID of the network information, or nullopt without one.
std::optional<std::string> SsidOf(const platform::Value& info) {
  const platform::Value& ssid = info["SSID"];
  if (ssid.type() != platform::Value::Type::kString) return std::nullopt;
  return ssid.asString();
}

}  // namespace

void AppDelegate::applicationWillResignActive(platform::Application&) {
  ORV_NATIVE_LOG(ORVANTA_LOG_NOTICE, "applicationWillResignActive");
}

void AppDelegate::applicationDidReceiveMemoryWarning(platform::Application&) {
  ORV_NATIVE_LOG(ORVANTA_LOG_ERR, "applicationDidReceiveMemoryWarning");
}

void AppDelegate::applicationDidEnterBackground(platform::Application&) {
  ORV_NATIVE_LOG(ORVANTA_LOG_NOTICE, "applicationDidEnterBackground");
  if (CoversWindow()) {
    ports::view()->layMask(window);
    getMaskImage();
  }
  if (IsolatesData()) CustomCopyAndPast::KVY_API_Clipboard_FrontToBack();
  g_iBackGround.store(1);
  backgroundSince_ = WallSeconds();
  const platform::Value info = fetchSSIDInfo();
  SetWifiSsid(SsidOf(info).value_or("..."));
}

void AppDelegate::getMaskImage() {
  // Radius 4, no tint colour, saturation raised a fifth: the screen's
  // content stays recognisable as the app's but unreadable.
  ports::view()->setMaskBlurredSnapshot(window, 4.0, true, 1.2);
}

void AppDelegate::applicationWillEnterForeground(platform::Application&) {
  ORV_NATIVE_LOG(ORVANTA_LOG_NOTICE, "applicationWillEnterForeground");
  if (config_.needGetTheUnifiedAccount() != 0) checkUnifiedCountLoginStatus();
  if (CoversWindow()) ports::view()->liftMask();
  platform::BackgroundQueue::global().dispatch([] { Mavlen_API_RequestMsgNum(nullptr); });
  const auto state = ports::loginFlow()->observedState();
  if (state->isLogin().get() && state->curNetStatus().get() == 1) {
    auto& center = platform::NotificationCenter::defaultCenter();
    center.post(kReloadMsgCenterNotification);
    center.post(kMsgRootViewWillAppearNotification);
  }
  Orvanta_API_CreateNetResumeReloginThread();
  g_iBackGround.store(0);
  if (IsolatesData()) CustomCopyAndPast::KVY_API_Clipboard_BackToFront();
  if (g_eOrvanta_Status.load() == kWorkspaceEntered) {
    ulInterval_ = WallSeconds() - backgroundSince_;
    if (foregroundThread) {
      foregroundThread(&ulInterval_);
    } else {
      MDM_IOS_StartThreadAppStoreSomethingDoAsBkgrdToFrgrd(&ulInterval_);
    }
  }
  Mdm_API_CreateCheckSsidThread();
  const auto kit = ports::kit();
  if (kit->dowloadMdmState() == "1") {
    kit->setDowloadMdmState("2");
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    AdptBridge::calltag("mdm/mdm_checkagainMDMConfig", {}, [weak](const platform::Value& reply) {
      if (auto self = weak.lock()) self->mdmConfigRecheckAnswered(reply);
    });
  }
  handleMessage(nullptr);
}

void AppDelegate::mdmConfigRecheckAnswered(const platform::Value& reply) {
  ORV_NATIVE_LOG(ORVANTA_LOG_ERR, "notification.userInfo:%s", reply.description().c_str());
  // A reply without a state says nothing about the profile: it is not taken
  // for "installed", which would acknowledge the notice and skip the alert.
  const platform::Value& state = reply["outputdata"]["state"];
  std::int64_t value = 0;
  if (state.type() == platform::Value::Type::kInt) {
    value = state.asInt();
  } else if (state.type() == platform::Value::Type::kString && !state.asString().empty()) {
    char* end = nullptr;
    value = std::strtoll(state.asString().c_str(), &end, 10);
    if (end == nullptr || *end != '\0') {
      ORV_NATIVE_LOG(ORVANTA_LOG_ERR, "stateInteger unknown: %s", state.asString().c_str());
      return;
    }
  } else {
    ORV_NATIVE_LOG(ORVANTA_LOG_ERR, "stateInteger unknown: the reply has no state");
    return;
  }
  ORV_NATIVE_LOG(ORVANTA_LOG_ERR, "stateInteger:%d", static_cast<int>(value));
  if (value == 0) {
    setNextMsg("99");
    const platform::Value reported = platform::UserDefaults::standard().objectForKey(kRestoreReportedKey);
    if (MDM_API_IllegalActFileExists() == 0 && reported.type() == platform::Value::Type::kBool && !reported.asBool()) {
      platform::BackgroundQueue::global().dispatch([] { MDM_API_RestoreIllegalActStateAndTimeForGateWay(); });
    }
    return;
  }
  if (value != 1) return;
  if (platform::Device::current().profile().model.find("Simulator") != std::string::npos) {
    setNextMsg("99");
    return;
  }
  ports::view()->showAlertWithButtons("", "MDM_INSTALLCONFIGURATION", "COMMON_QUIT", {"COMMON_DOWNLOAD"},
                                      [](int index) {
                                        if (index != 1) {
                                          platform::exitProcess(0);
                                          return;
                                        }
                                        ports::kit()->setDowloadMdmState("1");
                                        AdptBridge::calltag("mdm/mdm_getMdmConfig", {},
                                                            [](const platform::Value&) {});
                                      });
}

void AppDelegate::applicationDidBecomeActive(platform::Application&) {
  g_ulPushCommandNumber.fetch_add(1);
  if (profileCheck) profileCheck();
  ORV_NATIVE_LOG(ORVANTA_LOG_NOTICE, "Active ground get Net SSID start");
  if (Orvanta_API_GetNetChangeEnableFlg() != 0) return;
  // Owned by the delegate: the host's stop cancels it.
  platform::MainQueue::shared().postAfter(std::chrono::seconds(5), [this] { refreshAppstore(); }, this);
  const auto ssid = SsidOf(fetchSSIDInfo());
  if (!ssid) return;
  ORV_NATIVE_LOG(ORVANTA_LOG_NOTICE, "Active ground get Net SSID is not nil");
  const std::string known = WifiSsid();
  // Compared as the buffer holds it: cut to its 127 bytes.
  if (known != ssid->substr(0, sizeof g_acWifiSsid - 1)) {
    ORV_NATIVE_LOG(ORVANTA_LOG_NOTICE, "Active ground get Net SSID different");
    SetWifiSsid(*ssid);
  }
}

void AppDelegate::applicationWillTerminate(platform::Application&) {
  if (CoversWindow()) {
    ports::view()->layMask(window);
    getMaskImage();
  }
  ORV_NATIVE_LOG(ORVANTA_LOG_DEBUG, "appDelegate_willTerminate_getMsgNumber");
  platform::NotificationCenter::defaultCenter().post(kRefreshBadgeNotification);
}

void AppDelegate::showGestureLockWhenRecivedCmd() {
  ORV_NATIVE_LOG(ORVANTA_LOG_MAIN_EVENT, "showGestureLockWhenRecivedCmd begin");
  ports::gestureLock()->showAlertWithShowType(5);
}

}  // namespace orv::app::shell
