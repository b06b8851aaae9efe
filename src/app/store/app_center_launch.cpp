// The workspace home's taps and long presses: the store, a web app, the
// Wi-Fi repair, a native app through the engine or its store page, and the
// uninstall sheet of a managed app.
#include <utility>

#include "app/kit/base_action_sheet.h"
#include "app/kit/base_alert_view.h"
#include "app/kit/hint_view.h"
#include "app/shell/config.h"
#include "app/shell/hook_log.h"
#include "app/shell/ios_support.h"
#include "app/shell/notice_names.h"
#include "app/shell/ports.h"
#include "app/store/app_center_model.h"
#include "app/store/app_center_view_controller.h"
#include "app/store/app_store_commentary_view_controller.h"
#include "app/store/app_store_manager.h"
#include "app/store/store_names.h"
#include "app/store/store_priv.h"
#include "app/store/store_request.h"
#include "platform/notification_center.h"
#include "platform/ui/navigation_controller.h"
#include "platform/url_opener.h"
#include "workbench/policy/policy.h"

namespace orv::app {
namespace {

using platform::Value;

// The call and the later removal of the observer both use this tag, so they must stay the same
// text.
constexpr const char* kRepairWifiTag = "mdm/mdm_manualRepairWifi";

// An alert with one button that does nothing more.
void showOneButtonAlert(std::optional<std::string> title, const std::string& message, const std::string& button) {
  BaseAlertView::initWithTitle(std::move(title), message, button)->show();
}

}  // namespace

// Gathers what the decision needs, lets tapActionOf choose, and then only carries out the result.
// A new kind of tap belongs in tapActionOf first, with a case here.
void AppCenterViewController::enterNextViewControllerByWorkModel(const std::shared_ptr<MenuItem>& item) {
  if (!item) return;
  appcenter::TapInputs in;
  in.path = item->path();
  in.installing = item->isInstalling();
  in.showAddButton = shell::IOSSupport::config().showAddButtonInAppCenter();
  in.opentype = item->opentype();
  in.flag = item->flag();
  in.type = item->type();
  in.canOpen = [](const std::string& url) { return platform::UrlOpener::shared().canOpenURL(url); };
  auto& manager = AppStoreManager::sharedManager();
  switch (appcenter::tapActionOf(in)) {
    case appcenter::TapAction::kNothing:
      return;
    case appcenter::TapAction::kEnterStore:
      // The store is opened by posting its path, not by pushing a screen from here. When the
      // manager refuses entry the user gets the offline login alert instead.
      if (manager.canEnterAppstore()) {
        platform::NotificationCenter::defaultCenter().post(shell::kShowByPathNotification, nullptr,
                                                           Value::dict({{"object", Value(kAppShopPath)}}));
      } else {
        showOneButtonAlert(storeText("COMMON_HINT"), storeText("OFFLINE_LOGIN_STATE"), storeText("COMMON_CONFIRM"));
      }
      return;
    case appcenter::TapAction::kWebApp:
      // Reading the path as a text is sound here because tapActionOf answers kNothing for a path
      // of any other type. The same holds for the launch and detail cases.
      shell::ports::notices()->showWebAppByUrl(item->path().asString(), appFieldText(item->name()),
                                               item->ssoEnable() > 0);
      return;
    case appcenter::TapAction::kOpenError:
      showOneButtonAlert(std::nullopt, storeText("open err!!"), storeText("COMMON_CONTINUE"));
      return;
    case appcenter::TapAction::kNotSupported:
      showOneButtonAlert(std::nullopt, storeText("APPCENTER_NOT_SUPPORT_TYPE"), storeText("COMMON_CONTINUE"));
      return;
    case appcenter::TapAction::kRepairWifi:
      repairWifi();
      return;
    case appcenter::TapAction::kLaunch:
      // A missing service type becomes "0" on the item for good.
      if (item->serviceType().isNull()) item->setServiceType(Value("0"));
      // The reply is ignored, so a launch that fails shows nothing to the user from here.
      sendStoreRequest("mdm/mdm_RunApp",
                       {{"path", item->path().asString()}, {"serviceType", appFieldText(item->serviceType())}},
                       [](const Value&) {});
      return;
    // The page is pushed even when the catalogue has no record. It then has the scheme and a null
    // model, with its activity indicator switched on, while the catalogue is asked for again.
    case appcenter::TapAction::kDetail: {
      auto screen = std::make_shared<AppStoreCommentaryViewController>();
      const AppListModelPtr model = manager.getAppByCf(item->path());
      screen->bundleUrlScheme = item->path();
      screen->showActivityIndicatorViewWhenNoData = true;
      screen->setModel(model);
      if (!model) {
        ORV_NATIVE_LOG(4, "%s is not in the catalogue: asked again", item->path().asString().c_str());
        manager.getAppListAndCallBack(nullptr);
      }
      if (auto* navigation = navigationController()) navigation->pushViewController(screen, true);
      return;
    }
  }
}

// Offers the uninstall sheet for a native item, type 0, that is not installing, and only while the
// policy call returns 0. The app must also be in the installed list and be managed; otherwise the
// press is only logged.
void AppCenterViewController::appItemLongClicked(const std::shared_ptr<MenuItem>& item) {
  if (!item || item->isInstalling() || item->type() != 0 || Mavlen_API_GetMdmEnablePolicy() != 0) return;
  auto& manager = AppStoreManager::sharedManager();
  AppListModelPtr app;
  if (const AppStoreManager::AppListRef installed = manager.installedBuffer()) {
    for (const auto& candidate : *installed) {
      // Package name or path is enough, and the first match wins. The null checks keep an item
      // without a package name from matching a record that lacks an identifier.
      if ((!item->packageName().isNull() && candidate->identifier() == item->packageName()) ||
          (!item->path().isNull() && candidate->cfbundleurlschemes() == item->path())) {
        app = candidate;
        break;
      }
    }
  }
  if (!app) {
    ORV_NATIVE_LOG(4, "long press on %s: not an installed app", appFieldText(item->path()).c_str());
    return;
  }
  if (!app->isManager()) {
    ORV_NATIVE_LOG(4, "long press on %s: not a managed app", appFieldText(item->path()).c_str());
    return;
  }
  auto sheet = BaseActionSheet::initWithTitle(appFieldText(item->name()), storeText("COMMON_CANCEL"),
                                              storeText("COMMON_UNINSTALL"), {});
  // The handler holds the item, not the record found above, and looks the record up again when the
  // button is pressed, since the installed list may have changed while the sheet was open. Index 1
  // is the uninstall button; other indexes do nothing.
  sheet->didWhenSelectButtonClicked([item](std::int64_t index) {
    if (index != 1) return;
    auto& store = AppStoreManager::sharedManager();
    if (const AppListModelPtr model = store.getInstalledAppByCf(item->path(), item->packageName())) {
      store.uninstall(model, nullptr);
      return;
    }
    HintView::showUnLockViewWithTitle(storeText("APPSTORE_FAIL_GET_DETAIL"), 2.0);
    // The installed list is asked for again after a failed lookup, so that a later press can find
    // the app.
    if (!item->path().isNull()) store.getInstalledAndCallBack(nullptr);
  });
  sheet->show();
}

// Needs the network state to be 1; any other state gives a hint and sends no request.
void AppCenterViewController::repairWifi() {
  if (shell::ports::loginFlow()->observedState()->curNetStatus().get() != 1) {
    HintView::showUnLockViewWithTitle(storeText("SETTING_REPAIR_WIFI_FAILED_HINT_NOLVEX"), 2.0);
    return;
  }
  std::weak_ptr<AppCenterViewController> weak = weakSelf_;
  // Set before the request, so that an answer arriving at once clears the flag and is not
  // overwritten afterwards.
  repairingWifi_ = true;
  // The weak pointer lets the controller go while the repair is still running; the answer is then
  // dropped.
  shell::AdptBridge::calltag(kRepairWifiTag, {}, this, [weak](const platform::Notification& n) {
    if (auto self = weak.lock()) self->repariEnterpriseWiFiCallBack(n.userInfo);
  });
}

// Any answer ends the repair: "ret" is only logged, and the flag falls back whatever its value.
void AppCenterViewController::repariEnterpriseWiFiCallBack(const Value& reply) {
  ORV_NATIVE_LOG(5, "Wi-Fi repair answered %s", appFieldText(reply["ret"]).c_str());
  platform::NotificationCenter::defaultCenter().removeObserver(this, kRepairWifiTag);
  repairingWifi_ = false;
}

}  // namespace orv::app
