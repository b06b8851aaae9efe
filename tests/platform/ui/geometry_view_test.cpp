// Rectangle rules, conversion between views, autoresizing and the
// hierarchy's rules.
#include <cmath>
#include <numbers>

#include "platform/ui/view.h"
#include "platform/ui/window.h"
#include "ui_test.h"

namespace orv::platform::ui::test {
namespace {

// Checks rectangle, size and transform arithmetic on plain values, then the same geometry through
// views: frames under a transform, conversion between views, autoresizing, and the hooks and
// refusals of the hierarchy. The value tests need no runtime and use TEST, while the view tests
// use the UI fixture, whose make creates the views. Results that pass through a rotation are
// compared within 1e-9, since π brings rounding with it; most others are compared exactly.
TEST(Geometry, RectRulesOfThePlatform) {
  const Rect negative(10, 10, -4, -6);
  // The origin moves to the low corner, 10 − 4 = 6 and 10 − 6 = 4, and the sizes turn positive.
  EXPECT_EQ(negative.standardized(), Rect(6, 4, 4, 6));
  // The origin rounds down to (0, 1) and the far corner (2.6, 3.9) up to (3, 4), so the result
  // covers the whole source.
  EXPECT_EQ(Rect(0.4, 1.6, 2.2, 2.3).integral(), Rect(0, 1, 3, 3));
  EXPECT_TRUE(Rect(0, 0, 10, 10).intersection(Rect(20, 20, 5, 5)).isNull());
  EXPECT_EQ(Rect(0, 0, 10, 10).intersection(Rect(5, -5, 10, 10)), Rect(5, 0, 5, 5));
  // Touching edges meet in an empty rectangle, not a null one.
  EXPECT_FALSE(Rect(0, 0, 10, 10).intersection(Rect(10, 0, 5, 5)).isNull());
  EXPECT_TRUE(Rect(0, 0, 10, 10).intersection(Rect(10, 0, 5, 5)).isEmpty());
  EXPECT_EQ(Rect(0, 0, 10, 10).insetBy(2, 3), Rect(2, 3, 6, 4));
  // 10 − 2 × 6 = −2: an inset that uses up more than the width gives null, not a negative
  // rectangle.
  EXPECT_TRUE(Rect(0, 0, 10, 10).insetBy(6, 0).isNull());
  // The insets go top, left, bottom, right: x = 2, y = 1, width 100 − 2 − 4 = 94, height 50 − 1 −
  // 3 = 46.
  EXPECT_EQ(Rect(0, 0, 100, 50).insetBy(EdgeInsets{1, 2, 3, 4}), Rect(2, 1, 94, 46));

  // The near edges belong to the rectangle and the far ones do not, so two rectangles side by side
  // never both contain a point.
  struct Case {
    Point p;
    bool inside;
  } cases[] = {{{0, 0}, true}, {{9.999, 9.999}, true}, {{10, 5}, false}, {{5, 10}, false}, {{-0.001, 5}, false}};
  for (const auto& c : cases) EXPECT_EQ(Rect(0, 0, 10, 10).contains(c.p), c.inside) << c.p.x << "," << c.p.y;
}

// Spaces, fractions and negative numbers are accepted. A missing brace, a missing number or the
// wrong bracket gives the default Size, and nothing is kept of the part that could be read.
TEST(Geometry, SizeFromString) {
  struct Case {
    const char* text;
    Size size;
  } cases[] = {
      {"{120, 40}", {120, 40}},   {"{0.5,2}", {0.5, 2}},   {" { -3 , 7.25 } ", {-3, 7.25}},
      {"", {}},                   {"120, 40", {}},         {"{120}", {}},
      {"{120, 40", {}},           {"{a, 40}", {}},         {"[120, 40]", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::sizeFromString(c.text), c.size) << "\"" << c.text << "\"";
}

TEST(Geometry, AffineRoundTripAndBoundingBox) {
  const Affine t = Affine::rotation(std::numbers::pi / 2).scaled(2, 1).translated(5, 0);
  const Point p{3, 4};
  const Point back = t.inverted().apply(t.apply(p));
  EXPECT_NEAR(back.x, 3, 1e-9);
  EXPECT_NEAR(back.y, 4, 1e-9);
  // A square of side 2 turned by 45 degrees is as wide as its diagonal, 2√2, about 2.83.
  const Rect box = Affine::rotation(std::numbers::pi / 4).apply(Rect(-1, -1, 2, 2));
  EXPECT_NEAR(box.width(), 2 * std::sqrt(2.0), 1e-9);
  // At most two decimals, no trailing zeros, and no minus sign on a value that rounds to zero.
  EXPECT_EQ(formatNumber(12.345), "12.35");
  EXPECT_EQ(formatNumber(3.0), "3");
  EXPECT_EQ(formatNumber(-0.001), "0");
}

class ViewGeometry : public UiTest {};

TEST_F(ViewGeometry, FrameIsTheBoundingBoxOfTheTransformedBounds) {
  auto v = make<View>(Rect(10, 20, 100, 50));
  v->setTransform(Affine::rotation(std::numbers::pi / 2));
  // The view turns about its centre (60, 45) and becomes 50 by 100, so the frame starts at 60 − 25
  // = 35 and 45 − 50 = −5. bounds and center stay as they were.
  const Rect f = v->frame();
  EXPECT_NEAR(f.origin.x, 35, 1e-9);
  EXPECT_NEAR(f.origin.y, -5, 1e-9);
  EXPECT_NEAR(f.width(), 50, 1e-9);
  EXPECT_EQ(v->bounds().size, (Size{100, 50}));
  EXPECT_EQ(v->center(), (Point{60, 45}));
}

TEST_F(ViewGeometry, ConversionThroughNestedViewsOffsetsAndTransforms) {
  auto window = make<Window>(Rect(0, 0, 375, 667));
  auto outer = make<View>(Rect(10, 20, 200, 200));
  auto scroller = make<View>(Rect(5, 5, 100, 100));
  scroller->setBounds(Rect(0, 30, 100, 100));  // scrolled down by 30
  auto turned = make<View>(Rect(20, 40, 40, 20));
  turned->setTransform(Affine::rotation(std::numbers::pi / 2).scaled(2, 2));
  window->addSubview(outer);
  outer->addSubview(scroller);
  scroller->addSubview(turned);

  // The scroll offset: a point at (0, 30) of the scroller is its top-left.
  const Point top = scroller->convertPointTo({0, 30}, outer.get());
  EXPECT_EQ(top, (Point{5, 5}));

  // The centre of the turned view stays where its centre is, whatever the
  // transform; a corner moves by the rotated and scaled half size.
  const Point centre = turned->convertPointTo({20, 10}, nullptr);
  // In the scroller the centre is (40, 50). The scroll offset takes 30 from y, and the two origins
  // add 15 and 25: (55, 45).
  EXPECT_NEAR(centre.x, 10 + 5 + 40, 1e-9);
  EXPECT_NEAR(centre.y, 20 + 5 + 50 - 30, 1e-9);
  const Point corner = turned->convertPointTo({0, 0}, nullptr);
  // (-20, -10) scaled by 2 and turned a quarter: (20, -40) from the centre.
  EXPECT_NEAR(corner.x, centre.x + 20, 1e-9);
  EXPECT_NEAR(corner.y, centre.y - 40, 1e-9);

  // The two opposite corners and a point inside must survive the way there and back, through both
  // transform and scroll offset.
  for (const Point p : {Point{0, 0}, Point{13, 7}, Point{40, 20}}) {
    const Point there = turned->convertPointTo(p, outer.get());
    const Point back = turned->convertPointFrom(there, outer.get());
    EXPECT_NEAR(back.x, p.x, 1e-9);
    EXPECT_NEAR(back.y, p.y, 1e-9);
  }
  const Rect r = turned->convertRectTo(turned->bounds(), nullptr);
  EXPECT_NEAR(r.width(), 40, 1e-9);   // 20 high × 2, turned
  EXPECT_NEAR(r.height(), 80, 1e-9);  // 40 wide × 2, turned
  // The way back gives the width again because a quarter turn keeps the sides parallel to the
  // axes; at other angles each bounding box would grow.
  const Rect back = turned->convertRectFrom(r, nullptr);
  EXPECT_NEAR(back.width(), 40, 1e-9);
}

// child and expected are in the parent's coordinates; the parent changes its size and keeps its
// origin.
struct ResizeCase {
  const char* name;
  Rect parent;
  Rect child;
  unsigned mask;
  Size newParent;
  Rect expected;
};

// The change is shared among the flexible parts in proportion to their sizes. With left 10, width
// 50 and right 40, a parent that grows by 100 adds 10, 50 and 40, which gives x = 20 and width
// 100. When the flexible parts are all zero there is no proportion, so 40 is split into 20 and 20.
TEST_F(ViewGeometry, AutoresizingSharesTheChangeAmongFlexibleParts) {
  const ResizeCase cases[] = {
      {"body with four flexible margins stays centred", Rect(0, 0, 375, 667), Rect(52.5, 200, 270, 267),
       kFlexibleMargins, {667, 375}, Rect(198.5, 54, 270, 267)},
      {"settings button keeps its distance to the bottom-right corner", Rect(0, 0, 375, 667), Rect(315, 617, 44, 34),
       kFlexibleLeftMargin | kFlexibleTopMargin, {667, 375}, Rect(607, 325, 44, 34)},
      {"full-size view follows a rotation", Rect(0, 0, 375, 667), Rect(0, 0, 375, 667), kFlexibleSize,
       {667, 375}, Rect(0, 0, 667, 375)},
      {"zero-size parts share equally", Rect(0, 0, 100, 100), Rect(0, 0, 0, 100), kFlexibleLeftMargin | kFlexibleWidth,
       {140, 100}, Rect(20, 0, 20, 100)},
      {"margins and width in proportion", Rect(0, 0, 100, 10), Rect(10, 0, 50, 10),
       kFlexibleLeftMargin | kFlexibleWidth | kFlexibleRightMargin, {200, 10}, Rect(20, 0, 100, 10)},
      {"nothing flexible keeps the frame", Rect(0, 0, 100, 100), Rect(10, 10, 20, 20), kAutoresizingNone,
       {50, 50}, Rect(10, 10, 20, 20)},
  };
  for (const auto& c : cases) {
    auto parent = make<View>(c.parent);
    auto child = make<View>(c.child);
    child->setAutoresizingMask(c.mask);
    parent->addSubview(child);
    // The mask and the parent must be set before this, as the resize happens inside setFrame and
    // no turn of the loop is run.
    parent->setFrame(Rect(c.parent.origin, c.newParent));
    EXPECT_EQ(child->frame(), c.expected) << c.name << ": " << describe(child->frame());
  }
}

TEST_F(ViewGeometry, HierarchyRefusesCyclesAndTellsItsHooks) {
  struct Hooked : View {
    CallLog* log;
    explicit Hooked(CallLog* l) : log(l) {}
    void willMoveToWindow(Window* w) override { log->add(w ? "willMoveToWindow" : "willMoveToWindow(null)"); }
    void didMoveToWindow() override { log->add("didMoveToWindow"); }
    void willMoveToSuperview(View* s) override { log->add(s ? "willMoveToSuperview" : "willMoveToSuperview(null)"); }
    void didMoveToSuperview() override { log->add("didMoveToSuperview"); }
  };
  // Declared before the views, so it is destroyed after them; Hooked keeps only a bare pointer to
  // it.
  CallLog log;
  auto window = make<Window>();
  auto parent = make<View>(Rect(0, 0, 10, 10));
  auto child = make<Hooked>(&log);
  // The parent is in no window yet, so only the superview hooks run.
  parent->addSubview(child);
  EXPECT_EQ(log.joined(), "willMoveToSuperview, didMoveToSuperview");
  log.calls.clear();
  // The child keeps its superview and gains a window through the parent, so only the window hooks
  // run.
  window->addSubview(parent);
  EXPECT_EQ(log.joined(), "willMoveToWindow, didMoveToWindow");
  log.calls.clear();
  child->removeFromSuperview();
  // On removal both "will" hooks come before both "did" hooks, the window first in each pair.
  EXPECT_EQ(log.joined(), "willMoveToWindow(null), willMoveToSuperview(null), didMoveToWindow, didMoveToSuperview");
  EXPECT_EQ(child->window(), nullptr);

  // The expected text is announced before the call that provokes it.
  rt.expectMisuse("added to itself");
  parent->addSubview(parent);
  rt.expectMisuse("added to itself or to a descendant");
  auto inner = make<View>();
  parent->addSubview(inner);
  inner->addSubview(parent);
  // Both refused calls must leave the tree alone: the parent is still under the window.
  EXPECT_EQ(parent->superview(), window.get());

  auto a = make<View>(), b = make<View>(), c = make<View>();
  parent->addSubview(a);
  parent->addSubview(b);
  // The order goes from inner, a, b to inner, c, a, b, and with a brought to the front to inner,
  // c, b, a.
  parent->insertSubviewBelow(c, a);
  parent->bringSubviewToFront(a);
  ASSERT_EQ(parent->subviews().size(), 4u);
  EXPECT_EQ(parent->subviews()[1], c);
  EXPECT_EQ(parent->subviews()[3], a);
  b->setTag(7);
  EXPECT_EQ(window->viewWithTag(7), b);
  EXPECT_TRUE(b->isDescendantOfView(window.get()));
}

}  // namespace
}  // namespace orv::platform::ui::test
