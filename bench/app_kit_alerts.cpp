// The alert centre's queue and the alert layout.
//
// Queue: 1,000 alerts of random levels added one by one to the centre's
// queue model (each add scans for the same alert and for a duplicate key,
// then inserts in level order, stably), beside the same entries refused
// and kept the plain way: the ids and keys seen held in sets, the kept
// entries appended to a vector and sorted once, stably, by level. Both end
// with the same queue; ours is ordered after every add.
//
// Layout: a three-button alert with title, message and two fields built
// (UIInit) and laid out to the end of the turn, beside making the same
// views and placing them at fixed frames.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "app/kit/alert_queue.h"
#include "app/kit/base_alert_view.h"
#include "app/kit/corner_radius_button.h"
#include "app/kit/draw_view.h"
#include "platform/main_queue.h"
#include "platform/sandbox.h"
#include "platform/ui/label.h"
#include "platform/ui/text_field.h"
#include "support/ui_runtime.h"

namespace {

namespace ui = orv::platform::ui;
using orv::app::AlertEntry;
using orv::app::AlertQueue;

std::vector<AlertEntry> Entries() {
  static const std::vector<char> ids(1000);
  std::mt19937 random(4711);
  std::uniform_int_distribution<int> level(0, 5);
  std::vector<AlertEntry> out;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    out.push_back({&ids[i], static_cast<double>(level(random)),
                   {"Title " + std::to_string(i), "A message of an ordinary length", "Cancel", "OK"}});
  }
  return out;
}

void OursQueue(benchmark::State& state) {
  const auto entries = Entries();
  for (auto _ : state) {
    AlertQueue queue;
    for (const auto& e : entries) queue.add(e);
    benchmark::DoNotOptimize(queue.check());
  }
}

std::vector<AlertEntry> PlainQueue(const std::vector<AlertEntry>& entries) {
  std::unordered_set<const void*> ids;
  std::set<std::vector<std::string>> keys;
  std::vector<AlertEntry> queue;
  for (const auto& e : entries) {
    if (ids.count(e.id) != 0 || !keys.insert(e.key).second) continue;
    ids.insert(e.id);
    queue.push_back(e);
  }
  std::stable_sort(queue.begin(), queue.end(), [](const AlertEntry& a, const AlertEntry& b) { return a.level < b.level; });
  return queue;
}

void RefQueue(benchmark::State& state) {
  const auto entries = Entries();
  // Both must keep the same alerts in the same order.
  AlertQueue ours;
  for (const auto& e : entries) ours.add(e);
  std::vector<const void*> plain;
  for (const auto& e : PlainQueue(entries)) plain.push_back(e.id);
  if (plain != ours.ids()) return state.SkipWithError("the plain queue differs from ours");
  for (auto _ : state) {
    const auto queue = PlainQueue(entries);
    benchmark::DoNotOptimize(queue.back().id);
  }
}

// The app's colours and texts in the runtime's bundle, as the app has them.
void CopyAppResources(orv::bench::BenchRuntime& rt) {
  // From the tree, not beside __FILE__: that path is relative to the build
  // folder, so the program ran only from there.
  const std::filesystem::path resources = ORV_SOURCE_DIR "/resources/app";
  const std::filesystem::path bundle = rt.runtime().sandbox().bundle();
  std::filesystem::create_directories(bundle);
  std::filesystem::copy(resources, bundle, std::filesystem::copy_options::recursive |
                                               std::filesystem::copy_options::overwrite_existing);
}

void OursLayout(benchmark::State& state) {
  orv::bench::BenchRuntime rt;
  CopyAppResources(rt);
  for (auto _ : state) {
    auto alert = orv::app::BaseAlertView::initWithTitle("Workspace lock", "Enter your account and password",
                                                         "Cancel", {"OK", "Later"});
    alert->setAlertViewStyle(orv::app::kBaseAlertStyleLoginAndPasswordInput);
    alert->UIInit();
    orv::platform::MainQueue::shared().runUntilIdle();
    benchmark::DoNotOptimize(alert->showView().get());
  }
}

void RefLayout(benchmark::State& state) {
  orv::bench::BenchRuntime rt;
  CopyAppResources(rt);
  for (auto _ : state) {
    auto root = ui::make<ui::View>(ui::Rect{0, 0, 375, 667});
    auto body = ui::make<orv::app::DrawView>(ui::Rect{52.5, 120, 270, 220});
    root->addSubview(body);
    for (double y : {15.0, 51.0}) {
      auto label = ui::make<ui::Label>(ui::Rect{15, y, 240, 21});
      label->setText("Workspace lock");
      body->addSubview(label);
    }
    for (double y : {79.0, 117.0}) body->addSubview(ui::make<ui::TextField>(ui::Rect{15, y, 240, 30}));
    for (int i = 0; i < 3; ++i) {
      auto button = ui::make<orv::app::CornerRadiusButton>(ui::Rect{i * 90.0, 176, 90, 44});
      button->setTitle("OK", ui::kStateNormal);
      body->addSubview(button);
    }
    root->setNeedsLayout();
    root->layoutIfNeeded();
    orv::platform::MainQueue::shared().runUntilIdle();
    benchmark::DoNotOptimize(body.get());
  }
}

}  // namespace

BENCHMARK(OursQueue)->Name("ours/kit_alert_queue_1000_random_levels");
BENCHMARK(RefQueue)->Name("ref/kit_alert_queue_1000_random_levels");
BENCHMARK(OursLayout)->Name("ours/kit_alert_layout_3_buttons_2_fields");
BENCHMARK(RefLayout)->Name("ref/kit_alert_layout_3_buttons_2_fields");

BENCHMARK_MAIN();
