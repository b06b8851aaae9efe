// The action sheet: the order of its titles and the panel's frames, the
// answers through the driver (a button's index before the closing
// animation, -1 from the backdrop, none from dismissActionSheet), the
// phone's slide and the tablet's fade, and a sheet with nowhere to show.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/kit/action_sheet_layout.h"
#include "app/kit/base_action_sheet.h"
#include "app/kit/corner_radius_button.h"
#include "platform/bundle.h"
#include "platform/ui/render/renderer.h"
#include "platform/ui/text_measurer.h"
#include "platform/ui/ui_context.h"
#include "support/kit_fixture.h"
#include "support/log_tail.h"

namespace orv::app::test {
namespace {

using platform::testing::Query;

// Looks up the text in the running bundle, so the taps by text below search for the same strings
// the sheet was built from.
std::string L(const char* key) { return platform::Bundle::main().localizedString(key); }

// The close title is passed as the cancel title, but with no destructive title the further titles
// take the first indexes. So COMMON_CANCEL is index 0 at the bottom of the panel, logout is 1,
// wipe is 2 and CLOSE_APPLICATION is 3. The touch tests rely on these numbers.
std::shared_ptr<BaseActionSheet> UserSettingsMenu() {
  return BaseActionSheet::initWithTitle(std::nullopt, L("CLOSE_APPLICATION"), std::nullopt,
                                        {L("COMMON_CANCEL"), L("LOGOUT_CURRENT_ACCOUNT"), L("WIPE_THE_DATA_OF_ACCOUNT")});
}

// The buttons' indexes from the top of the panel down.
std::vector<std::int64_t> TopToBottom(const BaseActionSheet& sheet) {
  // Sorts a copy by the top edge. The tag is a button's index in the titles, so the result gives
  // the indexes in the order the user sees them.
  std::vector<std::shared_ptr<CornerRadiusButton>> buttons = sheet.buttons();
  std::sort(buttons.begin(), buttons.end(), [](const auto& a, const auto& b) { return a->frame().minY() < b->frame().minY(); });
  std::vector<std::int64_t> out;
  for (const auto& b : buttons) out.push_back(b->tag());
  return out;
}

// titles and corners are in index order, topToBottom in screen order. The two differ because index
// 0 is laid out last: with four buttons the panel reads 1, 2, 3, 0.
TEST(ActionSheetLayout, TitleOrderCornersAndFrames) {
  KitWorld world;
  struct Case {
    const char* name;
    std::optional<std::string> title;
    std::string cancel;
    std::optional<std::string> destructive;
    std::vector<std::string> others;
    std::vector<std::string> titles;
    std::vector<std::int64_t> topToBottom;
    std::vector<std::int32_t> corners;
  };
  // With a destructive title the cancel title is index 0 and the destructive one is last; with
  // only further titles they come first and the cancel title is last. Index 0 has the bottom
  // corners in each case. The top corners belong to the title if there is one, otherwise to index
  // 1 when the panel has more than one button.
  const Case cases[] = {
      {"user settings", std::nullopt, "close", std::nullopt, {"cancel", "log out", "wipe"},
       {"cancel", "log out", "wipe", "close"}, {1, 2, 3, 0}, {kCornerBottomBoth, kCornerTopBoth, kCornerNone, kCornerNone}},
      {"titled, with the same further titles", "Account", "close", std::nullopt, {"cancel", "log out", "wipe"},
       {"cancel", "log out", "wipe", "close"}, {1, 2, 3, 0}, {kCornerBottomBoth, kCornerNone, kCornerNone, kCornerNone}},
      {"title, cancel and destructive only", "Delete?", "cancel", "delete", {}, {"cancel", "delete"}, {1, 0},
       {kCornerBottomBoth, kCornerNone}},
      {"destructive and further titles", std::nullopt, "cancel", "delete", {"a", "b"}, {"cancel", "a", "b", "delete"},
       {1, 2, 3, 0}, {kCornerBottomBoth, kCornerTopBoth, kCornerNone, kCornerNone}},
      {"cancel only", std::nullopt, "cancel", std::nullopt, {}, {"cancel"}, {0}, {kCornerBottomBoth}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The title order is checked on the free function first and then on the built sheet, so a
    // failure shows whether the ordering or the sheet is at fault.
    EXPECT_EQ(actionSheetTitles(c.cancel, c.destructive, c.others), c.titles);
    auto sheet = BaseActionSheet::initWithTitle(c.title, c.cancel, c.destructive, c.others);
    ASSERT_EQ(sheet->buttonTitles(), c.titles);
    EXPECT_EQ(TopToBottom(*sheet), c.topToBottom);
    // The gap is read from the sheet, so the expected frames follow it; the test itself only asks
    // that it is positive.
    const double g = sheet->buttonMargin();
    EXPECT_GT(g, 0);
    // y is the top edge expected for the next button. It stays 0 without a title, so the first
    // button then starts at the panel's top.
    double y = 0;
    if (c.title) {
      ASSERT_TRUE(sheet->titleButton());
      // The same font, width and height limit that the title's frame is expected to follow. The
      // button adds 30 to the text: a text 20 high gives a title of 50, and the first button
      // starts at 50 + g.
      const double text = ui::UiContext::current()
                              .textMeasurer()
                              .size(*c.title, ui::Font::systemFont(16), {304, 200}, ui::LineBreakMode::kWordWrap)
                              .height;
      EXPECT_EQ(sheet->titleButton()->frame(), ui::Rect(0, 0, 304, text + 30));
      EXPECT_EQ(sheet->titleButton()->cornerRadiusType(), kCornerTopBoth);
      EXPECT_TRUE(sheet->titleButton()->cannotHighlighted());
      y = text + 30 + g;
    } else {
      EXPECT_FALSE(sheet->titleButton());
    }
    for (std::size_t i = 0; i < c.titles.size(); ++i) {
      const auto& b = sheet->buttons()[i];
      EXPECT_EQ(b->tag(), static_cast<std::int64_t>(i));
      EXPECT_EQ(b->cornerRadiusType(), c.corners[i]) << "index " << i;
      EXPECT_EQ(b->titleColorForState(ui::kStateNormal), ui::Color::rgba(29.0 / 255, 114.0 / 255, 1.0));
    }
    // Stacked first in index order, the button of index 0 last, 16 free below.
    for (std::int64_t tag : c.topToBottom) {
      // Index 0 is checked after the loop, once y has passed the other buttons. Without a title
      // and with three others it lies at 3 * (44 + g).
      if (tag == 0) continue;
      EXPECT_EQ(sheet->buttons()[tag]->frame(), ui::Rect(0, y, 304, 44)) << "index " << tag;
      y += 44 + g;
    }
    EXPECT_EQ(sheet->buttons()[0]->frame(), ui::Rect(0, y, 304, 44));
    // 60 is the last button's 44 plus the 16 left free below it. A panel with the cancel button
    // only is therefore 60 high.
    EXPECT_EQ(sheet->showView()->frame().size, ui::Size(304, y + 60));
    const ui::Rect b = sheet->bounds();
    EXPECT_EQ(sheet->showView()->center(), ui::Point(b.midX(), b.midY() - 20)) << "20 points above the centre";
  }
}

TEST(ActionSheetLayout, LongTitleWrapsWithinThePanelAndCustomViewFollowsIt) {
  KitWorld world;
  std::string longTitle;
  // Twelve copies of 35 characters make 420, enough for the text to reach the height limit, while
  // the first 120 characters wrap and stay within it.
  for (int i = 0; i < 12; ++i) longTitle += "The account data will be wiped now ";
  const auto& measurer = ui::UiContext::current().textMeasurer();
  const ui::Font font = ui::Font::systemFont(16);
  const double oneLine = measurer.lineHeight(font);
  struct Case {
    std::string title;
    double textHeight;
  };
  const Case cases[] = {
      {"Short", oneLine},
      {longTitle.substr(0, 120), measurer.size(longTitle.substr(0, 120), font, {304, 200}, ui::LineBreakMode::kWordWrap).height},
      {longTitle, 200},  // measured within 200 at most
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title.size());
    // The width of 100 is expected to be replaced by the panel's 304, while the height of 80 is
    // kept.
    auto custom = ui::make<ui::View>(ui::Rect{0, 0, 100, 80});
    auto sheet = BaseActionSheet::initWithTitle(c.title, custom, std::string("Cancel"));
    const double g = sheet->buttonMargin();
    EXPECT_LE(c.textHeight, 200);
    EXPECT_EQ(sheet->titleButton()->frame().height(), c.textHeight + 30);
    EXPECT_EQ(sheet->titleButton()->frame().width(), 304);
    EXPECT_EQ(sheet->customView()->frame(), ui::Rect(0, c.textHeight + 30, 304, 80)) << "no gap under the title";
    EXPECT_EQ(sheet->customView()->backgroundColor(), ui::Color::white());
    EXPECT_EQ(sheet->buttons().size(), 1u);
    // The gap comes once, between the custom view and the button. With the text at its limit of
    // 200 the title ends at 230, the custom view at 310, and the button starts at 310 + g.
    EXPECT_EQ(sheet->buttons()[0]->frame().minY(), c.textHeight + 30 + g + 80);
  }
  EXPECT_GT(cases[1].textHeight, oneLine) << "the long title wraps";
  // A whole number of lines gives the measured height, so the middle case was not cut by the limit
  // of 200 as the last one is.
  EXPECT_EQ(measurer.lines(longTitle.substr(0, 120), font, 304, ui::LineBreakMode::kWordWrap).size() * oneLine,
            cases[1].textHeight);
}

TEST(ActionSheetLayout, AbsentCancelTitleIsMisuseAndBuildsAnEmptyButton) {
  KitWorld world;
  // Has to be registered before the sheet is built, since the misuse is reported during the
  // building; the count of unmet expectations then shows that it was.
  world.rt.expectMisuse("cancel title");
  auto sheet = BaseActionSheet::initWithTitle(std::string("T"), std::nullopt, std::string("Delete"), {"A"});
  EXPECT_EQ(world.rt.unmetMisuseExpectations(), 0u);
  // The empty text keeps the cancel title's place at index 0, so the other indexes do not shift
  // when the title is absent.
  EXPECT_EQ(sheet->buttonTitles(), (std::vector<std::string>{"", "A", "Delete"}));
  // Colours are keyed by title. There is no destructive title here, so "Red" is index 0 and the
  // cancel button index 1.
  auto colours = BaseActionSheet::initWithTitle(std::nullopt, std::string("Cancel"), std::nullopt, {"Red"},
                                                {{"Red", ui::Color::rgba(1, 0, 0)}});
  EXPECT_EQ(colours->buttons()[0]->titleColorForState(ui::kStateNormal), ui::Color::rgba(1, 0, 0));
  colours->setButtonColors({});
  EXPECT_EQ(colours->buttons()[0]->titleColorForState(ui::kStateNormal), ui::Color::rgba(1, 0, 0))
      << "a built sheet keeps its colours";
}

class ActionSheetTouch : public KitWindowTest {
 protected:
  using KitWindowTest::KitWindowTest;
  // The view whose bounds the shown sheet fills. It needs a root controller, so it cannot be
  // called once a test has removed that.
  std::shared_ptr<ui::View> host() { return window->rootViewController()->view(); }
};

TEST_F(ActionSheetTouch, ButtonReportsItsIndexBeforeTheCloseAndBackdropReportsMinusOne) {
  struct Case {
    const char* name;
    std::function<::testing::AssertionResult(platform::testing::Driver&, BaseActionSheet&)> act;
    std::int64_t reported;
    std::string logged;  // empty: no line of the sheet
  };
  const Case cases[] = {
      // The developer log drops a line naming the account.
      {"wipe data", [](auto& d, auto&) { return d.tap(Query::text(L("WIPE_THE_DATA_OF_ACCOUNT"))); }, 2, ""},
      {"cancel", [](auto& d, auto&) { return d.tap(Query::text(L("COMMON_CANCEL"))); }, 0,
       "BaseActionSheet title:(null) clicked:" + L("COMMON_CANCEL") + "\n"},
      {"backdrop",
       [](auto& d, auto& sheet) {
         // Half way across and 30 below the top edge: the phone's panel stands at the bottom, so
         // this point hits the backdrop and not a button.
         return d.tapAt({sheet.bounds().midX(), sheet.bounds().minY() + 30});
       },
       -1, "BaseActionSheet canceld\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto sheet = UserSettingsMenu();
    std::vector<std::int64_t> reported;
    // Starts as true so that a block that is never called fails the check below too.
    bool closingStarted = true;
    sheet->didWhenSelectButtonClicked([&](std::int64_t i) {
      reported.push_back(i);
      // Closing counts as started when the sheet has left its superview or the panel has a
      // position animation.
      closingStarted = sheet->superview() == nullptr || sheet->showView()->layer().animationForKey("position");
    });
    sheet->show();
    // The opening slide also runs under the "position" key. It has to be over before the tap, or
    // the block would take it for the closing one.
    ASSERT_TRUE(world.driver.settle());
    EXPECT_EQ(sheet->showView()->frame().maxY(), host()->bounds().maxY()) << "flush with the bottom";
    orv::test::LogTail log;
    ASSERT_TRUE(c.act(world.driver, *sheet));
    EXPECT_EQ(reported, std::vector<std::int64_t>{c.reported});
    EXPECT_FALSE(closingStarted) << "the block runs before the closing animation";
    // A second tap while it closes reaches nothing of the sheet.
    world.driver.tapAt({sheet->bounds().midX(), sheet->bounds().minY() + 30});
    ASSERT_TRUE(world.driver.settle());
    EXPECT_EQ(sheet->superview(), nullptr);
    // Still one report after the second tap, so a closing sheet neither repeats its answer nor
    // adds a -1.
    EXPECT_EQ(reported.size(), 1u);
    // At most one line, the chosen button's or the cancel's.
    const std::string lines = log.take();
    std::size_t sheetLines = 0;
    for (auto at = lines.find("BaseActionSheet "); at != std::string::npos;
         at = lines.find("BaseActionSheet ", at + 1)) {
      ++sheetLines;
    }
    // Counting the prefix catches a second line, such as a cancel logged on top of a choice, which
    // a search for the expected text alone would miss.
    EXPECT_EQ(sheetLines, c.logged.empty() ? 0u : 1u) << lines;
    if (!c.logged.empty()) {
      EXPECT_NE(lines.find(c.logged), std::string::npos) << lines;
    }
  }
}

TEST_F(ActionSheetTouch, PhoneSlidesUpAndDismissCallsNoBlock) {
  auto sheet = UserSettingsMenu();
  int calls = 0;
  sheet->didWhenSelectButtonClicked([&](std::int64_t) { ++calls; });
  sheet->show();
  const ui::Rect b = host()->bounds();
  EXPECT_EQ(sheet->frame(), b);
  EXPECT_EQ(sheet->backgroundColor(), ui::Color::black().withAlpha(0.4));
  // Read before any time passes: show() itself has to add the animation.
  const auto* slide = sheet->showView()->layer().animationForKey("position");
  ASSERT_NE(slide, nullptr);
  EXPECT_DOUBLE_EQ(slide->duration, 0.3);
  world.driver.advance(0.29);
  EXPECT_TRUE(sheet->showView()->layer().animationForKey("position")) << "still sliding";
  // Together with the 0.29 above this makes 0.31, just past the duration of 0.3, so the two checks
  // enclose the end of the slide.
  world.driver.advance(0.02);
  EXPECT_FALSE(sheet->showView()->layer().animationForKey("position"));
  EXPECT_EQ(sheet->showView()->frame().maxY(), b.maxY());
  EXPECT_EQ(sheet->showView()->center().x, b.midX());

  orv::test::LogTail log;
  sheet->dismissActionSheet();
  ASSERT_TRUE(world.driver.settle());
  EXPECT_EQ(sheet->superview(), nullptr);
  // The panel keeps its last frame after the sheet has left the view tree, so the end of the slide
  // can still be read here.
  EXPECT_EQ(sheet->showView()->frame().minY(), b.maxY()) << "slid out below the edge";
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(log.take().find("BaseActionSheet "), std::string::npos) << "neither a choice nor a cancel";
}

TEST_F(ActionSheetTouch, NoRootControllerShowsNothing) {
  window->setRootViewController(nullptr);
  auto sheet = UserSettingsMenu();
  int calls = 0;
  sheet->didWhenSelectButtonClicked([&](std::int64_t) { ++calls; });
  sheet->show();
  ASSERT_TRUE(world.driver.settle());
  EXPECT_EQ(sheet->superview(), nullptr);
  // The superview alone would not show a panel attached somewhere else, so the driver searches for
  // it by its id as well.
  EXPECT_FALSE(world.driver.find(Query::id("BaseActionSheet._showView")));
  EXPECT_EQ(calls, 0);
}

TEST(ActionSheetPad, FadesInCentred) {
  // The fixture's window is not used here: the tablet idiom is chosen when the world is made, so
  // the test builds its own window in it.
  KitWorld world(platform::Idiom::kPad);
  auto window = ui::make<ui::Window>();
  window->setRootViewController(std::make_shared<ui::ViewController>());
  window->makeKeyAndVisible();
  ASSERT_TRUE(world.driver.settle());
  auto sheet = UserSettingsMenu();
  sheet->show();
  const auto* fade = sheet->layer().animationForKey("opacity");
  ASSERT_NE(fade, nullptr);
  EXPECT_DOUBLE_EQ(fade->duration, 0.2);
  // The alpha already has its final value while the fade is still running; only the layer's
  // animation shows the change.
  EXPECT_EQ(sheet->alpha(), 1);
  const ui::Rect b = window->rootViewController()->view()->bounds();
  // Centred from the start and without the offset of 20 that the panel has before it is shown. The
  // check after settling confirms that it does not move.
  EXPECT_EQ(sheet->showView()->center(), b.center());
  EXPECT_FALSE(sheet->showView()->layer().animationForKey("position"));
  ASSERT_TRUE(world.driver.settle());
  EXPECT_EQ(sheet->showView()->center(), b.center());
  sheet->dismissActionSheet();
  ASSERT_TRUE(world.driver.settle());
  EXPECT_EQ(sheet->superview(), nullptr);
  // The test made this window itself, so it also takes it off the screen and lets that finish
  // while the world still exists.
  window->setHidden(true);
  world.driver.settle();
}

using ActionSheetLook = Painted<ActionSheetTouch>;

TEST_F(ActionSheetLook, Goldens) {
  struct Case {
    const char* golden;
    std::function<std::shared_ptr<BaseActionSheet>()> make;
  };
  const Case cases[] = {
      {"action-sheet-user-settings", UserSettingsMenu},
      // The long title wraps inside its button.
      {"action-sheet-long-title",
       [] {
         // Only a cancel and a destructive title: the wipe button stands above the cancel button,
         // under the wrapped title.
         return BaseActionSheet::initWithTitle(
             std::string("All the data of this account on the device will be wiped, including its documents"),
             L("COMMON_CANCEL"), L("WIPE_THE_DATA_OF_ACCOUNT"), {});
       }},
  };
  for (const Case& c : cases) {
    auto sheet = c.make();
    sheet->show();
    // The picture is compared only after the slide has ended, as a panel on its way up would not
    // match.
    ASSERT_TRUE(world.driver.settle());
    EXPECT_TRUE(world.expectGolden(*host(), c.golden)) << c.golden;
    sheet->dismissActionSheet();
    // The cases share one window, so each sheet has to be gone before the next is painted.
    ASSERT_TRUE(world.driver.settle());
  }
}

}  // namespace
}  // namespace orv::app::test
