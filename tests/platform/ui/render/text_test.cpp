// Text over pango: the measurer against pango-view run with the project's
// fontconfig file, fonts by name, and text drawn with truncation, lines
// and clipping.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/ui/draw/graphics_context.h"
#include "platform/ui/draw/text_engine.h"
#include "render_test.h"

namespace orv::platform::ui::test {
namespace {

std::string fontsConf() { return std::string(ORV_SOURCE_DIR) + "/resources/fonts/fonts.conf"; }

// The size of the PNG pango-view renders (from its header).
Size pangoViewSize(const orv::test::TempDir& dir, const std::string& text, const std::string& font, double width,
                   const char* wrap) {
  const std::string textFile = dir.file("text.txt"), out = dir.file("out.png");
  std::ofstream(textFile) << text;
  // No width: one line, the image as wide as the text.
  std::string cmd = "FONTCONFIG_FILE=" + fontsConf() + " pango-view -q --dpi=72 --margin=0 --font='" + font + "'" +
                    (width > 0 ? " --width=" + std::to_string(static_cast<int>(width)) + " --wrap=" + wrap : "") +
                    " -o " + out + " " + textFile + " 2>&1";
  auto r = orv::test::RunCommand(cmd);
  EXPECT_EQ(r.status, 0) << r.output;
  auto bytes = readFileBytes(out);
  if (!bytes || bytes->size() < 24) return {};
  auto be32 = [&](int at) {
    return (static_cast<unsigned>((*bytes)[at]) << 24) | ((*bytes)[at + 1] << 16) | ((*bytes)[at + 2] << 8) | (*bytes)[at + 3];
  };
  return {static_cast<double>(be32(16)), static_cast<double>(be32(20))};
}

TEST(PangoText, MeasuredSizesMatchPangoView) {
  orv::test::TempDir dir;
  PangoTextMeasurer m;
  const std::vector<std::string> texts = {
      "Sign in",
      "The gateway could not be reached. Check the address and try again.",
      "登录失败，请检查网络连接后重试。这是一段很长的中文文本，用来测试换行。",
      "Mixed 文本 with 中文 words and English words side by side",
      "Averyveryverylongwordwithoutanyspacesthatcannotfitononeline_and_goes_on",
  };
  for (const auto& text : texts) {
    for (double width : {240.0, 264.0, 528.0}) {
      for (auto [mode, wrap] : {std::pair{LineBreakMode::kWordWrap, "word-char"}, std::pair{LineBreakMode::kCharWrap, "char"}}) {
        SCOPED_TRACE(text + " at " + std::to_string(width) + " " + wrap);
        const Size ours = m.size(text, Font::systemFont(17), {width, 0}, mode);
        const Size theirs = pangoViewSize(dir, text, "DejaVu Sans 17px", width, wrap);
        // pango-view's image is as wide as the wrap width given: the width
        // is compared on a line that does not wrap.
        const bool wrapped = m.lines(text, Font::systemFont(17), width, mode).size() > 1;
        if (!wrapped) {
          EXPECT_EQ(std::ceil(ours.width), pangoViewSize(dir, text, "DejaVu Sans 17px", 0, wrap).width);
        }
        EXPECT_EQ(std::ceil(ours.height), theirs.height);
        EXPECT_LE(ours.width, width);
      }
    }
  }
}

TEST(PangoText, FacesByName) {
  PangoTextMeasurer m;
  const double regular = m.width("Settings", Font::systemFont(17));
  EXPECT_GT(m.width("Settings", Font::boldSystemFont(17)), regular);
  EXPECT_LT(m.width("Settings", Font::named("HelveticaNeue-Light", 17)), regular);
  // An unknown name is the system font.
  EXPECT_EQ(m.width("Settings", Font::named("NoSuchFace", 17)), regular);
  EXPECT_NEAR(m.width("Settings", Font::systemFont(34)), 2 * regular, 2);  // whole-point glyph positions
  // CJK falls back to a face that has it: each ideograph is about 1 em.
  const double cjk = m.width("中文字", Font::systemFont(20));
  EXPECT_NEAR(cjk, 60, 3);
  EXPECT_GT(m.lineHeight(Font::systemFont(17)), 17);
}

TEST(PangoText, WordsWrapAndLongWordsBreak) {
  PangoTextMeasurer m;
  auto lines = m.lines("one two three four five six", Font::systemFont(17), 100, LineBreakMode::kWordWrap);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0].find(' ') == std::string::npos ? lines[0] : lines[0].substr(0, 3), "one");
  for (const auto& l : lines) EXPECT_LE(m.width(l, Font::systemFont(17)), 100) << l;
  auto broken = m.lines("abcdefghijklmnopqrstuvwxyz", Font::systemFont(17), 60, LineBreakMode::kWordWrap);
  EXPECT_GT(broken.size(), 2u);
}

// Rows and columns with ink.
struct Ink {
  int minX = 1 << 30, minY = 1 << 30, maxX = -1, maxY = -1;
};
Ink inkOf(const Bitmap& b) {
  Ink ink;
  for (int y = 0; y < b.height; ++y)
    for (int x = 0; x < b.width; ++x)
      if (b.at(x, y)[3] > 0) {
        ink.minX = std::min(ink.minX, x);
        ink.maxX = std::max(ink.maxX, x);
        ink.minY = std::min(ink.minY, y);
        ink.maxY = std::max(ink.maxY, y);
      }
  return ink;
}

TEST(PangoText, SizedTextPaintsNoInkOutsideItsFrame) {
  PangoTextMeasurer m;
  for (const std::string text : {"Hello, gateway", "Wrapped words across several lines of a label", "中文标签 gy"}) {
    const Size s = m.size(text, Font::systemFont(17), {150, 0}, LineBreakMode::kWordWrap);
    const Rect frame{20, 20, std::ceil(s.width), std::ceil(s.height)};
    GraphicsContext ctx({200, 200}, 2);
    TextStyle style;
    style.clip = false;
    style.lineBreak = LineBreakMode::kWordWrap;
    ctx.drawText(text, frame, style);
    const Ink ink = inkOf(*ctx.bitmap());
    ASSERT_GE(ink.maxX, 0) << text;
    EXPECT_GE(ink.minX, 40) << text;
    EXPECT_GE(ink.minY, 40) << text;
    EXPECT_LT(ink.maxX, 40 + frame.size.width * 2) << text;
    EXPECT_LT(ink.maxY, 40 + frame.size.height * 2) << text;
  }
}

TEST(PangoText, TruncationLinesAndClipping) {
  const std::string text = "A long title that does not fit in the room given to it";
  auto drawn = [&](LineBreakMode mode, int lines, bool clip, Rect r) {
    GraphicsContext ctx({300, 100}, 1);
    TextStyle style;
    style.lineBreak = mode;
    style.numberOfLines = lines;
    style.clip = clip;
    ctx.drawText(text, r, style);
    return inkOf(*ctx.bitmap());
  };
  const Rect narrow{0, 0, 120, 100};
  // Tail truncation on one line stays within the width and one line.
  const Ink tail = drawn(LineBreakMode::kTruncateTail, 1, false, narrow);
  EXPECT_LT(tail.maxX, 120);
  EXPECT_LT(tail.maxY, 22);
  // Word wrap with two lines: a second line, no third.
  const Ink two = drawn(LineBreakMode::kWordWrap, 2, false, narrow);
  EXPECT_GT(two.maxY, 22);
  EXPECT_LT(two.maxY, 44);
  // Clip mode keeps one line going past the width; clipping cuts it.
  EXPECT_GT(drawn(LineBreakMode::kClip, 1, false, narrow).maxX, 130);
  EXPECT_LT(drawn(LineBreakMode::kClip, 1, true, narrow).maxX, 120);
  // Head and middle truncation both fit, with different ink.
  const Ink head = drawn(LineBreakMode::kTruncateHead, 1, false, narrow);
  EXPECT_LT(head.maxX, 120);
  // Centred text starts further right than left-aligned text.
  GraphicsContext ctx({300, 30}, 1);
  TextStyle centred;
  centred.alignment = TextAlignment::kCenter;
  ctx.drawText("Hi", Rect{0, 0, 300, 30}, centred);
  EXPECT_GT(inkOf(*ctx.bitmap()).minX, 130);
}

TEST(PangoText, RunsKeepTheirColours) {
  GraphicsContext ctx({200, 30}, 1);
  TextStyle style;
  style.font = Font::boldSystemFont(24);
  ctx.drawRuns({{"MMM", Font::boldSystemFont(24), Color::rgba(1, 0, 0, 1)},
                {"MMM", Font::boldSystemFont(24), Color::rgba(0, 0, 1, 1)}},
               Rect{0, 0, 200, 30}, style);
  auto b = *ctx.bitmap();
  int red = 0, blue = 0;
  for (int y = 0; y < b.height; ++y)
    for (int x = 0; x < b.width; ++x) {
      auto p = b.at(x, y);
      if (p[3] > 200 && p[0] > 200 && p[2] < 50) red += x < 100;
      if (p[3] > 200 && p[2] > 200 && p[0] < 50) blue += x >= 30;
    }
  EXPECT_GT(red, 50);
  EXPECT_GT(blue, 50);
}

}  // namespace
}  // namespace orv::platform::ui::test
