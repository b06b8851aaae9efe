// Constraints at the layout pass: a player's control bar chain at three
// widths, a centred box at two screen heights, lower bounds, removal and
// what cannot be met.
#include "platform/ui/constraints.h"
#include "platform/ui/label.h"
#include "platform/ui/window.h"
#include "ui_test.h"

namespace orv::platform::ui::test {
namespace {

std::shared_ptr<View> unsized() {
  auto v = make<View>(Rect(0, 0, 1, 30));
  v->setTranslatesAutoresizingMaskIntoConstraints(false);
  return v;
}

TEST_F(UiTest, ControlBarChainGivesTheSliderWhatIsLeft) {
  auto bar = make<View>(Rect(0, 0, 320, 44));
  auto play = unsized(), spacer = unsized(), slider = unsized(), full = unsized();
  auto current = make<Label>(), remaining = make<Label>();
  for (const auto& l : {current, remaining}) {
    l->setText("00:00");  // 5 × 8.5 points on the fixed measurer, rounded up to 43
    l->setTranslatesAutoresizingMaskIntoConstraints(false);
  }
  for (const auto& v : std::vector<std::shared_ptr<View>>{play, spacer, current, slider, remaining, full}) {
    bar->addSubview(v);
  }
  bar->addConstraints(LayoutConstraint::constraintsWithVisualFormat(
      "H:|[P(40)][S(10)][C]-5-[I]-5-[R][F(40)]|",
      {{"P", play}, {"S", spacer}, {"C", current}, {"I", slider}, {"R", remaining}, {"F", full}}));
  bar->addConstraints(LayoutConstraint::constraintsWithVisualFormat("V:|-(7)-[I]", {{"I", slider}}));
  struct Case {
    double width, slider, remainingX;
  } cases[] = {{320, 134, 237}, {568, 382, 485}, {1024, 838, 941}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    bar->setFrame(Rect(0, 0, c.width, 44));
    bar->layoutIfNeeded();
    EXPECT_EQ(play->frame(), Rect(0, 0, 40, 30));
    EXPECT_EQ(current->frame().origin.x, 50);
    EXPECT_EQ(current->frame().width(), 43);
    EXPECT_EQ(slider->frame(), Rect(98, 7, c.slider, 30));
    EXPECT_EQ(remaining->frame().origin.x, c.remainingX);
    EXPECT_EQ(full->frame(), Rect(c.width - 40, 0, 40, 30));
  }
}

TEST_F(UiTest, CentredBoxFollowsTheScreenHeightAndLowerBoundsHold) {
  auto screen = make<View>(Rect(0, 0, 320, 480));
  auto box = unsized();
  auto tail = unsized();
  screen->addSubview(box);
  screen->addSubview(tail);
  auto eq = [](auto item, LayoutAttribute a, auto to, LayoutAttribute b, double k) {
    return LayoutConstraint::make(item, a, LayoutRelation::kEqual, to, b, 1, k);
  };
  screen->addConstraint(eq(box, LayoutAttribute::kWidth, nullptr, LayoutAttribute::kNotAnAttribute, 280));
  screen->addConstraint(eq(box, LayoutAttribute::kHeight, nullptr, LayoutAttribute::kNotAnAttribute, 200));
  screen->addConstraint(eq(box, LayoutAttribute::kCenterX, screen, LayoutAttribute::kCenterX, 0));
  screen->addConstraint(eq(box, LayoutAttribute::kCenterY, screen, LayoutAttribute::kCenterY, -30));
  // Never narrower than 60, then right-aligned at least 0 from the edge.
  screen->addConstraint(LayoutConstraint::make(tail, LayoutAttribute::kWidth, LayoutRelation::kGreaterThanOrEqual,
                                               nullptr, LayoutAttribute::kNotAnAttribute, 1, 60));
  screen->addConstraints(LayoutConstraint::constraintsWithVisualFormat("H:[T]-(>=0)-|", {{"T", tail}}));
  for (double height : {480.0, 568.0}) {
    SCOPED_TRACE(height);
    screen->setFrame(Rect(0, 0, 320, height));
    screen->layoutIfNeeded();
    EXPECT_EQ(box->frame(), Rect(20, height / 2 - 30 - 100, 280, 200));
  }
  EXPECT_EQ(tail->frame(), Rect(260, 0, 60, 30));
  // Removing the tail's constraints leaves it where it was.
  screen->removeConstraintsOf(tail.get());
  EXPECT_EQ(screen->constraints().size(), 4u);
  tail->setFrame(Rect(5, 5, 10, 10));
  screen->layoutIfNeeded();
  EXPECT_EQ(tail->frame(), Rect(5, 5, 10, 10));
  // A fifth required constraint on a fixed axis that disagrees is misuse;
  // one below 1000 yields.
  auto weak = eq(box, LayoutAttribute::kLeft, nullptr, LayoutAttribute::kNotAnAttribute, 0);
  weak->priority = 750;
  screen->addConstraint(weak);
  screen->layoutIfNeeded();
  EXPECT_EQ(box->frame().origin.x, 20);
  screen->addConstraint(eq(box, LayoutAttribute::kRight, nullptr, LayoutAttribute::kNotAnAttribute, 100));
  rt.expectMisuse("cannot all be met");
  screen->layoutIfNeeded();
  EXPECT_EQ(rt.unmetMisuseExpectations(), 0u);
}

// Size bounds in a closed chain: the unsized views share the rest within
// them, room left over widens the lower-bound gap, too little room narrows
// the upper-bound gap.
TEST_F(UiTest, ChainsShareTheRestWithinSizeBoundsAndGapsGiveOrTake) {
  struct Case {
    const char* format;
    double width;
    Rect a, b;
  } cases[] = {
      {"H:|-(10)-[A(>=60,<=120)]-(<=20)-[B(>=100)]-10-|", 400, Rect(10, 0, 120, 30), Rect(150, 0, 240, 30)},
      {"H:|-(10)-[A(>=60,<=120)]-(<=20)-[B(>=100)]-10-|", 200, Rect(10, 0, 60, 30), Rect(90, 0, 100, 30)},
      {"H:|-(10)-[A(>=60,<=120)]-(<=20)-[B(>=100)]-10-|", 150, Rect(10, 0, 60, 30), Rect(70, 0, 100, 30)},
      {"H:|[A(<=100)]-(>=0)-[B(<=50)]|", 320, Rect(0, 0, 100, 30), Rect(270, 0, 50, 30)},
      {"H:|[A(<=100)]-(>=0)-[B(<=50)]|", 120, Rect(0, 0, 70, 30), Rect(70, 0, 50, 30)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.format) + " at " + std::to_string(c.width));
    auto bar = make<View>(Rect(0, 0, c.width, 44));
    auto a = unsized(), b = unsized();
    bar->addSubview(a);
    bar->addSubview(b);
    bar->addConstraints(LayoutConstraint::constraintsWithVisualFormat(c.format, {{"A", a}, {"B", b}}));
    bar->layoutIfNeeded();
    EXPECT_EQ(a->frame(), c.a);
    EXPECT_EQ(b->frame(), c.b);
  }
}

// Multipliers on width, height and centre, and bounds that hold a lower
// priority's value: half the screen's width kept within 200 to 300, a
// height of a quarter of that width, the centre at three quarters across.
TEST_F(UiTest, MultipliersAndBoundsOnWidthHeightAndCentre) {
  auto screen = make<View>(Rect(0, 0, 320, 480));
  auto box = unsized();
  screen->addSubview(box);
  auto add = [&](LayoutAttribute a, LayoutRelation r, std::shared_ptr<View> to, LayoutAttribute b, double m,
                  double k, double priority) {
    auto c = LayoutConstraint::make(box, a, r, to, b, m, k);
    c->priority = priority;
    screen->addConstraint(c);
    return c;
  };
  const auto none = LayoutAttribute::kNotAnAttribute;
  add(LayoutAttribute::kWidth, LayoutRelation::kLessThanOrEqual, nullptr, none, 1, 300, 1000);
  add(LayoutAttribute::kWidth, LayoutRelation::kGreaterThanOrEqual, nullptr, none, 1, 200, 1000);
  add(LayoutAttribute::kWidth, LayoutRelation::kEqual, screen, LayoutAttribute::kWidth, 0.5, 0, 750);
  add(LayoutAttribute::kHeight, LayoutRelation::kEqual, box, LayoutAttribute::kWidth, 0.25, 0, 750);
  add(LayoutAttribute::kCenterX, LayoutRelation::kEqual, screen, LayoutAttribute::kCenterX, 1.5, 0, 750);
  add(LayoutAttribute::kTop, LayoutRelation::kEqual, screen, LayoutAttribute::kBottom, 0.1, 2, 750);
  struct Case {
    double width;
    Rect box;
  } cases[] = {{320, Rect(140, 50, 200, 50)}, {500, Rect(250, 50, 250, 62.5)}, {1024, Rect(618, 50, 300, 75)}};
  // Bounds alone hold against the frame.
  auto badge = make<View>(Rect(5, 5, 10, 30));
  badge->setTranslatesAutoresizingMaskIntoConstraints(false);
  screen->addSubview(badge);
  screen->addConstraint(LayoutConstraint::make(badge, LayoutAttribute::kWidth, LayoutRelation::kGreaterThanOrEqual,
                                               nullptr, none, 1, 50));
  screen->addConstraint(LayoutConstraint::make(badge, LayoutAttribute::kHeight, LayoutRelation::kLessThanOrEqual,
                                               nullptr, none, 1, 20));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    screen->setFrame(Rect(0, 0, c.width, 480));
    screen->layoutIfNeeded();
    EXPECT_EQ(box->frame(), c.box);
    EXPECT_EQ(badge->frame(), Rect(5, 5, 50, 20));
  }
  // A required width past a required bound cannot be met.
  add(LayoutAttribute::kWidth, LayoutRelation::kEqual, nullptr, none, 1, 500, 1000);
  rt.expectMisuse("cannot all be met");
  screen->setNeedsLayout();
  screen->layoutIfNeeded();
  EXPECT_EQ(rt.unmetMisuseExpectations(), 0u);
}

}  // namespace
}  // namespace orv::platform::ui::test
