// The store's app row over the real manager, engine and test gateway: the
// button by state, options and install-state code; taps that install,
// update, uninstall after the alert and open through the engine; the
// install-state posts and the delegate; the lines; the icon decision (with
// a late decision for a rebound row); the layouts on the two phone
// heights.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/kit/support/kit_fixture.h"
#include "app/kit/tracker_manager.h"
#include "app/login/support/alerts.h"
#include "app/store/app_install_state.h"
#include "app/store/app_list_cell.h"
#include "app/store/store_port.h"
#include "app/store/support/cell_support.h"
#include "app/store/support/store_world.h"
#include "platform/url_opener.h"
#include "support/wait.h"

namespace orv::app::store_test {
namespace {

using platform::Value;
using platform::testing::Query;

// Builds store rows in a live window and checks what each shows and does. A test makes or fetches
// a record and binds it with Bind(); it then taps the button or posts an install-state code
// through the manager, and reads the row's views and the calls its Listener heard. The record, the
// manager's table of codes and the MDM switch are shared state that outlasts one binding, so loops
// over cases use new identifiers or set these again each time. The layout tests at the end need
// another screen, so they build their own world.
class Row : public CellWorld {
 protected:
  using CellWorld::CellWorld;

  // A row of the table's width bound to `model` after `options`.
  std::shared_ptr<AppListCell> Bind(const AppListModelPtr& model,
                                    const std::function<void(AppListCell&)>& options = nullptr) {
    // The order matters: the options are set before updateWithModel, which picks the button, tag,
    // name and icon from them. An option set after binding would not show until the next
    // updateWithModel.
    auto cell = AppListCell::initWithStyle(ui::TableViewCellStyle::kDefault, "AppListCell");
    cell->setFrame({0, 0, 375, 82});
    if (options) options(*cell);
    window_->rootViewController()->view()->addSubview(cell);
    cell->updateWithModel(model);
    cell->layoutIfNeeded();
    // Kept so that the row lives until TearDown even when the test drops the returned pointer.
    rows_.push_back(cell);
    return cell;
  }
  void TearDown() override {
    // Rows leave the window and are released before the base takes its world down, so none is
    // still attached while that happens.
    for (auto& r : rows_) r->removeFromSuperview();
    rows_.clear();
    CellWorld::TearDown();
  }
  std::vector<std::shared_ptr<AppListCell>> rows_;
};

// ---- The button ----

TEST_F(Row, TheButtonFollowsPolicyOptionsStateSchemeAndInstallCode) {
  // One line of the table is one binding: the settings going in, then the expected operationState
  // and whether the update tag shows. Without a kept code, an installed app gives 103 with the
  // scheme "a1", but 104 with no scheme, an empty one or the text "null".
  struct Case {
    bool mdm;
    bool canUnInstall;
    bool isManager;
    bool showUpdateTag;
    const char* state;
    Value scheme;
    // Codes 1 and 2 override the record's state: "caninstall" with code 1 gives 101, not 100.
    // Codes 3, 7, 8 and 11 leave the choice to the state and options, so "installed" with code 7
    // in a managing uninstall list is still 106. A kept code 6 gives 0.
    int installCode;  // kept in the manager's table before binding; 0 none
    int button;
    bool tagShows;
  };
  const Case cases[] = {
      // MDM off: install, whatever else holds.
      {false, false, false, false, "installed", Value("a1"), 0, 100, false},
      {false, true, true, true, "update", Value("a1"), 0, 100, false},
      // Lists that uninstall.
      {true, true, true, false, "installed", Value("a1"), 0, 106, false},
      {true, true, false, false, "update", Value(), 0, 107, false},
      {true, true, true, false, "caninstall", Value(), 0, 100, false},
      // By the state.
      {true, false, false, false, "caninstall", Value("a1"), 0, 100, false},
      {true, false, false, false, "installed", Value("a1"), 0, 103, false},
      {true, false, false, false, "installed", Value(), 0, 104, false},
      {true, false, false, false, "installed", Value(""), 0, 104, false},
      {true, false, false, false, "installed", Value("null"), 0, 104, false},
      {true, false, false, true, "update", Value("a1"), 0, 105, true},
      {true, false, false, false, "update", Value("a1"), 0, 105, false},
      {true, false, false, false, "installing", Value(), 0, 102, false},
      {true, false, false, false, "ready", Value(), 0, 101, false},
      {true, false, false, false, "elsewhere", Value(), 0, 0, false},
      // By a kept install-state code first.
      {true, false, false, false, "caninstall", Value("a1"), 1, 101, false},
      {true, false, false, false, "caninstall", Value("a1"), 2, 102, false},
      {true, false, false, false, "installed", Value("a1"), 3, 103, false},
      {true, false, false, false, "caninstall", Value(), 6, 0, false},
      {true, true, true, false, "installed", Value(), 7, 106, false},
      {true, false, false, false, "update", Value(), 8, 105, false},
      {true, false, false, false, "caninstall", Value(), 11, 100, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "case " << n << " " << c.state << " code " << c.installCode);
    // A new identifier for each case keeps a code stored for one case from being found by the
    // next. The trace above reads n before the increment, so "case 4" and "com.case4" are the same
    // case.
    const std::string id = "com.case" + std::to_string(n++);
    auto model = Model(id, c.state, c.scheme);
    // MDM has to be on while the code is stored, since the manager keeps none with MDM off. The
    // case's own setting follows and must be in place before Bind, because the button is chosen
    // during binding.
    SetMdm(true);
    if (c.installCode != 0) Manager().setAppInstallStateByIdentifier(Value(id), Value(), c.installCode);
    SetMdm(c.mdm);
    auto row = Bind(model, [&](AppListCell& r) {
      r.canUnInstall = c.canUnInstall;
      r.isManager = c.isManager;
      r.showUpdateTag = c.showUpdateTag;
    });
    EXPECT_EQ(row->operateBtn()->operationState(), c.button);
    EXPECT_EQ(!row->updateTag()->isHidden(), c.tagShows);
  }
  // Leaves MDM on whatever the last line of the table says, so adding a case at the end cannot
  // change the state the test leaves behind.
  SetMdm(true);
}

// One row is bound to three apps in turn, as a table does when it reuses cells. "update" shows the
// tag, "caninstall" does not touch it, and "installed" hides it, so what a reused row shows can
// depend on the app before.
TEST_F(Row, TheTagKeepsItsLookForStatesThatDoNotSetIt) {
  auto row = Bind(Model("com.t", "update", Value("t1")), [](AppListCell& r) { r.showUpdateTag = true; });
  ASSERT_FALSE(row->updateTag()->isHidden());
  row->updateWithModel(Model("com.u", "caninstall", Value()));
  EXPECT_FALSE(row->updateTag()->isHidden()) << "a row does not reset between apps";
  row->updateWithModel(Model("com.v", "installed", Value("v1")));
  EXPECT_TRUE(row->updateTag()->isHidden());
}

// ---- Install-state posts and the delegate ----

TEST_F(Row, InstallCodesMoveTheButtonAndReachTheDelegateOnlyForWhatItAnswers) {
  // The state is "caninstall" and the scheme "a1", which explains both ends of the table: 100
  // whenever the button falls back to the state, and 103 rather than 104 once code 4 reports the
  // app installed.
  auto model = Model("com.a", "caninstall", Value("a1"));
  auto row = Bind(model);
  auto all = std::make_shared<Listener>(Listener::kAll);
  row->delegate = all;
  struct Step {
    int code;
    int button;
    const char* heard;  // "" nothing
  };
  // The steps run in order on one row, so each starts from what the one before left. Code 4 brings
  // 103, and code 5 right after it must bring the button back to 100. A reordered table would
  // check other transitions.
  const Step steps[] = {
      {1, 101, "ready"},
      {2, 102, "response YES"},
      {3, 100, "response NO"},
      {4, 103, "installed YES"},
      {5, 100, "installed NO"},
      {6, 100, "uninstall ready"},
      {7, 100, "uninstall response YES"},
      {8, 100, "uninstall response NO"},
      {9, 100, "uninstalled YES"},
      {10, 100, "uninstalled NO"},
  };
  for (const Step& s : steps) {
    // Cleared for each step, so the comparison below also proves that one code makes exactly one
    // delegate call.
    all->heard.clear();
    Manager().setAppInstallStateByIdentifier(Value("com.a"), Value(), s.code);
    EXPECT_EQ(row->operateBtn()->operationState(), s.button) << s.code;
    EXPECT_EQ(all->heard, std::vector<std::string>{s.heard}) << s.code;
  }
  // A delegate answering only the install results hears only those.
  auto some = std::make_shared<Listener>(std::set<AppCellOperation>{AppCellOperation::kInstallWithResult});
  row->delegate = some;
  // Five posts of different kinds, of which just code 4 is an install result; the other four must
  // pass without a call.
  for (int code : {1, 2, 4, 6, 9}) Manager().setAppInstallStateByIdentifier(Value("com.a"), Value(), code);
  EXPECT_EQ(some->heard, std::vector<std::string>{"installed YES"});
  // A delegate gone is not told.
  some.reset();
  // The test has dropped its last reference to the delegate, and the post must still move the
  // button to 101.
  Manager().setAppInstallStateByIdentifier(Value("com.a"), Value(), 1);
  EXPECT_EQ(row->operateBtn()->operationState(), 101);
}

TEST_F(Row, PostsForOtherAppsWithoutNameOrWithMdmOffChangeNothing) {
  // This record has no identifier, just the store id "555", so a post can match it by store id
  // alone. The post for "com.other" therefore finds no match and the button stays at 100.
  auto byStore = Model("", "caninstall", Value(), "555");
  auto row = Bind(byStore);
  auto listener = std::make_shared<Listener>(Listener::kAll);
  row->delegate = listener;
  Manager().setAppInstallStateByIdentifier(Value("com.other"), Value(), 2);
  AppInstallState nameless{Value(), Value()};
  nameless.setState(2);
  platform::NotificationCenter::defaultCenter().post(AppInstallStateChangedNotification, nullptr);
  EXPECT_EQ(row->operateBtn()->operationState(), 100);
  EXPECT_TRUE(listener->heard.empty());
  // The store id names it when there is no identifier.
  Manager().setAppInstallStateByIdentifier(Value(), Value("555"), 2);
  // Code 2 sent under the store id has the same effect as one sent under an identifier: the button
  // goes to 102 and the delegate hears "response YES".
  EXPECT_EQ(row->operateBtn()->operationState(), 102);
  // MDM off: ignored (the record posted by hand, as the manager keeps none).
  SetMdm(false);
  AppInstallState byHand{Value(), Value("555")};
  byHand.setState(1);
  EXPECT_EQ(row->operateBtn()->operationState(), 102);
  SetMdm(true);
  EXPECT_EQ(listener->heard, std::vector<std::string>{"response YES"});
}

TEST_F(Row, TheIconDownloadedCodeReloadsOnlyTheIcon) {
  // The picture exists from the start, but the record first points to a path that does not, so the
  // row begins with the default picture. With the count at 3 the row no longer asks for a
  // download, and nothing but the test can change the icon.
  const std::string file = IconFile("late.png", "Icon@2x.png");
  auto model = Model("com.a", "ready", Value());
  model->setIconURL(Value(file + ".missing"));
  model->setIconDownloadTime(3);
  auto row = Bind(model);
  ASSERT_TRUE(ShowsPicture(*row->iconImageView(), DefaultPicture()));
  auto listener = std::make_shared<Listener>(Listener::kAll);
  row->delegate = listener;
  // Changing the record alone does not redraw the row. Code 11 makes it read the path again from
  // the record it is bound to.
  model->setIconURL(Value(file));
  Manager().setAppInstallStateByIdentifier(Value("com.a"), Value(), 11);
  ASSERT_TRUE(ShowsPicture(*row->iconImageView(), "late.png"));
  // 101 is the look of "ready", the state at binding: code 11 must neither move the button nor
  // reach the delegate.
  EXPECT_EQ(row->operateBtn()->operationState(), 101);
  EXPECT_TRUE(listener->heard.empty());
}

// ---- Taps ----

TEST_F(Row, ATapOnInstallOrUpdateInstallsThroughTheEngineAndTheRowFollows) {
  // The catalogue must be loaded first, since Record() below takes its records from there.
  LoadTheCatalogue();
  struct Case {
    const char* identifier;
    const char* state;
    int installed;  // the button once the engine says installed
  } cases[] = {{"com.a", "caninstall", 103}, {"com.b", "update", 104}};
  // Just "com.a" is registered with a scheme, and the two cases end differently: 103 for "com.a"
  // and 104 for "com.b".
  InstallApp("com.a", "a1");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.identifier);
    // Starts the case with an empty request log. InstallsAsked() is compared with exactly one
    // identifier, so the request for "com.a" would otherwise fail the case of "com.b".
    gw_->PageRequests(true);
    const AppListModelPtr model = Record(c.identifier);
    model->setState(Value(c.state));
    InstallAnswers(std::string(R"({"plist":{"Status":"Success","Identifier":")") + c.identifier + R"("}})");
    auto row = Bind(model);
    auto listener = std::make_shared<Listener>(Listener::kAll);
    row->delegate = listener;
    ASSERT_TRUE(driver_->tap(Query::id("AppListCell._operateBtn").within(row)));
    // Three calls are due before the engine's notice: the question to the delegate, then codes 1
    // and 2. Waiting for the count lets the whole order be compared at once, and the button then
    // stands at 102.
    ASSERT_TRUE(Until([&] { return listener->heard.size() == 3; }));
    EXPECT_EQ(listener->heard, (std::vector<std::string>{"will install", "ready", "response YES"}));
    EXPECT_EQ(row->operateBtn()->operationState(), 102);
    EXPECT_TRUE(Until([&] { return InstallsAsked() == std::vector<std::string>{c.identifier}; }));
    // The engine's notice: installed.
    HandInstallNotice(c.identifier, "", 1);
    EXPECT_EQ(listener->heard.back(), "installed YES");
    // The result comes from the engine's notice, not from the gateway's reply, which left the
    // button at 102.
    EXPECT_EQ(row->operateBtn()->operationState(), c.installed);
    ASSERT_TRUE(Answered());
  }
}

TEST_F(Row, AVetoStopsTheInstallBeforeAnyEventOrRequest) {
  LoadTheCatalogue();
  auto row = Bind(Record("com.a"));
  auto veto = std::make_shared<Listener>(Listener::kAll);
  // The listener still records the question, so "will install" is heard even when the answer is
  // no.
  veto->allowInstall = false;
  row->delegate = veto;
  // Set as a marker before the tap: a usage event would clear it, so finding it still true shows
  // that none was sent.
  TrackerManager::shareManager().setFirstSetUserInfo(true);
  ASSERT_TRUE(driver_->tap(Query::id("AppListCell._operateBtn").within(row)));
  // Lets time pass before checking that nothing happened; work put off by the tap would otherwise
  // go unnoticed.
  driver_->advance(1);
  EXPECT_EQ(veto->heard, std::vector<std::string>{"will install"});
  EXPECT_TRUE(TrackerManager::shareManager().firstSetUserInfo()) << "no usage event";
  // 0 means the manager has no code for the app, so the refusal came before even code 1 was
  // stored.
  EXPECT_EQ(Manager().getAppInstallStateByIdentifier(Value("com.a"), Value()), 0);
  ASSERT_TRUE(Answered());
  EXPECT_TRUE(InstallsAsked().empty());
  // Allowed: the install goes out.
  veto->allowInstall = true;
  InstallAnswers(R"({"plist":{"Status":"Success","Identifier":"com.a"}})");
  // The same row and delegate are tapped again, which shows that a refusal leaves nothing behind
  // that blocks a later install.
  ASSERT_TRUE(driver_->tap(Query::id("AppListCell._operateBtn").within(row)));
  EXPECT_TRUE(Until([] { return InstallsAsked() == std::vector<std::string>{"com.a"}; }));
  ASSERT_TRUE(Answered());
}

TEST_F(Row, UninstallAsksFirstAndGoesOutOnYesOnly) {
  LoadTheCatalogue();
  const AppListModelPtr a = Record("com.a");
  a->setState(Value("installed"));
  // Both options are needed for 106: the same list without isManager gives 107, as the button
  // table shows.
  auto row = Bind(a, [](AppListCell& r) {
    r.canUnInstall = true;
    r.isManager = true;
  });
  auto listener = std::make_shared<Listener>(Listener::kAll);
  row->delegate = listener;
  ASSERT_EQ(row->operateBtn()->operationState(), 106);
  ASSERT_TRUE(driver_->tap(Query::id("AppListCell._operateBtn").within(row)));
  driver_->settle();
  auto alert = login_test::ShownAlert();
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(alert->alertTitle(), std::nullopt);
  EXPECT_EQ(alert->message(), L("APPSTORE_SURE_UNINSTALL_SW"));
  EXPECT_EQ(alert->buttonTitles(), (std::vector<std::string>{L("COMMON_NO"), L("COMMON_YAS")}));
  // Index 0 is the "no" button and 1 the "yes", in the order of the titles checked above.
  ASSERT_TRUE(login_test::PressAlert(*driver_, 0));
  ASSERT_TRUE(Answered());
  EXPECT_TRUE(listener->heard.empty()) << "no: nothing asked of the manager";
  ASSERT_TRUE(driver_->tap(Query::id("AppListCell._operateBtn").within(row)));
  driver_->settle();
  ASSERT_TRUE(login_test::PressAlert(*driver_, 1));
  ASSERT_TRUE(Until([&] { return listener->heard.size() == 2; }));
  EXPECT_EQ(listener->heard, (std::vector<std::string>{"uninstall ready", "uninstall response YES"}));
  // Codes 6 and 7 report progress but do not change the record, which is still "installed", so the
  // button stays at 106 until the engine says the app is gone.
  EXPECT_EQ(row->operateBtn()->operationState(), 106);
  EXPECT_TRUE(Until([] { return InstallsAsked("uninstallapp") == std::vector<std::string>{"com.a"}; }));
  // Plays the engine's report that the package was removed, which brings the "uninstalled YES"
  // call and puts the record back to "caninstall".
  shell::ports::appStore()->onUninstallByPackageName("com.a");
  EXPECT_EQ(listener->heard.back(), "uninstalled YES");
  EXPECT_EQ(row->operateBtn()->operationState(), 100) << "the record is back to caninstall";
}

TEST_F(Row, OpenGoesThroughTheEngineOnlyWhenTheSchemeOpens) {
  // An app opens when its state is "installed", its scheme is usable and some registered app
  // answers that scheme. Each line after the first breaks one of these, and the last also covers
  // the uninstall list.
  struct Case {
    const char* name;
    bool canUnInstall;
    const char* state;
    Value scheme;
    bool registered;
    bool opens;
  };
  const Case cases[] = {
      {"opens", false, "installed", Value("a1"), true, true},
      {"scheme not answered", false, "installed", Value("a1"), false, false},
      {"no scheme", false, "installed", Value(), true, false},
      {"null scheme", false, "installed", Value("null"), true, false},
      {"installing", false, "installing", Value("a1"), true, false},
      {"ready", false, "ready", Value("a1"), true, false},
      {"uninstall list, can install", true, "caninstall", Value("a1"), true, false},
  };
  LoadTheCatalogue();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const AppListModelPtr a = Record("com.a");
    a->setState(Value(c.state));
    a->setCfbundleurlschemes(c.scheme);
    if (c.registered) InstallApp("com.a", "a1");
    // The list of opened URLs grows over the whole test, so each case compares with the count
    // before its own tap.
    const std::size_t before = rt_.runtime().urlOpener().openedURLs().size();
    auto row = Bind(a, [&](AppListCell& r) { r.canUnInstall = c.canUnInstall; });
    // The action itself: the look disables some of these buttons.
    if (row->operateBtn()->isEnabled()) {
      ASSERT_TRUE(driver_->tap(Query::id("AppListCell._operateBtn").within(row)));
    } else {
      row->appOperater();
    }
    // Held by reference so that the wait below sees the list grow; a copy would keep the old size.
    const auto& opened = rt_.runtime().urlOpener().openedURLs();
    if (c.opens) {
      ASSERT_TRUE(Until([&] { return opened.size() == before + 1; })) << "mdm_RunApp reached the engine";
      EXPECT_EQ(opened.back().rfind("a1://", 0), 0u) << opened.back();
      ASSERT_TRUE(Answered());
    } else {
      ASSERT_TRUE(Answered());
      // Opening nothing can be checked only after the queued work had its chance, hence the wait
      // for the replies and the advance before the count is compared.
      driver_->advance(1);
      EXPECT_EQ(opened.size(), before);
    }
    EXPECT_TRUE(InstallsAsked().empty());
    EXPECT_EQ(login_test::ShownAlert(), nullptr);
    // Without this the app registered by "opens" would still answer "a1" in the next case, which
    // needs the scheme to go unanswered.
    rt_.runtime().urlOpener().installedApps().unregisterApp("com.a");
    // Bind gives rows the same frame, so the old one is taken out to keep it from lying under the
    // next case's row.
    row->removeFromSuperview();
  }
}

TEST_F(Row, WithMdmOffATapOnAnInstalledAppInstalls) {
  LoadTheCatalogue();
  SetMdm(false);
  const AppListModelPtr a = Record("com.a");
  a->setState(Value("installed"));
  // The app is registered and its scheme would open, so the missing URL at the end shows that the
  // choice came from MDM being off.
  InstallApp("com.a", "a1");
  InstallAnswers(R"({"plist":{"Status":"Success","Identifier":"com.a"}})");
  auto row = Bind(a);
  EXPECT_EQ(row->operateBtn()->operationState(), 100);
  // Has to exist before the tap to count it. It counts calls that reach the engine, not requests
  // seen at the gateway.
  CountedMdmRequest installs("mdm_install");
  ASSERT_TRUE(driver_->tap(Query::id("AppListCell._operateBtn").within(row)));
  EXPECT_TRUE(Until([] { return CountedMdmRequest::calls() == 1; })) << "the install reached the engine";
  ASSERT_TRUE(Answered());
  EXPECT_TRUE(rt_.runtime().urlOpener().openedURLs().empty());
  // Turns MDM back on, as the other tests here that switch it off also do.
  SetMdm(true);
}

// ---- Lines and options ----

TEST_F(Row, LinesByNameOptionAndStoreId) {
  auto plain = Model("com.a", "caninstall", Value());
  // The record carries both names, so the label shows which one the option picks.
  plain->setAppName(Value("Mail"));
  plain->setGateWayName(Value("Gateway Mail"));
  plain->setAppVersion(Value("1.2"));
  plain->setAppSize(Value("3.50"));
  auto row = Bind(plain);
  EXPECT_EQ(row->nameLabel()->text(), "Mail");
  EXPECT_EQ(row->versionLabel()->text(), L("COMMON_CURRENT_VERSION") + "1.2");
  EXPECT_EQ(row->sizeLabel()->text(), L("APPSTORE_SIZE") + "3.50MB");
  auto gateway = Bind(plain, [](AppListCell& r) { r.showGateName = true; });
  EXPECT_EQ(gateway->nameLabel()->text(), "Gateway Mail");
  // The option stays on, so falling back to "Mail" is due to the empty gateway name alone.
  plain->setGateWayName(Value(""));
  gateway->updateWithModel(plain);
  EXPECT_EQ(gateway->nameLabel()->text(), "Mail") << "an empty gateway name is passed over";
  // A public-store app: its own line, the size left as it was.
  auto store = Model("", "caninstall", Value(), "555");
  // The same row is reused on purpose: a store app replaces the version line but leaves the size
  // line, so "3.50MB" from the app before still shows.
  row->updateWithModel(store);
  EXPECT_EQ(row->versionLabel()->text(), L("APPSTORE_APP_FROM_APPSTORE"));
  EXPECT_EQ(row->sizeLabel()->text(), L("APPSTORE_SIZE") + "3.50MB");
}

TEST_F(Row, AMustUninstallRowHidesItsActionsForGoodAndSelectionPaintsGrey) {
  // Starts from a row whose tag is visible; otherwise finding it hidden later would prove nothing.
  auto row = Bind(Model("com.a", "update", Value("a1")), [](AppListCell& r) { r.showUpdateTag = true; });
  ASSERT_FALSE(row->updateTag()->isHidden());
  row->setIsBlackApp(true);
  for (const auto& v : std::vector<std::shared_ptr<ui::View>>{row->updateTag(), row->operateBtn(), row->versionLabel(),
                                                              row->sizeLabel()}) {
    EXPECT_TRUE(v->isHidden()) << v->identifier();
  }
  EXPECT_FALSE(row->nameLabel()->isHidden());
  EXPECT_FALSE(row->iconImageView()->isHidden());
  // Hiding goes one way: passing false does not bring the views back, so a row once marked stays
  // without its actions.
  row->setIsBlackApp(false);
  EXPECT_TRUE(row->operateBtn()->isHidden()) << "NO shows nothing again";
  row->setSelected(true, false);
  // The grey has to reach the labels as well as the row, because they paint backgrounds of their
  // own; deselecting turns them white again.
  const ui::Color grey = ui::Color::rgba(242 / 255.0, 242 / 255.0, 242 / 255.0, 1);
  EXPECT_EQ(row->backgroundColor(), grey);
  EXPECT_EQ(row->nameLabel()->backgroundColor(), grey);
  EXPECT_EQ(row->sizeLabel()->backgroundColor(), grey);
  row->setSelected(false, false);
  EXPECT_EQ(row->versionLabel()->backgroundColor(), ui::Color::white());
}

// ---- Icons ----

TEST_F(Row, TheIconByFileAndCountedReplies) {
  LoadTheCatalogue();
  const std::string good = IconFile("good.png", "Icon@2x.png");
  const std::string gate = IconFile("gate.png", "Icon@2x.png");
  const std::string bad = rt_.root() + "/icons/bad.png";
  // The file exists but cannot be decoded. That case expects the default picture and no download,
  // unlike a path with no file.
  std::ofstream(bad) << "not a picture";
  // A missing file: a name of its own per case (a delivered one stays in
  // the engine's store).
  const std::string missing;
  struct Case {
    const char* name;
    std::string path;
    bool gatewayOption;
    bool black;
    // Replies counted so far for this icon. Below three a missing file is asked for: with 2 the
    // download goes out and the count becomes 3, and with 3 the default picture stays and no
    // request is made.
    int replies;
    std::string picture;
    bool downloadAsked;
  };
  const Case cases[] = {
      {"a readable file", good, false, false, 0, "good.png", false},
      {"an unreadable file", bad, false, false, 0, DefaultPicture(), false},
      {"no file, no reply yet", missing, false, false, 0, DefaultPicture(), true},
      {"no file, two replies", missing, false, false, 2, DefaultPicture(), true},
      {"no file, three replies", missing, false, false, 3, DefaultPicture(), false},
      {"must uninstall", good, false, true, 0, ViolationPicture(), false},
      {"the gateway's icon preferred", good, true, false, 0, "gate.png", false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gw_->PageRequests(true);
    const std::string held = "icon" + std::to_string(n++);
    // The reply is held back so that the default picture can be checked while the download is
    // still under way; without that the delivered icon might already be showing.
    HoldDownload(held);
    const AppListModelPtr model = Record("com.a");
    // n has already moved on here, so the first case pairs "icon0" with "missing1.png". The names
    // need only differ from case to case.
    const std::string path = c.path.empty() ? IconFolder() + "/missing" + std::to_string(n) + ".png" : c.path;
    model->setIconURL(Value(path));
    model->setGatewayIconURL(Value(gate));
    model->setIconDownloadTime(c.replies);
    // Built without Bind, so it is not kept in rows_ and goes away with its case. The cases share
    // "com.a", and a row kept from an earlier one could react to the code 11 of a later one.
    auto row = AppListCell::initWithStyle(ui::TableViewCellStyle::kDefault, "AppListCell");
    row->showGateWayIcon = c.gatewayOption;
    // Set before binding, since the violation picture takes the place of even a readable icon and
    // is chosen in updateWithModel.
    row->setIsBlackApp(c.black);
    row->updateWithModel(model);
    ASSERT_TRUE(ShowsPicture(*row->iconImageView(), c.picture));
    if (c.downloadAsked) {
      ASSERT_EQ(gw_->WaitPageRequests(1, std::chrono::seconds(20), "GET", kDownloadPage).size(), 1u);
      Release(held);
      // The reply is counted and its code 11 makes the row choose again.
      ASSERT_TRUE(ShowsDelivered(*row->iconImageView()));
      EXPECT_EQ(model->iconDownloadTime(), c.replies + 1);
    }
    ASSERT_TRUE(Answered());
    // Lets the icon work finish before counting, so that a download asked for late would still be
    // seen in the cases that expect none.
    driver_->advance(0);
    EXPECT_EQ(Downloads(), c.downloadAsked ? 1u : 0u);
  }
}

TEST_F(Row, ALateIconDecisionLeavesTheRowReboundMeanwhileAlone) {
  // The first app's picture is a pipe: its decision waits on the global
  // queue until the test feeds it.
  std::filesystem::create_directories(rt_.root() + "/icons");
  const std::string pipe = rt_.root() + "/icons/first.png";
  // Opening a pipe to read blocks until a writer comes, which holds the first decision on its
  // worker for as long as the test wants.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const std::string second = IconFile("second.png", "Icon@2x.png");
  auto first = Model("com.first", "caninstall", Value());
  first->setIconURL(Value(pipe));
  // At three replies no download is asked for, so a request cannot interfere with the order under
  // test.
  first->setIconDownloadTime(3);
  auto next = Model("com.second", "caninstall", Value());
  next->setIconURL(Value(second));
  auto row = Bind(first);
  // Bound again while the first decision is still blocked. The second icon must show without
  // waiting for the first.
  row->updateWithModel(next);
  ASSERT_TRUE(ShowsPicture(*row->iconImageView(), "second.png"));
  // The first decision lands now: every read of the pipe gets a picture.
  const auto bytes = ui::readFileBytes(rt_.root() + "/bundle/loginLogo@2x.png");
  ASSERT_TRUE(bytes);
  // Atomic because the feeder thread reads it while this thread sets it.
  std::atomic<bool> done{false};
  auto feed = [&] {
    orv::test::Eventually(
        [&] {
          // With O_NONBLOCK the open fails at once when there is no reader, instead of blocking.
          // The loop can then retry every millisecond and still notice done.
          const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
          if (fd >= 0) {
            // A reader may close before the write ends (the encrypted
            // store's look reads only a head): the next open feeds again.
            [[maybe_unused]] const ssize_t n = ::write(fd, bytes->data(), bytes->size());
            ::close(fd);
          }
          return done.load();
        },
        std::chrono::seconds(60), std::chrono::milliseconds(1));
  };
  // Needs its own thread: the advance below blocks this one until the worker has read the pipe, so
  // feeding from here would never get its turn.
  std::thread feeder(feed);
  driver_->advance(0);  // waits for the worker, then runs its post
  platform::MainQueue::shared().runUntilIdle();
  // Ends the feeding loop before the join, which would otherwise last until the 60 second limit.
  done = true;
  feeder.join();
  // Read after the late decision has been posted and run: a row that applied it without checking
  // its current record would show "first.png" here.
  EXPECT_EQ(PictureFile(*row->iconImageView()), "second.png");
  // Bound back, the row shows the first record's picture. A plain file now:
  // a pipe read twice (the encrypted store's look, then the picture read)
  // can hand the second reader the tail of a feed the first one left.
  ASSERT_TRUE(std::filesystem::remove(pipe));
  // The stream is a temporary, closed at the end of this statement, so the whole picture is on
  // disk before the row is bound again.
  std::ofstream(pipe, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
  row->updateWithModel(first);
  EXPECT_TRUE(ShowsPicture(*row->iconImageView(), "first.png"));
}

// ---- Layout on the two phone heights ----

struct LayoutCase {
  // Chooses the layout: the test derives the screen's width and scale from it, and the frames
  // below are the ones expected at that height.
  double screenHeight;
  ui::Rect icon, tag, name, size, version, button;
};

// Not based on CellWorld, because the device has to be set before the world is built and differs
// for each parameter.
class RowLayout : public testing::TestWithParam<LayoutCase> {};

TEST_P(RowLayout, FramesAndTheOnePixelSeparator) {
  const LayoutCase& c = GetParam();
  platform::DeviceProfile phone = platform::DeviceProfile::phone();
  phone.screenHeight = c.screenHeight;
  // Heights above 667 stand for the large phone: 736 gives 414 wide at scale 3, and 667 itself
  // gives 375 wide at scale 2.
  phone.screenWidth = c.screenHeight > 667 ? 414 : 375;
  phone.scale = c.screenHeight > 667 ? 3 : 2;
  // Must exist before the row is created, so that the row is laid out for this device.
  test::KitWorld world(test::KitDevice(phone));
  auto row = AppListCell::initWithStyle(ui::TableViewCellStyle::kDefault, "AppListCell");
  EXPECT_EQ(row->selectionStyle, ui::TableViewCellSelectionStyle::kNone);
  // The row is narrower than either screen, so the separator's width of 320 below must come from
  // the row and not from the device.
  row->setFrame({0, 0, 320, 82});
  row->layoutIfNeeded();
  EXPECT_EQ(row->iconImageView()->frame(), c.icon);
  EXPECT_EQ(row->updateTag()->frame(), c.tag);
  EXPECT_EQ(row->nameLabel()->frame(), c.name);
  EXPECT_EQ(row->sizeLabel()->frame(), c.size);
  EXPECT_EQ(row->versionLabel()->frame(), c.version);
  EXPECT_EQ(row->operateBtn()->frame(), c.button);
  // One physical pixel in points: 0.5 at scale 2, which puts the separator at y 81.5, and a third
  // of a point at scale 3.
  const double pixel = 1.0 / phone.scale;
  EXPECT_DOUBLE_EQ(row->lineView()->frame().size.height, pixel);
  EXPECT_DOUBLE_EQ(row->lineView()->frame().origin.y, 82 - pixel);
  EXPECT_EQ(row->lineView()->frame().size.width, 320);
  EXPECT_EQ(row->lineView()->superview(), row.get()) << "on the row, not its content";
  EXPECT_EQ(row->operateBtn()->superview(), row->contentView().get());
}

// The rectangles follow the struct's order, with size before version. At 667 the tag spans x 57 to
// 71 and overlaps the icon, which ends at 64; at 736 it starts at 81, above the name. In both the
// button ends at 310, 10 short of the row's edge.
INSTANTIATE_TEST_SUITE_P(Heights, RowLayout,
                         testing::Values(LayoutCase{667,
                                                    {10, 10, 54, 54},
                                                    {57, 5, 14, 14},
                                                    {78, 15, 150, 20},
                                                    {78, 39, 180, 15},
                                                    {78, 58, 240, 15},
                                                    {250, 28, 60, 25}},
                                         LayoutCase{736,
                                                    {15, 15, 54, 54},
                                                    {81, 8, 14, 14},
                                                    {80, 23, 154, 20},
                                                    {80, 46, 160, 15},
                                                    {80, 67, 240, 15},
                                                    {250, 42, 60, 25}}));

}  // namespace
}  // namespace orv::app::store_test
