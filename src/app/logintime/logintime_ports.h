// What the login-time screens bind at the process entry: the makers of the
// login flow's login-time screens, and the shell's View port presenting the
// safety check asked for at launch or by another application and the
// introduction pages of a new version.
//
// Owner: main.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/kit/base_screens.h"
#include "app/login/ports.h"
#include "app/shell/ports.h"
#include "platform/ui/view_controller.h"

namespace orv::app {

class LoginTimeScreensBound : public LoginTimeScreens {
 public:
  std::shared_ptr<BaseViewController> makeDeviceInputViewController() override;
  std::shared_ptr<BaseViewController> makeSafetyCheckViewController() override;
  std::shared_ptr<BaseViewController> makeSettingListViewController() override;
};

// The default View with the safety check on real screens. Its handles name
// its own controllers; a handle it did not hand out (the default's windows
// and containers) presents on the key window's top-most presented screen.
class LoginTimeView : public shell::ports::View {
 public:
  Handle presentSafetyCheck(Handle container, int flowName) override;
  // The introduction pages over the key window (recorded as the default does).
  void showIntroducePages(const std::vector<std::string>& images) override;
  // The controller behind one of this port's handles (null: none, or gone).
  std::shared_ptr<ui::ViewController> controller(Handle handle) const;

 private:
  std::map<Handle, std::weak_ptr<ui::ViewController>> controllers_;
};

// Binds both (the app harness and the process entry call it).
void bindLoginTimePorts();

}  // namespace orv::app
