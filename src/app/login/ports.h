// The login-time screens the login flow opens (gateway settings, the
// registration agreement and form, the safety check): made through this
// port, which their own subsystem binds. Until then the default makes a
// plain screen titled with the class name that records what it is given.
//
// Owner: main.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/kit/base_screens.h"
#include "app/shell/ports.h"

namespace orv::app {

// The default's screen: what it was made with, in its record.
class RecordedScreen : public BaseViewController {
 public:
  RecordedScreen(std::string className, bool canDragBack);
  const std::string& className() const { return className_; }
  bool canDragBack() const override { return canDragBack_; }
  // DeviceRegisterViewController's setters.
  void setContent(const std::optional<std::string>& content);
  void setIsRegistered(bool registered);
  const std::optional<std::string>& content() const { return content_; }
  bool isRegistered() const { return isRegistered_; }
  shell::ports::Recorder& recorder() { return recorder_; }

 private:
  std::string className_;
  bool canDragBack_;
  std::optional<std::string> content_;
  bool isRegistered_ = false;
  shell::ports::Recorder recorder_;
};

class LoginTimeScreens {
 public:
  virtual ~LoginTimeScreens() = default;
  // SettingListViewController init.
  virtual std::shared_ptr<BaseViewController> makeSettingListViewController();
  // DeviceRegisterViewController init, setContent:, setIsRegistered:.
  virtual std::shared_ptr<BaseViewController> makeDeviceRegisterViewController(
      const std::optional<std::string>& content, bool isRegistered);
  // DeviceInputViewController init.
  virtual std::shared_ptr<BaseViewController> makeDeviceInputViewController();
  // SafetyCheckViewController init.
  virtual std::shared_ptr<BaseViewController> makeSafetyCheckViewController();
  shell::ports::Recorder& recorder() { return recorder_; }

 private:
  shell::ports::Recorder recorder_;
};

// The bound object (null: back to a fresh default).
void bindLoginTimeScreens(std::shared_ptr<LoginTimeScreens> screens);
std::shared_ptr<LoginTimeScreens> loginTimeScreens();

}  // namespace orv::app
