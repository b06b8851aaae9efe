// The gesture pattern views through the driver's touches over the real
// store, the message label, and their look (with the lock's blurred
// snapshot) on a phone and on a tablet.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "gesture_store_env.h"
#include "sdk_ui_env.h"
#include "platform/device.h"
#include "platform/testing/driver.h"
#include "platform/ui/label.h"
#include "platform/ui/layer.h"
#include "platform/ui/render/renderer.h"
#include "platform/ui/view_controller.h"
#include "platform/ui/window.h"
#include "platform/ui/render/golden.h"
#include "sdk/ui/pc_circle_info_view.h"
#include "sdk/ui/pc_circle_view.h"
#include "sdk/ui/pc_lock_label.h"

namespace orv::sdk {
namespace {

using namespace std::chrono_literals;

// Turns each callback into one line of text, so a single vector comparison checks which callbacks
// came, in what order and with what arguments. A set gesture repeated wrongly reads "second 1
// 12369 NO".
struct GridRecorder : OrvantaPCCircleViewDelegate {
  std::vector<std::string> calls;
  void circleViewConnectCirclesLessThanNeedWithGesture(OrvantaPCCircleView&, int type, const std::string& g) override {
    calls.push_back("short " + std::to_string(type) + " " + g);
  }
  void circleViewDidCompleteSetFirstGesture(OrvantaPCCircleView&, int type, const std::string& g) override {
    calls.push_back("first " + std::to_string(type) + " " + g);
  }
  void circleViewDidCompleteSetSecondGesture(OrvantaPCCircleView&, int type, const std::string& g, bool r) override {
    calls.push_back("second " + std::to_string(type) + " " + g + (r ? " YES" : " NO"));
  }
  void circleViewDidCompleteLoginGesture(OrvantaPCCircleView&, int type, const std::string& g, bool r) override {
    calls.push_back("login " + std::to_string(type) + " " + g + (r ? " YES" : " NO"));
  }
};

// Every test runs once for each idiom. The fixture brings up the gesture store on a device of that
// idiom, shows a grid in a window, and draws on it with real touches from the driver.
class PcViews : public testing::GestureStoreTest, public ::testing::WithParamInterface<platform::Idiom> {
 protected:
  PcViews() : GestureStoreTest(testing::GoldenDevice(GetParam())) { ui::render::usePangoMeasurer(); }
  void TearDown() override {
    // The label test never shows a window, so the pointer may be null. Hiding and settling come
    // before the base teardown, while the store environment still stands.
    if (window) window->setHidden(true);
    driver.settle();
    GestureStoreTest::TearDown();
  }
  std::shared_ptr<ui::ViewController> Show() {
    // The window is passed in to be filled; tests that add views later reach the root through it.
    return testing::ShowWhiteRoot(window, driver);
  }
  std::shared_ptr<OrvantaPCCircleView> ShowGrid(int type) {
    auto root = Show();
    auto grid = OrvantaPCCircleView::initWithType(type, true, true);
    // The fixture owns the recorder, so it is there for as long as the grid may report to it.
    grid->delegate = recorder;
    root->view()->addSubview(grid);
    driver.settle();
    return grid;
  }
  // A drawing through the circles of `tags` (screen points of their
  // centres); the finger stays down when `lift` is false.
  std::shared_ptr<ui::Touch> Draw(OrvantaPCCircleView& grid, const std::vector<int>& tags, bool lift = true) {
    auto at = [&](int tag) {
      // Frames are in the grid's own coordinates, so the grid's origin is added to reach the
      // screen. This holds because the grid is a direct child of the root view.
      const gesture::GPoint c = grid.grid().frames()[tag - 1].center();
      return ui::Point{grid.frame().origin.x + c.x, grid.frame().origin.y + c.y};
    };
    auto touch = driver.press(at(tags.front()));
    for (std::size_t i = 1; i < tags.size(); ++i) driver.move(touch, at(tags[i]));
    if (lift) {
      driver.release(touch);
      return nullptr;
    }
    // The finger ends 25 points right of and 70 below the last centre, about 74 points away, so
    // the drawing is caught with a loose end running to the finger.
    driver.move(touch, {at(tags.back()).x + 25, at(tags.back()).y + 70});
    return touch;
  }
  // In circle order, so index 0 is circle 1 and index 4 the middle one.
  std::vector<int> States(const OrvantaPCCircleView& grid) {
    std::vector<int> out;
    for (const auto& c : grid.circles()) out.push_back(c->state());
    return out;
  }
  ::testing::AssertionResult Golden(ui::View& view, const std::string& what) {
    // The idiom goes with the name, since the phone and the tablet draw at different sizes and
    // each is compared for itself.
    return testing::MatchesSdkGolden(view, what, GetParam());
  }

  platform::testing::Driver driver;
  std::shared_ptr<ui::Window> window;
  std::shared_ptr<GridRecorder> recorder = std::make_shared<GridRecorder>();
};

TEST_P(PcViews, SettingTwiceThroughTheGrid) {
  auto grid = ShowGrid(gesture::kTypeSet);
  Draw(*grid, {1, 3});
  // No wait is needed after the short gesture: this touch clears the red drawing as it begins.
  Draw(*grid, {1, 2, 3, 6});
  Draw(*grid, {1, 2, 3, 6, 9});
  // The red second passes (its delayed clearing would clear any drawing
  // made before it ends).
  rt_.main().advance(1100ms);
  Draw(*grid, {1, 2, 3, 6});
  // The 1 after each word is the grid's type, passed through the callback. The first entry reads
  // "123" because the stroke from 1 to 3 takes in 2.
  EXPECT_EQ(recorder->calls, (std::vector<std::string>{"short 1 123", "first 1 1236", "second 1 12369 NO",
                                                       "second 1 1236 YES"}));
  EXPECT_TRUE(grid->success());
  EXPECT_EQ(grid->getFirstGesture(), std::optional<std::string>("1236"));
  // Longer than the red second, so a clearing wrongly scheduled for an accepted gesture would have
  // emptied the text by now.
  rt_.main().advance(1100ms);
  EXPECT_EQ(grid->grid().text(), "1236") << "an accepted gesture stays drawn";
}

TEST_P(PcViews, AWrongUnlockShowsRedForASecondAndARightOneStays) {
  // Goes into the real store, which the unlock grid then asks, with no callback made by the test.
  ASSERT_TRUE(store_->setGestureLockCode("1478"));
  auto grid = ShowGrid(gesture::kTypeUnlock);
  Draw(*grid, {1, 5, 9});
  EXPECT_EQ(recorder->calls.back(), "login 2 159 NO");
  EXPECT_EQ(States(*grid)[0], gesture::kError);
  // 999 ms and then 2 ms more put the two checks on either side of the one-second mark, so both an
  // early and a late clearing are caught.
  rt_.main().advance(999ms);
  EXPECT_EQ(States(*grid)[4], gesture::kError) << "still red before the second ends";
  rt_.main().advance(2ms);
  EXPECT_EQ(States(*grid), std::vector<int>(9, gesture::kNormal));
  EXPECT_TRUE(grid->hasClean());

  // A touch during the red second clears it at once.
  Draw(*grid, {3, 2});
  // Two points inside the grid's corner lies in the margin around the circles, so the touch joins
  // nothing and the clearing is all it does.
  auto touch = driver.press(ui::Point{grid->frame().origin.x + 2, grid->frame().origin.y + 2});
  EXPECT_EQ(States(*grid), std::vector<int>(9, gesture::kNormal));
  driver.release(touch);
  // Lets the clearing delayed from the drawing through 3 and 2 run out, so that it cannot fall on
  // the next drawing.
  rt_.main().advance(1100ms);

  Draw(*grid, {1, 4, 7, 8});
  EXPECT_EQ(recorder->calls.back(), "login 2 1478 YES");
  rt_.main().advance(1100ms);
  EXPECT_EQ(grid->grid().text(), "1478");
  // Circle 1 was joined first, yet it shows the last-selected state: an accepted unlock does not
  // leave it in the state it had while drawing.
  EXPECT_EQ(States(*grid)[0], gesture::kLastSelected);
}

TEST_P(PcViews, LabelStylesAndTheShake) {
  auto label = ui::make<OrvantaPCLockLabel>();
  struct Case {
    std::function<void(OrvantaPCLockLabel&)> show;
    double size;
    ui::Color colour;
  } cases[] = {
      {[](OrvantaPCLockLabel& l) { l.showNormalMsg("a"); }, 15, ui::Color::black()},
      {[](OrvantaPCLockLabel& l) { l.showWarnMsg("a"); }, 15, ui::Color::rgba(254 / 255.0, 82 / 255.0, 92 / 255.0)},
      {[](OrvantaPCLockLabel& l) { l.showExtraMsg("a"); }, 13, ui::Color::black()},
  };
  // One label goes through all the styles in turn, so each call must set both size and colour;
  // black after the warning shows that its red does not linger.
  for (const Case& c : cases) {
    c.show(*label);
    EXPECT_EQ(label->font().pointSize, c.size);
    EXPECT_EQ(label->textColor(), c.colour);
  }
  EXPECT_EQ(label->layer().animationForKey("shake"), nullptr);
  label->showWarnMsgAndShake("wrong");
  const ui::AnimationRecord* shake = label->layer().animationForKey("shake");
  // Asserted rather than expected, since the record is read through this pointer below.
  ASSERT_NE(shake, nullptr);
  EXPECT_EQ(shake->kind, ui::AnimationRecord::Kind::kKeyframe);
  std::vector<double> xs;
  for (const platform::Value& v : shake->values) xs.push_back(v.asDouble());
  EXPECT_EQ(xs, (std::vector<double>{-7, 0, 7, 0, -7, 0, 7, 0}));
  EXPECT_EQ(shake->duration, 0.3);
  EXPECT_EQ(shake->repeatCount, 1.5);
  EXPECT_TRUE(shake->removedOnCompletion);
  // One run of 0.3 s repeated 1.5 times lasts 0.45 s, so after 500 ms the shake is over and has
  // taken itself off the layer.
  rt_.main().advance(500ms);
  EXPECT_EQ(label->layer().animationForKey("shake"), nullptr);
}

TEST_P(PcViews, Looks) {
  auto grid = ShowGrid(gesture::kTypeSet);
  // Joins 1, 2, 3, 5 and 8 and keeps the finger down, because lifting would have the gesture
  // judged before the picture is taken.
  auto held = Draw(*grid, {1, 3, 5, 8}, false);
  EXPECT_TRUE(Golden(*grid, "gesture-grid-blue"));
  driver.release(held);

  auto unlock = OrvantaPCCircleView::initWithType(gesture::kTypeUnlock, true, true);
  window->rootViewController()->view()->addSubview(unlock);
  grid->removeFromSuperview();
  driver.settle();
  Draw(*unlock, {7, 5, 3, 6});
  // Taken straight after the lift, while the red second is still running; the advance below then
  // lets the delayed clearing run before the grid is removed.
  EXPECT_TRUE(Golden(*unlock, "gesture-grid-red"));
  rt_.main().advance(1100ms);

  auto preview = ui::make<OrvantaPCCircleInfoView>();
  preview->setFrame({0, 0, 40, 40});
  preview->setBackgroundColor(ui::Color::white());
  // The preview takes no touches here; circles 1, 2, 3 and 6 are marked by hand, as the gesture
  // "1236" would mark them.
  for (int i : {0, 1, 2, 5}) preview->circles()[i]->setState(gesture::kSelected);
  EXPECT_TRUE(Golden(*preview, "gesture-preview"));

  unlock->removeFromSuperview();
  auto root = window->rootViewController()->view();
  const ui::Color colours[] = {ui::Color::rgba(0.9, 0.2, 0.2), ui::Color::rgba(0.2, 0.6, 0.9),
                               ui::Color::rgba(0.2, 0.8, 0.3)};
  for (int i = 0; i < 3; ++i) {
    // The blocks step by 100 across and 150 down but measure 120 by 160, so neighbours overlap by
    // 20 by 10 points and the blur has colour edges to work on.
    auto block = ui::make<ui::View>(ui::Rect{40.0 + 100 * i, 120.0 + 150 * i, 120, 160});
    block->setBackgroundColor(colours[i]);
    root->addSubview(block);
  }
  driver.settle();
  auto blurred = store_->convertRootViewToImage();
  ASSERT_TRUE(blurred);
  auto shown = ui::make<ui::ImageView>(blurred);
  // The view gets the image's own size, so the comparison sees the snapshot unscaled.
  shown->setFrame({0, 0, blurred->size().width, blurred->size().height});
  EXPECT_TRUE(Golden(*shown, "gesture-lock-background"));
}

// The lambda names the runs Phone and Tablet, where gtest would otherwise number them 0 and 1.
INSTANTIATE_TEST_SUITE_P(Devices, PcViews, ::testing::Values(platform::Idiom::kPhone, platform::Idiom::kPad),
                         [](const auto& info) { return info.param == platform::Idiom::kPad ? "Tablet" : "Phone"; });

}  // namespace
}  // namespace orv::sdk
