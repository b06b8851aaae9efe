// The catalogue: the one app-list request in flight, its waiting blocks and
// the rebuild of the catalogue from a successful reply.
#include <utility>

#include "app/shell/config.h"
#include "app/shell/hook_log.h"
#include "app/shell/ios_support.h"
#include "app/store/app_store_manager.h"
#include "app/store/store_names.h"
#include "app/store/store_request.h"
#include "app/store/store_values.h"
#include "platform/bundle.h"
#include "platform/main_queue.h"
#include "platform/text.h"
#include "platform/user_defaults.h"
#include "workbench/login/session.h"
#include "workbench/policy/policy.h"

namespace orv::app {
namespace {

using platform::Value;

}  // namespace

void AppStoreManager::getAppListAndCallBack(Block callBack) {
  auto& main = platform::MainQueue::shared();
  // The searches ask from a worker after their delay: the request, its
  // notifications and the observers' view work belong on main.
  if (!main.isMainThread()) {
    std::weak_ptr<AppStoreManager> weak = weak_from_this();
    main.post(
        [weak, callBack = std::move(callBack)]() mutable {
          if (auto self = weak.lock()) self->getAppListAndCallBack(std::move(callBack));
        },
        this);
    return;
  }
  {
    std::lock_guard lock(mu_);
    if (!applistCallBack_) applistCallBack_.emplace();
    if (callBack) applistCallBack_->push_back(std::move(callBack));
    if (appListIsRequsting_) return;  // the reply already awaited answers it
  }
  platform::NotificationCenter::defaultCenter().post(AppStoreManagerBeginUpdateApplistNotification, nullptr);
  {
    std::lock_guard lock(mu_);
    appListIsRequsting_ = true;
  }
  std::weak_ptr<AppStoreManager> weak = weak_from_this();
  sendStoreRequest("mdm/mdm_getAppList", {{"appType", "all"}, {"nameFilter", ""}, {"startIndex", "1"}},
                   [weak](const Value& reply) {
                     if (auto self = weak.lock()) self->appListReply(reply);
                   });
}

void AppStoreManager::appListReply(const Value& reply) {
  if (storeReadsTrue(reply["ret"])) rebuildCatalogue(reply);
  // The count is read before each call: a block that asks again from
  // inside its call has its new block answered in this pass, with this
  // reply, and sends nothing (the request flag is still set).
  for (std::size_t i = 0;; ++i) {
    Block block;
    {
      std::lock_guard lock(mu_);
      if (!applistCallBack_ || i >= applistCallBack_->size()) {
        if (applistCallBack_) applistCallBack_->clear();
        appListIsRequsting_ = false;
        break;
      }
      block = (*applistCallBack_)[i];
    }
    block(reply);
  }
  platform::NotificationCenter::defaultCenter().post(AppStoreManagerEndUpdateApplistNotification, nullptr);
}

void AppStoreManager::rebuildCatalogue(const Value& reply) {
  ++refreshAppFlag_;
  const Value items = reply["outputdata"]["items"];
  auto fresh = std::make_shared<AppList>();

  // The sibling mail app, when the core converted the older mail module's
  // data and the app is not on the device.
  Value mailPackage;
  if (Mavlen_Pelmora_GetMailFlag() == 1) {
    const Value info = shell::IOSSupport::config().pelmoraInfo();
    if (!info.isNull()) {
      const Value& scheme = info[kPelmoraUrlSchemesKey];
      const Value& identifier = info[kPelmoraUrlIdentifierKey];
      if (!canOpenAppByUrlScheme(scheme) && identifier.type() == Value::Type::kString &&
          !identifier.asString().empty()) {
        mailPackage = identifier;
      }
    }
  }

  auto& defaults = platform::UserDefaults::standard();
  const Value stored = defaults.dictionaryForKey(kIdentifierUrlSchemeDictionaryKey);
  const bool mapIsNew = stored.isNull();
  Value::Dict schemes = stored.isNull() ? Value::Dict{} : stored.asDict();

  const bool mdmOn = Mavlen_API_GetMdmEnablePolicy() == 0;
  const std::string own = platform::Bundle::main().bundleIdentifier();

  for (const Value& item : items.asArray()) {
    if (!mdmOn && storeReadsTrue(item["isMDMInstall"])) continue;  // installable only through MDM
    AppListModelPtr model = AppListModel::getModelByDictionary(item);
    if (!model) continue;
    // An unchanged app keeps its held object, with its local state and flags.
    if (AppListModelPtr held = getModelFromAppListByPackageName(model->identifier());
        held && held->SHA256() == model->SHA256()) {
      model = held;
    }
    const Value identifier = model->identifier();
    if (identifier.type() == Value::Type::kString && identifier.asString() == own) {
      ORV_NATIVE_LOG(1, "the catalogue lists the client itself (%s): left out", own.c_str());
      continue;
    }
    const Value state = model->state();
    if (!model->isSync()) {
      if (state == Value("update")) {
        model->setState(Value("installed"));
      } else if (state == Value("caninstall")) {
        continue;
      }
    }
    const Value scheme = model->cfbundleurlschemes();
    if (!identifier.isNull() && !scheme.isNull()) schemes[appFieldText(scheme)] = identifier;
    model = changeAppShouldChangeToUpdate(model);
    fresh->push_back(model);
    if (!mailPackage.isNull() && mailPackage == identifier) {
      installSoftware(model, nullptr);
      mailPackage = Value();
      Mavlen_Pelmora_SetMailFlag(0);
    }
  }

  if (!schemes.empty()) {
    defaults.setObject(kIdentifierUrlSchemeDictionaryKey, Value(std::move(schemes)));
    defaults.synchronize();
    if (mapIsNew) getAppStoreAndCallBack(nullptr);
  }
  setBuffe(fresh);
  if (!appShouldChangeToUpdatePackageName_.isNull() && items.count() > 0) {
    addPackageNameForUpdate(appShouldChangeToUpdatePackageName_, false);
  }
  checkUpdateAppNum();
  checkRecommendData();
  auto& centre = platform::NotificationCenter::defaultCenter();
  centre.post(kAppStoreUpdateAppListNotification, nullptr);
  const Value workspace = appCenterBuffer();
  if (!reloadAppCenter_ && !workspace.isNull()) {
    centre.post(kAppCenterShouldUpdataMenuViews, nullptr, Value::dict({{"object", workspace}}));
    reloadAppCenter_ = true;
  }
  getInstalledAndCallBack(nullptr);
  handlCustomRunByThirdApp();
}

}  // namespace orv::app
