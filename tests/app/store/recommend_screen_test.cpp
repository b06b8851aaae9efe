// The recommended apps screen through the driver, over the real store
// manager, engine and the test gateway's store pages: the home's button
// opening the gateway's recommendations, an install from a row reaching the
// gateway and taking its row away, the order of the rows, install results,
// the empty view, following the recommendations only while on screen, the
// hint of an unreachable store, and the looks of the list and of the empty
// view.
#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "app/kit/base_navigation_controller.h"
#include "app/kit/hint_view.h"
#include "app/store/app_center_view_controller.h"
#include "app/store/app_store_commentary_view_controller.h"
#include "app/store/recommend_app_view_controller.h"
#include "app/store/support/store_screens.h"
#include "platform/ui/render/renderer.h"
#include "platform/ui/window.h"
#include "support/uncut_golden.h"
#include "workbench/messages/msgcenter.h"

namespace orv::app::store_test {
namespace {

// The gateway's catalogue: an app on the device, and three the engine
// offers for installation.
constexpr const char* kRecommendCatalogue =
    R"([{"identifier":"com.inst","appName":"Inst","isSync":true,"cfbundleurlschemes":"inst",)"
    R"("appVersion":"1.0","appSize":1048576,"isMDMInstall":true},)"
    R"({"identifier":"com.new","appName":"New","isSync":true,"cfbundleurlschemes":"new",)"
    R"("plist":"https://x/new.plist","appVersion":"2.0","appSize":3355443,"isMDMInstall":true},)"
    R"({"identifier":"com.busy","appName":"Busy","isSync":true,"cfbundleurlschemes":"busy",)"
    R"("appVersion":"1.4","appSize":2097152,"isMDMInstall":true},)"
    R"({"identifier":"com.upd","appName":"Upd","isSync":true,"cfbundleurlschemes":"upd",)"
    R"("appVersion":"3.1","appSize":41943040,"isMDMInstall":true}])";

// Runs the screen over the real manager with com.inst already on the device. A test calls
// LoadRecommendations to fill the manager and then Show to push a screen that reads it; Workspace
// can be called again later to change the recommendations under a screen that is already up. The
// records belong to the manager and are shared with the screen, so a state set through Record is
// seen by both.
class Recommended : public NavigationWorld {
 protected:
  using NavigationWorld::NavigationWorld;

  void TearDown() override {
    // The controllers go before the world they were built on. The timing is stopped only where a
    // home screen was made, which is one test here.
    screen_.reset();
    if (home_) {
      home_.reset();
      Mavlen_API_RequestMsgNum_StopTiming();
    }
    NavigationWorld::TearDown();
  }

  // The catalogue and the gateway's workspace (in this order) fetched: the
  // manager's recommendations are the workspace's apps not installed.
  void SetUp() override {
    NavigationWorld::SetUp();
    // A failed ASSERT in the base SetUp returns from that function alone, so it has to be asked
    // about here before going on.
    if (HasFatalFailure()) return;
    InstallApp("com.inst", "inst");
  }

  // The order of steps matters: the catalogue gives the records, their states are set next, and
  // the workspace comes last so that the list built from it already carries those states. An
  // ASSERT failing in here ends this helper, not the test that called it.
  void LoadRecommendations(const std::vector<std::string>& workspace = {"New", "Inst", "Busy", "Upd"}) {
    SetCatalogue(kRecommendCatalogue);
    LoadCatalogue();
    ASSERT_TRUE(Answered()) << "the installed list the load asks for";
    ASSERT_EQ(Record("com.inst")->state(), Value("installed")) << "the app on the device";
    // An update and an install under way as the manager marks them.
    Record("com.upd")->setState(Value("update"));
    Record("com.busy")->setState(Value("installing"));
    Workspace(workspace);
  }
  void Workspace(const std::vector<std::string>& names) {
    std::vector<NavApp> apps;
    for (const auto& n : names) {
      std::string scheme = n;
      for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      apps.push_back({"Gateway " + n, "appschema://" + scheme, "all"});
    }
    WriteNavigation(apps);
    LoadWorkspace();
  }
  // The screen pushed on a navigation stack shown in the window.
  void Show() {
    // Each call makes a new screen and a new stack under it, so tests that loop over cases start
    // every case with a screen that has just appeared.
    screen_ = RecommendAppViewController::init();
    ShowPushed(std::make_shared<ui::ViewController>(), screen_);
  }
  // The identifiers of the rows the table shows, in order.
  std::vector<std::string> Rows() const { return AppRows(*screen_->showTableView()); }
  std::shared_ptr<AppListCell> RowOf(const std::string& identifier) const {
    auto table = screen_->showTableView();
    // Laying out first makes the table's cells match its current rows. Only visible cells are
    // searched, so a row scrolled out of sight gives null just as a missing one does.
    table->layoutIfNeeded();
    for (const auto& c : table->visibleCells()) {
      auto cell = std::dynamic_pointer_cast<AppListCell>(c);
      if (cell && cell->model() && appFieldText(cell->model()->identifier()) == identifier) return cell;
    }
    return nullptr;
  }
  static std::vector<std::string> Ids(const std::vector<AppListModelPtr>& list) {
    std::vector<std::string> out;
    // A null record becomes "?", so it shows up as a difference in the compared lists instead of
    // crashing the test.
    for (const auto& m : list) out.push_back(m ? appFieldText(m->identifier()) : "?");
    return out;
  }

  std::shared_ptr<AppCenterViewController> home_;
  std::shared_ptr<RecommendAppViewController> screen_;
};

// ---- The main road ----

TEST_F(Recommended, TheHomesButtonOpensTheGatewaysRecommendationsAndARowsInstallTakesItsRowAway) {
  // The setting is made before the home is created, as the button tapped below depends on it.
  UseConfig("<key>showRecommendAppButton</key><true/>");
  LoadRecommendations();
  home_ = AppCenterViewController::init();
  navigation_ = std::make_shared<BaseNavigationController>(home_);
  window_->setRootViewController(navigation_);
  ASSERT_TRUE(Until([&] { return home_->appMenuView() != nullptr; })) << "the home's layout";
  ASSERT_TRUE(driver_->settle());

  ASSERT_TRUE(driver_->tap(Query::id("AppCenterViewController.recommendButton")));
  ASSERT_TRUE(driver_->settle());
  screen_ = std::dynamic_pointer_cast<RecommendAppViewController>(navigation_->topViewController());
  ASSERT_NE(screen_, nullptr);
  EXPECT_EQ(screen_->navigationItem().title(), L("APPSTORE_RECOMMENDTITLE"));
  // The workspace order is New, Inst, Busy, Upd. Inst is installed and drops out; the rest are
  // ranked update, installing, caninstall.
  EXPECT_EQ(Rows(), (std::vector<std::string>{"com.upd", "com.busy", "com.new"}));
  EXPECT_TRUE(screen_->emptyAlertView()->isHidden());
  EXPECT_EQ(Ids(*Manager().recommendBuffer()), (std::vector<std::string>{"com.new", "com.busy", "com.upd"}))
      << "the manager's list keeps its order";

  // Each row: the gateway's name, no highlight, a clear content, the screen as its
  // delegate; the update tag on the updatable app.
  for (const char* id : {"com.upd", "com.busy", "com.new"}) {
    SCOPED_TRACE(id);
    auto row = RowOf(id);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->reuseIdentifier(), "cell");
    EXPECT_EQ(row->selectionStyle, ui::TableViewCellSelectionStyle::kNone);
    EXPECT_EQ(row->contentView()->backgroundColor(), ui::Color::clear());
    EXPECT_TRUE(row->showGateWayIcon);
    EXPECT_EQ(row->nameLabel()->text(), "Gateway " + row->model()->appName().asString());
    // Turning id into a std::string compares the text; two const char pointers would compare
    // addresses.
    EXPECT_EQ(row->updateTag()->isHidden(), std::string(id) != "com.upd");
    EXPECT_EQ(row->delegate.lock().get(), static_cast<AppListCellDelegate*>(screen_.get()));
    EXPECT_EQ(screen_->showTableView()
                  ->rectForRowAtIndexPath(*screen_->showTableView()->indexPathForCell(row.get()))
                  .height(),
              82);
  }

  // The installable app's button: the engine asks the gateway, and the
  // engine's installed notice takes the row away.
  gw_->PageRequests(true);
  // The answer is put in place before the tap, so the request finds it waiting. It accepts the
  // install, and the row must stay until the notice below says that the app is installed.
  InstallAnswers(R"({"plist":{"Status":"Success","Identifier":"com.new"}})");
  ASSERT_TRUE(driver_->tap(Query::id("AppListCell._operateBtn").within(RowOf("com.new"))));
  ASSERT_TRUE(Until([] { return InstallsAsked() == std::vector<std::string>{"com.new"}; })) << "the gateway asked";
  ASSERT_TRUE(Answered());
  EXPECT_EQ(Rows(), (std::vector<std::string>{"com.upd", "com.busy", "com.new"})) << "accepted, not installed yet";
  HandInstallNotice("com.new", "", 1);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"com.upd", "com.busy"}));
  EXPECT_EQ(Manager().getModelFromAppListByPackageName(Value("com.new"))->state(), Value("installed"));

  // The back button pops the screen.
  ASSERT_TRUE(driver_->tap(Query::id("RecommendAppViewController.backButton")));
  ASSERT_TRUE(driver_->settle());
  EXPECT_EQ(navigation_->topViewController(), home_);
  // The popped screen is still held by screen_, so this shows that it stopped observing because it
  // left, not because it was destroyed.
  EXPECT_FALSE(screen_->observesRecommendations());
}

// ---- Order and the empty view ----

TEST_F(Recommended, InstalledAppsLeaveAndTheRestSortByStateKeepingTheirOrderWithinARank) {
  LoadRecommendations();
  Show();
  // The ranks are update, installing, caninstall, then everything else, with installed apps taken
  // out. In the last case c and f are updates, b and d can be installed, a ("ready") and e (no
  // state) have no rank, which gives c, f, b, d, a, e: within a rank the given order holds.
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> records;  // identifier, state
    std::vector<std::string> rows;
  } cases[] = {
      {"one of each state",
       {{"a", "caninstall"}, {"b", "installed"}, {"c", "update"}, {"d", "installing"}},
       {"c", "d", "a"}},
      {"only installed apps", {{"a", "installed"}, {"b", "installed"}}, {}},
      {"nothing", {}, {}},
      {"equal ranks keep their order; unranked states come last",
       {{"a", "ready"}, {"b", "caninstall"}, {"c", "update"}, {"d", "caninstall"}, {"e", ""}, {"f", "update"}},
       {"c", "f", "b", "d", "a", "e"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecommendAppViewController::AppList list;
    for (const auto& [id, state] : c.records) list.push_back(Model(id, state.c_str(), Value(id)));
    // The copy points to the same records, so comparing it later catches a reordered or shortened
    // list, not a change inside a record.
    const RecommendAppViewController::AppList given = list;
    screen_->updateDatas(&list);
    EXPECT_EQ(Rows(), c.rows);
    EXPECT_EQ(Ids(screen_->appsData()), c.rows);
    EXPECT_EQ(screen_->emptyAlertView()->isHidden(), !c.rows.empty());
    EXPECT_EQ(list, given) << "the list handed in is not changed";
  }
  // No list at all is treated like an empty one: the rows go and the empty view shows.
  screen_->updateDatas(nullptr);
  EXPECT_TRUE(Rows().empty());
  EXPECT_FALSE(screen_->emptyAlertView()->isHidden());
  EXPECT_EQ(screen_->emptyAlertView()->type(), 0);
}

// ---- Install results ----

TEST_F(Recommended, AnInstallResultMarksOnlyAStillInstallableAppAndReSorts) {
  // Code 4 reports an installed app and 5 a failed install. For com.new, still "caninstall", code
  // 4 makes the screen mark the shared record "installed" and drop its row. For com.upd the same
  // code changes nothing, because its record is in "update".
  struct Case {
    const char* what;
    const char* identifier;
    int code;  // the install state the manager posts
    std::vector<std::string> rows;
    const char* state;  // the record's state afterwards
  } cases[] = {
      {"installed before the manager marks it", "com.new", 4, {"com.upd", "com.busy"}, "installed"},
      {"failed", "com.new", 5, {"com.upd", "com.busy", "com.new"}, "caninstall"},
      {"an update that worked", "com.upd", 4, {"com.upd", "com.busy", "com.new"}, "update"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LoadRecommendations();
    Show();
    ASSERT_EQ(Rows(), (std::vector<std::string>{"com.upd", "com.busy", "com.new"}));
    Manager().setAppInstallStateByIdentifier(Value(c.identifier), Value(), c.code);
    EXPECT_EQ(Rows(), c.rows);
    const AppListModelPtr record = Manager().getModelFromAppListByPackageName(Value(c.identifier));
    EXPECT_EQ(record->state(), Value(c.state)) << "the manager's own record";
    // The row left the screen's own list; the manager's buffer is not shortened by it.
    EXPECT_EQ(Manager().recommendBuffer()->size(), 3u) << "the manager's list keeps every record";
    // The records outlive the case, so the posted code and the state are put back by hand.
    // LoadRecommendations sets the states of com.upd and com.busy again but not that of com.new,
    // which would otherwise stay "installed" and be missing from the next case's rows.
    Manager().setAppInstallStateByIdentifier(Value(c.identifier), Value(), 0);
    record->setState(Value(c.identifier == std::string("com.new") ? "caninstall" : "update"));
  }
}

// ---- Following the recommendations ----

TEST_F(Recommended, UpdatesAreFollowedOnlyWhileTheScreenShowsAndARowOpensTheDetail) {
  LoadRecommendations();
  Show();
  EXPECT_TRUE(screen_->observesRecommendations());
  Workspace({"New", "Upd"});
  EXPECT_EQ(Rows(), (std::vector<std::string>{"com.upd", "com.new"})) << "followed on screen";

  // The record's details carry no screenshots, which the detail page would
  // fetch (its own tests do): it has nothing left to ask when the test reads
  // every answer.
  StoreCommand(
      R"("details":{"https://x/new.plist":"{\"isJsonNormal\":\"true\",\"appInfoDetail\":{\"description\":\"New\"}}"})");
  // Section 0, row 1: the rows are com.upd and com.new by now, so this opens com.new.
  ASSERT_TRUE(driver_->selectRow(Query::id("RecommendAppViewController.showTableView"), 0, 1));
  ASSERT_TRUE(driver_->settle());
  auto detail = std::dynamic_pointer_cast<AppStoreCommentaryViewController>(navigation_->topViewController());
  ASSERT_NE(detail, nullptr);
  // The detail page gets the manager's own record, not a copy, so details fetched later show up in
  // both.
  EXPECT_EQ(detail->model(), Manager().getModelFromAppListByPackageName(Value("com.new")));
  EXPECT_FALSE(screen_->showTableView()->indexPathForSelectedRow().has_value()) << "deselected";
  EXPECT_FALSE(screen_->observesRecommendations());
  ASSERT_TRUE(Until([&] { return detail->model()->appDescription() == Value("New"); })) << "its details";

  // An update while the detail shows is missed.
  Workspace({"Busy", "New", "Upd"});
  ASSERT_EQ(Manager().recommendBuffer()->size(), 3u);
  // The answers are read while the screen is still covered, so none of them arrives once it
  // follows the recommendations again.
  ASSERT_TRUE(Answered());
  navigation_->popViewControllerAnimated(false);
  ASSERT_TRUE(driver_->settle());
  EXPECT_EQ(navigation_->topViewController(), screen_);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"com.upd", "com.new"})) << "appearing does not read the list";
  EXPECT_TRUE(screen_->observesRecommendations());
  // A new fetch reaches the screen again, and the rows go straight from the old pair to the
  // current list without the update missed in between.
  Workspace({"Busy"});
  EXPECT_EQ(Rows(), std::vector<std::string>{"com.busy"});
}

// ---- An unreachable store ----

TEST_F(Recommended, AppearingWithAStoreNeverEnteredAndTheTunnelOfflineHintsForTwoSeconds) {
  LoadRecommendations();
  const struct {
    const char* what;
    bool online;
    bool hint;
  } cases[] = {{"offline", false, true}, {"online", true, false}};
  // The hint is two localized texts joined without a separator.
  const std::string text = L("APPSTORE_FAIL_GET_APP") + L("APPSTORE_NETWORK_EXCEPTION");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The tunnel's state is set before Show, because appearing is the moment at which the screen
    // decides whether to hint.
    Net().set(c.online ? 1 : 0);
    Show();
    EXPECT_EQ(Rows(), (std::vector<std::string>{"com.upd", "com.busy", "com.new"})) << "what the manager holds";
    if (!c.hint) {
      // The offline case ran first and waited for its hint to go, so an empty text here belongs to
      // this screen.
      EXPECT_EQ(HintText(), "");
      continue;
    }
    EXPECT_EQ(HintText(), text);
    driver_->advance(1.5);
    driver_->settle();
    EXPECT_EQ(HintText(), text) << "still up before its 2 seconds";
    // 1.5 + 1 = 2.5 seconds in all, past the 2 seconds the hint stays up.
    driver_->advance(1);
    driver_->settle();
    EXPECT_EQ(HintText(), "") << "gone after them";
  }
}

// ---- Looks ----

struct LookDevice {
  const char* name;
  platform::DeviceProfile profile;
  double rowHeight;
};
// Lets the test framework print a parameter by its name instead of as raw bytes.
std::ostream& operator<<(std::ostream& os, const LookDevice& d) { return os << d.name; }

class RecommendedLook : public Recommended, public testing::WithParamInterface<LookDevice> {
 protected:
  RecommendedLook() : Recommended(GetParam().profile) {}
  // Text is measured with Pango for the looks, set once the base world is up and before any screen
  // is laid out.
  void SetUp() override {
    Recommended::SetUp();
    ui::render::usePangoMeasurer();
  }
};

TEST_P(RecommendedLook, TheListAndItsEmptyView) {
  const std::string device = GetParam().name;
  LoadRecommendations();
  Show();
  ASSERT_EQ(Rows().size(), 3u);
  auto table = screen_->showTableView();
  EXPECT_EQ(table->rectForRowAtIndexPath({0, 0}).height(), GetParam().rowHeight);
  // Icons can arrive after the rows do, so the picture waits until each row shows its own.
  ASSERT_TRUE(Until([&] { return RowsShowIcons(*table); })) << "every row's icon";
  EXPECT_TRUE(MatchesUncutGolden(*screen_->view(), "recommended-" + device + "-list"));

  // The only recommended app is the one on the device, so the list empties under the open screen
  // and the empty view takes its place.
  Workspace({"Inst"});
  ASSERT_TRUE(Rows().empty());
  EXPECT_TRUE(MatchesUncutGolden(*screen_->view(), "recommended-" + device + "-empty"));
}

// The last argument names each instance after its device, so the runs end in "phone" and "tablet".
// Such names must be unique and made of letters, digits and underscores; they also go into the
// golden names, as in "recommended-phone-list".
INSTANTIATE_TEST_SUITE_P(Devices, RecommendedLook,
                         testing::Values(LookDevice{"phone", platform::DeviceProfile::phone(), 82},
                                         LookDevice{"tablet", platform::DeviceProfile::pad(), 105}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orv::app::store_test
