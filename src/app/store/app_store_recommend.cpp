// Four small services between the catalogue, the workspace items and the
// rest of the client: the recommended apps, the violation badge of the side
// menu, the default launch app opened once per run, and the store entry
// test.
#include <cstdio>
#include <memory>
#include <string>

#include "app/shell/app_delegate.h"
#include "app/shell/config.h"
#include "app/shell/hook_log.h"
#include "app/shell/ios_support.h"
#include "app/shell/notice_names.h"
#include "app/shell/ports.h"
#include "app/store/app_store_manager.h"
#include "app/store/store_names.h"
#include "app/store/store_request.h"
#include "app/store/store_values.h"
#include "platform/notification_center.h"

namespace orv::app {
namespace {

using platform::Value;

}  // namespace

void AppStoreManager::checkRecommendData() {
  const AppListRef list = buffe();
  const Value workspace = appCenterBuffer();
  if (!list || list->empty() || workspace.count() == 0) return;
  auto recommend = std::make_shared<AppList>();
  bool oneUpdates = false;
  for (const Value& item : workspace.asArray()) {
    // Native apps the gateway pushes.
    if (storeIntegerOf(item["flag"]) != 1 || !isNativeItem(item)) continue;
    const AppListModelPtr model = getAppByCf(item["path"]);
    if (!model) continue;
    const Value state = model->state();
    if (state == Value("installed")) continue;
    if (state == Value("update")) oneUpdates = true;
    if (!item["icon"].isNull()) model->setGatewayIconURL(item["icon"]);
    if (!item["name"].isNull()) model->setGateWayName(item["name"]);
    recommend->push_back(model);
  }
  AppListRef published = recommend;
  {
    std::lock_guard lock(dataMu_);
    recommendBuffer_ = published;
  }
  platform::NotificationCenter::defaultCenter().post(kAppStoreManageUpdateRecommendApp, &published,
                                                     oneUpdates ? Value::dict({{"ret", "1"}}) : Value());
}

void AppStoreManager::checkViolationInfoHitMsg() {
  sendStoreRequest("mdm/mdm_getViolationInfo", {}, [](const Value& reply) {
    if (!storeReadsTrue(reply["ret"])) return;  // the badge keeps its last number
    char num[16];
    std::snprintf(num, sizeof num, "%u", static_cast<unsigned>(reply["outputdata"]["items"].count()));
    const Value badge = Value::array({Value::dict({{"path", kTerminalPath}, {"num", num}})});
    platform::NotificationCenter::defaultCenter().post(kMMReceiveTabMenuNumNotificaton, nullptr,
                                                       Value::dict({{"object", badge}}));
  });
}

void AppStoreManager::handlCustomRunByThirdApp() {
  // Right after the first successful catalogue load of the run only.
  if (refreshAppFlag_ != 1) return;
  const Value app = shell::IOSSupport::config().defaultLauchApp();
  if (app.type() != Value::Type::kDict) return;
  const Value& path = app["path"];
  if (path.type() != Value::Type::kString || path.asString().empty()) return;
  if (shell::RunByThirdAppNum.load() > 0) {
    ORV_NATIVE_LOG(4, "another app opened the client: the default app %s is not started", path.asString().c_str());
    return;
  }
  if (path.asString().find("://") == std::string::npos && canOpenAppByUrlScheme(path)) {
    sendStoreRequest("mdm/mdm_RunApp", {{"path", path.asString()}, {"serviceType", ""}}, [](const Value&) {});
    return;
  }
  // Not on the device (or not a scheme): the store's page of the app, where
  // the user can install it. The root view reads the page from userInfo, as
  // the launch URLs post it.
  const Value& identifier = app["identifier"];
  platform::NotificationCenter::defaultCenter().post(
      shell::kHandleThirdUrlNotification, nullptr,
      Value::dict({{"pagename", "appstore"},
                   {"detailid", identifier.type() == Value::Type::kString ? identifier : Value("")}}));
}

bool AppStoreManager::canEnterAppstore() {
  if (hadEnterAppStore_) return true;
  if (shell::ports::loginFlow()->observedState()->curNetStatus().get() != 1) return false;
  hadEnterAppStore_ = true;
  return true;
}

}  // namespace orv::app
