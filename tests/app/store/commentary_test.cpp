// The app detail page over the real store manager, engine and the
// gateway's detail pages: sections and row heights by the record (on the
// fixed measurer), a record's details asked and shown, the same record
// object again and an equal copy, a failed details request, no record with
// and without the wait, the wait ended by the catalogue with the app
// present or absent, the back button of the Pelmora configuration, and the
// page's looks on a phone and as a tablet pane.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/kit/base_navigation_controller.h"
#include "app/kit/style.h"
#include "app/store/app_information_cell.h"
#include "app/store/app_introduce_cell.h"
#include "app/store/app_store_commentary_view_controller.h"
#include "app/store/support/store_screens.h"
#include "app/store/support/usage_events.h"
#include "platform/json.h"
#include "platform/ui/navigation_bar.h"
#include "platform/ui/render/renderer.h"
#include "platform/ui/window.h"
#include "support/uncut_golden.h"

namespace orv::app::store_test {
namespace {

// ---- Sections and heights (fixed measurer: ASCII 7.5 points wide at 15,
// lines 18 high) ----

AppListModelPtr PlainRecord() { return AppListModel::getModelByDictionary(Value::dict({{"identifier", "com.x"}})); }

// A record has two sections, and organisations or contacts add one shared third, so having both
// still gives 3. Without a record there are none.
TEST(CommentarySections, CountFollowsTheRecordsOrganisationsAndContacts) {
  struct Case {
    const char* name;
    Value orgNames;
    Value appContacts;
    long sections;
  };
  const Case cases[] = {
      {"neither", Value(), Value(), 2},
      {"organisations", Value(Value::Array{Value("Sales")}), Value(), 3},
      {"contacts", Value(), Value("ops@example.com"), 3},
      {"both", Value(Value::Array{Value("Sales")}), Value("ops@example.com"), 3},
  };
  EXPECT_EQ(commentary::sectionCount(nullptr), 0);
  for (const Case& c : cases) {
    // A new record for each case, so no field set by an earlier one can add a section.
    auto m = PlainRecord();
    m->setOrgNames(c.orgNames);
    m->setAppContacts(c.appContacts);
    EXPECT_EQ(commentary::sectionCount(m.get()), c.sections) << c.name;
  }
}

TEST(CommentaryHeights, DescriptionRowIsPicturesPlusTextPlus38) {
  const ui::FixedTextMeasurer measurer;
  // Three words of 30 letters (225 points each): word wrapping at 348 puts
  // one per line, character wrapping fits 46 letters a line.
  const std::string words = std::string(30, 'a') + " " + std::string(30, 'b') + " " + std::string(30, 'c');
  struct Case {
    const char* name;
    bool pad;
    bool pictures;
    bool charWrap;
    double width;
    std::string text;
    double height;
  };
  // The text is 92 characters with its two spaces. Word wrapping gives three lines, 3 x 18 = 54;
  // character wrapping at 46 a line gives two, 36. On one line it needs 92 x 7.5 = 690 points,
  // which the 744 pane has room for, so 18. The first addend is the picture part: 9 without
  // pictures, 327 on a phone, 427 on a tablet.
  const Case cases[] = {
      {"phone, no pictures", false, false, false, 375, words, 9 + 54 + 38},
      {"phone, pictures", false, true, false, 375, words, 327 + 54 + 38},
      {"phone, pictures, before 7", false, true, true, 375, words, 327 + 36 + 38},
      {"tablet, no pictures", true, false, false, 375, words, 9 + 54 + 38},
      {"tablet, pictures", true, true, false, 375, words, 427 + 54 + 38},
      {"tablet wide pane, one line", true, true, false, 744, words, 427 + 18 + 38},
      {"no description", false, false, false, 375, "", 9 + 38},
  };
  for (const Case& c : cases) {
    auto m = PlainRecord();
    // An empty text stands for a missing description: the field is set to null, and the row
    // shrinks to 9 + 38 = 47.
    m->setAppDescription(c.text.empty() ? Value() : Value(c.text));
    m->setDescriptionImages(c.pictures ? Value(Value::Array{Value("a.png")}) : Value(Value::Array{}));
    EXPECT_EQ(commentary::descriptionRowHeight(*m, c.width, c.pad, c.charWrap, measurer), c.height) << c.name;
  }
}

// ---- The page over the real manager ----

constexpr const char* kDetailPagePath = "/mdm/u7/s9/Mdm/detail";
// The engine gives an app its install link as the detail page's path.
constexpr const char* kDetailPackageUrl = "https://x/a.plist";

// One app with a scheme and a detail page of its own.
constexpr const char* kDetailCatalogue =
    R"([{"identifier":"com.a","appName":"Atlas","isSync":true,"state":"caninstall","cfbundleurlschemes":"atlas",)"
    R"("plist":"https://x/a.plist","isMDMInstall":true,"appVersion":"1.0",)"
    R"("appSize":2097152}])";

// NavigationWorld already brings the test base class, so only the parameter interface is added.
// The parameter picks the device before the world is built, and each test below runs on a phone
// and on a tablet.
class Commentary : public NavigationWorld, public testing::WithParamInterface<ScreenDevice> {
 protected:
  Commentary() : NavigationWorld(GetParam().profile) {}

  void TearDown() override {
    // The page is let go while the world it was shown in still stands.
    page_.reset();
    NavigationWorld::TearDown();
  }

  // The gateway's details of com.a: these members of its detail.
  static void ServeDetails(const Value::Dict& members) {
    Value::Dict detail = members;
    detail["updateTime"] = Value("2026-01-01");
    const Value page = Value::dict({{"isJsonNormal", "true"}, {"appInfoDetail", Value(std::move(detail))}});
    // The page is JSON kept as a string inside the gateway's own JSON, hence the two writeJson
    // calls. It is filed under the app's install link, and a later call replaces the answer for
    // the requests that follow.
    StoreCommand("\"details\":" + *platform::writeJson(Value::dict({{kDetailPackageUrl, *platform::writeJson(page)}})));
  }
  // Counts from the gateway's whole log, so the number grows through a test. A test that no
  // request was made compares it with the earlier count.
  static size_t DetailRequests() {
    size_t n = 0;
    for (const auto& r : gw_->PageRequests()) n += r.path == kDetailPagePath ? 1 : 0;
    return n;
  }
  // A page pushed above a first screen (`pushed`) or as the first screen.
  std::shared_ptr<AppStoreCommentaryViewController> Show(bool pushed = true) {
    // Kept in the fixture because DetailsShown and Rows read page_; one of the two must be set up
    // through here, or page_ filled by hand, before they are called.
    page_ = std::make_shared<AppStoreCommentaryViewController>();
    if (pushed) {
      // A plain screen lies underneath, so the pushed page has something to go back to.
      ShowPushed(std::make_shared<BaseViewController>(), page_);
    } else {
      ShowStack(page_);
    }
    return page_;
  }
  // The record's details answered and shown.
  bool DetailsShown(const AppListModelPtr& m, const char* description) {
    // The record's field shows that the answer was stored, and the missing wait view that the page
    // is done with it. Only then are the remaining requests and the layout drained, so that cells
    // can be read.
    return Until([&] { return m->appDescription() == Value(description) && !page_->emptyView(); }) && Answered() &&
           driver_->settle();
  }
  // The cells the table shows, by kind.
  std::vector<std::string> Rows() const {
    std::vector<std::string> out;
    auto table = page_->commentaryTableView();
    // Lays the table out first, because cells are looked up by index path and have to exist by
    // then.
    table->layoutIfNeeded();
    // Only row 0 of each section is read. A missing cell fails all the casts and so is listed as
    // "?".
    for (long s = 0; s < table->numberOfSections(); ++s) {
      auto cell = table->cellForRowAtIndexPath({s, 0});
      if (std::dynamic_pointer_cast<CommentaryHeadCell>(cell))
        out.push_back("head");
      else if (std::dynamic_pointer_cast<AppIntroduceCell>(cell))
        out.push_back("introduce");
      else if (std::dynamic_pointer_cast<AppInformationCell>(cell))
        out.push_back("information");
      else
        out.push_back("?");
    }
    return out;
  }

  std::shared_ptr<AppStoreCommentaryViewController> page_;
};

// The answer is served before setModel, since setting a record sends the request at once. Before
// that the table has no sections, because the page has no record.
TEST_P(Commentary, ARecordsDetailsAreAskedAndShownUnderItsHeader) {
  SetCatalogue(kDetailCatalogue);
  LoadCatalogue();
  ASSERT_TRUE(Answered());
  ServeDetails({{"description", "Maps for the field team"},
                {"os", "ios"},
                {"osVersion", "12"},
                {"orgNames", Value(Value::Array{Value("Field")})},
                {"appContacts", "maps@example.com"}});
  auto page = Show();
  EXPECT_EQ(page->title(), L("APPSTORE_DETAILS"));
  EXPECT_EQ(page->commentaryTableView()->separatorStyle, ui::TableViewCellSeparatorStyle::kNone);
  EXPECT_EQ(page->commentaryTableView()->numberOfSections(), 0) << "no record yet";

  const auto record = Record("com.a");
  // Set before the record, so the header gets it when it is bound. The tablet run covers the
  // hidden button and the phone run the visible one.
  page->hideOperatorButton = GetParam().profile.idiom == platform::Idiom::kPad;
  page->setModel(record);
  ASSERT_TRUE(DetailsShown(record, "Maps for the field team"));
  EXPECT_EQ(DetailRequests(), 1u);
  EXPECT_EQ(record->os(), Value("ios"));
  EXPECT_EQ(record->osVersion(), Value("12"));
  EXPECT_EQ(record->orgNames(), Value(Value::Array{Value("Field")}));
  EXPECT_EQ(record->appContacts(), Value("maps@example.com"));
  EXPECT_TRUE(record->descriptionImages().isNull()) << "a missing key clears the field";
  // Organisations and contacts together bring one information section, not two.
  EXPECT_EQ(Rows(), (std::vector<std::string>{"head", "introduce", "information"}));

  auto head = std::dynamic_pointer_cast<CommentaryHeadCell>(page->commentaryTableView()->cellForRowAtIndexPath({0, 0}));
  ASSERT_TRUE(head);
  EXPECT_EQ(head->model(), record);
  EXPECT_EQ(head->hideOperatorButton, page->hideOperatorButton);
  // The cast gives the page's address as a delegate, the same type as the locked pointer, so the
  // comparison is between like pointers.
  EXPECT_EQ(head->delegate.lock().get(), static_cast<CommentaryHeadCellDelegate*>(page.get()));
  EXPECT_EQ(head->appOperateBtn()->isHidden(), page->hideOperatorButton);
  EXPECT_EQ(head->frame().height(), 125);
  auto info = page->commentaryTableView()->cellForRowAtIndexPath({2, 0});
  EXPECT_EQ(info->frame().height(), 140);
  // The description section's line: the thinnest line, grey 200.
  EXPECT_EQ(page->heightForHeaderInSection(*page->commentaryTableView(), 1),
            UnificationOfStyle::USSharedStyle().theMinLineWidth());
  EXPECT_EQ(page->heightForHeaderInSection(*page->commentaryTableView(), 2), 0);
  auto line = page->viewForHeaderInSection(*page->commentaryTableView(), 1);
  ASSERT_TRUE(line);
  EXPECT_EQ(line->frame().origin.y, 50);
  EXPECT_EQ(line->backgroundColor(), ui::Color::rgba(200.0 / 255, 200.0 / 255, 200.0 / 255, 1));
}

// The page's hide flag is left at its default, so the button can be tapped on both devices.
TEST_P(Commentary, TheHeadersButtonInstallsTheAppAndOpensItOnceInstalled) {
  SetCatalogue(kDetailCatalogue);
  LoadCatalogue();
  ASSERT_TRUE(Answered());
  ServeDetails({{"description", "Maps"}});
  InstallAnswers(R"({"plist":{"Status":"Success","Identifier":"com.a"}})");
  auto page = Show();
  const auto record = Record("com.a");
  page->setModel(record);
  ASSERT_TRUE(DetailsShown(record, "Maps"));
  // One query serves both taps: it is looked up again each time, inside this page only.
  const auto button = Query::id("CommentaryHeadCell._appOperateBtn").within(page->view());
  ASSERT_TRUE(driver_->tap(button));
  EXPECT_TRUE(Until([] { return InstallsAsked() == std::vector<std::string>{"com.a"}; }));
  ASSERT_TRUE(Answered());

  // On the device now: the same button opens it.
  InstallApp("com.a", "atlas");
  // The record still says "caninstall". The posted code is what turns the button from installing
  // to opening, so it must come before the second tap.
  Manager().setAppInstallStateByIdentifier(Value("com.a"), Value(), 4);
  ASSERT_TRUE(driver_->settle());
  ASSERT_TRUE(driver_->tap(button));
  const auto& opened = rt_.runtime().urlOpener().openedURLs();
  ASSERT_TRUE(Until([&] { return opened.size() == 1; })) << "the app opened";
  EXPECT_EQ(opened.back().rfind("atlas://", 0), 0u) << opened.back();
  ASSERT_TRUE(Answered());
  EXPECT_EQ(InstallsAsked().size(), 1u);
}

// The page tells records apart by object. The very same one is ignored, even with changed fields;
// a copy with equal contents is a new record and brings a new request.
TEST_P(Commentary, TheSameRecordAsksNothingAndAnEqualCopyAsksAgain) {
  SetCatalogue(kDetailCatalogue);
  LoadCatalogue();
  ASSERT_TRUE(Answered());
  ServeDetails({{"description", "first"}});
  auto page = Show();
  const auto record = Record("com.a");
  page->setModel(record);
  ASSERT_TRUE(DetailsShown(record, "first"));
  ASSERT_EQ(DetailRequests(), 1u);
  // The answer has neither organisations nor contacts, so there are two sections.
  ASSERT_EQ(page->commentaryTableView()->numberOfSections(), 2);

  // A field that would add a section: shown only after a reload.
  record->setAppContacts(Value("ops@example.com"));
  // The contacts just set would make sectionCount return 3. The table staying at 2 is therefore
  // proof that it was not reloaded.
  page->setModel(record);
  ASSERT_TRUE(Answered());
  EXPECT_EQ(DetailRequests(), 1u) << "the very record: no request";
  EXPECT_EQ(page->commentaryTableView()->numberOfSections(), 2) << "the very record: no reload";

  // The copy carries the contacts along. They go only when the new answer arrives without that
  // key, which is why the count ends at 2 and not 3.
  const auto copy = record->copyWithZone();
  ServeDetails({{"description", "second"}});
  page->setModel(copy);
  ASSERT_TRUE(DetailsShown(copy, "second"));
  EXPECT_EQ(DetailRequests(), 2u) << "an equal copy asks again";
  EXPECT_EQ(page->model(), copy);
  EXPECT_EQ(page->commentaryTableView()->numberOfSections(), 2) << "the answer cleared the contacts";
}

// Two requests for the same app are under way at once, for two record objects. Each answer must
// land in the record it was asked for, whichever the page shows by then.
TEST_P(Commentary, ALateAnswerFillsTheRecordItWasAskedFor) {
  SetCatalogue(kDetailCatalogue);
  LoadCatalogue();
  ASSERT_TRUE(Answered());
  ServeDetails({{"description", "second"}});
  // The first request gets a body of its own and is kept waiting, so the two answers can be told
  // apart by their descriptions.
  Hold("GET", kDetailPagePath, "first", R"({"isJsonNormal":"true","appInfoDetail":{"description":"first"}})");
  auto page = Show();
  const auto first = Record("com.a");
  page->setModel(first);
  // The second record is set only once the first request has arrived. Otherwise it would not be
  // certain which of the two is the one held.
  ASSERT_TRUE(Until([] { return DetailRequests() == 1; })) << "the first request held at the gateway";
  const auto second = first->copyWithZone();
  page->setModel(second);
  // Released only after the page has moved on to the second record, which makes this answer the
  // outdated one.
  Release("first");
  ASSERT_TRUE(Until([&] { return second->appDescription() == Value("second"); })) << "the second answer";
  ASSERT_TRUE(Until([&] { return first->appDescription() == Value("first"); })) << "the first answer";
  ASSERT_TRUE(Answered());
  EXPECT_EQ(second->appDescription(), Value("second")) << "the page's record keeps its own details";
  EXPECT_EQ(page->model(), second);
}

TEST_P(Commentary, AFailedDetailsRequestKeepsTheRecordsDataAndHints) {
  SetCatalogue(kDetailCatalogue);
  LoadCatalogue();
  ASSERT_TRUE(Answered());
  auto page = Show();
  const auto record = Record("com.a");
  // Both fields are filled beforehand to show that a failure clears nothing, unlike an answer with
  // missing keys. The contacts also account for the third section expected below.
  record->setAppDescription(Value("kept text"));
  record->setAppContacts(Value("kept@example.com"));
  {
    // The refusal lasts as long as this block, so the hint is awaited inside it, before the
    // command is given back.
    RefusedMdmRequest refused("mdm_displayDetailInfo");
    page->setModel(record);
    ASSERT_TRUE(Until([&] { return HintText() == L("APPSTORE_FAIL_GET_DETAIL"); })) << "the failure hint";
  }
  EXPECT_EQ(record->appDescription(), Value("kept text"));
  EXPECT_EQ(record->appContacts(), Value("kept@example.com"));
  EXPECT_EQ(Rows(), (std::vector<std::string>{"head", "introduce", "information"})) << "reloaded with its own data";
  EXPECT_FALSE(page->backimageViewWithNilModel());
}

// Setting no record takes one of two ways, chosen by showActivityIndicatorViewWhenNoData: without
// it the page hints at once, with it the page waits for the catalogue. Both show the same empty
// picture.
TEST_P(Commentary, NoRecordShowsTheEmptyPictureAndHintsOrWaits) {
  auto page = Show();
  page->setModel(nullptr);
  ASSERT_TRUE(page->backimageViewWithNilModel());
  const auto& root = *page->view();
  EXPECT_EQ(page->backimageViewWithNilModel()->center(),
            ui::Point(root.bounds().width() / 2, root.bounds().height() / 2));
  EXPECT_EQ(page->backimageViewWithNilModel()->superview(), page->view().get());
  EXPECT_FALSE(page->emptyView());
  EXPECT_FALSE(page->observesCatalogueEnd());
  EXPECT_TRUE(Until([&] { return HintText() == L("APPSTORE_FAIL_GET_APP"); })) << "the failure hint";
  EXPECT_EQ(page->commentaryTableView()->numberOfSections(), 0);

  // Asked to wait: the same picture, the waiting view in the page and the
  // end of catalogue fetches observed.
  const auto picture = page->backimageViewWithNilModel();
  // Read when the record is set, so it must be switched on before setModel is called again with no
  // record.
  page->showActivityIndicatorViewWhenNoData = true;
  page->setModel(nullptr);
  EXPECT_EQ(page->backimageViewWithNilModel(), picture) << "one empty picture";
  ASSERT_TRUE(page->emptyView());
  EXPECT_EQ(page->emptyView()->showText(), L("COMMON_UPDATING"));
  EXPECT_EQ(page->emptyView()->timeOut(), 60);
  EXPECT_TRUE(page->emptyView()->isWithIndicator());
  // The wait view exists at once but may join the page a little later, so its place is awaited
  // rather than checked directly.
  EXPECT_TRUE(Until([&] { return page->emptyView()->superview() == page->view().get(); })) << "the wait in the page";
  EXPECT_TRUE(page->observesCatalogueEnd());
  const auto wait = page->emptyView();
  page->setModel(nullptr);
  EXPECT_EQ(page->emptyView(), wait) << "no second wait while one is held";

  // The wait's own time-out hides it; the page keeps waiting.
  driver_->advance(61);
  ASSERT_TRUE(driver_->settle());
  EXPECT_FALSE(wait->superview());
  EXPECT_EQ(page->emptyView(), wait);
  EXPECT_TRUE(page->observesCatalogueEnd());
}

// Two rounds of the same wait: the first catalogue lacks the app, the second has it. The page
// looks the app up by bundleUrlScheme, which must be set before the catalogue arrives.
TEST_P(Commentary, TheWorkspacesWaitEndsWithTheCatalogue) {
  ServeDetails({{"description", "found"}});
  auto page = Show();
  UsageTracker tracker(home_, *gw_);
  // A failure inside the tracker's constructor does not leave this test by itself, so the test
  // stops here instead of going on without a working tracker.
  if (HasFailure()) return;
  page->showActivityIndicatorViewWhenNoData = true;
  page->setModel(nullptr);
  page->bundleUrlScheme = Value("atlas");
  ASSERT_TRUE(page->emptyView());

  // The catalogue without the app: the wait ends with the failure hint.
  SetCatalogue("[]");
  LoadCatalogue();
  ASSERT_TRUE(Answered());
  EXPECT_FALSE(page->emptyView());
  EXPECT_FALSE(page->showActivityIndicatorViewWhenNoData);
  EXPECT_FALSE(page->observesCatalogueEnd());
  EXPECT_TRUE(page->backimageViewWithNilModel()) << "the picture stays";
  EXPECT_TRUE(Until([&] { return HintText() == L("APPSTORE_FAIL_GET_APP"); }));
  EXPECT_EQ(DetailRequests(), 0u);

  // Waiting again, the catalogue now has it: its details are asked and
  // the picture and the wait go.
  page->showActivityIndicatorViewWhenNoData = true;
  page->setModel(nullptr);
  ASSERT_TRUE(page->emptyView());
  SetCatalogue(kDetailCatalogue);
  LoadCatalogue();
  ASSERT_TRUE(Until([&] { return page->model() != nullptr; })) << "the record found by its scheme";
  // The page takes the manager's own record object, not a copy of it.
  EXPECT_EQ(page->model(), Record("com.a"));
  ASSERT_TRUE(DetailsShown(page->model(), "found"));
  EXPECT_EQ(DetailRequests(), 1u);
  EXPECT_FALSE(page->backimageViewWithNilModel());
  EXPECT_FALSE(page->emptyView());
  EXPECT_FALSE(page->observesCatalogueEnd());
  EXPECT_EQ(Rows(), (std::vector<std::string>{"head", "introduce"}));

  // Each start and each end of the wait is one usage event.
  const auto event = [](const char* action, const char* suffix) {
    return Value::dict({{"category", "orvanta.appShop"}, {"action", action}, {"label", std::string(action) + suffix}});
  };
  const Value start = event("addActivityIndicatorViewWhenModelIsNil", ":refresh start");
  const Value end = event("removeActivityIndicatorViewWhenGetModel", ":refresh end");
  // Two waits give two pairs. A wait that ends without the app is logged with the same end event
  // as one that finds it.
  EXPECT_EQ(UsageTracker::Events(), (std::vector<Value>{start, end, start, end}));
}

// The page makes its own button only when the configuration shows the item and the page was
// pushed. In the other cases an appearance leaves the left button as it was.
TEST_P(Commentary, ThePelmoraItemGivesAPushedPageItsOwnBackButtonOnEveryAppearance) {
  struct Case {
    const char* name;
    std::string config;
    bool pushed;
    bool remade;  // the button made again on appearing
  };
  const std::string shown =
      "<key>customAppsInWorkShop</key><array><dict><key>name</key><string>Mail</string>"
      "<key>path</key><string>Pelmora</string><key>show</key><true/></dict></array>";
  const std::string hidden =
      "<key>customAppsInWorkShop</key><array><dict><key>name</key><string>Mail</string>"
      "<key>path</key><string>Pelmora</string><key>show</key><false/></dict></array>";
  const Case cases[] = {
      {"shown, pushed", shown, true, true},
      {"shown, first screen", shown, false, false},
      {"hidden, pushed", hidden, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The configuration is in place before the page is made, because showing the page already runs
    // its first appearance.
    UseConfig(c.config);
    auto page = Show(c.pushed);
    const auto first = page->navigationItem().leftBarButtonItem();
    EXPECT_EQ(static_cast<bool>(first), c.pushed) << "the base screen's button only when pushed";
    // Called by hand to stand for a later appearance, without leaving the page.
    page->viewWillAppear(false);
    const auto again = page->navigationItem().leftBarButtonItem();
    // Compares the item objects, so a new button counts even if it looks the same. On a first
    // screen both are null and therefore equal.
    EXPECT_EQ(again != first, c.remade);
    if (c.remade) {
      ASSERT_TRUE(again && again->customView);
      EXPECT_EQ(again->customView->frame(), ui::Rect(0, 0, 24, 24));
      ASSERT_TRUE(driver_->tap(Query::id("AppStoreCommentaryViewController.backButton")));
      ASSERT_TRUE(driver_->settle());
      // The page lay above one plain screen, and that screen alone is left.
      EXPECT_EQ(navigation_->viewControllers().size(), 1u) << "the button pops the page";
    }
  }
}

// ---- Looks ----

class CommentaryLook : public Commentary {
 protected:
  void SetUp() override {
    Commentary::SetUp();
    // The pictures compared here need real text measurement, so Pango takes the place of the
    // fixed-width measurer once the base set-up is done.
    ui::render::usePangoMeasurer();
  }
  // Pumps main while the clock moves in the engine's 2-second download
  // steps, until `pred` holds (bounded).
  bool Await(const std::function<bool()>& pred) {
    // At most 40 turns, which move the engine's clock by 80 seconds in all. Each turn first gives
    // the main queue up to a second, so a condition that already holds costs no clock time.
    for (int step = 0; step < 40; ++step) {
      if (platform::MainQueue::shared().runUntil(pred, std::chrono::seconds(1))) return true;
      driver_->advance(2);
    }
    // Asked once more, because the last advance comes after the last check in the loop.
    return pred();
  }
  // True only when each description picture has lost its spinner and the header has its icon. A
  // cell not yet made, or one without pictures, counts as not shown, so the wait goes on.
  bool PicturesShown() {
    auto cell =
        std::dynamic_pointer_cast<AppIntroduceCell>(page_->commentaryTableView()->cellForRowAtIndexPath({1, 0}));
    if (!cell || cell->descriptionImages().empty()) return false;
    for (const auto& v : cell->descriptionImages()) {
      if (!v->subviews().empty()) return false;  // still spinning
    }
    auto head =
        std::dynamic_pointer_cast<CommentaryHeadCell>(page_->commentaryTableView()->cellForRowAtIndexPath({0, 0}));
    return head && head->appIconImgV()->image();
  }
};

// A phone's pushed page with its button and pictures; a tablet's pane
// beside a list, without the button.
TEST_P(CommentaryLook, ThePageWithPicturesOnAPhoneAndAsATabletPane) {
  const bool pad = GetParam().profile.idiom == platform::Idiom::kPad;
  SetCatalogue(kDetailCatalogue);
  LoadCatalogue();
  ASSERT_TRUE(Answered());
  ServeDetails({{"description",
                 "Maps for the field team: routes, sites and the day's visits, with offline areas for places "
                 "without a network."},
                {"descriptionImages", Value(Value::Array{Value("shot1.png"), Value("shot2.png")})},
                {"orgNames", Value("Field service")},
                {"appContacts", "Ann Lee, IT Service Desk"}});
  const auto record = Record("com.a");
  // The icon is a file from the bundle, so the golden picture does not depend on an outside
  // server.
  record->setIconURL(Value(platform::Bundle::main().bundlePath() + "/Icon@2x.png"));
  std::shared_ptr<ui::View> shot;
  if (pad) {
    // The pane: the right part of a split screen.
    page_ = std::make_shared<AppStoreCommentaryViewController>();
    page_->hideOperatorButton = true;
    auto host = std::make_shared<BaseViewController>();
    window_->setRootViewController(host);
    // The host is settled first, because the pane's width is worked out from its final bounds:
    // everything to the right of the first 320 points.
    ASSERT_TRUE(driver_->settle());
    const ui::Rect b = host->view()->bounds();
    host->addChildViewController(page_);
    page_->view()->setFrame({320, 0, b.width() - 320, b.height()});
    host->view()->addSubview(page_->view());
    // Only the pane is compared on a tablet, while the phone's picture takes in the navigation
    // view with its bar.
    shot = page_->view();
  } else {
    Show();
    shot = navigation_->view();
  }
  page_->setModel(record);
  // The pictures' downloads wait on the engine's clock: only the details
  // answer is awaited here.
  ASSERT_TRUE(Until([&] { return !record->descriptionImages().isNull() && !page_->emptyView(); })) << "the details";
  // The downloads advance only with the engine's clock, so this wait moves it, which Until above
  // is not relied on to do.
  ASSERT_TRUE(Await([&] { return PicturesShown(); })) << "the pictures and the icon";
  ASSERT_TRUE(driver_->settle());
  EXPECT_TRUE(MatchesUncutGolden(*shot, std::string("detail-page-") + (pad ? "tablet-pane" : "phone")));
}

// Parameterised tests belong to the suite they are written in. The looks test needs this
// instantiation of its own, and the tests of the base fixture are not run a second time through
// it.
INSTANTIATE_TEST_SUITE_P(Devices, CommentaryLook, testing::Values(kPhoneScreen, kTabletScreen),
                         [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Devices, Commentary, testing::Values(kPhoneScreen, kTabletScreen),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orv::app::store_test
