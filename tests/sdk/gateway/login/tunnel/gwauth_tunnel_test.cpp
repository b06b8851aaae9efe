// The gateway authentication against a real tunnel (the tunnel library and
// the test gateway in a private network namespace): a login whose user,
// app name or gateway side changed, or whose password the gateway refuses,
// takes the tunnel down; the same settings leave it up. Needs root; in CI a
// missing environment fails the test.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "platform/reachability.h"
#include "platform/runtime.h"
#include "platform/testing/scoped_runtime.h"
#include "platform/threads.h"
#include "sdk/config/config.h"
#include "sdk/context/sdk_ctx.h"
#include "sdk/gateway/http/http_client.h"
#include "sdk/gateway/login/gateway_login.h"
#include "sdk/gateway/login/login_gwauth.h"
#include "sdk/gateway/login/login_param.h"
#include "sdk/gateway/netstatus/netstatus.h"
#include "sdk/gateway/tunnel/l4vpn.h"
#include "sdk/watchlog/watchlog.h"
#include "security/deviceid/device_id.h"
#include "support/keyspace_env.h"
#include "support/store_env.h"
#include "support/tunnel_env.h"

namespace {

using namespace std::chrono_literals;
// Login input whose texts live in the object (the call changes no text of
// an input without a suffix).
struct Param {
  // The defaults make a login that succeeds for alice, so a test changes only the field it is
  // about.
  std::string appName = "mail", internet = "127.0.0.1", intranet, user = "alice", password = "secret";
  uint32_t internetPort = 0, intranetPort = 0;

  // Builds the C structures on the stack around pointers into this object's strings. They stay
  // valid because the call is synchronous and the object outlives it; data() gives the writable,
  // terminated text the interface takes.
  int Login() {
    // An empty intranet is passed as a null address, not as an empty text.
    ORVANTA_GATEWAY_INFO_S gateway{internet.data(), internetPort, intranet.empty() ? nullptr : intranet.data(),
                                   intranetPort};
    ORVANTA_USER_INFO_S userInfo{};
    userInfo.pcUserName = user.data();
    userInfo.pcPassword = password.data();
    ORVANTA_LOGIN_PARAM_S input{};
    input.pcServiceType = service.data();
    input.pcUserType = userType.data();
    input.pcAppName = appName.data();
    input.pstGatewayInfo = &gateway;
    input.pstUserInfo = &userInfo;
    input.ulConnectType = ORVANTA_LOGIN_UNSET;
    input.ulTokenEnable = 1;
    return Orvanta_API_DoGatewayAuthentication_Sync(0, &input);
  }

 private:
  std::string service = "SDK", userType = "0";
};

// Registered during static initialisation, so before the tests run. GoogleTest owns the
// environment and deletes it, hence no delete here.
auto* const g_env =
    static_cast<orv::test::PrivateTunnelEnv*>(::testing::AddGlobalTestEnvironment(new orv::test::PrivateTunnelEnv));

int State() { return orv::test::TunnelState(); }

class GatewayAuthTunnelTest : public orv::test::PrivateTunnelTest {
 protected:
  GatewayAuthTunnelTest() : PrivateTunnelTest(g_env) {}
  // Builds the SDK from the outside in: device surroundings and gateway users first, then context,
  // configuration, HTTP client and tracker. TearDown takes those four down in the reverse order.
  void SetUp() override {
    PrivateTunnelTest::SetUp();
    // A skip or failure in the base SetUp only returns from that function, so this one has to stop
    // by itself.
    if (!Ready()) return;
    // Gives each test of the process its own working directory: gwauthtun0, then gwauthtun1.
    static int counter = 0;
    fsmtest::WorkPath();
    std::filesystem::create_directories(rt_.root() + "/bundle");
    // The stream is a temporary: the file is flushed and closed at the end of this statement,
    // before later steps can read it.
    std::ofstream(rt_.root() + "/bundle/Info.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>CFBundleIdentifier</key><string>a.b.app</string></dict></plist>\n";
    // The fixture owns the keychain and hands out a raw pointer, which TearDown takes back before
    // kc_ is destroyed.
    kc_ = orv::test::InstallAppKeySpace(dir_.file("keychain"));
    orv::deviceid::setKeychain(kc_.get());
    // The registration of the test tunnel is alice's too.
    ASSERT_TRUE(gateway()->SetUser({"alice", "", "secret", {}}));
    // The second account, so that the change to another user is a login the gateway accepts.
    ASSERT_TRUE(gateway()->SetUser({"bob", "", "pw2", {}}));
    orv::sdk::netstatus::ResetForTesting();
    reach_ = std::make_shared<orv::platform::ScriptedReachability>(orv::platform::ReachableViaWiFi,
                                                                   orv::platform::WifiNetwork{"office", "b1"});
    orv::platform::Runtime::current().setReachabilitySource(reach_);
    ASSERT_EQ(Orvanta_API_InitNetStatus(), 0);
    const std::string work = fsmtest::FreshDir("gwauthtun" + std::to_string(counter++));
    ASSERT_EQ(Orvanta_SDK_Config_SetPath(work.c_str()), 0);
    ASSERT_TRUE(orv::sdk::CreateCtx());
    ASSERT_EQ(Orvanta_SDK_Config_Init(nullptr), 0);
    ASSERT_EQ(Orvanta_HttpClient_API_Init(), 0);
    ASSERT_EQ(Tracker_API_InitEnv(), 0);
  }
  // GoogleTest runs this even when SetUp failed or skipped; with an environment error it leaves
  // before touching the gateway.
  void TearDown() override {
    if (!g_env->error().empty()) return;
    // Workers have to end first, since the steps below remove the context and configuration. As an
    // EXPECT it lets the cleanup go on after a failure.
    EXPECT_TRUE(rt_.runtime().threads().joinAll(20s).empty());
    Tracker_API_Stop();
    orv::test::EndTunnel();
    Orvanta_HttpClient_API_Fini();
    Orvanta_SDK_Config_Uninit();
    orv::sdk::DestroyCtx();
    orv::sdk::netstatus::ResetForTesting();
    orv::sdk::l4vpn::ResetForTesting();
    Orvanta_Login_FreeGatewayAuthenticationResult();
    Orvanta_Login_CleanLoginFlag();
    orv::deviceid::setKeychain(nullptr);
    orv::test::RemoveAppKeySpace();
    gateway()->RemoveUser("alice");
    gateway()->RemoveUser("bob");
  }

  Param Input() const {
    Param p;
    p.internetPort = gateway()->port();
    return p;
  }

  // Declared first and so destroyed last, after the keychain and the reachability source.
  orv::platform::testing::ScopedRuntime rt_{false};
  orv::test::TempDir dir_;
  std::unique_ptr<orv::platform::Keychain> kc_;
  std::shared_ptr<orv::platform::ScriptedReachability> reach_;
};

TEST_F(GatewayAuthTunnelTest, ChangedSettingsOrARefusedPasswordTakeTheTunnelDown) {
  // Sets the access type to 2 under the context's lock, as other SDK threads may share the
  // configuration.
  const auto outside = [] {
    const auto runtime = Orvanta_SDK_Config_GetRuntimeConfig();
    std::lock_guard guard(Orvanta_API_GetCtx()->lock);
    runtime->ulNetAccessType = 2;
  };
  const struct {
    const char* name;
    std::function<void(Param&)> change;
    // What the second login returns, and below it whether the tunnel must go offline. The two are
    // independent: a refusal (-5) takes it down, but so does an accepted login as bob.
    int rc;
    bool down;
  } cases[] = {
      {"same settings", [](Param&) {}, 0, false},
      {"only the app name changed", [](Param& p) { p.appName = "calendar"; }, 0, true},
      {"another user",
       [](Param& p) {
         p.user = "bob";
         p.password = "pw2";
       },
       0, true},
      {"password refused", [](Param& p) { p.password = "nope"; }, -5, true},
      {"internet address changed while outside",
       [&](Param& p) {
         // Has to run between the two logins, which is why it is part of the change and not of the
         // set-up.
         outside();
         p.internet = "localhost";
       },
       0, true},
      {"intranet address changed while outside",
       [&](Param& p) {
         // The counterpart of the case above: with access type 2 a new intranet address leaves the
         // tunnel up.
         outside();
         p.intranet = "10.9.9.9";
         p.intranetPort = 443;
       },
       0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each round logs in with the defaults again, so that the comparison starts from alice's
    // settings and not from the previous case's.
    ASSERT_EQ(Input().Login(), 0);  // alice's settings saved
    ASSERT_EQ(orv::test::OpenTunnel(gateway()->port(), "dev-auth", "app.auth"), "");
    Param p = Input();
    c.change(p);
    EXPECT_EQ(p.Login(), c.rc);
    if (c.down) {
      // The tunnel may go offline after the login has returned, so the state is polled.
      EXPECT_TRUE(orv::test::Eventually([] { return State() == CMTM_STATE_OFFLINE; }, 30s));
    } else {
      EXPECT_EQ(State(), CMTM_STATE_ONLINE);
    }
    ASSERT_TRUE(orv::test::EndTunnel());
  }
}

}  // namespace
