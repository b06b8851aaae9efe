// The login screen's logout of an account too long without a login,
// through the real bridge, the label dispatcher and the MDM engine's logout
// handler, with the test gateway's logout page: the engine logs out and no
// answer reaches the screen.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/kit/base_alert_view.h"
#include "app/login/login_view_controller.h"
#include "app/shell/bridge.h"
#include "mdm/context/context.h"
#include "mdm/monitor/monitor.h"
#include "mdm/support/world.h"
#include "platform/main_queue.h"
#include "platform/notification_center.h"
#include "platform/testing/driver.h"
#include "platform/ui/view_controller.h"
#include "platform/ui/window.h"
#include "support/ui_observer.h"

namespace orv::app {
namespace {

using platform::testing::Query;

class LongTimeNoLogin : public mdmtest::MdmWorld {
 protected:
  void SetUp() override {
    MdmWorld::SetUp();
    if (HasFatalFailure()) return;
    const std::string bundle = rt_.root() + "/bundle";
    std::filesystem::create_directories(bundle);
    std::filesystem::copy(std::string(ORV_SOURCE_DIR) + "/resources/app", bundle,
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
    ui_.emplace();
    driver_.emplace();
    window_ = platform::ui::make<platform::ui::Window>();
    window_->setRootViewController(std::make_shared<platform::ui::ViewController>());
    window_->makeKeyAndVisible();
    ASSERT_TRUE(driver_->settle());
  }
  void TearDown() override {
    if (window_) window_->setHidden(true);
    if (driver_) driver_->settle();
    window_.reset();
    driver_.reset();
    ui_.reset();
    MdmWorld::TearDown();
  }

  std::optional<test::UiObserver> ui_;
  std::optional<platform::testing::Driver> driver_;
  std::shared_ptr<platform::ui::Window> window_;
};

TEST_F(LongTimeNoLogin, TheConfirmButtonLogsTheDeviceOutAtTheEngineAndNothingAnswersTheScreen) {
  MDM_Change_Monitor_Flag(1);
  g_lEnterPlatFormFlag.store(0);
  gw_->PageRequests(true);
  auto& center = platform::NotificationCenter::defaultCenter();
  // The engine's answer is posted under the tag; this test hears it, the
  // screen must not.
  std::vector<platform::Value> answers;
  auto heard = center.addObserver("mdm/mdm_logout", nullptr,
                                  [&](const platform::Notification& n) { answers.push_back(n.userInfo); });
  BaseAlertViewCenter::defaultCenter();
  const std::size_t registrations = center.registrationCount();

  auto screen = LoginViewController::getLoginViewController();
  screen->longTimeNolog();
  ASSERT_TRUE(driver_->settle());
  auto alert = BaseAlertViewCenter::defaultCenter().currentAlert();
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->message(), std::optional<std::string>("This account has not signed in for too long."));
  EXPECT_EQ(alert->buttonTitles(), std::vector<std::string>{"OK"}) << "one button, no cancel";
  EXPECT_EQ(MDM_Get_Monitor_Flag(), 1u) << "nothing is sent before the press";

  ASSERT_TRUE(driver_->tap(Query::id("BaseAlertView.button[0]").within(alert->view())));
  driver_->advance(0.5);
  ASSERT_TRUE(test::UiObserver::PumpUntil([&] { return !answers.empty(); }));
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0]["ret"].type() == platform::Value::Type::kString ? answers[0]["ret"].asString()
                                                                        : answers[0]["ret"].description(),
            "1")
      << answers[0].description();
  // The handler's effects: the monitor off, the platform flag set, the
  // gateway's logout of type 0.
  EXPECT_EQ(MDM_Get_Monitor_Flag(), 0u);
  EXPECT_EQ(g_lEnterPlatFormFlag.load(), 1);
  bool typed = false;
  for (const auto& r : gw_->PageRequests()) {
    typed |= r.path == "/mavlenlogOut.html" && r.query.find("Type=0") != std::string::npos;
  }
  EXPECT_TRUE(typed);

  platform::MainQueue::shared().runUntilIdle();
  ASSERT_TRUE(driver_->settle());
  EXPECT_FALSE(BaseAlertViewCenter::defaultCenter().currentAlert()) << "no answer reaches the screen";
  EXPECT_EQ(center.registrationCount(), registrations) << "the request left no registration behind";
  EXPECT_EQ(shell::parkedBlockCount(), 0u);
}

}  // namespace
}  // namespace orv::app
