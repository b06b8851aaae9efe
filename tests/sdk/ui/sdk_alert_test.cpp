// The SDK's alerts: the panel's layout by title, message and button count,
// the queue that shows one alert at a time in its own window, and the
// callback that hears the button before the fade.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/testing/driver.h"
#include "platform/testing/scoped_runtime.h"
#include "platform/ui/ui_context.h"
#include "platform/ui/view_controller.h"
#include "platform/ui/window.h"
#include "sdk/ui/sdk_alert_center.h"
#include "sdk/ui/sdk_alert_layout.h"
#include "sdk/ui/sdk_alert_view.h"
#include "sdk/ui/sdk_corner_radius_button.h"

namespace orv::sdk {
namespace {

using platform::testing::Query;

// Checks the alert's layout and corner rules as plain functions, then drives live alerts with
// taps. The fixture first shows an ordinary app window, because the alerts take over the key
// window and must give it back. Queued alerts go through show() into the centre's list and take
// turns as root controller of one alert window, while showInNewWindow() stays outside that list.
TEST(SdkAlertRules, PanelLayoutByTextsAndButtons) {
  struct Case {
    const char* what;
    std::optional<double> title, message;
    std::size_t buttons;
    std::vector<AlertButtonPlace> places;
    double body, panel;
  } cases[] = {
      // title 20 high: y = 40; message 36 high at 40: y = 91.
      {"none", 20.0, 36.0, 0, {}, 91, 91.5},
      {"one", 20.0, 36.0, 1, {{{0, 91.5, 270, 44}, 1}}, 91, 136},
      {"two", 20.0, 36.0, 2, {{{0, 91.5, 134.75, 44}, 4}, {{135.25, 91.5, 134.75, 44}, 5}}, 91, 135.5},
      {"three", 20.0, std::nullopt, 3,
       {{{0, 40.5, 270, 44}, 3}, {{0, 85, 270, 44}, 3}, {{0, 129.5, 270, 44}, 1}}, 40, 174},
      {"no texts", std::nullopt, std::nullopt, 1, {{{0, 20.5, 270, 44}, 1}}, 20, 65},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A single or stacked button adds its 44 points and one margin of 0.5. Three buttons under a
    // body of 40 start at 40.5, 85 and 129.5, and the panel ends at 129.5 + 44 + 0.5 = 174. Two
    // buttons share a row, each (270 - 0.5) / 2 = 134.75 wide, and no margin follows them, so 91.5
    // + 44 gives 135.5.
    const AlertLayout layout = alertLayout(c.title, c.message, c.buttons, 0.5);
    EXPECT_EQ(layout.bodyHeight, c.body);
    EXPECT_EQ(layout.panelHeight, c.panel);
    // The loop below indexes both lists, so a wrong count has to stop the test here.
    ASSERT_EQ(layout.buttons.size(), c.places.size());
    for (std::size_t i = 0; i < c.places.size(); ++i) {
      EXPECT_EQ(layout.buttons[i].frame, c.places[i].frame) << i;
      EXPECT_EQ(layout.buttons[i].cornerType, c.places[i].cornerType) << i;
    }
  }
  const AlertLayout titled = alertLayout(20.0, 36.0, 1, 0.5);
  // The title starts at 10 and is 20 high, and a gap of 10 puts the message at 40. The message
  // ends at 76, and 15 more gives the body height of 91.
  EXPECT_EQ(titled.title, (ui::Rect{15, 10, 240, 20}));
  EXPECT_EQ(titled.message, (ui::Rect{15, 40, 240, 36}));
  // Without a title the message moves up to 20.
  EXPECT_EQ(alertLayout(std::nullopt, 36.0, 1, 1).message, (ui::Rect{15, 20, 240, 36}));

  // Pixel to point ratios of exactly 2 and 3 both give half a point. Another ratio is returned as
  // it is, so 320 / 320 gives 1 and 1080 / 414 gives about 2.61.
  EXPECT_EQ(alertButtonMargin(640, 320), 0.5);
  EXPECT_EQ(alertButtonMargin(1242, 414), 0.5);
  EXPECT_EQ(alertButtonMargin(320, 320), 1);
  EXPECT_DOUBLE_EQ(alertButtonMargin(1080, 414), 1080.0 / 414);
}

TEST(SdkAlertRules, CornerTypes) {
  EXPECT_EQ(cornerRadiusCorners(0), ui::kCornerTopLeft | ui::kCornerTopRight);
  EXPECT_EQ(cornerRadiusCorners(1), ui::kCornerBottomLeft | ui::kCornerBottomRight);
  EXPECT_EQ(cornerRadiusCorners(2), unsigned(ui::kAllCorners));
  // Type 3 is valid and rounds nothing, which differs from the empty answer for types outside 0 to
  // 5. The layout gives it to stacked buttons above the last one.
  EXPECT_EQ(cornerRadiusCorners(3), 0u);
  EXPECT_EQ(cornerRadiusCorners(4), unsigned(ui::kCornerBottomLeft));
  EXPECT_EQ(cornerRadiusCorners(5), unsigned(ui::kCornerBottomRight));
  EXPECT_EQ(cornerRadiusCorners(6), std::nullopt);
  EXPECT_EQ(cornerRadiusCorners(-1), std::nullopt);
}

class SdkAlerts : public ::testing::Test {
 protected:
  void SetUp() override {
    app = ui::make<ui::Window>();
    app->setRootViewController(std::make_shared<ui::ViewController>());
    app->makeKeyAndVisible();
    driver.settle();
  }
  void TearDown() override {
    app->setHidden(true);
    driver.settle();
  }
  static OrvantaBaseAlertViewCenter& Center() { return OrvantaBaseAlertViewCenter::defaultCenter(); }
  std::shared_ptr<ui::Window> Key() const { return ui::UiContext::current().keyWindow(); }

  // Members are built in this order and destroyed in reverse, so the runtime outlives the driver
  // and the window.
  platform::testing::ScopedRuntime rt;
  platform::testing::Driver driver;
  std::shared_ptr<ui::Window> app;
  std::vector<std::string> heard;
};

TEST_F(SdkAlerts, ButtonsAsLaidOutInThePanel) {
  struct Case {
    std::vector<std::string> others;
    std::vector<int> types;
  } cases[] = {{{}, {1}}, {{"OK"}, {4, 5}}, {{"Retry", "Details"}, {3, 3, 1}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.others.size());
    auto alert = OrvantaBaseAlertView::initWithTitle("Title", "A message", "Cancel", c.others);
    (void)alert->view();
    // The view is asked for just before this, so that the panel is loaded when its buttons are
    // read.
    ASSERT_EQ(alert->buttons().size(), c.types.size());
    for (std::size_t i = 0; i < c.types.size(); ++i) {
      EXPECT_EQ(alert->buttons()[i]->cornerRadiusType(), c.types[i]);
      // A button's tag is its index, and the cancel title comes first. Cancel is therefore 0 and
      // the other titles count from 1.
      EXPECT_EQ(alert->buttons()[i]->tag(), static_cast<long>(i));
    }
    EXPECT_EQ(alert->buttonTitles()[0], "Cancel");
    EXPECT_EQ(alert->showView()->frame().size.width, 270);
    EXPECT_EQ(alert->showView()->center(),
              (ui::Point{alert->view()->center().x, alert->view()->center().y - 20}));
  }
  // With neither texts nor buttons the body is 20 high, and one margin is still added below it.
  auto bare = OrvantaBaseAlertView::initWithTitle(std::nullopt, std::nullopt, std::nullopt, {});
  (void)bare->view();
  EXPECT_TRUE(bare->buttons().empty());
  EXPECT_EQ(bare->showView()->frame().size.height, 20 + bare->buttonMargin()) << "ends the margin below the top";
}

TEST_F(SdkAlerts, ASecondAlertWaitsForTheFirstsButtonAndFade) {
  auto first = OrvantaBaseAlertView::initWithTitle("First", std::nullopt, "Cancel", {"OK"});
  first->didWhenSelectButtonClicked([&](long i) {
    // The suffix is added only while the first alert is still the window's root, so the recorded
    // text itself shows that the callback ran before the alert was taken down.
    heard.push_back("first:" + std::to_string(i) + (Center().alertWindow()->rootViewController() == first ? " shown" : ""));
  });
  auto second = OrvantaBaseAlertView::initWithTitle("Second", "Now", "Close", {});
  second->didWhenSelectButtonClicked([&](long i) { heard.push_back("second:" + std::to_string(i)); });
  first->show();
  second->show();
  driver.settle();
  ASSERT_TRUE(Center().alertWindow());
  EXPECT_EQ(Key(), Center().alertWindow());
  EXPECT_EQ(Center().alertWindow()->rootViewController(), first);
  // The alert on show stays in the list next to the one that waits.
  EXPECT_EQ(Center().alertViews().size(), 2u);

  // Index 1 is "OK", since "Cancel" takes index 0.
  ASSERT_TRUE(driver.tap(Query::id("OrvantaBaseAlertView.buttons[1]")));
  EXPECT_EQ(heard, (std::vector<std::string>{"first:1 shown"})) << "the callback comes before the fade";
  EXPECT_EQ(Center().alertWindow()->rootViewController(), first) << "still fading";
  // The fade needs time on the driver's clock before the second alert can take the window.
  driver.advance(0.2);
  driver.settle();
  EXPECT_EQ(Center().alertWindow()->rootViewController(), second);
  ASSERT_TRUE(driver.tap(Query::id("OrvantaBaseAlertView.buttons[0]")));
  driver.settle();
  EXPECT_EQ(heard, (std::vector<std::string>{"first:1 shown", "second:0"}));
  // The centre still holds its window after the last alert, but the window has no root controller
  // any more.
  EXPECT_EQ(Center().alertWindow()->rootViewController(), nullptr);
  EXPECT_TRUE(Center().alertViews().empty());
  EXPECT_EQ(Key(), app) << "the remembered key window is back";
}

TEST_F(SdkAlerts, InANewWindowItRestoresThePreviousKeyWindow) {
  // "OK" is passed as the cancel title here, so it is button 0 in the tap below.
  auto alert = OrvantaBaseAlertView::initWithTitle("Own window", std::nullopt, "OK", {});
  alert->setWindowLevel(ui::kWindowLevelAlert);
  alert->showInNewWindow();
  driver.settle();
  ASSERT_NE(Key(), app);
  EXPECT_EQ(Key()->rootViewController(), alert);
  EXPECT_TRUE(Center().alertViews().empty()) << "outside the queue";
  ASSERT_TRUE(driver.tap(Query::id("OrvantaBaseAlertView.buttons[0]")));
  driver.settle();
  EXPECT_EQ(Key(), app);
}

}  // namespace
}  // namespace orv::sdk
