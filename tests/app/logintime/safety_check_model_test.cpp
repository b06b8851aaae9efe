// The safety check's step machine as a table: every listed reply of every
// step, the simulator's profile rule, the failed checks that must not pass
// the device, and replies outside the tables.
#include <gtest/gtest.h>

#include <string>

#include "app/logintime/safety_check_model.h"
#include "platform/json.h"

namespace {

using orv::app::SafetyAlert;
using orv::app::SafetyAnswer;
using orv::app::SafetyCheckModel;
using orv::app::SafetyEffect;
using orv::app::SafetyTag;
using Exit = SafetyEffect::Exit;

// Malformed JSON records a failure that prints the text, and the caller gets a default Value
// instead of an unwrapped empty optional, so one bad table entry does not stop the entries after
// it.
orv::platform::Value Reply(const std::string& json) {
  auto v = orv::platform::readJson(json);
  EXPECT_TRUE(v.has_value()) << json;
  return v.value_or(orv::platform::Value());
}

// Sets the exit and leaves every other field at its default. The table compares whole effects with
// ==, so a row expecting kLogin also fails when the answer sends a request or deletes the wifi
// configuration besides.
SafetyEffect Leave(Exit exit) {
  SafetyEffect e;
  e.exit = exit;
  return e;
}
const SafetyEffect kLogin = Leave(Exit::kLogin);
const SafetyEffect kQuit = Leave(Exit::kQuit);
const SafetyEffect kWorkspace = Leave(Exit::kWorkspace);
const SafetyEffect kNothing{};

// A request without a new row: advance stays at its default, and apply() then leaves checkIndex
// where it was. Adv below differs in that one flag, which moves checkIndex on by one, from 1 to 2
// in the row test.
SafetyEffect Snd(SafetyTag t) {
  SafetyEffect e;
  e.send = t;
  return e;
}
SafetyEffect Adv(SafetyTag t) {
  SafetyEffect e = Snd(t);
  e.advance = true;
  return e;
}

// One reply and all that must follow from it. An empty message marks a row without an alert, where
// now is compared and buttons and pressed are ignored. With a message, now is not read and the
// answer must do nothing until a button is pressed.
struct Row {
  const char* name;
  SafetyTag tag;
  const char* reply;
  bool simulator;
  // Without an alert: what happens at once.
  SafetyEffect now;
  // With one: its message, buttons and what indexes 0, 1 and 2 do.
  std::vector<std::string> message;
  std::vector<std::string> buttons;
  // Indexed by button, and may be longer than buttons: "online missing" has two buttons but three
  // entries, so index 2, past the last button, is checked to quit like index 0.
  std::vector<SafetyEffect> pressed;
  // The number the answer reports as judged: the state where the reply carries one, otherwise ret.
  // State 8 of the jailbreak check gives 8, a policy reply with ret "3" gives 3, and a reply with
  // neither gives 0.
  long long tested;
};

const std::vector<std::string> kNotCompleted{"MDM_CHECK_NOT_COMPLETED"};
const std::vector<std::string> kQuitButton{"COMMON_QUIT"};

TEST(SafetyCheckSteps, EachReplyGivesItsEffectOrAlert) {
  // The offline form of the missing profile sends the same download request as the online form but
  // also raises this flag, so the two rows differ in the effect of button 1 alone.
  SafetyEffect downloadOffline = Snd(SafetyTag::kGetMdmConfig);
  downloadOffline.setDowloadMdmState = true;
  // Jailbreak state 8 leaves for the login like state 2, with the wifi configuration deleted in
  // the same effect, so one press of the quit button does both.
  SafetyEffect wifiThenLogin = kLogin;
  wifiThenLogin.deleteWifiConfig = true;
  const std::vector<std::string> install{"MDM_INSTALLCONFIGURATION"};
  const std::vector<std::string> quitDownload{"COMMON_QUIT", "COMMON_DOWNLOAD"};
  // Traced for "online missing": state 1 gives tested 1 and no immediate effect. The alert's
  // button 0 quits, and button 1 sends kGetMdmConfig without advancing, because the profile check
  // is still the one in progress. "again present" gives its state as the string "0", which must
  // count the same as the number.
  const Row rows[] = {
      // The profile, in its three forms.
      {"online present", SafetyTag::kCheckMdmConfig, R"({"ret":"1","outputdata":{"state":0}})", false,
       Adv(SafetyTag::kEnable), {}, {}, {}, 0},
      {"offline present", SafetyTag::kCheckMdmConfigOffline, R"({"ret":"1","outputdata":{"state":0}})", false,
       Adv(SafetyTag::kEnable), {}, {}, {}, 0},
      {"again present", SafetyTag::kCheckAgainMdmConfig, R"({"ret":"1","outputdata":{"state":"0"}})", false,
       Adv(SafetyTag::kEnable), {}, {}, {}, 0},
      {"online missing", SafetyTag::kCheckMdmConfig, R"({"ret":"1","outputdata":{"state":1}})", false, {}, install,
       quitDownload, {kQuit, Snd(SafetyTag::kGetMdmConfig), kQuit}, 1},
      {"offline missing", SafetyTag::kCheckMdmConfigOffline, R"({"ret":"1","outputdata":{"state":1}})", false, {},
       install, quitDownload, {kQuit, downloadOffline, kQuit}, 1},
      {"again missing", SafetyTag::kCheckAgainMdmConfig, R"({"ret":"1","outputdata":{"state":1}})", false, {},
       install, quitDownload, {kQuit, Snd(SafetyTag::kGetMdmConfig), kQuit}, 1},
      {"simulator missing", SafetyTag::kCheckMdmConfig, R"({"ret":"1","outputdata":{"state":1}})", true,
       Adv(SafetyTag::kEnable), {}, {}, {}, 1},
      {"simulator failed", SafetyTag::kCheckMdmConfigOffline, R"({"ret":"0"})", true, Adv(SafetyTag::kEnable), {},
       {}, {}, 0},
      {"profile failed", SafetyTag::kCheckMdmConfigOffline, R"({"ret":"0"})", false, {}, kNotCompleted, kQuitButton,
       {kLogin, kLogin}, 0},
      {"profile unlisted", SafetyTag::kCheckMdmConfig, R"({"ret":"1","outputdata":{"state":4}})", false, {},
       kNotCompleted, kQuitButton, {kLogin, kLogin}, 4},
      // The download.
      {"download started", SafetyTag::kGetMdmConfig, R"({"ret":"1"})", false, {}, {"MDM_TESTCONFIGURATION"},
       {"COMMON_CONTINUE"}, {Snd(SafetyTag::kCheckAgainMdmConfig), kNothing}, 1},
      {"download failed", SafetyTag::kGetMdmConfig, R"({"ret":"0"})", false, {}, kNotCompleted, kQuitButton,
       {kLogin}, 0},
      // The policy.
      {"policy in", SafetyTag::kEnable, R"({"ret":"1"})", false, Adv(SafetyTag::kCheckEscape), {}, {}, {}, 1},
      {"policy failed", SafetyTag::kEnable, R"({"ret":"0"})", false, {}, {"MDM_GETPOLICY_ERR"}, {"COMMON_CONFIRM"},
       {kLogin, kLogin}, 0},
      {"policy without ret", SafetyTag::kEnable, R"({})", false, {}, {"MDM_GETPOLICY_ERR"}, {"COMMON_CONFIRM"},
       {kLogin}, 0},
      {"policy unlisted", SafetyTag::kEnable, R"({"ret":"3"})", false, {}, kNotCompleted, kQuitButton, {kLogin}, 3},
      // The jailbreak check.
      {"not jailbroken", SafetyTag::kCheckEscape, R"({"ret":"1","outputdata":{"state":0}})", false,
       Adv(SafetyTag::kCheckOSVer), {}, {}, {}, 0},
      {"warn", SafetyTag::kCheckEscape, R"({"ret":"1","outputdata":{"state":1}})", false, {},
       {"MDM_ALREADYPRISONBREAK_HINT"}, {"COMMON_QUIT", "COMMON_CONTINUE"},
       {kLogin, Adv(SafetyTag::kCheckOSVer), kLogin}, 1},
      {"forbid", SafetyTag::kCheckEscape, R"({"ret":"1","outputdata":{"state":2}})", false, {},
       {"MDM_ALREADYPRISONBREAK_NOTUSEORVANTA"}, kQuitButton, {kLogin, kLogin}, 2},
      {"forbid wifi", SafetyTag::kCheckEscape, R"({"ret":"1","outputdata":{"state":8}})", false, {},
       {"MDM_ALREADYPRISONBREAK_NOT_USE_WIFI"}, kQuitButton, {wifiThenLogin}, 8},
      {"wipe", SafetyTag::kCheckEscape, R"({"ret":"1","outputdata":{"state":10}})", false, {},
       {"MDM_ALREADYPRISONBREAK_CLEAR_DATA"}, kQuitButton, {kLogin}, 10},
      {"jailbreak check failed", SafetyTag::kCheckEscape, R"({"ret":"0"})", false, {}, kNotCompleted, kQuitButton,
       {kLogin}, 0},
      {"jailbreak failed on a simulator", SafetyTag::kCheckEscape, R"({"ret":"0"})", true, {}, kNotCompleted,
       kQuitButton, {kLogin}, 0},
      {"jailbreak unlisted", SafetyTag::kCheckEscape, R"({"ret":"1","outputdata":{"state":3}})", false, {},
       kNotCompleted, kQuitButton, {kLogin}, 3},
      // The version check: state 0 sends on without a row.
      {"version high enough", SafetyTag::kCheckOSVer, R"({"ret":"1","outputdata":{"state":0}})", false,
       Snd(SafetyTag::kCheckAccessApp), {}, {}, {}, 0},
      {"version too low", SafetyTag::kCheckOSVer, R"({"ret":"1","outputdata":{"state":1,"content":"9.0"}})", false,
       {}, {"MDM_SYSTEM_VERSION_NOT_BELOW1", "MDM_SYSTEM_VERSION_NOT_BELOW2"}, kQuitButton, {kLogin}, 1},
      {"version unreadable", SafetyTag::kCheckOSVer, R"({"ret":"0"})", false, {}, kNotCompleted, kQuitButton,
       {kLogin}, 0},
      {"version unlisted", SafetyTag::kCheckOSVer, R"({"ret":"1","outputdata":{"state":2}})", false, {},
       kNotCompleted, kQuitButton, {kLogin}, 2},
      // The access check never stops the user.
      {"access passed", SafetyTag::kCheckAccessApp, R"({"ret":"1"})", false, kWorkspace, {}, {}, {},
       1},
      {"access failed", SafetyTag::kCheckAccessApp, R"({"ret":"0"})", false, kWorkspace, {}, {}, {},
       0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // answer() is static and takes the simulator flag as an argument, so no row depends on an
    // earlier one and new rows can go anywhere in the table.
    const SafetyAnswer a = SafetyCheckModel::answer(r.tag, Reply(r.reply), r.simulator);
    EXPECT_EQ(a.tested, r.tested);
    if (r.message.empty()) {
      EXPECT_FALSE(a.alert.has_value());
      EXPECT_EQ(a.now, r.now);
      continue;
    }
    // Fatal on purpose: the lines below dereference the alert. A missing alert therefore ends the
    // whole test, and the rows after this one are not run.
    ASSERT_TRUE(a.alert.has_value());
    // While the alert is up nothing may be sent or left. The effect comes from pressed() once the
    // user has chosen.
    EXPECT_EQ(a.now, kNothing);
    EXPECT_EQ(a.alert->messageKeys, r.message);
    EXPECT_EQ(a.alert->buttonKeys, r.buttons);
    // Runs over the expected effects, not the buttons, so indexes without a button are checked
    // too.
    for (size_t i = 0; i < r.pressed.size(); ++i) EXPECT_EQ(a.alert->pressed(static_cast<long>(i)), r.pressed[i]) << i;
  }
}

TEST(SafetyCheckSteps, TheVersionAlertCarriesTheMinimumAndStateStepsLogTheState) {
  // The state comes as the string "1" here and as a number in the table; both must lead to the
  // version alert. The content field is the minimum version shown to the user.
  const SafetyAnswer a =
      SafetyCheckModel::answer(SafetyTag::kCheckOSVer, Reply(R"({"ret":"1","outputdata":{"state":"1","content":"9.0"}})"),
                               false);
  ASSERT_TRUE(a.alert.has_value());
  EXPECT_EQ(a.alert->content, "9.0");
  EXPECT_TRUE(a.testsState);
  // The policy and access steps are judged by ret, so testsState must be false for them even
  // though their answers still report a tested number.
  EXPECT_FALSE(SafetyCheckModel::answer(SafetyTag::kEnable, Reply(R"({"ret":"1"})"), false).testsState);
  EXPECT_FALSE(SafetyCheckModel::answer(SafetyTag::kCheckAccessApp, Reply(R"({"ret":"1"})"), false).testsState);
}

TEST(SafetyCheckSteps, TagsAndParameters) {
  // These texts are the names requests and replies go under, so their uneven capitals have to
  // match exactly; a changed letter would leave a reply without a receiver.
  EXPECT_STREQ(orv::app::safetyTagText(SafetyTag::kCheckOSVer), "mdm/MdmCheckOSVer");
  EXPECT_STREQ(orv::app::safetyTagText(SafetyTag::kCheckAgainMdmConfig), "mdm/mdm_checkagainMDMConfig");
  EXPECT_EQ(orv::app::safetyTagParams(SafetyTag::kCheckAccessApp),
            (std::vector<std::pair<std::string, std::string>>{{"checkState", "0"}}));
  EXPECT_TRUE(orv::app::safetyTagParams(SafetyTag::kCheckEscape).empty());
}

TEST(SafetyCheckRows, RowsFollowTheCheckInProgress) {
  SafetyCheckModel m;
  // start() returns the first request to send, chosen by the offline flag, and puts the first
  // check in progress, which makes two rows: the header and that check.
  EXPECT_EQ(m.start(true), SafetyTag::kCheckMdmConfigOffline);
  EXPECT_EQ(m.rowCount(), 2);
  SafetyCheckModel online;
  EXPECT_EQ(online.start(false), SafetyTag::kCheckMdmConfig);
  struct Case {
    unsigned long checkIndex;
    long row;
    const char* key;
    // 0 for the header, 1 for the check in progress and 2 for a finished one. Row 1 is in progress
    // while checkIndex is 1 and finished once it is 2, so the state comes from comparing the row
    // with checkIndex.
    int state;
  } cases[] = {
      {1, 0, "MDM_FOURCHECK", 0},
      {1, 1, "MDM_CHECK_CONFIGURATIONFILE_ISINSTALLED", 1},
      {2, 1, "MDM_CHECK_CONFIGURATIONFILE_ISINSTALLED", 2},
      {2, 2, "MDM_GUIDESTRATEGY", 1},
      {3, 3, "MDM_PRISONBREAK", 1},
      {4, 3, "MDM_PRISONBREAK", 2},
      {4, 4, "MDM_CHECKVERSION", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    m.checkIndex = c.checkIndex;
    EXPECT_EQ(m.rowCount(), static_cast<long>(c.checkIndex) + 1);
    EXPECT_EQ(m.row(c.row).titleKey, c.key);
    EXPECT_EQ(m.row(c.row).state, c.state);
    EXPECT_EQ(m.row(c.row).headerText, c.row == 0);
  }
  m.checkIndex = 1;
  // The step from the version check to the access check: it sends without advancing, so the access
  // check gets no row and the list ends at four checks.
  m.apply(Snd(SafetyTag::kCheckAccessApp));
  EXPECT_EQ(m.checkIndex, 1u);
  m.apply(Adv(SafetyTag::kCheckOSVer));
  EXPECT_EQ(m.checkIndex, 2u);
}

TEST(SafetyCheckRows, ProgressTextByTheHeadersText) {
  SafetyCheckModel m;
  m.checkIndex = 1;
  // The language follows the header text passed in, not a device setting: the Chinese header gives
  // the Chinese sentence, while the English header and an empty one give the "Item" form.
  EXPECT_EQ(m.progressText("共四项检查"), "正在检查第1项");
  EXPECT_EQ(m.progressText("Four checks"), "Item 1 ...");
  m.checkIndex = 4;
  EXPECT_EQ(m.progressText("共四项检查"), "正在检查第4项");
  EXPECT_EQ(m.progressText(""), "Item 4 ...");
}

TEST(SafetyCheckLayout, FramesPerIdiomAndBar) {
  using orv::app::PlainRect;
  // On the phone the image is centred, (375 - 85) / 2 = 145, and the list takes 667 - 180 = 487.
  // On the tablet the image is at (768 - 165) / 2 = 301.5, the label is 768 - 170 = 598 wide and
  // the list height is the screen height less 313.
  struct Case {
    bool pad;
    double w, h;
    // With the bar, image, label and list all start 64 lower, as in 20 to 84 on the phone, while
    // the list height stays at 487.
    bool bar;
    PlainRect image, label, list;
  } cases[] = {
      {false, 375, 667, false, {145, 20, 85, 85}, {10, 135, 355, 30}, {10, 180, 355, 487}},
      {false, 375, 667, true, {145, 84, 85, 85}, {10, 199, 355, 30}, {10, 244, 355, 487}},
      {true, 768, 1024, false, {301.5, 50, 165, 165}, {85, 263, 598, 35}, {85, 328, 598, 711}},
      {true, 1024, 768, true, {429.5, 114, 165, 165}, {85, 327, 854, 35}, {85, 392, 854, 455}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.w);
    const auto l = SafetyCheckModel::layout(c.pad, c.w, c.h, c.bar);
    EXPECT_EQ(l.image, c.image);
    EXPECT_EQ(l.statusLabel, c.label);
    EXPECT_EQ(l.list, c.list);
  }
  EXPECT_EQ(SafetyCheckModel::rowHeight(true), 45);
  EXPECT_EQ(SafetyCheckModel::rowHeight(false), 40);
}

}  // namespace
