/*
 * Turns workspace data, configuration values and server replies into plain results that the
 * workspace home acts on. No state is kept between calls: the mail bundle id, which must outlive a
 * rebuild, comes in with the inputs and goes back in the plan. planMenu does the largest part,
 * filtering the gateway's items first, then choosing the fixed apps, and joining both with the add
 * entry. Questions to the device, the catalogue and the bundle go through callbacks in the inputs,
 * and an unset one counts as a "no" or a null.
 */
#include "app/store/app_center_model.h"

#include <utility>

#include "app/shell/hook_log.h"
#include "app/store/app_list_model.h"
#include "app/store/store_names.h"
#include "app/store/store_values.h"
#include "platform/json.h"

namespace orv::app::appcenter {
namespace {

bool isArray(const Value& v) { return v.type() == Value::Type::kArray; }
bool isDict(const Value& v) { return v.type() == Value::Type::kDict; }
// Tells a missing key from one that is present with a null value, which advertStateOf treats
// differently.
bool hasKey(const Value& dict, const char* key) { return isDict(dict) && dict.asDict().count(key) != 0; }

std::string text(const Value& v) { return v.type() == Value::Type::kString ? v.asString() : std::string(); }

// A configuration flag: a boolean, or a text or number by the store's rule.
bool truthy(const Value& v) { return v.type() == Value::Type::kBool ? v.asBool() : storeReadsTrue(v); }

}  // namespace

// Only the text "0" shows the adverts. The number 0, a null or any other text hides them.
std::int32_t advertStateOfShow(const Value& isShow) {
  return isShow.type() == Value::Type::kString && isShow.asString() == "0" ? kAdvertShown : kAdvertHidden;
}

std::int32_t advertStateOf(const Value& info, bool configShows) {
  // A key that is present decides alone: "isShow" with a null value hides the adverts even when
  // the configuration would show them.
  if (hasKey(info, "isShow")) return advertStateOfShow(info["isShow"]);
  return configShows ? kAdvertShown : kAdvertHidden;
}

Adverts configuredAdverts(const Value& configured) {
  Adverts out;
  if (!isArray(configured)) return out;
  for (const Value& entry : configured.asArray()) out.push_back(Advertisement::getAdvByConfigDict(entry));
  return out;
}

Adverts advertListOf(const Value& info, const Value& configured) {
  const Value gateway = isDict(info) ? info["advertiseDatas"] : Value();
  // The two sources are never mixed: one gateway advert replaces three configured ones, and an
  // empty gateway array counts as none.
  if (isArray(gateway) && gateway.count() > 0) {
    Adverts out;
    for (const Value& entry : gateway.asArray()) out.push_back(Advertisement::getAdvByGatewayDict(entry));
    return out;
  }
  ORV_NATIVE_LOG(1, "the gateway gives no adverts: the configured ones are shown");
  return configuredAdverts(configured);
}

// For a view of 320 by 480 and an advert height of 100, the hidden area starts at -100, and the
// grid under a shown area starts at 100 and is 380 high. An advert height above the view's would
// make that grid height negative.
AdvertFrames advertFrames(double width, double height, double advertHeight) {
  return {{0, 0, width, advertHeight},
          {0, -advertHeight, width, advertHeight},
          {0, advertHeight, width, height - advertHeight},
          {0, 0, width, height}};
}

double advertBottomHeight(bool pad) { return pad ? 33 : 27; }

std::string menuDatasFingerprint(const Value& data) {
  // A hex digest is never this short, so null data cannot be mistaken for real data.
  if (data.isNull()) return "0";
  // Fragments are allowed so that a bare text or number can be written too. If no JSON comes out,
  // the value's description is hashed instead.
  const std::optional<std::string> json = platform::writeJson(data, {.pretty = true, .allowFragments = true});
  const std::string& bytes = json ? *json : data.description();
  return storeSha256Hex(bytes);
}

// "Mail&Post" splits into "Mail" and "Post": "zh-Hans-CN" gives "Post", while "en" or "zh-Hant"
// gives "Mail". An empty second form, as in "Mail&", is returned as an empty name.
std::string appNameForCustomApp(const std::string& name, const Value& languages) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t amp; (amp = name.find('&', start)) != std::string::npos; start = amp + 1) {
    parts.push_back(name.substr(start, amp - start));
  }
  // The rest after the last "&" is added even when empty, so there is at least one part and
  // parts[0] is valid for an empty name.
  parts.push_back(name.substr(start));
  const std::string first = isArray(languages) && languages.count() > 0 ? text(languages.asArray()[0]) : "";
  if (first.rfind("zh-Hans", 0) == 0 && parts.size() > 1) return parts[1];
  return parts[0];
}

bool hidesPackage(const Value& packageName, const Value& hideTable) {
  if (packageName.type() != Value::Type::kString || !isDict(hideTable)) return false;
  const auto& table = hideTable.asDict();
  const auto found = table.find(packageName.asString());
  // Being in the table is not enough: an entry whose value reads as false leaves the app visible.
  if (found == table.end() || !truthy(found->second)) return false;
  ORV_NATIVE_LOG(5, "%s is hidden in the workspace", packageName.asString().c_str());
  return true;
}

std::string titleWithStatus(const std::string& base, std::int64_t status, const std::string& offlineText,
                            const std::string& connectingText) {
  if (status == 0) return base + offlineText;
  if (status == 2) return base + connectingText;
  return base;
}

std::string schemeUrl(const Value& scheme) { return appFieldText(scheme) + "://"; }

bool fixedAppShownWithPath(const Value& customApps, const Value& path) {
  // A null path never matches, or an item without a path would equal a configured app without one.
  if (!isArray(customApps) || path.isNull()) return false;
  for (const Value& app : customApps.asArray()) {
    if (truthy(app["show"]) && app["path"] == path) return true;
  }
  return false;
}

Value fixedAppFields(const Value& app, const std::string& name, const Value& packageName, const MenuInputs& in) {
  Value::Dict d;
  d["name"] = Value(name);
  d["path"] = app["path"];
  d["icon"] = in.resourcePath ? in.resourcePath(app["icon"]) : Value();
  d["type"] = Value(static_cast<long long>(storeIntegerOf(app["type"])));
  d["flag"] = Value(static_cast<long long>(storeIntegerOf(app["flag"])));
  // The key is left out, not set to null, when no package name is known.
  if (!packageName.isNull()) d["packageName"] = packageName;
  return Value(std::move(d));
}

MenuPlan planMenu(const MenuInputs& in) {
  MenuPlan plan;
  plan.pelmoraBundleID = in.pelmoraBundleID;
  const bool hasMail = !storeIsEmptyText(in.mailScheme);

  std::vector<MenuEntry> gateway;
  if (isArray(in.data)) {
    for (const Value& item : in.data.asArray()) {
      const Value& path = item["path"];
      const Value& packageName = item["packageName"];
      // The mail app is never listed as a gateway item; its entry only supplies the bundle id.
      // This comes before the hiding and install checks, so the id is found even when the app is
      // not installed.
      if (hasMail && path == in.mailScheme) {
        plan.pelmoraBundleID = packageName;
        continue;
      }
      // The fixed app already stands for this path, so listing the gateway's item as well would
      // show it twice.
      if (fixedAppShownWithPath(in.customApps, path)) continue;
      if (!packageName.isNull() && hidesPackage(packageName, in.hideTable)) continue;
      // Items with a non-zero type need no installed app and are kept without a probe. A native
      // one must have a scheme that opens, so with canOpen unset all native items are left out.
      if (storeIntegerOf(item["type"]) != 0) {
        plan.wantsCounts = true;
      } else if (!in.canOpen || !in.canOpen(schemeUrl(path))) {
        ORV_NATIVE_LOG(4, "native workspace item %s is not installed: left out", appFieldText(path).c_str());
        plan.leftOut.push_back(appFieldText(path));
        continue;
      }
      gateway.push_back({MenuEntryKind::kGateway, item, Value("0")});
    }
  }

  // This loop must follow the gateway loop, because it uses the mail bundle id found there for
  // apps without a catalogue record.
  if (isArray(in.customApps)) {
    for (const Value& app : in.customApps.asArray()) {
      bool shown = truthy(app["show"]);
      if (hasMail && app["path"] == in.mailScheme) {
        // Once the mail app opens, "showAfterInstalled" decides, and before that "show". With
        // "show" on and "showAfterInstalled" off, the entry is there only until the app is
        // installed.
        shown =
            in.canOpen && in.canOpen(schemeUrl(app["path"])) ? truthy(app["showAfterInstalled"]) : truthy(app["show"]);
      }
      if (!shown) continue;
      Value packageName = in.packageOfScheme ? in.packageOfScheme(app["path"]) : Value();
      if (packageName.isNull()) packageName = plan.pelmoraBundleID;
      const std::string name = appNameForCustomApp(text(app["name"]), in.languages);
      plan.entries.push_back({MenuEntryKind::kFixed, fixedAppFields(app, name, packageName, in),
                              app["serviceType"].isNull() ? Value() : app["serviceType"]});
    }
  }
  for (auto& e : gateway) plan.entries.push_back(std::move(e));
  // The add entry must be the last one: addItemForAppCenter puts new items just before the end of
  // the list.
  if (in.showAddButton) {
    plan.entries.push_back({MenuEntryKind::kAdd,
                            Value::dict({{"name", Value(in.addAppName)},
                                         {"path", Value(kHomeAddAppPath)},
                                         {"icon", in.resourcePath ? in.resourcePath(Value("addApp.png")) : Value()},
                                         {"type", Value(2)},
                                         {"flag", Value(0)}}),
                            Value("0")});
  }
  return plan;
}

std::string lowerText(const Value& v) {
  std::string out = text(v);
  for (char& c : out) {
    // Only the bytes of A to Z change, so multi-byte UTF-8 characters pass through whole.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Only the item's side is lowered here, so `bundle` must already be in lower case: "com.a.mail"
// matches the package name "Com.A.Mail", but "Com.A.Mail" as the bundle would match nothing.
bool unreadMatches(const std::string& bundle, const Value& path, const Value& packageName) {
  if (bundle.empty()) return false;
  const bool web = path.type() == Value::Type::kString && path.asString().rfind("http", 0) == 0;
  const Value& key = web ? path : packageName;
  return key.type() == Value::Type::kString && lowerText(key) == bundle;
}

std::string probeUrl(const Value& path) { return appFieldText(path) + ":"; }

// The order of the rules matters, since a path can satisfy several of them. The device is asked
// only after the rules that can decide without it.
TapAction tapActionOf(const TapInputs& in) {
  if (in.path.type() != Value::Type::kString || in.installing) return TapAction::kNothing;
  const std::string& path = in.path.asString();
  // With the add button switched off this path gets no special treatment and falls through to the
  // rules below.
  if (in.showAddButton && path == kHomeAddAppPath) return TapAction::kEnterStore;
  // "http" counts anywhere in the path, not just at its start as in unreadMatches.
  if (path.find("http") != std::string::npos) {
    if (in.opentype == 1) return TapAction::kWebApp;
    return in.opentype != 0 ? TapAction::kOpenError : TapAction::kNotSupported;
  }
  if (path.empty()) return TapAction::kNothing;
  // Must come before the probe, which would otherwise treat "wifiRepair" as an app's scheme and
  // lead to a launch or a store page.
  if (in.flag == 3 && in.type == 2 && path == "wifiRepair") return TapAction::kRepairWifi;
  if (in.canOpen && in.canOpen(probeUrl(in.path))) return TapAction::kLaunch;
  return TapAction::kDetail;
}

namespace {

// A reply's text value; nullopt when missing or not a text.
std::optional<std::string> replyText(const Value& data, const char* key) {
  const Value& v = data[key];
  if (v.type() != Value::Type::kString) return std::nullopt;
  return v.asString();
}

}  // namespace

Value upgradeInfoOf(const Value& data) {
  // A value that is not a text counts as missing, so an "appSize" sent as a number becomes "".
  const auto orEmpty = [&](const char* key) { return Value(replyText(data, key).value_or("")); };
  return Value::dict({{"packageURL", orEmpty("packageURL")},
                      {"appName", orEmpty("appName")},
                      {"packageName", orEmpty("identifier")},
                      {"appVersion", Value(replyText(data, "appVersion").value_or(";"))},
                      {"appSize", orEmpty("appSize")},
                      {"plist", orEmpty("plist")}});
}

// Only a forced update gives an alert: the result must be 1, "forseUpdate" the text "1" and
// "netstate" not "999". With the version "2.1" the title is titleText followed by "2.1".
std::optional<UpdateAlert> updateAlertOf(std::int64_t result, const Value& data, bool runByOtherApp,
                                         const std::string& titleText, const std::string& networkText) {
  if (runByOtherApp || result != 1 || !isDict(data)) return std::nullopt;
  UpdateAlert alert;
  // Without a version the title stands alone; the upgrade still gets ";".
  alert.title = titleText + replyText(data, "appVersion").value_or("");
  alert.message = replyText(data, "description").value_or("");
  // A missing "netstate" equals neither text, so the alert goes on without the network line.
  const std::optional<std::string> net = replyText(data, "netstate");
  if (net == "999") return std::nullopt;
  if (net == "1") alert.message += networkText;
  // A missing "forseUpdate" also differs from "1" and so gives no alert.
  if (replyText(data, "forseUpdate") != "1") return std::nullopt;
  alert.upgradeInfo = upgradeInfoOf(data);
  return alert;
}

}  // namespace orv::app::appcenter
