// Operations of the install and update flows that this client does not
// have yet: each writes one line and answers as if
// nothing were to be done (a record passes through unchanged, nothing is
// sent or posted).
#include "app/shell/hook_log.h"
#include "app/store/app_store_manager.h"

namespace orv::app {

void AppStoreManager::UIApplicationWillEnterForeground(const platform::Notification&) {
  ORV_NATIVE_LOG(4, "foreground: the installed apps are not re-checked yet");
}
void AppStoreManager::checkUpdateAppNum() { ORV_NATIVE_LOG(4, "the update count is not kept yet"); }
void AppStoreManager::getInstalledAndCallBack(Block) { ORV_NATIVE_LOG(4, "the installed list is not requested yet"); }
void AppStoreManager::installSoftware(const AppListModelPtr& model, Block) {
  ORV_NATIVE_LOG(4, "install of %s: not sent yet", model ? model->description().c_str() : "(null)");
}
void AppStoreManager::setAppInstallStateByIdentifier(const Value& identifier, const Value&, int state) {
  ORV_NATIVE_LOG(4, "install state %d of %s: not kept yet", state, appFieldText(identifier).c_str());
}
bool AppStoreManager::addPackageNameForUpdate(const Value& packageName, bool) {
  ORV_NATIVE_LOG(4, "update mark of %s: not kept yet", appFieldText(packageName).c_str());
  return false;
}
AppListModelPtr AppStoreManager::changeAppShouldChangeToUpdate(const AppListModelPtr& model) { return model; }

}  // namespace orv::app
