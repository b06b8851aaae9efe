// Switches, segmented controls, sliders and page controls: what a user's
// touch changes and the ValueChanged it sends; changes by code send none.
#include "platform/ui/controls.h"
#include "platform/ui/window.h"
#include "ui_test.h"

namespace orv::platform::ui::test {
namespace {

using platform::testing::Query;

// Puts one visible window on screen for each test and gathers what the controls send into a single
// log, so a test can check both the state a touch leaves and how many ValueChanged events it
// caused.
class ValueControls : public UiTest {
 protected:
  void SetUp() override {
    window = make<Window>(Rect(0, 0, 375, 667));
    window->makeKeyAndVisible();
  }
  // Runs before the members and the base fixture's runtime are destroyed, so the window is hidden
  // while the runtime still exists.
  void TearDown() override { window->setHidden(true); }
  // Needs the window from SetUp. The handler keeps the id pointer itself, not a copy of the text,
  // so pass a string literal or something else that outlives the control.
  template <class C>
  std::shared_ptr<C> place(std::shared_ptr<C> c, const Rect& frame, const char* id) {
    c->setFrame(frame);
    c->setIdentifier(id);
    c->addTarget(owner, [this, id](Control&, const Event*) { log.add(std::string(id) + " changed"); }, kValueChanged);
    window->addSubview(c);
    return c;
  }
  std::shared_ptr<Window> window;
  std::shared_ptr<int> owner = std::make_shared<int>(0);
  CallLog log;
};

TEST_F(ValueControls, SwitchAndSegmentsAnswerTaps) {
  auto sw = place(make<Switch>(), Rect(20, 20, 51, 31), "S.switch");
  // Turning the switch on by code leaves the log empty; the tap then flips it off and logs the
  // first entry.
  sw->setOn(true);
  EXPECT_EQ(log.joined(), "");
  EXPECT_TRUE(driver.tap(Query::id("S.switch")));
  EXPECT_FALSE(sw->isOn());
  EXPECT_EQ(log.joined(), "S.switch changed");

  auto seg = place(make<SegmentedControl>(std::vector<std::string>{"Day", "Week", "Month"}), Rect(20, 100, 300, 29),
                   "S.seg");
  seg->setEnabled(false, 2);
  // This second handler reads the selection during the action, which the momentary case needs
  // because the selection is gone once the tap ends.
  long seen = -2;
  seg->addTarget(owner, [&](Control& c, const Event*) { seen = static_cast<SegmentedControl&>(c).selectedSegmentIndex(); },
                 kValueChanged);
  // The rows run in order on one control and build on each other: the first tap selects segment 1,
  // and the next two expect it still selected with no action sent.
  struct Case {
    const char* name;
    bool momentary;
    double x;  // in the control; segments 100 points wide
    long selectedAfter;
    long seenInAction;  // -2: no action
  } cases[] = {
      {"second segment", false, 150, 1, 1},
      {"the selected one again", false, 150, 1, -2},
      {"a disabled segment", false, 250, 1, -2},
      {"momentary", true, 50, kSegmentedControlNoSegment, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    seg->momentary = c.momentary;
    // Reset before each tap, or a row that expects no action would see the index left by the row
    // before.
    seen = -2;
    EXPECT_TRUE(driver.tapAt({20 + c.x, 110}));
    EXPECT_EQ(seg->selectedSegmentIndex(), c.selectedAfter);
    EXPECT_EQ(seen, c.seenInAction);
  }
  // A state without its own image reads the normal state's.
  auto normal = Image::withColor(Size{1, 29}, Color::white());
  auto selected = Image::withColor(Size{1, 29}, Color::white());
  seg->setBackgroundImage(normal, kStateNormal);
  seg->setBackgroundImage(selected, kStateSelected);
  EXPECT_EQ(seg->backgroundImage(kStateSelected), selected);
  EXPECT_EQ(seg->backgroundImage(kStateHighlighted), normal);
  TextAttributes white;
  white.color = Color::white();
  seg->setTitleTextAttributes(white, kStateNormal);
  // An ASSERT, since the next line dereferences the result and must not run without one.
  ASSERT_TRUE(seg->titleTextAttributes(kStateSelected));
  EXPECT_EQ(seg->titleTextAttributes(kStateSelected)->color, Color::white());
}

TEST_F(ValueControls, SliderFollowsTheFingerAndPageControlSteps) {
  auto slider = place(make<Slider>(), Rect(0, 200, 200, 30), "S.slider");
  slider->maximumValue = 10;
  slider->continuous = false;
  // The finger ends at x 120 on a slider 200 wide that starts at 0, so the value is 120 / 200 * 10
  // = 6. The drag's length alone, 100, would give 5: the position counts, not the distance.
  driver.panAt({20, 215}, {100, 0}, 0, 4);
  EXPECT_DOUBLE_EQ(slider->value(), 6);
  EXPECT_EQ(log.joined(), "S.slider changed");  // once, at the end
  // Emptied so that the page control's entries can be compared on their own.
  log.calls.clear();

  auto pages = place(make<PageControl>(), Rect(0, 300, 375, 37), "S.pages");
  pages->setNumberOfPages(5);
  pages->setCurrentPage(2);
  // Dots 16 apart centred: the current dot's centre is at 187.5.
  EXPECT_TRUE(driver.tapAt({100, 318}));
  // A tap left of the current dot goes back one page, from 2 to 1, however far away it lands; the
  // two taps on the right then lead to 2 and 3.
  EXPECT_EQ(pages->currentPage(), 1);
  EXPECT_TRUE(driver.tapAt({300, 318}));
  EXPECT_TRUE(driver.tapAt({300, 318}));
  EXPECT_EQ(pages->currentPage(), 3);
  EXPECT_EQ(log.joined(), "S.pages changed, S.pages changed, S.pages changed");
  pages->setHidesForSinglePage(true);
  pages->setNumberOfPages(1);
  EXPECT_TRUE(pages->isHidden());
  // Hiding follows the page count both ways: a second page brings the control back.
  pages->setNumberOfPages(2);
  EXPECT_FALSE(pages->isHidden());
}

TEST_F(ValueControls, SegmentWidthsFixedOrSharedFollowTheBoundsAndTheTaps) {
  auto seg = place(make<SegmentedControl>(std::vector<std::string>{"A", "B", "C"}), Rect(0, 100, 300, 29), "S.widths");
  // Each row starts from the widths the previous one left. Automatic segments split what the fixed
  // ones leave: with 140 fixed, (300 - 140) / 2 = 80 each; with 320 fixed nothing is left, so they
  // get 0 rather than a negative width.
  struct Case {
    const char* name;
    long index;    // the segment set
    double width;  // its new width
    double expected[3];
  } cases[] = {
      {"all automatic share the bounds", -1, 0, {100, 100, 100}},
      {"a fixed middle leaves the rest to the others", 1, 140, {80, 140, 80}},
      {"0 gives it back to the share", 1, 0, {100, 100, 100}},
      {"a negative width is automatic too", 0, -20, {100, 100, 100}},
      {"fixed widths beyond the bounds leave the automatic none", 2, 320, {0, 0, 320}},
      {"an index outside the segments changes nothing", 3, 50, {0, 0, 320}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    seg->setWidth(c.width, c.index);
    for (long i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(seg->widthForSegmentAtIndex(i), c.expected[i]) << i;
  }
  // Reading outside the segments gives 0 on either side.
  EXPECT_EQ(seg->widthForSegmentAtIndex(3), 0);
  EXPECT_EQ(seg->widthForSegmentAtIndex(-1), 0);

  // Laid out again at another width, the automatic share follows; a tap
  // finds the segment by the laid-out widths.
  seg->setWidth(0, 2);
  seg->setWidth(110, 1);
  // Only the frame changes here, yet the share is recomputed: (310 - 110) / 2 = 100, while the
  // fixed 110 stays.
  seg->setFrame(Rect(0, 100, 310, 29));
  EXPECT_DOUBLE_EQ(seg->widthForSegmentAtIndex(0), 100);
  EXPECT_DOUBLE_EQ(seg->widthForSegmentAtIndex(1), 110);
  // The edges now lie at 100 and 210, and the taps fall one point either side of each. Equal
  // thirds of 310 would put the first edge near 103 and give the tap at 101 to segment 0.
  struct Tap {
    double x;
    long selected;
  } taps[] = {{99, 0}, {101, 1}, {209, 1}, {211, 2}};
  for (const auto& t : taps) {
    EXPECT_TRUE(driver.tapAt({t.x, 110}));
    EXPECT_EQ(seg->selectedSegmentIndex(), t.selected) << t.x;
  }
}

}  // namespace
}  // namespace orv::platform::ui::test
