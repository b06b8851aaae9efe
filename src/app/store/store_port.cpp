/*
 * Forwards the shell's store calls to the shared store manager, running the base class's version
 * of each first. Two methods take another path: a lookup by package name reads only the snapshot
 * cell given at construction, and a removal is posted as a notification instead of calling the
 * manager. Binding hands the shell one port that shares the manager's cell.
 */
#include "app/store/store_port.h"

#include <utility>

#include "app/store/app_list_model.h"
#include "app/store/store_names.h"
#include "platform/notification_center.h"

namespace orv::app {
namespace {

// The port's blocks take no reply: they learn only that it came.
AppStoreManager::Block Done(std::function<void()> done) {
  // An empty callback becomes an empty block; wrapped in the lambda, it would throw
  // bad_function_call when run.
  if (!done) return nullptr;
  return [done = std::move(done)](const platform::Value&) { done(); };
}

}  // namespace

AppStorePort::AppStorePort(std::shared_ptr<AppStoreManager::PortSnapshotCell> snapshot)
    : snapshot_(std::move(snapshot)) {}

std::optional<shell::ports::AppListModel> AppStorePort::getModelFromAppListByPackageName(
    const std::string& identifier) {
  // One load serves both the null check and the loop, so a lookup works on a single snapshot even
  // if another is published meanwhile.
  const auto current = snapshot_->load();
  if (!current) return std::nullopt;
  for (const auto& entry : *current) {
    // The first match wins, and the caller gets a copy that does not depend on the snapshot.
    if (entry.identifier == identifier) return entry;
  }
  return std::nullopt;
}

void AppStorePort::getAppTypeListAndCallBack(std::function<void()> done) {
  // The base call must come first: the next line moves from done, and the reverse order would pass
  // on a moved-from function.
  AppStore::getAppTypeListAndCallBack(done);
  AppStoreManager::sharedManager().getAppTypeListAndCallBack(Done(std::move(done)));
}

void AppStorePort::getAppListAndCallBack(std::function<void()> done) {
  AppStore::getAppListAndCallBack(done);
  AppStoreManager::sharedManager().getAppListAndCallBack(Done(std::move(done)));
}

void AppStorePort::getAppStoreAndCallBack(std::function<void()> done) {
  AppStore::getAppStoreAndCallBack(done);
  AppStoreManager::sharedManager().getAppStoreAndCallBack(Done(std::move(done)));
}

void AppStorePort::checkViolationInfoHitMsg() {
  AppStore::checkViolationInfoHitMsg();
  AppStoreManager::sharedManager().checkViolationInfoHitMsg();
}

// The notification always carries a store record: here one that holds
// only the identifier.
void AppStorePort::removeItemForIdentifier(const std::string& identifier) {
  AppStore::removeItemForIdentifier(identifier);
  AppListModelPtr record = std::make_shared<AppListModel>();
  record->setIdentifier(platform::Value(identifier));
  // The object is the address of a local pointer, valid only until post returns; an observer that
  // keeps the record must copy the AppListModelPtr.
  platform::NotificationCenter::defaultCenter().post(kAppCenterRemoveItemNotification, &record);
}

void AppStorePort::onInstall(const platform::Value& info) {
  AppStore::onInstall(info);
  AppStoreManager::sharedManager().onInstall(info);
}

void AppStorePort::onUninstallByPackageName(const std::string& packageName) {
  AppStore::onUninstallByPackageName(packageName);
  AppStoreManager::sharedManager().onUninstallByPackageName(platform::Value(packageName));
}

void bindAppStorePort() {
  shell::ports::bindAppStore(std::make_shared<AppStorePort>(AppStoreManager::sharedManager().portSnapshotCell()));
}

}  // namespace orv::app
