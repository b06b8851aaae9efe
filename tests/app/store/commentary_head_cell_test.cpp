// The detail header over the real manager, engine and test gateway: its
// button (with "uninstall", code 7 and the hidden button), binding the same
// record, its lines, taps that install, open an app installed meanwhile,
// uninstall after the alert or open, and its layout on phone and tablet.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/kit/support/kit_fixture.h"
#include "app/login/support/alerts.h"
#include "app/store/app_install_state.h"
#include "app/store/commentary_head_cell.h"
#include "app/store/support/cell_support.h"
#include "platform/url_opener.h"

namespace orv::app::store_test {
namespace {

using platform::Value;
using platform::testing::Query;

// Every cell bound by a test stays in the window until TearDown. Tests drive the button either by
// tapping it or by posting install codes to the manager, and both reach a cell that is still alive
// and on screen.
class Header : public CellWorld {
 protected:
  // Builds a cell 375 by 125 in the window, where a tap can find it. The hide flag is set before
  // updateWithModel, because binding decides the button: a cell bound with the flag keeps state 0.
  std::shared_ptr<CommentaryHeadCell> Bind(const AppListModelPtr& model, bool hideButton = false) {
    auto cell = CommentaryHeadCell::initWithStyle(ui::TableViewCellStyle::kDefault, "CommentaryHeadCell");
    cell->setFrame({0, 0, 375, 125});
    cell->hideOperatorButton = hideButton;
    window_->rootViewController()->view()->addSubview(cell);
    cell->updateWithModel(model);
    cell->layoutIfNeeded();
    // Held here as well as by the caller, so TearDown can take the cell out of the window even
    // when a test fails halfway.
    cells_.push_back(cell);
    return cell;
  }
  void TearDown() override {
    // The cells leave the window and are released before the base class takes its world down.
    for (auto& c : cells_) c->removeFromSuperview();
    cells_.clear();
    CellWorld::TearDown();
  }
  std::vector<std::shared_ptr<CommentaryHeadCell>> cells_;
};

TEST_F(Header, TheButtonByPolicyStateSchemeAndInstallCode) {
  struct Case {
    bool mdm;
    const char* state;
    Value scheme;
    int installCode;
    int button;
  };
  // With MDM off the button is 100 even for an installed app. With MDM on, an installed record
  // gives 103 when it has a scheme, while an empty scheme or the text "null" counts as none and
  // gives 104. A posted code can outrank the record: "caninstall" alone gives 100, with code 1 it
  // gives 101.
  const Case cases[] = {
      {false, "installed", Value("a1"), 0, 100},  {true, "caninstall", Value(), 0, 100},
      {true, "installed", Value("a1"), 0, 103},   {true, "uninstall", Value("a1"), 0, 103},
      {true, "uninstall", Value("null"), 0, 104}, {true, "installed", Value(""), 0, 104},
      {true, "update", Value(), 0, 105},          {true, "installing", Value(), 0, 102},
      {true, "ready", Value(), 0, 101},           {true, "elsewhere", Value(), 0, 0},
      {true, "caninstall", Value(), 1, 101},      {true, "caninstall", Value(), 2, 102},
      {true, "update", Value(), 3, 105},          {true, "update", Value(), 7, 0},
      {true, "uninstall", Value("a1"), 8, 103},   {true, "caninstall", Value(), 11, 100},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "case " << n << " " << c.state << " code " << c.installCode);
    // A fresh identifier for each row (com.case0, com.case1 and so on) keeps a code posted for one
    // row out of the next. The counter moves only here, after the trace has used it, so trace and
    // identifier show the same number.
    const std::string id = "com.case" + std::to_string(n++);
    // The code is posted with MDM on, whatever the row before left. The row's own policy follows
    // before Bind, because the button is chosen at binding.
    SetMdm(true);
    if (c.installCode != 0) Manager().setAppInstallStateByIdentifier(Value(id), Value(), c.installCode);
    SetMdm(c.mdm);
    auto cell = Bind(Model(id, c.state, c.scheme));
    EXPECT_EQ(cell->appOperateBtn()->operationState(), c.button);
    EXPECT_FALSE(cell->appOperateBtn()->isHidden());
  }
  SetMdm(true);
}

TEST_F(Header, PostsMoveTheButtonExceptSevenAndAHiddenButtonNeverShows) {
  auto model = Model("com.h", "installed", Value("h1"));
  auto cell = Bind(model);
  // The cell holds its delegate weakly, so this local pointer is what keeps the listener alive
  // through the steps.
  auto listener = std::make_shared<Listener>(Listener::kAll);
  cell->delegate = listener;
  struct Step {
    int code;
    int button;
    const char* heard;
  } steps[] = {{1, 101, "ready"},        {7, 101, "uninstall response YES"}, {8, 103, "uninstall response NO"},
               {2, 102, "response YES"}, {9, 103, "uninstalled YES"},        {6, 103, "uninstall ready"},
               {5, 103, "installed NO"}};
  // The steps depend on their order, since the button carries over. Code 7 after code 1 keeps 101,
  // where a first binding under code 7 gives 0. The later 103s are what an installed record with a
  // scheme shows.
  for (const Step& s : steps) {
    // Cleared before each post, so the comparison proves that one code brings exactly one
    // callback.
    listener->heard.clear();
    Manager().setAppInstallStateByIdentifier(Value("com.h"), Value(), s.code);
    EXPECT_EQ(cell->appOperateBtn()->operationState(), s.button) << s.code;
    EXPECT_EQ(listener->heard, std::vector<std::string>{s.heard}) << s.code;
  }
  auto hidden = Bind(model, true);
  EXPECT_TRUE(hidden->appOperateBtn()->isHidden());
  EXPECT_EQ(hidden->appOperateBtn()->operationState(), 0);
  // Codes 1 and 2 moved the visible button to 101 and 102 above, yet here neither the state nor
  // the hidden flag may change.
  for (int code : {1, 2, 4}) Manager().setAppInstallStateByIdentifier(Value("com.h"), Value(), code);
  EXPECT_TRUE(hidden->appOperateBtn()->isHidden());
  EXPECT_EQ(hidden->appOperateBtn()->operationState(), 0);
}

// Binding compares record objects, not their contents. A record changed in place is therefore not
// noticed, while another object with the same identifier is bound in full.
TEST_F(Header, TheSameRecordAgainChangesNothingAndAnEqualNewOneRebuilds) {
  auto model = Model("com.h", "caninstall", Value());
  model->setAppVersion(Value("2.0"));
  model->setAppSize(Value("1.25"));
  auto cell = Bind(model);
  EXPECT_EQ(cell->appNameLab()->text(), "App com.h");
  EXPECT_EQ(cell->appVersionLab()->text(), L("COMMON_CURRENT_VERSION") + "2.0");
  EXPECT_EQ(cell->appSizeLab()->text(), L("APPSTORE_SIZE") + "1.25 MB");
  model->setState(Value("update"));
  model->setAppName(Value("Renamed"));
  cell->updateWithModel(model);
  EXPECT_EQ(cell->appOperateBtn()->operationState(), 100) << "not even the button";
  EXPECT_EQ(cell->appNameLab()->text(), "App com.h");
  auto equal = Model("com.h", "update", Value());
  equal->setAppName(Value("Renamed"));
  // A store ID switches the version line to the App Store text. This record has no size of its
  // own, so the size line still shows 1.25 MB from the first binding.
  equal->setITunesStoreID(Value("77"));
  cell->updateWithModel(equal);
  EXPECT_EQ(cell->appOperateBtn()->operationState(), 105);
  EXPECT_EQ(cell->appNameLab()->text(), "Renamed");
  EXPECT_EQ(cell->appVersionLab()->text(), L("APPSTORE_APP_FROM_APPSTORE"));
  EXPECT_EQ(cell->appSizeLab()->text(), L("APPSTORE_SIZE") + "1.25 MB") << "a store app leaves the size";
}

// The record and the manager disagree here: the record offers an install, the posted code says the
// app is present. The tap has to follow the manager and open the app.
TEST_F(Header, AnAppInstalledMeanwhileOpensInsteadOfInstalling) {
  LoadTheCatalogue();
  const AppListModelPtr a = Record("com.a");
  InstallApp("com.a", "a1");
  auto cell = Bind(a);
  ASSERT_EQ(cell->appOperateBtn()->operationState(), 100);
  // Installed elsewhere; the record still says "caninstall".
  Manager().setAppInstallStateByIdentifier(Value("com.a"), Value(), 4);
  ASSERT_EQ(cell->appOperateBtn()->operationState(), 103);
  ASSERT_TRUE(driver_->tap(Query::id("CommentaryHeadCell._appOperateBtn").within(cell)));
  // A reference to the opener's live list, so the wait below sees an address added after this
  // line.
  const auto& opened = rt_.runtime().urlOpener().openedURLs();
  ASSERT_TRUE(Until([&] { return opened.size() == 1; })) << "mdm_RunApp reached the engine";
  EXPECT_EQ(opened.back().rfind("a1://", 0), 0u) << opened.back();
  ASSERT_TRUE(Answered());
  EXPECT_TRUE(InstallsAsked().empty());
  // The posted code 4 no longer stands after the open; the manager reads 0 for the app again.
  EXPECT_EQ(Manager().getAppInstallStateByIdentifier(Value("com.a"), Value()), 0);
}

// One cell and one record go through install, uninstall and open in turn. The record's state is
// changed in place between the parts, and Answered() drains each part's requests before the next
// starts.
TEST_F(Header, TapsInstallUninstallOnYesAndOpen) {
  LoadTheCatalogue();
  const AppListModelPtr a = Record("com.a");
  InstallAnswers(R"({"plist":{"Status":"Success","Identifier":"com.a"}})");
  auto cell = Bind(a);
  auto listener = std::make_shared<Listener>(Listener::kAll);
  cell->delegate = listener;
  ASSERT_TRUE(driver_->tap(Query::id("CommentaryHeadCell._appOperateBtn").within(cell)));
  ASSERT_TRUE(Until([&] { return listener->heard.size() == 2; }));
  EXPECT_EQ(listener->heard, (std::vector<std::string>{"ready", "response YES"}));
  // The delegate's callbacks and the gateway's log are separate evidence, so the request is
  // awaited on its own.
  EXPECT_TRUE(Until([] { return InstallsAsked() == std::vector<std::string>{"com.a"}; }));
  ASSERT_TRUE(Answered());

  // "uninstall": confirmed only on the second button.
  a->setState(Value("uninstall"));
  listener->heard.clear();
  // Binding the same record again would change nothing, so the button is recomputed directly from
  // the new state.
  cell->updateOperationTitileByState(a->state());
  ASSERT_EQ(cell->appOperateBtn()->operationState(), 103);
  ASSERT_TRUE(driver_->tap(Query::id("CommentaryHeadCell._appOperateBtn").within(cell)));
  driver_->settle();
  auto alert = login_test::ShownAlert();
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(alert->message(), L("APPSTORE_SURE_UNINSTALL_SW"));
  EXPECT_EQ(alert->buttonTitles(), (std::vector<std::string>{L("COMMON_NO"), L("COMMON_YAS")}));
  // The first button, No, must leave the listener silent. The second tap then has to raise the
  // alert anew.
  ASSERT_TRUE(login_test::PressAlert(*driver_, 0));
  ASSERT_TRUE(Answered());
  EXPECT_TRUE(listener->heard.empty());
  ASSERT_TRUE(driver_->tap(Query::id("CommentaryHeadCell._appOperateBtn").within(cell)));
  driver_->settle();
  ASSERT_TRUE(login_test::PressAlert(*driver_, 1));
  ASSERT_TRUE(Until([&] { return listener->heard.size() == 2; }));
  EXPECT_EQ(listener->heard, (std::vector<std::string>{"uninstall ready", "uninstall response YES"}));
  EXPECT_EQ(cell->appOperateBtn()->operationState(), 103) << "code 7 leaves it";
  EXPECT_TRUE(Until([] { return InstallsAsked("uninstallapp") == std::vector<std::string>{"com.a"}; }));
  ASSERT_TRUE(Answered());

  // "installed": open when the scheme opens, else nothing.
  a->setState(Value("installed"));
  // The state was set on the record alone, with no refresh of the button. The click tries the
  // scheme and, with no app to answer it, opens nothing and asks for no install.
  cell->operationBtnClicked();
  ASSERT_TRUE(Answered());
  EXPECT_TRUE(rt_.runtime().urlOpener().openedURLs().empty()) << "a1 is not on the device";
  InstallApp("com.a", "a1");
  cell->operationBtnClicked();
  ASSERT_TRUE(Until([&] { return rt_.runtime().urlOpener().openedURLs().size() == 1; }));
  ASSERT_TRUE(Answered());
  // The one install is that of the first tap; the uninstall is logged under its own command, and
  // neither click on the installed app added another.
  EXPECT_EQ(InstallsAsked().size(), 1u);
}

TEST_F(Header, WithMdmOffPostsAreIgnoredAndATapInstalls) {
  LoadTheCatalogue();
  const AppListModelPtr a = Record("com.a");
  a->setState(Value("installed"));
  SetMdm(false);
  InstallAnswers(R"({"plist":{"Status":"Success","Identifier":"com.a"}})");
  auto cell = Bind(a);
  EXPECT_EQ(cell->appOperateBtn()->operationState(), 100);
  // Posts a state without going through the manager. With MDM on, code 2 would move the button to
  // 102; here it must stay at 100.
  AppInstallState byHand{Value("com.a"), Value()};
  byHand.setState(2);
  EXPECT_EQ(cell->appOperateBtn()->operationState(), 100);
  // Set up before the tap, so that the engine request is counted from the start.
  CountedMdmRequest installs("mdm_install");
  ASSERT_TRUE(driver_->tap(Query::id("CommentaryHeadCell._appOperateBtn").within(cell)));
  EXPECT_TRUE(Until([] { return CountedMdmRequest::calls() == 1; })) << "the install reached the engine";
  ASSERT_TRUE(Answered());
  SetMdm(true);
}

// The two files have different names, so the picture shown tells which of the two addresses the
// cell used.
TEST_F(Header, TheIconIsTheStoreIconOnly) {
  const std::string store = IconFile("store.png", "Icon@2x.png");
  const std::string gate = IconFile("gate.png", "Icon@2x.png");
  auto model = Model("com.h", "caninstall", Value());
  model->setIconURL(Value(store));
  model->setGatewayIconURL(Value(gate));
  auto cell = Bind(model);
  EXPECT_TRUE(ShowsPicture(*cell->appIconImgV(), "store.png"));
}

// ---- Layout ----

struct HeaderLayoutCase {
  const char* name;
  platform::DeviceProfile device;
  double width;
  ui::Rect icon, name_, size, version, button;
};

class HeaderLayout : public testing::TestWithParam<HeaderLayoutCase> {};

TEST_P(HeaderLayout, FramesByDeviceKind) {
  const HeaderLayoutCase& c = GetParam();
  // The cell is given only a width, so the device kind that picks the icon size and margins comes
  // from this world, which must exist first.
  test::KitWorld world(test::KitDevice(c.device));
  auto cell = CommentaryHeadCell::initWithStyle(ui::TableViewCellStyle::kDefault, "CommentaryHeadCell");
  cell->setFrame({0, 0, c.width, 125});
  cell->layoutIfNeeded();
  EXPECT_EQ(cell->appIconImgV()->frame(), c.icon);
  EXPECT_EQ(cell->appNameLab()->frame(), c.name_);
  EXPECT_EQ(cell->appSizeLab()->frame(), c.size);
  EXPECT_EQ(cell->appVersionLab()->frame(), c.version);
  EXPECT_EQ(cell->appOperateBtn()->frame(), c.button);
  EXPECT_EQ(cell->appIconImgV()->layer().cornerRadius, 12);
  ASSERT_NE(cell->appIconImgV()->layer().maskShape, nullptr);
  EXPECT_EQ(cell->appIconImgV()->layer().maskShape->frame.size, c.icon.size);
}

INSTANTIATE_TEST_SUITE_P(Devices, HeaderLayout,
                         testing::Values(HeaderLayoutCase{"phone",
                                                          platform::DeviceProfile::phone(),
                                                          375,
                                                          {10, 29.5, 54, 54},
                                                          {78, 29.5, 180, 20},
                                                          {78, 52.5, 232, 20},
                                                          {78, 75.5, 292, 20},
                                                          {305, 50, 60, 25}},
                                         HeaderLayoutCase{"tablet",
                                                          platform::DeviceProfile::pad(),
                                                          700,
                                                          {20, 22.5, 80, 80},
                                                          {117, 22.5, 220, 20},
                                                          {117, 45.5, 518, 20},
                                                          {117, 68.5, 578, 20},
                                                          {630, 50, 60, 25}}),
                         [](const testing::TestParamInfo<HeaderLayoutCase>& info) { return info.param.name; });

}  // namespace
}  // namespace orv::app::store_test
