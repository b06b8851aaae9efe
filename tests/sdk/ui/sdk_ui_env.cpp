/*
 * Sets up what the SDK's screen tests run on: the resource bundle inside the test runtime, a plain
 * white window, a fixed device and the comparison of a view with its golden image. CopySdkBundle
 * needs a running runtime, because it copies into that runtime's main bundle. GoldenDevice and
 * MatchesSdkGolden each take an idiom, and a test must give both the same one, or the view is
 * compared with the other device's image.
 */
#include "sdk_ui_env.h"

#include "platform/bundle.h"
#include "platform/runtime.h"
#include "platform/ui/render/golden.h"
#include "platform/ui/render/renderer.h"
#include "support/uncut_golden.h"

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
  // This is the SDK bundle's own path, not that of the main bundle around it.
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
  // For example, "login" on a pad becomes "sdk-login-tablet".
  const std::string name = "sdk-" + what + (idiom == platform::Idiom::kPad ? "-tablet" : "-phone");
  return orv::test::MatchesUncutGolden(view, name);
}

}  // namespace orv::sdk::testing
