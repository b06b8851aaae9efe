// The detail screen's introduction and information cells: the screenshot
// strip filled through the real store manager, engine handler and the
// gateway's store pages (placeholders, answers, failures, another app's
// late answers), the layout without screenshots, and the information lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/kit/style.h"
#include "app/store/app_information_cell.h"
#include "app/store/app_introduce_cell.h"
#include "app/store/support/store_world.h"
#include "platform/json.h"
#include "platform/ui/draw/codec.h"
#include "platform/ui/image.h"
#include "platform/ui/render/renderer.h"
#include "support/store_env.h"
#include "support/uncut_golden.h"

namespace orv::app::store_test {
namespace {

using orv::test::MatchesUncutGolden;

namespace ui = platform::ui;
using platform::Value;

// The gateway's picture for every held download: 320 × 160 pixels, no
// other picture of these tests.
constexpr const char* kServed = "loginLogo@2x.png";
// Both dimensions differ from the 168 × 300 placeholder, so comparing pixel sizes is enough to
// tell a delivered picture from a placeholder.
const ui::Size kServedPixels{320, 160};

// One set of expected layout numbers per idiom. The x lists are indexed by screenshot, so a test
// that shows two pictures uses the first two entries.
struct Device {
  const char* name;
  platform::Idiom idiom;
  // The size of each screenshot view in points. The placeholder image keeps its 168 × 300 pixels
  // on the tablet too, although the view there is 300 × 401.
  ui::Size shot;
  std::vector<double> placeholders;  // x before any answer
  std::vector<double> linedUp;       // x after one
  // The last x plus one picture plus a closing margin of 9: 363 + 168 + 9 = 540 on the phone, 627
  // + 300 + 9 = 936 on the tablet.
  double contentWidth;               // after one
};
// Lets googletest print the parameter as "phone" or "tablet" in failure messages.
std::ostream& operator<<(std::ostream& os, const Device& d) { return os << d.name; }

// Neighbours stand one picture width plus 9 points apart: 168 + 9 = 177 takes the phone from 20 to
// 197 and 374. The answer moves the whole row 11 points left, to 9, 186 and 363, and keeps the
// gaps.
const Device kPhone{"phone", platform::Idiom::kPhone, {168, 300}, {20, 197, 374}, {9, 186, 363}, 540};
const Device kTablet{"tablet", platform::Idiom::kPad, {300, 401}, {20, 329, 638}, {9, 318, 627}, 936};

class DetailCells : public StoreWorld, public testing::WithParamInterface<Device> {
 protected:
  // The device profile goes to the base constructor, so it is chosen here from the parameter and
  // not in SetUp. Googletest sets the parameter before it constructs the fixture.
  DetailCells()
      : StoreWorld(GetParam().idiom == platform::Idiom::kPad ? platform::DeviceProfile::pad()
                                                             : platform::DeviceProfile::phone()) {}

  // The detail page's path of an app: "pkg-" and its name without dots.
  static std::string PackageUrl(std::string identifier) {
    // "com.pics" becomes "pkg-com-pics". The served page, the details request and the record all
    // build their path here, so they name the same app.
    std::replace(identifier.begin(), identifier.end(), '.', '-');
    return "pkg-" + identifier;
  }
  // The screenshots and the description go in through their setters after the dictionary has built
  // the record. An empty list gives a record without a screenshot strip.
  static AppListModelPtr Record(const std::string& identifier, std::vector<std::string> shots,
                                const std::string& description = "Reads mail") {
    Value::Array names;
    // Moves out of the by-value parameter, so the caller's list stays whole for its later checks
    // against the stored files.
    for (auto& s : shots) names.emplace_back(std::move(s));
    auto r = AppListModel::getModelByDictionary(
        Value::dict({{"identifier", identifier}, {"appName", identifier}, {"packageURL", PackageUrl(identifier)}}));
    r->setDescriptionImages(Value(std::move(names)));
    r->setAppDescription(Value(description));
    return r;
  }
  // The engine has the app's details, so it fetches its screenshots.
  void FetchDetails(const std::string& identifier, const std::vector<std::string>& shots) {
    // The page has to be served before the request below asks for it. The ASSERTs that follow
    // leave only this helper on failure, not the calling test.
    ServeDetail(PackageUrl(identifier), shots);
    bool done = false;
    Value got;
    Manager().getAppDetails(Value::dict({{"packageURL", PackageUrl(identifier)}, {"packageName", identifier}}),
                            [&](const Value& r) {
                              got = r;
                              done = true;
                            });
    ASSERT_TRUE(Until([&] { return done; })) << "the detail reply";
    ASSERT_EQ(got["ret"], Value("1"));
  }
  // Every download of the gateway held at `gate`, then answered with the
  // app resource `served`.
  static void HoldDownloads(const std::string& gate, const std::string& served = kServed) {
    // Reads the picture from the source tree's app resources, so the bytes sent are a real image
    // that the client can decode.
    const auto bytes = ui::readFileBytes(std::string(ORV_SOURCE_DIR) + "/resources/app/" + served);
    ASSERT_TRUE(bytes);
    orv::test::GatewayPageReply held;
    held.body_bytes = *bytes;
    held.gate = gate;
    ASSERT_TRUE(gw_->SetPage("GET", kDownloadPage, {held}, true));
  }
  // Pumps main while the clock moves in the engine's 2-second download
  // steps, until `pred` holds (bounded).
  bool Await(const std::function<bool()>& pred) {
    // Main gets up to one second per round before the clock moves 2 seconds, so the condition is
    // seen as soon as it holds and not a step later. Forty rounds cover 80 seconds of clock.
    for (int step = 0; step < 40; ++step) {
      if (platform::MainQueue::shared().runUntil(pred, std::chrono::seconds(1))) return true;
      driver_->advance(2);
    }
    // The last round ends with a clock step, so the condition is tried once more after it.
    return pred();
  }
  // Any subview counts as a spinner. The first test below checks that a waiting picture view has
  // exactly one subview and that it is the activity indicator.
  static bool Spinning(const ui::ImageView& v) { return !v.subviews().empty(); }
  // True for an empty strip as well, so it tells something only after a fill with screenshots.
  static bool NoSpinner(const AppIntroduceCell& cell) {
    for (const auto& v : cell.descriptionImages()) {
      if (Spinning(*v)) return false;
    }
    return true;
  }
  // Looks at the image's pixels and not at the view's frame, so the same check holds on both
  // devices. A view without an image is no placeholder.
  static bool IsPlaceholder(const ui::ImageView& v) {
    return v.image() && v.image()->pixelSize() == ui::Size{168, 300};
  }
  std::shared_ptr<AppIntroduceCell> IntroduceCell() {
    auto cell = ui::make<AppIntroduceCell>(ui::TableViewCellStyle::kDefault, "AppIntroduceCell");
    cell->setFrame({0, 0, GetParam().idiom == platform::Idiom::kPad ? 700.0 : 375.0, 600});
    return cell;
  }
};

// Follows one strip through three stages: placeholders with spinners, the shift and borders that
// the first answer brings to all three views, and finally the pictures themselves.
TEST_P(DetailCells, ScreenshotsStandInPlaceholdersThenLineUpWithBorders) {
  const Device& d = GetParam();
  const std::vector<std::string> shots{"shot1.png", "shot2.png", "shot3.png"};
  // The details come first. Without them the engine answers each screenshot request with a
  // failure, as the next test shows.
  FetchDetails("com.pics", shots);
  auto cell = IntroduceCell();
  cell->updateWithModel(Record("com.pics", shots));

  ASSERT_EQ(cell->descriptionImages().size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    const auto& v = *cell->descriptionImages()[i];
    EXPECT_EQ(v.frame(), ui::Rect(d.placeholders[i], 9, d.shot.width, d.shot.height)) << i;
    EXPECT_TRUE(IsPlaceholder(v)) << i;
    ASSERT_EQ(v.subviews().size(), 1u) << i;
    auto spinner = std::dynamic_pointer_cast<ui::ActivityIndicatorView>(v.subviews()[0]);
    ASSERT_NE(spinner, nullptr);
    EXPECT_TRUE(spinner->isAnimating());
    EXPECT_EQ(spinner->style(), ui::ActivityIndicatorStyle::kGray);
    // A 30 × 30 spinner centred in the picture: on the phone its origin is 168 / 2 - 15 = 69 and
    // 300 / 2 - 15 = 135.
    EXPECT_EQ(spinner->frame(), ui::Rect(d.shot.width / 2 - 15, d.shot.height / 2 - 15, 30, 30));
    EXPECT_EQ(v.layer().borderWidth, 0) << "no border before an answer";
  }
  // Before an answer the content ends flush with the last picture, 374 + 168 = 542 on the phone.
  // The lined-up strip is 540 wide, with a margin at its end.
  EXPECT_EQ(cell->scrollView()->contentSize(), ui::Size(d.placeholders[2] + d.shot.width, d.shot.height));
  EXPECT_FALSE(cell->scrollView()->isHidden());
  // The strip is 9 points taller than the pictures above and below them, 318 on the phone, and the
  // line sits directly under it.
  EXPECT_EQ(cell->scrollView()->frame(), ui::Rect(0, 0, cell->bounds().width(), d.shot.height + 18));
  EXPECT_EQ(cell->lineView()->frame(), ui::Rect(0, d.shot.height + 18, cell->bounds().width(), 0.5));

  // After the first answer the strip starts 9 points in.
  ASSERT_TRUE(Await([&] {
    // A single view without its spinner is enough to stop waiting, so the layout is checked while
    // the others may still be loading.
    for (const auto& v : cell->descriptionImages()) {
      if (!Spinning(*v)) return true;
    }
    return false;
  })) << "a first answer";
  // Position and border are expected on all three views, including those still waiting: one answer
  // lines up the whole strip.
  for (size_t i = 0; i < 3; ++i) {
    const auto& v = *cell->descriptionImages()[i];
    EXPECT_EQ(v.frame(), ui::Rect(d.linedUp[i], 9, d.shot.width, d.shot.height)) << i;
    EXPECT_EQ(v.layer().borderWidth, 0.5) << i;
    EXPECT_EQ(v.layer().borderColor, ui::Color(212 / 255.0, 212 / 255.0, 212 / 255.0, 1)) << i;
    EXPECT_TRUE(v.layer().masksToBounds) << i;
  }
  EXPECT_EQ(cell->scrollView()->contentSize(), ui::Size(d.contentWidth, d.shot.height));

  // Every answer replaces its placeholder with the engine's picture file.
  ASSERT_TRUE(Await([&] { return NoSpinner(*cell); })) << "every answer";
  // Decodes the file the engine stored for each screenshot and compares its pixel size with the
  // shown image, so the expected size comes from the store and not from a constant.
  for (size_t i = 0; i < 3; ++i) {
    const auto& v = *cell->descriptionImages()[i];
    ASSERT_NE(v.image(), nullptr);
    std::string stored;
    ASSERT_TRUE(fsmtest::StoreRead(PicturePath("com.pics", shots[i]), &stored)) << shots[i];
    const auto onDisk = ui::Image::withData(std::vector<std::uint8_t>(stored.begin(), stored.end()));
    ASSERT_NE(onDisk, nullptr) << shots[i];
    EXPECT_EQ(v.image()->pixelSize(), onDisk->pixelSize()) << shots[i];
    EXPECT_FALSE(IsPlaceholder(v)) << shots[i];
  }
  ASSERT_TRUE(Answered());
}

TEST_P(DetailCells, AFailedScreenshotKeepsItsPlaceholderWithoutSpinner) {
  // Never fetched details: the engine answers failure for each.
  auto cell = IntroduceCell();
  cell->updateWithModel(Record("com.none", {"a.png", "b.png"}));
  ASSERT_TRUE(Await([&] { return NoSpinner(*cell); })) << "both answers";
  const Device& d = GetParam();
  for (size_t i = 0; i < 2; ++i) {
    const auto& v = *cell->descriptionImages()[i];
    EXPECT_TRUE(IsPlaceholder(v)) << i;
    // A failure also triggers the shift to 9 and 186 on the phone, not only a delivered picture.
    EXPECT_EQ(v.frame().minX(), d.linedUp[i]) << "lined up as for a success";
  }
}

// Mend: the pane refilled with another app before the first one's
// screenshots arrive shows none of the first app's pictures.
TEST_P(DetailCells, LateAnswersForAnotherAppAreDropped) {
  const std::vector<std::string> shots{"first1.png", "first2.png"};
  // The gate must be in place before the details are fetched, or a download could finish before
  // the cell is refilled.
  HoldDownloads("shots");
  FetchDetails("com.first", shots);
  auto cell = IntroduceCell();
  cell->updateWithModel(Record("com.first", shots));
  // Its requests wait in the engine for the held downloads.
  ASSERT_EQ(gw_->WaitPageRequests(1, std::chrono::seconds(20), "GET", kDownloadPage).size(), 1u);

  // The same cell is refilled while the first app's download is still held, and only then is the
  // gate opened. This order is what makes the first app's answers late.
  cell->updateWithModel(Record("com.second", {"second1.png", "second2.png"}));
  Release("shots");
  // The first app's answers arrive with its pictures, the second's
  // (details never fetched) as failures.
  ASSERT_TRUE(Await([&] { return shell::parkedBlockCount() == 0 && NoSpinner(*cell); })) << "every answer";
  // No block is parked any more, so the late answers have been delivered too. Missing spinners
  // alone would not prove that, since the second app's failures also remove them.
  for (const auto& v : cell->descriptionImages()) {
    ASSERT_NE(v->image(), nullptr);
    EXPECT_NE(v->image()->pixelSize(), kServedPixels) << "a picture of the first app on the second";
    EXPECT_TRUE(IsPlaceholder(*v));
  }
  // The first app shown again (the engine answers a picture once per
  // detail fetch) takes its pictures.
  FetchDetails("com.first", shots);
  cell->updateWithModel(Record("com.first", shots));
  ASSERT_TRUE(Await([&] { return NoSpinner(*cell); })) << "the first app's answers";
  for (const auto& v : cell->descriptionImages()) {
    ASSERT_NE(v->image(), nullptr);
    // The counterpart to the check above: the same held picture does appear when its own app is on
    // the cell, so its absence before came from dropping it.
    EXPECT_EQ(v->image()->pixelSize(), kServedPixels);
  }
}

TEST_P(DetailCells, WithoutScreenshotsTheTextStartsAtTheTop) {
  auto cell = IntroduceCell();
  // Both devices use 375 here, in place of the tablet's 700, so one set of numbers serves both.
  cell->setFrame({0, 0, 375, 600});
  // Ten words of nine letters: within W - 18 at 7.5 points a letter, four
  // words fit a line (292.5 points), so three lines of 18.
  std::string words;
  for (int i = 0; i < 10; ++i) words += std::string(i ? " " : "") + "abcdefghi";
  cell->updateWithModel(Record("com.plain", {}, words));
  EXPECT_TRUE(cell->descriptionImages().empty());
  EXPECT_TRUE(cell->scrollView()->isHidden());
  EXPECT_TRUE(cell->lineView()->isHidden());
  EXPECT_EQ(cell->appIntroduceLabel()->frame(), ui::Rect(10, 5, 150, 30));
  EXPECT_EQ(cell->appIntroduceLabel()->text(), "Description");
  EXPECT_EQ(cell->infoLabel()->text(), words);
  // A fifth word would need 49 letters × 7.5 = 367.5 points, more than the 357 available. The ten
  // words break as 4 + 4 + 2, and 292.5 rounds up to a width of 293.
  EXPECT_EQ(cell->infoLabel()->frame(), ui::Rect(10, 32, 293, 54));
  // A narrower cell wraps within its own width: two words a line.
  cell->setFrame({0, 0, 200, 600});
  cell->layoutIfNeeded();
  // 200 - 18 leaves 182 points: two words take 142.5, rounded up to 143, and three would take
  // 217.5. Five lines of 18 make 90.
  EXPECT_EQ(cell->infoLabel()->frame(), ui::Rect(10, 32, 143, 90));
  // No request for an app without screenshots.
  EXPECT_EQ(shell::parkedBlockCount(), 0u);
}

// The generator names the variants "phone" and "tablet". Googletest needs these names to be unique
// and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Devices, DetailCells, testing::Values(kPhone, kTablet),
                         [](const auto& info) { return std::string(info.param.name); });

// The cells' looks at scale 2, laid out with the pango measurer.
class DetailCellLooks : public DetailCells {
 protected:
  void SetUp() override {
    DetailCells::SetUp();
    ui::render::usePangoMeasurer();
  }
  // The cell's height to the end of its last text.
  static void FitHeight(ui::View& cell, const ui::View& last) {
    // The first layout settles where the last text ends, the height is then set 10 points below
    // it, and the second layout arranges the cell in its new bounds. The width stays.
    cell.layoutIfNeeded();
    cell.setFrame({0, 0, cell.frame().width(), last.frame().maxY() + 10});
    cell.layoutIfNeeded();
  }
};

TEST_P(DetailCellLooks, IntroductionBeforeAndAfterItsScreenshots) {
  const std::string device = GetParam().name;
  const std::vector<std::string> shots{"shot1.png", "shot2.png", "shot3.png"};
  // The gate is opened on the next line, so nothing is held here. The helper only chooses which
  // picture the downloads return.
  HoldDownloads("looks", "workshop_advert1.jpg");
  Release("looks");
  FetchDetails("com.pics", shots);
  auto cell = IntroduceCell();
  cell->setBackgroundColor(ui::Color::white());
  cell->updateWithModel(Record("com.pics", shots,
                               "Reads and sends the company's mail, with the calendar and the address book of the "
                               "whole organisation at hand."));
  FitHeight(*cell, *cell->infoLabel());
  // Compared before Await pumps main again, so the placeholders and spinners are still in place.
  // The height fitted above is kept for the second picture as well.
  EXPECT_TRUE(MatchesUncutGolden(*cell, "detail-introduce-" + device + "-loading"));
  ASSERT_TRUE(Await([&] { return NoSpinner(*cell); })) << "every answer";
  EXPECT_TRUE(MatchesUncutGolden(*cell, "detail-introduce-" + device + "-shown"));
}

TEST_P(DetailCellLooks, InformationWithBothLinesAndWithOne) {
  const std::string device = GetParam().name;
  // The text "null" as contacts hides the contact line, which gives the one-line look. The
  // department line remains in both, so it is the last text to fit the height to.
  for (const bool both : {true, false}) {
    auto cell = ui::make<AppInformationCell>(ui::TableViewCellStyle::kDefault, "AppInformationCell");
    cell->setBackgroundColor(ui::Color::white());
    cell->setFrame({0, 0, GetParam().idiom == platform::Idiom::kPad ? 700.0 : 375.0, 110});
    auto record = AppListModel::getModelByDictionary(Value::dict({{"identifier", "com.a"}}));
    record->setAppContacts(Value(both ? "Ann Lee, IT Service Desk" : "null"));
    record->setOrgNames(Value("Root"));
    cell->updateWithModel(record);
    FitHeight(*cell, *cell->orgnizeLabel());
    EXPECT_TRUE(MatchesUncutGolden(*cell, "detail-information-" + device + (both ? "-both" : "-one")));
  }
}

INSTANTIATE_TEST_SUITE_P(Devices, DetailCellLooks, testing::Values(kPhone, kTablet),
                         [](const auto& info) { return std::string(info.param.name); });

// Runs without the device parameter: the cells get their width directly, so one profile is enough.
class InformationCell : public StoreWorld {};

TEST_F(InformationCell, LinesShowTheirValuesAndHideWithout) {
  struct Case {
    const char* name;
    Value contacts;
    Value orgNames;
    const char* contactText;  // null: hidden
    const char* orgText;      // null: hidden
    // 66 is the contact line's top plus its height, 36 + 30. With the contact line hidden the
    // department moves up to 36. The 0 of the last case is not compared.
    double orgY;
  } cases[] = {
      {"both", Value("Ann Lee"), Value("Sales"), "Maintained by: Ann Lee", "Department: Sales", 66},
      {"ROOT", Value("Ann"), Value("ROOT"), "Maintained by: Ann", "Department: Everyone", 66},
      {"Root", Value("Ann"), Value("Root"), "Maintained by: Ann", "Department: Everyone", 66},
      {"contacts null text", Value("null"), Value("Sales"), nullptr, "Department: Sales", 36},
      {"contacts empty", Value(""), Value("Sales"), nullptr, "Department: Sales", 36},
      {"contacts missing", Value(), Value("Sales"), nullptr, "Department: Sales", 36},
      {"organisation missing", Value("Ann"), Value(), "Maintained by: Ann", nullptr, 0},
  };
  // A fresh cell for each case, because a cell that once hid both lines keeps its title hidden, as
  // the next test shows.
  for (const auto& c : cases) {
    auto cell = ui::make<AppInformationCell>(ui::TableViewCellStyle::kDefault, "AppInformationCell");
    cell->setFrame({0, 0, 375, 110});
    auto record = AppListModel::getModelByDictionary(Value::dict({{"identifier", "com.a"}}));
    record->setAppContacts(c.contacts);
    record->setOrgNames(c.orgNames);
    cell->updateWithModel(record);
    cell->layoutIfNeeded();
    EXPECT_EQ(cell->informationLabel()->frame(), ui::Rect(10, 10, 150, 28)) << c.name;
    EXPECT_EQ(cell->lineView()->frame(), ui::Rect(0, 0, 375, 0.5)) << c.name;
    EXPECT_FALSE(cell->informationLabel()->isHidden()) << c.name;
    EXPECT_EQ(cell->contactLabel()->isHidden(), c.contactText == nullptr) << c.name;
    EXPECT_EQ(cell->orgnizeLabel()->isHidden(), c.orgText == nullptr) << c.name;
    if (c.contactText) {
      EXPECT_EQ(cell->contactLabel()->text(), c.contactText) << c.name;
      EXPECT_EQ(cell->contactLabel()->frame(), ui::Rect(10, 36, 355, 30)) << c.name;
      // The key in grey, the value in black.
      const auto& runs = cell->contactLabel()->attributedText();
      // ASSERT because the next lines index both runs.
      ASSERT_EQ(runs.size(), 2u) << c.name;
      EXPECT_EQ(runs[0].text, "Maintained by: ");
      EXPECT_EQ(runs[0].color, ui::Color(0.5, 0.5, 0.5, 1));
      EXPECT_EQ(runs[1].color, ui::Color::black());
    }
    if (c.orgText) {
      EXPECT_EQ(cell->orgnizeLabel()->text(), c.orgText) << c.name;
      EXPECT_EQ(cell->orgnizeLabel()->frame(), ui::Rect(10, c.orgY, 355, 30)) << c.name;
    }
  }
}

TEST_F(InformationCell, BothHiddenLeavesTheEmptyCellForGood) {
  auto cell = ui::make<AppInformationCell>(ui::TableViewCellStyle::kDefault, "AppInformationCell");
  cell->setFrame({0, 0, 375, 110});
  auto none = AppListModel::getModelByDictionary(Value::dict({{"identifier", "com.a"}}));
  none->setAppContacts(Value("null"));
  none->setOrgNames(Value(""));
  cell->updateWithModel(none);
  cell->layoutIfNeeded();
  // The labels are cast to the base view type because a braced list in a range-for needs one
  // element type, and lineView already has it.
  for (const auto& v : {cell->lineView(), std::static_pointer_cast<ui::View>(cell->informationLabel()),
                        std::static_pointer_cast<ui::View>(cell->contactLabel()),
                        std::static_pointer_cast<ui::View>(cell->orgnizeLabel())}) {
    EXPECT_TRUE(v->isHidden());
  }
  // A later fill with both lines shows them, but not the title again.
  auto both = AppListModel::getModelByDictionary(Value::dict({{"identifier", "com.a"}}));
  both->setAppContacts(Value("Ann"));
  both->setOrgNames(Value("Sales"));
  cell->updateWithModel(both);
  cell->layoutIfNeeded();
  EXPECT_FALSE(cell->contactLabel()->isHidden());
  EXPECT_FALSE(cell->orgnizeLabel()->isHidden());
  EXPECT_TRUE(cell->informationLabel()->isHidden());
  EXPECT_TRUE(cell->lineView()->isHidden());
}

}  // namespace
}  // namespace orv::app::store_test
