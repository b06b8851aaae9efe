// The app mode's commands on the running application: the life cycle, a
// URL from another app, a push, the scripted network and the end of the run
// beside the UI's half that DriveExecutor does through the drive core.
//
// Owner: main (the thread bound to the installed runtime's main queue).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/entry/control_channel.h"
#include "platform/application.h"
#include "platform/reachability.h"

namespace orv::app {

class AppExecutor : public DriveExecutor {
 public:
  // The BSSID of a Wi-Fi network joined here: locally administered, so it
  // names no real device.
  static constexpr const char* kBssid = "02:00:00:00:00:01";

  // `network` is the runtime's reachability source the `net` commands set;
  // `endRun` ends the program's run (the main loop's or the viewer's) once
  // the current item has returned.
  AppExecutor(platform::Application& application, std::shared_ptr<platform::ScriptedReachability> network,
              std::function<void()> endRun);

  platform::ui::DriveResult background() override;
  platform::ui::DriveResult foreground() override;
  platform::ui::DriveResult openUrl(const std::string& url) override;
  platform::ui::DriveResult push(const platform::Value& payload) override;
  platform::ui::DriveResult setNetwork(platform::NetworkStatus status, const std::string& ssid) override;
  platform::ui::DriveResult quit() override;

  // True once `quit` ran: no further line is read.
  bool quitting() const { return quitting_; }

 private:
  platform::ui::DriveResult usable() const;

  platform::Application& application_;
  std::shared_ptr<platform::ScriptedReachability> network_;
  std::function<void()> endRun_;
  bool quitting_ = false;
};

}  // namespace orv::app
