// Dispatch of one notice: its "msgCode" compared, in table order and
// exactly (letter case counts), with each row's code; the first match runs.
// Nothing is acknowledged here: each reaction decides.
#include <array>
#include <string_view>

#include "app/kit/pricacy_setting.h"
#include "app/notice/notice_manager.h"
#include "app/notice/notice_names.h"
#include "app/shell/hook_log.h"
#include "app/shell/ports.h"

namespace orv::app {
namespace {

using platform::Notification;
using Reaction = void (*)(NoticeManager&, const Notification&);
using Condition = bool (*)(NoticeManager&, const Notification&);

// Both members are plain function pointers, so a row's lambda cannot capture anything: all it
// works on arrives as the manager and the notice. That is also what lets the whole table be
// constexpr.
struct Row {
  std::string_view code;
  Condition condition;  // null: always; false: the notice is ignored
  Reaction reaction;
};

// Lets "updateWifiConfigState" through to updateWifiState only while the stored setting reads
// exactly "clicked"; with any other value the progress notice is dropped without a log line.
bool repairClicked(NoticeManager&, const Notification&) {
  return pricacySetting::sharePricacySetting().isClickWifiRepair() == "clicked";
}

// Holds back "InstallMdmConfig" while the login flow reports a third-party check. The log line is
// then the only trace the dispatch leaves of the notice.
bool notThirdPartyCheck(NoticeManager&, const Notification&) {
  if (!shell::ports::loginFlow()->thirdPartyCheck()) return true;
  ORV_NATIVE_LOG(1, "thirdPartyCheck not need install config file this time");
  return false;
}

// Shared by the codes that need no more than a trace in the log. The text goes through "%s", so a
// percent sign in it is not read as a format. asString() relies on processMsgCode having checked
// the type.
void logCode(NoticeManager&, const Notification& n) { ORV_NATIVE_LOG(1, "%s", n.userInfo["msgCode"].asString().c_str()); }

// The array's length is deduced from its elements, so a new row needs no count changed, but each
// element must be spelled Row{...} for the deduction to work. Each code appears once; a second row
// with the same code would never run, even when the first row's condition refuses.
constexpr std::array kRows = {
    Row{"mdmcfg", nullptr, [](NoticeManager&, const Notification&) { shell::ports::appStore()->checkViolationInfoHitMsg(); }},
    Row{"deployWifiConfig", nullptr, [](NoticeManager& m, const Notification& n) { m.gotoWifiViewController(n); }},
    Row{"updateWifiConfigState", repairClicked, [](NoticeManager& m, const Notification& n) { m.updateWifiState(n); }},
    Row{"InstallMdmConfig", notThirdPartyCheck,
        [](NoticeManager& m, const Notification& n) { m.InstallMdmConfigProcess(n); }},
    Row{"sim", nullptr, [](NoticeManager& m, const Notification& n) { m.simProcess(n); }},
    Row{"CheckOSVer", nullptr, [](NoticeManager& m, const Notification& n) { m.checkOSVerProcess(n); }},
    Row{"break", nullptr, [](NoticeManager& m, const Notification& n) { m.breakProcess(n); }},
    Row{"ImportMdmPolicy", nullptr, [](NoticeManager& m, const Notification& n) { m.ImportMdmPolicyProcess(n); }},
    Row{"gpscheck", nullptr, [](NoticeManager& m, const Notification& n) { m.gpscheckProcess(n); }},
    Row{"mavlen_check_bind", nullptr, [](NoticeManager& m, const Notification& n) { m.bindProcess(n); }},
    Row{"location", nullptr, [](NoticeManager& m, const Notification& n) { m.locationProcess(n); }},
    Row{"ssid", nullptr, [](NoticeManager& m, const Notification& n) { m.ssidProcess(n); }},
    Row{"mavlen_connected", nullptr, [](NoticeManager& m, const Notification& n) { m.onlineProcess(n); }},
    Row{"long_time_offline", nullptr,
        [](NoticeManager& m, const Notification& n) {
          // Same reaction as "login_failed", but the notice passed on still carries its own code.
          m.loginFailProcess(n);
          ORV_NATIVE_LOG(4, "here processCode");
        }},
    Row{"mdm_realoffline", nullptr, [](NoticeManager& m, const Notification& n) { m.realofflineProcess(n); }},
    Row{"LogoutDevice", nullptr, [](NoticeManager& m, const Notification& n) { m.logoutProcess(n); }},
    Row{"offline", nullptr, logCode},
    Row{"wifiRepairingState", nullptr, [](NoticeManager& m, const Notification& n) { m.wifiRepariingState(n); }},
    Row{"online", nullptr, logCode},
    Row{"connecting", nullptr, logCode},
    Row{"login_failed", nullptr, [](NoticeManager& m, const Notification& n) { m.loginFailProcess(n); }},
    Row{"mdm_netstatu", nullptr, [](NoticeManager& m, const Notification& n) { m.netStateUpdate(n); }},
    Row{"mdm_install", nullptr, [](NoticeManager& m, const Notification& n) { m.mdm_install(n.userInfo); }},
    Row{"mdm_uninstall", nullptr, [](NoticeManager& m, const Notification& n) { m.mdm_uninstall(n.userInfo); }},
    Row{"refreshapplist", nullptr, [](NoticeManager& m, const Notification&) { m.refreshapplist(); }},
    Row{"updatenum", nullptr, [](NoticeManager& m, const Notification& n) { m.updatenum(n.userInfo); }},
    Row{"safeapp", nullptr, [](NoticeManager& m, const Notification& n) { m.safeapp(n); }},
    Row{"riskapp", nullptr, [](NoticeManager& m, const Notification& n) { m.riskapp(n); }},
    Row{"WipeDevice", nullptr, [](NoticeManager& m, const Notification& n) { m.WipeDevice(n); }},
    Row{"password", nullptr, [](NoticeManager& m, const Notification& n) { m.password(n); }},
    Row{"refreshWorkshop", nullptr,
        [](NoticeManager&, const Notification&) {
          ORV_NATIVE_LOG(4, "msgCode:refreshWorkshop");
          // No callback is handed over, so this row does nothing with the outcome.
          shell::ports::appStore()->getAppStoreAndCallBack(nullptr);
        }},
    Row{"refreshWorkshopInfo", nullptr,
        [](NoticeManager&, const Notification& n) {
          ORV_NATIVE_LOG(5, "msgCode:refreshWorkshopInfo");
          // The content changes its key on the way: a notice with "msg" = X is posted on as
          // {"object": X}, so observers must read kObjectKey and not "msg".
          platform::NotificationCenter::defaultCenter().post(kRefreshWorkShopInfoNotification, nullptr,
                                                              platform::Value::dict({{kObjectKey, n.userInfo["msg"]}}));
        }},
    Row{"refreshAdvertise", nullptr,
        [](NoticeManager&, const Notification& n) {
          ORV_NATIVE_LOG(5, "msgCode:refreshAdvertise %s", n.userInfo.description().c_str());
          // Posted without user info: what the notice contained reaches the log line above but not
          // the observers.
          platform::NotificationCenter::defaultCenter().post(kRefreshWorkShopAdvertiseNotification, nullptr);
        }},
};

}  // namespace

// Runs from the observer that start() registers. A code without a row falls out of the loop and
// leaves no trace.
void NoticeManager::processMsgCode(const Notification& notice) {
  const platform::Value& code = notice.userInfo["msgCode"];
  // A missing or non-string code ends here, before asString() is called on it below or in a
  // reaction.
  if (code.type() != platform::Value::Type::kString) return;
  for (const Row& row : kRows) {
    // The whole text is compared, so "offline" does not match the row "mdm_realoffline" or
    // "long_time_offline".
    if (row.code != code.asString()) continue;
    if (row.condition == nullptr || row.condition(*this, notice)) row.reaction(*this, notice);
    // Stands outside the condition on purpose of the rule "first match decides": a refused notice
    // ends the search as well.
    return;
  }
}

}  // namespace orv::app
