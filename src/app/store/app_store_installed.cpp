// The apps on the device: the installed list completed from the catalogue,
// the install-type table, the update list and its badge, and the
// foreground re-check of installed apps whose scheme no longer opens. The
// two background passes work on the catalogue snapshot they took at their
// start and read records under the records' own locks.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>

#include "app/shell/hook_log.h"
#include "app/shell/ios_support.h"
#include "app/store/app_store_manager.h"
#include "app/store/store_names.h"
#include "app/store/store_request.h"
#include "app/store/store_values.h"
#include "platform/bundle.h"
#include "platform/device.h"
#include "platform/main_queue.h"
#include "platform/notification_center.h"
#include "platform/runtime.h"
#include "platform/threads.h"
#include "platform/url_opener.h"
#include "platform/user_defaults.h"
#include "workbench/policy/policy.h"

namespace orv::app {
namespace {

using platform::Value;

// A field that reads 0 as a number: missing, "0" or not a number.
bool readsZero(const Value& v) {
  // strtod reads the leading number and ignores the rest: "2.10.3" reads as 2.1 and so counts as a
  // reported version, while a text that starts with no number reads as 0.
  if (v.type() == Value::Type::kString) return std::strtod(v.asString().c_str(), nullptr) == 0.0;
  return !v.isNumber() || v.asDouble() == 0.0;
}

// Shared by getUpdateAppList and checkUpdateAppNum, so that the list and the badge count the same
// records.
bool updatable(const AppListModel& model) { return model.isSync() && model.state() == Value("update"); }

// The count goes as text inside a one-item array: for "3" the single item holds the shop's path
// and num "3".
Value badge(const char* num) {
  return Value::dict({{"object", Value::array({Value::dict({{"path", kAppShopPath}, {"num", num}})})}});
}

// The scheme test off main: through the opener taken on main ("://" added
// unless present).
bool opens(platform::UrlOpener& opener, const Value& scheme) {
  if (scheme.type() != Value::Type::kString) return false;
  const std::string& text = scheme.asString();
  return opener.canOpenURL(text.find("://") != std::string::npos ? text : text + "://");
}

}  // namespace

bool AppStoreManager::onSimulator() {
  return platform::Device::current().profile().model.find("Simulator") != std::string::npos;
}

void AppStoreManager::setInstalledBuffer(AppListRef list) {
  // The lock covers only the exchange of the reference. Lists are built first and handed over
  // complete, and a reader keeps the list it already took.
  std::lock_guard lock(dataMu_);
  installedBuffer_ = std::move(list);
}

void AppStoreManager::postInstalledList() {
  // Observers get the address of this local reference, which is good only during the post; one
  // that wants the list later has to copy the reference. Set the new list first, since the buffer
  // is read here.
  AppListRef installed = installedBuffer();
  platform::NotificationCenter::defaultCenter().post(kAppStoreUpdateInstalledAppList, &installed);
}

// ---- The installed list ----

void AppStoreManager::getInstalledAndCallBack(Block callBack) {
  if (const auto policy = Mavlen_API_GetMdmEnablePolicy(); policy != 0) {
    ORV_NATIVE_LOG(4, "MDM is off by the gateway policy (%d): no installed list", static_cast<int>(policy));
    // Success without a "data" entry: with MDM off the caller is answered, but the held list is
    // neither changed nor posted.
    if (callBack) callBack(Value::dict({{"ret", "1"}}));
    return;
  }
  if (onSimulator()) {
    auto list = std::make_shared<AppList>();
    if (const AppListRef catalogue = buffe()) {
      for (const auto& model : *catalogue) {
        const Value state = model->state();
        // On a simulator the catalogue's own states stand for the device. The list gets copies,
        // not the catalogue's records, and is empty when there is no catalogue.
        if (state == Value("installed") || state == Value("update")) list->push_back(model->copyWithZone());
      }
    }
    setInstalledBuffer(list);
    postInstalledList();
    if (callBack) callBack(Value::dict({{"ret", "1"}, {"data", appListValue(installedBuffer())}}));
    return;
  }
  ORV_NATIVE_LOG(3, "asking for the installed apps");
  std::weak_ptr<AppStoreManager> weak = weak_from_this();
  sendStoreRequest("mdm/mdm_alreadyInstalled", {}, [weak, callBack = std::move(callBack)](const Value& reply) {
    if (auto self = weak.lock()) self->installedReply(reply, callBack);
  });
}

void AppStoreManager::installedReply(const Value& reply, const Block& callBack) {
  // A failed fetch leaves the held list as it was and posts nothing.
  if (!storeReadsTrue(reply["ret"])) {
    ORV_NATIVE_LOG(3, "the installed apps could not be fetched: %s", reply.description().c_str());
    showHintIfStoreShows(platform::Bundle::main().localizedString("APPSTORE_FAIL_GET_INSTALLED"));
    return;
  }
  auto list = std::make_shared<AppList>();
  // The first accepted report of each identifier, kept so that a later report of the same app can
  // correct it instead of adding a second row.
  std::map<std::string, AppListModelPtr> seen;
  for (const Value& item : reply["outputdata"]["items"].asArray()) {
    const AppListModelPtr model = AppListModel::getModelByDictionary(item);
    if (!model) continue;
    const std::string key = appFieldText(model->identifier());
    if (auto first = seen.find(key); first != seen.end()) {
      // A second report of the same app: the larger size stays.
      const std::string held = appFieldText(first->second->appSize());
      const std::string now = appFieldText(model->appSize());
      // The sizes are compared as texts by the version comparison, below zero meaning that the
      // held one is smaller. The held record is the one that may already be in the list, so the
      // new size shows there too.
      if (shell::IOSSupport::compareVersion(held.c_str(), now.c_str()) < 0) first->second->setAppSize(model->appSize());
      continue;
    }
    if (isLocalApp(model)) {
      ORV_NATIVE_LOG(4, "installed app %s is not in the catalogue", key.c_str());
      continue;
    }
    seen.emplace(key, model);
    const Value scheme = model->cfbundleurlschemes();
    // A scheme that does not open means the app is not really there, whatever the engine reports.
    // The test is made with the reported scheme and, below, with the catalogue's; an app without a
    // scheme cannot be tested and passes.
    if (isNotNullForParam(scheme) && !canOpenAppByUrlScheme(scheme)) continue;
    const AppListModelPtr held = getModelFromAppListByPackageName(model->identifier());
    if (!held) continue;
    const Value heldScheme = held->cfbundleurlschemes();
    if (isNotNullForParam(heldScheme) && !canOpenAppByUrlScheme(heldScheme)) continue;
    // Name and state are taken from the catalogue in every case, version and size only where the
    // report reads as zero. A report with version "0" and size "35" gets the catalogue's version
    // and keeps its 35.
    model->setAppName(held->appName());
    model->setState(held->state());
    if (readsZero(model->appVersion())) {
      ORV_NATIVE_LOG(4, "installed app %s reports no version: the catalogue's", key.c_str());
      model->setAppVersion(held->appVersion());
    }
    if (readsZero(model->appSize())) model->setAppSize(held->appSize());
    const Value heldIcon = held->iconURL();
    const Value ownIcon = model->iconURL();
    // The catalogue's icon wins whenever it has one that differs; a null icon there leaves the
    // reported one in place.
    if (!heldIcon.isNull() && heldIcon != (ownIcon.isNull() ? Value("") : ownIcon)) model->setIconURL(heldIcon);
    list->push_back(model);
    // Marks the scheme as installed in the stored table; onUninstallByPackageName sets it back to
    // 0.
    if (isNotNullForParam(heldScheme)) updataAppInstalllTypeByPath(heldScheme, 1);
  }
  setInstalledBuffer(list);
  postInstalledList();
  ORV_NATIVE_LOG(3, "installed apps: %zu", list->size());
  if (callBack) callBack(Value::dict({{"ret", "1"}, {"data", appListValue(installedBuffer())}}));
}

bool AppStoreManager::isLocalApp(const AppListModelPtr& model) const {
  if (!model) {
    ORV_NATIVE_LOG(4, "isLocalApp: no record");
    return false;
  }
  // Local means on the device but unknown to the catalogue. A missing record is answered with
  // false above, so false alone does not prove that the catalogue has the app.
  return getModelFromAppListByPackageName(model->identifier()) == nullptr;
}

void AppStoreManager::updataAppInstalllTypeByPath(const Value& scheme, int installType) {
  auto& defaults = platform::UserDefaults::standard();
  // The whole table is read, changed and written back for one scheme. Two calls running at once
  // could lose one of the entries, so calls have to stay on one thread.
  const Value stored = defaults.dictionaryForKey(appInstallTypeDictionaryKey);
  Value::Dict table = stored.isNull() ? Value::Dict{} : stored.asDict();
  table[appFieldText(scheme)] = Value(installType);
  defaults.setObject(appInstallTypeDictionaryKey, Value(std::move(table)));
  defaults.synchronize();
}

// ---- The update count ----

std::optional<AppStoreManager::AppList> AppStoreManager::getUpdateAppList() {
  const AppListRef catalogue = buffe();
  // No value means that there is no catalogue yet, and no badge is posted. An empty list means
  // that nothing waits, and that posts "0", which replaces an earlier count.
  if (!catalogue) return std::nullopt;
  AppList out;
  for (const auto& model : *catalogue) {
    if (updatable(*model)) out.push_back(model);
  }
  // Sixteen characters hold any 32-bit count: ten digits at most, a sign and the closing zero.
  char num[16];
  std::snprintf(num, sizeof num, "%u", static_cast<unsigned>(out.size()));
  platform::NotificationCenter::defaultCenter().post(kMMReceiveTabMenuNumNotificaton, nullptr, badge(num));
  return out;
}

// Counts as getUpdateAppList does, but away from main and without returning the records. The
// captured reference keeps this catalogue alive even if a new one arrives during the pass.
void AppStoreManager::checkUpdateAppNum() {
  const AppListRef catalogue = buffe();
  if (!catalogue) return;
  auto& main = platform::MainQueue::shared();
  std::weak_ptr<AppStoreManager> weak = weak_from_this();
  // Only a tag for the queue, to know whose posts these are. The background pass must not read
  // through it, as the manager may be gone; it goes through the weak reference instead.
  const void* owner = this;
  platform::BackgroundQueue::global().dispatch([catalogue, &main, weak, owner] {
    int count = 0;
    for (const auto& model : *catalogue) {
      if (!updatable(*model)) continue;
      ORV_NATIVE_LOG(4, "update waiting: %s", appFieldText(model->identifier()).c_str());
      ++count;
    }
    char num[16];
    std::snprintf(num, sizeof num, "%d", count);
    // Held through the post: a manager going now cancels its posts after
    // this one is queued, so none outlives it.
    const auto self = weak.lock();
    if (!self) return;
    // The text is copied into the post because the character buffer ends with the background pass,
    // possibly before main gets to run this.
    main.post(
        [weak, text = std::string(num)] {
          if (!weak.lock()) return;
          platform::NotificationCenter::defaultCenter().post(kMMReceiveTabMenuNumNotificaton, nullptr,
                                                             badge(text.c_str()));
        },
        owner);
  });
}

// ---- The foreground re-check ----

void AppStoreManager::UIApplicationWillEnterForeground(const platform::Notification&) {
  const AppListRef catalogue = buffe();
  auto& main = platform::MainQueue::shared();
  // Fetched here, on main, and passed by reference into the background pass, which uses it for
  // each scheme.
  auto& opener = platform::Runtime::current().urlOpener();
  std::weak_ptr<AppStoreManager> weak = weak_from_this();
  const void* owner = this;
  platform::BackgroundQueue::global().dispatch([catalogue, &main, &opener, weak, owner] {
    ORV_NATIVE_LOG(4, "foreground: re-checking the installed apps");
    if (!catalogue) return;
    for (const auto& model : *catalogue) {
      const Value scheme = model->cfbundleurlschemes();
      // Four reasons to leave a record alone: no scheme to test, a scheme that opens, an install
      // still running, which may not open yet, or a state other than "installed". A record in
      // state "update" is therefore not reported as gone.
      if (!isNotNullForParam(scheme) || opens(opener, scheme) || model->installing() ||
          model->state() != Value("installed"))
        continue;
      const Value identifier = model->identifier();
      ORV_NATIVE_LOG(4, "foreground: %s no longer opens", appFieldText(identifier).c_str());
      const auto self = weak.lock();  // held through the post, as the recount
      if (!self) return;
      // Each app found missing gets a post of its own. The pass itself changes no list or state;
      // that is left to onUninstallByPackageName on main.
      main.post(
          [weak, identifier] {
            if (auto self = weak.lock()) self->onUninstallByPackageName(identifier);
          },
          owner);
    }
  });
}

}  // namespace orv::app
