// The second-factor screen's views without the gateway: the static-code
// segment's minimum width by the first preferred language, the keyboard
// rules of the table, the navigation bar's head line, and the looks.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/kit/base_navigation_controller.h"
#include "app/kit/support/kit_fixture.h"
#include "app/login/multiple_factor_view_controller.h"
#include "app/shell/config.h"
#include "app/shell/ios_support.h"
#include "platform/ui/render/renderer.h"

namespace orv::app::test {
namespace {

using platform::testing::Query;

const std::string kId = "MultipleFactorViewController.";

// The process reads the shared configuration once, on first use: from the
// app's bundle here, so that the navigation bar's colours in the renders do
// not depend on which suite of the program ran first.
class AppBundleConfig : public ::testing::Environment {
 public:
  // The world lives only for this call, long enough for the first read to find the app's bundle.
  void SetUp() override {
    KitWorld world;
    shell::Config::getConfig();
  }
};
// Registered while statics are initialized, so it is in place before the tests run. GoogleTest
// takes ownership of the environment and deletes it; the pointer exists only to make the call
// happen.
[[maybe_unused]] ::testing::Environment* const kAppBundleConfig =
    ::testing::AddGlobalTestEnvironment(new AppBundleConfig);

// The language is an option of the runtime, so it has to be chosen before the world is built.
platform::Runtime::Options WithLanguage(const std::string& language) {
  auto options = KitRuntime(platform::Idiom::kPhone);
  options.device.preferredLanguages = {language};
  return options;
}

class FactorView : public ::testing::Test {
 protected:
  // The world is a member built from these arguments, which is why another language needs its own
  // fixture class and cannot be set inside a test.
  explicit FactorView(const std::string& language = "en", Measure measure = Measure::kFixed)
      : world(WithLanguage(language), measure) {}
  // For a fixture that chooses only how text is measured; the language stays English.
  explicit FactorView(Measure measure) : FactorView("en", measure) {}
  void SetUp() override {
    // The bundle's own configuration, whatever the process read first.
    config = std::make_unique<shell::Config>(world.rt.root() + "/bundle");
    // Only a raw pointer is handed over, so `config` must live until TearDown takes it back.
    shell::IOSSupport::useConfig(config.get());
    window = ui::make<ui::Window>();
    // An empty controller, there only to present the screens from.
    window->setRootViewController(std::make_shared<ui::ViewController>());
    window->makeKeyAndVisible();
    ASSERT_TRUE(world.driver.settle());
  }
  void TearDown() override {
    // 61 seconds run out any 60-second countdown a test left behind while the window and the world
    // are still there.
    world.driver.advance(61);
    window->setHidden(true);
    world.driver.settle();
    // Cleared before the fixture's members are destroyed, so the pointer never outlives the
    // configuration.
    shell::IOSSupport::useConfig(nullptr);
  }
  // The mail address is always given, so the error state can come only from missing phone numbers.
  void Open(std::vector<std::string> kinds, std::optional<std::vector<std::string>> numbers = std::nullopt,
            bool phoneEntry = false) {
    screen = MultipleFactorViewController::initWithNibName();
    screen->setFactorTypes(std::move(kinds));
    screen->setPhoneNumbers(std::move(numbers));
    screen->setMailAddr("someone@example.com");
    screen->setIsPhoneNumberTextField(phoneEntry);
    nav = std::make_shared<BaseNavigationController>(screen);
    window->rootViewController()->presentViewController(nav, true);
    ASSERT_TRUE(world.driver.settle());
  }
  template <class T>
  std::shared_ptr<T> Get(const std::string& field) {
    return std::dynamic_pointer_cast<T>(world.driver.find(Query::id(kId + field)));
  }

  // Declared first and so destroyed last: the window, the screen and the navigation controller go
  // while their runtime still exists.
  KitWorld world;
  std::unique_ptr<shell::Config> config;
  std::shared_ptr<ui::Window> window;
  std::shared_ptr<MultipleFactorViewController> screen;
  std::shared_ptr<BaseNavigationController> nav;
};

TEST_F(FactorView, StaticCodeSegmentIsWidenedPastIndexZero) {
  Open({"1", "2", "3"}, std::vector<std::string>{"13912345678"});
  auto seg = screen->segmentedControl();
  ASSERT_TRUE(seg);
  EXPECT_EQ(seg->frame().width(), 310);
  EXPECT_EQ(seg->widthForSegmentAtIndex(2), 140);
  // 310 less the 140 of the static-code segment leaves 170, which is 85 for each of the other two.
  EXPECT_EQ(seg->widthForSegmentAtIndex(0), 85) << "the others share the rest";
  EXPECT_FALSE(nav->showHeadLine()) << "the selector draws its own line";
}

class FactorViewChinese : public FactorView {
 protected:
  FactorViewChinese() : FactorView("zh-Hans") {}
};

TEST_F(FactorViewChinese, StaticCodeSegmentTakesTheShorterMinimum) {
  Open({"1", "2", "3"}, std::vector<std::string>{"13912345678"});
  EXPECT_EQ(screen->segmentedControl()->widthForSegmentAtIndex(2), 110);
  window->rootViewController()->dismissViewControllerAnimated(false);
  ASSERT_TRUE(world.driver.settle());
  Open({"3", "1", "2"}, std::vector<std::string>{"13912345678"});
  // A third of 310 is about 103.3, less than the 110 the same segment got at index 2, so the
  // minimum is plainly not applied at index 0. The third is not exact in binary, hence the
  // tolerance.
  EXPECT_NEAR(screen->segmentedControl()->widthForSegmentAtIndex(0), 310.0 / 3, 1e-9) << "index 0 stays automatic";
}

TEST_F(FactorView, TouchesOnTheTableItselfPutTheKeyboardAway) {
  Open({"3"});
  auto field = Get<ui::TextField>("factorField_3");
  ASSERT_TRUE(field);
  ASSERT_TRUE(world.driver.type(Query::id(kId + "factorField_3"), "12"));
  EXPECT_TRUE(field->isFirstResponder());
  // A tap on the field's own row keeps it; one on the empty table below
  // the rows puts it away.
  ASSERT_TRUE(world.driver.tap(Query::id(kId + "factorField_3")));
  EXPECT_TRUE(field->isFirstResponder());
  const ui::Rect frame = field->convertRectTo(field->bounds(), nullptr);
  const ui::Point below{frame.midX(), frame.maxY() + 40};
  // Makes sure the point 40 below the field hits the table itself and not a row; otherwise the tap
  // would prove nothing.
  ASSERT_EQ(world.driver.hitTestScreen(below), screen->disTableView());
  ASSERT_TRUE(world.driver.tapAt(below));
  world.driver.settle();
  EXPECT_FALSE(field->isFirstResponder());
  // Putting the keyboard away keeps what was typed.
  EXPECT_EQ(field->text(), "12");
}

TEST_F(FactorView, TheHeadLineComesBackWhenTheScreenGoes) {
  Open({"1", "2"}, std::vector<std::string>{"13912345678"});
  EXPECT_FALSE(nav->showHeadLine());
  window->rootViewController()->dismissViewControllerAnimated(false);
  ASSERT_TRUE(world.driver.settle());
  // The fixture still holds the navigation controller after the dismissal, so it can be asked.
  EXPECT_TRUE(nav->showHeadLine());
}

using FactorLook = Painted<FactorView>;

TEST_F(FactorLook, Looks) {
  struct Case {
    const char* golden;
    std::vector<std::string> kinds;
    std::optional<std::vector<std::string>> numbers;
    bool phoneEntry;
    bool countdown;
  } cases[] = {
      {"factor-sms-email-countdown", {"1", "2"}, std::vector<std::string>{"13912345678"}, false, true},
      {"factor-error-state", {"1", "2"}, std::nullopt, false, false},
      {"factor-phone-entry", {"1"}, std::vector<std::string>{""}, true, false},
  };
  for (const auto& c : cases) {
    // Names the picture in any failure, since all cases share the same lines.
    SCOPED_TRACE(c.golden);
    Open(c.kinds, c.numbers, c.phoneEntry);
    if (c.countdown) {
      auto button = Get<ui::Button>("factorButton_1");
      ASSERT_TRUE(button);
      // There is no gateway here to answer a request, so the test does by hand what follows one:
      // it switches the button off and starts the countdown.
      button->setEnabled(false);
      screen->startTimeForBtn(button);
      // 15 seconds into the 60, so the picture is taken at a fixed point of the countdown, with 45
      // left.
      world.driver.advance(15);
    }
    EXPECT_TRUE(world.expectGolden(*window, c.golden));
    // Lets the rest of the countdown run out before the next case opens its own screen.
    world.driver.advance(61);
    window->rootViewController()->dismissViewControllerAnimated(false);
    ASSERT_TRUE(world.driver.settle());
  }
}

}  // namespace
}  // namespace orv::app::test
