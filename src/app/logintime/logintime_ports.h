// What the login-time screens bind at the process entry: the makers of the
// login flow's login-time screens. The shell's View port presents them
// (app/entry).
//
// Owner: main.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/kit/base_screens.h"
#include "app/login/ports.h"

namespace orv::app {

class LoginTimeScreensBound : public LoginTimeScreens {
 public:
  std::shared_ptr<BaseViewController> makeDeviceRegisterViewController(const std::optional<std::string>& content,
                                                                       bool isRegistered) override;
  std::shared_ptr<BaseViewController> makeDeviceInputViewController() override;
  std::shared_ptr<BaseViewController> makeSafetyCheckViewController() override;
  std::shared_ptr<BaseViewController> makeSettingListViewController() override;
};

// Binds the makers into the login flow (the process entry calls it).
void bindLoginTimePorts();

}  // namespace orv::app
