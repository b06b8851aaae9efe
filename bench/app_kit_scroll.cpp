// The kit's widgets that work on every scroll event or layout pass:
//  - a 10,000-row picker scrolled one row per step for 2,000 steps (the
//    tiling with label reuse and the magnifier refresh on each event),
//    against the same offset changes on a bare scroll view with no
//    delegate;
//  - a layout pass of a 20-tab pager (the strip rebuilt, its options
//    asked, the active tab set again), against a layout pass of a plain
//    tree of the same views that rebuilds nothing.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "app/kit/picker_view.h"
#include "app/kit/view_pager.h"
#include "platform/ui/label.h"
#include "platform/ui/scroll_view.h"
#include "platform/ui/ui_context.h"
#include "platform/ui/view.h"
#include "support/ui_runtime.h"

namespace {

namespace ui = orv::platform::ui;
using orv::bench::BenchRuntime;

constexpr int kRows = 10000;
constexpr int kSteps = 2000;

void OursPickerScroll(benchmark::State& state) {
  BenchRuntime rt;
  auto picker = ui::make<orv::app::BasePickerView>(ui::Rect{0, 0, 375, 200});
  for (int i = 0; i < kRows; ++i) picker->datas.push_back("row " + std::to_string(i));
  picker->reloadData();
  auto scroll = picker->pickView()->contentView();
  for (auto _ : state) {
    for (int i = 0; i < kSteps; ++i) scroll->setContentOffset({0, 40.0 * (i + 1)});
    scroll->setContentOffset({0, 0});
  }
  benchmark::DoNotOptimize(picker->pickView()->visibleViews().size());
  picker.reset();
  rt.runtime().mainQueue().runUntilIdle();
}

void RefBareScroll(benchmark::State& state) {
  BenchRuntime rt;
  auto scroll = ui::make<ui::ScrollView>(ui::Rect{0, 0, 375, 200});
  scroll->setContentSize({375, 40.0 * kRows + 160});
  for (auto _ : state) {
    for (int i = 0; i < kSteps; ++i) scroll->setContentOffset({0, 40.0 * (i + 1)});
    scroll->setContentOffset({0, 0});
  }
  benchmark::DoNotOptimize(scroll->contentOffset().y);
}

struct Titles : orv::app::ViewPagerDataSource {
  unsigned numberOfTabsForViewPager(orv::app::ViewPagerController&) override { return 20; }
  std::shared_ptr<ui::View> viewForTabAtIndex(orv::app::ViewPagerController&, unsigned i) override {
    auto label = ui::make<ui::Label>(ui::Rect{0, 0, 60, 30});
    label->setText("Tab " + std::to_string(i));
    return label;
  }
};

void OursPagerLayout(benchmark::State& state) {
  BenchRuntime rt;
  auto pager = std::make_shared<orv::app::ViewPagerController>();
  pager->dataSource = std::make_shared<Titles>();
  auto view = pager->view();
  view->layoutIfNeeded();
  for (auto _ : state) {
    view->setNeedsLayout();
    view->layoutIfNeeded();
  }
  benchmark::DoNotOptimize(pager->tabs().size());
  pager.reset();
  rt.runtime().mainQueue().runUntilIdle();
}

// The same views in a plain tree: a strip of 20 tab views holding a label
// each over a content area; its pass lays out the marked root only.
void RefPlainLayout(benchmark::State& state) {
  BenchRuntime rt;
  auto root = ui::make<ui::View>(ui::Rect{0, 0, 375, 667});
  auto strip = ui::make<ui::ScrollView>(ui::Rect{0, 0, 375, 44});
  root->addSubview(ui::make<ui::View>(ui::Rect{0, 44, 375, 623}));
  root->addSubview(strip);
  for (int i = 0; i < 20; ++i) {
    auto tab = ui::make<orv::app::TabView>(ui::Rect{86.0 * i, 0, 86, 44});
    auto label = ui::make<ui::Label>(ui::Rect{13, 7, 60, 30});
    label->setText("Tab " + std::to_string(i));
    tab->addSubview(label);
    strip->addSubview(tab);
  }
  strip->setContentSize({86.0 * 20, 44});
  root->layoutIfNeeded();
  for (auto _ : state) {
    root->setNeedsLayout();
    root->layoutIfNeeded();
  }
  benchmark::DoNotOptimize(strip->subviews().size());
}

}  // namespace

BENCHMARK(OursPickerScroll)->Name("ours/kit_picker_10000_rows_2000_steps")->Unit(benchmark::kMillisecond);
BENCHMARK(RefBareScroll)->Name("ref/kit_picker_10000_rows_2000_steps")->Unit(benchmark::kMillisecond);
BENCHMARK(OursPagerLayout)->Name("ours/kit_pager_layout_20_tabs")->Unit(benchmark::kMicrosecond);
BENCHMARK(RefPlainLayout)->Name("ref/kit_pager_layout_20_tabs")->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
