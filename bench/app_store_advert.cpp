// The advert banner's carousel while a finger swipes: 600 drag steps of a
// sixtieth of an item each across a ten-advert strip on a phone (each step
// places the visible items; a step that crosses into a new item also
// recycles the one leaving and loads the one arriving), against setting
// the frames and transforms of the same number of views directly, with
// nothing loaded or recycled. The banner's picture reads run off main and
// are left out: its item views here are plain picture views.
#include <benchmark/benchmark.h>

#include <memory>

#include "app/kit/carousel_view.h"
#include "platform/ui/label.h"
#include "platform/ui/view.h"
#include "support/ui_runtime.h"

namespace {

namespace ui = orv::platform::ui;
using orv::app::CarouselView;
using orv::bench::BenchRuntime;

constexpr int kAdverts = 10;
constexpr int kSteps = 600;
constexpr double kWidth = 375;
constexpr double kHeight = 210.9375;

class Adverts : public orv::app::CarouselDataSource, public orv::app::CarouselDelegate {
 public:
  long numberOfItemsInCarousel(CarouselView&) override { return kAdverts; }
  std::shared_ptr<ui::View> viewForItemAtIndex(CarouselView&, long, std::shared_ptr<ui::View> view) override {
    if (!view) view = ui::make<ui::ImageView>(ui::Rect{0, 0, kWidth, kHeight});
    return view;
  }
  long numberOfPlaceholdersInCarousel(CarouselView&) override { return 2; }
  double carouselItemWidth(CarouselView&) override { return kWidth; }
  double valueForOption(CarouselView&, orv::app::carousel::CarouselOption option, double withDefault) override {
    return option == orv::app::carousel::kCarouselOptionWrap ? 1 : withDefault;
  }
};

void OursCarouselSteps(benchmark::State& state) {
  BenchRuntime rt;
  auto adverts = std::make_shared<Adverts>();
  auto carousel = ui::make<CarouselView>(ui::Rect{0, 0, kWidth, kHeight});
  carousel->setDataSource(adverts);
  carousel->setDelegate(adverts);
  carousel->reloadData();
  for (auto _ : state) {
    for (int i = 1; i <= kSteps; ++i) carousel->setScrollOffset(i / 60.0);
    carousel->setScrollOffset(0);
  }
  benchmark::DoNotOptimize(carousel->heldItemViews());
  carousel.reset();
  rt.runtime().mainQueue().runUntilIdle();
}

// Two views (as many as the strip shows between items) moved by hand.
void RefDirectFrames(benchmark::State& state) {
  BenchRuntime rt;
  auto root = ui::make<ui::View>(ui::Rect{0, 0, kWidth, kHeight});
  std::shared_ptr<ui::View> views[2];
  for (auto& v : views) {
    v = ui::make<ui::View>(ui::Rect{0, 0, kWidth, kHeight});
    v->addSubview(ui::make<ui::ImageView>(ui::Rect{0, 0, kWidth, kHeight}));
    root->addSubview(v);
  }
  for (auto _ : state) {
    for (int i = 1; i <= kSteps; ++i) {
      const double x = -kWidth * (i % 60) / 60.0;
      for (int k = 0; k < 2; ++k) {
        views[k]->setTransform(ui::Affine::scale(1, 1));
        views[k]->setCenter({kWidth / 2 + x + k * kWidth, kHeight / 2});
      }
    }
  }
  benchmark::DoNotOptimize(views[0]->center().x);
}

}  // namespace

BENCHMARK(OursCarouselSteps)->Name("ours/store_advert_carousel_600_steps")->Unit(benchmark::kMicrosecond);
BENCHMARK(RefDirectFrames)->Name("ref/store_advert_carousel_600_steps")->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
