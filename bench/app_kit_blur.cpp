// The shell's background blur: a 375 × 667 window image at scale 2 through
// the kit's recipe (radius 4, saturation 1.2, clear tint), beside the three
// box convolutions of the same bitmap alone. The ratio is the recipe's own
// cost: drawing the receiver in and out, the colour matrix and the tint.
#include <benchmark/benchmark.h>

#include "app/kit/view_extensions.h"
#include "platform/ui/draw/bitmap.h"
#include "platform/ui/image.h"
#include "support/random_bitmap.h"

namespace {

namespace ui = orv::platform::ui;

ui::Bitmap Window() { return orv::bench::RandomOpaqueBitmap(750, 1334); }

void OursBlur(benchmark::State& state) {
  auto image = ui::Image::withBitmap(Window(), 2);
  for (auto _ : state) {
    auto out = orv::app::ImageAddition::applyBlurWithRadius(*image, 4, ui::Color::clear(), 1.2, nullptr);
    benchmark::DoNotOptimize(out);
  }
}

void RefBoxPasses(benchmark::State& state) {
  ui::Bitmap a = Window();
  ui::Bitmap b = *ui::Bitmap::make(a.width, a.height);
  const int n = orv::app::ImageAddition::boxSizeForRadius(4 * 2);
  for (auto _ : state) {
    ui::boxConvolve(a, b, n);
    ui::boxConvolve(b, a, n);
    ui::boxConvolve(a, b, n);
    benchmark::DoNotOptimize(b.data.data());
  }
}

BENCHMARK(OursBlur)->Name("ours/kit_blur_375x667_at_2")->Unit(benchmark::kMillisecond);
BENCHMARK(RefBoxPasses)->Name("ref/kit_blur_375x667_at_2")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
