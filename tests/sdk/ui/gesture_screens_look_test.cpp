// The gesture lock's screens as they look, rendered at scale 2 on a phone and
// on a tablet (the tablet also in landscape) and compared with reviewed
// goldens (ORV_UPDATE_GOLDEN=1 rewrites them); and the tablet's layout after
// each turn.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "gesture_store_env.h"
#include "platform/device.h"
#include "platform/testing/driver.h"
#include "platform/ui/label.h"
#include "platform/ui/render/golden.h"
#include "platform/ui/render/renderer.h"
#include "platform/ui/window.h"
#include "sdk/ui/forget_gesture_lock_view_controller.h"
#include "sdk/ui/gesture_lock_agent.h"
#include "sdk/ui/gesture_lock_view_controller.h"
#include "sdk_ui_env.h"

namespace orv::sdk {
namespace {

// Renders the lock's screens over a simple app window, once for each device idiom given as the
// parameter. SetUp builds on the store fixture, adds the SDK's bundle, the covered window and the
// agent; ShowVerify and ShowSet then bring up a screen, Golden compares its window with the stored
// picture, and Close takes it down before the next one. After a screen is asked for, its
// background snapshot has to arrive before the clock is advanced past the reveal, otherwise the
// picture would depend on timing.
class GestureScreensLook : public testing::GestureStoreTest, public ::testing::WithParamInterface<platform::Idiom> {
 protected:
  // The text measurer is chosen before SetUp builds the first label, so that no text is laid out
  // by a different one.
  GestureScreensLook() : GestureStoreTest(testing::GoldenDevice(GetParam())) { ui::render::usePangoMeasurer(); }
  void SetUp() override {
    testing::GestureStoreTest::SetUp();
    // The bundle has to be in place before a lock screen is built, since the verify screen's head
    // image is loaded from it.
    testing::CopySdkBundle(rt_);
    ShowFixture();
    driver.app().launch();
    guard = OrvantaGestureLockAgent::getInstance();
  }
  void TearDown() override {
    // This also cleans up after a test that stopped at a failed assertion with a lock screen still
    // up. The base class goes last, because it removes the key space and the context that the
    // steps before it may still use.
    store_->setAppLockStatus(false);
    if (auto vc = OrvantaGestureLockAgent::gestureLockVC()) vc->dismissGestureLockWindow();
    EXPECT_TRUE(SnapshotsBack()) << "the lock screens' background snapshots";
    driver.settle();
    if (window) window->setHidden(true);
    driver.settle();
    guard.reset();
    testing::GestureStoreTest::TearDown();
  }
  // The app's screen the lock covers: coloured blocks and a line of text,
  // so that the blur behind the forgot dialogue shows.
  void ShowFixture() {
    auto root = testing::ShowWhiteRoot(window, driver);
    const ui::Rect b = root->view()->bounds();
    const ui::Color colours[] = {ui::Color::rgba(0.9, 0.3, 0.2), ui::Color::rgba(0.2, 0.6, 0.3),
                                 ui::Color::rgba(0.2, 0.4, 0.9)};
    // With a height of 1024 the blocks start at 80, 336 and 592 and are about 171 high, which
    // leaves white gaps between them.
    for (int i = 0; i < 3; ++i) {
      auto block = ui::make<ui::View>(ui::Rect{20, 80 + i * (b.size.height / 4), b.size.width - 40, b.size.height / 6});
      block->setBackgroundColor(colours[i]);
      // The width follows the window when the tablet turns, keeping the margins of 20 on both
      // sides.
      block->setAutoresizingMask(ui::kFlexibleWidth);
      root->view()->addSubview(block);
    }
    auto text = ui::make<ui::Label>(ui::Rect{20, 30, b.size.width - 40, 30});
    text->setText("Quarterly report");
    text->setFont(ui::Font::boldSystemFont(20));
    root->view()->addSubview(text);
    driver.settle();
  }
  // A controller whose window is missing or hidden counts as not shown, so a caller's check for
  // null covers all these cases.
  std::shared_ptr<OrvantaGestureLockViewController> Shown() const {
    auto vc = OrvantaGestureLockAgent::gestureLockVC();
    return vc && vc->gestureLockWindow() && !vc->gestureLockWindow()->isHidden() ? vc : nullptr;
  }
  // The verify screen, past its first reveal.
  std::shared_ptr<OrvantaGestureLockViewController> ShowVerify() {
    // The status is cleared first so that each call starts from an unlocked app, however the
    // previous screen ended.
    store_->setAppLockStatus(false);
    guard->verifyGestureLock();
    EXPECT_TRUE(SnapshotsBack()) << "the verify screen's background snapshot";
    driver.advance(3.5);
    return Shown();
  }
  // The set screen asked for by the user, past its first reveal.
  std::shared_ptr<OrvantaGestureLockViewController> ShowSet() {
    guard->setGestureLockWithCancelButton(true);
    EXPECT_TRUE(SnapshotsBack()) << "the set screen's background snapshot";
    driver.advance(3.5);
    return Shown();
  }
  void Close() {
    if (auto vc = Shown()) vc->dismissGestureLockWindow();
    store_->setAppLockStatus(false);
    driver.settle();
  }
  ::testing::AssertionResult Golden(ui::View& view, const std::string& what) {
    // The idiom goes along with the name because both devices run the same test body with the same
    // picture names.
    return testing::MatchesSdkGolden(view, what, GetParam());
  }
  // The tablet turned to landscape for the golden, and back.
  void GoldenInLandscape(OrvantaGestureLockViewController& vc, const std::string& what) {
    // A fatal assertion leaves only this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
    // stop as well. The comparison itself is not fatal, so a differing picture still lets the
    // device turn back.
    ASSERT_TRUE(driver.rotate(ui::InterfaceOrientation::kLandscapeLeft, false));
    driver.settle();
    EXPECT_TRUE(Golden(*vc.gestureLockWindow(), what));
    ASSERT_TRUE(driver.rotate(ui::InterfaceOrientation::kPortrait, false));
    driver.settle();
  }
  bool Pad() const { return GetParam() == platform::Idiom::kPad; }

  // Members are destroyed in reverse order, so the agent and the window go before the driver, and
  // all three before the base fixture's runtime.
  platform::testing::Driver driver;
  std::shared_ptr<ui::Window> window;
  std::shared_ptr<OrvantaGestureLockAgent> guard;
};

TEST_P(GestureScreensLook, VerifySetLimitAndForgot) {
  ASSERT_TRUE(store_->setGestureLockCode("1236"));
  Put(kGestureCodeErrorTimeKey, "0");
  auto verify = ShowVerify();
  ASSERT_TRUE(verify);
  // Checked apart from the picture, so that a missing resource is reported as such and not as a
  // mere difference in pixels.
  ASSERT_TRUE(verify->imageView()->image()) << "the head image ships in the bundle";
  EXPECT_TRUE(Golden(*verify->gestureLockWindow(), "gesture-verify"));
  if (Pad()) {
    ASSERT_NO_FATAL_FAILURE(GoldenInLandscape(*verify, "gesture-verify-landscape"));
  }
  Close();

  // The limit: the grid off and the two warnings.
  Put(kGestureCodeErrorTimeKey, "5");
  auto limit = ShowVerify();
  ASSERT_TRUE(limit);
  EXPECT_TRUE(Golden(*limit->gestureLockWindow(), "gesture-verify-limit"));
  Close();
  // The count is put back under the limit before the set screen is asked for.
  Put(kGestureCodeErrorTimeKey, "0");

  // Setting, with the first gesture in the preview.
  auto set = ShowSet();
  ASSERT_TRUE(set);
  ASSERT_EQ(set->type(), kGestureLockTypeSet);
  DrawGesture(driver, *set, {1, 2, 3, 6, 9});
  // This text shows that the first pattern was accepted and the screen waits for its repetition,
  // the state the picture is meant to hold.
  ASSERT_EQ(set->msgLabel()->text(), "Draw the pattern again");
  EXPECT_TRUE(Golden(*set->gestureLockWindow(), "gesture-set"));
  if (Pad()) {
    ASSERT_NO_FATAL_FAILURE(GoldenInLandscape(*set, "gesture-set-landscape"));
  }
  Close();

  // The forgot dialogue presented over the blurred app screen.
  guard->modifyGestureLock();
  driver.settle();
  // The cast gives null both when nothing is presented and when another controller is, so the one
  // assertion covers both.
  auto forgot =
      std::dynamic_pointer_cast<OrvantaForgetGestureLockViewController>(window->rootViewController()->presentedViewController());
  ASSERT_TRUE(forgot);
  forgot->userPwdField()->hiddenSecKeyBoard();
  driver.settle();
  // The app's own window is compared here, as the dialogue is presented by its root controller and
  // not in the lock's window.
  EXPECT_TRUE(Golden(*window, "gesture-forgot"));
  forgot->cancelButtonClick();
  driver.settle();
}

INSTANTIATE_TEST_SUITE_P(Devices, GestureScreensLook, ::testing::Values(platform::Idiom::kPhone, platform::Idiom::kPad),
                         [](const auto& info) { return info.param == platform::Idiom::kPad ? "Tablet" : "Phone"; });

// The tablet lays the screen out again on each turn: the frames by the
// short side S and the long side L of its screen (768 by 1024).
class GestureScreensTurn : public GestureScreensLook {};

// The centre is in the coordinates of the view's parent, as the frame is.
ui::Point LockCentreOf(const ui::View& view) {
  const ui::Rect f = view.frame();
  return {f.origin.x + f.size.width / 2, f.origin.y + f.size.height / 2};
}

TEST_P(GestureScreensTurn, TheTabletFollowsItsRotationTable) {
  ASSERT_TRUE(store_->setGestureLockCode("1236"));
  // In portrait the grid's centre is at 0.7 * 1024 = 716.8 and the head image's at 1024 / 4 - 10 =
  // 246. In landscape they are at 0.75 * 768 = 576 and 768 / 7 + 10, about 119.7.
  const double S = 768, L = 1024;
  struct Row {
    ui::InterfaceOrientation to;
    double cx;                       // every horizontal centre
    double gridCy, headCy;
    ui::Rect forgot;
    // Distances from the grid's top edge up to the centres of the two labels; 0 puts the extra
    // label's centre right on that edge.
    double msgAboveGrid, extraAboveGrid;
  };
  // Portrait stands between the two landscapes so that every row is a real turn, and the upright
  // layout is checked as one returned to, not merely the initial one.
  const Row rows[] = {
      {ui::InterfaceOrientation::kLandscapeLeft, L / 2, 0.75 * S, S / 7 + 10, {L / 4, S - 60, L / 2, 20}, 20, 0},
      {ui::InterfaceOrientation::kPortrait, S / 2, 0.7 * L, L / 4 - 10, {S / 4, L - 60, S / 2, 20}, 30, 8},
      {ui::InterfaceOrientation::kLandscapeRight, L / 2, 0.75 * S, S / 7 + 10, {L / 4, S - 60, L / 2, 20}, 20, 0},
  };
  auto verify = ShowVerify();
  ASSERT_TRUE(verify);
  for (const Row& r : rows) {
    SCOPED_TRACE(ui::isLandscape(r.to) ? "landscape" : "portrait");
    ASSERT_TRUE(driver.rotate(r.to, false));
    driver.settle();
    const double w = ui::isLandscape(r.to) ? L : S;
    const ui::Rect grid = verify->lockView()->frame();
    // The grid depends on the short side alone and keeps 498 by 748 in both orientations. In
    // portrait its top is thus at 716.8 - 374 = 342.8 and the message's centre at 312.8.
    EXPECT_EQ(grid.size.width, S - 270);
    EXPECT_EQ(grid.size.height, S - 20);
    EXPECT_DOUBLE_EQ(LockCentreOf(*verify->lockView()).x, r.cx);
    EXPECT_DOUBLE_EQ(LockCentreOf(*verify->lockView()).y, r.gridCy);
    EXPECT_EQ(verify->msgLabel()->frame().size.width, w - 20);
    EXPECT_DOUBLE_EQ(LockCentreOf(*verify->msgLabel()).x, r.cx);
    EXPECT_DOUBLE_EQ(LockCentreOf(*verify->msgLabel()).y, grid.origin.y - r.msgAboveGrid);
    EXPECT_EQ(verify->msgLabelExtra()->frame().size.width, w);
    EXPECT_DOUBLE_EQ(LockCentreOf(*verify->msgLabelExtra()).y, grid.origin.y - r.extraAboveGrid);
    EXPECT_DOUBLE_EQ(LockCentreOf(*verify->imageView()).x, r.cx);
    EXPECT_DOUBLE_EQ(LockCentreOf(*verify->imageView()).y, r.headCy);
    EXPECT_EQ(verify->imageView()->frame().size.width, 80);
    EXPECT_EQ(verify->forgetGestureLockButton()->frame(), r.forgot);
  }
  Close();

  // The set screen's preview: side 48, 30 points above the message.
  auto set = ShowSet();
  ASSERT_TRUE(set);
  for (const Row& r : rows) {
    SCOPED_TRACE(ui::isLandscape(r.to) ? "landscape, set" : "portrait, set");
    ASSERT_TRUE(driver.rotate(r.to, false));
    driver.settle();
    EXPECT_EQ(set->infoView()->frame().size.width, 48);
    EXPECT_DOUBLE_EQ(LockCentreOf(*set->infoView()).x, r.cx);
    // Measured from the top edge of the message's frame, not from its centre as the labels are
    // from the grid's edge.
    EXPECT_DOUBLE_EQ(LockCentreOf(*set->infoView()).y, set->msgLabel()->frame().origin.y - 30);
  }
  // The table ends in landscape, so the device is set upright again before TearDown.
  ASSERT_TRUE(driver.rotate(ui::InterfaceOrientation::kPortrait, false));
  driver.settle();
}

// Only the tablet is listed, because the table's numbers hold for its 768 by 1024 screen.
INSTANTIATE_TEST_SUITE_P(Devices, GestureScreensTurn, ::testing::Values(platform::Idiom::kPad),
                         [](const auto&) { return "Tablet"; });

}  // namespace
}  // namespace orv::sdk
