// The workspace home's counts: update counts by item name, unread counts by
// web address or package name (kept and applied again after each rebuild),
// and their reset at logout.
#include "app/shell/hook_log.h"
#include "app/shell/ports.h"
#include "app/store/app_center_model.h"
#include "app/store/app_center_view_controller.h"
#include "app/store/app_list_model.h"
#include "app/store/store_values.h"

namespace orv::app {

namespace {

std::int32_t countOf(const platform::Value& v) { return static_cast<std::int32_t>(storeIntegerOf(v)); }

}  // namespace

void AppCenterViewController::updateAppBadge(const platform::Notification& notification) {
  const Value entries = notification.userInfo["object"];
  if (entries.type() != Value::Type::kArray || !_appData) return;
  for (const Value& entry : entries.asArray()) {
    const Value& name = entry["appName"];
    if (storeIsEmptyText(name)) continue;
    for (const auto& item : *_appData) {
      if (item->name() == name) {
        item->setHintMsg(countOf(entry["update"]));
        break;
      }
    }
  }
}

void AppCenterViewController::updateAppOrWebBadge(const platform::Notification* notification) {
  if (notification) _appBadgeDatas = notification->userInfo["object"];
  if (_appBadgeDatas.type() != Value::Type::kArray) return;
  const auto messages = shell::ports::messages();
  for (const Value& entry : _appBadgeDatas.asArray()) {
    const std::string bundle = appcenter::lowerText(entry["appBundleID"]);
    const std::int32_t count = countOf(entry["num"]);
    bool matched = false;
    if (_appData) {
      for (const auto& item : *_appData) {
        // Not loaded from data yet: the whole pass waits for the rebuild.
        if (!_isDataLoad) return;
        if (!appcenter::unreadMatches(bundle, item->path(), item->packageName())) continue;
        item->setUnReadNum(count);
        matched = true;
      }
    }
    if (matched || !messages->hiddenNotification()) continue;
    // No icon can show it while the message centre is hidden: read.
    // The conversation is known by the id as the gateway spelled it; the
    // lower-cased form is only for matching icons.
    const std::string corvixID = appFieldText(entry["appBundleID"]);
    ORV_NATIVE_LOG(5, "unread count of %s shown nowhere: marked read", corvixID.c_str());
    messages->markRead(corvixID, storeIntegerOf(entry["appID"]), count, 0, true);
  }
}

void AppCenterViewController::resetTheBadgeNum() {
  _appBadgeDatas = Value();
  if (!_appData) return;
  for (const auto& item : *_appData) item->setUnReadNum(0);
}

}  // namespace orv::app
