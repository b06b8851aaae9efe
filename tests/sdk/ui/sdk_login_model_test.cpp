// The SDK login screen's decisions: failure texts, form checks, gateway
// texts, the MDM steps, the wrong-password record, the look read from the
// configuration and the keyboard shift.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "gesture_store_env.h"
#include "platform/json.h"
#include "platform/user_defaults.h"
#include "sdk/osal/osal.h"
#include "sdk/product/net_status_manager.h"
#include "sdk/ui/sdk_login_model.h"

namespace orv::sdk::testing {
namespace {

using M = SdkLoginModel;

// An absent text and an empty one stay different here: std::nullopt leaves the address missing, ""
// makes it present but blank. The user info is created as soon as one credential is given, so
// Param("gw", "", std::nullopt, std::nullopt) has none at all, while an empty password still
// yields user info.
std::shared_ptr<LoginParam> Param(OptText inter, OptText intra, OptText user, OptText password) {
  auto p = LoginParam::init();
  p->internetAddress = std::move(inter);
  p->intranetAddress = std::move(intra);
  if (user || password) p->userInfo = OrvantaUserInfo::initWithDomain(std::nullopt, user, password);
  return p;
}

// Turns a stored record back into its plain text. The decoder hands over a buffer with its length,
// which is copied before the buffer is freed. A failure returns a marker that no expected record
// equals, so the comparison fails with a readable value.
std::string Decoded(const std::string& text) {
  char* plain = nullptr;
  uint32_t length = 0;
  if (KVY_API_DecodeAndDecrypt(text.c_str(), &plain, &length) != 0) return "<undecodable>";
  std::string out(plain, length);
  std::free(plain);
  return out;
}

TEST(SdkLoginModel, FailureTextsFollowTheTable) {
  // Several codes share one text, such as -8, -9 and -10. The last four rows are codes without a
  // text of their own, among them a positive one, and they must end at the unknown-error key.
  const struct {
    int32_t code;
    const char* key;
  } rows[] = {{20000, "LOGIN_FAIL_DEVICE_BUSY"},
              {-20012, "LOGIN_FAIL_ACCOUNT_FROZEN"},
              {-2008, "ORVANTA_ERROR_NOFUNCTION"},
              {-1008, "ORVANTA_ERROR_NOFUNCTION"},
              {-1002, "LOGIN_COMMON_REQUIRE_APPAUTHEN"},
              {-110, "ERROR_LOGIN_LONG_TIME_OFFLINE"},
              {-105, "COMMON_CONFIGURATION_CHANGES"},
              {-100, "LOGIN_FAILLOG_ORVANTA_SYSTEM_POLICY_ERROR"},
              {-99, "LOGIN_FAILLOG_ORVANTA_EMAIL_ADDRESS_ERROR"},
              {-98, "LOGIN_FAILLOG_ORVANTA_ADDRESS_EMPTY"},
              {-97, "LOGIN_FAILLOG_ORVANTA_PORT_EMPTY"},
              {-90, "ORVANTA_LOGIN_TIMEOUT"},
              {-30, "LOGIN_FAILLOG_ORVANTA_ACCOUNT_SPECIFICATION_ERROR"},
              {-20, "LOGIN_FAILLOG_ORVANTA_NOT_ALLOW_PERIOD"},
              {-17, "MDM_FAILURE_ASSET_VALID_UESR_GROUPS"},
              {-16, "LOGIN_FAILLOG_ORVANTA_CERT_NUMBER_BEGIN"},
              {-15, "LOGIN_FAILLOG_ORVANTA_CONCURRENT_USER_LIMIT"},
              {-10, "LOGIN_FAILLOG_ORVANTA_USERNAME_PASSWORD_EMPTY"},
              {-9, "LOGIN_FAILLOG_ORVANTA_USERNAME_PASSWORD_EMPTY"},
              {-8, "LOGIN_FAILLOG_ORVANTA_USERNAME_PASSWORD_EMPTY"},
              {-7, "LOGIN_FAILLOG_ORVANTA_CERTIFICATE"},
              {-5, "LOGIN_FAILLOG_ORVANTA_ERRORPASSWORD"},
              {-4, "LOGIN_FAILLOG_ORVANTA_NOGATEWAY"},
              {-3, "LOGIN_FAILLOG_ORVANTA_SYSTEM_BUSY"},
              {-2, "LOGIN_FAILLOG_ORVANTA_USERIP_FORBIDDEN"},
              {-1, "LOGIN_FAILLOG_ORVANTA_OTHER_ERROR"},
              {-121, "LOGIN_FAILLOG_ORVANTA_UNKNOW_ERROR"},
              {-120, "LOGIN_FAILLOG_ORVANTA_UNKNOW_ERROR"},
              {-101, "LOGIN_FAILLOG_ORVANTA_UNKNOW_ERROR"},
              {1, "LOGIN_FAILLOG_ORVANTA_UNKNOW_ERROR"}};
  for (const auto& r : rows) {
    // The key and the text are checked apart: a wrong key is a mapping error, while the text is
    // looked up through valueForKey, so the test doesn't depend on the wording.
    EXPECT_EQ(M::loginFailHintKey(r.code), std::optional<std::string>(r.key)) << r.code;
    EXPECT_EQ(M::loginFailHintString(r.code), valueForKey(r.key)) << r.code;
  }
  // Zero means success, so there is no text at all, not even the unknown-error one that code 1
  // gets.
  EXPECT_EQ(M::loginFailHintKey(0), std::nullopt);
  EXPECT_EQ(M::loginFailHintString(0), std::nullopt);
}

TEST(SdkLoginModel, GatewayTextsByFlagAndPort) {
  char inter[] = "gw.example.test";
  char intra[] = "10.0.0.1";
  // For the internet address, ports 443 and 0 are left out; other ports are appended after a
  // colon.
  const struct {
    uint32_t port;
    const char* inter;
  } rows[] = {{443, "gw.example.test"}, {0, "gw.example.test"}, {8443, "gw.example.test:8443"}};
  for (const auto& r : rows) {
    ORVANTA_GATEWAY_INFO_S info{inter, r.port, intra, 9000};
    EXPECT_EQ(M::convertWithOrvantaGatewayInfo(&info, std::string("inter")), r.inter) << r.port;
    EXPECT_EQ(M::convertWithOrvantaGatewayInfo(&info, std::string("intra")), "10.0.0.1:9000");
    // The flag selects the address. An unknown or missing flag gives an empty text rather than
    // falling back to one of the two.
    EXPECT_EQ(M::convertWithOrvantaGatewayInfo(&info, std::string("other")), "");
    EXPECT_EQ(M::convertWithOrvantaGatewayInfo(&info, std::nullopt), "");
  }
  // The unsigned port is written as a signed 32-bit number: 4294967295 is 2^32 - 1 and comes out
  // as -1. The zero intranet port shows that this address also drops an unset port.
  ORVANTA_GATEWAY_INFO_S minusOne{inter, 4294967295u, intra, 0};
  EXPECT_EQ(M::convertWithOrvantaGatewayInfo(&minusOne, std::string("inter")), "gw.example.test:-1");
  EXPECT_EQ(M::convertWithOrvantaGatewayInfo(&minusOne, std::string("intra")), "10.0.0.1");
  // Without a host the port must not stand alone: the result is empty, not ":8443".
  ORVANTA_GATEWAY_INFO_S noIntra{inter, 443, nullptr, 8443};
  EXPECT_EQ(M::convertWithOrvantaGatewayInfo(&noIntra, std::string("intra")), "");
  EXPECT_EQ(M::convertWithOrvantaGatewayInfo(nullptr, std::string("inter")), "");
}

TEST(SdkLoginModel, AutoLoginNeedsAnAddressAndBothCredentials) {
  // Both credentials must be non-empty, and one usable address is enough. Two blank addresses
  // refuse the login.
  const struct {
    std::shared_ptr<LoginParam> param;
    bool can;
  } rows[] = {
      {Param("", "", "bob", "pw"), false},
      {Param("gw", "", "bob", "pw"), true},
      {Param("", "intra", "bob", "pw"), true},
      // Missing addresses are not empty texts.
      {Param(std::nullopt, std::nullopt, "bob", "pw"), true},
      {Param("gw", "", "bob", ""), false},
      {Param("gw", "", "", "pw"), false},
      {Param("gw", "", std::nullopt, std::nullopt), false},
  };
  for (std::size_t i = 0; i < std::size(rows); ++i) EXPECT_EQ(M::canAutoLogin(rows[i].param.get()), rows[i].can) << i;
  EXPECT_FALSE(M::canAutoLogin(nullptr));
}

TEST(SdkLoginModel, MdmStepsOnLoadButtonAndReturn) {
  // The second argument of these calls is the device check's verdict: 0 is valid, 1 stands for a
  // failed check. This parameter set could log in by itself, so the verdict alone decides between
  // logging in and opening the main application.
  auto saved = Param("gw", "", "bob", "pw");
  saved->checkMdmWhenLogin = true;
  EXPECT_EQ(M::mdmCheckProcess(saved.get(), 0), SdkLoginStep::kLogin);
  EXPECT_EQ(M::mdmCheckProcess(saved.get(), 1), SdkLoginStep::kOpenMainApp);
  EXPECT_EQ(M::loginBtnClicked(saved.get(), 1), SdkLoginStep::kOpenMainApp);
  EXPECT_EQ(M::loginBtnClicked(saved.get(), 0), SdkLoginStep::kLogin);
  // On a return to the foreground the last argument matters when the verdict is valid: true logs
  // in, false does nothing. With verdict 1 the main application is opened even when it is false.
  EXPECT_EQ(M::foregroundReturn(saved.get(), 0, true), SdkLoginStep::kLogin);
  EXPECT_EQ(M::foregroundReturn(saved.get(), 0, false), SdkLoginStep::kNothing);
  EXPECT_EQ(M::foregroundReturn(saved.get(), 1, false), SdkLoginStep::kOpenMainApp);

  // Without saved credentials, loading and returning have nothing to log in with and do nothing.
  // The button still answers kLogin despite verdict 1, because the user may have typed the
  // credentials into the form.
  auto typed = Param("gw", "", std::nullopt, std::nullopt);
  typed->checkMdmWhenLogin = true;
  EXPECT_EQ(M::mdmCheckProcess(typed.get(), 1), SdkLoginStep::kNothing);
  EXPECT_EQ(M::loginBtnClicked(typed.get(), 1), SdkLoginStep::kLogin);
  EXPECT_EQ(M::foregroundReturn(typed.get(), 1, true), SdkLoginStep::kNothing);

  // With the check switched off, loading no longer starts a login even for a valid verdict, and
  // the button ignores a failed one.
  saved->checkMdmWhenLogin = false;
  EXPECT_EQ(M::mdmCheckProcess(saved.get(), 0), SdkLoginStep::kNothing);
  EXPECT_EQ(M::loginBtnClicked(saved.get(), 1), SdkLoginStep::kLogin);
}

TEST(SdkLoginModel, FormChecksInTheirOrder) {
  auto param = Param("gw", "", std::nullopt, std::nullopt);
  // The callbacks capture these by reference, so changing one between two calls changes what the
  // next form sees.
  int countReads = 0;
  long count = 0;
  bool installed = true;
  std::string askedUrl;
  // The form holds a plain pointer to the parameters, so they must outlive each form built here.
  auto form = [&](std::string user, std::string password) {
    M::Form f;
    f.param = param.get();
    f.userName = std::move(user);
    f.password = std::move(password);
    f.wrongCount = [&] {
      ++countReads;
      return count;
    };
    f.canOpenUrl = [&](const std::string& url) {
      askedUrl = url;
      return installed;
    };
    return f;
  };
  // The expected refusal for a fault in the form: shown in the screen's own hint alert, with a
  // message but no title or button text.
  const auto hint = [](const char* key) { return SdkLoginRefusal{true, "", valueForKey(key), ""}; };
  // The longest values that pass: 63 characters for the name and 64 for the password. One more of
  // either is refused below.
  const std::string u63(63, 'u'), p64(64, 'p');

  EXPECT_EQ(M::checkBeforeLogin(form(u63, p64)), std::nullopt);
  EXPECT_EQ(M::checkBeforeLogin(form(u63 + "u", p64)), hint("LOGIN_FAILLOG_ORVANTA_USERNAME_MAXLENGTH"));
  EXPECT_EQ(M::checkBeforeLogin(form(u63, p64 + "p")), hint("LOGIN_FAILLOG_ORVANTA_PASSWORD_MAXLENGTH"));
  // Characters, not bytes: 63 two-byte letters pass.
  std::string wide;
  // Each letter takes two bytes in UTF-8, so the name is 126 bytes long and a limit counted in
  // bytes would refuse it.
  for (int i = 0; i < 63; ++i) wide += "\u00e9";
  EXPECT_EQ(M::checkBeforeLogin(form(wide, "pw")), std::nullopt);
  EXPECT_EQ(M::checkBeforeLogin(form("", "pw")), hint("LOGIN_FAILLOG_ERRORPROOF"));
  EXPECT_EQ(M::checkBeforeLogin(form("bob", "")), hint("LOGIN_FAILLOG_ERRORPROOF"));
  // Six forms were checked so far. The two that passed read the count once each; the four refused
  // for length or emptiness stopped before it.
  EXPECT_EQ(countReads, 2) << "the count is read only for forms that pass";

  // 100 is the first count that refuses. This refusal goes to the platform alert, hence the false
  // flag and the button text.
  count = 100;
  EXPECT_EQ(M::checkBeforeLogin(form("bob", "pw")),
            (SdkLoginRefusal{false, "", valueForKey("OVERSTEP_LOGINWRONGTIMES"), valueForKey("AlertButton OK")}));
  // One below the limit, so the check goes on to the question whether the main application is
  // installed. The display name contains printf conversions on purpose: it must reach the message
  // as plain text.
  count = 99;
  param->chekcOrvantaWhenLogin = true;
  param->orvantaUrlScheme = "mainapp://";
  param->orvantaDisplayName = "Main %s%n";
  installed = false;
  const auto refusal = M::checkBeforeLogin(form("bob", "pw"));
  ASSERT_TRUE(refusal);
  EXPECT_FALSE(refusal->hintAlert);
  EXPECT_EQ(refusal->title, valueForKey("AlertTitle Information"));
  EXPECT_EQ(refusal->message, M::fillPlaceholder(valueForKey("LOGIN_FAILED_NOT_INSTALL_ORVANTA"), "Main %s%n"));
  EXPECT_EQ(askedUrl, "mainapp://");
  installed = true;
  EXPECT_EQ(M::checkBeforeLogin(form("bob", "pw")), std::nullopt);

  // The credentials come from the form and are fine here, so the refusal can only come from the
  // two blank addresses.
  auto empty = Param("", "", "bob", "pw");
  M::Form f = form("bob", "pw");
  f.param = empty.get();
  EXPECT_EQ(M::checkBeforeLogin(f), hint("SETTING_FILL_EMAILADDR"));
}

TEST(SdkLoginModel, FormatTextsAreFilledOnlyAtTheirPlaceholder) {
  EXPECT_EQ(M::fillPlaceholder("%@ is not installed", "Main"), "Main is not installed");
  // Only %@ is a placeholder. A text without it comes back unchanged, and the value is dropped.
  EXPECT_EQ(M::fillPlaceholder("%s%n%d 100%", "x"), "%s%n%d 100%");
  // A value that is itself the placeholder must not be filled again; rescanning the inserted text
  // would never end.
  EXPECT_EQ(M::fillPlaceholder("a %@ b %@", "%@"), "a %@ b %@");
}

TEST(SdkLoginModel, KeyboardShiftByTheLongSide) {
  // Phone 320 x 480: the form ends at 400, a 216 keyboard overlaps by 136.
  EXPECT_EQ(M::keyboardShift(216, 480, 320, false, 400), 136 - 30);
  // 320 x 568: the overlap is 48, plus 30.
  EXPECT_EQ(M::keyboardShift(216, 568, 320, false, 400), 48 + 30);
  // A tablet in landscape measures from the short side.
  EXPECT_EQ(M::keyboardShift(352, 1024, 768, true, 500), 352 - 268 + 30);
  // A form ending at 100 is well above the keyboard's edge at 352, so no upward shift may result.
  EXPECT_LE(M::keyboardShift(216, 568, 320, false, 100), 0);
}

TEST(SdkLoginModel, DefaultAndCustomisedGeometry) {
  // The flag selects landscape, which has its own fixed position; the size stays the same.
  EXPECT_EQ(M::tabletPasswordFrame(false), (SdkLoginFrame{278, 408, 245, 30}));
  EXPECT_EQ(M::tabletPasswordFrame(true), (SdkLoginFrame{405, 305, 245, 30}));
  // The phone's password field is placed relative to the frame passed in: 6 points right and 60
  // down, with the same size.
  EXPECT_EQ(M::phonePasswordFrame({60, 200, 190, 30}), (SdkLoginFrame{66, 260, 190, 30}));
  // The phone's row leaves 64 points of the screen's width free: 375 - 64 = 311.
  EXPECT_EQ(M::customRowWidth(false, 375), 311);
  EXPECT_EQ(M::customRowWidth(true, 768), 300);
  // On the phone the limit is seven tenths of the width, 0.7 x 320 = 224. The tablet's 210 doesn't
  // follow that proportion.
  EXPECT_EQ(M::maxLogoWidth(false, 320), 224);
  EXPECT_EQ(M::maxLogoWidth(true, 768), 210);
}

TEST(SdkLoginModel, LookReadsEveryKeyAndDefaultsMissingOnes) {
  // The values deliberately mix types: numbers appear both as JSON numbers and as texts, and the
  // switches as "1", true and "YES". The reader has to accept each form.
  const auto full = platform::readJson(R"({
    "loginBackground": "#102030",
    "loginLogo": {"show": "1", "size": "{120, 60}"},
    "loginAccountField": {"background": "#FFFFFF", "cornerRadius": "6", "borderWidth": 1, "borderColor": "#AABBCC"},
    "loginInputFieldYSpace": "12",
    "loginPasswordField": {"background": "#EEEEEE", "cornerRadius": 4, "borderWidth": "2", "borderColor": "#112233"},
    "autoLoginView": {"show": true},
    "loginRemberFlag": {"title": "#445566"},
    "loginButton": {"background_normal": "#0000FF", "background_Highlighted": "#000088", "title": "#FFFFFF",
                    "cornerRadius": "8", "borderWidth": "1.5", "borderColor": "#010203"},
    "loginVYOffset": "-20",
    "settingButton": {"show": "YES"}
  })");
  ASSERT_TRUE(full);
  const auto look = M::lookFromConfig(*full);
  ASSERT_TRUE(look);
  EXPECT_EQ(look->background, "#102030");
  EXPECT_TRUE(look->showLogo);
  EXPECT_EQ(look->logoWidth, 120);
  EXPECT_EQ(look->logoHeight, 60);
  EXPECT_EQ(look->account.background, "#FFFFFF");
  EXPECT_EQ(look->account.cornerRadius, 6);
  EXPECT_EQ(look->account.borderWidth, 1);
  EXPECT_EQ(look->account.borderColor, "#AABBCC");
  EXPECT_EQ(look->inputFieldYSpace, 12);
  EXPECT_EQ(look->password.background, "#EEEEEE");
  EXPECT_EQ(look->password.cornerRadius, 4);
  EXPECT_EQ(look->password.borderWidth, 2);
  EXPECT_EQ(look->password.borderColor, "#112233");
  EXPECT_TRUE(look->showAutoLogin);
  // This colour comes from the loginRemberFlag entry, not from autoLoginView, which only switches
  // the choice on.
  EXPECT_EQ(look->autoLoginTitleColor, "#445566");
  EXPECT_EQ(look->buttonNormal, "#0000FF");
  EXPECT_EQ(look->buttonHighlighted, "#000088");
  EXPECT_EQ(look->buttonTitle, "#FFFFFF");
  EXPECT_EQ(look->button.cornerRadius, 8);
  EXPECT_EQ(look->button.borderWidth, 1.5);
  EXPECT_EQ(look->button.borderColor, "#010203");
  EXPECT_EQ(look->vOffset, -20);
  EXPECT_TRUE(look->showSettingButton);

  // An empty dictionary is still a valid configuration: every missing key falls back to off, zero
  // or an empty text. A root that isn't a dictionary gives no look at all.
  const auto bare = M::lookFromConfig(platform::Value(platform::Value::Dict{}));
  ASSERT_TRUE(bare);
  EXPECT_FALSE(bare->showLogo);
  EXPECT_EQ(bare->logoWidth, 0);
  EXPECT_EQ(bare->background, "");
  EXPECT_FALSE(bare->showAutoLogin);
  EXPECT_FALSE(bare->showSettingButton);
  EXPECT_EQ(bare->vOffset, 0);
  EXPECT_FALSE(M::lookFromConfig(platform::Value(platform::Value::Array{})));
}

class SdkLoginRecordTest : public GestureStoreTest {};

TEST_F(SdkLoginRecordTest, WrongPasswordRecordIsCreatedCountedAndReadBack) {
  auto& defaults = platform::UserDefaults::standard();
  // The store must start without a record, because the next call is expected to create one:
  // reading the count has a side effect.
  ASSERT_FALSE(defaults.stringForKey(kLoginWrongTimesKey));
  EXPECT_EQ(M::getLoginWrongTimesPolicy(), 0);
  const auto created = defaults.stringForKey(kLoginWrongTimesKey);
  ASSERT_TRUE(created);
  // The plain record is the count, a space and the current time.
  EXPECT_EQ(Decoded(*created), "0 " + M::getCurrentTime());
  EXPECT_EQ(M::getCurrentTime().size(), 10u);

  M::storeLoginWrongTimes(99);
  EXPECT_EQ(M::getLoginWrongTimesPolicy(), 99);
  M::storeLoginWrongTimes(100);
  const auto stored = defaults.stringForKey(kLoginWrongTimesKey);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->find("100"), std::string::npos) << "stored encrypted";
  EXPECT_EQ(Decoded(*stored), "100 " + M::getCurrentTime());
  EXPECT_EQ(M::getLoginWrongTimesPolicy(), 100);

  // An undecodable record reads 0 and stays until the next wrong password.
  defaults.setString(kLoginWrongTimesKey, "not a record !");
  // Unlike a missing record, an unreadable one isn't replaced by reading it. Storing 0 + 1 then
  // overwrites it with a record that reads back as 1.
  EXPECT_EQ(M::getLoginWrongTimesPolicy(), 0);
  EXPECT_EQ(defaults.stringForKey(kLoginWrongTimesKey), "not a record !");
  M::storeLoginWrongTimes(M::getLoginWrongTimesPolicy() + 1);
  EXPECT_EQ(M::getLoginWrongTimesPolicy(), 1);
}

TEST_F(SdkLoginRecordTest, CurrentLoginParamFromTheSdkRecord) {
  auto fallback = Param("typed", "", "typed", "typed");
  // No password in the SDK's record: the screen's own parameters.
  EXPECT_EQ(M::getCurrentLoginParam(fallback), fallback);

  char* encrypted = nullptr;
  // The record keeps the password encrypted, so the test encrypts it first. The length 6 leaves
  // out the terminating zero, and the buffer is copied into the record before it is freed.
  ASSERT_EQ(KVY_API_EncryptAndEncode("s3cret", 6, &encrypted), 0);
  auto base = std::make_shared<ORVANTA_BASE_CONFIG_S>();
  base->userName = "alice";
  base->password.Set(std::string(encrypted));
  std::free(encrypted);
  config::PublishBase(base);
  auto gateway = std::make_shared<ORVANTA_GATEWAY_CONFIG_S>();
  gateway->internetAddress = "gw.example.test";
  // The two ports differ on purpose: 443 must vanish from the resulting address, while 8443 must
  // be appended to the intranet one.
  gateway->ulInternetPort = 443;
  gateway->intranetAddress = "10.1.1.1";
  gateway->ulIntranetPort = 8443;
  config::PublishGateway(gateway);

  const auto current = M::getCurrentLoginParam(fallback);
  // With a password in the record, a new object must be built from the published configuration,
  // and none of the "typed" values may show up in it.
  ASSERT_NE(current, fallback);
  ASSERT_TRUE(current->userInfo);
  EXPECT_EQ(current->userInfo->userName, "alice");
  EXPECT_EQ(current->userInfo->password, "s3cret");
  EXPECT_EQ(current->internetAddress, "gw.example.test");
  EXPECT_EQ(current->intranetAddress, "10.1.1.1:8443");
}

}  // namespace
}  // namespace orv::sdk::testing
