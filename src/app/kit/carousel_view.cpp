// Owner: main. Loading, placing and recycling the slots; drags, taps and
// motion in frames on the clock.
#include "app/kit/carousel_view.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/ui_context.h"

namespace orv::app {

namespace {
constexpr double kFrame = 1.0 / 60;
constexpr std::size_t kPoolSize = 2;
}  // namespace

CarouselView::CarouselView(const ui::Rect& frame)
    : ui::View(frame),
      pan_(std::make_shared<ui::PanGestureRecognizer>()),
      tap_(std::make_shared<ui::TapGestureRecognizer>()) {
  setClipsToBounds(true);
  addGestureRecognizer(pan_);
  addGestureRecognizer(tap_);
  pan_->addTarget(gestureOwner_, [this](ui::GestureRecognizer&) { handlePan(*pan_); });
  tap_->addTarget(gestureOwner_, [this](ui::GestureRecognizer& g) { handleTap(g); });
}

// The frame timer's callback holds a raw this, so it must be cancelled here. A motion cut short
// still owes the endPending that matches animateTo's beginPending.
CarouselView::~CarouselView() {
  if (timer_ != 0) ui::UiContext::current().main().cancel(timer_);
  if (motion_) ui::UiContext::current().endPending();
}

// The reload waits for the layout pass, so setting the data source and the delegate one after the
// other costs one reload, made with both in place.
void CarouselView::setDataSource(std::weak_ptr<CarouselDataSource> d) {
  dataSource_ = std::move(d);
  needsReload_ = true;
  setNeedsLayout();
}

void CarouselView::setDelegate(std::weak_ptr<CarouselDelegate> d) {
  delegate_ = std::move(d);
  needsReload_ = true;
  setNeedsLayout();
}

// Kept in type_ as well as in strip_, because reloadData builds a new Strip and takes the type
// from type_.
void CarouselView::setType(int type) {
  type_ = type;
  strip_.type = type;
  layOutItems();
}

void CarouselView::setScrollEnabled(bool e) {
  scrollEnabled_ = e;
  pan_->setEnabled(e);
}

void CarouselView::layoutSubviews() {
  if (needsReload_) return reloadData();
  layOutItems();
}

void CarouselView::reloadData() {
  // Cleared before the data source and delegate are asked, so a setDataSource or setDelegate made
  // from inside their answers stays pending for the next layout pass.
  needsReload_ = false;
  auto keep = self();
  // The old views go through the pools first, so up to two of each kind are offered again to the
  // loads at the end of this reload.
  for (auto& [index, loaded] : items_) recycle(false, std::move(loaded));
  for (auto& [slot, loaded] : placeholderSlots_) recycle(true, std::move(loaded));
  items_.clear();
  placeholderSlots_.clear();
  order_.clear();
  auto src = source();
  auto d = del();
  carousel::Strip s;
  s.type = type_;
  s.count = src ? static_cast<int>(std::max(0L, src->numberOfItemsInCarousel(*this))) : 0;
  placeholders_ = src ? static_cast<int>(std::max(0L, src->numberOfPlaceholdersInCarousel(*this))) : 0;
  s.itemWidth = d ? d->carouselItemWidth(*this) : 0;
  if (s.itemWidth <= 0) s.itemWidth = bounds().width();
  s.wrap = d && d->valueForOption(*this, carousel::kCarouselOptionWrap, 0) != 0;
  s.spacing = d ? d->valueForOption(*this, carousel::kCarouselOptionSpacing, 1) : 1;
  strip_ = s;
  viewWidth_ = 0;
  // A running motion keeps its from and to in unwrapped offsets, so the offset is left alone until
  // stepFrame normalises it at the end.
  if (!motion_) offset_ = carousel::normalizedOffset(strip_, offset_);
  layOutItems();
}

void CarouselView::scrollToItemAtIndex(long index, bool animated) {
  // With 5 wrapping items at offset 4, a scroll to item 0 gets target 5: the strip moves one step
  // on instead of four back, and 5 becomes 0 when the motion ends.
  const double target = carousel::scrollTarget(strip_, offset_, static_cast<int>(index));
  if (animated && std::fabs(target - offset_) > 1e-9) return animateTo(target, kScrollDuration, false);
  stopMotion();
  setScrollOffset(carousel::normalizedOffset(strip_, target));
}

std::shared_ptr<ui::View> CarouselView::itemViewAtIndex(long index) const {
  auto it = items_.find(index);
  return it == items_.end() ? nullptr : it->second.view;
}

std::vector<long> CarouselView::indexesForVisibleItems() const {
  std::vector<long> out;
  for (const auto& slot : order_) {
    if (!slot.placeholder) out.push_back(slot.index);
  }
  return out;
}

std::shared_ptr<ui::View> CarouselView::placeholderViewAtSlot(int slot) const {
  auto it = placeholderSlots_.find(slot);
  return it == placeholderSlots_.end() ? nullptr : it->second.view;
}

std::size_t CarouselView::heldItemViews() const { return items_.size() + itemPool_.size(); }

void CarouselView::setScrollOffset(double offset) {
  offset_ = offset;
  layOutItems();
}

// Slots that went out of view are recycled before new ones are loaded, so a view freed in this
// pass can be reused in the same pass. Loading may widen viewWidth_, which counts from the next
// pass on, since the slots were already chosen with the old reach.
void CarouselView::layOutItems() {
  const ui::Size size = bounds().size;
  const double reach = viewWidth_ > 0 ? viewWidth_ : strip_.step();
  const auto slots = carousel::visibleSlots(strip_, offset_, size.width, reach, placeholders_);
  auto shown = [&](bool placeholder, long index) {
    return std::any_of(slots.begin(), slots.end(),
                       [&](const carousel::Slot& s) { return s.placeholder == placeholder && s.index == index; });
  };
  for (auto it = items_.begin(); it != items_.end();) {
    if (shown(false, it->first)) {
      ++it;
      continue;
    }
    recycle(false, std::move(it->second));
    it = items_.erase(it);
  }
  for (auto it = placeholderSlots_.begin(); it != placeholderSlots_.end();) {
    if (shown(true, it->first)) {
      ++it;
      continue;
    }
    recycle(true, std::move(it->second));
    it = placeholderSlots_.erase(it);
  }
  for (const auto& slot : slots) {
    auto& table = slot.placeholder ? placeholderSlots_ : items_;
    if (table.count(slot.index) == 0) {
      Loaded loaded = load(slot);
      if (!loaded.container) continue;
      // A data source that reloaded from inside its answer made this pass stale.
      if (table.count(slot.index) != 0) continue;
      table.emplace(slot.index, std::move(loaded));
    }
    const auto& container = table.at(slot.index).container;
    const carousel::Placement p = carousel::place(strip_, slot.position);
    container->setTransform(ui::Affine::scale(p.scaleX, p.scaleY));
    container->setCenter({size.width / 2 + p.x, size.height / 2});
    // The slots come back to front, so raising each in turn leaves the front-most on top.
    bringSubviewToFront(container);
  }
  order_ = slots;
}

// The recycled view leaves the pool before the data source is asked, so no second slot can be
// offered it. If the source answers with another view, the offered one is not put back. A null
// answer becomes a blank view one step wide, so the slot still counts as loaded and is not asked
// for again on every pass.
CarouselView::Loaded CarouselView::load(const carousel::Slot& slot) {
  auto src = source();
  if (!src) return {};
  auto& pool = slot.placeholder ? placeholderPool_ : itemPool_;
  std::shared_ptr<ui::View> reuse;
  if (!pool.empty()) {
    reuse = pool.back();
    pool.pop_back();
  }
  auto view = slot.placeholder ? src->placeholderViewAtIndex(*this, slot.index, reuse)
                               : src->viewForItemAtIndex(*this, slot.index, reuse);
  const ui::Size size = bounds().size;
  if (!view) view = ui::make<ui::View>(ui::Rect{{0, 0}, {strip_.step(), size.height}});
  Loaded loaded;
  loaded.view = view;
  const ui::Rect frame = view->frame();
  // The container carries the scale and the centre, so the item view itself keeps its natural size
  // for when it is reused. Only the size of its frame is used; its origin is reset to 0.
  loaded.container = ui::make<ui::View>(ui::Rect{{0, 0}, frame.size});
  view->setFrame({{0, 0}, frame.size});
  loaded.container->addSubview(view);
  addSubview(loaded.container);
  viewWidth_ = std::max(viewWidth_, frame.width());
  return loaded;
}

void CarouselView::recycle(bool placeholder, Loaded loaded) {
  if (loaded.container) loaded.container->removeFromSuperview();
  if (!loaded.view) return;
  loaded.view->removeFromSuperview();
  auto& pool = placeholder ? placeholderPool_ : itemPool_;
  if (pool.size() < kPoolSize) pool.push_back(std::move(loaded.view));
}

void CarouselView::handlePan(ui::PanGestureRecognizer& pan) {
  auto keep = self();
  const double step = strip_.step();
  switch (pan.state()) {
    // Starting a drag stops any motion and then falls through, so the first translation is applied
    // at once. Later changes are measured from dragStart_, not added up.
    case ui::GestureState::kBegan:
      stopMotion();
      dragging_ = true;
      dragStart_ = offset_;
      if (auto d = del()) d->carouselWillBeginDragging(*this);
      [[fallthrough]];
    case ui::GestureState::kChanged: {
      if (step <= 0) return;
      // A finger moving left raises the offset: 60 points left at a step of 120 adds 0.5 items.
      double o = dragStart_ - pan.translationInView(this).x / step;
      // The inner max keeps the upper bound at 0 for an empty strip, where count - 1 would be -1
      // and std::clamp needs its low bound not above its high one.
      if (!strip_.wraps()) o = std::clamp(o, 0.0, std::max(0.0, strip_.count - 1.0));
      setScrollOffset(o);
      return;
    }
    case ui::GestureState::kEnded:
    case ui::GestureState::kCancelled: {
      dragging_ = false;
      const double velocity = step > 0 ? -pan.velocityInView(this).x / step : 0;
      const double target = carousel::glideTarget(strip_, offset_, velocity, decelerationRate);
      const double distance = std::fabs(target - offset_);
      const bool decelerate = distance > 1e-9;
      if (auto d = del()) d->carouselDidEndDragging(*this, decelerate);
      if (!decelerate) return;
      // The glide starts at the finger's speed where it can.
      const double speed = std::fabs(velocity);
      // A quadratic ease-out starts at 2 * distance / duration, so this duration matches the
      // finger's speed: a strip end 1 item away, approached at 4 items per second, gives 0.5 s.
      // Outside 0.25 to 1 s the limits win over the match.
      const double duration = speed > 0.01 ? std::clamp(2 * distance / speed, 0.25, 1.0) : 0.25;
      animateTo(target, duration, true);
      return;
    }
    default:
      return;
  }
}

void CarouselView::handleTap(ui::GestureRecognizer& tap) {
  if (tap.state() != ui::kGestureRecognized) return;
  auto keep = self();
  const ui::Point at = tap.locationInView(this);
  // Searched from the front, so where items overlap the one on top gets the tap. A placeholder on
  // top ends the search without reporting anything.
  for (auto it = order_.rbegin(); it != order_.rend(); ++it) {
    const auto& table = it->placeholder ? placeholderSlots_ : items_;
    auto found = table.find(it->index);
    if (found == table.end() || !found->second.container->frame().contains(at)) continue;
    if (it->placeholder) return;
    if (auto d = del()) d->didSelectItemAtIndex(*this, it->index);
    return;
  }
}

void CarouselView::animateTo(double target, double duration, bool easeOut) {
  // A motion that replaces a running one takes over its pending mark and its timer, so there is
  // one beginPending for each endPending.
  if (!motion_) ui::UiContext::current().beginPending();
  motion_ = Motion{offset_, target, duration, 0, easeOut};
  if (timer_ == 0) {
    timer_ = ui::UiContext::current().main().postAfter(
        ui::uiSeconds(kFrame), [this] { stepFrame(); }, this, "carousel frame");
  }
}

void CarouselView::stepFrame() {
  // This timer has fired; clearing its id keeps stopMotion and the destructor from cancelling a
  // spent one.
  timer_ = 0;
  if (!motion_) return;
  auto keep = self();
  Motion& m = *motion_;
  m.elapsed += kFrame;
  const double u = std::min(1.0, m.elapsed / m.duration);
  const double e = m.easeOut ? 1 - (1 - u) * (1 - u) : (u < 0.5 ? 2 * u * u : 1 - std::pow(-2 * u + 2, 2) / 2);
  // The tolerance absorbs rounding in the summed frame times: 24 frames of 1/60 s may add up to
  // slightly less than 0.4 s.
  const bool last = u >= 1 - 1e-9;
  // Copied because setScrollOffset can run data source code that resets motion_, after which m
  // must not be read.
  const double to = m.to;
  setScrollOffset(last ? to : m.from + (to - m.from) * e);
  if (!motion_) return;  // a data source stopped it
  if (!last) {
    timer_ = ui::UiContext::current().main().postAfter(
        ui::uiSeconds(kFrame), [this] { stepFrame(); }, this, "carousel frame");
    return;
  }
  // The motion is closed before the last placement, so isScrolling is already false for a data
  // source asked during it.
  motion_.reset();
  ui::UiContext::current().endPending();
  setScrollOffset(carousel::normalizedOffset(strip_, to));
}

void CarouselView::stopMotion() {
  if (timer_ != 0) ui::UiContext::current().main().cancel(timer_);
  timer_ = 0;
  if (motion_) {
    motion_.reset();
    ui::UiContext::current().endPending();
  }
}

}  // namespace orv::app
