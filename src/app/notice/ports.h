// Screens of the settings and device-management screens the notices open,
// reached through a port so that those screens can be bound later. Until
// then each is a recording default screen of this component.
//
// Owner: main. The port object is replaced by bindDeviceScreens (any
// thread; a mutex guards the slot).
#pragma once

#include <memory>
#include <string>

#include "app/kit/base_screens.h"
#include "app/shell/ports.h"
#include "platform/value.h"

namespace orv::app::notice_ports {

namespace ui = platform::ui;

// The list of offending applications: required ones not installed
// ("white") or forbidden ones installed ("black"). The default shows the
// back button when asked and dismisses itself on it or when its list is
// emptied; every dismissal acknowledges the outstanding notice with "99".
class BlackAndWhiteList : public BaseViewController {
 public:
  void setItemList(platform::Value items);
  const platform::Value& itemList() const { return itemList_; }
  void setCheckState(std::string state) { checkState_ = std::move(state); }
  const std::string& checkState() const { return checkState_; }
  void setShowBackButton(bool show) { showBackButton_ = show; }
  bool showBackButton() const { return showBackButton_; }

  void viewDidLoad() override;
  // The back button's action: dismissal, then the acknowledgement.
  void back();

 private:
  void dismissAndAcknowledge();

  platform::Value itemList_;
  std::string checkState_;
  bool showBackButton_ = false;
  bool dismissing_ = false;
};

class DeviceScreens {
 public:
  virtual ~DeviceScreens() = default;
  // A new application-list screen (blackAndWhiteViewController init).
  virtual std::shared_ptr<BlackAndWhiteList> blackAndWhiteViewController();
  // A new feedback form (BugPostViewController init); the default is a
  // plain screen.
  virtual std::shared_ptr<ui::ViewController> BugPostViewController();
  shell::ports::Recorder& recorder() { return recorder_; }

 private:
  shell::ports::Recorder recorder_;
};

// The bound screens, or the recording defaults (null unbinds).
void bindDeviceScreens(std::shared_ptr<DeviceScreens> screens);
std::shared_ptr<DeviceScreens> deviceScreens();

}  // namespace orv::app::notice_ports
