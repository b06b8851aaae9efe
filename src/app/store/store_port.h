// The shell's AppStore port bound to the store manager: the shell, the
// login settings and the notice manager reach the real store through it.
//
// Owner: main, except getModelFromAppListByPackageName, which the engine's
// hooks call from core threads: it answers from the manager's published
// snapshot and never touches the live catalogue.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/shell/ports.h"
#include "app/store/app_store_manager.h"

namespace orv::app {

class AppStorePort : public shell::ports::AppStore {
 public:
  explicit AppStorePort(std::shared_ptr<AppStoreManager::PortSnapshotCell> snapshot);

  std::optional<shell::ports::AppListModel> getModelFromAppListByPackageName(const std::string& identifier) override;
  void getAppTypeListAndCallBack(std::function<void()> done) override;
  void getAppListAndCallBack(std::function<void()> done) override;
  void getAppStoreAndCallBack(std::function<void()> done) override;
  void checkViolationInfoHitMsg() override;
  void removeItemForIdentifier(const std::string& identifier) override;
  void onInstall(const platform::Value& info) override;
  void onUninstallByPackageName(const std::string& packageName) override;

 private:
  const std::shared_ptr<AppStoreManager::PortSnapshotCell> snapshot_;
};

// Binds an AppStorePort over the runtime's manager (main).
void bindAppStorePort();

}  // namespace orv::app
