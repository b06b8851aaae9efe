// The synchronous gateway authentication as scenarios against the test
// gateway's login and app-authentication pages over TLS on loopback, on the
// real store and key space, with the platform's virtual clock for offline
// periods and the wait for the first tunnel status.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "login_env.h"
#include "platform/clock.h"
#include "platform/device.h"
#include "platform/reachability.h"
#include "platform/runtime.h"
#include "platform/testing/scoped_runtime.h"
#include "platform/threads.h"
#include "sdk/config/config.h"
#include "sdk/context/sdk_ctx.h"
#include "sdk/gateway/http/http_client.h"
#include "sdk/gateway/login/gateway_login.h"
#include "sdk/gateway/login/gateway_requests.h"
#include "sdk/gateway/login/login_gwauth.h"
#include "sdk/gateway/login/login_tunnel.h"
#include "sdk/gateway/netstatus/netstatus.h"
#include "sdk/gateway/tunnel/l4vpn.h"
#include "sdk/mdm/mdm_check.h"
#include "sdk/start/sdk_env.h"
#include "sdk/watchlog/watchlog.h"
#include "security/crypt/app_crypt.h"
#include "security/deviceid/device_id.h"
#include "security/fsm/fsm.h"
#include "security/keyspace/keyspace.h"
#include "security/keyspace/keyspace_hooks.h"
#include "support/gateway.h"
#include "support/gateway_suite.h"
#include "support/keyspace_env.h"
#include "support/log_capture.h"
#include "support/sdk_login_reset.h"
#include "support/store_env.h"
#include "support/wait.h"
#include "support/watchlog_records.h"

namespace orv::logintest {
namespace {

using namespace std::chrono_literals;
using orv::test::Gateway;
using orv::test::GatewayPageReply;

// Both paths are matched against the end of the recorded request paths. kAppAuthPath also names
// the page whose replies AppVerdictAfterTheUserLogin replaces.
constexpr const char* kGwAuthLoginPath = "/mavlenlogin.html";
constexpr const char* kAppAuthPath = "/mdm/0/0/Mdm/checkAppPublicKey.html";

std::string Dec(const std::optional<std::string>& text) {
  if (!text) return "<none>";
  if (text->empty()) return "";
  char* plain = nullptr;
  uint32_t length = 0;
  if (Orvanta_DecodeAndDecrypt(text->c_str(), &plain, &length) != 0) return "<undecryptable>";
  std::string out(plain, length);
  std::free(plain);
  return out;
}

std::string Taken(char* text) {
  std::string out = text != nullptr ? text : "<none>";
  std::free(text);
  return out;
}

std::string SdkLoginTime() {
  char* time = nullptr;
  if (Orvvanta_SDK_Config_GetLoginTime(&time) != 0) {
    std::free(time);
    return "<none>";
  }
  return Taken(time);
}

GatewayPageReply Reply(int status, std::string body = {}) {
  GatewayPageReply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

// These two callbacks do nothing; only their addresses matter. SameUserAgainAndAnotherUser checks
// that the context still holds them after the configuration was made again.
int Logging(const char*, uint32_t, uint32_t) { return 0; }
void SessionUpdate(const char*, const char*) {}

// Gives each test a fresh installation: its own work directory, two known gateway users, a
// scripted network and a virtual clock. Tests build parameters with Input, run them through Login,
// and then compare the SDK's state and the requests the gateway recorded.
class GatewayAuthTest : public orv::test::GatewaySuite<LoginTest> {
 protected:
  void SetUp() override {
    // Static, so it runs on across the tests of one process and each gets a directory name of its
    // own: gwauth0, gwauth1 and so on.
    static int counter = 0;
    fsmtest::WorkPath();
    LoginTest::SetUp();
    std::filesystem::create_directories(rt.root() + "/bundle");
    std::ofstream(rt.root() + "/bundle/Info.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>CFBundleIdentifier</key><string>a.b.app</string></dict></plist>\n";
    orv::deviceid::setKeychain(kc.get());
    ASSERT_NE(gw_, nullptr);
    ASSERT_TRUE(gw_->ClearPages(true));
    // Drops the users the gateway still holds, so that only alice and bob below can log in. Their
    // extra fields are what tests read back later: alice's name and mail address, bob's user and
    // session identifiers.
    for (const auto& u : gw_->Users()) gw_->RemoveUser(u.name, u.suffix);
    ASSERT_TRUE(gw_->SetUser({"alice", "", "pw", {{"fullName", "Alice A"}, {"Email_addr", "alice@corp.test"}}}));
    ASSERT_TRUE(
        gw_->SetUser({"bob", "", "pw2", {{"userid", "u-bob"}, {"sessionid", "s-bob"}, {"chkcert_enable", "0"}}}));
    orv::sdk::netstatus::ResetForTesting();
    orv::sdk::l4vpn::ResetForTesting();
    reach = std::make_shared<orv::platform::ScriptedReachability>(orv::platform::ReachableViaWiFi,
                                                                  orv::platform::WifiNetwork{"office", "b1"});
    // The source is installed before the network status is initialised. A test that changes reach
    // afterwards calls Orvanta_API_InitNetStatus again before it logs in.
    orv::platform::Runtime::current().setReachabilitySource(reach);
    ASSERT_EQ(Orvanta_API_InitNetStatus(), 0);
    work = fsmtest::FreshDir("gwauth" + std::to_string(counter++));
    // The path is set before the configuration is initialised, so that the initialisation looks
    // into the new directory.
    ASSERT_EQ(Orvanta_SDK_Config_SetPath(work.c_str()), 0);
    ASSERT_TRUE(orv::sdk::CreateCtx());
    ASSERT_EQ(Orvanta_SDK_Config_Init(nullptr), 0);  // a fresh installation: no base configuration
    ASSERT_EQ(Orvanta_HttpClient_API_Init(), 0);
    ASSERT_EQ(Tracker_API_InitEnv(), 0);  // as the SDK's start does
    // The last result, the login flags and the tunnel flag live outside the fixture, so they are
    // cleared here. With the tunnel flag at 1, a login would wait for a tunnel status on a clock
    // that only tests move.
    Orvanta_Login_FreeGatewayAuthenticationResult();
    Orvanta_Login_CleanLoginFlag();
    Orvanta_SDK_SetTunnelInit(0);
  }
  void TearDown() override {
    // The background threads of a login, such as the app authentication, must end before the SDK
    // state they use is reset. An empty result means that none was still running after the time
    // limit.
    EXPECT_TRUE(rt.runtime().threads().joinAll(20s).empty());
    orv::test::ResetSdkAfterLogin();
    LoginTest::TearDown();
  }

  // Parameters of an SDK application at the loopback gateway. A password of nullopt stands for one
  // that was not typed; together with autoLogin 1 in Login, the stored password is used.
  Param Input(const std::string& user, const std::optional<std::string>& password) {
    Param p;
    p.service = "SDK";
    p.userType = "0";
    p.appName = "mail";
    p.internet = "127.0.0.1";
    p.internetPort = gw_->port();
    p.user = user;
    p.password = password;
    p.autoLogin = 0;
    p.connect = ORVANTA_LOGIN_UNSET;
    p.tokenEnable = 1;
    return p;
  }
  // autoLogin goes to the call as its own argument and is separate from p.autoLogin, which Input
  // leaves at 0. The C structure is owned by ParamPtr and lives until the synchronous call has
  // returned.
  int Login(const Param& p, uint32_t autoLogin = 0) {
    ParamPtr input(Make(p));
    return Orvanta_API_DoGatewayAuthentication_Sync(autoLogin, input.get());
  }
  size_t Requests(const std::string& method, const std::string& suffix) {
    size_t n = 0;
    for (const auto& r : gw_->PageRequests()) {
      // The size check must come first. For a path of 10 characters and a suffix of 17, the
      // unsigned difference would wrap to a huge offset and compare would throw.
      n += r.method == method && r.path.size() >= suffix.size() &&
                   r.path.compare(r.path.size() - suffix.size(), suffix.size(), suffix) == 0
               ? 1
               : 0;
    }
    return n;
  }
  // Some tests compare this count with an absolute 0 or 1 and so need an empty request record at
  // their start. Others remember the count and check the difference.
  size_t LoginRequests() { return Requests("GET", kGwAuthLoginPath); }
  size_t AppAuthRequests() { return Requests("POST", kAppAuthPath); }
  // The store's key of another seed: a key set for the user shows.
  static void OtherSteadyKey() { ASSERT_EQ(KVY_API_SetSteadyKey("alice", "another-seed"), 0); }
  // Gives nullopt both without a base configuration and for one that has no user name.
  static std::optional<std::string> BaseUser() {
    const auto base = Orvanta_SDK_Config_GetBaseConfig();
    return base ? base->userName : std::nullopt;
  }
  // The cast is unchecked: it holds as long as the runtime that rt installs has a virtual clock.
  orv::platform::VirtualClock& Clock() {
    return static_cast<orv::platform::VirtualClock&>(orv::platform::Runtime::current().clock());
  }

  orv::platform::testing::ScopedRuntime rt;
  // Shared with the runtime, so a test can switch the network off after the set-up.
  std::shared_ptr<orv::platform::ScriptedReachability> reach;
  std::string work;
};


TEST_F(GatewayAuthTest, FirstLoginOnAFreshInstallation) {
  OtherSteadyKey();
  // Taken after the key was set from another seed, so a key set by the login differs from it even
  // if alice's key was already in place.
  const std::string keyBefore = fsmtest::SteadyKeyHex();
  ASSERT_EQ(Login(Input("alice", "pw")), 0);

  // The app was authenticated (the page unknown to the gateway counts as
  // authenticated): in the background and, while pending, at the end.
  EXPECT_TRUE(rt.runtime().threads().joinAll(20s).empty());
  // How many requests go out depends on whether the background one is still pending when the login
  // ends, so only a lower bound is checked.
  EXPECT_GE(AppAuthRequests(), 1u);
  EXPECT_EQ(Orvanta_SDK_Config_GetAppAuthRuntime(), 0u);
  const auto verdict = Orvanta_SDK_Config_GetAppAuthResult();
  ASSERT_TRUE(verdict);
  EXPECT_EQ(verdict->ulState, 0u);

  // The steady key was set for the user before anything was saved: the
  // saved files read back with it.
  EXPECT_NE(fsmtest::SteadyKeyHex(), keyBefore);
  // Dropping the configuration from memory first makes sure that the values checked below come
  // from the files.
  Orvanta_SDK_Config_Uninit();
  ASSERT_EQ(Orvanta_SDK_Config_Init("alice"), 0);
  const auto base = Orvanta_SDK_Config_GetBaseConfig();
  ASSERT_TRUE(base);
  EXPECT_EQ(base->userName, "alice");
  EXPECT_EQ(base->serviceType, "SDK");
  EXPECT_EQ(base->appName, "mail");
  EXPECT_EQ(Dec(base->password.Get()), "pw");
  const auto gateway = Orvanta_SDK_Config_GetGatewayConfig();
  ASSERT_TRUE(gateway);
  EXPECT_EQ(gateway->internetAddress, "127.0.0.1");
  EXPECT_EQ(Taken([] {
              char* name = nullptr;
              Orvanta_SDK_Config_GetUserName(&name);
              return name;
            }()),
            "alice");

  ORVANTA_LOGIN_PARAM_S* saved = nullptr;
  ASSERT_EQ(KeySpace_API_GetLoginParam("alice", &saved), 0);
  // Ownership passes to ParamPtr before the next assertion, so the structure is freed even if the
  // test stops there.
  ParamPtr savedParam(saved);
  ASSERT_NE(saved, nullptr);
  EXPECT_EQ(Read(saved).password, "pw");
  char* fullName = nullptr;
  ASSERT_EQ(KeySpace_API_GetExtUserInfo("alice", "fullName", &fullName), 0);
  EXPECT_EQ(Taken(fullName), "Alice A");

  EXPECT_EQ(Orvanta_Login_GetHadLogin(), 1u);
  // The flag reads 1 after a successful login and 0 after a refused password, as
  // RefusedPasswordIsForgottenUntilTyped shows. Its name suggests the opposite.
  EXPECT_EQ(Orvanta_Login_GetNeedPassword(), 1u);
  const auto wall = std::chrono::duration_cast<std::chrono::seconds>(Clock().wallNow().time_since_epoch()).count();
  // Exact equality in seconds works because the virtual clock stands still between the login and
  // this check.
  EXPECT_EQ(Orvanta_KeySpace_API_ReadUserLastLoginTime("alice"), wall);
  EXPECT_NE(SdkLoginTime(), "<none>");
}

// The main workspace application: the MDM manager of the device, its login
// time kept in the key space instead of the SDK's configuration.
TEST_F(GatewayAuthTest, MainApplicationLogin) {
  // Cleared before the login so that the 1 checked below can only come from it, and cleared again
  // afterwards so that later tests do not start as the manager.
  MDMSDK_API_SetIsMdmManager(0);
  Param p = Input("alice", "pw");
  p.service = "home";
  p.appName = "home";
  ASSERT_EQ(Login(p), 0);
  EXPECT_EQ(g_isMdmManager.load(), 1u);
  MDMSDK_API_SetIsMdmManager(0);
  char* time = nullptr;
  EXPECT_EQ(KeySpace_API_GetLoginTime("alice", &time), 0);
  EXPECT_NE(Taken(time), "<none>");
  EXPECT_EQ(SdkLoginTime(), "<none>");
}

TEST_F(GatewayAuthTest, SameUserAgainAndAnotherUser) {
  ORVANTA_SDK_CTX_S* ctx = Orvanta_API_GetCtx();
  Orvanta_API_SetSessionUpdate_Callback(SessionUpdate);
  ctx->pfLogCallBack.store(Logging);
  ASSERT_EQ(Login(Input("alice", "pw")), 0);
  // The comparisons below are of object identity: the same pointer means the configuration was not
  // made again. Holding this reference also keeps the old address from being reused by a new
  // object.
  const auto firstRuntime = Orvanta_SDK_Config_GetRuntimeConfig();
  ASSERT_NE(SdkLoginTime(), "<none>");

  // The same user with the same password and gateway: nothing erased, the
  // login time not renewed (the removed file stays away).
  ASSERT_EQ(Orvanta_SDK_Config_DelLoginTime(), 0);
  ASSERT_EQ(Login(Input("alice", "pw")), 0);
  EXPECT_EQ(Orvanta_SDK_Config_GetRuntimeConfig(), firstRuntime);
  EXPECT_EQ(SdkLoginTime(), "<none>");

  // Another user: the configuration is made again; the session values this
  // login got and the callbacks stay; the login time is renewed.
  ASSERT_EQ(Login(Input("bob", "pw2")), 0);
  EXPECT_NE(Orvanta_SDK_Config_GetRuntimeConfig(), firstRuntime);
  const auto runtime = Orvanta_SDK_Config_CopyRuntimeConfig();
  ASSERT_TRUE(runtime);
  EXPECT_EQ(runtime->userId, "u-bob");
  EXPECT_EQ(runtime->sessionId, "s-bob");
  // The chkcert_enable of "0" set for bob at the gateway appears here as mode 2, not as 0.
  EXPECT_EQ(runtime->ulCertCheckMode, 2u);
  EXPECT_EQ(ctx->pfSessionUpdate.load(), &SessionUpdate);
  EXPECT_EQ(ctx->pfLogCallBack.load(), &Logging);
  EXPECT_EQ(BaseUser(), "bob");
  EXPECT_NE(SdkLoginTime(), "<none>");
  char* name = nullptr;
  ASSERT_EQ(Orvanta_SDK_Config_GetUserName(&name), 0);
  EXPECT_EQ(Taken(name), "bob");
}

TEST_F(GatewayAuthTest, RefusedPasswordIsForgottenUntilTyped) {
  ASSERT_EQ(Login(Input("alice", "pw")), 0);
  char* encrypted = nullptr;
  ASSERT_EQ(Orvanta_EncryptAndEncode("T", 1, &encrypted), 0);
  // The token is put in both places it is kept, the key space and the runtime configuration, so
  // that the refused login has to clear both.
  ASSERT_EQ(KeySpace_API_SaveSSOInfo("alice", encrypted), 0);
  {
    const auto runtime = Orvanta_SDK_Config_GetRuntimeConfig();
    // The live runtime configuration is changed under the context's lock. The inner block releases
    // the lock before the login below runs.
    std::lock_guard guard(Orvanta_API_GetCtx()->lock);
    runtime->ssoToken.Set(std::string(encrypted));
  }
  std::free(encrypted);

  // The password changed at the gateway: the automatic login with the
  // stored one is refused.
  ASSERT_TRUE(gw_->SetUser({"alice", "", "changed", {}}));
  EXPECT_EQ(Login(Input("alice", std::nullopt), 1), -5);
  EXPECT_EQ(Dec(Orvanta_SDK_Config_GetBaseConfig()->password.Get()), "");
  EXPECT_EQ(Orvanta_Login_GetNeedPassword(), 0u);
  EXPECT_EQ(Orvanta_Login_GetHadLogin(), 0u);
  EXPECT_FALSE(Orvanta_SDK_Config_CopyRuntimeConfig()->ssoToken.Get());
  char* token = nullptr;
  KeySpace_API_GetSSOInfo("alice", &token);
  EXPECT_EQ(Taken(token), "<none>");

  const size_t sent = LoginRequests();
  // With the stored password gone and none typed, the login ends before any request, which the
  // unchanged count shows. A typed password then works again.
  EXPECT_EQ(Login(Input("alice", std::nullopt), 1), ORVANTA_LOGIN_ERR_INCOMPLETE);
  EXPECT_EQ(LoginRequests(), sent);
  EXPECT_EQ(Login(Input("alice", "changed")), 0);
}

// Each authentication that ends leaves a usage record of its result and
// duration.
TEST_F(GatewayAuthTest, UsageRecordOfTheResult) {
  Tracker_API_SetUsageSwitch(1);
  ASSERT_EQ(Tracker_API_SetEnable(), 0);
  EXPECT_EQ(Login(Input("alice", "nope")), -5);
  reach->set(orv::platform::NotReachable);
  ASSERT_EQ(Orvanta_API_InitNetStatus(), 0);
  EXPECT_EQ(Login(Input("alice", "pw")), ORVANTA_GATEWAY_UNREACHABLE);
  // The records are read from the tracker's directory, so its pending work has to finish first.
  ASSERT_TRUE(Tracker_API_WaitIdle(20000));
  const auto records = orv::test::Records(orv::test::AllRecords(work + "/Tracker"));
  // Switched off before the records are checked, so a wrong count, which ends the test, does not
  // leave recording on for later tests.
  Tracker_API_SetUsageSwitch(0);
  ASSERT_EQ(Tracker_API_SetEnable(), 0);
  ASSERT_EQ(records.size(), 2u);
  const std::string head = R"({"action":"login","category":"sdk", "label":"duration","result":"fail","ErrorCode":)";
  // rfind with position 0 is a prefix test: it yields 0 only if the text starts with the head and
  // the code. The duration after keep-time varies and is left out of the comparison.
  EXPECT_EQ(orv::test::Between(records[0], "operation").rfind(head + "-5,\"keep-time\":", 0), 0u) << records[0];
  EXPECT_EQ(orv::test::Between(records[1], "operation").rfind(head + "-4,\"keep-time\":", 0), 0u) << records[1];
}

TEST_F(GatewayAuthTest, UnreachableNetworkEndsBeforeTheLogin) {
  const struct {
    const char* name;
    uint32_t autoLogin;  // of the base configuration
    int daysSinceLogin;  // the MDM policy allows 7
    int rc;
  } cases[] = {
      {"auto-login, offline too long", 1, 8, ORVANTA_LOGIN_ERR_OFFLINE_TOO_LONG},
      {"auto-login, within the period", 1, 6, ORVANTA_GATEWAY_UNREACHABLE},
      {"no auto-login, offline too long", 0, 8, ORVANTA_GATEWAY_UNREACHABLE},
  };
  reach->set(orv::platform::NotReachable);
  ASSERT_EQ(Orvanta_API_InitNetStatus(), 0);
  auto mdm = std::make_shared<ORVANTA_MDM_POLICY_S>();
  mdm->ulOfflineDenialTime = 7;
  orv::sdk::config::PublishMdmPolicy(mdm);
  const auto wall = std::chrono::duration_cast<std::chrono::seconds>(Clock().wallNow().time_since_epoch()).count();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto base = std::make_shared<ORVANTA_BASE_CONFIG_S>();
    base->userName = "alice";
    base->serviceType = "SDK";
    base->appName = "mail";
    base->ulAutoLogin = c.autoLogin;
    orv::sdk::config::PublishBase(base);
    // Moves the last login back by whole days of 86400 s. Six days are 518400 s, within the
    // allowed 604800 s of seven days; eight days are 691200 s and exceed them. Only the auto-login
    // case answers that excess with its own error.
    ASSERT_EQ(Orvanta_KeySpace_API_WriteUserLastLoginTime("alice", static_cast<int>(wall - c.daysSinceLogin * 86400)),
              0);
    // The login runs on this thread and nothing moves the clock, so if it reached the tunnel wait
    // it would not return. Its return shows that the network check comes first.
    Orvanta_SDK_SetTunnelInit(1);
    EXPECT_EQ(Login(Input("alice", "pw")), c.rc);
    EXPECT_EQ(Orvanta_API_GetTunnelInit(), 1u);           // left as it was
    EXPECT_EQ(Orvanta_SDK_Config_GetBaseConfig(), base);  // nothing saved
  }
  EXPECT_EQ(LoginRequests(), 0u);
}

TEST_F(GatewayAuthTest, AppVerdictAfterTheUserLogin) {
  const struct {
    const char* name;
    GatewayPageReply reply;
    int rc;
    uint32_t state;
  } cases[] = {
      {"refused", Reply(200, "{\"checked\":\"false\"}"), ORVANTA_APPAUTH_REFUSED, 1},
      {"gateway unreachable for it", Reply(500, "x"), 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Erasing and initialising again makes each case a first login, so BaseUser below can only
    // show what this case saved.
    Orvanta_SDK_Config_Erase();
    ASSERT_EQ(Orvanta_SDK_Config_Init(nullptr), 0);
    ASSERT_TRUE(gw_->SetPage("POST", kAppAuthPath, {c.reply}, true));
    // A refusal by the app page becomes the result of the whole login, although the user login
    // succeeded. A 500 from that page leaves the result at 0 and the app in state 0.
    EXPECT_EQ(Login(Input("alice", "pw")), c.rc);
    EXPECT_TRUE(rt.runtime().threads().joinAll(20s).empty());
    EXPECT_EQ(Orvanta_SDK_Config_GetAppAuthRuntime(), c.state);
    // The configuration was saved before the verdict.
    EXPECT_EQ(BaseUser(), "alice");
    EXPECT_EQ(Orvanta_Login_GetHadLogin(), 1u);
  }
}

TEST_F(GatewayAuthTest, WaitsAtMostFiveSecondsForTheFirstTunnelStatus) {
  ASSERT_EQ(Login(Input("alice", "pw")), 0);  // a configured user: no first-use work below
  EXPECT_TRUE(rt.runtime().threads().joinAll(20s).empty());
  for (const bool reported : {false, true}) {
    SCOPED_TRACE(reported ? "a status report ends the wait" : "the wait runs out");
    orv::sdk::l4vpn::ResetForTesting();
    Orvanta_SDK_SetTunnelInit(1);
    // No status has been reported yet, which is the condition for the login to wait.
    ASSERT_EQ(Orvanta_API_GetNetStatus(), 0u);
    const size_t sent = LoginRequests();
    const auto start = Clock().now();
    // The login blocks on the virtual clock, which only this thread moves, so it has to run on
    // another one.
    auto done = std::async(std::launch::async, [&] { return Login(Input("alice", "pw")); });
    // The clock may move only once the login has set its deadline. Advanced earlier, the wait
    // would begin at start + 5s and end at start + 10s, which nothing here reaches.
    ASSERT_TRUE(orv::test::Eventually([&] { return Clock().nextDeadline() == start + 5s; }));
    EXPECT_EQ(LoginRequests(), sent);
    if (reported) {
      Orvanta_L4VPN_Notify_Session_Update();
    } else {
      Clock().advanceBy(5s);
    }
    ASSERT_EQ(done.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(done.get(), 0);
    // Virtual time: a status report ends the wait with the clock unmoved, while running out takes
    // exactly the 5 s advanced above.
    EXPECT_EQ(Clock().now() - start, reported ? 0s : 5s);
    EXPECT_EQ(LoginRequests(), sent + 1);
    // Either way the login clears the flag.
    EXPECT_EQ(Orvanta_API_GetTunnelInit(), 0u);
  }
}

// A start whose tunnel creation makes no tunnel (the policy has none) sends
// no status report: a login already waiting for one goes on at once, and a
// later one does not wait at all. The virtual clock never moves here: only
// the creation's end can end the wait.
TEST_F(GatewayAuthTest, AStartCreationThatMakesNoTunnelHoldsNoLogin) {
  ASSERT_EQ(Login(Input("alice", "pw")), 0);  // a configured user: no first-use work below
  EXPECT_TRUE(rt.runtime().threads().joinAll(20s).empty());
  auto policy = std::make_shared<ORVANTA_POLICY_CFG_S>();
  policy->ulL4VpnMode = 0;  // no L4 VPN
  orv::sdk::config::PublishPolicy(policy);
  for (const bool waiting : {true, false}) {
    SCOPED_TRACE(waiting ? "the login waits when the creation gives up" : "the creation gave up before the login");
    orv::sdk::l4vpn::ResetForTesting();
    Orvanta_SDK_SetTunnelInit(1);
    ASSERT_EQ(Orvanta_API_GetNetStatus(), 0u);
    // A new capture for each round, so that the waiting message of the first round cannot satisfy
    // or spoil the check of the second.
    orv::test::LogCapture log;
    const size_t sent = LoginRequests();
    const auto start = Clock().now();
    std::future<int> done;
    if (waiting) {
      done = std::async(std::launch::async, [&] { return Login(Input("alice", "pw")); });
      ASSERT_TRUE(orv::test::Eventually([&] { return Clock().nextDeadline() == start + 5s; }));
      EXPECT_TRUE(log.Has("up to 5 s for its first status, or until it makes no tunnel"));
      Orvanta_API_CreateTunnelAsyn();
    } else {
      Orvanta_API_CreateTunnelAsyn();
      done = std::async(std::launch::async, [&] { return Login(Input("alice", "pw")); });
    }
    const bool ended = done.wait_for(20s) == std::future_status::ready;
    // Releases a login that is still waiting; otherwise done.get() would block the test for good
    // instead of letting it fail.
    if (!ended) Clock().advanceBy(5s);  // the held login goes on, to fail below
    EXPECT_TRUE(ended) << "the login was held by the wait";
    EXPECT_EQ(done.get(), 0);
    EXPECT_EQ(Clock().now(), start);
    EXPECT_EQ(LoginRequests(), sent + 1);
    EXPECT_EQ(Orvanta_API_GetTunnelInit(), 0u);
    EXPECT_TRUE(log.Has("no tunnel is being made (the policy has no tunnel)"));
    // The message must appear in the first round and be absent in the second, where the creation
    // had already given up before the login began.
    EXPECT_EQ(log.Has("waiting for tunnel callback"), waiting);
  }
}

TEST_F(GatewayAuthTest, LoginWithoutTheGateway) {
  EXPECT_EQ(Orvanta_API_LoginWithoutGatewayAuthentication(""), ORVANTA_LOGIN_ERR_PARAM);
  EXPECT_EQ(Orvanta_API_LoginWithoutGatewayAuthentication(nullptr), ORVANTA_LOGIN_ERR_PARAM);
  // Without a configuration the steady key is set for the user.
  OtherSteadyKey();
  const std::string keyBefore = fsmtest::SteadyKeyHex();
  EXPECT_EQ(Orvanta_API_LoginWithoutGatewayAuthentication("alice"), 0);
  EXPECT_NE(fsmtest::SteadyKeyHex(), keyBefore);

  auto base = std::make_shared<ORVANTA_BASE_CONFIG_S>();
  base->userName = "alice";
  orv::sdk::config::PublishBase(base);
  // With a base configuration present, the name given is compared with the configured user,
  // including case: alice passes, bob and Alice do not.
  EXPECT_EQ(Orvanta_API_LoginWithoutGatewayAuthentication("alice"), 0);
  EXPECT_EQ(Orvanta_API_LoginWithoutGatewayAuthentication("bob"), ORVANTA_ERR_NO_CTX);
  EXPECT_EQ(Orvanta_API_LoginWithoutGatewayAuthentication("Alice"), ORVANTA_ERR_NO_CTX);
}

// No key seed anywhere (fresh keychain, no vendor identifier): nothing of
// the user could be kept, which both entries answer as the store's
// missing key; the online login then saves nothing.
TEST_F(GatewayAuthTest, NoKeySeedAnswersKeyNotAvailable) {
  // Declared before fresh and so destroyed after it: the directory outlives the keychain kept in
  // it.
  orv::test::TempDir other;
  auto fresh = orv::test::InstallAppKeySpace(other.file("keychain"));
  orv::deviceid::setKeychain(fresh.get());
  orv::platform::Device::setVendorIdOverride(std::string());
  EXPECT_EQ(Orvanta_API_LoginWithoutGatewayAuthentication("alice"), FSM_ERR_NO_KEY);
  EXPECT_EQ(Login(Input("alice", "pw")), FSM_ERR_NO_KEY);
  // The one request shows that the gateway was asked before the missing key ended the login.
  EXPECT_EQ(LoginRequests(), 1u);
  EXPECT_FALSE(BaseUser());
  // The override and both keychain pointers are put back before fresh goes out of scope, since
  // they would otherwise point to a destroyed keychain. InstallAppKeySpace also changes the key
  // space's keychain, hence the second call below.
  orv::platform::Device::setVendorIdOverride(std::nullopt);
  orv::deviceid::setKeychain(kc.get());
  orv::keyspace::setKeychain(kc.get());
}

TEST_F(GatewayAuthTest, ResultsOfTheLastLoginAndTheRepeatedLogin) {
  char* text = nullptr;
  // Before the first login the two getters differ: the mail address answers an error, while the
  // whole result answers 0 with a null list.
  EXPECT_EQ(Orvanta_API_GetEmailAddress(&text), ORVANTA_LOGIN_ERR_MEMORY);
  EXPECT_EQ(Orvanta_API_GetEmailAddress(nullptr), ORVANTA_LOGIN_ERR_PARAM);
  TOOLS_HASH_S* list = nullptr;
  EXPECT_EQ(Orvanta_API_GetGatewayAuthenticationResult(&list), 0);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(Orvanta_API_RedoGatewayAuthentication(), ORVANTA_LOGIN_ERR_NO_GATEWAY);

  ASSERT_EQ(Login(Input("alice", "pw")), 0);
  ASSERT_EQ(Orvanta_API_GetEmailAddress(&text), 0);
  EXPECT_EQ(Taken(text), "alice@corp.test");
  // Taken has freed the string. Clearing the pointer keeps a getter that leaves its output
  // untouched from causing a second free.
  text = nullptr;
  ASSERT_EQ(Orvanta_API_GetServiceTicket(&text), 0);
  EXPECT_EQ(Taken(text), "<none>");
  ASSERT_EQ(Orvanta_API_GetGatewayAuthenticationResult(&list), 0);
  ASSERT_NE(list, nullptr);
  // The length of 30 counts the 29 characters of the key and its terminating zero.
  EXPECT_EQ(Tools_API_Hash_IsExist(list, "GatewayAuthenticationResponse", 30), 1);
  // The list handed out belongs to the caller. Freeing it leaves the SDK's own result intact, as
  // the mail address is read again below.
  Tools_API_Hash_Free(list);

  // Clears the flag of a finished login but neither the result list nor the saved parameters,
  // which the repeated login below needs.
  Orvanta_API_ResetGatewayAuthenticationResult();
  EXPECT_EQ(Orvanta_Login_GetHadLogin(), 0u);
  text = nullptr;
  ASSERT_EQ(Orvanta_API_GetEmailAddress(&text), 0);  // the list stays
  EXPECT_EQ(Taken(text), "alice@corp.test");

  // The saved parameters log in again.
  const size_t sent = LoginRequests();
  EXPECT_EQ(Orvanta_API_RedoGatewayAuthentication(), 0);
  EXPECT_EQ(LoginRequests(), sent + 1);
  EXPECT_EQ(Orvanta_Login_GetHadLogin(), 1u);
}

TEST_F(GatewayAuthTest, UnifiedAccountLogout) {
  const auto account = [] {
    char* value = nullptr;
    KeySpace_API_GetPubAccount(&value);
    return Taken(value);
  };
  // Counts requests of every kind, so the local logout is shown to send nothing at all.
  const size_t logouts0 = gw_->PageRequests().size();
  // Locally only.
  ASSERT_EQ(KeySpace_API_WriteGroupItem("pubAccount", "pAccount", "alice", nullptr), 0);
  EXPECT_EQ(Orvanta_Logout_Unified_Account(0), 0);
  EXPECT_EQ(account(), "<none>");
  EXPECT_EQ(gw_->PageRequests().size(), logouts0);

  ASSERT_EQ(Login(Input("alice", "pw")), 0);
  // The local logout above deleted the account, so it is written again for the logout at the
  // gateway.
  ASSERT_EQ(KeySpace_API_WriteGroupItem("pubAccount", "pAccount", "alice", nullptr), 0);
  // The gateway's refusal keeps the account.
  ASSERT_TRUE(gw_->SetPage("GET", "/mavlenlogOut.html", {Reply(500, "x")}));
  // The 500 from the logout page is answered as an unreachable gateway. The account is deleted
  // only after the gateway's logout succeeded, so the logout can be tried again.
  EXPECT_EQ(Orvanta_Logout_Unified_Account(1), ORVANTA_GATEWAY_UNREACHABLE);
  EXPECT_EQ(account(), "alice");
  // Logged out at the gateway, then deleted.
  gw_->ClearPages();
  ASSERT_TRUE(gw_->SetPage("GET", "/mavlenlogOut.html", {}));
  EXPECT_EQ(Orvanta_Logout_Unified_Account(1), 0);
  EXPECT_EQ(account(), "<none>");
  EXPECT_EQ(gw_->WaitPageRequests(1, 10s, "GET", "/mavlenlogOut.html").size(), 1u);
}

}  // namespace
}  // namespace orv::logintest
