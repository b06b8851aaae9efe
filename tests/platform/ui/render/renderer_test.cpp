// The renderer: fixture screens against reviewed goldens, and point probes
// where the geometry is exact.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <utility>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>

#include "golden.h"
#include "platform/testing/driver.h"
#include "platform/testing/scoped_runtime.h"
#include "platform/ui/control.h"
#include "platform/ui/controls.h"
#include "platform/ui/draw/graphics_context.h"
#include "platform/ui/image.h"
#include "platform/ui/keyboard.h"
#include "platform/ui/label.h"
#include "platform/ui/tab_bar_controller.h"
#include "platform/ui/table_view.h"
#include "platform/ui/text_field.h"
#include "platform/ui/text_view.h"
#include "platform/ui/ui_context.h"
#include "platform/ui/popover.h"
#include "platform/ui/render/fixtures.h"
#include "platform/ui/render/renderer.h"
#include "platform/ui/window.h"
#include "render_test.h"

namespace orv::platform::ui::test {
namespace {

class RenderTest : public ::testing::Test {
 protected:
  void SetUp() override { render::usePangoMeasurer(); }
  Bitmap screen(double scale = 2) {
    driver.settle();
    return *render::Renderer::renderScreen(scale)->bitmap();
  }
  platform::testing::ScopedRuntime rt;
  platform::testing::Driver driver;
};

class FixtureGolden : public RenderTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(FixtureGolden, RendersAsReviewed) {
  auto f = render::makeFixture(GetParam());
  ASSERT_TRUE(f);
  EXPECT_TRUE(matchesGoldenPng(screen(), GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Screens, FixtureGolden, ::testing::ValuesIn(render::fixtureNames()),
                         [](const auto& info) {
                           std::string n = info.param;
                           for (auto& c : n) c = c == '-' ? '_' : c;
                           return n;
                         });

TEST_F(RenderTest, IconMaskCutsAtItsCurves) {
  auto f = render::makeFixture("icon-mask");
  const auto b = screen();
  // The r = 16 icon at (250, 80), 90 points: the corner towards the
  // control point (−r, −r) is cut, the straight middle of a side is not.
  const int x0 = 250 * 2, y0 = 80 * 2;
  EXPECT_EQ(px(b, x0 + 1, y0 + 1)[0], 240) << "corner outside the mask shows the page";
  EXPECT_TRUE(near(px(b, x0 + 90, y0 + 1), {242, 115, 26, 255}));  // top middle, inside
  EXPECT_TRUE(near(px(b, x0 + 1, y0 + 90), {242, 115, 26, 255}));  // left middle
  // The curve passes the box at (6w/13)/4 − r/2 from the corner: inside
  // just past it, outside just before.
  const double t = (6 * 90.0 / 13) / 4 - 16.0 / 2;  // on the diagonal, in points
  EXPECT_TRUE(near(px(b, x0 + static_cast<int>((t + 1.5) * 2), y0 + static_cast<int>((t + 1.5) * 2)), {242, 115, 26, 255}));
  EXPECT_EQ(px(b, x0 + static_cast<int>((t - 1.5) * 2), y0 + static_cast<int>((t - 1.5) * 2))[0], 240);
}

Rgba rgb(Color c) {
  auto ch = [](double v) { return static_cast<int>(std::lround(v * 255)); };
  return {ch(c.red), ch(c.green), ch(c.blue), 255};
}

TEST_F(RenderTest, ValueControlsPaintTheirValues) {
  // Where each control's value puts its fill, thumb or knob (scale 2).
  auto w = make<Window>();
  w->setBackgroundColor(Color::white());
  auto slider = make<Slider>(Rect{0, 200, 200, 31});
  slider->setValue(0.25);
  auto progress = make<ProgressView>(Rect{0, 300, 200, 2});
  progress->setProgress(0.5);
  auto seg = make<SegmentedControl>(std::vector<std::string>{"A", "B"});
  seg->setFrame({0, 400, 200, 30});
  seg->setSelectedSegmentIndex(1);
  auto on = make<Switch>(Rect{0, 500, 0, 0});
  on->onTintColor = Color::rgba(1, 0, 0, 1);
  on->setOn(true);
  auto off = make<Switch>(Rect{100, 500, 0, 0});
  for (auto& v : std::vector<std::shared_ptr<View>>{slider, progress, seg, on, off}) w->addSubview(v);
  w->makeKeyAndVisible();
  const Rgba tint = rgb(w->tintColor()), grey = rgb(Color::white(0.72)), white = {255, 255, 255, 255};
  auto b = screen(2);
  // The slider's thumb sits at 14 + 172 × 0.25 = 57 points: filled track
  // before it, the plain track after.
  EXPECT_TRUE(near(px(b, 2 * 30, 431), tint));
  EXPECT_TRUE(near(px(b, 2 * 57, 431), white)) << "the thumb";
  EXPECT_TRUE(near(px(b, 2 * 150, 431), grey));
  // Progress: filled to the middle.
  EXPECT_TRUE(near(px(b, 2 * 90, 601), tint));
  EXPECT_TRUE(near(px(b, 2 * 110, 601), grey));
  // The selected second segment is filled, the first is not.
  EXPECT_TRUE(near(px(b, 2 * 150, 2 * 405), tint));
  EXPECT_TRUE(near(px(b, 2 * 50, 2 * 405), white));
  // On: the tint at the left end, the knob at the right; off: the knob
  // at the left and the track's grey rim at the right end.
  EXPECT_TRUE(near(px(b, 2 * 6, 2 * 515), {255, 0, 0, 255}));
  EXPECT_TRUE(near(px(b, 2 * 36, 2 * 515), white));
  EXPECT_TRUE(near(px(b, 2 * 116, 2 * 515), white));
  EXPECT_TRUE(near(px(b, 2 * 150 + 1, 2 * 515), rgb(Color::white(0.9))));
  // Turned off by code, the tint leaves.
  on->setOn(false);
  b = screen(2);
  EXPECT_FALSE(near(px(b, 2 * 6, 2 * 515), {255, 0, 0, 255}, 60));
}

// A layer's shadow follows what it paints: a triangle on a clear view casts
// a triangle, not a square; a shadow path, when set, decides instead.
TEST_F(RenderTest, ShadowsFollowThePaintedAlphaOrTheShadowPath) {
  beginImageContext({60, 60}, false, 2);
  BezierPath triangle;
  triangle.moveTo({0, 0});
  triangle.lineTo({60, 0});
  triangle.lineTo({0, 60});
  triangle.close();
  currentContext()->setFillColor(Color::rgba(0, 0, 1));
  currentContext()->fillPath(triangle);
  auto image = imageFromCurrentImageContext();
  endImageContext();
  auto w = make<Window>();
  w->setBackgroundColor(Color::white());
  auto painted = make<ImageView>(image);
  painted->setFrame({100, 100, 60, 60});
  auto withPath = make<ImageView>(image);
  withPath->setFrame({100, 300, 60, 60});
  withPath->layer().shadowPath = BezierPath::rect({0, 0, 60, 60});
  for (auto& v : {painted, withPath}) {
    v->layer().shadowColor = Color::rgba(1, 0, 0);
    v->layer().shadowOpacity = 1;
    v->layer().shadowRadius = 0;
    v->layer().shadowOffset = {10, 10};
    w->addSubview(v);
  }
  w->makeKeyAndVisible();
  const auto b = screen(2);
  // Probes in points inside each view: the lower right of the square lies
  // outside the triangle's shadow; beside the triangle's top edge lies in it.
  auto at = [&](double top, double x, double y) { return px(b, int(2 * (100 + x)) + 1, int(2 * (top + y)) + 1); };
  const Rgba red{255, 0, 0, 255}, white{255, 255, 255, 255}, blue{0, 0, 255, 255};
  EXPECT_TRUE(near(at(100, 55, 55), white)) << "no shadow where the view paints nothing";
  EXPECT_TRUE(near(at(100, 62, 12), red)) << "the triangle's shadow beside it";
  EXPECT_TRUE(near(at(100, 5, 5), blue)) << "the content over its shadow";
  EXPECT_TRUE(near(at(300, 55, 55), red)) << "the path's square";
  EXPECT_TRUE(near(at(300, 65, 65), red));
  EXPECT_TRUE(near(at(300, 5, 5), blue));
}

// A tab bar's shadow image replaces its top hairline, and an opaque bar
// hides what lies behind it where a translucent one lets it show.
TEST_F(RenderTest, TabBarShadowImageAndTranslucency) {
  auto w = make<Window>();
  w->setBackgroundColor(Color::black());
  auto plain = make<TabBar>(Rect{0, 100, 375, TabBar::kHeight});
  auto shadowed = make<TabBar>(Rect{0, 300, 375, TabBar::kHeight});
  shadowed->shadowImage = Image::withColor({1, 1}, Color::rgba(1, 0, 0, 1));
  auto opaque = make<TabBar>(Rect{0, 500, 375, TabBar::kHeight});
  opaque->translucent = false;
  opaque->shadowImage = Image::withColor({1, 1}, Color::clear());
  for (auto& v : std::vector<std::shared_ptr<View>>{plain, shadowed, opaque}) w->addSubview(v);
  w->makeKeyAndVisible();
  const auto b = screen(2);
  EXPECT_TRUE(near(px(b, 100, 2 * 100), rgb(Color::white(0.7)))) << "the hairline";
  EXPECT_TRUE(near(px(b, 100, 2 * 300), {255, 0, 0, 255})) << "the shadow image";
  EXPECT_TRUE(near(px(b, 100, 2 * 300 + 1), {255, 0, 0, 255}));
  // Over black: the translucent bar is darker than its colour, the opaque
  // one is its colour, the clear shadow image leaves no line.
  const Rgba barColour = rgb(Color::white(0.97));
  EXPECT_TRUE(near(px(b, 100, 2 * 120), rgb(Color::white(0.97 * 0.92))));
  EXPECT_TRUE(near(px(b, 100, 2 * 520), barColour));
  EXPECT_TRUE(near(px(b, 100, 2 * 500), barColour));
}

// Title attributes per state (font and colour) and background and divider
// images per state replace the segmented control's own look.
TEST_F(RenderTest, SegmentedControlPaintsItsAttributesAndImages) {
  auto w = make<Window>();
  w->setBackgroundColor(Color::white());
  auto titled = make<SegmentedControl>(std::vector<std::string>{"WW", "WW"});
  titled->setFrame({0, 100, 200, 40});
  titled->setSelectedSegmentIndex(1);
  TextAttributes normal, selected;
  normal.font = Font::boldSystemFont(30);
  normal.color = Color::rgba(1, 0, 0, 1);
  selected.color = Color::rgba(0, 0.8, 0, 1);
  titled->setTitleTextAttributes(normal, kStateNormal);
  titled->setTitleTextAttributes(selected, kStateSelected);
  auto imaged = make<SegmentedControl>(std::vector<std::string>{"", "", ""});
  imaged->setFrame({0, 200, 300, 30});
  imaged->setSelectedSegmentIndex(2);
  imaged->setBackgroundImage(Image::withColor({4, 4}, Color::rgba(1, 1, 0, 1)), kStateNormal);
  imaged->setBackgroundImage(Image::withColor({4, 4}, Color::rgba(0, 0, 0.5, 1)), kStateSelected);
  imaged->setDividerImage(Image::withColor({2, 2}, Color::rgba(1, 0, 1, 1)), kStateNormal, kStateNormal);
  imaged->setDividerImage(Image::withColor({2, 2}, Color::rgba(0, 1, 1, 1)), kStateNormal, kStateSelected);
  w->addSubview(titled);
  w->addSubview(imaged);
  w->makeKeyAndVisible();
  const auto b = screen(2);
  // Ink of a colour inside a cell (scale 2, 3 points in from its edges):
  // how many pixels and how many rows they span.
  auto ink = [&b](Rect cell, Rgba colour) {
    int count = 0, top = 1 << 30, bottom = -1;
    for (int y = static_cast<int>(cell.minY() + 3) * 2; y < static_cast<int>(cell.maxY() - 3) * 2; ++y) {
      for (int x = static_cast<int>(cell.minX() + 3) * 2; x < static_cast<int>(cell.maxX() - 3) * 2; ++x) {
        if (!near(px(b, x, y), colour, 30)) continue;
        ++count;
        top = std::min(top, y);
        bottom = std::max(bottom, y);
      }
    }
    return std::pair{count, count ? bottom - top + 1 : 0};
  };
  const Rect first{0, 100, 100, 40}, second{100, 100, 100, 40};
  const auto [red, redRows] = ink(first, {255, 0, 0, 255});
  EXPECT_GT(red, 100) << "the normal title in its colour";
  // Bold 30-point capitals stand over 20 points high; the plain 13-point
  // title would stand under 10.
  EXPECT_GT(redRows, 2 * 20);
  EXPECT_EQ(ink(first, rgb(w->tintColor())).first, 0) << "no title in the tint";
  EXPECT_GT(ink(second, {0, 204, 0, 255}).first, 50) << "the selected title in its colour";
  // Images: each segment its state's background, no outline, the divider
  // of the states beside each boundary.
  EXPECT_TRUE(near(px(b, 2 * 50, 2 * 215), {255, 255, 0, 255}));
  EXPECT_TRUE(near(px(b, 2 * 250, 2 * 215), {0, 0, 128, 255}));
  EXPECT_TRUE(near(px(b, 1, 2 * 200 + 1), {255, 255, 0, 255})) << "no rounded outline";
  EXPECT_TRUE(near(px(b, 2 * 100, 2 * 215), {255, 0, 255, 255}));
  EXPECT_TRUE(near(px(b, 2 * 200, 2 * 215), {0, 255, 255, 255}));
}

// The system keyboard paints its key grid: white keys 6 points apart on the
// grey panel, each with ink of its label; a number pad's keys are a third
// of the width, so where the letters leave a gap a digit key stands.
TEST_F(RenderTest, KeyboardPaintsAKeyGridByKeyboardType) {
  auto w = make<Window>();
  w->setBackgroundColor(Color::white());
  auto field = make<TextField>(Rect{10, 100, 200, 30});
  w->addSubview(field);
  w->makeKeyAndVisible();
  ASSERT_TRUE(field->becomeFirstResponder());
  const Rgba panel = rgb(Color::white(0.82)), white = {255, 255, 255, 255};
  // Phone portrait: the keyboard at y 451, 216 high; rows of 54, letter
  // keys 37.5 wide.
  auto letters = screen(2);
  auto at = [](double x, double y) { return std::pair{static_cast<int>(x * 2), static_cast<int>((451 + y) * 2)}; };
  auto [kx, ky] = at(6, 47);
  EXPECT_TRUE(near(px(letters, kx, ky), white)) << "inside the Q key";
  auto [gx, gy] = at(37.5, 27);
  EXPECT_TRUE(near(px(letters, gx, gy), panel)) << "between Q and W";
  auto [sx, sy] = at(187.5, 189);
  EXPECT_TRUE(near(px(letters, sx, sy - 30), white)) << "the space bar";
  int dark = 0;
  for (int y = 2 * 451 + 6; y < 2 * 451 + 102; ++y) {
    for (int x = 6; x < 69; ++x) dark += px(letters, x, y)[0] < 100 ? 1 : 0;
  }
  EXPECT_GT(dark, 20) << "the Q key's label";
  field->setKeyboardType(kKeyboardNumberPad);
  auto digits = screen(2);
  EXPECT_TRUE(near(px(digits, gx, gy), white)) << "inside the 1 key";
  auto [dx, dy] = at(125, 27);
  EXPECT_TRUE(near(px(digits, dx, dy), panel)) << "between 1 and 2";
  const auto keys = systemKeyboardKeys({375, 216}, kKeyboardDefault, kReturnKeyGo);
  ASSERT_EQ(keys.size(), 10u + 9 + 9 + 3);
  EXPECT_EQ(keys.back().label, "Go");
  EXPECT_EQ(keys.back().frame, Rect(7.5 * 37.5 + 3, 3 * 54 + 3, 2.5 * 37.5 - 6, 48));
}

TEST_F(RenderTest, TextFieldShowsPlaceholderTextOrBullets) {
  // The same field: placeholder in grey while empty, its text in its
  // colour, and for secure entry bullets (which cover less than the text).
  auto w = make<Window>();
  w->setBackgroundColor(Color::white());
  auto field = make<TextField>(Rect{0, 100, 300, 40});
  field->setPlaceholder("WWWWWW");
  field->setTextColor(Color::rgba(0, 0, 1, 1));
  w->addSubview(field);
  w->makeKeyAndVisible();
  auto ink = [&](auto match) {
    const auto b = screen(2);
    long n = 0;
    for (int y = 200; y < 280; ++y)
      for (int x = 0; x < 600; ++x) n += match(px(b, x, y)) ? 1 : 0;
    return n;
  };
  auto blue = [](const Rgba& p) { return p[2] > 200 && p[0] < 80; };
  auto greyInk = [](const Rgba& p) { return p[0] < 230 && std::abs(p[0] - p[2]) < 8; };
  EXPECT_GT(ink(greyInk), 100);
  EXPECT_EQ(ink(blue), 0);
  field->setText("WWWWWW");
  const long text = ink(blue);
  EXPECT_GT(text, 100);
  EXPECT_EQ(ink(greyInk), 0);
  field->setSecureTextEntry(true);
  const long bullets = ink(blue);
  EXPECT_GT(bullets, 10);
  EXPECT_LT(bullets, text / 2);
}

TEST_F(RenderTest, TextViewShowsItsTextInsetWrappedScrolledAndClipped) {
  // Blue text on white in a 200 × 100 text view at (20, 100): its ink stays
  // in the view, below the 8-point top inset and within the 5-point
  // padding on either side, follows the alignment and moves up with the
  // scroll offset; the view cuts what leaves it.
  auto w = make<Window>();
  w->setBackgroundColor(Color::white());
  auto tv = make<TextView>(Rect{20, 100, 200, 100});
  tv->setFont(Font::systemFont(17));
  tv->setTextColor(Color::rgba(0, 0, 1, 1));
  w->addSubview(tv);
  w->makeKeyAndVisible();
  const Rect frame = tv->frame();
  auto blue = [](const Rgba& p) { return p[2] > 200 && p[0] < 120; };
  struct Ink {
    int inside = 0, outside = 0;
    double top = 1e9, left = 1e9, right = -1;  // points
  };
  auto ink = [&] {
    const auto b = screen(2);
    Ink k;
    for (int y = 0; y < b.height; ++y)
      for (int x = 0; x < b.width; ++x) {
        if (!blue(px(b, x, y))) continue;
        const bool in = x >= frame.minX() * 2 && x < frame.maxX() * 2 && y >= frame.minY() * 2 && y < frame.maxY() * 2;
        (in ? k.inside : k.outside) += 1;
        k.top = std::min(k.top, y / 2.0);
        k.left = std::min(k.left, x / 2.0);
        k.right = std::max(k.right, x / 2.0);
      }
    return k;
  };
  EXPECT_EQ(ink().inside, 0) << "no text, no ink";

  tv->setText("WWWW WWWW WWWW WWWW WWWW WWWW");  // wider than one line
  Ink k = ink();
  EXPECT_GT(k.inside, 300);
  EXPECT_EQ(k.outside, 0) << "wrapped within the width";
  EXPECT_GE(k.top, frame.minY() + tv->textContainerInset.top);
  EXPECT_LT(k.top, frame.minY() + tv->textContainerInset.top + 8);
  const double pad = tv->lineFragmentPadding;
  EXPECT_EQ(pad, 5);
  EXPECT_GE(k.left, frame.minX() + pad) << "clear of the left edge";
  EXPECT_LT(k.left, frame.minX() + pad + 4);
  EXPECT_LE(k.right, frame.maxX() - pad) << "clear of the right edge";

  tv->setText("WW");
  tv->setTextAlignment(TextAlignment::kCenter);
  k = ink();
  EXPECT_NEAR((k.left + k.right) / 2, frame.midX(), 2);
  tv->setTextAlignment(TextAlignment::kNatural);

  const double unscrolled = ink().top;
  tv->setContentOffset({0, 6});
  EXPECT_NEAR(ink().top, unscrolled - 6, 0.5);
  tv->setContentOffset({0, 20});  // the line's top half above the view
  k = ink();
  EXPECT_GT(k.inside, 0);
  EXPECT_EQ(k.outside, 0);
  EXPECT_GE(k.top, frame.minY());
}

TEST_F(RenderTest, TableSeparatorsAreInsetButCloseAGroupedSection) {
  auto f = render::makeFixture("tables");
  const auto b = screen();
  const Rgba white = {255, 255, 255, 255}, line = rgb(Color::white(0.78));
  // The plain table's first row ends at 20 + 22 + 44 = 86 points: its
  // separator starts 15 points in.
  EXPECT_TRUE(near(px(b, 2 * 5, 2 * 86 - 1), white));
  EXPECT_TRUE(near(px(b, 2 * 100, 2 * 86 - 1), line));
  EXPECT_TRUE(near(px(b, 2 * 100, 2 * 86 - 3), white)) << "one hairline";
  // The grouped table at 250: header 22, rows 44. Under its first row the
  // line is inset; under the section's last row it runs the full width.
  EXPECT_TRUE(near(px(b, 2 * 5, 2 * 316 - 1), white));
  EXPECT_TRUE(near(px(b, 2 * 5, 2 * 360 - 1), line));
  // The grouped page shows behind the section title, the cells are white.
  EXPECT_TRUE(near(px(b, 2 * 5, 2 * 260), rgb(Color::white(0.94))));
  EXPECT_TRUE(near(px(b, 2 * 5, 2 * 290), white));
}

// Pixels in a rectangle (points, at scale 2) that `pick` accepts.
int countPixels(const Bitmap& b, const Rect& r, const std::function<bool(const Rgba&)>& pick) {
  int n = 0;
  for (int y = static_cast<int>(2 * r.minY()); y < static_cast<int>(2 * r.maxY()); ++y) {
    for (int x = static_cast<int>(2 * r.minX()); x < static_cast<int>(2 * r.maxX()); ++x) n += pick(px(b, x, y));
  }
  return n;
}

TEST_F(RenderTest, PageControlDrawsItsPicturesInPlaceOfTheDots) {
  // Three pages, dots 4 points wide and 5 apart: 22 points centred in a
  // 100-point control, so the squares start at x 39, 48 and 57.
  auto w = make<Window>();
  w->setBackgroundColor(Color::white(0.5));
  auto pages = make<PageControl>(Rect{0, 100, 100, 20});
  pages->setNumberOfPages(3);
  pages->setCurrentPage(1);
  pages->indicatorDiameter = 4;
  pages->indicatorMargin = 5;
  pages->pageImage = Image::withColor({8, 8}, Color::rgba(1, 0, 0, 1), 2);
  pages->currentPageImage = Image::withColor({8, 8}, Color::rgba(0, 0.5, 0, 1), 2);
  w->addSubview(pages);
  w->makeKeyAndVisible();
  const Rgba red = {255, 0, 0, 255}, green = {0, 128, 0, 255}, grey = {128, 128, 128, 255};
  auto b = screen(2);
  const int y = 2 * 110;
  EXPECT_TRUE(near(px(b, 2 * 41, y), red));
  EXPECT_TRUE(near(px(b, 2 * 50, y), green)) << "the current page's picture";
  EXPECT_TRUE(near(px(b, 2 * 59, y), red));
  EXPECT_TRUE(near(px(b, 2 * 45, y), grey)) << "the margin between two pictures";
  EXPECT_TRUE(near(px(b, 2 * 37, y), grey));
  EXPECT_TRUE(near(px(b, 2 * 41, 2 * 106), grey)) << "above the 4-point square";
  // Without pictures the same places get the dots, in their colours.
  pages->pageImage = nullptr;
  pages->currentPageImage = nullptr;
  pages->pageIndicatorTintColor = Color::rgba(0, 0, 1, 1);
  b = screen(2);
  EXPECT_TRUE(near(px(b, 2 * 41, y), {0, 0, 255, 255}));
  EXPECT_TRUE(near(px(b, 2 * 50, y), {255, 255, 255, 255})) << "the current dot in white";
  EXPECT_TRUE(near(px(b, 2 * 45, y), grey));
}

TEST_F(RenderTest, EditingControlsIndexAndPinnedHeaderOfATable) {
  auto f = render::makeFixture("table-editing");
  const auto b = screen();
  const Rgba red = rgb(kDestructiveColor), white = {255, 255, 255, 255};
  // The table shows from 20 at offset 10: rows from 32, 44 points each;
  // the circles are centred 19 points in.
  auto at = [&](double x, double y) { return px(b, static_cast<int>(2 * x), static_cast<int>(2 * y)); };
  // Row 0, delete: a bar across the red circle.
  EXPECT_TRUE(near(at(19 + 4, 54), white));
  EXPECT_TRUE(near(at(19, 54 - 4), red));
  EXPECT_TRUE(near(at(10, 54), red));
  // Row 1 with its Delete button: the bar upright, the button red up to
  // the index strip's edge and the strip clear of it.
  EXPECT_TRUE(near(at(19, 98 - 4), white));
  EXPECT_TRUE(near(at(19 + 4, 98), red));
  EXPECT_TRUE(near(at(359 - 3, 98 - 18), red));
  EXPECT_TRUE(near(at(365, 98 - 18), white));
  // Row 2, insert: a white cross on green.
  EXPECT_TRUE(near(at(19 + 4, 142), white));
  EXPECT_TRUE(near(at(19 + 6, 142 + 6), {77, 217, 99, 255}));
  // Row 3 cannot be edited: no circle.
  EXPECT_TRUE(near(at(10, 186), white));
  // The first section's header stays at the top, over row 0's top.
  EXPECT_TRUE(near(at(300, 38), rgb(Color::white(0.97))));
  // The index: "G" in the tint in its 14-point slot of the 647-point strip,
  // nothing of it beside the strip.
  auto tinted = [](const Rgba& p) { return p[2] > 200 && p[0] < 100; };
  const Rect slot{359, 20 + (647 - 4 * 14) / 2.0, 16, 14};
  EXPECT_GT(countPixels(b, slot, tinted), 10);
  EXPECT_EQ(countPixels(b, slot.offsetBy(-40, 0), tinted), 0);
}

TEST_F(RenderTest, AnActionSheetsDestructiveTitleIsRed) {
  auto f = render::makeFixture("action-sheet");
  const auto b = screen();
  auto reddish = [](const Rgba& p) { return p[0] > 200 && p[1] < 120 && p[2] < 120; };
  auto destructive = driver.find(platform::testing::Query::text("Remove"));
  auto other = driver.find(platform::testing::Query::text("Export first"));
  ASSERT_TRUE(destructive && other);
  EXPECT_GT(countPixels(b, destructive->convertRectTo(destructive->bounds(), nullptr), reddish), 50);
  EXPECT_EQ(countPixels(b, other->convertRectTo(other->bounds(), nullptr), reddish), 0);
}

TEST_F(RenderTest, TheAlertWindowIsOnTop) {
  auto f = render::makeFixture("two-windows");
  const auto b = screen();
  EXPECT_TRUE(near(px(b, 2 * 70, 2 * 300), {255, 51, 51, 255}));    // the alert's panel
  EXPECT_TRUE(near(px(b, 2 * 30, 2 * 500), {217, 230, 255, 255}));  // the app window around it
}

TEST_F(RenderTest, HiddenAndTransparentViewsPaintNothingAndClipsCut) {
  auto w = make<Window>();
  w->setBackgroundColor(Color::white());
  auto hidden = make<View>(Rect{0, 100, 50, 50});
  hidden->setBackgroundColor(Color::black());
  hidden->setHidden(true);
  auto clear = make<View>(Rect{60, 100, 50, 50});
  clear->setBackgroundColor(Color::black());
  clear->setAlpha(0);
  auto parent = make<View>(Rect{120, 100, 50, 50});
  parent->setClipsToBounds(true);
  auto child = make<View>(Rect{25, 25, 50, 50});
  child->setBackgroundColor(Color::rgba(0, 0, 1, 1));
  parent->addSubview(child);
  for (auto& v : {hidden, clear, parent}) w->addSubview(v);
  w->makeKeyAndVisible();
  auto b = screen(1);
  EXPECT_TRUE(near(px(b, 25, 125), {255, 255, 255, 255}, 0));
  EXPECT_TRUE(near(px(b, 85, 125), {255, 255, 255, 255}, 0));
  EXPECT_TRUE(near(px(b, 160, 140), {0, 0, 255, 255}, 0));  // the child inside the parent
  EXPECT_TRUE(near(px(b, 180, 140), {255, 255, 255, 255}, 0));  // cut at the parent's edge
  parent->setClipsToBounds(false);
  b = screen(1);
  EXPECT_TRUE(near(px(b, 180, 140), {0, 0, 255, 255}, 0));
}

TEST_F(RenderTest, HairlinesAtScaleOneAndTwo) {
  // Half a point at scale 2 is one whole pixel row; at scale 1 it is half
  // covered.
  auto w = make<Window>();
  w->setBackgroundColor(Color::white());
  auto line = make<View>(Rect{0, 100, 375, 0.5});
  line->setBackgroundColor(Color::black());
  w->addSubview(line);
  w->makeKeyAndVisible();
  auto two = screen(2);
  EXPECT_TRUE(near(px(two, 10, 200), {0, 0, 0, 255}, 0));
  EXPECT_TRUE(near(px(two, 10, 201), {255, 255, 255, 255}, 0));
  auto one = screen(1);
  EXPECT_TRUE(near(px(one, 10, 100), {128, 128, 128, 255}, 1));
  EXPECT_TRUE(near(px(one, 10, 101), {255, 255, 255, 255}, 0));
}

TEST_F(RenderTest, SameScreenSameBytesAndSnapshots) {
  auto f = render::makeFixture("labels");
  driver.settle();
  auto one = render::Renderer::screenPng(2), two = render::Renderer::screenPng(2);
  ASSERT_TRUE(one);
  EXPECT_EQ(one, two);
  // A snapshot of the window at 1.3 is the window's size times 1.3.
  auto shot = snapshotView(*f->windows[0], 1.3);
  ASSERT_TRUE(shot);
  EXPECT_EQ(shot->pixelSize(), (Size{std::ceil(375 * 1.3), std::ceil(667 * 1.3)}));
  EXPECT_TRUE(near(px(*shot->bitmap(), 5, 5), {240, 240, 240, 255}));
}

TEST_F(RenderTest, LabelFramesFromThePangoMeasurerHoldTheirInk) {
  auto w = make<Window>();
  w->setBackgroundColor(Color::white());
  auto l = make<Label>(Rect{20, 100, 0, 0});
  l->setText("Gateway 网关 gy");
  l->setFont(Font::systemFont(19));
  l->sizeToFit();
  w->addSubview(l);
  w->makeKeyAndVisible();
  const Rect fr = l->frame();
  auto b = screen(2);
  int outside = 0, inside = 0;
  for (int y = 0; y < b.height; ++y)
    for (int x = 0; x < b.width; ++x) {
      const auto p = b.at(x, y);
      if (p[0] + p[1] + p[2] == 3 * 255 || y < 40) continue;  // the white page; the status bar
      const bool in = x >= fr.minX() * 2 && x < fr.maxX() * 2 && y >= fr.minY() * 2 && y < fr.maxY() * 2;
      (in ? inside : outside) += 1;
    }
  EXPECT_GT(inside, 100);
  EXPECT_EQ(outside, 0);
}

TEST_F(RenderTest, AButtonPressedAtItsCentreFiresItsAction) {
  auto f = render::makeFixture("buttons");
  driver.settle();
  const Rect fr = f->button->convertRectTo(f->button->bounds(), nullptr);
  auto t = driver.press(fr.center());
  driver.release(t);
  EXPECT_EQ(*f->presses, 1);
}

}  // namespace
}  // namespace orv::platform::ui::test

namespace orv::platform::ui::test {
namespace {

TEST(ScreenRecording, TheIndexListsEveryStepOfADriverScript) {
  orv::test::TempDir dir;
  platform::testing::ScopedRuntime rt;
  ASSERT_EQ(setenv("ORV_SCREENS", dir.path().c_str(), 1), 0);
  {
    platform::testing::Driver driver;
    auto f = render::makeFixture("buttons");
    driver.settle();
    const Rect fr = f->button->convertRectTo(f->button->bounds(), nullptr);
    auto t = driver.press(fr.center());
    driver.release(t);
    driver.advance(0.5);
    EXPECT_EQ(*f->presses, 1);
  }
  unsetenv("ORV_SCREENS");
  const std::string folder = dir.path() + "/ScreenRecording.TheIndexListsEveryStepOfADriverScript";
  std::ifstream in(folder + "/index.html");
  const std::string index((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const char* steps[] = {"001-none.png", "002-none.png", "003-none.png", "004-none.png"};
  std::size_t at = 0;
  for (const char* s : steps) {
    const auto found = index.find(s, at);
    ASSERT_NE(found, std::string::npos) << s << " in\n" << index;
    at = found;
    auto png = readFileBytes(folder + "/" + s);
    ASSERT_TRUE(png) << s;
    auto b = decodePng(*png);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->width, 750);
  }
  EXPECT_NE(index.find("settle"), std::string::npos);
  EXPECT_NE(index.find("press at"), std::string::npos);
  EXPECT_NE(index.find("release"), std::string::npos);
  EXPECT_NE(index.find("advance 0.5 s"), std::string::npos);
  EXPECT_EQ(index.find("005-"), std::string::npos);
}


TEST_F(RenderTest, PopoverBackgroundThatPaintsItselfGetsNoDefaultFrame) {
  struct OwnLook : PopoverBackgroundView {
    using PopoverBackgroundView::PopoverBackgroundView;
    bool wantsDefaultContentAppearance() const override { return false; }
  };
  PopoverBackgroundView plain(Rect(0, 0, 100, 80));
  OwnLook own(Rect(0, 0, 100, 80));
  EXPECT_TRUE(plain.wantsDefaultContentAppearance());
  for (auto* bg : {static_cast<PopoverBackgroundView*>(&plain), static_cast<PopoverBackgroundView*>(&own)}) {
    bg->arrowDirection = kPopoverArrowUp;
  }
  auto painted = snapshotView(plain, 2);
  auto bare = snapshotView(own, 2);
  ASSERT_TRUE(painted && bare);
  // The box's middle and the arrow's tip row: painted by default only.
  EXPECT_EQ(px(*painted->bitmap(), 100, 100)[3], 255);
  EXPECT_GT(px(*painted->bitmap(), 100, 4)[3], 0);
  for (const auto& [x, y] : {std::pair{100, 100}, {100, 4}, {100, 158}}) {
    EXPECT_EQ(px(*bare->bitmap(), x, y)[3], 0) << x << "," << y;
  }
}

// An attributed label draws each run in its colour, as one text: the first
// run's letters are red, the second's blue, and narrowing the label wraps
// the blue run onto the second line.
TEST_F(RenderTest, AttributedLabelDrawsEachRunInItsColour) {
  auto w = make<Window>();
  w->setBackgroundColor(Color::white());
  const Font font = Font::boldSystemFont(30);
  const double redWidth = UiContext::current().textMeasurer().width("MMMM ", font);
  auto label = make<Label>(Rect{20, 100, 300, 90});
  label->setFont(font);
  label->setNumberOfLines(0);
  label->setAttributedText({{"MMMM ", Color::rgba(1, 0, 0), std::nullopt}, {"WWWW", Color::rgba(0, 0, 1), std::nullopt}});
  w->addSubview(label);
  w->makeKeyAndVisible();
  // Pixels of each colour in a box of points.
  auto count = [](const Bitmap& b, Rect box, bool red) {
    int n = 0;
    for (int y = int(2 * box.minY()); y < int(2 * box.maxY()); ++y) {
      for (int x = int(2 * box.minX()); x < int(2 * box.maxX()); ++x) {
        const Rgba p = px(b, x, y);
        n += red ? (p[0] > 180 && p[1] < 90 && p[2] < 90) : (p[2] > 180 && p[0] < 90 && p[1] < 90);
      }
    }
    return n;
  };
  // The columns each colour takes on the line: red first, then blue.
  auto columns = [](const Bitmap& b, Rect box, bool red) {
    std::pair<int, int> span{INT_MAX, -1};
    for (int y = int(2 * box.minY()); y < int(2 * box.maxY()); ++y) {
      for (int x = int(2 * box.minX()); x < int(2 * box.maxX()); ++x) {
        const Rgba p = px(b, x, y);
        if (red ? (p[0] > 180 && p[1] < 90 && p[2] < 90) : (p[2] > 180 && p[0] < 90 && p[1] < 90)) {
          span = {std::min(span.first, x), std::max(span.second, x)};
        }
      }
    }
    return span;
  };
  const Rect line{20, 100, 300, 90};
  auto b = screen(2);
  EXPECT_GT(count(b, line, true), 200) << "the red run";
  EXPECT_GT(count(b, line, false), 200) << "the blue run";
  const auto red = columns(b, line, true), blue = columns(b, line, false);
  EXPECT_LT(red.second, blue.first) << "the blue run after the red one on the line";
  // Too narrow for both: the blue run goes below the red one.
  label->setFrame({20, 100, redWidth + 10, 90});
  b = screen(2);
  EXPECT_GT(count(b, {20, 100, redWidth + 10, 45}, true), 200);
  EXPECT_EQ(count(b, {20, 100, redWidth + 10, 45}, false), 0);
  EXPECT_GT(count(b, {20, 145, redWidth + 10, 45}, false), 200) << "the wrapped blue run";
}

}  // namespace
}  // namespace orv::platform::ui::test
