// The screenshot audit with the SDK's user interface installed: the event
// carries the app's window as the window shows it.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gesture_store_env.h"
#include "platform/notification_center.h"
#include "platform/plist.h"
#include "platform/testing/driver.h"
#include "platform/ui/draw/codec.h"
#include "platform/ui/view_controller.h"
#include "platform/ui/window.h"
#include "sdk/mdm/sdk_mdm.h"
#include "sdk_ui_env.h"
#include "support/sec_tracker_env.h"

namespace orv::sdk {
namespace {

// Posts the screenshot notification and reads the picture text from the one upload it causes,
// first with no window and then with three coloured blocks on a white root. The fixture resets the
// SDK around each test, starts the tracker and then adds the screenshot observer. The test calls
// AuditedPicture() twice and wants one upload each time, so it counts on Posted() giving only what
// is new since the last call.
class ScreenshotAudit : public testing::GestureStoreTest {
 protected:
  void SetUp() override {
    GestureStoreTest::SetUp();
    // A fatal failure inside the base SetUp() only returns from that function, so it has to be
    // tested here before going on.
    if (HasFatalFailure()) return;
    SDKMdm::resetForTesting();
    tracker_.Start();
    if (HasFatalFailure()) return;
    orv::test::SecTrackerEnv::SetWatchLog(true);
    SDKMdm::addScreenShortOb();
  }
  void TearDown() override {
    orv::test::SecTrackerEnv::Stop();
    SDKMdm::resetForTesting();
    GestureStoreTest::TearDown();
  }

  // The picture text of the one event a screenshot sends.
  std::string AuditedPicture() {
    platform::NotificationCenter::defaultCenter().post(kUserDidTakeScreenshotNotification);
    const auto posted = tracker_.Posted();
    // ASSERT macros cannot be used in a function that returns a value. The text returned instead
    // is not empty, so it cannot pass for the empty picture expected without a window.
    if (posted.size() != 1 || posted[0].size() != 1) {
      ADD_FAILURE() << "uploads: " << posted.size();
      return "<no single event>";
    }
    return posted[0][0]["screenShotImage"].asString();
  }

  orv::test::SecTrackerEnv tracker_;
};

TEST_F(ScreenshotAudit, ThePictureIsTheWindowAsShownAndNoneWithoutAWindow) {
  // This has to run before ShowWhiteRoot() puts a window up.
  EXPECT_EQ(AuditedPicture(), "") << "no window";

  platform::testing::Driver driver;
  std::shared_ptr<ui::Window> window;
  auto root = testing::ShowWhiteRoot(window, driver);
  struct Block {
    ui::Rect frame;
    std::array<int, 3> rgb;
  } blocks[] = {
      {{20, 60, 140, 120}, {230, 30, 30}},
      {{200, 240, 120, 160}, {30, 90, 220}},
      {{40, 460, 200, 100}, {40, 200, 60}},
  };
  for (const Block& b : blocks) {
    auto view = ui::make<ui::View>(b.frame);
    view->setBackgroundColor(ui::Color::rgba(b.rgb[0] / 255.0, b.rgb[1] / 255.0, b.rgb[2] / 255.0));
    root->view()->addSubview(view);
  }
  driver.settle();

  const auto jpeg = platform::base64Decode(AuditedPicture());
  ASSERT_TRUE(jpeg && !jpeg->empty());
  const std::optional<ui::Bitmap> picture = ui::decodeJpeg(*jpeg);
  ASSERT_TRUE(picture) << "not a JPEG";
  // The screen's bounds at scale 1.
  const ui::Size screen = ui::Screen::main().bounds().size;
  EXPECT_EQ(picture->width, static_cast<int>(screen.width));
  EXPECT_EQ(picture->height, static_cast<int>(screen.height));

  // Each block's centre and its edges four points in and out: a blurred or
  // tinted picture mixes these with the white around them.
  const std::array<int, 3> white{255, 255, 255};
  // The allowance of 16 per channel absorbs JPEG loss. The first block, 140 by 120 at (20, 60), is
  // sampled in red at (90, 120), (24, 64) and (155, 175), and in white at (15, 120) and (164,
  // 120).
  auto expectAt = [&](double x, double y, const std::array<int, 3>& rgb) {
    const auto px = picture->at(static_cast<int>(x), static_cast<int>(y));
    for (int c = 0; c < 3; ++c)
      EXPECT_LE(std::abs(px[c] - rgb[c]), 16) << "at " << x << "," << y << " channel " << c;
  };
  for (const Block& b : blocks) {
    SCOPED_TRACE(b.frame.origin.y);
    const ui::Rect& f = b.frame;
    expectAt(f.origin.x + f.size.width / 2, f.origin.y + f.size.height / 2, b.rgb);
    expectAt(f.origin.x + 4, f.origin.y + 4, b.rgb);
    expectAt(f.origin.x + f.size.width - 5, f.origin.y + f.size.height - 5, b.rgb);
    expectAt(f.origin.x - 5, f.origin.y + f.size.height / 2, white);
    expectAt(f.origin.x + f.size.width + 4, f.origin.y + f.size.height / 2, white);
  }
  window->setHidden(true);
  driver.settle();
}

}  // namespace
}  // namespace orv::sdk
