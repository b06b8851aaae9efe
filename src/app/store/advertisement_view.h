// The workspace home's advert banner: a carousel of the adverts' pictures
// that a finger swipes, that advances by itself every 5 seconds (the last
// picture followed by the first), and that opens an advert's link when
// tapped: with the system, or as a web app through the shell's Notices
// port.
//
// Pictures: a missing file is replaced by the bundle picture of the same
// name, else by the poster of the advert's position ("poster1.jpg" to
// "poster3.jpg"). An item's picture is read and decoded on the background
// queue and set on main; each item view remembers the advert (index and
// path) of its latest request, and a read that completes for an advert the
// view no longer shows is dropped, so a recycled view never shows another
// advert's picture.
//
// The advance timer holds the banner weakly and ends with it.
//
// Owner: main; only the picture reads run on the background queue.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/kit/carousel_view.h"
#include "app/store/advertisement.h"
#include "platform/main_queue.h"
#include "platform/ui/label.h"

namespace orv::app {

// The banner's item and placeholder view: a picture, and the advert its
// latest read is for.
class AdvertisementItemView : public ui::ImageView {
 public:
  using ui::ImageView::ImageView;
  struct Showing {
    long index = -1;
    std::string path;
    bool operator==(const Showing&) const = default;
  };
  const std::optional<Showing>& showing() const { return showing_; }
  void setShowing(std::optional<Showing> s) { showing_ = std::move(s); }

 private:
  std::optional<Showing> showing_;
};

class AdvertisementView : public ui::View, public CarouselDataSource, public CarouselDelegate {
 public:
  using Datas = std::vector<std::shared_ptr<Advertisement>>;

  // The advance's period.
  static constexpr double kAdvanceSeconds = 5;

  explicit AdvertisementView(const ui::Rect& frame);
  ~AdvertisementView() override;

  // The banner at `frame`: the pictures checked, the carousel set up for the
  // device and the advance started.
  static std::shared_ptr<AdvertisementView> initWithFrame(const ui::Rect& frame, Datas datas);
  // The banner's height: 268 on a tablet, else 180 × the screen's width / 320.
  static double getAdvertisementHeight();

  // The pictures checked, then the carousel reloaded.
  void updateByNewDatas(Datas datas);
  // The picture check: each missing picture replaced; the list kept.
  void updateLocalDatas(Datas datas);
  // A repeating 5-second timer on main, unless one runs.
  void startAnimation();
  void stopAnimation();
  bool isAnimating() const { return timer_ != 0; }

  const Datas& advertiseDatas() const { return advertiseDatas_; }
  const std::shared_ptr<CarouselView>& carousel() const { return carousel_; }
  int carouselType() const { return carouselType_; }
  ui::Size itemSize() const { return itemSize_; }
  double itemWidth() const { return itemWidth_; }
  // Kept for the home; the banner's layout does not use it.
  double bottomHeight() const { return bottomHeight_; }
  void setBottomHeight(double h) { bottomHeight_ = h; }

  // The carousel's data source.
  long numberOfItemsInCarousel(CarouselView&) override;
  std::shared_ptr<ui::View> viewForItemAtIndex(CarouselView&, long index, std::shared_ptr<ui::View> view) override;
  long numberOfPlaceholdersInCarousel(CarouselView&) override { return 2; }
  std::shared_ptr<ui::View> placeholderViewAtIndex(CarouselView&, long index, std::shared_ptr<ui::View> view) override;
  // The carousel's delegate.
  double carouselItemWidth(CarouselView&) override { return itemWidth_; }
  void carouselWillBeginDragging(CarouselView&) override;
  void carouselDidEndDragging(CarouselView&, bool willDecelerate) override;
  void didSelectItemAtIndex(CarouselView&, long index) override;
  double valueForOption(CarouselView&, carousel::CarouselOption option, double withDefault) override;

 private:
  void setUp();
  // The next advert, or the first after the last.
  void advance();
  std::shared_ptr<AdvertisementItemView> makeItemView(std::shared_ptr<ui::View> reuse) const;

  Datas advertiseDatas_;
  std::shared_ptr<CarouselView> carousel_;
  platform::TimerId timer_ = 0;
  int carouselType_ = carousel::kCarouselTypeLinear;
  ui::Size itemSize_;
  double itemWidth_ = 0;
  double bottomHeight_ = 0;
};

}  // namespace orv::app
