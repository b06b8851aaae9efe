// The style object, the view extensions and the copy guard: the line width
// per screen scale, the icon mask, the flat-colour buttons under a held
// finger, the blur against an independent reference, and the edit-menu
// answers with and without the guard.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <sstream>
#include <string>

#include "app/kit/copy_guard.h"
#include "app/kit/style.h"
#include "app/kit/view_extensions.h"
#include "platform/pasteboard.h"
#include "platform/ui/alert_view.h"
#include "platform/ui/draw/bitmap.h"
#include "platform/ui/text_field.h"
#include "platform/ui/text_view.h"
#include "platform/ui/window.h"
#include "support/blur_reference.h"
#include "support/kit_fixture.h"
#include "support/process.h"

namespace orv::app::test {
namespace {

using platform::testing::Query;

// Checks the kit's helpers where their effect shows: in single pixels, in the colours of a button
// under a live touch, and in what a text input answers about an edit action. The icon mask is
// judged twice, by a golden image and by sampled points, and the blur is held to a second
// implementation within one or two levels per channel. Tests that need a runtime build their own,
// so shared style state starts afresh. The copy guard test depends on order: the open answers have
// to be read before the guard goes in, as nothing here takes it out again.
platform::Runtime::Options withScale(double scale) {
  auto options = KitRuntime(platform::Idiom::kPhone);
  options.device.scale = scale;
  return options;
}

// Takes a position in points and truncates it to a pixel: at scale 2, x = 46.5 reads column 93.
// The bitmap is dereferenced unchecked, so callers assert that it exists first. The result is red,
// green, blue, alpha.
std::array<std::uint8_t, 4> pixel(const ui::Image& image, double x, double y) {
  const double s = image.scale();
  return image.bitmap()->at(static_cast<int>(x * s), static_cast<int>(y * s));
}

TEST(Style, ThinnestLineByScaleIsFixedAtTheFirstRead) {
  // The width is not simply one over the scale: scale 3 gives 0.5 as scale 2 does, not a third.
  // The scale goes in through the runtime's options, so each row needs a new world.
  for (const auto& [scale, want] : {std::pair{1.0, 1.0}, {2.0, 0.5}, {3.0, 0.5}}) {
    SCOPED_TRACE(scale);
    KitWorld world(withScale(scale));
    auto& style = UnificationOfStyle::USSharedStyle();
    EXPECT_EQ(&style, &UnificationOfStyle::USSharedStyle());
    EXPECT_EQ(style.theMinLineWidth(), want);
    EXPECT_EQ(style.theMinLineWidth(), want);
  }
}

TEST(Style, IconMaskShapesAnIconAndIgnoresTheFrameOrigin) {
  // expectGolden refuses a world with the fixed text measurer, so this one is painted although the
  // icon holds no text.
  KitWorld world(Measure::kPainted);
  auto icon = ui::make<ui::View>(ui::Rect{0, 0, 52, 52});
  icon->setBackgroundColor(ui::Color::rgba(0.1, 0.5, 0.9));
  // The origin (30, 40) is kept in the mask's frame but must not leak into the path, which starts
  // at 7 × 52 / 13 = 28 on the top edge.
  auto mask = UnificationOfStyle::USGetMaskLayerByFrame({30, 40, 52, 52}, 4);
  EXPECT_EQ(mask->frame, (ui::Rect{30, 40, 52, 52}));
  ASSERT_TRUE(mask->fillColor);
  EXPECT_EQ(*mask->fillColor, ui::Color::black());
  EXPECT_EQ(mask->path.segments.front().values, (std::vector<double>{28, 0})) << "7w/13 from the layer's own origin";
  // The icon's own layer starts at (0, 0), so the mask is moved there before use; left at (30, 40)
  // it would be shifted off most of the icon.
  mask->frame.origin = {};
  icon->layer().maskShape = mask;
  EXPECT_TRUE(world.expectGolden(*icon, "icon-mask-r4"));

  // Probes across the curve at its midpoint: with control point (w+r, -r)
  // from (28, 0) to (52, 24), the curve's midpoint is (0.25·28 + 0.5·56 +
  // 0.25·52, 0.25·0 + 0.5·(-4) + 0.25·24) = (48, 4).
  auto image = ui::snapshotView(*icon, 2);
  ASSERT_TRUE(image && image->bitmap());
  struct Probe {
    double x, y;
    bool painted;
  };
  const double w = 52, h = 52;
  // The curve probes sit 1.5 points to either side of the midpoint (48, 4), or three pixels at
  // scale 2, which keeps them off the softened edge so that alpha is exactly 255 or 0. The other
  // corners mirror this one: at the top left, 52 - 48 + 1.5 = 5.5 gives the inner probe (5.5,
  // 5.5).
  const Probe probes[] = {
      {48 - 1.5, 4 + 1.5, true}, {48 + 1.5, 4 - 1.5, false},          // top right
      {w - 48 + 1.5, 4 + 1.5, true}, {w - 48 - 1.5, 4 - 1.5, false},  // top left
      {48 - 1.5, h - 4 - 1.5, true}, {48 + 1.5, h - 4 + 1.5, false},  // bottom right
      {w - 48 + 1.5, h - 4 - 1.5, true}, {w - 48 - 1.5, h - 4 + 1.5, false},
      {26, 26, true}, {0.5, 26, true}, {26, 0.5, true},  // straight middles reach the edges
      // Towards the control points the bulge stops short of the corners.
      {w - 1, 1, false}, {1, 1, false}, {w - 1, h - 1, false}, {1, h - 1, false},
  };
  for (const auto& p : probes) {
    SCOPED_TRACE(testing::Message() << "(" << p.x << ", " << p.y << ")");
    EXPECT_EQ(pixel(*image, p.x, p.y)[3], p.painted ? 255 : 0);
  }
}

TEST(Style, ImageOfAColourIsAtScaleOne) {
  KitWorld world;
  // At scale one points and pixels agree, so a 3 by 2 image is 3 pixels wide and (2, 1) is its
  // last pixel; finding red there shows the fill reaches the far corner. A zero width yields null
  // and not an empty image, so callers must check.
  auto image = UnificationOfStyle::USGetImageWithSize({3, 2}, ui::Color::rgba(1, 0, 0));
  ASSERT_TRUE(image && image->bitmap());
  EXPECT_EQ(image->scale(), 1);
  EXPECT_EQ(image->bitmap()->width, 3);
  EXPECT_EQ(image->bitmap()->at(2, 1), (std::array<std::uint8_t, 4>{255, 0, 0, 255}));
  EXPECT_EQ(UnificationOfStyle::USGetImageWithSize({0, 2}, ui::Color::black()), nullptr);
}

class FlatButtons : public KitWindowTest {
 protected:
  // The driver finds the button by its identifier and needs it in the window's view tree to press
  // it. The frame spans x 100 to 154 and y 200 to 244, which the drag in the cancel test relies
  // on.
  std::shared_ptr<ui::Button> place(std::shared_ptr<ui::Button> button) {
    button->setFrame({100, 200, 54, 44});
    button->setIdentifier("flat");
    window->rootViewController()->view()->addSubview(button);
    return button;
  }
};

// Turns a byte level into the 0 to 1 range the colour takes: 210 becomes 210 / 255, about 0.82.
ui::Color grey(int n) { return ui::Color::white(n / 255.0); }

TEST_F(FlatButtons, CancelButtonFollowsTheHandlerOrder) {
  auto button = place(ButtonFlatColor::cancelButtonWithFlatColor());
  EXPECT_EQ(button->backgroundColor(), grey(210));
  EXPECT_EQ(button->layer().cornerRadius, 4);

  auto touch = world.driver.press(Query::id("flat"));
  ASSERT_TRUE(touch);
  EXPECT_EQ(button->backgroundColor(), grey(224)) << "the cancel handler runs after the plain one";
  touch.release();
  EXPECT_EQ(button->backgroundColor(), grey(210));

  touch = world.driver.press(Query::id("flat"));
  ASSERT_TRUE(touch);
  // The finger ends at (127, 400), 156 points below the button's lower edge at 244, well beyond
  // any slack around it. The background goes clear here, not back to the resting grey, and lifting
  // the finger out there leaves it so.
  touch.moveTo({100 + 27, 200 + 200});  // far outside: drag exit
  EXPECT_EQ(button->backgroundColor(), ui::Color::clear());
  touch.release();
  EXPECT_EQ(button->backgroundColor(), ui::Color::clear()) << "touch-up outside runs no handler";
}

TEST_F(FlatButtons, PlainButtonGoesGreyThenClear) {
  auto button = place(ButtonFlatColor::buttonWithFlatColor());
  // No background at all and a clear one are different values: the button starts with none and
  // ends with clear, so a touch does not restore the first state exactly.
  EXPECT_FALSE(button->backgroundColor());
  auto touch = world.driver.press(Query::id("flat"));
  ASSERT_TRUE(touch);
  EXPECT_EQ(button->backgroundColor(), grey(217));
  touch.release();
  EXPECT_EQ(button->backgroundColor(), ui::Color::clear());
}

TEST(Extensions, ButtonFactoriesLabelAndFrameAccessors) {
  KitWorld world;
  auto ios7 = ButtonAddition::buttonForiOS7StyleWithTitle("Move");
  EXPECT_EQ(ios7->bounds(), (ui::Rect{0, 0, 54, 44}));
  EXPECT_EQ(ios7->titleColorForState(ui::kStateNormal), ui::Color::rgba(24 / 255.0, 128 / 255.0, 251 / 255.0));
  EXPECT_EQ(ios7->titleColorForState(ui::kStateHighlighted), ui::Color::rgba(66 / 255.0, 152 / 255.0, 253 / 255.0));
  EXPECT_EQ(ios7->titleLabel()->font(), ui::Font::systemFont(16));

  auto back = ButtonAddition::backButtonWithiOS7Style();
  ASSERT_TRUE(back->imageForState(ui::kStateNormal) && back->imageForState(ui::kStateHighlighted));
  EXPECT_EQ(back->imageForState(ui::kStateNormal)->name(), "back_highlight");
  EXPECT_EQ(back->imageForState(ui::kStateHighlighted)->name(), "back_normal");
  EXPECT_EQ(back->imageEdgeInsets, (ui::EdgeInsets{8, 8, 8, 8}));

  auto bar = ImageAddition::imageForBarItemWithName("back_normal");
  ASSERT_TRUE(bar);
  EXPECT_EQ(bar->size(), (ui::Size{28, 28}));
  EXPECT_EQ(bar->scale(), 2);

  // Fitting works in both directions from the starting width of 120: a short title shrinks below
  // it and a long one grows past it, so callers cannot count on a fixed width.
  auto shortTitle = LabelAddition::barTitleWithText("Hi");
  auto longTitle = LabelAddition::barTitleWithText("A title far longer than one hundred and twenty points");
  EXPECT_LT(shortTitle->frame().width(), 120);
  EXPECT_GT(longTitle->frame().width(), 120) << "sized to fit, past the first width";
  EXPECT_EQ(longTitle->autoresizingMask(), ui::kFlexibleWidth);
  EXPECT_EQ(longTitle->font(), ui::Font::systemFont(18));

  ui::View v(ui::Rect{10, 20, 30, 40});
  // Right is 10 + 30 = 40 and bottom is 20 + 40 = 60. The setters change one number and leave the
  // others: after setX(5) the width is still 30, so the right edge moves to 35.
  EXPECT_EQ(ViewAddition::right(v), 40);
  EXPECT_EQ(ViewAddition::bottom(v), 60);
  ViewAddition::setX(v, 5);
  ViewAddition::setHeight(v, 7);
  EXPECT_EQ(v.frame(), (ui::Rect{5, 20, 30, 7}));
  ViewAddition::addBorderWithWidth(v, 2, ui::Color::rgba(1, 0, 0));
  EXPECT_EQ(v.layer().borderWidth, 2);
  EXPECT_EQ(v.layer().borderColor, ui::Color::rgba(1, 0, 0));
}

// ---- blur ----

using orv::test::randomOpaque;
using orv::test::worstChannel;

// The scale is passed separately because a bare bitmap carries none. Tint and saturation stand in
// the opposite order to applyBlurWithRadius, which is easy to trip over when adding a case.
std::string reference(const ui::Bitmap& in, double radius, double scale, double saturation, ui::Color tint) {
  return orv::test::blurReference(in, radius, scale, saturation, tint);
}

TEST(Blur, MatchesTheReferenceOnRandomImages) {
  KitWorld world;  // scale 2
  struct Case {
    unsigned seed;
    ui::Color tint;
    int within;
  };
  // The seeds give the cases different images; the tinted one may differ by two levels, the clear
  // ones by one.
  for (const auto& c : {Case{1, ui::Color::clear(), 1}, Case{2, ui::Color::clear(), 1},
                        Case{3, ui::Color::rgba(0.2, 0.4, 0.8, 0.5), 2}}) {
    SCOPED_TRACE(c.seed);
    const auto input = randomOpaque(64, 48, c.seed);
    auto image = ui::Image::withBitmap(input, 2);
    auto blurred = ImageAddition::applyBlurWithRadius(*image, 4, c.tint, 1.2, nullptr);
    ASSERT_TRUE(blurred && blurred->bitmap());
    // The 64 by 48 pixels at scale 2 make 32 by 24 points, so the blur must keep both the size and
    // the scale of its input.
    EXPECT_EQ(blurred->size(), (ui::Size{32, 24}));
    EXPECT_EQ(blurred->scale(), 2);
    // The largest difference counts, not an average, so a single wrong pixel, for example at an
    // edge, fails the test.
    EXPECT_LE(worstChannel(*blurred->bitmap(), reference(input, 4, 2, 1.2, c.tint)), c.within);
  }
}

TEST(Blur, BoxSizeAndMatrixFollowTheRecipe) {
  // floor(8 × 3 × √(2π) / 4 + 0.5) = 15; 2 → 4.26 → 4 → 5 (even made odd).
  EXPECT_EQ(ImageAddition::boxSizeForRadius(8), 15);
  // An odd box has a middle pixel, so the average stays centred and the picture does not shift.
  EXPECT_EQ(ImageAddition::boxSizeForRadius(2), 5);
  const auto m = ImageAddition::saturationMatrix(1.2);
  EXPECT_EQ(m[0], 296) << "(0.2126 + 0.7873 × 1.2) × 256 = 296.29";
  // The entries are fixed-point with 256 standing for 1. The value is rounded to the nearest
  // integer, as truncation would give -36; the last entry of 256 leaves alpha as it is.
  EXPECT_EQ(m[1], -37) << "(0.7152 − 0.7152 × 1.2) × 256 = −36.6";
  EXPECT_EQ(m[15], 256);
}

TEST(Blur, EdgeCases) {
  KitWorld world;
  auto image = ui::Image::withBitmap(randomOpaque(8, 6, 7), 2);
  // The zero-width image is dereferenced here, so withColor must return an object for it, unlike
  // USGetImageWithSize, which returns null.
  EXPECT_EQ(ImageAddition::applyBlurWithRadius(*ui::Image::withColor({0, 10}, ui::Color::black()), 4, {}, 1.2,
                                               nullptr),
            nullptr)
      << "zero width";
  // A default image has no bitmap. It is tried as the mask and then as the receiver, and in both
  // places the answer is null instead of a partly finished blur.
  ui::Image noPixels;
  EXPECT_EQ(ImageAddition::applyBlurWithRadius(*image, 4, {}, 1.2, &noPixels), nullptr) << "a mask without pixels";
  EXPECT_EQ(ImageAddition::applyBlurWithRadius(noPixels, 4, {}, 1.2, nullptr), nullptr);

  // Radius 0 and saturation 1 leave nothing to blur or recolour, so the bytes must come back
  // identical, with no rounding on the way.
  auto plain = ImageAddition::applyBlurWithRadius(*image, 0, ui::Color::clear(), 1, nullptr);
  ASSERT_TRUE(plain && plain->bitmap());
  EXPECT_EQ(plain->bitmap()->data, image->bitmap()->data) << "a plain redraw";

  // A mask clear on its left half keeps the receiver there.
  auto maskBits = *ui::Bitmap::make(8, 6);
  // The mask has the receiver's 8 by 6 pixels, so they match one to one: columns 0 to 3 stay clear
  // and 4 to 7 are opaque. That makes (0, 0) a kept pixel and (7, 5) a blurred one.
  for (int y = 0; y < 6; ++y)
    for (int x = 4; x < 8; ++x) maskBits.set(x, y, {0, 0, 0, 255});
  auto mask = ui::Image::withBitmap(maskBits, 2);
  auto masked = ImageAddition::applyBlurWithRadius(*image, 4, {}, 1, mask.get());
  auto full = ImageAddition::applyBlurWithRadius(*image, 4, {}, 1, nullptr);
  ASSERT_TRUE(masked && full);
  EXPECT_EQ(masked->bitmap()->at(0, 0), image->bitmap()->at(0, 0));
  EXPECT_EQ(masked->bitmap()->at(7, 5), full->bitmap()->at(7, 5));
  // This gives the masked check at (0, 0) its meaning: had the full blur left that pixel alone, a
  // mask that did nothing would pass too.
  EXPECT_NE(full->bitmap()->at(0, 0), image->bitmap()->at(0, 0));
}

// ---- copy guard ----

TEST(CopyGuard, RefusesTwoActionsEverywhereAndLeavesThePlatformsAnswers) {
  KitWorld world;
  auto window = ui::make<ui::Window>();
  window->setRootViewController(std::make_shared<ui::ViewController>());
  window->makeKeyAndVisible();
  world.driver.settle();
  // Paste needs something to paste; with an empty pasteboard a refusal would say nothing about the
  // field.
  platform::Pasteboard::general().setString("pasted");

  auto host = window->rootViewController()->view();
  auto field = ui::make<ui::TextField>(ui::Rect{10, 100, 200, 30});
  auto secure = ui::make<ui::TextField>(ui::Rect{10, 140, 200, 30});
  secure->setSecureTextEntry(true);
  auto textView = ui::make<ui::TextView>(ui::Rect{10, 180, 200, 80});
  host->addSubview(field);
  host->addSubview(secure);
  host->addSubview(textView);
  auto alert = std::make_shared<ui::AlertView>("t", "m", std::weak_ptr<ui::AlertViewDelegate>{}, "OK",
                                               std::vector<std::string>{});
  alert->setAlertViewStyle(ui::AlertViewStyle::kPlainTextInput);
  // The alert is never shown; the plain text style alone gives it a field. It stands for an input
  // the app did not create itself, which the guard must reach as well.
  auto alertField = alert->textFieldAtIndex(0);
  ASSERT_TRUE(alertField);
  for (ui::TextField* f : {field.get(), secure.get(), alertField.get()}) f->setText("secret");
  textView->setText("secret");
  // The plain field is being edited (paste allowed); the others are not.
  ASSERT_TRUE(field->becomeFirstResponder());
  // Copy needs a selection, and "secret" has six characters, so {0, 6} selects the whole text in
  // each input. The secure field is then refused copy for being secure, not for lack of a
  // selection.
  field->setSelectedRange({0, 6});
  secure->setSelectedRange({0, 6});
  alertField->setSelectedRange({0, 6});
  textView->setSelectedRange({0, 6});

  struct Input {
    const char* name;
    const ui::Responder* responder;
    bool copy, paste;  // the platform's answers
  };
  const Input inputs[] = {{"field", field.get(), true, true},
                          {"secure field", secure.get(), false, false},
                          {"text view", textView.get(), true, false},
                          {"alert field", alertField.get(), true, false}};
  // Runs the same questions with and without the guard. For the plain field the two panel actions
  // go from true to false while copy and paste stay true; for the secure field they are false both
  // times.
  auto check = [&](bool guarded) {
    for (const auto& in : inputs) {
      SCOPED_TRACE(std::string(in.name) + (guarded ? " guarded" : " open"));
      // The two panels are the platform's wherever copy is.
      EXPECT_EQ(in.responder->canPerformAction("_define:", nullptr), !guarded && in.copy);
      EXPECT_EQ(in.responder->canPerformAction("_addShortcut:", nullptr), !guarded && in.copy);
      EXPECT_EQ(in.responder->canPerformAction("copy:", nullptr), in.copy);
      EXPECT_EQ(in.responder->canPerformAction("paste:", nullptr), in.paste);
    }
  };
  // The open answers come first because validCopy takes no instance and affects inputs that
  // already exist, so they could not be read afterwards.
  check(false);
  TextFieldValidCopy::validCopy();
  TextViewValidCopy::validCopy();
  check(true);
  // Installing twice must change nothing. A guard that exchanged two implementations on each call
  // would undo itself here, and the last check would find the panels open again.
  TextFieldValidCopy::validCopy();
  TextViewValidCopy::validCopy();
  check(true);

  // Editing ends and the window is hidden while the runtime is still alive, since world is
  // destroyed when the test returns.
  field->resignFirstResponder();
  window->setHidden(true);
  world.driver.settle();
}

}  // namespace
}  // namespace orv::app::test
