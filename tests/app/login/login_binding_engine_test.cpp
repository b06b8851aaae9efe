// The login screen's binding steps against the real bridge, label
// dispatcher, workspace core and MDM engine with the test gateway: the
// logout of an account too long without a login (the engine logs out, no
// answer reaches the screen) and a rejected registration that goes through
// a second factor verified at the gateway to the agreement.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/kit/base_alert_view.h"
#include "app/kit/base_navigation_controller.h"
#include "app/login/login_view_controller.h"
#include "app/login/multiple_factor_view_controller.h"
#include "app/login/ports.h"
#include "app/shell/bridge.h"
#include "app/shell/config.h"
#include "app/shell/ios_support.h"
#include "app/shell/ports.h"
#include "mdm/context/context.h"
#include "mdm/monitor/monitor.h"
#include "mdm/support/world.h"
#include "platform/main_queue.h"
#include "platform/notification_center.h"
#include "platform/json.h"
#include "platform/testing/driver.h"
#include "platform/ui/text_field.h"
#include "platform/ui/view_controller.h"
#include "platform/ui/window.h"
#include "support/ui_observer.h"

namespace orv::app {
namespace {

using platform::testing::Query;

// The login service's binding side: a static-code factor and the
// rejected registration's values it is asked to keep.
class FactorFlow : public shell::ports::LoginFlow {
 public:
  std::vector<std::string> factorTypes() override { return {"3"}; }
  std::optional<std::string> mailAddr() override { return "bob@corp.example"; }
  void saveRegisterInfo(const platform::Value& reply) override { saved.push_back(reply); }
  std::vector<platform::Value> saved;
};

class BindingEngine : public mdmtest::MdmWorld {
 protected:
  void SetUp() override {
    MdmWorld::SetUp();
    if (HasFatalFailure()) return;
    const std::string bundle = rt_.root() + "/bundle";
    std::filesystem::create_directories(bundle);
    std::filesystem::copy(std::string(ORV_SOURCE_DIR) + "/resources/app", bundle,
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
    const std::string dir = rt_.root() + "/config";
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/config.plist") << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                         << "<plist version=\"1.0\"><dict></dict></plist>\n";
    std::filesystem::copy_file(std::string(ORV_SOURCE_DIR) + "/resources/app/colors.config", dir + "/colors.config",
                               std::filesystem::copy_options::overwrite_existing);
    config_ = std::make_unique<shell::Config>(dir);
    shell::IOSSupport::useConfig(config_.get());
    ui_.emplace();
    driver_.emplace();
    window_ = platform::ui::make<platform::ui::Window>();
    window_->setRootViewController(std::make_shared<platform::ui::ViewController>());
    window_->makeKeyAndVisible();
    ASSERT_TRUE(driver_->settle());
  }
  void TearDown() override {
    if (driver_) {
      // The factor screen's waits end on the clock; every reply asked for
      // is handled before the world stops.
      driver_->advance(61);
      EXPECT_TRUE(test::UiObserver::PumpUntil([] { return shell::parkedBlockCount() == 0; }));
      driver_->advance(5);
    }
    if (window_) window_->setHidden(true);
    if (driver_) driver_->settle();
    window_.reset();
    driver_.reset();
    ui_.reset();
    shell::ports::resetAll();
    bindLoginTimeScreens(nullptr);
    shell::IOSSupport::useConfig(nullptr);
    config_.reset();
    Mavlen_Main_SetUgDeviceID("");
    MdmWorld::TearDown();
  }

  std::unique_ptr<shell::Config> config_;
  std::optional<test::UiObserver> ui_;
  std::optional<platform::testing::Driver> driver_;
  std::shared_ptr<platform::ui::Window> window_;
};

TEST_F(BindingEngine, TheConfirmButtonLogsTheDeviceOutAtTheEngineAndNothingAnswersTheScreen) {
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

TEST_F(BindingEngine, ARejectedRegistrationGoesThroughAFactorVerifiedAtTheGatewayToTheAgreement) {
  auto set40 = [](const std::string& members) {
    const auto reply = platform::readJson(gw_->Command("{\"cmd\":\"set40\"," + members + "}"));
    ASSERT_TRUE(reply.has_value() && (*reply)["ok"].asBool()) << members;
  };
  auto set40Values = [] {
    std::vector<std::string> out;
    const auto reply = platform::readJson(gw_->Command(R"({"cmd":"set40"})"));
    if (!reply) return out;
    for (const auto& v : (*reply)["factor_values"].asArray()) out.push_back(v.asString());
    return out;
  };
  set40(R"("reset":true)");
  Mavlen_Main_SetUgDeviceID("ug-9");
  ASSERT_TRUE(gw_->SetPage("GET", "/mavlenlogin.html", {coretest::Reply(200, "")}, true));
  auto flow = std::make_shared<FactorFlow>();
  shell::ports::bindLoginFlow(flow);
  bindLoginTimeScreens(nullptr);
  auto screen = LoginViewController::getLoginViewController();
  screen->useConfig(config_.get());
  auto nav = std::make_shared<BaseNavigationController>(screen);
  window_->setRootViewController(nav);
  ASSERT_TRUE(driver_->settle());

  const platform::Value data = platform::Value::dict(
      {{"state", 13}, {"content", "the terms"}, {"checkresult", platform::Value::dict({{"rejectReason", "no tag"}})}});
  screen->checkBindSuccess(1, data);
  ASSERT_TRUE(driver_->settle());
  EXPECT_EQ(flow->saved, std::vector<platform::Value>{data});
  auto alert = BaseAlertViewCenter::defaultCenter().currentAlert();
  ASSERT_TRUE(alert);
  ASSERT_TRUE(driver_->tap(Query::id("BaseAlertView.button[1]").within(alert->view())));
  driver_->advance(0.5);
  ASSERT_TRUE(driver_->settle());

  auto factorNav = std::dynamic_pointer_cast<BaseNavigationController>(nav->presentedViewController());
  ASSERT_TRUE(factorNav) << "the factor screen is presented by the login screen";
  auto factor = std::dynamic_pointer_cast<MultipleFactorViewController>(factorNav->topViewController());
  ASSERT_TRUE(factor);
  EXPECT_EQ(factor->model().factorTypes, std::vector<std::string>{"3"});

  set40(R"("check_errorcode":"0")");
  auto field = std::dynamic_pointer_cast<platform::ui::TextField>(
      driver_->find(Query::id("MultipleFactorViewController.factorField_3")));
  ASSERT_TRUE(field);
  field->setText("4711");
  ASSERT_TRUE(driver_->tap(Query::id("MultipleFactorViewController._sureBtn")));
  ASSERT_TRUE(test::UiObserver::PumpUntil([] { return shell::parkedBlockCount() == 0; }));
  ASSERT_TRUE(driver_->settle());
  EXPECT_EQ(set40Values(), std::vector<std::string>{"4711"}) << "the code was checked at the gateway";
  // The screen closes a second after the accepted code, then hands over.
  driver_->advance(1.1);
  driver_->settle();
  driver_->advance(2);
  ASSERT_TRUE(driver_->settle());
  EXPECT_FALSE(nav->presentedViewController());
  auto top = std::dynamic_pointer_cast<RecordedScreen>(nav->topViewController());
  ASSERT_TRUE(top);
  EXPECT_EQ(top->className(), "DeviceRegisterViewController");
  EXPECT_EQ(top->content(), std::optional<std::string>("the terms"));
  EXPECT_FALSE(top->isRegistered());
}

}  // namespace
}  // namespace orv::app
