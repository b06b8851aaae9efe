// The workspace home's badge, launch and self-update operations: until they
// are built they only say that they were called.
#include "app/shell/hook_log.h"
#include "app/store/app_center_view_controller.h"

namespace orv::app {

void AppCenterViewController::checkVersion() { ORV_NATIVE_LOG(5, "checkVersion: not handled yet"); }

// Only the message reaches the log; the second argument is unnamed and not read.
void AppCenterViewController::updateHintMessage(const std::string& message, const Value&) {
  ORV_NATIVE_LOG(5, "updateHintMessage %s: not handled yet", message.c_str());
}

// A null item is accepted and logged with an empty path.
void AppCenterViewController::appItemLongClicked(const std::shared_ptr<MenuItem>& item) {
  ORV_NATIVE_LOG(5, "appItemLongClicked %s: not handled yet", item ? appFieldText(item->path()).c_str() : "");
}

void AppCenterViewController::updateAppBadge(const platform::Notification&) {
  ORV_NATIVE_LOG(5, "updateAppBadge: not handled yet");
}

// Takes the notification by pointer, unlike updateAppBadge(), so a caller without one can pass
// null. The pointer is not read.
void AppCenterViewController::updateAppOrWebBadge(const platform::Notification*) {
  ORV_NATIVE_LOG(5, "updateAppOrWebBadge: not handled yet");
}

void AppCenterViewController::resetTheBadgeNum() { ORV_NATIVE_LOG(5, "resetTheBadgeNum: not handled yet"); }

void AppCenterViewController::repairWifi() { ORV_NATIVE_LOG(5, "repairWifi: not handled yet"); }

// The result value is not read, so success and failure log the same line.
void AppCenterViewController::repariEnterpriseWiFiCallBack(const Value&) {
  ORV_NATIVE_LOG(5, "repariEnterpriseWiFiCallBack: not handled yet");
}

// Null is handled as in appItemLongClicked(): the path is logged as empty text.
void AppCenterViewController::enterNextViewControllerByWorkModel(const std::shared_ptr<MenuItem>& item) {
  ORV_NATIVE_LOG(5, "enterNextViewControllerByWorkModel %s: not handled yet",
                 item ? appFieldText(item->path()).c_str() : "");
}

}  // namespace orv::app
