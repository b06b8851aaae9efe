// The page after login: the safety check or the workspace, with the engine
// told the workspace state before the caller moves on.
#include <string>

#include "app/login/login_manager.h"
#include "app/login/login_manager_rules.h"
#include "app/login/login_priv.h"
#include "app/login/login_setting.h"
#include "platform/notification_center.h"
#include "workbench/policy/policy.h"

namespace orv::app {

void LoginManager::loginForwardPublicWithCallback(const std::function<void(const std::string& page)>& p) {
  LoginSetting& setting = LoginSetting::shareManage();
  const std::string accesscheckEn = setting.settingText("accesscheckEn", "0");
  const std::string safeCheckMode = setting.getSafeCheckMode();
  const bool mdmEnable = Mavlen_API_GetMdmEnablePolicy() == 0;
  const bool thirdPartyCheck = setting.thirdPartyCheck();
  const login_rules::FirstPage first =
      login_rules::firstPageOf(accesscheckEn, safeCheckMode, mdmEnable, thirdPartyCheck);
  setting.setOrvantaStateWithInfo(first.state);
  if (p) p(first.page);
  if (first.state == "3") {
    ORV_NATIVE_LOG(ORVANTA_LOG_ERR, "_mdmEnable(%d), thirdPartyCheck(%d)", mdmEnable ? 1 : 0, thirdPartyCheck ? 1 : 0);
  }
  if (first.postThirdPartSafeCheck) platform::NotificationCenter::defaultCenter().post(shell::kThirdPartSafeCheckNotification);
}

}  // namespace orv::app
