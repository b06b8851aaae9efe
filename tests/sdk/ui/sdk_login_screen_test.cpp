// The SDK login page on screen: what it refuses before any request, the
// settings opened for a login without addresses, and its presentation by
// the login agent once the user interface is installed.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "gesture_store_env.h"
#include "platform/testing/driver.h"
#include "platform/ui/alert_view.h"
#include "platform/ui/window.h"
#include "platform/url_opener.h"
#include "sdk/facade/login_agent.h"
#include "sdk/product/net_status_manager.h"
#include "sdk/ui/sdk_base_navigation_controller.h"
#include "sdk/ui/sdk_login_model.h"
#include "sdk/ui/sdk_login_view_controller.h"
#include "sdk/ui/sdk_setting_list_view_controller.h"
#include "sdk_ui_env.h"

namespace orv::sdk {
namespace {

using platform::testing::Query;

class SdkLoginScreen : public testing::GestureStoreTest {
 protected:
  SdkLoginScreen() = default;
  explicit SdkLoginScreen(platform::Runtime::Options o) : GestureStoreTest(std::move(o)) {}

  void SetUp() override {
    GestureStoreTest::SetUp();
    bundle = testing::CopySdkBundle(rt_);
    LoginAgent::getInstance()->resetForTesting();
  }
  void TearDown() override {
    LoginAgent::getInstance()->resetForTesting();
    if (window) window->setHidden(true);
    driver.settle();
    GestureStoreTest::TearDown();
  }

  static std::shared_ptr<LoginParam> Param(OptText inter, OptText intra) {
    auto p = LoginParam::init();
    p->internetAddress = std::move(inter);
    p->intranetAddress = std::move(intra);
    p->useSafeKeyboard = false;
    p->loginType = 0;
    return p;
  }

  std::shared_ptr<OrvantaLoginViewController> Open(std::shared_ptr<LoginParam> param) {
    root = testing::ShowWhiteRoot(window, driver);
    auto login = OrvantaLoginViewController::initWithNibName("LoginViewController_iPhone", "");
    login->setLoginParam(std::move(param));
    nav = std::make_shared<OrvantaBaseNavigationController>(login);
    root->presentViewController(nav, false);
    driver.settle();
    return login;
  }

  // The message of the platform alert on screen, or "<no alert>".
  std::string StandardAlert() const {
    auto alert = std::dynamic_pointer_cast<ui::AlertView>(driver.find(Query::kind<ui::AlertView>()));
    return alert ? alert->message() : "<no alert>";
  }

  std::filesystem::path bundle;
  // The screen's own hint alert on screen, or "<no alert>".
  std::string HintAlert() const {
    auto label = driver.find(Query::id("OrvantaBaseAlertView.message"));
    return label ? std::static_pointer_cast<ui::Label>(label)->text() : "<no alert>";
  }
  // Types a user and a password and presses the login button.
  void LogIn(const std::shared_ptr<OrvantaLoginViewController>& login) {
    ASSERT_TRUE(driver.type(Query::id("OrvantaLoginViewController.userAccountField"), "carol"));
    login->userPwdField()->setSafeCode("secret");
    ASSERT_TRUE(driver.tap(Query::id("OrvantaLoginViewController.loginButton")));
  }

  platform::testing::Driver driver;
  std::shared_ptr<ui::Window> window;
  std::shared_ptr<ui::ViewController> root;
  std::shared_ptr<OrvantaBaseNavigationController> nav;
};

TEST_F(SdkLoginScreen, BothAddressesEmptyOpenTheSettingsAtOnce) {
  auto login = Open(Param(std::string(""), std::string("")));
  EXPECT_FALSE(login->canAutoLogin());
  auto settings = std::dynamic_pointer_cast<OrvantaSettingListViewController>(nav->topViewController());
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->internetAddress(), "");
  EXPECT_EQ(settings->intranetAddress(), "");
}

// The shipped "colors.config" gives the customised form; without it the
// default one. Both take the saved user and the auto-login choice.
TEST_F(SdkLoginScreen, BothLayoutsTakeTheSavedUserAndTheAutoLoginChoice) {
  for (const bool customised : {true, false}) {
    SCOPED_TRACE(customised ? "customised" : "default");
    if (!customised) std::filesystem::remove(bundle / "colors.config");
    auto p = Param(std::string("gw.example.test"), std::string(""));
    p->userInfo = OrvantaUserInfo::initWithDomain(std::nullopt, std::string("bob"), std::string("pw"));
    p->loginType = 1;
    auto login = Open(p);
    EXPECT_EQ(login->enableCustomized(), customised);
    EXPECT_EQ(login->mainView() != nullptr, customised);
    EXPECT_EQ(login->userPwdField()->useForLoginView(), customised);
    EXPECT_EQ(login->userAccountField()->text(), "bob");
    EXPECT_EQ(login->userPwdField()->getSafeCode(), "pw");
    EXPECT_TRUE(login->autoLoginImgV()->isHighlighted());
    if (!login->autoLoginImgV()->isHidden()) {
      ASSERT_TRUE(driver.tap(Query::id("OrvantaLoginViewController.autoLoginButton")));
      driver.settle();
      EXPECT_FALSE(login->autoLoginImgV()->isHighlighted());
    }
    EXPECT_EQ(nav->topViewController(), login);
    // The settings button opens the settings with the page's addresses.
    ASSERT_TRUE(driver.tap(Query::id("OrvantaLoginViewController.settingButton")));
    driver.settle();
    auto settings = std::dynamic_pointer_cast<OrvantaSettingListViewController>(nav->topViewController());
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->internetAddress(), "gw.example.test");
    window->setHidden(true);
    driver.settle();
  }
}

// Each refusal is shown in the platform alert and no login runs.
TEST_F(SdkLoginScreen, RefusalsBeforeTheRequestShowTheirAlert) {
  struct Case {
    const char* name;
    long storedCount;
    bool checkMainApp;
    std::string expected;
  };
  const std::string notInstalled =
      SdkLoginModel::fillPlaceholder(valueForKey("LOGIN_FAILED_NOT_INSTALL_ORVANTA"), "Workspace");
  const Case cases[] = {
      {"wrong-password limit", kLoginWrongTimesLimit, false, valueForKey("OVERSTEP_LOGINWRONGTIMES")},
      {"main application missing", 0, true, notInstalled},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SdkLoginModel::storeLoginWrongTimes(c.storedCount);
    auto p = Param(std::string("127.0.0.1:9"), std::string(""));
    p->chekcOrvantaWhenLogin = c.checkMainApp;
    p->orvantaUrlScheme = std::string("orvanta-missing://");
    p->orvantaDisplayName = std::string("Workspace");
    auto login = Open(p);
    ASSERT_TRUE(driver.type(Query::id("OrvantaLoginViewController.userAccountField"), "carol"));
    login->userPwdField()->setSafeCode("secret");
    ASSERT_TRUE(driver.tap(Query::id("OrvantaLoginViewController.loginButton")));
    driver.settle();
    EXPECT_EQ(StandardAlert(), c.expected);
    EXPECT_EQ(c.expected.find("%@"), std::string::npos);
    EXPECT_EQ(login->loginRet(), 0);
    // The form is left as it was.
    EXPECT_EQ(login->userPwdField()->getSafeCode(), "secret");
    EXPECT_TRUE(driver.pressAlertButton(valueForKey("AlertButton OK")));
    window->setHidden(true);
    driver.settle();
  }
}

TEST_F(SdkLoginScreen, TheLoginAgentPresentsTheRealPageInTheSdkNavigation) {
  root = testing::ShowWhiteRoot(window, driver);
  EXPECT_TRUE(GetSdkUi()->loginScreenSignsIn());
  auto p = Param(std::string("gw.example.test"), std::string(""));
  LoginAgent::getInstance()->gotoLoginPageWithLoginParam(p, 0);
  driver.settle();
  auto presented = std::dynamic_pointer_cast<OrvantaBaseNavigationController>(root->presentedViewController());
  ASSERT_TRUE(presented);
  auto login = std::dynamic_pointer_cast<OrvantaLoginViewController>(presented->topViewController());
  ASSERT_TRUE(login);
  EXPECT_EQ(login->loginParam(), p);
  EXPECT_TRUE(driver.find(Query::id("OrvantaLoginViewController.loginButton")));
}

// A failed login shows the text of its code in the screen's hint alert and
// keeps the count unless the password was wrong.
TEST_F(SdkLoginScreen, AFailedLoginShowsTheTextOfItsCode) {
  // Nothing listens there: the login fails.
  auto login = Open(Param(std::string("127.0.0.1:9"), std::string("")));
  LogIn(login);
  ASSERT_TRUE(driver.runUntil([&] { return login->loginRet() != 0; }, 120)) << "waited for the login's result";
  driver.settle();
  EXPECT_EQ(HintAlert(), SdkLoginModel::loginFailHintString(login->loginRet()).value_or("<none>"));
  EXPECT_EQ(SdkLoginModel::getLoginWrongTimesPolicy(), login->loginRet() == -5 ? 1 : 0);
  EXPECT_EQ(nav->topViewController(), login);
  // The SDK's login ran with the screen's parameters (what a jailbroken
  // device must not reach).
  EXPECT_EQ(LoginAgent::getInstance()->inputLoginParamfrom(), login->loginParam());
}

class SdkLoginScreenJailbroken : public SdkLoginScreen {
 protected:
  SdkLoginScreenJailbroken() : SdkLoginScreen(Jailbroken()) {}
  static platform::Runtime::Options Jailbroken() {
    auto o = DefaultOptions();
    o.device.canCreateProcesses = true;
    return o;
  }
};

TEST_F(SdkLoginScreenJailbroken, AJailbrokenDeviceNeverReachesTheGateway) {
  auto p = Param(std::string("127.0.0.1:9"), std::string(""));
  p->checkJealbreakWhenLogin = true;
  auto login = Open(p);
  LogIn(login);
  const std::string refusal = valueForKey("MDM_DEVICE_IS_JEALBREAK");
  ASSERT_TRUE(driver.runUntil([&] { return StandardAlert() == refusal; }, 30)) << "waited for the jailbreak alert";
  EXPECT_EQ(login->loginRet(), 0);
  EXPECT_FALSE(LoginAgent::getInstance()->inputLoginParamfrom());
}

}  // namespace
}  // namespace orv::sdk
