// The store's installed and update tabs and the tablet's split pages over
// the real manager, engine and the gateway's store pages, through the
// driver: the held installed list shown or asked for once, rows following
// the manager's notices and skipping equal lists, an uninstalled app's row
// leaving with the manager's new list, the update list re-read on every
// catalogue, its rows leaving on a worked update, taps pushing the detail on
// a phone and filling the pane on a tablet, the split widths fixed at load,
// and the looks.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/kit/base_navigation_controller.h"
#include "app/kit/base_screens.h"
#include "app/store/app_installed_view_controller.h"
#include "app/store/app_installed_view_controller_ipad.h"
#include "app/store/app_list_view_controller.h"
#include "app/store/app_store_commentary_view_controller.h"
#include "app/store/app_type_view_controller.h"
#include "app/store/app_update_view_controller.h"
#include "app/store/commentary_head_cell.h"
#include "app/store/store_split_page.h"
#include "app/store/support/store_screens.h"
#include "platform/json.h"
#include "platform/ui/render/renderer.h"
#include "platform/ui/window.h"
#include "support/uncut_golden.h"

namespace orv::app::store_test {
namespace {

// The engine marks the apps whose scheme opens "installed": com.a, com.u,
// com.w and the unsynchronised com.old; com.b has no scheme and com.n is
// only installable.
constexpr const char* kListsCatalogue =
    R"([{"identifier":"com.a","appName":"Atlas","appType":"office","isSync":true,"cfbundleurlschemes":"a1",)"
    R"("plist":"https://x/a.plist","appVersion":"2.0","appSize":4194304,"isMDMInstall":true},)"
    R"({"identifier":"com.b","appName":"Board","appType":"office","isSync":true,"plist":"https://x/b.plist",)"
    R"("appVersion":"1.0","appSize":1048576,"isMDMInstall":true},)"
    R"({"identifier":"com.u","appName":"Umbrella","appType":"tools","isSync":true,"cfbundleurlschemes":"u1",)"
    R"("plist":"https://x/u.plist","appVersion":"3.1","appSize":8388608,"isMDMInstall":true},)"
    R"({"identifier":"com.w","appName":"Weather","appType":"tools","isSync":true,"cfbundleurlschemes":"w1",)"
    R"("plist":"https://x/w.plist","appVersion":"5.0","appSize":2097152,"isMDMInstall":true},)"
    R"({"identifier":"com.old","appName":"Old","appType":"tools","isSync":false,"cfbundleurlschemes":"o1",)"
    R"("plist":"https://x/o.plist","appVersion":"1.0","isMDMInstall":true},)"
    R"({"identifier":"com.n","appName":"Notes","appType":"office","isSync":true,"plist":"https://x/n.plist",)"
    R"("appVersion":"1.0","appSize":3355443,"isMDMInstall":true}])";

// The engine's installed-list reply naming these apps.
Value InstalledReply(const std::vector<std::string>& identifiers) {
  Value::Array items;
  // The package address takes the one character after "com.": "com.a" gives a.plist and "com.old"
  // gives o.plist, matching the catalogue. An identifier shorter than four characters would make
  // substr throw.
  for (const auto& id : identifiers)
    items.push_back(Value::dict({{"identifier", id}, {"packageURL", "https://x/" + id.substr(4, 1) + ".plist"}}));
  // No identifiers still give a reply of the same shape, with an empty items array; the empty
  // looks rely on that.
  return Value::dict({{"ret", "1"}, {"outputdata", Value::dict({{"items", Value(std::move(items))}})}});
}

// LoadLists fills the manager, EngineInstalled replaces its installed list, and Show puts a screen
// into a tab bar on the navigation stack. Rows, Title and Pushed then read what the screen made of
// it.
class ListsWorld : public NavigationWorld {
 protected:
  using NavigationWorld::NavigationWorld;

  void TearDown() override {
    // The tab bar holds the screen under test. As a member it would outlive TearDown, so it is let
    // go before the world is taken down.
    tabs_.reset();
    NavigationWorld::TearDown();
  }
  // The catalogue loaded with updates waiting for com.u (handed over
  // before the load, as the app-store page request does), com.w and the
  // unsynchronised com.old (handed over after it, each posting the list).
  void LoadLists() {
    // The identifier follows from the scheme's first letter, "u1" to "com.u", except for "o1",
    // whose app is com.old.
    for (const char* scheme : {"a1", "u1", "w1", "o1"})
      InstallApp(scheme[0] == 'o' ? "com.old" : std::string("com.") + scheme[0], scheme);
    for (const char* url : {"https://x/a.plist", "https://x/b.plist", "https://x/u.plist", "https://x/w.plist"})
      ServeDetail(url, {});
    SetCatalogue(kListsCatalogue);
    // False does not mean that the name is lost: com.u stands at "update" once the catalogue is
    // in, as asserted below.
    EXPECT_FALSE(Manager().addPackageNameForUpdate(Value("com.u"), true)) << "no catalogue yet";
    LoadCatalogue();
    // The load's own installed-list request is answered here, before a test makes its list with
    // EngineInstalled; a late answer could replace that list. A failed ASSERT leaves this method
    // but not the calling test.
    ASSERT_TRUE(Answered()) << "the installed list the load asks for";
    ASSERT_EQ(Record("com.u")->state(), Value("update"));
    ASSERT_TRUE(Manager().addPackageNameForUpdate(Value("com.w"), true));
    ASSERT_TRUE(Manager().addPackageNameForUpdate(Value("com.old"), true));
    // com.b has no scheme to probe: the device's own list names it.
    Record("com.b")->setState(Value("installed"));
  }
  // The detail pane or page shows its record's details.
  static bool DetailsShown(const AppStoreCommentaryViewController& detail) {
    return Until([&] {
      // The catalogue carries no description, so one on the model means that the details have
      // arrived.
      if (!detail.model() || detail.model()->appDescription().isNull() || detail.emptyView()) return false;
      // Layout is forced on every try, so that the cells are made before they are counted.
      detail.commentaryTableView()->layoutIfNeeded();
      return !detail.commentaryTableView()->visibleCells().empty();
    });
  }
  // The manager's installed list made from the engine's reply (posted).
  static void EngineInstalled(const std::vector<std::string>& identifiers) {
    // The reply goes straight into the manager with no request made, so fetch counters do not
    // move. Tests read the rows right after this call without pumping, and so rely on the notice
    // being handled within it.
    Manager().installedReply(InstalledReply(identifiers), nullptr);
  }
  // `screen` as the app shop's tab inside the navigation, as the shell
  // shows it.
  void Show(const std::shared_ptr<ui::ViewController>& screen) {
    // A new tab bar for every screen, so a second Show in one test starts from a stack without
    // earlier pages.
    tabs_ = std::make_shared<BaseTabBarController>();
    tabs_->setViewControllers({screen});
    ShowStack(tabs_);
  }
  // The identifiers of a table's rows, in order.
  static std::vector<std::string> Rows(AppTableViewController& table) { return AppRows(*table.tableView()); }
  // The tab bar, not the screen, sits on the navigation stack, so the title is read from the tab
  // bar's item.
  std::string Title() const { return tabs_->navigationItem().title(); }
  // The detail page the phone pushed (null: none).
  std::shared_ptr<AppStoreCommentaryViewController> Pushed() const {
    // The tab bar and one pushed page make two. Another depth, or a top page of another class,
    // gives null.
    if (navigation_->viewControllers().size() != 2) return nullptr;
    return std::dynamic_pointer_cast<AppStoreCommentaryViewController>(navigation_->viewControllers().back());
  }
  // The table shows rows, each with the bundle's icon.
  static bool ShowsBundleIcons(const ui::TableView& table) {
    // The second condition refuses a table without cells, so a wait on this cannot end before
    // there are rows to look at.
    return RowsShowIcons(table, "Icon@2x.png") && !table.visibleCells().empty();
  }

  // Null until Show has run; Title and the split pages' TableQuery dereference it unchecked.
  std::shared_ptr<BaseTabBarController> tabs_;
};

class Lists : public ListsWorld, public testing::WithParamInterface<ScreenDevice> {
 protected:
  Lists() : ListsWorld(GetParam().profile) {}
};

// ---- Installed ----

TEST_P(Lists, AHeldInstalledListEvenEmptyIsShownWithoutAFetch) {
  LoadLists();
  // A null buffer means that no list was received, an empty one that the engine named no app. The
  // screen fetches only in the first case, and the next test covers that.
  ASSERT_NE(Manager().installedBuffer(), nullptr);
  ASSERT_TRUE(Manager().installedBuffer()->empty()) << "the engine knows no installed app";
  // Made after LoadLists, so the fetch belonging to the load is not counted.
  CountedMdmRequest fetches("mdm_alreadyInstalled");
  auto screen = std::make_shared<AppInstalledViewController>();
  Show(screen);
  // Waits before counting, so that a stray fetch would have had time to show up.
  ASSERT_TRUE(Answered());
  EXPECT_EQ(fetches.calls(), 0);
  auto table = screen->tableViewCtl();
  ASSERT_TRUE(table);
  // The optional tells a table that was handed an empty list from one that was handed none.
  ASSERT_TRUE(table->appListData().has_value());
  EXPECT_TRUE(table->appListData()->empty());
  EXPECT_FALSE(table->nodataImageView()->isHidden());
  // The installed tab is the mirror of the update tab: its rows can uninstall and it does not
  // remove a row by itself, while the update table has both flags the other way round.
  EXPECT_TRUE(table->canUnInstall);
  EXPECT_FALSE(table->removeCellWhenInstallOrUnInstallFinished);
  EXPECT_EQ(table->tagName, "");
  EXPECT_EQ(table->alertTextWhenEmpty, L("APPSTORE_NO_INSTALLED_FOUND"));
  EXPECT_EQ(table->view()->frame(), screen->view()->bounds());

  // A held list with rows.
  EngineInstalled({"com.b", "com.a", "com.u"});
  auto again = std::make_shared<AppInstalledViewController>();
  Show(again);
  // The rows keep the order of the reply: com.b comes first here, though com.a leads the
  // catalogue.
  EXPECT_EQ(Rows(*again->tableViewCtl()), (std::vector<std::string>{"com.b", "com.a", "com.u"}));
  EXPECT_EQ(fetches.calls(), 0);
}

TEST_P(Lists, WithoutAnInstalledListOneFetchThenRowsFollowTheNoticesAndEqualListsAreNotReloaded) {
  // LoadLists would fetch a list of its own, so this test starts without it and calls it after the
  // count is checked.
  ASSERT_EQ(Manager().installedBuffer(), nullptr);
  CountedMdmRequest fetches("mdm_alreadyInstalled");
  auto screen = std::make_shared<AppInstalledViewController>();
  Show(screen);
  ASSERT_TRUE(Answered());
  // Settled once more after the answer, so that a second fetch set off by the first reply would be
  // counted too.
  ASSERT_TRUE(driver_->settle());
  EXPECT_EQ(fetches.calls(), 1) << "exactly one fetch";
  auto table = screen->tableViewCtl();
  EXPECT_TRUE(Rows(*table).empty()) << "the engine's empty answer";

  LoadLists();
  EngineInstalled({"com.a", "com.b", "com.u"});
  EXPECT_EQ(Rows(*table), (std::vector<std::string>{"com.a", "com.b", "com.u"}));
  EXPECT_EQ(screen->appListData().size(), 3u);
  // Taken after the rows are in, so a later difference can come only from the equal list that
  // follows.
  const size_t reloads = table->listReloads();
  // New records with the same display fields: no reload.
  EngineInstalled({"com.a", "com.b", "com.u"});
  EXPECT_EQ(table->listReloads(), reloads);
  EXPECT_EQ(Rows(*table), (std::vector<std::string>{"com.a", "com.b", "com.u"}));
  // Every row offers uninstall.
  for (long r = 0; r < 3; ++r) {
    auto cell = std::dynamic_pointer_cast<AppListCell>(table->tableView()->cellForRowAtIndexPath({0, r}));
    ASSERT_TRUE(cell);
    EXPECT_TRUE(cell->canUnInstall) << r;
  }
}

TEST_P(Lists, AnUninstalledAppsRowStaysUntilTheManagersNewList) {
  LoadLists();
  EngineInstalled({"com.a", "com.b"});
  auto screen = std::make_shared<AppInstalledViewController>();
  Show(screen);
  auto table = screen->tableViewCtl();
  ASSERT_EQ(Rows(*table), (std::vector<std::string>{"com.a", "com.b"}));
  bool answered = false;
  // The first record is com.a. The engine's answer leaves the list alone; the notice handed to the
  // store port below makes the manager build a list without com.a, and the table follows that.
  Manager().uninstall(screen->appListData()[0], [&](const Value&) { answered = true; });
  ASSERT_TRUE(Until([&] { return answered; })) << "the engine's answer";
  EXPECT_TRUE(Until([] { return InstallsAsked("uninstallapp") == std::vector<std::string>{"com.a"}; }));
  EXPECT_EQ(Rows(*table), (std::vector<std::string>{"com.a", "com.b"})) << "the table removes nothing itself";
  // The engine's uninstall notice, handed over as the notice manager does.
  shell::ports::appStore()->onUninstallByPackageName("com.a");
  EXPECT_EQ(Rows(*table), std::vector<std::string>{"com.b"});
}

TEST_P(Lists, TheInstalledTitleIsSetOnEveryAppearance) {
  LoadLists();
  EngineInstalled({"com.a", "com.b"});
  auto screen = std::make_shared<AppInstalledViewController>();
  Show(screen);
  EXPECT_EQ(Title(), L("APPSTORE_INSTALLED"));
  if (GetParam().profile.idiom == platform::Idiom::kPad) return;  // nothing is pushed there
  ASSERT_TRUE(driver_->selectRow(Query::kind<ui::TableView>(), 0, 1));
  ASSERT_TRUE(driver_->settle());
  ASSERT_TRUE(Pushed());
  // Another title is written over the tab bar's item while the detail is on top. Without it the
  // title from the first appearance would still be there and the last check would prove nothing.
  tabs_->navigationItem().setTitle("elsewhere");
  navigation_->popViewControllerAnimated(true);
  ASSERT_TRUE(driver_->settle());
  ASSERT_TRUE(Answered());
  EXPECT_EQ(Title(), L("APPSTORE_INSTALLED")) << "on the way back";
}

// Both lists: a phone pushes the tapped app's detail page; a tablet hands
// it to its host, or does nothing but select without one.
TEST_P(Lists, ATapPushesTheDetailOnAPhoneAndGoesToTheTabletHost) {
  const bool pad = GetParam().profile.idiom == platform::Idiom::kPad;
  LoadLists();
  EngineInstalled({"com.a", "com.b"});
  struct Case {
    const char* name;
    std::function<std::shared_ptr<ui::ViewController>(std::function<void(const AppListModelPtr&)>)> make;
    // The tap goes to row index 1: the installed list is com.a, com.b and the update list com.u,
    // com.w, so com.b and com.w are expected.
    std::string second;  // the second row's app
  };
  const Case cases[] = {
      {"installed",
       [](auto host) {
         auto s = std::make_shared<AppInstalledViewController>();
         s->didWhenCellClickedForIPad = host;
         return s;
       },
       "com.b"},
      {"update",
       [](auto host) {
         auto s = std::make_shared<AppUpdateViewController>();
         s->didWhenCellClickedForIPad = host;
         return s;
       },
       "com.w"},
  };
  for (const Case& c : cases) {
    for (bool withHost : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (withHost ? " with a host" : " without a host"));
      std::vector<std::string> handed;
      auto host = [&handed](const AppListModelPtr& m) { handed.push_back(appFieldText(m->identifier())); };
      // A null function stands for the missing host. Each run makes a new screen, so neither a
      // selection nor a pushed page carries over.
      Show(c.make(withHost ? std::function<void(const AppListModelPtr&)>(host) : nullptr));
      ASSERT_TRUE(driver_->selectRow(Query::kind<ui::TableView>(), 0, 1));
      ASSERT_TRUE(driver_->settle());
      const auto table = driver_->find(Query::kind<ui::TableView>());
      ASSERT_TRUE(table);
      const auto selected = std::static_pointer_cast<ui::TableView>(table)->indexPathForSelectedRow();
      if (pad) {
        EXPECT_EQ(navigation_->viewControllers().size(), 1u);
        // With a host the tablet hands over exactly one record; without one nothing is heard and
        // just the selection changes.
        EXPECT_EQ(handed, withHost ? std::vector<std::string>{c.second} : std::vector<std::string>{});
        ASSERT_TRUE(selected.has_value()) << "the row stays selected";
        EXPECT_EQ(selected->row, 1);
      } else {
        auto detail = Pushed();
        ASSERT_TRUE(detail);
        EXPECT_EQ(appFieldText(detail->model()->identifier()), c.second);
        // The pushed page keeps its operate button, whereas the detail pane of the split pages
        // hides it.
        EXPECT_FALSE(detail->hideOperatorButton);
        // Checked with a host set as well: the phone pushes the page and does not call the host.
        EXPECT_TRUE(handed.empty());
        EXPECT_TRUE(DetailsShown(*detail));
      }
    }
  }
}

// ---- Update ----

TEST_P(Lists, TheUpdateListWaitsForACatalogueAndLeavesOutUnsynchronisedApps) {
  auto screen = std::make_shared<AppUpdateViewController>();
  Show(screen);
  // No value means that there is no catalogue to read from, which differs from a catalogue without
  // updates. The table shows its empty picture here all the same.
  EXPECT_FALSE(screen->updateListApps().has_value()) << "no catalogue";
  auto table = screen->tableViewCtl();
  EXPECT_TRUE(Rows(*table).empty());
  EXPECT_FALSE(table->nodataImageView()->isHidden());
  EXPECT_EQ(table->alertTextWhenEmpty, L("APPSTORE_NO_UPDATEAPP_FOUND"));
  EXPECT_TRUE(table->removeCellWhenInstallOrUnInstallFinished);
  EXPECT_EQ(table->tagName, "update");
  EXPECT_FALSE(table->canUnInstall);
  EXPECT_EQ(Title(), L("APPSTORE_UPDATE"));

  // A load elsewhere (a pull on another tab) fills it.
  LoadLists();
  // The rows follow the catalogue's order, and they are read without pumping, as the load's
  // notices have already reached the shown screen.
  EXPECT_EQ(Rows(*table), (std::vector<std::string>{"com.u", "com.w"})) << "com.old is not synchronised";
  EXPECT_TRUE(table->nodataImageView()->isHidden());
  const size_t reloads = table->listReloads();
  // The same catalogue again: the notice comes, the table does not reload.
  Hear(kAppStoreUpdateAppListNotification);
  // Listening began after the first load, so the one post counted belongs to this load. The
  // unchanged reload count then shows that the table heard of the list and found it equal.
  LoadCatalogue();
  ASSERT_TRUE(Answered());
  EXPECT_EQ(Posts(kAppStoreUpdateAppListNotification), 1u);
  EXPECT_EQ(table->listReloads(), reloads);
}

TEST_P(Lists, AWorkedUpdateRemovesItsRowAtOnceAndEveryResultRecounts) {
  Hear(kMMReceiveTabMenuNumNotificaton);
  LoadLists();
  auto screen = std::make_shared<AppUpdateViewController>();
  Show(screen);
  auto table = screen->tableViewCtl();
  ASSERT_EQ(Rows(*table), (std::vector<std::string>{"com.u", "com.w"}));
  // The order matters: the failed update runs first and leaves both rows, because the worked one
  // takes com.u away for the rest of the test.
  const struct {
    const char* what;
    const char* id;
    int code;
    std::vector<std::string> rows;
  } cases[] = {
      {"a failed update", "com.u", 5, {"com.u", "com.w"}},
      {"a worked update", "com.u", 4, {"com.w"}},
  };
  // The recounts are counted on the background queue: the load's own ones
  // are in before the cases begin, and each case's is in before it counts.
  driver_->advance(0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Posts of the load or of the earlier case are dropped, so the count of one below is this
    // case's own.
    posts_.clear();
    Manager().setAppInstallStateByIdentifier(Value(c.id), Value(), c.code);
    // Read before the driver advances: the row goes within the call itself, while the badge
    // recount needs the queues to run.
    EXPECT_EQ(Rows(*table), c.rows);
    driver_->advance(0);
    EXPECT_EQ(Posts(kMMReceiveTabMenuNumNotificaton), 1u) << "the badge recount";
  }
}

INSTANTIATE_TEST_SUITE_P(Devices, Lists, testing::Values(kPhoneScreen, kTabletScreen),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The tablet's split pages ----

struct Split {
  // Also the test's suffix and the start of the golden's file name, so it must stay unique, be
  // made of letters and digits, and change together with the pictures.
  const char* name;
  std::function<std::shared_ptr<StoreSplitPage>()> make;
  const char* title;
};
// GoogleTest prints the parameter with this when a test fails; without it the struct would appear
// as raw bytes.
std::ostream& operator<<(std::ostream& os, const Split& s) { return os << s.name; }

const Split kSplits[] = {
    {"update", [] { return std::make_shared<AppUpdateViewControllerForIPad>(); }, "APPSTORE_UPDATE"},
    {"installed", [] { return std::make_shared<AppInstalledViewControllerForIPad>(); }, "APPSTORE_INSTALLED"},
    {"categories", [] { return std::make_shared<AppTypeViewController>(); }, "APPSTORE_CATEGORIES"},
};

class SplitPages : public ListsWorld, public testing::WithParamInterface<Split> {
 protected:
  SplitPages() : ListsWorld(platform::DeviceProfile::pad()) {}

  // The page shown after the catalogue, the installed list and the
  // categories were loaded, in `orientation`.
  std::shared_ptr<StoreSplitPage> ShowPage(ui::InterfaceOrientation orientation) {
    // The loops call ShowPage several times in one test, but the data is loaded once: a second
    // LoadLists would fail its own check that there is no catalogue yet.
    if (!loaded_) {
      loaded_ = true;
      LoadLists();
      if (bundleIcons_) BundleIcons();
      EngineInstalled({"com.a", "com.b", "com.u"});
      StoreCommand(R"("types":["office","tools"])");
      Manager().getAppTypeListAndCallBack(nullptr);
      EXPECT_TRUE(Answered());
    }
    // A page fixes its widths when it loads. The device is therefore turned first, under a plain
    // page, and the page under test is made afterwards in the wanted orientation.
    if (ui::StatusBar::orientation() != orientation) {
      window_->setRootViewController(std::make_shared<BaseViewController>());
      EXPECT_TRUE(driver_->settle());
      EXPECT_TRUE(driver_->rotate(orientation, false));
    }
    auto page = GetParam().make();
    Show(page);
    // EXPECT and not ASSERT, because a method that returns a value cannot use ASSERT; callers
    // check HasFatalFailure for what LoadLists asserted.
    EXPECT_TRUE(Until([&] { return ListTable() != nullptr; })) << "the list's table";
    return page;
  }
  std::shared_ptr<ui::TableView> ListTable() {
    return std::static_pointer_cast<ui::TableView>(driver_->find(TableQuery()));
  }
  Query TableQuery() {
    // The search is kept to the list pane, since the detail pane has a table too. The page is
    // looked up anew on every call, so the query follows the page shown last.
    auto page = std::static_pointer_cast<StoreSplitPage>(tabs_->viewControllers().front());
    return Query::kind<ui::TableView>().within(page->listScreen()->view());
  }
  // The first and second rows' apps of the list shown.
  std::vector<std::string> FirstRows() {
    auto table = ListTable();
    std::vector<std::string> out;
    if (!table) return out;
    table->layoutIfNeeded();
    // A list with fewer than two rows gives a shorter result. A row without a cell or model gives
    // "?", which keeps the positions right and matches no identifier.
    for (long r = 0; r < std::min<long>(2, table->numberOfRowsInSection(0)); ++r) {
      auto cell = std::dynamic_pointer_cast<AppListCell>(table->cellForRowAtIndexPath({0, r}));
      out.push_back(cell && cell->model() ? appFieldText(cell->model()->identifier()) : "?");
    }
    return out;
  }

  bool loaded_ = false;
  bool bundleIcons_ = false;  // the rows' icons from the bundle (the looks)
};

TEST_P(SplitPages, TheListPaneIs400PointsInLandscapeAnd300InPortraitAndBothStretchOnRotation) {
  // The second case ends in portrait, so the third finds the device already turned and ShowPage
  // skips the rotation.
  const struct {
    ui::InterfaceOrientation at;
    double width;
    ui::InterfaceOrientation then;
  } cases[] = {{ui::InterfaceOrientation::kLandscapeLeft, 400, ui::InterfaceOrientation::kPortrait},
               {ui::InterfaceOrientation::kLandscapeRight, 400, ui::InterfaceOrientation::kPortrait},
               {ui::InterfaceOrientation::kPortrait, 300, ui::InterfaceOrientation::kLandscapeLeft}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.at));
    auto page = ShowPage(c.at);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(Title(), L(GetParam().title));
    const ui::Rect bounds = page->view()->bounds();
    EXPECT_EQ(page->showView()->frame(), bounds);
    EXPECT_EQ(page->showView()->backgroundColor(), ui::Color::white());
    EXPECT_EQ(page->listWidth(), c.width);
    const auto list = page->listScreen()->view();
    const auto detail = page->detailScreen()->view();
    EXPECT_EQ(list->frame(), ui::Rect(0, 0, c.width, bounds.height()));
    // The detail takes what the list leaves: on a page 1024 points wide, a list of 400 leaves 624,
    // starting at x = 400.
    EXPECT_EQ(detail->frame(), ui::Rect(c.width, 0, bounds.width() - c.width, bounds.height()));
    EXPECT_EQ(list->superview(), page->showView().get());
    EXPECT_EQ(detail->superview(), page->showView().get());
    // The line lies inside the detail pane at its left edge, so it moves with the pane when the
    // border between the two shifts.
    EXPECT_EQ(page->separator()->superview(), detail.get());
    EXPECT_EQ(page->separator()->frame(), ui::Rect(0, 0, 1, bounds.height()));
    EXPECT_EQ(page->separator()->backgroundColor(), ui::Color::lightGray());
    EXPECT_TRUE(page->detailScreen()->hideOperatorButton);
    EXPECT_EQ(page->childViewControllers(),
              (std::vector<std::shared_ptr<ui::ViewController>>{page->listScreen(), page->detailScreen()}));

    // Rotation: the widths are not computed again; both panes stretch.
    ASSERT_TRUE(driver_->rotate(c.then, false));
    ASSERT_TRUE(driver_->settle());
    const ui::Rect turned = page->view()->bounds();
    // Without a change of width the factor below would be 1, and the stretch checks would pass on
    // a page that never turned.
    ASSERT_NE(turned.width(), bounds.width());
    EXPECT_EQ(page->listWidth(), c.width);
    // Both panes scale by the same factor. A page going from 1024 to 768 points has 0.75: the
    // list's 400 becomes 300 and the detail's 624 becomes 468, together 768 again. listWidth still
    // says 400, and one point of difference is allowed for rounding.
    const double factor = turned.width() / bounds.width();
    EXPECT_NEAR(list->frame().width(), c.width * factor, 1);
    EXPECT_NEAR(detail->frame().width(), (bounds.width() - c.width) * factor, 1);
    EXPECT_NEAR(detail->frame().origin.x, list->frame().width(), 1) << "no gap and no overlap";
    EXPECT_EQ(list->frame().height(), turned.height());
    EXPECT_EQ(page->separator()->frame().height(), turned.height());
    EXPECT_EQ(page->separator()->frame().width(), 1);
  }
}

TEST_P(SplitPages, ATappedRowFillsTheDetailPaneWithoutAPushAndStaysSelected) {
  auto page = ShowPage(ui::InterfaceOrientation::kLandscapeLeft);
  ASSERT_FALSE(HasFatalFailure());
  // Fetched once, before the taps: the same pane must take both apps.
  const auto detail = page->detailScreen();
  EXPECT_EQ(detail->model(), nullptr) << "nothing before the first tap";
  const std::vector<std::string> rows = FirstRows();
  ASSERT_EQ(rows.size(), 2u);
  // The second row first, then the first: the second round proves that the pane replaces an app it
  // already shows and that the selection moves along.
  for (long row : {1L, 0L}) {
    SCOPED_TRACE(row);
    ASSERT_TRUE(driver_->selectRow(TableQuery(), 0, row));
    ASSERT_TRUE(driver_->settle());
    ASSERT_TRUE(detail->model());
    EXPECT_EQ(appFieldText(detail->model()->identifier()), rows[static_cast<size_t>(row)]);
    EXPECT_EQ(navigation_->viewControllers().size(), 1u) << "no push";
    const auto selected = ListTable()->indexPathForSelectedRow();
    ASSERT_TRUE(selected.has_value());
    EXPECT_EQ(selected->row, row);
    EXPECT_TRUE(DetailsShown(*detail));
  }
}

INSTANTIATE_TEST_SUITE_P(Pages, SplitPages, testing::ValuesIn(kSplits),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Looks ----

class ListsLook : public ListsWorld {
 protected:
  ListsLook() : ListsWorld(platform::DeviceProfile::phone()) {}
  void SetUp() override {
    ListsWorld::SetUp();
    // The looks are compared as pictures, so text is measured by Pango here, set after the base
    // has built its world.
    ui::render::usePangoMeasurer();
  }
};

TEST_F(ListsLook, TheInstalledAndUpdateListsOnAPhoneWithRowsAndEmpty) {
  LoadLists();
  BundleIcons();
  const struct {
    const char* name;
    std::function<std::shared_ptr<ui::ViewController>()> make;
  } cases[] = {
      {"installed", [] { return std::make_shared<AppInstalledViewController>(); }},
      {"update", [] { return std::make_shared<AppUpdateViewController>(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Emptying both lists takes two steps: an empty reply for the installed one, and com.u and
    // com.w set to "installed" so that they stop counting as updates. com.old is unsynchronised
    // and stays out anyway.
    EngineInstalled({});
    for (const char* id : {"com.u", "com.w"}) Record(id)->setState(Value("installed"));
    Show(c.make());
    EXPECT_TRUE(MatchesUncutGolden(*navigation_->view(), std::string(c.name) + "-phone-empty"));

    EngineInstalled({"com.a", "com.b", "com.u"});
    // Puts back what the empty look changed, before the screen is made; the update list would
    // otherwise have no rows.
    for (const char* id : {"com.u", "com.w"}) Record(id)->setState(Value("update"));
    Show(c.make());
    const auto table = std::static_pointer_cast<ui::TableView>(driver_->find(Query::kind<ui::TableView>()));
    ASSERT_TRUE(table);
    // Icons arrive after the rows, so the picture waits for them and for the settling that
    // follows.
    ASSERT_TRUE(Until([&] { return ShowsBundleIcons(*table); })) << "every row's icon";
    ASSERT_TRUE(driver_->settle());
    EXPECT_TRUE(MatchesUncutGolden(*navigation_->view(), std::string(c.name) + "-phone-rows"));
  }
}

class SplitLook : public SplitPages {
 protected:
  void SetUp() override {
    SplitPages::SetUp();
    ui::render::usePangoMeasurer();
    // Read by the first ShowPage of a test, when it loads the data, so it has to be set before
    // that.
    bundleIcons_ = true;
  }
};

TEST_P(SplitLook, ThePageWithAnAppShownInLandscapeAndPortrait) {
  for (const auto orientation : {ui::InterfaceOrientation::kLandscapeLeft, ui::InterfaceOrientation::kPortrait}) {
    const bool landscape = ui::isLandscape(orientation);
    SCOPED_TRACE(landscape);
    // The update page has a landscape look only, which makes five pictures over the three pages.
    if (std::string(GetParam().name) == "update" && !landscape) continue;
    auto page = ShowPage(orientation);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(driver_->selectRow(TableQuery(), 0, 0));
    ASSERT_TRUE(driver_->settle());
    const auto detail = page->detailScreen();
    ASSERT_TRUE(DetailsShown(*detail)) << "the details";
    // The head cell is asked for again on each try: until it exists the cast gives null and the
    // wait goes on. The file name is compared so that another picture in its place does not end
    // the wait.
    ASSERT_TRUE(Until([&] {
      auto head =
          std::dynamic_pointer_cast<CommentaryHeadCell>(detail->commentaryTableView()->cellForRowAtIndexPath({0, 0}));
      return head && PictureFile(*head->appIconImgV()) == "Icon@2x.png";
    })) << "the pane's icon";
    const auto table = ListTable();
    ASSERT_TRUE(Until([&] { return ShowsBundleIcons(*table); })) << "every row's icon";
    ASSERT_TRUE(driver_->settle());
    // The name joins page and orientation, for example "installed-split-tablet-portrait". The
    // whole navigation view is compared, with its bar and both panes.
    EXPECT_TRUE(MatchesUncutGolden(*navigation_->view(), std::string(GetParam().name) + "-split-tablet-" +
                                                             (landscape ? "landscape" : "portrait")));
  }
}

INSTANTIATE_TEST_SUITE_P(Pages, SplitLook, testing::ValuesIn(kSplits),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orv::app::store_test
