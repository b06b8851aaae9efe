// The install-state table and the update marks of the manager.
#include "app/store/app_install_state.h"

#include "app/store/app_store_manager.h"
#include "app/store/store_names.h"
#include "app/store/store_values.h"
#include "platform/notification_center.h"
#include "workbench/policy/policy.h"

namespace orv::app {
namespace {

using platform::Value;

// The table key: the identifier, else the store id; empty: no key.
std::string keyOf(const Value& identifier, const Value& iTunesStoreID) {
  // The identifier wins when both are given, so callers must pass the same pair to find an entry
  // again: one stored under its identifier is not found by store id alone.
  if (!storeIsEmptyText(identifier)) return identifier.asString();
  if (!storeIsEmptyText(iTunesStoreID)) return iTunesStoreID.asString();
  return {};
}

}  // namespace

// With neither value usable, packageName_ keeps its default.
AppInstallState::AppInstallState(const Value& identifier, const Value& iTunesStoreID) {
  const std::string key = keyOf(identifier, iTunesStoreID);
  if (!key.empty()) packageName_ = Value(key);
}

// The state is stored before the post so that an observer reading it from the sender sees the new
// one. Setting the same state again posts again.
void AppInstallState::setState(std::int32_t state) {
  state_ = state;
  platform::NotificationCenter::defaultCenter().post(AppInstallStateChangedNotification, this);
}

void AppStoreManager::setAppInstallStateByIdentifier(const Value& identifier, const Value& iTunesStoreID, int state) {
  // Under an enabled MDM policy no state is recorded or posted.
  if (Mavlen_API_GetMdmEnablePolicy() != 0) return;
  if (!appInstallStateQueue_) appInstallStateQueue_.emplace();
  const std::string key = keyOf(identifier, iTunesStoreID);
  if (key.empty()) return;
  // The lookup inserts an empty pointer for a new key, which the next line must fill before use.
  auto& entry = (*appInstallStateQueue_)[key];
  if (!entry) entry = std::make_shared<AppInstallState>(Value(key), Value());
  // The entry is held through the post, so an ending state may drop it.
  const std::shared_ptr<AppInstallState> held = entry;
  held->setState(state);
  // Erased by key and not through the reference, which an observer may have made stale by changing
  // the table during the post. After state 4, observers have seen 4 but a later query returns 0.
  if (state == 4 || state == 5 || state == 9 || state == 10) appInstallStateQueue_->erase(key);
}

// Returns 0 for no key, no table and no entry alike, so 0 cannot be told from an entry whose state
// is 0.
int AppStoreManager::getAppInstallStateByIdentifier(const Value& identifier, const Value& iTunesStoreID) const {
  const std::string key = keyOf(identifier, iTunesStoreID);
  if (key.empty() || !appInstallStateQueue_) return 0;
  const auto found = appInstallStateQueue_->find(key);
  return found == appInstallStateQueue_->end() ? 0 : found->second->state();
}

bool AppStoreManager::addPackageNameForUpdate(const Value& packageName, bool shouldUpdateUI) {
  if (!isNotNullForParam(packageName)) return false;
  // The name stays here through the early returns below and is cleared once the mark is made.
  appShouldChangeToUpdatePackageName_ = packageName;
  if (!appShouldChangeToUpdateDict_) appShouldChangeToUpdateDict_.emplace();
  const AppListModelPtr model = getModelFromAppListByPackageName(packageName);
  if (!model) return false;
  const Value scheme = model->cfbundleurlschemes();
  if (!isNotNullForParam(scheme) || !canOpenAppByUrlScheme(scheme)) return false;
  // True is returned only for a model newly changed to "update"; a repeated call for the same
  // package returns false and posts nothing.
  if (model->state() == Value("update")) return false;
  model->setState(Value("update"));
  (*appShouldChangeToUpdateDict_)[packageName.asString()] = Value(true);
  // Posted after the model and the table are both changed, so a list refreshed by it finds the new
  // state.
  if (shouldUpdateUI) platform::NotificationCenter::defaultCenter().post(kAppStoreUpdateAppListNotification, nullptr);
  appShouldChangeToUpdatePackageName_ = Value();
  return true;
}

// Drops the mark alone; a model already set to "update" keeps that state.
void AppStoreManager::removePackageNameForUpdate(const Value& packageName) {
  if (storeIsEmptyText(packageName) || !appShouldChangeToUpdateDict_) return;
  appShouldChangeToUpdateDict_->erase(packageName.asString());
}

// Carries a stored mark over to a model, for instance one built after the mark was made. The model
// is changed in place and the same pointer is returned, null included.
AppListModelPtr AppStoreManager::changeAppShouldChangeToUpdate(const AppListModelPtr& model) {
  if (!model || !appShouldChangeToUpdateDict_ || appShouldChangeToUpdateDict_->empty()) return model;
  const Value scheme = model->cfbundleurlschemes();
  if (!isNotNullForParam(scheme) || !canOpenAppByUrlScheme(scheme)) return model;
  const Value identifier = model->identifier();
  // Marks are keyed by string, so another kind of identifier cannot have one.
  if (identifier.type() != Value::Type::kString) return model;
  const auto found = appShouldChangeToUpdateDict_->find(identifier.asString());
  if (found != appShouldChangeToUpdateDict_->end() && found->second.asBool()) model->setState(Value("update"));
  return model;
}

}  // namespace orv::app
