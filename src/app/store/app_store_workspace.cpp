// The workspace items: the fetch and its device filter, the single adds and
// removes the workspace home shows, the core's local app list, the default
// entries; and the look-ups over the catalogue and the installed list.
#include <algorithm>
#include <cctype>
#include <string>
#include <utility>
#include <vector>

#include "app/kit/hint_view.h"
#include "app/shell/config.h"
#include "app/shell/ios_support.h"
#include "app/shell/ports.h"
#include "app/store/app_store_manager.h"
#include "app/store/store_names.h"
#include "app/store/store_request.h"
#include "app/store/store_values.h"
#include "platform/bundle.h"
#include "platform/device.h"
#include "platform/runtime.h"
#include "platform/text.h"
#include "platform/url_opener.h"
#include "platform/user_defaults.h"
#include "workbench/policy/policy.h"

namespace orv::app {
namespace {

using platform::Value;

// The unsigned char parameter matters: std::tolower is undefined for the negative values that
// bytes above 127 have where char is signed.
std::string lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// A request parameter: a text as it is, nothing as the empty text, another
// kind by its printed form.
std::string paramText(const Value& v) { return v.isNull() ? std::string() : appFieldText(v); }

// The workspace table of one fetch: items by path, in the order their paths
// first entered; a replacement keeps the position.
class PathTable {
 public:
  bool has(const Value& path) const { return find(path) != items_.end(); }
  // With A and B in the table, putting an item with A's path gives the new A, then B;
  // putIfAbsent() would leave both as they were.
  void put(const Value& item) {
    auto found = find(item["path"]);
    if (found != items_.end()) {
      *found = item;
    } else {
      items_.push_back(item);
    }
  }
  void putIfAbsent(const Value& item) {
    if (!has(item["path"])) items_.push_back(item);
  }
  // Handed out by mutable reference so that appStoreReply() can move the items out once the table
  // is complete.
  Value::Array& items() { return items_; }

 private:
  Value::Array::iterator find(const Value& path) {
    return std::find_if(items_.begin(), items_.end(), [&](const Value& i) { return i["path"] == path; });
  }
  Value::Array::const_iterator find(const Value& path) const {
    return std::find_if(items_.begin(), items_.end(), [&](const Value& i) { return i["path"] == path; });
  }
  Value::Array items_;
};

// The device name the items' device types are compared with.
std::string deviceName() {
  std::string name = lowered(platform::Device::current().profile().model);
  // An iPod counts as an iPhone: "iPod7,1" is lowered to "ipod7,1" and then replaced whole by
  // "iphone", so items meant for iPhones match it.
  if (platform::contains(name, "ipod")) name = "iphone";
  return name;
}

}  // namespace

// The type has to be present as well as read as 0, so an item that names no type is not taken for
// a native one.
bool AppStoreManager::isNativeItem(const Value& item) {
  const Value& type = item["type"];
  return !type.isNull() && storeIntegerOf(type) == 0;
}

// Text that spells "null" is refused like a missing value. The comparison is case-sensitive, so
// "NULL" passes.
bool AppStoreManager::isNotNullForParam(const Value& param) {
  return param.type() == Value::Type::kString && !param.asString().empty() && param.asString() != "null";
}

bool AppStoreManager::canOpenAppByUrlScheme(const Value& scheme) const {
  if (scheme.type() != Value::Type::kString) return false;
  const std::string& text = scheme.asString();
  const std::string url = text.find("://") != std::string::npos ? text : text + "://";
  return platform::Runtime::current().urlOpener().canOpenURL(url);
}

// ---- The workspace fetch ----

void AppStoreManager::getAppStoreAndCallBack(Block callBack) {
  std::weak_ptr<AppStoreManager> weak = weak_from_this();
  sendStoreRequest("mdm/mdm_getAppStore", {}, [weak, callBack = std::move(callBack)](const Value& reply) {
    if (auto self = weak.lock()) self->appStoreReply(reply, callBack);
  });
}

// A failed reply shows the hint, leaves the workspace as it was and does not call the block. A
// successful one is filtered in two passes: the first settles items by flag and device type, the
// second decides those set aside. Then the buffer is filled and announced.
void AppStoreManager::appStoreReply(const Value& reply, const Block& callBack) {
  if (!storeReadsTrue(reply["ret"])) {
    HintView::showUnLockViewWithTitle(platform::Bundle::main().localizedString("APPSTORE_FAIL_GET_APP"), 2.0);
    return;
  }
  const Value& output = reply["outputdata"];
  const Value items = output["items"];
  const std::int64_t iPhoneAppEnable = storeIntegerOf(output["iPhoneAppEnable"]);
  {
    std::lock_guard lock(dataMu_);
    // addAppInfoForAppCenterBuffer() appends, so without this reset a second fetch would list the
    // items twice. The empty array also differs from null, which means not fetched.
    appCenterBuffer_ = Value(Value::Array{});
  }
  const std::string device = deviceName();
  PathTable table;
  Value::Array setAside;
  for (const Value& item : items.asArray()) {
    // Items with another flag skip the device test and replace an earlier item of the same path.
    if (storeIntegerOf(item["flag"]) != 1) {
      table.put(item);
      continue;
    }
    const Value& type = item["devicetype"];
    const std::string kind = type.type() == Value::Type::kString ? lowered(type.asString()) : std::string();
    // The test for empty text is needed because every device name contains the empty text. On
    // "iphone12,1" the kind "iphone" matches.
    if (!kind.empty() && platform::contains(device, kind)) {
      table.put(item);
    } else if (kind == "all") {
      // An "all" item never displaces another, while a device match does, so the specific item
      // wins in either order: "all" then "iphone" ends with the iPhone item, and so does "iphone"
      // then "all".
      table.putIfAbsent(item);
    } else if (kind == "(null)" || (item.contains("devicetype") && type.isNull())) {
      // A devicetype that is present but null counts as no restriction. An item without the key
      // goes to the set-aside list instead.
      table.put(item);
    } else {
      setAside.push_back(item);
    }
  }
  const bool pad = platform::Device::current().userInterfaceIdiom() == platform::Idiom::kPad;
  // This pass waits until all other items are placed, so a set-aside item cannot take a path from
  // them. Among set-aside items of one path, the first accepted stays.
  for (const Value& item : setAside) {
    const Value& path = item["path"];
    if (table.has(path)) continue;
    // An iPad item on an iPhone gets in only if the system opens its scheme. On an iPad,
    // iPhoneAppEnable 1 lets in the rest without that test.
    if (canOpenAppByUrlScheme(path) || (pad && iPhoneAppEnable == 1)) table.put(item);
  }
  if (!table.items().empty()) addAppInfoForAppCenterBuffer(Value(std::move(table.items())));
  const Value workspace = appCenterBuffer();
  platform::NotificationCenter::defaultCenter().post(kAppCenterShouldUpdataMenuViews, nullptr,
                                                     Value::dict({{"object", workspace}}));
  // Has to follow the filling of the buffer, since it reads the workspace items from there.
  checkRecommendData();
  if (callBack) callBack(Value::dict({{"ret", "1"}, {"data", appCenterBuffer()}}));
}

// Package names are looked up before the lock, so dataMu_ is held only for the append. Nothing is
// checked for duplicates: an item passed in twice appears twice.
void AppStoreManager::addAppInfoForAppCenterBuffer(const Value& items) {
  Value::Array added;
  for (const Value& item : items.asArray()) {
    if (isNativeItem(item) && storeIsEmptyText(item["packageName"])) {
      const Value identifier = getIdentifierByCf(item["path"]);
      // An item whose path has no entry in the scheme map is still added, just without a package
      // name.
      added.push_back(identifier.isNull() ? item : item.with("packageName", identifier));
    } else {
      added.push_back(item);
    }
  }
  std::lock_guard lock(dataMu_);
  Value::Array all = appCenterBuffer_.asArray();
  all.insert(all.end(), added.begin(), added.end());
  appCenterBuffer_ = Value(std::move(all));
}

// ---- Single items and the core's local list ----

void AppStoreManager::addToAppCenter(const AppListModelPtr& model) {
  if (!model || !isNotNullForParam(model->cfbundleurlschemes())) return;
  if (Mavlen_API_GetMdmEnablePolicy() != 0) model->setInstalling(false);
  // Observers receive the address of this local pointer, so one that keeps the record must copy
  // the shared pointer during the post.
  AppListModelPtr posted = model;
  platform::NotificationCenter::defaultCenter().post(kAppCenterAddItemNotification, &posted);
}

void AppStoreManager::removeFromAppCenter(const AppListModelPtr& model) {
  if (!model || !isNotNullForParam(model->cfbundleurlschemes())) return;
  // The notification waits for the core's reply but does not look at its result. The captured
  // pointer keeps the record alive until then.
  removeApp(model, [model](const Value&) {
    AppListModelPtr posted = model;
    platform::NotificationCenter::defaultCenter().post(kAppCenterRemoveItemNotification, &posted);
  });
}

void AppStoreManager::appendApp(const AppListModelPtr& model, Block callBack) {
  // The scheme is sent as the item's path, so a record without a usable one is not sent and the
  // block is not called.
  if (!model || !isNotNullForParam(model->cfbundleurlschemes())) return;
  const Value gatewayIcon = model->gatewayIconURL();
  const shell::Params params{{"name", paramText(model->appName())},
                             {"icon", paramText(storeIsEmptyText(gatewayIcon) ? model->iconURL() : gatewayIcon)},
                             {"path", paramText(model->cfbundleurlschemes())},
                             {"packageName", paramText(model->identifier())},
                             {"type", "0"}};
  sendStoreRequest("mavlen/appendApp", params, [callBack = std::move(callBack)](const Value& reply) {
    if (callBack) callBack(reply);
  });
}

void AppStoreManager::removeApp(const AppListModelPtr& model, Block callBack) {
  if (!model) return;
  const shell::Params params{{"name", paramText(model->appName())},
                             {"path", paramText(model->cfbundleurlschemes())},
                             {"packageName", paramText(model->identifier())},
                             {"type", "0"},
                             {"hintFlag", "0"}};
  sendStoreRequest("mavlen/removeApp", params, [callBack = std::move(callBack)](const Value& reply) {
    if (callBack) callBack(reply);
  });
}

Value AppStoreManager::getDefaultItems() const {
  auto login = shell::ports::loginFlow();
  // The "1" passed along is the fallback, so an entry is left out only when its setting holds
  // something else.
  const bool storeOffered = appFieldText(login->getSettingWithKey("appStoreEn", Value("1"))) == "1";
  const bool terminalOffered = appFieldText(login->getSettingWithKey("terminalEn", Value("1"))) == "1";
  Value::Array out;
  for (const Value& entry : shell::IOSSupport::config().defaultApps().asArray()) {
    if (entry.type() != Value::Type::kDict) continue;
    const Value& path = entry["path"];
    if (path == Value(kAppShopPath) && !storeOffered) continue;
    if (path == Value(kTerminalPath) && !terminalOffered) continue;
    const Value& name = entry["name"];
    // The configured name is a key for the localized strings. with() gives a changed entry for the
    // result and the configuration keeps its key.
    out.push_back(name.type() == Value::Type::kString
                      ? entry.with("name", platform::Bundle::main().localizedString(name.asString()))
                      : entry);
  }
  return Value(std::move(out));
}

// ---- Look-ups ----

Value AppStoreManager::getIdentifierByCf(const Value& scheme) const {
  if (storeIsEmptyText(scheme)) return Value();
  // The map comes from the user defaults and not from the catalogue, so package names can be found
  // before a catalogue has loaded.
  const Value map = platform::UserDefaults::standard().dictionaryForKey(kIdentifierUrlSchemeDictionaryKey);
  return map.isNull() ? Value() : map[scheme.asString()];
}

AppListModelPtr AppStoreManager::getAppByCf(const Value& scheme) const {
  if (storeIsEmptyText(scheme)) return nullptr;
  const AppListRef list = buffe();
  if (!list) return nullptr;
  for (const auto& model : *list) {
    // If several records share a scheme, the first in catalogue order is taken.
    if (model->cfbundleurlschemes() == scheme) return model;
  }
  return nullptr;
}

AppListModelPtr AppStoreManager::getModelByIcomName(const Value& imageName) const {
  if (storeIsEmptyText(imageName)) return nullptr;
  const AppListRef list = buffe();
  if (!list) return nullptr;
  for (const auto& model : *list) {
    const Value icon = model->iconURL();
    // The image name is searched for inside the icon URL: "mail.png" finds a URL ending in
    // "/icons/mail.png". The first record whose URL contains it wins.
    if (icon.type() == Value::Type::kString && platform::contains(icon.asString(), imageName.asString())) return model;
  }
  return nullptr;
}

AppListModelPtr AppStoreManager::getInstalledAppByCf(const Value& scheme, const Value& packageName) const {
  if (storeIsEmptyText(scheme) && storeIsEmptyText(packageName)) return nullptr;
  // A missing argument matches nothing; the empty text matches the empty
  // text.
  auto matches = [&](const AppListModelPtr& model) {
    return (scheme.type() == Value::Type::kString && model->cfbundleurlschemes() == scheme) ||
           (packageName.type() == Value::Type::kString && model->identifier() == packageName);
  };
  // Either argument is enough for a match, and the whole catalogue is searched before the
  // installed list. A catalogue record that matches by package name therefore wins over an
  // installed one that matches by scheme.
  for (const AppListRef& list : {buffe(), installedBuffer()}) {
    if (!list) continue;
    for (const auto& model : *list) {
      if (matches(model)) return model;
    }
  }
  return nullptr;
}

AppListModelPtr AppStoreManager::getModelFromAppListByPackageName(const Value& packageName) const {
  if (packageName.isNull()) return nullptr;
  const AppListRef list = buffe();
  if (!list) return nullptr;
  for (const auto& model : *list) {
    if (model->identifier() == packageName) return model;
  }
  return nullptr;
}

}  // namespace orv::app
