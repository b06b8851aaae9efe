// The store's shared app table through the driver, over the real store
// manager, engine and the gateway's store pages: a category read again only
// for another path object and after every refresh, the pull that refreshes
// (or does nothing when disabled), a failed refresh's hint, the rows' install
// results on the update list, selection, row heights, the empty picture, and
// the looks of a category and of the empty table.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/kit/hint_view.h"
#include "app/store/app_table_view_controller.h"
#include "app/store/support/store_screens.h"
#include "platform/ui/render/renderer.h"
#include "platform/ui/window.h"
#include "support/uncut_golden.h"

namespace orv::app::store_test {
namespace {

// Two categories: three apps of "office", one of "tools" (sizes in bytes).
constexpr const char* kCategories =
    R"([{"identifier":"com.mail","appName":"Mail","appType":"office","isSync":true,"state":"caninstall",)"
    R"("appVersion":"2.1","appSize":13107200,"isMDMInstall":true},)"
    R"({"identifier":"com.notes","appName":"Notes","appType":"office","isSync":true,"state":"caninstall",)"
    R"("appVersion":"1.0","appSize":3355443,"isMDMInstall":true},)"
    R"({"identifier":"com.calc","appName":"Calculator","appType":"tools","isSync":true,"state":"caninstall",)"
    R"("appVersion":"4.0","appSize":1048576,"isMDMInstall":true},)"
    R"({"identifier":"com.travel","appName":"Travel","appType":"office","isSync":true,"state":"update",)"
    R"("appVersion":"2.3.1","appSize":41943040,"isMDMInstall":true}])";

// One set of expectations per device. The name also becomes the suffix of the test's name and part
// of the golden images' names, so renaming a device means renaming its images.
struct TableDevice {
  const char* name;
  platform::DeviceProfile profile;
  double rowHeight;
  ui::Rect picture;  // the empty-state picture's frame
};
// gtest prints a parameter through this operator when a test fails; without it the struct would be
// shown as raw bytes.
std::ostream& operator<<(std::ostream& os, const TableDevice& d) { return os << d.name; }

// Only the screen differs from the ordinary phone. Rows of 105 are expected here as on the tablet,
// against 82 on the phone, so the row height cannot depend on the idiom alone.
platform::DeviceProfile TallPhone() {
  platform::DeviceProfile p = platform::DeviceProfile::phone();
  p.screenWidth = 414;
  p.screenHeight = 736;
  return p;
}

const TableDevice kTablePhone{"phone", platform::DeviceProfile::phone(), 82, {112.5, 50, 150, 150}};
const TableDevice kTableTallPhone{"tallPhone", TallPhone(), 105, {132, 50, 150, 150}};
// The x of 0 is not an expected position. The picture test replaces x with the centred value
// computed from the view's width and takes only y and the size from here. For the tall phone that
// gives (414 - 150) / 2 = 132, the x written above.
const TableDevice kTableTablet{"tablet", platform::DeviceProfile::pad(), 105, {0, 80, 200, 200}};

class AppTable : public CellWorld, public testing::WithParamInterface<TableDevice> {
 protected:
  AppTable() : CellWorld(GetParam().profile) {}

  void TearDown() override {
    // The fixture's own reference goes first, so this member does not keep the controller alive
    // while the base class takes its world down.
    table_.reset();
    CellWorld::TearDown();
  }
  // A failed ASSERT leaves only this helper, not the test that called it. Waiting for the
  // installed-list request at the end keeps a late answer from arriving in the middle of a test
  // that counts requests or posts.
  void LoadCategories() {
    SetCatalogue(kCategories);
    LoadCatalogue();
    ASSERT_EQ(Manager().buffe()->size(), 4u);
    ASSERT_TRUE(Answered()) << "the installed list the load asks for";
  }
  // A table set up by `configure` before its view loads, shown as the
  // window's root.
  std::shared_ptr<AppTableViewController> Show(
      const std::function<void(AppTableViewController&)>& configure = nullptr) {
    // Options have to be set before the controller becomes the root, because showing it loads the
    // view, and refreshEnable decides at that point whether there is a refresh view. A second call
    // replaces the earlier table, which the install-result test relies on for each of its cases.
    table_ = std::make_shared<AppTableViewController>();
    if (configure) configure(*table_);
    window_->setRootViewController(table_);
    EXPECT_TRUE(driver_->settle());
    return table_;
  }
  // The identifiers of the rows the table shows, in order.
  std::vector<std::string> Rows() const { return AppRows(*table_->tableView()); }
  // True means that the drag was carried out, not that a refresh began: with refreshing disabled
  // the pull still succeeds and no request follows.
  bool Pull() { return driver_->drag(Query::kind<ui::TableView>(), {0, 200}); }
  static size_t TypeRequests() {
    size_t n = 0;
    for (const auto& r : gw_->PageRequests()) n += r.path == kTypePage ? 1 : 0;
    return n;
  }

  std::shared_ptr<AppTableViewController> table_;
};

// ---- The category and its re-reads ----

using CategoryTable = AppTable;

TEST_P(CategoryTable, ThePathIsReadAgainOnlyForAnotherTextObject) {
  LoadCategories();
  auto table = Show();
  const Value office("office");
  table->setTypePath(office);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"com.mail", "com.notes", "com.travel"}));
  ASSERT_EQ(table->listReloads(), 1u);
  const std::string shown = table->oldDataSHA256();

  // A shown field changes in the manager's record: only a re-read sees it.
  Record("com.notes")->setAppName(Value("Notes 2"));
  table->setTypePath(office);
  const Value copy = office;  // the same text object
  table->setTypePath(copy);
  EXPECT_EQ(table->listReloads(), 1u) << "the object held: nothing read";
  EXPECT_EQ(table->oldDataSHA256(), shown);

  // listReloads counts the times the rows were replaced, not the reads. A re-read that finds an
  // equal list leaves the count alone, so without the rename above a second read of "office" could
  // not be seen. With it, the new name changes the list's fingerprint and the count goes from 1 to
  // 2.
  table->setTypePath(Value(std::string("office")));
  EXPECT_EQ(table->listReloads(), 2u) << "another object with the same text is read";
  EXPECT_NE(table->oldDataSHA256(), shown);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"com.mail", "com.notes", "com.travel"}));

  table->setTypePath(Value("tools"));
  EXPECT_EQ(Rows(), std::vector<std::string>{"com.calc"});
}

TEST_P(CategoryTable, APullFetchesTheStoreAndTheCategoryFollowsItsNotification) {
  LoadCategories();
  auto table = Show();
  table->setTypePath(Value("tools"));
  ASSERT_EQ(Rows(), std::vector<std::string>{"com.calc"});
  ASSERT_NE(table->refreshView(), nullptr);
  // The gateway's next list has another tool.
  std::string grown = kCategories;
  // Removing the closing bracket opens the JSON array again so that one more item can be appended;
  // the added text supplies the new bracket.
  grown.pop_back();
  grown += R"(,{"identifier":"com.ruler","appName":"Ruler","appType":"tools","isSync":true}])";
  SetCatalogue(grown);
  // The requests made by the first load are dropped here, so that the counts after the pull cover
  // the pull alone.
  gw_->PageRequests(true);
  Hear(kAppStoreUpdateAppListNotification);

  ASSERT_TRUE(Pull());
  // The path object stays the same throughout, and setting it again would read nothing. The second
  // row can therefore only come from the re-read that follows a refresh.
  ASSERT_TRUE(Until([&] { return Rows().size() == 2; })) << "the category read after the refresh";
  EXPECT_EQ(Rows(), (std::vector<std::string>{"com.calc", "com.ruler"}));
  EXPECT_EQ(Posts(kAppStoreUpdateAppListNotification), 1u);
  EXPECT_EQ(ListRequests(), 1u);
  EXPECT_TRUE(Until([] { return TypeRequests() == 1; })) << "the categories fetched too";
  EXPECT_TRUE(Answered());
  EXPECT_FALSE(table->refreshView()->isRefreshing());
  EXPECT_EQ(HintText(), "") << "a refresh that worked shows nothing";
}

TEST_P(CategoryTable, WithRefreshDisabledBeforeLoadingAPullDoesNothing) {
  LoadCategories();
  auto table = Show([](AppTableViewController& t) { t.refreshEnable = false; });
  table->setTypePath(Value("office"));
  EXPECT_EQ(table->refreshView(), nullptr);
  gw_->PageRequests(true);
  ASSERT_TRUE(Pull());
  driver_->settle();
  // A count of zero proves something only once outstanding requests have been answered, so the
  // test settles and waits before it looks.
  ASSERT_TRUE(Answered());
  EXPECT_EQ(ListRequests(), 0u);
  EXPECT_EQ(TypeRequests(), 0u);
  EXPECT_EQ(Rows().size(), 3u);
}

TEST_P(CategoryTable, AFailedRefreshShowsWhyForTwoSecondsAndKeepsTheRows) {
  LoadCategories();
  auto table = Show();
  table->setTypePath(Value("office"));
  // Both failures share the first half of the hint and differ in the reason: 404 is shown as the
  // user being offline, 500 as a network problem.
  const struct {
    int status;
    const char* reason;
  } cases[] = {{404, "APPSTORE_USER_OFFLINE"}, {500, "APPSTORE_NETWORK_EXCEPTION"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    // For the 404 case the command reads "status":{"getapplist.html":404}, so the app list page
    // alone is made to fail.
    StoreCommand(R"("status":{"getapplist.html":)" + std::to_string(c.status) + "}");
    ASSERT_TRUE(Pull());
    const std::string expected = L("APPSTORE_FAIL_UPDATE_APPLIST") + L(c.reason);
    ASSERT_TRUE(Until([&] { return HintText() == expected; })) << "the hint " << expected;
    EXPECT_FALSE(table->refreshView()->isRefreshing());
    EXPECT_EQ(Rows(), (std::vector<std::string>{"com.mail", "com.notes", "com.travel"}));
    // The driver's clock is moved by hand. After 1.5 seconds the hint must still be up; one more
    // second makes 2.5, past its 2 seconds.
    driver_->advance(1.5);
    driver_->settle();
    EXPECT_EQ(HintText(), expected) << "still up before its 2 seconds";
    driver_->advance(1);
    driver_->settle();
    EXPECT_EQ(HintText(), "") << "gone after them";
    ASSERT_TRUE(Answered());
  }
}

// ---- Rows ----

TEST_P(CategoryTable, RowsTakeTheTablesOptionsAndTheDevicesHeight) {
  LoadCategories();
  // Only the first row's record is marked as managed, so the check of each cell's isManager also
  // shows that the flag comes from the row's own record and not from a setting of the table.
  for (const char* id : {"com.mail", "com.notes", "com.travel"})
    Record(id)->setIsManager(id == std::string("com.mail"));
  auto table = Show([](AppTableViewController& t) { t.canUnInstall = true; });
  table->setTypePath(Value("office"));
  auto view = table->tableView();
  view->layoutIfNeeded();
  ASSERT_EQ(view->numberOfRowsInSection(0), 3);
  for (long r = 0; r < 3; ++r) {
    SCOPED_TRACE(r);
    EXPECT_EQ(view->rectForRowAtIndexPath({0, r}).height(), GetParam().rowHeight);
    auto cell = std::dynamic_pointer_cast<AppListCell>(view->cellForRowAtIndexPath({0, r}));
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->reuseIdentifier(), "AppListCell");
    EXPECT_TRUE(cell->canUnInstall);
    EXPECT_EQ(cell->isManager, r == 0);
    // The cell holds its delegate weakly, so it does not keep the controller alive. The cast to
    // the delegate base comes first because a base class's address may differ from that of the
    // whole object.
    EXPECT_EQ(cell->delegate.lock().get(), static_cast<AppListCellDelegate*>(table.get()));
  }
}

TEST_P(CategoryTable, ATappedRowReachesTheHostAndStaysSelectedOnlyOnATablet) {
  LoadCategories();
  std::vector<std::string> clicked;
  auto table = Show([&](AppTableViewController& t) {
    t.didWhenCellClicked = [&](const AppListModelPtr& m) { clicked.push_back(appFieldText(m->identifier())); };
  });
  table->setTypePath(Value("office"));
  ASSERT_TRUE(driver_->selectRow(Query::kind<ui::TableView>(), 0, 1));
  driver_->settle();
  EXPECT_EQ(clicked, std::vector<std::string>{"com.notes"});
  const auto selected = table->tableView()->indexPathForSelectedRow();
  // The idiom decides, not the screen size: the tall phone shares the tablet's row height but must
  // clear its selection like any other phone.
  if (GetParam().profile.idiom == platform::Idiom::kPad) {
    ASSERT_TRUE(selected.has_value());
    EXPECT_EQ(selected->row, 1);
  } else {
    EXPECT_FALSE(selected.has_value());
  }
}

TEST_P(CategoryTable, TheEmptyPictureShowsUntilAListHasRows) {
  LoadCategories();
  auto table = Show();
  const auto& picture = table->nodataImageView();
  ASSERT_NE(picture, nullptr);
  EXPECT_FALSE(picture->isHidden()) << "no list yet";
  ui::Rect expected = GetParam().picture;
  expected.origin.x = (table->view()->bounds().width() - expected.width()) / 2;
  EXPECT_EQ(picture->frame(), expected);
  // Only the first 11 characters of the file name, the length of "empty_store", are compared, so a
  // suffix on the image's name does not matter.
  EXPECT_EQ(std::filesystem::path(picture->image()->path()).stem().string().substr(0, 11), "empty_store");

  // An empty first list is shown; the picture stays.
  const AppTableViewController::AppList none;
  table->updateListWithDatas(&none);
  EXPECT_EQ(table->listReloads(), 1u);
  EXPECT_TRUE(table->appListData().has_value());
  EXPECT_FALSE(picture->isHidden());
  table->setTypePath(Value("tools"));
  EXPECT_TRUE(picture->isHidden());
  table->setTypePath(Value("none such"));
  EXPECT_FALSE(picture->isHidden());
  table->updateListWithDatas(nullptr);
  EXPECT_FALSE(picture->isHidden()) << "a nil list is the empty one";
  // The count traced: the empty first list makes 1, "tools" makes 2, and the unknown category
  // makes 3 by replacing the tools with an empty list. The nil list has the same fingerprint as
  // that empty one and adds nothing.
  EXPECT_EQ(table->listReloads(), 3u) << "a nil list after an empty one is no change";
}

INSTANTIATE_TEST_SUITE_P(Devices, CategoryTable, testing::Values(kTablePhone, kTableTallPhone, kTableTablet),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Install results on the update list ----

using UpdateTable = AppTable;

// Codes 4 and 9 take the row away, while 5 and 10 leave it; all four recount the badge, so the
// recount does not depend on success. The last case posts code 4 to a table with no tag and with
// removal off, and its row stays.
TEST_P(UpdateTable, AFinishedOperationDropsItsRowOnSuccessAndRecountsTheBadge) {
  const struct {
    const char* what;
    const char* tag;
    bool removal;
    int code;  // the install state posted for com.notes
    std::vector<std::string> rows;
    bool recount;
  } cases[] = {
      {"an update that worked", "update", true, 4, {"com.mail", "com.travel"}, true},
      {"an update that failed", "update", true, 5, {"com.mail", "com.notes", "com.travel"}, true},
      {"an uninstall that worked", "update", true, 9, {"com.mail", "com.travel"}, true},
      {"an uninstall that failed", "update", true, 10, {"com.mail", "com.notes", "com.travel"}, true},
      {"a list that keeps its rows", "", false, 4, {"com.mail", "com.notes", "com.travel"}, false},
  };
  Hear(kMMReceiveTabMenuNumNotificaton);
  LoadCategories();
  // Loading the store posts a recount of its own. The test waits for it here so that it cannot
  // arrive after posts_ is cleared and be taken for the recount of the first case.
  ASSERT_TRUE(Until([&] { return Posts(kMMReceiveTabMenuNumNotificaton) == 1; })) << "the load's recount";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto table = Show([&](AppTableViewController& t) {
      t.tagName = c.tag;
      t.removeCellWhenInstallOrUnInstallFinished = c.removal;
    });
    // The host hands in its list.
    const AppTableViewController::AppList list = Manager().getCurAppList(Value("office"));
    table->updateListWithDatas(&list);
    ASSERT_EQ(Rows(), (std::vector<std::string>{"com.mail", "com.notes", "com.travel"}));
    const std::string fingerprint = table->oldDataSHA256();
    posts_.clear();
    Manager().setAppInstallStateByIdentifier(Value("com.notes"), Value(), c.code);
    EXPECT_EQ(Rows(), c.rows);
    EXPECT_EQ(table->oldDataSHA256(), fingerprint) << "the fingerprint stays";
    if (c.recount) {
      EXPECT_TRUE(Until([&] { return Posts(kMMReceiveTabMenuNumNotificaton) == 1; })) << "the badge recount";
    }
    // Handing in the same list again shows nothing new.
    table->updateListWithDatas(&list);
    // The fingerprint still describes the list as it was handed in, so the same list counts as
    // unchanged and a removed row does not come back.
    EXPECT_EQ(Rows(), c.rows);
    // The cases share one manager and one com.notes record, so the state posted in this round is
    // replaced before the next table is built.
    Manager().setAppInstallStateByIdentifier(Value("com.notes"), Value(), 0);
  }
}

TEST_P(UpdateTable, EveryRowOfTheFinishedRecordGoes) {
  LoadCategories();
  auto table = Show([](AppTableViewController& t) { t.removeCellWhenInstallOrUnInstallFinished = true; });
  const AppListModelPtr notes = Record("com.notes");
  const AppTableViewController::AppList list{notes, Record("com.mail"), notes};
  table->updateListWithDatas(&list);
  ASSERT_EQ(Rows(), (std::vector<std::string>{"com.notes", "com.mail", "com.notes"}));
  Manager().setAppInstallStateByIdentifier(Value("com.notes"), Value(), 4);
  EXPECT_EQ(Rows(), std::vector<std::string>{"com.mail"});
}

INSTANTIATE_TEST_SUITE_P(Devices, UpdateTable, testing::Values(kTablePhone),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Looks ----

class AppTableLook : public AppTable {
 protected:
  void SetUp() override {
    // The measurer is switched after the base class has set up its world and before any table is
    // shown, so the rows are laid out with Pango's text measurements from the start.
    AppTable::SetUp();
    ui::render::usePangoMeasurer();
  }
};

TEST_P(AppTableLook, ACategoryWithThreeRowsAndTheEmptyTable) {
  const std::string device = GetParam().name;
  LoadCategories();
  BundleIcons();
  auto table = Show();
  // The empty look has to be taken first, while the table has no rows; setting the category
  // afterwards hides the picture. Each device thus compares two images, for example
  // app-table-phone-empty and app-table-phone-category.
  table->updateListWithDatas(nullptr);
  EXPECT_TRUE(MatchesUncutGolden(*table->view(), "app-table-" + device + "-empty"));

  table->setTypePath(Value("office"));
  ASSERT_EQ(Rows().size(), 3u);
  auto view = table->tableView();
  // Icons arrive after the rows do. Comparing before every row shows its icon would make the
  // result depend on timing.
  ASSERT_TRUE(Until([&] { return RowsShowIcons(*view); })) << "every row's icon";
  EXPECT_TRUE(MatchesUncutGolden(*table->view(), "app-table-" + device + "-category"));
}

INSTANTIATE_TEST_SUITE_P(Devices, AppTableLook, testing::Values(kTablePhone, kTableTablet),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orv::app::store_test
