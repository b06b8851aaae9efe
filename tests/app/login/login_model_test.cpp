// The login screen's model as tables: the input check and the request it
// builds, the trimming and the prefix, the user type, the reply's next step,
// the check box and the gateway-address rules, the form's offset and the
// keyboard overlap; after the login, the version reply, the first page, the
// check-bind reply, the factor code and the agreement and reject texts.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/login/login_model.h"
#include "platform/bundle.h"
#include "platform/testing/scoped_runtime.h"

namespace orv::app {
namespace {

using platform::Value;

// Joins `n` copies of `unit`, and gives an empty text for zero or less. The count is of units, not
// bytes: 64 copies of the three-byte character in the input test make 192 bytes but a name of
// length 64.
std::string Repeat(const std::string& unit, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += unit;
  return s;
}

// The alert key of a check, or "request" when it built the request.
std::string Outcome(const LoginCheck& c) {
  // A `LoginCheck` holds either the alert key as a string or the built request as a `Value`. The
  // type is asked first because `std::get` throws when the other alternative is held.
  return std::holds_alternative<std::string>(c) ? std::get<std::string>(c) : std::string("request");
}

// Gives an input that passes the address and network checks, so that a row fails only for what it
// changes itself. The internet address is filled and the intranet one is empty, which is enough.
// `netStatusType` 1 stands for a present network in these rows, against 0 for none. Members not
// set here keep the defaults of `LoginInput`.
LoginInput Typed(std::string account, std::string password) {
  LoginInput in;
  in.internetAddress = Value("gw.example");
  in.intranetAddress = Value("");
  in.account = std::move(account);
  in.password = std::move(password);
  in.netStatusType = 1;
  return in;
}

// Several rows break two rules at once, and the key they expect fixes which check runs first.
// Moving a check inside `checkInput` can therefore fail a row even though each check still works
// alone.
TEST(LoginModelInput, ChecksInTheirOrder) {
  const std::string cjk = "\xE7\x94\xA8";  // one UTF-16 unit, three bytes
  struct Row {
    const char* what;
    LoginInput in;
    std::string want;
  };
  std::vector<Row> rows;
  {
    // An address that is an empty text and one that is absent both count as missing. Name and
    // password are empty as well, so the address key shows that the address is checked before the
    // fields.
    LoginInput in = Typed("", "");
    in.internetAddress = Value("");
    in.intranetAddress = Value();
    rows.push_back({"no address, empty fields", in, "SETTING_FILL_EMAILADDR"});
  }
  {
    // The password is left empty on purpose: getting the key of the empty field, not the one of
    // the address, proves that the address check was passed with the intranet address only.
    LoginInput in = Typed("bob", "");
    in.internetAddress = Value();
    in.intranetAddress = Value("10.0.0.1");
    rows.push_back({"intranet address alone is enough", in, "LOGIN_FAILLOG_ERRORPROOF"});
  }
  rows.push_back({"empty password, noPassword 0", Typed("bob", ""), "LOGIN_FAILLOG_ERRORPROOF"});
  rows.push_back({"empty name, noPassword 0", Typed("", "pw"), "LOGIN_FAILLOG_ERRORPROOF"});
  {
    // The same empty password is refused two rows above with `noPassword` 0, so the switch alone
    // makes the difference here.
    LoginInput in = Typed("bob", "");
    in.noPassword = "1";
    rows.push_back({"empty password, noPassword 1", in, "request"});
  }
  // The empty check reads the untrimmed texts: spaces pass it.
  rows.push_back({"password of spaces", Typed("bob", "   "), "request"});
  // The two limits are not the same: a name may have at most 63 units, while a password may have
  // 64. The rows sit on both sides of each limit, so an off-by-one in either comparison shows.
  rows.push_back({"name of 63", Typed(Repeat("a", 63), "pw"), "request"});
  rows.push_back({"name of 64", Typed(Repeat("a", 64), "pw"), "LOGIN_FAILLOG_ORVANTA_USERNAME_MAXLENGTH"});
  // Untrimmed this name has 2 + 63 + 1 = 66 characters and would be too long. It passes because
  // the length is measured after trimming, unlike the check for an empty field.
  rows.push_back({"name of 63 inside spaces", Typed("  " + Repeat("a", 63) + " ", "pw"), "request"});
  // 63 of these characters take 189 bytes, so a limit counted in bytes would refuse the name. The
  // next row has one unit more and is refused.
  rows.push_back({"CJK name of 63 units", Typed(Repeat(cjk, 63), "pw"), "request"});
  rows.push_back({"CJK name of 64 units", Typed(Repeat(cjk, 64), "pw"), "LOGIN_FAILLOG_ORVANTA_USERNAME_MAXLENGTH"});
  rows.push_back({"password of 64", Typed("bob", Repeat("p", 64)), "request"});
  rows.push_back({"password of 65", Typed("bob", Repeat("p", 65)), "LOGIN_FAILLOG_ORVANTA_PASSWORD_MAXLENGTH"});
  {
    // The missing network matters only together with `intranetNames`. The same input is used again
    // with that switch off, and then the request is built although `netStatusType` is still 0.
    LoginInput in = Typed("bob", "pw");
    in.intranetNames = true;
    in.netStatusType = 0;
    rows.push_back({"intranet names, no network", in, "LOGIN_FAILLOG_ORVANTA_OFFLINE"});
    in.intranetNames = false;
    rows.push_back({"no intranet names, no network", in, "request"});
  }
  // The request is later made of pairs, so neither field may contain the whole separator `&nxsp`.
  // The third row shows that its beginnings, `&nxs` and `&nx`, are still accepted as ordinary
  // text.
  rows.push_back({"separator in the name", Typed("bob&nxspoffline=1", "pw"), "LOGIN_FAILLOG_ERRORPROOF"});
  rows.push_back({"separator in the password", Typed("bob", "pw&nxspuserType=x"), "LOGIN_FAILLOG_ERRORPROOF"});
  rows.push_back({"part of the separator", Typed("bob&nxs", "pw&nx"), "request"});
  {
    // The separator's own checks come first: an over-long name says so.
    rows.push_back({"long name with separator", Typed(Repeat("a", 64) + "&nxsp", "pw"),
                    "LOGIN_FAILLOG_ORVANTA_USERNAME_MAXLENGTH"});
  }
  // One model without a user prefix serves the whole table, so the rows also rely on `checkInput`
  // leaving nothing behind that changes the next result. `EXPECT_EQ` lets the loop go on after a
  // mismatch, and the row's text names the case.
  LoginModel model;
  for (const Row& r : rows) EXPECT_EQ(Outcome(model.checkInput(r.in)), r.want) << r.what;
}

// Trimming has to come before the prefix: the name with blanks around it becomes `alice smith` and
// then `corp\alice smith`. With the order reversed, the leading blanks would end up between prefix
// and name. The blank inside the name and the one inside the password stay.
TEST(LoginModelInput, TheRequestCarriesTrimmedTextsAndTheSwitches) {
  LoginModel model;
  model.customUserPrefix = "corp\\";
  for (bool on : {true, false}) {
    LoginInput in = Typed("  alice smith\t", " secret pw \n");
    in.autoLoginOn = on;
    in.noPassword = "0";
    const LoginCheck c = model.checkInput(in);
    ASSERT_TRUE(std::holds_alternative<Value>(c));
    const std::string r = on ? "1" : "0";
    // The whole dictionary is compared, so an additional key fails the test as well as a missing
    // one; `userType` and `tokenEnable` must not appear here. The equals sign belongs to the two
    // key names `userName=` and `password=`. Both `remember` and `autologin` follow the one switch
    // `autoLoginOn`.
    EXPECT_EQ(std::get<Value>(c), Value::dict({{"userName=", "corp\\alice smith"},
                                               {"password=", "secret pw"},
                                               {"remember", r},
                                               {"offline", "0"},
                                               {"noPassword", "0"},
                                               {"autologin", r}}));
  }
  // Typed with the prefix: sent unchanged.
  const LoginCheck c = model.checkInput(Typed("corp\\alice", "pw"));
  // The assertion must stand before `std::get`, which would throw if the check had answered with
  // an alert key.
  ASSERT_TRUE(std::holds_alternative<Value>(c));
  EXPECT_EQ(std::get<Value>(c)["userName="], Value("corp\\alice"));
}

TEST(LoginModelInput, IntranetNamesAddTheUserTypeAndTheTokenSwitch) {
  struct Row {
    int autoLab, message, pin;
    std::optional<std::string> type;
  };
  // With the message type selected, `autoLabTag` 1 gives `messageUid`, 0 gives `staticUid` and 2
  // gives no type. With the PIN type, both 0 and 1 give `dynamicUid`. With neither selected there
  // is no type, whatever `autoLabTag` says in these rows.
  const Row rows[] = {
      {1, 1, 0, "messageUid"}, {1, 0, 1, "dynamicUid"}, {0, 1, 0, "staticUid"}, {0, 0, 1, "dynamicUid"},
      {1, 0, 0, std::nullopt}, {0, 0, 0, std::nullopt}, {2, 1, 0, std::nullopt},
  };
  for (const Row& r : rows) {
    LoginModel model;
    model.autoLabTag = r.autoLab;
    model.typeMessageTag = r.message;
    model.typePinTag = r.pin;
    EXPECT_EQ(model.userType(), r.type) << r.autoLab << r.message << r.pin;
    LoginInput in = Typed("bob", "pw");
    in.intranetNames = true;
    // The switch is a number in the input but a text in the request, so 3 has to arrive as `"3"`.
    in.tokenEnable = 3;
    const LoginCheck c = model.checkInput(in);
    ASSERT_TRUE(std::holds_alternative<Value>(c));
    const Value& dict = std::get<Value>(c);
    EXPECT_EQ(dict["tokenEnable"], Value("3"));
    if (r.type) {
      EXPECT_EQ(dict["userType"], Value(*r.type));
    } else {
      // The key itself must be left out when there is no type. Reading it with `[]` and comparing
      // with an empty value would not tell a missing key from one that is present without a value.
      EXPECT_FALSE(dict.contains("userType"));
    }
    // Without intranet names neither key is sent.
    in.intranetNames = false;
    // The tags of the model are still set, so a row that has a user type shows that
    // `intranetNames` alone decides whether the type is sent.
    const Value plain = std::get<Value>(model.checkInput(in));
    EXPECT_FALSE(plain.contains("userType"));
    EXPECT_FALSE(plain.contains("tokenEnable"));
  }
}

// Blanks, tabs and line ends are all taken from both ends, and a text made only of them becomes
// empty. Runs of blanks or tabs between words are neither shortened nor replaced.
TEST(LoginModelText, TrimmingTakesOnlyTheEnds) {
  const std::pair<const char*, const char*> rows[] = {
      {"  bob", "bob"},         {"bob  ", "bob"},     {" bo b ", "bo b"}, {"\tbob\t", "bob"},
      {"bob\n", "bob"},         {" \t\n ", ""},       {"", ""},           {"a  b\tc", "a  b\tc"},
  };
  for (const auto& [in, want] : rows) EXPECT_EQ(LoginModel::trimSpaceCharacterInText(in), want) << "[" << in << "]";
}

TEST(LoginModelText, PrefixAddAndDelete) {
  struct Row {
    std::optional<std::string> prefix;
    std::optional<std::string> name;
    std::optional<std::string> added;
    std::optional<std::string> deleted;
  };
  // Adding and deleting leave a name alone when there is no prefix, and no name stays no name.
  // Only a full match counts as already prefixed: `ad` is a beginning of `ad_`, yet it becomes
  // `ad_ad`. A name equal to the prefix is not doubled, and deleting leaves an empty text, which
  // differs from no name.
  const Row rows[] = {
      {"ad_", std::nullopt, std::nullopt, std::nullopt},
      {std::nullopt, "bob", "bob", "bob"},
      {"ad_", "ad_bob", "ad_bob", "bob"},
      {"ad_", "bob", "ad_bob", "bob"},
      {"ad_", "ad", "ad_ad", "ad"},
      {"ad_", "ad_", "ad_", ""},
  };
  for (const Row& r : rows) {
    LoginModel model;
    model.customUserPrefix = r.prefix;
    EXPECT_EQ(model.userNameByAddUserPrefix(r.name), r.added) << r.name.value_or("nil");
    EXPECT_EQ(model.userNameByDelUserPrefix(r.name), r.deleted) << r.name.value_or("nil");
  }
}

TEST(LoginModelReply, SuccessGoesOnByOfflineIntranetTypeAndPlace) {
  struct Row {
    bool offline, intranet;
    int message, autoLab;
    LoginNext next;
  };
  // Without the factor step, `offline` chooses between the policy and the version check. Intranet
  // names with the message type put `autoLabTag` in front of that: 1 leads to the factor and 2 to
  // nothing, both online and offline, while 0 falls back to the choice by `offline`.
  const Row rows[] = {
      {false, false, 0, 0, LoginNext::kCheckVersion}, {true, false, 0, 0, LoginNext::kGenPolicy},
      {false, false, 1, 1, LoginNext::kCheckVersion},  // no intranet names: tags do not count
      {false, true, 0, 1, LoginNext::kCheckVersion},  // PIN type
      {true, true, 0, 1, LoginNext::kGenPolicy},
      {false, true, 1, 1, LoginNext::kFactor},        {true, true, 1, 1, LoginNext::kFactor},
      {false, true, 1, 0, LoginNext::kCheckVersion},  {true, true, 1, 0, LoginNext::kGenPolicy},
      {false, true, 1, 2, LoginNext::kNothing},       {true, true, 1, 2, LoginNext::kNothing},
  };
  for (const Row& r : rows) {
    LoginModel model;
    model.typeMessageTag = r.message;
    // The PIN tag is always the opposite of the message tag here, so exactly one type is selected
    // in each row, as after a click on one of the type buttons.
    model.typePinTag = r.message ? 0 : 1;
    model.autoLabTag = r.autoLab;
    const ReplyDecision d = model.replyDecision(1, Value::dict({}), r.offline, r.intranet);
    EXPECT_TRUE(d.success);
    EXPECT_EQ(d.next, r.next) << r.offline << r.intranet << r.message << r.autoLab;
    EXPECT_FALSE(d.clearPassword);
    EXPECT_FALSE(d.trackFailure);
  }
}

TEST(LoginModelReply, FailureCountsDataAndClearsOnWrongPassword) {
  struct Row {
    const char* what;
    std::int64_t ret;
    Value data;
    bool track, clear;
  };
  // Tracking depends on whether the reply has data at all: an empty dictionary counts, an absent
  // value does not. The password is cleared for error code -5 only, given as text or as number.
  // The row with -50 catches a comparison that looks only at the beginning. A return value of 2 is
  // handled as a failure like 0, not as another kind of success.
  const Row rows[] = {
      {"-5 as text", 0, Value::dict({{"errorCode", "-5"}}), true, true},
      {"-5 as number", 0, Value::dict({{"errorCode", -5}}), true, true},
      {"another code", 0, Value::dict({{"errorCode", "-4"}}), true, false},
      {"-50", 0, Value::dict({{"errorCode", "-50"}}), true, false},
      {"no code", 0, Value::dict({}), true, false},
      {"no data", 0, Value(), false, false},
      {"ret 2", 2, Value::dict({{"errorCode", "-5"}}), true, true},
  };
  LoginModel model;
  for (const Row& r : rows) {
    const ReplyDecision d = model.replyDecision(r.ret, r.data, false, false);
    EXPECT_FALSE(d.success) << r.what;
    EXPECT_EQ(d.next, LoginNext::kNothing) << r.what;
    EXPECT_EQ(d.trackFailure, r.track) << r.what;
    EXPECT_EQ(d.clearPassword, r.clear) << r.what;
  }
}

TEST(LoginModelReply, AnotherApplicationsLoginNeedsBothTextsWhileShown) {
  struct Row {
    bool shown;
    Value object;
    bool accepted;
  };
  // Three conditions must hold together: the login screen is shown, the object is a dictionary,
  // and both texts are present and not empty. Each refused row breaks one of them, so a dropped
  // condition shows in its own row. A bare text and an absent object must be refused without an
  // error.
  const Row rows[] = {
      {true, Value::dict({{"username", "bob"}, {"password", "pw"}}), true},
      {false, Value::dict({{"username", "bob"}, {"password", "pw"}}), false},
      {true, Value::dict({{"username", "bob"}}), false},
      {true, Value::dict({{"username", "bob"}, {"password", ""}}), false},
      {true, Value::dict({{"username", ""}, {"password", "pw"}}), false},
      {true, Value("bob"), false},
      {true, Value(), false},
  };
  for (const Row& r : rows) {
    LoginModel model;
    model.isShow = r.shown;
    EXPECT_EQ(model.acceptsThirdApp(r.object), r.accepted) << r.object.description();
  }
}

TEST(LoginModelType, TagsAndPlaceholders) {
  LoginModel model;
  // Each click sets its own tag to 1 and the other to 0, so the two types exclude each other. The
  // placeholder is kept as a text key and has to change with the tags, since the screen would
  // otherwise ask for the wrong kind of password.
  model.typeMessageClick();
  EXPECT_EQ(model.typeMessageTag, 1);
  EXPECT_EQ(model.typePinTag, 0);
  EXPECT_EQ(model.passwordPlaceholder, "LOGIN_EMAIL_PASSWORD_IN");
  model.typePinClick();
  EXPECT_EQ(model.typeMessageTag, 0);
  EXPECT_EQ(model.typePinTag, 1);
  EXPECT_EQ(model.passwordPlaceholder, "LOGIN_EMAIL_PASSWORD_OUT");

  // The Wi-Fi change with neither type selected selects message first.
  LoginModel fresh;
  // The argument decides `autoLabTag`: `false` gives 1 and `true` gives 0. The change also hides
  // the check box and shows the type buttons.
  fresh.intarnetSSIDChanged(false);
  EXPECT_EQ(fresh.typeMessageTag, 1);
  EXPECT_EQ(fresh.autoLabTag, 1);
  EXPECT_EQ(fresh.passwordPlaceholder, "LOGIN_EMAIL_PASSWORD_IN");
  EXPECT_TRUE(fresh.autoLoginButtonHidden);
  EXPECT_TRUE(fresh.typeButtonsShown);
  // The PIN type is chosen before the second change to show that an existing choice is kept.
  // Message is the selection only while neither tag is set.
  fresh.typePinClick();
  fresh.intarnetSSIDChanged(true);
  EXPECT_EQ(fresh.autoLabTag, 0);
  EXPECT_EQ(fresh.typePinTag, 1);
  EXPECT_EQ(fresh.passwordPlaceholder, "LOGIN_EMAIL_PASSWORD_OUT");

  // Once hidden the check box stays hidden and ignores its action.
  LoginModel box;
  // Starting from off, the first action switches the box on. Hiding answers `true` only when it
  // changed something, so the second call gives `false`. The last action would turn the box off if
  // it were still heard; it stays on because the box is hidden.
  box.autoLoginOn = false;
  box.autoLoginSelected();
  EXPECT_TRUE(box.autoLoginOn);
  EXPECT_TRUE(box.hideAutoLoginButton());
  EXPECT_FALSE(box.hideAutoLoginButton());
  box.autoLoginSelected();
  EXPECT_TRUE(box.autoLoginOn);
}

TEST(LoginModelLoad, CheckBoxStateAndVisibility) {
  struct Row {
    const char* what;
    Value autologin;
    std::string flag;
    std::int64_t defaultAutoLogin, defaultFlag;
    bool intranet;
    bool on, hidden;
  };
  // The two results follow separate rules. A stored setting decides the state before anything
  // else; without one, flag `"0"` means off, and otherwise the default applies. The box is hidden
  // when the flag is `"0"`, the default flag is 0 or intranet names are used. A box can therefore
  // be on and hidden at once, as in the row with setting 1 and flag 0.
  const Row rows[] = {
      {"flag 0, setting absent, default 1", Value(), "0", 1, 1, false, false, true},
      {"flag absent, setting absent, default 1", Value(), "1", 1, 1, false, true, false},
      {"flag absent, setting absent, default 0", Value(), "1", 0, 1, false, false, false},
      {"setting 1 wins over default 0", Value("1"), "1", 0, 1, false, true, false},
      {"setting 0 wins over default 1", Value("0"), "1", 1, 1, false, false, false},
      {"setting 1 with flag 0", Value("1"), "0", 0, 1, false, true, true},
      {"default flag 0", Value(), "1", 1, 0, false, true, true},
      {"intranet names", Value(), "1", 1, 1, true, true, true},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(LoginModel::autoLoginCheckState(r.autologin, r.flag, r.defaultAutoLogin), r.on) << r.what;
    EXPECT_EQ(LoginModel::autoLoginMustHide(r.flag, r.defaultFlag, r.intranet), r.hidden) << r.what;
  }
}

TEST(LoginModelLoad, AddressDecision) {
  struct Row {
    const char* what;
    AddressInput in;
    bool gotoSetting, save;
  };
  // The other inputs are copies of this one with one or two members changed. It already carries
  // the launch address `gw`, so the first row proves that this address is ignored as long as
  // `needGetTheUnifiedAccount` is off.
  AddressInput empty{Value(""), Value(""), Value(), Value(""), false, Value("gw"), Value()};
  AddressInput unified = empty;
  unified.needGetTheUnifiedAccount = true;
  AddressInput unifiedNone = unified;
  unifiedNone.launchingInternet = Value();
  AddressInput withDefault = empty;
  withDefault.defaultIntranetAddress = Value("10.0.0.2");
  AddressInput withSetting = empty;
  withSetting.internetAddress = Value("gw.example");
  // One filled address of the four is enough to stay on the login screen, even if it is only a
  // default. With the unified account the settings are saved in both rows, also when no launch
  // address was found and the user still has to go to the settings.
  const Row rows[] = {
      {"all four empty, launch addresses not read", empty, true, false},
      {"unified account, one launch address", unified, false, true},
      {"unified account, no launch address", unifiedNone, true, true},
      {"a default intranet address", withDefault, false, false},
      {"a saved address", withSetting, false, false},
  };
  for (const Row& r : rows) {
    const AddressDecision d = LoginModel::addressDecision(r.in);
    EXPECT_EQ(d.gotoLoginSetting, r.gotoSetting) << r.what;
    EXPECT_EQ(d.saveSettings, r.save) << r.what;
  }
  // The launch address found is handed back to be applied. The one that is missing leaves its
  // optional without a value, so that the caller can tell "nothing to apply" from "apply an empty
  // address".
  const AddressDecision d = LoginModel::addressDecision(unified);
  EXPECT_EQ(d.applyInternet, std::optional<Value>(Value("gw")));
  EXPECT_FALSE(d.applyIntranet.has_value());
}

TEST(LoginModelLayout, MetricsOffsetsAlertsAndKeyboard) {
  EXPECT_EQ(LoginModel::cornerMetrics(false).margin, 16);
  EXPECT_EQ(LoginModel::cornerMetrics(false).size, 23);
  EXPECT_EQ(LoginModel::cornerMetrics(true).margin, 30);
  EXPECT_EQ(LoginModel::cornerMetrics(true).size, 24);
  // Both results fit half the distance from 203: (80 - 203) / 2 = -61.5, and at 203 the form does
  // not move.
  EXPECT_DOUBLE_EQ(LoginModel::formOffset(80), -61.5);
  EXPECT_DOUBLE_EQ(LoginModel::formOffset(203), 0);
  // No text at all means no alert, whereas an empty text still means one and takes the fallback.
  // Treating the two alike would either lose an alert or show one that was not asked for.
  EXPECT_EQ(LoginModel::alertText(std::nullopt, "changed"), std::nullopt);
  EXPECT_EQ(LoginModel::alertText(std::string(), "changed"), "changed");
  EXPECT_EQ(LoginModel::alertText(std::string("bad"), "changed"), "bad");
  // Button bottom 410 (+10 included by the caller), view 480, keyboard 216.
  EXPECT_DOUBLE_EQ(LoginModel::keyboardOverlap(410, 480, 216), 146);
  // The keyboard's upper edge lies at 480 - 216 = 264. A bottom at 410 is covered by 146, while
  // one at 250 ends above the edge. Zero or less means that nothing is covered, so only the sign
  // is checked.
  EXPECT_LE(LoginModel::keyboardOverlap(250, 480, 216), 0);
}

// The decisions after the login read these texts; the runtime's bundle
// holds marked ones so that a text taken from the wrong key shows.
class LoginModelAfterLogin : public ::testing::Test {
 protected:
  // The table has to be on disk before the first text is read. The stream is a temporary that
  // closes at the end of its statement, so the file is complete when the check below reads it.
  void SetUp() override {
    std::filesystem::create_directories(rt.root() + "/bundle/en.lproj");
    std::ofstream(rt.root() + "/bundle/en.lproj/Localizable.strings")
        << "\"COMMON_NEW_VERSION_UPDATE_SOON\" = \"New version \";\n"
        << "\"COMMON_NEW_VERSION_UPDATE_SOON_G\" = \" (mobile data)\";\n"
        << "\"MDM_REGISTRATION_AGREEMENT\" = \"The agreement\";\n"
        << "\"MDM_FAILBIND_REJECT\" = \"Refused: $1. Again: $1\";\n"
        << "\"MDM_NOBING\" = \"Not bound\";\n"
        << "\"MDM_FAILBIND_OTHERUSERS\" = \"Bound to \";\n"
        << "\"MDM_FAILBIND_OTHERUSERS2\" = \" already\";\n";
    // Without this stop a table that was not found would show up as many confusing mismatches in
    // the tests, because a key without a text reads as the key itself.
    ASSERT_EQ(platform::Bundle::main().localizedString("MDM_FAILBIND_REJECT"), "Refused: $1. Again: $1");
  }
  // As a member it is set up before `SetUp` runs and lives until the test's fixture is destroyed.
  // Each test gets its own fixture object and so its own runtime.
  platform::testing::ScopedRuntime rt;
};

TEST_F(LoginModelAfterLogin, VersionReplies) {
  const Value full = Value::dict({{"forseUpdate", "0"},
                                  {"packageURL", "https://dl.example/p"},
                                  {"appName", "Orvanta"},
                                  {"identifier", "com.example.orv"},
                                  {"appVersion", "2.1"},
                                  {"appSize", "12.50"},
                                  {"plist", "https://dl.example/m.plist"},
                                  {"description", "Fixes"}});
  // What the upgrade needs is taken from the offer under partly different names: `identifier`
  // becomes `packageName`. The description, the force flag and the network state are not passed
  // on.
  const Value fullUpgrade = Value::dict({{"packageURL", "https://dl.example/p"},
                                         {"appName", "Orvanta"},
                                         {"packageName", "com.example.orv"},
                                         {"appVersion", "2.1"},
                                         {"appSize", "12.50"},
                                         {"plist", "https://dl.example/m.plist"}});
  struct Row {
    const char* name;
    bool thirdApp;
    std::int64_t success;
    Value data;
    VersionNext next;
    std::string title, message;
    Value upgrade;
  };
  // The reasons to go on to the binding are looked at before the force flag, so `netstate` 999
  // wins over a forced update. For `netstate` 1 the additional text is appended to the message.
  // Without a version the title ends after its fixed part, but the upgrade gets `;` as version,
  // while the other missing entries become empty texts. `full` is constant, so `with` gives each
  // row a changed copy.
  const Row rows[] = {
      {"another application's update", true, 1, full, VersionNext::kBind, "", "", Value()},
      {"failure", false, 0, full, VersionNext::kBind, "", "", Value()},
      {"no data", false, 1, Value(), VersionNext::kBind, "", "", Value()},
      {"no network even when forced", false, 1, full.with("netstate", Value("999")).with("forseUpdate", Value("1")),
       VersionNext::kBind, "", "", Value()},
      {"optional", false, 1, full, VersionNext::kOptionalPrompt, "New version 2.1", "Fixes", fullUpgrade},
      {"forced", false, 1, full.with("forseUpdate", Value("1")), VersionNext::kForcedPrompt, "New version 2.1", "Fixes",
       fullUpgrade},
      {"mobile data", false, 1, full.with("netstate", Value("1")), VersionNext::kOptionalPrompt, "New version 2.1",
       "Fixes (mobile data)", fullUpgrade},
      {"no version: the title alone, ';' sent", false, 1, Value::dict({{"description", "Fixes"}}),
       VersionNext::kOptionalPrompt, "New version ", "Fixes",
       Value::dict({{"packageURL", ""},
                    {"appName", ""},
                    {"packageName", ""},
                    {"appVersion", ";"},
                    {"appSize", ""},
                    {"plist", ""}})},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const VersionDecision d = LoginModel::versionDecision(r.thirdApp, r.success, r.data);
    EXPECT_EQ(d.next, r.next);
    EXPECT_EQ(d.title, r.title);
    EXPECT_EQ(d.message, r.message);
    EXPECT_EQ(d.upgrade, r.upgrade);
  }
}

TEST_F(LoginModelAfterLogin, FirstPage) {
  EXPECT_TRUE(LoginModel::waitsForNavigation("1"));
  EXPECT_FALSE(LoginModel::waitsForNavigation("0"));
  EXPECT_FALSE(LoginModel::waitsForNavigation(""));
  // Only the two known names open a page. An unknown name is handled like an absent one and must
  // not fall back to one of the pages.
  const std::pair<std::optional<std::string>, FirstPage> rows[] = {
      {"safetyCheck", FirstPage::kSafetyCheck},
      {"workspace", FirstPage::kWorkspace},
      {std::nullopt, FirstPage::kNone},
      {"other", FirstPage::kNone},
  };
  for (const auto& [name, page] : rows) EXPECT_EQ(LoginModel::firstPage(name), page) << name.value_or("nil");
}

TEST_F(LoginModelAfterLogin, CheckBindReplies) {
  struct Row {
    std::int64_t ret;
    Value data;
    CheckBindNext next;
    std::string alert;
  };
  // On success only state 13, as number or text, leads to the bind state; everything else, even a
  // reply without data, goes to the factor. On failure an empty dictionary reads as state 0 and
  // blames the network, whereas an absent reply gives the general alert, as does an unknown state
  // such as 7.
  const Row rows[] = {
      {1, Value::dict({{"state", 13}}), CheckBindNext::kBindState, ""},
      {1, Value::dict({{"state", "13"}}), CheckBindNext::kBindState, ""},
      {1, Value::dict({{"state", 1}}), CheckBindNext::kFactor, ""},
      {1, Value(), CheckBindNext::kFactor, ""},
      {0, Value(), CheckBindNext::kAlert, "MDM_FAIL_CHECKBIND"},
      {0, Value::dict({{"state", 1}}), CheckBindNext::kAlert, "MDM_FAIL_CHECKBIND_USER_OFFLINE"},
      {0, Value::dict({{"state", 0}}), CheckBindNext::kAlert, "MDM_FAIL_CHECKBIND_NET_BROKEN"},
      {0, Value::dict({}), CheckBindNext::kAlert, "MDM_FAIL_CHECKBIND_NET_BROKEN"},
      {0, Value::dict({{"state", "1"}}), CheckBindNext::kAlert, "MDM_FAIL_CHECKBIND_USER_OFFLINE"},
      {0, Value::dict({{"state", 7}}), CheckBindNext::kAlert, "MDM_FAIL_CHECKBIND"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.ret) + " " + r.data.description());
    const CheckBindDecision d = LoginModel::checkBindDecision(r.ret, r.data);
    EXPECT_EQ(d.next, r.next);
    EXPECT_EQ(d.alertKey, r.alert);
  }
}

TEST_F(LoginModelAfterLogin, FactorCodes) {
  using Types = std::optional<std::vector<std::string>>;
  // The first entry decides and later ones are ignored, so `1` and `3` give 1. An absent list and
  // an empty one are different: the first gives 0, the second 1.
  const std::pair<Types, std::int64_t> rows[] = {
      {std::nullopt, 0},      {Types({"0"}), 0},   {Types({"2"}), 2},
      {Types({"1", "3"}), 1}, {Types({"-1"}), -1}, {Types(std::vector<std::string>{}), 1},
  };
  for (const auto& [types, code] : rows) {
    std::string label;
    for (const auto& t : types.value_or(std::vector<std::string>{})) label += "[" + t + "]";
    EXPECT_EQ(LoginModel::factorCode(types), code) << (types ? label : "absent");
  }
}

TEST_F(LoginModelAfterLogin, AgreementAndRejectTexts) {
  // The standard agreement stands in for an absent reply, a missing entry and an empty one alike.
  // `bindStep` differs on this point: for state 8 a missing entry gives no content at all.
  const std::pair<Value, std::string> contents[] = {
      {Value(), "The agreement"},
      {Value::dict({}), "The agreement"},
      {Value::dict({{"content", ""}}), "The agreement"},
      {Value::dict({{"content", "Terms"}}), "Terms"},
  };
  for (const auto& [data, text] : contents) EXPECT_EQ(LoginModel::agreementContent(data), text) << data.description();

  // The text is built only if the reply has a `checkresult`. If that is there but has no reason,
  // both markers are replaced by nothing and the rest of the sentence remains. Inserted text must
  // not be searched again: with the reason `$1$1`, replacing until no marker is left would never
  // end.
  const std::pair<Value, std::string> rejects[] = {
      {Value(), ""},
      {Value::dict({{"state", 13}}), ""},
      {Value::dict({{"checkresult", Value::dict({{"rejectReason", "wrong group"}})}}),
       "Refused: wrong group. Again: wrong group"},
      {Value::dict({{"checkresult", Value::dict({})}}), "Refused: . Again: "},
      // A reason holding the marker is not expanded again.
      {Value::dict({{"checkresult", Value::dict({{"rejectReason", "$1$1"}})}}), "Refused: $1$1. Again: $1$1"},
  };
  for (const auto& [data, text] : rejects) EXPECT_EQ(LoginModel::rejectText(data), text) << data.description();
}

TEST_F(LoginModelAfterLogin, BindStates) {
  // Texts of keys without a marked text read as the key.
  struct Row {
    Value data;
    BindAction action;
    std::string alert;
  };
  const std::string fail = "MDM_FAIL_CHECKBIND";
  // Every reply carries a user and a content, including those for states that use neither. A state
  // that wrongly took one of them into its alert would show `carol` or `Terms` there.
  auto st = [](Value state) { return Value::dict({{"state", state}, {"bindeduser", "carol"}, {"content", "Terms"}}); };
  // For state 4 only `logout` `"0"` gives the alert; `"1"` and a missing entry both lead to the
  // other user's binding. Without a user name the two halves of the alert meet, which explains the
  // double blank. States that are not known, above, between or below the known ones, must end in
  // the general alert and never in a policy step.
  const Row rows[] = {
      {Value(), BindAction::kAlert, fail},
      {st(0), BindAction::kAlert, fail},
      {st(1), BindAction::kPolicy, ""},
      {st("1"), BindAction::kPolicy, ""},
      {st(2), BindAction::kAlert, "MDM_FAILBIND_EXAMINATION"},
      {st(3), BindAction::kAlert, "MDM_FAILBIND_MORETHANALLOW"},
      {st(4).with("logout", Value("0")), BindAction::kAlert, "Bound to carol already"},
      {st(4).with("logout", Value("0")).with("bindeduser", Value()), BindAction::kAlert, "Bound to  already"},
      {st(4).with("logout", Value("1")), BindAction::kOthersBind, ""},
      {st(4), BindAction::kOthersBind, ""},
      {st(5), BindAction::kAlert, "MDM_FAILBIND_BEENREGISTRATIONcarolMDM_FAILBIND_BEENREGISTRATION2"},
      {st(6), BindAction::kRegistrationPrompt, ""},
      {st(7), BindAction::kAlert, "MDM_FAILBIND_ASSETE"},
      {st(8), BindAction::kTreaty, ""},
      {st(9), BindAction::kAlert, "MDM_FAILURE_ASSET_NOT_REGISTERcarolMDM_FAILURE_ASSET_NOT_REGISTER2"},
      {st(10), BindAction::kPolicy, ""},
      {st(11), BindAction::kAlert, fail},
      {st(12), BindAction::kLongTimeNoLog, ""},
      {st(13), BindAction::kRegistrationPrompt, ""},
      {st(14), BindAction::kAlert, fail},
      {st(15), BindAction::kAutoRegister, ""},
      {st(16), BindAction::kAlert, fail},
      {st(99), BindAction::kAlert, fail},
      {st(100), BindAction::kNothing, ""},
      {st(101), BindAction::kAlert, fail},
      {st(-1), BindAction::kAlert, fail},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.data.description());
    const BindStep step = LoginModel::bindStep(r.data, {});
    EXPECT_EQ(step.action, r.action);
    EXPECT_EQ(step.alertText, r.alert);
    // Marking the device as bound goes with the policy step and with no other, which in this table
    // means states 1 and 10.
    EXPECT_EQ(step.setIsBind, r.action == BindAction::kPolicy);
  }

  // The steps with more than an alert.
  const BindStep others = LoginModel::bindStep(st(4).with("logout", Value("1")), {});
  EXPECT_EQ(others.user, "carol");

  const BindStep treaty = LoginModel::bindStep(st(8), {});
  EXPECT_EQ(treaty.content, std::optional<std::string>("Terms"));
  EXPECT_TRUE(treaty.flag);
  // Content: none when the reply leaves it out, the agreement for an empty one.
  EXPECT_EQ(LoginModel::bindStep(Value::dict({{"state", 8}}), {}).content, std::nullopt);
  EXPECT_EQ(LoginModel::bindStep(st(8).with("content", Value("")), {}).content,
            std::optional<std::string>("The agreement"));

  // States 6 and 13 share the registration prompt, so the action alone does not tell them apart.
  // Here the message is the fixed text, the button continues and no group is shown.
  const BindStep unbound = LoginModel::bindStep(st(6), {});
  EXPECT_EQ(unbound.message, "Not bound");
  EXPECT_EQ(unbound.promptButtonKey, "COMMON_CONTINUE");
  EXPECT_FALSE(unbound.showGroup);
  EXPECT_FALSE(unbound.flag);
  EXPECT_EQ(unbound.content, std::optional<std::string>("Terms"));
  EXPECT_FALSE(unbound.keychainRegisterType);
  EXPECT_FALSE(unbound.turnOnAutoRegister);
  // Both members are off for the plain reply with an empty second argument and on here, where the
  // reply says `"true"` and the argument holds 2. The value `"yes"` with 1 does not turn the
  // automatic registration on.
  const BindStep freeRegister = LoginModel::bindStep(st(6).with("freeregister", Value("true")), {2});
  EXPECT_TRUE(freeRegister.keychainRegisterType);
  EXPECT_TRUE(freeRegister.turnOnAutoRegister);
  EXPECT_FALSE(LoginModel::bindStep(st(6).with("freeregister", Value("yes")), {1}).turnOnAutoRegister);
  EXPECT_FALSE(LoginModel::bindStep(st(6), {1}).keychainRegisterType);

  // The rejected device gets the reason as its message, and the group is shown and the register
  // information saved. Without a `checkresult` the message is empty, but the prompt and its button
  // stay the same.
  const BindStep rejected =
      LoginModel::bindStep(st(13).with("checkresult", Value::dict({{"rejectReason", "no asset"}})), {});
  EXPECT_EQ(rejected.message, "Refused: no asset. Again: no asset");
  EXPECT_EQ(rejected.promptButtonKey, "COMMON_NEXT");
  EXPECT_TRUE(rejected.showGroup);
  EXPECT_TRUE(rejected.saveRegisterInfo);
  EXPECT_FALSE(rejected.flag);
  const BindStep rejectedBare = LoginModel::bindStep(st(13), {});
  EXPECT_EQ(rejectedBare.message, "");
  EXPECT_EQ(rejectedBare.promptButtonKey, "COMMON_NEXT");
}

TEST_F(LoginModelAfterLogin, RegistrationReplies) {
  struct Row {
    bool ok;
    Value data;
    bool setsIsBind;
    bool isBind, policy, manualOff;
    std::string alert;
  };
  auto st = [](std::int64_t s) { return Value::dict({{"state", s}}); };
  // States 2 and 16 ask for the policy in either case, but mark the device as bound only if the
  // caller passes `setsIsBind`. State 1 turns the manual login off only in a successful reply; in
  // a failed one it gives the offline alert instead. A failed reply with state 2 must not start
  // the policy.
  const Row rows[] = {
      {true, st(1), true, false, false, true, ""},
      {true, st(1), false, false, false, true, ""},
      {true, st(2), true, true, true, false, ""},
      {true, st(2), false, false, true, false, ""},
      {true, st(16), true, true, true, false, ""},
      {true, st(16), false, false, true, false, ""},
      {true, st(11), true, false, false, false, "MDM_BEING_SYN_DATA"},
      {true, st(14), false, false, false, false, "MDM_FAILBIND_NOFUNCTION"},
      {true, st(3), true, false, false, false, ""},
      {true, Value(), true, false, false, false, ""},
      {false, st(1), true, false, false, false, "MDM_FAIL_REGISTER_USER_OFFLINE"},
      {false, st(2), true, false, false, false, ""},
      {false, Value(), true, false, false, false, ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.ok ? "ok " : "failed ") + r.data.description() + (r.setsIsBind ? " (15)" : ""));
    const RegistrationStep step = LoginModel::registrationStep(r.ok, r.data, r.setsIsBind);
    EXPECT_EQ(step.setIsBind, r.isBind);
    EXPECT_EQ(step.policy, r.policy);
    EXPECT_EQ(step.manualLoginOff, r.manualOff);
    EXPECT_EQ(step.alertKey, r.alert);
  }
}

TEST_F(LoginModelAfterLogin, AgreementPath) {
  auto org = [](Value text, Value value) { return Value::dict({{"text", text}, {"value", value}}); };
  struct Row {
    bool hide, registered;
    Value orgGroup;
    AgreementNext next;
    Value organizationId;
  };
  // A visible agreement comes first, whether the device is registered or not. When it is hidden, a
  // registered device accepts it at once. A new one loads the groups only for an organisation that
  // has a name and a value other than `"0"` and `"1"`; a missing part leads to plain registration.
  // Only the step that loads the groups carries an organisation id, `17` in this table.
  const Row rows[] = {
      {false, true, org("Sales", "17"), AgreementNext::kScreen, Value()},
      {false, false, org("Sales", "17"), AgreementNext::kScreen, Value()},
      {true, true, org("Sales", "17"), AgreementNext::kAcceptAndPolicy, Value()},
      {true, false, org("Sales", "17"), AgreementNext::kLoadGroupsThenRegister, Value("17")},
      {true, false, org("Sales", "0"), AgreementNext::kRegister, Value()},
      {true, false, org("Sales", "1"), AgreementNext::kRegister, Value()},
      {true, false, org("", "17"), AgreementNext::kRegister, Value()},
      {true, false, org(Value(), "17"), AgreementNext::kRegister, Value()},
      {true, false, Value::dict({{"text", "Sales"}}), AgreementNext::kRegister, Value()},
      {true, false, Value::dict({}), AgreementNext::kRegister, Value()},
      {true, false, Value(), AgreementNext::kRegister, Value()},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.hide ? "hidden " : "screen ") + (r.registered ? "registered " : "new ") +
                 r.orgGroup.description());
    const AgreementStep step = LoginModel::agreementStep(r.hide, r.registered, r.orgGroup);
    EXPECT_EQ(step.next, r.next);
    EXPECT_EQ(step.organizationId, r.organizationId);
  }
}

}  // namespace
}  // namespace orv::app
