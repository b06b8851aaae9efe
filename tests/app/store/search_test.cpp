// The store's search on phone and tablet, over the real store manager,
// engine and the gateway's store pages: the key search and its cut, typing,
// pasting, dragging and cancelling through the driver, and the search for a
// package another app hands over (before and after the view loads, missing
// from the catalogue, the sibling mail app, and the one delayed re-fetch of
// an empty catalogue), with the looks of both screens.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/kit/base_navigation_controller.h"
#include "app/store/app_search_model.h"
#include "app/store/app_search_view_controller.h"
#include "app/store/app_search_view_controller_for_ipad.h"
#include "app/store/app_store_commentary_view_controller.h"
#include "app/store/commentary_head_cell.h"
#include "app/store/support/store_screens.h"
#include "platform/pasteboard.h"
#include "platform/text.h"
#include "platform/ui/render/renderer.h"
#include "platform/ui/window.h"
#include "support/uncut_golden.h"
#include "workbench/messages/msgcenter.h"

namespace orv::app::store_test {
namespace {

using Names = std::vector<std::string>;

// Three names hold "mail" at different places; "com.mail.calc" holds it in
// its package name only; "com.corp.mail" is the sibling mail app under the
// identifier the configuration names.
constexpr const char* kSearchCatalogue =
    R"([{"identifier":"com.corp.webmail","appName":"Webmail","isSync":true,"state":"caninstall",)"
    R"("plist":"https://x/webmail.plist","isMDMInstall":true,"appVersion":"2.0","appSize":4194304},)"
    R"({"identifier":"com.corp.notes","appName":"Notes","isSync":true,"state":"caninstall",)"
    R"("plist":"https://x/notes.plist","isMDMInstall":true,"appVersion":"1.0","appSize":1048576},)"
    R"({"identifier":"com.corp.merge","appName":"Mail Merge","isSync":true,"state":"update",)"
    R"("plist":"https://x/merge.plist","isMDMInstall":true,"appVersion":"3.1","appSize":20971520},)"
    R"({"identifier":"com.mail.calc","appName":"Calculator","isSync":true,"state":"caninstall",)"
    R"("plist":"https://x/calc.plist","isMDMInstall":true,"appVersion":"1.2","appSize":524288},)"
    R"({"identifier":"com.corp.mail","appName":"Pelmora MAIL","isSync":true,"state":"caninstall",)"
    R"("plist":"https://x/mail.plist","isMDMInstall":true,"appVersion":"5.0","appSize":8388608}])";

// A null record reads as "?", so a stray null in a list shows up as a wrong name in a comparison
// instead of crashing the test.
std::string Names1(const AppListModelPtr& m) { return m ? appFieldText(m->identifier()) : "?"; }
// Order and duplicates are kept, one name per element, so comparing the result with a Names value
// checks the count and the order as well as the members.
Names IdsOf(const std::vector<AppListModelPtr>& list) {
  Names out;
  for (const auto& m : list) out.push_back(Names1(m));
  return out;
}

// ---- The model's key rules ----

TEST(SearchKey, AKeyLongerThan258UnitsIsCutWithoutSplittingAPair) {
  // It takes four bytes in UTF-8, so counting bytes, characters or units gives three different
  // lengths. With 257 letters in front, the pair fills units 258 and 259, and a cut at 258 would
  // halve it; the whole pair goes and 257 units stay.
  const std::string astral = "\xF0\x9F\x98\x80";  // one character, two UTF-16 units
  struct Case {
    const char* name;
    std::string key;
    // No value means the key fits and cutKey has nothing to replace; a value is the shortened key.
    // A key of exactly 258 units belongs to the first kind.
    std::optional<std::string> cut;
  } cases[] = {
      {"258 ASCII fit", std::string(258, 'a'), std::nullopt},
      {"259 ASCII", std::string(259, 'a'), std::string(258, 'a')},
      {"300 ASCII", std::string(300, 'b'), std::string(258, 'b')},
      {"256 ASCII and a pair fit", std::string(256, 'a') + astral, std::nullopt},
      {"a pair across the cut", std::string(257, 'a') + astral, std::string(257, 'a')},
      {"a pair after the cut", std::string(256, 'a') + astral + "z", std::string(256, 'a') + astral},
      {"pairs only",
       [&] {
         std::string s;
         // 130 pairs are 260 units, two over the limit.
         for (int i = 0; i < 130; ++i) s += astral;
         return s;
       }(),
       [&] {
         std::string s;
         // 129 pairs are exactly 258 units, so the limit falls between two pairs and one whole
         // pair is dropped.
         for (int i = 0; i < 129; ++i) s += astral;
         return s;
       }()},
      {"BMP characters",
       [] {
         std::string s;
         // 260 of these make 780 bytes but 260 units. The expected 258 characters are 774 bytes,
         // which shows that the limit counts units and not bytes.
         for (int i = 0; i < 260; ++i) s += "\xE9\x82\xAE";  // three bytes, one unit
         return s;
       }(),
       [] {
         std::string s;
         for (int i = 0; i < 258; ++i) s += "\xE9\x82\xAE";
         return s;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = AppSearchModel::cutKey(c.key);
    EXPECT_EQ(got, c.cut);
    // These two checks don't lean on the table's expected strings. The length is tested with "at
    // most" because a pair across the cut leaves 257 units, and half a pair would not be valid
    // UTF-8.
    if (got) {
      EXPECT_LE(platform::utf16Length(*got), AppSearchModel::kMaxKeyUnits);
      EXPECT_TRUE(platform::isValidUtf8(*got));
    }
  }
}

TEST(SearchKey, NamesHoldingTheKeyInAnyCaseMatchInListOrder) {
  // Only the two fields that matter here are set: the name is what is searched, the identifier is
  // what tells the results apart.
  auto record = [](const char* id, const char* name) {
    auto m = std::make_shared<AppListModel>();
    m->setIdentifier(Value(id));
    m->setAppName(Value(name));
    return m;
  };
  // The null at the end has to be passed over for every key, the empty one included. "Calculator"
  // carries "mail" in its identifier alone, so a search that looked at identifiers would return it
  // for "MAIL" and "com.mail".
  const std::vector<AppListModelPtr> list = {record("w", "Webmail"),    record("n", "Notes"),
                                             record("m", "MAIL merge"), record("com.mail.x", "Calculator"),
                                             record("e", "Messagerie"), nullptr};
  struct Case {
    const char* key;
    Names found;
  } cases[] = {
      {"MAIL", {"w", "m"}},  // at the end and at the start, either case
      {"mail m", {"m"}},     // spaces are part of the key
      {"", {}},              // an empty key matches nothing
      {"com.mail", {}},      // only names are searched
      {"s", {"n", "e"}},     // list order
      {"Mailx", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(IdsOf(AppSearchModel::matches(list, c.key)), c.found);
  }
}

// ---- The phone ----

class SearchWorld : public NavigationWorld {
 protected:
  using NavigationWorld::NavigationWorld;

  // The count must follow kSearchCatalogue: a record added there changes the 5. A failed ASSERT
  // leaves only this helper, not the test that called it, so the later checks of that test still
  // run.
  void LoadSearchCatalogue() {
    SetCatalogue(kSearchCatalogue);
    LoadCatalogue();
    ASSERT_EQ(Manager().buffe()->size(), 5u);
    ASSERT_TRUE(Answered()) << "the installed list the load asks for";
  }
  // The engine accepts the next install of `identifier`.
  static void AcceptInstall(const std::string& identifier) {
    // The identifier is pasted into the JSON between two raw strings without escaping, so it must
    // hold no quote or backslash.
    InstallAnswers(R"({"plist":{"Status":"Success","Identifier":")" + identifier + R"("}})");
  }
  // Compares with one particular text, so false means that the wait hint is not up, not that no
  // hint at all is on the screen.
  static bool HintShows() { return HintText() == L("COMMON_UPDATING"); }
};

// Making and showing the screen are separate steps, so a test can hand over a package in between,
// while the view does not exist yet. The fixture shares ownership of the screen with the
// navigation stack.
class PhoneSearch : public SearchWorld {
 protected:
  PhoneSearch() : SearchWorld(platform::DeviceProfile::phone()) {}
  // The fixture's own reference goes first. Left alone, it would live until the fixture is
  // destroyed, after the base class has already torn down its world.
  void TearDown() override {
    screen_.reset();
    SearchWorld::TearDown();
  }
  // The screen, made now, shown later.
  std::shared_ptr<AppSearchViewController> Make() {
    screen_ = std::make_shared<AppSearchViewController>();
    return screen_;
  }
  // A screen that was made earlier is reused with whatever is pending on it. A test that needs a
  // fresh one on a later round has to call Make again first.
  std::shared_ptr<AppSearchViewController> Show() {
    if (!screen_) Make();
    ShowStack(screen_);
    return screen_;
  }
  // The rows the table shows, in order.
  Names Rows() const { return AppRows(*screen_->disTableView()); }
  // The search field being first responder counts as the keyboard showing.
  bool KeyboardShows() const { return screen_->searchBar()->searchField()->isFirstResponder(); }
  static Query Field() { return Query::id("SearchBar.field"); }

  // Null until Make or Show has run; Rows and KeyboardShows use it unchecked.
  std::shared_ptr<AppSearchViewController> screen_;
};

TEST_F(PhoneSearch, TypingListsTheAppsWhoseNamesHoldTheKeyAndAnEmptyKeyShowsThePicture) {
  LoadSearchCatalogue();
  Show();
  // The catalogue already holds five apps, so an empty table here comes from the empty key and not
  // from missing data.
  EXPECT_TRUE(Rows().empty());
  EXPECT_FALSE(screen_->nodataImageView()->isHidden()) << "shown from the start";
  EXPECT_EQ(screen_->disTableView()->tableHeaderView(), screen_->searchBar());
  EXPECT_EQ(screen_->searchBar()->placeholder(), "");
  EXPECT_EQ(screen_->searchBar()->frame().height(), 44);
  // The picture is 150 points square and centred across: in a view 320 points wide its left edge
  // would be at (320 - 150) / 2 = 85.
  EXPECT_EQ(screen_->nodataImageView()->frame(), ui::Rect((screen_->view()->bounds().width() - 150) / 2, 70, 150, 150));

  ASSERT_TRUE(driver_->type(Field(), "MAIL"));
  EXPECT_EQ(Rows(), (Names{"com.corp.webmail", "com.corp.merge", "com.corp.mail"}))
      << "any case, any position, store order; not a package name";
  EXPECT_TRUE(screen_->nodataImageView()->isHidden());
  EXPECT_EQ(screen_->resultDatas()[0], Record("com.corp.webmail")) << "the service's own record";

  // Typing adds to what the field holds, so the key is now "MAIL M". "Mail Merge" still holds it,
  // while "Webmail" and "Pelmora MAIL" end right after "mail" and drop out. The key has six
  // characters, hence the six deletions that follow.
  ASSERT_TRUE(driver_->type(Field(), " M"));
  EXPECT_EQ(Rows(), Names{"com.corp.merge"});
  ASSERT_TRUE(driver_->deleteBackward(6));
  EXPECT_EQ(screen_->searchBar()->text(), "");
  EXPECT_TRUE(Rows().empty());
  EXPECT_FALSE(screen_->nodataImageView()->isHidden());

  // A new catalogue: the key search follows it.
  ASSERT_TRUE(driver_->type(Field(), "notes"));
  ASSERT_EQ(Rows(), Names{"com.corp.notes"});
  // The new name still holds the typed "notes" but the identifier differs, so rows left over from
  // the old catalogue can't pass for a fresh search.
  SetCatalogue(R"([{"identifier":"com.corp.notes2","appName":"Team Notes","isSync":true}])");
  LoadCatalogue();
  EXPECT_EQ(Rows(), Names{"com.corp.notes2"});
}

TEST_F(PhoneSearch, AsAStoreTabItTitlesTheTabBarAndLeavesTheBarOpaque) {
  Make();
  auto tabs = std::make_shared<BaseTabBarController>();
  // The search screen comes second, so it isn't the selected tab at first and the title check
  // before the switch has something to prove.
  tabs->setViewControllers({std::make_shared<BaseViewController>(), screen_});
  // The tab bar controller is what sits in the navigation stack, so the bar shows the title of its
  // navigation item. The search screen has to write its title there, not on its own item.
  navigation_ = std::make_shared<BaseNavigationController>(tabs);
  window_->setRootViewController(navigation_);
  ASSERT_TRUE(driver_->settle());
  EXPECT_NE(tabs->navigationItem().title(), L("APPSTORE_SEARCH"));
  tabs->setSelectedIndex(1);
  ASSERT_TRUE(driver_->settle());
  EXPECT_EQ(tabs->navigationItem().title(), L("APPSTORE_SEARCH"));
  // Made translucent by hand while the search tab is up, so the opaque bar found after the switch
  // can only come from leaving the tab.
  navigation_->navigationBar().translucent = true;
  tabs->setSelectedIndex(0);
  ASSERT_TRUE(driver_->settle());
  EXPECT_FALSE(navigation_->navigationBar().translucent) << "on disappearing";
}

TEST_F(PhoneSearch, APastedOverlongKeyIsCutTo258UnitsAndTheKeyboardHides) {
  LoadSearchCatalogue();
  Show();
  const std::string astral = "\xF0\x9F\x98\x80";
  struct Case {
    const char* name;
    std::string pasted;
    std::string left;
  } cases[] = {
      {"300 characters", std::string(300, 'x'), std::string(258, 'x')},
      {"259 characters", "mail" + std::string(255, 'y'), "mail" + std::string(254, 'y')},
      {"a pair across the cut", std::string(257, 'z') + astral, std::string(257, 'z')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Emptied for each case, because pasted text would otherwise join the key left by the case
    // before and change the length under test.
    screen_->searchBar()->setText("");
    ASSERT_TRUE(driver_->tap(Field()));
    // The keyboard must be up before the paste, or finding it hidden afterwards would prove
    // nothing.
    ASSERT_TRUE(KeyboardShows());
    platform::Pasteboard::general().setString(c.pasted);
    ASSERT_TRUE(driver_->paste());
    driver_->settle();
    // For the second case, 4 letters of "mail" and 255 of "y" make 259 units; one "y" goes and 4 +
    // 254 = 258 stay.
    EXPECT_EQ(screen_->searchBar()->text(), c.left);
    EXPECT_FALSE(KeyboardShows());
    EXPECT_TRUE(Rows().empty());
  }
}

TEST_F(PhoneSearch, DraggingHidesTheKeyboardAndATapPushesTheDetail) {
  LoadSearchCatalogue();
  Show();
  ASSERT_TRUE(driver_->type(Field(), "mail"));
  ASSERT_TRUE(KeyboardShows());
  ASSERT_TRUE(driver_->drag(Query::kind<ui::TableView>(), {0, -40}));
  EXPECT_FALSE(KeyboardShows());

  // The drag has taken the focus away, so the field is tapped again. That way the selection of the
  // row is what has to hide the keyboard.
  ASSERT_TRUE(driver_->tap(Field()));
  // "mail" lists webmail, merge and mail in that order, so row 1 is com.corp.merge.
  ASSERT_TRUE(driver_->selectRow(Query::kind<ui::TableView>(), 0, 1));
  driver_->settle();
  EXPECT_FALSE(KeyboardShows());
  auto detail = std::dynamic_pointer_cast<AppStoreCommentaryViewController>(navigation_->topViewController());
  ASSERT_NE(detail, nullptr);
  EXPECT_EQ(detail->model(), Record("com.corp.merge"));
  // The phone's pushed detail keeps its operator button, unlike the tablet's detail pane, which
  // hides it.
  EXPECT_FALSE(detail->hideOperatorButton);
  ASSERT_TRUE(Answered());
}

TEST_F(PhoneSearch, APackageHandedOverBeforeTheViewLoadsIsFoundInstalledAndShownWhenItLoads) {
  LoadSearchCatalogue();
  Make();
  // The answer is prepared ahead because showing the screen starts the search and the install by
  // itself.
  AcceptInstall("com.corp.webmail");
  screen_->searchAppByPath("com.corp.webmail");
  driver_->settle();
  EXPECT_FALSE(screen_->isViewLoaded());
  EXPECT_TRUE(HintShows()) << "the wait hint at once";
  EXPECT_EQ(screen_->thirdUrlPath(), "com.corp.webmail");
  // The app is already in the catalogue, yet nothing is installed while the view is not loaded;
  // the package only waits in thirdUrlPath.
  EXPECT_TRUE(InstallsAsked().empty());

  Show();
  // The field gets the app's name, not its package, because the key search looks at names only.
  // "Webmail" fits no other name in the catalogue, so one row remains.
  EXPECT_EQ(screen_->searchBar()->text(), "Webmail");
  EXPECT_EQ(Rows(), Names{"com.corp.webmail"});
  EXPECT_FALSE(screen_->thirdUrlPath().has_value());
  EXPECT_EQ(screen_->searchLoadView(), nullptr);
  // The request goes out some time after the screen has appeared, so it is waited for rather than
  // read at once.
  EXPECT_TRUE(Until([] { return InstallsAsked() == Names{"com.corp.webmail"}; })) << "the engine's install request";
  driver_->settle();
  EXPECT_FALSE(HintShows());
  ASSERT_TRUE(Answered());
}

TEST_F(PhoneSearch, APackageMissingFromTheCatalogueStaysPendingUntilAnUpdateListsIt) {
  LoadSearchCatalogue();
  Show();
  // A typed key with a result gives the test something to hold still: the next steps check that
  // neither the text nor the row changes while the package is pending.
  ASSERT_TRUE(driver_->type(Field(), "notes"));
  ASSERT_EQ(Rows(), Names{"com.corp.notes"});
  screen_->searchAppByPath("com.corp.late");
  driver_->settle();
  EXPECT_TRUE(HintShows());
  // Kept so that the later check can tell the same hint object from a new one made in its place.
  const auto hint = screen_->searchLoadView();
  driver_->advance(AppSearchModel::kHintSeconds);
  driver_->settle();
  EXPECT_FALSE(HintShows()) << "gone after its time-out";
  EXPECT_EQ(screen_->searchLoadView(), hint) << "still held";
  EXPECT_EQ(screen_->thirdUrlPath(), "com.corp.late");

  // A second package while one is pending is searched once but not kept.
  screen_->searchAppByPath("com.corp.other");
  driver_->settle();
  EXPECT_FALSE(HintShows()) << "no second hint";
  EXPECT_EQ(screen_->thirdUrlPath(), "com.corp.late");

  // A catalogue without it: the package is searched again, and the key
  // search does not follow the new list meanwhile.
  SetCatalogue(R"([{"identifier":"com.corp.notes2","appName":"Team Notes","isSync":true}])");
  // "Team Notes" would match the typed "notes", so the old row staying in the table shows that the
  // key search is held back while a package is pending.
  LoadCatalogue();
  EXPECT_EQ(screen_->thirdUrlPath(), "com.corp.late");
  EXPECT_EQ(screen_->searchBar()->text(), "notes");
  EXPECT_EQ(Rows(), Names{"com.corp.notes"});

  // A pull elsewhere brings it: found, installed, shown.
  SetCatalogue(R"([{"identifier":"com.corp.late","appName":"Late Notes","isSync":true,"state":"caninstall",)"
               R"("plist":"https://x/late.plist","isMDMInstall":true}])");
  // Set before the load, since the load itself runs the pending search and asks for the install.
  AcceptInstall("com.corp.late");
  LoadCatalogue();
  EXPECT_FALSE(screen_->thirdUrlPath().has_value());
  EXPECT_EQ(screen_->searchBar()->text(), "Late Notes");
  EXPECT_EQ(Rows(), Names{"com.corp.late"});
  EXPECT_EQ(screen_->searchLoadView(), nullptr);
  // The whole list of requests is compared, so this also shows that com.corp.other, handed over in
  // between, never led to an install.
  EXPECT_TRUE(Until([] { return InstallsAsked() == Names{"com.corp.late"}; }));
  ASSERT_TRUE(Answered());
}

TEST_F(PhoneSearch, TheSiblingMailAppIsFoundUnderTheConfiguredUrlIdentifier) {
  struct Case {
    const char* name;
    std::string config;
    bool found;
  } cases[] = {
      {"identifier set", "<key>PelmoraInfo</key><dict><key>URL identifier</key><string>com.corp.mail</string></dict>",
       true},
      {"identifier empty", "<key>PelmoraInfo</key><dict><key>URL identifier</key><string></string></dict>", false},
      {"identifier missing", "<key>PelmoraInfo</key><dict><key>URL Schemes</key><string>pm</string></dict>", false},
      {"another package", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case brings its own configuration, put in place before the catalogue loads and the
    // screen is made.
    UseConfig(c.config);
    LoadSearchCatalogue();
    gw_->PageRequests(true);
    // Show alone would bring back the screen of the case before, with its text and its pending
    // package.
    Make();
    Show();
    AcceptInstall("com.corp.mail");
    // The mail app is handed over under a fixed package name that the catalogue doesn't list;
    // there it stands as com.corp.mail. The configured identifier is the only link between the
    // two, so without it the package stays pending like an unknown one.
    const std::string package = c.config.empty() ? "com.example.absent" : MAVLEN_MSG_MAIL_BUNDLE;
    screen_->searchAppByPath(package);
    driver_->settle();
    if (c.found) {
      EXPECT_FALSE(screen_->thirdUrlPath().has_value());
      EXPECT_EQ(screen_->searchBar()->text(), "Pelmora MAIL");
      EXPECT_EQ(Rows(), Names{"com.corp.mail"});
      EXPECT_TRUE(Until([] { return InstallsAsked() == Names{"com.corp.mail"}; }));
    } else {
      EXPECT_EQ(screen_->thirdUrlPath(), package);
      EXPECT_TRUE(Rows().empty());
      EXPECT_TRUE(HintShows());
    }
    ASSERT_TRUE(Answered());
    // Lets the hint run out, so that it can't be mistaken for the next case's, and gives a wrong
    // install request time to appear before the count.
    driver_->advance(AppSearchModel::kHintSeconds);
    driver_->settle();
    // The count is per case: one request in the first, none in the others, although an install
    // would have been accepted in each of them.
    EXPECT_TRUE(InstallsAsked().size() == (c.found ? 1u : 0u));
  }
}

// The one delayed re-fetch is once per process: this suite runs in its own
// (CTest starts one process per suite), and its one case sees the flag as
// the process starts.
class PhoneSearchReFetch : public PhoneSearch {};

TEST_F(PhoneSearchReFetch, AnEmptyCatalogueIsFetchedOnce4SecondsLaterAndTheAppInstalled) {
  // The counter is global to the process. Had another test already used up the re-fetch, the wait
  // below would fail for a misleading reason, so the test stops here instead.
  ASSERT_EQ(AppStoreManagerReSearch, 0) << "a process of its own";
  SetCatalogue(kSearchCatalogue);
  // Nothing has been loaded yet, so there is no list at all. The second half of the test covers
  // the other kind of empty, a list that is there but has no entries.
  ASSERT_EQ(Manager().buffe(), nullptr);
  Show();
  ASSERT_TRUE(Answered());
  // Taken once the requests made by showing the screen are answered, so that only the delayed
  // fetch can raise the count.
  const size_t before = ListRequests();
  AcceptInstall("com.corp.notes");
  screen_->searchAppByPath("com.corp.notes");
  EXPECT_EQ(AppStoreManagerReSearch, 1);
  // 3.9 seconds stay just short of the delay, and the 0.2 that follow bring the clock to 4.1, just
  // past it.
  driver_->advance(3.9);
  driver_->settle();
  EXPECT_EQ(ListRequests(), before) << "not before 4 seconds";
  driver_->advance(0.2);
  ASSERT_TRUE(Until([&] { return !screen_->thirdUrlPath().has_value(); })) << "the fetched catalogue searched";
  EXPECT_EQ(ListRequests(), before + 1);
  EXPECT_EQ(screen_->searchBar()->text(), "Notes");
  EXPECT_EQ(Rows(), Names{"com.corp.notes"});
  EXPECT_TRUE(Until([] { return InstallsAsked() == Names{"com.corp.notes"}; }));
  ASSERT_TRUE(Answered());

  // The catalogue empty again: a second hand-over fetches nothing more.
  SetCatalogue("[]");
  LoadCatalogue();
  ASSERT_TRUE(Manager().buffe() && Manager().buffe()->empty());
  const size_t after = ListRequests();
  screen_->searchAppByPath("com.corp.webmail");
  // Well over twice the delay, so a second fetch, if one had been planned, would have gone out by
  // now.
  driver_->advance(10);
  driver_->settle();
  ASSERT_TRUE(Answered());
  EXPECT_EQ(ListRequests(), after);
  EXPECT_EQ(screen_->thirdUrlPath(), "com.corp.webmail");
}

// ---- The tablet ----

class TabletSearch : public SearchWorld {
 protected:
  TabletSearch() : SearchWorld(platform::DeviceProfile::pad()) {}
  // Another controller takes the window first, so the search screen leaves it in the normal way
  // and settles before the fixture lets go of it.
  void TearDown() override {
    window_->setRootViewController(std::make_shared<ui::ViewController>());
    driver_->settle();
    screen_.reset();
    SearchWorld::TearDown();
  }
  // Uses EXPECT because ASSERT can't be used in a function that returns a value; a failure is
  // recorded and the screen is still returned. A screen that already exists is wrapped in a new
  // navigation controller.
  std::shared_ptr<AppSearchViewControllerForIPad> Show() {
    if (!screen_) screen_ = std::make_shared<AppSearchViewControllerForIPad>();
    window_->setRootViewController(std::make_shared<BaseNavigationController>(screen_));
    EXPECT_TRUE(driver_->settle());
    return screen_;
  }
  Names Rows() const {
    // Read from the list behind the table, not from its cells as on the phone. No list yet counts
    // as no rows.
    const auto& data = screen_->appTableViewCtl()->appListData();
    return data ? IdsOf(*data) : Names{};
  }
  bool KeyboardShows() const { return screen_->searchBar()->searchField()->isFirstResponder(); }
  static Query Field() { return Query::id("SearchBar.field"); }
  // The result list (the detail pane is a table too).
  Query Results() const {
    // The name is set on the table each time it is looked for, so the query also holds after a
    // test has built a new screen.
    screen_->appTableViewCtl()->tableView()->setIdentifier("search.results");
    return Query::id("search.results");
  }
  // The interface turned, under a screen that turns.
  void TurnTo(ui::InterfaceOrientation to) {
    // Has to run before Show: the width of the list pane depends on the orientation in which the
    // screen is built.
    window_->setRootViewController(std::make_shared<BaseNavigationController>(std::make_shared<BaseViewController>()));
    ASSERT_TRUE(driver_->settle());
    if (ui::StatusBar::orientation() != to) {
      ASSERT_TRUE(driver_->rotate(to, false));
    }
  }

  std::shared_ptr<AppSearchViewControllerForIPad> screen_;
};

TEST_F(TabletSearch, ATappedResultFillsTheDetailPaneAndCancelEmptiesBoth) {
  LoadSearchCatalogue();
  Show();
  EXPECT_EQ(screen_->searchBar()->placeholder(), L("APPSTORE_SEARCH"));
  EXPECT_EQ(screen_->appTableViewCtl()->refreshView(), nullptr) << "no pull-to-refresh";
  EXPECT_TRUE(screen_->detailCtl()->hideOperatorButton);

  ASSERT_TRUE(driver_->type(Field(), "Mail"));
  EXPECT_TRUE(screen_->searchBar()->showsCancelButton());
  EXPECT_EQ(Rows(), (Names{"com.corp.webmail", "com.corp.merge", "com.corp.mail"}));
  // Both sides point to the same list: the screen searches the one the manager holds, not a copy
  // of it.
  EXPECT_EQ(screen_->searchedList(), Manager().buffe());
  ASSERT_TRUE(driver_->drag(Results(), {0, -30}));
  EXPECT_FALSE(KeyboardShows());

  ASSERT_TRUE(driver_->selectRow(Results(), 0, 2));
  driver_->settle();
  EXPECT_EQ(screen_->detailCtl()->model(), Record("com.corp.mail"));
  EXPECT_EQ(screen_->appTableViewCtl()->tableView()->indexPathForSelectedRow(), (ui::IndexPath{0, 2}))
      << "stays selected";

  // Deleting by hand keeps the pane; cancel empties it.
  ASSERT_TRUE(driver_->tap(Field()));
  // The four characters of "Mail", which leaves the key empty without going through the cancel
  // button.
  ASSERT_TRUE(driver_->deleteBackward(4));
  EXPECT_TRUE(Rows().empty());
  EXPECT_EQ(screen_->detailCtl()->model(), Record("com.corp.mail"));
  // Fills the list again, so that cancel has both rows and a detail to clear.
  ASSERT_TRUE(driver_->type(Field(), "notes"));
  ASSERT_EQ(Rows(), Names{"com.corp.notes"});
  ASSERT_TRUE(driver_->tap(Query::id("SearchBar.cancel")));
  driver_->settle();
  EXPECT_TRUE(Rows().empty());
  EXPECT_EQ(screen_->detailCtl()->model(), nullptr);
  EXPECT_EQ(screen_->searchBar()->text(), "");
  EXPECT_FALSE(screen_->searchBar()->showsCancelButton());
  EXPECT_FALSE(KeyboardShows());
  ASSERT_TRUE(Answered());
}

TEST_F(TabletSearch, TheListPaneIs400PointsInLandscape300InPortraitAndRotationStretchesBoth) {
  struct Case {
    ui::InterfaceOrientation built;
    ui::InterfaceOrientation turned;
    double list;
  } cases[] = {{ui::InterfaceOrientation::kLandscapeLeft, ui::InterfaceOrientation::kPortrait, 400},
               {ui::InterfaceOrientation::kPortrait, ui::InterfaceOrientation::kLandscapeRight, 300}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    TurnTo(c.built);
    // Drops the screen of the first case so that Show builds a new one; a reused screen would keep
    // the panes it got in the other orientation.
    screen_.reset();
    Show();
    const double width = screen_->view()->bounds().width();
    const auto list = screen_->appTableViewCtl()->view()->frame();
    const auto detail = screen_->detailCtl()->view()->frame();
    EXPECT_EQ(list.minX(), 0);
    EXPECT_EQ(list.minY(), 44);
    EXPECT_EQ(list.width(), c.list);
    EXPECT_EQ(detail.minX(), c.list);
    // The detail takes what the list leaves: in a view 1024 points wide with a 400 point list,
    // 624.
    EXPECT_EQ(detail.width(), width - c.list);
    EXPECT_EQ(screen_->searchBar()->frame().width(), width);

    ASSERT_TRUE(driver_->rotate(c.turned, false));
    driver_->settle();
    const double turnedWidth = screen_->view()->bounds().width();
    // Negative when turning from landscape to portrait, positive the other way, so it is only
    // checked for not being zero. A zero would mean the view never changed width and the checks
    // below tested nothing.
    const double grown = turnedWidth - width;
    EXPECT_NE(grown, 0);
    EXPECT_EQ(screen_->searchBar()->frame().width(), turnedWidth);
    const auto list2 = screen_->appTableViewCtl()->view()->frame();
    const auto detail2 = screen_->detailCtl()->view()->frame();
    // Taken as an absolute difference because the list shrinks in the first case and grows in the
    // second.
    EXPECT_GT(std::abs(list2.width() - c.list), 0) << "the list stretches";
    // Half a point of play allows for rounding when the change in width is shared between the
    // panes.
    EXPECT_NEAR(list2.width() + detail2.width(), turnedWidth, 0.5) << "both panes fill the width";
    EXPECT_NEAR(detail2.minX(), list2.width(), 0.5);
  }
}

TEST_F(TabletSearch, APackageHandedOverIsShownInstalledAndTheHintCloses) {
  LoadSearchCatalogue();
  screen_ = std::make_shared<AppSearchViewControllerForIPad>();
  // Handed over before the view exists, so the package has to wait in the screen until Show loads
  // it.
  screen_->searchAppByPath("com.corp.merge");
  driver_->settle();
  EXPECT_FALSE(HintShows()) << "the tablet shows its hint once its view is there";
  EXPECT_EQ(screen_->thirdUrlPath(), "com.corp.merge");
  // Needed before Show, which starts the search and the install at once.
  AcceptInstall("com.corp.merge");
  Show();
  EXPECT_EQ(screen_->searchBar()->text(), "Mail Merge");
  EXPECT_EQ(Rows(), Names{"com.corp.merge"});
  EXPECT_TRUE(screen_->searchBar()->showsCancelButton()) << "focused, then left";
  EXPECT_FALSE(KeyboardShows());
  EXPECT_FALSE(screen_->thirdUrlPath().has_value());
  EXPECT_EQ(screen_->searchLoadView(), nullptr);
  EXPECT_TRUE(Until([] { return InstallsAsked() == Names{"com.corp.merge"}; }));
  ASSERT_TRUE(Answered());
}

// ---- Looks ----

TEST_F(PhoneSearch, LooksWithAndWithoutResults) {
  // Chosen before the screen is built, since the labels are laid out with the measurer that is set
  // at that time.
  ui::render::usePangoMeasurer();
  LoadSearchCatalogue();
  Show();
  // No name in the catalogue holds "zzz", so the picture for no results is what gets drawn.
  ASSERT_TRUE(driver_->type(Field(), "zzz"));
  ASSERT_TRUE(driver_->pressReturn());
  driver_->settle();
  EXPECT_TRUE(MatchesUncutGolden(*navigation_->view(), "search-phone-empty"));
  ASSERT_TRUE(driver_->tap(Field()));
  ASSERT_TRUE(driver_->deleteBackward(3));
  ASSERT_TRUE(driver_->type(Field(), "mail"));
  ASSERT_TRUE(driver_->pressReturn());
  // Icons arrive after the rows do; a picture taken earlier would depend on how many had been
  // loaded by then.
  ASSERT_TRUE(Until([&] { return RowsShowIcons(*screen_->disTableView()); })) << "every row's icon";
  driver_->settle();
  EXPECT_TRUE(MatchesUncutGolden(*navigation_->view(), "search-phone-results"));
  ASSERT_TRUE(Answered());
}

TEST_F(TabletSearch, LooksWithResultsInLandscape) {
  ui::render::usePangoMeasurer();
  LoadSearchCatalogue();
  // The turn comes first so that the screen is built with the 400 point list pane of landscape.
  TurnTo(ui::InterfaceOrientation::kLandscapeLeft);
  Show();
  ASSERT_TRUE(driver_->type(Field(), "mail"));
  ASSERT_TRUE(driver_->pressReturn());
  // Selecting the first row fills the detail pane, so the picture covers both halves of the
  // screen.
  ASSERT_TRUE(driver_->selectRow(Results(), 0, 0));
  driver_->settle();
  ASSERT_TRUE(Answered());
  // The rows' and the pane's icons are read on the background queue.
  ASSERT_TRUE(Until([&] {
    const auto head = std::dynamic_pointer_cast<CommentaryHeadCell>(
        screen_->detailCtl()->commentaryTableView()->cellForRowAtIndexPath({0, 0}));
    // The cell may be absent or of another type at first, which makes the cast null; the wait then
    // simply tries again until the head cell has its image.
    return head && head->appIconImgV()->image() && RowsShowIcons(*screen_->appTableViewCtl()->tableView());
  })) << "every row's icon and the pane's";
  driver_->settle();
  // Texts cut short while the screen was being built are reported here one by one, with their
  // view, apart from the comparison of the picture.
  for (const auto& t : ui::render::takeTruncations()) ADD_FAILURE() << "before the look: " << t.view << " " << t.text;
  EXPECT_TRUE(MatchesUncutGolden(*window_->rootViewController()->view(), "search-tablet-landscape"));
}

}  // namespace
}  // namespace orv::app::store_test
