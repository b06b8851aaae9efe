// The second-factor screen: building it with three kinds and switching
// kinds 100 times (each switch reloads the table; headers and controls come
// from the screen's caches after the first round), beside reloading the
// table of a built screen 100 times with the same cells. Each step ends
// with one layout pass. The ratio is the screen's own cost: building it,
// the kind rule and the cached headers and controls.
#include <benchmark/benchmark.h>

#include <memory>

#include "app/kit/base_navigation_controller.h"
#include "app/login/multiple_factor_view_controller.h"
#include "platform/ui/ui_context.h"
#include "platform/ui/window.h"
#include "support/ui_runtime.h"

namespace {

namespace ui = orv::platform::ui;
using orv::app::BaseNavigationController;
using orv::app::MultipleFactorViewController;
using orv::bench::BenchRuntime;

constexpr int kSwitches = 100;

struct Screen {
  Screen() {
    screen = MultipleFactorViewController::initWithNibName();
    screen->setFactorTypes({"1", "2", "3"});
    screen->setPhoneNumbers(std::vector<std::string>{"13912345678", "13800001111"});
    screen->setMailAddr("someone@example.com");
    nav = std::make_shared<BaseNavigationController>(screen);
    window = ui::make<ui::Window>();
    window->setRootViewController(nav);
    window->makeKeyAndVisible();
    ui::UiContext::current().layoutPass();
  }
  ~Screen() { window->setHidden(true); }
  std::shared_ptr<MultipleFactorViewController> screen;
  std::shared_ptr<BaseNavigationController> nav;
  std::shared_ptr<ui::Window> window;
};

void OursBuildAndSwitch(benchmark::State& state) {
  BenchRuntime rt;
  auto& ctx = ui::UiContext::current();
  for (auto _ : state) {
    Screen s;
    auto seg = s.screen->segmentedControl();
    for (int i = 0; i < kSwitches; ++i) {
      seg->setSelectedSegmentIndex((i + 1) % 3);
      s.screen->segmentedChanaged(*seg);
      ctx.layoutPass();
    }
  }
  state.SetItemsProcessed(state.iterations() * kSwitches);
}

void RefReloadTheTable(benchmark::State& state) {
  BenchRuntime rt;
  auto& ctx = ui::UiContext::current();
  Screen s;
  auto table = s.screen->disTableView();
  for (auto _ : state) {
    for (int i = 0; i < kSwitches; ++i) {
      table->reloadData();
      ctx.layoutPass();
    }
  }
  state.SetItemsProcessed(state.iterations() * kSwitches);
}

}  // namespace

BENCHMARK(OursBuildAndSwitch)->Name("ours/factor_screen_build_and_switch_100");
BENCHMARK(RefReloadTheTable)->Name("ref/factor_screen_build_and_switch_100");
BENCHMARK_MAIN();
