// The store's categories screen over the real manager, engine and the
// gateway's category and list pages: the built-in tabs on a first start,
// tab titles by language, rebuilds only for a changed category list, the
// waiting view while a list request is out at load, the pager's options,
// a phone tap opening the detail page and a tablet tap going to the host,
// and the pager's looks on a phone.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/kit/base_navigation_controller.h"
#include "app/store/app_list_view_controller.h"
#include "app/store/app_store_commentary_view_controller.h"
#include "app/store/app_table_view_controller.h"
#include "app/store/store_values.h"
#include "app/store/support/store_screens.h"
#include "app/store/support/usage_events.h"
#include "platform/json.h"
#include "platform/ui/render/renderer.h"
#include "platform/ui/window.h"
#include "platform/user_defaults.h"
#include "support/uncut_golden.h"

namespace orv::app::store_test {
namespace {

// ---- Titles and fingerprints ----

TEST(CategoryTitles, ChineseLanguagesShowTheNameOthersThePath) {
  const Value category = Value::dict({{"name", "办公"}, {"path", "office"}});
  struct Case {
    Value languages;
    const char* title;
  };
  // Only the first language counts: zh-Hans after en still gives the path. A region may follow, as
  // in zh-Hans-CN, but a bare zh is not taken as Chinese here, and an empty or null list falls
  // back to the path.
  const Case cases[] = {
      {Value(Value::Array{Value("zh-Hans-CN"), Value("en")}), "办公"},
      {Value(Value::Array{Value("zh-Hant")}), "办公"},
      {Value(Value::Array{Value("zh-HK")}), "办公"},
      {Value(Value::Array{Value("zh-MO")}), "办公"},
      {Value(Value::Array{Value("zh-TW")}), "办公"},
      {Value(Value::Array{Value("en"), Value("zh-Hans")}), "office"},
      {Value(Value::Array{Value("fr")}), "office"},
      {Value(Value::Array{Value("zh")}), "office"},
      {Value(Value::Array{}), "office"},
      {Value(), "office"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(categories::tabTitle(category, c.languages), c.title) << c.languages.description();
  }
}

// The fingerprint is what decides whether a category list has changed, so it must depend on the
// content alone. No list at all gives the plain text "0", which can never equal a 64-digit hash.
TEST(CategoryFingerprint, IsTheSha256OfThePrettyJsonAndZeroForNone) {
  EXPECT_EQ(categories::fingerprint(Value()), "0");
  // The SHA-256 of "[\n\n]" as the pretty writer writes an empty array
  // differs from that of a list with one category; equal lists agree.
  const Value one(Value::Array{Value::dict({{"name", "A"}, {"path", "t0"}})});
  const std::string a = categories::fingerprint(one);
  EXPECT_EQ(a.size(), 64u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  // The same keys given in another order must give the same hash, or an equal list would rebuild
  // the tabs.
  EXPECT_EQ(categories::fingerprint(Value(Value::Array{Value::dict({{"path", "t0"}, {"name", "A"}})})), a);
  EXPECT_NE(categories::fingerprint(Value(Value::Array{Value::dict({{"name", "B"}, {"path", "t0"}})})), a);
  // The hash is taken over the pretty form, so changing the writer's options would change every
  // fingerprint even for equal lists.
  const auto json = platform::writeJson(one, platform::JsonWriteOptions{.pretty = true});
  ASSERT_TRUE(json);
  EXPECT_EQ(a, storeSha256Hex(*json));
}

// ---- The screen ----

// Four categories, the apps of two of them.
constexpr const char* kCategoryTypes = R"("types":["Office","Tools","Travel","Games"])";
// com.notes has an empty appName and only an oriappName, which the tap test uses to check the name
// written to the usage event. Office gets two apps, Tools one, and the other two categories none.
constexpr const char* kCategoryCatalogue =
    R"([{"identifier":"com.mail","appName":"Mail","appType":"Office","isSync":true,"state":"caninstall",)"
    R"("appVersion":"2.1","appSize":13107200,"isMDMInstall":true},)"
    R"({"identifier":"com.notes","appName":"","oriappName":"Notes","appType":"Office","isSync":true,)"
    R"("state":"caninstall","appVersion":"1.0","appSize":3355443,"isMDMInstall":true},)"
    R"({"identifier":"com.calc","appName":"Calculator","appType":"Tools","isSync":true,"state":"caninstall",)"
    R"("appVersion":"4.0","appSize":1048576,"isMDMInstall":true}])";

// Shared by the phone and tablet fixtures, which differ only in the device profile they pass on.
// Show builds the screen and the helpers read it, so Tabs and ActivePage may be called only after
// Show.
class CategoriesWorld : public NavigationWorld {
 protected:
  using NavigationWorld::NavigationWorld;

  // The screen is let go before the base tears down the world it was shown in.
  void TearDown() override {
    screen_.reset();
    NavigationWorld::TearDown();
  }
  std::shared_ptr<AppListViewController> Show() {
    screen_ = std::make_shared<AppListViewController>();
    ShowStack(screen_);
    return screen_;
  }
  // The tab titles the strip shows.
  std::vector<std::string> Tabs() {
    // Settles first so that tabs from a rebuild just made are in place. It is an EXPECT because a
    // fatal ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(driver_->settle());
    std::vector<std::string> out;
    for (const auto& tab : screen_->tabs()) {
      // A missing tab or one without a label becomes "?", so the comparison fails with a readable
      // list and the number of tabs stays right.
      std::string title = "?";
      if (tab) {
        for (const auto& v : tab->subviews()) {
          if (auto label = std::dynamic_pointer_cast<ui::Label>(v)) title = label->text();
        }
      }
      out.push_back(title);
    }
    return out;
  }
  // Replaces the whole list of preferred languages with one. Tests call it before Show, so the
  // first tabs are already built with it.
  static void UseLanguage(const char* language) {
    platform::UserDefaults::standard().setObject("AppleLanguages", Value(Value::Array{Value(language)}));
  }
  // Counts the category requests the gateway still has on record, so a test compares against an
  // earlier count rather than expecting zero.
  static size_t TypeRequests() {
    size_t n = 0;
    for (const auto& r : gw_->PageRequests()) n += r.path == kTypePage ? 1 : 0;
    return n;
  }
  // The page of the active tab.
  std::shared_ptr<AppTableViewController> ActivePage() {
    for (const auto& c : screen_->pageViewController()->viewControllers()) {
      if (auto page = std::dynamic_pointer_cast<AppTableViewController>(c)) return page;
    }
    return nullptr;
  }

  std::shared_ptr<AppListViewController> screen_;
};

class Categories : public CategoriesWorld {
 protected:
  Categories() : CategoriesWorld(platform::DeviceProfile::phone()) {}
};

// One language with the titles expected before and after the gateway's reply.
struct FirstStart {
  const char* language;
  std::vector<std::string> builtIn;
  std::vector<std::string> fetched;
};
// Lets gtest name a failing case by its language instead of printing the bytes of the struct.
std::ostream& operator<<(std::ostream& os, const FirstStart& c) { return os << c.language; }

class FirstStartCategories : public Categories, public testing::WithParamInterface<FirstStart> {};

TEST_P(FirstStartCategories, ShowTheBuiltInTabsUntilTheGatewaysArrive) {
  const FirstStart& c = GetParam();
  UseLanguage(c.language);
  // Held before Show, because the screen asks for the categories when it loads and the built-in
  // tabs have to be seen before the reply.
  Hold("GET", kTypePage, "types",
       R"({"isJsonNormal":"true","totalCount":2,"items":[{"appTypeName":"Office","appliTypeName":"t0"},)"
       R"({"appTypeName":"Tools","appliTypeName":"t1"}]})");
  auto screen = Show();
  EXPECT_EQ(screen->navigationItem().title(), L("APPSTORE_CATEGORIES"));
  EXPECT_EQ(Tabs(), c.builtIn);
  EXPECT_EQ(screen->rebuilds(), 1u);
  ASSERT_TRUE(ActivePage());
  // The path is "office" in both languages: the language picks the title only, and the page goes
  // by the path.
  EXPECT_EQ(ActivePage()->typePath(), Value("office"));
  EXPECT_EQ(ActivePage()->alertTextWhenEmpty, L("APPSTORE_NO_APPLICATION_FOUND"));

  Release("types");
  ASSERT_TRUE(Until([&] { return screen->rebuilds() == 2; })) << "the gateway's categories";
  // Until stops as soon as the second rebuild is seen. Waiting for everything to be answered gives
  // a third one the chance to happen before the count is checked again.
  ASSERT_TRUE(Answered());
  EXPECT_EQ(screen->rebuilds(), 2u) << "the reply's block and its notification rebuild once";
  // Both languages now show the same titles, and the page's path is "Office" as well: name and
  // path both come from appTypeName, and t0 appears in neither.
  EXPECT_EQ(Tabs(), c.fetched);
  ASSERT_TRUE(ActivePage());
  EXPECT_EQ(ActivePage()->typePath(), Value("Office"));
}

// The last argument names the cases, since gtest allows only letters, digits and underscores there
// and "zh-Hans" has a hyphen. The language is a char pointer, so one side is made a std::string to
// compare text rather than addresses.
INSTANTIATE_TEST_SUITE_P(Languages, FirstStartCategories,
                         testing::Values(FirstStart{"zh-Hans", {"办公", "工具", "其他"}, {"Office", "Tools"}},
                                         FirstStart{"en", {"office", "tool", "other"}, {"Office", "Tools"}}),
                         [](const auto& info) {
                           return std::string(info.param.language == std::string("en") ? "en" : "zh");
                         });

// Follows one screen through four replies and checks the rebuild count after each: the first build
// makes 1, an equal list leaves it, a shorter list makes 2, and a refused request leaves it at 2.
TEST_F(Categories, OnlyAChangedCategoryListRebuildsTheTabs) {
  StoreCommand(kCategoryTypes);
  // The categories fetched before: saved on the device and held by the
  // manager, equal to what the gateway answers again.
  Manager().getAppTypeListAndCallBack(nullptr);
  ASSERT_TRUE(Answered());
  ASSERT_EQ(platform::UserDefaults::standard().arrayForKey(AppTypeLocalDataArrayKey).count(), 4u);
  // The request made above is already counted, so the check after Show finds only what the screen
  // itself asked for.
  const size_t asked = TypeRequests();

  auto screen = Show();
  EXPECT_EQ(screen->rebuilds(), 1u) << "the saved list, equal to the manager's";
  EXPECT_EQ(TypeRequests(), asked) << "the manager had them";
  EXPECT_EQ(Tabs(), (std::vector<std::string>{"Office", "Tools", "Travel", "Games"}));
  const std::string shown = screen->typsDataSHA256();
  // The screen keeps the fingerprint of the list it shows; an equal one from the manager is the
  // reason the next reply causes no rebuild.
  EXPECT_EQ(shown, categories::fingerprint(Manager().appTypeBuffer()));

  // The same reply again, through the notification.
  Manager().getAppTypeListAndCallBack(nullptr);
  ASSERT_TRUE(Answered());
  EXPECT_EQ(screen->rebuilds(), 1u);
  EXPECT_EQ(screen->typsDataSHA256(), shown);

  // A changed list rebuilds once.
  StoreCommand(R"("types":["Office","Tools"])");
  Manager().getAppTypeListAndCallBack(nullptr);
  ASSERT_TRUE(Answered());
  EXPECT_EQ(screen->rebuilds(), 2u);
  EXPECT_EQ(Tabs(), (std::vector<std::string>{"Office", "Tools"}));

  // A failed request keeps the tabs.
  {
    // The refusal object lives to the closing brace, so Answered is called inside the block, while
    // the refusal is still in force.
    RefusedMdmRequest refused("mdm_getAppType");
    Manager().getAppTypeListAndCallBack(nullptr);
    ASSERT_TRUE(Answered());
  }
  EXPECT_EQ(screen->rebuilds(), 2u);
  EXPECT_EQ(Tabs(), (std::vector<std::string>{"Office", "Tools"}));
}

// Whether to wait is settled when the screen loads. With no request out at that moment no waiting
// view is made, and a request started later does not bring one up.
TEST_F(Categories, NoWaitWhenTheListWasLoadedBeforeTheScreen) {
  StoreCommand(kCategoryTypes);
  SetCatalogue(kCategoryCatalogue);
  LoadCatalogue();
  ASSERT_TRUE(Answered());
  auto screen = Show();
  EXPECT_FALSE(screen->shouldShowLockView());
  EXPECT_FALSE(screen->lockView());
  LoadCatalogue();
  EXPECT_FALSE(screen->lockView()) << "not even for a later request";
}

TEST_F(Categories, AListRequestOutAtLoadShowsTheWaitOnce) {
  StoreCommand(kCategoryTypes);
  Hold("POST", kListPage, "list", R"({"isJsonNormal":"true","totalCount":0,"items":[]})");
  Manager().getAppListAndCallBack(nullptr);
  // The request has to be out before Show, since the screen looks for one only while loading.
  ASSERT_TRUE(Manager().appListIsRequsting());
  auto screen = Show();
  const auto wait = screen->lockView();
  ASSERT_TRUE(wait);
  EXPECT_EQ(wait->showText(), L("COMMON_UPDATING"));
  // The view shows its text without locking, and it sits in the screen's own view rather than over
  // the window.
  EXPECT_FALSE(wait->locked());
  EXPECT_EQ(wait->superview(), screen->view().get());

  Release("list");
  ASSERT_TRUE(Until([&] { return !Manager().appListIsRequsting(); }));
  ASSERT_TRUE(Answered());
  ASSERT_TRUE(driver_->settle());
  EXPECT_FALSE(wait->superview()) << "dismissed at the list's end";
  // Dismissing takes the view out of its superview but keeps the object. The second request below
  // is checked against that: the same pointer means no new view was made, and no superview means
  // the old one was not put up again.
  EXPECT_EQ(screen->lockView(), wait) << "kept";

  Manager().getAppListAndCallBack(nullptr);
  ASSERT_TRUE(Answered());
  ASSERT_TRUE(driver_->settle());
  EXPECT_EQ(screen->lockView(), wait) << "no second wait for this screen";
  EXPECT_FALSE(wait->superview());
}

TEST_F(Categories, ThePagerAsksForTheTabStripsLookAndAPhoneTapOpensTheDetail) {
  StoreCommand(kCategoryTypes);
  SetCatalogue(kCategoryCatalogue);
  LoadCatalogue();
  ASSERT_TRUE(Answered());
  auto screen = Show();
  // The gateway's categories arrive after the screen is up, so the test waits for all four tabs
  // before touching the pager.
  ASSERT_TRUE(Until([&] { return Tabs().size() == 4; }));
  // Options the screen answers, against a fallback of 7.
  const struct {
    unsigned option;
    double value;
  } options[] = {{kViewPagerOptionTabHeight, 7},
                 {kViewPagerOptionTabOffset, 7},
                 {kViewPagerOptionTabLocation, 1},
                 {kViewPagerOptionStartFromSecondTab, 0},
                 {kViewPagerOptionCenterCurrentTab, 0}};
  // An answer of 7 means the screen has no wish of its own and hands the fallback back, as for the
  // tab height and offset. The location, start and centring options override it with 1, 0 and 0.
  for (const auto& o : options) EXPECT_EQ(screen->valueForOption(*screen, o.option, 7), o.value) << o.option;
  const ui::Color blue = ui::Color::rgba(39.0 / 255, 119.0 / 255, 250.0 / 255, 1);
  EXPECT_EQ(screen->colorForComponent(*screen, kViewPagerComponentIndicator, ui::Color::black()), blue);
  // The tab strip's colour comes back as the black passed in, so only the indicator's colour is
  // chosen by the screen.
  EXPECT_EQ(screen->colorForComponent(*screen, kViewPagerComponentTabsView, ui::Color::black()), ui::Color::black());
  EXPECT_EQ(screen->colorOfIndicator, blue) << "the strip's indicator";
  EXPECT_EQ(screen->heightOfTab, 44);
  // Each tab holds its title in the system font of 15, centred.
  for (const auto& tab : screen->tabs()) {
    ASSERT_TRUE(tab);
    for (const auto& v : tab->subviews()) {
      if (auto label = std::dynamic_pointer_cast<ui::Label>(v)) {
        EXPECT_EQ(label->font(), ui::Font::systemFont(15));
        EXPECT_EQ(label->textAlignment(), ui::TextAlignment::kCenter);
      }
    }
  }

  auto page = ActivePage();
  ASSERT_TRUE(page);
  ASSERT_EQ(page->appListData()->size(), 2u);
  // Created just before the tap, so that the events compared at the end are those of the tap and
  // the page it opens.
  UsageTracker tracker(home_, *gw_);
  // A constructor cannot end the test by a failed ASSERT, so trouble in setting up the tracker is
  // picked up here. HasFailure also counts any EXPECT that failed earlier in this test.
  if (HasFailure()) return;
  // The second row: an app known by its original name only.
  ASSERT_TRUE(driver_->selectRow(Query::kind<ui::TableView>().within(screen->contentView()), 0, 1));
  ASSERT_TRUE(driver_->settle());
  ASSERT_EQ(navigation_->viewControllers().size(), 2u);
  auto detail = std::dynamic_pointer_cast<AppStoreCommentaryViewController>(navigation_->viewControllers().back());
  ASSERT_TRUE(detail);
  // The detail page is given the very record the manager holds, not a copy, so both see the same
  // changes.
  EXPECT_EQ(detail->model(), Record("com.notes"));
  EXPECT_FALSE(detail->hideOperatorButton);
  ASSERT_TRUE(Answered()) << "the detail page's request";
  // The tap's event, then the detail page's end of waiting at its answer.
  const std::string action = "viewPager:contentViewControllerForTabAtIndex:";
  // The label says Notes although the appName is empty: the event falls back to the original name.
  // The list is compared whole, so an extra event or another order fails too.
  EXPECT_EQ(UsageTracker::Events(),
            (std::vector<Value>{Value::dict({{"category", "orvanta.appShop"},
                                             {"action", action},
                                             {"label", action + ": did selected app (Notes)"}}),
                                Value::dict({{"category", "orvanta.appShop"},
                                             {"action", "removeActivityIndicatorViewWhenGetModel"},
                                             {"label", "removeActivityIndicatorViewWhenGetModel:refresh end"}})}));
}

class TabletCategories : public CategoriesWorld {
 protected:
  TabletCategories() : CategoriesWorld(platform::DeviceProfile::pad()) {}
};

TEST_F(TabletCategories, ATapGoesToTheHostOrDoesNothing) {
  StoreCommand(kCategoryTypes);
  SetCatalogue(kCategoryCatalogue);
  LoadCatalogue();
  ASSERT_TRUE(Answered());
  auto screen = Show();
  EXPECT_EQ(screen->navigationItem().title(), "") << "the tablet's title is its host's";
  ASSERT_TRUE(Until([&] { return Tabs().size() == 4; }));
  auto page = ActivePage();
  ASSERT_TRUE(page);
  const auto table = Query::kind<ui::TableView>().within(screen->contentView());

  // With no didWhenCellClickedForIPad set, a tap on a tablet is simply ignored: it must neither
  // push a page nor call an empty function.
  ASSERT_TRUE(driver_->selectRow(table, 0, 0));
  ASSERT_TRUE(driver_->settle());
  EXPECT_EQ(navigation_->viewControllers().size(), 1u) << "no host: nothing";

  std::vector<AppListModelPtr> handed;
  // The callback takes the place of the push seen on the phone: the host gets the record and the
  // stack stays at one page. It holds a reference to a local, so it is good only while this test
  // body runs.
  screen->didWhenCellClickedForIPad = [&](const AppListModelPtr& m) { handed.push_back(m); };
  ASSERT_TRUE(driver_->selectRow(table, 0, 1));
  ASSERT_TRUE(driver_->settle());
  EXPECT_EQ(handed, std::vector<AppListModelPtr>{Record("com.notes")});
  EXPECT_EQ(navigation_->viewControllers().size(), 1u);
}

// ---- Looks ----

TEST_F(Categories, LooksOfFourCategoriesOnAPhone) {
  // Set before the screen is built, so that its text is measured by Pango from the first layout
  // on.
  ui::render::usePangoMeasurer();
  StoreCommand(kCategoryTypes);
  SetCatalogue(kCategoryCatalogue);
  LoadCatalogue();
  ASSERT_TRUE(Answered());
  BundleIcons();
  // Fixes the language so that the picture does not depend on the default of the machine.
  UseLanguage("en");
  // Written to the held record, so it must follow the load, and it comes before Show so that the
  // row is built with the name.
  Record("com.notes")->setAppName(Value("Notes"));
  auto screen = Show();
  ASSERT_TRUE(Until([&] { return Tabs().size() == 4; }));
  auto page = ActivePage();
  ASSERT_TRUE(page);
  // The icons arrive after the rows. The check for visible cells keeps a table that has no rows
  // yet from counting as complete.
  ASSERT_TRUE(Until([&] {
    const auto table = page->tableView();
    return RowsShowIcons(*table) && !table->visibleCells().empty();
  })) << "every row's icon";
  ASSERT_TRUE(driver_->settle());
  // The picture is of the navigation controller's view, so the bar with its title is compared
  // along with the tabs and rows.
  EXPECT_TRUE(MatchesUncutGolden(*navigation_->view(), "categories-phone"));
}

}  // namespace
}  // namespace orv::app::store_test
