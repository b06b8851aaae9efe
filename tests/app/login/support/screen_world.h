// The login screens over the real bridge, label dispatcher, workspace core
// and test gateway: the app's resources in the bundle, a configuration
// folder of the test's, the UI observer, a driver and a key window.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "app/shell/bridge.h"
#include "app/shell/config.h"
#include "app/shell/ios_support.h"
#include "app/shell/ports.h"
#include "app/login/ports.h"
#include "mdm/support/world.h"
#include "platform/json.h"
#include "platform/testing/driver.h"
#include "platform/ui/view_controller.h"
#include "platform/ui/window.h"
#include "support/ui_observer.h"
#include "workbench/context/context.h"

namespace orv::app::login_test {

class ScreenWorld : public mdmtest::MdmWorld {
 protected:
  using MdmWorld::MdmWorld;

  // After MdmWorld::SetUp: the app's resources in the bundle, the UI and a
  // key window with a plain root.
  void StartScreens() {
    const std::string bundle = rt_.root() + "/bundle";
    std::filesystem::create_directories(bundle);
    std::filesystem::copy(std::string(ORV_SOURCE_DIR) + "/resources/app", bundle,
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
    ui_.emplace();
    // The observer installs the reply channel alone: the engine's platform
    // hooks (the download hook, the bundle identifier, the OS name) are the
    // app shell's again, as in the app.
    InstallAppShellHooks();
    driver_.emplace();
    window_ = platform::ui::make<platform::ui::Window>();
    window_->setRootViewController(std::make_shared<platform::ui::ViewController>());
    window_->makeKeyAndVisible();
  }

  // A configuration folder `name` with this config.plist and the app's
  // colours, made the shell's configuration.
  void UseConfigFolder(const std::string& name, const std::string& plist) {
    const std::string dir = rt_.root() + "/" + name;
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/config.plist", std::ios::binary) << plist;
    std::filesystem::copy_file(std::string(ORV_SOURCE_DIR) + "/resources/app/colors.config", dir + "/colors.config",
                               std::filesystem::copy_options::overwrite_existing);
    shell::IOSSupport::useConfig(nullptr);
    config_ = std::make_unique<shell::Config>(dir);
    shell::IOSSupport::useConfig(config_.get());
  }

  // Before the screens are released: the countdowns and closing waits end
  // on the clock and every reply asked for is handled.
  void SettleScreens() {
    if (driver_) {
      driver_->advance(61);
      EXPECT_TRUE(orv::test::UiObserver::PumpUntil([] { return shell::parkedBlockCount() == 0; }));
      driver_->advance(5);
    }
    if (window_) window_->setHidden(true);
    if (driver_) driver_->settle();
  }

  // After the test's own screens are gone, before MdmWorld::TearDown.
  void ReleaseScreens() {
    window_.reset();
    shell::ports::resetAll();
    bindLoginTimeScreens(nullptr);
    shell::IOSSupport::useConfig(nullptr);
    config_.reset();
    driver_.reset();
    ui_.reset();
    Mavlen_Main_SetUgDeviceID("");
  }

  // The second factor's starting point: the gateway's state reset and the
  // upgrade device id a signed-in device has.
  static void StartFactor() {
    Set40(R"("reset":true)");
    Mavlen_Main_SetUgDeviceID("ug-9");
  }

  // A second-factor command to the test gateway; its answer.
  static platform::Value Set40(const std::string& members = {}) {
    const std::string line = "{\"cmd\":\"set40\"" + (members.empty() ? "" : "," + members) + "}";
    auto reply = platform::readJson(gw_->Command(line));
    EXPECT_TRUE(reply.has_value() && (*reply)["ok"].asBool()) << line;
    return reply.value_or(platform::Value());
  }

  std::unique_ptr<shell::Config> config_;
  std::optional<orv::test::UiObserver> ui_;
  std::optional<platform::testing::Driver> driver_;
  std::shared_ptr<platform::ui::Window> window_;
};

}  // namespace orv::app::login_test
