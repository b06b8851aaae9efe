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
// a background pass works on the list it took at its start.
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

#include "app/store/app_list_model.h"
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

  // Look-ups over the catalogue as it is (any thread).
  AppListModelPtr getModelByIcomName(const Value& imageName) const;
  AppListModelPtr getModelFromAppListByPackageName(const Value& packageName) const;
  Value getIdentifierByCf(const Value& scheme) const;
  // Whether the system opens the scheme ("://" added unless present).
  bool canOpenAppByUrlScheme(const Value& scheme) const;
  // Appends workspace items; a native item (type 0) without a package name
  // gets the one the scheme map gives its path.
  void addAppInfoForAppCenterBuffer(const Value& items);

  // Operations of the install, update, workspace and recommendation flows
  // the catalogue rebuild calls.
  void checkUpdateAppNum();
  void getInstalledAndCallBack(Block callBack);
  void installSoftware(const AppListModelPtr& model, Block callBack);
  void getAppStoreAndCallBack(Block callBack);
  void checkRecommendData();
  void handlCustomRunByThirdApp();
  void setAppInstallStateByIdentifier(const Value& identifier, const Value& iTunesStoreID, int state);
  bool addPackageNameForUpdate(const Value& packageName, bool shouldUpdateUI);
  AppListModelPtr changeAppShouldChangeToUpdate(const AppListModelPtr& model);

  // The app-list reply as the bridge hands it over (main): the rebuild on
  // success, the waiting blocks, the end notification.
  void appListReply(const Value& reply);

  // Read-only fields.
  AppListRef buffe() const;
  Value appCenterBuffer() const;  // null: not fetched
  AppListRef installedBuffer() const;
  AppListRef recommendBuffer() const;
  Value appTypeBuffer() const;  // null: no categories yet
  bool appListIsRequsting() const;

 private:
  void rebuildCatalogue(const Value& reply);
  void getAppTypeListReply(const Value& reply, const Block& callBack);
  void showHintIfStoreShows(const std::string& text) const;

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
  std::optional<Value::Dict> appInstallStateQueue_;
  bool isInstalling_ = false;
  std::int32_t refreshAppFlag_ = 0;
  std::optional<std::vector<QueuedInstall>> installQueue_;
  bool reloadAppCenter_ = false;
  std::optional<Value::Dict> onInstallDict_;
  bool appStoreDidShow_ = false;
  std::optional<Value::Dict> appShouldChangeToUpdateDict_;
  Value appShouldChangeToUpdatePackageName_;
  bool hadEnterAppStore_ = false;

  platform::Registration tabbarReg_;
  platform::Registration foregroundReg_;
};

// A record carried inside a Value ({"data": record} of the simulated
// details); null when the value holds none.
platform::Value appRecordValue(const AppListModelPtr& model);
AppListModelPtr appRecordOf(const platform::Value& value);

}  // namespace orv::app
