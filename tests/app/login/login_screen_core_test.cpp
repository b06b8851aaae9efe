// The login screen over the real cores: the settings object bound as the
// shell's login flow (its saves and loads go through the bridge to the
// workspace core), the core's account record and file, and the real
// second-factor screen checking its code at the test gateway. Only the
// login manager's own members are scripted.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/kit/base_navigation_controller.h"
#include "app/kit/hint_view.h"
#include "app/login/login_setting.h"
#include "app/login/login_view_controller.h"
#include "app/login/multiple_factor_view_controller.h"
#include "app/login/ports.h"
#include "app/shell/config.h"
#include "app/shell/ios_support.h"
#include "app/shell/ports.h"
#include "mdm/support/world.h"
#include "platform/json.h"
#include "platform/plist.h"
#include "platform/testing/driver.h"
#include "platform/ui/window.h"
#include "support/store_env.h"
#include "support/ui_observer.h"
#include "app/login/support/screen_world.h"
#include "support/wait.h"
#include "workbench/context/config.h"

namespace orv::app {
namespace screen_core {
namespace {

using platform::Value;
using platform::testing::Query;
using namespace std::chrono_literals;

// The settings object's port with the login manager's members a login
// needs: the login request kept with its reply, the offline flag, the mail
// address and the policy request.
class CoreFlow : public LoginSettingPort {
 public:
  void loginWithInfo(const Value& info, LoginReply reply) override {
    requests.push_back(info);
    pending = std::move(reply);
  }
  bool offlinelogin() override { return offline; }
  std::int64_t getNetStatusType() override { return 1; }
  std::optional<std::string> mailAddr() override { return "bob@corp.example"; }
  void getPolicyWithcallback(Result reply) override { policy = std::move(reply); }

  std::vector<Value> requests;
  LoginReply pending;
  bool offline = false;
  Result policy;
};

class LoginScreenCore : public login_test::ScreenWorld {
 protected:
  LoginScreenCore() { startEngine_ = false; }

  void SetUp() override {
    MdmWorld::SetUp();
    if (HasFatalFailure()) return;
    StartScreens();
    StartFactor();
    shell::ports::resetAll();
    shell::ports::bindLoginFlow(flow_);
    bindLoginTimeScreens(nullptr);
    HintViewCenter::resignKeyWindow(window_);
    ASSERT_TRUE(driver_->settle());
  }
  void TearDown() override {
    SettleScreens();
    screen_.reset();
    nav_.reset();
    LoginSetting::shareManage().useConfig(nullptr);
    ReleaseScreens();
    MdmWorld::TearDown();
  }

  void UseConfig(const Value::Dict& plist) {
    UseConfigFolder("config", *platform::writeXmlPlist(Value(plist)));
    LoginSetting::shareManage().useConfig(config_.get());
  }


  // The screen in a navigation controller presented over the root, as the
  // shell shows it; its view loads here.
  void Load() {
    screen_ = LoginViewController::getLoginViewController();
    screen_->useConfig(config_.get());
    nav_ = std::make_shared<BaseNavigationController>(screen_);
    window_->rootViewController()->presentViewController(nav_, false);
    ASSERT_TRUE(driver_->settle());
  }

  // The core's reply to a gateway-settings load, pumped until it came.
  static std::pair<std::int64_t, Value> LoadSettings() {
    std::optional<std::pair<std::int64_t, Value>> got;
    LoginSetting::shareManage().getGateWaySettingsWithCallback(
        [&got](std::int64_t ret, const Value& data) { got.emplace(ret, data); });
    EXPECT_TRUE(orv::test::UiObserver::PumpUntil([&] { return got.has_value(); }));
    return got.value_or(std::pair<std::int64_t, Value>{-1, Value()});
  }

  static std::string Text(const Value& v) { return v.type() == Value::Type::kString ? v.asString() : v.description(); }

  // The account file's bytes on disk, as the encrypted store keeps them.
  std::string AccountBytes() const {
    return fsmtest::ReadRaw(fsmtest::DiskPath(home_ + "/Orvanta/encodeconfig/account"));
  }

  std::shared_ptr<CoreFlow> flow_ = std::make_shared<CoreFlow>();
  std::shared_ptr<LoginViewController> screen_;
  std::shared_ptr<BaseNavigationController> nav_;
};

TEST_F(LoginScreenCore, LoadingClearsTheRememberedSwitchInMemoryAndLeavesTheAccountFile) {
  UseConfig({});
  LoginSetting::shareManage().applyGateway(Value("gw.example"), "internetAddress");
  MAVLEN_ACCOUNT_CFG_S account{};
  std::snprintf(account.acUserName, sizeof account.acUserName, "%s", "alice");
  account.ulRemember = 1;
  account.ulAutoLogin = 1;
  ASSERT_EQ(Mavlen_API_SetAccountConfig(&account), 0u);
  const std::string before = AccountBytes();
  ASSERT_FALSE(before.empty());

  // A thread reads the switch as the core's login threads do while the
  // screen loads. (The core's settings load is no such reader: it reads the
  // whole record again from the file.)
  std::atomic<bool> stop{false};
  std::atomic<bool> sawOne{false};
  std::atomic<bool> sawZero{false};
  std::thread reader([&] {
    while (!stop.load()) {
      const MAVLEN_ACCOUNT_CFG_S* record = Mavlen_API_GetAccountConfig();
      (Mavlen_RememberOf(*record) == 0 ? sawZero : sawOne).store(true);
    }
  });
  ASSERT_TRUE(orv::test::Eventually([&] { return sawOne.load(); }));
  Load();
  EXPECT_TRUE(orv::test::Eventually([&] { return sawZero.load(); }));
  stop.store(true);
  reader.join();

  EXPECT_EQ(Mavlen_RememberOf(*Mavlen_API_GetAccountConfig()), 0u);
  EXPECT_EQ(Mavlen_API_GetAccountConfig()->ulAutoLogin, 1u) << "the rest of the record stays";
  EXPECT_STREQ(Mavlen_API_GetAccountConfig()->acUserName, "alice");
  EXPECT_EQ(AccountBytes(), before) << "the file is not rewritten";
}

TEST_F(LoginScreenCore, DefaultAddressesAreSavedThroughTheCoreAtLoad) {
  UseConfig({{"defaultInternetAddress", "gw.corp.example:8443"}, {"defaultIntranetAddress", "in.corp:9443"}});
  Load();
  // The defaults are saved and applied once the core answered.
  LoginSetting& setting = LoginSetting::shareManage();
  EXPECT_TRUE(orv::test::UiObserver::PumpUntil(
      [&] { return Text(setting.getSettingWithKey("internetAddress", Value(""))) == "gw.corp.example:8443"; }));
  EXPECT_EQ(Text(setting.getSettingWithKey("intranetAddress", Value(""))), "in.corp:9443");
  EXPECT_EQ(nav_->viewControllers().size(), 1u) << "a default address keeps the login screen";
  const auto [ret, data] = LoadSettings();
  ASSERT_EQ(ret, 1) << data.description();
  EXPECT_EQ(Text(data["internetAddress"]), "gw.corp.example:8443") << "the core's file holds the defaults";
  EXPECT_EQ(Text(data["intranetAddress"]), "in.corp:9443");
}

TEST_F(LoginScreenCore, AVerifiedSecondFactorGoesOnWithTheLogin) {
  // The offline flag is read when the factor is done: offline, the policy
  // follows; online, the version check (whose own requests are not this
  // test's).
  for (const bool offline : {true, false}) {
    SCOPED_TRACE(offline ? "offline" : "online");
    UseConfig({{"intarnetSSID", Value::array({"corp-wifi"})}});
    LoginSetting::shareManage().applyGateway(Value("gw.example"), "internetAddress");
    flow_->offline = false;
    flow_->policy = nullptr;
    Load();
    screen_->userAccountField()->setText("bob");
    screen_->userPwdField()->setText("pw");
    screen_->loginBtnClicked();
    ASSERT_EQ(flow_->requests.size(), 1u);
    flow_->requests.clear();
    auto reply = std::move(flow_->pending);
    ASSERT_TRUE(reply);
    reply(1, Value::dict({}), false);
    ASSERT_TRUE(driver_->settle());
    auto factorNav = std::dynamic_pointer_cast<BaseNavigationController>(nav_->presentedViewController());
    ASSERT_TRUE(factorNav);
    auto factor = std::dynamic_pointer_cast<MultipleFactorViewController>(factorNav->topViewController());
    ASSERT_TRUE(factor);

    // The code is accepted by the gateway.
    Set40(R"("check_errorcode":"0")");
    flow_->offline = offline;
    const std::string id = "MultipleFactorViewController.";
    auto code = std::dynamic_pointer_cast<platform::ui::TextField>(driver_->find(Query::id(id + "factorField_1")));
    ASSERT_TRUE(code);
    code->setText("4711");
    ASSERT_TRUE(driver_->tap(Query::id(id + "_sureBtn")));
    EXPECT_TRUE(orv::test::UiObserver::PumpUntil([] { return shell::parkedBlockCount() == 0; }));
    driver_->advance(1.1);
    driver_->settle();
    driver_->advance(1);
    ASSERT_TRUE(driver_->settle());

    const Value checked = Set40()["factor_values"];
    ASSERT_EQ(checked.count(), offline ? 1u : 2u);
    EXPECT_EQ(checked[checked.count() - 1], Value("4711")) << "the gateway checked the code";
    EXPECT_FALSE(nav_->presentedViewController()) << "the second-factor screen is gone";
    EXPECT_EQ(nav_->topViewController(), screen_);
    EXPECT_EQ(screen_->userPwdField()->text(), "pw") << "a passed factor keeps the password";
    EXPECT_EQ(static_cast<bool>(flow_->policy), offline) << "offline, the policy is asked for";
    if (offline) {
      ASSERT_TRUE(screen_->lockView()) << "behind the policy's wait view";
      flow_->policy(0);
      ASSERT_TRUE(driver_->settle());
      EXPECT_FALSE(screen_->lockView());
    }
    window_->rootViewController()->dismissViewControllerAnimated(false);
    ASSERT_TRUE(driver_->settle());
    driver_->advance(61);
    screen_.reset();
    nav_.reset();
  }
}

}  // namespace
}  // namespace screen_core
}  // namespace orv::app
