// The carousel: its placement arithmetic as tables, then the view through
// the driver on the virtual clock (drags resting on an item and wrapping,
// the short way round, recycling, taps, placeholder slots).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "app/kit/carousel_geometry.h"
#include "app/kit/carousel_view.h"
#include "platform/ui/window.h"
#include "support/kit_fixture.h"

namespace orv::app::test {
namespace {

using namespace orv::app::carousel;
using platform::testing::Query;

// The fields are type, item count, wrapping, item width and a spacing factor. The factor
// multiplies the width, so 1 puts neighbours exactly one width apart.
Strip Linear(int count, bool wrap, double width = 320) { return {kCarouselTypeLinear, count, wrap, width, 1}; }
Strip CoverFlow(int count, bool wrap) { return {kCarouselTypeCoverFlow2, count, wrap, 290, 1}; }

TEST(CarouselGeometry, PlacementInBothArrangements) {
  struct Case {
    Strip strip;
    double position;
    Placement want;
  };
  // Sizes of a fully turned item: the set-back shrinks both directions, and the tilt narrows the
  // width further by its cosine. Position 2 expects the same scales as position 1, so the turn
  // stops growing one item away from the middle.
  const double turned = std::cos(kCoverFlowTilt) * kCoverFlowSetBack;
  // Half an item from the middle only half the tilt applies, and the height is expected at 0.9.
  const double half = std::cos(kCoverFlowTilt / 2) * 0.9;
  // x is position times width times spacing, so position 1 with width 320 and spacing 1.5 gives
  // 480. Linear items keep full size and depth 0. In cover flow the depth is minus the distance
  // from the middle, so both sides fall behind the centre alike.
  const Case cases[] = {
      {Linear(3, true), 0, {0, 1, 1, 0}},
      {Linear(3, true), -1, {-320, 1, 1, 0}},
      {Linear(3, true), 0.5, {160, 1, 1, 0}},
      {{kCarouselTypeLinear, 3, true, 320, 1.5}, 1, {480, 1, 1, 0}},
      {CoverFlow(5, true), 0, {0, 1, 1, 0}},
      {CoverFlow(5, true), 1, {290, turned, kCoverFlowSetBack, -1}},
      {CoverFlow(5, true), -1, {-290, turned, kCoverFlowSetBack, -1}},
      {CoverFlow(5, true), 2, {580, turned, kCoverFlowSetBack, -2}},
      {CoverFlow(5, true), -0.5, {-145, half, 0.9, -0.5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.strip.type << " position " << c.position);
    const Placement p = place(c.strip, c.position);
    EXPECT_NEAR(p.x, c.want.x, 1e-9);
    EXPECT_NEAR(p.scaleX, c.want.scaleX, 1e-9);
    EXPECT_NEAR(p.scaleY, c.want.scaleY, 1e-9);
    EXPECT_NEAR(p.depth, c.want.depth, 1e-9);
  }
}

TEST(CarouselGeometry, PositionsAndTheCurrentItemWrap) {
  struct Case {
    Strip strip;
    int index;
    double offset;
    double position;
  };
  // A position is the index minus the offset, moved by a whole round when that is nearer. Item 2
  // of 3 at offset 0 is 2 away, or 2 - 3 = -1 the other way; item 0 at 2.6 gives -2.6 + 3 = 0.4.
  const Case positions[] = {
      {Linear(3, true), 2, 0, -1},                                   // the last item stands before the first
      {Linear(3, true), 0, 2.6, 0.4},                                // and the first after the last
      {Linear(3, true), 1, 0, 1},      {Linear(3, false), 2, 0, 2},  // no wrapping
      {Linear(1, true), 0, 0.3, -0.3},                               // one item does not wrap
      {Linear(4, true), 2, 0, -2},                                   // half-way round counts backwards
  };
  for (const auto& c : positions) {
    SCOPED_TRACE(testing::Message() << "item " << c.index << " at " << c.offset << " of " << c.strip.count);
    EXPECT_NEAR(itemPosition(c.strip, c.index, c.offset), c.position, 1e-9);
  }
  struct Current {
    Strip strip;
    double offset;
    int index;
  };
  // The offset is rounded to the nearest item, then wrapped or held at the ends. 2.6 rounds to 3,
  // which is item 0 again on a wrapping strip of three; 5 without wrapping stops at item 2. An
  // empty strip answers 0.
  const Current currents[] = {
      {Linear(3, true), 2.6, 0}, {Linear(3, true), 2.4, 2}, {Linear(3, true), -0.4, 0}, {Linear(3, true), 3, 0},
      {Linear(3, true), -1, 2},  {Linear(3, false), 5, 2},  {Linear(3, false), -2, 0},  {Linear(0, true), 4, 0},
  };
  for (const auto& c : currents) {
    SCOPED_TRACE(testing::Message() << "offset " << c.offset << " wrap " << c.strip.wrap);
    EXPECT_EQ(currentItemIndex(c.strip, c.offset), c.index);
  }
  // Wrapping brings the offset into the range from 0 up to but not including the count, so 3
  // becomes 0. Without wrapping it is held at the last index, which is 2 here.
  EXPECT_NEAR(normalizedOffset(Linear(3, true), -0.25), 2.75, 1e-9);
  EXPECT_NEAR(normalizedOffset(Linear(3, true), 3), 0, 1e-9);
  EXPECT_NEAR(normalizedOffset(Linear(3, false), 3), 2, 1e-9);
}

TEST(CarouselGeometry, ScrollTargetsTakeTheShortWayRoundWhenWrapping) {
  struct Case {
    Strip strip;
    double from;
    int index;
    double target;
  };
  // A target may lie outside the strip's own range, so that the animation runs the short way: 3
  // means item 0 one step further on. From 0 to item 3 of 5, three steps on lose to two back,
  // hence -2. An index past the end wraps on a wrapping strip and is held at the last item on the
  // other kind.
  const Case cases[] = {
      {Linear(3, true), 2, 0, 3},   // last -> first: one step on
      {Linear(3, true), 0, 2, -1},  // first -> last: one step back
      {Linear(5, true), 0, 2, 2},  {Linear(5, true), 0, 3, -2},
      {Linear(5, true), 4, 1, 6},  {Linear(5, true), 1, 6, 1},  // an index past the end names item 1
      {Linear(3, false), 2, 0, 0},                              // without wrapping the long way
      {Linear(3, false), 0, 7, 2}, {Linear(0, true), 3, 0, 0},  // an empty strip rests at 0
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from << " -> " << c.index << " of " << c.strip.count);
    EXPECT_NEAR(scrollTarget(c.strip, c.from, c.index), c.target, 1e-9);
  }
}

TEST(CarouselGeometry, AReleasedStripRestsOnAnItem) {
  struct Case {
    Strip strip;
    double offset;
    double velocity;
    double rate;
    double rest;
  };
  // The glide covers velocity / -ln(rate) items and the result is rounded to an item. With rate
  // 0.5 and velocity 10 that is about 14.4 items, which the end cuts to 2 on a strip that does not
  // wrap. At rate 1 the logarithm is 0, so the speed must be left out instead of divided by it.
  const Case cases[] = {
      {Linear(3, true), 1.4, 0, 0.5, 1},    {Linear(3, true), 1.6, 0, 0.5, 2},
      {Linear(3, true), 0, 1.5, 0.5, 2},    // 1.5 / ln 2 = 2.16 items
      {Linear(3, true), 0, -1.5, 0.5, -2},  // backwards past the first: wraps later
      {Linear(3, false), 0, 10, 0.5, 2},    // the end holds a strip that does not wrap
      {Linear(3, false), 0.2, -10, 0.5, 0}, {Linear(3, true), 0.3, 5, 1, 0},  // a rate of 1 does not glide
      {Linear(0, false), 0, 3, 0.5, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.offset << " at " << c.velocity << " items/s");
    EXPECT_NEAR(glideTarget(c.strip, c.offset, c.velocity, c.rate), c.rest, 1e-9);
  }
}

TEST(CarouselGeometry, VisibleSlotsFrontMostLast) {
  struct Case {
    const char* name;
    Strip strip;
    double offset;
    double width;
    double viewWidth;
    std::vector<Slot> want;
  };
  // Each slot is an index, whether it is a placeholder, and its position. Slots run from the
  // farthest to the nearest. A linear neighbour exactly one width away only touches the edge and
  // is not listed. Placeholder 0 stands one step before the first item and placeholder 1 one step
  // after the last: with no items that is position 0, and at offset 2.5 of three items it is 3 -
  // 2.5 = 0.5.
  const Case cases[] = {
      {"phone at rest", Linear(3, true), 0, 320, 320, {{0, false, 0}}},
      {"phone half-way", Linear(3, true), 0.5, 320, 320, {{0, false, -0.5}, {1, false, 0.5}}},
      {"phone past the last", Linear(3, true), 2.5, 320, 320, {{0, false, 0.5}, {2, false, -0.5}}},
      {"tablet at rest", CoverFlow(5, true), 0, 768, 406, {{1, false, 1}, {4, false, -1}, {0, false, 0}}},
      {"tablet, one item: placeholders beside it",
       CoverFlow(1, true),
       0,
       768,
       406,
       {{0, true, -1}, {1, true, 1}, {0, false, 0}}},
      {"tablet, no items", CoverFlow(0, true), 0, 768, 406, {{0, true, -1}, {1, true, 0}}},
      {"phone without wrapping, at the end", Linear(3, false), 2, 320, 320, {{2, false, 0}}},
      {"phone without wrapping, past the end", Linear(3, false), 2.5, 320, 320, {{2, false, -0.5}, {1, true, 0.5}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = visibleSlots(c.strip, c.offset, c.width, c.viewWidth, 2);
    // Must be fatal: the loop below indexes the expected list by the size of the actual one.
    ASSERT_EQ(got.size(), c.want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].index, c.want[i].index) << i;
      EXPECT_EQ(got[i].placeholder, c.want[i].placeholder) << i;
      EXPECT_NEAR(got[i].position, c.want[i].position, 1e-9) << i;
    }
  }
  // Without placeholder slots the data source asks for, none stands there.
  EXPECT_TRUE(visibleSlots(CoverFlow(0, true), 0, 768, 406, 0).empty());
}

// Items of one colour each; every request, recycled view and event kept.
class Source : public CarouselDataSource, public CarouselDelegate {
 public:
  // Tests set these fields directly. The ones that shape the strip are set before Show(), or
  // followed by reloadData(), so that the carousel reads them.
  long count = 3;
  // Zero gives the carousel no width of its own to use, and it falls back to its own bounds.
  double width = 0;
  bool wrap = true;
  long placeholders = 2;
  ui::Size itemSize{320, 180};
  std::vector<std::string> events;
  // Counts only views built because no spare was offered, so it stays still while recycling works.
  int made = 0;
  std::vector<long> placeholderRequests;

  long numberOfItemsInCarousel(CarouselView&) override { return count; }
  // The view passed in is a spare from an earlier item, or null when there is none.
  std::shared_ptr<ui::View> viewForItemAtIndex(CarouselView&, long index, std::shared_ptr<ui::View> view) override {
    if (!view) {
      ++made;
      view = ui::make<ui::View>(ui::Rect{{0, 0}, itemSize});
    }
    // Identifier and colour are set on every request, not just for new views, because a spare
    // still carries those of the item it last showed.
    view->setIdentifier("item" + std::to_string(index));
    view->setBackgroundColor(ui::Color::rgba(0.1 * index, 0.5, 0.8));
    return view;
  }
  long numberOfPlaceholdersInCarousel(CarouselView&) override { return placeholders; }
  std::shared_ptr<ui::View> placeholderViewAtIndex(CarouselView&, long index, std::shared_ptr<ui::View> view) override {
    // Noted before anything else, so requests that reuse a view are logged as well.
    placeholderRequests.push_back(index);
    if (!view) view = ui::make<ui::View>(ui::Rect{{0, 0}, itemSize});
    view->setIdentifier("placeholder" + std::to_string(index));
    return view;
  }
  double carouselItemWidth(CarouselView&) override { return width; }
  void carouselWillBeginDragging(CarouselView&) override { events.push_back("begin"); }
  void carouselDidEndDragging(CarouselView&, bool decelerate) override {
    events.push_back(decelerate ? "end, gliding" : "end");
  }
  void didSelectItemAtIndex(CarouselView&, long index) override { events.push_back("tap " + std::to_string(index)); }
  // Only wrapping is answered from the test's own setting; for other options the carousel gets its
  // default back.
  double valueForOption(CarouselView&, CarouselOption option, double withDefault) override {
    return option == kCarouselOptionWrap ? (wrap ? 1 : 0) : withDefault;
  }
};

// A pad's window, wide enough for the tablet's strip.
class CarouselTest : public KitWindowTest {
 protected:
  CarouselTest() : KitWindowTest(KitDevice(platform::DeviceProfile::pad()), Measure::kFixed) {}
  // Adds a carousel 100 points down the window and waits until it is laid out. Type, data source
  // and delegate are set before it joins the window. The check is a non-fatal one because gtest's
  // fatal kind cannot be used in a function that returns a value.
  std::shared_ptr<CarouselView> Show(double width, double height, int type) {
    auto carousel = ui::make<CarouselView>(ui::Rect{{0, 100}, {width, height}});
    carousel->setIdentifier("carousel");
    carousel->setType(type);
    carousel->setDataSource(source);
    carousel->setDelegate(source);
    window->rootViewController()->view()->addSubview(carousel);
    EXPECT_TRUE(world.driver.settle());
    return carousel;
  }
  std::shared_ptr<Source> source = std::make_shared<Source>();
};

TEST_F(CarouselTest, DragsRestOnAnItemAndWrapBothWays) {
  auto carousel = Show(320, 180, kCarouselTypeLinear);
  ASSERT_EQ(carousel->indexesForVisibleItems(), std::vector<long>{0});
  EXPECT_EQ(carousel->itemWidth(), 320) << "the carousel's width when the delegate gives none";
  struct Step {
    double finger;
    long index;
    std::vector<long> shownWhileHeld;
  };
  // Left past half an item: the next; right past half from the first: the
  // last; left from the last: the first again; a short drag springs back.
  const Step steps[] = {{-200, 1, {}}, {200, 0, {}}, {200, 2, {}}, {-200, 0, {}}, {-100, 0, {}}};
  // The steps build on each other, each starting where the last one rested. 200 of 320 points is
  // 0.625 of an item: from 0 a left drag reaches 0.625 and rests on 1, and from 0 a right drag
  // reaches -0.625, rests on -1 and so shows item 2. 100 points is 0.31 and falls back to 0.
  for (const auto& s : steps) {
    SCOPED_TRACE(s.finger);
    source->events.clear();
    const long before = carousel->currentItemIndex();
    ASSERT_TRUE(world.driver.pan(Query::id("carousel"), {s.finger, 0}));
    ASSERT_TRUE(world.driver.settle());
    EXPECT_EQ(carousel->currentItemIndex(), s.index) << "from " << before;
    // Once at rest the offset is back within the strip: 2 after a drag that ended at -1, and 0
    // after one that ended at 3.
    EXPECT_NEAR(carousel->scrollOffset(), static_cast<double>(s.index), 1e-9);
    // A drag that springs back also reports gliding, since the strip still has to move to its
    // resting place.
    EXPECT_EQ(source->events, (std::vector<std::string>{"begin", "end, gliding"}));
    EXPECT_EQ(carousel->indexesForVisibleItems(), std::vector<long>{s.index});
    // The item view sits inside a container that carries the placement, so the container is what
    // must line up with the left edge.
    EXPECT_NEAR(carousel->itemViewAtIndex(s.index)->superview()->frame().minX(), 0, 1e-9);
  }
}

TEST_F(CarouselTest, ScrollToAnItemTakesTheShortWayRoundAndRecyclesViews) {
  source->count = 10;
  auto carousel = Show(320, 180, kCarouselTypeLinear);
  // Taken before the first scroll, so views made during the step back to item 9 count towards the
  // limit at the end.
  const int madeAtStart = source->made;
  // From 0 to 9 one step back, not nine on.
  carousel->scrollToItemAtIndex(9, true);
  world.driver.advance(CarouselView::kScrollDuration / 2);
  // While moving, the offset is still the raw one below zero; it turns into 9 only when the scroll
  // comes to rest.
  EXPECT_LT(carousel->scrollOffset(), 0) << "half-way between 0 and -1";
  EXPECT_GT(carousel->scrollOffset(), -1);
  ASSERT_TRUE(world.driver.settle());
  EXPECT_EQ(carousel->currentItemIndex(), 9);
  EXPECT_NEAR(carousel->scrollOffset(), 9, 1e-9);
  // A whole round one step at a time: never more views than those shown
  // and two spare, and new ones only while the pool fills.
  std::size_t mostShown = 0;
  // The strip rests on 9, so the first pass wraps forward to 0 and the rest go up one at a time,
  // ending on 9 again.
  for (long i = 0; i < 10; ++i) {
    carousel->scrollToItemAtIndex(i, true);
    // Thirty frames make half a second on the virtual clock. Sampling each one matters because the
    // pool is fullest in the middle of a step, which a check after settling would miss.
    for (int frame = 0; frame < 30; ++frame) {
      world.driver.advance(1.0 / 60);
      const std::size_t shown = carousel->indexesForVisibleItems().size();
      mostShown = std::max(mostShown, shown);
      ASSERT_LE(carousel->heldItemViews(), shown + 2) << "item " << i << " frame " << frame;
    }
    // Finishes whatever is left of the scroll after the sampled frames.
    ASSERT_TRUE(world.driver.settle());
    ASSERT_EQ(carousel->currentItemIndex(), i);
    ASSERT_TRUE(carousel->itemViewAtIndex(i));
    EXPECT_EQ(carousel->itemViewAtIndex(i)->identifier(), "item" + std::to_string(i));
  }
  // Exactly two also proves that the frames above caught the strip between items; at rest there is
  // only one.
  EXPECT_EQ(mostShown, 2u);
  EXPECT_LE(source->made, madeAtStart + 3);
  // Not animated: there at once.
  carousel->scrollToItemAtIndex(4, false);
  // Nothing advances the clock between the call and this check, so the jump has to be complete
  // when the call returns.
  EXPECT_EQ(carousel->currentItemIndex(), 4);
  EXPECT_FALSE(carousel->isScrolling());
}

TEST_F(CarouselTest, ATapSelectsTheItemUnderTheFinger) {
  source->count = 5;
  source->width = 290;
  source->itemSize = {406, 228};
  auto carousel = Show(768, 268, kCarouselTypeCoverFlow2);
  // The order is back to front: the two neighbours first, then the middle item that covers them.
  EXPECT_EQ(carousel->indexesForVisibleItems(), (std::vector<long>{1, 4, 0}));
  // The middle item in front; its turned neighbours set back beside it.
  auto middle = carousel->itemViewAtIndex(0)->superview();
  auto right = carousel->itemViewAtIndex(1)->superview();
  EXPECT_NEAR(middle->center().x, 384, 1e-9);
  EXPECT_NEAR(right->center().x, 384 + 290, 1e-9);
  // The d entry is the vertical scale, which the tilt leaves alone, so it equals the set-back by
  // itself.
  EXPECT_NEAR(right->transform().d, kCoverFlowSetBack, 1e-9);
  EXPECT_LT(right->frame().width(), middle->frame().width());
  // Taps are given in the window's coordinates, so the carousel's corner is added to each point
  // below.
  const ui::Point origin = carousel->convertPointTo({0, 0}, nullptr);
  struct Case {
    double x;
    const char* want;
  };
  // Where the middle item covers its neighbour, the middle one is hit.
  const double middleRight = 384 + 203;
  const Case cases[] = {{384, "tap 0"}, {middleRight - 5, "tap 0"}, {middleRight + 20, "tap 1"}, {384 - 290, "tap 4"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.x);
    source->events.clear();
    // 134 is half of the carousel's height of 268, so these taps run through the middle of the
    // items.
    ASSERT_TRUE(world.driver.tapAt({origin.x + c.x, origin.y + 134}));
    EXPECT_EQ(source->events, std::vector<std::string>{c.want});
  }
  source->events.clear();
  // An item of 228 centred in 268 leaves 20 points free above it, and a tap at 5 falls into that
  // gap.
  ASSERT_TRUE(world.driver.tapAt({origin.x + 384, origin.y + 5}));
  EXPECT_TRUE(source->events.empty()) << "above every item";
}

TEST_F(CarouselTest, PlaceholderSlotsStandBesideAStripThatDoesNotWrap) {
  // The source still asks for wrapping, but a single item has nothing to wrap to, so the
  // placeholder slots appear.
  source->count = 1;
  source->width = 290;
  source->itemSize = {406, 228};
  auto carousel = Show(768, 268, kCarouselTypeCoverFlow2);
  // Each slot is asked for once, although the carousel has been laid out and settled.
  EXPECT_EQ(source->placeholderRequests, (std::vector<long>{0, 1}));
  ASSERT_TRUE(carousel->placeholderViewAtSlot(0));
  ASSERT_TRUE(carousel->placeholderViewAtSlot(1));
  EXPECT_NEAR(carousel->placeholderViewAtSlot(0)->superview()->center().x, 384 - 290, 1e-9);
  EXPECT_NEAR(carousel->placeholderViewAtSlot(1)->superview()->center().x, 384 + 290, 1e-9);
  // A tap on a placeholder selects nothing.
  const ui::Point origin = carousel->convertPointTo({0, 0}, nullptr);
  // 50 points right of the right placeholder's centre at 674, well clear of the middle item's edge
  // at 587.
  ASSERT_TRUE(world.driver.tapAt({origin.x + 384 + 290 + 50, origin.y + 134}));
  EXPECT_TRUE(source->events.empty());
  // Three items wrap: no placeholder is asked for again.
  source->count = 3;
  // Forgets the two requests from the first layout, so anything logged from here on comes from the
  // reload.
  source->placeholderRequests.clear();
  // No settling follows: the checks below expect the reload to have replaced the slots by the time
  // it returns.
  carousel->reloadData();
  EXPECT_TRUE(source->placeholderRequests.empty());
  EXPECT_FALSE(carousel->placeholderViewAtSlot(0));
  // Item 2 now stands at -1 by wrapping, in the place where placeholder 0 stood before.
  EXPECT_EQ(carousel->indexesForVisibleItems(), (std::vector<long>{1, 2, 0}));
}

}  // namespace
}  // namespace orv::app::test
