// The rounded-corner button's outlines and fills under a held finger, the
// drawing view's repaint rule, and the wait card's layout and spinner.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <string>

#include "app/kit/corner_radius_button.h"
#include "app/kit/draw_view.h"
#include "app/kit/lock_view_controller.h"
#include "platform/ui/window.h"
#include "support/kit_fixture.h"

namespace orv::app::test {
namespace {

using platform::testing::Query;
using Px = std::array<std::uint8_t, 4>;

// The pixel under a point of the view, rendered at scale 2.
Px probe(ui::View& view, double x, double y) {
  // The image has two pixels per point, so view point (50, 20) is read at pixel (100, 40).
  auto image = ui::snapshotView(view, 2);
  // A failed snapshot yields a value that matches no colour these tests look for. Its alpha of 4
  // also fails the checks that expect a clear pixel, so a missing image cannot pass for an
  // unpainted one.
  if (!image || !image->bitmap()) return {1, 2, 3, 4};
  return image->bitmap()->at(static_cast<int>(x * 2), static_cast<int>(y * 2));
}

bool near(const Px& got, const Px& want) {
  // One step per channel is allowed for rounding: 0.92 × 255 is 234.6, which may land on 234 or
  // 235. The bytes are promoted to int before the subtraction, so a lower value gives a negative
  // difference and does not wrap.
  for (int c = 0; c < 4; ++c)
    if (std::abs(got[c] - want[c]) > 1) return false;
  return true;
}

std::string show(const Px& p) {
  return std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]) + "," + std::to_string(p[3]);
}

TEST(CornerRadiusButton, EachTypeRoundsItsCorners) {
  KitWorld world;
  struct Case {
    std::int32_t type;
    bool topLeft, topRight, bottomLeft, bottomRight, centre;  // painted
  };
  // A true corner is square, so its tip is painted; a false one is rounded and its tip stays
  // clear. Type 9 stands for a value outside 0 to 5 and must paint nothing, not even the centre.
  const Case cases[] = {
      {0, false, false, true, true, true},  {1, true, true, false, false, true},
      {2, false, false, false, false, true}, {3, true, true, true, true, true},
      {4, true, true, false, true, true},   {5, true, true, true, false, true},
      {9, false, false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    CornerRadiusButton button(ui::Rect{0, 0, 100, 40});
    button.setCornerRadiusType(c.type);
    auto painted = [&](double x, double y) { return probe(button, x, y)[3] != 0; };
    // The probes sit one point in from both edges. With radius 6 the curve's centre is at (6, 6),
    // so (1, 1) is about 7.1 away and outside the curve, while (3, 3) is about 4.2 away and inside
    // it.
    EXPECT_EQ(painted(1, 1), c.topLeft);
    EXPECT_EQ(painted(99, 1), c.topRight);
    EXPECT_EQ(painted(1, 39), c.bottomLeft);
    EXPECT_EQ(painted(99, 39), c.bottomRight);
    EXPECT_EQ(painted(50, 20), c.centre);
    // Just inside a rounded corner's curve, the fill reaches.
    EXPECT_EQ(painted(3, 3), c.centre) << "inside the radius-6 curve";
  }
}

class ButtonFills : public KitWindowTest {};

TEST_F(ButtonFills, PressedLooksAndBackOnReleaseOrCancel) {
  const Px white92{235, 235, 235, 235};   // white at 0.92, premultiplied
  // Premultiplied, the grey channels are 0.92 × 0.92 × 255 = 215.8, so 216, while alpha is 0.92 ×
  // 255 = 234.6, so 235.
  const Px grey92{216, 216, 216, 235};    // 0.92 grey at 0.92
  const Px red{255, 0, 0, 255};
  const Px red70{179, 0, 0, 179};         // the colour at 0.7
  struct Case {
    const char* name;
    // Without a colour the button falls back to its white look, which darkens to grey when
    // pressed; a given colour fades to 0.7 instead.
    std::optional<ui::Color> colour;
    bool cannotHighlighted;
    Px normal, pressed;
  };
  const Case cases[] = {
      {"white", std::nullopt, false, white92, grey92},
      {"colour", ui::Color::rgba(1, 0, 0), false, red, red70},
      {"white, never pressed", std::nullopt, true, white92, white92},
      {"colour, never pressed", ui::Color::rgba(1, 0, 0), true, red, red},
  };
  for (const auto& c : cases) {
    for (bool cancel : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (cancel ? ", cancelled" : ", released"));
      auto button = ui::make<CornerRadiusButton>(ui::Rect{40, 200, 120, 44});
      button->setIdentifier("rounded");
      button->setCornerRadiusType(kCornerAllFour);
      button->setBtnBackgroundColor(c.colour);
      button->setCannotHighlighted(c.cannotHighlighted);
      // The driver finds the button by its identifier, so it has to be in the window before the
      // press.
      window->rootViewController()->view()->addSubview(button);
      EXPECT_TRUE(near(probe(*button, 60, 22), c.normal)) << show(probe(*button, 60, 22));

      // The count is taken after the first probe, so requests made while setting up do not matter.
      // A press adds one and its end adds another; a button that cannot be highlighted adds none.
      const int before = button->displayRequests();
      auto touch = world.driver.press(Query::id("rounded"));
      ASSERT_TRUE(touch);
      EXPECT_TRUE(near(probe(*button, 60, 22), c.pressed)) << show(probe(*button, 60, 22));
      EXPECT_EQ(button->displayRequests(), before + (c.cannotHighlighted ? 0 : 1));
      // A cancelled touch must restore the normal fill just as a release does, or the button would
      // stay in its pressed look.
      cancel ? touch.cancel() : touch.release();
      EXPECT_TRUE(near(probe(*button, 60, 22), c.normal)) << show(probe(*button, 60, 22));
      EXPECT_EQ(button->displayRequests(), before + (c.cannotHighlighted ? 0 : 2));
      // The next round adds another button with the same identifier, so this one has to go for the
      // query to match a single view.
      button->removeFromSuperview();
    }
  }
}

TEST(DrawView, OnlyANewHandleAsksForARepaintAndTheBlockDraws) {
  KitWorld world;
  auto view = ui::make<DrawView>(ui::Rect{0, 0, 20, 10});
  // Requests made by construction are left out by comparing with this starting count.
  const int start = view->displayRequests();
  ui::Rect drawnRect;
  auto block = makeDrawBlock([&](const ui::Rect& rect, ui::GraphicsContext* context) {
    drawnRect = rect;
    // The assertion leaves the block on a null context, before the calls below dereference it.
    ASSERT_NE(context, nullptr);
    context->setFillColor(ui::Color::rgba(0, 0, 1));
    // Only the left half of the 20-point view is filled, so the probe at x 5 is blue and the one
    // at x 15 stays clear.
    context->fillRect({0, 0, 10, 10});
  });
  view->beginToDraw(block);
  view->beginToDraw(block);
  EXPECT_EQ(view->displayRequests(), start + 1);
  EXPECT_EQ(probe(*view, 5, 5), (Px{0, 0, 255, 255}));
  EXPECT_EQ(probe(*view, 15, 5)[3], 0);
  EXPECT_EQ(drawnRect, (ui::Rect{0, 0, 20, 10}));

  view->beginToDraw(makeDrawBlock([](const ui::Rect&, ui::GraphicsContext*) {}));
  EXPECT_EQ(view->displayRequests(), start + 2) << "an equal function in a new handle is a new block";
  view->beginToDraw(nullptr);
  EXPECT_EQ(probe(*view, 5, 5)[3], 0) << "without a block only the base background";
}

TEST(LockViewController, CardLayoutByDeviceAndSpinner) {
  struct Case {
    platform::Idiom idiom;
    ui::Point textOrigin;
    double widest;
  };
  for (const auto& c : {Case{platform::Idiom::kPhone, {32, 6}, 264}, Case{platform::Idiom::kPad, {40, 8}, 528}}) {
    SCOPED_TRACE(c.widest);
    KitWorld world(c.idiom);
    auto window = ui::make<ui::Window>();
    window->setRootViewController(std::make_shared<ui::ViewController>());
    window->makeKeyAndVisible();

    auto lock = std::make_shared<LockViewController>();
    auto host = window->rootViewController()->view();
    lock->showLockView(host, "Loading", true);
    EXPECT_TRUE(host->subviews().empty()) << "recording only";
    // Asking for the view builds the card from the recorded text; until then the host has nothing
    // to show.
    auto card = lock->view();
    EXPECT_EQ(card, lock->lockView());
    EXPECT_EQ(card->frame(), ui::Rect{}) << "the owner sizes it";
    EXPECT_EQ(card->autoresizingMask(), ui::kFlexibleMargins);
    EXPECT_EQ(card->backgroundColor(), ui::Color::rgba(37 / 255.0, 49 / 255.0, 59 / 255.0, 0.8));
    EXPECT_EQ(card->layer().shadowOffset, (ui::Size{2, 1}));
    EXPECT_EQ(lock->textLabel()->frame().origin, c.textOrigin);
    // On a phone 32 / 4 gives a margin of 8 and a spinner of {8, 8, 16, 16}, with the text
    // starting at 8 + 16 + 8 = 32. On a tablet the margin is 10 and the spinner 20 wide, so the
    // text starts at 40.
    const double margin = c.textOrigin.x / 4;  // spinner 2 × margin, plus 2 × margin
    EXPECT_EQ(lock->spinner()->frame(), (ui::Rect{margin, margin, 2 * margin, 2 * margin}));
    EXPECT_TRUE(lock->spinner()->image()) << "\"loading_big0.png\" from the bundle";

    card->setFrame({20, 100, 300, 60});
    host->addSubview(card);
    const auto* turn = lock->spinner()->layer().animationForKey("rotation");
    ASSERT_NE(turn, nullptr);
    EXPECT_EQ(turn->keyPath, "transform.rotation");
    EXPECT_TRUE(turn->forever());
    EXPECT_EQ(turn->duration, 1);
    // Settling has to succeed although this animation never ends; otherwise each test with a
    // spinner on screen would wait in vain.
    EXPECT_TRUE(world.driver.settle()) << "a spinner turning for ever holds nothing up";
    world.driver.advance(10);
    // Ten seconds are ten full turns. The animation is looked up afresh, since the earlier pointer
    // says nothing about whether it is still attached.
    EXPECT_NE(lock->spinner()->layer().animationForKey("rotation"), nullptr);

    lock->dismissLockView();
    EXPECT_EQ(card->superview(), nullptr);
    // A tablet may turn to any orientation tried here, a phone only to portrait.
    const bool pad = c.idiom == platform::Idiom::kPad;
    EXPECT_EQ(lock->shouldAutorotate(), pad);
    EXPECT_TRUE(lock->shouldAutorotateToInterfaceOrientation(ui::InterfaceOrientation::kPortrait));
    EXPECT_EQ(lock->shouldAutorotateToInterfaceOrientation(ui::InterfaceOrientation::kLandscapeLeft), pad);
    window->setHidden(true);
    world.driver.settle();
  }
}

TEST(LockViewController, LongTextWrapsWithinTheWidestText) {
  KitWorld world;  // phone, fixed measurer: 8 points per character at 16
  auto lock = std::make_shared<LockViewController>();
  // A null host is accepted, because the call only records its values and the view is built below
  // without one.
  lock->showLockView(nullptr, "Please wait while the workspace is prepared", false);  // 43 × 8 = 344 points
  lock->view();
  const auto frame = lock->textLabel()->frame();
  EXPECT_LE(frame.width(), 264);
  // 344 points do not fit in 264, so at least two lines are needed. One line is 1.2 × 16 = 19.2
  // rounded up to 20, which makes the lower bound 40.
  EXPECT_GE(frame.height(), 2 * std::ceil(1.2 * 16)) << "wrapped onto a second line";
  EXPECT_EQ(lock->textLabel()->numberOfLines(), 0);
}

}  // namespace
}  // namespace orv::app::test
