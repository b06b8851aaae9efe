// Reactions whose screens and flows this client does not have yet: each
// writes one line so that the notice is seen in the log. The notice stays
// unacknowledged, as a reaction that neither acknowledges nor quits leaves
// it.
#include "app/notice/notice_manager.h"
#include "app/shell/hook_log.h"

namespace orv::app {
namespace {

void notYet(const char* reaction, const platform::Notification& notice) {
  ORV_NATIVE_LOG(4, "%s: not handled by this client yet: %s", reaction, notice.userInfo.description().c_str());
}

}  // namespace

void NoticeManager::gotoWifiViewController(const platform::Notification& n) { notYet(__func__, n); }
void NoticeManager::updateWifiState(const platform::Notification& n) { notYet(__func__, n); }
void NoticeManager::wifiRepariingState(const platform::Notification& n) { notYet(__func__, n); }

}  // namespace orv::app
