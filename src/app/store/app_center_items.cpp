// The workspace home's items: the list built from the workspace data and
// the configuration's fixed apps, single adds and removes as apps are
// installed and uninstalled, and the install poll while MDM is off.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <utility>

#include "app/shell/config.h"
#include "app/shell/hook_log.h"
#include "app/shell/ios_support.h"
#include "app/shell/ports.h"
#include "app/store/app_center_model.h"
#include "app/store/app_center_view_controller.h"
#include "app/store/app_store_manager.h"
#include "app/store/store_names.h"
#include "app/store/store_values.h"
#include "platform/bundle.h"
#include "platform/device.h"
#include "platform/url_opener.h"
#include "platform/user_defaults.h"
#include "workbench/messages/msgcenter.h"
#include "workbench/policy/policy.h"

namespace orv::app {
namespace {

using platform::Value;

// One flag for the whole process, not one per controller: once a list has asked for the message
// counts, no later rebuild asks again.
std::atomic<bool> g_countThreadStarted{false};

bool canOpen(const std::string& url) { return platform::UrlOpener::shared().canOpenURL(url); }

// A name that is not a text, or is empty, gives null without asking the bundle. A name the bundle
// does not find gives null too, so the item's icon field ends up null rather than holding a bad
// path.
Value resourcePath(const Value& name) {
  if (name.type() != Value::Type::kString || name.asString().empty()) return Value();
  const auto path = platform::Bundle::main().pathForResource(name.asString(), "");
  return path ? Value(*path) : Value();
}

// Null means the catalogue has no record for the scheme. planMenu then falls back on the mail
// bundle id it holds.
Value packageOfScheme(const Value& scheme) {
  const AppListModelPtr model = AppStoreManager::sharedManager().getAppByCf(scheme);
  return model ? model->identifier() : Value();
}

Value languages() { return platform::UserDefaults::standard().arrayForKey("AppleLanguages"); }

bool nonEmptyText(const Value& v) { return !storeIsEmptyText(v); }

bool truthy(const Value& v) { return v.type() == Value::Type::kBool ? v.asBool() : storeReadsTrue(v); }

// The record a store notification carries by address.
AppListModelPtr recordOf(const platform::Notification& notification) {
  // The cast cannot check the type, so whoever posts must pass the address of an AppListModelPtr.
  // The copy returned shares ownership, so the record stays alive while the handler works on it.
  const auto* model = static_cast<const AppListModelPtr*>(notification.object);
  return model ? *model : nullptr;
}

}  // namespace

bool AppCenterViewController::countThreadStarted() { return g_countThreadStarted.load(); }

// Null when the configuration has no dictionary. Callers test the result with nonEmptyText before
// comparing, so that a record without a scheme is not taken for the mail app just because both are
// missing.
Value AppCenterViewController::mailScheme() const {
  const Value info = shell::IOSSupport::config().pelmoraInfo();
  return info.type() == Value::Type::kDict ? info[kPelmoraUrlSchemesKey] : Value();
}

std::shared_ptr<MenuItem> AppCenterViewController::makeItem(const Value& fields, const Value& serviceType) const {
  auto item = MenuItem::init();
  item->conifgDataByDict(fields);
  item->setServiceType(serviceType);
  return item;
}

void AppCenterViewController::setGridItems() {
  if (_appMenuView) _appMenuView->setMenuItems(_appData);
}

// Rebuilds the whole list when the data's fingerprint has changed. Only the data counts: a changed
// configuration with the same data does not rebuild. Null data has a fingerprint of its own, so it
// is built once too and still shows the fixed apps and the add entry.
void AppCenterViewController::updataMenuByDatas(const Value& datas) {
  const std::string fingerprint = appcenter::menuDatasFingerprint(datas);
  if (_menuDatasSHA256 && *_menuDatasSHA256 == fingerprint) {
    // The same list: the grid stays, but the core asks again once it has
    // fetched the web apps' icons, which the icons shown without theirs
    // read now.
    if (_appMenuView && _appMenuView->menuItems()) {
      for (const auto& item : *_appMenuView->menuItems()) item->reloadMissingPicture();
    }
    return;
  }
  _menuDatasSHA256 = fingerprint;
  _isDataLoad = !datas.isNull();

  const auto& config = shell::IOSSupport::config();
  appcenter::MenuInputs in;
  in.data = datas;
  in.customApps = config.customAppsInWorkShop();
  in.hideTable = config.appHideInWorkShop();
  in.showAddButton = config.showAddButtonInAppCenter();
  in.mailScheme = mailScheme();
  // The mail bundle id goes in here and comes back in the plan, so a later list that lacks the
  // mail entry keeps the id found earlier.
  in.pelmoraBundleID = _pelmoraBundleID;
  in.addAppName = platform::Bundle::main().localizedString("ADD_APP");
  in.languages = languages();
  in.canOpen = canOpen;
  in.packageOfScheme = packageOfScheme;
  in.resourcePath = resourcePath;
  const appcenter::MenuPlan plan = appcenter::planMenu(in);
  _pelmoraBundleID = plan.pelmoraBundleID;

  // The items go into a new vector that then replaces the old one. A holder of the former list
  // does not see it change halfway through the rebuild.
  auto items = std::make_shared<Items>();
  for (const auto& entry : plan.entries) {
    // Gateway dictionaries are read as they came, and the plan's service type is not applied to
    // them. Fixed apps and the add entry get theirs from the plan.
    items->push_back(entry.kind == appcenter::MenuEntryKind::kGateway ? MenuItem::getModelByData(entry.data)
                                                                      : makeItem(entry.data, entry.serviceType));
  }
  _appData = std::move(items);
  setGridItems();
  // The items are new objects, so the badge update has to come after they are in _appData.
  updateAppOrWebBadge(nullptr);
  // The exchange runs only when counts are wanted. A first list with native items alone therefore
  // leaves the flag unset, and a later list with a web item can still start the thread.
  if (plan.wantsCounts && !g_countThreadStarted.exchange(true)) Mavlen_API_RequestMsgNum_Forall_Thread();
}

void AppCenterViewController::updateMenuViews(const platform::Notification& notification) {
  auto& manager = AppStoreManager::sharedManager();
  if (!shell::ports::loginFlow()->offlinelogin()) {
    // Without an offline login, a missing or empty catalogue is asked for here with no callback.
    // The menu below is built from the notification in either case.
    const AppStoreManager::AppListRef catalogue = manager.buffe();
    if (!catalogue || catalogue->empty()) manager.getAppListAndCallBack(nullptr);
  }
  updataMenuByDatas(notification.userInfo["object"]);
}

// An installed app takes one of three ways: the mail app brings in its configured fixed entries at
// the front, an item already listed is updated in place, and anything else becomes a new item.
// Only the paths that reach the end hand the list to the grid and look at the poll.
void AppCenterViewController::addItemForAppCenter(const platform::Notification& notification) {
  const AppListModelPtr model = recordOf(notification);
  const Value scheme = model ? model->cfbundleurlschemes() : Value();
  if (!model || scheme.isNull()) {
    ORV_NATIVE_LOG(4, "a workspace add without a record or a URL scheme: ignored");
    return;
  }
  if (!_appData) _appData = std::make_shared<Items>();
  auto& list = *_appData;
  const auto& config = shell::IOSSupport::config();
  const Value customApps = config.customAppsInWorkShop();
  const Value mail = mailScheme();
  if (nonEmptyText(mail) && scheme == mail) {
    Items fixed;
    if (customApps.type() == Value::Type::kArray) {
      for (const Value& app : customApps.asArray()) {
        // Picks the entries planMenu leaves out until the mail app is installed: "show" off and
        // "showAfterInstalled" on.
        if (truthy(app["show"]) || !truthy(app["showAfterInstalled"]) || app["path"] != scheme) continue;
        const std::string name = getAppNameForCustomApp(appFieldText(app["name"]));
        // The name is compared in its language form, the form the listed items carry, so a second
        // notification for the same app adds nothing.
        const bool shown =
            std::any_of(list.begin(), list.end(), [&](const auto& i) { return i->name() == Value(name); });
        if (shown) continue;
        appcenter::MenuInputs in;
        in.resourcePath = resourcePath;
        // fixedAppFields reads only resourcePath from the inputs, so the rest can stay at their
        // defaults.
        fixed.push_back(
            makeItem(appcenter::fixedAppFields(app, name, packageOfScheme(app["path"]), in), app["serviceType"]));
      }
    }
    list.insert(list.begin(), fixed.begin(), fixed.end());
  } else {
    if (hideAppInWorkShopByPackageName(model->identifier()) || appcenter::fixedAppShownWithPath(customApps, scheme)) {
      return;
    }
    const Value identifier = model->identifier();
    for (const auto& item : list) {
      // Both names must be non-empty, or two missing ones would count as the same app.
      if (nonEmptyText(item->packageName()) && nonEmptyText(identifier) && item->packageName() == identifier) {
        Value icon = model->gatewayIconURL();
        if (icon.isNull()) icon = model->iconURL();
        item->setIcon(icon);
        item->setName(model->appName());
        // An item whose path is its package name keeps that path; any other takes the record's
        // scheme.
        if (item->path() != item->packageName()) item->setPath(scheme);
        item->setInstalling(false);
        // The list itself has not changed, so the grid is not set again. A running poll finds the
        // cleared flag at its next tick and stops by itself.
        return;
      }
      if (!item->path().isNull() && item->path() == scheme) {
        item->setInstalling(false);
        return;
      }
    }
    auto item = MenuItem::getModelByData(appRecordValue(model));
    // The add entry is last and must stay there. With four items it sits at index 3; the new item
    // is inserted at 3 and the add entry moves to 4. An empty list takes offset 0 instead of -1.
    if (config.showAddButtonInAppCenter()) {
      list.insert(list.begin() + (list.empty() ? 0 : static_cast<long>(list.size()) - 1), item);
    } else {
      list.push_back(item);
    }
  }
  setGridItems();
  if (Mavlen_API_GetMdmEnablePolicy() != 0 &&
      platform::Device::current().profile().model.find("Simulator") == std::string::npos) {
    // This must follow the insertion, because checkTimer starts a poll only if it finds an
    // installing item in the list.
    checkTimer();
  }
}

void AppCenterViewController::removeItemForAppCenter(const platform::Notification& notification) {
  const AppListModelPtr model = recordOf(notification);
  if (!model) {
    ORV_NATIVE_LOG(4, "a workspace removal without a record: ignored");
    return;
  }
  if (!_appData) return;
  auto& list = *_appData;
  const Value identifier = model->identifier();
  const Value scheme = model->cfbundleurlschemes();
  // An item matches when its path equals the record's identifier or its scheme. Empty values on
  // the record's side never match.
  const auto matches = [&](const std::shared_ptr<MenuItem>& item) {
    if (item->path().isNull()) return false;
    return (nonEmptyText(identifier) && identifier == item->path()) || (nonEmptyText(scheme) && scheme == item->path());
  };
  const Value customApps = shell::IOSSupport::config().customAppsInWorkShop();
  const Value mail = mailScheme();
  if (nonEmptyText(mail) && scheme == mail) {
    Items gone;
    for (const auto& item : list) {
      if (!matches(item) || customApps.type() != Value::Type::kArray) continue;
      const bool configured =
          std::any_of(customApps.asArray().begin(), customApps.asArray().end(),
                      [&](const Value& app) { return !truthy(app["show"]) && app["name"] == item->name(); });
      if (configured) gone.push_back(item);
    }
    if (gone.empty()) return;
    // Erases by pointer, so only the collected items go. The vector `gone` keeps them alive until
    // the view has been told.
    std::erase_if(list, [&](const auto& i) { return std::find(gone.begin(), gone.end(), i) != gone.end(); });
    if (_appMenuView) _appMenuView->removeMenuItems(gone);
    return;
  }
  // A fixed app configured with "show" on stays in the workspace even after its app is
  // uninstalled.
  if (appcenter::fixedAppShownWithPath(customApps, scheme)) return;
  const auto found = std::find_if(list.begin(), list.end(), matches);
  if (found == list.end()) return;
  // The pointer is copied first: erasing invalidates `found`, and the view still needs the item.
  const auto item = *found;
  list.erase(found);
  if (_appMenuView) _appMenuView->removeMenuItem(item);
}

bool AppCenterViewController::hideAppInWorkShopByPackageName(const Value& packageName) const {
  return appcenter::hidesPackage(packageName, shell::IOSSupport::config().appHideInWorkShop());
}

std::string AppCenterViewController::getAppNameForCustomApp(const std::string& name) const {
  return appcenter::appNameForCustomApp(name, languages());
}

void AppCenterViewController::checkTimer() {
  const bool installing =
      _appData && std::any_of(_appData->begin(), _appData->end(), [](const auto& i) { return i->isInstalling(); });
  auto& queue = platform::MainQueue::shared();
  // One poll at a time: a held one is cancelled before another starts.
  if (_installTimer != 0) {
    queue.cancel(_installTimer);
    _installTimer = 0;
  }
  if (!installing) return;
  // The timer holds only a weak pointer, so a waiting install does not keep the controller alive,
  // and a late tick does nothing.
  std::weak_ptr<AppCenterViewController> weak = weakSelf_;
  _installTimer = queue.addTimer(
      std::chrono::milliseconds(2000), true,
      [weak] {
        if (auto self = weak.lock()) self->checkIngInstallApp();
      },
      this, "AppCenterViewController.installTimer");
}

void AppCenterViewController::checkIngInstallApp() {
  int waiting = 0;
  if (_appData) {
    for (const auto& item : *_appData) {
      if (!item->isInstalling()) continue;
      if (canOpen(appcenter::schemeUrl(item->path()))) {
        item->setInstalling(false);
      } else {
        ++waiting;
      }
    }
  }
  // A missing or empty list also counts as nothing waiting and ends the poll.
  if (waiting == 0 && _installTimer != 0) {
    platform::MainQueue::shared().cancel(_installTimer);
    _installTimer = 0;
  }
}

void AppCenterViewController::appStoreManageUpdateRecommendApp(const platform::Notification& notification) {
  // The tag shows while the notification carries user info and hides when it carries none.
  if (_appUpdateTag) _appUpdateTag->setHidden(notification.userInfo.isNull());
}

}  // namespace orv::app
