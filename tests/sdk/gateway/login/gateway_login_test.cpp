// The gateway login exchange against the test gateway's login page over real
// TLS on loopback: the query bytes as the gateway recorded them, the reading
// of scripted replies into the runtime record, the key space and the result
// list, and the transport's retry window on the platform's virtual clock.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "login_env.h"
#include "platform/clock.h"
#include "platform/reachability.h"
#include "platform/resolver.h"
#include "platform/runtime.h"
#include "platform/testing/scoped_runtime.h"
#include "sdk/config/config.h"
#include "sdk/context/sdk_ctx.h"
#include "sdk/gateway/http/http_client.h"
#include "sdk/gateway/login/gateway_login.h"
#include "sdk/gateway/login/login_reply_hooks.h"
#include "sdk/gateway/netstatus/netstatus.h"
#include "sdk/watchlog/watchlog_audit.h"
#include "security/crypt/app_crypt.h"
#include "support/gateway.h"
#include "support/gateway_suite.h"
#include "support/log_capture.h"
#include "support/wait.h"
#include "tunnel/api/kvy_api.h"
#include "tunnel/cswm/cswm.h"

namespace orv::logintest {
namespace {

using namespace std::chrono_literals;
using orv::platform::ScriptedReachability;
using orv::platform::WifiNetwork;
using orv::test::Gateway;
using orv::test::GatewayPageReply;

// Scripted replies and recorded requests are both matched by this path with GET, which keeps login
// requests apart from logout and other pages.
constexpr const char* kLoginPath = "/mavlenlogin.html";

// Reads in binary mode, so the bytes arrive unchanged. A file that cannot be opened gives an empty
// string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Produces the form in which the SDK stores passwords and tokens. A failure is reported here and
// gives an empty string, so the caller goes on.
std::string Enc(const std::string& plain) {
  char* out = nullptr;
  EXPECT_EQ(Orvanta_EncryptAndEncode(plain.c_str(), static_cast<uint32_t>(plain.size()), &out), 0);
  std::string text = out != nullptr ? out : "";
  std::free(out);
  return text;
}

// The failure text is a visible marker that cannot be mistaken for one of the expected plain
// texts. The length is taken from the call, so the result does not depend on a terminating zero.
std::string Dec(const std::string& text) {
  char* plain = nullptr;
  uint32_t length = 0;
  if (Orvanta_DecodeAndDecrypt(text.c_str(), &plain, &length) != 0) return "<undecryptable>";
  std::string out(plain, length);
  std::free(plain);
  return out;
}

// A missing item and an empty one both come back as "", so callers can check only that nothing
// useful was stored.
std::string ExtItem(const char* user, const char* key) {
  char* value = nullptr;
  KeySpace_API_GetExtUserInfo(user, key, &value);
  std::string out = value != nullptr ? value : "";
  std::free(value);
  return out;
}

// Unlike ExtItem, this tells a missing key ("<absent>") from one stored with an empty value.
std::string ListValue(const char* key) {
  char* value = Orvanta_Login_CopyGatewayAuthenticationValue(key);
  std::string out = value != nullptr ? value : "<absent>";
  std::free(value);
  return out;
}

// A loopback port nothing listens on: connects are refused.
class ClosedPort {
 public:
  // The socket is bound but never set to listen. Keeping it open reserves the port, so no other
  // process can start to answer on it during the test.
  ClosedPort() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof(at)), 0);
    socklen_t len = sizeof(at);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &len);
    port_ = ntohs(at.sin_port);
  }
  ~ClosedPort() { close(fd_); }
  uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// A test builds a Param with Base(), turns it into the SDK's structure with Make() and passes it
// to the login. What was sent is read back with LastTarget(). What came of the answer is read with
// Runtime(), ListValue() and ExtItem(). The gateway is shared by the suite, so pages, requests and
// the SDK's global state are reset around each test.
class GatewayLoginTest : public orv::test::GatewaySuite<LoginTest> {
 protected:
  void SetUp() override {
    LoginTest::SetUp();
    ASSERT_NE(gw_, nullptr);
    // Replies and requests left by an earlier test on the shared gateway would otherwise show up
    // in this one.
    ASSERT_TRUE(gw_->ClearPages(true));
    orv::sdk::netstatus::ResetForTesting();
    reach = std::make_shared<ScriptedReachability>(orv::platform::ReachableViaWiFi, WifiNetwork{"office", "b1"});
    // The source has to be in place before InitNetStatus, which takes the device's network from
    // it.
    orv::platform::Runtime::current().setReachabilitySource(reach);
    ASSERT_EQ(Orvanta_API_InitNetStatus(), 0);
    ASSERT_EQ(Orvanta_SDK_Config_SetPath(dir.path().c_str()), 0);
    ASSERT_TRUE(orv::sdk::CreateCtx());
    runtime = std::make_shared<ORVANTA_RUNTIME_CONFIG_S>();
    runtime->uuid = "uuid-7";
    runtime->mainAppDeviceId = "dev-1";
    {
      std::lock_guard guard(Orvanta_API_GetCtx()->lock);
      // The context and the fixture share this one record, so later changes through WithRuntime
      // reach the SDK without publishing it again.
      Orvanta_API_GetCtx()->pstRuntimeConfig = runtime;
    }
    orv::platform::Resolver::shared().setNameTable({
        {"gw.test", {{"127.0.0.1"}, {}, 0}},
        {"localhost", {{"127.0.0.1"}, {}, 0}},
    });
    ASSERT_EQ(Orvanta_HttpClient_API_Init(), 0);
    // Reply hooks, result list and login flag are not part of the context, so a new context alone
    // would not clear them.
    orv::sdk::login::ResetReplyHooksForTesting();
    Orvanta_Login_FreeGatewayAuthenticationResult();
    Orvanta_Login_CleanLoginFlag();
  }
  void TearDown() override {
    rt.main().runUntilIdle();  // password warnings the replies queued for main
    Orvanta_HttpClient_API_Fini();
    Orvanta_Login_FreeGatewayAuthenticationResult();
    Orvanta_Login_CleanLoginFlag();
    orv::sdk::DestroyCtx();
    orv::sdk::netstatus::ResetForTesting();
    orv::platform::Resolver::shared().clearNameTable();
    LoginTest::TearDown();
  }

  // Login parameters for the gateway's TLS port under the name `host`.
  Param Base(const std::string& user, const std::string& password, const char* host = "gw.test") {
    // A complete set that logs in once the user exists on the gateway; tests change single fields
    // of it. Only the internet side is given, so there is no race between two addresses.
    Param p;
    p.service = "SDK";
    p.userType = "0";
    p.appName = "mail";
    p.internet = host;
    p.internetPort = gw_->port();
    p.user = user;
    p.password = password;
    p.tokenEnable = 1;
    return p;
  }
  // The password is stored encrypted, as the SDK expects to find it. With nullopt it stays unset,
  // which is different from an empty password.
  void PublishBase(const std::string& user, const std::optional<std::string>& storedPassword) {
    auto base = std::make_shared<ORVANTA_BASE_CONFIG_S>();
    base->userName = user;
    base->serviceType = "SDK";
    if (storedPassword) base->password.Set(Enc(*storedPassword));
    orv::sdk::config::PublishBase(std::move(base));
  }
  // Runs f on the live record with the context lock held, since the SDK may read the record from
  // other threads. Callers use f only to change fields.
  template <typename F>
  void WithRuntime(F f) {
    std::lock_guard guard(Orvanta_API_GetCtx()->lock);
    f(*runtime);
  }
  ORVANTA_RUNTIME_CONFIG_S Runtime() { return *Orvanta_SDK_Config_CopyRuntimeConfig(); }
  // The raw request-target of the last login request.
  std::string LastTarget() {
    // Waits up to 10 s for a login request and takes the newest one. The target is copied byte by
    // byte because it can hold raw GBK, which is not valid UTF-8.
    auto requests = gw_->WaitPageRequests(1, 10s, "GET", kLoginPath);
    if (requests.empty()) return "<no request>";
    const auto& t = requests.back().target;
    return std::string(t.begin(), t.end());
  }
  // The body is written here in UTF-8 and marked to be sent as GBK, so the SDK's conversion of the
  // reply is part of what is tested.
  void ScriptReply(const std::string& body) {
    GatewayPageReply reply;
    reply.body = body;
    reply.gbk = true;
    ASSERT_TRUE(gw_->SetPage("GET", kLoginPath, {reply}));
  }

  orv::platform::testing::ScopedRuntime rt;
  std::shared_ptr<ScriptedReachability> reach;
  std::shared_ptr<ORVANTA_RUNTIME_CONFIG_S> runtime;
};


// ---- the query -----------------------------------------------------------------

TEST_F(GatewayLoginTest, QueryBytesAsTheGatewayReceivesThem) {
  // The users below exist on the gateway because its own login page answers here: a query with a
  // wrong name or password would fail the login, not just the text comparison.
  const std::string version = KVY_API_GetVersion();
  ASSERT_TRUE(gw_->SetUser({"a\u00a5b", "", "pw", {}}));
  ASSERT_TRUE(gw_->SetUser({"bob", "", "pw", {}}));
  ASSERT_TRUE(gw_->SetUser({"bob", "\u7814\u53d1", "pw", {}}));  // a GBK suffix
  ASSERT_TRUE(gw_->SetUser({"carol", "", "", {}}));
  ASSERT_TRUE(gw_->SetUser({"dave", "", "p w&", {}}));
  // `setup` changes the standard parameters or the runtime record. Each string in `present` must
  // occur in the request target and none of those in `absent`. The surrounding & signs in them
  // also fix the order of neighbouring fields.
  struct Case {
    const char* name;
    std::function<void(Param&)> setup;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  } cases[] = {
      {"yen sign sent as the fullwidth sign",
       [](Param& p) { p.user = "a\u00a5b"; },
       {"?UserName=a%EF%BF%A5b&"},
       {}},
      {"suffix after @ as raw GBK",
       [](Param& p) { p.user = std::string("bob") + '\x19' + "\u7814\u53d1"; },
       {"?UserName=bob@\xD1\xD0\xB7\xA2&UserType=0&"},
       {}},
      {"app name home ends after SDKVersion",
       [](Param& p) { p.appName = "home"; },
       {"&SDKVersion=" + version + "&"},
       {"ModuleApp"}},
      {"app name Home keeps ModuleApp",
       [](Param& p) { p.appName = "Home"; },
       {"&SDKVersion=" + version + "&ModuleApp=Home&"},
       {}},
      {"main-app device id as OrgDeviceID",
       [](Param&) {},
       {"&OrgDeviceID=dev-1&", "&UUID=uuid-7&", "&DeviceOS=iOS", "&ModuleApp=mail&"},
       {}},
      {"UUID when there is no main-app device id",
       [this](Param&) { WithRuntime([](ORVANTA_RUNTIME_CONFIG_S& r) { r.mainAppDeviceId.reset(); }); },
       {"&OrgDeviceID=&DeviceOS=", "&UUID=uuid-7&"},
       {}},
      {"empty password",
       [](Param& p) {
         // Carol is registered with an empty password, so the login succeeds and the empty
         // Password field can be seen in the query.
         p.user = "carol";
         p.password = "";
       },
       {"&Password=&DeviceID="},
       {}},
      {"service type SDK and app name filled in when empty",
       [](Param& p) {
         // Both are missing: the service type falls back to SDK, and the app name then becomes SDK
         // too.
         p.service = "";
         p.appName.reset();
       },
       {"&ModuleApp=SDK&"},
       {}},
      {"password percent-encoded",
       [](Param& p) {
         p.user = "dave";
         // The space and the & must arrive as %20 and %26; a raw & would end the Password field
         // early.
         p.password = "p w&";
       },
       {"&Password=p%20w%26&DeviceID="},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One case removes this id, so it is put back before each case.
    WithRuntime([](ORVANTA_RUNTIME_CONFIG_S& r) { r.mainAppDeviceId = "dev-1"; });
    Param p = Base("bob", "pw");
    c.setup(p);
    ASSERT_TRUE(gw_->ClearPages());
    ParamPtr param(Make(p));
    EXPECT_EQ(Orvanta_Gateway_UserAuth(param.get()), 0);
    const std::string target = LastTarget();
    // rfind with position 0 can match only at the start, which makes this a starts-with test.
    EXPECT_EQ(target.rfind("/mavlenlogin.html?UserName=", 0), 0u) << target;
    for (const auto& s : c.present) EXPECT_NE(target.find(s), std::string::npos) << s << " in " << target;
    for (const auto& s : c.absent) EXPECT_EQ(target.find(s), std::string::npos) << s << " in " << target;
    // DeviceID and AuthID carry the same 28-character digest, which the
    // gateway checked against its own (else it answers an error).
    const auto field = [&](const std::string& name) {
      const size_t at = target.find("&" + name + "=");
      if (at == std::string::npos) return std::string("<absent>");
      // Skips the name and the two characters & and =; for AuthID that is 6 + 2 = 8. If no &
      // follows, the count becomes huge and substr stops at the end of the string.
      const size_t from = at + name.size() + 2;
      return target.substr(from, target.find('&', from) - from);
    };
    EXPECT_EQ(field("DeviceID"), field("AuthID"));
    EXPECT_EQ(field("AuthID").size(), 28u);
  }
}

// A token is sent only when the entered password equals the stored one and tokens are enabled; the
// parameter's token then wins over the key space's. A changed password or disabled tokens also
// drop the saved ticket, while a first login sends and keeps it.
TEST_F(GatewayLoginTest, TokenAndTicketRules) {
  ASSERT_TRUE(gw_->SetUser({"bob", "", "pw", {}}));
  struct Case {
    const char* name;
    std::optional<std::string> storedPassword;  // base configuration's
    bool withBase;
    std::string entered;
    uint32_t tokenEnable;
    std::optional<std::string> paramToken;
    std::optional<std::string> keyspaceToken;
    std::string token;   // expected in the query
    std::string ticket;  // expected in the query
    bool ticketKept;     // the key space's ticket survives
  } cases[] = {
      {"first login with a password", std::nullopt, false, "pw", 1, "T1", std::nullopt, "", "K1", true},
      {"changed password", "old", true, "pw", 1, "T1", std::nullopt, "", "", false},
      {"token disabled", "pw", true, "pw", 0, "T1", std::nullopt, "", "", false},
      {"the param's token", "pw", true, "pw", 1, "T1", "T2", "T1", "K1", true},
      {"the stored token", "pw", true, "pw", 1, std::nullopt, "T2", "T2", "K1", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without a base configuration there is no earlier password to compare with, which is what
    // makes the first case a first login.
    if (c.withBase) {
      PublishBase("bob", c.storedPassword);
    } else {
      orv::sdk::config::PublishBase(nullptr);
    }
    // Saved anew for each case because some cases delete it.
    ASSERT_EQ(KeySpace_API_SaveTicketInfo("bob", "K1"), 0);
    // Removes the token of the case before, so only a token named by this case can be found.
    KeySpace_API_DeleteSSOInfo("bob");
    if (c.keyspaceToken) {
      // The key space holds the token encrypted, while the parameter carries it in plain text.
      // Both must reach the query as plain text.
      ASSERT_EQ(KeySpace_API_SaveSSOInfo("bob", Enc(*c.keyspaceToken).c_str()), 0);
    }
    Param p = Base("bob", c.entered);
    p.tokenEnable = c.tokenEnable;
    p.token = c.paramToken;
    ASSERT_TRUE(gw_->ClearPages());
    ParamPtr param(Make(p));
    EXPECT_EQ(Orvanta_Gateway_UserAuth(param.get()), 0);
    const std::string target = LastTarget();
    // The fields are matched as one string, so an empty value shows as
    // "&token=&ticket=&SDKVersion=" and cannot be confused with a missing field.
    EXPECT_NE(target.find("&token=" + c.token + "&ticket=" + c.ticket + "&SDKVersion="), std::string::npos)
        << target;
    char* ticket = nullptr;
    KeySpace_API_GetTicketInfo("bob", &ticket);
    // A deleted ticket leaves the pointer null, which is tested first because a std::string must
    // not be built from null.
    EXPECT_EQ(ticket != nullptr && std::string(ticket) == "K1", c.ticketKept);
    std::free(ticket);
  }
}

// Missing arguments, a user name or a buffer, give -4. Missing or unusable state gives -1001: no
// device id of either kind, a user name that ends at the separator, or no context.
TEST_F(GatewayLoginTest, QueryBuilderRefusals) {
  char buffer[ORVANTA_LOGIN_URL_SIZE];
  Param bare;
  bare.service = "SDK";
  ParamPtr noUser(Make(bare));
  EXPECT_EQ(OrvantaMavlen_Main_SetLoginUrl(noUser.get(), buffer, sizeof buffer), -4);
  ParamPtr good(Make(Base("bob", "pw")));
  EXPECT_EQ(OrvantaMavlen_Main_SetLoginUrl(good.get(), nullptr, 0), -4);
  WithRuntime([](ORVANTA_RUNTIME_CONFIG_S& r) {
    r.mainAppDeviceId.reset();
    r.uuid.reset();
  });
  EXPECT_EQ(OrvantaMavlen_Main_SetLoginUrl(good.get(), buffer, sizeof buffer), -1001);
  ParamPtr trailing(Make(Base(std::string("bob") + '\x19', "pw")));
  // An id is given back first, so the refusal that follows comes from the empty suffix and not
  // from the missing id.
  WithRuntime([](ORVANTA_RUNTIME_CONFIG_S& r) { r.uuid = "u"; });
  EXPECT_EQ(OrvantaMavlen_Main_SetLoginUrl(trailing.get(), buffer, sizeof buffer), -1001);
  // This has to come last: WithRuntime goes through the context and cannot be used after it is
  // gone.
  orv::sdk::DestroyCtx();
  EXPECT_EQ(OrvantaMavlen_Main_SetLoginUrl(good.get(), buffer, sizeof buffer), -1001);
}

// The app name is compared without regard to case, but the text cut out is the lower-case one. So
// "HOME" removes "ModuleApp=home&", while "Home" leaves "ModuleApp=Home&" standing. A longer name
// such as "homes" does not match.
TEST_F(GatewayLoginTest, FilterCutsOnlyTheLowerCaseHome) {
  struct Case {
    const char* app;
    const char* query;
    const char* result;
  } cases[] = {
      {"home", "a?x=1&ModuleApp=home&", "a?x=1&"},
      {"HOME", "a?x=1&ModuleApp=home&", "a?x=1&"},
      {"Home", "a?x=1&ModuleApp=Home&", "a?x=1&ModuleApp=Home&"},
      {"mail", "a?x=1&ModuleApp=home&", "a?x=1&ModuleApp=home&"},
      {"homes", "a?x=1&ModuleApp=homes&", "a?x=1&ModuleApp=homes&"},
  };
  for (const Case& c : cases) {
    // The filter shortens the string in place, so it gets a writable copy and the result is read
    // up to the new terminating zero.
    std::string q = c.query;
    Orvanta_FilterOrvantaAppName(q.data(), c.app);
    EXPECT_STREQ(q.c_str(), c.result) << c.app;
  }
}

// A user name whose suffix has no GBK form is never sent: the attempt fails
// and the login reports it like any failed attempt.
TEST_F(GatewayLoginTest, UrlWithoutGbkFormIsNotSent) {
  Param p = Base(std::string("bob") + '\x19' + "\xF0\x9F\x98\x80", "pw");  // an emoji suffix
  ParamPtr param(Make(p));
  // The conversion fails before anything is sent, and the caller sees the same -4 as for an
  // unreachable gateway.
  EXPECT_EQ(Orvanta_Gateway_UserAuth(param.get()), -4);
  EXPECT_TRUE(gw_->PageRequests().empty());
}

// ---- the reply --------------------------------------------------------------------

TEST_F(GatewayLoginTest, GatewayErrorCodesAreMapped) {
  // Known codes are translated, such as -4 to -1008, and others pass through unchanged, such as
  // 77. An error code of 0 is no success: it gives -1001.
  struct Case {
    const char* code;
    int rc;
  } cases[] = {{"0", -1001},     {"-4", -1008},     {"-32", -3},       {"-20003", -3008}, {"-20004", -3009},
               {"-20005", -3010}, {"-20008", -2008}, {"-5", -5},        {"77", 77}};
  ParamPtr param(Make(Base("bob", "pw")));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    // The reply also carries everything a good login needs, so the error code must win over valid
    // ids.
    ScriptReply(std::string("<errorcode>") + c.code + "</errorcode><userid>1</userid><sessionid>s</sessionid><mdm>1</mdm>");
    EXPECT_EQ(Orvanta_Gateway_UserAuth(param.get()), c.rc);
    // A reply with an error code must not mark the user as logged in.
    EXPECT_EQ(Orvanta_Login_GetHadLogin(), 0u);
  }
  // The login page itself answers a wrong password with -5.
  ASSERT_TRUE(gw_->SetUser({"bob", "", "other", {}}));
  // The last scripted reply carried 77, so this -5 can come only from the login page.
  EXPECT_EQ(Orvanta_Gateway_UserAuth(param.get()), -5);
}

// Each case sends one reply and checks the state it leaves. Runtime fields are given odd starting
// values first, so a field that was written can be told from one left alone.
TEST_F(GatewayLoginTest, RepliesAreReadIntoTheSdkState) {
  // The smallest reply that logs in. The cases "no userid", "no sessionid" and "no mdm" show that
  // leaving out any one of the three gives -100.
  constexpr const char* kValid = "<userid>u1</userid><sessionid>s1</sessionid><mdm>m</mdm>";
  struct Case {
    const char* name;
    std::string body;
    int rc;
    std::function<void()> check;
  } cases[] = {
      {"password will expire logs in", std::string("<extraerrorcode>4301</extraerrorcode>") + kValid, 0,
       [] { EXPECT_EQ(orv::sdk::login::ReplyHooksForTesting().hintCode, 4301); }},
      {"password expired", std::string("<extraerrorcode>4300</extraerrorcode>") + kValid, 4300,
       [this] {
         EXPECT_EQ(orv::sdk::login::ReplyHooksForTesting().hintCode, 4300);
         // An expired password stops the reading before the ids, although the reply contains them.
         // The warning code 4301 in the case before does not stop it.
         EXPECT_FALSE(Runtime().userId.has_value());
       }},
      {"no userid", "<sessionid>s1</sessionid><mdm>m</mdm>", -100, [] {}},
      {"no sessionid", "<userid>u1</userid><mdm>m</mdm>", -100, [] {}},
      {"no mdm keeps the ids read before", "<userid>u1</userid><sessionid>s1</sessionid>", -100,
       [this] {
         // The ids are stored as they are read, so a missing later item does not take them back.
         // The login still fails and the result list has no mdm entry.
         EXPECT_EQ(Runtime().userId, "u1");
         EXPECT_EQ(Runtime().sessionId, "s1");
         EXPECT_EQ(ListValue("mdm"), "<absent>");
       }},
      {"no certificate check announced", kValid, 0,
       [this] {
         // Mode 0 means the reply did not mention the check; a reply that switches it off gives 2,
         // and one that switches it on gives 1.
         EXPECT_EQ(Runtime().ulCertCheckMode, 0u);
         EXPECT_EQ(Runtime().ulCertSource, 0u);
       }},
      {"certificate check off", std::string("<chkcert_enable>0</chkcert_enable>") + kValid, 0,
       [this] { EXPECT_EQ(Runtime().ulCertCheckMode, 2u); }},
      {"check with a key-space certificate",
       std::string("<chkcert_enable>1</chkcert_enable><clientCertType>0</clientCertType>") + kValid, 0,
       [this] {
         // The recorded source is one above the reply's type: type 0 becomes source 1, and type 1
         // becomes source 2 in the next case. An unknown type 9 leaves the 5 set before the login.
         EXPECT_EQ(Runtime().ulCertCheckMode, 1u);
         EXPECT_EQ(Runtime().ulCertSource, 1u);
       }},
      {"check with a signing identity",
       std::string("<chkcert_enable>1</chkcert_enable><clientCertType>1</clientCertType>") + kValid, 0,
       [this] {
         EXPECT_EQ(Runtime().ulCertCheckMode, 1u);
         EXPECT_EQ(Runtime().ulCertSource, 2u);
       }},
      {"unknown source keeps the old one",
       std::string("<chkcert_enable>1</chkcert_enable><clientCertType>9</clientCertType>") + kValid, 0,
       [this] { EXPECT_EQ(Runtime().ulCertSource, 5u); }},
      {"no token: application authenticated", kValid, 0,
       [this] {
         // The state starts at 2. Without a token it becomes 0, while a reply with a token leaves
         // it at 2, as the next case checks.
         EXPECT_EQ(Runtime().ulAppAuthState, 0u);
         EXPECT_FALSE(Runtime().ssoToken.Get().has_value());
       }},
      {"token kept encrypted", std::string("<token>tok-9</token>") + kValid, 0,
       [this] {
         // The assertion leaves only this lambda, which is enough to keep the lines below from
         // reading an empty optional.
         ASSERT_TRUE(Runtime().ssoToken.Get().has_value());
         // The stored text must differ from the plain token and decrypt back to it, so a token
         // kept in plain text would fail here.
         EXPECT_NE(*Runtime().ssoToken.Get(), "tok-9");
         EXPECT_EQ(Dec(*Runtime().ssoToken.Get()), "tok-9");
         EXPECT_EQ(Runtime().ulAppAuthState, 2u);
       }},
      {"tickets into the key space and the list",
       std::string("<ticket>tk</ticket><serviceTicket>st</serviceTicket><Email_addr>b@x</Email_addr>") + kValid, 0,
       [this] {
         // The ticket goes to two places, the runtime record and the user's key space. The service
         // ticket goes to the key space and the result list.
         EXPECT_EQ(Runtime().ticket, "tk");
         EXPECT_EQ(ExtItem("bob", "keyTicket"), "tk");
         EXPECT_EQ(ExtItem("bob", "keyServiceTicket"), "st");
         EXPECT_EQ(ListValue("serviceTicket"), "st");
         EXPECT_EQ(ListValue("Email_addr"), "b@x");
         EXPECT_EQ(ListValue("mdm"), "m");
       }},
      {"empty ticket and email are left out", std::string("<ticket></ticket><Email_addr></Email_addr>") + kValid, 0,
       [this] {
         // An empty element is treated like a missing one, so no empty ticket is recorded and the
         // list gets no empty entry.
         EXPECT_FALSE(Runtime().ticket.has_value());
         EXPECT_EQ(ListValue("Email_addr"), "<absent>");
       }},
      {"no MDM server", std::string("<mdmserver_deploystatus>0</mdmserver_deploystatus><token>t</token>") + kValid, 0,
       [this] {
         EXPECT_EQ(Runtime().ulMdmServerAbsent, 1u);
         // The reply carries a token, which would normally leave the state at 2. Without an MDM
         // server the state becomes 0 all the same.
         EXPECT_EQ(Runtime().ulAppAuthState, 0u);
       }},
      {"watch log interval counted in hours",
       std::string("<secure_monitor>1</secure_monitor><secmon_repper>5</secmon_repper><tracker_enable>1</tracker_enable>") +
           kValid,
       0,
       [] {
         EXPECT_EQ(g_stWatchLogCtx.enabled.load(), 1u);
         // The reply's 5 is stored as 5 × 60 = 300.
         EXPECT_EQ(g_stWatchLogCtx.sendInterval.load(), 300u);
         EXPECT_EQ(Tracker_API_GetEnable(), 1u);
       }},
      {"watch log and tracker off when missing", kValid, 0,
       [] {
         EXPECT_EQ(g_stWatchLogCtx.enabled.load(), 0u);
         EXPECT_EQ(g_stWatchLogCtx.sendInterval.load(), 60u);
         EXPECT_EQ(Tracker_API_GetEnable(), 0u);
       }},
      {"the whole reply is kept, in UTF-8", std::string("<fullName>\u5f20\u4e09</fullName>") + kValid, 0,
       [] {
         // The characters were sent as GBK, so finding them here as UTF-8 shows that the converted
         // text is kept and not the received bytes.
         const std::string kept = ListValue("GatewayAuthenticationResponse");
         EXPECT_NE(kept.find("<fullName>\u5f20\u4e09</fullName>"), std::string::npos) << kept;
       }},
  };
  ParamPtr param(Make(Base("bob", "pw")));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // List, flag and hooks are emptied so that a check cannot pass on what the previous case left
    // behind.
    Orvanta_Login_FreeGatewayAuthenticationResult();
    Orvanta_Login_CleanLoginFlag();
    orv::sdk::login::ResetReplyHooksForTesting();
    KVY_API_SetWatchLogState(0);
    KVY_API_SetSendInterval(60);
    Tracker_API_SetUsageSwitch(0);
    WithRuntime([](ORVANTA_RUNTIME_CONFIG_S& r) {
      // Clears every field, the ids and tokens of the previous case included. The uuid has to be
      // set again: without any device id the login query cannot be built and the login would fail
      // before the reply is read.
      r = ORVANTA_RUNTIME_CONFIG_S{};
      r.uuid = "uuid-7";
      // The 2 and the 5 are starting marks. Cases that expect them afterwards prove that the reply
      // left the field alone.
      r.ulAppAuthState = 2;
      r.ulCertSource = 5;
    });
    ScriptReply(c.body);
    EXPECT_EQ(Orvanta_Gateway_UserAuth(param.get()), c.rc);
    // Only a result of 0 sets the login flag. The 4300 and -100 cases leave it at 0, even where
    // ids were already stored.
    EXPECT_EQ(Orvanta_Login_GetHadLogin(), c.rc == 0 ? 1u : 0u);
    if (c.rc == 0) {
      EXPECT_EQ(Runtime().userId, "u1");
      EXPECT_EQ(Runtime().sessionId, "s1");
    }
    c.check();
  }
}

// The page builds this reply itself from the user's registered items, so the ids checked here have
// passed through the gateway's own login and not a script.
TEST_F(GatewayLoginTest, LoginAgainstTheLoginPageSavesTheUser) {
  ASSERT_TRUE(gw_->SetUser({"bob", "", "pw", {{"userid", "42"}, {"sessionid", "abc"}, {"Email_addr", "bob@corp"}}}));
  ParamPtr param(Make(Base("bob", "pw")));
  ASSERT_EQ(Orvanta_Gateway_UserAuth(param.get()), 0);
  EXPECT_EQ(Runtime().userId, "42");
  EXPECT_EQ(Runtime().sessionId, "abc");
  TOOLS_HASH_S* copy = nullptr;
  ASSERT_EQ(Orvanta_Login_CopyGatewayAuthenticationResult(&copy), 0);
  ASSERT_NE(copy, nullptr);
  // The key length includes the terminating zero: "Email_addr" has 10 characters, hence 11.
  EXPECT_TRUE(Tools_API_Hash_IsExist(copy, "Email_addr", 11));
  // The copy belongs to the caller and has its own free function, since it is a table and not one
  // block.
  Tools_API_Hash_Free(copy);
  EXPECT_EQ(Orvanta_Login_GetHadLogin(), 1u);
  char* saved = nullptr;
  ASSERT_EQ(Orvanta_SDK_Config_GetUserName(&saved), 0);
  EXPECT_STREQ(saved, "bob");
  std::free(saved);
  // A refused login leaves the saved name; another user's login replaces it.
  ASSERT_TRUE(gw_->SetUser({"eve", "", "pw", {}}));
  ParamPtr wrong(Make(Base("eve", "bad")));
  EXPECT_EQ(Orvanta_Gateway_UserAuth(wrong.get()), -5);
  ASSERT_EQ(Orvanta_SDK_Config_GetUserName(&saved), 0);
  EXPECT_STREQ(saved, "bob");
  std::free(saved);
  ParamPtr eve(Make(Base("eve", "pw")));
  EXPECT_EQ(Orvanta_Gateway_UserAuth(eve.get()), 0);
  ASSERT_EQ(Orvanta_SDK_Config_GetUserName(&saved), 0);
  EXPECT_STREQ(saved, "eve");
  std::free(saved);
}

// Readers copy the list while logins replace it (run under TSan).
TEST_F(GatewayLoginTest, ResultListReplacedWhileReadersCopy) {
  std::atomic<bool> stop{false};
  // The reader takes copies as fast as it can. A copy may still be null before the first login is
  // parsed, but one that exists must contain mdm, so a half-filled list must never be visible.
  std::thread reader([&] {
    while (!stop.load()) {
      TOOLS_HASH_S* copy = nullptr;
      if (Orvanta_Login_CopyGatewayAuthenticationResult(&copy) == 0 && copy != nullptr) {
        EXPECT_TRUE(Tools_API_Hash_IsExist(copy, "mdm", 4));
        Tools_API_Hash_Free(copy);
      }
      char* value = Orvanta_Login_CopyGatewayAuthenticationValue("GatewayAuthenticationResponse");
      // The value may be null before the first reply is parsed, and free accepts that.
      std::free(value);
    }
  });
  ParamPtr param(Make(Base("bob", "pw")));
  for (int i = 0; i < 50; ++i) {
    const std::string reply = "<userid>u</userid><sessionid>s</sessionid><mdm>" + std::to_string(i) + "</mdm>";
    // The replies go straight to the parser without the network, so the 50 replacements follow
    // closely and meet the reader's copies often.
    ASSERT_EQ(OrvantaMavlen_Main_ParseLoginRes(param.get(), reply.c_str()), 0);
  }
  stop = true;
  reader.join();
  // The loop counts from 0, so the last of the 50 replies carries 49.
  EXPECT_EQ(ListValue("mdm"), "49");
}

// An item that does not fit its buffer with the terminating zero is left out, not shortened: 63
// digits are stored and 64 are not; 431 characters are stored and 432 are not. Some items are
// stored under another key than their element name, such as orgCode under "orgcode".
TEST_F(GatewayLoginTest, DetailItemsWithTheirBufferLimits) {
  const std::string mobile63(63, '1');
  const std::string mobile64(64, '1');
  const std::string position431(431, 'p');
  const std::string position432(432, 'p');
  struct Case {
    const char* name;
    std::string reply;
    const char* key;
    std::string stored;
  } cases[] = {
      {"63-digit mobile number", "<mobilePhoneNumber>" + mobile63 + "</mobilePhoneNumber>", "mobilePhoneNumber", mobile63},
      {"64-digit mobile number is missing", "<mobilePhoneNumber>" + mobile64 + "</mobilePhoneNumber>",
       "mobilePhoneNumber", ""},
      {"431-character position", "<position>" + position431 + "</position>", "position", position431},
      {"432-character position is missing", "<position>" + position432 + "</position>", "position", ""},
      {"description under its own key", "<description>d</description>", "descriptionOf", "d"},
      {"empty item is not stored", "<orgCode></orgCode>", "orgcode", ""},
      {"org name", "<orgName>\u7814\u53d1\u90e8</orgName>", "orgname", "\u7814\u53d1\u90e8"},
      {"card id", "<cardID>c1</cardID>", "cardid", "c1"},
      {"signature items", "<ssiAuth>a</ssiAuth><ssiSign>s</ssiSign>", "ssiSign", "s"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new user for each case, u0, u1 and so on, so an item stored earlier cannot stand in for
    // one that should be missing.
    const std::string user = "u" + std::to_string(n++);
    // The result is 0 even when an item was too long or empty; only the stored value shows that it
    // was left out.
    EXPECT_EQ(OrvantaMavlen_Main_ParseAndSaveDetailUserinfo(user.c_str(), c.reply.c_str()), 0);
    EXPECT_EQ(ExtItem(user.c_str(), c.key), c.stored);
  }
  EXPECT_EQ(OrvantaMavlen_Main_ParseAndSaveDetailUserinfo("u", nullptr), 1);
}

// The steps build on each other: no token, one in the runtime record, one in the key space as
// well, then both unreadable. The returned token is plain text although both places hold it
// encrypted.
TEST_F(GatewayLoginTest, SsoTokenFromKeySpaceElseRuntime) {
  ORVANTA_SSO_INFO_S* info = nullptr;
  EXPECT_EQ(Orvanta_API_GetSSOInfo(nullptr), -1007);
  PublishBase("bob", "pw");
  // Neither: 0 and no record.
  EXPECT_EQ(Orvanta_API_GetSSOInfo(&info), 0);
  // A result of 0 does not promise a record, so callers have to test the pointer as well.
  EXPECT_EQ(info, nullptr);
  WithRuntime([](ORVANTA_RUNTIME_CONFIG_S& r) { r.ssoToken.Set(Enc("run")); });
  ASSERT_EQ(Orvanta_API_GetSSOInfo(&info), 0);
  ASSERT_NE(info, nullptr);
  EXPECT_STREQ(info->pcToken, "run");
  Orvanta_Login_FreeSSOInfo(info);
  ASSERT_EQ(KeySpace_API_SaveSSOInfo("bob", Enc("kept").c_str()), 0);
  ASSERT_EQ(Orvanta_API_GetSSOInfo(&info), 0);
  ASSERT_NE(info, nullptr);
  // The runtime record still holds "run", so "kept" shows that the key space is asked first.
  EXPECT_STREQ(info->pcToken, "kept");
  Orvanta_Login_FreeSSOInfo(info);
  // An undecryptable key-space entry falls back to the runtime; an
  // undecryptable runtime token is an error.
  ASSERT_EQ(KeySpace_API_SaveSSOInfo("bob", "%%%"), 0);
  WithRuntime([](ORVANTA_RUNTIME_CONFIG_S& r) { r.ssoToken.Set(std::string("%%%")); });
  EXPECT_EQ(Orvanta_API_GetSSOInfo(&info), -1003);
  WithRuntime([](ORVANTA_RUNTIME_CONFIG_S& r) { r.ulAppAuthState = 1; });
  // The runtime token is still unreadable, yet the result is -1002 and not -1003. A refused
  // application is therefore reported before the token is looked at.
  EXPECT_EQ(Orvanta_API_GetSSOInfo(&info), -1002);
}

// ---- transport ----------------------------------------------------------------------

// The retry waits run on the real clock here: a refused connect fails in
// about a millisecond, so the time a call takes is the time it slept.
TEST_F(GatewayLoginTest, RetryWindowOnARefusedPort) {
  orv::platform::testing::ScopedRuntime real{false};
  // The new runtime has not been given the fixture's source, so source, names and network status
  // are set up again for it.
  real.runtime().setReachabilitySource(reach);
  orv::platform::Resolver::shared().setNameTable({{"gw.test", {{"127.0.0.1"}, {}, 0}}});
  ASSERT_EQ(Orvanta_API_InitNetStatus(), 0);
  ClosedPort closed;
  Param p = Base("bob", "pw");
  p.internetPort = closed.port();
  ParamPtr param(Make(p));
  ORVANTA_HTTP_RESPONSE_S response{};
  // The single attempt returns the transport's own code for the refused connect. The retrying call
  // below reports the same failure as 1.
  ASSERT_EQ(OrvantaMavlen_Main_ConnectGWTime(param.get(), "x.html", &response, 3), 7);
  // One attempt a second through the whole 3-second window (the deadline is
  // counted in whole seconds, the last attempt is followed by its wait).
  orv::test::LogCapture log;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(OrvantaMavlen_Main_ConnectGWBest(param.get(), "x.html", &response, 3), 1);
  auto took = std::chrono::steady_clock::now() - start;
  // The lower limit proves that the whole window was used; the upper one is generous so that a
  // slow machine does not fail the test.
  EXPECT_GE(took, 3s);
  EXPECT_LT(took, 8s);
  // The log says once what is tried again and why, and once how it ended,
  // however many tries the window held.
  EXPECT_EQ(log.Count("try it again 1 second later"), 1u);
  EXPECT_EQ(log.Count("refused the connection or cannot be reached; trying again every second for up to 3 s"), 1u);
  EXPECT_EQ(log.Count("no answer from the gateway within 3 s"), 1u);
  EXPECT_EQ(log.Count("Level[ERR]"), 1u) << ::testing::PrintToString(log.Snapshot());
  // A window of zero seconds ends with the same result 1.
  EXPECT_EQ(OrvantaMavlen_Main_ConnectGWBest(param.get(), "x.html", &response, 0), 1);
  // The login's window is 15 s with the runtime record: then -4.
  start = std::chrono::steady_clock::now();
  EXPECT_EQ(Orvanta_Gateway_UserAuth(param.get()), -4);
  took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 15s);
  EXPECT_LT(took, 25s);
  // One response structure serves all the calls above and is released once at the end.
  Orvanta_HttpClient_API_FreeResponse(&response);
}

// A gateway answer other than 200 ends the attempts at once.
TEST_F(GatewayLoginTest, OtherResultsAreNotRetried) {
  GatewayPageReply refused;
  refused.status = 403;
  ASSERT_TRUE(gw_->SetPage("GET", "/x.html", {refused}, true));
  ParamPtr param(Make(Base("bob", "pw")));
  ORVANTA_HTTP_RESPONSE_S response{};
  // The status itself comes back as the result. The 5-second window would leave time for more
  // attempts, so the single recorded request shows that none was made.
  EXPECT_EQ(OrvantaMavlen_Main_ConnectGWBest(param.get(), "x.html", &response, 5), 403);
  EXPECT_EQ(gw_->PageRequests().size(), 1u);
  Orvanta_HttpClient_API_FreeResponse(&response);
  // A null parameter and one without a user name give the same 1, while the inner login call
  // answers null with -5.
  EXPECT_EQ(Orvanta_Gateway_UserAuth(nullptr), 1);
  ParamPtr noUser(Make(Param{}));
  EXPECT_EQ(Orvanta_Gateway_UserAuth(noUser.get()), 1);
  EXPECT_EQ(OrvantaMavlen_Main_Login(nullptr), -5);
}

TEST_F(GatewayLoginTest, UnreachableDeviceSendsNothing) {
  reach->set(orv::platform::NotReachable);
  // The status is read again after the change, so the calls below see the device as offline.
  ASSERT_EQ(Orvanta_API_InitNetStatus(), 0);
  ParamPtr param(Make(Base("bob", "pw")));
  ORVANTA_HTTP_RESPONSE_S response{};
  EXPECT_EQ(OrvantaMavlen_Main_ConnectGWBest(param.get(), "x.html", &response, 5), 1);
  // The response carries a status of its own even though no request was made, so it cannot be read
  // as an answer from the gateway.
  EXPECT_EQ(response.ulStatus, 999u);
  EXPECT_EQ(Orvanta_Gateway_UserAuth(param.get()), -4);
  // Logging out is stopped in the same way; the empty request list below covers all three calls.
  EXPECT_EQ(Orvanta_API_LogoutUserFromGateway(), -4);
  EXPECT_TRUE(gw_->PageRequests().empty());
}

// The login GET carries the password: the gateway's certificate is checked
// whatever authGateway says, the chain against the system CAs (the suite's
// gateway: the test CA) and the tunnel's CA table, the leaf against the
// configured name (the URL holds the address detected for it).
TEST_F(GatewayLoginTest, GatewayCertificateCheck) {
  ASSERT_TRUE(gw_->SetUser({"bob", "", "pw", {}}));
  orv::test::GatewayOptions options;
  options.foreign_ca = true;
  orv::test::Gateway foreign(options);
  ASSERT_TRUE(foreign.Start()) << foreign.error();
  // Bob exists with the same password on both gateways, so a failure can come only from the
  // certificate and not from the login.
  ASSERT_TRUE(foreign.SetUser({"bob", "", "pw", {}}));
  const std::string foreignCa = ReadFile(gw_->files().at("foreign_ca"));
  // Both names lead to the same address and gateway. Only the comparison with the name in the
  // certificate can tell them apart.
  orv::platform::Resolver::shared().setNameTable({
      {"localhost", {{"127.0.0.1"}, {}, 0}},
      {"wrong.test", {{"127.0.0.1"}, {}, 0}},
  });
  struct Case {
    const char* name;
    uint32_t authGateway;
    bool toForeign;
    bool foreignInTable;
    const char* host;
    int rc;
  } cases[] = {
      {"trusted CA", 1, false, false, "localhost", 0},
      {"trusted CA, authGateway 0", 0, false, false, "localhost", 0},
      {"foreign CA", 1, true, false, "localhost", 60},
      {"foreign CA, authGateway 0", 0, true, false, "localhost", 60},
      {"foreign CA in the CA table", 0, true, true, "localhost", 0},
      {"wrong host name", 1, false, false, "wrong.test", 60},
      {"wrong host name, authGateway 0", 0, false, false, "wrong.test", 60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The setting is given both in the runtime record and in the parameters, so neither of the two
    // may turn the check off.
    WithRuntime([&](ORVANTA_RUNTIME_CONFIG_S& r) { r.ulAuthGatewayInEffect = c.authGateway; });
    // The table is shared by all cases. The foreign CA loaded for one case would otherwise make
    // later ones succeed.
    CSWM_API_ClearCATable();
    if (c.foreignInTable) {
      ASSERT_EQ(KVY_API_LoadCACertFromPem(foreignCa.c_str()), 0);
    }
    Param p = Base("bob", "pw", c.host);
    p.internetPort = c.toForeign ? foreign.port() : gw_->port();
    p.authGateway = c.authGateway;
    ParamPtr param(Make(p));
    // The result 60 stands for a refused certificate, whether the CA or the name is at fault.
    EXPECT_EQ(Orvanta_Gateway_UserAuth(param.get()), c.rc);
  }
  // Leaves no CA behind for the tests that follow.
  CSWM_API_ClearCATable();
}

TEST_F(GatewayLoginTest, LogoutQueryAndResults) {
  PublishBase("bob", "pw");
  auto gateway = std::make_shared<ORVANTA_GATEWAY_CONFIG_S>();
  // Logging out takes no parameters: the address comes from the published gateway configuration
  // and the ids from the runtime record, so both have to be set up first.
  gateway->internetAddress = "localhost";
  gateway->ulInternetPort = gw_->port();
  orv::sdk::config::PublishGateway(gateway);
  WithRuntime([](ORVANTA_RUNTIME_CONFIG_S& r) {
    r.userId = "u1";
    r.sessionId = "s1";
  });
  EXPECT_EQ(Orvanta_API_LogoutUserFromGateway(), 0);
  auto requests = gw_->WaitPageRequests(1, 10s, "GET", "/mavlenlogOut.html");
  // The size is asserted because the next lines read the first element.
  ASSERT_EQ(requests.size(), 1u);
  const std::string deviceId = Orvanta_SDK_Config_GetDeviceID().value_or("");
  // The whole query is compared, so the order of the fields and the trailing & are fixed here too.
  EXPECT_EQ(requests[0].query, "UserID=u1&SessionID=s1&DeviceID=" + deviceId + "&Type=1&");
  // Another status than 200 is a failure like any other.
  GatewayPageReply refused;
  refused.status = 403;
  ASSERT_TRUE(gw_->SetPage("GET", "/mavlenlogOut.html", {refused}));
  // The 403 is folded into -4 here, whereas ConnectGWBest hands the status to its caller.
  EXPECT_EQ(Orvanta_API_LogoutUserFromGateway(), -4);
  // A refused certificate (a gateway of a CA nobody trusts) is told apart.
  orv::test::GatewayOptions options;
  options.foreign_ca = true;
  orv::test::Gateway foreign(options);
  ASSERT_TRUE(foreign.Start()) << foreign.error();
  // A new record is published in place of the first one; the runtime ids stay, so only the gateway
  // differs from the successful logout.
  auto impostor = std::make_shared<ORVANTA_GATEWAY_CONFIG_S>();
  impostor->internetAddress = "localhost";
  impostor->ulInternetPort = foreign.port();
  orv::sdk::config::PublishGateway(impostor);
  EXPECT_EQ(Orvanta_API_LogoutUserFromGateway(), 60);
  // The connection ends at the certificate, so the user and session ids are never sent to that
  // gateway.
  EXPECT_TRUE(foreign.PageRequests().empty());
}

}  // namespace
}  // namespace orv::logintest
