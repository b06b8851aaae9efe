// Control events from touches, buttons' state fallbacks, and text sizes on
// the fixed measurer.
#include <thread>

#include "platform/ui/control.h"
#include "platform/ui/label.h"
#include "platform/ui/text_measurer.h"
#include "platform/ui/view_controller.h"
#include "platform/ui/window.h"
#include "ui_test.h"

namespace orv::platform::ui::test {
namespace {

// Checks how touches become control events, how buttons choose titles and colours by state, and
// how text is measured. The Controls fixture puts one button in a window and registers a logging
// handler for each of eight events; a test then drives touches and compares the joined log, whose
// names come from this function. The log builds up over a test, so it is cleared wherever a fresh
// sequence is expected. The measurer and label tests work on fixed character widths, which lets
// their sizes be worked out by hand.
std::string eventName(unsigned e) {
  switch (e) {
    case kTouchDown: return "Down";
    case kTouchDragInside: return "DragInside";
    case kTouchDragOutside: return "DragOutside";
    case kTouchDragEnter: return "DragEnter";
    case kTouchDragExit: return "DragExit";
    case kTouchUpInside: return "UpInside";
    case kTouchUpOutside: return "UpOutside";
    case kTouchCancel: return "Cancel";
    default: return "?";
  }
}

class Controls : public UiTest {
 protected:
  void SetUp() override {
    window = make<Window>(Rect(0, 0, 375, 667));
    button = make<Button>(ButtonType::kCustom, Rect(100, 100, 100, 40));
    window->addSubview(button);
    window->makeKeyAndVisible();
    owner = std::make_shared<int>(0);
    // Each event gets its own handler, which keeps its event bit by value and so logs the right
    // name without having to work out what was sent.
    for (unsigned e : {kTouchDown, kTouchDragInside, kTouchDragOutside, kTouchDragEnter, kTouchDragExit,
                       kTouchUpInside, kTouchUpOutside, kTouchCancel}) {
      button->addTarget(owner, [this, e](Control&, const Event*) { log.add(eventName(e)); }, e);
    }
  }
  // Runs before the fixture's members are destroyed, so the window is hidden while the button and
  // the log its handlers write to still exist.
  void TearDown() override { window->setHidden(true); }

  std::shared_ptr<Window> window;
  std::shared_ptr<Button> button;
  // The number is not used; only the lifetime matters, since the handlers are registered under
  // this owner and stop when it goes.
  std::shared_ptr<int> owner;
  CallLog log;
};

TEST_F(Controls, EventSequencesOfTouches) {
  // Centre (150, 120); the slop reaches 70 points past the bounds.
  struct Case {
    const char* name;
    std::vector<Point> moves;
    bool cancel;
    // The button ends at y = 140. A move to y = 200 is 60 points below it and still counts as
    // inside; y = 400 is 260 below and is outside. Crossing the edge yields two events from one
    // move, the exit or enter first and then the drag.
    const char* expected;
  } cases[] = {
      {"tap", {}, false, "Down, UpInside"},
      {"drag within the slop", {{150, 200}}, false, "Down, DragInside, UpInside"},
      {"drag out and back in", {{150, 400}, {150, 130}}, false,
       "Down, DragExit, DragOutside, DragEnter, DragInside, UpInside"},
      {"drag out and release", {{400, 400}}, false, "Down, DragExit, DragOutside, UpOutside"},
      {"cancel", {}, true, "Down, Cancel"},
  };
  for (const auto& c : cases) {
    // The cases share one button and one log, so the previous case's events have to go first.
    log.calls.clear();
    auto touch = driver.press({150, 120});
    EXPECT_TRUE(button->isHighlighted()) << c.name;
    for (const auto& p : c.moves) driver.move(touch, p);
    if (c.cancel) driver.cancel(touch);
    else driver.release(touch);
    EXPECT_EQ(log.joined(), c.expected) << c.name;
    // Highlighting must end however the touch does: released inside, released outside or
    // cancelled.
    EXPECT_FALSE(button->isHighlighted()) << c.name;
  }
}

TEST_F(Controls, DisabledSendsNothingAndRemovalCancels) {
  button->setEnabled(false);
  EXPECT_TRUE(driver.tapAt({150, 120}));  // lands on the window below
  EXPECT_EQ(log.joined(), "");
  button->setEnabled(true);

  // Taken out of the window mid-touch: cancelled, never ended.
  auto touch = driver.press({150, 120});
  rt.main().post([&] { button->removeFromSuperview(); });
  rt.main().runUntilIdle();
  // The touch was already cancelled by the removal, so this release must add nothing after
  // "Cancel".
  driver.release(touch);
  EXPECT_EQ(log.joined(), "Down, Cancel");

  // A target whose owner has gone is skipped.
  window->addSubview(button);
  log.calls.clear();
  // Drops the fixture's reference. The empty log below holds only if the button does not keep the
  // owner alive itself.
  owner.reset();
  EXPECT_TRUE(driver.tap(platform::testing::Query::kind<Button>()));
  EXPECT_EQ(log.joined(), "");
}

TEST_F(Controls, NamedActionGoesAlongTheResponderChain) {
  auto vc = std::make_shared<ViewController>();
  int popped = 0;
  vc->setAction("popTheViewController:", [&](Control* sender, const Event*) {
    EXPECT_EQ(sender, button.get());
    ++popped;
  });
  window->setRootViewController(vc);
  auto inner = make<View>(Rect(0, 0, 375, 667));
  vc->view()->addSubview(inner);
  // Moves the button from the window into the controller's view tree, so that the chain from the
  // button upwards reaches the controller holding the action.
  inner->addSubview(button);
  button->addAction("popTheViewController:", kTouchUpInside);
  // No responder has this name; the tap must still succeed and the known action must still run
  // once.
  button->addAction("nobodyKnowsThis:", kTouchUpInside);
  EXPECT_TRUE(driver.tap(platform::testing::Query::kind<Button>()));
  EXPECT_EQ(popped, 1);
}

TEST_F(Controls, EventObserversHearEveryEventAfterTheDispatch) {
  std::vector<std::string> seen;
  const auto id = window->addEventObserver([&](const Event& e) {
    // Records the touch phase as a number together with the log's size at that moment, which shows
    // whether the button's handlers ran before the observer.
    seen.push_back(std::to_string(static_cast<int>(e.touches.front()->phase)) + " after " + std::to_string(log.calls.size()));
  });
  EXPECT_TRUE(driver.tap(platform::testing::Query::kind<Button>()));
  EXPECT_TRUE(driver.tapAt({10, 600}));  // on the window itself
  // The first tap reads 1 after Down and 2 after UpInside; an observer called before the dispatch
  // would read 0 and 1. The second tap misses the button, so the log stays at 2 while the observer
  // still hears both phases.
  EXPECT_EQ(seen, (std::vector<std::string>{"0 after 1", "3 after 2", "0 after 2", "3 after 2"}));
  window->removeEventObserver(id);
  EXPECT_TRUE(driver.tapAt({10, 600}));
  EXPECT_EQ(seen.size(), 4u);
}

#ifdef ORV_ASSERT_OWNERSHIP
TEST_F(Controls, CallsOffMainAreReported) {
  auto label = make<Label>();
  // The expectation has to be in place before the worker makes the call it is meant to match.
  rt.expectMisuse("ui call off main: Label::setText");
  // Joining at once keeps the label, captured by reference, alive for the worker; destroying a
  // thread that is still joinable would end the process.
  std::thread([&] { label->setText("from a worker"); }).join();
}
#endif

TEST_F(Controls, ButtonStatesFallBackToNormal) {
  auto b = make<Button>();
  b->setTitle("Normal", kStateNormal);
  b->setTitle("Pressed", kStateHighlighted);
  b->setTitleColor(Color::rgba(1, 0, 0), kStateSelected);
  struct Case {
    unsigned state;
    const char* title;
  } cases[] = {{kStateNormal, "Normal"},
               {kStateHighlighted, "Pressed"},
               {kStateDisabled, "Normal"},
               {kStateSelected, "Normal"},
               {kStateSelected | kStateHighlighted, "Normal"}};
  // A missing title becomes "-", so it shows up as a plain mismatch instead of reading an empty
  // optional.
  for (const auto& c : cases) EXPECT_EQ(b->titleForState(c.state).value_or("-"), c.title) << c.state;
  EXPECT_EQ(b->titleColorForState(kStateSelected), Color::rgba(1, 0, 0));
  EXPECT_EQ(b->titleColorForState(kStateHighlighted), Color::white());  // the custom type's normal colour
  EXPECT_EQ(b->imageForState(kStateHighlighted), nullptr);
  b->setHighlighted(true);
  EXPECT_EQ(b->currentTitle(), "Pressed");
  // The label is rewritten by the state change itself; no layout pass is asked for in between.
  EXPECT_EQ(b->titleLabel()->text(), "Pressed");
  b->setHighlighted(false);
  b->setEnabled(false);
  EXPECT_EQ(b->titleLabel()->text(), "Normal");
}

// A title of 0 or several lines wraps inside the title rectangle (the
// bounds less the title insets); a one-line title stays one line.
TEST_F(Controls, ButtonTitlesOfSeveralLinesWrapAtTheTitleRectanglesWidth) {
  const std::string text = "A long question that cannot fit on one line of this button, nor on two of them";
  const Font font = Font::systemFont(16);
  auto& m = UiContext::current().textMeasurer();
  // The title rectangle is 304 - 20 - 20 = 264 points wide. Text that fitted on two lines would
  // make the cases for 0 and 2 lines expect the same height and prove nothing about the limit.
  ASSERT_GT(m.width(text, font), 2 * 264.0) << "the text needs three lines";
  const double line = m.lineHeight(font);
  struct Case {
    // 0 lines means no limit, so that height is measured from the wrapped text, while the other
    // two are plain multiples of the line height.
    int lines;
    double width, height;  // of the laid-out title label
  } cases[] = {{0, 264, m.size(text, font, {264, kUnbounded}, LineBreakMode::kWordWrap).height},
               {2, 264, 2 * line},
               {1, 264, line}};
  for (const Case& c : cases) {
    auto b = make<Button>(ButtonType::kCustom, Rect(0, 0, 304, 100));
    b->titleLabel()->setFont(font);
    b->titleLabel()->setNumberOfLines(c.lines);
    b->titleEdgeInsets = {0, 20, 0, 20};
    b->setTitle(text, kStateNormal);
    window->addSubview(b);
    b->layoutIfNeeded();
    const Rect f = b->titleLabel()->frame();
    EXPECT_EQ(f.minX(), 20) << c.lines;
    EXPECT_EQ(f.width(), c.width) << c.lines;
    // The label's height is rounded up to whole points, hence the ceil on the expected value.
    EXPECT_EQ(f.height(), std::ceil(c.height)) << c.lines;
    // The title is centred vertically in the button's height of 100, whatever its own height.
    EXPECT_EQ(f.midY(), 50) << c.lines;
    if (c.lines != 1) {
      // The width passed is the whole button's, so the button has to take off its side insets
      // before wrapping. With no top or bottom insets, the height is that of the title alone.
      EXPECT_EQ(b->sizeThatFits({304, 0}).height, std::ceil(c.height)) << c.lines;
    }
    b->removeFromSuperview();
  }
}

TEST(FixedTextMeasurer, SizesAndLines) {
  FixedTextMeasurer m;
  const Font f10 = Font::systemFont(10), f16 = Font::systemFont(16);
  // An ASCII character is half the font size wide, a CJK one the full size, and a line is 1.2
  // times the size rounded up. The mixed case at 10 is thus 5 + 5 + 10 = 20 wide and 12 high,
  // counted by characters and not by bytes.
  struct Case {
    const char* name;
    std::string text;
    Font font;
    double maxWidth;
    LineBreakMode mode;
    std::vector<std::string> lines;
    Size size;
  } cases[] = {
      {"ASCII", "Hello", f16, kUnbounded, LineBreakMode::kWordWrap, {"Hello"}, {40, 20}},
      {"CJK", "\xe4\xbd\xa0\xe5\xa5\xbd", f16, kUnbounded, LineBreakMode::kWordWrap, {"\xe4\xbd\xa0\xe5\xa5\xbd"}, {32, 20}},
      {"mixed", "ab\xe4\xbd\xa0", f10, kUnbounded, LineBreakMode::kWordWrap, {"ab\xe4\xbd\xa0"}, {20, 12}},
      {"word wrap at spaces", "hello world foo", f10, 30, LineBreakMode::kWordWrap, {"hello", "world", "foo"}, {25, 36}},
      {"word longer than the width", "abcdefghij", f10, 20, LineBreakMode::kWordWrap, {"abcd", "efgh", "ij"}, {20, 36}},
      {"character wrap", "ab cdef", f10, 20, LineBreakMode::kCharWrap, {"ab c", "def"}, {20, 24}},
      {"hard line break", "a\nbb", f10, kUnbounded, LineBreakMode::kWordWrap, {"a", "bb"}, {10, 24}},
      {"no text, no lines", "", f10, 100, LineBreakMode::kWordWrap, {}, {0, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(m.lines(c.text, c.font, c.maxWidth, c.mode), c.lines) << c.name;
    // A height of 0 sets no limit, as the cases of three lines still measure 36 high.
    EXPECT_EQ(m.size(c.text, c.font, {c.maxWidth, 0}, c.mode), c.size) << c.name;
  }
  // Whole lines only within a height.
  EXPECT_EQ(m.size("hello world foo", f10, {30, 30}, LineBreakMode::kWordWrap), (Size{25, 24}));
}

class Labels : public UiTest {};

TEST_F(Labels, SizeThatFitsFollowsNumberOfLines) {
  auto label = make<Label>();
  label->setFont(Font::systemFont(16));
  label->setText("Signing in to the gateway");  // 25 ASCII: 200 points on one line
  // Within 100 points the words wrap as "Signing in" (80), "to the" (48),
  // "gateway" (56); a line is 20 high.
  struct Case {
    int lines;
    Size within;
    Size expected;
  } cases[] = {
      {1, {100, 0}, {200, 20}},  // one line is as long as its text
      {0, {100, 0}, {80, 60}},
      {2, {100, 0}, {80, 40}},
  };
  for (const auto& c : cases) {
    label->setNumberOfLines(c.lines);
    // The width returned is that of the widest line kept, not the width offered, so the wrapped
    // cases give 80 and not 100.
    EXPECT_EQ(label->sizeThatFits(c.within), c.expected) << c.lines << " lines";
  }
  label->setNumberOfLines(0);
  // sizeToFit wraps at the width the frame already has, so 100 must be set first; the frame then
  // shrinks to 80 and its origin stays.
  label->setFrame(Rect(0, 0, 100, 0));
  label->sizeToFit();
  EXPECT_EQ(label->frame(), Rect(0, 0, 80, 60));
}

// Attributed runs measure as one text: the joined text wraps across runs,
// and a single line adds the runs' widths in their own fonts.
TEST_F(Labels, AttributedRunsMeasureAsOneText) {
  auto label = make<Label>();
  label->setFont(Font::systemFont(16));
  // A run without a font uses the label's, here 16 points, so the 11 and 14 characters add up to
  // the same 200 as the plain text.
  label->setAttributedText({{"Signing in ", Color::white(0.5), std::nullopt},
                            {"to the gateway", Color::black(), std::nullopt}});
  EXPECT_EQ(label->text(), "Signing in to the gateway");
  struct Case {
    const char* name;
    int lines;
    Size within;
    Size expected;
  } cases[] = {
      {"one line, the joined text", 1, {100, 0}, {200, 20}},
      {"wrapped across the runs", 0, {100, 0}, {80, 60}},
  };
  for (const auto& c : cases) {
    label->setNumberOfLines(c.lines);
    EXPECT_EQ(label->sizeThatFits(c.within), c.expected) << c.name;
  }
  // A run in a larger font widens the line (11 ASCII at 16: 88; 14 at 32:
  // 224) and sets the line height (ceil(1.2 x 32) = 39).
  label->setNumberOfLines(1);
  label->setAttributedText({{"Signing in ", Color::white(0.5), std::nullopt},
                            {"to the gateway", Color::black(), Font::systemFont(32)}});
  // 88 + 224 = 312 wide; the taller run decides the height for the whole line.
  EXPECT_EQ(label->sizeThatFits({0, 0}), Size(312, 39));
  // Plain text drops the runs.
  label->setText("plain");
  EXPECT_TRUE(label->attributedText().empty());
  // Back to the label's own font: 5 characters of 8 points and a line of 20, with nothing left of
  // the run at 32.
  EXPECT_EQ(label->sizeThatFits({0, 0}), Size(40, 20));
}

}  // namespace
}  // namespace orv::platform::ui::test
