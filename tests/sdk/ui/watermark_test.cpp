// The screen watermark: the default overlay, the option's rules, taking it
// away and back, following windows and the landscape swap; and the
// settings written on a worker while main makes overlays.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <numbers>
#include <set>
#include <string>
#include <thread>

#include "platform/notification_center.h"
#include "platform/runtime.h"
#include "platform/threads.h"
#include "platform/testing/driver.h"
#include "platform/testing/scoped_runtime.h"
#include "platform/ui/control.h"
#include "platform/ui/ui_context.h"
#include "platform/ui/view_controller.h"
#include "platform/ui/window.h"
#include "sdk/mdm/sdk_mdm.h"
#include "sdk/mdm/sdk_ui.h"
#include "sdk/ui/sdk_ui_install.h"
#include "sdk/ui/watermark_manager.h"
#include "sdk/ui/watermark_option.h"
#include "sdk/ui/watermark_view.h"

namespace orv::sdk {
namespace {

using platform::testing::Query;

// Checks the overlay that the watermark manager puts over the application: how it looks, which
// window carries it, and how it goes away and comes back. The manager is a single shared object,
// so the fixture resets the SDK's state before and after each test. Calls to the manager take
// effect on the main queue, so the tests settle the driver before they look. Carrier then tells
// which window holds the visible overlay, and a button under it counts the taps that get through.
class SdkWaterMark : public ::testing::Test {
 protected:
  void SetUp() override {
    SDKMdm::resetForTesting();
    app = ui::make<ui::Window>();
    app->setRootViewController(std::make_shared<ui::ViewController>());
    app->makeKeyAndVisible();
    under = ui::make<ui::Button>(ui::ButtonType::kCustom, ui::Rect{100, 200, 120, 40});
    under->setIdentifier("under");
    under->addTarget(
        under, [this](ui::Control&, const ui::Event*) { ++taps; }, ui::kTouchUpInside);
    app->rootViewController()->view()->addSubview(under);
    driver.settle();
  }
  void TearDown() override {
    // The installed interface is taken out first, so that hiding the window below can't call into
    // it.
    InstallSdkUi(nullptr);
    app->setHidden(true);
    driver.settle();
    (void)rt.runtime().threads().joinAll(std::chrono::seconds(10));
    // Comes after the runtime's threads have been joined, so that none of them still works on the
    // state being reset.
    SDKMdm::resetForTesting();
  }
  static OrvantaWaterMarkManager& Marks() { return OrvantaWaterMarkManager::getInstance(); }
  // Null both when there is no overlay and when there is one that is hidden, so a comparison with
  // a window also proves that the overlay can be seen.
  static ui::View* Carrier() {
    auto view = Marks().waterMarkView();
    return view && !view->isHidden() ? view->superview() : nullptr;
  }

  platform::testing::ScopedRuntime rt;
  platform::testing::Driver driver;
  std::shared_ptr<ui::Window> app;
  std::shared_ptr<ui::Button> under;
  int taps = 0;
};

TEST_F(SdkWaterMark, TheDefaultOverlayHasFiveDiagonalBandsAndLetsTouchesThrough) {
  Marks().showWaterMark();
  driver.settle();
  ASSERT_EQ(Carrier(), app.get());
  auto view = Marks().waterMarkView();
  // With interaction off, hit testing passes over the overlay, which is what lets the tap at the
  // end reach the button.
  EXPECT_FALSE(view->isUserInteractionEnabled());
  EXPECT_EQ(view->labelTransformRotation(), -std::numbers::pi / 4);
  EXPECT_EQ(view->labelTransformAnimationTimeInterval(), 10);
  const ui::Rect screen = ui::Screen::main().bounds();
  for (int t = 0; t < 5; ++t) {
    SCOPED_TRACE(t);
    const auto& band = view->bands()[t];
    ASSERT_TRUE(band);
    EXPECT_EQ(band->text().substr(0, 1), " ") << "no SDK configuration: no user name";
    // A band reads user name, space, time. With no name that leaves the space and 19 characters of
    // time, 20 in all; the time itself changes, so only its length is compared.
    EXPECT_EQ(band->text().size(), std::string(" yyyy-MM-dd HH:mm:ss").size());
    EXPECT_EQ(band->alpha(), 0.5);
    EXPECT_EQ(band->textColor(), ui::Color::rgba(199 / 255.0, 237 / 255.0, 204 / 255.0, 100 / 255.0));
    // Rotated first, then framed: the requested frame's centre.
    const ui::Rect asked = waterMarkBandFrame(t, screen.size.width, screen.size.height);
    // The centre is compared and not the frame, because the frame of a rotated view is the larger
    // box around it.
    EXPECT_EQ(band->center(), (ui::Point{asked.origin.x + asked.size.width / 2, asked.origin.y + asked.size.height / 2}));
  }
  EXPECT_EQ(view->bands()[1]->textAlignment(), ui::TextAlignment::kRight);
  EXPECT_EQ(view->bands()[3]->textAlignment(), ui::TextAlignment::kLeft);
  ASSERT_TRUE(driver.tap(Query::id("under")));
  EXPECT_EQ(taps, 1);
}

// Adding half of 480 × 50 to each origin gives the centres: band 2 is at (160, 240), the middle of
// the screen. Bands 0 and 4 lie 192 above and below it, at y 48 and 432. Bands 1 and 3 are centred
// on the left and right edges, at (0, 304) and (320, 176).
TEST_F(SdkWaterMark, BandFramesOnTheirDiagonals) {
  // A 320 × 480 screen: O = 480, v = 23.
  EXPECT_EQ(waterMarkBandFrame(0, 320, 480), (ui::Rect{-80, 23, 480, 50}));
  EXPECT_EQ(waterMarkBandFrame(1, 320, 480), (ui::Rect{-240, 279, 480, 50}));
  EXPECT_EQ(waterMarkBandFrame(2, 320, 480), (ui::Rect{-80, 215, 480, 50}));
  EXPECT_EQ(waterMarkBandFrame(3, 320, 480), (ui::Rect{80, 151, 480, 50}));
  EXPECT_EQ(waterMarkBandFrame(4, 320, 480), (ui::Rect{-80, 407, 480, 50}));
}

TEST_F(SdkWaterMark, AnOptionKeepsWhatItLeavesOutButAlwaysSetsTheAnimation) {
  OrvantaWaterMarkOption first;
  first.text = "alice 2026";
  first.style = 2;
  first.textAlpha = 0.3f;
  first.textColor = ui::Color::rgba(1, 0, 0, 1);
  first.canAnimation = true;
  Marks().showWaterMarkWithOption(first);
  driver.settle();
  ASSERT_TRUE(Marks().waterMarkView());
  EXPECT_TRUE(Marks().waterMarkView()->canAnimation());

  OrvantaWaterMarkOption second;
  second.text = std::nullopt;
  // Each of these counts as left out: no text, a style outside the known ones, an alpha of 0 and
  // no colour. The animation flag has no such value, so false is taken as it is.
  second.style = 7;
  second.textAlpha = 0;
  second.textColor = std::nullopt;
  second.canAnimation = false;
  Marks().showWaterMarkWithOption(second);
  driver.settle();
  auto view = Marks().waterMarkView();
  ASSERT_TRUE(view);
  EXPECT_EQ(view->markText(), "alice 2026");
  EXPECT_EQ(view->style(), 2);
  EXPECT_EQ(view->labelTransformRotation(), std::numbers::pi / 4);
  EXPECT_FLOAT_EQ(view->markAlpha(), 0.3f);
  EXPECT_EQ(view->markColor(), ui::Color::rgba(1, 0, 0, 1));
  EXPECT_FALSE(view->canAnimation());
}

TEST_F(SdkWaterMark, TakenAwayAWindowShownBringsNothingAndResumeBringsItBack) {
  Marks().showWaterMark();
  driver.settle();
  Marks().hideWaterMarkForTheMoment();
  EXPECT_TRUE(Marks().shouldHideWaterMarkForTheMoment());
  driver.settle();
  // The overlay is gone altogether and not just hidden.
  EXPECT_EQ(Marks().waterMarkView(), nullptr);
  auto other = ui::make<ui::Window>();
  other->setRootViewController(std::make_shared<ui::ViewController>());
  // A new key window would normally be given the overlay. While it is taken away, this must not
  // bring it back.
  other->makeKeyAndVisible();
  driver.settle();
  EXPECT_EQ(Marks().waterMarkView(), nullptr);
  Marks().resumeWaterMark();
  driver.settle();
  EXPECT_FALSE(Marks().shouldHideWaterMarkForTheMoment());
  // It returns to the window that is key now, not to the one that carried it before.
  EXPECT_EQ(Carrier(), other.get());
  other->setHidden(true);
  driver.settle();
}

TEST_F(SdkWaterMark, ItFollowsAnAlertWindowAndComesBackToTheKeyWindow) {
  Marks().showWaterMark();
  driver.settle();
  auto alert = ui::make<ui::Window>();
  alert->setWindowLevel(ui::kWindowLevelAlert);
  alert->setRootViewController(std::make_shared<ui::ViewController>());
  // Shown without being made key, so the overlay has to follow the window that appears and not
  // only the key one. Once the alert is hidden, the application's window is still key and gets it
  // back.
  alert->setHidden(false);
  driver.settle();
  EXPECT_EQ(Carrier(), alert.get());
  alert->setHidden(true);
  driver.settle();
  EXPECT_EQ(Carrier(), app.get());
}

TEST_F(SdkWaterMark, InLandscapeTheOverlayTakesTheSwappedSize) {
  Marks().showWaterMark();
  driver.settle();
  // Copied before the rotation, since the same overlay is measured again afterwards. A portrait
  // 320 × 480 has to become 480 × 320.
  const ui::Size portrait = Marks().waterMarkView()->frame().size;
  ASSERT_TRUE(driver.rotate(ui::InterfaceOrientation::kLandscapeLeft, false));
  driver.settle();
  // The platform's rotation posts the orientation notices only; the status
  // bar's frame change that comes with it is posted here.
  platform::NotificationCenter::defaultCenter().post(ui::kDidChangeStatusBarFrameNotification);
  EXPECT_EQ(Marks().waterMarkView()->frame().size, (ui::Size{portrait.height, portrait.width}));
  EXPECT_EQ(Marks().waterMarkView()->frame().size, ui::Screen::main().bounds().size) << "covers the landscape screen";
}

TEST_F(SdkWaterMark, TheDeviceHooksDriveTheRealManagerOnceInstalled) {
  Marks().showWaterMark();
  driver.settle();
  Orvanta_SDK_UI_Install();
  SDKMdm::hookViewDidAppear("MFMailComposeViewController");
  driver.settle();
  EXPECT_TRUE(Marks().shouldHideWaterMarkForTheMoment());
  EXPECT_EQ(Marks().waterMarkView(), nullptr);
  SDKMdm::hookViewDidDisappear("MFMailComposeViewController");
  driver.settle();
  EXPECT_FALSE(Marks().shouldHideWaterMarkForTheMoment());
  EXPECT_EQ(Carrier(), app.get());
}

// Settings written on a worker while main makes overlays for windows that
// come and go: no data race, and every overlay reads a text that was set.
TEST_F(SdkWaterMark, SettingsWrittenOnAWorkerWhileMainMakesOverlays) {
  OrvantaWaterMarkManager& marks = Marks();
  std::set<std::string> set;
  // The 40 extra characters make each text too long for the usual small-string buffer, so its
  // characters live on the heap, where a read during a write would do visible harm.
  for (int i = 0; i < 200; ++i) set.insert("text " + std::to_string(i) + std::string(40, 'x'));
  std::atomic<bool> done{false};
  std::thread worker([&] {
    int i = 0;
    for (int round = 0; round < 5; ++round) for (const std::string& text : set) {
      OrvantaWaterMarkOption option;
      option.text = text;
      // Runs through 1, 2, 3, 0. The increment happens here, so the lines below use the new value.
      option.style = ++i % 4;
      // Stays between 0.1 and 0.5. It never gets to 0, which would count as left out.
      option.textAlpha = 0.1f + (i % 5) / 10.0f;
      option.canAnimation = false;
      marks.showWaterMarkWithOption(option);
      marks.showWaterMark();
      // Taken away at each multiple of 3 and brought back on the next pass, so main meets both
      // states while it works.
      if (i % 3 == 0) marks.hideWaterMarkForTheMoment();
      if (i % 3 == 1) marks.resumeWaterMark();
    }
    marks.resumeWaterMark();
    done = true;
  });
  auto other = ui::make<ui::Window>();
  other->setRootViewController(std::make_shared<ui::ViewController>());
  std::set<std::string> seen;
  // Goes on until the worker is done, but for at least 11 turns, so that some overlays are made
  // even if the worker is quick. The upper bound ends the loop if it never finishes.
  for (int turn = 0; turn < 100000 && !(done && turn > 10); ++turn) {
    // Hidden on even turns and shown on odd ones, so that main keeps having to move or make the
    // overlay.
    other->setHidden(turn % 2 == 0);
    driver.advance(0.001);
    if (auto view = marks.waterMarkView()) seen.insert(view->markText());
  }
  // The worker uses this function's locals by reference, so it is joined before they are checked
  // or go away. The settle after it runs what it queued last.
  worker.join();
  driver.settle();
  other->setHidden(true);
  driver.settle();
  if (auto view = marks.waterMarkView()) seen.insert(view->markText());
  // A take-away that lands while main lays an overlay switches the
  // watermark off (as documented); switched on again, the last settings
  // make the overlay.
  marks.showWaterMarkWithOption(std::nullopt);
  driver.settle();
  ASSERT_TRUE(marks.waterMarkView());
  seen.insert(marks.waterMarkView()->markText());
  ASSERT_FALSE(seen.empty());
  // A text mixed from two writes would not be in the set and would count 0.
  for (const std::string& text : seen) EXPECT_EQ(set.count(text), 1u) << text;
}

}  // namespace
}  // namespace orv::sdk
