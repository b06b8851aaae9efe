// The SDK's image effects against the blur's independent reference, with
// the gesture lock's parameters, and the lock's blurred snapshot of the
// app's window.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "platform/testing/driver.h"
#include "platform/testing/scoped_runtime.h"
#include "platform/ui/draw/bitmap.h"
#include "platform/ui/view_controller.h"
#include "platform/ui/window.h"
#include "sdk/ui/gesture_lock_configuration_agent.h"
#include "sdk/ui/image_effects.h"
#include "support/blur_reference.h"

namespace orv::sdk {
namespace {

using Effects = OrvantaUIImageAddition;

class ImageEffects : public ::testing::Test {
 protected:
  platform::testing::ScopedRuntime rt;  // a phone at scale 2
};

TEST_F(ImageEffects, TheLocksBlurMatchesTheReference) {
  const double scale = ui::Screen::main().scale();
  const ui::Color lockTint = ui::Color::white(1.0, 0.7);
  struct Case {
    double radius;
    double saturation;
    ui::Color tint;
    int within;
  } cases[] = {
      {25, 1.3, lockTint, 2},            // the lock's own parameters
      {3, 1.3, ui::Color::clear(), 1},   // saturation after a blur
      {3, 1.0, ui::Color::clear(), 1},   // blur alone
      {0, 1.0, lockTint, 1},             // tint only
  };
  unsigned seed = 11;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.radius);
    const auto input = orv::test::randomOpaque(60, 40, seed++);
    auto image = ui::Image::withBitmap(input, scale);
    auto out = Effects::applyBlurImage(*image, c.radius, c.tint, c.saturation, nullptr);
    ASSERT_TRUE(out && out->bitmap());
    EXPECT_EQ(out->size(), image->size());
    EXPECT_LE(orv::test::worstChannel(*out->bitmap(), orv::test::blurReference(input, c.radius, scale, c.saturation,
                                                                                c.tint)),
              c.within);
  }
}

TEST_F(ImageEffects, BoxSizesAreOddAndEmptyImagesGiveNothing) {
  // r = 12: floor(12 × 3 × √(2π) / 4 + 0.5) = 23; r = 15: 28.7 → 28 → 29.
  EXPECT_EQ(Effects::boxSizeForRadius(12), 23);
  EXPECT_EQ(Effects::boxSizeForRadius(15), 29);
  EXPECT_EQ(Effects::boxSizeForRadius(25 * 2), 95);
  EXPECT_EQ(Effects::applyBlurImage(*ui::Image::withColor({0, 10}, ui::Color::black()), 25, {}, 1.3, nullptr), nullptr);
  EXPECT_EQ(Effects::applyBlurImage(ui::Image(), 25, {}, 1.3, nullptr), nullptr);
}

// A window with a few coloured blocks, shown on main.
std::shared_ptr<ui::Window> FixtureWindow(platform::testing::Driver& driver) {
  auto window = ui::make<ui::Window>();
  auto root = std::make_shared<ui::ViewController>();
  window->setRootViewController(root);
  root->view()->setBackgroundColor(ui::Color::white());
  const ui::Color colours[] = {ui::Color::rgba(0.9, 0.2, 0.2), ui::Color::rgba(0.2, 0.6, 0.9),
                               ui::Color::rgba(0.2, 0.8, 0.3)};
  for (int i = 0; i < 3; ++i) {
    auto block = ui::make<ui::View>(ui::Rect{40.0 + 100 * i, 120.0 + 150 * i, 120, 160});
    block->setBackgroundColor(colours[i]);
    root->view()->addSubview(block);
  }
  window->makeKeyAndVisible();
  driver.settle();
  return window;
}

TEST_F(ImageEffects, TheSnapshotIsTakenOnMainForAWorkerAndNoneWithoutWindows) {
  auto store = OrvantaGestureLockConfigurationAgent::getInstance();
  EXPECT_EQ(store->convertRootViewToImage(), nullptr) << "no window";

  platform::testing::Driver driver;
  auto window = FixtureWindow(driver);
  std::shared_ptr<ui::Image> fromWorker;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    fromWorker = store->convertRootViewToImage();
    done = true;
  });
  const bool finished = rt.main().runUntil([&] { return done.load(); }, std::chrono::seconds(30));
  worker.join();
  ASSERT_TRUE(finished) << "the worker's snapshot";
  ASSERT_TRUE(fromWorker && fromWorker->bitmap());
  // The screen's bounds at scale 1, blurred at the screen's scale.
  EXPECT_EQ(fromWorker->size(), ui::Screen::main().bounds().size);
  // On main the render runs inline; the same picture.
  auto onMain = store->convertRootViewToImage();
  ASSERT_TRUE(onMain && onMain->bitmap());
  EXPECT_EQ(onMain->bitmap()->data, fromWorker->bitmap()->data);
  // Lightened by the white tint: no pixel darker than 0.7 white over black.
  const ui::Bitmap& b = *onMain->bitmap();
  for (int y = 0; y < b.height; y += 37)
    for (int x = 0; x < b.width; x += 29) EXPECT_GE(b.row(y)[x * 4], 178) << x << "," << y;
  window->setHidden(true);
  driver.settle();
}

}  // namespace
}  // namespace orv::sdk
