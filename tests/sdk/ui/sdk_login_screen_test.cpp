// The SDK login page on screen: what it refuses before any request, the
// settings opened for a login without addresses, its presentation by the
// login agent once the user interface is installed, and its logins against
// the test gateway (the device-management check, the wrong-password limit,
// what a success starts, and the whole way from the agent to the gateway).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gesture_store_env.h"
#include "platform/bundle.h"
#include "platform/main_queue.h"
#include "platform/reachability.h"
#include "platform/testing/driver.h"
#include "platform/threads.h"
#include "platform/device.h"
#include "platform/ui/alert_view.h"
#include "platform/ui/draw/bitmap.h"
#include "platform/ui/render/renderer.h"
#include "platform/ui/window.h"
#include "platform/url_opener.h"
#include "platform/user_defaults.h"
#include "sdk/config/mdm_records.h"
#include "sdk/facade/login_agent.h"
#include "sdk/facade/sdk_context.h"
#include "sdk/gateway/login/login_apppolicy.h"
#include "sdk/mdm/mdm_check_manager.h"
#include "sdk/product/net_status_manager.h"
#include "sdk/ui/color_hex.h"
#include "sdk/ui/gesture_lock_agent.h"
#include "sdk/ui/sdk_base_navigation_controller.h"
#include "sdk/ui/sdk_login_model.h"
#include "sdk/ui/sdk_login_view_controller.h"
#include "sdk/ui/sdk_setting_list_view_controller.h"
#include "sdk_ui_env.h"
#include "support/gateway_suite.h"
#include "support/safe_keyboard_keys.h"
#include "support/sdk_login_page.h"
#include "support/sdk_login_reset.h"

namespace orv::sdk {
namespace {

using platform::testing::Query;

// The size of what a view draws (pixels not fully transparent), in points.
ui::Size DrawnSize(ui::View& view) {
  const auto image = ui::snapshotView(view, 1);
  if (!image || !image->bitmap()) return {};
  const auto& bitmap = *image->bitmap();
  int left = bitmap.width, right = -1, top = bitmap.height, bottom = -1;
  for (int y = 0; y < bitmap.height; ++y) {
    for (int x = 0; x < bitmap.width; ++x) {
      if (bitmap.at(x, y)[3] == 0) continue;
      left = std::min(left, x), right = std::max(right, x);
      top = std::min(top, y), bottom = std::max(bottom, y);
    }
  }
  return right < 0 ? ui::Size{} : ui::Size{double(right - left + 1), double(bottom - top + 1)};
}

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

  std::shared_ptr<OrvantaLoginViewController> Open(std::shared_ptr<LoginParam> param,
                                                  std::weak_ptr<SDKObject> delegate = {}, bool policyAfterLogin = false) {
    root = testing::ShowWhiteRoot(window, driver);
    auto login = OrvantaLoginViewController::initWithNibName("LoginViewController_iPhone", "");
    login->setLoginParam(std::move(param));
    login->setLoginDelegate(std::move(delegate));
    login->setIsGetPolicyAfterLogin(policyAfterLogin);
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
  void LogIn(const std::shared_ptr<OrvantaLoginViewController>& login, const std::string& user = "carol",
             const std::string& password = "secret") {
    ASSERT_TRUE(driver.type(Query::id("OrvantaLoginViewController.userAccountField"), user));
    login->userPwdField()->setSafeCode(password);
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

// A "colors.config" with every key against the default form: each key's
// effect on the page, and what the default form has in their place.
TEST_F(SdkLoginScreen, EveryKeyOfTheColourFileShapesThePageAndTheDefaultFormIgnoresThem) {
  std::filesystem::copy_file(std::filesystem::path(ORV_TEST_DATA_DIR) / "login_fixture" / "colors.config",
                             bundle / "colors.config", std::filesystem::copy_options::overwrite_existing);
  auto p = Param(std::string("gw.example.test"), std::string(""));
  auto login = Open(p);
  ASSERT_TRUE(login->enableCustomized());
  const ui::Rect screen = ui::Screen::main().bounds();
  EXPECT_EQ(login->view()->backgroundColor(), colorWithHexString("#FF102030"));
  // The logo scaled down to the phone's limit, keeping its proportions.
  const double logoW = SdkLoginModel::maxLogoWidth(false, screen.width());
  const ui::Rect logo = login->userPhotoImgV()->frame();
  EXPECT_EQ(logo.width(), logoW);
  EXPECT_DOUBLE_EQ(logo.height(), 100 * logoW / 300);
  ASSERT_TRUE(login->userPhotoImgV()->image()) << "the host's logo";
  // The host's round logo stays round inside that frame, as high as it.
  const ui::Size drawn = DrawnSize(*login->userPhotoImgV());
  EXPECT_NEAR(drawn.width, drawn.height, 1);
  EXPECT_NEAR(drawn.height, logo.height(), 1);
  // The rows: colours, layers and the gap between them.
  const auto account = login->userAccountField()->superview();
  const auto password = login->userPwdField()->superview();
  ASSERT_TRUE(account && password);
  EXPECT_EQ(account->frame().origin.y, logo.maxY() + 25);
  EXPECT_EQ(account->frame().width(), SdkLoginModel::customRowWidth(false, screen.width()));
  EXPECT_EQ(account->backgroundColor(), colorWithHexString("#FFFAFAF0"));
  EXPECT_EQ(account->layer().cornerRadius, 7);
  EXPECT_EQ(account->layer().borderWidth, 2);
  EXPECT_EQ(account->layer().borderColor, colorWithHexString("#FFAABBCC"));
  EXPECT_EQ(password->frame().origin.y, account->frame().maxY() + 18);
  EXPECT_EQ(password->backgroundColor(), colorWithHexString("#FFEEEEEE"));
  EXPECT_EQ(password->layer().cornerRadius, 3);
  EXPECT_EQ(password->layer().borderWidth, 1.5);
  EXPECT_EQ(password->layer().borderColor, colorWithHexString("#FF112233"));
  EXPECT_TRUE(login->userPwdField()->useForLoginView());
  // No auto-login choice: the button 40 points below the password row.
  EXPECT_TRUE(login->autoLoginImgV()->isHidden());
  EXPECT_FALSE(driver.find(Query::id("OrvantaLoginViewController.autoLoginButton"))) << "a hidden button";
  const auto button = login->loginBtn();
  EXPECT_EQ(button->frame().origin.y, password->frame().maxY() + 40);
  EXPECT_EQ(button->titleColorForState(ui::kStateNormal), colorWithHexString("#FFFFEE00"));
  EXPECT_EQ(button->layer().cornerRadius, 9);
  EXPECT_EQ(button->layer().borderWidth, 2);
  EXPECT_EQ(button->layer().borderColor, colorWithHexString("#FF010203"));
  ASSERT_TRUE(button->backgroundImageForState(ui::kStateNormal));
  ASSERT_TRUE(button->backgroundImageForState(ui::kStateHighlighted));
  EXPECT_NE(button->backgroundImageForState(ui::kStateNormal), button->backgroundImageForState(ui::kStateHighlighted));
  // The container lifted by 15 points and by the offset; no settings button.
  const ui::Rect box = login->mainView()->frame();
  EXPECT_DOUBLE_EQ(box.origin.y + box.height() / 2, screen.height() / 2 - 15 - 20);
  EXPECT_EQ(box.height(), button->frame().maxY());
  EXPECT_FALSE(login->settingBtn()->superview());
  window->setHidden(true);
  driver.settle();

  // The default form: its own colour, images and settings button.
  std::filesystem::remove(bundle / "colors.config");
  login = Open(Param(std::string("gw.example.test"), std::string("")));
  ASSERT_FALSE(login->enableCustomized());
  EXPECT_FALSE(login->mainView());
  EXPECT_EQ(login->view()->backgroundColor(), ui::Color::rgba(35 / 255.0, 174 / 255.0, 243 / 255.0));
  EXPECT_FALSE(login->userPwdField()->useForLoginView());
  EXPECT_FALSE(login->autoLoginImgV()->isHidden());
  EXPECT_TRUE(login->autoLoginImgV()->image() && login->autoLoginImgV()->highlightedImage());
  EXPECT_TRUE(login->loginBtn()->backgroundImageForState(ui::kStateNormal));
  EXPECT_TRUE(login->loginBtn()->backgroundImageForState(ui::kStateHighlighted));
  EXPECT_EQ(login->settingBtn()->superview(), login->view().get());
  EXPECT_EQ(login->settingBtn()->frame().size, (ui::Size{24, 24}));
  EXPECT_TRUE(login->userPhotoImgV()->image());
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
    ASSERT_NO_FATAL_FAILURE(LogIn(login));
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

class SdkLoginScreenTablet : public SdkLoginScreen {
 protected:
  SdkLoginScreenTablet() : SdkLoginScreen(Tablet()) {}
  static platform::Runtime::Options Tablet() {
    auto o = DefaultOptions();
    o.device = platform::DeviceProfile::pad();
    return o;
  }
};

// The tablet's default form stands on the password field's frames, right
// of the screen's centre; the round logo and the user-name field stay over
// that column, whichever orientation the page is built or turned in.
TEST_F(SdkLoginScreenTablet, TheDefaultFormsLogoStandsOverThePasswordColumn) {
  std::filesystem::remove(bundle / "colors.config");
  // Each step opens a new page or turns the one shown.
  const struct {
    const char* name;
    std::optional<ui::InterfaceOrientation> turn;
    bool landscape;
  } steps[] = {{"built in portrait", std::nullopt, false},
               {"turned to landscape", ui::InterfaceOrientation::kLandscapeLeft, true},
               {"built in landscape", std::nullopt, true},
               {"turned back to portrait", ui::InterfaceOrientation::kPortrait, false}};
  std::shared_ptr<OrvantaLoginViewController> login;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    if (step.turn) {
      ASSERT_TRUE(driver.rotate(*step.turn, false));
    } else {
      if (window) window->setHidden(true);
      login = Open(Param(std::string("gw.example.test"), std::string("")));
      ASSERT_FALSE(login->enableCustomized());
    }
    driver.settle();
    const ui::Rect password = login->userPwdField()->frame();
    const SdkLoginFrame want = SdkLoginModel::tabletPasswordFrame(step.landscape);
    EXPECT_EQ(password, (ui::Rect{want.x, want.y, want.width, want.height}));
    const ui::Rect logo = login->userPhotoImgV()->frame();
    EXPECT_EQ(logo.midX(), password.midX());
    EXPECT_EQ(logo.width(), logo.height());
    const ui::Rect account = login->userAccountField()->frame();
    EXPECT_EQ(account.origin.x, password.origin.x);
    EXPECT_EQ(account.origin.y, password.origin.y - 60);
    EXPECT_LT(logo.maxY(), account.origin.y);
  }
}

TEST_F(SdkLoginScreen, TheLoginAgentPresentsTheRealPageInTheSdkNavigation) {
  root = testing::ShowWhiteRoot(window, driver);
  EXPECT_TRUE(GetSdkUi()->loginScreenSignsIn());
  auto p = Param(std::string("gw.example.test"), std::string(""));
  LoginAgent::getInstance()->gotoLoginPageWithLoginParam(p, 0);
  driver.settle();
  auto login = orv::test::PresentedSdkLoginPage(*root);
  ASSERT_TRUE(login);
  EXPECT_EQ(login->loginParam(), p);
  EXPECT_TRUE(driver.find(Query::id("OrvantaLoginViewController.loginButton")));
}

// This suite starts no network status, so the device reads unreachable:
// the SDK answers -4 before any request (not -110: no offline limit is in
// force), and the page shows that code's text in its hint alert, keeps the
// count (no wrong password) and stays.
TEST_F(SdkLoginScreen, ALoginWithoutANetworkShowsTheNoGatewayText) {
  auto login = Open(Param(std::string("127.0.0.1:9"), std::string("")));
  ASSERT_NO_FATAL_FAILURE(LogIn(login));
  ASSERT_TRUE(driver.runUntil([&] { return login->loginRet() != 0; }, 120)) << "waited for the login's result";
  driver.settle();
  EXPECT_EQ(login->loginRet(), -4);
  EXPECT_EQ(HintAlert(), valueForKey("LOGIN_FAILLOG_ORVANTA_NOGATEWAY"));
  EXPECT_EQ(SdkLoginModel::getLoginWrongTimesPolicy(), 0);
  EXPECT_EQ(login->userPwdField()->getSafeCode(), "secret");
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
  ASSERT_NO_FATAL_FAILURE(LogIn(login));
  const std::string refusal = valueForKey("MDM_DEVICE_IS_JEALBREAK");
  ASSERT_TRUE(driver.runUntil([&] { return StandardAlert() == refusal; }, 30)) << "waited for the jailbreak alert";
  EXPECT_EQ(login->loginRet(), 0);
  EXPECT_FALSE(LoginAgent::getInstance()->inputLoginParamfrom());
}

// ---- against the test gateway ---------------------------------------------------------------

using namespace std::chrono_literals;

// Hears the login results the page reports, on main.
class ToldResults : public SDKObject, public LoginDelegate {
 public:
  explicit ToldResults(std::function<void()> onTold = {}) : onTold_(std::move(onTold)) {}
  void receiveGatewayAuthenticationResult(int32_t result) override {
    results.push_back(result);
    onMain = onMain && platform::MainQueue::shared().isMainThread();
    if (onTold_) onTold_();
  }
  std::vector<int32_t> results;
  bool onMain = true;

 private:
  std::function<void()> onTold_;
};

// The SDK's real gateway login behind the page: the test gateway's login
// page with user "alice", password "pw", on loopback.
class SdkLoginAtGateway : public orv::test::GatewaySuite<SdkLoginScreen> {
 protected:
  void SetUp() override {
    SdkLoginScreen::SetUp();
    {
      std::ofstream plist(rt_.runtime().mainBundle().bundlePath() + "/Info.plist");
      plist << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
               "<key>CFBundleIdentifier</key><string>a.b.app</string></dict></plist>\n";
    }
    orv::deviceid::setKeychain(kc_.get());
    ASSERT_NE(gw_, nullptr);
    ASSERT_TRUE(gw_->ClearPages(true));
    for (const auto& u : gw_->Users()) gw_->RemoveUser(u.name, u.suffix);
    ASSERT_TRUE(gw_->SetUser({"alice", "", "pw", {}}));
    netstatus::ResetForTesting();
    l4vpn::ResetForTesting();
    reach_ = std::make_shared<platform::ScriptedReachability>(platform::ReachableViaWiFi,
                                                              platform::WifiNetwork{"office", "b1"});
    rt_.runtime().setReachabilitySource(reach_);
    ASSERT_EQ(Orvanta_API_InitNetStatus(), 0);
    ASSERT_EQ(Orvanta_SDK_Config_Init(nullptr), 0);
    SetBaseUser("alice");
    ASSERT_EQ(Orvanta_HttpClient_API_Init(), 0);
    ASSERT_EQ(Tracker_API_InitEnv(), 0);
    Orvanta_Login_FreeGatewayAuthenticationResult();
    Orvanta_Login_CleanLoginFlag();
    Orvanta_SDK_SetTunnelInit(0);
    driver.app().launch();
  }
  void TearDown() override {
    // The logins' background work ends before the SDK goes.
    EXPECT_TRUE(rt_.runtime().threads().joinAll(20s).empty());
    EXPECT_TRUE(Orvanta_Login_StopAppMdmPolicyThreads(20s));
    if (auto guard = OrvantaGestureLockAgent::existingInstance()) guard->stopGestrueLock();
    store_->setAppLockStatus(false);
    SDKContext::releaseInstance();
    orv::test::ResetSdkAfterLogin();
    SdkLoginScreen::TearDown();
  }

  std::shared_ptr<LoginParam> AtGateway() {
    auto p = Param("127.0.0.1:" + std::to_string(gw_->port()), std::string(""));
    p->appName = std::string("mail");
    p->useSecureTransfer = false;
    return p;
  }
  static std::shared_ptr<OrvantaUserInfo> Alice(const char* password = "pw") {
    return OrvantaUserInfo::initWithDomain(std::nullopt, std::string("alice"), std::string(password));
  }
  // Requests the gateway's pages received whose path ends with `page`.
  static size_t Requests(const std::string& page) {
    size_t n = 0;
    for (const auto& r : gw_->PageRequests())
      n += r.path.size() >= page.size() && r.path.compare(r.path.size() - page.size(), page.size(), page) == 0;
    return n;
  }
  // The main application checked the device a moment ago, valid for an hour.
  static void MdmCheckedNow() {
    ASSERT_EQ(Orvanta_API_SetMdmCheckTimeInterval(60), 0);
    ASSERT_EQ(Orvanta_API_SetMdmCheckEndFlag(), 0);
    ASSERT_EQ(Orvanta_SDK_CheckMDMValid(), 0);
  }
  bool Told(const std::shared_ptr<ToldResults>& delegate) {
    return driver.runUntil([&] { return !delegate->results.empty(); }, 120);
  }
  void PressHintConfirm() {
    ASSERT_TRUE(driver.tap(Query::id("OrvantaBaseAlertView.buttons[0]")));
    driver.settle();
  }

  std::shared_ptr<platform::ScriptedReachability> reach_;
};

TEST_F(SdkLoginAtGateway, SavedCredentialsWithAValidVerdictLogInRightAfterLoading) {
  MdmCheckedNow();
  auto p = AtGateway();
  p->checkMdmWhenLogin = true;
  p->userInfo = Alice();
  p->loginType = 1;  // the saved password fills the field
  auto delegate = std::make_shared<ToldResults>();
  auto login = Open(p, delegate);
  // No tap: the page logs in by itself.
  ASSERT_TRUE(Told(delegate)) << "waited for the login's result";
  EXPECT_EQ(delegate->results, std::vector<int32_t>{0});
  EXPECT_TRUE(delegate->onMain);
  EXPECT_EQ(Requests("mavlenlogin.html"), 1u);
  EXPECT_TRUE(platform::UrlOpener::shared().openedURLs().empty());
}

TEST_F(SdkLoginAtGateway, AnInvalidVerdictOpensTheSafetyCheckAndTheReturnLogsIn) {
  // No check-end stamp: the main application must check the device first.
  ASSERT_NE(Orvanta_SDK_CheckMDMValid(), 0);
  auto& opener = platform::UrlOpener::shared();
  ASSERT_TRUE(opener.installedApps().registerApp("com.example.workspace", {"orvanta"}));
  ASSERT_TRUE(opener.installedApps().registerApp("a.b.app", {"hostapp"}));
  auto p = AtGateway();
  p->checkMdmWhenLogin = true;
  p->chekcOrvantaWhenLogin = true;
  p->orvantaUrlScheme = std::string("orvanta://");
  p->appCurrentUrl = std::string("hostapp://back");
  p->userInfo = Alice();
  auto delegate = std::make_shared<ToldResults>();
  auto login = Open(p, delegate);
  ASSERT_TRUE(driver.runUntil([&] { return !opener.openedURLs().empty(); }, 10)) << "waited for the safety check";
  EXPECT_EQ(opener.openedURLs(), std::vector<std::string>{std::string(kSafetyCheckUrlFormat) + "hostapp://back"});
  EXPECT_TRUE(login->isOrvantaMDMChecking());
  EXPECT_EQ(Requests("mavlenlogin.html"), 0u);

  // The main application checks the device; the user comes back.
  MdmCheckedNow();
  driver.app().enterBackground();
  driver.app().enterForeground();
  ASSERT_TRUE(Told(delegate)) << "waited for the login after the return";
  EXPECT_EQ(delegate->results, std::vector<int32_t>{0});
  EXPECT_FALSE(login->isOrvantaMDMChecking());
  EXPECT_EQ(Requests("mavlenlogin.html"), 1u);
  EXPECT_EQ(opener.openedURLs().size(), 1u);
}

// The count survives a success, reaches 100 with a wrong password and then
// refuses every login before any request.
TEST_F(SdkLoginAtGateway, WrongPasswordsReachTheLimitAndASuccessDoesNotLowerIt) {
  SdkLoginModel::storeLoginWrongTimes(98);
  auto login = Open(AtGateway());
  ASSERT_NO_FATAL_FAILURE(LogIn(login, "alice", "pw"));
  ASSERT_TRUE(driver.runUntil([&] { return !root->presentedViewController(); }, 120)) << "waited for the success";
  EXPECT_EQ(login->loginRet(), 0);
  EXPECT_EQ(SdkLoginModel::getLoginWrongTimesPolicy(), 98);
  ASSERT_TRUE(rt_.runtime().threads().joinAll(20s).empty());
  ASSERT_TRUE(Orvanta_Login_StopAppMdmPolicyThreads(20s));
  // The SDK forgets that session, so the next logins ask the gateway again.
  Orvanta_Login_FreeGatewayAuthenticationResult();
  Orvanta_Login_CleanLoginFlag();

  const std::string wrong = SdkLoginModel::loginFailHintString(-5).value_or("<none>");
  for (long expected : {99L, 100L}) {
    SCOPED_TRACE(expected);
    window->setHidden(true);
    login = Open(AtGateway());
    ASSERT_NO_FATAL_FAILURE(LogIn(login, "alice", "not-pw"));
    ASSERT_TRUE(driver.runUntil([&] { return login->loginRet() != 0; }, 120)) << "waited for the refusal";
    driver.settle();
    EXPECT_EQ(login->loginRet(), -5);
    EXPECT_EQ(HintAlert(), wrong);
    EXPECT_EQ(SdkLoginModel::getLoginWrongTimesPolicy(), expected);
    EXPECT_EQ(login->userPwdField()->getSafeCode(), "");
    PressHintConfirm();
  }
  const auto stored = platform::UserDefaults::standard().stringForKey("loginWrongTimes");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->find("100"), std::string::npos) << "stored in clear: " << *stored;

  // The next press, with the right password, is refused at once.
  gw_->PageRequests(true);
  login->userPwdField()->setSafeCode("pw");
  ASSERT_TRUE(driver.tap(Query::id("OrvantaLoginViewController.loginButton")));
  driver.settle();
  EXPECT_EQ(StandardAlert(), valueForKey("OVERSTEP_LOGINWRONGTIMES"));
  EXPECT_TRUE(driver.pressAlertButton(valueForKey("AlertButton OK")));
  ASSERT_TRUE(rt_.runtime().threads().joinAll(20s).empty());
  EXPECT_TRUE(gw_->PageRequests().empty());
  EXPECT_EQ(nav->topViewController(), login);
}

// The gateway's refusals other than a wrong password: the text of the
// code in the hint alert; the count, the password and the page are kept and
// the delegate hears nothing.
TEST_F(SdkLoginAtGateway, GatewayRefusalsShowTheTextOfTheirCode) {
  const struct {
    const char* errorcode;
    int32_t code;
  } cases[] = {{"-15", -15}, {"-20012", -20012}, {"-32", -3}, {"-20008", -2008}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.errorcode);
    orv::test::GatewayPageReply refusal;
    refusal.body = std::string("<errorcode>") + c.errorcode + "</errorcode>";
    ASSERT_TRUE(gw_->SetPage("GET", "/mavlenlogin.html", {refusal}));
    auto delegate = std::make_shared<ToldResults>();
    auto login = Open(AtGateway(), delegate);
    ASSERT_NO_FATAL_FAILURE(LogIn(login, "alice", "pw"));
    ASSERT_TRUE(driver.runUntil([&] { return login->loginRet() != 0; }, 120)) << "waited for the refusal";
    driver.settle();
    EXPECT_EQ(login->loginRet(), c.code);
    EXPECT_EQ(HintAlert(), SdkLoginModel::loginFailHintString(c.code).value_or("<none>"));
    EXPECT_EQ(SdkLoginModel::getLoginWrongTimesPolicy(), 0);
    EXPECT_EQ(login->userPwdField()->getSafeCode(), "pw");
    EXPECT_EQ(nav->topViewController(), login);
    EXPECT_TRUE(delegate->results.empty());
    EXPECT_EQ(Requests("mavlenlogin.html"), 1u);
    PressHintConfirm();
    window->setHidden(true);
    driver.settle();
    ASSERT_TRUE(gw_->ClearPages(true));
  }
}

TEST_F(SdkLoginAtGateway, ASuccessStartsTheGuardFetchesThePolicyAndTellsTheDelegate) {
  ASSERT_TRUE(store_->setGestureLockCode("1236"));
  store_->saveAppIdleTimeStart();
  store_->setGestureLockStoped(true);
  store_->setStartGestureLockInSDKInitStatus(true);
  ASSERT_FALSE(OrvantaGestureLockAgent::idleTimerRunning());
  size_t policiesWhenTold = 0;
  auto delegate = std::make_shared<ToldResults>([&] { policiesWhenTold = Requests("getgatewaypolicy.html"); });
  auto login = Open(AtGateway(), delegate, true);
  ASSERT_TRUE(driver.type(Query::id("OrvantaLoginViewController.userAccountField"), "alice"));
  login->userPwdField()->setSafeCode("pw");
  ASSERT_TRUE(driver.tap(Query::id("OrvantaLoginViewController.autoLoginButton")));
  ASSERT_TRUE(login->autoLoginImgV()->isHighlighted());
  ASSERT_TRUE(driver.tap(Query::id("OrvantaLoginViewController.loginButton")));
  ASSERT_TRUE(Told(delegate)) << "waited for the login's result";
  driver.settle();
  EXPECT_EQ(delegate->results, std::vector<int32_t>{0});
  EXPECT_TRUE(delegate->onMain);
  // Fetched before the page closed and told the delegate.
  EXPECT_GE(policiesWhenTold, 1u);
  EXPECT_FALSE(root->presentedViewController());
  // The guard started as after a login: the auto-login choice kept for it,
  // its stop cleared and its idle timer running.
  EXPECT_EQ(OrvantaGestureLockAgent::OrvantaGestureLockGetAutoLoginStatus(), 1);
  EXPECT_FALSE(store_->getGestureLockStopedStatus());
  EXPECT_FALSE(store_->getStartGestureLockInSDKInitStatus());
  EXPECT_TRUE(OrvantaGestureLockAgent::idleTimerRunning());
}

// The login task holds the page weakly: a page the host closes while it
// signs in goes at once, and the policy it was asked for is still fetched.
TEST_F(SdkLoginAtGateway, APageClosedDuringItsLoginGoesAndThePolicyIsStillFetched) {
  auto login = Open(AtGateway(), {}, true);
  ASSERT_NO_FATAL_FAILURE(LogIn(login, "alice", "pw"));
  // Closed and let go before the gateway answers.
  root->dismissViewControllerAnimated(false);
  nav.reset();
  const std::weak_ptr<OrvantaLoginViewController> page = login;
  login.reset();
  driver.settle();
  EXPECT_TRUE(page.expired());
  ASSERT_TRUE(driver.runUntil([] { return Requests("getgatewaypolicy.html") >= 1; }, 120))
      << "waited for the policy fetch";
  EXPECT_EQ(Requests("mavlenlogin.html"), 1u);
}

// The whole way: the agent presents the page, the user types the name and,
// on the secure keyboard's keys, the password; the page signs in.
TEST_F(SdkLoginAtGateway, TheAgentsPageSignsInWithThePasswordTypedOnTheSecureKeyboard) {
  root = testing::ShowWhiteRoot(window, driver);
  auto p = AtGateway();
  p->useSafeKeyboard = true;
  LoginAgent::getInstance()->gotoLoginPageWithLoginParam(p, 0);
  driver.settle();
  auto login = orv::test::PresentedSdkLoginPage(*root);
  ASSERT_TRUE(login);
  ASSERT_TRUE(driver.type(Query::id("OrvantaLoginViewController.userAccountField"), "alice"));
  ASSERT_TRUE(driver.tap(Query::id("SecTextField.textField").within(login->userPwdField())));
  ASSERT_TRUE(driver.settle());
  ASSERT_TRUE(login->userPwdField()->safeKeyboard());
  ASSERT_TRUE(orv::test::TypeOnSafeKeyboard(driver, *login->userPwdField()->safeKeyboard(), "pw"));
  EXPECT_EQ(login->userPwdField()->getSafeCode(), "pw");
  // Away from the keyboard, then the login button.
  login->resignFiledFirstResponder();
  driver.settle();
  ASSERT_TRUE(driver.tap(Query::id("OrvantaLoginViewController.loginButton")));
  ASSERT_TRUE(driver.runUntil([&] { return !root->presentedViewController(); }, 120)) << "waited for the page to close";
  EXPECT_EQ(login->loginRet(), 0);
  EXPECT_EQ(Requests("mavlenlogin.html"), 1u);
}

}  // namespace
}  // namespace orv::sdk
