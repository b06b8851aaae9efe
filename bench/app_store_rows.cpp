// The store's app rows bound while a table is scrolled through: 1,000
// records passed through the ten rows a table reuses, each binding with its
// install-state look-up, its button code and the icon decision on the
// global queue (the picture read from its file and handed back to main),
// against setting the same name, version and size texts on ten plain
// cells' labels. The ratio is what a row's binding costs beyond its texts.
#include <benchmark/benchmark.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/kit/style.h"
#include "app/store/app_list_cell.h"
#include "app/store/app_store_manager.h"
#include "platform/main_queue.h"
#include "platform/runtime.h"
#include "platform/sandbox.h"
#include "platform/ui/table_view_cell.h"
#include "support/ui_runtime.h"
#include "workbench/context/config.h"
#include "workbench/policy/policy.h"

namespace {

namespace ui = orv::platform::ui;
using orv::app::AppListCell;
using orv::app::AppListModel;
using orv::app::AppListModelPtr;
using orv::bench::BenchRuntime;
using orv::platform::Value;

constexpr int kRecords = 1000;
constexpr int kReused = 10;

struct Texts {
  std::string name, version, size;
};

std::vector<AppListModelPtr> MakeRecords(BenchRuntime& rt) {
  // One small icon file all records name, as installed icons are.
  const std::string icon = rt.runtime().sandbox().home() + "/icon.png";
  const auto bytes = orv::app::UnificationOfStyle::USGetImageWithSize({54, 54}, ui::Color::white(0.8))->pngData();
  std::ofstream(icon, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
  const char* states[] = {"caninstall", "installed", "update", "installing"};
  std::vector<AppListModelPtr> records;
  for (int i = 0; i < kRecords; ++i) {
    auto m = std::make_shared<AppListModel>();
    m->setIdentifier(Value("com.bench.app" + std::to_string(i)));
    m->setAppName(Value("App " + std::to_string(i)));
    m->setAppVersion(Value("1." + std::to_string(i % 10)));
    m->setAppSize(Value(std::to_string(i % 90) + ".50"));
    m->setState(Value(states[i % 4]));
    m->setCfbundleurlschemes(Value(i % 2 == 0 ? "app" + std::to_string(i) : std::string()));
    m->setIconURL(Value(icon));
    records.push_back(m);
  }
  return records;
}

void OursBindRows(benchmark::State& state) {
  BenchRuntime rt;
  const std::uint32_t savedMdm = g_stMavlenPolicyCfgSave.ulMdmEnable;
  g_stMavlenPolicyCfgSave.ulMdmEnable = 1;
  auto& main = rt.runtime().mainQueue();
  const auto records = MakeRecords(rt);
  orv::app::AppStoreManager::sharedManager();
  std::vector<std::shared_ptr<AppListCell>> rows;
  for (int i = 0; i < kReused; ++i) {
    auto row = AppListCell::initWithStyle(ui::TableViewCellStyle::kDefault, "AppListCell");
    row->setFrame({0, 0, 375, 82});
    rows.push_back(row);
  }
  for (auto _ : state) {
    for (int i = 0; i < kRecords; ++i) rows[static_cast<std::size_t>(i % kReused)]->updateWithModel(records[i]);
    // The icon decisions end and their pictures are set.
    main.advance(std::chrono::milliseconds(0));
  }
  benchmark::DoNotOptimize(rows.back()->operateBtn()->operationState());
  rows.clear();
  main.advance(std::chrono::milliseconds(0));
  g_stMavlenPolicyCfgSave.ulMdmEnable = savedMdm;
}

void RefBindLabels(benchmark::State& state) {
  BenchRuntime rt;
  const auto records = MakeRecords(rt);
  std::vector<Texts> texts;
  for (const auto& m : records) {
    texts.push_back(
        {m->appName().asString(), "Version: " + m->appVersion().asString(), "Size: " + m->appSize().asString() + "MB"});
  }
  std::vector<std::shared_ptr<ui::TableViewCell>> cells;
  std::vector<std::shared_ptr<ui::Label>> labels;
  for (int i = 0; i < kReused; ++i) {
    auto cell = ui::make<ui::TableViewCell>(ui::TableViewCellStyle::kDefault, "Plain");
    cell->setFrame({0, 0, 375, 82});
    for (int k = 0; k < 3; ++k) {
      auto label = ui::make<ui::Label>();
      cell->contentView()->addSubview(label);
      labels.push_back(label);
    }
    cells.push_back(cell);
  }
  for (auto _ : state) {
    for (int i = 0; i < kRecords; ++i) {
      const auto base = static_cast<std::size_t>(i % kReused) * 3;
      labels[base]->setText(texts[static_cast<std::size_t>(i)].name);
      labels[base + 1]->setText(texts[static_cast<std::size_t>(i)].version);
      labels[base + 2]->setText(texts[static_cast<std::size_t>(i)].size);
    }
    rt.runtime().mainQueue().runUntilIdle();
  }
  benchmark::DoNotOptimize(labels.back()->text());
}

}  // namespace

BENCHMARK(OursBindRows)->Name("ours/store_rows_bind_1000");
BENCHMARK(RefBindLabels)->Name("ref/store_rows_bind_1000");

BENCHMARK_MAIN();
