// The look of the SDK's own views, rendered at scale 2 on a phone and on a
// tablet and compared with reviewed goldens (ORV_UPDATE_GOLDEN=1 rewrites
// them).
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "platform/device.h"
#include "platform/runtime.h"
#include "platform/testing/driver.h"
#include "platform/testing/scoped_runtime.h"
#include "platform/ui/alert_view.h"
#include "platform/ui/label.h"
#include "platform/ui/render/golden.h"
#include "platform/ui/render/renderer.h"
#include "platform/ui/view_controller.h"
#include "platform/ui/window.h"
#include "sdk/facade/login_agent.h"
#include "sdk/mdm/sdk_mdm.h"
#include "sdk/ui/sdk_alert_view.h"
#include "sdk/ui/sdk_base_navigation_controller.h"
#include "sdk/ui/sdk_base_switch.h"
#include "sdk/ui/sdk_base_view_controller.h"
#include "sdk/ui/safe_keyboard.h"
#include "sdk/ui/sdk_hint_view.h"
#include "sdk/ui/sdk_login_view_controller.h"
#include "sdk/ui/sdk_setting_list_view_controller.h"
#include "sdk/ui/sec_text_field.h"
#include "sdk/ui/watermark_manager.h"
#include "sdk_ui_env.h"

namespace orv::sdk {
namespace {

using platform::testing::Query;

// Renders the SDK's views and screens and compares each picture with a stored golden, once as a
// phone and once as a tablet. The idiom a test runs with sets the runtime's device through
// GoldenDevice and picks the golden's name through Name, so the two runs keep separate pictures. A
// test builds its view, in most cases inside a window kept in the fixture, and hands it to Golden.
// Waiting goes through the driver on a virtual clock, so the animations and timers reach the same
// point on each run.
platform::Runtime::Options GoldenDevice(platform::Idiom idiom) {
  platform::Runtime::Options options;
  options.virtualClock = true;
  options.device = idiom == platform::Idiom::kPad ? platform::DeviceProfile::pad() : platform::DeviceProfile::phone();
  return options;
}

class SdkUiGolden : public ::testing::TestWithParam<platform::Idiom> {
 protected:
  // The runtime comes first, since the bundle is copied into it. The measurer is chosen before a
  // test makes its first view, because label sizes decide the layout that the goldens hold.
  SdkUiGolden() : rt(GoldenDevice(GetParam())) {
    bundle = testing::CopySdkBundle(rt);
    ui::render::usePangoMeasurer();
  }
  // A test that made no window leaves the pointer null. Hiding comes before the settle, so what it
  // queues runs while the runtime still lives. SDKMdm is reset through a static call, and its
  // state would otherwise reach the next test.
  void TearDown() override {
    if (window) window->setHidden(true);
    driver.settle();
    SDKMdm::resetForTesting();
  }
  // "toast" becomes "sdk-toast-tablet" on a tablet and "sdk-toast-phone" on a phone.
  std::string Name(const std::string& what) const {
    return "sdk-" + what + (GetParam() == platform::Idiom::kPad ? "-tablet" : "-phone");
  }
  ::testing::AssertionResult Golden(ui::View& view, const std::string& what) {
    // A view that was never in a window has had no layout pass, so it is laid out here before the
    // snapshot. The loop asks the direct subviews only.
    view.layoutIfNeeded();
    for (const auto& sub : view.subviews()) sub->layoutIfNeeded();
    auto image = ui::snapshotView(view, 2);
    // A missing picture is reported with its name, and the bitmap below is not dereferenced.
    if (!image || !image->bitmap()) return ::testing::AssertionFailure() << "no render of " << what;
    return ui::test::matchesGoldenPng(*image->bitmap(), Name(what));
  }
  // Fills the fixture's window, which TearDown then hides, and returns the root controller so that
  // a test can add subviews or present from it.
  std::shared_ptr<ui::ViewController> ShowRoot() {
    return testing::ShowWhiteRoot(window, driver);
  }

  // The runtime is declared first, so it is built before the driver and the window and destroyed
  // after them.
  platform::testing::ScopedRuntime rt;
  std::filesystem::path bundle;
  platform::testing::Driver driver;
  std::shared_ptr<ui::Window> window;
};

// The result of view() is dropped: the call is there to have the alert's view built before
// showView() is dereferenced. Neither alert is put on screen.
TEST_P(SdkUiGolden, Alerts) {
  ShowRoot();
  auto two = OrvantaBaseAlertView::initWithTitle("Sign in failed", "The password is wrong. Try again?", "Cancel",
                                                 {"Retry"});
  (void)two->view();
  EXPECT_TRUE(Golden(*two->showView(), "alert-two-buttons"));
  auto three = OrvantaBaseAlertView::initWithTitle("Gateway", "Choose how to reach the gateway.", "Cancel",
                                                   {"Internet", "Intranet"});
  (void)three->view();
  EXPECT_TRUE(Golden(*three->showView(), "alert-three-buttons"));
}

TEST_P(SdkUiGolden, Hints) {
  ShowRoot();
  OrvantaHintView::showUnLockViewWithTitle("The network is unreachable", 2);
  auto toast = driver.find(Query::id("OrvantaHintView.contentView"));
  ASSERT_TRUE(toast);
  EXPECT_TRUE(Golden(*toast, "toast"));
  // Moves the clock by the same 2 the toast was shown with, so that its time is up before the wait
  // hint is drawn. The clock is virtual, so this costs no real waiting.
  driver.advance(2);
  auto wait = OrvantaHintView::initWithWaitView("Signing in…");
  wait->showWait();
  EXPECT_TRUE(Golden(*wait->contentView(), "wait-hint"));
}

// Makes its own window, because the navigation controller has to be the root. The picture needs a
// second screen: the first one on the stack has nothing to go back to and so no back button.
TEST_P(SdkUiGolden, BaseScreenWithItsBarAndBackButton) {
  window = ui::make<ui::Window>();
  auto first = std::make_shared<OrvantaBaseViewController>();
  auto nav = std::make_shared<OrvantaBaseNavigationController>(first);
  window->setRootViewController(nav);
  window->makeKeyAndVisible();
  driver.settle();
  auto second = std::make_shared<OrvantaBaseViewController>();
  second->navigationItem().setTitle("Settings");
  nav->pushViewController(second, false);
  driver.settle();
  EXPECT_TRUE(Golden(*window, "base-screen"));
}

TEST_P(SdkUiGolden, GatewaySettingsWithCustomScreens) {
  struct Custom : ui::ViewController, SDKObject {};
  auto agent = LoginAgent::getInstance();
  // The agent is shared by the whole process. It is emptied first, so that the list shows just the
  // two screens added here.
  agent->resetForTesting();
  agent->addCustomSetting("Notifications", std::make_shared<Custom>());
  agent->addCustomSetting("About", std::make_shared<Custom>());
  window = ui::make<ui::Window>();
  auto root = std::make_shared<OrvantaBaseViewController>();
  auto nav = std::make_shared<OrvantaBaseNavigationController>(root);
  window->setRootViewController(nav);
  window->makeKeyAndVisible();
  driver.settle();
  auto list = std::make_shared<OrvantaSettingListViewController>();
  list->setInternetAddress(std::string("gw.example.test:8443"));
  list->setIntranetAddress(std::string(""));
  nav->pushViewController(list, false);
  driver.settle();
  EXPECT_TRUE(Golden(*window, "gateway-settings"));
  // The golden check above is an EXPECT, so a mismatch still gets here and the two screens don't
  // stay in the shared agent.
  agent->resetForTesting();
}

// The first switch is left as created and only the second is changed, so "switch-on" also pins the
// state a new switch starts in.
TEST_P(SdkUiGolden, SwitchOnAndOff) {
  auto root = ShowRoot();
  auto on = OrvantaBaseSwitch::initWithFrame({20, 100, 51, 31});
  auto off = OrvantaBaseSwitch::initWithFrame({20, 150, 51, 31});
  root->view()->addSubview(on);
  root->view()->addSubview(off);
  off->setOn(false);
  driver.settle();
  EXPECT_TRUE(Golden(*on, "switch-on"));
  EXPECT_TRUE(Golden(*off, "switch-off"));
}

TEST_P(SdkUiGolden, WatermarkOverAScreen) {
  auto root = ShowRoot();
  auto label = ui::make<ui::Label>(ui::Rect{20, 80, 280, 40});
  label->setText("Quarterly report");
  label->setFont(ui::Font::boldSystemFont(22));
  root->view()->addSubview(label);
  OrvantaWaterMarkOption option;  // the defaults, with a fixed time
  option.text = "alice 2026-12-15 09:30:00";
  OrvantaWaterMarkManager::getInstance().showWaterMarkWithOption(option);
  driver.settle();
  // Stops the test when there is no overlay, which says more than a picture that differs. The
  // golden is of the window, since the overlay lies over the label and is not part of the root
  // view.
  ASSERT_TRUE(OrvantaWaterMarkManager::getInstance().waterMarkView());
  EXPECT_TRUE(Golden(*window, "watermark"));
}

TEST_P(SdkUiGolden, SecureKeyboardPads) {
  ShowRoot();
  auto keyboard = SafeKeyboard::safeKeyboardWithDelegate(std::weak_ptr<SafeKeyboardDelegate>{});
  // As the keyboard host gives it: the screen's width, its own height.
  keyboard->setFrame({0, 0, ui::Screen::main().bounds().width(), 216});
  EXPECT_TRUE(Golden(*keyboard, "keyboard-letters"));
  keyboard->switchToNumberPad();
  // The digits relabelled in key order, so that the golden holds still.
  for (std::size_t i = 0; i < keyboard->numberButtons().size(); ++i) {
    // (i + 1) % 10 labels keys 0 to 8 with 1 to 9, and key 9 with 0.
    keyboard->numberButtons()[i]->setTitle(std::to_string((i + 1) % 10), ui::kStateNormal);
  }
  EXPECT_TRUE(Golden(*keyboard, "keyboard-digits"));
  keyboard->switchToSymbolPad();
  EXPECT_TRUE(Golden(*keyboard, "keyboard-symbols"));
  driver.settle();
}

TEST_P(SdkUiGolden, PasswordFieldEchoShownAndLocked) {
  auto root = ShowRoot();
  auto field = SecTextField::initWithFrame({20, 100, 280, 36}, true);
  field->setBorderWidth(1, ui::Color::lightGray(), 4);
  field->setPlaceholder("Password");
  root->view()->addSubview(field);
  field->setSafeCode("s3cret");
  // An echo of a fixed length, so that the golden holds still.
  std::string echo;
  for (int i = 0; i < 9; ++i) echo += kSafeKeyboardEchoMark;
  // Text put straight into the inner field does not change the code, so the eye below still shows
  // "s3cret" and not the nine marks.
  field->textField()->setText(echo);
  field->setEyeButtonHidden(false);
  driver.settle();
  EXPECT_TRUE(Golden(*field, "password-echo"));
  field->showSafeCodeClick();
  driver.settle();
  EXPECT_TRUE(Golden(*field, "password-shown"));
  // With a limit of 1 the first counted error already locks the field.
  field->setMaxCounts(1);
  field->increaseCount();
  driver.settle();
  EXPECT_TRUE(Golden(*field, "password-locked"));
  // The error count is kept in the keychain, not in the field, so it is cleared here.
  field->reset();
}

// The login page with the shipped "colors.config" and without it (the
// default form), in portrait and, on the tablet, in landscape; then the
// not-installed alert of the main-application check.
TEST_P(SdkUiGolden, LoginPage) {
  auto root = ShowRoot();
  // The customised pass has to come first: the next line deletes the file from the copied bundle,
  // and nothing puts it back.
  for (const bool customised : {true, false}) {
    if (!customised) std::filesystem::remove(bundle / "colors.config");
    auto param = LoginParam::init();
    param->internetAddress = std::string("gw.example.test");
    param->useSafeKeyboard = false;
    param->loginType = 0;
    param->userInfo = OrvantaUserInfo::initWithDomain(std::nullopt, std::string("carol"), std::string());
    auto login = OrvantaLoginViewController::initWithNibName("LoginViewController_iPhone", "");
    login->setLoginParam(param);
    auto nav = std::make_shared<OrvantaBaseNavigationController>(login);
    root->presentViewController(nav, false);
    driver.settle();
    const std::string what = customised ? "login-customised" : "login-default";
    EXPECT_TRUE(Golden(*window, what));
    // Turned back to portrait afterwards, so that the alert golden and the second pass start
    // upright.
    if (GetParam() == platform::Idiom::kPad) {
      ASSERT_TRUE(driver.rotate(ui::InterfaceOrientation::kLandscapeLeft, false));
      driver.settle();
      EXPECT_TRUE(Golden(*window, what + "-landscape"));
      ASSERT_TRUE(driver.rotate(ui::InterfaceOrientation::kPortrait, false));
      driver.settle();
    }
    if (!customised) {
      // The parameter object was handed to the login screen earlier and is changed here, after the
      // page's goldens are taken. The scheme is one that no application in this runtime answers,
      // which leads to the alert.
      param->chekcOrvantaWhenLogin = true;
      param->orvantaUrlScheme = std::string("orvanta-missing://");
      param->orvantaDisplayName = std::string("Workspace");
      login->doOpenOrvantaToMdmCheck();
      driver.settle();
      auto alert = driver.find(Query::kind<ui::AlertView>());
      ASSERT_TRUE(alert);
      EXPECT_TRUE(Golden(*alert, "login-not-installed"));
      // The alert is closed before its presenter is dismissed.
      ASSERT_TRUE(driver.pressAlertButton(0));
      driver.settle();
    }
    // The root has to be free again before the next pass presents its own navigation controller.
    root->dismissViewControllerAnimated(false);
    driver.settle();
  }
}

// The lambda's word ends the test's name, as in Devices/SdkUiGolden.Alerts/Tablet, so one device
// can be picked with a filter.
INSTANTIATE_TEST_SUITE_P(Devices, SdkUiGolden, ::testing::Values(platform::Idiom::kPhone, platform::Idiom::kPad),
                         [](const auto& info) { return info.param == platform::Idiom::kPad ? "Tablet" : "Phone"; });

}  // namespace
}  // namespace orv::sdk
