// The plain controls: what each sets up, the info row's layout, and the
// looks of the framed text field and a selected setting row; a look that
// cuts a text it does not ask to cut fails.
#include <gtest/gtest.h>

#include <memory>

#include "app/kit/base_controls.h"
#include "platform/ui/control.h"
#include "platform/ui/controls.h"
#include "platform/ui/label.h"
#include "platform/ui/table_view.h"
#include "support/kit_fixture.h"

namespace orv::app::test {
namespace {

TEST(Controls, SwitchAndSettingRowTakeTheKitsColours) {
  // Declared before the controls, the world is destroyed after them.
  KitWorld world;
  BaseSwitch on;
  EXPECT_EQ(on.tintColor(), ui::Color::lightGray().withAlpha(0.6));
  // Stops the test here when no colour is set, because the next line dereferences it.
  ASSERT_TRUE(on.onTintColor);
  EXPECT_EQ(*on.onTintColor, ui::Color::rgba(0x28 / 255.0, 0x7B / 255.0, 1.0));

  BaseSettingTableViewCell row(ui::TableViewCellStyle::kDefault, "row");
  EXPECT_EQ(row.textLabel()->font(), ui::Font::systemFont(15));
  EXPECT_EQ(row.textLabel()->backgroundColor(), ui::Color::clear());
  // With both colours equal, the title does not change when the row is highlighted.
  EXPECT_EQ(row.textLabel()->highlightedTextColor(), row.textLabel()->textColor());
  ASSERT_NE(row.selectedBackgroundView(), nullptr);
  EXPECT_EQ(row.selectedBackgroundView()->backgroundColor(), ui::Color::lightGray().withAlpha(0.3));
}

TEST(Controls, InfoRowRegistersItsClassAndPlacesBothLabels) {
  KitWorld world;
  auto table = ui::make<ui::TableView>(ui::Rect{0, 0, 320, 400});
  BaseInfoCell::registerIn(*table);
  // The cast succeeds only if the table built the kit's own class, so a null here means the
  // registration did not take.
  auto cell = std::dynamic_pointer_cast<BaseInfoCell>(
      table->dequeueReusableCellWithIdentifier(kBaseInfoCellIdentifier, ui::IndexPath{0, 0}));
  ASSERT_NE(cell, nullptr) << "the class registered under its name";
  cell->setFrame({0, 0, 320, 44});
  // The labels get their places during layout, so it has to run after the frame is set and before
  // frames are read.
  cell->layoutIfNeeded();
  const double width = cell->contentView()->bounds().width();
  // Both labels keep 15 points from their own edge. A content view 320 wide gives a left label 160
  // wide and a right label ending at 305.
  EXPECT_EQ(cell->leftValueLab()->frame(), (ui::Rect{15, 0, width / 2, 44}));
  EXPECT_EQ(cell->rightValueLab()->frame().maxX(), width - 15);
  EXPECT_EQ(cell->rightValueLab()->textAlignment(), ui::TextAlignment::kRight);
}

TEST(Controls, SearchBarImagesOnlyBelowVersionSeven) {
  for (const char* version : {"6.1", "7.0"}) {
    SCOPED_TRACE(version);
    // Each pass builds its own world with the version to report, and the bar after it, since the
    // bar picks its images according to that version.
    KitWorld world(platform::Idiom::kPhone, version);
    BaseSearchBar bar;
    const bool old = std::string(version) == "6.1";
    // Checked in both directions: the images must be present on 6.1 and absent on 7.0.
    EXPECT_EQ(bar.backgroundImage != nullptr, old);
    EXPECT_EQ(bar.searchFieldBackgroundImage(ui::kStateNormal) != nullptr, old);
    if (old) {
      // Insets of 20 on each side keep the borders unstretched when the image is resized.
      EXPECT_EQ(bar.backgroundImage->capInsets(), (ui::EdgeInsets{20, 20, 20, 20}));
      EXPECT_EQ(bar.searchFieldBackgroundImage(ui::kStateNormal)->name(), "searchField");
    }
  }
}

TEST(Controls, FramedTextFieldAndSelectedSettingRowLook) {
  KitWorld world(Measure::kPainted);
  auto host = ui::make<ui::View>(ui::Rect{0, 0, 240, 100});
  // A tinted background lets the field's frame and fill stand out in the picture.
  host->setBackgroundColor(ui::Color::rgba(0.9, 0.93, 0.96));
  host->addSubview(ui::make<BaseTextField>(ui::Rect{20, 30, 200, 40}));
  EXPECT_TRUE(world.expectGolden(*host, "text-field"));

  auto row = std::make_shared<BaseSettingTableViewCell>(ui::TableViewCellStyle::kDefault, "row");
  row->setFrame({0, 0, 320, 44});
  row->setBackgroundColor(ui::Color::white());
  row->textLabel()->setText("Diagnose log");
  // Selected without animation, so the picture shows the final state.
  row->setSelected(true, false);
  EXPECT_TRUE(world.expectGolden(*row, "setting-row-selected"));
}

TEST(Controls, ALookThatCutsATextItDoesNotAskForFails) {
  {
    // The inner block ends this world before the painted one below is built.
    KitWorld world;
    auto plain = ui::make<ui::View>(ui::Rect{0, 0, 40, 40});
    // The view has no text, so nothing can be cut and the failure comes from the measurer alone.
    EXPECT_FALSE(world.expectGolden(*plain, "cut-caption")) << "laid out with the fixed measurer";
  }
  KitWorld world(Measure::kPainted);
  auto host = ui::make<ui::View>(ui::Rect{0, 0, 160, 80});
  host->setBackgroundColor(ui::Color::white());
  auto caption = ui::make<ui::Label>(ui::Rect{10, 8, 100, 20});
  caption->setIdentifier("host.caption");
  caption->setText("Remember me on this device");
  host->addSubview(caption);
  auto button = ui::make<ui::Button>(ui::ButtonType::kCustom, ui::Rect{10, 40, 60, 30});
  button->setIdentifier("host.go");
  button->setTitle("Sign in now", ui::kStateNormal);
  button->setTitleColor(ui::Color::black(), ui::kStateNormal);
  host->addSubview(button);
  // The result is kept because its message must name both cut texts, each with its view's
  // identifier.
  const auto cut = world.expectGolden(*host, "cut-caption");
  EXPECT_FALSE(cut);
  EXPECT_NE(std::string(cut.message()).find("of host.caption \"Remember me on this device\""), std::string::npos)
      << cut.message();
  EXPECT_NE(std::string(cut.message()).find("of host.go \"Sign in now\""), std::string::npos) << cut.message();
  // Allowing the caption does not excuse the button; each cut text has to be asked for.
  EXPECT_FALSE(world.expectGolden(*host, "cut-caption", {"host.caption"})) << "the title is still cut";
  // A look that asks for both ellipses compares with its golden.
  EXPECT_TRUE(world.expectGolden(*host, "cut-caption", {"host.caption", "Sign in now"}));
  // Room enough: nothing is reported.
  caption->setText("Remember me");
  caption->setFrame({10, 8, 140, 20});
  button->setFrame({10, 40, 140, 30});
  host->layoutIfNeeded();
  button->layoutIfNeeded();
  // Drawing is what records cut texts, so a snapshot is taken before the list is read.
  ASSERT_TRUE(ui::snapshotView(*host, 2));
  EXPECT_TRUE(ui::render::takeTruncations().empty());
  // A segment's title is noted as a label's is.
  button->removeFromSuperview();
  auto kinds = ui::make<ui::SegmentedControl>(std::vector<std::string>{"Static code", "SMS"});
  kinds->setIdentifier("host.kinds");
  kinds->setFrame({10, 40, 100, 30});
  host->addSubview(kinds);
  ASSERT_TRUE(ui::snapshotView(*host, 2));
  const auto cuts = ui::render::takeTruncations();
  // Exactly one entry: "SMS" fits its part of the 100 points and must not be reported beside the
  // longer title.
  ASSERT_EQ(cuts.size(), 1u);
  EXPECT_EQ(cuts[0].view, "host.kinds");
  EXPECT_EQ(cuts[0].text, "Static code");
}

}  // namespace
}  // namespace orv::app::test
