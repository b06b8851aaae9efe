// The workspace grid's relayout: 60 icons placed by one relayout request
// (posted to the main queue, the scroll view emptied and filled again, the
// handlers checked, the centres set, the pages and dots updated), against
// setting the same 60 centres directly on the same views. The ratio is what
// the grid's bookkeeping costs beyond moving the icons.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "app/store/menu_view.h"
#include "platform/main_queue.h"
#include "support/ui_runtime.h"

namespace {

namespace ui = orv::platform::ui;
using orv::app::MenuItem;
using orv::app::MenuView;
using orv::bench::BenchRuntime;

constexpr int kIcons = 60;

std::shared_ptr<MenuView> MakeGrid(BenchRuntime& rt) {
  auto grid = MenuView::initWithFrame({0, 0, 320, 300}, false);
  auto items = std::make_shared<MenuView::Items>();
  for (int i = 0; i < kIcons; ++i) {
    auto item = MenuItem::init();
    item->setPath(orv::platform::Value("app" + std::to_string(i) + "://"));
    items->push_back(item);
  }
  grid->layoutSubviews();
  grid->setMenuItems(items);
  rt.runtime().mainQueue().runUntilIdle();
  return grid;
}

void OursRelayout(benchmark::State& state) {
  BenchRuntime rt;
  auto grid = MakeGrid(rt);
  auto& main = rt.runtime().mainQueue();
  for (auto _ : state) {
    grid->reSetMenuItemsWithAnimations(false);
    main.runUntilIdle();
  }
  benchmark::DoNotOptimize(grid->pageNum());
  grid.reset();
  main.runUntilIdle();
}

void RefSetCentres(benchmark::State& state) {
  BenchRuntime rt;
  auto grid = MakeGrid(rt);
  const auto items = *grid->menuItems();
  std::vector<ui::Point> centres;
  for (const auto& item : items) centres.push_back(item->center());
  for (auto _ : state) {
    for (std::size_t i = 0; i < items.size(); ++i) items[i]->setCenter(centres[i]);
  }
  benchmark::DoNotOptimize(items.back()->center().x);
  grid.reset();
  rt.runtime().mainQueue().runUntilIdle();
}

}  // namespace

BENCHMARK(OursRelayout)->Name("ours/store_grid_relayout_60_icons");
BENCHMARK(RefSetCentres)->Name("ref/store_grid_relayout_60_icons");

BENCHMARK_MAIN();
