// The graphics context: exact geometry probed at pixel centres, paths,
// strokes, clipping, blend modes, shadows, gradients, images and the stack
// of image contexts.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "platform/testing/scoped_runtime.h"
#include "platform/ui/draw/graphics_context.h"
#include "platform/ui/image.h"
#include "render_test.h"

namespace orv::platform::ui::test {
namespace {

Bitmap bits(const GraphicsContext& ctx) { return *ctx.bitmap(); }

TEST(GraphicsContext, FillsAtTheScaleWithTheOriginTopLeft) {
  GraphicsContext ctx({10, 8}, 2);
  ASSERT_EQ(ctx.pixelWidth(), 20);
  ASSERT_EQ(ctx.pixelHeight(), 16);
  ctx.setFillColor(Color::rgba(1, 0, 0, 1));
  ctx.fillRect({1, 1, 3, 2});  // pixels 2..7 × 2..5
  auto b = bits(ctx);
  EXPECT_TRUE(near(px(b, 2, 2), {255, 0, 0, 255}, 0));
  EXPECT_TRUE(near(px(b, 7, 5), {255, 0, 0, 255}, 0));
  EXPECT_TRUE(near(px(b, 8, 5), {0, 0, 0, 0}, 0));
  EXPECT_TRUE(near(px(b, 7, 6), {0, 0, 0, 0}, 0));
  EXPECT_TRUE(near(px(b, 1, 2), {0, 0, 0, 0}, 0));
}

TEST(GraphicsContext, TransformsSaveAndRestore) {
  GraphicsContext ctx({20, 20}, 1);
  ctx.setFillColor(Color::rgba(0, 0, 1, 1));
  ctx.save();
  ctx.translate(10, 10);
  ctx.rotate(std::numbers::pi / 2);  // x now points down
  ctx.fillRect({0, 0, 5, 2});        // covers x 8..10, y 10..15
  ctx.restore();
  ctx.fillRect({0, 0, 1, 1});  // back in the untransformed space
  auto b = bits(ctx);
  EXPECT_TRUE(near(px(b, 9, 12), {0, 0, 255, 255}, 0));
  EXPECT_TRUE(near(px(b, 12, 9), {0, 0, 0, 0}, 0));
  EXPECT_TRUE(near(px(b, 0, 0), {0, 0, 255, 255}, 0));
  EXPECT_TRUE(near(px(b, 1, 1), {0, 0, 0, 0}, 0));
}

TEST(GraphicsContext, FillRulesDecideTheHoleOfNestedSquares) {
  Path p = Path::rect({0, 0, 20, 20});
  p.append(Path::rect({5, 5, 10, 10}));  // the same winding
  for (auto [rule, holeAlpha] : {std::pair{FillRule::kNonZero, 255}, std::pair{FillRule::kEvenOdd, 0}}) {
    GraphicsContext ctx({20, 20}, 1);
    ctx.fillPath(p, rule);
    auto b = bits(ctx);
    EXPECT_EQ(px(b, 10, 10)[3], holeAlpha);
    EXPECT_EQ(px(b, 2, 2)[3], 255);
  }
}

TEST(GraphicsContext, ArcsTurnAsTheClockwiseFlagSays) {
  // A half disc from angle 0 to π: clockwise on screen (y down) passes
  // through the bottom, anticlockwise through the top.
  for (bool clockwise : {true, false}) {
    GraphicsContext ctx({20, 20}, 1);
    Path p;
    p.moveTo({10, 10});
    p.addArc({10, 10}, 8, 0, std::numbers::pi, clockwise);
    p.close();
    ctx.fillPath(p);
    auto b = bits(ctx);
    EXPECT_EQ(px(b, 10, 15)[3], clockwise ? 255 : 0) << clockwise;
    EXPECT_EQ(px(b, 10, 4)[3], clockwise ? 0 : 255) << clockwise;
  }
}

TEST(GraphicsContext, RoundedCornersOnlyWhereAsked) {
  GraphicsContext ctx({40, 40}, 1);
  ctx.fillPath(Path::roundedRect({0, 0, 40, 40}, kCornerTopLeft | kCornerTopRight, {12, 12}));
  auto b = bits(ctx);
  EXPECT_EQ(px(b, 0, 0)[3], 0);    // top corners cut
  EXPECT_EQ(px(b, 39, 0)[3], 0);
  EXPECT_EQ(px(b, 0, 39)[3], 255);  // bottom corners square
  EXPECT_EQ(px(b, 39, 39)[3], 255);
  EXPECT_EQ(px(b, 20, 0)[3], 255);
}

TEST(GraphicsContext, ARoundedRectOfRadiusZeroIsTheWholeRect) {
  // The corners' arcs shrink to the corner points; radius 0 must not lose
  // the sides between them (an empty path would fill nothing).
  struct Case {
    double radius;
    int cornerAlpha;
  };
  for (const Case c : {Case{0, 255}, Case{8, 0}}) {
    GraphicsContext ctx({40, 20}, 1);
    ctx.fillPath(Path::roundedRect({0, 0, 40, 20}, c.radius));
    auto b = bits(ctx);
    for (auto [x, y] : {std::pair{0, 0}, {39, 0}, {0, 19}, {39, 19}}) {
      EXPECT_EQ(px(b, x, y)[3], c.cornerAlpha) << c.radius << " at " << x << "," << y;
    }
    EXPECT_EQ(px(b, 20, 10)[3], 255) << c.radius;
    EXPECT_EQ(px(b, 20, 0)[3], 255) << c.radius;
  }
}

TEST(GraphicsContext, StrokesWithWidthCapsAndDashes) {
  GraphicsContext ctx({40, 20}, 1);
  Path line;
  line.moveTo({10, 10});
  line.lineTo({30, 10});
  ctx.setStrokeColor(Color::black());
  ctx.setLineWidth(4);
  ctx.setLineCap(LineCap::kSquare);
  ctx.strokePath(line);
  auto b = bits(ctx);
  EXPECT_EQ(px(b, 8, 10)[3], 255);   // the square cap reaches 2 beyond the end
  EXPECT_EQ(px(b, 6, 10)[3], 0);
  EXPECT_EQ(px(b, 20, 8)[3], 255);   // half the width each side
  EXPECT_EQ(px(b, 20, 6)[3], 0);

  GraphicsContext dashed({40, 20}, 1);
  dashed.setLineWidth(2);
  dashed.setLineDash(0, {4, 4});
  dashed.strokePath(line);
  auto d = bits(dashed);
  EXPECT_EQ(px(d, 11, 10)[3], 255);  // 10..14 on
  EXPECT_EQ(px(d, 16, 10)[3], 0);    // 14..18 off
  EXPECT_EQ(px(d, 19, 10)[3], 255);
}

TEST(GraphicsContext, ClipClearAndBlendModes) {
  GraphicsContext ctx({20, 20}, 1);
  ctx.setFillColor(Color::rgba(0, 1, 0, 1));
  ctx.fillRect({0, 0, 20, 20});
  ctx.clearRect({0, 0, 5, 5});
  ctx.save();
  ctx.clip(Path::rect({10, 10, 10, 10}));
  ctx.setFillColor(Color::rgba(1, 0, 0, 0.5));
  ctx.setBlendMode(BlendMode::kCopy);  // replaces, alpha and all
  ctx.fillRect({0, 0, 20, 20});
  ctx.restore();
  ctx.setBlendMode(BlendMode::kNormal);
  ctx.setAlpha(0.5);
  ctx.setFillColor(Color::rgba(0, 0, 1, 1));
  ctx.fillRect({5, 0, 5, 5});  // half blue over green
  auto b = bits(ctx);
  EXPECT_TRUE(near(px(b, 2, 2), {0, 0, 0, 0}, 0));
  EXPECT_TRUE(near(px(b, 15, 15), {128, 0, 0, 128}, 1));
  EXPECT_TRUE(near(px(b, 5, 15), {0, 255, 0, 255}, 0));
  EXPECT_TRUE(near(px(b, 7, 2), {0, 128, 128, 255}, 1));
}

TEST(GraphicsContext, ShadowFallsUnderTheFillAtItsOffset) {
  GraphicsContext ctx({40, 40}, 2);
  ctx.setShadow({6, 6}, 0, Color::rgba(0, 0, 0, 0.5));
  ctx.setFillColor(Color::rgba(1, 1, 1, 1));
  ctx.fillRect({5, 5, 10, 10});
  auto sharp = bits(ctx);
  EXPECT_TRUE(near(px(sharp, 20, 20), {255, 255, 255, 255}, 0));  // the fill on top
  EXPECT_TRUE(near(px(sharp, 36, 36), {0, 0, 0, 128}, 1));        // shadow beyond the fill
  EXPECT_EQ(px(sharp, 12, 36)[3], 0);                               // before the offset

  GraphicsContext soft({40, 40}, 2);
  soft.setShadow({6, 6}, 4, Color::black());
  soft.fillRect({5, 5, 10, 10});
  auto b = bits(soft);
  // Blurred: the shadow's edge is a ramp, not a step, and it is darkest in
  // its middle.
  const int edge = px(b, 42, 32)[3], inside = px(b, 34, 34)[3];
  EXPECT_GT(edge, 10);
  EXPECT_LT(edge, 245);
  EXPECT_GT(inside, edge);
}

TEST(GraphicsContext, LinearGradientExtendsOnlyWhereAsked) {
  Gradient g{{{0, Color::rgba(1, 0, 0, 1)}, {1, Color::rgba(0, 0, 1, 1)}}};
  struct Case {
    unsigned extend;
    int beforeAlpha, afterAlpha;
  };
  for (auto c : {Case{kExtendNone, 0, 0}, Case{kExtendBeforeStart, 255, 0}, Case{kExtendAfterEnd, 0, 255},
                 Case{kExtendBeforeStart | kExtendAfterEnd, 255, 255}}) {
    GraphicsContext ctx({40, 4}, 1);
    ctx.drawLinearGradient(g, {10, 0}, {30, 0}, c.extend);
    auto b = bits(ctx);
    EXPECT_EQ(px(b, 2, 1)[3], c.beforeAlpha) << c.extend;
    EXPECT_EQ(px(b, 37, 1)[3], c.afterAlpha) << c.extend;
    EXPECT_TRUE(near(px(b, 20, 1), {128, 0, 128, 255}, 8)) << c.extend;  // the middle of the ramp
  }
}

TEST(GraphicsContext, NineSliceKeepsTheCornersAndStretchesTheCentre) {
  // A 6 × 6 image: a red 2-pixel frame around a green centre, caps of 2.
  auto bm = *Bitmap::make(6, 6);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 6; ++x)
      bm.set(x, y, (x < 2 || x >= 4 || y < 2 || y >= 4) ? std::array<std::uint8_t, 4>{255, 0, 0, 255}
                                                        : std::array<std::uint8_t, 4>{0, 255, 0, 255});
  auto image = Image::withBitmap(bm, 1)->resizableWithCapInsets({2, 2, 2, 2});
  GraphicsContext ctx({30, 20}, 1);
  ctx.drawImage(*image, {0, 0, 30, 20});
  auto b = bits(ctx);
  EXPECT_TRUE(near(px(b, 1, 1), {255, 0, 0, 255}, 0));
  EXPECT_TRUE(near(px(b, 28, 18), {255, 0, 0, 255}, 0));
  EXPECT_TRUE(near(px(b, 15, 1), {255, 0, 0, 255}, 0));   // top edge stays 2 high
  EXPECT_TRUE(near(px(b, 15, 10), {0, 255, 0, 255}, 0));  // the centre fills the rest
  EXPECT_TRUE(near(px(b, 3, 10), {0, 255, 0, 255}, 0));
}

TEST(GraphicsContext, ImagesDrawOriented) {
  // 2 × 1 pixels, red then blue; turned right it stands 1 wide, 2 high with
  // red on top.
  auto bm = *Bitmap::make(2, 1);
  bm.set(0, 0, {255, 0, 0, 255});
  bm.set(1, 0, {0, 0, 255, 255});
  auto image = Image::withBitmap(bm, 1, ImageOrientation::kRight);
  EXPECT_EQ(image->size(), (Size{1, 2}));
  GraphicsContext ctx({1, 2}, 10);
  ctx.drawImage(*image, {0, 0, 1, 2});
  auto b = bits(ctx);
  EXPECT_TRUE(near(px(b, 5, 2), {255, 0, 0, 255}, 0));
  EXPECT_TRUE(near(px(b, 5, 17), {0, 0, 255, 255}, 0));
}

TEST(GraphicsContext, ImageContextsNestAndGiveTheirPixels) {
  platform::testing::ScopedRuntime rt;
  EXPECT_EQ(currentContext(), nullptr);
  beginImageContext({4, 4}, false, 2);
  GraphicsContext* outer = currentContext();
  ASSERT_NE(outer, nullptr);
  outer->setFillColor(Color::rgba(1, 0, 0, 1));
  outer->fillRect({0, 0, 4, 4});
  beginImageContext({2, 2}, true, 0);  // the screen's scale, opaque black
  EXPECT_NE(currentContext(), outer);
  auto inner = imageFromCurrentImageContext();
  endImageContext();
  EXPECT_EQ(currentContext(), outer);
  auto image = imageFromCurrentImageContext();
  endImageContext();
  EXPECT_EQ(currentContext(), nullptr);
  ASSERT_TRUE(inner && image);
  EXPECT_EQ(image->size(), (Size{4, 4}));
  EXPECT_EQ(image->scale(), 2);
  EXPECT_TRUE(near(px(*image->bitmap(), 7, 7), {255, 0, 0, 255}, 0));
  EXPECT_TRUE(near(px(*inner->bitmap(), 0, 0), {0, 0, 0, 255}, 0));
}

TEST(GraphicsContext, OversizeAndEmptyContextsAreRefused) {
  for (Size s : {Size{0, 10}, Size{20000, 10}}) {
    GraphicsContext ctx(s, 1);
    EXPECT_FALSE(ctx.valid());
    ctx.fillRect({0, 0, 1, 1});  // harmless
    EXPECT_EQ(ctx.image(), nullptr);
  }
}

TEST(Path, SubPathTakesAFractionOfTheLength) {
  Path p;
  p.moveTo({0, 0});
  p.lineTo({10, 0});
  p.lineTo({10, 10});
  GraphicsContext ctx({12, 12}, 1);
  ctx.setLineWidth(2);
  ctx.strokePath(subPath(p, 0, 0.75));  // to (10, 5)
  auto b = bits(ctx);
  EXPECT_EQ(px(b, 5, 0)[3], 255);
  EXPECT_EQ(px(b, 10, 3)[3], 255);
  EXPECT_EQ(px(b, 10, 8)[3], 0);
  EXPECT_TRUE(subPath(p, 0.5, 0.5).empty());
}

}  // namespace
}  // namespace orv::platform::ui::test
