// Loading the login screen: viewDidLoad (its controls built, the model's
// load rules, the constraints) through the first layout pass, beside a base
// screen given the same number of plain views at fixed frames and laid out
// once. The ratio is the login screen's own cost.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>

#include "app/kit/base_screens.h"
#include "app/login/login_view_controller.h"
#include "app/shell/config.h"
#include "app/shell/ports.h"
#include "platform/main_queue.h"
#include "platform/sandbox.h"
#include "platform/ui/label.h"
#include "support/ui_runtime.h"

namespace {

namespace ui = orv::platform::ui;
using orv::platform::Value;

// A login service that answers at once and keeps no record.
class QuietFlow : public orv::app::shell::ports::LoginFlow {
 public:
  void clearFullNameAndOrgName() override {}
  void clearLoginCache() override {}
  void setOrvantaStateWithInfo(const std::string&) override {}
  std::string getLoginUserName() override { return "alice"; }
  Value getSettingWithKey(const std::string& key, const Value& fallback) override {
    return key == "internetAddress" ? Value("gw.example") : fallback;
  }
  void applyGatewayForKey(const Value&, const std::string&) override {}
  Value getTheDefaultSettingInfo() override { return {}; }
  bool isIntarnetSSID(const Value&) override { return false; }
};

std::string CopyAppResources(orv::bench::BenchRuntime& rt) {
  const auto resources = std::filesystem::path(__FILE__).parent_path().parent_path() / "resources" / "app";
  const std::filesystem::path bundle = rt.runtime().sandbox().bundle();
  std::filesystem::create_directories(bundle);
  std::filesystem::copy(resources, bundle, std::filesystem::copy_options::recursive |
                                               std::filesystem::copy_options::overwrite_existing);
  return bundle.string();
}

// Views the login screen holds: its scroll view, background, 16 controls and
// the underline.
constexpr int kViews = 19;

void OursLoad(benchmark::State& state) {
  orv::bench::BenchRuntime rt;
  orv::app::shell::Config config(CopyAppResources(rt));
  orv::app::shell::ports::bindLoginFlow(std::make_shared<QuietFlow>());
  for (auto _ : state) {
    auto screen = orv::app::LoginViewController::getLoginViewController();
    screen->useConfig(&config);
    auto view = screen->view();
    view->layoutIfNeeded();
    screen->scrollView()->layoutIfNeeded();
    orv::platform::MainQueue::shared().runUntilIdle();
    benchmark::DoNotOptimize(screen->loginBtn()->frame());
  }
  orv::app::shell::ports::resetAll();
}

void RefLoad(benchmark::State& state) {
  orv::bench::BenchRuntime rt;
  CopyAppResources(rt);
  for (auto _ : state) {
    auto screen = std::make_shared<orv::app::BaseViewController>();
    auto view = screen->view();
    for (int i = 0; i < kViews; ++i) {
      auto v = i % 2 ? std::static_pointer_cast<ui::View>(ui::make<ui::Label>(ui::Rect{20, 20.0 + 30 * i, 265, 25}))
                     : ui::make<ui::View>(ui::Rect{20, 20.0 + 30 * i, 265, 25});
      view->addSubview(v);
    }
    view->setNeedsLayout();
    view->layoutIfNeeded();
    orv::platform::MainQueue::shared().runUntilIdle();
    benchmark::DoNotOptimize(view.get());
  }
}

}  // namespace

BENCHMARK(OursLoad)->Name("ours/login_screen_load_to_first_layout");
BENCHMARK(RefLoad)->Name("ref/login_screen_load_to_first_layout");

BENCHMARK_MAIN();
