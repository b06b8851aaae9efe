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

}  // namespace
}  // namespace orv::platform::ui::test
