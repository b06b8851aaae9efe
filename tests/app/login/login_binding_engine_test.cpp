// The login screen's binding steps against the real bridge, label
// dispatcher, workspace core and MDM engine with the test gateway: the
// logout of an account too long without a login (the engine logs out, no
// answer reaches the screen), a rejected registration that goes through
// a second factor verified at the gateway to the agreement, and a whole
// manual login from the button to the workspace with the policy answered by
// the real settings object and the core.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/kit/base_alert_view.h"
#include "app/kit/base_navigation_controller.h"
#include "app/kit/task_todo.h"
#include "app/login/login_setting.h"
#include "app/login/login_view_controller.h"
#include "app/login/multiple_factor_view_controller.h"
#include "app/login/ports.h"
#include "app/shell/bridge.h"
#include "app/shell/config.h"
#include "app/shell/ios_support.h"
#include "app/shell/login_state.h"
#include "app/shell/ports.h"
#include "mdm/context/context.h"
#include "mdm/monitor/monitor.h"
#include "mdm/support/world.h"
#include "platform/bundle.h"
#include "platform/main_queue.h"
#include "platform/notification_center.h"
#include "platform/json.h"
#include "platform/plist.h"
#include "platform/user_defaults.h"
#include "platform/testing/driver.h"
#include "platform/ui/text_field.h"
#include "platform/ui/view_controller.h"
#include "platform/ui/window.h"
#include "support/ui_observer.h"
#include "app/login/support/screen_world.h"
#include "support/wait.h"
#include "workbench/context/config.h"
#include "workbench/login/login.h"
#include "workbench/policy/policy.h"

namespace orv::app {
namespace {

using platform::Value;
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

constexpr const char* kPassBundleVersion = "7.3.1";

class BindingEngine : public login_test::ScreenWorld {
 protected:
  void SetUp() override {
    // The bundle's version is read with the bundle, on first use.
    const std::string bundle = rt_.root() + "/bundle";
    std::filesystem::create_directories(bundle);
    std::ofstream(bundle + "/Info.plist") << *platform::writeXmlPlist(
        platform::Value::dict({{"CFBundleVersion", kPassBundleVersion}}));
    MdmWorld::SetUp();
    if (HasFatalFailure()) return;
    UseConfigFolder("config", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict></dict></plist>\n");
    StartScreens();
    ASSERT_TRUE(driver_->settle());
  }
  void TearDown() override {
    SettleScreens();
    ReleaseScreens();
    MdmWorld::TearDown();
  }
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
  ASSERT_TRUE(orv::test::UiObserver::PumpUntil([&] { return !answers.empty(); }));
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
  ASSERT_TRUE(orv::test::UiObserver::PumpUntil([] { return shell::parkedBlockCount() == 0; }));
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

// The login service of a whole pass as a script: the login manager's
// replies (login, own version, binding, navigation wait, first page) come
// later on main, as the service sends them; the settings members stay the
// real LoginSetting's, bound as the app binds them. Every call lands in one
// journal, in order.
class PassFlow : public LoginSettingPort {
 public:
  void loginWithInfo(const Value& info, LoginReply reply) override {
    journal.push_back("login");
    logins.push_back(info);
    Later([reply] { reply(1, Value::dict({}), false); });
  }
  void checkSelfVersionWithInfo(const Value& info, Reply reply) override {
    journal.push_back("version");
    versions.push_back(info);
    // No newer version: the engine's check fails and sends no data.
    Later([reply] { reply(0, Value()); });
  }
  void checkBindWithInfo(const Value& info, Reply reply) override {
    journal.push_back("bind");
    binds.push_back(info);
    Later([reply] { reply(1, Value::dict({{"state", "1"}})); });
  }
  void setIsBind(bool on) override { journal.push_back(on ? "isBind 1" : "isBind 0"); }
  void getPolicyWithcallback(Result reply) override {
    journal.push_back("policy");
    LoginSettingPort::getPolicyWithcallback([this, reply](std::int64_t ret) {
      journal.push_back("policy " + std::to_string(ret));
      // What the settings object holds when the screen hears the policy.
      lockTimeAtPolicy = LoginSetting::shareManage().settingText("lockOrvantaTime", "");
      if (reply) reply(ret);
    });
  }
  void waitNavigationWithInfo(const Value&, Result reply) override {
    journal.push_back("navigation");
    Later([reply] { reply(1); });
  }
  void loginForwardPublicWithCallback(Page reply) override {
    journal.push_back("forward");
    // As the login manager with MDM on: the safety check only when the
    // policy asks for access checks and the mode is "0"; the engine is told
    // the state first.
    LoginSetting& s = LoginSetting::shareManage();
    const bool check = s.settingText("accesscheckEn", "0") == "1" && s.getSafeCheckMode() == "0";
    setOrvantaStateWithInfo(check ? "2" : "3");
    Later([reply, check] { reply(std::string(check ? "safetyCheck" : "workspace")); });
  }

  static void Later(std::function<void()> fn) { platform::MainQueue::shared().post(std::move(fn)); }

  std::vector<std::string> journal;
  std::vector<Value> logins, versions, binds;
  std::string lockTimeAtPolicy;
};

TEST_F(BindingEngine, AManualLoginRunsFromTheButtonThroughBindingAndPolicyToTheWorkspace) {
  auto& defaults = platform::UserDefaults::standard();
  defaults.removeObjectForKey(kRestoreSuccessKey);
  const std::size_t threads = rt_.runtime().threads().running();
  // The core as a sign-in leaves it: the e-mail address taken from the
  // gateway, the saved policy with a lock time of its own and the safety
  // check asked for.
  std::snprintf(g_stMavlenPolicyCfg.acEmailAddr, sizeof g_stMavlenPolicyCfg.acEmailAddr, "%s", "alice@corp.example");
  Orvanta_API_SaveNewEmailAddrFromGateway();
  {
    std::lock_guard parse(g_mtMavlenPolicyParse);
    g_stMavlenPolicyCfgSave.ulLockTime = 7;
    g_stMavlenPolicyCfgSave.ulSafeCheckMode = 1;
  }

  auto flow = std::make_shared<PassFlow>();
  shell::ports::bindLoginFlow(flow);
  bindLoginTimeScreens(nullptr);
  shell::installLoginNavigationHooks();
  // The gateway's address as the settings load left it.
  flow->applyGatewayForKey(Value("127.0.0.1:" + std::to_string(gw_->port())), "internetAddress");
  auto& tasks = TaskTodoManager::shareManager();

  // The login stack presented over the workspace, as the shell shows it.
  auto workspace = window_->rootViewController();
  auto screen = LoginViewController::getLoginViewController();
  screen->useConfig(config_.get());
  auto nav = std::make_shared<BaseNavigationController>(screen);
  nav->setFlowName(shell::kLoginFlowName);
  workspace->presentViewController(nav, false);
  ASSERT_TRUE(driver_->settle());
  ASSERT_TRUE(flow->observedState()->isLoginFlow().get());
  auto task = std::make_shared<ToDoTask>();
  task->condition = TaskToDoConditionNotInLoginFlow;
  task->runTask = [flow] { flow->journal.push_back("task"); };
  tasks.runTask(task);
  ASSERT_EQ(tasks.waitingCount(), 1u) << "held back while the login stack is up";
  auto checkVersion = platform::NotificationCenter::defaultCenter().addObserver(
      kCheckVersionNotification, nullptr, [flow](const platform::Notification&) {
        flow->journal.push_back("checkVersion");
      });

  ASSERT_TRUE(driver_->type(Query::id("username"), "alice"));
  ASSERT_TRUE(driver_->type(Query::id("LoginViewController.userPwdField"), "secret"));
  ASSERT_TRUE(driver_->tap(Query::id("LoginViewController.loginBtn")));
  ASSERT_TRUE(orv::test::UiObserver::PumpUntil([&] { return !flow->journal.empty() && flow->journal.back() == "checkVersion"; }))
      << ::testing::PrintToString(flow->journal);
  ASSERT_TRUE(driver_->settle());

  ASSERT_EQ(flow->logins.size(), 1u);
  EXPECT_EQ(flow->logins[0]["userName="], Value("alice"));
  EXPECT_EQ(flow->logins[0]["password="], Value("secret"));
  EXPECT_EQ(flow->versions, std::vector<Value>{Value::dict({{"appVersion", kPassBundleVersion}})});
  const std::string language = platform::Bundle::main().localizedString("COMMON_LANGUAGE");
  EXPECT_NE(language, "COMMON_LANGUAGE");
  EXPECT_EQ(flow->binds, std::vector<Value>{Value::dict({{"language", language}, {"deviceName", coretest::kDeviceName}})});
  // The core answered from the saved policy; the settings object had merged
  // the reply before the screen heard it.
  EXPECT_EQ(flow->lockTimeAtPolicy, "7");
  LoginSetting& settings = LoginSetting::shareManage();
  EXPECT_EQ(settings.settingText("emailAddress", ""), "alice@corp.example");
  EXPECT_EQ(settings.settingText("safecheckmode", ""), "1");
  EXPECT_FALSE(screen->lockView()) << "no wait view is left";
  EXPECT_FALSE(BaseAlertViewCenter::defaultCenter().currentAlert());
  EXPECT_FALSE(workspace->presentedViewController()) << "the login stack was dismissed";
  EXPECT_FALSE(screen->model().isShow);

  // The stack is gone once nothing holds it; the task waited for that.
  EXPECT_EQ(tasks.waitingCount(), 1u);
  std::weak_ptr<BaseNavigationController> gone = nav;
  nav.reset();
  EXPECT_TRUE(gone.expired());
  EXPECT_FALSE(flow->observedState()->isLoginFlow().get());
  EXPECT_EQ(tasks.waitingCount(), 0u);
  EXPECT_EQ(flow->journal, (std::vector<std::string>{"login", "version", "bind", "isBind 1", "policy", "policy 1",
                                                     "navigation", "forward", "checkVersion", "task"}));

  // The policy's own requests and threads end before the world does; the
  // core's Wi-Fi step waits for the workspace state.
  EXPECT_TRUE(orv::test::UiObserver::PumpUntil(orv::test::UiObserver::RequestsAnswered))
      << ::testing::PrintToString(platform::NotificationCenter::defaultCenter().liveRegistrations());
  EXPECT_EQ(g_eOrvanta_Status.load(), ORVANTA_STATUS_IN_WORKSPACE);
  EXPECT_TRUE(orv::test::Eventually([] {
    return platform::UserDefaults::standard().objectForKey(kRestoreSuccessKey).type() == Value::Type::kBool;
  }));
  driver_->advance(0.2);
  EXPECT_TRUE(orv::test::Eventually([&] { return rt_.runtime().threads().running() <= threads; }))
      << rt_.runtime().threads().running() << " threads, " << threads << " at the start";
}

}  // namespace
}  // namespace orv::app
