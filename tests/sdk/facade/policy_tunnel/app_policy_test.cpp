// The application's policy fetch against the test gateway's pages and the
// real tunnel library in a private network namespace: the saved and parsed
// reply, the tunnel created, left or destroyed by policy and wish, the
// client-certificate conditions of the creation, the pending application
// authentication, the MDM access policy and its thread. Needs root; in CI a
// missing environment fails the tests.
#include "sdk/gateway/login/login_apppolicy.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/keychain.h"
#include "platform/main_queue.h"
#include "platform/reachability.h"
#include "platform/runtime.h"
#include "platform/testing/scoped_runtime.h"
#include "platform/threads.h"
#include "sdk/config/config.h"
#include "sdk/context/sdk_ctx.h"
#include "sdk/facade/login_agent.h"
#include "sdk/facade/sdk_context.h"
#include "sdk/gateway/http/http_client.h"
#include "sdk/gateway/login/gateway_requests.h"
#include "sdk/gateway/netstatus/netstatus.h"
#include "sdk/gateway/tunnel/l4vpn.h"
#include "sdk/mdm/mdm_check.h"
#include "sdk/mdm/sdk_mdm.h"
#include "sdk/start/env_priv.h"
#include "sdk/start/sdk_env.h"
#include "security/crypt/app_crypt.h"
#include "security/deviceid/device_id.h"
#include "security/engines/engines.h"
#include "security/keyspace/keyspace.h"
#include "security/keyspace/keyspace_hooks.h"
#include "support/gateway.h"
#include "support/process.h"
#include "support/store_env.h"
#include "support/tunnel_env.h"
#include "support/wait.h"

namespace {

using namespace std::chrono_literals;
using orv::test::GatewayPageReply;
using orv::test::GatewayPageRequest;

// Registered during static initialisation, before the tests run; googletest owns the environment
// and deletes it. The cast keeps the derived type, because AddGlobalTestEnvironment returns only
// the base pointer.
auto* const g_env = static_cast<orv::test::PrivateTunnelEnv*>(
    ::testing::AddGlobalTestEnvironment(new orv::test::PrivateTunnelEnv));

// The same strings set a page and count its requests, and Requests compares paths exactly, so a
// changed path has to be changed here rather than in a test.
constexpr const char* kPolicyPage = "/getgatewaypolicy.html";
constexpr const char* kMdmPage = "/ioscmd.html";
constexpr const char* kAppAuthPage = "/mdm/0/0/Mdm/checkAppPublicKey.html";
constexpr const char* kCertPage = "/chkcert.html";
constexpr int kRegisterRequest = 1;
constexpr int kOffline = 0;
constexpr int kOnline = 1;

using TextPtr = std::unique_ptr<char, decltype(&std::free)>;

// delayMs holds the answer back at the gateway, which gives a test time to change state while the
// fetch is waiting; 800 is used for that below.
GatewayPageReply Reply(std::string body, int delayMs = 0) {
  GatewayPageReply r;
  r.body = std::move(body);
  r.delay_ms = delayMs;
  return r;
}

// A policy document with the tunnel mode (2: the L4 VPN) and MDM switch.
std::string Policy(uint32_t tunnelMode, uint32_t mdm) {
  // Policy(2, 1) gives an intranet_connectway_flag of 2 and an mdm of 1. The flowreduce value is
  // fixed, so cases differ only in the two arguments.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><policy><webapp><intranet_connectway_flag>" +
         std::to_string(tunnelMode) + "</intranet_connectway_flag><mdm>" + std::to_string(mdm) +
         "</mdm><flowreduce>3</flowreduce></webapp></policy>";
}

// Returns a new strdup copy on each call, so the receiver can free it. The identifier is the one
// in the bundle's Info.plist and the keychain configuration; change all three together.
char* AppIdHook() { return strdup("a.b.app"); }
char* EngineGroup() { return strdup("SEED1.a.b.signing"); }

int State() { return orv::test::TunnelState(); }

// Gives each test a fresh SDK context, configuration directory, keychain and scripted network, all
// pointed at the one gateway of the environment. The context is assembled by hand, so a test can
// change single runtime fields before it fetches.
class AppPolicyTest : public orv::test::PrivateTunnelTest {
 protected:
  AppPolicyTest() : PrivateTunnelTest(g_env) {}

  // An ASSERT that fails here skips the test body, but googletest still runs TearDown, which
  // therefore has to cope with a setup that stopped halfway.
  void SetUp() override {
    PrivateTunnelTest::SetUp();
    if (!Ready()) return;
    // The context is made here, not by the start: the up-calls (the MDM
    // check after the policy) are filled as the start fills them.
    orv::sdk::env::FillUpCalls();
    gw_ = g_env->gateway();
    // Tests that set no page afterwards still get the gateway's own replies, such as its policy
    // fixture and an MDM policy with an offline denial time of 7.
    ASSERT_TRUE(gw_->ClearPages(true));
    std::filesystem::create_directories(rt_.root() + "/bundle");
    std::ofstream(rt_.root() + "/bundle/Info.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>CFBundleIdentifier</key><string>a.b.app</string></dict></plist>\n";
    fsmtest::WorkPath();
    kc_ = std::make_unique<orv::platform::Keychain>(orv::platform::KeychainConfig{
        {"SEED1", "a.b.app", {"SEED1.a.b.orvanta.keyspace"}}, dir_.file("keychain")});
    // Both modules receive a raw pointer to a keychain this fixture owns, so TearDown has to set
    // them back to null before kc_ is destroyed.
    orv::keyspace::setKeychain(kc_.get());
    orv::deviceid::setKeychain(kc_.get());
    KeySpace_Hooks hooks{};
    hooks.getAppId = AppIdHook;
    KeySpace_SetHooks(&hooks);
    // Network status and tunnel keep state for the whole process, so what an earlier test left is
    // dropped before the scripted Wi-Fi source is installed and the status initialised.
    orv::sdk::netstatus::ResetForTesting();
    orv::sdk::l4vpn::ResetForTesting();
    reach_ = std::make_shared<orv::platform::ScriptedReachability>(orv::platform::ReachableViaWiFi,
                                                                   orv::platform::WifiNetwork{"office", "b1"});
    orv::platform::Runtime::current().setReachabilitySource(reach_);
    ASSERT_EQ(Orvanta_API_InitNetStatus(), 0);
    // Numbers the directories apppolicy0, apppolicy1 and so on within the process. Tests that
    // expect a reply to be absent depend on not seeing files saved by an earlier test.
    static int counter = 0;
    ASSERT_EQ(Orvanta_SDK_Config_SetPath(fsmtest::FreshDir("apppolicy" + std::to_string(counter++)).c_str()), 0);
    ASSERT_TRUE(orv::sdk::CreateCtx());
    ASSERT_EQ(Orvanta_SDK_Config_Init("alice"), 0);

    // Login address and tunnel address name the same local port, so page requests and tunnel
    // registrations reach one gateway and can be counted there.
    auto gateway = std::make_shared<ORVANTA_GATEWAY_CONFIG_S>();
    gateway->internetAddress = "127.0.0.1";
    gateway->ulInternetPort = gw_->port();
    gateway->internetTunnelAddress = "127.0.0.1";
    gateway->ulInternetTunnelPort = gw_->port();
    orv::sdk::config::PublishGateway(gateway);
    SetBase("SDK");
    // Stands in for what a login would have left. The user id 7 and session s1 return in the path
    // of the self-update page, so that test depends on these values.
    auto runtime = std::make_shared<ORVANTA_RUNTIME_CONFIG_S>();
    runtime->userId = "7";
    runtime->sessionId = "s1";
    runtime->uuid = "U-1";
    runtime->outerDomain = runtime->outerAddress = runtime->detectedAddress = "127.0.0.1";
    runtime->ulOuterPort = runtime->ulCurrentPort = gw_->port();
    runtime->ulNetAccessType = 2;
    {
      ORVANTA_SDK_CTX_S* ctx = Orvanta_API_GetCtx();
      // The guard covers just the exchange of the pointer and is released before the HTTP client
      // is initialised. EditRuntime takes the same lock.
      std::lock_guard guard(ctx->lock);
      ctx->pstRuntimeConfig = runtime;
    }
    ASSERT_EQ(Orvanta_HttpClient_API_Init(), 0);
  }

  // Stops whatever can still run before it releases what that work uses: policy threads, tunnel,
  // workers and reports first, then the HTTP client, the configuration and the context.
  void TearDown() override {
    // Without a usable environment SetUp returned before it built anything, so there is nothing to
    // take down.
    if (!g_env->error().empty()) return;
    EXPECT_TRUE(Orvanta_Login_StopAppMdmPolicyThreads(30s));
    Orvanta_L4VPN_DestroyTunnel();
    EXPECT_TRUE(orv::test::EndTunnel());
    // Asking for the destroy is not enough: tunnel workers may still be finishing, and they have
    // to be gone before the context and the tunnel state are reset below.
    EXPECT_TRUE(orv::sdk::l4vpn::WaitWorkersForTesting(20));
    orv::sdk::netstatus::StopTunnelReports();
    // An empty result means that no runtime thread outlived the 20 seconds; a remaining one would
    // run into the teardown of the client and context that follows.
    EXPECT_TRUE(rt_.runtime().threads().joinAll(20s).empty());
    // The MDM check's screen hooks observe the runtime's notifications.
    orv::sdk::SDKMdm::resetForTesting();
    Orvanta_HttpClient_API_Fini();
    Orvanta_SDK_Config_Uninit();
    orv::sdk::DestroyCtx();
    orv::sdk::l4vpn::ResetForTesting();
    orv::sdk::netstatus::ResetForTesting();
    orv::keyspace::setKeychain(nullptr);
    orv::deviceid::setKeychain(nullptr);
    KeySpace_SetHooks(nullptr);
  }

  // Publishes a whole new base configuration instead of editing the current one, so a test can
  // switch the service type between cases. The ASSERT leaves just this helper, which is why a
  // looping caller wraps it in ASSERT_NO_FATAL_FAILURE.
  static void SetBase(const char* serviceType) {
    char* password = nullptr;
    // The configuration holds the password in its encrypted and encoded form, so it is converted
    // first; 6 is the length of "secret". The result is a C allocation, freed once copied into the
    // string.
    ASSERT_EQ(Orvanta_EncryptAndEncode("secret", 6, &password), 0);
    auto base = std::make_shared<ORVANTA_BASE_CONFIG_S>();
    base->userName = "alice";
    base->appName = "app.pol";
    base->serviceType = serviceType;
    base->ulUseSecureTransfer = 1;
    base->password.Set(std::string(password));
    std::free(password);
    orv::sdk::config::PublishBase(base);
  }
  // Changes the published runtime configuration in place. fn runs with the context's lock held, so
  // it should assign fields and not call back into the SDK.
  template <typename Fn>
  static void EditRuntime(Fn fn) {
    ORVANTA_SDK_CTX_S* ctx = Orvanta_API_GetCtx();
    std::lock_guard guard(ctx->lock);
    fn(*ctx->pstRuntimeConfig);
  }
  void Page(const char* method, const std::string& path, std::vector<GatewayPageReply> replies) {
    ASSERT_TRUE(gw_->SetPage(method, path, replies));
  }
  // Counts by path whatever the method. ClearPages also empties the record, so after it the count
  // belongs to the current case.
  size_t Requests(const std::string& path) {
    size_t n = 0;
    for (const GatewayPageRequest& r : gw_->PageRequests()) n += r.path == path ? 1 : 0;
    return n;
  }
  uint64_t Registrations() {
    const auto counters = gw_->Counters();
    // Unreadable counters give the largest uint64_t, which cannot be taken for a real count. A
    // missing key means that no registration has arrived yet and counts as 0.
    if (!counters) return ~0ull;
    const auto it = counters->control_received.find(kRegisterRequest);
    return it == counters->control_received.end() ? 0 : it->second;
  }
  // The tunnel in the state a case starts from: offline, or online through
  // a registration of the test's own.
  void StartTunnel(int state) {
    // Even a case that starts online first goes fully offline, so it begins with a registration of
    // its own and not with a tunnel left by the case before.
    Orvanta_L4VPN_DestroyTunnel();
    ASSERT_TRUE(orv::test::EndTunnel());
    ASSERT_TRUE(orv::test::Eventually([] { return State() == kOffline; }, 20s));
    if (state == kOnline) {
      // OpenTunnel answers with an error text; the empty string means success, and a failure shows
      // its reason in the test output.
      ASSERT_EQ(orv::test::OpenTunnel(gw_->port(), "dev-pol", "app.pol"), "");
    }
  }
  static std::string StoredReply(const char* name) {
    std::string out;
    // The marker tells a reply that was not saved from one saved empty, and it lets tests compare
    // both outcomes as plain strings.
    if (!fsmtest::StoreRead(std::string(Orvanta_SDK_Config_GetConfigRoot()) + "/" + name, &out)) return "<absent>";
    return out;
  }
  // The user's client certificate: the gateway's client certificate and key.
  void StoreClientCert() {
    const std::string cert = orv::test::ReadText(gw_->client_cert_path());
    const std::string key = orv::test::ReadText(gw_->client_key_path());
    // The structure points into the two local strings, so they have to live until the save
    // returns. The const_casts are needed because its fields are plain char pointers; the lengths
    // leave out the terminating zero.
    KeySpace_CertInfo info{};
    info.pcCert = const_cast<char*>(cert.c_str());
    info.ulCertLen = static_cast<uint32_t>(cert.size());
    info.pcPriv = const_cast<char*>(key.c_str());
    info.ulPrivLen = static_cast<uint32_t>(key.size());
    info.usCertType = 1;
    info.usPrivType = 1;
    // Stored under the user name the configuration was initialised with; the certificate test
    // deletes it under the same name.
    ASSERT_EQ(KeySpace_API_SaveClientCert("alice", &info), 0);
  }

  // Members are destroyed in reverse order, so the keychain goes before the directory that holds
  // its file, and the runtime goes last.
  orv::platform::testing::ScopedRuntime rt_{false};
  orv::test::TempDir dir_;
  std::unique_ptr<orv::platform::Keychain> kc_;
  std::shared_ptr<orv::platform::ScriptedReachability> reach_;
  // Borrowed from the environment, not owned; null until SetUp has found the environment ready.
  orv::test::Gateway* gw_ = nullptr;
};

// What a fetch did to the tunnel.
enum class Tunnel { kCreated, kLeft, kDestroyed, kStaysOffline };

// The switch has no default, so a compiler can warn when a new outcome lacks a name; the last
// return serves values outside the enumeration.
const char* Name(Tunnel t) {
  switch (t) {
    case Tunnel::kCreated: return "created";
    case Tunnel::kLeft: return "left";
    case Tunnel::kDestroyed: return "destroyed";
    case Tunnel::kStaysOffline: return "stays offline";
  }
  return "?";
}

// Adds the judgement of a fetch by its effect on the tunnel. State alone cannot tell a tunnel left
// alone from one rebuilt, so registrations are compared as well.
class AppPolicyTunnelTest : public AppPolicyTest {
 protected:
  // Runs one fetch from the tunnel state `before` and checks the outcome.
  void Fetch(uint32_t wish, int before, Tunnel expected, int expectedRc = 0) {
    ASSERT_NO_FATAL_FAILURE(StartTunnel(before));
    // Read after StartTunnel, because an online start registers too and would otherwise be counted
    // as the fetch's own registration.
    const uint64_t registered = Registrations();
    char* policy = nullptr;
    EXPECT_EQ(Orvanta_API_GetAppPolicy_Sync(wish, &policy), expectedRc);
    // Takes ownership before the checks, so the text is freed on any path; a null policy is fine,
    // since unique_ptr skips the deleter for it.
    const TextPtr owned(policy, &std::free);
    switch (expected) {
      case Tunnel::kCreated:
        // The fetch may return before the tunnel is up, so the state is polled and the
        // registration is counted only once the tunnel is online.
        EXPECT_TRUE(orv::test::Eventually([] { return State() == kOnline; }, 30s));
        // Exactly one more: from 3 the count must be 4, so a tunnel that was created twice fails
        // here.
        EXPECT_EQ(Registrations(), registered + 1);
        EXPECT_EQ(Orvanta_L4VPN_HasKeptRecord(), 1);
        break;
      case Tunnel::kLeft:
        EXPECT_EQ(State(), kOnline);
        // An unchanged count shows that the running tunnel was kept and not quickly replaced by a
        // new one.
        EXPECT_EQ(Registrations(), registered);
        break;
      case Tunnel::kDestroyed:
        EXPECT_TRUE(orv::test::Eventually([] { return State() == kOffline; }, 20s));
        break;
      case Tunnel::kStaysOffline:
        EXPECT_EQ(State(), kOffline);
        EXPECT_EQ(Registrations(), registered);
        break;
    }
  }
};

// Only mode 2 together with a wish of 1 gives or keeps a tunnel. Mode 1 takes a running one down
// even when the app wishes for it, as does a wish of 0 under mode 2.
TEST_F(AppPolicyTunnelTest, PolicyAndWishDecideTheTunnel) {
  const struct {
    uint32_t tunnelMode;  // 2: the L4 VPN applies
    uint32_t wish;
    int before;
    Tunnel expected;
  } cases[] = {
      {2, 1, kOffline, Tunnel::kCreated},
      {2, 1, kOnline, Tunnel::kLeft},
      {2, 0, kOnline, Tunnel::kDestroyed},
      {2, 0, kOffline, Tunnel::kStaysOffline},
      {1, 1, kOnline, Tunnel::kDestroyed},
      {1, 1, kOffline, Tunnel::kStaysOffline},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.tunnelMode) + " wish " + std::to_string(c.wish) + " from " +
                 (c.before == kOnline ? "online: " : "offline: ") + Name(c.expected));
    ASSERT_NO_FATAL_FAILURE(Page("GET", kPolicyPage, {Reply(Policy(c.tunnelMode, 0))}));
    ASSERT_NO_FATAL_FAILURE(Fetch(c.wish, c.before, c.expected));
    EXPECT_EQ(Orvanta_SDK_Config_GetPolicy()->ulL4VpnMode, c.tunnelMode);
  }
}

// The login facade's automatic login: the delegate hears 0 on main, and the
// policy fetch that follows creates the tunnel the policy asks for.
TEST_F(AppPolicyTunnelTest, AsynchronousLoginBringsTheTunnelUp) {
  // The results need no lock: the callback arrives on the main thread, and the test body reads
  // them from that same thread.
  class Delegate : public orv::sdk::SDKObject, public orv::sdk::LoginDelegate {
   public:
    void receiveGatewayAuthenticationResult(int32_t result) override {
      results.push_back(result);
      onMain = orv::platform::MainQueue::shared().isMainThread();
    }
    std::vector<int32_t> results;  // main only
    bool onMain = false;
  };
  // The gateway's user carries the same user id and session as the runtime configuration made in
  // SetUp.
  ASSERT_TRUE(gw_->SetUser({"alice", "", "secret", {{"userid", "7"}, {"sessionid", "s1"}}}));
  ASSERT_NO_FATAL_FAILURE(Page("GET", kPolicyPage, {Reply(Policy(2, 0))}));
  ASSERT_NO_FATAL_FAILURE(StartTunnel(kOffline));
  const uint64_t registered = Registrations();
  auto request = orv::sdk::LoginParam::init();
  request->userInfo = orv::sdk::OrvantaUserInfo::initWithDomain(std::nullopt, "alice", "secret");
  request->internetAddress = "127.0.0.1:" + std::to_string(gw_->port());
  request->appName = "app.pol";
  request->loginBackgroud = true;
  auto delegate = std::make_shared<Delegate>();
  orv::sdk::SDKContext::getInstance()->setUseGestrueLock(false);
  orv::sdk::LoginAgent::getInstance()->loginAsync(request, delegate);
  // Runs the main queue while it waits. A plain sleep here would block the thread that has to
  // deliver the callback.
  ASSERT_TRUE(rt_.main().runUntil([&] { return !delegate->results.empty(); }, 30s));
  EXPECT_EQ(delegate->results, std::vector<int32_t>{0});
  EXPECT_TRUE(delegate->onMain);
  EXPECT_TRUE(orv::test::Eventually([] { return State() == kOnline; }, 30s));
  EXPECT_EQ(Registrations(), registered + 1);
  EXPECT_EQ(Orvanta_API_GetAppPolicy_Sync(0, nullptr), -1007);  // the fetch has ended
  // The login agent and the SDK context are shared instances, so they are reset for the tests that
  // follow in this process.
  orv::sdk::LoginAgent::getInstance()->resetForTesting();
  orv::sdk::SDKContext::releaseInstance();
}

// Both cases pass a wish of 0, which would destroy or prevent a tunnel under a fetched policy.
// Here the first still creates one and the second leaves it online.
TEST_F(AppPolicyTunnelTest, WithoutMdmServerNoPolicyIsFetched) {
  const struct {
    const char* name;
    uint32_t certMode;
    int before;
    Tunnel expected;
    int rc;
  } cases[] = {
      {"offline: created whatever the wish", 0, kOffline, Tunnel::kCreated, 0},
      // Checking on without any certificate: the check's answer is the result.
      {"online: the certificate check's result", 1, kOnline, Tunnel::kLeft, ORVANTA_GATEWAY_NO_CLIENT_CERT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(gw_->ClearPages());
    // Has to come before the fetch, which takes both the missing server and the certificate mode
    // from the runtime configuration.
    EditRuntime([&](ORVANTA_RUNTIME_CONFIG_S& r) {
      r.ulMdmServerAbsent = 1;
      r.ulCertCheckMode = c.certMode;
    });
    ASSERT_NO_FATAL_FAILURE(Fetch(0, c.before, c.expected, c.rc));
    EXPECT_EQ(Requests(kPolicyPage), 0u);
    EXPECT_EQ(StoredReply("PolicyResponse"), "<absent>");
  }
}

// After the policy, the SDK's MDM check runs when the app lets it: a stored
// violation that forbids login takes the tunnel down.
TEST_F(AppPolicyTunnelTest, MdmCheckFollowsThePolicy) {
  // Stored once for both passes, so the switch set in the loop is the only difference between
  // them: off, the tunnel survives the violation; on, it goes down.
  ASSERT_EQ(Orvanta_API_SetMdmViolationResult(SDKMDM_VIOLATION_ROOT, SDKMDM_ACTION_FORBID_LOGIN), 0);
  for (const uint32_t enabled : {0u, 1u}) {
    SCOPED_TRACE(enabled);
    MDMSDK_API_SetEnableMdmCheckStatus(enabled);
    ASSERT_NO_FATAL_FAILURE(Page("GET", kPolicyPage, {Reply(Policy(2, 1))}));
    ASSERT_NO_FATAL_FAILURE(StartTunnel(kOnline));
    char* policy = nullptr;
    EXPECT_EQ(Orvanta_API_GetAppPolicy_Sync(1, &policy), 0);
    std::free(policy);
    // The check's thread has asked for the destroy when it ends.
    EXPECT_TRUE(rt_.runtime().threads().joinAll(20s).empty());
    if (enabled == 1) {
      EXPECT_TRUE(orv::test::Eventually([] { return State() == kOffline; }, 20s));
    } else {
      EXPECT_EQ(State(), kOnline);
    }
  }
  MDMSDK_API_SetEnableMdmCheckStatus(1);
}

TEST_F(AppPolicyTest, ReplyIsSavedAsReceivedParsedAndHandedOut) {
  // The gateway's own fixture (sent as GBK), read by an independent reader.
  const auto fixture = orv::test::RunPython(std::string("import sys\nsys.path.insert(0, '") + orv::test::kGatewayDir +
                                            "')\nfrom orvgw import pages_sdkreq\n"
                                            "sys.stdout.buffer.write(pages_sdkreq.POLICY.encode('utf-8'))\n");
  // Checked before the text is used, because the comparisons below mean nothing if the Python
  // reader failed.
  ASSERT_EQ(fixture.status, 0);
  ASSERT_NE(fixture.output.find("<ssid_name>"), std::string::npos);
  // Values the fixture leaves as they are, set in memory only: the policy
  // file written by the fetch keeps them.
  auto before = std::make_shared<ORVANTA_POLICY_CFG_S>();
  // Neither value comes from the reply, so finding 1 and 0 again after the reload shows that they
  // were read from the policy file.
  before->ulL4VpnMode = 1;
  before->ulAutoLoginEnable = 0;
  orv::sdk::config::PublishPolicy(before);
  char* policy = nullptr;
  EXPECT_EQ(Orvanta_API_GetAppPolicy_Sync(0, &policy), 0);
  const TextPtr owned(policy, &std::free);
  ASSERT_NE(policy, nullptr);
  EXPECT_EQ(std::string(policy), fixture.output);
  EXPECT_EQ(StoredReply("PolicyResponse"), fixture.output);
  const auto parsed = Orvanta_SDK_Config_GetPolicy();
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->ulFlowReduce, 3u);
  ASSERT_EQ(parsed->ssidList.size(), 1u);
  // The name as UTF-8 bytes. The page travels as GBK, so a missed conversion would fail here as
  // well as in the text comparisons.
  EXPECT_EQ(parsed->ssidList[0], "\xE5\x8A\x9E\xE5\x85\xAC");
  // A fresh load reads the policy file and parses the saved reply again.
  orv::sdk::config::PublishPolicy(nullptr);
  ASSERT_EQ(Orvanta_SDK_Config_LoadPolicy(), 0);
  const auto loaded = Orvanta_SDK_Config_GetPolicy();
  EXPECT_EQ(loaded->ulL4VpnMode, 1u);
  EXPECT_EQ(loaded->ulAutoLoginEnable, 0u);
  EXPECT_EQ(loaded->ulFlowReduce, 3u);
}

TEST_F(AppPolicyTest, FailuresStopTheFetchBeforeTheTunnel) {
  ASSERT_NO_FATAL_FAILURE(StartTunnel(kOnline));
  // The order of the rows matters: the empty reply is not saved, while the broken document is
  // saved before parsing fails and stays in the store. Swapped, the first row's "<absent>" would
  // not hold.
  const struct {
    const char* name;
    GatewayPageReply reply;
    int rc;
    std::string stored;  // PolicyResponse afterwards
  } cases[] = {
      {"empty reply", Reply(""), ORVANTA_GATEWAY_UNREACHABLE, "<absent>"},
      {"not a document", Reply("<policy><webapp"), 1, "<policy><webapp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(Page("GET", kPolicyPage, {c.reply}));
    char* policy = nullptr;
    EXPECT_EQ(Orvanta_API_GetAppPolicy_Sync(0, &policy), c.rc);
    EXPECT_EQ(policy, nullptr);
    std::free(policy);
    EXPECT_EQ(StoredReply("PolicyResponse"), c.stored);
    // A wish of 0 would have destroyed it.
    EXPECT_EQ(State(), kOnline);
  }
}

TEST_F(AppPolicyTest, MissingOutputOrUnauthenticatedAppAsksNothing) {
  uint32_t unchanged = 0;
  char* text = nullptr;
  EXPECT_EQ(Orvanta_API_GetAppPolicy_Sync(1, nullptr), ORVANTA_POLICY_ERR_PARAM);
  EXPECT_EQ(Orvanta_API_GetAppMdmPolicy_Sync(nullptr, &unchanged), ORVANTA_POLICY_ERR_PARAM);
  EXPECT_EQ(Orvanta_API_GetAppMdmPolicy_Sync(&text, nullptr), ORVANTA_POLICY_ERR_PARAM);
  // The next test shows 1 after a refusal and 2 for a pending authentication. Either one, set
  // before the call, refuses it without asking the gateway.
  for (const uint32_t state : {1u, 2u}) {
    SCOPED_TRACE(state);
    Orvanta_SDK_Config_SetAppAuthRuntime(state);
    EXPECT_EQ(Orvanta_API_GetAppPolicy_Sync(1, &text), ORVANTA_POLICY_ERR_APP_UNAUTHENTICATED);
    EXPECT_EQ(Orvanta_API_GetAppMdmPolicy_Sync(&text, &unchanged), ORVANTA_POLICY_ERR_APP_UNAUTHENTICATED);
    EXPECT_EQ(text, nullptr);
  }
  // Covers all the calls above at once: neither a missing output nor a blocked state may send even
  // one request.
  EXPECT_TRUE(gw_->PageRequests().empty());
}

// The authentication becomes pending while the policy reply is on its way:
// it is asked again before the policy is taken.
TEST_F(AppPolicyTest, AuthenticationPendingDuringTheFetchIsAskedAgain) {
  // The refused case comes first because it expects nothing in the store; the accepted one leaves
  // a saved reply behind.
  const struct {
    const char* name;
    const char* verdict;
    int rc;
    uint32_t state;  // afterwards
    bool taken;      // the policy saved
  } cases[] = {
      {"refused", "{\"checked\":\"false\"}", ORVANTA_POLICY_ERR_APP_UNAUTHENTICATED, 1, false},
      {"authenticated", "{\"checked\":\"true\"}", 0, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(gw_->ClearPages(true));
    // The refused case ends in state 1, which would turn the next fetch away before it sent its
    // request.
    Orvanta_SDK_Config_SetAppAuthRuntime(0);
    ASSERT_NO_FATAL_FAILURE(Page("GET", kPolicyPage, {Reply(Policy(1, 0), 800)}));
    ASSERT_NO_FATAL_FAILURE(Page("POST", kAppAuthPage, {Reply(c.verdict)}));
    // Sets the state from a second thread while the fetch is blocked on the delayed reply. It
    // waits for the recorded request, so the change cannot come before the fetch's first check.
    std::thread pending([&] {
      // The request is recorded as it arrives; its reply waits.
      if (!gw_->WaitPageRequests(1, 10s, "GET", kPolicyPage).empty()) Orvanta_SDK_Config_SetAppAuthRuntime(2);
    });
    char* policy = nullptr;
    const int rc = Orvanta_API_GetAppPolicy_Sync(0, &policy);
    // Joined before any check, because destroying a std::thread that is still joinable ends the
    // process.
    pending.join();
    const TextPtr owned(policy, &std::free);
    EXPECT_EQ(rc, c.rc);
    EXPECT_EQ(Requests(kAppAuthPage), 1u);
    EXPECT_EQ(Orvanta_SDK_Config_GetAppAuthRuntime(), c.state);
    EXPECT_EQ(StoredReply("PolicyResponse") != "<absent>", c.taken);
    EXPECT_EQ(policy != nullptr, c.taken);
  }
}

TEST_F(AppPolicyTest, MdmPolicyThreadFollowsAnMdmPolicy) {
  // The fetching case stands last, since its saved reply would break the expected absence in the
  // others.
  const struct {
    const char* service;
    uint32_t mdm;
    bool fetched;
  } cases[] = {
      {"home", 1, false},  // the main app fetches its own
      {"SDK", 0, false},
      {"SDK", 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.service) + " mdm " + std::to_string(c.mdm));
    ASSERT_TRUE(gw_->ClearPages(true));
    ASSERT_NO_FATAL_FAILURE(SetBase(c.service));
    // An empty MDM policy makes the denial time 0, so the 7 seen later can only come from a fetch
    // in this case.
    orv::sdk::config::PublishMdmPolicy(std::make_shared<ORVANTA_MDM_POLICY_S>());
    ASSERT_NO_FATAL_FAILURE(Page("GET", kPolicyPage, {Reply(Policy(1, c.mdm))}));
    char* policy = nullptr;
    EXPECT_EQ(Orvanta_API_GetAppPolicy_Sync(0, &policy), 0);
    std::free(policy);
    // The thread, and the SDK's MDM check the policy starts, end.
    EXPECT_TRUE(rt_.runtime().threads().joinAll(20s).empty());
    EXPECT_EQ(Requests(kMdmPage), c.fetched ? 1u : 0u);
    EXPECT_EQ(Orvanta_SDK_Config_GetMdmPolicy()->ulOfflineDenialTime, c.fetched ? 7u : 0u);
    EXPECT_EQ(StoredReply("MdmPolicyResponse") != "<absent>", c.fetched);
  }
}

TEST_F(AppPolicyTest, MdmPolicyUnchangedIsNeitherParsedNorSaved) {
  char* first = nullptr;
  uint32_t unchanged = 0;
  ASSERT_EQ(Orvanta_API_GetAppMdmPolicy_Sync(&first, &unchanged), 0);
  // Kept until the end of the test, because the second fetch is compared with this text.
  const TextPtr firstOwned(first, &std::free);
  EXPECT_EQ(unchanged, 0u);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(StoredReply("MdmPolicyResponse"), first);
  EXPECT_EQ(Orvanta_SDK_Config_GetMdmPolicy()->ulOfflineDenialTime, 7u);

  // The gateway sees the digest of the saved reply and answers "unchanged".
  auto marked = std::make_shared<ORVANTA_MDM_POLICY_S>();
  // 99 differs from the 7 in the gateway's reply, so it survives only if the second answer is not
  // parsed into the configuration.
  marked->ulOfflineDenialTime = 99;
  orv::sdk::config::PublishMdmPolicy(marked);
  char* second = nullptr;
  ASSERT_EQ(Orvanta_API_GetAppMdmPolicy_Sync(&second, &unchanged), 0);
  const TextPtr secondOwned(second, &std::free);
  EXPECT_EQ(unchanged, 1u);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(std::string(second).find("<requestcheckresult>"), std::string::npos);
  EXPECT_EQ(StoredReply("MdmPolicyResponse"), first);
  EXPECT_EQ(Orvanta_SDK_Config_GetMdmPolicy()->ulOfflineDenialTime, 99u);
  // Two requests show that "unchanged" was the gateway's answer and not a shortcut that skipped
  // asking.
  EXPECT_EQ(Requests(kMdmPage), 2u);
}

TEST_F(AppPolicyTest, SelfUpdateForwarders) {
  ASSERT_NO_FATAL_FAILURE(
      Page("POST", "/mdm/7/s1/Mdm/orvantaselfupdatecheck.html", {Reply("{\"canUpdate\":\"1\"}")}));
  char* reply = nullptr;
  EXPECT_EQ(Orvanta_API_CheckAppVersionUpdate("a.b.app", "1.0", 1, &reply), 0);
  const TextPtr owned(reply, &std::free);
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(std::string(reply), "{\"canUpdate\":\"1\"}");
  EXPECT_EQ(Orvanta_API_CheckAppVersionUpdate("a.b.app", "1.0", 1, nullptr), 1);

  // 2.20.1 is the telling row: as text it sorts below 2.3.0, yet 1 is expected, so the second part
  // counts as the number 20. No version at all gives 0, and two parts are enough.
  const struct {
    const char* entry;
    int expected;
  } cases[] = {{nullptr, 0}, {"2.2.10.89", 0}, {"2.3.0", 1}, {"2.20.1", 1}, {"3.0", 1}};
  for (const auto& c : cases) {
    Orvanta_API_setEntryVersion(c.entry);
    EXPECT_EQ(Orvanta_API_CheckShouldSelfInstall(), c.expected) << (c.entry ? c.entry : "<none>");
  }
  // The entry version outlives the test, so it is cleared again.
  Orvanta_API_setEntryVersion(nullptr);
}

// Last of its suite: the signing engine, once loaded, stays for the process.
TEST_F(AppPolicyTunnelTest, CertificateCheckingCreatesOnlyWhenTheSourceIsMet) {
  // Rows without the engine have to come before the first row that loads it. The last row shows
  // that a loaded engine does not satisfy source 1, which needs the stored certificate.
  const struct {
    const char* name;
    uint32_t source;
    bool cert;
    bool engine;
    Tunnel expected;
  } cases[] = {
      {"key space without a certificate", 1, false, false, Tunnel::kStaysOffline},
      {"keychain without a signing engine", 2, false, false, Tunnel::kStaysOffline},
      {"key space with a certificate", 1, true, false, Tunnel::kCreated},
      {"keychain with the signing engine", 2, false, true, Tunnel::kCreated},
      {"key space without a certificate, engine loaded", 1, false, true, Tunnel::kStaysOffline},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(gw_->ClearPages(true));
    if (c.cert) {
      ASSERT_NO_FATAL_FAILURE(StoreClientCert());
    } else {
      // Removes what an earlier row stored; the last row depends on it, as the third has saved a
      // certificate.
      KeySpace_API_DeleteClientCert("alice");
    }
    if (c.engine && Orvanta_SecKeyHasEngineLoaded() == 0) {
      OrvantaSecKeyWrapper::initwith(nullptr, false);
      Orvanta_SecKeyEngineLoad(nullptr, EngineGroup);
    }
    ASSERT_EQ(Orvanta_SecKeyHasEngineLoaded(), c.engine ? 1 : 0);
    EditRuntime([&](ORVANTA_RUNTIME_CONFIG_S& r) {
      r.ulCertCheckMode = 1;
      r.ulCertSource = c.source;
    });
    ASSERT_NO_FATAL_FAILURE(Page("GET", kPolicyPage, {Reply(Policy(2, 0))}));
    ASSERT_NO_FATAL_FAILURE(Page("POST", kCertPage, {Reply("<integer>1</integer>")}));
    // The expected result stays 0 in every row: an unmet certificate condition keeps the tunnel
    // offline without failing the fetch.
    ASSERT_NO_FATAL_FAILURE(Fetch(1, kOffline, c.expected));
    // The gateway is asked only when there is something to present.
    EXPECT_EQ(Requests(kCertPage), c.cert || c.engine ? 1u : 0u);
  }
}

}  // namespace
