// The app store's one service object: it holds what the gateway publishes
// for the user (categories, the catalogue, the workspace items) and makes
// every store request of the client through the bridge to the engine.
// Screens call it and observe its notifications (store_names.h).
//
// Owner: main, with three exceptions: sharedManager() from any thread; the
// icon views call getAppIconByInfo() from background queues; the searches'
// delayed getAppListAndCallBack() comes from a worker and moves itself to
// main. One mutex (mu_) guards the pending-icon table, applistCallBack and
// appListIsRequsting; blocks are taken out under it and called outside it.
// The lists are replaced whole under dataMu_ and handed out as snapshots, so
// a background pass works on the list it took at its start. Each new
// catalogue also publishes the port snapshot, an immutable (identifier,
// appSize, isMDMInstall) list that the engine's hooks read from core
// threads without a lock.
//
// The manager is a runtime attachment, made by the first sharedManager()
// and destroyed with the runtime; its observers live as long as it does.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/shell/ports.h"
#include "app/store/app_install_state.h"
#include "app/store/app_list_model.h"
#include "platform/clock.h"
#include "platform/main_queue.h"
#include "platform/notification_center.h"
#include "platform/value.h"

namespace orv::app {

class AppStoreManager : public std::enable_shared_from_this<AppStoreManager> {
 public:
  using Value = platform::Value;
  using AppList = std::vector<AppListModelPtr>;
  using AppListRef = std::shared_ptr<const AppList>;  // null: no list yet
  // Completion blocks take one dictionary ({"ret": "1"/"0"}, "data" where
  // there is a result); null where a Part answers "nothing".
  using Block = std::function<void(const Value& result)>;

  // The runtime's manager; the first call makes it (any thread).
  static AppStoreManager& sharedManager();

  AppStoreManager();
  ~AppStoreManager();
  AppStoreManager(const AppStoreManager&) = delete;
  AppStoreManager& operator=(const AppStoreManager&) = delete;

  // Part of making the manager: the install queue and the observers.
  void init();

  // Observed notifications.
  void baseTabbarViewShow(const platform::Notification& notification);
  void UIApplicationWillEnterForeground(const platform::Notification& notification);

  // The categories: "mdm/mdm_getAppType".
  void getAppTypeListAndCallBack(Block callBack);
  // The catalogue: one "mdm/mdm_getAppList" in flight whatever the number of
  // callers; every waiting block gets its reply, in request order.
  void getAppListAndCallBack(Block callBack);
  // One icon ({"imageName", "imagePath"}): one request per image name out.
  void getAppIconByInfo(const Value& info, Block callBack);
  // The catalogue records whose appType equals `type`, in catalogue order.
  AppList getCurAppList(const Value& type) const;
  // An app's details: "mdm/mdm_displayDetailInfo", or from the catalogue
  // with the configuration's simulatorData.
  void getAppDetails(const Value& dict, Block callBack);
  // One description picture: "mdm/mdm_displayDescriptionImage".
  void getAppImgs(const Value& dict, Block callBack);

  // Look-ups over the lists as they are (any thread): exact,
  // case-sensitive; none for a missing list.
  AppListModelPtr getModelByIcomName(const Value& imageName) const;
  AppListModelPtr getModelFromAppListByPackageName(const Value& packageName) const;
  Value getIdentifierByCf(const Value& scheme) const;
  AppListModelPtr getAppByCf(const Value& scheme) const;
  // The catalogue first, then the installed list.
  AppListModelPtr getInstalledAppByCf(const Value& scheme, const Value& packageName) const;
  // A text that is neither empty nor "null" (any thread).
  static bool isNotNullForParam(const Value& param);
  // Whether the system opens the scheme ("://" added unless present).
  bool canOpenAppByUrlScheme(const Value& scheme) const;

  // The workspace items: "mdm/mdm_getAppStore", kept when they suit the
  // device, posted as kAppCenterShouldUpdataMenuViews.
  void getAppStoreAndCallBack(Block callBack);
  // Appends workspace items; a native item (type 0) without a package name
  // gets the one the scheme map gives its path.
  void addAppInfoForAppCenterBuffer(const Value& items);
  // The workspace home adds or removes one installed app's item.
  void addToAppCenter(const AppListModelPtr& model);
  void removeFromAppCenter(const AppListModelPtr& model);
  // The core's local app list: "mavlen/appendApp" and "mavlen/removeApp".
  void appendApp(const AppListModelPtr& model, Block callBack);
  void removeApp(const AppListModelPtr& model, Block callBack);
  // The configuration's default entries, named in the user's language.
  Value getDefaultItems() const;

  // Recommendations, the violation badge, the default launch app and the
  // store entry (main).
  void checkRecommendData();
  void checkViolationInfoHitMsg();
  void handlCustomRunByThirdApp();
  bool canEnterAppstore();

  // Installs (main). One request out at a time, the rest queued in
  // request order; every step is posted as an install state.
  void installSoftware(const AppListModelPtr& model, Block callBack);
  void checkInstallQueue();
  // The engine's install notice, whole (the notice manager's hand-over).
  void onInstall(const Value& info);
  // Uninstalls are not queued.
  void uninstall(const AppListModelPtr& model, Block callBack);
  // The engine's uninstall notice (state 1), and the foreground re-check.
  void onUninstallByPackageName(const Value& packageName);

  // Install states (main): keyed by the identifier, else the store id;
  // nothing kept with MDM off; 0 without key, table or entry.
  void setAppInstallStateByIdentifier(const Value& identifier, const Value& iTunesStoreID, int state);
  int getAppInstallStateByIdentifier(const Value& identifier, const Value& iTunesStoreID) const;
  // Update marks (main).
  bool addPackageNameForUpdate(const Value& packageName, bool shouldUpdateUI);
  void removePackageNameForUpdate(const Value& packageName);
  AppListModelPtr changeAppShouldChangeToUpdate(const AppListModelPtr& model);

  // The installed list (main): "mdm/mdm_alreadyInstalled", completed from
  // the catalogue; the block only on success.
  void getInstalledAndCallBack(Block callBack);
  bool isLocalApp(const AppListModelPtr& model) const;
  void updataAppInstalllTypeByPath(const Value& scheme, int installType);
  // The updatable records and the store tab's badge; none without a
  // catalogue (and no badge).
  std::optional<AppList> getUpdateAppList();
  // The badge counted on the global queue over the catalogue snapshot,
  // posted on main.
  void checkUpdateAppNum();

  // The replies as the bridge hands them over (main). The app list: the
  // rebuild on success, the waiting blocks, the end notification. The
  // workspace items: the device filter, the buffer and its notification.
  void appListReply(const Value& reply);
  void appStoreReply(const Value& reply, const Block& callBack);
  // The install reply of `model` (a null reply: no reply dictionary), the
  // uninstall reply and the installed-list reply.
  void installReply(const AppListModelPtr& model, const Block& callBack, const Value& reply);
  void uninstallReply(const AppListModelPtr& model, const Block& callBack, const Value& reply);
  void installedReply(const Value& reply, const Block& callBack);

  // What core threads read of the catalogue (any thread, no lock): the
  // port's three fields of every record, as of the last catalogue. The cell
  // is shared with the port binding, so a core thread never reaches the
  // manager itself.
  using PortSnapshot = std::vector<shell::ports::AppListModel>;
  // The pointer is swapped under its own lock, held only to copy or assign
  // it (the library's atomic shared_ptr locks in a way ThreadSanitizer does
  // not see).
  class PortSnapshotCell {
   public:
    std::shared_ptr<const PortSnapshot> load() const {
      std::lock_guard lock(mu_);
      return current_;
    }
    void store(std::shared_ptr<const PortSnapshot> next) {
      std::lock_guard lock(mu_);
      current_.swap(next);
    }

   private:
    mutable std::mutex mu_;
    std::shared_ptr<const PortSnapshot> current_;
  };
  std::shared_ptr<PortSnapshotCell> portSnapshotCell() const { return portCell_; }

  // Read-only fields.
  AppListRef buffe() const;
  Value appCenterBuffer() const;  // null: not fetched
  AppListRef installedBuffer() const;
  AppListRef recommendBuffer() const;
  Value appTypeBuffer() const;  // null: no categories yet
  bool appListIsRequsting() const;
  std::int32_t refreshAppFlag() const { return refreshAppFlag_; }                              // main
  bool hadEnterAppStore() const { return hadEnterAppStore_; }                                  // main
  bool isInstalling() const { return isInstalling_; }                                          // main
  std::size_t installQueueCount() const { return installQueue_ ? installQueue_->size() : 0; }  // main

 private:
  void rebuildCatalogue(const Value& reply);
  // A workspace item of a native app (type 0), opened by its URL scheme.
  static bool isNativeItem(const Value& item);
  // Replaces the catalogue and publishes its port snapshot.
  void setBuffe(AppListRef list);
  void getAppTypeListReply(const Value& reply, const Block& callBack);
  void showHintIfStoreShows(const std::string& text) const;
  // `queued`: taken from the install queue (refused offline, it ends with
  // state 3 and the queue goes on).
  void installSoftware(const AppListModelPtr& model, Block callBack, bool queued);
  void sendInstall(const AppListModelPtr& model, Block callBack);
  void simulateInstall(const AppListModelPtr& model, Block callBack);
  // The accepted install's workspace step.
  void enterWorkspace(const AppListModelPtr& model);
  void setInstalledBuffer(AppListRef list);
  // A development device (its model text holds "Simulator"): installs,
  // uninstalls and the installed list are simulated.
  static bool onSimulator();
  void postInstalledList();

  // Guarded by mu_.
  mutable std::mutex mu_;
  std::optional<std::vector<Block>> applistCallBack_;
  bool appListIsRequsting_ = false;
  std::optional<std::map<std::string, std::vector<Block>>> pendingIcons_;

  // Guarded by dataMu_: replaced whole, read as snapshots.
  mutable std::mutex dataMu_;
  AppListRef buffe_;
  Value appCenterBuffer_;
  AppListRef installedBuffer_;
  AppListRef recommendBuffer_;
  Value appTypeBuffer_;

  // Main only. The install, update-mark and install-state fields belong to
  // the install and update flows; their entries are theirs.
  struct QueuedInstall {
    AppListModelPtr model;
    Block callBack;
  };
  std::optional<std::map<std::string, std::shared_ptr<AppInstallState>>> appInstallStateQueue_;
  bool isInstalling_ = false;
  std::int32_t refreshAppFlag_ = 0;
  std::optional<std::vector<QueuedInstall>> installQueue_;
  bool reloadAppCenter_ = false;
  std::optional<std::map<std::string, platform::TimePoint>> onInstallDict_;  // on the runtime's clock
  bool appStoreDidShow_ = false;
  std::optional<Value::Dict> appShouldChangeToUpdateDict_;
  Value appShouldChangeToUpdatePackageName_;
  bool hadEnterAppStore_ = false;

  platform::MainQueue& mainQueue_;
  const std::shared_ptr<PortSnapshotCell> portCell_ = std::make_shared<PortSnapshotCell>();

  platform::Registration tabbarReg_;
  platform::Registration foregroundReg_;
};

// A record carried inside a Value ({"data": record} of the simulated
// details); null when the value holds none.
platform::Value appRecordValue(const AppListModelPtr& model);
AppListModelPtr appRecordOf(const platform::Value& value);
// A records list carried inside a Value ({"data": list} of the installed
// list's block); null when the value holds none.
platform::Value appListValue(const AppStoreManager::AppListRef& list);
AppStoreManager::AppListRef appListOf(const platform::Value& value);

}  // namespace orv::app
