// The gateway settings and diagnosis screens on a login stack over the real
// bridge, label dispatcher and workspace-core handlers: what a save sends
// and the core files, the alerts and toasts, the rows out of sight, the
// 40-unit limit as typed, and the diagnosis screen's pending choice, log
// sending and keychain reset.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/kit/base_alert_view.h"
#include "app/kit/base_navigation_controller.h"
#include "app/kit/hint_view.h"
#include "app/login/login_setting.h"
#include "app/login/login_view_controller.h"
#include "app/login/ports.h"
#include "app/logintime/diagnose_view_controller.h"
#include "app/logintime/logintime_ports.h"
#include "app/logintime/setting_cell.h"
#include "app/logintime/setting_list_view_controller.h"
#include "app/login/support/scripted_label.h"
#include "app/logintime/support/app_bundle.h"
#include "app/shell/bridge.h"
#include "app/shell/config.h"
#include "app/shell/ios_support.h"
#include "app/shell/ports.h"
#include "mdm/support/world.h"
#include "platform/device.h"
#include "platform/notification_center.h"
#include "platform/testing/driver.h"
#include "platform/ui/window.h"
#include "support/ui_observer.h"
#include "workbench/settings/settings.h"
#include "workbench/startup/main.h"

namespace orv::app {
namespace {

using platform::Value;
using platform::testing::Query;

// Strings are returned as they are and other types through their description, so a number or a
// missing key can be compared, and printed on failure, without being read as a string.
std::string GwText(const Value& v) { return v.type() == Value::Type::kString ? v.asString() : v.description(); }

// Every reset request the core received.
std::atomic<int> g_resetRequests{0};
// Counts the request and passes it on unchanged, so the core's own handler still fills the reply
// and decides the result. The counter is atomic because a handler need not run on the thread that
// reads it.
uint32_t CountedReset(char* param, uint32_t len, char** reply, uint32_t* replyLen) {
  ++g_resetRequests;
  return Mavlen_API_ReSetKeyChain(param, len, reply, replyLen);
}
// Answers with the nonzero return value alone and leaves reply and replyLen as the caller set
// them.
uint32_t FailedReset(char*, uint32_t, char**, uint32_t*) {
  ++g_resetRequests;
  return 1;
}

// Each test gets its own world, app bundle and driver. Tests open the screen with Open(), act
// through the driver, and check the result both on screen and in the core's record, which Stored()
// fetches over the bridge.
class GatewaySettings : public mdmtest::MdmWorld {
 protected:
  GatewaySettings() { startEngine_ = false; }

  void SetUp() override {
    MdmWorld::SetUp();
    // A fatal failure in the base SetUp returns from that function only, so it has to be asked for
    // here; otherwise the rest would build on a world that is not ready.
    if (HasFatalFailure()) return;
    config_ = test::InstallAppBundle(rt_.root());
    // useConfig() is given a raw pointer, so config_ must outlive its use. TearDown clears the
    // pointer before it frees the object.
    shell::IOSSupport::useConfig(config_.get());
    driver_.emplace();
    // Reset before the binding below, so that calls recorded in an earlier test are not counted
    // here; the log test expects exactly one.
    shell::ports::resetAll();
    bindLoginSettingPort();
    bindLoginTimePorts();
    // PressSave waits on this count. The callback captures this, so the registration is kept in a
    // member and dropped in TearDown while the fixture still exists.
    saveReply_ = platform::NotificationCenter::defaultCenter().addObserver(
        "mavlen/mavlen_saveGateWay", nullptr, [this](const platform::Notification&) { ++saveReplies_; });
    badge_ = platform::NotificationCenter::defaultCenter().addObserver(
        "resetTheBadgeNumberInAppCenterVC", nullptr, [this](const platform::Notification&) { ++badges_; });
    // The counter is global and keeps its value from one test to the next.
    g_resetRequests = 0;
  }

  void TearDown() override {
    // Gives running toasts and transitions time to finish. The check on driver_ matters because
    // SetUp may have returned before creating it, and TearDown runs all the same.
    if (driver_) driver_->advance(5);
    // Blocks still parked wait for an answer from the core. They have to run while the screens,
    // ports and configuration they may use are still there.
    EXPECT_TRUE(orv::test::UiObserver::PumpUntil([] { return shell::parkedBlockCount() == 0; }));
    nav_.reset();
    // The window is hidden and the driver settled before the window is released, so pending
    // interface work ends with its views alive.
    if (window_) window_->setHidden(true);
    if (driver_) driver_->settle();
    window_.reset();
    badge_ = {};
    saveReply_ = {};
    shell::ports::resetAll();
    bindLoginTimeScreens(nullptr);
    // The pointer goes first and the object after it, so the shell is at no moment left holding a
    // freed configuration.
    shell::IOSSupport::useConfig(nullptr);
    config_.reset();
    driver_.reset();
    MdmWorld::TearDown();
  }

  // The settings screen as the login screen opens it: pushed through the
  // bound login-time screens onto a login stack in a key window.
  std::shared_ptr<SettingListViewController> Open(ui::Rect frame = {}) {
    // A test may open the screen several times. The previous window leaves the display first,
    // because queries such as the one for the save button name no window to search in.
    if (window_) {
      window_->setHidden(true);
      driver_->settle();
    }
    // An empty frame means the window's default size; the scrolling test passes a small one to
    // push rows out of sight.
    window_ = frame.isEmpty() ? ui::make<ui::Window>() : ui::make<ui::Window>(frame);
    nav_ = std::make_shared<BaseNavigationController>(std::make_shared<BaseViewController>());
    window_->setRootViewController(nav_);
    window_->makeKeyAndVisible();
    // Made through the bound factory, so the tests also cover the binding done in SetUp. If it
    // returned another type, the cast below would give null.
    auto screen = loginTimeScreens()->makeSettingListViewController();
    nav_->pushViewController(screen, false);
    EXPECT_TRUE(driver_->settle());
    return std::dynamic_pointer_cast<SettingListViewController>(screen);
  }

  std::shared_ptr<SettingCell> Row(SettingListViewController& screen, long row) {
    // Cells exist after layout and for visible rows. The result is null for a row scrolled out of
    // sight, and callers must allow for that.
    screen.myTableView()->layoutIfNeeded();
    return std::dynamic_pointer_cast<SettingCell>(screen.myTableView()->cellForRowAtIndexPath({0, row}));
  }

  // Types into the row's field (an empty text types nothing).
  void Type(SettingListViewController& screen, long row, const std::string& text) {
    auto cell = Row(screen, row);
    ASSERT_TRUE(cell);
    // Nothing is typed and nothing is erased, so text already in the field stays; a test that
    // needs an empty field has to clear it first.
    if (text.empty()) return;
    // Every row's field has the same id, so the search is limited to this row's cell.
    ASSERT_TRUE(driver_->type(Query::id("SettingCell.inputField").within(cell), text));
  }

  bool OnTop(const ui::ViewController* screen) const { return nav_ && nav_->topViewController().get() == screen; }

  // Presses "Save"; when the settings go out, waits for the core's answer.
  void PressSave(bool sends = false) {
    // Read before the tap, so an answer that arrives during the tap still counts as new.
    const int before = saveReplies_;
    ASSERT_TRUE(driver_->tap(Query::id("SettingListViewController.saveButton")));
    if (sends) {
      // Pass sends only when a request really goes out. An entry stopped by an alert, or an
      // unchanged one, brings no reply, and this wait would end in a failure.
      ASSERT_TRUE(orv::test::UiObserver::PumpUntil([&] { return saveReplies_ > before; }));
    }
    driver_->advance(1);
  }

  std::optional<std::string> AlertMessage() const {
    // An absent alert and an alert without a message both give nullopt, so comparing with nullopt
    // does not tell the two apart.
    auto alert = BaseAlertViewCenter::defaultCenter().currentAlert();
    return alert ? alert->message() : std::nullopt;
  }

  void PressAlert(long index) {
    auto alert = BaseAlertViewCenter::defaultCenter().currentAlert();
    ASSERT_TRUE(alert);
    // Button indexes start at 0, so index 1 looks for "BaseAlertView.button[1]", and the search
    // stays inside the current alert's view.
    ASSERT_TRUE(driver_->tap(Query::id("BaseAlertView.button[" + std::to_string(index) + "]").within(alert->view())));
    driver_->advance(0.5);
  }

  std::vector<std::string> Hints() const {
    std::vector<std::string> out;
    const auto& host = HintViewCenter::defaultCenter().showView();
    if (!host) return out;
    for (const auto& v : host->subviews()) {
      if (auto hint = std::dynamic_pointer_cast<HintView>(v)) out.push_back(hint->showText().value_or("<none>"));
    }
    return out;
  }

  // The core's stored record, read back through the settings object.
  Value Stored() {
    // The optional tells "no answer yet" from an answer that holds a null value. The callback
    // writes to this local, so the function pumps until it has run before returning.
    std::optional<Value> got;
    LoginSetting::shareManage().getGateWaySettingsWithCallback(
        [&got](std::int64_t, const Value& data) { got = data; });
    EXPECT_TRUE(orv::test::UiObserver::PumpUntil([&] { return got.has_value(); }));
    return got.value_or(Value());
  }

  std::unique_ptr<shell::Config> config_;
  std::optional<platform::testing::Driver> driver_;
  std::shared_ptr<ui::Window> window_;
  std::shared_ptr<BaseNavigationController> nav_;
  platform::Registration badge_;
  int badges_ = 0;
  platform::Registration saveReply_;
  int saveReplies_ = 0;
};

TEST_F(GatewaySettings, EveryPassingEntryReachesTheCoresRecordWholeAndEveryFailingOneIsNamed) {
  // The core keeps host and port apart and reads the default port 443 back
  // as no port; an empty host before a port is kept as it always was.
  struct Case {
    const char* internet;
    const char* intranet;
    const char* alert;  // null: saved
    // What the core gives back, which can differ from what was typed: "10.*.*.1:443" is read as
    // "10.*.*.1", while "gw.example.test:1" keeps its port.
    const char* readInternet;
    const char* readIntranet;
  } cases[] = {
      {"10.0.0.1", "", nullptr, "10.0.0.1", ""},
      {"10.*.*.1:443", "", nullptr, "10.*.*.1", ""},
      {"*.*.*.*", "gw.example.test:1", nullptr, "*.*.*.*", "gw.example.test:1"},
      {"gw-1.example.test:65535", "10.0.0.2", nullptr, "gw-1.example.test:65535", "10.0.0.2"},
      {":8443", "10.0.0.3", nullptr, ":8443", "10.0.0.3"},
      {"10.0.0", "", "The internet address is not valid.", "", ""},
      {"10.0.0.256", "", "The internet address is not valid.", "", ""},
      {"1.2.3.4.5", "", "The internet address is not valid.", "", ""},
      {"10..0.1", "", "The internet address is not valid.", "", ""},
      {"", "10..0.1", "The port is not valid (1 to 65535).", "", ""},
      {"10.0.0.1:0", "", "The port is not valid (1 to 65535).", "", ""},
      {"10.0.0.1:65536", "", "The port is not valid (1 to 65535).", "", ""},
      {"10.0.0.1:", "", "The port is not valid (1 to 65535).", "", ""},
      {"10.0.0.1:abc", "", "The port is not valid (1 to 65535).", "", ""},
      {"10.0.0.1:-1", "", "The port is not valid (1 to 65535).", "", ""},
      {"10.0.0.1:443abc", "", "The port is not valid (1 to 65535).", "", ""},
      {"a:1:2", "", "The port is not valid (1 to 65535).", "", ""},
      {"10.0.0.1:123456", "", "The port is not valid (1 to 65535).", "", ""},
      {"gw.example.test", "10.0.0.1:-1", "The intranet port is not valid (1 to 65535).", "", ""},
      {"10.0.0.256", "10.0.0.1:0", "The internet address is not valid.", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.internet) + " | " + c.intranet);
    auto screen = Open();
    ASSERT_TRUE(screen);
    // A case that saved leaves its addresses in the settings, and the next screen opens with them.
    // Without clearing, the new text would meet the old, and an empty column, for which nothing is
    // typed, would keep the earlier address.
    screen->clearSettinValue();
    Type(*screen, 1, c.internet);
    Type(*screen, 2, c.intranet);
    PressSave(c.alert == nullptr);
    if (c.alert) {
      EXPECT_EQ(AlertMessage(), std::optional<std::string>(c.alert));
      PressAlert(0);
      EXPECT_TRUE(OnTop(screen.get())) << "the screen stays with the typed values";
      EXPECT_EQ(Row(*screen, 1)->textValue(), c.internet);
    } else {
      EXPECT_EQ(AlertMessage(), std::nullopt);
      EXPECT_FALSE(OnTop(screen.get()));
      const Value stored = Stored();
      EXPECT_EQ(GwText(stored["internetAddress"]), c.readInternet) << stored.description();
      EXPECT_EQ(GwText(stored["intranetAddress"]), c.readIntranet) << stored.description();
      // In memory the settings hold what was typed, whole.
      EXPECT_EQ(GwText(LoginSetting::shareManage().getSettingWithKey("internetAddress", Value(""))), c.internet);
    }
    window_->setHidden(true);
    driver_->settle();
  }
}

TEST_F(GatewaySettings, BothEmptyUnchangedAndPendingDiagnosisOnlySaves) {
  auto screen = Open();
  // Both fields are empty, so the alert comes up and no request goes out; hence no wait for a
  // reply.
  PressSave();
  EXPECT_EQ(AlertMessage(), std::optional<std::string>("Enter at least one gateway address."));
  PressAlert(0);
  Type(*screen, 1, "gw.example.test");
  PressSave(true);
  ASSERT_FALSE(OnTop(screen.get()));
  EXPECT_EQ(GwText(Stored()["internetAddress"]), "gw.example.test");

  // Unchanged: nothing is sent, the screen goes.
  screen = Open();
  EXPECT_EQ(Row(*screen, 1)->textValue(), "gw.example.test");
  // This changes the settings in memory and not the core's record, so the address works as a
  // marker: had the unchanged save sent anything, the marker would have reached the core with it.
  LoginSetting::shareManage().getSetting()["emailAddress"] = Value("kept@corp.example");
  PressSave();
  EXPECT_FALSE(OnTop(screen.get()));
  EXPECT_NE(GwText(Stored()["emailAddress"]), "kept@corp.example") << "nothing was sent";

  // A pending log level alone sends the stored addresses again with it.
  screen = Open();
  LoginSetting::shareManage().setDiagnoseData(Value::dict({{"logLevelEn", Value("1")}, {"autoRepairProfile", Value("0")}}));
  PressSave(true);
  EXPECT_FALSE(OnTop(screen.get()));
  const Value stored = Stored();
  EXPECT_EQ(GwText(stored["internetAddress"]), "gw.example.test");
  EXPECT_EQ(GwText(stored["logLevelEn"]), "1");
  // The marker set earlier arrives now, which shows that this save sent the whole settings and not
  // just the log level.
  EXPECT_EQ(GwText(stored["emailAddress"]), "kept@corp.example");
  // The pending choice is used up by the confirmed save; if it stayed, every later unchanged save
  // would send again.
  EXPECT_TRUE(LoginSetting::shareManage().diagnoseData().isNull());
}

TEST_F(GatewaySettings, ARefusedSaveShowsTheToastAndKeepsTheScreen) {
  // The core refuses a mail address beyond its field.
  LoginSetting::shareManage().getSetting()["emailAddress"] = Value(std::string(256, 'm'));
  auto screen = Open();
  Type(*screen, 1, "gw.example.test");
  // A refusal also comes back as a reply to the save, so the wait ends here as it does for a
  // success.
  PressSave(true);
  EXPECT_EQ(Hints(), std::vector<std::string>{"The gateway settings could not be saved."});
  EXPECT_TRUE(OnTop(screen.get()));
  EXPECT_EQ(Row(*screen, 1)->textValue(), "gw.example.test");
  // The typed address is still in the field, but the settings in memory take it over only once the
  // core has accepted it.
  EXPECT_EQ(GwText(LoginSetting::shareManage().getSettingWithKey("internetAddress", Value(""))), "");
  // PressSave has already let one second pass, so the toast must be gone 3.5 seconds after the
  // answer.
  driver_->advance(2.5);
  EXPECT_TRUE(Hints().empty());
}

TEST_F(GatewaySettings, BackWithChangesAsksCancelEmptiesAndClosesSaveSaves) {
  auto screen = Open();
  Type(*screen, 1, "gw.example.test");
  ASSERT_TRUE(driver_->tap(Query::id("SettingListViewController.backButton")));
  EXPECT_EQ(AlertMessage(), std::optional<std::string>("The settings have changed. Save them before leaving?"));
  const int badgesBefore = badges_;
  // A lower bound, since the test fixes no exact number of badge resets, only that one has
  // happened by the time the question is up.
  EXPECT_GE(badgesBefore, 1);
  PressAlert(0);
  EXPECT_FALSE(OnTop(screen.get()));
  // The screen has left the stack but the local pointer keeps it alive, so its emptied row can
  // still be read.
  EXPECT_EQ(screen->model().rowText(1), "");
  EXPECT_EQ(GwText(Stored()["internetAddress"]), "");

  screen = Open();
  Type(*screen, 2, "10.0.0.9:8443");
  ASSERT_TRUE(driver_->tap(Query::id("SettingListViewController.backButton")));
  PressAlert(1);
  // The first half of the test sent nothing, so the count is still 0 here and any reply belongs to
  // this save. It starts from the alert's button, which is why PressSave is not used.
  ASSERT_TRUE(orv::test::UiObserver::PumpUntil([this] { return saveReplies_ > 0; }));
  driver_->advance(1);
  EXPECT_FALSE(OnTop(screen.get()));
  EXPECT_EQ(GwText(Stored()["intranetAddress"]), "10.0.0.9:8443");

  // Nothing changed: back leaves without asking.
  screen = Open();
  ASSERT_TRUE(driver_->tap(Query::id("SettingListViewController.backButton")));
  driver_->advance(0.5);
  EXPECT_EQ(AlertMessage(), std::nullopt);
  EXPECT_FALSE(OnTop(screen.get()));
}

TEST_F(GatewaySettings, ARowScrolledAwayOnASmallScreenStillSavesItsAddress) {
  LoginSetting::shareManage().getSetting()["internetAddress"] = Value("gw.example.test:8443");
  // At 180 units high the window cannot show all rows at once, so scrolling to the last one
  // removes the first address row.
  auto screen = Open(ui::Rect{0, 0, 320, 180});
  Type(*screen, 2, "10.0.0.1");
  ASSERT_TRUE(Row(*screen, 2)->inputField()->isFirstResponder()) << "the keyboard is up";
  screen->myTableView()->scrollToRowAtIndexPath({0, 4}, ui::TableViewScrollPosition::kBottom, false);
  screen->myTableView()->layoutIfNeeded();
  // The condition the test rests on: if row 1 still had a cell, reading its value would not show
  // that it comes from the model.
  ASSERT_EQ(screen->myTableView()->cellForRowAtIndexPath({0, 1}), nullptr) << "row 1 is out of sight";
  EXPECT_EQ(screen->getSettingValueforIndex(1), std::optional<std::string>("gw.example.test:8443"));
  PressSave(true);
  EXPECT_FALSE(OnTop(screen.get()));
  const Value stored = Stored();
  EXPECT_EQ(GwText(stored["internetAddress"]), "gw.example.test:8443");
  EXPECT_EQ(GwText(stored["intranetAddress"]), "10.0.0.1");
}

TEST_F(GatewaySettings, TypingStopsAtFortyUnitsExceptDuringAChineseComposition) {
  auto screen = Open();
  auto cell = Row(*screen, 1);
  ASSERT_TRUE(cell);
  const std::string forty(40, 'a');
  // Forty-one units are typed, and the final "b" is the one refused. Field and model are both
  // checked, because a save may read the model when the row has no cell.
  ASSERT_TRUE(driver_->type(Query::id("SettingCell.inputField").within(cell), forty + "b"));
  EXPECT_EQ(cell->textValue(), forty);
  EXPECT_EQ(screen->model().rowText(1), forty);
  // A single space typed is refused.
  cell->setTextValue("gw");
  ASSERT_TRUE(driver_->type(Query::id("SettingCell.inputField").within(cell), " "));
  EXPECT_EQ(cell->textValue(), "gw");

  // An emoji across the limit goes whole.
  cell->setTextValue(std::string(39, 'a'));
  // The emoji is four bytes in UTF-8 but two UTF-16 units, the unit the limit counts in. 39 + 2 =
  // 41 is over the limit, so nothing is added; from 38 it reaches exactly 40 and is kept.
  ASSERT_TRUE(driver_->type(Query::id("SettingCell.inputField").within(cell), "\xF0\x9F\x98\x80"));
  EXPECT_EQ(cell->textValue(), std::string(39, 'a')) << "no half of the pair is kept";
  cell->setTextValue(std::string(38, 'a'));
  ASSERT_TRUE(driver_->type(Query::id("SettingCell.inputField").within(cell), "\xF0\x9F\x98\x80"));
  EXPECT_EQ(cell->textValue(), std::string(38, 'a') + "\xF0\x9F\x98\x80");

  // Composing Simplified Chinese: the marked text stays until committed.
  platform::Device::current().setKeyboardLanguage("zh-Hans");
  cell->setTextValue(forty);
  // 40 + 2 = 42 units are allowed while the text is marked. The next call replaces "ni" with one
  // Chinese character, which makes 41 and is still left alone.
  ASSERT_TRUE(driver_->typeMarked("ni", false));
  EXPECT_EQ(cell->textValue(), forty + "ni");
  ASSERT_TRUE(driver_->typeMarked("\xE4\xBD\xA0", false));
  EXPECT_EQ(cell->textValue(), forty + "\xE4\xBD\xA0");
  // Another keyboard cuts what it marks.
  platform::Device::current().setKeyboardLanguage("en-US");
  cell->setTextValue(forty);
  ASSERT_TRUE(driver_->typeMarked("ni", false));
  EXPECT_EQ(cell->textValue(), forty);
  Row(*screen, 1)->resignFirstResponderForTextfield();
}

// ---- diagnosis ----

class Diagnosis : public GatewaySettings {
 protected:
  // From the settings screen on top, opened first when there is none.
  std::shared_ptr<DiagNoseViewController> OpenDiagnosis() {
    // A settings screen already on top is used again. When something else is on top, such as a
    // diagnosis screen from an earlier round, a new stack is opened.
    if (!nav_ || !std::dynamic_pointer_cast<SettingListViewController>(nav_->topViewController())) settings_ = Open();
    EXPECT_TRUE(driver_->selectRow(Query::id("SettingListViewController.myTableView"), 0, 4));
    driver_->advance(1);
    auto screen = std::dynamic_pointer_cast<DiagNoseViewController>(nav_->topViewController());
    EXPECT_TRUE(screen);
    return screen;
  }
  void Back() {
    ASSERT_TRUE(driver_->tap(Query::id("DiagNoseViewController.backButton")));
    driver_->advance(1);
  }
  // A screen without its switch cell reads as off, so tests expecting off should also know that
  // the screen is there.
  bool SwitchOn(DiagNoseViewController& screen) { return screen.diagCell() && screen.diagCell()->switchValue(); }
  void Toggle() {
    ASSERT_TRUE(driver_->tap(Query::id("SettingCell.switch")));
  }
  std::shared_ptr<SettingListViewController> settings_;
};

TEST_F(Diagnosis, TheSwitchLeavesAPendingChoiceOnlyWhenItMoved) {
  LoginSetting& setting = LoginSetting::shareManage();
  setting.getSetting()["logLevelEn"] = Value("2");
  setting.getSetting()["internetAddress"] = Value("gw.example.test");
  auto screen = OpenDiagnosis();
  ASSERT_TRUE(screen);
  EXPECT_FALSE(SwitchOn(*screen)) << "a stored 2 is off";
  Toggle();
  Toggle();
  Back();
  EXPECT_TRUE(setting.diagnoseData().isNull()) << "on and back off: nothing pending";

  // Set after the diagnosis screen has closed, so the next opening starts from level 1, and a
  // single toggle is a real change.
  setting.getSetting()["logLevelEn"] = Value("1");
  screen = OpenDiagnosis();
  EXPECT_TRUE(SwitchOn(*screen));
  Toggle();
  Back();
  EXPECT_EQ(setting.diagnoseData(), Value::dict({{"logLevelEn", Value("0")}, {"autoRepairProfile", Value("0")}}));
  // Coming back shows the pending choice, not the stored level.
  screen = OpenDiagnosis();
  EXPECT_FALSE(SwitchOn(*screen));
  // The starting state is taken from the pending choice as well. Going back without a toggle is
  // then no move, and the choice stays pending for the save below.
  EXPECT_FALSE(screen->diaOldState());
  Back();

  // The settings screen sends it with unchanged addresses.
  settings_ = std::dynamic_pointer_cast<SettingListViewController>(nav_->topViewController());
  ASSERT_TRUE(settings_);
  PressSave(true);
  const Value stored = Stored();
  EXPECT_EQ(GwText(stored["logLevelEn"]), "0");
  EXPECT_EQ(GwText(stored["internetAddress"]), "gw.example.test");
  // The core reads no repair flag back; the settings it confirmed hold it.
  EXPECT_EQ(GwText(setting.getSettingWithKey("autoRepairProfile", Value("?"))), "0");
  EXPECT_EQ(GwText(setting.getSettingWithKey("logLevelEn", Value("?"))), "0");
  EXPECT_TRUE(setting.diagnoseData().isNull());
}

TEST_F(Diagnosis, SendingTheLogAsksTheNoticesWithNull) {
  auto screen = OpenDiagnosis();
  ASSERT_TRUE(driver_->selectRow(Query::id("DiagNoseViewController.tableView"), 1, 0));
  driver_->advance(1);
  const auto calls = shell::ports::notices()->recorder().calls();
  // Fatal, because the next lines read the first call.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].text, "sendLogByAddressInfo <null>");
  EXPECT_TRUE(calls[0].onMain);
  EXPECT_EQ(nav_->topViewController(), screen);
}

TEST_F(Diagnosis, TheResetAsksThenEndsTheProcessWhateverTheCoreAnswers) {
  struct Case {
    MAVLEN_LABEL_HANDLER handler;
    const char* toast;
  } cases[] = {
      {CountedReset, "The stored identities are reset."},
      {FailedReset, "The stored identities could not be reset."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.toast);
    // Stands in for the core's reset handler and stays in scope for the whole round, so it is in
    // place whenever the request is sent.
    login_test::ScriptedLabel label("mavlen_resetKeyChain", c.handler);
    g_resetRequests = 0;
    auto screen = OpenDiagnosis();
    ASSERT_TRUE(driver_->selectRow(Query::id("DiagNoseViewController.tableView"), 2, 0));
    driver_->advance(0.5);
    EXPECT_EQ(AlertMessage(), std::optional<std::string>("Reset stored identities?"));
    // Cancel sends nothing.
    PressAlert(0);
    // Waits until no block is parked before counting, so a request sent by mistake would have had
    // time to reach the handler.
    EXPECT_TRUE(orv::test::UiObserver::PumpUntil([] { return shell::parkedBlockCount() == 0; }));
    EXPECT_EQ(g_resetRequests.load(), 0);
    EXPECT_TRUE(rt_.takeExits().empty());

    ASSERT_TRUE(driver_->selectRow(Query::id("DiagNoseViewController.tableView"), 2, 0));
    driver_->advance(0.5);
    PressAlert(1);
    ASSERT_TRUE(orv::test::UiObserver::PumpUntil([] { return shell::parkedBlockCount() == 0; }));
    EXPECT_EQ(g_resetRequests.load(), 1);
    // The exit is recorded by the test's runtime, so the test goes on after it. The code is 0 for
    // both handlers; the toast is what tells success from failure.
    EXPECT_EQ(rt_.takeExits(), std::vector<int>{0});
    EXPECT_EQ(Hints(), std::vector<std::string>{c.toast});
    // Lets this round's toast disappear, so the next round's list of hints holds its own toast
    // alone.
    driver_->advance(3);
    window_->setHidden(true);
    driver_->settle();
  }
}

}  // namespace
}  // namespace orv::app
