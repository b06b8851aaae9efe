// The kit's test world: a fresh runtime on the virtual clock with a device
// of the chosen family, the bundle made from resources/app/, the shell's
// ports back at their recording defaults, and the view driver. Model and
// layout tests keep the fixed text measurer; expectGolden installs the
// pango one and compares a render at scale 2 with golden/<name>.png.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "app/shell/ports.h"
#include "platform/device.h"
#include "platform/runtime.h"
#include "platform/testing/driver.h"
#include "platform/testing/scoped_runtime.h"
#include "platform/ui/draw/bitmap.h"
#include "platform/ui/image.h"
#include "platform/ui/render/renderer.h"
#include "platform/ui/view.h"
#include "platform/ui/view_controller.h"
#include "platform/ui/window.h"
#include "platform/ui/render/golden.h"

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

// The app's resources copied into the runtime's bundle.
inline void CopyAppResources(const std::string& bundle) {
  std::filesystem::create_directories(bundle);
  std::filesystem::copy(std::string(ORV_SOURCE_DIR) + "/resources/app", bundle,
                        std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
}

class KitWorld {
 public:
  explicit KitWorld(platform::Idiom idiom = platform::Idiom::kPhone, const std::string& systemVersion = "8.1")
      : KitWorld(KitRuntime(idiom, systemVersion)) {}
  explicit KitWorld(const platform::Runtime::Options& options)
      : rt(options), bundled_((CopyAppResources(rt.root() + "/bundle"), true)) {
    shell::ports::resetAll();
  }
  ~KitWorld() { shell::ports::resetAll(); }
  KitWorld(const KitWorld&) = delete;
  KitWorld& operator=(const KitWorld&) = delete;

  // Lays the view out, renders it at scale 2 with the pango measurer and
  // compares it with golden/<name>.png.
  ::testing::AssertionResult expectGolden(ui::View& view, const std::string& name) {
    ui::render::usePangoMeasurer();
    view.layoutIfNeeded();
    for (const auto& sub : view.subviews()) sub->layoutIfNeeded();
    auto image = ui::snapshotView(view, 2);
    if (!image || !image->bitmap()) return ::testing::AssertionFailure() << "no render of " << name;
    return ui::test::matchesGoldenPng(*image->bitmap(), name);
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

}  // namespace orv::app::test
