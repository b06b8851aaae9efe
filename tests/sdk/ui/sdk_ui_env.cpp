#include "sdk_ui_env.h"

#include "platform/bundle.h"
#include "platform/runtime.h"
#include "platform/ui/render/golden.h"
#include "platform/ui/render/renderer.h"

namespace orv::sdk::testing {

std::filesystem::path CopySdkBundle(platform::testing::ScopedRuntime& rt) {
  namespace fs = std::filesystem;
  const fs::path from = fs::path(ORV_SOURCE_DIR) / "resources" / "orvantasdkBundle.bundle";
  const fs::path to = fs::path(rt.runtime().mainBundle().bundlePath()) / "orvantasdkBundle.bundle";
  fs::create_directories(to.parent_path());
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  // The login page's logo is the host application's own.
  fs::copy(fs::path(ORV_SOURCE_DIR) / "tests" / "sdk" / "ui" / "host_bundle" / "orvanta_user_h.png",
           to.parent_path() / "orvanta_user_h.png", fs::copy_options::overwrite_existing);
  return to;
}

std::shared_ptr<platform::ui::ViewController> ShowWhiteRoot(std::shared_ptr<platform::ui::Window>& window,
                                                            platform::testing::Driver& driver) {
  namespace ui = platform::ui;
  window = ui::make<ui::Window>();
  auto root = std::make_shared<ui::ViewController>();
  window->setRootViewController(root);
  window->makeKeyAndVisible();
  root->view()->setBackgroundColor(ui::Color::white());
  driver.settle();
  return root;
}

platform::Runtime::Options GoldenDevice(platform::Idiom idiom) {
  platform::Runtime::Options options;
  options.virtualClock = true;
  options.device = idiom == platform::Idiom::kPad ? platform::DeviceProfile::pad() : platform::DeviceProfile::phone();
  return options;
}

::testing::AssertionResult MatchesSdkGolden(platform::ui::View& view, const std::string& what, platform::Idiom idiom) {
  namespace ui = platform::ui;
  const std::string name = "sdk-" + what + (idiom == platform::Idiom::kPad ? "-tablet" : "-phone");
  view.layoutIfNeeded();
  for (const auto& sub : view.subviews()) sub->layoutIfNeeded();
  ui::render::takeTruncations();
  auto image = ui::snapshotView(view, 2);
  if (!image || !image->bitmap()) return ::testing::AssertionFailure() << "no render of " << what;
  // No label or button title may be cut: a person would not accept it.
  std::string cut;
  for (const auto& t : ui::render::takeTruncations()) {
    cut += " " + t.kind + (t.view.empty() ? "" : " of " + t.view) + " \"" + t.text + "\";";
  }
  if (!cut.empty()) return ::testing::AssertionFailure() << name << " cuts text:" << cut;
  return ui::test::matchesGoldenPng(*image->bitmap(), name);
}

}  // namespace orv::sdk::testing
