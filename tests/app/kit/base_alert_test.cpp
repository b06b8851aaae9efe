// The app's own alert through the driver: buttons and rows answered after
// the fade, the next alert coming back, the input styles and their fields,
// the time-out counted from the first presentation, the centre taking the
// key window back, and the looks.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/kit/base_alert_view.h"
#include "app/kit/copy_guard.h"
#include "app/shell/config.h"
#include "app/shell/ios_support.h"
#include "platform/pasteboard.h"
#include "platform/ui/render/renderer.h"
#include "platform/ui/ui_context.h"
#include "sdk/ui/sec_text_field.h"
#include "support/kit_fixture.h"
#include "support/safe_keyboard_keys.h"
#include "support/log_tail.h"

namespace orv::app::test {
namespace {

using platform::testing::Query;

// Alerts in the queue use the same element ids, so a query has to be limited to the view of one
// alert.
Query in(const std::shared_ptr<BaseAlertView>& alert, const std::string& id) {
  return Query::id(id).within(alert->view());
}

std::shared_ptr<ui::Responder> firstResponder() { return ui::UiContext::current().firstResponder(); }

// A bundle whose config.plist switches the secure password field on, read
// by the alerts while it lives.
class SecureSetting {
 public:
  // Both files must be in the directory before Config is built from it. The temporary stream
  // closes at the end of its statement, so the plist is complete by then.
  explicit SecureSetting(const std::string& root) : dir_(root + "/secure-bundle") {
    std::filesystem::create_directories(dir_);
    std::ofstream(dir_ + "/config.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>useSafeKeyboard</key><true/></dict></plist>\n";
    // copy_file throws if the target exists, so one root can take only one SecureSetting.
    std::filesystem::copy_file(std::string(ORV_SOURCE_DIR) + "/resources/app/colors.config", dir_ + "/colors.config");
    config_ = std::make_unique<shell::Config>(dir_);
    shell::IOSSupport::useConfig(config_.get());
  }
  // The destructor body runs before config_ is freed, so IOSSupport is never left with a pointer
  // to a dead Config.
  ~SecureSetting() { shell::IOSSupport::useConfig(nullptr); }

 private:
  std::string dir_;
  std::unique_ptr<shell::Config> config_;
};

class BaseAlert : public KitWindowTest {
 protected:
  BaseAlertViewCenter& centre() { return BaseAlertViewCenter::defaultCenter(); }
};

TEST_F(BaseAlert, AButtonAnswersAfterTheFadeThenTheOlderAlertComesBack) {
  auto older = BaseAlertView::initWithTitle("Older", "first", "Cancel", {"OK"});
  auto newer = BaseAlertView::initWithTitle("Newer", "second", "Cancel", {"OK"});
  // Vectors instead of flags show both which index arrived and how often the block was called.
  std::vector<long> olderGot, newerGot;
  older->didWhenSelectButtonClicked([&](long i) { olderGot.push_back(i); });
  newer->didWhenSelectButtonClicked([&](long i) { newerGot.push_back(i); });
  orv::test::LogTail log;
  older->show();
  newer->show();
  ASSERT_TRUE(world.driver.settle());
  EXPECT_EQ(centre().currentAlert(), newer);
  EXPECT_EQ(centre().countForAlertQueue(), 2u);
  ASSERT_TRUE(centre().alertWindow());
  EXPECT_TRUE(centre().alertWindow()->isKeyWindow());
  EXPECT_FALSE(centre().alertWindow()->isOpaque());
  EXPECT_EQ(centre().alertWindow()->windowLevel(), ui::kWindowLevelNormal);

  // Index 1 is "OK": the cancel title takes index 0 and the further titles follow.
  ASSERT_TRUE(world.driver.tap(in(newer, "BaseAlertView.button[1]")));
  world.driver.advance(0.19);
  EXPECT_TRUE(newerGot.empty()) << "the block waits for the fade";
  // The alpha already reads its end value while the fade is still running, so it cannot tell
  // whether the fade is over; the block can.
  EXPECT_EQ(newer->view()->alpha(), 0);
  // This brings the time since the tap to 0.21 s, so the block has to come between 0.19 s and 0.21
  // s.
  world.driver.advance(0.02);
  EXPECT_EQ(newerGot, std::vector<long>{1});
  EXPECT_TRUE(olderGot.empty());
  EXPECT_EQ(centre().currentAlert(), older);
  // The window is kept and given the older alert as its root, rather than a new window being made
  // for it.
  EXPECT_EQ(centre().alertWindow()->rootViewController(), older);
  EXPECT_EQ(older->view()->backgroundColor(), ui::Color::rgba(0, 0, 0, 0.4));
  const std::string lines = log.take();
  EXPECT_NE(lines.find("BaseAlertView title:Newer message:second clicked:OK index:1"), std::string::npos) << lines;
  EXPECT_NE(lines.find("checkAlertQueus current alertViews num 1"), std::string::npos) << lines;

  // The same alert again is logged and ignored; an alert with the same
  // texts is dropped with its block.
  older->show();
  EXPECT_NE(log.take().find("addAlertView had containsObject"), std::string::npos);
  // The twin is another object, so it is dropped for its equal texts and not for being the same
  // alert. The count stays 1, and answering the older alert later must not reach the twin's block.
  auto twin = BaseAlertView::initWithTitle("Older", "first", "Cancel", {"OK"});
  bool twinCalled = false;
  twin->didWhenSelectButtonClicked([&](long) { twinCalled = true; });
  twin->show();
  EXPECT_EQ(centre().countForAlertQueue(), 1u);
  ASSERT_TRUE(world.driver.tap(in(older, "BaseAlertView.button[0]")));
  ASSERT_TRUE(world.driver.settle());
  EXPECT_EQ(olderGot, std::vector<long>{0});
  EXPECT_FALSE(twinCalled);
  EXPECT_EQ(centre().countForAlertQueue(), 0u);
  // The window still exists after the last answer; it is hidden and lets go of its root
  // controller, so it does not keep the answered alert.
  EXPECT_TRUE(centre().alertWindow()->isHidden()) << "hidden when the queue empties";
  EXPECT_FALSE(centre().alertWindow()->rootViewController());
}

TEST_F(BaseAlert, AHigherLevelStaysOnTopAndALowerOneWaitsUnbuilt) {
  auto high = BaseAlertView::initWithTitle("High", "first", "OK");
  // The level is set before show(), which is what puts the alert into the queue.
  high->setWindowLevel(5);
  auto low = BaseAlertView::initWithTitle("Low", "second", "OK");
  high->show();
  low->show();
  ASSERT_TRUE(world.driver.settle());
  EXPECT_EQ(centre().currentAlert(), high);
  // The window takes the level of the alert it shows, so it goes back to normal below once the low
  // alert comes up.
  EXPECT_EQ(centre().alertWindow()->windowLevel(), 5);
  // Checked before in(low, ...) asks for the low alert's view.
  EXPECT_FALSE(low->isViewLoaded()) << "queued, never presented: no layout";
  EXPECT_FALSE(low->isBuilt());
  ASSERT_TRUE(world.driver.tap(in(high, "BaseAlertView.button[0]")));
  ASSERT_TRUE(world.driver.settle());
  EXPECT_EQ(centre().currentAlert(), low);
  EXPECT_EQ(centre().alertWindow()->windowLevel(), ui::kWindowLevelNormal);
  ASSERT_TRUE(world.driver.tap(in(low, "BaseAlertView.button[0]")));
  ASSERT_TRUE(world.driver.settle());
}

TEST_F(BaseAlert, TextsThatOnlyJoinAlikeAreTwoAlerts) {
  auto first = BaseAlertView::initWithTitle("ab", "c", std::nullopt, {"OK"});
  auto second = BaseAlertView::initWithTitle("a", "bc", std::nullopt, {"OK"});
  // The key is a list of texts, not one joined string: joined, both alerts would be "abc" and the
  // second would be dropped as a duplicate.
  EXPECT_NE(first->compareString(), second->compareString());
  EXPECT_EQ(first->compareString(), (std::vector<std::string>{"ab", "c", "OK"}));
  first->show();
  second->show();
  // Read before settle(): show() changes the queue and the current alert at once, and only the
  // animation needs the driver.
  EXPECT_EQ(centre().countForAlertQueue(), 2u);
  EXPECT_EQ(centre().currentAlert(), second);
  // Absent and empty texts are the same key.
  EXPECT_EQ(BaseAlertView::initWithTitle(std::nullopt, "", "OK")->compareString(),
            BaseAlertView::initWithTitle("", std::nullopt, "OK")->compareString());
  ASSERT_TRUE(world.driver.settle());
}

TEST_F(BaseAlert, TheTableAnswersItsRowAndItsCancelClosesWithoutIt) {
  const std::vector<std::string> rows{"r0", "r1", "r2", "r3", "r4", "r5", "r6"};
  std::vector<long> chosen;
  orv::test::LogTail log;
  // Index 9 is past the last of the 7 rows, so it is logged as an error and moved to the last row,
  // 6.
  auto table = BaseAlertView::initWithTitleTableViewDatas("Pick", rows, 9, [&](long r) { chosen.push_back(r); });
  EXPECT_NE(log.take().find("basealertView currIndex error"), std::string::npos);
  EXPECT_EQ(table->currentTableIndex(), 6);
  EXPECT_EQ(table->alertViewStyle(), kBaseAlertStyleTable);
  EXPECT_EQ(table->buttonTitles(), std::vector<std::string>{"Cancel"});
  table->show();
  ASSERT_TRUE(world.driver.settle());
  ASSERT_TRUE(table->tableView());
  EXPECT_EQ(table->tableView()->frame().height(), 220) << "5 of 7 rows";
  // The cell is asked for directly, because row 6 is below the five rows the table has room for.
  auto marked = table->cellForRowAtIndexPath(*table->tableView(), {0, 6});
  EXPECT_EQ(marked->accessoryType, ui::TableViewCellAccessory::kCheckmark);
  EXPECT_EQ(marked->textLabel()->text(), "r6");
  EXPECT_EQ(table->cellForRowAtIndexPath(*table->tableView(), {0, 3})->accessoryType,
            ui::TableViewCellAccessory::kNone);
  // Choosing a row closes the alert by itself, with the same wait for the fade as a button: no
  // block at 0.19 s, the row number by 0.21 s.
  ASSERT_TRUE(world.driver.selectRow(in(table, "BaseAlertView.tableView"), 0, 3));
  world.driver.advance(0.19);
  EXPECT_TRUE(chosen.empty());
  world.driver.advance(0.02);
  EXPECT_EQ(chosen, std::vector<long>{3});
  EXPECT_EQ(centre().countForAlertQueue(), 0u);

  // Adds to the same vector as the first table, so a wrong call on cancel would show up as a
  // second entry after 3.
  auto cancelled = BaseAlertView::initWithTitleTableViewDatas("Pick", rows, 1, [&](long r) { chosen.push_back(r); });
  bool buttonCalled = false;
  cancelled->didWhenSelectButtonClicked([&](long i) { buttonCalled = i == 0; });
  cancelled->show();
  ASSERT_TRUE(world.driver.settle());
  ASSERT_TRUE(world.driver.tap(in(cancelled, "BaseAlertView.button[0]")));
  ASSERT_TRUE(world.driver.settle());
  EXPECT_EQ(chosen, std::vector<long>{3}) << "cancel calls no selection block";
  EXPECT_TRUE(buttonCalled);
  EXPECT_TRUE(centre().alertWindow()->isHidden());

  // No rows: no mark anywhere.
  auto empty = BaseAlertView::initWithTitleTableViewDatas("None", {}, 0, {});
  // The requested index 0 does not exist in an empty table, so the current index becomes -1
  // instead of pointing at a row.
  EXPECT_EQ(empty->currentTableIndex(), -1);
}

TEST_F(BaseAlert, SecureStyleGivesATextFieldAndTheSecureField) {
  // Must come before the alert, which picks up the setting, and stays alive until the test ends so
  // that the field keeps a valid config.
  SecureSetting secure(world.rt.root());
  auto alert = BaseAlertView::initWithTitle("Sign in", std::nullopt, "Cancel", {"OK"});
  ASSERT_TRUE(alert->useSecureField());
  alert->setAlertViewStyle(kBaseAlertStyleLoginAndPasswordInput);
  ASSERT_EQ(alert->textFields().size(), 2u);
  // A copy of the list, so that it can be compared with the alert's own list after the style is
  // set again.
  const auto fields = alert->textFields();
  ASSERT_TRUE(std::dynamic_pointer_cast<ui::TextField>(fields[0]));
  auto secureField = std::dynamic_pointer_cast<sdk::SecTextField>(fields[1]);
  ASSERT_TRUE(secureField);
  EXPECT_TRUE(secureField->useSafeKeyboard());
  EXPECT_EQ(secureField->textField()->placeholder(), "Password");
  EXPECT_EQ(secureField->layer().borderWidth, 1.0);
  EXPECT_EQ(secureField->layer().cornerRadius, 2.0);
  EXPECT_EQ(secureField->layer().borderColor, ui::Color::lightGray());
  EXPECT_EQ(secureField->backgroundColor(), ui::Color::clear());

  alert->setAlertViewStyle(kBaseAlertStyleLoginAndPasswordInput);
  // The same field objects remain, so setting a style twice does not throw away what was typed or
  // focused.
  EXPECT_EQ(alert->textFields(), fields) << "the same style keeps the fields";

  alert->show();
  ASSERT_TRUE(world.driver.settle());
  EXPECT_EQ(firstResponder(), fields[0]) << "the first field is focused as the animation starts";
  ASSERT_TRUE(world.driver.type(in(alert, "BaseAlertView.textField[0]"), "alice"));
  // The password goes in on the secure keyboard's keys.
  ASSERT_TRUE(world.driver.tap(Query::id("SecTextField.textField").within(fields[1])));
  ASSERT_TRUE(world.driver.settle());
  // The secure field is filled by tapping keys, not with type() as the plain field is; the tap
  // before has focused its inner field and brought up the keyboard.
  ASSERT_TRUE(orv::test::TypeOnSafeKeyboard(world.driver, *secureField->safeKeyboard(), "s3cret"));
  EXPECT_EQ(alert->textAtFieldIndex(0), "alice");
  EXPECT_EQ(alert->textAtFieldIndex(1), "s3cret");
  // An index past the end and a negative one both give an empty answer, so a caller need not check
  // the range first.
  EXPECT_EQ(alert->textAtFieldIndex(2), std::nullopt);
  EXPECT_EQ(alert->textAtFieldIndex(-1), std::nullopt);
  EXPECT_FALSE(alert->textFieldAtIndex(2));
  EXPECT_EQ(alert->textFieldAtIndex(1), fields[1]);
  // Something has to be focused here, or the check after the tap would pass without proving
  // anything.
  ASSERT_TRUE(firstResponder());

  // A tap beside the body ends editing.
  ASSERT_TRUE(world.driver.tapAt({10, 10}));
  EXPECT_FALSE(firstResponder());

  ASSERT_TRUE(world.driver.tap(in(alert, "BaseAlertView.button[1]")));
  ASSERT_TRUE(world.driver.settle());
}

TEST_F(BaseAlert, StylesMakeTheirFields) {
  struct Case {
    std::int32_t style;
    std::vector<const char*> kinds;  // "field", "password", "secure"
  };
  // Styles 0 and 4 make no input fields, and neither does the unknown 9, which is still stored as
  // given.
  const Case cases[] = {{0, {}}, {1, {"password"}}, {2, {"field"}}, {3, {"field", "password"}}, {4, {}}, {9, {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.style);
    auto alert = BaseAlertView::initWithTitle("t", "m", "OK");
    // With the secure setting off, a password field is an ordinary text field with secure entry,
    // which the cast below relies on.
    ASSERT_FALSE(alert->useSecureField());
    alert->setAlertViewStyle(c.style);
    EXPECT_EQ(alert->alertViewStyle(), c.style);
    ASSERT_EQ(alert->textFields().size(), c.kinds.size());
    for (std::size_t i = 0; i < c.kinds.size(); ++i) {
      auto field = std::dynamic_pointer_cast<ui::TextField>(alert->textFields()[i]);
      ASSERT_TRUE(field);
      EXPECT_EQ(field->isSecureTextEntry(), std::string(c.kinds[i]) == "password");
      EXPECT_EQ(field->layer().borderWidth, 1.0);
      // The thin line comes from the layer, so the field's own border style has to be off.
      EXPECT_EQ(field->borderStyle(), ui::BorderStyle::kNone);
    }
  }
  // Another style replaces the fields.
  auto alert = BaseAlertView::initWithTitle("t", "m", "OK");
  alert->setAlertViewStyle(2);
  // Holding the old fields keeps them alive, so the new field cannot get the same address and the
  // comparison below really tells two objects apart.
  auto before = alert->textFields();
  alert->setAlertViewStyle(1);
  ASSERT_EQ(alert->textFields().size(), 1u);
  EXPECT_NE(alert->textFields()[0], before[0]);
  EXPECT_FALSE(alert->getInputFiledByInputType(3));
}

TEST_F(BaseAlert, LayoutOnThePhoneScreen) {
  auto alert = BaseAlertView::initWithTitle("Title", "Message", "Cancel", {"OK", "Later"});
  alert->setAlertViewStyle(kBaseAlertStylePlainTextInput);
  const double m = alert->buttonMargin();
  EXPECT_EQ(m, 0.5) << "one pixel at scale 2";
  alert->show();
  ASSERT_TRUE(world.driver.settle());
  const auto body = alert->showView();
  ASSERT_TRUE(body);
  // Fixed measurer: bold 17 and 15 are one line each, 21 and 18 high.
  auto title = world.driver.find(in(alert, "BaseAlertView.title"));
  auto message = world.driver.find(in(alert, "BaseAlertView.message"));
  ASSERT_TRUE(title && message);
  EXPECT_EQ(title->frame(), (ui::Rect{15, 15, 240, 21}));
  EXPECT_EQ(message->frame(), (ui::Rect{15, 51, 240, 18}));
  EXPECT_EQ(alert->textFields()[0]->frame(), (ui::Rect{15, 79, 240, 30}));
  // The message ends at 51 + 18 = 69, the field starts 10 lower at 79 and ends at 109, and 10 more
  // ends the fill at 119. With the margin of 0.5 the buttons start at 119.5 and the body is 163.5
  // high.
  const double row = 119 + m;
  ASSERT_EQ(alert->buttons().size(), 3u);
  EXPECT_EQ(alert->buttons()[2]->frame(), (ui::Rect{2 * (90 + m / 3), row, 90 - m / 3, 44}));
  EXPECT_EQ(alert->buttons()[1]->cornerRadiusType(), kCornerNone);
  // The tag is the button's index, the same number the block receives.
  EXPECT_EQ(alert->buttons()[1]->tag(), 1);
  EXPECT_EQ(body->frame().size, (ui::Size{270, row + 44}));
  // 667 high: T = 377 is not below C − 20 = 313.5, so no offset.
  EXPECT_EQ(body->center(), (ui::Point{187.5, 333.5 - 40}));
  EXPECT_EQ(body->autoresizingMask(), unsigned{ui::kFlexibleMargins});
  ASSERT_TRUE(world.driver.tap(in(alert, "BaseAlertView.button[0]")));
  ASSERT_TRUE(world.driver.settle());
}

TEST(BaseAlertTimeOut, CountedFromTheFirstPresentation) {
  struct Case {
    const char* name;
    double away;
    bool olderQueued;
    bool removed;
  };
  // The two times lie one second either side of the limit of 900. The count starts at the
  // presentation, so time spent in settle() before the app goes to the background counts too, and
  // 899 leaves a second for it.
  const Case cases[] = {
      {"899 s keeps it", 899, true, false},
      {"901 s removes it and shows the older one", 901, true, true},
      {"901 s removes the last one and hides the window", 901, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new world for each case, with the app launched so that it can go to the background and
    // come back.
    KitWorld world;
    world.driver.app().launch();
    auto& centre = BaseAlertViewCenter::defaultCenter();
    std::shared_ptr<BaseAlertView> older;
    if (c.olderQueued) {
      older = BaseAlertView::initWithTitle("Older", "waits", "OK");
      older->show();
    }
    auto timed = BaseAlertView::initWithTitle("Timed", "goes", "Cancel", {"OK"});
    // Set before show(), whose log already names the limit and the foreground notification.
    timed->setBackgroundTimeout(900);
    bool called = false;
    timed->didWhenSelectButtonClicked([&](long) { called = true; });
    orv::test::LogTail log;
    timed->show();
    const std::string lines = log.take();
    EXPECT_NE(lines.find("backgroundTimeout = 900"), std::string::npos) << lines;
    EXPECT_NE(lines.find("UIApplicationWillEnterForegroundNotification"), std::string::npos);
    ASSERT_TRUE(world.driver.settle());
    world.driver.app().enterBackground();
    // The clock moves while the app is in the background, and the alert is looked at after the
    // return to the foreground.
    world.driver.advance(c.away);
    world.driver.app().enterForeground();
    ASSERT_TRUE(world.driver.settle());
    EXPECT_FALSE(called) << "a time-out calls no block";
    if (!c.removed) {
      EXPECT_EQ(centre.currentAlert(), timed);
      // Two, because the row that keeps the timed alert also has the older one waiting below it.
      EXPECT_EQ(centre.countForAlertQueue(), 2u);
    } else if (c.olderQueued) {
      EXPECT_EQ(centre.currentAlert(), older);
      EXPECT_EQ(centre.countForAlertQueue(), 1u);
      EXPECT_EQ(centre.alertWindow()->rootViewController(), older);
    } else {
      EXPECT_EQ(centre.countForAlertQueue(), 0u);
      EXPECT_TRUE(centre.alertWindow()->isHidden());
    }
  }
}

TEST_F(BaseAlert, ADisplacedAlertTimingOutLeavesAndTheNewerShowsAgain) {
  world.driver.app().launch();
  auto timed = BaseAlertView::initWithTitle("Timed", "first", "OK");
  // Only this alert has a limit. It goes on counting after the newer alert has taken its place on
  // screen.
  timed->setBackgroundTimeout(60);
  timed->show();
  ASSERT_TRUE(world.driver.settle());
  auto newer = BaseAlertView::initWithTitle("Newer", "second", "OK");
  newer->show();
  ASSERT_TRUE(world.driver.settle());
  EXPECT_EQ(centre().currentAlert(), newer);
  world.driver.app().enterBackground();
  world.driver.advance(61);
  newer->view()->setAlpha(0.5);  // the replayed appear animation sets it back
  world.driver.app().enterForeground();
  // No settle() before these checks: the return to the foreground removes the alert and shows the
  // newer one again at once.
  EXPECT_EQ(centre().countForAlertQueue(), 1u);
  EXPECT_EQ(centre().currentAlert(), newer);
  EXPECT_EQ(centre().alertWindow()->rootViewController(), newer);
  EXPECT_EQ(newer->view()->alpha(), 1);
  ASSERT_TRUE(world.driver.tap(in(newer, "BaseAlertView.button[0]")));
  ASSERT_TRUE(world.driver.settle());
}

TEST_F(BaseAlert, TheAlertWindowTakesTheKeyBackAndHidesWhenEmpty) {
  auto alert = BaseAlertView::initWithTitle("Stay", "on top", "OK");
  alert->show();
  ASSERT_TRUE(world.driver.settle());
  // The fixture's own window asks for the key here. With an alert queued the centre answers by
  // making the alert window key again, the kCheck answer of AlertQueue.
  window->makeKeyWindow();
  EXPECT_TRUE(centre().alertWindow()->isKeyWindow()) << "alerts queued: the alert window is key again";
  ASSERT_TRUE(world.driver.tap(in(alert, "BaseAlertView.button[0]")));
  ASSERT_TRUE(world.driver.settle());
  ASSERT_TRUE(centre().alertWindow()->isHidden());
  // Made key again with nothing queued: it hides at once.
  centre().alertWindow()->makeKeyAndVisible();
  EXPECT_TRUE(centre().alertWindow()->isHidden());
  // A level set on the alert is the window's.
  auto high = BaseAlertView::initWithTitle("High", "level", "OK");
  high->setWindowLevel(ui::kWindowLevelAlert);
  high->show();
  EXPECT_EQ(centre().alertWindow()->windowLevel(), ui::kWindowLevelAlert);
  ASSERT_TRUE(world.driver.tap(in(high, "BaseAlertView.button[0]")));
  ASSERT_TRUE(world.driver.settle());
}

// The secure field's inner field offers no edit action at all, whatever
// the copy guard says: focused, with a selection and a pasteboard string,
// where a plain field would offer copy, paste and select.
TEST_F(BaseAlert, TheSecureFieldsInnerFieldRefusesEveryEditActionGuardedOrNot) {
  // The pasteboard string, the focus and the selection set below remove the ordinary reasons for
  // refusing paste or copy, so a refusal can only come from the field itself.
  platform::Pasteboard::general().setString("pasted");
  auto secure = sdk::SecTextField::initWithFrame({10, 100, 240, 30}, true);
  window->rootViewController()->view()->addSubview(secure);
  auto inner = secure->textField();
  secure->showSecKeyBoard();
  ASSERT_EQ(firstResponder(), inner);
  inner->setText("secret");
  inner->setSelectedRange({0, 3});
  // One digit for each action in the order listed, so a failure shows which action was offered:
  // "00100" would be copy.
  auto answers = [&](const ui::TextField& f) {
    std::string out;
    for (const char* action : {"_addShortcut:", "_define:", "copy:", "paste:", "select:"}) {
      out += f.canPerformAction(action, nullptr) ? '1' : '0';
    }
    return out;
  };
  EXPECT_EQ(answers(*inner), "00000");
  // The same question after validCopy() shows that the answer does not depend on the guard.
  TextFieldValidCopy::validCopy();
  EXPECT_EQ(answers(*inner), "00000");
  secure->hiddenSecKeyBoard();
}

TEST(BaseAlertLooks, ButtonRowsSecureStyleAndTable) {
  KitWorld world(Measure::kPainted);
  struct Case {
    const char* golden;
    // A function instead of a finished alert, so that each alert is made in its turn, inside the
    // painted world and just before it is shown.
    std::function<std::shared_ptr<BaseAlertView>()> make;
  };
  const Case cases[] = {
      {"alert-two-buttons", [] { return BaseAlertView::initWithTitle("Sign out", "Sign out of the workspace now?", "Cancel", {"OK"}); }},
      {"alert-three-buttons",
       [] { return BaseAlertView::initWithTitle("New version", "A new version is ready to install.", "Later", {"Install", "Notes"}); }},
      {"alert-style3-phone",
       [] {
         auto a = BaseAlertView::initWithTitle("Workspace lock", "Enter your account and password", "Cancel", {"OK"});
         a->setAlertViewStyle(kBaseAlertStyleLoginAndPasswordInput);
         return a;
       }},
      {"alert-table", [] { return BaseAlertView::initWithTitleTableViewDatas("Language", {"English", "Deutsch", "Français"}, 1, {}); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.golden);
    auto alert = c.make();
    alert->show();
    ASSERT_TRUE(world.driver.settle());
    // Only the body is compared with the golden picture, not the dimmed area around it.
    EXPECT_TRUE(world.expectGolden(*alert->showView(), c.golden));
    // Answers the alert so that the queue is empty for the next case; otherwise the alerts would
    // pile up in the centre.
    ASSERT_TRUE(world.driver.tap(Query::id("BaseAlertView.button[0]").within(alert->view())));
    ASSERT_TRUE(world.driver.settle());
  }
}

}  // namespace
}  // namespace orv::app::test
