// The store's app rows bound while a table is scrolled through: 1,000
// bindings passed through the ten rows a table reuses, each with its
// install-state look-up, its button code and the icon decision on the
// global queue (the picture handed back to main and shown).
//
// Cold: 1,000 apps, each with an icon file of its own and the picture cache
// emptied first, so every binding reads and decodes its icon. Warm: 1,000
// bindings over 50 apps whose icons were decoded before, as when a table is
// scrolled back and forth. Each is set beside a reference doing the same
// work on plain cells: the same name, version and size texts on plain
// labels and the same picture on a plain image view, read and decoded by
// the platform's file decoder (cold) or, after a look at the file, taken
// from the pictures decoded before (warm). CPU time of the whole process,
// so the global queue's threads count.
#include <sys/stat.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/store/app_cell_support.h"
#include "app/store/app_list_cell.h"
#include "app/store/app_store_manager.h"
#include "platform/main_queue.h"
#include "platform/runtime.h"
#include "platform/sandbox.h"
#include "platform/ui/draw/bitmap.h"
#include "platform/ui/draw/codec.h"
#include "platform/ui/image.h"
#include "platform/ui/label.h"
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

constexpr int kBindings = 1000;
constexpr int kReused = 10;
constexpr int kWarmApps = 50;

struct Texts {
  std::string name, version, size;
};

// An icon of 120 x 120 pixels (60 points at scale 2) with a pattern of its
// own, so its PNG is not a trivial one-colour file.
std::vector<std::uint8_t> IconPng(int n) {
  auto bitmap = ui::Bitmap::make(120, 120);
  if (!bitmap) std::abort();
  for (int y = 0; y < 120; ++y) {
    std::uint8_t* row = bitmap->row(y);
    for (int x = 0; x < 120; ++x) {
      const double r = std::hypot(x - 60, y - 60);
      row[4 * x] = static_cast<std::uint8_t>((x * 2 + n * 37) & 0xff);
      row[4 * x + 1] = static_cast<std::uint8_t>((y * 3 + n * 11) & 0xff);
      row[4 * x + 2] = static_cast<std::uint8_t>(static_cast<int>(r * 4 + (x ^ y)) & 0xff);
      row[4 * x + 3] = 255;
    }
  }
  auto png = ui::encodePng(*bitmap);
  if (!png) std::abort();
  return *png;
}

// `apps` records, each naming an icon file of its own in the sandbox.
std::vector<AppListModelPtr> MakeRecords(BenchRuntime& rt, int apps) {
  const char* states[] = {"caninstall", "installed", "update", "installing"};
  std::vector<AppListModelPtr> records;
  for (int i = 0; i < apps; ++i) {
    const std::string icon = rt.runtime().sandbox().home() + "/icon" + std::to_string(i) + ".png";
    const auto bytes = IconPng(i);
    std::ofstream(icon, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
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

void OursBindRows(benchmark::State& state, int apps, bool warm) {
  BenchRuntime rt;
  const std::uint32_t savedMdm = g_stMavlenPolicyCfgSave.ulMdmEnable;
  g_stMavlenPolicyCfgSave.ulMdmEnable = 1;
  auto& main = rt.runtime().mainQueue();
  const auto records = MakeRecords(rt, apps);
  orv::app::AppStoreManager::sharedManager();
  const auto pictures = orv::app::StorePictureCache::shared();
  std::vector<std::shared_ptr<AppListCell>> rows;
  for (int i = 0; i < kReused; ++i) {
    auto row = AppListCell::initWithStyle(ui::TableViewCellStyle::kDefault, "AppListCell");
    row->setFrame({0, 0, 375, 82});
    rows.push_back(row);
  }
  auto bindAll = [&] {
    for (int i = 0; i < kBindings; ++i) {
      rows[static_cast<std::size_t>(i % kReused)]->updateWithModel(records[static_cast<std::size_t>(i % apps)]);
    }
    // The icon decisions end and their pictures are set.
    main.advance(std::chrono::milliseconds(0));
  };
  if (warm) bindAll();
  for (auto _ : state) {
    if (!warm) {
      state.PauseTiming();
      pictures->clear();
      state.ResumeTiming();
    }
    bindAll();
  }
  if (!rows.back()->iconImageView()->image()) state.SkipWithError("no picture shown");
  const std::size_t kept = warm ? static_cast<std::size_t>(apps) : orv::app::StorePictureCache::Bound{}.pictures;
  if (pictures->pictures() != kept) state.SkipWithError("the picture cache holds another count");
  benchmark::DoNotOptimize(rows.back()->operateBtn()->operationState());
  rows.clear();
  main.advance(std::chrono::milliseconds(0));
  g_stMavlenPolicyCfgSave.ulMdmEnable = savedMdm;
}

void RefBindPlainCells(benchmark::State& state, int apps, bool warm) {
  BenchRuntime rt;
  const auto records = MakeRecords(rt, apps);
  std::vector<Texts> texts;
  std::vector<std::string> icons;
  std::vector<std::shared_ptr<ui::Image>> decoded;
  for (const auto& m : records) {
    texts.push_back(
        {m->appName().asString(), "Version: " + m->appVersion().asString(), "Size: " + m->appSize().asString() + "MB"});
    icons.push_back(m->iconURL().asString());
    if (warm) decoded.push_back(ui::Image::fromFile(icons.back()));
  }
  std::vector<std::shared_ptr<ui::TableViewCell>> cells;
  std::vector<std::shared_ptr<ui::Label>> labels;
  std::vector<std::shared_ptr<ui::ImageView>> images;
  for (int i = 0; i < kReused; ++i) {
    auto cell = ui::make<ui::TableViewCell>(ui::TableViewCellStyle::kDefault, "Plain");
    cell->setFrame({0, 0, 375, 82});
    for (int k = 0; k < 3; ++k) {
      auto label = ui::make<ui::Label>();
      cell->contentView()->addSubview(label);
      labels.push_back(label);
    }
    auto image = ui::make<ui::ImageView>(ui::Rect{10, 10, 54, 54});
    cell->contentView()->addSubview(image);
    images.push_back(image);
    cells.push_back(cell);
  }
  for (auto _ : state) {
    for (int i = 0; i < kBindings; ++i) {
      const auto cell = static_cast<std::size_t>(i % kReused);
      const auto app = static_cast<std::size_t>(i % apps);
      labels[cell * 3]->setText(texts[app].name);
      labels[cell * 3 + 1]->setText(texts[app].version);
      labels[cell * 3 + 2]->setText(texts[app].size);
      if (warm) {
        // Whether the file is still the one decoded, as any cache must ask.
        struct stat st {};
        if (::stat(icons[app].c_str(), &st) != 0) state.SkipWithError("icon file gone");
        images[cell]->setImage(decoded[app]);
      } else {
        images[cell]->setImage(ui::Image::fromFile(icons[app]));
      }
    }
    rt.runtime().mainQueue().runUntilIdle();
  }
  if (!images.back()->image()) state.SkipWithError("no picture shown");
  benchmark::DoNotOptimize(labels.back()->text());
}

}  // namespace

BENCHMARK_CAPTURE(OursBindRows, cold, kBindings, false)
    ->Name("ours/store_rows_bind_1000_cold")
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RefBindPlainCells, cold, kBindings, false)
    ->Name("ref/store_rows_bind_1000_cold")
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(OursBindRows, warm, kWarmApps, true)
    ->Name("ours/store_rows_bind_1000_warm")
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(RefBindPlainCells, warm, kWarmApps, true)
    ->Name("ref/store_rows_bind_1000_warm")
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
