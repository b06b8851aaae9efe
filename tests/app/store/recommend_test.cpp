// The recommendations, the violation badge through the engine's recorded
// violations, the default launch app through the engine's app launch and
// the platform's URL opener, the store entry test, and the shell's AppStore
// port bound to the manager (its snapshot read from a core thread while
// main replaces the catalogue).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/login/login_setting.h"
#include "app/shell/notice_names.h"
#include "app/shell/ports.h"
#include "app/store/store_port.h"
#include "app/store/support/store_world.h"
#include "mdm/common/common.h"
#include "mdm/context/context.h"
#include "mdm/violation/violation.h"
#include "support/wait.h"
#include "workbench/shell/shell.h"

namespace orv::app::store_test {
namespace {

using platform::Value;

// ---- Recommendations ----

class Recommend : public StoreWorld {
 protected:
  // A catalogue as the engine's reply carries it (the engine derives the
  // states from the device; the states are given here).
  static void Catalogue(const std::string& itemsJson) {
    // A fatal assertion returns from this helper alone, so a test carries on after unreadable JSON
    // and its own expectations then fail as well; the message shows the text that did not parse.
    const auto items = platform::readJson(itemsJson);
    ASSERT_TRUE(items.has_value()) << itemsJson;
    // The reply goes straight into the manager, so the states written in the test reach it as they
    // stand.
    Manager().appListReply(Value::dict({{"ret", "1"}, {"outputdata", Value::dict({{"items", *items}})}}));
    // A new scheme map asks for the workspace too: its reply is awaited.
    ASSERT_TRUE(Answered());
  }
  // Workspace items as the engine's reply carries them.
  static void Workspace(Value::Array items) {
    // Unlike Catalogue, nothing is awaited here: the tests read heardRecommend_ right after this
    // returns, so they rely on the recommendation check running inside the call.
    Manager().appStoreReply(
        Value::dict({{"ret", "1"}, {"outputdata", Value::dict({{"items", Value(std::move(items))}})}}), nullptr);
  }
  // The defaults make an item that can be recommended. Tests pass flag 2 or type 1 to get one that
  // is left out, and use more for keys the base lacks, such as icon and name.
  static Value Pushed(const std::string& path, Value::Dict more = {}, int flag = 1, int type = 0) {
    Value::Dict d{{"path", Value(path)}, {"flag", Value(flag)}, {"type", Value(type)}, {"devicetype", Value("all")}};
    d.merge(more);
    return Value(std::move(d));
  }
  static std::vector<std::string> Ids(const AppStoreManager::AppListRef& list) { return Identifiers(list); }

  // The recommendation posts: the records each carried, its userInfo.
  struct Post {
    std::vector<std::string> ids;
    Value userInfo;
  };
  void HearRecommendations() {
    reg_ = platform::NotificationCenter::defaultCenter().addObserver(
        kAppStoreManageUpdateRecommendApp, nullptr, [this](const platform::Notification& n) {
          // The notification's object is a bare pointer to the sender's list reference, so the
          // identifiers are copied out during delivery instead of keeping the pointer. A post
          // without an object is treated as a null list.
          const auto* list = static_cast<const AppStoreManager::AppListRef*>(n.object);
          heardRecommend_.push_back({Identifiers(list ? *list : nullptr), n.userInfo});
          // This compares the references and not the elements, so the manager must have stored the
          // new list in its buffer before it posts.
          EXPECT_EQ(list ? *list : nullptr, Manager().recommendBuffer()) << "the manager's own list";
        });
  }
  std::vector<Post> heardRecommend_;
  // Members are destroyed in reverse order, so the registration goes before heardRecommend_, which
  // the observer writes to through the captured fixture.
  platform::Registration reg_;
};

// Six pushed items meet five records, matched by the item's path and the record's URL scheme.
// "inst" is installed, "web" has type 1, "local" has flag 2 and "unknown" has no record, so all
// four drop out; "upd" (update) and "new" (caninstall) remain.
TEST_F(Recommend, PushedNativeAppsNotInstalledAreRecommendedWithTheirGatewayLook) {
  HearRecommendations();
  Workspace({Pushed("inst"), Pushed("upd", {{"icon", Value("gw/upd.png")}, {"name", Value("Upd GW")}}), Pushed("new"),
             Pushed("web", {}, 1, 1), Pushed("local", {}, 2), Pushed("unknown")});
  EXPECT_TRUE(heardRecommend_.empty()) << "no catalogue yet: nothing";
  Catalogue(
      R"([{"identifier":"com.inst","appName":"I","isSync":true,"state":"installed","cfbundleurlschemes":"inst"},
                   {"identifier":"com.upd","appName":"U","isSync":true,"state":"update","cfbundleurlschemes":"upd"},
                   {"identifier":"com.new","appName":"N","isSync":true,"state":"caninstall","cfbundleurlschemes":"new",
                    "iconURL":"icons/n.png"},
                   {"identifier":"com.web","appName":"W","isSync":true,"state":"caninstall","cfbundleurlschemes":"web"},
                   {"identifier":"com.local","appName":"L","isSync":true,"state":"caninstall","cfbundleurlschemes":"local"}])");
  ASSERT_EQ(heardRecommend_.size(), 1u);
  EXPECT_EQ(heardRecommend_[0].ids, (std::vector<std::string>{"com.upd", "com.new"}));
  // The userInfo is there because com.upd is in the update state; a list whose apps are all still
  // to be installed is posted with a null userInfo.
  EXPECT_EQ(heardRecommend_[0].userInfo, Value::dict({{"ret", "1"}}));
  const auto upd = Manager().getModelFromAppListByPackageName(Value("com.upd"));
  const auto fresh = Manager().getModelFromAppListByPackageName(Value("com.new"));
  // Pointer equality: the recommendation shares its records with the catalogue. That is why the
  // gateway's icon and name, set while recommending, can be read below from a record looked up by
  // package name.
  EXPECT_EQ((*Manager().recommendBuffer())[0], upd) << "the catalogue's own records";
  EXPECT_EQ(upd->gatewayIconURL(), Value("gw/upd.png"));
  EXPECT_EQ(upd->gateWayName(), Value("Upd GW"));
  // com.new has an iconURL of its own in the catalogue, and still the gateway field stays null:
  // one is not filled from the other.
  EXPECT_TRUE(fresh->gatewayIconURL().isNull()) << "no icon: unchanged";
  EXPECT_TRUE(fresh->gateWayName().isNull()) << "no name: unchanged";

  // The gateway's look changes the fingerprint, as a fresh record's.
  const auto plain = AppListModel::getModelByDictionary(
      Value::dict({{"identifier", "com.upd"}, {"appName", "U"}, {"state", "update"}, {"cfbundleurlschemes", "upd"}}));
  EXPECT_NE(upd->SHA256(), plain->SHA256());
}

// The replies come in the opposite order to the test above, catalogue first. Together the two
// tests show that the check runs on either reply and posts once both lists are there.
TEST_F(Recommend, WithoutAnUpdateThePostCarriesNoUserInfo) {
  HearRecommendations();
  Catalogue(R"([{"identifier":"com.new","appName":"N","isSync":true,"state":"caninstall","cfbundleurlschemes":"new"},
                {"identifier":"com.inst","appName":"I","isSync":true,"state":"installed","cfbundleurlschemes":"inst"}])");
  EXPECT_TRUE(heardRecommend_.empty()) << "no workspace yet: nothing";
  Workspace({Pushed("new"), Pushed("inst")});
  ASSERT_EQ(heardRecommend_.size(), 1u);
  EXPECT_EQ(heardRecommend_[0].ids, std::vector<std::string>{"com.new"});
  EXPECT_TRUE(heardRecommend_[0].userInfo.isNull());
  // Every app installed: an empty list is posted.
  Workspace({Pushed("inst")});
  // "Nothing to recommend" is a post of its own with an empty list, which lets observers clear
  // what they show. It differs from a skipped check, which posts nothing.
  ASSERT_EQ(heardRecommend_.size(), 2u);
  EXPECT_TRUE(heardRecommend_[1].ids.empty());
}

// Three checks are skipped in turn: an empty workspace against a filled catalogue, an empty
// catalogue against that empty workspace, and then a filled workspace against the empty catalogue.
// One empty side is enough to leave both the buffer and the observers alone.
TEST_F(Recommend, AnEmptyCatalogueOrWorkspaceKeepsTheLastRecommendation) {
  HearRecommendations();
  SetCatalogue(
      R"([{"identifier":"com.new","appName":"N","isSync":true,"state":"caninstall","cfbundleurlschemes":"new"}])");
  LoadCatalogue();
  ASSERT_TRUE(Answered());
  Workspace({Pushed("new")});
  ASSERT_EQ(heardRecommend_.size(), 1u);
  const auto kept = Manager().recommendBuffer();
  Workspace({});
  SetCatalogue("[]");
  LoadCatalogue();
  ASSERT_TRUE(Answered());
  Workspace({Pushed("new")});
  EXPECT_EQ(heardRecommend_.size(), 1u) << "skipped checks post nothing";
  // The same list reference is expected, so rebuilding a list with equal contents would fail here
  // too.
  EXPECT_EQ(Manager().recommendBuffer(), kept);
}

// ---- Violation badge ----

class Badge : public StoreWorld {
 protected:
  // The violation states and the policy's action words belong to the engine and not to this
  // fixture, so they are put back to 0 here, while the world the base class tears down next is
  // still up.
  void TearDown() override {
    for (uint32_t type : kTypes) MDM_API_SetIllegalActStateAndTime(type, 0);
    Handles(0);
    StoreWorld::TearDown();
  }
  // The policy's action words of the three types.
  static void Handles(std::int32_t action) {
    // The pointer is loaded once, so the lock taken and the words written belong to the same
    // policy even if the current one is exchanged meanwhile. It is used without a null check: a
    // current policy must exist, so call this after SetUp.
    MDM_POLICY_S* p = g_pstSCMDMPolicyCur.load();
    MdmLock lock(&p->stLock);
    p->lRestrictRootHandle = action;
    p->lBlackListHandle = action;
    p->lWhiteListHandle = action;
  }
  static constexpr uint32_t kTypes[] = {MDM_VIOLATION_JAILBREAK, MDM_VIOLATION_BLACK_LIST, MDM_VIOLATION_WHITE_LIST};
  // The badge arrays posted after one request.
  std::vector<Value> Ask() {
    // posts_ keeps growing over the test, so only the entries added after this index belong to the
    // request. Hear must have been called before, or the result is empty whatever the manager
    // posts.
    const size_t before = posts_.size();
    Manager().checkViolationInfoHitMsg();
    EXPECT_TRUE(Answered());
    std::vector<Value> out;
    for (size_t i = before; i < posts_.size(); ++i) out.push_back(posts_[i].userInfo["object"]);
    return out;
  }
};

// A count of zero is still posted, as the text "0", so an old badge can be cleared. With the
// action words at 2 and all three states at 1 the same entry carries "3". The number travels as a
// string, and the list holds just the terminal's entry.
TEST_F(Badge, TheCountOfRecordedViolationsGoesToTheTerminalEntry) {
  Hear(kMMReceiveTabMenuNumNotificaton);
  auto badge = [](const char* num) {
    return Value::array({Value::dict({{"path", "orvanta.terminal"}, {"num", num}})});
  };
  for (uint32_t type : kTypes) MDM_API_SetIllegalActStateAndTime(type, 0);
  EXPECT_EQ(Ask(), std::vector<Value>{badge("0")});
  Handles(2);
  for (uint32_t type : kTypes) MDM_API_SetIllegalActStateAndTime(type, 1);
  EXPECT_EQ(Ask(), std::vector<Value>{badge("3")});
  EXPECT_TRUE(posts_.back().onMain);
  // A failed request posts nothing.
  RefusedMdmRequest refused("mdm_getViolationInfo");
  EXPECT_TRUE(Ask().empty());
}

// ---- Default launch app ----

struct LaunchCase {
  // The name becomes the test's suffix, so GoogleTest needs it to be unique and made of letters,
  // digits or underscores.
  const char* name;
  const char* path;
  const char* identifier;  // null: none configured
  bool installed;
  bool launchedByUrl;
  // "run" expects one opened URL, "page" one notification with the store page, and "none" neither
  // of them.
  const char* want;  // "run", "page" or "none"
};
// GoogleTest prints a parameter with this operator; without it a failing case would be shown as
// raw bytes.
std::ostream& operator<<(std::ostream& os, const LaunchCase& c) { return os << c.name; }

class DefaultApp : public StoreWorld, public testing::WithParamInterface<LaunchCase> {};

// The configuration, the installed app and the launch counter are all in place before
// LoadCatalogue, because the first load takes the decision once. The second load must leave both
// the opened URLs and the notifications as they were.
TEST_P(DefaultApp, TheFirstLoadStartsTheAppOrOpensItsStorePage) {
  const LaunchCase& c = GetParam();
  std::string entry = std::string("<key>path</key><string>") + c.path + "</string>";
  // With a null identifier the key is left out of the dictionary altogether, which is not the same
  // as an empty string.
  if (c.identifier) entry += std::string("<key>identifier</key><string>") + c.identifier + "</string>";
  UseConfig("<key>defaultLauchApp</key><dict>" + entry + "</dict>");
  if (c.installed) InstallApp("com.foo", "foo");
  if (c.launchedByUrl) shell::RunByThirdAppNum.store(1);
  Hear(shell::kHandleThirdUrlNotification);
  SetCatalogue(R"([{"identifier":"com.foo","appName":"Foo","isSync":true}])");
  auto& opener = rt_.runtime().urlOpener();
  const size_t opened = opener.openedURLs().size();
  LoadCatalogue();
  ASSERT_TRUE(Answered());
  const std::string want = c.want;
  if (want == "run") {
    ASSERT_TRUE(Until([&] { return opener.openedURLs().size() == opened + 1; }));
    // rfind with position 0 is a prefix test: the URL must start with the scheme taken from path,
    // and whatever follows is left open.
    EXPECT_EQ(opener.openedURLs().back().rfind("foo://", 0), 0u) << opener.openedURLs().back();
  }
  if (want == "page") {
    ASSERT_EQ(Posts(shell::kHandleThirdUrlNotification), 1u);
    // The detail id is the configured identifier, and an empty string when there is none; the key
    // itself is present in both cases.
    EXPECT_EQ(posts_.back().userInfo,
              Value::dict({{"pagename", "appstore"}, {"detailid", c.identifier ? c.identifier : ""}}));
  } else {
    EXPECT_EQ(Posts(shell::kHandleThirdUrlNotification), 0u);
  }
  // A second load starts nothing again.
  const size_t after = opener.openedURLs().size();
  LoadCatalogue();
  ASSERT_TRUE(Answered());
  // The main queue is drained first, so a launch that was merely queued by the second load would
  // show up in the counts below.
  platform::MainQueue::shared().runUntilIdle();
  EXPECT_EQ(opener.openedURLs().size(), after);
  EXPECT_EQ(Posts(shell::kHandleThirdUrlNotification), want == "page" ? 1u : 0u);
  if (want != "run") {
    EXPECT_EQ(opener.openedURLs().size(), opened);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, DefaultApp,
                         testing::Values(LaunchCase{"Installed", "foo", "com.foo", true, false, "run"},
                                         LaunchCase{"NotInstalled", "foo", "com.foo", false, false, "page"},
                                         LaunchCase{"NotInstalledNoIdentifier", "foo", nullptr, false, false, "page"},
                                         LaunchCase{"AUrlPath", "foo://open", "com.foo", true, false, "page"},
                                         LaunchCase{"LaunchedByAnotherApp", "foo", "com.foo", true, true, "none"},
                                         LaunchCase{"EmptyPath", "", "com.foo", true, false, "none"}),
                         [](const testing::TestParamInfo<LaunchCase>& info) { return std::string(info.param.name); });

// ---- Store entry ----

TEST_F(Recommend, TheStoreOpensOfflineOnlyOnceEnteredOnline) {
  auto& net = shell::ports::loginFlow()->observedState()->curNetStatus();
  net.set(0);
  EXPECT_FALSE(Manager().canEnterAppstore());
  net.set(2);
  EXPECT_FALSE(Manager().canEnterAppstore()) << "connecting";
  // The refused attempts at status 0 and 2 leave no trace. After the pass at status 1 the manager
  // remembers the entry, and so the same status 0 that was refused at the start is let through at
  // the end.
  EXPECT_FALSE(Manager().hadEnterAppStore());
  net.set(1);
  EXPECT_TRUE(Manager().canEnterAppstore());
  net.set(0);
  EXPECT_TRUE(Manager().canEnterAppstore());
  EXPECT_TRUE(Manager().hadEnterAppStore());
}

// ---- The port ----

class Port : public StoreWorld {
 protected:
  void SetUp() override {
    StoreWorld::SetUp();
    // A fatal failure in the base SetUp returns from that function only, so it is checked here
    // before the port is bound to a half-built world.
    if (HasFatalFailure()) return;
    bindAppStorePort();
  }
  void TearDown() override {
    // The shell is detached first, so that its hooks no longer reach the manager while the base
    // class takes the world down.
    shell::ports::bindAppStore(nullptr);
    StoreWorld::TearDown();
  }
};

TEST_F(Port, TheEnginesSizeHookReadsTheSnapshotWhileMainReplacesTheCatalogue) {
  EXPECT_EQ(VOS_MDM_getAppSizeByIdentifier("com.a"), nullptr) << "no catalogue yet";
  // Sizes in bytes; the engine gives megabytes.
  SetCatalogue(R"([{"identifier":"com.a","appName":"A","isSync":true,"appSize":1048576,"isMDMInstall":true}])");
  LoadCatalogue();
  std::atomic<bool> stop{false};
  std::atomic<int> reads{0};
  // Only the core thread writes this set, and main reads it after the join, so it needs no lock.
  std::set<std::string> seen;
  std::thread core([&] {
    while (!stop.load()) {
      const char* size = VOS_MDM_getAppSizeByIdentifier("com.a");
      if (size != nullptr) seen.insert(size);
      // Each catalogue of the loop below has com.a with isMDMInstall true, so the answer must be 1
      // at any moment. A snapshot that was empty for an instant between two catalogues would give
      // another answer.
      EXPECT_EQ(VOS_MDM_getAppIsMdmInstallByIdentifier("com.a"), 1);
      EXPECT_EQ(VOS_MDM_getAppSizeByIdentifier("com.none"), nullptr);
      ++reads;
    }
  });
  for (int round = 2; round <= 5; ++round) {
    SetCatalogue(R"([{"identifier":"com.a","appName":"A","isSync":true,"isMDMInstall":true,"appSize":)" +
                 std::to_string(round * 1048576) + "}]");
    LoadCatalogue();
  }
  // Without at least one finished read, seen could be empty and the check of its values would pass
  // without proving anything.
  EXPECT_TRUE(orv::test::Eventually([&] { return reads.load() > 0; }));
  stop = true;
  core.join();
  // The reader need not meet all five sizes, but each one it met must belong to a whole catalogue:
  // round 3 serves 3145728 bytes, which reads as "3.00".
  for (const auto& size : seen) {
    EXPECT_TRUE(size == "1.00" || size == "2.00" || size == "3.00" || size == "4.00" || size == "5.00") << size;
  }
  EXPECT_STREQ(VOS_MDM_getAppSizeByIdentifier("com.a"), "5.00");
  SetCatalogue(R"([{"identifier":"com.b","appName":"B","isSync":true,"appSize":2097152}])");
  LoadCatalogue();
  EXPECT_EQ(VOS_MDM_getAppSizeByIdentifier("com.a"), nullptr) << "gone with its catalogue";
  EXPECT_STREQ(VOS_MDM_getAppSizeByIdentifier("com.b"), "2.00");
  // A known app whose record lacks the isMDMInstall key answers 0.
  EXPECT_EQ(VOS_MDM_getAppIsMdmInstallByIdentifier("com.b"), 0);
}

TEST_F(Port, TheShellsCallsReachTheManagerAndTheirBlocksComeOnMain) {
  auto store = shell::ports::appStore();
  StoreCommand(R"("types":["Office"])");
  SetCatalogue(R"([{"identifier":"com.a","appName":"A","isSync":true}])");
  WriteNavigation({{"Mail", "appschema://mail", "phone"}});
  std::vector<std::string> done;
  store->getAppTypeListAndCallBack([&] { done.push_back("types"); });
  store->getAppListAndCallBack([&] { done.push_back("list"); });
  store->getAppStoreAndCallBack([&] { done.push_back("workspace"); });
  // The blocks push into a plain vector without a lock, which relies on their running on the
  // thread that waits here. The three replies may come in any order, hence the sort before
  // comparing.
  ASSERT_TRUE(Until([&] { return done.size() == 3; }));
  std::sort(done.begin(), done.end());
  EXPECT_EQ(done, (std::vector<std::string>{"list", "types", "workspace"}));
  EXPECT_EQ(Manager().appTypeBuffer().count(), 1u);
  EXPECT_EQ(Identifiers(Manager().buffe()), std::vector<std::string>{"com.a"});
  EXPECT_EQ(FlagPaths(Manager().appCenterBuffer()), std::vector<std::string>{"1:mail"});
  Hear(kMMReceiveTabMenuNumNotificaton);
  store->checkViolationInfoHitMsg();
  // The catalogue load's update recount posts the same name for the update
  // tab, whenever its pass ends: only the terminal's badge counts here.
  auto terminalBadges = [&] {
    size_t n = 0;
    // Each true condition adds 1. The name is tested first, so the userInfo of a notification with
    // another layout is not taken apart.
    for (const auto& p : posts_) {
      n += p.name == kMMReceiveTabMenuNumNotificaton &&
           p.userInfo["object"][std::size_t{0}]["path"].asString() == kTerminalPath;
    }
    return n;
  };
  ASSERT_TRUE(Until([&] { return terminalBadges() == 1; }));
}

TEST_F(Port, TheLoginSettingsTerminalSwitchRemovesTheTerminalItemWithAStoreRecord) {
  std::vector<std::string> removed;
  auto reg = platform::NotificationCenter::defaultCenter().addObserver(
      kAppCenterRemoveItemNotification, nullptr, [&](const platform::Notification& n) {
        const auto* record = static_cast<const AppListModelPtr*>(n.object);
        // A missing or null record leaves the text "not a record", so the comparison below fails
        // with a readable value instead of reading through a null pointer.
        removed.push_back(record && *record ? appFieldText((*record)->identifier()) : "not a record");
      });
  LoginSetting::shareManage().onGetPolicy(1, Value::dict({{"terminalEn", "1"}}));
  EXPECT_TRUE(removed.empty());
  LoginSetting::shareManage().onGetPolicy(1, Value::dict({{"terminalEn", "0"}}));
  // The list is checked without waiting, so the notification has to be sent within onGetPolicy
  // itself. Value "1" removed nothing before, and "0" removes exactly one item.
  EXPECT_EQ(removed, std::vector<std::string>{"orvanta.terminal"});
  ASSERT_TRUE(Answered());
}

}  // namespace
}  // namespace orv::app::store_test
