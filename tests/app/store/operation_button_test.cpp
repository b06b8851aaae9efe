// The operation button: the looks of its codes (title, enabled flag, the
// outline's and ring's records and colours), the waiting ring on the
// clock, taps in disabled codes, the two paths, the layers made again when
// the button is placed again, and the looks painted.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "app/kit/support/kit_fixture.h"
#include "app/store/operation_button.h"
#include "platform/bundle.h"

namespace orv::app {
namespace {

using platform::Value;
using platform::testing::Query;
using test::KitWindowTest;
using test::Measure;

// Sets operation codes on an OperationButton placed in a window and reads back what each code
// leaves behind: title, colours, stroke ends and the animation records on its outline and ring
// layers. Time is moved by hand through world.driver, so a test can look at the records as set,
// halfway through, or in the turn after they end. The same fixture serves the checks on values
// and, with painted measuring, the picture comparison at the end. Most checks need a button that
// already has a superview, because its two layers do not exist before that.
std::string L(const char* key) { return platform::Bundle::main().localizedString(key); }

const ui::Color kBlue = kOperationBlue;
const ui::Color kWhite = ui::Color::white();
const ui::Color kGrey = ui::Color::lightGray();

class Operation : public KitWindowTest {
 protected:
  Operation() = default;
  explicit Operation(Measure measure) : KitWindowTest(measure) {}

  // A 60 × 25 button placed on the root view at `origin`.
  std::shared_ptr<OperationButton> Place(ui::Point origin = {100, 100}, const std::string& id = "op") {
    // The frame is set before addSubview because joining a superview is what makes the layers, and
    // their paths are worked out from the button's size.
    auto button = OperationButton::buttonWithType();
    button->setFrame({origin.x, origin.y, 60, 25});
    button->setIdentifier(id);
    window->rootViewController()->view()->addSubview(button);
    return button;
  }
  static std::vector<std::string> Keys(const ui::Layer& layer) { return layer.animationKeys(); }
};

TEST_F(Operation, EachCodeGivesItsTitleEnabledFlagRecordsAndColours) {
  // One row per code. `set` and `stored` differ where the button replaces a code: 108 and 250 are
  // both stored as 100 and look like it, while 99 is kept as 99 and sets no title.
  struct Case {
    std::int32_t set;
    std::int32_t stored;
    std::optional<std::string> title;  // none: no title set
    bool enabled;
    double squareStart, squareEnd, arcEnd;
    std::vector<std::string> squareKeys, arcKeys;
    ui::Color disabledTitle;
    ui::Color normalTitle;
    bool grey;
  };
  // A stroke from 0 to 1 shows the whole outline; equal ends, 1 and 1 for code 101 or 0 and 0 for
  // 102, show none of it. Code 101 has an empty title rather than none, so nullopt and "" must
  // stay distinct here. The grey rows, 104 and 107, fill their shapes as well as stroking them.
  const Case cases[] = {
      {0, 0, std::nullopt, true, 0, 1, 0, {}, {}, kBlue, kBlue, false},
      {99, 99, std::nullopt, true, 0, 1, 0, {}, {}, kBlue, kBlue, false},
      {100, 100, L("APPSTORE_INSTALL"), true, 0, 1, 0, {}, {}, kWhite, kBlue, false},
      {101, 101, "", false, 1, 1, 0.9, {"aaaaa"}, {"bbbbbbbb"}, kBlue, kBlue, false},
      {102, 102, L("APPSTORE_INSTALLING"), false, 0, 0, 0, {}, {}, kBlue, kBlue, false},
      {103, 103, L("APPSTORE_OPEN"), true, 0, 1, 0, {}, {}, kWhite, kBlue, false},
      {104, 104, L("APPSTORE_INSTALLED"), false, 0, 0, 0, {}, {}, kWhite, kBlue, true},
      {105, 105, L("APPSTORE_UPDATE"), true, 0, 1, 0, {}, {}, kWhite, kBlue, false},
      {106, 106, L("COMMON_UNINSTALL"), true, 0, 1, 0, {}, {}, kWhite, kBlue, false},
      {107, 107, L("COMMON_UNINSTALL"), false, 0, 0, 0, {}, {}, kWhite, kBlue, true},
      {108, 100, L("APPSTORE_INSTALL"), true, 0, 1, 0, {}, {}, kWhite, kBlue, false},
      {250, 100, L("APPSTORE_INSTALL"), true, 0, 1, 0, {}, {}, kWhite, kBlue, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.set);
    // A fresh button for each code, so no title, colour or record can be left over from the row
    // before.
    auto button = Place();
    button->setOperationState(c.set);
    // Laid out without moving the clock: 101's records stay as set.
    button->setNeedsLayout();
    button->layoutIfNeeded();
    EXPECT_EQ(button->operationState(), c.stored);
    EXPECT_EQ(button->titleForState(ui::kStateNormal), c.title);
    EXPECT_EQ(button->isEnabled(), c.enabled);
    const auto& square = *button->squareLayer();
    const auto& arc = *button->arcLayer();
    EXPECT_EQ(square.strokeStart, c.squareStart);
    EXPECT_EQ(square.strokeEnd, c.squareEnd);
    EXPECT_EQ(arc.strokeStart, 0);
    EXPECT_EQ(arc.strokeEnd, c.arcEnd);
    // The whole key list is compared, so a record left behind or added under another key fails the
    // row too.
    EXPECT_EQ(Keys(square), c.squareKeys);
    EXPECT_EQ(Keys(arc), c.arcKeys);
    EXPECT_EQ(button->titleColorForState(ui::kStateDisabled), c.disabledTitle);
    EXPECT_EQ(button->titleColorForState(ui::kStateNormal), c.normalTitle);
    EXPECT_EQ(button->titleColorForState(ui::kStateHighlighted), kWhite);
    for (const auto* shape : {&square, &arc}) {
      EXPECT_EQ(shape->strokeColor, c.grey ? kGrey : kBlue);
      EXPECT_EQ(shape->fillColor, c.grey ? kGrey : ui::Color::clear());
    }
    button->removeFromSuperview();
  }
  // Two seconds outlast the 0.6 s records of code 101, so the clock has passed their end before
  // the test finishes.
  world.driver.advance(2);
}

TEST_F(Operation, TheWaitingRingDrawsThenSpinsUntilAnotherCodeRemovesIt) {
  auto button = Place();
  button->setOperationState(101);
  const auto& square = *button->squareLayer();
  const auto& arc = *button->arcLayer();
  // This pointer is read before the clock moves, because the record is removed from the layer when
  // it ends.
  const ui::AnimationRecord* erase = square.animationForKey("aaaaa");
  ASSERT_NE(erase, nullptr);
  EXPECT_EQ(erase->keyPath, "strokeStart");
  EXPECT_EQ(erase->from, Value(0.0));
  // strokeStart runs up to strokeEnd, so the outline vanishes from its starting point onwards. The
  // layer's own strokeStart is already 1 for code 101, which is why the record can be removed on
  // completion without the outline coming back.
  EXPECT_EQ(erase->to, Value(1.0));
  EXPECT_EQ(erase->duration, 0.6);
  EXPECT_EQ(erase->timingFunction, "easeOut");
  EXPECT_EQ(erase->fillMode, "forwards");
  EXPECT_TRUE(erase->removedOnCompletion);
  const ui::AnimationRecord* draw = arc.animationForKey("bbbbbbbb");
  ASSERT_NE(draw, nullptr);
  EXPECT_EQ(draw->keyPath, "strokeEnd");
  EXPECT_EQ(draw->to, Value(0.9));
  EXPECT_EQ(draw->duration, 0.6);
  EXPECT_EQ(draw->timingFunction, "linear");
  EXPECT_FALSE(draw->removedOnCompletion);
  // The button is the drawing's delegate: being told of its end is what makes it add the spin.
  EXPECT_EQ(draw->delegate.lock().get(), static_cast<ui::AnimationDelegate*>(button.get()));

  // The first step reaches the end of both 0.6 s records. The second moves no time but gives the
  // turn in which the button hears of that end and adds "cccccc".
  world.driver.advance(0.6);
  world.driver.advance(0);
  EXPECT_TRUE(Keys(square).empty()) << "the erasing record ends";
  EXPECT_EQ(Keys(arc), (std::vector<std::string>{"bbbbbbbb", "cccccc"}));
  const ui::AnimationRecord* spin = arc.animationForKey("cccccc");
  ASSERT_NE(spin, nullptr);
  EXPECT_EQ(spin->keyPath, "transform.rotation.z");
  EXPECT_EQ(spin->from, Value(0.0));
  EXPECT_EQ(spin->to, Value(2 * std::numbers::pi));
  EXPECT_EQ(spin->duration, 1.0);
  EXPECT_TRUE(spin->forever());
  EXPECT_FALSE(spin->removedOnCompletion);

  // The same code again refreshes nothing: the spin stays, no new erase.
  button->setOperationState(101);
  EXPECT_TRUE(Keys(square).empty());
  EXPECT_EQ(Keys(arc), (std::vector<std::string>{"bbbbbbbb", "cccccc"}));
  world.driver.advance(5);
  EXPECT_NE(arc.animationForKey("cccccc"), nullptr) << "it spins for ever";

  // Install: the full outline and no ring, at once, and the drawing's end
  // told a turn later starts no spin on the hidden ring.
  button->setOperationState(100);
  EXPECT_TRUE(Keys(arc).empty());
  EXPECT_EQ(arc.strokeEnd, 0);
  EXPECT_EQ(square.strokeStart, 0);
  EXPECT_EQ(square.strokeEnd, 1);
  world.driver.advance(0);
  EXPECT_TRUE(Keys(arc).empty());

  // Left before the drawing ends: no spin either.
  button->setOperationState(101);
  // Half of the 0.6 s drawing has run when the code changes; the next second goes well past the
  // moment it would have ended.
  world.driver.advance(0.3);
  button->setOperationState(105);
  world.driver.advance(1);
  EXPECT_TRUE(Keys(arc).empty());
  EXPECT_TRUE(Keys(square).empty());
  EXPECT_TRUE(world.driver.settle());
}

TEST_F(Operation, OnlyEnabledCodesActOnATap) {
  auto button = Place();
  ASSERT_TRUE(world.driver.settle());
  int taps = 0;
  auto owner = std::make_shared<int>(0);
  button->addTarget(
      owner, [&](ui::Control&, const ui::Event*) { ++taps; }, ui::kTouchUpInside);
  // Half of 60 by 25, converted out of the button's own coordinates for tapAt.
  const ui::Point centre = button->convertPointTo({30, 12.5}, nullptr);
  struct Case {
    std::int32_t code;
    int taps;
  } cases[] = {{100, 1}, {101, 0}, {102, 0}, {103, 1}, {104, 0}, {105, 1}, {106, 1}, {107, 0}};
  // One button goes through all the codes, so this also shows that a disabled code does not stick:
  // 103 acts on a tap again after 101 and 102 did not.
  for (const auto& c : cases) {
    taps = 0;
    button->setOperationState(c.code);
    world.driver.tapAt(centre);
    world.driver.advance(1);
    EXPECT_EQ(taps, c.taps) << c.code;
  }
}

TEST_F(Operation, TheOutlineStartsAtTheTopMiddleAndTheRingIsCentredOnTheShortSide) {
  auto button = Place();
  // The starting point matters because stroke values count along the path from there: the outline
  // is erased from the top middle, the same point (30, 0) at which the ring starts to be drawn.
  const ui::BezierPath square = button->theSquarePath();
  ASSERT_GE(square.segments.size(), 3u);
  EXPECT_EQ(square.segments[0].op, ui::BezierPath::Op::kMove);
  EXPECT_EQ(square.segments[0].values, (std::vector<double>{30, 0}));
  EXPECT_EQ(square.segments[1].op, ui::BezierPath::Op::kLine);
  EXPECT_EQ(square.segments[1].values, (std::vector<double>{56, 0})) << "clockwise along the top";
  EXPECT_EQ(square.segments.back().op, ui::BezierPath::Op::kClose);
  const ui::BezierPath ring = button->theArcPath();
  ASSERT_EQ(ring.segments.size(), 2u);
  EXPECT_EQ(ring.segments[0].values, (std::vector<double>{30, 0}));
  ASSERT_EQ(ring.segments[1].op, ui::BezierPath::Op::kArc);
  const auto& arc = ring.segments[1].values;  // centre, radius, start, end, clockwise
  EXPECT_EQ(arc[0], 30);
  EXPECT_EQ(arc[1], 12.5);
  // The radius is half the short side, 25 / 2. At the start angle of -π/2 the arc is at y = 12.5 -
  // 12.5 = 0, which meets the move to (30, 0), and the end angle lies 2π further on, a full turn.
  EXPECT_EQ(arc[2], 12.5);
  EXPECT_DOUBLE_EQ(arc[3], -std::numbers::pi / 2);
  EXPECT_DOUBLE_EQ(arc[4], 3 * std::numbers::pi / 2);
  EXPECT_EQ(arc[5], 1.0);
}

TEST_F(Operation, LayersComeWithASuperviewAndArePlacedAgainWithoutStacking) {
  auto button = OperationButton::buttonWithType();
  button->setFrame({0, 0, 60, 25});
  EXPECT_EQ(button->squareLayer(), nullptr);
  button->setOperationState(101);  // before any layer: only stored
  EXPECT_EQ(button->operationState(), 101);
  window->rootViewController()->view()->addSubview(button);
  ASSERT_NE(button->squareLayer(), nullptr);
  const auto first = button->squareLayer();
  // The order is part of the check: the outline comes first and the ring after it, so the ring is
  // painted on top.
  EXPECT_EQ(button->layer().sublayers().size(), 2u);
  EXPECT_EQ(button->layer().sublayers()[0], button->squareLayer());
  EXPECT_EQ(button->layer().sublayers()[1], button->arcLayer());
  button->removeFromSuperview();
  EXPECT_EQ(button->squareLayer(), first) << "leaving builds nothing";
  window->rootViewController()->view()->addSubview(button);
  EXPECT_NE(button->squareLayer(), first);
  // Still two: the former pair has to leave the button's layer when the new one is made, or each
  // placing would add two more.
  EXPECT_EQ(button->layer().sublayers().size(), 2u);
  EXPECT_EQ(button->titleLabel()->font().pointSize, 14);
  EXPECT_TRUE(world.driver.settle());
}

// The looks at scale 2, side by side: 100, 101 at rest after its 0.6 s,
// 102, 103, 103 pressed, 104, 105, 106, 107.
class OperationLook : public Operation {
 protected:
  OperationLook() : Operation(Measure::kPainted) {}
};

TEST_F(OperationLook, EveryCodeSideBySide) {
  auto strip = ui::make<ui::View>(ui::Rect{0, 60, 375, 100});
  strip->setBackgroundColor(ui::Color::white());
  window->rootViewController()->view()->addSubview(strip);
  // 103 is listed twice so that the button at index 4 can be held down while the one at index 3
  // shows the same code at rest.
  const std::int32_t codes[] = {100, 101, 102, 103, 103, 104, 105, 106, 107};
  std::vector<std::shared_ptr<OperationButton>> buttons;
  for (std::size_t i = 0; i < std::size(codes); ++i) {
    auto button = OperationButton::buttonWithType();
    // Five to a row, 72 apart across and 48 down. Index 7 falls in column 2 of the second row, at
    // x = 5 + 144 = 149 and y = 12 + 48 = 60. The fifth column ends at 353 and the second row at
    // 85, inside the 375 by 100 strip.
    button->setFrame({5 + 72.0 * static_cast<double>(i % 5), 12 + 48.0 * static_cast<double>(i / 5), 60, 25});
    button->setIdentifier("look" + std::to_string(i));
    strip->addSubview(button);
    button->setOperationState(codes[i]);
    buttons.push_back(button);
  }
  world.driver.advance(0.6);
  world.driver.advance(0);
  // The press lasts until release, so the picture has to be taken in between to catch the
  // highlighted look.
  auto held = world.driver.press(Query::id("look4"));
  ASSERT_TRUE(held);
  EXPECT_TRUE(buttons[4]->isHighlighted());
  EXPECT_TRUE(world.expectGolden(*strip, "operation-button-looks"));
  held.release();
  world.driver.advance(1);
}

}  // namespace
}  // namespace orv::app
