// The message page's two per-row costs. Row heights of 1,000 messages
// through the page's one sizing cell beside measuring the same texts alone
// with the text measurer at the same width: the ratio is the cell's layout
// cost. 10,000 message time texts beside formatting the same times alone:
// the ratio is the parse and the calendar comparisons.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/msgcenter/msg_detail_view_controller.h"
#include "app/msgcenter/msg_time_text.h"
#include "app/shell/ports.h"
#include "platform/runtime.h"
#include "platform/text.h"
#include "platform/ui/ui_context.h"
#include "support/ui_runtime.h"

namespace {

using orv::platform::Value;

constexpr int kRows = 1000;
constexpr int kTimes = 10000;

// Row i gets i % 40 extra words, so the texts run from the bare prefix (rows 0, 40, 80) up to 39
// words (row 39) and the heights vary. The row number keeps every text distinct.
std::string Text(int i) {
  std::string text = "Message " + std::to_string(i) + ":";
  for (int w = 0; w < i % 40; ++w) text += " word" + std::to_string(w);
  return text;
}

void OursRowHeights(benchmark::State& state) {
  orv::bench::BenchRuntime rt;
  orv::app::shell::ports::resetAll();
  auto conversation = std::make_shared<orv::app::MsgLast>();
  auto page = orv::app::UIMsgDetailViewController::initwithMsgListObject(conversation);
  auto table = page->tableView();
  // The reference measures at a width of 345, which is 30 less than this 375. Changing one without
  // the other would leave the two sides wrapping at different widths.
  table->setFrame({0, 0, 375, 667});
  Value::Array rows;
  for (int i = 0; i < kRows; ++i) {
    // All rows share one default date and an empty action, so only the id and the content differ
    // between them.
    rows.push_back(Value::dict(
        {{"messageID", std::to_string(i)}, {"content", Text(i)}, {"chatTime", Value::date({})}, {"appAction", ""}}));
  }
  page->setArrMessage(std::move(rows));
  double sum = 0;
  for (auto _ : state) {
    // The height method is called directly for section 0, row i, so no table reload or drawing
    // enters the figure.
    for (long i = 0; i < kRows; ++i) sum += page->heightForRowAtIndexPath(*table, {0, i});
    benchmark::DoNotOptimize(sum);
  }
  if (sum <= 0) state.SkipWithError("no heights");
  // The page is let go while the ports and the runtime are still there; rt is declared first and
  // so is destroyed last.
  page.reset();
  orv::app::shell::ports::resetAll();
}

void RefMeasureTexts(benchmark::State& state) {
  orv::bench::BenchRuntime rt;
  std::vector<std::string> texts;
  for (int i = 0; i < kRows; ++i) texts.push_back(Text(i));
  auto& measurer = orv::platform::ui::UiContext::current().textMeasurer();
  const auto font = orv::platform::ui::Font::systemFont(15);
  double sum = 0;
  for (auto _ : state) {
    for (const auto& t : texts) {
      // With the height unbounded, the text wraps at 345 and its full height comes back, however
      // many lines it takes.
      sum += measurer.size(t, font, {345, orv::platform::ui::kUnbounded}, orv::platform::ui::LineBreakMode::kWordWrap)
                 .height;
    }
    benchmark::DoNotOptimize(sum);
  }
}

// Reads the current runtime's clock, so a BenchRuntime must already exist in the caller. At 259 s
// apart, about 333 times fall on each day, and the last lies 9999 * 259 = 2589741 s back, just
// under 30 days.
std::vector<std::chrono::system_clock::time_point> Times() {
  const auto now = orv::platform::Runtime::current().clock().wallNow();
  std::vector<std::chrono::system_clock::time_point> times;
  // Spread over the last 30 days, so every case of the text is met.
  for (int i = 0; i < kTimes; ++i) times.push_back(now - std::chrono::seconds(259 * i));
  return times;
}

void OursDisplayTime(benchmark::State& state) {
  orv::bench::BenchRuntime rt;
  std::vector<std::string> texts;
  // The texts are made before timing starts, in the format the reference also writes, so the loop
  // pays only for turning a stored text into its display form.
  for (const auto& t : Times()) texts.push_back(orv::platform::formatLocalDate(t, orv::app::kMsgTimeFormat));
  std::size_t sum = 0;
  for (auto _ : state) {
    for (const auto& t : texts) sum += orv::app::getDisplayTime(t).size();
    benchmark::DoNotOptimize(sum);
  }
}

void RefFormatLocalDate(benchmark::State& state) {
  orv::bench::BenchRuntime rt;
  const auto times = Times();
  std::size_t sum = 0;
  for (auto _ : state) {
    // Starts from time points rather than texts, so nothing is parsed here. Adding up the sizes
    // keeps each result in use.
    for (const auto& t : times) sum += orv::platform::formatLocalDate(t, orv::app::kMsgTimeFormat).size();
    benchmark::DoNotOptimize(sum);
  }
}

}  // namespace

// Each ours/ name has a ref/ twin with the same ending, and the ratio is taken between the two, so
// rename them together and keep their units equal.
BENCHMARK(OursRowHeights)->Name("ours/msgcenter_row_heights_1000")->Unit(benchmark::kMillisecond);
BENCHMARK(RefMeasureTexts)->Name("ref/msgcenter_row_heights_1000")->Unit(benchmark::kMillisecond);
BENCHMARK(OursDisplayTime)->Name("ours/msgcenter_display_time_10000")->Unit(benchmark::kMillisecond);
BENCHMARK(RefFormatLocalDate)->Name("ref/msgcenter_display_time_10000")->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
