#include "app/logintime/way_on.h"

#include <memory>
#include <utility>

#include "app/login/login_manager.h"
#include "app/login/login_model.h"
#include "app/login/login_setting.h"
#include "app/logintime/safety_check_view_controller.h"
#include "platform/notification_center.h"
#include "platform/ui/navigation_controller.h"

namespace orv::app {

void forwardToPageAfterPolicy(std::function<void(const std::string&)> page, std::function<void()> failed) {
  auto forward = [page = std::move(page)] { LoginManager::shareManage().loginForwardPublicWithCallback(page); };
  if (LoginSetting::shareManage().getSafeCheckMode() != "1") {
    forward();
    return;
  }
  LoginManager::shareManage().waitNavigationWithInfo(
      platform::Value(), [forward, failed = std::move(failed)](std::int64_t code, const platform::Value&, bool) {
        if (code != 0) {
          forward();
        } else if (failed) {
          failed();
        }
      });
}

void showPageAfterLogin(platform::ui::ViewController& screen, const std::optional<std::string>& page) {
  if (!page) return;
  if (*page == "safetyCheck") {
    if (auto* nav = screen.navigationController()) {
      nav->pushViewController(std::make_shared<SafetyCheckViewController>(), true);
    }
  } else if (*page == "workspace") {
    platform::NotificationCenter::defaultCenter().post(kCheckVersionNotification, nullptr);
    screen.dismissViewControllerAnimated(true, [] {});
  }
}

}  // namespace orv::app
