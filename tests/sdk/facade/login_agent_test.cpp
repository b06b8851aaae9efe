// The login facade: the login objects and their conversions and merge as
// tables, the hint texts of result codes, the password warning, and the two
// asynchronous logins as scenarios against the test gateway over TLS on
// loopback, with the main queue pumped by the test and the user-interface
// stand-in's records (login screen, hints, alerts, gesture lock) asserted.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/bundle.h"
#include "platform/device.h"
#include "platform/main_queue.h"
#include "platform/reachability.h"
#include "platform/runtime.h"
#include "platform/sandbox.h"
#include "platform/testing/driver.h"
#include "platform/testing/scoped_runtime.h"
#include "platform/threads.h"
#include "platform/ui/view_controller.h"
#include "platform/ui/window.h"
#include "platform/url_opener.h"
#include "sdk/config/config.h"
#include "sdk/context/sdk_ctx.h"
#include "sdk/facade/login_agent.h"
#include "sdk/facade/sdk_context.h"
#include "sdk/gateway/http/http_client.h"
#include "sdk/gateway/login/gateway_login.h"
#include "sdk/gateway/login/login_apppolicy.h"
#include "sdk/gateway/login/login_gwauth.h"
#include "sdk/gateway/login/login_param.h"
#include "sdk/gateway/login/login_reply_hooks.h"
#include "sdk/gateway/netstatus/netstatus.h"
#include "sdk/gateway/tunnel/l4vpn.h"
#include "sdk/mdm/sdk_ui.h"
#include "sdk/mdm/ui_standin.h"
#include "sdk/mdm/ui_standin_login.h"
#include "sdk/product/net_status_manager.h"
#include "sdk/product/security_check.h"
#include "sdk/start/sdk_env.h"
#include "sdk/ui/sdk_base_navigation_controller.h"
#include "sdk/ui/sdk_hint_center.h"
#include "sdk/ui/sdk_hint_view.h"
#include "sdk/ui/sdk_login_view_controller.h"
#include "sdk/ui/sdk_ui_install.h"
#include "sdk/watchlog/watchlog.h"
#include "security/crypt/app_crypt.h"
#include "security/deviceid/device_id.h"
#include "security/keyspace/keyspace.h"
#include "support/gateway.h"
#include "support/gateway_suite.h"
#include "support/keyspace_env.h"
#include "support/log_capture.h"
#include "support/sdk_login_reset.h"
#include "support/store_env.h"
#include "support/wait.h"
#include "tunnel/api/kvy_api.h"

namespace {

using namespace std::chrono_literals;
using orv::platform::Runtime;
using orv::platform::testing::ScopedRuntime;
using orv::sdk::AlertView;
using orv::sdk::LoginAgent;
using orv::sdk::LoginParam;
using orv::sdk::OptText;
using orv::sdk::standin::OrvantaBaseNavigationController;
using orv::sdk::OrvantaDetailUserInfo;
using orv::sdk::standin::OrvantaHintView;
using orv::sdk::standin::OrvantaLoginViewController;
using orv::sdk::OrvantaSSOInfo;
using orv::sdk::OrvantaUALogoutOption;
using orv::sdk::OrvantaUserInfo;
using orv::sdk::RootViewController;
using orv::sdk::SDKObject;

// ---- objects ------------------------------------------------------------------------

TEST(LoginObjects, DefaultsAndInitializers) {
  // These defaults matter beyond this test: the copy leaves many fields at them, and a login
  // request starts from them, so a flag the caller never touched still takes part in the merge
  // with its default value.
  const auto p = LoginParam::init();
  EXPECT_EQ(p->serviceType, "SDK");
  EXPECT_FALSE(p->appName || p->userType || p->internetAddress || p->intranetAddress || p->suffix || p->appCurrentUrl ||
               p->userInfo || p->ssoInfo);
  EXPECT_TRUE(p->tokenEnable && p->useSecureTransfer && p->useSafeKeyboard);
  EXPECT_FALSE(p->loginBackgroud || p->authGateway || p->chekcOrvantaWhenLogin || p->checkMdmWhenLogin ||
               p->checkJealbreakWhenLogin);
  EXPECT_EQ(p->loginType, 1);
  EXPECT_EQ(p->connectType, 999);
  EXPECT_EQ(p->orvantaUrlScheme, "orvanta://");
  EXPECT_EQ(p->orvantaDisplayName, "Orvanta");

  // A missing and an empty service type both end as "SDK", so an empty text cannot erase the
  // default. The secure flag is taken as given in each case.
  const struct {
    OptText type;
    bool secure;
    const char* want;
  } services[] = {{std::nullopt, false, "SDK"}, {"", true, "SDK"}, {"home", false, "home"}};
  for (const auto& c : services) {
    const auto s = LoginParam::initWithServiceType(c.type, c.secure);
    EXPECT_EQ(s->serviceType, c.want);
    EXPECT_EQ(s->useSecureTransfer, c.secure);
  }

  // Missing texts become empty ones, so domain and password can be read without a nil check. The
  // detail object is different: it stays null until someone sets it.
  const auto u = OrvantaUserInfo::initWithDomain(std::nullopt, "bob", std::nullopt);
  EXPECT_EQ(u->domain, "");
  EXPECT_EQ(u->userName, "bob");
  EXPECT_EQ(u->password, "");
  EXPECT_EQ(u->detailUserInfo, nullptr);
  EXPECT_EQ(OrvantaSSOInfo::init()->ssoToken, "");
  const auto o = OrvantaUALogoutOption::init();
  // The option holds its delegate weakly, hence the lock(). Whoever sets one must keep it alive
  // until the logout has used it.
  EXPECT_FALSE(o->isBackground || o->isCleanSession || o->loginDelegate.lock());

  // Nine different texts are passed by position, so two swapped arguments would show as a wrong
  // entry. ssiAuth and ssiSign are not arguments of the initializer and stay nil.
  const auto d = OrvantaDetailUserInfo::initWithAccount("a", "f", "id", "pos", "m", "grp", "desc", "dn", "dno");
  const OptText got[] = {d->account,           d->fullName, d->IDNumber,        d->position,
                         d->mobilePhoneNumber, d->memberOf, d->userDescription, d->departmentName,
                         d->departmentNumber,  d->ssiAuth,  d->ssiSign};
  const OptText want[] = {"a", "f", "id", "pos", "m", "grp", "desc", "dn", "dno", std::nullopt, std::nullopt};
  for (size_t i = 0; i < std::size(want); ++i) EXPECT_EQ(got[i], want[i]) << i;
}

TEST(LoginObjects, CopyKeepsOnlyTheListedFields) {
  // Nearly every field is moved off its default first. A field that was copied then differs from
  // one that was left out, which shows the default of init again.
  auto p = LoginParam::initWithServiceType("home", false);
  p->internetAddress = "gw:8443";
  p->intranetAddress = "10.0.0.1";
  p->suffix = "corp";
  p->loginBackgroud = true;
  p->loginType = 0;
  p->connectType = 1;
  p->appName = "mail";
  p->userType = "2";
  p->tokenEnable = false;
  p->authGateway = true;
  p->useSafeKeyboard = false;
  p->chekcOrvantaWhenLogin = true;
  p->orvantaDisplayName = "Main";
  p->checkJealbreakWhenLogin = true;
  p->userInfo = OrvantaUserInfo::initWithDomain("dom", "bob", "pw");
  p->userInfo->detailUserInfo = std::make_shared<OrvantaDetailUserInfo>();
  p->ssoInfo = OrvantaSSOInfo::init();
  p->ssoInfo->ssoToken = "tok";

  const auto c = p->copyWithZone();
  EXPECT_EQ(c->serviceType, "home");
  EXPECT_FALSE(c->useSecureTransfer);
  EXPECT_EQ(c->internetAddress, "gw:8443");
  EXPECT_EQ(c->intranetAddress, "10.0.0.1");
  EXPECT_EQ(c->suffix, "corp");
  EXPECT_TRUE(c->loginBackgroud);
  EXPECT_EQ(c->loginType, 0);
  EXPECT_EQ(c->connectType, 1);
  // everything else as after init
  EXPECT_FALSE(c->appName || c->userType);
  EXPECT_TRUE(c->tokenEnable && c->useSafeKeyboard);
  EXPECT_FALSE(c->authGateway || c->chekcOrvantaWhenLogin || c->checkJealbreakWhenLogin);
  EXPECT_EQ(c->orvantaDisplayName, "Orvanta");
  // new user-info and token objects, without details
  ASSERT_TRUE(c->userInfo && c->ssoInfo);
  // The user info must be a new object and not a shared one. Writing "changed" into the copy's
  // password has to leave "pw" in the original, or a login working on its copy would alter its
  // caller's data.
  EXPECT_NE(c->userInfo, p->userInfo);
  EXPECT_EQ(c->userInfo->domain, "dom");
  EXPECT_EQ(c->userInfo->userName, "bob");
  EXPECT_EQ(c->userInfo->detailUserInfo, nullptr);
  c->userInfo->password = "changed";
  EXPECT_EQ(p->userInfo->password, "pw");
  EXPECT_NE(c->ssoInfo, p->ssoInfo);
  EXPECT_EQ(c->ssoInfo->ssoToken, "tok");

  // Without user info the copy has none either; no empty object is made up for it.
  EXPECT_FALSE(LoginParam::init()->copyWithZone()->userInfo);
}

TEST(LoginObjects, DescriptionLeavesThePasswordOut) {
  auto p = LoginParam::init();
  p->userInfo = OrvantaUserInfo::initWithDomain("", "bob", "secret-pw");
  p->internetAddress = "gw:8443";
  p->loginType = 0;
  p->loginBackgroud = true;
  const std::string text = p->description();
  // The password is set to a text that cannot appear by chance, so finding it anywhere in the
  // description means it leaked into what may be logged.
  EXPECT_EQ(text.find("secret-pw"), std::string::npos) << text;
  // rfind at position 0 tests the beginning only. The object's address follows "0x" and differs
  // from run to run, so the comparison stops there.
  EXPECT_EQ(text.rfind("<LoginParam : 0x", 0), 0u) << text;
  EXPECT_NE(
      text.find(", usrN : bob,internetAddress : gw:8443,intranetAddress : (null),loginType : 0,loginBackground : 1>"),
      std::string::npos)
      << text;
}

// ---- conversions ----------------------------------------------------------------------

struct RecordFree {
  // A converted record goes back through the SDK's own free function and not through delete, which
  // would not match the way it was made. unique_ptr skips this call for a null record.
  void operator()(ORVANTA_LOGIN_PARAM_S* p) const { Orvanta_API_FreeLoginParam(p); }
};
using Record = std::unique_ptr<ORVANTA_LOGIN_PARAM_S, RecordFree>;

// Shows a null pointer as "<null>", so the tables can tell a missing text from an empty one.
// Building a std::string straight from null would be undefined.
std::string Text(const char* t) { return t != nullptr ? t : "<null>"; }

TEST(LoginConversion, ObjectToRecordAsTable) {
  // The user name is cut at its first backslash: "a\b\c" gives domain "a" and user "b\c". A domain
  // found that way beats the one in the object, which is why "ignored" does not appear. An address
  // without a port gets 443, "gw:abc" gets port 0, and a missing intranet address leaves null with
  // port 0.
  const struct {
    const char* name;
    OptText user, domain, internet, intranet;
    const char *wantDomain, *wantUser, *wantInternet;
    uint32_t wantInternetPort;
    const char* wantIntranet;
    uint32_t wantIntranetPort;
  } cases[] = {
      {"domain before a backslash", "corp\\bob", "ignored", "gw:8443", std::nullopt, "corp", "bob", "gw", 8443,
       "<null>", 0},
      {"plain name keeps the domain", "bob", "dom", "gw", "10.0.0.1:80", "dom", "bob", "gw", 443, "10.0.0.1", 80},
      {"letters as port", "a\\b\\c", "", "gw:abc", "in", "a", "b\\c", "gw", 0, "in", 443},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = LoginParam::init();
    p->userInfo = OrvantaUserInfo::initWithDomain(c.domain, c.user, "pw");
    p->internetAddress = c.internet;
    p->intranetAddress = c.intranet;
    // The second argument is carried unchanged into ulAutoLogin; 7 is used because no other value
    // in the request could produce it.
    Record r(LoginAgent::convertWithLoginParam(p.get(), 7));
    ASSERT_TRUE(r);
    EXPECT_EQ(Text(r->pstUserInfo->pcDomain), c.wantDomain);
    EXPECT_EQ(Text(r->pstUserInfo->pcUserName), c.wantUser);
    EXPECT_EQ(Text(r->pstUserInfo->pcPassword), "pw");
    // The user here has no detail object, so the detail texts of the record stay null instead of
    // becoming empty strings.
    EXPECT_EQ(r->pstUserInfo->pcFullName, nullptr);
    ASSERT_TRUE(r->pstGatewayInfo);
    EXPECT_EQ(Text(r->pstGatewayInfo->pcInternetAddress), c.wantInternet);
    EXPECT_EQ(r->pstGatewayInfo->ulInternetPort, c.wantInternetPort);
    EXPECT_EQ(Text(r->pstGatewayInfo->pcIntranetAddress), c.wantIntranet);
    EXPECT_EQ(r->pstGatewayInfo->ulIntranetPort, c.wantIntranetPort);
    EXPECT_EQ(r->ulAutoLogin, 7u);
  }

  // Flags and texts; no gateway, user or token record without their objects.
  auto p = LoginParam::initWithServiceType("home", false);
  p->appName = "mail";
  p->userType = "2";
  p->suffix = "corp";
  p->authGateway = true;
  p->tokenEnable = false;
  // The object says 1, yet the record below is expected to hold 0: this value does not pass
  // through the conversion as it is. The round trip further down therefore writes the field into
  // the record itself.
  p->connectType = 1;
  p->ssoInfo = OrvantaSSOInfo::init();
  p->ssoInfo->ssoToken = "tok";
  Record r(LoginAgent::convertWithLoginParam(p.get(), 1));
  ASSERT_TRUE(r);
  EXPECT_EQ(Text(r->pcServiceType), "home");
  EXPECT_EQ(Text(r->pcAppName), "mail");
  EXPECT_EQ(Text(r->pcUserType), "2");
  EXPECT_EQ(Text(r->pcUserNameSuffix), "corp");
  EXPECT_EQ(r->ulUseSecureTransfer, 0u);
  EXPECT_EQ(r->ulAuthGateway, 1u);
  EXPECT_EQ(r->ulTokenEnable, 0u);
  EXPECT_EQ(r->ulConnectType, 0u);
  EXPECT_EQ(r->pstGatewayInfo, nullptr);
  EXPECT_EQ(r->pstUserInfo, nullptr);
  ASSERT_TRUE(r->pstSSOInfo);
  EXPECT_EQ(Text(r->pstSSOInfo->pcToken), "tok");
  // No object gives no record, so callers have to test the result before they use it.
  EXPECT_EQ(LoginAgent::convertWithLoginParam(nullptr, 1), nullptr);
}

TEST(LoginConversion, RecordToObject) {
  char inter[] = "gw.example", intra[] = "10.0.0.1";
  const struct {
    uint32_t internetPort, intranetPort;
    OptText flag;
    const char* want;
  } gateways[] = {
      {443, 8080, "inter", "gw.example"},
      {8443, 443, "inter", "gw.example:8443"},
      {0, 443, "intra", "10.0.0.1"},
      {443, 8080, "intra", "10.0.0.1:8080"},
      {443, 443, "", ""},
      {443, 443, std::nullopt, ""},
      {443, 443, "other", ""},
  };
  for (const auto& c : gateways) {
    ORVANTA_GATEWAY_INFO_S info{inter, c.internetPort, intra, c.intranetPort};
    EXPECT_EQ(LoginAgent::convertWithOrvantaGatewayInfo(&info, c.flag), c.want) << c.flag.value_or("nil");
  }
  // Without an address the port is dropped too: port 80 must not come out as ":80".
  ORVANTA_GATEWAY_INFO_S noIntranet{inter, 443, nullptr, 80};
  EXPECT_EQ(LoginAgent::convertWithOrvantaGatewayInfo(&noIntranet, std::string("intra")), "");
  EXPECT_EQ(LoginAgent::convertWithOrvantaGatewayInfo(nullptr, std::string("inter")), "");
  EXPECT_EQ(LoginAgent::convertWithChar(nullptr), "");

  // Each C field lands in its object field.
  char texts[16][16];
  char* fields[16];
  for (int i = 0; i < 16; ++i) {
    // The texts f0 to f15 number the record's fields by position, so a conversion that mixes up
    // two fields shows which ones.
    std::snprintf(texts[i], sizeof(texts[i]), "f%d", i);
    fields[i] = texts[i];
  }
  ORVANTA_USER_INFO_S user{fields[0],  fields[1],  fields[2],  fields[3], fields[4],  fields[5],
                           fields[6],  fields[7],  fields[8],  fields[9], fields[10], fields[11],
                           fields[12], fields[13], fields[14], fields[15]};
  const auto u = LoginAgent::convertWithOrvantaUserInfo(&user);
  ASSERT_TRUE(u && u->detailUserInfo);
  const auto& d = *u->detailUserInfo;
  // Listed in the order of the record's fields, where the department number comes before its name;
  // the initializer of the detail object takes them the other way round. The object has places for
  // the first fourteen fields only, hence the bound of 14 in the loop.
  const OptText got[] = {u->domain,        u->userName,       u->password, d.account,  d.departmentNumber,
                         d.departmentName, d.IDNumber,        d.fullName,  d.position, d.mobilePhoneNumber,
                         d.memberOf,       d.userDescription, d.ssiAuth,   d.ssiSign};
  for (int i = 0; i < 14; ++i) EXPECT_EQ(got[i], "f" + std::to_string(i)) << i;
  // A zeroed record still gives a full object whose texts are empty. Only a null record gives a
  // null object.
  ORVANTA_USER_INFO_S empty{};
  EXPECT_EQ(LoginAgent::convertWithOrvantaUserInfo(&empty)->detailUserInfo->fullName, "");
  EXPECT_EQ(LoginAgent::convertWithOrvantaUserInfo(nullptr), nullptr);
  EXPECT_EQ(LoginAgent::convertWithOrvantaSSOInfo(nullptr), nullptr);

  // A whole record: user type, app name and the gateway flag stay behind.
  auto p = LoginParam::init();
  p->serviceType = "home";
  p->useSecureTransfer = false;
  p->appName = "mail";
  p->userType = "2";
  p->authGateway = true;
  p->tokenEnable = false;
  p->suffix = "corp";
  p->internetAddress = "gw:8443";
  p->intranetAddress = "10.0.0.1";
  p->userInfo = OrvantaUserInfo::initWithDomain("dom", "bob", "pw");
  p->ssoInfo = OrvantaSSOInfo::init();
  p->ssoInfo->ssoToken = "tok";
  // The 0 passed here comes back as loginType 0 below. The object itself still had the default 1,
  // so the value can only have travelled through ulAutoLogin.
  Record r(LoginAgent::convertWithLoginParam(p.get(), 0));
  r->ulConnectType = 1;
  const auto back = LoginAgent::convertWithOrvantaLoginParam(r.get());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->serviceType, "home");
  EXPECT_FALSE(back->useSecureTransfer);
  EXPECT_EQ(back->internetAddress, "gw:8443");
  EXPECT_EQ(back->intranetAddress, "10.0.0.1");
  EXPECT_EQ(back->userInfo->userName, "bob");
  EXPECT_EQ(back->userInfo->password, "pw");
  EXPECT_EQ(back->ssoInfo->ssoToken, "tok");
  EXPECT_EQ(back->loginType, 0);
  EXPECT_EQ(back->connectType, 1);
  EXPECT_EQ(back->suffix, "corp");
  EXPECT_FALSE(back->tokenEnable);
  // All three were set before the conversion, so they are lost on the way back. Code that turns a
  // record into an object must fetch them from elsewhere if it needs them.
  EXPECT_FALSE(back->appName || back->userType || back->authGateway);
  // With every field zero, no user object is made and the address becomes an empty text, not nil.
  ORVANTA_LOGIN_PARAM_S bare{};
  const auto defaults = LoginAgent::convertWithOrvantaLoginParam(&bare);
  EXPECT_EQ(defaults->serviceType, "SDK");  // the empty text keeps the default
  EXPECT_EQ(defaults->internetAddress, "");
  EXPECT_EQ(defaults->userInfo, nullptr);
  EXPECT_EQ(LoginAgent::convertWithOrvantaLoginParam(nullptr), nullptr);
}

TEST(LoginConversion, DecodeUrlStringAsGb18030) {
  // Percent escapes are decoded to bytes first, and the bytes are then read as GB18030: %D6%D0 and
  // %CE%C4 are two bytes for one character each. A plus sign stays a plus sign. Broken escapes,
  // cut-off characters and codes without a character give nil for the whole text, not a partial
  // result. The %00 case needs the explicit length 3, since a plain literal would end at the zero
  // byte.
  const struct {
    OptText in, want;
  } cases[] = {
      {"%D6%D0%CE%C4", "\u4e2d\u6587"},  // two Chinese characters
      {"a%20b+c", "a b+c"},
      {"plain", "plain"},
      {"", ""},
      {"a%00b", std::string("a\0b", 3)},
      // Four-byte codes; the characters as Python's gb18030 codec reads them.
      {"%81%30%81%30", "\u0080"},
      {"%84%31%A4%39", "\uffff"},
      {"x%94%39%FC%36y", "x\U0001F600y"},
      {"%E3%32%9A%35", "\U0010FFFF"},
      {"%zz", std::nullopt},
      {"50%", std::nullopt},
      {"%D6", std::nullopt},  // half a character
      {"%81%30%81", std::nullopt},  // three quarters of one
      {"%80", std::nullopt},
      {"%84%31%A5%30", std::nullopt},  // a four-byte code that stands for nothing
      {"%E3%32%9A%36", std::nullopt},  // above U+10FFFF
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(LoginAgent::decodeURLString(c.in), c.want) << c.in.value_or("nil");
}

// ---- the merge ------------------------------------------------------------------------------

std::shared_ptr<LoginParam> Saved() {
  // Built anew for each case, so a merge that wrote into the saved object could not spoil the next
  // one. The name alice, her password and the token are what the user rules compare with, and the
  // suffix "old" shows a field falling back to the saved value.
  auto s = LoginParam::init();
  s->serviceType = "SDK";
  s->internetAddress = "saved.gw";
  s->suffix = "old";
  s->loginType = 1;
  s->checkJealbreakWhenLogin = false;
  s->userInfo = OrvantaUserInfo::initWithDomain("", "alice", "saved-pw");
  s->ssoInfo = OrvantaSSOInfo::init();
  s->ssoInfo->ssoToken = "saved-token";
  return s;
}

TEST(LoginMerge, CombineParamAsTable) {
  ScopedRuntime rt;
  auto& agent = *LoginAgent::getInstance();
  // The agent is one object for the whole process, so requests and saved parameters of earlier
  // tests have to go first.
  agent.resetForTesting();
  // Requests start from init, so flags a case does not mention still arrive as request values. The
  // checks get the request as well as the merged object, because the merge may fill in the
  // request's own user info.
  const struct {
    const char* name;
    std::function<void(LoginParam&)> request;  // on top of init
    std::function<void(const LoginParam& merged, const LoginParam& request)> check;
  } cases[] = {
      {"texts and flags from the request",
       [](LoginParam& r) {
         r.internetAddress = "new.gw:8443";
         r.userType = "2";
         r.orvantaDisplayName = "Main";
         r.useSecureTransfer = false;
         r.authGateway = true;
         r.useSafeKeyboard = false;
         r.loginBackgroud = true;
         r.tokenEnable = false;
         r.chekcOrvantaWhenLogin = true;
         r.orvantaUrlScheme = "";
         r.appCurrentUrl = "app://back";
       },
       [](const LoginParam& m, const LoginParam&) {
         EXPECT_EQ(m.internetAddress, "new.gw:8443");
         EXPECT_EQ(m.suffix, "old");  // nil in the request
         EXPECT_EQ(m.userType, "2");
         EXPECT_EQ(m.appName, "SDK");  // falls back to the service type
         EXPECT_EQ(m.orvantaDisplayName, "Main");
         EXPECT_FALSE(m.useSecureTransfer || m.useSafeKeyboard || m.tokenEnable);
         EXPECT_TRUE(m.authGateway && m.loginBackgroud && m.chekcOrvantaWhenLogin);
         EXPECT_EQ(m.orvantaUrlScheme, "orvanta://");  // an empty scheme is not taken
         EXPECT_EQ(m.appCurrentUrl, "app://back");
         // A request without any user info keeps the saved user and the saved token together. This
         // differs from a request with an empty user name, which keeps the user but loses the
         // token.
         EXPECT_EQ(m.userInfo->password, "saved-pw");
         EXPECT_EQ(m.ssoInfo->ssoToken, "saved-token");
       }},
      {"the saved user with an empty password gets the saved one, in the request too",
       [](LoginParam& r) { r.userInfo = OrvantaUserInfo::initWithDomain("", "alice", ""); },
       [](const LoginParam& m, const LoginParam& r) {
         // Both pointers are the same object: the merge takes over the request's user info and
         // writes the saved password into it. The caller therefore sees the password in the object
         // it passed in.
         EXPECT_EQ(m.userInfo, r.userInfo);
         EXPECT_EQ(r.userInfo->password, "saved-pw");
         EXPECT_EQ(m.ssoInfo->ssoToken, "saved-token");
       }},
      {"another user clears the token",
       [](LoginParam& r) { r.userInfo = OrvantaUserInfo::initWithDomain("", "bob", ""); },
       [](const LoginParam& m, const LoginParam& r) {
         EXPECT_EQ(m.userInfo, r.userInfo);
         // The saved password belongs to alice and must not be lent to bob, so his stays empty,
         // and her token is dropped with it.
         EXPECT_EQ(r.userInfo->password, "");
         EXPECT_EQ(m.ssoInfo, nullptr);
       }},
      {"an empty user name keeps the saved user and drops the token",
       [](LoginParam& r) { r.userInfo = OrvantaUserInfo::init(); },
       [](const LoginParam& m, const LoginParam&) {
         // The user info is there but names nobody. The saved user remains, yet the token is not
         // reused, so this login has to go by the password.
         EXPECT_EQ(m.userInfo->userName, "alice");
         EXPECT_EQ(m.ssoInfo, nullptr);
       }},
      {"the request's token wins",
       [](LoginParam& r) {
         r.userInfo = OrvantaUserInfo::initWithDomain("", "bob", "pw");
         r.ssoInfo = OrvantaSSOInfo::init();
         r.ssoInfo->ssoToken = "req-token";
       },
       [](const LoginParam& m, const LoginParam&) { EXPECT_EQ(m.ssoInfo->ssoToken, "req-token"); }},
      {"login type 999 keeps the saved one", [](LoginParam& r) { r.loginType = 999; },
       [](const LoginParam& m, const LoginParam&) { EXPECT_EQ(m.loginType, 1); }},
      {"login type 0 is taken", [](LoginParam& r) { r.loginType = 0; },
       [](const LoginParam& m, const LoginParam&) { EXPECT_EQ(m.loginType, 0); }},
      {"the MDM check asks for the jailbreak check", [](LoginParam& r) { r.checkMdmWhenLogin = true; },
       [](const LoginParam& m, const LoginParam&) {
         // The request's MDM flag is not taken over as such; it switches on the jailbreak check,
         // which the saved object had off.
         EXPECT_FALSE(m.checkMdmWhenLogin);
         EXPECT_TRUE(m.checkJealbreakWhenLogin);
       }},
      {"own app name", [](LoginParam& r) { r.appName = "mail"; },
       [](const LoginParam& m, const LoginParam&) { EXPECT_EQ(m.appName, "mail"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto saved = Saved();
    auto request = LoginParam::init();
    c.request(*request);
    // combineParam takes no arguments and works on what the agent holds, so both sides must be set
    // before the call.
    agent.setSavedLoginParam(saved);
    agent.setInputLoginParamfrom(request);
    const auto merged = agent.combineParam();
    ASSERT_TRUE(merged);
    // The result has to be a new object. If it were the saved one, a request that fails later
    // would already have changed the saved parameters.
    EXPECT_NE(merged, saved);
    c.check(*merged, *request);
    EXPECT_EQ(saved->userInfo->password, "saved-pw");  // the saved object is left alone
  }
  // Nothing saved: nil; no request: the plain copy.
  agent.setSavedLoginParam(nullptr);
  EXPECT_EQ(agent.combineParam(), nullptr);
  agent.setSavedLoginParam(Saved());
  agent.setInputLoginParamfrom(nullptr);
  const auto copy = agent.combineParam();
  ASSERT_TRUE(copy);
  // Without a request nothing is merged, so even the app name stays nil; its fallback to the
  // service type belongs to the merge.
  EXPECT_EQ(copy->appName, std::nullopt);
  EXPECT_EQ(copy->internetAddress, "saved.gw");
  agent.resetForTesting();
}

// ---- hints ------------------------------------------------------------------------------------

// The SDK bundle of the runtime's app with `lines` as the table "text" of
// language `lang`.
void WriteStrings(const std::string& lang, const std::string& lines) {
  const std::string dir = orv::platform::Bundle::main().bundlePath() + "/orvantasdkBundle.bundle/" + lang + ".lproj";
  std::filesystem::create_directories(dir);
  // Opening the file empties it, so a second call replaces the table of that language. The stream
  // is a temporary and is closed, with its text written out, at the end of the statement.
  std::ofstream(dir + "/text.strings") << lines;
}

// Every message key of the login facade with the result code that uses it
// (0 for the alert texts).
const struct {
  // Several codes may share a key, as -10, -9 and -8 do, so a strings file built from the rows
  // repeats those lines with the same text. A row with code 0 is skipped when codes are looked up,
  // so a key that has a result code must be listed with that code.
  int32_t code;
  const char* key;
} kHintTable[] = {
    {20000, "LOGIN_FAIL_DEVICE_BUSY"},
    {-2008, "ORVANTA_ERROR_NOFUNCTION"},
    {-1011, "MDM_DEVICE_IS_JEALBREAK"},
    {-1008, "ORVANTA_ERROR_NOFUNCTION"},
    {-1002, "LOGIN_COMMON_REQUIRE_APPAUTHEN"},
    {-110, "ORVANTA_ERROR_LOGIN_LONG_TIME_OFFLINE"},
    {-105, "COMMON_CONFIGURATION_CHANGES"},
    {-101, "LOGIN_FAILLOG_ORVANTA_UNKNOW_ERROR"},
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
    {12345, "LOGIN_FAILLOG_ORVANTA_UNKNOW_ERROR"},
    {1, "LOGIN_FAILLOG_ORVANTA_UNKNOW_ERROR"},
    {-4302, "LOGIN_FAILED_NOT_INSTALL_ORVANTA"},
    {0, "MDM_CHECK"},
    {0, "AlertButton OK"},
    {0, "AlertTitle Warning"},
    {0, "PASSWORD_WILL_EXPEIRED"},
    {0, "PASSWORD_EXPEIRED"},
};

TEST(LoginHints, ResultCodesToTexts) {
  ScopedRuntime rt;
  std::string lines;
  // Each text is its key wrapped in "T(...)", so a result shows which key was looked up, and it
  // differs from the bare key.
  for (const auto& row : kHintTable) lines += "\"" + std::string(row.key) + "\" = \"T(" + row.key + ")\";\n";
  // The not-installed text is a format with one object placeholder and a
  // stray percent sign that must not be read as a conversion.
  lines += "\"LOGIN_FAILED_NOT_INSTALL_ORVANTA\" = \"Get %@ first (100%s sure)\";\n";
  // The not-installed key is in the file twice now, once from the loop and once with the format.
  // The expected text below relies on the later line being the one in force.
  WriteStrings("en", lines);
  auto& agent = *LoginAgent::getInstance();
  agent.resetForTesting();
  for (const auto& row : kHintTable) {
    // The -4302 text depends on the display name in the request, so it is checked separately once
    // a request is set.
    if (row.code == 0 || row.code == -4302) continue;
    EXPECT_EQ(agent.loginFailHintString(row.code), "T(" + std::string(row.key) + ")") << row.code;
  }
  // Success and these two codes have no hint at all, unlike an unlisted code such as 12345, which
  // gets the unknown-error text. Callers must be ready for nil.
  for (int32_t none : {0, -3006, -3007}) EXPECT_EQ(agent.loginFailHintString(none), std::nullopt) << none;
  auto request = LoginParam::init();
  request->orvantaDisplayName = "Orvanta Work";
  agent.setInputLoginParamfrom(request);
  // Only the "%@" is replaced, by the display name of the request. The "%s" comes out as written;
  // passed to a printf-style call it would fetch an argument that does not exist.
  EXPECT_EQ(agent.loginFailHintString(-4302), "Get Orvanta Work first (100%s sure)");
  // the two ignored setters change no text
  agent.setChiErrorID("-5", "other");
  agent.setEngErrorID("-5", "other");
  EXPECT_EQ(agent.loginFailHintString(-5), "T(LOGIN_FAILLOG_ORVANTA_ERRORPASSWORD)");
  agent.resetForTesting();
}

// Every key the facade shows has a text of its own in both languages of
// the shipped bundle.
TEST(LoginHints, ShippedBundleHasEveryText) {
  // The language is a property of the runtime's device, so each one needs a runtime of its own.
  // The shipped files are copied into that runtime's bundle, where the lookup searches.
  for (const char* lang : {"en", "zh-Hans"}) {
    SCOPED_TRACE(lang);
    Runtime::Options o;
    o.virtualClock = true;
    o.device.preferredLanguages = {lang};
    ScopedRuntime rt(o);
    const std::string bundle = orv::platform::Bundle::main().bundlePath() + "/orvantasdkBundle.bundle";
    std::filesystem::create_directories(bundle);
    std::filesystem::copy(ORV_SOURCE_DIR "/resources/orvantasdkBundle.bundle", bundle,
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
    for (const auto& row : kHintTable) {
      const std::string text = orv::sdk::valueForKey(row.key);
      // Neither the bare key nor an empty text counts as a translation, so both are ruled out.
      EXPECT_NE(text, row.key);
      EXPECT_FALSE(text.empty()) << row.key;
    }
    const std::string format = orv::sdk::valueForKey("LOGIN_FAILED_NOT_INSTALL_ORVANTA");
    // The first and the last placeholder are at the same position when there is just one, but also
    // when there is none, as both searches then give npos. The next check rules that out.
    EXPECT_EQ(format.find("%@"), format.rfind("%@")) << "one placeholder: " << format;
    EXPECT_NE(format.find("%@"), std::string::npos) << format;
  }
}

// The gateway's password warnings: an alert on main whatever thread asks.
TEST(LoginHints, PasswordWarningIsAnAlertOnMain) {
  ScopedRuntime rt;
  std::string lines;
  for (const auto& row : kHintTable) lines += "\"" + std::string(row.key) + "\" = \"T(" + row.key + ")\";\n";
  WriteStrings("en", lines);
  AlertView::reset();
  orv::sdk::login::ResetReplyHooksForTesting();
  std::thread worker([] {
    // 1234 is a code without a message. It still raises an alert, with an empty message, which the
    // last entry of messages expects.
    for (int32_t code : {4301, 4300, 1234}) Orvanta_Gateway_ShowLoginErrorHint(code);
  });
  worker.join();
  EXPECT_TRUE(AlertView::shown().empty());  // queued, not shown on the caller's thread
  // The hook counts the calls as they are made: it stands at 3 while no alert has been shown yet.
  EXPECT_EQ(orv::sdk::login::ReplyHooksForTesting().hintCount, 3);
  // Nothing appears until the main queue is pumped here. The worker has been joined by then, so
  // all three alerts are queued, in the order of the calls.
  rt.main().runUntilIdle();
  const auto alerts = AlertView::shown();
  ASSERT_EQ(alerts.size(), 3u);
  const char* messages[] = {"T(PASSWORD_WILL_EXPEIRED)", "T(PASSWORD_EXPEIRED)", ""};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(alerts[i].title, "T(AlertTitle Warning)");
    EXPECT_EQ(alerts[i].message, messages[i]);
    EXPECT_EQ(alerts[i].cancelButtonTitle, "T(AlertButton OK)");
    EXPECT_TRUE(alerts[i].otherButtonTitles.empty());
    EXPECT_FALSE(alerts[i].hasDelegate);
    EXPECT_TRUE(alerts[i].onMain);
  }
  AlertView::reset();
}

TEST(LoginHints, HintsShowOneAtATimeInArrivalOrder) {
  ScopedRuntime rt;
  OrvantaHintView::reset();
  // A hint without a text is dropped and takes no turn: "first" shows at once and only two hints
  // are recorded in the end.
  OrvantaHintView::showUnLockViewWithTitle(std::nullopt, 1.0);
  OrvantaHintView::showUnLockViewWithTitle("first", 2.0);
  OrvantaHintView::showUnLockViewWithTitle("second", 3.0);
  // shown() grows when a hint appears, not when it is asked for, so "second" is still missing from
  // it.
  ASSERT_EQ(OrvantaHintView::shown().size(), 1u);
  EXPECT_EQ(OrvantaHintView::showing(), "first");
  // "first" lasts 2 s, so it is still up at 1999 ms and makes way at 2000 ms. The 3 s of "second"
  // are counted from there and end at 5 s, after which nothing shows.
  rt.main().advance(1999ms);
  EXPECT_EQ(OrvantaHintView::showing(), "first");
  rt.main().advance(1ms);
  EXPECT_EQ(OrvantaHintView::showing(), "second");
  rt.main().advance(3s);
  EXPECT_EQ(OrvantaHintView::showing(), std::nullopt);
  const auto shown = OrvantaHintView::shown();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[1].text, "second");
  EXPECT_EQ(shown[1].delay, 3.0);
  OrvantaHintView::reset();
}

// ---- against the test gateway -------------------------------------------------------------------

// Records every result and whether it came on main.
class Recorder : public SDKObject, public orv::sdk::LoginDelegate {
 public:
  void receiveGatewayAuthenticationResult(int32_t result) override {
    // The lock lets the test read while a result arrives from some other thread, which is the very
    // case the main-thread flag is meant to expose. Both vectors grow under one lock and so stay
    // in step.
    std::lock_guard lk(mu_);
    results_.push_back(result);
    onMain_.push_back(orv::platform::MainQueue::shared().isMainThread());
  }
  std::vector<int32_t> Results() const {
    std::lock_guard lk(mu_);
    return results_;
  }
  bool AllOnMain() const {
    std::lock_guard lk(mu_);
    // With no results this answers true, so it says something only next to a check of Results().
    for (bool m : onMain_)
      if (!m) return false;
    return true;
  }

 private:
  mutable std::mutex mu_;
  std::vector<int32_t> results_;
  std::vector<bool> onMain_;
};

class LoginAgentTest : public orv::test::GatewaySuite<> {
 protected:
  void SetUp() override {
    // Gives each test a work directory of its own, loginagent0, loginagent1 and so on, so
    // configuration stored by one test is not read by the next.
    static int counter = 0;
    fsmtest::WorkPath();
    kc_ = orv::test::InstallAppKeySpace(dir_.file("keychain"));
    ASSERT_EQ(Orvanta_SetRootKey(nullptr, 0, nullptr, 0), 0);
    KVY_SetInitState(KVY_INIT_READY);
    // Only the raw pointer is passed on; the fixture keeps the ownership, so kc_ must outlive
    // every use of the device id.
    orv::deviceid::setKeychain(kc_.get());
    std::filesystem::create_directories(rt_.root() + "/bundle");
    std::ofstream(rt_.root() + "/bundle/Info.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>CFBundleIdentifier</key><string>a.b.app</string></dict></plist>\n";
    std::string lines;
    for (const auto& row : kHintTable) lines += "\"" + std::string(row.key) + "\" = \"T(" + row.key + ")\";\n";
    WriteStrings("en", lines);
    ASSERT_NE(gw_, nullptr);
    ASSERT_TRUE(gw_->ClearPages(true));
    // Accounts left from earlier tests are removed, so each test starts with alice and the
    // password "pw" as the one valid login. Any other password is then refused by the gateway.
    for (const auto& u : gw_->Users()) gw_->RemoveUser(u.name, u.suffix);
    ASSERT_TRUE(gw_->SetUser({"alice", "", "pw", {}}));
    orv::sdk::netstatus::ResetForTesting();
    orv::sdk::l4vpn::ResetForTesting();
    reach_ = std::make_shared<orv::platform::ScriptedReachability>(orv::platform::ReachableViaWiFi,
                                                                   orv::platform::WifiNetwork{"office", "b1"});
    // The scripted network state has to be in place before the net status is initialized on the
    // next line. The offline test repeats this pair in the same order after it changes the state.
    Runtime::current().setReachabilitySource(reach_);
    ASSERT_EQ(Orvanta_API_InitNetStatus(), 0);
    work_ = fsmtest::FreshDir("loginagent" + std::to_string(counter++));
    ASSERT_EQ(Orvanta_SDK_Config_SetPath(work_.c_str()), 0);
    ASSERT_TRUE(orv::sdk::CreateCtx());
    ASSERT_EQ(Orvanta_SDK_Config_Init(nullptr), 0);
    ASSERT_EQ(Orvanta_HttpClient_API_Init(), 0);
    ASSERT_EQ(Tracker_API_InitEnv(), 0);
    // The result and the flag of the last login outlive the test that made them, so both are
    // cleared before the first login here.
    Orvanta_Login_FreeGatewayAuthenticationResult();
    Orvanta_Login_CleanLoginFlag();
    Orvanta_SDK_SetTunnelInit(0);
    ResetStandIn();
  }
  void TearDown() override {
    // The logins' background work ends before the SDK goes.
    EXPECT_TRUE(rt_.runtime().threads().joinAll(20s).empty());
    EXPECT_TRUE(Orvanta_Login_StopAppMdmPolicyThreads(20s));
    ResetStandIn();
    orv::sdk::InstallSdkUi(nullptr);
    orv::sdk::SDKContext::releaseInstance();
    orv::test::ResetSdkAfterLogin();
    orv::test::RemoveAppKeySpace();
    KVY_SetInitState(KVY_INIT_NONE);
  }
  static void ResetStandIn() {
    LoginAgent::getInstance()->resetForTesting();
    OrvantaHintView::reset();
    AlertView::reset();
    RootViewController::keyWindowRoot().reset();
    orv::sdk::standin::OrvantaGestureLockAgent::getInstance().reset();
    orv::sdk::standin::OrvantaGestureLockConfigurationAgent::getInstance().reset();
  }

  // An automatic login request for the gateway on loopback.
  std::shared_ptr<LoginParam> Request(const char* user, const char* password, bool background) {
    // loginType keeps the default 1 of init, which makes the login automatic; a test that wants
    // the login screen sets it to 0. The port is taken from the gateway at run time.
    auto p = LoginParam::init();
    p->userInfo = OrvantaUserInfo::initWithDomain(std::nullopt, user, password);
    p->internetAddress = "127.0.0.1:" + std::to_string(gw_->port());
    p->appName = "mail";
    p->useSecureTransfer = false;
    p->loginBackgroud = background;
    return p;
  }
  // Pumps main until `done` holds (bounded).
  bool PumpUntil(const std::function<bool()>& done) { return rt_.main().runUntil(done, 20s); }
  size_t Requests(const std::string& suffix) {
    // Counts requests whose path ends in the given page name, whatever comes before it. The size
    // comparison has to come first: for a shorter path the subtraction would wrap around.
    size_t n = 0;
    for (const auto& r : gw_->PageRequests())
      n += r.path.size() >= suffix.size() && r.path.compare(r.path.size() - suffix.size(), suffix.size(), suffix) == 0;
    return n;
  }
  static std::vector<RootViewController::Presented> Screens() {
    return RootViewController::keyWindowRoot().presented();
  }
  static std::shared_ptr<OrvantaLoginViewController> LoginScreen(const RootViewController::Presented& p) {
    // The login page is presented inside a navigation controller, so it takes two casts to reach
    // it. If either fails the answer is null, which the tests assert before they use it.
    auto nav = std::dynamic_pointer_cast<OrvantaBaseNavigationController>(p.controller);
    return nav ? std::dynamic_pointer_cast<OrvantaLoginViewController>(nav->rootViewController()) : nullptr;
  }
  // A first login of alice that saves her parameters.
  void LoginAliceOnce() {
    // The asserts in here only leave this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
    // stop as well. The policy fetch is waited for before the records are cleared; a late request
    // would otherwise be counted in the test that follows.
    auto delegate = std::make_shared<Recorder>();
    LoginAgent::getInstance()->loginAsync(Request("alice", "pw", true), delegate);
    ASSERT_TRUE(PumpUntil([&] { return !delegate->Results().empty(); }));
    ASSERT_EQ(delegate->Results(), std::vector<int32_t>{0});
    ASSERT_TRUE(PumpUntil([&] { return Requests("getgatewaypolicy.html") >= 1; }));
    WaitForPolicyFetch();
    ResetStandIn();
    gw_->PageRequests(true);
  }
  // The policy fetch after a login holds the policy lock; asking for a
  // policy without an output waits for it and answers at once.
  static void WaitForPolicyFetch() { EXPECT_EQ(Orvanta_API_GetAppPolicy_Sync(0, nullptr), -1007); }

  // Members are destroyed in reverse order, so the runtime, declared first, outlives the keychain
  // and the network source that are used with it. The directory likewise outlives the keychain
  // whose file it holds.
  ScopedRuntime rt_;
  orv::test::TempDir dir_;
  std::unique_ptr<orv::platform::Keychain> kc_;
  std::shared_ptr<orv::platform::ScriptedReachability> reach_;
  std::string work_;
};

TEST_F(LoginAgentTest, NilParametersAndMissingUserName) {
  orv::test::LogCapture log;
  auto delegate = std::make_shared<Recorder>();
  auto& agent = *LoginAgent::getInstance();
  // Both entry points accept nil parameters and simply end: no result reaches the delegate, even
  // after main has run dry. Only one of the two logs the begin line, hence the count of 1.
  agent.loginAsync(nullptr, delegate);
  agent.doGatewayAuthenticationAsync(nullptr, delegate);
  rt_.main().runUntilIdle();
  EXPECT_TRUE(delegate->Results().empty());
  EXPECT_EQ(log.Count("orvantasdk gateway login: begin"), 1u);
  EXPECT_FALSE(log.Has("inputLoginParam"));

  // A password without a user name: exactly one -5, asynchronously, and
  // nothing at the gateway.
  for (bool gatewayAuth : {false, true}) {
    SCOPED_TRACE(gatewayAuth);
    auto request = Request("", "pw", false);
    if (gatewayAuth)
      agent.doGatewayAuthenticationAsync(request, delegate);
    else
      agent.loginAsync(request, delegate);
    // Nothing may arrive before the call returns; the refusal is delivered through the main queue.
    // A caller can thus finish its own setup before its delegate is called.
    EXPECT_TRUE(delegate->Results().empty());
    ASSERT_TRUE(PumpUntil([&] { return log.Has("due to u is null and p is not null"); }));
    EXPECT_EQ(delegate->Results(), std::vector<int32_t>{-5});
    EXPECT_TRUE(delegate->AllOnMain());
    EXPECT_EQ(agent.loginRet(), -5);
    // The log and the recorder are emptied between the rounds. Otherwise the second wait would be
    // met by the first round's log line, and its single result would be counted with the earlier
    // one.
    log.TakeAll();
    delegate = std::make_shared<Recorder>();
  }
  rt_.main().runUntilIdle();
  EXPECT_TRUE(Screens().empty());
  EXPECT_TRUE(gw_->PageRequests().empty());
}

TEST_F(LoginAgentTest, InteractiveLoginShowsTheScreenThenAnswersOnce) {
  auto delegate = std::make_shared<Recorder>();
  auto request = Request("alice", "", false);
  // Type 0 asks for the login screen, so no sign-in is tried and the gateway sees no request,
  // although alice is a valid user.
  request->loginType = 0;
  LoginAgent::getInstance()->loginAsync(request, delegate);
  ASSERT_TRUE(PumpUntil([] { return !Screens().empty(); }));
  const auto screens = Screens();
  ASSERT_EQ(screens.size(), 1u);
  EXPECT_TRUE(screens[0].animated && screens[0].onMain);
  const auto login = LoginScreen(screens[0]);
  ASSERT_TRUE(login);
  EXPECT_EQ(login->nibName(), "LoginViewController_iPhone");
  EXPECT_EQ(login->bundlePath(), orv::platform::Bundle::main().bundlePath() + "/orvantasdkBundle.bundle");
  // The screen gets the caller's delegate and a flag for the policy fetch, which is all it needs
  // to finish the login in the caller's place. The flag is true for loginAsync and false for
  // doGatewayAuthenticationAsync.
  EXPECT_EQ(login->loginDelegate(), delegate);
  EXPECT_TRUE(login->isGetPolicyAfterLogin());
  ASSERT_TRUE(login->loginParam());
  EXPECT_EQ(login->loginParam()->loginType, 0);
  EXPECT_EQ(login->loginParam()->userInfo->userName, "alice");

  // The screen cannot sign in: the caller hears so once, after it showed.
  ASSERT_TRUE(PumpUntil([&] { return !delegate->Results().empty(); }));
  EXPECT_EQ(delegate->Results(), std::vector<int32_t>{orv::sdk::ORVANTA_LOGIN_ERR_NEEDS_SCREEN});
  EXPECT_TRUE(delegate->AllOnMain());

  // The gateway-authentication login tells the screen not to fetch the policy.
  auto second = std::make_shared<Recorder>();
  LoginAgent::getInstance()->doGatewayAuthenticationAsync(request, second);
  ASSERT_TRUE(PumpUntil([&] { return !second->Results().empty(); }));
  ASSERT_EQ(Screens().size(), 2u);
  EXPECT_FALSE(LoginScreen(Screens()[1])->isGetPolicyAfterLogin());
  // Runs main until nothing is left, so a second report to either delegate would have arrived
  // before the counts are compared.
  rt_.main().runUntilIdle();
  EXPECT_EQ(delegate->Results(), std::vector<int32_t>{orv::sdk::ORVANTA_LOGIN_ERR_NEEDS_SCREEN});
  EXPECT_EQ(second->Results(), std::vector<int32_t>{orv::sdk::ORVANTA_LOGIN_ERR_NEEDS_SCREEN});
  EXPECT_TRUE(gw_->PageRequests().empty());
}

TEST_F(LoginAgentTest, PreLoginChecksRefuseWithoutRequest) {
  const std::string root = Runtime::current().sandbox().fakeRoot();
  // The jailbreak check looks for files at known paths below the sandbox's fake root. Creating the
  // first of them makes the device count as jailbroken.
  const auto probe = root + orv::sdk::OrvantaSecurityCheck::presenceProbePaths().front();
  // The device is jailbroken in both cases, but the first answers -4302: the main-app check runs
  // earlier and ends the login. The order of the two checks decides which code the caller hears.
  const struct {
    const char* name;
    bool checkMain, jailbroken, background;
    int32_t want;
  } cases[] = {
      {"main app missing: no jailbreak check", true, true, true, -4302},
      {"jailbroken, background", false, true, true, -1011},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    orv::test::LogCapture log;
    if (c.jailbroken) {
      std::filesystem::create_directories(std::filesystem::path(probe).parent_path());
      std::ofstream(probe) << "x";
    }
    auto request = Request("alice", "pw", c.background);
    request->chekcOrvantaWhenLogin = c.checkMain;
    // No application answers to this scheme, so the main app counts as not installed. The value
    // has an effect only when the check is switched on.
    request->orvantaUrlScheme = "nosuchapp://";
    request->checkJealbreakWhenLogin = true;
    auto delegate = std::make_shared<Recorder>();
    LoginAgent::getInstance()->loginAsync(request, delegate);
    ASSERT_TRUE(PumpUntil([&] { return !delegate->Results().empty(); }));
    EXPECT_EQ(delegate->Results(), std::vector<int32_t>{c.want});
    EXPECT_TRUE(delegate->AllOnMain());
    // The jailbreak check logs one of two lines whatever it finds, so neither line appearing
    // proves that it did not run at all.
    EXPECT_EQ(log.Has("device is jealbreak") || log.Has("device is not jealbreak"), !c.checkMain);
    EXPECT_EQ(log.Has("enable Orvanta check and not installed."), c.checkMain);
    EXPECT_TRUE(Screens().empty());
    // Takes the probe file away again, so the device state of one case does not reach the next.
    std::filesystem::remove(probe);
  }
  EXPECT_TRUE(gw_->PageRequests().empty());
}

TEST_F(LoginAgentTest, JailbrokenForegroundShowsTheAlertOverTheScreen) {
  const auto probe =
      Runtime::current().sandbox().fakeRoot() + orv::sdk::OrvantaSecurityCheck::presenceProbePaths().front();
  std::filesystem::create_directories(std::filesystem::path(probe).parent_path());
  std::ofstream(probe) << "x";
  auto delegate = std::make_shared<Recorder>();
  auto request = Request("alice", "pw", false);
  request->checkJealbreakWhenLogin = true;
  LoginAgent::getInstance()->loginAsync(request, delegate);
  ASSERT_TRUE(PumpUntil([] { return !AlertView::shown().empty(); }));
  const auto screens = Screens();
  const auto alerts = AlertView::shown();
  ASSERT_EQ(screens.size(), 1u);
  ASSERT_EQ(alerts.size(), 1u);
  // Screens, alerts and hints share one sequence, so their numbers can be compared across kinds.
  // The screen must come first, or the alert would be covered by it.
  EXPECT_LT(screens[0].seq, alerts[0].seq);
  EXPECT_EQ(alerts[0].title, "T(MDM_CHECK)");
  EXPECT_EQ(alerts[0].message, "T(MDM_DEVICE_IS_JEALBREAK)");
  EXPECT_EQ(alerts[0].cancelButtonTitle, std::nullopt);
  // The OK button is an ordinary button here, with no cancel button, and the alert has a delegate.
  // The password warning is built the other way: a cancel button and no delegate.
  EXPECT_EQ(alerts[0].otherButtonTitles, std::vector<std::string>{"T(AlertButton OK)"});
  EXPECT_TRUE(alerts[0].hasDelegate && alerts[0].onMain);
  // The foreground case explains itself by the alert alone. A hint with the same text must not be
  // added.
  EXPECT_TRUE(OrvantaHintView::shown().empty());
  ASSERT_TRUE(PumpUntil([&] { return !delegate->Results().empty(); }));
  EXPECT_EQ(delegate->Results(), std::vector<int32_t>{-1011});
  EXPECT_EQ(LoginAgent::getInstance()->loginRet(), -1011);
  EXPECT_TRUE(gw_->PageRequests().empty());
}

TEST_F(LoginAgentTest, SuccessFetchesThePolicyStartsTheLockAndReports) {
  auto delegate = std::make_shared<Recorder>();
  LoginAgent::getInstance()->loginAsync(Request("alice", "pw", true), delegate);
  ASSERT_TRUE(PumpUntil([&] { return !delegate->Results().empty(); }));
  EXPECT_EQ(delegate->Results(), std::vector<int32_t>{0});
  EXPECT_TRUE(delegate->AllOnMain());
  // The lock is started on the way to reporting success, so by the time the delegate has heard 0
  // exactly one start, for the user who signed in, is on record.
  const auto starts = orv::sdk::standin::OrvantaGestureLockAgent::getInstance().starts();
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].user, "alice");
  EXPECT_FALSE(orv::sdk::standin::OrvantaGestureLockConfigurationAgent::getInstance().getStartGestureLockInSDKInitStatus());
  EXPECT_EQ(Requests("mavlenlogin.html"), 1u);
  // The policy page may be asked for after the delegate has been told, so its request is waited
  // for and not simply expected.
  ASSERT_TRUE(PumpUntil([&] { return Requests("getgatewaypolicy.html") == 1; }));
  WaitForPolicyFetch();
  EXPECT_TRUE(Screens().empty());

  // Without the context's gesture lock the delegate still hears 0.
  ResetStandIn();
  // Must come after the first login, which relies on the lock being in use. Switching it off
  // removes the lock start and nothing else: the result is still 0 and the policy is still
  // fetched.
  orv::sdk::SDKContext::getInstance()->setUseGestrueLock(false);
  auto second = std::make_shared<Recorder>();
  LoginAgent::getInstance()->loginAsync(Request("alice", "pw", true), second);
  ASSERT_TRUE(PumpUntil([&] { return !second->Results().empty(); }));
  EXPECT_EQ(second->Results(), std::vector<int32_t>{0});
  EXPECT_TRUE(orv::sdk::standin::OrvantaGestureLockAgent::getInstance().starts().empty());
  ASSERT_TRUE(PumpUntil([&] { return Requests("getgatewaypolicy.html") == 2; }));
  WaitForPolicyFetch();
}

TEST_F(LoginAgentTest, FailuresReportOrShowTheScreenWithAHint) {
  // A login that worked comes first, so that parameters are saved and the failing logins below are
  // merged with them.
  ASSERT_NO_FATAL_FAILURE(LoginAliceOnce());
  // Background: the delegate only.
  auto delegate = std::make_shared<Recorder>();
  LoginAgent::getInstance()->loginAsync(Request("alice", "wrong", true), delegate);
  ASSERT_TRUE(PumpUntil([&] { return !delegate->Results().empty(); }));
  EXPECT_EQ(delegate->Results(), std::vector<int32_t>{-5});
  EXPECT_TRUE(Screens().empty() && OrvantaHintView::shown().empty());

  // Foreground: the login screen with an empty password and a 3 s hint.
  auto foreground = std::make_shared<Recorder>();
  LoginAgent::getInstance()->loginAsync(Request("alice", "wrong", false), foreground);
  ASSERT_TRUE(PumpUntil([] { return !OrvantaHintView::shown().empty(); }));
  const auto screens = Screens();
  ASSERT_EQ(screens.size(), 1u);
  const auto login = LoginScreen(screens[0]);
  ASSERT_TRUE(login && login->loginParam() && login->loginParam()->userInfo);
  EXPECT_EQ(login->loginParam()->userInfo->userName, "alice");
  // The name is carried over to the screen but the refused password is not, so the user types it
  // again.
  EXPECT_EQ(login->loginParam()->userInfo->password, "");
  const auto hints = OrvantaHintView::shown();
  ASSERT_EQ(hints.size(), 1u);
  EXPECT_EQ(hints[0].text, "T(LOGIN_FAILLOG_ORVANTA_ERRORPASSWORD)");
  EXPECT_EQ(hints[0].delay, 3.0);
  EXPECT_TRUE(hints[0].onMain);
  // The hint has to appear after the screen, or the page would open on top of it.
  EXPECT_LT(screens[0].seq, hints[0].seq);
  // Then the caller hears the failure once: the screen cannot sign in.
  ASSERT_TRUE(PumpUntil([&] { return !foreground->Results().empty(); }));
  // Lets main run dry before the count, so a second report of the same failure would be seen.
  rt_.main().runUntilIdle();
  EXPECT_EQ(foreground->Results(), std::vector<int32_t>{-5});
  EXPECT_TRUE(foreground->AllOnMain());
  EXPECT_TRUE(AlertView::shown().empty());
  // The first login's requests were cleared, so 0 here means that neither failed login went on to
  // fetch the policy.
  EXPECT_EQ(Requests("getgatewaypolicy.html"), 0u);
}

TEST_F(LoginAgentTest, AFailedLoginsHintIsTheInstalledUserInterfacesOnTheKeyWindow) {
  ASSERT_NO_FATAL_FAILURE(LoginAliceOnce());
  namespace ui = orv::platform::ui;
  orv::platform::testing::Driver driver;  // the view layer's context, torn down last
  // The installed interface presents on the key window's root controller, so a visible window with
  // a root has to exist before the login starts.
  auto window = ui::make<ui::Window>();
  auto root = std::make_shared<ui::ViewController>();
  window->setRootViewController(root);
  window->makeKeyAndVisible();
  Orvanta_SDK_UI_Install();

  auto delegate = std::make_shared<Recorder>();
  LoginAgent::getInstance()->loginAsync(Request("alice", "wrong", false), delegate);
  auto& center = orv::sdk::OrvantaHintViewCenter::defaultCenter();
  ASSERT_TRUE(PumpUntil([&] { return !center.hintViews().empty(); }));
  rt_.main().runUntilIdle();
  // The real page signs in itself: the caller hears of the user's next try
  // there, not of this failure.
  EXPECT_TRUE(delegate->Results().empty());
  EXPECT_EQ(Requests("mavlenlogin.html"), 1u) << "the gateway refused the password";
  // The installed interface presents the real login page, so the stand-in
  // records no screen; the hint shows over that page.
  EXPECT_TRUE(Screens().empty());
  auto nav = std::dynamic_pointer_cast<orv::sdk::OrvantaBaseNavigationController>(root->presentedViewController());
  ASSERT_TRUE(nav);
  EXPECT_TRUE(std::dynamic_pointer_cast<orv::sdk::OrvantaLoginViewController>(nav->topViewController()));
  ASSERT_EQ(center.hintViews().size(), 1u);
  const std::shared_ptr<orv::sdk::OrvantaHintView> hint = center.hintViews().front();
  EXPECT_EQ(hint->showText(), "T(LOGIN_FAILLOG_ORVANTA_ERRORPASSWORD)");
  EXPECT_EQ(center.showView(), nav->view());
  // The toast must be attached to the presented page. On the root's view, beneath that page, the
  // user would not see it.
  EXPECT_EQ(hint->superview(), nav->view().get()) << "on the presented page";
  EXPECT_TRUE(OrvantaHintView::shown().empty()) << "the stand-in saw nothing";
  // The toast goes after its 3 s.
  driver.advance(2.9);
  EXPECT_EQ(hint->superview(), nav->view().get());
  driver.advance(0.1);
  EXPECT_FALSE(hint->superview());
  EXPECT_TRUE(center.hintViews().empty());
  // Hiding the window and settling lets the remaining view work finish while the driver and the
  // window still exist.
  window->setHidden(true);
  driver.settle();
}

TEST_F(LoginAgentTest, GatewayAuthenticationWithoutPolicyFetch) {
  orv::test::LogCapture log;
  auto delegate = std::make_shared<Recorder>();
  LoginAgent::getInstance()->doGatewayAuthenticationAsync(Request("alice", "pw", false), delegate);
  // The end line is logged before the call returns, while the result needs the main queue to be
  // pumped. It marks the end of the call and not of the login.
  EXPECT_TRUE(log.Has("orvantasdk gateway login:end"));
  ASSERT_TRUE(PumpUntil([&] { return !delegate->Results().empty(); }));
  EXPECT_EQ(delegate->Results(), std::vector<int32_t>{0});
  EXPECT_TRUE(delegate->AllOnMain());
  EXPECT_EQ(orv::sdk::standin::OrvantaGestureLockAgent::getInstance().starts().size(), 1u);
  EXPECT_FALSE(LoginAgent::getInstance()->isGetPolicyAfterLogin());
  // The delegate is told before the success handling has finished. Only after this line does a
  // count of 0 for the policy page show that no fetch was made.
  ASSERT_TRUE(PumpUntil([&] { return log.Has("orvantasdk gateway forground  login success:end"); }));
  EXPECT_EQ(Requests("mavlenlogin.html"), 1u);
  EXPECT_EQ(Requests("getgatewaypolicy.html"), 0u);

  // A failed background login still starts the lock, before the delegate.
  ResetStandIn();
  auto failed = std::make_shared<Recorder>();
  // 99 cannot be a real count here, so a callback that never ran would not pass for a start.
  size_t startsWhenTold = 99;
  class Probe : public Recorder {
   public:
    explicit Probe(size_t* starts) : starts_(starts) {}
    // Reads the number of lock starts inside the callback, before the result is recorded. Looking
    // after the wait could not show whether the lock or the delegate came first.
    void receiveGatewayAuthenticationResult(int32_t result) override {
      *starts_ = orv::sdk::standin::OrvantaGestureLockAgent::getInstance().starts().size();
      Recorder::receiveGatewayAuthenticationResult(result);
    }

   private:
    size_t* starts_;
  };
  auto probe = std::make_shared<Probe>(&startsWhenTold);
  LoginAgent::getInstance()->doGatewayAuthenticationAsync(Request("alice", "wrong", true), probe);
  ASSERT_TRUE(PumpUntil([&] { return !probe->Results().empty(); }));
  EXPECT_EQ(probe->Results(), std::vector<int32_t>{-5});
  EXPECT_EQ(startsWhenTold, 1u);
  EXPECT_TRUE(Screens().empty());
  EXPECT_EQ(Requests("getgatewaypolicy.html"), 0u);
}

TEST_F(LoginAgentTest, OfflineWarningThenTheLoginStillReports) {
  ASSERT_NO_FATAL_FAILURE(LoginAliceOnce());
  // Changing the source alone is not enough for this test: the net status is initialized again so
  // that it takes up the offline state.
  reach_->set(orv::platform::NotReachable);
  ASSERT_EQ(Orvanta_API_InitNetStatus(), 0);
  auto mdm = std::make_shared<ORVANTA_MDM_POLICY_S>();
  mdm->ulOfflineDenialTime = 7;
  orv::sdk::config::PublishMdmPolicy(mdm);
  // Uses the runtime's clock, since the stored time has to fit the clock the SDK runs on and not
  // the machine's. The last login is put 8 * 86400 = 691200 s back, beyond the limit of 7 set
  // above.
  const auto wall =
      std::chrono::duration_cast<std::chrono::seconds>(Runtime::current().clock().wallNow().time_since_epoch()).count();
  ASSERT_EQ(Orvanta_KeySpace_API_WriteUserLastLoginTime("alice", static_cast<int>(wall - 8 * 86400)), 0);
  // Offline use is not denied outright in this state. The test is about the warning, so this is
  // settled before the login starts.
  ASSERT_EQ(Orvanta_SDK_isDenailOffline(), 0u);
  auto delegate = std::make_shared<Recorder>();
  LoginAgent::getInstance()->doGatewayAuthenticationAsync(Request("alice", "pw", true), delegate);
  // The report and the screen arrive separately, so the wait asks for both before either is looked
  // at.
  ASSERT_TRUE(PumpUntil([&] { return !delegate->Results().empty() && !Screens().empty(); }));
  EXPECT_EQ(delegate->Results(), std::vector<int32_t>{-110});
  const auto hints = OrvantaHintView::shown();
  ASSERT_EQ(hints.size(), 1u);
  EXPECT_EQ(hints[0].text, "T(ORVANTA_ERROR_LOGIN_LONG_TIME_OFFLINE)");
  // This hint stays for 2 s, not the 3 s of a refused password, and it is shown before the screen,
  // while the refused password's hint comes after it.
  EXPECT_EQ(hints[0].delay, 2.0);
  const auto screens = Screens();
  // The screen opens although the request was a background one, and no login page is requested
  // while offline.
  ASSERT_EQ(screens.size(), 1u);
  EXPECT_LT(hints[0].seq, screens[0].seq);
  EXPECT_EQ(Requests("mavlenlogin.html"), 0u);
}

TEST_F(LoginAgentTest, FiveWrongLockPasswordsForceTheInteractiveLogin) {
  ASSERT_NO_FATAL_FAILURE(LoginAliceOnce());
  // Five wrong passwords at the lock, as the lock screen stores them.
  ASSERT_EQ(KeySpace_API_WriteGroupItem(orv::sdk::kGestureLockGroup, orv::sdk::kGestureLockLoginCodeErrorTimeKey, "5",
                                        "alice"),
            0);
  auto delegate = std::make_shared<Recorder>();
  LoginAgent::getInstance()->loginAsync(Request("alice", "pw", true), delegate);
  ASSERT_TRUE(PumpUntil([] { return !Screens().empty(); }));
  const auto login = LoginScreen(Screens()[0]);
  ASSERT_TRUE(login && login->loginParam());
  // The request was automatic and in the background, yet the screen's parameters say interactive
  // and foreground. The stored count overrides both wishes, and the correct password is not even
  // tried at the gateway.
  EXPECT_EQ(login->loginParam()->loginType, 0);
  EXPECT_FALSE(login->loginParam()->loginBackgroud);
  ASSERT_TRUE(PumpUntil([&] { return !delegate->Results().empty(); }));
  rt_.main().runUntilIdle();
  EXPECT_EQ(delegate->Results(), std::vector<int32_t>{orv::sdk::ORVANTA_LOGIN_ERR_NEEDS_SCREEN});
  EXPECT_EQ(Requests("mavlenlogin.html"), 0u);
}

TEST_F(LoginAgentTest, SavedParametersAndGetters) {
  auto& agent = *LoginAgent::getInstance();
  ASSERT_NO_FATAL_FAILURE(LoginAliceOnce());
  agent.getSavedLoginParam();
  const auto saved = agent.savedLoginParam();
  ASSERT_TRUE(saved && saved->userInfo);
  EXPECT_EQ(saved->userInfo->userName, "alice");
  EXPECT_EQ(saved->userInfo->password, "pw");
  EXPECT_EQ(saved->internetAddress, "127.0.0.1:" + std::to_string(gw_->port()));
  // Without an earlier request the seven copied fields are NO and nil.
  const auto param = agent.getLoginParam();
  // The getter hands out the agent's saved object itself and not a copy, so changes made through
  // it reach the agent.
  EXPECT_EQ(param, agent.savedLoginParam());
  EXPECT_FALSE(param->tokenEnable || param->chekcOrvantaWhenLogin || param->checkJealbreakWhenLogin);
  EXPECT_EQ(param->orvantaUrlScheme, std::nullopt);
  auto request = LoginParam::init();
  request->orvantaDisplayName = "Main";
  // The request now supplies the seven fields. tokenEnable turns true although it is not set here,
  // because init has it on.
  request->chekcOrvantaWhenLogin = true;
  agent.setInputLoginParamfrom(request);
  const auto withRequest = agent.getLoginParam();
  EXPECT_EQ(withRequest->orvantaDisplayName, "Main");
  EXPECT_TRUE(withRequest->chekcOrvantaWhenLogin && withRequest->tokenEnable);
  EXPECT_NE(withRequest, param);  // a new object on every refresh

  // Application authentication: nothing given answers 4 without a request.
  EXPECT_EQ(agent.doAppAuthentication(std::nullopt, std::nullopt), 4);
  EXPECT_EQ(Requests("checkAppPublicKey.html"), 0u);
  EXPECT_EQ(agent.doAppAuthentication("127.0.0.1:" + std::to_string(gw_->port()), std::nullopt), 0);
  EXPECT_EQ(agent.doAppAuthentication(), 0);
  EXPECT_EQ(Requests("checkAppPublicKey.html"), 2u);
  EXPECT_EQ(agent.getUserInfo()->userName, "alice");

  // Settings pages of the application.
  EXPECT_FALSE(agent.getTittleOfCustomViews());
  auto page = std::make_shared<SDKObject>();
  EXPECT_TRUE(agent.addCustomSetting("Mail", page));
  // A title without a page is accepted too. The page list still has two entries, so titles and
  // pages can be matched by position.
  EXPECT_TRUE(agent.addCustomSetting("Calendar", nullptr));
  EXPECT_EQ(agent.getTittleOfCustomViews(), (std::vector<std::string>{"Mail", "Calendar"}));
  ASSERT_EQ(agent.getCustomViewControllers()->size(), 2u);
  EXPECT_EQ(agent.getCustomViewControllers()->front(), page);
}

TEST_F(LoginAgentTest, TicketsAndUnifiedAccount) {
  auto& agent = *LoginAgent::getInstance();
  orv::test::LogCapture log;
  // A ticket is stored under the configured user's name. Nobody has signed in yet, so setting and
  // clearing are both refused; after the login below the same calls succeed.
  EXPECT_FALSE(agent.setTicket("t-0"));  // no configured user
  EXPECT_TRUE(log.Take("setTicket un is null"));
  EXPECT_FALSE(agent.clearTicket());
  ASSERT_NO_FATAL_FAILURE(LoginAliceOnce());
  auto ticket = [] {
    char* t = nullptr;
    if (KeySpace_API_GetTicketInfo("alice", &t) != 0) return std::string("<none>");
    std::string out = t != nullptr ? t : "<null>";
    std::free(t);
    return out;
  };
  EXPECT_FALSE(agent.setTicket(std::nullopt));
  EXPECT_TRUE(log.Take("setTicket ticket is nil"));
  EXPECT_TRUE(agent.setTicket("t-1"));
  EXPECT_EQ(ticket(), "t-1");
  EXPECT_TRUE(agent.clearTicket());
  // Clearing leaves an empty ticket that can still be read; it does not remove the entry.
  EXPECT_EQ(ticket(), "");
  // A key space that refuses the write (its keychain locked): only 0 is a
  // saved ticket.
  kc_->setLocked(true);
  EXPECT_FALSE(agent.setTicket("t-2"));
  EXPECT_FALSE(agent.clearTicket());
  EXPECT_TRUE(log.Has("setTicket SaveTicketInfo failed"));
  kc_->setLocked(false);
  // Once unlocked, the entry still holds the empty text from before, so the refused "t-2" left no
  // trace.
  EXPECT_EQ(ticket(), "");

  // Unified account status.
  const struct {
    OptText saved, name;
    int want;
  } statuses[] = {
      {std::nullopt, "bob", 1}, {"bob", "bob", 0}, {"bob", "carol", 2}, {"bob", std::nullopt, 2}, {"bob", "", 2},
  };
  for (const auto& c : statuses) {
    // Each row starts without an account, so the row that expects none is independent of its
    // neighbours.
    KeySpace_API_DeleteUnifiedAccount();
    if (c.saved) {
      ASSERT_EQ(KeySpace_API_WriteGroupItem("pubAccount", "pAccount", c.saved->c_str(), nullptr), 0);
    }
    EXPECT_EQ(agent.getUnifiedAccoutStatus(c.name), c.want) << c.saved.value_or("nil") << "/" << c.name.value_or("nil");
  }

  // Logouts: refused with the mode off; with it on the account goes, the
  // login flag is cleared and, in the foreground, the screen opens without
  // a user for the given delegate.
  EXPECT_FALSE(agent.logoutUnifiedAccount());
  EXPECT_FALSE(agent.logoutUnifiedAccount(nullptr));
  EXPECT_TRUE(log.Take("param is invalid."));
  // The mode is a setting of the shared configuration, so it is switched off again at the end of
  // this test.
  Orvanta_SDK_Config_SetEnableUnifiedAccountStatus(1);
  EXPECT_TRUE(agent.logoutUnifiedAccount());
  EXPECT_EQ(agent.getUnifiedAccount(), std::nullopt);
  EXPECT_EQ(Orvanta_Login_GetHadLogin(), 0u);
  // The form without arguments acts like a background logout: the account and the login flag go,
  // but no screen opens.
  EXPECT_TRUE(Screens().empty());
  auto delegate = std::make_shared<Recorder>();
  // The logout above removed the account, so one is written again to give the next logout
  // something to remove.
  ASSERT_EQ(KeySpace_API_WriteGroupItem("pubAccount", "pAccount", "bob", nullptr), 0);
  EXPECT_TRUE(agent.logoutUnifiedAccount(false, delegate));
  ASSERT_EQ(Screens().size(), 1u);
  auto login = LoginScreen(Screens()[0]);
  ASSERT_TRUE(login && login->loginParam());
  EXPECT_EQ(login->loginParam()->userInfo, nullptr);
  EXPECT_FALSE(login->loginParam()->loginBackgroud);
  EXPECT_EQ(login->loginDelegate(), delegate);
  auto option = OrvantaUALogoutOption::init();
  option->isBackground = true;
  // No account is left at this point and the logout still answers true, so the answer does not say
  // that something was removed. In the background the number of screens stays at 1.
  EXPECT_TRUE(agent.logoutUnifiedAccount(option));
  EXPECT_EQ(Screens().size(), 1u);
  option->isBackground = false;
  // The option does not keep the delegate alive; the shared pointer held by this test does, until
  // the screen has taken it.
  option->loginDelegate = delegate;
  EXPECT_TRUE(agent.logoutUnifiedAccount(option));
  ASSERT_EQ(Screens().size(), 2u);
  EXPECT_EQ(LoginScreen(Screens()[1])->loginDelegate(), delegate);
  Orvanta_SDK_Config_SetEnableUnifiedAccountStatus(0);
  // Logging out reports nothing to the delegate. It is only handed on to the screen, for the login
  // that may follow there.
  EXPECT_TRUE(delegate->Results().empty());
}

TEST(LoginScreen, LayoutByIdiom) {
  const struct {
    orv::platform::DeviceProfile device;
    const char* layout;
  } cases[] = {{orv::platform::DeviceProfile::phone(), "LoginViewController_iPhone"},
               {orv::platform::DeviceProfile::pad(), "LoginViewController_iPad"}};
  for (const auto& c : cases) {
    Runtime::Options o;
    o.virtualClock = true;
    // The kind of device is fixed when a runtime is made, so each layout gets its own runtime with
    // a phone or a pad profile.
    o.device = c.device;
    ScopedRuntime rt(o);
    RootViewController::keyWindowRoot().reset();
    // Opening the page without parameters is allowed. The screen is still built with the layout
    // for the device, and it simply holds no login parameters.
    LoginAgent::getInstance()->gotoLoginPageWithLoginParam(nullptr, 0);
    const auto screens = RootViewController::keyWindowRoot().presented();
    ASSERT_EQ(screens.size(), 1u);
    auto nav = std::dynamic_pointer_cast<OrvantaBaseNavigationController>(screens[0].controller);
    ASSERT_TRUE(nav);
    auto login = std::dynamic_pointer_cast<OrvantaLoginViewController>(nav->rootViewController());
    ASSERT_TRUE(login);
    EXPECT_EQ(login->nibName(), c.layout);
    EXPECT_EQ(login->loginParam(), nullptr);
    RootViewController::keyWindowRoot().reset();
  }
}

}  // namespace
