#include "app/logintime/logintime_ports.h"

#include "app/kit/base_navigation_controller.h"
#include "app/login/login_view_controller.h"
#include "app/logintime/device_input_view_controller.h"
#include "app/logintime/new_property_introduce_view.h"
#include "app/logintime/safety_check_view_controller.h"
#include "app/logintime/setting_list_view_controller.h"
#include "platform/ui/ui_context.h"
#include "platform/ui/window.h"

namespace orv::app {
namespace {

// From the key window's root down the presented screens, the last.
std::shared_ptr<ui::ViewController> TopMostPresenter() {
  auto window = ui::UiContext::current().keyWindow();
  if (!window) return nullptr;
  auto vc = window->rootViewController();
  while (vc && vc->presentedViewController()) vc = vc->presentedViewController();
  return vc;
}

}  // namespace

std::shared_ptr<BaseViewController> LoginTimeScreensBound::makeDeviceInputViewController() {
  recorder().record("DeviceInputViewController");
  return std::make_shared<DeviceInputViewController>();
}

std::shared_ptr<BaseViewController> LoginTimeScreensBound::makeSafetyCheckViewController() {
  recorder().record("SafetyCheckViewController");
  return std::make_shared<SafetyCheckViewController>();
}

std::shared_ptr<BaseViewController> LoginTimeScreensBound::makeSettingListViewController() {
  recorder().record("SettingListViewController");
  return std::make_shared<SettingListViewController>();
}

void LoginTimeView::showIntroducePages(const std::vector<std::string>& images) {
  View::showIntroducePages(images);
  NewPropertyIntroduceView::showWithImagePaths(images);
}

std::shared_ptr<ui::ViewController> LoginTimeView::controller(Handle handle) const {
  const auto it = controllers_.find(handle);
  return it == controllers_.end() ? nullptr : it->second.lock();
}

LoginTimeView::Handle LoginTimeView::presentSafetyCheck(Handle container, int flowName) {
  recorder().record("presentSafetyCheck on=" + std::to_string(container) + " flow=" + std::to_string(flowName));
  auto presenter = controller(container);
  if (!presenter) presenter = TopMostPresenter();
  auto login = LoginViewController::getLoginViewController();
  auto navigation = std::make_shared<BaseNavigationController>(login);
  navigation->setFlowName(flowName);
  if (presenter) presenter->presentViewController(navigation, false);
  navigation->pushViewController(loginTimeScreens()->makeSafetyCheckViewController(), false);
  const Handle handle = nextHandle();
  controllers_[handle] = login;
  return handle;
}

void bindLoginTimePorts() {
  bindLoginTimeScreens(std::make_shared<LoginTimeScreensBound>());
  shell::ports::bindView(std::make_shared<LoginTimeView>());
}

}  // namespace orv::app
