// Installs and uninstalls through the engine: one install request out at a
// time (the rest queued), the replies, the engine's notices handed over by
// the notice manager, the simulated runs of a development device, and the
// usage events of each outcome. Everything runs on main.
#include <string>
#include <utility>

#include "app/kit/base_alert_view.h"
#include "app/kit/hint_view.h"
#include "app/kit/tracker_manager.h"
#include "app/shell/hook_log.h"
#include "app/shell/ports.h"
#include "app/store/app_store_manager.h"
#include "app/store/store_names.h"
#include "app/store/store_priv.h"
#include "app/store/store_request.h"
#include "app/store/store_values.h"
#include "platform/bundle.h"
#include "platform/main_queue.h"
#include "platform/notification_center.h"
#include "workbench/policy/policy.h"

namespace orv::app {
namespace {

using platform::Value;

// The category under which track files every event here. The actions come in pairs: the one with
// callBack marks the engine's answer to a command, the one starting with "on" marks the later
// notice of what happened on the device.
constexpr const char* kStoreCategory = "orvanta.appShop";
constexpr const char* kInstallAction = "installSoftware:callBack:";
constexpr const char* kOnInstallAction = "onInstall:";
constexpr const char* kUninstallAction = "uninstall:callBack:";
constexpr const char* kOnUninstallAction = "onUninstallByPackageName:";

// Zero is the policy value for MDM on; getInstalledAndCallBack treats each other value as off.
// Both notice handlers, onInstall and onUninstallByPackageName, drop their notice when this is
// false.
bool mdmOn() { return Mavlen_API_GetMdmEnablePolicy() == 0; }

// A request parameter: a text as it is, nothing as the empty text.
std::string installParam(const Value& v) { return v.isNull() ? std::string() : appFieldText(v); }

// One usage event; the label's first part is always the action.
void track(const char* action, const std::string& what, const std::string& detail) {
  // The action names end in a colon and one more is added here. An accepted install of
  // "com.example.a" gives "installSoftware:callBack::Response Install Command success
  // (com.example.a)".
  const std::string label = std::string(action) + ":" + what + " (" + detail + ")";
  TrackerManager::shareManager().trackerEventWithCategory(kStoreCategory, action, label.c_str());
}

void hint(const std::string& text) { HintView::showUnLockViewWithTitle(text, 2.0); }

// The refusal detail of the engine's reason.
std::string refusalDetail(std::int64_t state) {
  // A reason outside 0 to 6 has no text of its own. The empty detail then leaves the hint of
  // installReply with its general sentence alone.
  switch (state) {
    case 0:
      return storeText("APPSTORE_NETWORK_EXCEPTION");
    case 1:
      return storeText("APPSTORE_USER_OFFLINE");
    case 2:
      return storeText("APPSTORE_APP_ALREADY_INSTALLED");
    case 3:
      return storeText("APPSTORE_NOT_SUPPORTED");
    case 4:
      return storeText("APPSTORE_CLOUD_NOT_VERIFYAPPID");
    case 5:
      return storeText("APPSTORE_DISABLED");
    case 6:
      return storeText("APPSTORE_APP_ALREADY_QUEUED");
    default:
      return {};
  }
}

// The notice an install of an app found on the device stands for.
Value installedNotice(const AppListModelPtr& model) {
  // Shaped like the engine's own notice so that onInstall can take it unchanged. Both id keys are
  // present even when the record lacks one, so onInstall chooses by which text is filled, not by
  // which key exists. The state is the text "1", which onInstall reads as a number.
  return Value::dict({{"packageName", installParam(model->identifier())},
                      {"iTunesStoreID", installParam(model->iTunesStoreID())},
                      {"state", "1"}});
}

// Takes the getter to compare as a member pointer, so the same search serves package names and
// store ids. The first match in list order wins; a missing list and no match both give null.
AppListModelPtr firstWith(const AppStoreManager::AppListRef& list, Value (AppListModel::*field)() const,
                          const Value& value) {
  if (!list) return nullptr;
  for (const auto& model : *list) {
    if (((*model).*field)() == value) return model;
  }
  return nullptr;
}

}  // namespace

// ---- Install ----

void AppStoreManager::installSoftware(const AppListModelPtr& model, Block callBack) {
  // A request from outside is never marked as queued. Only checkInstallQueue passes true, for an
  // entry it has just taken off the queue.
  installSoftware(model, std::move(callBack), false);
}

// Three ways on: refused while the observed net status is not 1, put in the queue while another
// request is out, or started. The states written along an install are 1 asked or waiting, 2
// command accepted, 3 refused, 4 installed and 5 failed on the device.
void AppStoreManager::installSoftware(const AppListModelPtr& model, Block callBack, bool queued) {
  if (!model) return;
  if (shell::ports::loginFlow()->observedState()->curNetStatus().get() != 1) {
    BaseAlertView::initWithTitle(storeText("COMMON_HINT"), storeText("OFFLINE_LOGIN_STATE"),
                                 storeText("COMMON_CONFIRM"))
        ->show();
    // A queued entry refused here would keep its waiting state for the run
    // and hold up the rest of the queue: it ends refused, the queue goes on.
    if (queued) {
      // This recursion ends because checkInstallQueue removes an entry before it starts it. With
      // three entries waiting and the status lost, each gets its alert and state 3 in turn, until
      // the queue is empty.
      setAppInstallStateByIdentifier(model->identifier(), model->iTunesStoreID(), 3);
      checkInstallQueue();
    }
    return;
  }
  // Written before the busy test, so an app that has to wait in the queue shows the same state as
  // one whose request goes out at once.
  setAppInstallStateByIdentifier(model->identifier(), model->iTunesStoreID(), 1);
  if (isInstalling_) {
    if (!installQueue_) installQueue_.emplace();
    // The callback waits with its record and is handed back to installSoftware when the entry's
    // turn comes.
    installQueue_->push_back({model, std::move(callBack)});
    return;
  }
  if (onSimulator()) {
    simulateInstall(model, std::move(callBack));
    return;
  }
  sendInstall(model, std::move(callBack));
}

void AppStoreManager::sendInstall(const AppListModelPtr& model, Block callBack) {
  // Every value travels as text, a missing field as the empty text, and the MDM mark as "1" or
  // "0".
  const shell::Params params{{"appName", installParam(model->appName())},
                             {"packageName", installParam(model->identifier())},
                             {"packageURL", installParam(model->packageURL())},
                             {"appType", installParam(model->appType())},
                             {"iconURL", installParam(model->iconURL())},
                             {"cfbundleurlschemes", installParam(model->cfbundleurlschemes())},
                             {"iTunesStoreID", installParam(model->iTunesStoreID())},
                             {"appDownloadSize", installParam(model->appDownloadSize())},
                             {"downloadSchedule", installParam(model->downloadSchedule())},
                             {"appSize", installParam(model->appSize())},
                             {"appVersion", installParam(model->appVersion())},
                             {"isMDMInstall", model->isMDMInstall() ? "1" : "0"}};
  // Raised before the send. If the reply came within the call itself, raising the flag afterwards
  // would leave it set with no request out, and each later install would stay in the queue.
  isInstalling_ = true;
  std::weak_ptr<AppStoreManager> weak = weak_from_this();
  sendStoreRequest("mdm/mdm_install", params, [weak, model, callBack = std::move(callBack)](const Value& reply) {
    // The request holds the manager weakly but the record strongly. A manager gone by the time of
    // the reply means that neither a state change nor the callback follows.
    if (auto self = weak.lock()) self->installReply(model, callBack, reply);
  });
}

void AppStoreManager::installReply(const AppListModelPtr& model, const Block& callBack, const Value& reply) {
  // The next queued request goes out before this reply changes any state.
  isInstalling_ = false;
  // This call may raise isInstalling_ again for the next entry, so nothing further down may clear
  // or test the flag on behalf of this reply.
  checkInstallQueue();
  const Value identifier = model->identifier();
  const Value iTunesStoreID = model->iTunesStoreID();
  if (storeReadsTrue(reply["ret"])) {
    track(kInstallAction, "Response Install Command success", installParam(identifier));
    // The engine has only accepted the command here. The install itself ends with the notice in
    // onInstall, which lowers the installing mark set below and moves the state from 2 to 4 or 5.
    setAppInstallStateByIdentifier(identifier, iTunesStoreID, 2);
    if (callBack) callBack(Value::dict({{"ret", "1"}}));
    model->setInstalling(true);
    // The client updating itself has no workspace entry.
    if (identifier.type() == Value::Type::kString &&
        identifier.asString() == platform::Bundle::main().bundleIdentifier())
      return;
    enterWorkspace(model);
    return;
  }
  track(kInstallAction, "Response Install Command fail", installParam(identifier));
  // Written before the reason is looked at. When the app turns out to be on the device already,
  // the notice made below goes through onInstall, which can replace this 3 with 4.
  setAppInstallStateByIdentifier(identifier, iTunesStoreID, 3);
  std::string detail;
  if (!reply.isNull()) {
    const std::int64_t state = storeIntegerOf(reply["outputdata"]["state"]);
    // Reason 0 is the only one tested against the device. If the app does not open by its scheme,
    // the code falls through and 0 gets its ordinary refusal text.
    if (state == 0) {
      // Not delivered, but perhaps the app is on the device already.
      const Value scheme = model->cfbundleurlschemes();
      if (isNotNullForParam(scheme) && canOpenAppByUrlScheme(scheme)) {
        // The caller is told of success although the engine refused, because the app opens. The
        // return that follows keeps the failure hint and the "0" answer from being given as well.
        if (callBack) callBack(Value::dict({{"ret", "1"}}));
        onInstall(installedNotice(model));
        return;
      }
    }
    detail = refusalDetail(state);
  }
  // A null reply skips the reason lookup, so the general sentence is shown without a detail.
  hint(storeText("APPSTORE_FAIL_INSTALL_SW") + detail);
  if (callBack) callBack(Value::dict({{"ret", "0"}}));
}

void AppStoreManager::enterWorkspace(const AppListModelPtr& model) {
  // A workspace entry needs a scheme. Without one the user gets a hint and neither of the two
  // calls below is made.
  if (!isNotNullForParam(model->cfbundleurlschemes())) {
    hint(storeText("APPSTORE_NOT_INSTALL_WORKSHOP"));
    return;
  }
  addToAppCenter(model);
  appendApp(model, nullptr);
}

// Plays both halves of a real install: the accepted command after 2 seconds and the engine's
// notice after 10, both counted from the start. For two apps asked for together, the second starts
// when the first is answered at 2 seconds, is answered at 4 and gets its notice at 12.
void AppStoreManager::simulateInstall(const AppListModelPtr& model, Block callBack) {
  isInstalling_ = true;
  auto& main = platform::MainQueue::shared();
  std::weak_ptr<AppStoreManager> weak = weak_from_this();
  main.postAfter(
      std::chrono::seconds(2),
      [weak, model, callBack = std::move(callBack)] {
        auto self = weak.lock();
        if (!self) return;
        self->setAppInstallStateByIdentifier(model->identifier(), model->iTunesStoreID(), 2);
        // The flag goes down before the queue is checked; checkInstallQueue returns at once while
        // it is up.
        self->isInstalling_ = false;
        self->checkInstallQueue();
        model->setInstalling(true);
        self->enterWorkspace(model);
        if (callBack) callBack(Value::dict({{"ret", "1"}}));
      },
      this);
  main.postAfter(
      std::chrono::seconds(10),
      [weak, model] {
        if (auto self = weak.lock()) self->onInstall(installedNotice(model));
      },
      this);
}

// Starts at most one waiting entry, the oldest. It is called whenever a request ends, and does
// nothing while another is out or when none waits.
void AppStoreManager::checkInstallQueue() {
  if (isInstalling_) return;
  if (!installQueue_) installQueue_.emplace();
  if (installQueue_->empty()) return;
  // The entry is moved out and erased before it is started, because installSoftware can come back
  // into this method and would otherwise find the same entry at the front again.
  QueuedInstall next = std::move(installQueue_->front());
  installQueue_->erase(installQueue_->begin());
  installSoftware(next.model, std::move(next.callBack), true);
}

// ---- The install notice ----

void AppStoreManager::onInstall(const Value& info) {
  if (!mdmOn()) return;
  const std::int64_t state = storeIntegerOf(info["state"]);
  const Value iTunesStoreID = info["iTunesStoreID"];
  const Value packageName = info["packageName"];
  // A notice with neither key cannot be tied to an app, so it leaves before it can take a place in
  // the guard table.
  if (!info.contains("packageName") && !info.contains("iTunesStoreID")) return;
  // Apps known only by their store id come with an empty package name: the
  // guard takes the store id then, so two of them do not share one name.
  std::string guard;
  if (!storeIsEmptyText(packageName)) {
    guard = packageName.asString();
  } else if (!storeIsEmptyText(iTunesStoreID)) {
    guard = iTunesStoreID.asString();
  }
  if (!onInstallDict_) onInstallDict_.emplace();
  const platform::TimePoint now = platform::MainQueue::shared().clock().now();
  const auto seen = onInstallDict_->find(guard);
  // Repeats for one app within 5 seconds are dropped whatever their state. A dropped notice does
  // not renew the time: of notices at 0, 3 and 6 seconds the first and the third are handled,
  // since 6 is measured against 0.
  if (seen != onInstallDict_->end() && now - seen->second < std::chrono::seconds(5)) return;
  (*onInstallDict_)[guard] = now;

  const bool byPackage = !storeIsEmptyText(packageName);
  const bool byStoreId = !storeIsEmptyText(iTunesStoreID);
  const AppListRef catalogue = buffe();
  if (state == 1) {
    track(kOnInstallAction, "Install success", info.description());
    if (AppListRef installed = installedBuffer()) {
      // The list is copied, changed and put back whole, so whoever still holds the earlier list
      // can go on walking it undisturbed.
      auto next = std::make_shared<AppList>(*installed);
      AppListModelPtr old;
      if (byStoreId) {
        old = firstWith(installed, &AppListModel::iTunesStoreID, iTunesStoreID);
        // The store id decides here when both ids are filled, and a match counts only if it is an
        // MDM install. The catalogue search further down goes the other way round and prefers the
        // package name.
        if (old && !old->isMDMInstall()) old = nullptr;
      } else if (byPackage) {
        old = firstWith(installed, &AppListModel::identifier, packageName);
      }
      // Removes the earlier entry, so that the catalogue record added below does not stand beside
      // it as a second one for the same app.
      if (old) std::erase(*next, old);
      setInstalledBuffer(next);
    }
    AppListModelPtr record;
    if (byPackage) {
      record = firstWith(catalogue, &AppListModel::identifier, packageName);
    } else if (byStoreId) {
      record = firstWith(catalogue, &AppListModel::iTunesStoreID, iTunesStoreID);
    }
    if (record) {
      record->setState(Value("installed"));
      if (record->isMDMInstall()) {
        // Read afresh, because the removal above has already replaced the list. When no installed
        // list has been set yet, none is made here.
        if (AppListRef installed = installedBuffer()) {
          auto next = std::make_shared<AppList>(*installed);
          next->push_back(record);
          setInstalledBuffer(next);
        }
      }
      // The completion also finds an app known only by its store id, so
      // its state ends and the installed list is posted.
      record->setInstalling(false);
      setAppInstallStateByIdentifier(packageName, iTunesStoreID, 4);
      if (isNotNullForParam(record->cfbundleurlschemes())) addToAppCenter(record);
      removePackageNameForUpdate(record->identifier());
      // Comes after the list, the state and the update entry are settled, so that observers see
      // the finished result.
      if (record->isMDMInstall()) postInstalledList();
    }
    return;
  }
  // Each state other than 1 arrives here. An app the catalogue does not know ends without an event
  // or a state change.
  const AppListModelPtr record = byPackage ? firstWith(catalogue, &AppListModel::identifier, packageName)
                                           : firstWith(catalogue, &AppListModel::iTunesStoreID, iTunesStoreID);
  if (!record) return;
  const Value scheme = record->cfbundleurlschemes();
  // The device has the last word: an app that opens by its scheme counts as installed even when
  // the notice says otherwise.
  if (isNotNullForParam(scheme) && canOpenAppByUrlScheme(scheme)) {
    track(kOnInstallAction, "Install success", info.description());
    setAppInstallStateByIdentifier(packageName, iTunesStoreID, 4);
    removePackageNameForUpdate(record->identifier());
    return;
  }
  track(kOnInstallAction, "Install fail", info.description());
  setAppInstallStateByIdentifier(packageName, iTunesStoreID, 5);
  // Takes back the entry that enterWorkspace made when the command was accepted.
  removeFromAppCenter(record);
}

// ---- Uninstall ----

void AppStoreManager::uninstall(const AppListModelPtr& model, Block callBack) {
  if (!model) return;
  // The states written along an uninstall are 6 asked, 7 command accepted, 8 refused and 9 gone
  // from the device. Uninstalls do not pass through the install queue, so several may be out
  // together.
  setAppInstallStateByIdentifier(model->identifier(), model->iTunesStoreID(), 6);
  std::weak_ptr<AppStoreManager> weak = weak_from_this();
  if (onSimulator()) {
    auto& main = platform::MainQueue::shared();
    // Stands in for the engine's answer after 1 second; the second timer brings the removal notice
    // at 2 seconds, so state 7 comes before 9. Both carry the manager as their owner.
    main.postAfter(
        std::chrono::seconds(1),
        [weak, model, callBack = std::move(callBack)] {
          auto self = weak.lock();
          if (!self) return;
          self->setAppInstallStateByIdentifier(model->identifier(), model->iTunesStoreID(), 7);
          if (callBack) callBack(Value::dict({{"ret", "1"}}));
        },
        this);
    main.postAfter(
        std::chrono::seconds(2),
        [weak, model] {
          if (auto self = weak.lock()) self->onUninstallByPackageName(model->identifier());
        },
        this);
    return;
  }
  sendStoreRequest("mdm/mdm_uninstall",
                   {{"packageName", installParam(model->identifier())}, {"appType", installParam(model->appType())}},
                   [weak, model, callBack = std::move(callBack)](const Value& reply) {
                     if (auto self = weak.lock()) self->uninstallReply(model, callBack, reply);
                   });
}

void AppStoreManager::uninstallReply(const AppListModelPtr& model, const Block& callBack, const Value& reply) {
  const Value identifier = model->identifier();
  if (storeReadsTrue(reply["ret"])) {
    track(kUninstallAction, "Response Uninstall Command success", installParam(identifier));
    // Acceptance changes the state only. The app leaves the installed list and the workspace when
    // onUninstallByPackageName runs.
    setAppInstallStateByIdentifier(identifier, model->iTunesStoreID(), 7);
    if (callBack) callBack(Value::dict({{"ret", "1"}}));
    return;
  }
  track(kUninstallAction, "Response Uninstall Command fail", installParam(identifier));
  setAppInstallStateByIdentifier(identifier, model->iTunesStoreID(), 8);
  hint(storeText("APPSTORE_FAIL_UNINSTALL_SW"));
  if (callBack) callBack(Value::dict({{"ret", "0"}}));
}

// Reached from a removal notice, from the simulated uninstall and from the foreground re-check,
// which reports apps that stopped opening. The installed list and the catalogue are handled apart,
// as an app may be in only one of them.
void AppStoreManager::onUninstallByPackageName(const Value& packageName) {
  if (!mdmOn()) return;
  track(kOnUninstallAction, "Uninstall success", installParam(packageName));
  if (AppListRef installed = installedBuffer()) {
    if (AppListModelPtr old = firstWith(installed, &AppListModel::identifier, packageName)) {
      auto next = std::make_shared<AppList>(*installed);
      std::erase(*next, old);
      setInstalledBuffer(next);
      const Value scheme = old->cfbundleurlschemes();
      // 0 undoes the 1 that installedReply wrote for an installed app's scheme.
      if (isNotNullForParam(scheme)) updataAppInstalllTypeByPath(scheme, 0);
    }
  }
  if (AppListModelPtr record = firstWith(buffe(), &AppListModel::identifier, packageName)) {
    record->setState(Value("caninstall"));
    removeFromAppCenter(record);
    // Only the package name is known here, so the store id is passed as null.
    setAppInstallStateByIdentifier(packageName, Value(), 9);
    removePackageNameForUpdate(packageName);
  }
  postInstalledList();
  // A pushed app no longer installed is recommended again.
  for (const Value& item : appCenterBuffer().asArray()) {
    if (isNativeItem(item) && storeIntegerOf(item["flag"]) == 1) {
      // One flagged item is enough to ask for the check, and the loop stops there so that it is
      // asked for once.
      checkRecommendData();
      break;
    }
  }
}

}  // namespace orv::app
