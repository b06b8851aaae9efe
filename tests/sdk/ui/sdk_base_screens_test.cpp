// The SDK's base screen, navigation controller and switch, driven as a user
// would on the virtual clock.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/notification_center.h"
#include "platform/runtime.h"
#include "platform/testing/driver.h"
#include "platform/testing/scoped_runtime.h"
#include "platform/ui/layer.h"
#include "platform/ui/navigation_bar.h"
#include "platform/ui/window.h"
#include "sdk/ui/sdk_base_navigation_controller.h"
#include "sdk/ui/sdk_base_switch.h"
#include "sdk/ui/sdk_base_view_controller.h"
#include "sdk_ui_env.h"

namespace orv::sdk {
namespace {

using platform::testing::Query;

// Drives the SDK's base screen, navigation controller and switch inside a real window. Show()
// wraps a root screen in the navigation controller, and the tests then push, tap, swipe and pan,
// settling wherever a transition has to end before state is read. The runtime fixes the device
// idiom: a phone for the screen and switch tests, a phone and a pad for rotation. The switch tests
// build on the same fixture and count the value-changed events they receive.
platform::Runtime::Options OnDevice(platform::Idiom idiom) {
  platform::Runtime::Options options;
  options.virtualClock = true;
  options.device.idiom = idiom;
  return options;
}

class Screen : public OrvantaBaseViewController {
 public:
  explicit Screen(std::string name) : name_(std::move(name)) {}
  void viewDidLoad() override {
    OrvantaBaseViewController::viewDidLoad();
    // The name becomes the view's identifier, which is how the driver finds a screen to swipe.
    view()->setIdentifier(name_);
  }

 private:
  std::string name_;
};

class SdkBaseScreens : public ::testing::Test {
 protected:
  // The bundle is copied in the constructor, so SdkSwitch has it too although its SetUp() does not
  // call a base version.
  SdkBaseScreens() : rt(OnDevice(platform::Idiom::kPhone)) { testing::CopySdkBundle(rt); }
  void TearDown() override {
    // The window is null in a test that never called Show().
    if (window) window->setHidden(true);
    driver.settle();
  }
  std::shared_ptr<OrvantaBaseNavigationController> Show(const std::shared_ptr<ui::ViewController>& root) {
    // The window is kept in the fixture so that it outlives this call. The caller needs to hold
    // the returned controller only if it uses it.
    window = ui::make<ui::Window>();
    auto nav = std::make_shared<OrvantaBaseNavigationController>(root);
    window->setRootViewController(nav);
    window->makeKeyAndVisible();
    driver.settle();
    return nav;
  }

  platform::testing::ScopedRuntime rt;
  platform::testing::Driver driver;
  std::shared_ptr<ui::Window> window;
};

TEST_F(SdkBaseScreens, OnlyAScreenBelowTheFirstHasTheBackButtonAndItPops) {
  auto first = std::make_shared<Screen>("first");
  auto nav = Show(first);
  auto second = std::make_shared<Screen>("second");
  nav->pushViewController(second, false);
  driver.settle();
  EXPECT_EQ(first->backButton(), nullptr);
  ASSERT_NE(second->backButton(), nullptr);
  EXPECT_EQ(second->backButton()->frame().size, (ui::Size{24, 24}));
  ASSERT_TRUE(second->backButton()->imageForState(ui::kStateNormal));
  // The image reports a full path, so only the part after the last slash is compared.
  EXPECT_EQ(second->backButton()->imageForState(ui::kStateNormal)->path().substr(
                second->backButton()->imageForState(ui::kStateNormal)->path().rfind('/') + 1),
            "back_off.png");
  EXPECT_EQ(second->view()->backgroundColor(), ui::Color::white());
  ASSERT_TRUE(driver.tap(Query::id("OrvantaBaseViewController.backButton")));
  driver.settle();
  EXPECT_EQ(nav->viewControllers().size(), 1u);

  auto alone = std::make_shared<Screen>("alone");
  (void)alone->view();
  EXPECT_EQ(alone->backButton(), nullptr) << "no navigation controller counts as first";
}

TEST_F(SdkBaseScreens, TheBarIsOpaqueAndDressedFromTheSdkBundle) {
  auto nav = Show(std::make_shared<Screen>("first"));
  ui::NavigationBar& bar = nav->navigationBar();
  EXPECT_FALSE(bar.translucent);
  ASSERT_TRUE(bar.shadowImage);
  // The path must name the SDK's bundle, so an image of the same name elsewhere would not pass.
  EXPECT_NE(bar.shadowImage->path().find("orvantasdkBundle.bundle/clear.png"), std::string::npos);
  auto background = bar.backgroundImage(ui::BarMetrics::kDefault);
  ASSERT_TRUE(background);
  EXPECT_NE(background->path().find("navBar_64.png"), std::string::npos) << "system 10.3 is above 7.0";
  EXPECT_EQ(background->capInsets(), (ui::EdgeInsets{0, 0, 2, 0}));
  EXPECT_EQ(bar.titleTextAttributes.font, ui::Font::systemFont(16));
  EXPECT_EQ(bar.titleTextAttributes.color, ui::Color::black());
  EXPECT_TRUE(nav->canDragBack());
  EXPECT_TRUE(nav->observesConnectionChanges());
  // Nothing is checked after the post. It only has to run through while the controller is
  // observing.
  platform::NotificationCenter::defaultCenter().post(kUpdateNavigationBarTitleWhenConnectChanged);
  window->setHidden(true);
  // The call is made directly, so the check below does not depend on when hiding the window would
  // deliver it.
  nav->viewWillDisappear(false);
  EXPECT_FALSE(nav->observesConnectionChanges());
}

TEST_F(SdkBaseScreens, TwoSwipesBackWithinASecondPopOnce) {
  auto nav = Show(std::make_shared<Screen>("first"));
  nav->pushViewController(std::make_shared<Screen>("second"), false);
  driver.settle();
  nav->pushViewController(std::make_shared<Screen>("third"), false);
  driver.settle();
  // The first swipe pops "third" and switches dragging back off. The next one is delivered to
  // "second" but pops nothing, so two screens remain. After one second the flag is on again, and a
  // swipe pops "second".
  ASSERT_TRUE(driver.swipe(Query::id("third"), ui::kSwipeRight));
  EXPECT_FALSE(nav->canDragBack());
  ASSERT_TRUE(driver.swipe(Query::id("second"), ui::kSwipeRight));
  EXPECT_EQ(nav->viewControllers().size(), 2u);
  driver.advance(1.0);
  EXPECT_TRUE(nav->canDragBack());
  ASSERT_TRUE(driver.swipe(Query::id("second"), ui::kSwipeRight));
  driver.settle();
  EXPECT_EQ(nav->viewControllers().size(), 1u);

  // A number in the notice sets the flag; anything else leaves it.
  nav->setCanDragBackNotification({"any", nullptr, platform::Value::dict({{"object", 0}})});
  EXPECT_FALSE(nav->canDragBack());
  nav->setCanDragBackNotification({"any", nullptr, platform::Value::dict({{"object", "1"}})});
  EXPECT_FALSE(nav->canDragBack());
  nav->setCanDragBackNotification({"any", nullptr, platform::Value::dict({{"object", true}})});
  EXPECT_TRUE(nav->canDragBack());
}

// One idiom with the answers expected from both controllers. The mask is a set of bits: the phone
// has the single bit 2, and the pad has 2 + 4 + 8 + 16 = 30.
struct RotationCase {
  platform::Idiom idiom;
  unsigned mask;
  bool autorotates;
  bool landscape;
};

class SdkRotation : public ::testing::TestWithParam<RotationCase> {};

TEST_P(SdkRotation, BaseScreensAndTheNavigationControllerShareTheRule) {
  // The runtime is built in the test because the idiom comes from the parameter, and before the
  // controllers so that they see that device.
  platform::testing::ScopedRuntime rt(OnDevice(GetParam().idiom));
  OrvantaBaseViewController screen;
  OrvantaBaseNavigationController nav;
  EXPECT_EQ(screen.supportedInterfaceOrientations(), GetParam().mask);
  EXPECT_EQ(nav.supportedInterfaceOrientations(), GetParam().mask);
  EXPECT_EQ(screen.shouldAutorotate(), GetParam().autorotates);
  EXPECT_EQ(nav.shouldAutorotate(), GetParam().autorotates);
  EXPECT_EQ(screen.shouldAutorotateToInterfaceOrientation(ui::InterfaceOrientation::kLandscapeLeft),
            GetParam().landscape);
  // Portrait is accepted on both idioms, so this answer is not part of the case.
  EXPECT_TRUE(nav.shouldAutorotateToInterfaceOrientation(ui::InterfaceOrientation::kPortrait));
}

INSTANTIATE_TEST_SUITE_P(Idioms, SdkRotation,
                         ::testing::Values(RotationCase{platform::Idiom::kPhone, 2, false, false},
                                           RotationCase{platform::Idiom::kPad, 30, true, true}));

class SdkSwitch : public SdkBaseScreens {
 protected:
  void SetUp() override {
    auto root = std::make_shared<Screen>("root");
    // The returned controller can be dropped because the window in the fixture keeps it as its
    // root.
    Show(root);
    // Wide enough that half the travel (35) is past the pan's start distance.
    sw = OrvantaBaseSwitch::initWithFrame({100, 200, 101, 31});
    sw->setIdentifier("switch");
    // The counter is a member because the handler goes on running after SetUp() has returned.
    sw->addTarget(
        sw, [this](ui::Control&, const ui::Event*) { ++events; }, ui::kValueChanged);
    root->view()->addSubview(sw);
    driver.settle();
  }
  // The offset is 0 when the switch is on and 70 when it is off, with values between during a
  // drag.
  double Offset() const { return sw->internalContainer()->contentOffset().x; }

  std::shared_ptr<OrvantaBaseSwitch> sw;
  int events = 0;
};

TEST_F(SdkSwitch, ItsLayoutFollowsItsSize) {
  EXPECT_TRUE(sw->isOn());
  EXPECT_EQ(sw->percentOn(), 1.0f);
  // The travel is the width less the height, 101 - 31 = 70, and the content is wider than the
  // switch by that much, 101 + 70 = 171.
  EXPECT_EQ(sw->internalContainer()->contentSize(), (ui::Size{171, 31}));
  // The thumb is 31 - 2 * 2 = 27 wide and sits at 70 + 2 = 72 in the content. Offset 0 therefore
  // shows it 2 points from the right edge, and offset 70 shows it 2 points from the left.
  EXPECT_EQ(sw->thumbView()->frame(), (ui::Rect{72, 2, 27, 27}));
  EXPECT_EQ(sw->layer().cornerRadius, 15.5);
  EXPECT_EQ(Offset(), 0);
  EXPECT_EQ(sw->backgroundColor(), kBaseSwitchOnColor);
}

TEST_F(SdkSwitch, CodeSendsNoEventATapDoesAndTheSameValueStillMovesTheThumb) {
  sw->setOn(false, true);
  // The change is animated, so the offset is read only once the movement has ended.
  driver.settle();
  EXPECT_FALSE(sw->isOn());
  EXPECT_EQ(Offset(), 70);
  EXPECT_EQ(sw->backgroundColor(), kBaseSwitchOffColor);
  sw->setOn(true);
  EXPECT_EQ(events, 0);
  driver.settle();

  ASSERT_TRUE(driver.tap(Query::id("switch")));
  driver.settle();
  EXPECT_EQ(events, 1);
  EXPECT_FALSE(sw->isOn());

  // A drag that ends on the side it began keeps the value, sends nothing
  // and animates the thumb back.
  ASSERT_TRUE(driver.pan(Query::id("switch"), {20, 0}));
  EXPECT_FALSE(sw->isOn());
  EXPECT_EQ(events, 1);
  driver.settle();
  EXPECT_EQ(Offset(), 70);
  EXPECT_EQ(sw->percentOn(), 0.0f);
}

TEST_F(SdkSwitch, ADragReleasedAtHalfTheTravelSwitchesOn) {
  sw->setOn(false);
  driver.settle();
  // The drag distance only means half the travel if the thumb starts at the off end, so a wrong
  // start stops the test.
  ASSERT_EQ(Offset(), 70);
  // Moving 35 of 70 leaves the switch exactly half on, and exactly half counts as on. The earlier
  // setOn() sent nothing, so the drag's event is the first.
  ASSERT_TRUE(driver.pan(Query::id("switch"), {35, 0}));  // the thumb half way
  driver.settle();
  EXPECT_TRUE(sw->isOn());
  EXPECT_EQ(events, 1);
  EXPECT_EQ(Offset(), 0);

  // From on, 36 points towards off leave 34 of 70, just under half, so the switch goes off.
  ASSERT_TRUE(driver.pan(Query::id("switch"), {-36, 0}));  // past half towards off
  driver.settle();
  EXPECT_FALSE(sw->isOn());
  EXPECT_EQ(events, 2);
}

}  // namespace
}  // namespace orv::sdk
