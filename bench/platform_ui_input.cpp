// Input, scrolling and tables of the platform stand-in against plain
// references:
//  - scrolling a 10,000-row table one screen per step for 100 steps (cells
//    reused at each layout pass), against reloadData at every step;
//  - typing 1,000 characters through the text field's delegate path, one
//    insertText each, against setting the text once;
//  - a touch (began and ended) dispatched with 20 recognisers on the hit
//    path, against the same touch with none.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/main_queue.h"
#include "platform/ui/gesture.h"
#include "platform/ui/table_view.h"
#include "platform/ui/text_field.h"
#include "platform/ui/window.h"
#include "support/ui_runtime.h"

namespace {

namespace ui = orv::platform::ui;
using orv::bench::BenchRuntime;

// Supplies 10,000 rows whose only content is the row number as text, so nearly all the work
// measured belongs to the table and its cells.
struct Rows : ui::TableViewDataSource {
  long numberOfRowsInSection(ui::TableView&, long) override { return 10000; }
  std::shared_ptr<ui::TableViewCell> cellForRowAtIndexPath(ui::TableView& t, ui::IndexPath ip) override {
    auto cell = t.dequeueReusableCellWithIdentifier("Row");
    // A new cell carries the same "Row" identifier that the dequeue asks for; with different
    // strings it could not be found for reuse. The text is set on both paths, because a reused
    // cell still shows its earlier row's number.
    if (!cell) cell = std::make_shared<ui::TableViewCell>(ui::TableViewCellStyle::kDefault, "Row");
    cell->textLabel()->setText(std::to_string(ip.row));
    return cell;
  }
};

// Both benchmarks run this body, and the flag adds only the reloadData call, so the offsets and
// layout passes are the same on either side.
void scrollTable(benchmark::State& state, bool reload) {
  // Declared first and therefore destroyed last: the table and the data source are gone before the
  // runtime is.
  BenchRuntime rt;
  auto rows = std::make_shared<Rows>();
  auto table = std::make_shared<ui::TableView>(ui::Rect(0, 0, 375, 667));
  table->setDataSource(rows);
  auto& ctx = ui::UiContext::current();
  for (auto _ : state) {
    for (int step = 0; step < 100; ++step) {
      // Offsets run from 0 to 667 × 99 = 66,033, one table height apart, and each benchmark
      // iteration starts again at 0.
      table->setContentOffset({0, 667.0 * step});
      if (reload) table->reloadData();
      ctx.layoutPass();
    }
  }
  benchmark::DoNotOptimize(table->cellRequests());
}

void OursScroll(benchmark::State& state) { scrollTable(state, false); }
void RefScroll(benchmark::State& state) { scrollTable(state, true); }

// Says yes to each change, so no inserted character is refused; the count of questions is read
// after the loop.
struct Accepting : ui::TextFieldDelegate {
  long asked = 0;
  bool shouldChangeCharactersInRange(ui::TextField&, orv::platform::Range, const std::string&) override {
    ++asked;
    return true;
  }
};

void OursTyping(benchmark::State& state) {
  BenchRuntime rt;
  auto window = std::make_shared<ui::Window>(ui::Rect(0, 0, 375, 667));
  auto field = std::make_shared<ui::TextField>(ui::Rect(0, 0, 200, 30));
  auto d = std::make_shared<Accepting>();
  field->setDelegate(d);
  window->addSubview(field);
  // The field is already in the window, and the window is made key, before the field asks to
  // become first responder. Keep this order when changing the setup.
  window->makeKeyAndVisible();
  field->becomeFirstResponder();
  for (auto _ : state) {
    // Emptying the field lets each iteration grow it from 0 to 1,000 characters. Without this the
    // third iteration would start at 2,000 and the cost would depend on the iteration count.
    field->setText("");
    for (int i = 0; i < 1000; ++i) field->insertText("a");
  }
  benchmark::DoNotOptimize(d->asked);
  window->setHidden(true);
}

void RefTyping(benchmark::State& state) {
  BenchRuntime rt;
  auto field = std::make_shared<ui::TextField>(ui::Rect(0, 0, 200, 30));
  const std::string text(1000, 'a');
  for (auto _ : state) {
    // Cleared here as in the typing case, so the next call really changes the text instead of
    // setting the value already there.
    field->setText("");
    field->setText(text);
  }
  benchmark::DoNotOptimize(field->text16().size());
}

// Always nests 20 window-sized views and gives a recogniser to the first `recognizers` of them, so
// the depth of the hit path is equal for 20 and for 0.
void dispatch(benchmark::State& state, int recognizers) {
  BenchRuntime rt;
  auto window = std::make_shared<ui::Window>(ui::Rect(0, 0, 375, 667));
  std::shared_ptr<ui::View> parent = window;
  // Serves only as the owner object that addTarget takes; it lives until the function returns,
  // past the last event sent.
  auto owner = std::make_shared<int>(0);
  long fired = 0;
  for (int i = 0; i < 20; ++i) {
    auto v = std::make_shared<ui::View>(ui::Rect(0, 0, 375, 667));
    parent->addSubview(v);
    if (i < recognizers) {
      auto g = std::make_shared<ui::PanGestureRecognizer>();
      g->addTarget(owner, [&fired](ui::GestureRecognizer&) { ++fired; });
      v->addGestureRecognizer(g);
    }
    parent = v;
  }
  window->makeKeyAndVisible();
  for (auto _ : state) {
    auto touch = std::make_shared<ui::Touch>();
    touch->windowLocation = {100, 100};
    ui::Event e;
    // The event holds a pointer to the touch, so changing the phase below also changes what the
    // same event carries on its second sending. The point (100, 100) lies inside all 20 frames,
    // and it does not move between the two phases.
    e.touches = {touch};
    touch->phase = ui::TouchPhase::kBegan;
    window->sendEvent(e);
    touch->phase = ui::TouchPhase::kEnded;
    window->sendEvent(e);
  }
  benchmark::DoNotOptimize(fired);
  window->setHidden(true);
}

void OursDispatch(benchmark::State& state) { dispatch(state, 20); }
void RefDispatch(benchmark::State& state) { dispatch(state, 0); }

}  // namespace

BENCHMARK(OursScroll)->Name("ours/ui_table_10000_rows_100_screens_scrolled");
BENCHMARK(RefScroll)->Name("ref/ui_table_10000_rows_100_screens_scrolled");
BENCHMARK(OursTyping)->Name("ours/ui_type_1000_characters");
BENCHMARK(RefTyping)->Name("ref/ui_type_1000_characters");
BENCHMARK(OursDispatch)->Name("ours/ui_touch_dispatch_20_recognizers");
BENCHMARK(RefDispatch)->Name("ref/ui_touch_dispatch_20_recognizers");

BENCHMARK_MAIN();
