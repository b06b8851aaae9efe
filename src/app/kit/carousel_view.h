// The carousel: a horizontal strip of item views, one in the middle, that a
// finger drags (resting on an item when released, gliding at the
// deceleration rate after a fling), that scrolls to an item on request (the
// short way round when it wraps) and reports a tap on an item. Its data
// source gives the items and the two placeholder slots (0 before the first
// item, 1 after the last, shown beside the ends of a strip that does not
// wrap); its delegate gives the item width and the options and hears drags
// and taps. Placement is carousel_geometry's.
//
// Views are loaded as their slots come into view and recycled: a slot that
// leaves the view gives its item view back to a pool of at most two, which
// the next slot to load is offered as its reusing view.
//
// Owner: main. Data source and delegate are held weakly; motion runs in
// 1/60 s frames on the main queue's clock and ends with the carousel.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "app/kit/carousel_geometry.h"
#include "platform/main_queue.h"
#include "platform/ui/gesture.h"
#include "platform/ui/view.h"

namespace orv::app {

namespace ui = platform::ui;

class CarouselView;

class CarouselDataSource {
 public:
  virtual ~CarouselDataSource() = default;
  virtual long numberOfItemsInCarousel(CarouselView& carousel) = 0;
  // The view of item `index`; `view` is a recycled one to fill, or null.
  virtual std::shared_ptr<ui::View> viewForItemAtIndex(CarouselView& carousel, long index,
                                                       std::shared_ptr<ui::View> view) = 0;
  virtual long numberOfPlaceholdersInCarousel(CarouselView&) { return 0; }
  virtual std::shared_ptr<ui::View> placeholderViewAtIndex(CarouselView&, long /*index*/,
                                                           std::shared_ptr<ui::View> view) {
    return view;
  }
};

class CarouselDelegate {
 public:
  virtual ~CarouselDelegate() = default;
  // The step between items; 0: the carousel's width.
  virtual double carouselItemWidth(CarouselView&) { return 0; }
  virtual void carouselWillBeginDragging(CarouselView&) {}
  virtual void carouselDidEndDragging(CarouselView&, bool /*willDecelerate*/) {}
  virtual void didSelectItemAtIndex(CarouselView&, long /*index*/) {}
  virtual double valueForOption(CarouselView&, carousel::CarouselOption, double withDefault) { return withDefault; }
};

class CarouselView : public ui::View {
 public:
  // The duration of an animated scroll to an item.
  static constexpr double kScrollDuration = 0.4;

  explicit CarouselView(const ui::Rect& frame);
  ~CarouselView() override;

  // Setting either loads the carousel afresh at the next layout pass.
  void setDataSource(std::weak_ptr<CarouselDataSource> d);
  void setDelegate(std::weak_ptr<CarouselDelegate> d);

  int type() const { return type_; }
  void setType(int type);
  bool isScrollEnabled() const { return scrollEnabled_; }
  void setScrollEnabled(bool e);
  // The share of its speed a released strip keeps per second.
  double decelerationRate = 0.95;

  // Asks the data source and the delegate again and loads the visible
  // slots afresh.
  void reloadData();
  long numberOfItems() const { return strip_.count; }
  long currentItemIndex() const { return carousel::currentItemIndex(strip_, offset_); }
  void scrollToItemAtIndex(long index, bool animated);
  // In items; the middle item's index at rest. Setting it places the
  // strip there at once (a drag's step).
  double scrollOffset() const { return offset_; }
  void setScrollOffset(double offset);
  double itemWidth() const { return strip_.itemWidth; }
  bool isDragging() const { return dragging_; }
  bool isScrolling() const { return motion_.has_value(); }

  // The loaded item view of `index`, else null; the loaded item indexes
  // (front-most last); the views the carousel holds, loaded or pooled.
  std::shared_ptr<ui::View> itemViewAtIndex(long index) const;
  std::vector<long> indexesForVisibleItems() const;
  std::shared_ptr<ui::View> placeholderViewAtSlot(int slot) const;
  std::size_t heldItemViews() const;

  void layoutSubviews() override;

 private:
  struct Loaded {
    std::shared_ptr<ui::View> container;
    std::shared_ptr<ui::View> view;
  };
  struct Motion {
    double from = 0;
    double to = 0;
    double duration = 0;
    double elapsed = 0;
    bool easeOut = false;  // a glide; else ease in and out
  };

  std::shared_ptr<CarouselDataSource> source() const { return dataSource_.lock(); }
  std::shared_ptr<CarouselDelegate> del() const { return delegate_.lock(); }
  // Loads, places and recycles the slots for the current offset.
  void layOutItems();
  Loaded load(const carousel::Slot& slot);
  void recycle(bool placeholder, Loaded loaded);
  void handlePan(ui::PanGestureRecognizer& pan);
  void handleTap(ui::GestureRecognizer& tap);
  void animateTo(double target, double duration, bool easeOut);
  void stepFrame();
  void stopMotion();

  std::weak_ptr<CarouselDataSource> dataSource_;
  std::weak_ptr<CarouselDelegate> delegate_;
  int type_ = carousel::kCarouselTypeLinear;
  bool scrollEnabled_ = true;
  carousel::Strip strip_;
  int placeholders_ = 0;
  double offset_ = 0;
  bool needsReload_ = false;
  // The widest item view loaded (the step before any): how far a slot
  // reaches when its visibility is decided.
  double viewWidth_ = 0;
  // The loaded slots in their order on screen, front-most last (taps).
  std::vector<carousel::Slot> order_;
  std::map<long, Loaded> items_;
  std::map<long, Loaded> placeholderSlots_;
  std::vector<std::shared_ptr<ui::View>> itemPool_, placeholderPool_;
  std::shared_ptr<ui::PanGestureRecognizer> pan_;
  std::shared_ptr<ui::TapGestureRecognizer> tap_;
  std::shared_ptr<int> gestureOwner_ = std::make_shared<int>(0);
  bool dragging_ = false;
  double dragStart_ = 0;
  std::optional<Motion> motion_;
  platform::TimerId timer_ = 0;
};

}  // namespace orv::app
