// The view layer of the platform stand-in against plain references:
//  - the turn-end layout of a 1,000-view tree with 10 views marked, against
//    a full top-down relayout of the same tree;
//  - hit testing 1,000 random points on a 10-deep, 1,000-view tree, against
//    a linear scan of every view's frame converted to window coordinates
//    (converted once, outside the timing);
//  - 1,000 concurrent view animations completing under one advance of the
//    virtual clock, against 1,000 bare postAfter timers.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/main_queue.h"
#include "platform/runtime.h"
#include "platform/ui/ui_context.h"
#include "platform/ui/view.h"
#include "support/ui_runtime.h"

namespace {

namespace ui = orv::platform::ui;
using orv::bench::BenchRuntime;

// Lays its subviews out in a column: the work of a typical layoutSubviews.
struct ColumnView : ui::View {
  using ui::View::View;
  long* counter = nullptr;
  void layoutSubviews() override {
    ++*counter;
    double y = 0;
    for (const auto& s : subviews()) {
      s->setFrame(ui::Rect(0, y, bounds().width(), 10));
      y += 10;
    }
  }
};

// 1 + 9 + 90 + 900 = 1,000 views.
std::vector<std::shared_ptr<ColumnView>> buildColumns(long* counter) {
  std::vector<std::shared_ptr<ColumnView>> all;
  auto make = [&](ui::View* parent) {
    auto v = std::make_shared<ColumnView>(ui::Rect(0, 0, 300, 100));
    v->counter = counter;
    if (parent) parent->addSubview(v);
    all.push_back(v);
    return v;
  };
  auto root = make(nullptr);
  for (int a = 0; a < 9; ++a) {
    auto l1 = make(root.get());
    for (int b = 0; b < 10; ++b) {
      auto l2 = make(l1.get());
      for (int c = 0; c < 10; ++c) make(l2.get());
    }
  }
  return all;
}

void fullRelayout(ui::View& v) {
  v.layoutSubviews();
  for (const auto& s : v.subviews()) fullRelayout(*s);
}

void OursLayout(benchmark::State& state) {
  BenchRuntime rt;
  long count = 0;
  auto views = buildColumns(&count);
  auto& ctx = ui::UiContext::current();
  ctx.layoutPass();
  std::mt19937 rng(7);
  for (auto _ : state) {
    for (int i = 0; i < 10; ++i) views[rng() % views.size()]->setNeedsLayout();
    ctx.layoutPass();
  }
  benchmark::DoNotOptimize(count);
}

void RefLayout(benchmark::State& state) {
  BenchRuntime rt;
  long count = 0;
  auto views = buildColumns(&count);
  ui::UiContext::current().layoutPass();
  for (auto _ : state) fullRelayout(*views.front());
  benchmark::DoNotOptimize(count);
}

// 100 chains of 10 nested views at random places in a window-sized view.
struct HitTree {
  std::shared_ptr<ui::View> window;  // a window's content: windows start hidden
  std::vector<std::shared_ptr<ui::View>> frontToBack;
  std::vector<ui::Point> points;
};

HitTree buildHitTree() {
  HitTree t;
  t.window = std::make_shared<ui::View>(ui::Rect(0, 0, 375, 667));
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> pos(0, 40);
  std::vector<std::shared_ptr<ui::View>> order;  // back to front, parents first
  for (int chain = 0; chain < 100; ++chain) {
    ui::View* parent = t.window.get();
    double w = 200, h = 300;
    for (int depth = 0; depth < 10; ++depth) {
      auto v = std::make_shared<ui::View>(ui::Rect(pos(rng), pos(rng), w, h));
      parent->addSubview(v);
      order.push_back(v);
      parent = v.get();
      w *= 0.85;
      h *= 0.85;
    }
  }
  t.frontToBack.assign(order.rbegin(), order.rend());
  std::uniform_real_distribution<double> px(0, 375), py(0, 667);
  for (int i = 0; i < 1000; ++i) t.points.push_back({px(rng), py(rng)});
  return t;
}

void OursHitTest(benchmark::State& state) {
  BenchRuntime rt;
  auto t = buildHitTree();
  for (auto _ : state) {
    long hits = 0;
    for (const auto& p : t.points) hits += t.window->hitTest(p, nullptr) != t.window;
    benchmark::DoNotOptimize(hits);
  }
}

void RefHitTest(benchmark::State& state) {
  BenchRuntime rt;
  auto t = buildHitTree();
  // Front to back by depth-first order reversed: a deeper view of a later
  // chain comes first, as the tree's own order gives.
  std::vector<ui::Rect> rects;
  for (const auto& v : t.frontToBack) rects.push_back(v->convertRectTo(v->bounds(), nullptr));
  for (auto _ : state) {
    long hits = 0;
    for (const auto& p : t.points) {
      for (const auto& r : rects) {
        if (r.contains(p)) {
          ++hits;
          break;
        }
      }
    }
    benchmark::DoNotOptimize(hits);
  }
}

void OursAnimations(benchmark::State& state) {
  BenchRuntime rt;
  auto& main = rt.runtime().mainQueue();
  std::vector<std::shared_ptr<ui::View>> views;
  for (int i = 0; i < 1000; ++i) views.push_back(std::make_shared<ui::View>(ui::Rect(0, 0, 10, 10)));
  long done = 0;
  for (auto _ : state) {
    for (std::size_t i = 0; i < views.size(); ++i) {
      ui::View::animate(0.3, [&, i] { views[i]->setAlpha(views[i]->alpha() == 1 ? 0.5 : 1); },
                        [&done](bool) { ++done; });
    }
    main.advance(std::chrono::milliseconds(300));
  }
  benchmark::DoNotOptimize(done);
}

void RefAnimations(benchmark::State& state) {
  BenchRuntime rt;
  auto& main = rt.runtime().mainQueue();
  long done = 0;
  for (auto _ : state) {
    for (int i = 0; i < 1000; ++i) main.postAfter(std::chrono::milliseconds(300), [&done] { ++done; });
    main.advance(std::chrono::milliseconds(300));
  }
  benchmark::DoNotOptimize(done);
}

}  // namespace

BENCHMARK(OursLayout)->Name("ours/ui_layout_1000_views_10_marked");
BENCHMARK(RefLayout)->Name("ref/ui_layout_1000_views_10_marked");
BENCHMARK(OursHitTest)->Name("ours/ui_hit_test_1000_points_10_deep");
BENCHMARK(RefHitTest)->Name("ref/ui_hit_test_1000_points_10_deep");
BENCHMARK(OursAnimations)->Name("ours/ui_animations_1000_one_advance");
BENCHMARK(RefAnimations)->Name("ref/ui_animations_1000_one_advance");

BENCHMARK_MAIN();
