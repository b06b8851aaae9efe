// Installs and uninstalls through the real bridge, engine and test gateway:
// the install states as the rows see them, the engine's answers to
// "installapp" (accepted, each refusal, a failed post), the one-at-a-time
// queue (also with the tunnel going offline under it), the engine's notices
// handed over through the bound port, the update marks, and the usage
// events each outcome records.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/kit/base_alert_view.h"
#include "app/kit/hint_view.h"
#include "app/login/support/alerts.h"
#include "app/notice/notice_manager.h"
#include "app/shell/channel.h"
#include "app/shell/ports.h"
#include "app/store/app_install_state.h"
#include "app/store/store_port.h"
#include "app/store/support/store_world.h"
#include "app/store/support/usage_events.h"
#include "platform/json.h"
#include "platform/testing/driver.h"
#include "sdk/config/config.h"
#include "sdk/watchlog/watchlog.h"
#include "security/cipher/cipher.h"
#include "security/crypt/app_crypt.h"
#include "security/keyspace/keyspace.h"
#include "support/keyspace_env.h"
#include "support/sdk_gateway_record.h"
#include "support/watchlog_records.h"

namespace orv::app::store_test {
namespace {

using platform::Value;
using platform::testing::Query;

// Expected texts are looked up by key in the main bundle, so the checks do not depend on the
// wording of a translation.
std::string InstallText(const char* key) { return platform::Bundle::main().localizedString(key); }

// The catalogue of these tests: a managed app with a scheme, one without,
// and two apps known only by their store ids (the engine gives a store
// app's "plist" as its store id).
constexpr const char* kInstallCatalogue =
    R"([{"identifier":"com.a","appName":"A","isSync":true,"state":"caninstall","cfbundleurlschemes":"a1",)"
    R"("plist":"https://x/a.plist","isMDMInstall":true,"appVersion":"1.0"},)"
    R"({"identifier":"com.b","appName":"B","isSync":true,"state":"caninstall","plist":"https://x/b.plist",)"
    R"("isMDMInstall":true},)"
    R"({"identifier":"","appSource":true,"plist":"555","appName":"S","isSync":true,"state":"caninstall",)"
    R"("cfbundleurlschemes":"s1","isMDMInstall":true},)"
    R"({"identifier":"","appSource":true,"plist":"556","appName":"T","isSync":true,"state":"caninstall",)"
    R"("cfbundleurlschemes":"t1","isMDMInstall":true}])";

// Shared base of the install tests. It records each posted install state as text, binds the store
// port for notices and offers lookups by identifier and by store id. The inherited constructors
// let a derived fixture pass another device profile.
class Install : public StoreWorld {
 protected:
  using StoreWorld::StoreWorld;
  void SetUp() override {
    StoreWorld::SetUp();
    // A failed ASSERT in the base SetUp returns only from that function, so the rest is skipped
    // here explicitly.
    if (HasFatalFailure()) return;
    // State changes and notices are ignored while MDM is off, so the tests start with it on. The
    // tests for MDM off and for offline change these two settings themselves.
    SetMdm(true);
    Net().set(1);
    stateReg_ = platform::NotificationCenter::defaultCenter().addObserver(
        AppInstallStateChangedNotification, nullptr, [this](const platform::Notification& n) {
          // The notification carries the state record as its object. It is read at once and kept
          // only as text, such as "com.a:1" or "555:4".
          const auto* record = static_cast<const AppInstallState*>(n.object);
          states_.push_back(appFieldText(record->packageName()) + ":" + std::to_string(record->state()));
        });
    // Notices reach the store manager through shell::ports::appStore(), which the tests call
    // directly, so the port has to be bound before a test runs.
    bindAppStorePort();
  }
  void TearDown() override {
    // The port is unbound and the observer dropped before the base tears its world down. The
    // observer's lambda captures this fixture.
    shell::ports::bindAppStore(nullptr);
    stateReg_ = {};
    StoreWorld::TearDown();
  }

  void LoadTheCatalogue() {
    SetCatalogue(kInstallCatalogue);
    LoadCatalogue();
    ASSERT_EQ(Manager().buffe()->size(), 4u);
    ASSERT_TRUE(Answered()) << "the installed list the load asks for";
    // Drops whatever the load posted, so a test's expected list starts with its own first state.
    states_.clear();
  }
  // Finds only apps that have an identifier of their own. The two store apps share an empty one
  // and are found with ByStoreId.
  static AppListModelPtr Record(const char* identifier) {
    return Manager().getModelFromAppListByPackageName(Value(identifier));
  }
  // Returns null when no catalogue record has this store id.
  static AppListModelPtr ByStoreId(const char* id) {
    for (const auto& m : *Manager().buffe()) {
      if (m->iTunesStoreID() == Value(id)) return m;
    }
    return nullptr;
  }

  // One completion block's calls.
  struct Answer {
    // Counting the calls lets a test tell a block that was not called from one that was called
    // with a null result, and also notice a second call.
    int calls = 0;
    Value result;
  };
  // The block shares ownership of the answer, so a reply that arrives after the test's own pointer
  // is gone still writes to live memory.
  static AppStoreManager::Block Into(const std::shared_ptr<Answer>& answer) {
    return [answer](const Value& r) {
      ++answer->calls;
      answer->result = r;
    };
  }

  // Whether a hint with exactly this text shows; the hint then leaves.
  bool HintShows(const std::string& text) {
    // Settles first so that a hint just requested is on screen. The 3 seconds afterwards clear it,
    // so a later check cannot match the same hint again.
    driver_->settle();
    const bool shows = driver_->find(Query::text(text)) != nullptr;
    driver_->advance(3);
    driver_->settle();
    return shows;
  }
  std::vector<std::string> states_;
  platform::Registration stateReg_;
};

// ---- The install-state table ----

TEST_F(Install, StatesAreKeyedByIdentifierElseStoreIdAndEndWithTheirFinalStates) {
  // The key is the identifier if there is one, otherwise the store id. So "com.a" with "9" is
  // filed under com.a, and the empty identifier with "9" makes a separate entry.
  auto& m = Manager();
  m.setAppInstallStateByIdentifier(Value("com.a"), Value("9"), 1);
  m.setAppInstallStateByIdentifier(Value(""), Value("9"), 2);
  m.setAppInstallStateByIdentifier(Value(), Value(), 3);         // no key: nothing
  m.setAppInstallStateByIdentifier(Value("com.a"), Value(), 1);  // same value: posted again
  EXPECT_EQ(states_, (std::vector<std::string>{"com.a:1", "9:2", "com.a:1"}));
  EXPECT_EQ(m.getAppInstallStateByIdentifier(Value("com.a"), Value()), 1);
  EXPECT_EQ(m.getAppInstallStateByIdentifier(Value(), Value("9")), 2);
  // 0 stands both for a request without a key and for a key with no entry.
  EXPECT_EQ(m.getAppInstallStateByIdentifier(Value(), Value()), 0);
  EXPECT_EQ(m.getAppInstallStateByIdentifier(Value("com.none"), Value()), 0);
  // These four states end an entry: the change is posted first, then the entry is removed, so the
  // lookup gives 0 although observers saw the final state.
  for (int final : {4, 5, 9, 10}) {
    // Puts an entry in place before each final state. Otherwise the 0 checked below could simply
    // mean that there had been no entry.
    m.setAppInstallStateByIdentifier(Value("com.a"), Value(), 11);
    states_.clear();
    m.setAppInstallStateByIdentifier(Value("com.a"), Value(), final);
    EXPECT_EQ(states_, std::vector<std::string>{"com.a:" + std::to_string(final)}) << "posted before it ends";
    EXPECT_EQ(m.getAppInstallStateByIdentifier(Value("com.a"), Value()), 0) << final;
  }
  m.setAppInstallStateByIdentifier(Value("com.a"), Value(), 11);
  EXPECT_EQ(m.getAppInstallStateByIdentifier(Value("com.a"), Value()), 11) << "an icon-only entry stays";
  // A record without a key has none for its name.
  EXPECT_TRUE(AppInstallState(Value(), Value("")).packageName().isNull());
  EXPECT_EQ(AppInstallState(Value(""), Value("77")).packageName(), Value("77"));
}

TEST_F(Install, WithMdmOffNothingIsKeptOrPostedAndNoticesAreIgnored) {
  // The catalogue is loaded while MDM is still on, so the notices below name an app that is really
  // known and are ignored only because of the switch.
  LoadTheCatalogue();
  SetMdm(false);
  Hear(kAppStoreUpdateInstalledAppList);
  Manager().setAppInstallStateByIdentifier(Value("com.a"), Value(), 1);
  EXPECT_EQ(Manager().getAppInstallStateByIdentifier(Value("com.a"), Value()), 0);
  HandInstallNotice("com.a", "", 1);
  shell::ports::appStore()->onUninstallByPackageName("com.a");
  EXPECT_EQ(Record("com.a")->state(), Value("caninstall"));
  EXPECT_TRUE(states_.empty());
  // With MDM on, an uninstall notice posts this list even for an unknown package, so zero posts
  // here show that the notice was dropped at the start.
  EXPECT_EQ(Posts(kAppStoreUpdateInstalledAppList), 0u);
}

// ---- One install through the engine ----

struct LifeCase {
  // One row of the install table: the engine's raw answer and everything it should cause. The name
  // also becomes part of the test's name, so it holds letters only.
  const char* name;
  std::string answer;      // the engine's "installapp" answer
  const char* identifier;  // the record installed
  bool opens;              // its scheme opens on the device already
  std::vector<std::string> states;
  const char* ret;       // the block's answer
  const char* detail;    // the hint's detail key; null: no hint; "": the bare text
  bool entersWorkspace;  // "appCenter_notification_addItem" posted
};
// Makes googletest print the row's name as the parameter in failure messages.
std::ostream& operator<<(std::ostream& os, const LifeCase& c) { return os << c.name; }

class InstallLife : public Install, public testing::WithParamInterface<LifeCase> {};

// Runs the same steps for each row: load, prepare the device and the engine's answer, install,
// then compare states, block result, requests, hint and workspace entry.
TEST_P(InstallLife, TheEnginesAnswerBecomesStatesBlockHintAndWorkspaceEntry) {
  const LifeCase& c = GetParam();
  LoadTheCatalogue();
  WriteNavigation({});
  // Makes the scheme "a1", which the catalogue gives to com.a, open on the device before the
  // install starts.
  if (c.opens) InstallApp(c.identifier, "a1");
  InstallAnswers(c.answer);
  Hear(kAppCenterAddItemNotification);
  const AppListModelPtr model = Record(c.identifier);
  ASSERT_NE(model, nullptr);
  auto answer = std::make_shared<Answer>();
  Manager().installSoftware(model, Into(answer));
  // The manager is busy as soon as the call returns, before the engine has answered.
  EXPECT_TRUE(Manager().isInstalling());
  ASSERT_TRUE(Until([&] { return answer->calls == 1; }));
  ASSERT_TRUE(Answered());
  EXPECT_FALSE(Manager().isInstalling());
  EXPECT_EQ(answer->result, Value::dict({{"ret", c.ret}}));
  EXPECT_EQ(states_, c.states);
  // Exactly one request is expected, also for the refused rows: a refusal is not tried again.
  EXPECT_EQ(InstallsAsked(), std::vector<std::string>{c.identifier});
  EXPECT_EQ(Posts(kAppCenterAddItemNotification), c.entersWorkspace ? 1u : 0u);
  if (c.detail != nullptr) {
    // The hint is the general failure text with the detail's text appended. An empty detail key
    // adds nothing, as in the row with an unknown reason.
    EXPECT_TRUE(
        HintShows(InstallText("APPSTORE_FAIL_INSTALL_SW") + (*c.detail ? InstallText(c.detail) : std::string())));
  } else {
    driver_->settle();
    EXPECT_EQ(driver_->find(Query::text(InstallText("APPSTORE_FAIL_INSTALL_SW"))), nullptr);
  }
  // The record counts as installing only after an accepted request for an app that does not open
  // yet. In the row where the app already opens the block still gets "1", but nothing is left to
  // wait for.
  EXPECT_EQ(model->installing(), std::string(c.ret) == "1" && !c.opens);
  if (c.entersWorkspace && !c.opens) {
    // The core's local list holds the app: the next fetch lists it.
    LoadWorkspace();
    // Each entry reads flag, colon, path. The app's scheme "a1" is the path, and it is the only
    // item listed.
    EXPECT_EQ(FlagPaths(Manager().appCenterBuffer()), (std::vector<std::string>{"2:a1"}));
  }
}

// Builds the engine's refusal. The reason is pasted into the JSON as it stands, so it must not
// contain quotes or backslashes.
std::string Refused(const char* reason) {
  return std::string(R"({"plist":{"Status":"Failed","RejectionReason":")") + reason + R"("}})";
}

// Refusals and failed posts all go from state 1 to 3 and differ only in the hint's detail. If the
// app opens anyway, state 4 follows the 3 and the block gets "1". The accepted row without a
// scheme succeeds but enters no workspace.
INSTANTIATE_TEST_SUITE_P(
    Answers, InstallLife,
    testing::Values(LifeCase{"Accepted",
                             R"({"plist":{"Status":"Success","Identifier":"com.a"}})",
                             "com.a",
                             false,
                             {"com.a:1", "com.a:2"},
                             "1",
                             nullptr,
                             true},
                    LifeCase{"NotDelivered",
                             R"({"status":500})",
                             "com.a",
                             false,
                             {"com.a:1", "com.a:3"},
                             "0",
                             "APPSTORE_NETWORK_EXCEPTION",
                             false},
                    LifeCase{"KickedOff",
                             R"({"kickedoff":"1","body":""})",
                             "com.a",
                             false,
                             {"com.a:1", "com.a:3"},
                             "0",
                             "APPSTORE_USER_OFFLINE",
                             false},
                    LifeCase{"AlreadyInstalled",
                             Refused("AppAlreadyInstalled"),
                             "com.a",
                             false,
                             {"com.a:1", "com.a:3"},
                             "0",
                             "APPSTORE_APP_ALREADY_INSTALLED",
                             false},
                    LifeCase{"NotSupported",
                             Refused("NotSupported"),
                             "com.a",
                             false,
                             {"com.a:1", "com.a:3"},
                             "0",
                             "APPSTORE_NOT_SUPPORTED",
                             false},
                    LifeCase{"NotVerified",
                             Refused("CouldNotVerifyAppID"),
                             "com.a",
                             false,
                             {"com.a:1", "com.a:3"},
                             "0",
                             "APPSTORE_CLOUD_NOT_VERIFYAPPID",
                             false},
                    LifeCase{"StoreDisabled",
                             Refused("AppStoreDisabled"),
                             "com.a",
                             false,
                             {"com.a:1", "com.a:3"},
                             "0",
                             "APPSTORE_DISABLED",
                             false},
                    LifeCase{"Queued",
                             Refused("AppAlreadyQueued"),
                             "com.a",
                             false,
                             {"com.a:1", "com.a:3"},
                             "0",
                             "APPSTORE_APP_ALREADY_QUEUED",
                             false},
                    LifeCase{
                        "UnknownReason", Refused("Whatever"), "com.a", false, {"com.a:1", "com.a:3"}, "0", "", false},
                    // No reason: no reply dictionary from the engine, read as state 0.
                    LifeCase{"NoReason",
                             R"({"plist":{"Status":"Failed"}})",
                             "com.a",
                             false,
                             {"com.a:1", "com.a:3"},
                             "0",
                             "APPSTORE_NETWORK_EXCEPTION",
                             false},
                    // Not delivered, but the app is on the device: the installed path.
                    LifeCase{"NotDeliveredButOpens",
                             R"({"status":500})",
                             "com.a",
                             true,
                             {"com.a:1", "com.a:3", "com.a:4"},
                             "1",
                             nullptr,
                             true},
                    LifeCase{"AcceptedWithoutScheme",
                             R"({"plist":{"Status":"Success","Identifier":"com.b"}})",
                             "com.b",
                             false,
                             {"com.b:1", "com.b:2"},
                             "1",
                             nullptr,
                             false}),
    [](const testing::TestParamInfo<LifeCase>& info) { return std::string(info.param.name); });

TEST_F(Install, AnAcceptedAppWithoutSchemeHintsThatItStaysOutOfTheWorkspace) {
  LoadTheCatalogue();
  InstallAnswers(R"({"plist":{"Status":"Success","Identifier":"com.b"}})");
  auto answer = std::make_shared<Answer>();
  Manager().installSoftware(Record("com.b"), Into(answer));
  ASSERT_TRUE(Until([&] { return answer->calls == 1; }));
  // The install table checks only that no failure hint appears for such an app. The hint it does
  // get is checked here.
  EXPECT_TRUE(HintShows(InstallText("APPSTORE_NOT_INSTALL_WORKSHOP")));
}

TEST_F(Install, ReplyWithoutDictionaryHintsTheBareTextAndTheClientItselfStaysOutOfTheWorkspace) {
  LoadTheCatalogue();
  Hear(kAppCenterAddItemNotification);
  auto answer = std::make_shared<Answer>();
  // Hands the reply to the manager directly, so its result is there on the next line. A null reply
  // gives the bare text, while a failed post, which arrives as a dictionary, adds the network
  // detail.
  Manager().installReply(Record("com.a"), Into(answer), Value());
  EXPECT_EQ(answer->result, Value::dict({{"ret", "0"}}));
  EXPECT_TRUE(HintShows(InstallText("APPSTORE_FAIL_INSTALL_SW")));
  // The client updating itself: state 2 and the block only.
  auto self = std::make_shared<AppListModel>();
  self->setIdentifier(Value(kOwnBundleId));
  // With a scheme set, the missing workspace entry can only come from the client's own identifier
  // and not from the rule for apps without a scheme.
  self->setCfbundleurlschemes(Value("own"));
  // Removes the state left by the failed reply above, so the list below holds only the client's
  // own.
  states_.clear();
  Manager().installReply(self, Into(answer), Value::dict({{"ret", "1"}}));
  EXPECT_EQ(answer->result, Value::dict({{"ret", "1"}}));
  EXPECT_EQ(states_, std::vector<std::string>{std::string(kOwnBundleId) + ":2"});
  EXPECT_EQ(Posts(kAppCenterAddItemNotification), 0u);
  EXPECT_EQ(shell::parkedBlockCount(), 0u) << "no appendApp";
}

TEST_F(Install, OfflineADirectRequestOnlyAlerts) {
  LoadTheCatalogue();
  // Goes offline after the catalogue is loaded, so the record exists and only the install request
  // meets the missing network.
  Net().set(0);
  auto answer = std::make_shared<Answer>();
  Manager().installSoftware(Record("com.a"), Into(answer));
  ASSERT_TRUE(driver_->settle());
  auto alert = login_test::ShownAlert();
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(alert->message(), InstallText("OFFLINE_LOGIN_STATE"));
  // Not even state 1 is posted: the check for the network comes before the install is entered
  // anywhere.
  EXPECT_TRUE(states_.empty());
  EXPECT_FALSE(Manager().isInstalling());
  // Lets anything still waiting on main run first, so a block called late would be counted too.
  platform::MainQueue::shared().runUntilIdle();
  EXPECT_EQ(answer->calls, 0);
  EXPECT_TRUE(InstallsAsked().empty());
}

// ---- The queue ----

TEST_F(Install, QueuedInstallsGoOutInRequestOrderEachBeforeThePreviousReplyIsHandled) {
  LoadTheCatalogue();
  // The 200 ms delay keeps the first request out while the next two are made, so they have to
  // queue.
  InstallAnswers(R"({"plist":{"Status":"Success","Identifier":"x"},"delay_ms":200})");
  std::vector<std::string> order;
  // Notes the queue length and the busy flag at the moment the block runs. Reading them after the
  // wait would show only the finished queue.
  auto block = [&](const char* name) {
    return [&order, name](const Value&) {
      // The next request is already out when a reply reaches its block.
      order.push_back(std::string(name) + " queued " + std::to_string(Manager().installQueueCount()) +
                      (Manager().isInstalling() ? " busy" : " idle"));
    };
  };
  Manager().installSoftware(Record("com.a"), block("a"));
  Manager().installSoftware(Record("com.b"), block("b"));
  Manager().installSoftware(ByStoreId("555"), nullptr);  // no block: completes without a call
  // The request already out is not counted, so three installs leave two in the queue.
  EXPECT_EQ(Manager().installQueueCount(), 2u);
  // State 1 is posted when an install is requested and not when it is sent, so a waiting app shows
  // its state at once.
  EXPECT_EQ(states_, (std::vector<std::string>{"com.a:1", "com.b:1", "555:1"}));
  // The third install has no block and adds nothing to the order, so its end is seen by the
  // manager no longer being busy.
  ASSERT_TRUE(Until([&] { return order.size() == 2 && !Manager().isInstalling(); }));
  ASSERT_TRUE(Answered());
  // When a's block runs, b is already out and only 555 waits: one queued, busy. When b's block
  // runs, 555 is out and nothing waits: none queued, still busy.
  EXPECT_EQ(order, (std::vector<std::string>{"a queued 1 busy", "b queued 0 busy"}));
  EXPECT_EQ(InstallsAsked(), (std::vector<std::string>{"com.a", "com.b", "555"}));
  EXPECT_EQ(Manager().getAppInstallStateByIdentifier(Value(), Value("555")), 2);
}

TEST_F(Install, QueuedEntriesTakenOfflineEndRefusedAndTheQueueEmpties) {
  LoadTheCatalogue();
  // The delay leaves time to queue two more installs and to drop the network before the first
  // reply arrives.
  InstallAnswers(R"({"plist":{"Status":"Success","Identifier":"x"},"delay_ms":200})");
  auto first = std::make_shared<Answer>();
  auto second = std::make_shared<Answer>();
  Manager().installSoftware(Record("com.a"), Into(first));
  Manager().installSoftware(Record("com.b"), Into(second));
  Manager().installSoftware(ByStoreId("555"), nullptr);
  Net().set(0);  // the tunnel goes while the first is out
  // Once the first block is called the queue has already been worked off, so the next lines can
  // check it without a further wait.
  ASSERT_TRUE(Until([&] { return first->calls == 1; }));
  EXPECT_EQ(Manager().installQueueCount(), 0u);
  EXPECT_FALSE(Manager().isInstalling());
  // Queued entries met offline end in state 3, the same as a refusal by the engine. The install
  // that was already out keeps its normal result, state 2.
  EXPECT_EQ(Manager().getAppInstallStateByIdentifier(Value("com.b"), Value()), 3);
  EXPECT_EQ(Manager().getAppInstallStateByIdentifier(Value(), Value("555")), 3);
  EXPECT_EQ(Manager().getAppInstallStateByIdentifier(Value("com.a"), Value()), 2);
  ASSERT_TRUE(driver_->settle());
  ASSERT_NE(login_test::ShownAlert(), nullptr);
  EXPECT_EQ(login_test::ShownAlert()->message(), InstallText("OFFLINE_LOGIN_STATE"));
  EXPECT_EQ(second->calls, 0) << "a refused queued entry's block is not called";
  EXPECT_EQ(InstallsAsked(), std::vector<std::string>{"com.a"});
  // Back online, a new install goes out at once.
  Net().set(1);
  auto third = std::make_shared<Answer>();
  Manager().installSoftware(Record("com.b"), Into(third));
  ASSERT_TRUE(Until([&] { return third->calls == 1; }));
  EXPECT_EQ(InstallsAsked(), (std::vector<std::string>{"com.a", "com.b"}));
}

// ---- The install notices ----

TEST_F(Install, AnInstalledNoticeFilesTheAppEndsItsStateAndPostsTheInstalledList) {
  LoadTheCatalogue();
  // The list has to exist before the notices arrive, since the checks below count the app's record
  // in it.
  ASSERT_TRUE(Until([] { return Manager().installedBuffer() != nullptr; })) << "the installed list after the load";
  Hear(kAppStoreUpdateInstalledAppList);
  Hear(kAppCenterAddItemNotification);
  // The same notice for an app with an identifier and for one with only a store id. The key is the
  // text expected in front of the state.
  struct Case {
    const char* packageName;
    const char* storeId;
    AppListModelPtr record;
    std::string key;
  } cases[] = {{"com.a", "", Record("com.a"), "com.a"}, {"", "555", ByStoreId("555"), "555"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    // Recreates what an accepted install leaves behind, state 2 and the installing flag, so that
    // the notice has something to end.
    Manager().setAppInstallStateByIdentifier(Value(c.packageName), Value(c.storeId), 2);
    c.record->setInstalling(true);
    // Taken fresh in each round, because the counter goes on through both cases.
    const size_t lists = Posts(kAppStoreUpdateInstalledAppList);
    states_.clear();
    HandInstallNotice(c.packageName, c.storeId, 1);
    EXPECT_EQ(c.record->state(), Value("installed"));
    EXPECT_FALSE(c.record->installing());
    EXPECT_EQ(states_, std::vector<std::string>{c.key + ":4"});
    EXPECT_EQ(Posts(kAppStoreUpdateInstalledAppList), lists + 1);
    const auto installed = Manager().installedBuffer();
    ASSERT_NE(installed, nullptr);
    // Counts the record by pointer: the catalogue's own record is filed, and only once.
    EXPECT_EQ(std::count(installed->begin(), installed->end(), c.record), 1);
  }
  EXPECT_EQ(Posts(kAppCenterAddItemNotification), 2u);
}

TEST_F(Install, ANotInstalledNoticeEndsInstalledWhenTheSchemeOpensElseFailedAndLeavesTheWorkspace) {
  LoadTheCatalogue();
  Hear(kAppCenterRemoveItemNotification);
  // The scheme now opens, so a notice that says "not installed" is overruled by the device and
  // ends in state 4. App 555 has a scheme that does not open and ends in 5.
  InstallApp("com.a", "a1");
  HandInstallNotice("com.a", "", 0);
  EXPECT_EQ(states_, std::vector<std::string>{"com.a:4"});
  EXPECT_EQ(Record("com.a")->state(), Value("caninstall")) << "the record itself is unchanged";
  HandInstallNotice("", "555", 0);
  EXPECT_EQ(states_, (std::vector<std::string>{"com.a:4", "555:5"}));
  // One post in total, for 555 alone. It is waited for because it need not have been posted when
  // the notice returns.
  ASSERT_TRUE(Until([&] { return Posts(kAppCenterRemoveItemNotification) == 1; }));
}

TEST_F(Install, ARepeatedNoticeWithinFiveSecondsIsIgnoredAndStoreIdAppsHaveGuardsOfTheirOwn) {
  LoadTheCatalogue();
  HandInstallNotice("", "555", 1);
  // Far inside the five seconds. If the guard were kept by identifier alone, 555 and 556 would
  // share the empty one and the second notice would be lost.
  driver_->advance(1);
  // Another app known only by its store id, within the same second.
  HandInstallNotice("", "556", 1);
  EXPECT_EQ(states_, (std::vector<std::string>{"555:4", "556:4"}));
  EXPECT_EQ(ByStoreId("556")->state(), Value("installed"));
  HandInstallNotice("com.a", "", 0);
  driver_->advance(3);
  HandInstallNotice("com.a", "", 0);  // within 5 s: ignored
  EXPECT_EQ(states_.size(), 3u);
  // Six seconds after the handled notice but only three after the ignored one. That it is handled
  // shows that an ignored notice does not start the five seconds anew.
  driver_->advance(3);
  HandInstallNotice("com.a", "", 0);  // 6 s later: handled again
  EXPECT_EQ(states_, (std::vector<std::string>{"555:4", "556:4", "com.a:5", "com.a:5"}));
}

// The engine's own notices through the real notice manager and the bound
// port: its install watch reads the device's list from the gateway and
// reports the app installed; its uninstall thread reports the command sent.
TEST_F(Install, TheEnginesOwnNoticesThroughTheNoticeManagerEndAnAcceptedInstallAndAnUninstall) {
  LoadTheCatalogue();
  ASSERT_TRUE(Until([] { return Manager().installedBuffer() != nullptr; })) << "the installed list after the load";
  InstallAnswers(R"({"plist":{"Status":"Success","Identifier":"com.a"}})");
  // The device's list as the watch reads it once the command was sent.
  const Value app = Value::dict(
      {{"appName", "A"}, {"appSize", "1"}, {"identifier", "com.a"}, {"version", "1.0"}, {"installedByCmd", 1}});
  // Shaped like the engine's own list reply, with the app under webInfo and data.
  const Value list = Value::dict({{"isJsonNormal", "true"}, {"webInfo", Value::dict({{"data", Value::array({app})}})}});
  // The list is written to JSON twice: once into a text, and again as the one element of an array
  // of texts. The sequence therefore holds whole replies as strings and not nested objects.
  MdmCommand("\"installed_sequence\":" + *platform::writeJson(Value::array({Value(*platform::writeJson(list))})));
  // The first call creates the notice manager. It is made before the install, so the engine's
  // notices have a receiver when they come.
  NoticeManager::sharedManager();
  Hear(kAppStoreUpdateInstalledAppList);
  const AppListModelPtr a = Record("com.a");
  auto answer = std::make_shared<Answer>();
  Manager().installSoftware(a, Into(answer));
  ASSERT_TRUE(Until([&] { return answer->calls == 1; }));
  EXPECT_EQ(answer->result, Value::dict({{"ret", "1"}}));
  EXPECT_TRUE(a->installing());
  ASSERT_TRUE(driver_->runUntil([&] { return a->state() == Value("installed"); }, 300))
      << "the engine's install notice";
  EXPECT_FALSE(a->installing());
  EXPECT_EQ(states_, (std::vector<std::string>{"com.a:1", "com.a:2", "com.a:4"}));
  // State 4 is final, so its entry is already gone although observers saw it.
  EXPECT_EQ(Manager().getAppInstallStateByIdentifier(Value("com.a"), Value()), 0);
  EXPECT_EQ(Posts(kAppStoreUpdateInstalledAppList), 1u);
  auto installed = Manager().installedBuffer();
  ASSERT_NE(installed, nullptr);
  EXPECT_EQ(std::count(installed->begin(), installed->end(), a), 1);

  states_.clear();
  auto removed = std::make_shared<Answer>();
  Manager().uninstall(a, Into(removed));
  // Waits for the record and not for the block: the reply only accepts the command, and the record
  // changes with the notice.
  ASSERT_TRUE(Until([&] { return a->state() == Value("caninstall"); })) << "the engine's uninstall notice";
  EXPECT_EQ(removed->result, Value::dict({{"ret", "1"}}));
  // 6 when asked, 7 when the engine accepts and 9 when the notice reports the app gone.
  EXPECT_EQ(states_, (std::vector<std::string>{"com.a:6", "com.a:7", "com.a:9"}));
  EXPECT_EQ(Posts(kAppStoreUpdateInstalledAppList), 2u);
  installed = Manager().installedBuffer();
  ASSERT_NE(installed, nullptr);
  EXPECT_EQ(std::count(installed->begin(), installed->end(), a), 0);
}

// ---- Uninstall ----

TEST_F(Install, AnUninstallGoesThroughTheEngineAndItsNoticeTakesTheAppBack) {
  LoadTheCatalogue();
  Hear(kAppStoreUpdateInstalledAppList);
  const AppListModelPtr a = Record("com.a");
  // No install ran in this test, so the record is marked installed by hand. Otherwise it would
  // already be "caninstall" and the notice's effect could not be seen.
  a->setState(Value("installed"));
  auto answer = std::make_shared<Answer>();
  Manager().uninstall(a, Into(answer));
  ASSERT_TRUE(Until([&] { return answer->calls == 1; }));
  EXPECT_EQ(answer->result, Value::dict({{"ret", "1"}}));
  EXPECT_EQ(states_, (std::vector<std::string>{"com.a:6", "com.a:7"}));
  // The engine sends the command after its reply.
  EXPECT_TRUE(Until([] { return InstallsAsked("uninstallapp") == std::vector<std::string>{"com.a"}; }));
  EXPECT_EQ(a->state(), Value("installed")) << "changed only by the notice";
  // The engine's notice of the same uninstall, handed over.
  const Value notice = *platform::readJson(R"({"msgCode":"mdm_uninstall","packageName":"com.a","state":1})");
  // Only the package name is passed on to the port, taken from the notice as the engine would
  // write it.
  shell::ports::appStore()->onUninstallByPackageName(notice["packageName"].asString());
  EXPECT_EQ(a->state(), Value("caninstall"));
  EXPECT_EQ(states_.back(), "com.a:9");
  EXPECT_EQ(Manager().getAppInstallStateByIdentifier(Value("com.a"), Value()), 0);
  EXPECT_EQ(Posts(kAppStoreUpdateInstalledAppList), 1u);
  // A package nobody knows still posts the installed list.
  shell::ports::appStore()->onUninstallByPackageName("com.nobody");
  // The count rises from 1 to 2: the list is posted whether or not the package is found in the
  // catalogue.
  EXPECT_EQ(Posts(kAppStoreUpdateInstalledAppList), 2u);
}

TEST_F(Install, ARefusedUninstallHints) {
  LoadTheCatalogue();
  // The refusal lasts as long as this object lives, so it has to be a named local that outlives
  // the wait below.
  RefusedMdmRequest refused("mdm_uninstall");
  auto answer = std::make_shared<Answer>();
  Manager().uninstall(Record("com.a"), Into(answer));
  ASSERT_TRUE(Until([&] { return answer->calls == 1; }));
  EXPECT_EQ(answer->result, Value::dict({{"ret", "0"}}));
  EXPECT_EQ(states_, (std::vector<std::string>{"com.a:6", "com.a:8"}));
  EXPECT_TRUE(HintShows(InstallText("APPSTORE_FAIL_UNINSTALL_SW")));
}

TEST_F(Install, AnUninstallNoticeChecksTheRecommendationsOnceWhenTheGatewayPushesANativeApp) {
  LoadTheCatalogue();
  Hear(kAppStoreManageUpdateRecommendApp);
  // Flag 2 runs first and expects nothing, flag 1 then expects one post. The second notice for the
  // same package follows at once and still counts, so the five-second guard of install notices
  // does not hold here.
  for (int flag : {2, 1}) {
    SCOPED_TRACE(flag);
    // Feeds the manager a store reply with a single item, without a request. Its flag is all that
    // differs between the two rounds.
    Manager().appStoreReply(
        Value::dict(
            {{"ret", "1"},
             {"outputdata",
              Value::dict({{"items", Value::array({Value::dict(
                                         {{"flag", flag}, {"type", 0}, {"path", "a1"}, {"devicetype", "all"}})})}})}}),
        nullptr);
    // Clears what the reply itself caused, so only posts made by the uninstall notice are counted.
    posts_.clear();
    shell::ports::appStore()->onUninstallByPackageName("com.a");
    EXPECT_EQ(Posts(kAppStoreManageUpdateRecommendApp), flag == 1 ? 1u : 0u);
  }
}

// ---- A development device ----

class SimulatedInstall : public Install {
 protected:
  // Passes the simulator profile through the constructor inherited by Install, so the same set-up
  // runs on a development device.
  SimulatedInstall() : Install(SimulatorPhone()) {}
};

TEST_F(SimulatedInstall, InstallAndUninstallRunOnTheClockWithoutARequest) {
  LoadTheCatalogue();
  Hear(kAppCenterAddItemNotification);
  const AppListModelPtr a = Record("com.a");
  auto answer = std::make_shared<Answer>();
  Manager().installSoftware(a, Into(answer));
  EXPECT_TRUE(Manager().isInstalling());
  // 1.9 seconds is just short of the simulated reply and the next 0.2 pass it, which places the
  // reply at about two seconds.
  driver_->advance(1.9);
  EXPECT_EQ(answer->calls, 0);
  driver_->advance(0.2);
  EXPECT_EQ(answer->result, Value::dict({{"ret", "1"}}));
  EXPECT_FALSE(Manager().isInstalling());
  EXPECT_TRUE(a->installing());
  EXPECT_EQ(Posts(kAppCenterAddItemNotification), 1u);
  EXPECT_EQ(states_, (std::vector<std::string>{"com.a:1", "com.a:2"}));
  // The clock now stands 10.1 seconds after the request, and the simulated installed notice has
  // come without being handed over.
  driver_->advance(8);
  EXPECT_EQ(states_.back(), "com.a:4");
  EXPECT_EQ(a->state(), Value("installed"));
  EXPECT_FALSE(a->installing());

  auto removed = std::make_shared<Answer>();
  Manager().uninstall(a, Into(removed));
  // The uninstall reply comes within 1.1 seconds while the record still says installed. One more
  // second brings the change to "caninstall".
  driver_->advance(1.1);
  EXPECT_EQ(removed->result, Value::dict({{"ret", "1"}}));
  EXPECT_EQ(a->state(), Value("installed"));
  driver_->advance(1);
  EXPECT_EQ(a->state(), Value("caninstall"));
  EXPECT_EQ(states_, (std::vector<std::string>{"com.a:1", "com.a:2", "com.a:4", "com.a:6", "com.a:7", "com.a:9"}));
  ASSERT_TRUE(Answered());
  // Both lists are empty, so the whole cycle ran without a single command to the engine.
  EXPECT_TRUE(InstallsAsked().empty());
  EXPECT_TRUE(InstallsAsked("uninstallapp").empty());
}

// ---- Update marks ----

TEST_F(Install, AnUpdateMarkNeedsAnOpeningCatalogueAppAndWaitsUntilThen) {
  // A mark needs a catalogue record, a scheme and an app that opens. The steps below add these one
  // at a time and check the result after each.
  Hear(kAppStoreUpdateAppListNotification);
  // The result is false, but the name is remembered and tried again when the catalogue is loaded.
  EXPECT_FALSE(Manager().addPackageNameForUpdate(Value("com.a"), true)) << "no catalogue yet";
  LoadTheCatalogue();  // the waiting name is tried again: the app does not open
  EXPECT_EQ(Record("com.a")->state(), Value("caninstall"));
  EXPECT_FALSE(Manager().addPackageNameForUpdate(Value("com.b"), true)) << "no scheme";
  EXPECT_FALSE(Manager().addPackageNameForUpdate(Value("null"), true));
  InstallApp("com.a", "a1");
  const size_t lists = Posts(kAppStoreUpdateAppListNotification);
  // The flag decides only whether the list notification is posted. The record changes to "update"
  // either way.
  EXPECT_TRUE(Manager().addPackageNameForUpdate(Value("com.a"), false));
  EXPECT_EQ(Record("com.a")->state(), Value("update"));
  EXPECT_EQ(Posts(kAppStoreUpdateAppListNotification), lists) << "only with the flag";
  EXPECT_FALSE(Manager().addPackageNameForUpdate(Value("com.a"), true)) << "already update";
  // A rebuilt record keeps "update" while marked and openable.
  auto rebuilt = std::make_shared<AppListModel>();
  // A separate record that is not in the catalogue, as a reload would create it. It is matched by
  // its identifier and has to carry the scheme for the opening check.
  rebuilt->setIdentifier(Value("com.a"));
  rebuilt->setCfbundleurlschemes(Value("a1"));
  rebuilt->setState(Value("installed"));
  EXPECT_EQ(Manager().changeAppShouldChangeToUpdate(rebuilt)->state(), Value("update"));
  Manager().removePackageNameForUpdate(Value("com.a"));
  // The previous call left the record at "update", so it is set back first. Otherwise the last
  // check could not tell whether the mark is really gone.
  rebuilt->setState(Value("installed"));
  EXPECT_EQ(Manager().changeAppShouldChangeToUpdate(rebuilt)->state(), Value("installed"));
}

TEST_F(Install, TheWaitingNameIsMarkedByTheNextCatalogueLoad) {
  // The app opens before the catalogue exists, the reverse of the test above, so the name that
  // waits is marked by the load itself.
  InstallApp("com.a", "a1");
  EXPECT_FALSE(Manager().addPackageNameForUpdate(Value("com.a"), true));
  LoadTheCatalogue();
  EXPECT_EQ(Record("com.a")->state(), Value("update"));
}

// ---- Usage events ----

// The SDK's usage tracker switched on for the test, as a login leaves it.
class UsageEvents : public Install {
 protected:
  void SetUp() override {
    Install::SetUp();
    // Install's SetUp returns early after a fatal failure, so the tracker must not be built on a
    // home and gateway that may be missing.
    if (HasFatalFailure()) return;
    tracker_ = std::make_unique<UsageTracker>(home_, *gw_);
  }
  void TearDown() override {
    // The tracker was built on the base's home and gateway, so it goes before the base tears them
    // down.
    tracker_.reset();
    Install::TearDown();
  }
  static std::vector<Value> Events() { return UsageTracker::Events(); }

  std::unique_ptr<UsageTracker> tracker_;
};

// Runs seven outcomes in a row against one event log. Each has to add exactly one event, whose
// label is the action, a colon and the outcome's text.
TEST_F(UsageEvents, EachOutcomeRecordsItsOneEventWithTheOperationsNameAndItsLabel) {
  LoadTheCatalogue();
  // Also waits until the engine has answered everything, so that no late reply can add its event
  // to the next case. An ASSERT in here leaves only the lambda.
  const auto install = [](const char* identifier) {
    auto answer = std::make_shared<Answer>();
    Manager().installSoftware(Record(identifier), Into(answer));
    ASSERT_TRUE(Until([&] { return answer->calls == 1; }));
    ASSERT_TRUE(Answered());
  };
  const auto uninstall = [] {
    auto answer = std::make_shared<Answer>();
    Manager().uninstall(Record("com.a"), Into(answer));
    ASSERT_TRUE(Until([&] { return answer->calls == 1; }));
  };
  // The outcome is stored as a function and run by the loop, so building the table triggers
  // nothing.
  struct Case {
    const char* event;
    const char* action;
    std::string label;
    std::function<void()> outcome;
  };
  // The cases share one manager and run in this order. For notices the bracket in the label holds
  // the notice's own description, for the other cases the package name.
  const Case cases[] = {
      {"E1", "installSoftware:callBack:", "installSoftware:callBack::Response Install Command success (com.a)",
       [&] {
         InstallAnswers(R"({"plist":{"Status":"Success","Identifier":"com.a"}})");
         install("com.a");
       }},
      {"E2", "installSoftware:callBack:", "installSoftware:callBack::Response Install Command fail (com.b)",
       [&] {
         InstallAnswers(Refused("NotSupported"));
         install("com.b");
       }},
      {"E3", "onInstall:", "onInstall::Install success (" + InstallNotice("com.a", "", 1).description() + ")",
       [] { HandInstallNotice("com.a", "", 1); }},
      {"E4", "onInstall:", "onInstall::Install fail (" + InstallNotice("", "555", 0).description() + ")",
       [] { HandInstallNotice("", "555", 0); }},
      {"E5", "uninstall:callBack:", "uninstall:callBack::Response Uninstall Command success (com.a)", uninstall},
      {"E6", "uninstall:callBack:", "uninstall:callBack::Response Uninstall Command fail (com.a)",
       [&] {
         // Lives only for this lambda, so the successful uninstall of the case before and the
         // notice after it are not refused.
         RefusedMdmRequest refused("mdm_uninstall");
         uninstall();
       }},
      {"E7", "onUninstallByPackageName:", "onUninstallByPackageName::Uninstall success (com.a)",
       [] { shell::ports::appStore()->onUninstallByPackageName("com.a"); }},
  };
  size_t seen = Events().size();
  EXPECT_EQ(seen, 0u) << "the catalogue's load records nothing";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.event);
    c.outcome();
    // Stops the loop when an outcome failed inside its lambda, since the event counts after it
    // would mean nothing.
    if (HasFatalFailure()) return;
    const std::vector<Value> events = Events();
    ASSERT_EQ(events.size(), seen + 1) << "one event";
    EXPECT_EQ(events.back(), Value::dict({{"category", "orvanta.appShop"}, {"action", c.action}, {"label", c.label}}));
    // Carries the count forward, so that each case is measured against the log as the one before
    // it left it.
    seen = events.size();
  }
}

}  // namespace
}  // namespace orv::app::store_test
