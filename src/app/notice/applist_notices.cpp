// The reactions to the engine's application-list compliance results
// (required applications missing, forbidden ones installed), to the
// lock-screen password check and to the device wipe.
#include "app/kit/base_alert_view.h"
#include "app/kit/base_navigation_controller.h"
#include "app/notice/notice_manager.h"
#include "app/notice/notice_priv.h"
#include "app/notice/notice_rules.h"
#include "app/notice/ports.h"
#include "app/shell/bridge.h"
#include "app/shell/hook_log.h"

namespace orv::app {
namespace {

using notice_priv::IntOf;
using notice_priv::L;
using notice_rules::AppListFamily;
using platform::Value;

// The list of offending applications over the top screen; the notice
// stays outstanding until the list acknowledges it on dismissal.
void openList(const AppListFamily& family, const Value& items, bool showBack) {
  auto screen = notice_ports::deviceScreens()->blackAndWhiteViewController();
  screen->setItemList(items);
  screen->setCheckState(std::string(family.listKind));
  screen->setShowBackButton(showBack);
  // Without a top screen the list is dropped with a log line only. Nothing is acknowledged here,
  // so the notice is still outstanding.
  auto top = NoticeManager::sharedManager().getTopViewController();
  if (!top) {
    ORV_NATIVE_LOG(1, "%s: no screen to present the list on", std::string(family.code).c_str());
    return;
  }
  top->presentViewController(std::make_shared<BaseNavigationController>(screen), true);
}

// The alert of the forbidding states: act now or leave; leaving a state
// 11 list first asks the engine to report the violation.
void forcedAlert(const AppListFamily& family, std::int64_t state, const Value& items) {
  // Quit is index 0 and the act-now button index 1, the numbers the block below tests.
  auto alert =
      BaseAlertView::initWithTitle(L("COMMON_HINT"), L(family.mustMessage), L("COMMON_QUIT"), {L(family.mustNow)});
  // The block runs after this function has returned, so state and items are copied. The family is
  // held by reference, which requires callers to pass one of the long-lived notice_rules
  // constants, never a temporary.
  alert->didWhenSelectButtonClicked([&family, state, items](long index) {
    if (index == 1) {
      // No back button here, unlike the list opened from the warning of state 1.
      openList(family, items, false);
      return;
    }
    // States 2 and 8 go straight to the login screen. For 11 the request is sent first, but its
    // reply is ignored and the quit does not wait for it.
    if (state == 11) {
      shell::AdptBridge::calltag("mdm/mdm_cleanApp", {{"checkType", std::string(family.checkType)}},
                                 [](const Value&) {});
    }
    NoticeManager::sharedManager().quitToLogin();
  });
  alert->show();
}

// State 1 warns and can be put off, 2, 8 and 11 force a choice, 9 and 10 show a message and quit,
// and other values are only logged. Both families share this table and differ just in their texts
// and check type.
void appListNotice(NoticeManager& manager, const AppListFamily& family, const platform::Notification& notice) {
  const Value& info = notice.userInfo;
  const std::int64_t state = IntOf(info["state"]);
  const Value& items = info["items"];
  switch (state) {
    case 1: {
      auto alert = BaseAlertView::initWithTitle(L("COMMON_HINT"), L(family.warnMessage), L(family.warnLater),
                                                {L(family.warnNow)});
      alert->didWhenSelectButtonClicked([&family, items](long index) {
        // Choosing the list leaves the notice unacknowledged at this point; putting it off
        // acknowledges at once with "99".
        if (index == 1) {
          openList(family, items, true);
        } else {
          NoticeManager::sharedManager().setNextMsg("99");
        }
      });
      alert->show();
      return;
    }
    case 2:
      forcedAlert(family, state, items);
      return;
    case 8:
    case 11:
      // Families are told apart by address, so the constant itself must be passed down: a copy of
      // kRequiredApps would land in the branch for forbidden applications.
      if (&family == &notice_rules::kRequiredApps) {
        manager.safeappIsInstall(state, items);
      } else {
        manager.riskappIsUninstall(state, items);
      }
      return;
    case 9:
      manager.showErrAndQuit(L(family.wifiRemovedMessage), std::nullopt);
      return;
    case 10:
      manager.showErrAndQuit(L(family.dataClearedMessage), std::nullopt);
      return;
    default:
      ORV_NATIVE_LOG(4, "%s state %lld: nothing", std::string(family.code).c_str(), static_cast<long long>(state));
      return;
  }
}

// The engine ends the process on this request: no reply comes.
void logoutAlert(const char* messageKey) {
  // There is a single button, so the handler ignores the index and sends the logout request on
  // whatever press it gets.
  auto alert = BaseAlertView::initWithTitle(std::nullopt, L(messageKey), L("COMMON_QUIT"));
  alert->didWhenSelectButtonClicked(
      [](long) { shell::AdptBridge::calltag("mdm/IOSLogout", {}, nullptr, platform::NotificationCenter::Callback{}); });
  alert->show();
}

}  // namespace

void NoticeManager::safeapp(const platform::Notification& notice) {
  appListNotice(*this, notice_rules::kRequiredApps, notice);
}
void NoticeManager::riskapp(const platform::Notification& notice) {
  appListNotice(*this, notice_rules::kForbiddenApps, notice);
}
// Enters the forced alert directly, past the state table. The caller's state still matters,
// because 11 adds the report before quitting.
void NoticeManager::safeappIsInstall(std::int64_t state, const platform::Value& items) {
  forcedAlert(notice_rules::kRequiredApps, state, items);
}
void NoticeManager::riskappIsUninstall(std::int64_t state, const platform::Value& items) {
  forcedAlert(notice_rules::kForbiddenApps, state, items);
}

void NoticeManager::password(const platform::Notification& notice) {
  // Only state 1 raises the alert; other values are dropped without a log line.
  if (IntOf(notice.userInfo["state"]) != 1) return;
  logoutAlert("MDM_PASSWORD_NOSAFE");
}

// The notice's content is not read: its arrival alone brings up the alert.
void NoticeManager::WipeDevice(const platform::Notification&) { logoutAlert("MESSAGE_WIPE_DATA"); }

}  // namespace orv::app
