// The launch splash: the login service's flag from its start to the end
// of its end animation, the deferred task that waits for it, the window
// it covers, and the launch content by device.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/kit/begin_animation_view.h"
#include "app/kit/task_todo.h"
#include "app/shell/login_state.h"
#include "app/shell/ports.h"
#include "platform/ui/control.h"
#include "platform/ui/label.h"
#include "platform/ui/window.h"
#include "support/kit_fixture.h"

namespace orv::app::test {
namespace splash_test {

namespace ports = shell::ports;

// Takes a BeginAnimationView from beginAnimation to endAnimationDid on a virtual clock and reads
// the flag back through the login flow port's observed state. The tests step time by hand, so a
// check at 0.29 s and another at 0.30 s pin the moment the cover goes, the flag drops and the
// completion runs. Two tests leave something out, the key window or the picture, to show what
// still holds. The last one walks a table of devices with a new runtime per row, since device and
// system version are fixed when the runtime starts.
bool InBeginAnimation() { return ports::loginFlow()->observedState()->isInBeginAnimation().get(); }

// The inherited key window matters here: beginAnimation puts the splash on it, while the
// SplashAlone tests build a bare KitWorld and choose for themselves whether there is a window.
class Splash : public KitWindowTest {};

TEST_F(Splash, TheFlagLastsFromTheStartToTheEndOfTheEndAnimation) {
  // The rectangle is deliberately unlike the screen: the view discards it and takes the main
  // screen's bounds, as the next check shows.
  auto splash = ui::make<BeginAnimationView>(ui::Rect(10, 20, 30, 40));
  EXPECT_EQ(splash->frame(), ui::Screen::main().bounds());
  EXPECT_EQ(splash->autoresizingMask(), static_cast<unsigned>(ui::kFlexibleSize));
  EXPECT_FALSE(InBeginAnimation());

  splash->beginAnimation();
  EXPECT_TRUE(InBeginAnimation());
  ASSERT_EQ(splash->superview(), window.get());
  // The last subview is drawn on top, so this position is what makes the splash cover the window's
  // other content.
  EXPECT_EQ(window->subviews().back(), splash);

  bool taskRan = false;
  // The task is handed over while the flag is up, so it has to wait. The lambda is called on the
  // spot and merely builds the task; taskRan is captured by reference and must outlive the wait.
  TaskTodoManager::shareManager().runTask([&] {
    auto task = std::make_shared<ToDoTask>();
    task->condition = TaskToDoConditionNotInBeginAnimation;
    task->runTask = [&] { taskRan = true; };
    return task;
  }());
  EXPECT_FALSE(taskRan);

  int completions = 0;
  bool offWindowAtCompletion = false, taskRanBeforeCompletion = false;
  // The completion records what it sees at the moment it runs. Checked after the advance, the
  // removal and the task would look done in whatever order they had happened; recorded here, they
  // prove that both come before the completion.
  splash->endAnimationDid([&] {
    ++completions;
    offWindowAtCompletion = splash->superview() == nullptr;
    taskRanBeforeCompletion = taskRan;
  });
  // One hundredth short of the 0.3 s end nothing has changed yet: the flag is up, the view is on
  // the window at full alpha and the task is still waiting.
  world.driver.advance(0.29);
  EXPECT_TRUE(InBeginAnimation());
  EXPECT_EQ(splash->superview(), window.get());
  EXPECT_EQ(splash->alpha(), 1.0);
  EXPECT_FALSE(taskRan);
  world.driver.advance(0.01);
  EXPECT_FALSE(InBeginAnimation());
  EXPECT_EQ(completions, 1);
  EXPECT_TRUE(offWindowAtCompletion);
  EXPECT_TRUE(taskRanBeforeCompletion);
  // A further second would expose a completion that fires again.
  world.driver.advance(1);
  EXPECT_EQ(completions, 1);
}

TEST(SplashAlone, WithoutAKeyWindowItIsNotShownButTheFlagStillHolds) {
  KitWorld world;
  auto splash = ui::make<BeginAnimationView>();
  // No window was made in this world, so the splash has no superview to join, yet the flag must
  // rise all the same, because deferred work depends on the flag and not on the view.
  splash->beginAnimation();
  EXPECT_EQ(splash->superview(), nullptr);
  EXPECT_TRUE(InBeginAnimation());
  bool done = false;
  splash->endAnimationDid([&] { done = true; });
  world.driver.advance(0.29);
  EXPECT_TRUE(InBeginAnimation());
  world.driver.advance(0.01);
  EXPECT_FALSE(InBeginAnimation());
  EXPECT_TRUE(done);
  // No completion given: the end is quiet.
  splash->endAnimationDid({});
  // An empty std::function throws when called, so getting through this advance shows that the end
  // checks for a completion before running it.
  world.driver.advance(0.3);
  EXPECT_FALSE(InBeginAnimation());
}

TEST(SplashAlone, AMissingPictureLeavesATransparentCoverThatStillTakesTheTaps) {
  KitWorld world(platform::Idiom::kPhone, "7.1");
  // KitWorld's constructor copies the resources into the runtime's own bundle, so the picture can
  // be removed no earlier than this, and it must be gone before the splash is made. The source
  // resources stay untouched.
  std::filesystem::remove(world.rt.root() + "/bundle/Default-568h@2x.png");
  auto window = ui::make<ui::Window>();
  window->setRootViewController(std::make_shared<ui::ViewController>());
  window->makeKeyAndVisible();
  auto button = ui::make<ui::Button>(ui::ButtonType::kCustom, ui::Rect(100, 300, 120, 44));
  button->setIdentifier("Below");
  int presses = 0;
  button->addTarget(button, [&](ui::Control&, const ui::Event*) { ++presses; }, ui::kTouchUpInside);
  window->rootViewController()->view()->addSubview(button);
  ASSERT_TRUE(world.driver.settle());

  auto splash = ui::make<BeginAnimationView>();
  auto content = std::dynamic_pointer_cast<ui::ImageView>(splash->launchContent());
  ASSERT_NE(content, nullptr);
  EXPECT_EQ(content->image(), nullptr);
  EXPECT_FALSE(splash->backgroundColor().has_value());
  splash->beginAnimation();
  ASSERT_TRUE(world.driver.settle());
  // This is the button's centre: 100 + 120 / 2 = 160 and 300 + 44 / 2 = 322. Without the cover the
  // tap would land on the button.
  const ui::Point below{160, 322};
  const auto hit = world.driver.hitTestScreen(below);
  ASSERT_NE(hit, nullptr);
  EXPECT_EQ(hit->identifier(), "BeginAnimationView");
  ASSERT_TRUE(world.driver.tapAt(below));
  EXPECT_EQ(presses, 0);

  splash->endAnimationDid({});
  world.driver.advance(0.3);
  // Once the cover is gone the same button takes a tap, which proves that the zero presses before
  // came from the splash and not from a button that did not work.
  ASSERT_TRUE(world.driver.tap(platform::testing::Query::id("Below")));
  EXPECT_EQ(presses, 1);
  window->setHidden(true);
  world.driver.settle();
}

TEST(SplashContent, LaunchContentByDevice) {
  struct Case {
    std::string name;
    platform::Idiom idiom;
    std::string version;
    double width, height;
    ui::InterfaceOrientation statusBar;
    bool reported;  // the device has reported an orientation
    std::string file;  // "": an empty image view; "code": the code-built view
    ui::ImageOrientation orientation;
  };
  using O = ui::InterfaceOrientation;
  using I = ui::ImageOrientation;
  // The pad rows keep a 768 by 1024 screen even in landscape, so the turn shows in the image's
  // orientation: the portrait file is up or down, the landscape file right or left. Once the
  // device has reported an orientation, the image view stays empty.
  const std::vector<Case> cases = {
      {"640x960 phone", platform::Idiom::kPhone, "7.1", 320, 480, O::kPortrait, false, "Default@2x.png", I::kUp},
      {"640x1136 phone", platform::Idiom::kPhone, "7.1", 320, 568, O::kPortrait, false, "Default-568h@2x.png", I::kUp},
      {"pad portrait", platform::Idiom::kPad, "7.1", 768, 1024, O::kPortrait, false, "Default-Portrait~ipad.png",
       I::kUp},
      {"pad upside down", platform::Idiom::kPad, "7.1", 768, 1024, O::kPortraitUpsideDown, false,
       "Default-Portrait~ipad.png", I::kDown},
      {"pad landscape left", platform::Idiom::kPad, "7.1", 768, 1024, O::kLandscapeLeft, false,
       "Default-Landscape~ipad.png", I::kRight},
      {"pad landscape right", platform::Idiom::kPad, "7.1", 768, 1024, O::kLandscapeRight, false,
       "Default-Landscape~ipad.png", I::kLeft},
      {"pad with a reported orientation", platform::Idiom::kPad, "7.1", 768, 1024, O::kPortrait, true, "", I::kUp},
      {"phone on 10.3", platform::Idiom::kPhone, "10.3", 375, 667, O::kPortrait, false, "code", I::kUp},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto options = KitRuntime(c.idiom, c.version);
    options.device.screenWidth = c.width;
    options.device.screenHeight = c.height;
    KitWorld world(options);
    // The status bar and the reported orientation must be set before the splash is made, because
    // the launch content is read straight after construction with nothing in between to refresh
    // it.
    ui::UiContext::current().setOrientation(c.statusBar);
    if (c.reported) platform::Device::current().reportOrientation(platform::DeviceOrientation::kPortrait);
    auto splash = ui::make<BeginAnimationView>();
    const auto& content = splash->launchContent();
    ASSERT_NE(content, nullptr);
    EXPECT_EQ(content->frame(), splash->bounds());
    EXPECT_EQ(content->autoresizingMask(), static_cast<unsigned>(ui::kFlexibleSize));
    // The code-built view is a plain white container, so the picture has to be looked for one
    // level down, as its single subview, and is checked by name instead of by file.
    if (c.file == "code") {
      EXPECT_EQ(content->backgroundColor(), ui::Color::white());
      ASSERT_EQ(content->subviews().size(), 1u);
      auto picture = std::dynamic_pointer_cast<ui::ImageView>(content->subviews()[0]);
      ASSERT_NE(picture, nullptr);
      ASSERT_NE(picture->image(), nullptr);
      EXPECT_EQ(picture->image()->name(), "LaunchScreen");
      EXPECT_EQ(picture->contentMode(), ui::ContentMode::kScaleAspectFill);
      EXPECT_EQ(picture->frame(), splash->bounds());
      continue;
    }
    auto picture = std::dynamic_pointer_cast<ui::ImageView>(content);
    ASSERT_NE(picture, nullptr);
    if (c.file.empty()) {
      EXPECT_EQ(picture->image(), nullptr);
      continue;
    }
    ASSERT_NE(picture->image(), nullptr);
    // The path starts with the runtime's own root folder, so the file name alone is compared.
    EXPECT_EQ(std::filesystem::path(picture->image()->path()).filename().string(), c.file);
    EXPECT_EQ(picture->image()->orientation(), c.orientation);
    if (c.idiom == platform::Idiom::kPad) {
      EXPECT_EQ(picture->image()->scale(), 1.0);
    }
  }
}

}  // namespace splash_test
}  // namespace orv::app::test
