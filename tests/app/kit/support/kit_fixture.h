// The kit's test world: a fresh runtime on the virtual clock with a device
// of the chosen family, the bundle made from resources/app/, the shell's
// ports back at their recording defaults, and the view driver. Model and
// layout tests keep the fixed text measurer; a painted world lays its views
// out with the pango one from the start, as the renders measure, and
// expectGolden compares a render at scale 2 with golden/<name>.png.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/shell/ports.h"
#include "platform/device.h"
#include "platform/runtime.h"
#include "platform/testing/driver.h"
#include "platform/testing/scoped_runtime.h"
#include "platform/ui/draw/bitmap.h"
#include "platform/ui/draw/text_engine.h"
#include "platform/ui/image.h"
#include "platform/ui/render/golden.h"
#include "platform/ui/render/renderer.h"
#include "platform/ui/ui_context.h"
#include "platform/ui/view.h"
#include "platform/ui/view_controller.h"
#include "platform/ui/window.h"
#include "support/uncut_golden.h"

namespace orv::app::test {

namespace ui = platform::ui;

inline platform::Runtime::Options KitRuntime(platform::Idiom idiom, const std::string& systemVersion = "8.1") {
  platform::Runtime::Options options;
  options.virtualClock = true;
  options.device.idiom = idiom;
  options.device.systemVersion = systemVersion;
  if (idiom == platform::Idiom::kPad) {
    options.device.model = "Pad";
  }
  return options;
}

// A device of the profile's family, size and scale, system version 8.1.
inline platform::Runtime::Options KitDevice(platform::DeviceProfile profile) {
  platform::Runtime::Options options;
  options.virtualClock = true;
  profile.systemVersion = "8.1";
  options.device = profile;
  return options;
}

// The app's resources copied into the runtime's bundle.
inline void CopyAppResources(const std::string& bundle) {
  std::filesystem::create_directories(bundle);
  std::filesystem::copy(std::string(ORV_SOURCE_DIR) + "/resources/app", bundle,
                        std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
}

// Which text measurer lays the views out.
enum class Measure { kFixed, kPainted };

class KitWorld {
 public:
  explicit KitWorld(platform::Idiom idiom = platform::Idiom::kPhone, const std::string& systemVersion = "8.1",
                    Measure measure = Measure::kFixed)
      : KitWorld(KitRuntime(idiom, systemVersion), measure) {}
  explicit KitWorld(Measure measure) : KitWorld(platform::Idiom::kPhone, "8.1", measure) {}
  explicit KitWorld(const platform::Runtime::Options& options, Measure measure = Measure::kFixed)
      : rt(options), bundled_((CopyAppResources(rt.root() + "/bundle"), true)) {
    if (measure == Measure::kPainted) ui::render::usePangoMeasurer();
    shell::ports::resetAll();
  }
  ~KitWorld() { shell::ports::resetAll(); }
  KitWorld(const KitWorld&) = delete;
  KitWorld& operator=(const KitWorld&) = delete;

  // Lays the view out, renders it at scale 2 and compares it with
  // golden/<name>.png. The world must be painted, and no label, button
  // title or segment may be cut unless the screen asks for its "…": `cut`
  // names those (an identifier or the text).
  ::testing::AssertionResult expectGolden(ui::View& view, const std::string& name,
                                          const std::vector<std::string>& cut = {}) {
    if (!dynamic_cast<ui::PangoTextMeasurer*>(&ui::UiContext::current().textMeasurer())) {
      return ::testing::AssertionFailure() << name << " is laid out with the fixed measurer: make the world painted";
    }
    return orv::test::MatchesUncutGolden(view, name, cut);
  }

  platform::testing::ScopedRuntime rt;

 private:
  bool bundled_;

 public:
  platform::testing::Driver driver;
};

// A kit world with a key window over a plain root screen, hidden again at
// the end.
class KitWindowTest : public ::testing::Test {
 protected:
  KitWindowTest() = default;
  explicit KitWindowTest(Measure measure) : world(measure) {}
  KitWindowTest(const platform::Runtime::Options& options, Measure measure) : world(options, measure) {}
  void SetUp() override {
    window = ui::make<ui::Window>();
    window->setRootViewController(std::make_shared<ui::ViewController>());
    window->makeKeyAndVisible();
    ASSERT_TRUE(world.driver.settle());
  }
  void TearDown() override {
    window->setHidden(true);
    world.driver.settle();
  }
  KitWorld world;
  std::shared_ptr<ui::Window> window;
};

// A fixture whose world is painted: its golden cases, beside the layout
// cases of the same fixture.
template <class Fixture>
class Painted : public Fixture {
 protected:
  Painted() : Fixture(Measure::kPainted) {}
};

}  // namespace orv::app::test
