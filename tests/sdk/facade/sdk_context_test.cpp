// The SDK context: the option object, the gesture-lock start at
// initialisation and the stand-in's records, the error-text dictionaries
// over a bundle written by the test, becoming active on the same or a
// changed network, the delegate and tunnel-status hooks; and initWith:,
// reset and uninit over a real environment start, each in a process of its
// own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/bundle.h"
#include "platform/notification_center.h"
#include "platform/reachability.h"
#include "platform/runtime.h"
#include "platform/testing/scoped_runtime.h"
#include "platform/threads.h"
#include "platform/user_defaults.h"
#include "sdk/config/config.h"
#include "sdk/context/config_records.h"
#include "sdk/context/sdk_ctx.h"
#include "sdk/facade/sdk_context.h"
#include "sdk/gateway/netstatus/netstatus.h"
#include "sdk/gateway/tunnel/l4vpn.h"
#include "sdk/log/sdk_log.h"
#include "sdk/mdm/mdm_check.h"
#include "sdk/mdm/sdk_mdm.h"
#include "sdk/mdm/ui_standin.h"
#include "sdk/product/net_status_manager.h"
#include "sdk/product/sdk_message.h"
#include "sdk/start/env_priv.h"
#include "sdk/start/sdk_env.h"
#include "security/crypt/app_crypt.h"
#include "security/engines/engines.h"
#include "security/keyspace/keyspace.h"
#include "support/keyspace_env.h"
#include "support/log_capture.h"
#include "support/process.h"
#include "support/sdk_env_child.h"
#include "support/store_env.h"
#include "support/wait.h"
#include "tunnel/api/kvy_api.h"

namespace {

using namespace std::chrono_literals;
using orv::platform::Value;
using orv::sdk::standin::GestureLockStart;
using orv::sdk::standin::OrvantaGestureLockAgent;
using orv::sdk::standin::OrvantaGestureLockConfigurationAgent;
using orv::sdk::SDKContext;
using orv::sdk::SDKContextOption;
using Dic = std::map<std::string, std::string>;

// The virtual clock stands still until a test moves it, so timed work such as the 15 s poll waits
// for main().advance(). The language decides which dictionary valueForKey reads: "en" gives the
// English texts, "zh-Hans-CN" the Chinese ones.
orv::platform::Runtime::Options Language(const std::string& language) {
  orv::platform::Runtime::Options options;
  options.virtualClock = true;
  options.device.preferredLanguages = {language};
  return options;
}

// Reads one item of the gesture-lock group for a user; a null user is allowed, as the reset test
// passes one when no name is stored. The read must return 0 even for a missing item, which shows
// as a pointer still null. "<absent>" therefore stays distinct from a stored empty text. The C
// string belongs to the caller and is freed once copied.
std::string GroupItem(const char* key, const char* user) {
  char* value = nullptr;
  EXPECT_EQ(KeySpace_API_ReadGroupItem(orv::sdk::kGestureLockGroup, key, &value, user, 0), 0);
  std::string out = value != nullptr ? value : "<absent>";
  std::free(value);
  return out;
}

// The context, the watcher, the two gesture-lock agents and the three hooks are process-wide and
// outlive a test. The fixture calls this both before and after each test, and the text tests call
// it at their end, so that no test meets the switches, starts or hooks of another.
void ForgetContext() {
  SDKContext::releaseInstance();
  orv::sdk::NetStatusManager::releaseInstance();
  OrvantaGestureLockAgent::getInstance().reset();
  OrvantaGestureLockConfigurationAgent::getInstance().reset();
  orv::sdk::SetErrorTextHook(nullptr);
  orv::sdk::SetMessageDelegateHook(nullptr);
  g_fNotifyTunnelStatusChanged.store(nullptr);
}

// ---- the option -----------------------------------------------------------

TEST(SDKContextOptionTest, DefaultsAndInitialisers) {
  const auto d = SDKContextOption::init();
  // Both texts start present but empty, which is not the same as nil: std::nullopt is a separate
  // state that the four-argument initialiser below keeps.
  EXPECT_EQ(d->userName, std::optional<std::string>(""));
  EXPECT_EQ(d->workPath, std::optional<std::string>(""));
  EXPECT_FALSE(d->sdkeyAuth);
  EXPECT_TRUE(d->certs.empty());
  EXPECT_EQ(d->externalCertAccessGroup, std::nullopt);
  EXPECT_FALSE(d->externalCertAccessGroupManager);
  EXPECT_TRUE(d->shouldShieldIntrannetOnCarrier);
  EXPECT_TRUE(d->enableSDKMdmCheck);
  EXPECT_TRUE(d->useGestrueLock);
  EXPECT_FALSE(d->enableUnifiedAccount);
  EXPECT_FALSE(d->lockWhenInit);

  // The three-argument form leaves the gesture lock at its default of on; only the fourth argument
  // of the longer form switches it off.
  const auto three = SDKContextOption::initWithUserName("bob", "/w", true);
  EXPECT_EQ(three->userName, std::optional<std::string>("bob"));
  EXPECT_EQ(three->workPath, std::optional<std::string>("/w"));
  EXPECT_TRUE(three->sdkeyAuth);
  EXPECT_TRUE(three->useGestrueLock);
  const auto four = SDKContextOption::initWithUserName(std::nullopt, "/w", false, false);
  EXPECT_EQ(four->userName, std::nullopt);
  EXPECT_FALSE(four->useGestrueLock);
  EXPECT_TRUE(four->enableSDKMdmCheck);
}

TEST(SDKContextOptionTest, CertificatesAddedOnlyWhenThereIsText) {
  orv::test::TempDir dir;
  // The text has a header line and no end marker, so it is no complete certificate. That it is
  // still accepted shows that the file's text is taken as it stands, final newline included.
  std::ofstream(dir.file("ca.pem"), std::ios::binary) << "-----BEGIN CERTIFICATE-----\nAAAA\n";
  // Every row's lambda works on this one option, so accepted texts pile up in row order. The final
  // comparison then proves two things: the refused rows added nothing, and the two accepted ones
  // were appended in order.
  auto option = SDKContextOption::init();
  const struct {
    const char* name;
    std::function<bool()> add;
    bool answer;
  } cases[] = {
      {"nil", [&] { return option->addCert(std::nullopt); }, false},
      {"empty", [&] { return option->addCert(""); }, false},
      {"text", [&] { return option->addCert("PEM-1"); }, true},
      {"missing file", [&] { return option->addCertFromFile(dir.file("none.pem")); }, false},
      {"file, not validated", [&] { return option->addCertFromFile(dir.file("ca.pem")); }, true},
  };
  for (const auto& c : cases) EXPECT_EQ(c.add(), c.answer) << c.name;
  EXPECT_EQ(option->certs, (std::vector<std::string>{"PEM-1", "-----BEGIN CERTIFICATE-----\nAAAA\n"}));
}

// ---- the context over a key space, without an environment start ---------

class SDKContextTest : public ::testing::Test {
 protected:
  // Builds by hand what an environment start would otherwise provide: a runtime, a key space, a
  // configuration path and an SDK context structure. The runtime comes first and TearDown drops it
  // last, so it is there for all the steps between.
  void SetUp() override {
    // Counts the tests of this process, so each one gets a fresh folder: sdkcontext0, sdkcontext1
    // and so on.
    static int counter = 0;
    rt_ = std::make_unique<orv::platform::testing::ScopedRuntime>(Language("en"));
    fsmtest::WorkPath();
    kc_ = orv::test::InstallAppKeySpace(dir_.file("keychain"));
    ASSERT_EQ(Orvanta_SetRootKey(nullptr, 0, nullptr, 0), 0);
    // No real start runs in this fixture, so the ready state is set directly. TearDown puts back
    // KVY_INIT_NONE, because the state belongs to the process and not to the fixture.
    KVY_SetInitState(KVY_INIT_READY);
    const std::string work = fsmtest::FreshDir("sdkcontext" + std::to_string(counter++));
    ASSERT_EQ(Orvanta_SDK_Config_SetPath(work.c_str()), 0);
    ASSERT_TRUE(orv::sdk::CreateCtx());
    ORVANTA_SDK_CTX_S* ctx = Orvanta_API_GetCtx();
    // The guard lives to the end of SetUp, so ForgetContext below runs with ctx->lock held too, as
    // would anything added after this line.
    std::lock_guard lk(ctx->lock);
    ctx->pstRuntimeConfig = std::make_shared<ORVANTA_RUNTIME_CONFIG_S>();
    ForgetContext();
  }

  void TearDown() override {
    // Blocks still queued to main run now, while the context and the agents they may use are still
    // there.
    rt_->main().runUntilIdle();
    ForgetContext();
    // Threads get 10 s to end before the configuration and the context structure they may read are
    // taken down. A thread that does not is reported by name as a non-fatal failure, so the rest
    // of the clean-up still runs.
    for (const std::string& name : rt_->runtime().threads().joinAll(10s)) ADD_FAILURE() << "still running: " << name;
    Orvanta_SDK_Config_SetAppAuthRuntime(0);
    Orvanta_SDK_Config_Uninit();
    orv::sdk::DestroyCtx();
    orv::test::RemoveAppKeySpace();
    KVY_SetInitState(KVY_INIT_NONE);
    rt_.reset();
  }

  // Publishes either no base configuration at all or a new one with the given auto-login value. A
  // new object on each call means that a table row never inherits fields from the row before.
  void PublishBase(std::optional<uint32_t> autoLogin) {
    if (!autoLogin) {
      orv::sdk::config::PublishBase(nullptr);
      return;
    }
    auto base = std::make_shared<ORVANTA_BASE_CONFIG_S>();
    base->userName = "alice";
    base->ulAutoLogin = *autoLogin;
    orv::sdk::config::PublishBase(base);
  }

  orv::test::TempDir dir_;
  std::unique_ptr<orv::platform::Keychain> kc_;
  std::unique_ptr<orv::platform::testing::ScopedRuntime> rt_;
};

TEST_F(SDKContextTest, InstanceStartsWithItsSwitchesAndHooks) {
  // SetUp has just cleared the hook. Finding it set further down therefore shows that creating the
  // instance installs it.
  EXPECT_EQ(g_fNotifyTunnelStatusChanged.load(), nullptr);
  const auto ctx = SDKContext::getInstance();
  EXPECT_EQ(SDKContext::getInstance(), ctx);
  EXPECT_TRUE(ctx->getUseGestureLock());
  EXPECT_FALSE(ctx->getLockWhenInitStatus());
  EXPECT_TRUE(ctx->getShouldShieldIntrannetOnCarrier());
  EXPECT_NE(ctx->sdkEventHandler(), nullptr);
  EXPECT_EQ(ctx->getVersion(), std::nullopt);
  // From here on every call lacks a needed argument or carries a bad one, and must answer false
  // without starting anything.
  EXPECT_FALSE(ctx->resetUser(std::nullopt));
  EXPECT_FALSE(ctx->init(std::nullopt));
  EXPECT_FALSE(ctx->init(std::nullopt, "/w"));
  EXPECT_FALSE(ctx->init("bob", std::nullopt));
  // Texts that are not UTF-8 cannot be handed to the core.
  EXPECT_FALSE(ctx->init(std::string("/w\xff")));
  // The byte C3 opens a two-byte sequence whose second byte never comes, and FF cannot occur in
  // UTF-8 at all. Each argument is tried in turn with the other one valid, so both must be
  // checked.
  EXPECT_FALSE(ctx->init(std::string("b\xc3"), "/w"));
  EXPECT_FALSE(ctx->init("bob", std::string("/w\xff")));

  // The tunnel-status hook posts the online notification, once per report.
  int online = 0;
  auto reg = orv::platform::NotificationCenter::defaultCenter().addObserver(
      orv::sdk::kSDKEventTunnelOnline, nullptr, [&](const orv::platform::Notification&) { ++online; });
  ASSERT_NE(g_fNotifyTunnelStatusChanged.load(), nullptr);
  // Of the four reports only the two with status 1 count, which gives online == 2. The second is
  // not swallowed as a repeat. Main is not pumped before the count is read, so the notification
  // has to be delivered inside the hook call.
  for (int status : {0, 1, 2, 1}) g_fNotifyTunnelStatusChanged.load()(status);
  EXPECT_EQ(online, 2);
}

// Only the address matters: the test compares it with the stored callback.
int AppLog(const char*, uint32_t, uint32_t) { return 0; }

TEST_F(SDKContextTest, LogCallbackAndLogParameters) {
  SDKContext::setLogCallback(AppLog);
  EXPECT_EQ(Orvanta_API_GetCtx()->pfLogCallBack.load(), &AppLog);
  // The log service does not start without a folder: level set, sink kept.
  SDKContext::setLogParam(std::nullopt, 3);
  EXPECT_EQ(g_lSDKLogLevel.load(), 3);
  EXPECT_EQ(Orvanta_API_GetCtx()->pfLogCallBack.load(), &AppLog);
  // With a folder the service does start, and its own sink then replaces the application's
  // callback, which the call without a folder had left in place.
  SDKContext::setLogParam(dir_.file("logs"), 4);
  EXPECT_EQ(g_lSDKLogLevel.load(), 4);
  EXPECT_EQ(Orvanta_API_GetCtx()->pfLogCallBack.load(), &SDKWriteLogCallback);
  // The service's level thread has to end here, since TearDown reports any thread that is still
  // running. The callback and the global level are put back next, because the level would
  // otherwise stay at 4 for later tests.
  Orvanta_SDK_LOGService_StopLevelThread();
  SDKContext::setLogCallback(nullptr);
  g_lSDKLogLevel.store(2);
}

// Records the SDK messages it is handed.
class Sink : public orv::sdk::SDKObject, public orv::sdk::SDKMessageHandlerDelegate {
 public:
  // Keeps the code and arg2 of each message in order of arrival, so a test can check both the
  // content and the number of deliveries.
  void handleMessage(orv::sdk::SDKMessage* message) override { seen.emplace_back(message->msgCode, message->arg2); }
  std::vector<std::pair<int, std::string>> seen;
};

TEST_F(SDKContextTest, MessagesReachTheContextsDelegateWhileItLives) {
  const auto ctx = SDKContext::getInstance();
  // Sent before any delegate is set. The count of exactly one after the next message shows that
  // this one is dropped and not kept for a later delegate.
  orv::sdk::SendSDKMessage(2, "none yet");
  auto sink = std::make_shared<Sink>();
  ctx->setMessageDelegate(sink);
  EXPECT_EQ(ctx->getMessageDelegate(), sink);
  orv::sdk::SendSDKMessage(2, "office");
  ASSERT_EQ(sink->seen.size(), 1u);
  EXPECT_EQ(sink->seen[0], (std::pair<int, std::string>{2, "office"}));
  // Not retained: a delegate the application let go receives nothing.
  std::weak_ptr<Sink> weak = sink;
  sink.reset();
  // The test held the only strong reference. Had the context kept one of its own, the weak pointer
  // would still be alive here.
  EXPECT_TRUE(weak.expired());
  EXPECT_EQ(ctx->getMessageDelegate(), nullptr);
  // Nothing is left to inspect; the point is that sending with an expired delegate returns
  // normally.
  orv::sdk::SendSDKMessage(2, "gone");
}

TEST_F(SDKContextTest, GestureLockStartAtInitialisation) {
  // A start needs a stored user. Without one startGestrueLock answers false and every row that
  // expects a start would fail.
  ASSERT_EQ(KeySpace_API_SaveUsername("alice"), 0);
  // One row sets all the inputs that decide whether initialisation starts the lock. The switch
  // must be on and the application authentication done (0). After that a readable user default
  // decides alone, and the base configuration's auto-login counts only when there is no such
  // default.
  struct Case {
    const char* name;
    bool useLock;
    uint32_t appAuth;          // 0 done, 2 not finished
    Value autoLoginDefault;    // null: absent
    std::optional<uint32_t> baseAutoLogin;  // nullopt: no base configuration
    bool starts;
  };
  // The rows come in pairs that isolate one input. With default YES and base 0 the lock starts,
  // and with default NO and base 1 it does not, so the default outranks the base. "maybe" is
  // neither yes nor no and falls through to the base, where 1 starts the lock and 2 does not: only
  // the value 1 counts, not any non-zero one.
  const Case cases[] = {
      {"switch off", false, 0, Value("YES"), 1, false},
      {"app auth not done", true, 2, Value("YES"), 1, false},
      {"default YES, base ignored", true, 0, Value("YES"), 0, true},
      {"default YES as a flag", true, 0, Value(true), std::nullopt, true},
      {"default NO, base ignored", true, 0, Value("NO"), 1, false},
      {"default NO as a flag", true, 0, Value(false), 1, false},
      {"no default, base 1", true, 0, Value(), 1, true},
      {"no default, base 0", true, 0, Value(), 0, false},
      {"no default, no base", true, 0, Value(), std::nullopt, false},
      {"other default reads as absent, base 1", true, 0, Value("maybe"), 1, true},
      {"other default reads as absent, base 2", true, 0, Value("maybe"), 2, false},
  };
  const auto ctx = SDKContext::getInstance();
  auto& agent = OrvantaGestureLockAgent::getInstance();
  auto& config = OrvantaGestureLockConfigurationAgent::getInstance();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every input and both agents are set afresh for each row, so a start recorded by one row
    // cannot satisfy the next.
    agent.reset();
    config.reset();
    ctx->setUseGestrueLock(c.useLock);
    Orvanta_SDK_Config_SetAppAuthRuntime(c.appAuth);
    orv::platform::UserDefaults::standard().setObject(orv::sdk::kGestureLockAutoLoginStatusKey, c.autoLoginDefault);
    PublishBase(c.baseAutoLogin);
    ctx->InitGestureLockInSDKInit();
    // Queued to main, never inline.
    EXPECT_TRUE(agent.starts().empty());
    rt_->main().runUntilIdle();
    const std::vector<GestureLockStart> starts = agent.starts();
    // Fatal on purpose: starts[0] is read below and must exist.
    ASSERT_EQ(starts.size(), c.starts ? 1u : 0u);
    // This flag marks a start as coming from the initialisation, so it has to follow the outcome
    // and stay off when a condition held the start back.
    EXPECT_EQ(config.getStartGestureLockInSDKInitStatus(), c.starts);
    if (c.starts) {
      EXPECT_EQ(starts[0].user, "alice");
      EXPECT_FALSE(starts[0].lockedAtOnce);  // lockWhenInit is NO
    }
  }
}

TEST_F(SDKContextTest, LockAtOnceOnlyTheFirstTimeAndOnlyWhenAsked) {
  auto& agent = OrvantaGestureLockAgent::getInstance();
  auto& config = OrvantaGestureLockConfigurationAgent::getInstance();
  // No stored user: no guard.
  EXPECT_FALSE(agent.startGestrueLock());
  EXPECT_TRUE(agent.starts().empty());
  ASSERT_EQ(KeySpace_API_SaveUsername("alice"), 0);

  const auto ctx = SDKContext::getInstance();
  Orvanta_SDK_Config_SetAppAuthRuntime(0);
  orv::platform::UserDefaults::standard().setString(orv::sdk::kGestureLockAutoLoginStatusKey, "YES");
  ctx->setLockWhenInit(true);
  // The step runs twice with lockWhenInit still on. Both calls record a start, but only the first
  // one locks, so a repeated initialisation does not lock the user out again.
  ctx->InitGestureLockInSDKInit();
  rt_->main().runUntilIdle();
  ctx->InitGestureLockInSDKInit();
  rt_->main().runUntilIdle();
  // A start that is not the initialisation's (the flag cleared) never locks.
  config.setStartGestureLockInSDKInitStatus(false);
  // Sets the lock status to 0 by hand, so the lock of the first start is no longer on record. What
  // keeps the next start from locking is then the cleared flag, and the status must still read 0
  // afterwards.
  config.setAppLockStatus(0);
  EXPECT_TRUE(agent.startGestrueLock());
  const std::vector<GestureLockStart> starts = agent.starts();
  ASSERT_EQ(starts.size(), 3u);
  EXPECT_TRUE(starts[0].lockedAtOnce);
  EXPECT_FALSE(starts[1].lockedAtOnce);
  EXPECT_FALSE(starts[2].lockedAtOnce);
  EXPECT_EQ(config.getAppLockStatus(), 0);

  // Without lockWhenInit the initialisation's start does not lock either.
  agent.reset();
  ctx->setLockWhenInit(false);
  ctx->InitGestureLockInSDKInit();
  rt_->main().runUntilIdle();
  ASSERT_EQ(agent.starts().size(), 1u);
  EXPECT_FALSE(agent.starts()[0].lockedAtOnce);
}

TEST_F(SDKContextTest, ConfigurationAgentKeepsItsItemsForTheStoredUser) {
  ASSERT_EQ(KeySpace_API_SaveUsername("alice"), 0);
  auto& config = OrvantaGestureLockConfigurationAgent::getInstance();
  // The flag is stored as the text "1" or "0" under the newest stored user. Turning it off writes
  // "0" and does not remove the item, which GroupItem would show as "<absent>".
  EXPECT_TRUE(config.setClearUserInfoStauts(true));
  EXPECT_EQ(GroupItem(orv::sdk::kGestureLockClearUserInfoKey, "alice"), "1");
  EXPECT_TRUE(config.setClearUserInfoStauts(false));
  EXPECT_EQ(GroupItem(orv::sdk::kGestureLockClearUserInfoKey, "alice"), "0");

  EXPECT_FALSE(config.getCodeErrorTimeReachLimiteStatus());  // nothing stored
  // The count as the lock screen stores it for the user.
  const auto setCount = [](const char* count) {
    return KeySpace_API_WriteGroupItem(orv::sdk::kGestureLockGroup, orv::sdk::kGestureLockLoginCodeErrorTimeKey, count,
                                       "alice") == 0;
  };
  // The limit is reached at 5: 4 is still below it. "12" must compare as a number, since as text
  // it sorts before "5". The closing "1" shows that the answer follows the stored count and does
  // not stay true once reached.
  const std::pair<const char*, bool> counts[] = {{"0", false}, {"4", false}, {"5", true}, {"12", true}, {"1", false}};
  for (const auto& [count, reached] : counts) {
    ASSERT_TRUE(setCount(count));
    EXPECT_EQ(config.getCodeErrorTimeReachLimiteStatus(), reached) << count;
  }
  // Another newest user has counts of their own.
  ASSERT_TRUE(setCount("7"));
  // Alice's count is 7 and over the limit at this moment. Saving bob makes him the newest user,
  // and with no count of his own the answer goes back to false.
  ASSERT_EQ(KeySpace_API_SaveUsername("bob"), 0);
  EXPECT_FALSE(config.getCodeErrorTimeReachLimiteStatus());
}

TEST_F(SDKContextTest, BecomingActiveOnTheSameNetworkResetsTheBackOffAndDetects) {
  auto reach = std::make_shared<orv::platform::ScriptedReachability>(orv::platform::ReachableViaWiFi,
                                                                     orv::platform::WifiNetwork{"office", "b1"});
  // The scripted source has to be in place before the network status is initialised, so that the
  // test and not the machine decides which network is seen.
  orv::platform::Runtime::current().setReachabilitySource(reach);
  orv::sdk::netstatus::ResetForTesting();
  ASSERT_EQ(Orvanta_API_InitNetStatus(), 0);
  const auto ctx = SDKContext::getInstance();
  orv::test::LogCapture log;

  // Before the network watcher exists there is nothing to compare with.
  orv::sdk::l4vpn::SetResendIntervalForTesting(64);
  ctx->applicationDidBecomeActive();
  ASSERT_TRUE(orv::test::Eventually([&] { return log.Has("sdk context application become active"); }));
  // The work is done off the calling thread. An unchanged value proves something only once the
  // workers are idle, hence the wait after the log line has been seen.
  ASSERT_TRUE(rt_->runtime().clock().waitWorkersIdle(10s));
  EXPECT_EQ(orv::sdk::l4vpn::ResendIntervalForTesting(), 64u);

  // Creating the watcher gives the context a network to compare with. The log is then cleared so
  // that lines of the first call cannot satisfy the checks below.
  orv::sdk::NetStatusManager::getInstance();
  log.Clear();
  // The platform's notification reaches the context; same network.
  orv::platform::NotificationCenter::defaultCenter().post("UIApplicationDidBecomeActiveNotification");
  EXPECT_TRUE(orv::test::Eventually([&] { return orv::sdk::l4vpn::ResendIntervalForTesting() == 0; }));
  EXPECT_TRUE(orv::test::Eventually([&] { return log.Has("application become active and tunnel detect."); }));
  ASSERT_TRUE(rt_->runtime().clock().waitWorkersIdle(10s));

  // A changed network is the watcher's: the context leaves the back-off.
  orv::sdk::l4vpn::SetResendIntervalForTesting(64);
  // The watcher learns of the change through main, which is not pumped before the call. It
  // therefore still holds the office Wi-Fi while the source already reports WWAN, and the context
  // sees two different networks.
  reach->set(orv::platform::ReachableViaWWAN);  // told on main, not pumped yet
  log.Clear();
  ctx->applicationDidBecomeActive();
  ASSERT_TRUE(orv::test::Eventually([&] { return log.Has("sdk context application become active"); }));
  ASSERT_TRUE(rt_->runtime().clock().waitWorkersIdle(10s));
  EXPECT_EQ(orv::sdk::l4vpn::ResendIntervalForTesting(), 64u);
  EXPECT_FALSE(log.Has("tunnel detect."));
  // The interval is process-wide, so the marker must not be left behind for other tests.
  orv::sdk::l4vpn::SetResendIntervalForTesting(0);
  // The watcher's own become-active poll (15 s) ends before it goes.
  rt_->main().advance(16s);
}

// ---- error texts over a bundle written by the test ------------------------

void WriteSdkBundle(const std::string& list, const std::string& zh, const std::string& en) {
  namespace fs = std::filesystem;
  // The bundle goes inside the main bundle's folder, with the same name that the shipped one is
  // copied to further down.
  const fs::path bundle = fs::path(orv::platform::Bundle::main().bundlePath()) / "orvantasdkBundle.bundle";
  fs::create_directories(bundle / "zh-Hans.lproj");
  fs::create_directories(bundle / "en.lproj");
  // Each stream is a temporary that closes at the end of its statement, so the files are complete
  // on disk before anything reads them.
  std::ofstream(bundle / "ErrorIDWithErrorMsg.plist") << list;
  std::ofstream(bundle / "zh-Hans.lproj" / "text.strings") << zh;
  std::ofstream(bundle / "en.lproj" / "text.strings") << en;
}

// Maps error ids to text keys, one key for each situation: texts in both languages, in English
// only, in neither, and a positive id beside the negative ones.
const char* kList =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
    "<key>-5</key><string>K_BOTH</string><key>-4</key><string>K_EN_ONLY</string>"
    "<key>-3</key><string>K_NONE</string><key>7</key><string>K_OTHER</string>"
    "</dict></plist>\n";
// K_UNLISTED has a Chinese text but no id in the list. It tells the dictionaries, which leave it
// out, apart from the bundle's table, where valueForKey can still find it.
const char* kZh = "\"K_BOTH\" = \"两者\";\n\"K_OTHER\" = \"其他\";\n\"K_UNLISTED\" = \"未列出\";\n";
const char* kEn = "\"K_BOTH\" = \"both\";\n\"K_EN_ONLY\" = \"english only\";\n\"K_OTHER\" = \"other\";\n";

TEST(SDKContextTextsTest, DictionariesFromTheListAndApplicationOverrides) {
  orv::platform::testing::ScopedRuntime rt(Language("en"));
  WriteSdkBundle(kList, kZh, kEn);
  const auto ctx = SDKContext::getInstance();
  // Joins the list with each language's table. Id -4 leads to K_EN_ONLY, which only the English
  // table knows, so the English dictionary gets three entries and the Chinese one two.
  ctx->setChErrorAndEnErrorInDic();
  // Keys without a text are left out; texts of unlisted keys are not taken.
  EXPECT_EQ(SDKContext::zhErrorDic(), (Dic{{"K_BOTH", "两者"}, {"K_OTHER", "其他"}}));
  EXPECT_EQ(SDKContext::enErrorDic(), (Dic{{"K_BOTH", "both"}, {"K_EN_ONLY", "english only"}, {"K_OTHER", "other"}}));

  // A row fills in only the dictionary of the language it overrides and leaves the other empty.
  // The loop checks the untouched one by its size alone.
  const struct {
    const char* name;
    bool chinese;
    std::optional<orv::sdk::SDKErrorTextsById> texts;
    Dic zh, en;
  } cases[] = {
      {"nil", true, std::nullopt, {{"K_BOTH", "两者"}, {"K_OTHER", "其他"}}, {}},
      {"key without a Chinese text changes nothing",
       true,
       orv::sdk::SDKErrorTextsById{{"-4", "app"}, {"-3", "app"}},
       {{"K_BOTH", "两者"}, {"K_OTHER", "其他"}},
       {}},
      {"unknown id ignored, known replaced",
       true,
       orv::sdk::SDKErrorTextsById{{"-5", "应用"}, {"99", "x"}},
       {{"K_BOTH", "应用"}, {"K_OTHER", "其他"}},
       {}},
      {"English override",
       false,
       orv::sdk::SDKErrorTextsById{{"-4", "app english"}, {"7", "app other"}},
       {},
       {{"K_BOTH", "both"}, {"K_EN_ONLY", "app english"}, {"K_OTHER", "app other"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Builds both dictionaries anew before each row. Otherwise the replaced text for K_BOTH would
    // carry over into the rows after it.
    ctx->setChErrorAndEnErrorInDic();
    const orv::sdk::SDKErrorTextsById* texts = c.texts ? &*c.texts : nullptr;
    if (c.chinese) {
      // An override is looked up by id and replaces a text that is already there; it never adds
      // one. Id -4 leads to K_EN_ONLY, which has no Chinese entry, and id 99 leads to no key, so
      // both leave the dictionary as it was.
      ctx->setChiErrorMsgByErrorID(texts);
      EXPECT_EQ(SDKContext::zhErrorDic(), c.zh);
      EXPECT_EQ(SDKContext::enErrorDic().size(), 3u);
    } else {
      ctx->setEnErrorMsgByErrorID(texts);
      EXPECT_EQ(SDKContext::enErrorDic(), c.en);
      EXPECT_EQ(SDKContext::zhErrorDic().size(), 2u);
    }
  }
  // The SDK's text lookup reads the English texts first, then the table.
  EXPECT_EQ(orv::sdk::valueForKey("K_EN_ONLY"), "app english");
  // With English as the language there is no text in the dictionary or in the English table, and
  // the key itself comes back. The Chinese text is not used as a substitute.
  EXPECT_EQ(orv::sdk::valueForKey("K_UNLISTED"), "K_UNLISTED");
  ForgetContext();
}

TEST(SDKContextTextsTest, ChineseUsersReadTheChineseTexts) {
  orv::platform::testing::ScopedRuntime rt(Language("zh-Hans-CN"));
  WriteSdkBundle(kList, kZh, kEn);
  const auto ctx = SDKContext::getInstance();
  ctx->setChErrorAndEnErrorInDic();
  const orv::sdk::SDKErrorTextsById texts{{"7", "应用其他"}};
  ctx->setChiErrorMsgByErrorID(&texts);
  EXPECT_EQ(orv::sdk::valueForKey("K_OTHER"), "应用其他");
  EXPECT_EQ(orv::sdk::valueForKey("K_BOTH"), "两者");
  // Not in the Chinese dictionary: the bundle's table, then the key.
  EXPECT_EQ(orv::sdk::valueForKey("K_UNLISTED"), "未列出");
  // The reverse holds as well: an English text exists, yet a Chinese user gets the bare key and
  // not the other language.
  EXPECT_EQ(orv::sdk::valueForKey("K_EN_ONLY"), "K_EN_ONLY");
  ForgetContext();
}

TEST(SDKContextTextsTest, ShippedListHasBothLanguagesForEveryTextedKey) {
  orv::platform::testing::ScopedRuntime rt(Language("en"));
  namespace fs = std::filesystem;
  // Replaces the invented texts with the bundle from the source tree, so this test guards the
  // resource files themselves.
  fs::copy(fs::path(ORV_SOURCE_DIR) / "resources" / "orvantasdkBundle.bundle",
           fs::path(orv::platform::Bundle::main().bundlePath()) / "orvantasdkBundle.bundle",
           fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  const auto ctx = SDKContext::getInstance();
  ctx->setChErrorAndEnErrorInDic();
  const Dic zh = SDKContext::zhErrorDic(), en = SDKContext::enErrorDic();
  for (const char* key : {"SDK_ERROR_LOGIN_PARAM_INCOMPLETE", "SDK_ERROR_NO_GATEWAY_CONFIG",
                          "SDK_ERROR_GATEWAY_CERT_REFUSED", "SDK_ERROR_NO_CLIENT_CERT", "SDK_ERROR_CLIENT_CERT_REFUSED"}) {
    EXPECT_TRUE(zh.count(key) == 1 && en.count(key) == 1) << key;
  }
  for (const auto& [key, text] : en) EXPECT_EQ(zh.count(key), 1u) << key << " has no Chinese text";
  // The loop shows that every English key has a Chinese text. Equal sizes then rule out extra
  // Chinese keys, so the two key sets are the same.
  EXPECT_EQ(zh.size(), en.size());
  // Ties an id of the shipped list to its key: -4000 must lead to SDK_ERROR_NO_CLIENT_CERT, or the
  // custom text would not come back from the lookup.
  const orv::sdk::SDKErrorTextsById own{{"-4000", "custom"}};
  ctx->setEnErrorMsgByErrorID(&own);
  EXPECT_EQ(orv::sdk::valueForKey("SDK_ERROR_NO_CLIENT_CERT"), "custom");
  ForgetContext();
}

// ---- initWith: over a real environment start, one process each ------------

std::vector<std::string> CaCerts() {
  char** certs = nullptr;
  int count = 0;
  std::vector<std::string> out;
  // On success the caller owns both the array and each string in it, so every string is freed once
  // copied and the array last. A failed call gives an empty list.
  if (KVY_API_GetCACerts(&certs, &count) != 0) return out;
  for (int i = 0; i < count; ++i) {
    out.emplace_back(certs[i]);
    std::free(certs[i]);
  }
  std::free(certs);
  return out;
}

// Reads the bytes unchanged, line ends and white space included, because the text is later
// compared whole with a loaded certificate. A file that cannot be opened gives an empty string,
// which the caller has to check.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Lets go of what the context and the start registered with the scenario's
// runtime, also when the scenario stops at a fatal failure.
struct ForgetStartedContext {
  // The guard is declared first in each scenario, so it is destroyed last, after the local context
  // and option pointers have gone.
  ~ForgetStartedContext() {
    orv::sdk::SDKMdm::resetForTesting();
    ForgetContext();
  }
};

TEST(SDKContextStartTest, InitWithTable) {
  const std::string pem = ReadFile(std::string(ORV_SOURCE_DIR) + "/tests/tunnel/api/builtin_ca/fixture/ca_a.pem");
  ASSERT_FALSE(pem.empty());
  // One row is an option and what initWith: must leave behind. The option is built by a function
  // because its work path is known only inside the child process.
  struct Case {
    const char* name;
    std::function<std::shared_ptr<SDKContextOption>(const std::string& work)> option;
    bool up;
    const char* user;  // the environment's user after a start (null: not checked)
    size_t extraCas;
    uint32_t mdmCheck;
    bool useLock, lockWhenInit, shield;
  };
  // The switches are taken over even when the start fails. A nil option reads as all switches off,
  // including an MDM check of 0, and the row without a work path still shows its own switch values
  // although it answers false.
  const Case cases[] = {
      {"nil option", [](const std::string&) { return nullptr; }, false, nullptr, 0, 0, false, false, false},
      {"switches",
       [](const std::string& work) {
         auto o = SDKContextOption::initWithUserName("bob", work, false, false);
         o->enableSDKMdmCheck = false;
         o->lockWhenInit = true;
         o->shouldShieldIntrannetOnCarrier = false;
         o->enableUnifiedAccount = true;
         o->externalCertAccessGroup = "SEED2.shared.identity";
         o->externalCertAccessGroupManager = true;
         return o;
       },
       true, nullptr, 0, 0, false, true, false},
      {"nil user name",
       [](const std::string& work) { return SDKContextOption::initWithUserName(std::nullopt, work, false); },
       true, "dave", 0, 1, true, false, true},
      {"empty user name",
       [](const std::string& work) { return SDKContextOption::initWithUserName("", work, false); },
       true, "dave", 0, 1, true, false, true},
      {"CA certificates",
       [&pem](const std::string& work) {
         auto o = SDKContextOption::initWithUserName("bob", work, false);
         // The refused empty text must leave no trace: the certificate count after the start has
         // to come from the next line alone.
         EXPECT_FALSE(o->addCert(""));
         EXPECT_TRUE(o->addCert(pem));
         return o;
       },
       true, "bob", 1, 1, true, false, true},
      {"no work path",
       [](const std::string&) { return SDKContextOption::initWithUserName("bob", std::nullopt, false); },
       false, nullptr, 0, 1, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    orv::sdk::test::RunInChild([&](orv::sdk::test::ChildEnv& env) {
      const ForgetStartedContext forget;
      namespace fs = std::filesystem;
      // The start builds the error dictionaries from this bundle, and the check for
      // SDK_ERROR_NO_CLIENT_CERT below depends on it.
      fs::copy(fs::path(ORV_SOURCE_DIR) / "resources" / "orvantasdkBundle.bundle",
               fs::path(orv::platform::Bundle::main().bundlePath()) / "orvantasdkBundle.bundle",
               fs::copy_options::recursive | fs::copy_options::overwrite_existing);
      fsmtest::WorkPath();
      // The key space is opened only long enough to store a user. The state then goes back to
      // KVY_INIT_NONE, so that initWith: begins as in a fresh process.
      KVY_SetInitState(KVY_INIT_READY);
      ASSERT_EQ(KeySpace_API_CheckVersion(), 0);
      // The rows with a nil or an empty user name must come up as this stored user, while the
      // certificate row must replace it with "bob".
      ASSERT_EQ(KeySpace_API_SaveUsername("dave"), 0);
      KVY_SetInitState(KVY_INIT_NONE);
      // Starts from 1, so the 0 expected for the nil option and for "switches" can only come from
      // initWith: itself.
      MDMSDK_API_SetEnableMdmCheckStatus(1);

      const auto ctx = SDKContext::getInstance();
      EXPECT_EQ(ctx->initWith(c.option(env.work)), c.up);
      EXPECT_EQ(MDMSDK_API_GetEnableMdmCheckStatus(), c.mdmCheck);
      EXPECT_EQ(ctx->getUseGestureLock(), c.useLock);
      EXPECT_EQ(ctx->getLockWhenInitStatus(), c.lockWhenInit);
      EXPECT_EQ(ctx->getShouldShieldIntrannetOnCarrier(), c.shield);
      // Selects the row by its text, so renaming the row would silently skip these four checks.
      if (std::string(c.name) == "switches") {
        EXPECT_EQ(Orvanta_SDK_Config_GetEnableUnifiedAccountStatus(), 1u);
        EXPECT_EQ(Orvanta_SDK_Config_GetShouldShieldIntrannetOnCarrier(), 0u);
        EXPECT_EQ(OrvantaSecKeyWrapper::accessGroup(), "SEED2.shared.identity");
        EXPECT_TRUE(OrvantaSecKeyWrapper::isManager());
      }
      if (c.up) {
        if (c.user != nullptr) {
          EXPECT_EQ(Orvanta_SDK_Config_GetCurrentUsername().value_or(""), c.user);
        }
        const std::vector<std::string> cas = CaCerts();
        // Compares the complete text, so the certificate must be loaded unchanged and exactly
        // once. In the rows that added none it must not appear at all.
        EXPECT_EQ(std::count(cas.begin(), cas.end(), pem), c.extraCas ? 1 : 0);
        // The error texts were built by the start.
        EXPECT_EQ(SDKContext::enErrorDic().count("SDK_ERROR_NO_CLIENT_CERT"), 1u);
        // The hook is gone: a later start elsewhere loads only the built-in ones.
        EXPECT_EQ(orv::sdk::env::g_spfCallback.load(), nullptr);
        EXPECT_TRUE(ctx->uninit());
      } else if (c.option(env.work) != nullptr) {
        // A failed start leaves the hook installed for the next one.
        EXPECT_NE(orv::sdk::env::g_spfCallback.load(), nullptr);
      }
    });
  }
}

TEST(SDKContextStartTest, GestureLockAtStartAndResetClearsTheUserInfo) {
  orv::sdk::test::RunInChild([](orv::sdk::test::ChildEnv& env) {
    const ForgetStartedContext forget;
    fsmtest::WorkPath();
    KVY_SetInitState(KVY_INIT_READY);
    ASSERT_EQ(KeySpace_API_CheckVersion(), 0);
    ASSERT_EQ(KeySpace_API_SaveUsername("alice"), 0);
    KVY_SetInitState(KVY_INIT_NONE);
    // With the stored default at YES and the switch on, the missing application authentication is
    // the one condition left that can hold the lock back after the start.
    orv::platform::UserDefaults::standard().setString(orv::sdk::kGestureLockAutoLoginStatusKey, "YES");
    const auto ctx = SDKContext::getInstance();
    auto option = SDKContextOption::initWithUserName("alice", env.work, false);
    option->lockWhenInit = true;
    ASSERT_TRUE(ctx->initWith(option));
    // A fresh start has not authenticated the application yet: no lock.
    env.runtime->main().runUntilIdle();
    EXPECT_NE(Orvanta_SDK_Config_GetAppAuthRuntime(), 0u);
    EXPECT_TRUE(OrvantaGestureLockAgent::getInstance().starts().empty());
    // Once it has, the start's step queues the lock to main, locking at once.
    Orvanta_SDK_Config_SetAppAuthRuntime(0);
    ctx->InitGestureLockInSDKInit();
    EXPECT_TRUE(OrvantaGestureLockAgent::getInstance().starts().empty());
    env.runtime->main().runUntilIdle();
    const std::vector<GestureLockStart> starts = OrvantaGestureLockAgent::getInstance().starts();
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].user, "alice");
    EXPECT_TRUE(starts[0].lockedAtOnce);
    EXPECT_EQ(OrvantaGestureLockConfigurationAgent::getInstance().getAppLockStatus(), 1);

    // After the reset the default user is read again and not assumed to be alice, since the mark
    // belongs to whichever user is stored by then. With no name stored, the item is read with a
    // null user.
    EXPECT_TRUE(ctx->reset());
    char* user = nullptr;
    ASSERT_EQ(KeySpace_API_GetDefaultUsername(&user), 0);
    const std::string stored = user != nullptr ? user : "";
    std::free(user);
    EXPECT_EQ(GroupItem(orv::sdk::kGestureLockClearUserInfoKey, stored.empty() ? nullptr : stored.c_str()), "1");
    EXPECT_TRUE(ctx->uninit());
    // The work path is the one that started successfully above, so the refusal comes from the
    // earlier uninit and not from the argument.
    EXPECT_FALSE(ctx->init(env.work));  // no start after the clean-up
  });
}

}  // namespace
