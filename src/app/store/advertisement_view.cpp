// Owner: main. The picture reads run on the background queue and hand
// their picture back to main.
#include "app/store/advertisement_view.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/kit/idiom.h"
#include "app/shell/hook_log.h"
#include "app/shell/ports.h"
#include "app/store/resource_keys.h"
#include "platform/bundle.h"
#include "platform/threads.h"
#include "platform/ui/image.h"
#include "platform/ui/window.h"
#include "platform/url_opener.h"

namespace orv::app {

namespace {

// Shows adverts in a carousel that moves on by itself, and opens an advert's link on a tap.
// Adverts come in through updateLocalDatas, which first settles their picture paths; the carousel
// then asks this class, as its data source and delegate, for counts, views and options. Pictures
// are read on the background queue and set on main, where the item view's showing() record tells
// whether a finished read still fits the view. timer_ drives the movement: 0 means stopped, and a
// drag stops and restarts it. setUp creates carousel_, so it must run before updateByNewDatas or
// advance.
constexpr int kMainEvent = 5;
constexpr double kTabletCornerRadius = 12;
constexpr ui::Size kTabletItemSize{406, 228};
constexpr double kTabletItemWidth = 290;
constexpr double kDecelerationRate = 0.5;

// The error_code overload does not throw: a path that cannot be examined counts as missing, like
// an absent one.
bool FileExists(const std::optional<std::string>& path) {
  std::error_code error;
  return path && std::filesystem::exists(*path, error);
}

// The picture of a file, decoded; null when it cannot be read or decoded.
std::shared_ptr<ui::Image> ReadPicture(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return nullptr;
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return bytes.empty() ? nullptr : ui::Image::withData(bytes);
}

}  // namespace

AdvertisementView::AdvertisementView(const ui::Rect& frame) : ui::View(frame) {}

AdvertisementView::~AdvertisementView() {
  if (timer_ != 0) platform::MainQueue::shared().cancel(timer_);
}

std::shared_ptr<AdvertisementView> AdvertisementView::initWithFrame(const ui::Rect& frame, Datas datas) {
  auto banner = ui::make<AdvertisementView>(frame);
  // The adverts go in first, since setUp hands the carousel a data source that reads
  // advertiseDatas_. This call does not touch carousel_, which does not exist yet.
  banner->updateLocalDatas(std::move(datas));
  banner->setUp();
  return banner;
}

double AdvertisementView::getAdvertisementHeight() {
  // Phones scale a height of 180 at a width of 320: a screen 400 wide gives 180 * 400 / 320 = 225.
  return isPad() ? 268 : 180 * ui::Screen::main().bounds().width() / 320;
}

void AdvertisementView::setUp() {
  const bool pad = isPad();
  bottomHeight_ = pad ? 33 : 27;
  const ui::Rect b = bounds();
  // Sizes and type are settled before the carousel gets its data source, because makeItemView
  // builds item views from itemSize_.
  if (pad) {
    carouselType_ = carousel::kCarouselTypeCoverFlow2;
    itemSize_ = kTabletItemSize;
    itemWidth_ = kTabletItemWidth;
  } else {
    carouselType_ = carousel::kCarouselTypeLinear;
    itemSize_ = {b.width(), getAdvertisementHeight()};
    itemWidth_ = b.width();
  }
  carousel_ = ui::make<CarouselView>(ui::Rect{{0, 0}, {b.width(), b.height()}});
  carousel_->setIdentifier("AdvertisementView.carousel");
  auto self = std::static_pointer_cast<AdvertisementView>(this->self());
  carousel_->setDataSource(self);
  carousel_->setDelegate(self);
  carousel_->setScrollEnabled(true);
  carousel_->decelerationRate = kDecelerationRate;
  carousel_->setType(carouselType_);
  carousel_->setAutoresizingMask(ui::kFlexibleWidth);
  addSubview(carousel_);
  startAnimation();
}

void AdvertisementView::updateByNewDatas(Datas datas) {
  updateLocalDatas(std::move(datas));
  carousel_->reloadData();
}

void AdvertisementView::updateLocalDatas(Datas datas) {
  const auto& bundle = platform::Bundle::main();
  for (std::size_t i = 0; i < datas.size(); ++i) {
    Advertisement& adv = *datas[i];
    // A picture is sought in three steps: the file at imagePath, a bundle resource of the same
    // file name, then the poster for position i. A missing .../adv/a.png is thus looked up in the
    // bundle as a.png. If all three fail, the path stays unchanged.
    if (FileExists(adv.imagePath)) continue;
    ORV_NATIVE_LOG(kMainEvent, "updateLocalDatas imagePath not exists,find in local");
    if (adv.imagePath) {
      const std::string name = std::filesystem::path(*adv.imagePath).filename().string();
      if (auto found = name.empty() ? std::nullopt : bundle.pathForResource(name, "")) {
        adv.imagePath = *found;
        continue;
      }
    }
    ORV_NATIVE_LOG(kMainEvent, "updateLocalDatas imagePath not exists local replace newImage");
    if (auto poster = bundle.pathForResource(advertisementPosterName(i), "")) adv.imagePath = *poster;
  }
  advertiseDatas_ = std::move(datas);
  platform::Value::Array texts;
  for (const auto& adv : advertiseDatas_) texts.emplace_back(std::static_pointer_cast<platform::Value::Object>(adv));
  ORV_NATIVE_LOG(kMainEvent, "updateLocalDatas_advertiseDatas:%s", platform::Value(texts).description().c_str());
}

void AdvertisementView::startAnimation() {
  // One timer at most: a second one would move the carousel twice per interval.
  if (timer_ != 0) return;
  // The timer holds the banner weakly; a strong pointer would keep the banner alive through its
  // own timer, and the destructor that cancels it would not run.
  std::weak_ptr<ui::View> weak = self();
  timer_ = platform::MainQueue::shared().addTimer(
      ui::uiSeconds(kAdvanceSeconds), true,
      [weak] {
        if (auto banner = std::static_pointer_cast<AdvertisementView>(weak.lock())) banner->advance();
      },
      this, "advert advance");
}

void AdvertisementView::stopAnimation() {
  if (timer_ != 0) platform::MainQueue::shared().cancel(timer_);
  // Without this reset startAnimation would take the cancelled timer for a running one and return.
  timer_ = 0;
}

void AdvertisementView::advance() {
  const long next = carousel_->currentItemIndex() + 1;
  // With 3 adverts, index 2 gives a next of 3, which is not below 3, so the carousel returns to 0.
  carousel_->scrollToItemAtIndex(next < static_cast<long>(advertiseDatas_.size()) ? next : 0, true);
}

long AdvertisementView::numberOfItemsInCarousel(CarouselView&) { return static_cast<long>(advertiseDatas_.size()); }

std::shared_ptr<AdvertisementItemView> AdvertisementView::makeItemView(std::shared_ptr<ui::View> reuse) const {
  // A null view or one of another class fails the cast and a new one is made. A recycled view
  // comes back as it is, so the callers set its identifier again.
  if (auto view = std::dynamic_pointer_cast<AdvertisementItemView>(reuse)) return view;
  auto view = ui::make<AdvertisementItemView>(ui::Rect{{0, 0}, itemSize_});
  view->setAutoresizingMask(ui::kFlexibleWidth | ui::kFlexibleHeight);
  if (isPad()) view->layer().cornerRadius = kTabletCornerRadius;
  return view;
}

std::shared_ptr<ui::View> AdvertisementView::viewForItemAtIndex(CarouselView&, long index,
                                                                std::shared_ptr<ui::View> reuse) {
  auto view = makeItemView(std::move(reuse));
  view->setIdentifier("AdvertisementView.item[" + std::to_string(index) + "]");
  if (index < 0 || index >= static_cast<long>(advertiseDatas_.size())) return view;
  // Index and path are copied on main, so the background read does not touch advertiseDatas_,
  // which may be replaced meanwhile.
  const AdvertisementItemView::Showing showing{index, advertiseDatas_[index]->imagePath.value_or("")};
  view->setShowing(showing);
  std::weak_ptr<ui::View> weak = view;
  platform::MainQueue* main = &platform::MainQueue::shared();
  platform::BackgroundQueue::global().dispatch([weak, showing, main] {
    auto picture = ReadPicture(showing.path);
    main->post([weak, showing, picture] {
      auto view = std::static_pointer_cast<AdvertisementItemView>(weak.lock());
      // A recycled view shows another advert now: this read is stale.
      if (!view || view->showing() != showing) return;
      // A null picture from an unreadable file is set too, so a recycled view does not keep the
      // previous advert's picture.
      view->setImage(picture);
    });
  });
  return view;
}

std::shared_ptr<ui::View> AdvertisementView::placeholderViewAtIndex(CarouselView&, long index,
                                                                    std::shared_ptr<ui::View> reuse) {
  auto view = makeItemView(std::move(reuse));
  view->setIdentifier("AdvertisementView.placeholder[" + std::to_string(index) + "]");
  // Clearing the record makes a read still under way for this recycled view fail its comparison,
  // so it cannot replace the placeholder's content.
  view->setShowing(std::nullopt);
  if (index > 0 && index < static_cast<long>(advertiseDatas_.size())) {
    const auto& path = advertiseDatas_[index]->imagePath;
    view->setImage(path ? ui::Image::fromFile(*path) : nullptr);
  } else {
    view->setImage(nullptr);
    view->setBackgroundColor(ui::Color::lightGray());
  }
  return view;
}

// Without the stop, a tick could scroll the carousel under the user's finger. The restart after
// the drag begins a new full interval.
void AdvertisementView::carouselWillBeginDragging(CarouselView&) { stopAnimation(); }

void AdvertisementView::carouselDidEndDragging(CarouselView&, bool) { startAnimation(); }

void AdvertisementView::didSelectItemAtIndex(CarouselView&, long index) {
  if (index < 0 || index >= static_cast<long>(advertiseDatas_.size())) return;
  const auto adv = advertiseDatas_[index];
  if (!adv->url || adv->url->empty()) return;
  const std::string url = *adv->url;
  // Other open types do nothing, and a link the system cannot open is dropped without a message.
  if (adv->openType == kAdvertisementOpenBySystem) {
    auto& opener = platform::UrlOpener::shared();
    if (opener.canOpenURL(url)) opener.openURL(url);
  } else if (adv->openType == kAdvertisementOpenAsWebApp) {
    shell::ports::notices()->showWebAppByUrl(url, url, true);
  }
}

double AdvertisementView::valueForOption(CarouselView&, carousel::CarouselOption option, double withDefault) {
  switch (option) {
    case carousel::kCarouselOptionWrap:
      return 1;
    case carousel::kCarouselOptionSpacing:
      return 1.0;
  }
  // Options not named above keep the value the carousel passed in.
  return withDefault;
}

}  // namespace orv::app
