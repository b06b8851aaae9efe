// The side-menu container's drag in the scale style: 100 steps, each one
// layoutCurrentViewWithOffset and one layout pass (what each pan event
// does), beside setting the same 100 content frames (scale and frame)
// directly with the same layout pass. The ratio is the container's own
// cost per frame of a drag: the mask rule, the scale rule and the
// orientation look-up.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "app/kit/base_side_view_controller.h"
#include "app/kit/side_menu_geometry.h"
#include "platform/ui/ui_context.h"
#include "platform/ui/window.h"
#include "support/ui_runtime.h"

namespace {

namespace ui = orv::platform::ui;
using orv::bench::BenchRuntime;

constexpr int kSteps = 100;

double Offset(int i) { return 270.0 * i / (kSteps - 1); }

struct World {
  World() {
    side = std::make_shared<orv::app::BaseSideViewController>();
    content = std::make_shared<ui::ViewController>();
    menu = std::make_shared<ui::ViewController>();
    side->setRootViewController(content);
    side->setLeftViewController(menu);
    window = ui::make<ui::Window>();
    window->setRootViewController(side);
    window->makeKeyAndVisible();
    ui::UiContext::current().layoutPass();
    side->viewWillAppear(false);
    side->setTranslateStyle(1);
    side->willShowLeftViewController();
  }
  ~World() { window->setHidden(true); }
  std::shared_ptr<orv::app::BaseSideViewController> side;
  std::shared_ptr<ui::ViewController> content, menu;
  std::shared_ptr<ui::Window> window;
};

void OursScaleDrag(benchmark::State& state) {
  BenchRuntime rt;
  World w;
  auto& ctx = ui::UiContext::current();
  for (auto _ : state) {
    for (int i = 0; i < kSteps; ++i) {
      w.side->layoutCurrentViewWithOffset(Offset(i));
      ctx.layoutPass();
    }
  }
  state.SetItemsProcessed(state.iterations() * kSteps);
}

void RefSetFrames(benchmark::State& state) {
  BenchRuntime rt;
  World w;
  auto& ctx = ui::UiContext::current();
  const ui::Rect f = w.side->view()->frame();
  std::vector<orv::app::SideFrame> frames;
  for (int i = 0; i < kSteps; ++i) {
    frames.push_back(orv::app::sideMenuScaleFrame(Offset(i), 0, f.width(), f.height(), false));
  }
  auto content = w.side->rootView();
  for (auto _ : state) {
    for (const auto& s : frames) {
      content->setTransform(ui::Affine::scale(s.scale, s.scale));
      content->setFrame({s.x, s.y, s.width, s.height});
      ctx.layoutPass();
    }
  }
  state.SetItemsProcessed(state.iterations() * kSteps);
}

}  // namespace

BENCHMARK(OursScaleDrag)->Name("ours/kit_side_menu_scale_drag_100");
BENCHMARK(RefSetFrames)->Name("ref/kit_side_menu_scale_drag_100");
BENCHMARK_MAIN();
