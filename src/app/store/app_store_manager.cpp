// The manager's shared part: making it, its observers and fields, the
// categories, icons, category selection, details and pictures.
#include "app/store/app_store_manager.h"

#include <utility>

#include "app/kit/base_screens.h"
#include "app/kit/hint_view.h"
#include "app/shell/config.h"
#include "app/shell/hook_log.h"
#include "app/shell/ios_support.h"
#include "app/store/store_names.h"
#include "app/store/store_priv.h"
#include "app/store/store_request.h"
#include "platform/main_queue.h"
#include "platform/runtime.h"
#include "platform/text.h"
#include "platform/user_defaults.h"

namespace orv::app {
namespace {

using platform::Value;

// Lets a record travel inside a Value by shared pointer, so whoever unpacks it with appRecordOf()
// works on the very same record and not on a copy.
class RecordObject : public Value::Object {
 public:
  explicit RecordObject(AppListModelPtr model) : model(std::move(model)) {}
  std::string description() const override { return model->description(); }
  AppListModelPtr model;
};

// Carries a whole list snapshot the same way. Its printed form puts each record on its own line:
// records A and B give "(", then A, then B directly followed by ")"; an empty list gives "()".
class ListObject : public Value::Object {
 public:
  explicit ListObject(AppStoreManager::AppListRef list) : list(std::move(list)) {}
  std::string description() const override {
    std::string out = "(";
    for (const auto& model : *list) out += "\n" + model->description();
    return out + ")";
  }
  AppStoreManager::AppListRef list;
};

}  // namespace

// A null record becomes a null Value and not a wrapper around nothing, so receivers can test the
// Value itself.
Value appRecordValue(const AppListModelPtr& model) {
  return model ? Value(std::shared_ptr<Value::Object>(std::make_shared<RecordObject>(model))) : Value();
}

// The dynamic cast tells the two wrappers apart: a Value that carries a list gives null here, as a
// record does in appListOf().
AppListModelPtr appRecordOf(const Value& value) {
  auto object = std::dynamic_pointer_cast<RecordObject>(value.asObject());
  return object ? object->model : nullptr;
}

Value appListValue(const AppStoreManager::AppListRef& list) {
  return list ? Value(std::shared_ptr<Value::Object>(std::make_shared<ListObject>(list))) : Value();
}

AppStoreManager::AppListRef appListOf(const Value& value) {
  auto object = std::dynamic_pointer_cast<ListObject>(value.asObject());
  return object ? object->list : nullptr;
}

// The manager must be owned by a shared_ptr: the request methods take weak_from_this(), which is
// empty for an object made in another way, and their replies would then be dropped.
AppStoreManager& AppStoreManager::sharedManager() {
  return *platform::Runtime::current().attached<AppStoreManager>([] {
    auto made = std::make_shared<AppStoreManager>();
    made->init();
    return made;
  });
}

AppStoreManager::AppStoreManager() : mainQueue_(platform::MainQueue::shared()) {}

// Work posted to main for a manager that is gone would find nothing. The
// last holder may be a background pass, so the queue is the one the
// manager was made for.
AppStoreManager::~AppStoreManager() { mainQueue_.cancelAll(this); }

void AppStoreManager::init() {
  installQueue_.emplace();
  auto& centre = platform::NotificationCenter::defaultCenter();
  // Both observers capture plain this, so they rely on the registrations held as members not
  // outliving the manager.
  tabbarReg_ = centre.addObserver(
      kTabbarDidShowNotification, nullptr, [this](const platform::Notification& n) { baseTabbarViewShow(n); }, this);
  foregroundReg_ = centre.addObserver(
      kStoreWillEnterForegroundNotification, nullptr,
      [this](const platform::Notification& n) { UIApplicationWillEnterForeground(n); }, this);
  hadEnterAppStore_ = false;
  std::lock_guard lock(mu_);
  appListIsRequsting_ = false;
}

// The flag may arrive as text or as another kind, hence the two conversions. It decides whether
// showHintIfStoreShows() shows anything.
void AppStoreManager::baseTabbarViewShow(const platform::Notification& notification) {
  const Value& object = notification.userInfo["object"];
  appStoreDidShow_ = object.type() == Value::Type::kString ? platform::boolValue(object.asString()) : object.asBool();
}

// ---- Fields ----

AppStoreManager::AppListRef AppStoreManager::buffe() const {
  // The lock covers only the copying of the pointer. The caller's list stays valid and unchanged
  // as a list even when setBuffe() puts another in its place meanwhile.
  std::lock_guard lock(dataMu_);
  return buffe_;
}
Value AppStoreManager::appCenterBuffer() const {
  std::lock_guard lock(dataMu_);
  return appCenterBuffer_;
}
AppStoreManager::AppListRef AppStoreManager::installedBuffer() const {
  std::lock_guard lock(dataMu_);
  return installedBuffer_;
}
AppStoreManager::AppListRef AppStoreManager::recommendBuffer() const {
  std::lock_guard lock(dataMu_);
  return recommendBuffer_;
}
Value AppStoreManager::appTypeBuffer() const {
  std::lock_guard lock(dataMu_);
  return appTypeBuffer_;
}
// The port snapshot is built before the lock is taken, so dataMu_ is held only for the pointer
// assignment. A null list still publishes an empty snapshot, which drops the entries of the
// previous catalogue.
void AppStoreManager::setBuffe(AppListRef list) {
  auto snapshot = std::make_shared<PortSnapshot>();
  if (list) {
    for (const auto& model : *list) {
      // Only a text identifier matches a look-up by package name.
      const Value identifier = model->identifier();
      if (identifier.type() != Value::Type::kString) continue;
      const Value size = model->appSize();
      shell::ports::AppListModel entry;
      entry.identifier = identifier.asString();
      // A size that is not text becomes the empty text; the record itself stays in the snapshot.
      entry.appSize = size.type() == Value::Type::kString ? size.asString() : std::string();
      entry.isMDMInstall = model->isMDMInstall();
      snapshot->push_back(std::move(entry));
    }
  }
  {
    std::lock_guard lock(dataMu_);
    buffe_ = std::move(list);
  }
  portCell_->store(std::move(snapshot));
}

bool AppStoreManager::appListIsRequsting() const {
  std::lock_guard lock(mu_);
  return appListIsRequsting_;
}

void AppStoreManager::showHintIfStoreShows(const std::string& text) const {
  if (appStoreDidShow_) HintView::showUnLockViewWithTitle(text, 2.0);
}

// ---- Categories ----

void AppStoreManager::getAppTypeListAndCallBack(Block callBack) {
  // The request holds the manager weakly, so a pending reply does not keep it alive. If the
  // manager is gone by then, the reply is dropped and the block is not called.
  std::weak_ptr<AppStoreManager> weak = weak_from_this();
  sendStoreRequest("mdm/mdm_getAppType", {}, [weak, callBack = std::move(callBack)](const Value& reply) {
    if (auto self = weak.lock()) self->getAppTypeListReply(reply, callBack);
  });
}

// On success the buffer and the stored defaults are written first, then the block runs, then the
// notification goes out, so both kinds of listener find the new categories. On failure the old
// categories stay, nothing is posted, and the block gets the raw reply.
void AppStoreManager::getAppTypeListReply(const Value& reply, const Block& callBack) {
  if (platform::boolValue(reply["ret"].asString())) {
    const Value items = reply["outputdata"]["items"];
    {
      std::lock_guard lock(dataMu_);
      appTypeBuffer_ = items;
    }
    auto& defaults = platform::UserDefaults::standard();
    defaults.setObject(AppTypeLocalDataArrayKey, items);  // null removes
    defaults.synchronize();
    if (callBack) callBack(items.isNull() ? Value::dict({{"ret", "1"}}) : Value::dict({{"ret", "1"}, {"data", items}}));
    platform::NotificationCenter::defaultCenter().post(AppStoreManagerAppTypeUpdateNotification, nullptr);
    return;
  }
  std::string reason;
  const Value& output = reply["outputdata"];
  if (!output.isNull()) {
    const Value& state = output["state"];
    // The state may be text or a number: "1" and 1 both select the offline text. A code other than
    // 0 or 1 leaves the reason empty, and the hint shows only its general part.
    const std::int64_t code =
        state.type() == Value::Type::kString ? platform::integerValue(state.asString()) : state.asInt();
    if (code == 0) reason = storeText("APPSTORE_NETWORK_EXCEPTION");
    if (code == 1) reason = storeText("APPSTORE_USER_OFFLINE");
  }
  showHintIfStoreShows(storeText("APPSTORE_FAIL_GET_APPTYPE") + reason);
  if (callBack) callBack(reply);
}

// ---- Icons ----

void AppStoreManager::getAppIconByInfo(const Value& info, Block callBack) {
  // Without a dictionary or an image name there is no key to wait under, so the call ends here and
  // the block is not called.
  if (info.isNull()) {
    ORV_NATIVE_LOG(1, "no icon dictionary");
    return;
  }
  const Value& imageName = info["imageName"];
  if (imageName.isNull()) {
    ORV_NATIVE_LOG(1, "the icon dictionary names no image");
    return;
  }
  const std::string name = appFieldText(imageName);
  {
    // The lock ends before the request is sent, because the reply handler takes mu_ itself.
    std::lock_guard lock(mu_);
    if (!pendingIcons_) pendingIcons_.emplace();
    auto found = pendingIcons_->find(name);
    // A request for this image is already out, so the block only joins its waiters. Three calls
    // for "a.png" before the reply send one request, and all three blocks get that one reply.
    if (found != pendingIcons_->end()) {
      if (callBack) found->second.push_back(std::move(callBack));
      return;
    }
    // The entry is made even without a block, since its presence is what marks the request as out.
    auto& waiting = (*pendingIcons_)[name];
    if (callBack) waiting.push_back(std::move(callBack));
  }
  shell::Params params;
  for (const auto& [key, value] : info.asDict()) params.emplace_back(key, appFieldText(value));
  std::weak_ptr<AppStoreManager> weak = weak_from_this();
  sendStoreRequest("mdm/mdm_getAppIcon", params, [weak, name, imageName](const Value& reply) {
    auto self = weak.lock();
    if (!self) return;
    // The record may be missing; the reply still goes to every waiting block. When it is found,
    // its counter goes up by one per reply, whether or not the reply reports success.
    const AppListModelPtr model = self->getModelByIcomName(imageName);
    if (model) model->setIconDownloadTime(model->iconDownloadTime() + 1);
    // The entry leaves the table before its blocks run, so a block asking
    // for the icon again sends a new request.
    std::vector<Block> blocks;
    {
      std::lock_guard lock(self->mu_);
      auto found = self->pendingIcons_->find(name);
      if (found != self->pendingIcons_->end()) {
        blocks = std::move(found->second);
        self->pendingIcons_->erase(found);
      }
    }
    // The blocks run outside mu_, so they may call back into the manager, and before the state is
    // set below.
    for (const auto& block : blocks) block(reply);
    self->setAppInstallStateByIdentifier(model ? model->identifier() : Value(),
                                         model ? model->iTunesStoreID() : Value(), 11);
  });
}

// ---- Category selection, details, pictures ----

AppStoreManager::AppList AppStoreManager::getCurAppList(const Value& type) const {
  AppList out;
  // Holding the snapshot keeps the loop valid if the catalogue is replaced during it.
  const AppListRef list = buffe();
  if (!list) return out;
  for (const auto& model : *list) {
    if (model->appType() == type) out.push_back(model);
  }
  return out;
}

void AppStoreManager::getAppDetails(const Value& dict, Block callBack) {
  // The simulated answer comes at once from the catalogue and carries only "data", without "ret".
  // With no catalogue or no matching packageURL the block is not called.
  if (shell::IOSSupport::config().simulatorData()) {
    const AppListRef list = buffe();
    if (!list) return;
    for (const auto& model : *list) {
      if (model->packageURL() == dict["packageURL"]) {
        if (callBack) callBack(Value::dict({{"data", appRecordValue(model)}}));
        return;
      }
    }
    return;
  }
  shell::Params params;
  for (const auto& [key, value] : dict.asDict()) params.emplace_back(key, appFieldText(value));
  std::weak_ptr<AppStoreManager> weak = weak_from_this();
  sendStoreRequest("mdm/mdm_displayDetailInfo", params, [weak, callBack = std::move(callBack)](const Value& reply) {
    auto self = weak.lock();
    if (!self) return;
    if (platform::boolValue(reply["ret"].asString())) {
      const Value& output = reply["outputdata"];
      if (callBack)
        callBack(output.isNull() ? Value::dict({{"ret", "1"}}) : Value::dict({{"ret", "1"}, {"data", output}}));
      return;
    }
    self->showHintIfStoreShows(storeText("APPSTORE_FAIL_GET_DETAIL"));
    // A failure reaches the block only as "ret" "0"; the rest of the reply is not passed on.
    if (callBack) callBack(Value::dict({{"ret", "0"}}));
  });
}

void AppStoreManager::getAppImgs(const Value& dict, Block callBack) {
  if (shell::IOSSupport::config().simulatorData()) {
    if (callBack) callBack(Value());
    return;
  }
  shell::Params params;
  for (const auto& [key, value] : dict.asDict()) params.emplace_back(key, appFieldText(value));
  // No weak pointer is needed, as the handler uses nothing of the manager. Unlike the details, a
  // successful reply is passed on whole, with its pictures still under the gateway's own keys.
  sendStoreRequest("mdm/mdm_displayDescriptionImage", params, [callBack = std::move(callBack)](const Value& reply) {
    if (!callBack) return;
    callBack(platform::boolValue(reply["ret"].asString()) ? reply : Value::dict({{"ret", "0"}}));
  });
}

}  // namespace orv::app
