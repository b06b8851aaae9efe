// The system-style alert's registry in the application delegate, by the
// policy's auto-lock switch, and the empty-state view by kind and family.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/kit/empty_alert_view.h"
#include "app/kit/orvanta_alert_view.h"
#include "app/shell/app_delegate.h"
#include "app/shell/config.h"
#include "platform/application.h"
#include "platform/ui/image.h"
#include "support/kit_fixture.h"
#include "workbench/policy/policy.h"

namespace orv::app::test {
namespace {

// The switch is a global shared with the policy code, so it is written under the policy mutex. It
// outlives a test, which is why the fixture's destructor sets it back to 0.
void SetAutoLock(std::uint32_t on) {
  std::lock_guard lk(g_mtMavlenPolicyParse);
  g_stMavlenPolicyCfg.ulAutoLockOrvantaEn = on;
}

class Registry : public ::testing::Test {
 protected:
  // The members are built in the order they are declared: world first, because config takes its
  // path from it, then the delegate from config. The application gets only a raw pointer to the
  // delegate.
  Registry() : config(world.rt.root() + "/bundle"), delegate(std::make_shared<shell::AppDelegate>(config)) {
    platform::Application::sharedApplication().setDelegate(delegate.get());
  }
  // Runs before the members are destroyed. Pending alert work settles while the delegate is still
  // set, and the raw pointer is cleared before the delegate can be freed.
  ~Registry() override {
    SetAutoLock(0);
    world.driver.settle();
    platform::Application::sharedApplication().setDelegate(nullptr);
  }
  std::shared_ptr<OrvantaAlertView> alert(const std::string& title) {
    return OrvantaAlertView::initWithTitle(title, "message", {}, std::string("Cancel"), {"OK", "Later"});
  }

  KitWorld world;
  shell::Config config;
  std::shared_ptr<shell::AppDelegate> delegate;
};

TEST_F(Registry, TwoAlertsAndDismissAlertBySwitch) {
  // The value 2 shows that any non-zero value counts as on. The rounds share one delegate, so each
  // has to leave the registry empty for the next.
  for (std::uint32_t on : {0u, 1u, 2u}) {
    SCOPED_TRACE(on);
    SetAutoLock(on);
    auto first = alert("first");
    auto second = alert("second");
    EXPECT_EQ(first->numberOfButtons(), 2) << "cancel and the first further title";
    EXPECT_EQ(first->infoStr(), "");
    first->show();
    second->show();
    ASSERT_TRUE(world.driver.settle());
    // With the switch on, the two alerts take keys 0 and 1 and the next key is 2; with it off
    // nothing is registered.
    EXPECT_EQ(delegate->g_createdAlertView.size(), on ? 2u : 0u);
    EXPECT_EQ(delegate->g_alertViewkey, on ? 2 : 0);
    // Closes alerts through the registry, so with the switch off it finds none and both stay open.
    OrvantaAlertView::dismissAlert();
    ASSERT_TRUE(world.driver.settle());
    EXPECT_EQ(first->isVisible(), on == 0) << "off: the alert stays open";
    EXPECT_EQ(second->isVisible(), on == 0);
    EXPECT_TRUE(delegate->g_createdAlertView.empty());
    EXPECT_EQ(delegate->g_alertViewkey, 0);
    if (on) {
      auto next = alert("next");
      // The key is read before any show(), so an alert has it from its creation.
      EXPECT_EQ(next->registryKey(), 0) << "keys start again at 0";
      OrvantaAlertView::dismissAlert();
    } else {
      // Both alerts are still open with the switch off, so one press is needed for each before the
      // next round.
      EXPECT_TRUE(world.driver.pressAlertButton(0));
      EXPECT_TRUE(world.driver.pressAlertButton(0));
    }
    ASSERT_TRUE(world.driver.settle());
  }
}

TEST_F(Registry, AnAlertAnsweredByTheUserLeavesTheRegistry) {
  SetAutoLock(1);
  auto answered = alert("answered");
  auto open = alert("open");
  answered->show();
  open->show();
  ASSERT_TRUE(world.driver.settle());
  EXPECT_TRUE(world.driver.pressAlertButton("OK"));  // the newest: "open"
  ASSERT_TRUE(world.driver.settle());
  EXPECT_FALSE(open->isVisible());
  ASSERT_EQ(delegate->g_createdAlertView.size(), 1u);
  EXPECT_EQ(delegate->g_createdAlertView.begin()->first, 0) << "the first alert's key remains";
  EXPECT_EQ(delegate->g_alertViewkey, 2) << "keys are not reused before dismissAlert";
  // The closed alert gives up its own key as well as its registry entry.
  EXPECT_FALSE(open->registryKey());
  OrvantaAlertView::dismissAlert();
  ASSERT_TRUE(world.driver.settle());
  EXPECT_FALSE(answered->isVisible());
}

// The field lift is how far the content's centre lies above the centre of the frame.
struct EmptyCase {
  const char* name;
  platform::Idiom idiom;
  std::int32_t type;
  bool removePicture;
  double picture, fontSize, lift;
  const char* text;  // nullptr: picture and label hidden
};

TEST(EmptyAlertView, KindsAndFamilies) {
  // Kind 7 is outside 0 to 2: picture and label are hidden, but the content keeps its phone size.
  // A missing picture leaves the image empty while the label still shows.
  const EmptyCase cases[] = {
      {"phone apps", platform::Idiom::kPhone, 0, false, 80, 16, 20, "No apps yet"},
      {"tablet documents", platform::Idiom::kPad, 1, false, 140, 28, 100, "Empty folder"},
      {"phone notifications", platform::Idiom::kPhone, 2, false, 80, 16, 20, "No notices"},
      {"kind 7", platform::Idiom::kPhone, 7, false, 80, 16, 20, nullptr},
      {"missing picture", platform::Idiom::kPhone, 2, true, 80, 16, 20, "No notices"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    KitWorld world(c.idiom);
    if (c.removePicture) {
      // The scaled and tablet variants have to go too, or the view could still find an image. They
      // are removed before the view is created; a file that is not there is no error for remove().
      for (const char* f : {"empty_notification.png", "empty_notification@2x.png", "empty_notification~ipad.png",
                            "empty_notification@2x~ipad.png"}) {
        std::filesystem::remove(world.rt.root() + "/bundle/" + f);
      }
    }
    const ui::Rect frame{0, 0, c.idiom == platform::Idiom::kPad ? 768.0 : 320.0, c.idiom == platform::Idiom::kPad ? 1004.0 : 400.0};
    auto view = EmptyAlertView::initWithFrame(frame, c.type);
    view->layoutIfNeeded();
    EXPECT_EQ(view->backgroundColor(), ui::Color::white());
    EXPECT_EQ(view->autoresizingMask(), unsigned{ui::kFlexibleWidth | ui::kFlexibleHeight});
    const auto content = view->contentView()->frame();
    // For a phone the content is 80 + 40 = 120 square in width and height; the label is 120 wide
    // from x = -20, so it sticks out 20 on both sides of the picture. On the 400 high frame the
    // centre is 200 - 20 = 180.
    EXPECT_EQ(content.size, (ui::Size{c.picture, c.picture + 40}));
    EXPECT_EQ(content.midX(), frame.midX());
    EXPECT_EQ(content.midY(), frame.midY() - c.lift);
    EXPECT_EQ(view->imageView()->frame(), (ui::Rect{0, 0, c.picture, c.picture}));
    EXPECT_EQ(view->label()->frame().minX(), -20);
    EXPECT_EQ(view->label()->frame().width(), c.picture + 40);
    EXPECT_EQ(view->label()->font(), ui::Font::systemFont(c.fontSize));
    if (c.text) {
      EXPECT_FALSE(view->label()->isHidden());
      EXPECT_EQ(view->label()->text(), c.text);
      EXPECT_EQ(view->imageView()->image() == nullptr, c.removePicture);
    } else {
      EXPECT_TRUE(view->label()->isHidden());
      EXPECT_TRUE(view->imageView()->isHidden());
    }
  }
}

TEST(EmptyAlertView, ThreeKindsOnAPhone) {
  KitWorld world(Measure::kPainted);
  for (std::int32_t kind : {0, 1, 2}) {
    auto view = EmptyAlertView::initWithFrame({0, 0, 320, 300}, kind);
    EXPECT_TRUE(world.expectGolden(*view, "empty-kind-" + std::to_string(kind)));
  }
}

}  // namespace
}  // namespace orv::app::test
