// The renderer, the blur primitive and the text measurer against plain
// references:
//  - rendering a 375 × 667 screen at scale 2 with 200 views (labels,
//    rounded and bordered views, image views), against cairo filling the
//    same 200 rectangles with no text or images;
//  - three box convolutions (n = 31) of a 750 × 1334 bitmap, against
//    scipy's uniform_filter three times on the same data (timed inside
//    Debian's python3 and reported as this case's time);
//  - measuring 1,000 label texts with the pango measurer, against the fixed
//    one.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <cairo.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/main_queue.h"
#include "platform/runtime.h"
#include "platform/ui/draw/bitmap.h"
#include "platform/ui/draw/text_engine.h"
#include "platform/ui/image.h"
#include "platform/ui/label.h"
#include "platform/ui/render/renderer.h"
#include "platform/ui/ui_context.h"
#include "platform/ui/window.h"
#include "support/ui_runtime.h"

namespace {

namespace ui = orv::platform::ui;
using orv::platform::Runtime;

using orv::bench::BenchRuntime;

// A grid of 10 columns and 20 rows with 3-point gaps. Index 0 sits at (0, 0) and index 199 at (9 ×
// 37, 19 × 33) = (333, 627), ending at (367, 657), so the rectangles neither overlap nor leave the
// 375 × 667 screen.
std::vector<ui::Rect> frames() {
  std::vector<ui::Rect> out;
  for (int i = 0; i < 200; ++i) out.push_back({static_cast<double>((i % 10) * 37), static_cast<double>((i / 10) * 33), 34, 30});
  return out;
}

// Builds the window once, outside the timing, and then renders the whole unchanged screen in each
// iteration.
void ours_render_200_views(benchmark::State& state) {
  BenchRuntime rt;
  ui::render::usePangoMeasurer();
  auto w = ui::make<ui::Window>();
  w->setBackgroundColor(ui::Color::white());
  auto icon = ui::Image::withColor({20, 20}, ui::Color::rgba(0.2, 0.5, 0.9, 1), 2);
  int i = 0;
  for (const auto& f : frames()) {
    std::shared_ptr<ui::View> v;
    // The switch sees the value before the increment and the label text the value after it: the
    // first view is a label reading "Item 1", the fourth one reading "Item 4". Of the 200 views,
    // 67 are labels, 67 bordered views and 66 image views.
    switch (i++ % 3) {
      case 0: {
        auto l = ui::make<ui::Label>(f);
        l->setText("Item " + std::to_string(i));
        l->setFont(ui::Font::systemFont(11));
        v = l;
        break;
      }
      case 1:
        v = ui::make<ui::View>(f);
        v->layer().cornerRadius = 6;
        v->layer().borderWidth = 1;
        break;
      // This view is made from the shared icon instead of a frame, so its frame has to be set
      // separately.
      default: v = ui::make<ui::ImageView>(icon); v->setFrame(f); break;
    }
    v->setBackgroundColor(ui::Color::rgba(0.9, 0.9, 0.95, 1));
    w->addSubview(v);
  }
  w->makeKeyAndVisible();
  // Work queued while the window was built and shown runs here, so that it does not fall into the
  // first timed render.
  orv::platform::MainQueue::shared().runUntilIdle();
  for (auto _ : state) {
    auto ctx = ui::render::Renderer::renderScreen(2);
    benchmark::DoNotOptimize(ctx->surface());
  }
}

void ref_render_200_views(benchmark::State& state) {
  const auto rects = frames();
  for (auto _ : state) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 750, 1334);
    cairo_t* cr = cairo_create(s);
    // With this scale the rectangles can stay in points: 375 × 2 = 750 and 667 × 2 = 1,334 pixels,
    // the size of the surface.
    cairo_scale(cr, 2, 2);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 0.9, 0.9, 0.95);
    for (const auto& r : rects) {
      cairo_rectangle(cr, r.origin.x, r.origin.y, r.size.width, r.size.height);
      cairo_fill(cr);
    }
    cairo_destroy(cr);
    // Cairo asks for a flush before the pixels are accessed directly, and the data pointer belongs
    // to the surface, so the surface is destroyed only after the read.
    cairo_surface_flush(s);
    benchmark::DoNotOptimize(cairo_image_surface_get_data(s));
    cairo_surface_destroy(s);
  }
}

// The fixed seed gives the same bytes at each call, which is what lets the two convolution
// benchmarks work on equal input.
ui::Bitmap noise() {
  auto b = *ui::Bitmap::make(750, 1334);
  std::mt19937 rng(5);
  for (auto& v : b.data) v = static_cast<std::uint8_t>(rng() % 256);
  return b;
}

void ours_box_convolve_3x31(benchmark::State& state) {
  auto a = noise();
  auto b = *ui::Bitmap::make(750, 1334);
  for (auto _ : state) {
    // The two bitmaps swap roles at each pass, so no third one is needed; an odd number of passes
    // leaves the result in b.
    ui::boxConvolve(a, b, 31);
    ui::boxConvolve(b, a, 31);
    ui::boxConvolve(a, b, 31);
    benchmark::DoNotOptimize(b.data.data());
  }
}

void ref_box_convolve_3x31(benchmark::State& state) {
  // scipy's time per run, measured inside python3 on the same bytes.
  const auto dir = std::filesystem::temp_directory_path() / "orv-bench-scipy";
  std::filesystem::create_directories(dir);
  const auto a = noise();
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before python3 opens it. The script below is written the same way.
  std::ofstream((dir / "a.raw").string(), std::ios::binary)
      .write(reinterpret_cast<const char*>(a.data.data()), static_cast<std::streamsize>(a.data.size()));
  // The script loads the array before starting its clock and prints the mean of five runs, so
  // interpreter start, imports and file reading are left out. The shape is rows, columns,
  // channels, and the last filter size of 1 keeps the four channels from mixing.
  std::ofstream((dir / "t.py").string())
      << "import numpy as np, time\nfrom scipy import ndimage\n"
         "a = np.fromfile('" << (dir / "a.raw").string() << "', dtype=np.uint8).reshape(1334, 750, 4)\n"
         "n = 5\nt = time.perf_counter()\n"
         "for _ in range(n):\n"
         "    b = ndimage.uniform_filter(a, size=(31, 31, 1), mode='nearest')\n"
         "    b = ndimage.uniform_filter(b, size=(31, 31, 1), mode='nearest')\n"
         "    b = ndimage.uniform_filter(b, size=(31, 31, 1), mode='nearest')\n"
         "print((time.perf_counter() - t) / n)\n";
  for (auto _ : state) {
    FILE* p = popen(("/usr/bin/python3 " + (dir / "t.py").string()).c_str(), "r");
    double seconds = 0;
    // A null pipe short-circuits the test, so fscanf never gets it. SkipWithError does not leave
    // the loop body: the pipe is still closed and a time of 0 is set.
    if (!p || std::fscanf(p, "%lf", &seconds) != 1) state.SkipWithError("python3 with scipy did not run");
    if (p) pclose(p);
    state.SetIterationTime(seconds);
  }
  std::filesystem::remove_all(dir);
}

// Makes texts of one to eight words, with a space before each word but the first. The 9 in the
// index is the length of the word array and must change with it; the fixed seed gives both
// measurers the same texts.
std::vector<std::string> labelTexts() {
  std::vector<std::string> out;
  const char* words[] = {"gateway", "sign", "in", "documents", "网关", "登录", "policy", "tunnel", "workspace"};
  std::mt19937 rng(9);
  for (int i = 0; i < 1000; ++i) {
    std::string t;
    const int n = 1 + static_cast<int>(rng() % 8);
    for (int k = 0; k < n; ++k) t += std::string(k ? " " : "") + words[rng() % 9];
    out.push_back(t);
  }
  return out;
}

// The measurer is built once, before the loop, so whatever it keeps between calls carries over
// from one iteration to the next.
template <class Measurer>
void measure(benchmark::State& state) {
  const auto texts = labelTexts();
  Measurer m;
  for (auto _ : state) {
    double sum = 0;
    for (const auto& t : texts) sum += m.size(t, ui::Font::systemFont(15), {200, 0}, ui::LineBreakMode::kWordWrap).height;
    benchmark::DoNotOptimize(sum);
  }
}

void ours_measure_1000_labels(benchmark::State& state) { measure<ui::PangoTextMeasurer>(state); }
void ref_measure_1000_labels(benchmark::State& state) { measure<ui::FixedTextMeasurer>(state); }

}  // namespace

BENCHMARK(ours_render_200_views)->Name("ours/render_200_views")->Unit(benchmark::kMillisecond);
BENCHMARK(ref_render_200_views)->Name("ref/render_200_views")->Unit(benchmark::kMillisecond);
BENCHMARK(ours_box_convolve_3x31)->Name("ours/box_convolve_3x31")->Unit(benchmark::kMillisecond);
// Manual time makes the benchmark use the seconds handed to SetIterationTime instead of the wall
// time of starting python3. Two iterations mean two processes, each averaging five runs.
BENCHMARK(ref_box_convolve_3x31)->Name("ref/box_convolve_3x31")->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(ours_measure_1000_labels)->Name("ours/measure_1000_labels")->Unit(benchmark::kMillisecond);
BENCHMARK(ref_measure_1000_labels)->Name("ref/measure_1000_labels")->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
