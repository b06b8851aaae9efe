/*
 * Supplies the login flow with the concrete login-time screens, so that the flow needs only the
 * LoginTimeScreens interface. bindLoginTimePorts installs one shared maker object and has to run
 * before the flow asks for a screen from it. Each maker records the screen's class name, then
 * returns a new instance as a BaseViewController.
 */
#include "app/logintime/logintime_ports.h"

#include "app/logintime/device_input_view_controller.h"
#include "app/logintime/device_register_view_controller.h"
#include "app/logintime/safety_check_view_controller.h"
#include "app/logintime/setting_list_view_controller.h"

namespace orv::app {

std::shared_ptr<BaseViewController> LoginTimeScreensBound::makeDeviceRegisterViewController(
    const std::optional<std::string>& content, bool isRegistered) {
  recorder().record("DeviceRegisterViewController");
  auto screen = std::make_shared<DeviceRegisterViewController>();
  // The caller gets only the base type, which hides these setters, so both values are filled in
  // here, before the view loads.
  screen->setContent(content);
  screen->setIsRegistered(isRegistered);
  return screen;
}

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

void bindLoginTimePorts() {
  bindLoginTimeScreens(std::make_shared<LoginTimeScreensBound>());
}

}  // namespace orv::app
