// Install states, uninstall results, app-list changes and count numbers:
// handed to the app-store service or the workspace home. None of them is
// queued by the engine, so none is acknowledged.
#include "app/notice/notice_manager.h"
#include "app/notice/notice_names.h"
#include "app/shell/ports.h"

namespace orv::app {

void NoticeManager::mdm_install(const platform::Value& info) { shell::ports::appStore()->onInstall(info); }

void NoticeManager::mdm_uninstall(const platform::Value& info) {
  // The engine sends "0" for a failed request: the store keeps the app.
  if (info["state"].asString() != "1") return;
  shell::ports::appStore()->onUninstallByPackageName(info["packageName"].asString());
}

void NoticeManager::refreshapplist() {
  auto store = shell::ports::appStore();
  store->getAppListAndCallBack(nullptr);
  store->getAppStoreAndCallBack(nullptr);
}

void NoticeManager::updatenum(const platform::Value& info) {
  const platform::Value& items = info["items"];
  if (items.type() != platform::Value::Type::kArray || items.asArray().empty()) return;
  platform::NotificationCenter::defaultCenter().post(kAppCenterShouldUpdataAppBadgeNum, nullptr,
                                                      platform::Value::dict({{kObjectKey, items}}));
}

}  // namespace orv::app
