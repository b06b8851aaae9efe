// The engine's Wi-Fi deployment notices: the deployment screen or the update
// question, progress to the screen (or, for an update the alert started,
// its outcome as a toast), and "release" to the engine when the step is
// over. The notices are not queued: nothing here acknowledges them.
#include <string>
#include <vector>

#include "app/kit/base_alert_view.h"
#include "app/kit/hint_view.h"
#include "app/kit/idiom.h"
#include "app/kit/pricacy_setting.h"
#include "app/notice/notice_manager.h"
#include "app/notice/notice_priv.h"
#include "app/notice/notice_rules.h"
#include "app/notice/wifi_view_controller.h"
#include "app/shell/bridge.h"
#include "app/shell/config.h"
#include "app/shell/hook_log.h"
#include "app/shell/ios_support.h"
#include "platform/main_queue.h"
#include "platform/ui/layer.h"
#include "platform/ui/text_input.h"
#include "platform/ui/ui_context.h"

namespace orv::app {
namespace {

namespace ui = platform::ui;
using notice_priv::L;

// Ends the engine's hold on its checks. It is sent when nothing will be shown, when the update is
// declined and when an update's result has been told. The reply is ignored.
void release() {
  shell::AdptBridge::calltag(notice_priv::kExecuteWifiAction, {{"action", "release"}}, [](const platform::Value&) {});
}

void toast(const std::string& key) { HintView::showUnLockViewWithTitle(L(key), 2); }

// Anything but an array gives no names, which wifiRouteOf turns into a release. Each array entry
// adds one name, so the size is also the number of networks used for the route.
std::vector<std::string> networksOf(const platform::Value& list) {
  std::vector<std::string> names;
  if (list.type() != platform::Value::Type::kArray) return names;
  for (std::size_t i = 0; i < list.count(); ++i) names.push_back(list[i]["ssid"].asString());
  return names;
}

}  // namespace

// Keeps the action and the network text in the manager, because pushToWifiController takes no
// arguments and may run later. A newer notice overwrites both.
void NoticeManager::gotoWifiViewController(const platform::Notification& notice) {
  const platform::Value& info = notice.userInfo;
  const std::vector<std::string> networks = networksOf(info["ssid"]);
  action = info["action"].asString();
  ssid = notice_rules::wifiNetworkText(networks);
  ORV_NATIVE_LOG(4, "gotoWifiViewController action:%s,ssid:%s", action.c_str(), ssid.c_str());
  switch (notice_rules::wifiRouteOf(action, networks.size())) {
    // The members are read when the delay ends, so a second notice within the 1.5 s decides what
    // the screen is given. If both ask for the screen, the later push finds it already on show and
    // returns.
    case notice_rules::WifiRoute::kScreenLater:
      platform::MainQueue::shared().postAfter(
          ui::uiSeconds(1.5), [] { NoticeManager::sharedManager().pushToWifiController(); }, this, "wifi screen");
      return;
    case notice_rules::WifiRoute::kScreenNow:
      pushToWifiController();
      return;
    case notice_rules::WifiRoute::kUpdateAlert: {
      // With networks A, B and C the text between the two messages is "(A,B...)".
      const std::string message =
          L("NOTICE_ENTERPISE_WIFI_AUTO_YOURWIFI") + "(" + ssid + ")" + L("NOTICE_ENTERPISE_WIFI_AUTO_UPDATE");
      auto alert = BaseAlertView::initWithTitle(L("COMMON_HINT"), message, L("COMMON_NO"), {L("COMMON_YAS")});
      // Copied for the closure, since another notice may change ssid while the question is still
      // open.
      const std::string networkText = ssid;
      // Only index 1 starts the update. Any other index releases the engine at once and leaves the
      // repair settings as they are.
      alert->didWhenSelectButtonClicked([networkText](long index) {
        if (index != 1) {
          release();
          return;
        }
        auto& settings = pricacySetting::sharePricacySetting();
        // Set before the request goes out: updateWifiState shows an outcome and releases the
        // engine only if it finds this value, so a quick result must not arrive ahead of it.
        settings.setAutoWifiRepair("autoUpdateWiFi");
        settings.setIsClickWifiRepair("clicked");
        toast("NOTICE_ENTERPISE_WIFI_AUTO_UPDATING");
        auto& manager = NoticeManager::sharedManager();
        shell::AdptBridge::calltag(notice_priv::kExecuteWifiAction,
                                   {{"action", "autoUpdateWiFi"}, {"ssid", networkText}}, &manager,
                                   [](const platform::Notification& reply) {
                                     NoticeManager::sharedManager().executeWifiActionCallBack(reply);
                                   });
      });
      alert->show();
      return;
    }
    case notice_rules::WifiRoute::kRelease:
      ORV_NATIVE_LOG(4, "deployWifiConfig action %s with %zu networks: nothing shown, released", action.c_str(),
                     networks.size());
      release();
      return;
  }
}

// The reply's content is not used, as the outcome arrives through updateWifiState. Its arrival
// just ends the manager's observation of this action.
void NoticeManager::executeWifiActionCallBack(const platform::Notification&) {
  platform::NotificationCenter::defaultCenter().removeObserver(this, notice_priv::kExecuteWifiAction);
}

void NoticeManager::pushToWifiController() {
  // A screen still in a view hierarchy is kept, with the action and networks it was given. One
  // whose view has been taken out does not block a new screen.
  if (wifi && wifi->isViewLoaded() && wifi->view()->superview() != nullptr) return;
  // With the screen hidden by configuration no later step would end the deployment, so the engine
  // is released here.
  if (shell::IOSSupport::config().hideWifi()) {
    release();
    return;
  }
  auto top = getTopViewController();
  if (!top) {
    ORV_NATIVE_LOG(1, "no main window to show the Wi-Fi screen on");
    return;
  }
  auto screen = std::make_shared<wifiViewController>();
  // Handed over before view() is first called, so the values are in place when the view loads.
  screen->action = action;
  screen->ssid = ssid;
  wifi = screen;
  auto topView = top->view();
  auto view = screen->view();
  view->setFrame(topView->bounds());
  view->setAutoresizingMask(ui::kFlexibleWidth | ui::kFlexibleHeight);
  // The order is that of view controller containment: the child is added, then its view, and then
  // the child is told that it has moved to its parent.
  top->addChildViewController(screen);
  topView->addSubview(view);
  screen->didMoveToParentViewController(top.get());
  // The platform forwards no appearance to a child added by hand.
  screen->beginAppearanceTransition(true, false);
  // Closes the transition begun on the line above; the two calls must stay paired.
  screen->endAppearanceTransition();
  topView->layer().addAnimation(ui::AnimationRecord::transition("rippleEffect", "", 1.5), "topView");
  // With no target the action goes to the current first responder, which closes a keyboard left
  // open under the new screen.
  ui::sendAction("resignFirstResponder", nullptr, nullptr);
}

// Does nothing when no screen is held. The member is emptied first, so code run during the removal
// sees no Wi-Fi screen, while the local pointer keeps the screen alive until its disappearance has
// ended. The engine is not released here.
void NoticeManager::clearWifiViewController() {
  if (!wifi) return;
  auto screen = std::move(wifi);
  wifi.reset();
  screen->beginAppearanceTransition(false, false);
  screen->view()->removeFromSuperview();
  screen->removeFromParentViewController();
  screen->endAppearanceTransition();
}

void NoticeManager::updateWifiState(const platform::Notification& notice) {
  const platform::Value& info = notice.userInfo;
  const bool hasResult = info.contains("result");
  const std::string result = info["result"].asString();
  const std::string state = info["state"].asString();
  ORV_NATIVE_LOG(4, "updateWifiState result:%s,state:%s", result.c_str(), state.c_str());
  auto top = getTopViewController();
  // Looks at the last child only. When that is the Wi-Fi screen, it gets the result and state
  // through "updateState", and the toasts and the release below are skipped.
  if (top && !top->childViewControllers().empty() &&
      std::dynamic_pointer_cast<wifiViewController>(top->childViewControllers().back())) {
    platform::NotificationCenter::defaultCenter().post(
        "updateState", nullptr,
        platform::Value::dict({{"result", platform::Value(result)}, {"state", platform::Value(state)}}));
    return;
  }
  auto& settings = pricacySetting::sharePricacySetting();
  // Needs both an update started from the alert and a result, so a notice with a state alone
  // leaves the update pending. "success" gives the success toast and any other result the failure
  // toast. Resetting the settings makes a second result silent, so the engine is released once per
  // update.
  if (settings.autoWifiRepair() == "autoUpdateWiFi" && hasResult) {
    toast(result == "success" ? "NOTICE_ENTERPISE_WIFI_CONFIG_SUCCESS" : "NOTICE_ENTERPISE_WIFI_CONFIG_FAIL");
    settings.setAutoWifiRepair("");
    settings.setIsClickWifiRepair("noClick");
    release();
  }
  // Independent of the result: a notice that ends an update with state "root" shows both toasts.
  if (state == "root") toast("MDM_ROOT_WIFI");
}

// States other than "noprofile" are ignored. For that one the user sees the toast, and observers
// of "repariWifiState" are told without any data.
void NoticeManager::wifiRepariingState(const platform::Notification& notice) {
  if (notice.userInfo["state"].asString() != "noprofile") return;
  toast("SETTING_REPAIR_WIFI_GETCONFIGFAILED");
  platform::NotificationCenter::defaultCenter().post("repariWifiState", nullptr);
}

}  // namespace orv::app
