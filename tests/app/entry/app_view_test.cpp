// The View port on real views, called as the shell calls it: the launch's
// window, container, workspace home and splash; the login, agreement and
// safety-check presentations and the top-most controller; the background
// cover; alerts and lock views found and pressed by the texts a user reads;
// handles that name nothing.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/entry/app_view.h"
#include "app/kit/base_alert_view.h"
#include "app/kit/base_navigation_controller.h"
#include "app/kit/base_screens.h"
#include "app/kit/base_side_view_controller.h"
#include "app/kit/begin_animation_view.h"
#include "app/kit/hint_view.h"
#include "app/kit/support/kit_fixture.h"
#include "app/login/login_setting.h"
#include "app/login/login_view_controller.h"
#include "app/login/ports.h"
#include "app/logintime/support/app_bundle.h"
#include "app/shell/ios_support.h"
#include "app/shell/ports.h"
#include "app/store/app_center_view_controller.h"
#include "platform/bundle.h"
#include "platform/device.h"
#include "platform/notification_center.h"
#include "platform/testing/driver.h"
#include "platform/ui/render/golden.h"
#include "platform/ui/render/renderer.h"
#include "platform/ui/text_field.h"
#include "platform/ui/text_view.h"
#include "platform/ui/window.h"
#include "platform/value.h"
#include "support/uncut_golden.h"

namespace orv::app {
namespace {

namespace ui = platform::ui;
using platform::testing::Query;
using Handle = shell::ports::View::Handle;
using LoginMode = shell::ports::View::LoginMode;

std::string Text(const char* key) { return platform::Bundle::main().localizedString(key); }

// The safety-check screen the login flow makes, as a plain screen: what is
// checked here is where the port puts it.
class PlainSafetyCheck : public LoginTimeScreens {
 public:
  std::shared_ptr<BaseViewController> makeDeviceRegisterViewController(const std::optional<std::string>& content,
                                                                       bool isRegistered) override {
    auto screen = std::make_shared<BaseViewController>();
    screen->setTitle("register " + content.value_or("(none)") + (isRegistered ? " registered" : ""));
    return screen;
  }
  std::shared_ptr<BaseViewController> makeDeviceInputViewController() override {
    auto screen = std::make_shared<BaseViewController>();
    screen->setTitle("device input");
    return screen;
  }
  std::shared_ptr<BaseViewController> makeSafetyCheckViewController() override {
    auto screen = std::make_shared<BaseViewController>();
    screen->setTitle("safety check");
    return screen;
  }
  std::shared_ptr<BaseViewController> makeSettingListViewController() override {
    auto screen = std::make_shared<BaseViewController>();
    screen->setTitle("settings");
    return screen;
  }
};

// The login service with a gateway address set: the login screen stays
// (without one it goes on to the settings).
class GatewaySet : public shell::ports::LoginFlow {
 public:
  platform::Value getSettingWithKey(const std::string& key, const platform::Value& defaultValue) override {
    if (key == "internetAddress") return platform::Value("gateway.example:443");
    return LoginFlow::getSettingWithKey(key, defaultValue);
  }
};

class AppViewTest : public ::testing::Test {
 protected:
  explicit AppViewTest(platform::DeviceProfile device = platform::DeviceProfile::phone(),
                       test::Measure measure = test::Measure::kFixed)
      : world_(test::KitDevice(device), measure) {}

  void SetUp() override {
    config_ = test::InstallAppBundle(world_.rt.root());
    shell::IOSSupport::useConfig(config_.get());
    shell::ports::bindView(view_);
    shell::ports::bindLoginFlow(std::make_shared<GatewaySet>());
    bindLoginTimeScreens(std::make_shared<PlainSafetyCheck>());
  }
  void TearDown() override {
    world_.driver.settle();
    bindLoginTimeScreens(nullptr);
    shell::IOSSupport::useConfig(nullptr);
  }

  // The launch's steps: the root (still the recording one), the container,
  // the key window, the hint centre's window. Returns the window's handle.
  Handle Launch() {
    root_ = view_->makeRootViewController();
    container_ = view_->makeSideContainer(root_);
    window_ = view_->makeKeyAndVisibleWindow(container_);
    view_->hintCenterResignKeyWindow(window_);
    EXPECT_TRUE(world_.driver.settle());
    return window_;
  }
  std::shared_ptr<ui::ViewController> Presented() const {
    return view_->controller(container_)->presentedViewController();
  }

  test::KitWorld world_;
  std::unique_ptr<shell::Config> config_;
  std::shared_ptr<AppView> view_ = std::make_shared<AppView>();
  Handle root_ = 0, container_ = 0, window_ = 0;
};

TEST_F(AppViewTest, TheLaunchMakesAKeyWindowOverTheContainerHoldingTheWorkspaceHome) {
  Launch();
  auto window = std::dynamic_pointer_cast<ui::Window>(view_->view(window_));
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window, view_->window());
  EXPECT_TRUE(window->isKeyWindow());
  EXPECT_EQ(window->frame(), ui::Screen::main().bounds());
  auto container = std::dynamic_pointer_cast<BaseSideViewController>(view_->controller(container_));
  ASSERT_NE(container, nullptr);
  EXPECT_EQ(window->rootViewController(), container);
  EXPECT_EQ(HintViewCenter::keyWinodw(), window);
  EXPECT_EQ(view_->controller(root_), nullptr) << "the recording root names nothing";
  // The workspace home in a navigation, titled with the product's name
  // until the gateway's work title comes.
  auto navigation = std::dynamic_pointer_cast<BaseNavigationController>(container->rootViewController());
  ASSERT_NE(navigation, nullptr);
  EXPECT_EQ(navigation->flowName(), 0);
  ASSERT_EQ(navigation->viewControllers().size(), 1u);
  auto home = std::dynamic_pointer_cast<AppCenterViewController>(navigation->viewControllers()[0]);
  ASSERT_NE(home, nullptr);
  EXPECT_EQ(home->title(), "Orvanta");
  EXPECT_NE(world_.driver.find(Query::text("Orvanta")), nullptr);
  EXPECT_EQ(container->menuViewController(), nullptr) << "no menu until the root navigation comes";

  // The gateway's work title as the login service announces it, with the
  // tunnel's state (no tunnel here: offline).
  std::optional<std::string> workTitle("Lab workspace");
  platform::NotificationCenter::defaultCenter().post(kWorkTitleNotification, &workTitle);
  ASSERT_TRUE(world_.driver.settle());
  const std::string shown = "Lab workspace" + Text("ORVANTA_OFFLINE");
  EXPECT_EQ(home->title(), shown);
  EXPECT_NE(world_.driver.find(Query::text(shown)), nullptr);
  // A second container (a later launch step) reuses the one home.
  const Handle again = view_->makeSideContainer(root_);
  EXPECT_NE(again, container_);
  EXPECT_EQ(std::dynamic_pointer_cast<BaseSideViewController>(view_->controller(again))->rootViewController(),
            navigation);
}

TEST_F(AppViewTest, SwipeBackIsEnabledOnlyForTheEdgeGesture) {
  view_->enableSwipeBack(0);
  EXPECT_FALSE(SwipeBackTransition::enabled());
  view_->enableSwipeBack(1);
  EXPECT_TRUE(SwipeBackTransition::enabled());
}

TEST_F(AppViewTest, TheSplashCoversTheWindowUntilItsEndAndThenCallsTheCompletion) {
  Launch();
  const Handle splash = view_->beginSplash();
  auto shown = std::dynamic_pointer_cast<BeginAnimationView>(view_->view(splash));
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(view_->window()->subviews().back(), shown) << "in front of the key window";
  int ended = 0;
  view_->endSplash(splash, [&] { ++ended; });
  world_.driver.advance(0.2);
  EXPECT_EQ(ended, 0) << "the end takes 0.3 s";
  EXPECT_EQ(shown->superview(), view_->window().get());
  world_.driver.advance(0.2);
  ASSERT_TRUE(world_.driver.settle());
  EXPECT_EQ(ended, 1);
  EXPECT_EQ(shown->superview(), nullptr);
  shown.reset();
  // The splash is gone: its handle names nothing, and ends nothing.
  EXPECT_EQ(view_->view(splash), nullptr);
  view_->endSplash(splash, [&] { ++ended; });
  ASSERT_TRUE(world_.driver.settle());
  EXPECT_EQ(ended, 1);
}

// The login navigation as the automatic login presents it, in its two
// modes: flow 99, the login screen first, the completion once presented.
TEST_F(AppViewTest, LoginAndAgreementArePresentedOnTheContainer) {
  struct Row {
    const char* name;
    LoginMode mode;
    bool animated;
  };
  for (const Row& row : {Row{"login", LoginMode::kLogin, false}, Row{"agreement", LoginMode::kAgreement, true}}) {
    SCOPED_TRACE(row.name);
    Launch();
    int completed = 0;
    const Handle login =
        view_->presentLogin(container_, row.mode, 99, row.animated, "terms of use", true, [&] { ++completed; });
    auto screen = std::dynamic_pointer_cast<LoginViewController>(view_->controller(login));
    ASSERT_NE(screen, nullptr);
    auto navigation = std::dynamic_pointer_cast<BaseNavigationController>(Presented());
    ASSERT_NE(navigation, nullptr);
    EXPECT_EQ(navigation->flowName(), 99);
    EXPECT_EQ(navigation->viewControllers().front(), screen);
    EXPECT_EQ(completed, 0) << "not before the presentation has finished";
    world_.rt.main().runUntilIdle();
    EXPECT_EQ(completed, row.animated ? 0 : 1) << "an animated presentation takes its time";
    ASSERT_TRUE(world_.driver.settle());
    EXPECT_EQ(completed, 1);
    // In agreement mode the login part is hidden: the login screen went on
    // at once to the registration, with the agreement's content.
    const bool agreement = row.mode == LoginMode::kAgreement;
    std::vector<std::string> titles;
    for (const auto& vc : navigation->viewControllers()) titles.push_back(vc->title());
    if (agreement) {
      EXPECT_EQ(titles, (std::vector<std::string>{screen->title(), "register terms of use registered"}));
    } else {
      EXPECT_EQ(titles.size(), 1u);
    }
    EXPECT_EQ(screen->isRegistered(), agreement);
    EXPECT_EQ(screen->content(), agreement ? std::optional<std::string>("terms of use") : std::nullopt);
    // The top-most controller is that navigation, known by one handle.
    const Handle top = view_->topViewController();
    EXPECT_EQ(view_->controller(top), navigation);
    EXPECT_EQ(view_->topViewController(), top);
    EXPECT_EQ(view_->topMostPresenter(window_), top);
    EXPECT_TRUE(view_->isLoginNavigation(top));
    EXPECT_FALSE(view_->isLoginNavigation(container_));
    EXPECT_FALSE(view_->isLoginNavigation(login)) << "the screen itself is no navigation";
    view_->dismissLoginNavigation(top);
    ASSERT_TRUE(world_.driver.settle());
    EXPECT_EQ(Presented(), nullptr);
    EXPECT_EQ(view_->topViewController(), container_);
    view_->window()->setHidden(true);
  }
}

TEST_F(AppViewTest, TheSafetyCheckIsPushedOnANewLoginScreenOnTheTopMostPresenter) {
  Launch();
  // On the container: the stack [login, safety check], nothing animated.
  const Handle login = view_->presentSafetyCheck(container_, 99);
  auto navigation = std::dynamic_pointer_cast<BaseNavigationController>(Presented());
  ASSERT_NE(navigation, nullptr);
  EXPECT_EQ(navigation->flowName(), 99);
  std::vector<std::string> titles;
  for (const auto& vc : navigation->viewControllers()) titles.push_back(vc->title());
  ASSERT_EQ(navigation->viewControllers().size(), 2u) << ::testing::PrintToString(titles);
  EXPECT_EQ(navigation->viewControllers()[0], view_->controller(login));
  EXPECT_NE(std::dynamic_pointer_cast<LoginViewController>(navigation->viewControllers()[0]), nullptr);
  EXPECT_EQ(navigation->viewControllers()[1]->title(), "safety check");
  ASSERT_TRUE(world_.driver.settle());

  // Asked again (another application's check) with a container that names
  // nothing: on the top-most presenter, the navigation already up.
  const Handle second = view_->presentSafetyCheck(0, 99);
  auto above = std::dynamic_pointer_cast<BaseNavigationController>(navigation->presentedViewController());
  ASSERT_NE(above, nullptr);
  EXPECT_EQ(above->viewControllers()[0], view_->controller(second));
  EXPECT_NE(second, login);
  ASSERT_TRUE(world_.driver.settle());
  EXPECT_EQ(view_->controller(view_->topViewController()), above);
}

// Handles that name nothing: never given, or of an object that is gone.
// The members do nothing, and nothing breaks.
TEST_F(AppViewTest, HandlesThatNameNothingDoNothing) {
  Launch();
  int called = 0;
  const Handle never = 9999;
  // A presented login navigation that has gone again.
  Handle gone = 0;
  {
    view_->presentLogin(container_, LoginMode::kLogin, 99, false, "", false, {});
    ASSERT_TRUE(world_.driver.settle());
    gone = view_->topViewController();
    view_->dismissLoginNavigation(gone);
    ASSERT_TRUE(world_.driver.settle());
  }
  ASSERT_EQ(view_->controller(gone), nullptr) << "held weakly";
  for (const Handle h : {never, gone}) {
    SCOPED_TRACE(h);
    EXPECT_EQ(view_->controller(h), nullptr);
    EXPECT_EQ(view_->view(h), nullptr);
    EXPECT_FALSE(view_->isLoginNavigation(h));
    view_->dismissLoginNavigation(h);
    view_->endSplash(h, [&] { ++called; });
    view_->dismissLockView(h);
    view_->setMaskBlurredSnapshot(h, 4.0, true, 1.2);
    view_->hintCenterResignKeyWindow(h);
    EXPECT_EQ(view_->topMostPresenter(h), 0u);
    ASSERT_TRUE(world_.driver.settle());
  }
  EXPECT_EQ(called, 0);
  EXPECT_EQ(HintViewCenter::keyWinodw(), view_->window());
  EXPECT_EQ(view_->maskView() ? view_->maskView()->image() : nullptr, nullptr);
  EXPECT_EQ(view_->topViewController(), container_);
  // A new object never takes a handle that was given.
  view_->presentLogin(container_, LoginMode::kLogin, 99, false, "", false, {});
  ASSERT_TRUE(world_.driver.settle());
  EXPECT_NE(view_->topViewController(), gone);
}

TEST_F(AppViewTest, TheCopyGuardCoversTextFieldsAndTextViews) {
  Launch();
  auto field = ui::make<ui::TextField>(ui::Rect{10, 80, 200, 30});
  auto text = ui::make<ui::TextView>(ui::Rect{10, 120, 200, 60});
  view_->window()->addSubview(field);
  view_->window()->addSubview(text);
  field->setText("secret");
  text->setText("secret");
  ASSERT_TRUE(field->becomeFirstResponder());
  field->setSelectedRange({0, 6});
  text->setSelectedRange({0, 6});
  const ui::Responder* inputs[] = {field.get(), text.get()};
  for (const auto* input : inputs) ASSERT_TRUE(input->canPerformAction("_define:", nullptr));
  view_->installCopyGuard();
  for (const auto* input : inputs) {
    EXPECT_FALSE(input->canPerformAction("_define:", nullptr));
    EXPECT_FALSE(input->canPerformAction("_addShortcut:", nullptr));
    EXPECT_TRUE(input->canPerformAction("copy:", nullptr));
  }
  field->resignFirstResponder();
}

TEST_F(AppViewTest, NoWindowNoTopController) {
  EXPECT_EQ(view_->topViewController(), 0u);
  EXPECT_EQ(view_->topMostPresenter(0), 0u);
}

TEST_F(AppViewTest, TheCoverIsABlurredSnapshotInFrontOfTheKeyWindowUntilLifted) {
  Launch();
  auto plain = ui::render::Renderer::renderScreen(1);
  ASSERT_TRUE(plain && plain->bitmap());
  view_->layMask(window_);
  auto mask = view_->maskView();
  ASSERT_NE(mask, nullptr);
  EXPECT_EQ(mask->superview(), view_->window().get());
  EXPECT_EQ(view_->window()->subviews().back(), mask);
  EXPECT_EQ(mask->frame(), ui::Screen::main().bounds());
  view_->setMaskBlurredSnapshot(window_, 4.0, true, 1.2);
  ASSERT_NE(mask->image(), nullptr);
  // The blur changed the picture: not the window's plain snapshot.
  mask->setHidden(true);
  auto snapshot = ui::snapshotView(*view_->window(), 1);
  mask->setHidden(false);
  ASSERT_TRUE(snapshot && snapshot->bitmap() && mask->image()->bitmap());
  EXPECT_EQ(mask->image()->size().width, snapshot->size().width);
  EXPECT_NE(mask->image()->bitmap()->data, snapshot->bitmap()->data);
  // The screen shows the cover.
  auto covered = ui::render::Renderer::renderScreen(1);
  ASSERT_TRUE(covered && covered->bitmap());
  EXPECT_NE(covered->bitmap()->data, plain->bitmap()->data);

  view_->liftMask();
  EXPECT_EQ(mask->superview(), nullptr);
  EXPECT_EQ(mask->image(), nullptr);
  auto after = ui::render::Renderer::renderScreen(1);
  ASSERT_TRUE(after && after->bitmap());
  EXPECT_EQ(after->bitmap()->data, plain->bitmap()->data);
  // Laid again: the same cover, on top again.
  view_->layMask(window_);
  EXPECT_EQ(view_->maskView(), mask);
  EXPECT_EQ(view_->window()->subviews().back(), mask);
  view_->liftMask();
}

// Every key the shell passes has an English text, and an alert shows the
// texts, never the keys; its buttons answer with their index.
TEST_F(AppViewTest, AlertsShowTheTextsOfTheKeysAndAnswerByIndex) {
  const char* const keys[] = {"MDM_INSTALLCONFIGURATION",
                              "COMMON_DOWNLOAD",
                              "COMMON_QUIT",
                              "COMMON_HINT",
                              "COMMON_CONFIRM",
                              "UNIFIEDACCOUNT_ISLOGOUT",
                              "UNIFIEDACCOUNT_ISCHANGED",
                              "ACCOUNT_LOGOUTING",
                              "LOGIN_MAIL_PASSWORD_ERROR_RELOGIN",
                              "LOGIN_FAILLOG_ORVANTA_CERTIFICATE",
                              "LOGIN_FAILLOG_ORVANTA_OTHER_ERROR",
                              "LOGIN_FAILLOG_ORVANTA_OTHER_LOGIN",
                              "LOGIN_FAILLOG_ORVANTA_FROZEN",
                              "APPCENTER_RUNAPP_FAILED",
                              "COMMON_UPDATING"};
  for (const char* key : keys) EXPECT_NE(Text(key), key) << key << " has no English text";

  Launch();
  struct Row {
    const char* message;
    std::vector<std::string> others;
    const char* press;  // the key of the button pressed
    int index;
  };
  const Row rows[] = {{"MDM_INSTALLCONFIGURATION", {"COMMON_DOWNLOAD"}, "COMMON_DOWNLOAD", 1},
                      {"MDM_INSTALLCONFIGURATION", {"COMMON_DOWNLOAD"}, "COMMON_QUIT", 0},
                      {"LOGIN_FAILLOG_ORVANTA_OTHER_LOGIN", {}, "COMMON_CONFIRM", 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.message) + " " + row.press);
    std::vector<int> pressed;
    const bool titled = row.others.empty();
    view_->showAlertWithButtons(titled ? "COMMON_HINT" : "", row.message,
                                row.others.empty() ? "COMMON_CONFIRM" : "COMMON_QUIT", row.others,
                                [&](int index) { pressed.push_back(index); });
    ASSERT_TRUE(world_.driver.settle());
    EXPECT_NE(world_.driver.find(Query::text(Text(row.message))), nullptr);
    EXPECT_EQ(world_.driver.find(Query::text(row.message)), nullptr) << "no raw key on screen";
    EXPECT_EQ(world_.driver.find(Query::text(Text("COMMON_HINT"))) != nullptr, titled);
    ASSERT_TRUE(world_.driver.tap(Query::text(Text(row.press))));
    world_.driver.advance(0.5);
    ASSERT_TRUE(world_.driver.settle());
    EXPECT_EQ(pressed, std::vector<int>{row.index});
    EXPECT_EQ(world_.driver.find(Query::text(Text(row.message))), nullptr);
  }
  // The one-button alert of a failed application start.
  view_->showAlert("COMMON_HINT", "APPCENTER_RUNAPP_FAILED", "COMMON_CONFIRM");
  ASSERT_TRUE(world_.driver.settle());
  EXPECT_NE(world_.driver.find(Query::text(Text("APPCENTER_RUNAPP_FAILED"))), nullptr);
  ASSERT_TRUE(world_.driver.tap(Query::text(Text("COMMON_CONFIRM"))));
  world_.driver.advance(0.5);
  ASSERT_TRUE(world_.driver.settle());
  EXPECT_EQ(world_.driver.find(Query::text(Text("APPCENTER_RUNAPP_FAILED"))), nullptr);
}

// Two users share the lock-view slot: each dismisses only its own view.
TEST_F(AppViewTest, EachLockViewIsDismissedByItsOwnHandle) {
  Launch();
  const Handle logout = view_->showLockView("ACCOUNT_LOGOUTING", true, 5.0);
  ASSERT_TRUE(world_.driver.settle());
  EXPECT_NE(world_.driver.find(Query::text(Text("ACCOUNT_LOGOUTING"))), nullptr);
  const Handle wait = view_->showLockView("COMMON_UPDATING", true, 15.0);
  EXPECT_NE(wait, logout);
  ASSERT_TRUE(world_.driver.settle());
  EXPECT_NE(view_->view(wait), nullptr);
  view_->dismissLockView(wait);
  ASSERT_TRUE(world_.driver.settle());
  EXPECT_EQ(view_->view(wait), nullptr) << "the wait view is gone";
  auto hint = std::dynamic_pointer_cast<HintView>(view_->view(logout));
  ASSERT_NE(hint, nullptr) << "the logout hint stays";
  EXPECT_NE(hint->superview(), nullptr);
  EXPECT_NE(world_.driver.find(Query::text(Text("ACCOUNT_LOGOUTING"))), nullptr);
  // A touch reaches the lock, not the screen under it.
  auto touched = world_.driver.hitTestScreen(ui::Screen::main().bounds().center());
  ASSERT_NE(touched, nullptr);
  EXPECT_TRUE(touched.get() == hint.get() || touched->isDescendantOfView(hint.get()));
  view_->dismissLockView(0);
  ASSERT_TRUE(world_.driver.settle());
  EXPECT_NE(hint->superview(), nullptr) << "0 dismisses nothing";
  view_->dismissLockView(logout);
  ASSERT_TRUE(world_.driver.settle());
  EXPECT_EQ(hint->superview(), nullptr);
  EXPECT_EQ(world_.driver.find(Query::text(Text("ACCOUNT_LOGOUTING"))), nullptr);
}

// The look: the workspace home the launch leaves under the login (phone and
// tablet), and the profile alert over it (phone).
class PhoneLook : public AppViewTest {
 protected:
  PhoneLook() : AppViewTest(platform::DeviceProfile::phone(), test::Measure::kPainted) {}
};
class TabletLook : public AppViewTest {
 protected:
  TabletLook() : AppViewTest(platform::DeviceProfile::pad(), test::Measure::kPainted) {}
};

TEST_F(PhoneLook, TheWorkspaceHomeAndTheProfileAlertOverIt) {
  Launch();
  EXPECT_TRUE(orv::test::MatchesUncutScreen("workspace_home_phone"));
  view_->showAlertWithButtons("", "MDM_INSTALLCONFIGURATION", "COMMON_QUIT", {"COMMON_DOWNLOAD"}, [](int) {});
  ASSERT_TRUE(world_.driver.settle());
  EXPECT_TRUE(orv::test::MatchesUncutScreen("profile_alert_phone"));
  ASSERT_TRUE(world_.driver.tap(Query::text(Text("COMMON_QUIT"))));
  world_.driver.advance(0.5);
}

TEST_F(TabletLook, TheWorkspaceHome) {
  Launch();
  EXPECT_TRUE(orv::test::MatchesUncutScreen("workspace_home_tablet"));
}

}  // namespace
}  // namespace orv::app
