// The catalogue through the manager, the real bridge, dispatcher and engine
// and the test gateway's store pages: one request in flight whatever the
// number of callers, the rebuild's filters, the held records kept, the
// scheme map, the sibling mail app, and the request from a worker.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "app/shell/ports.h"
#include "app/store/app_install_state.h"
#include "app/store/support/store_world.h"

namespace orv::app::store_test {
namespace {

using platform::Value;

// Drives the app-list request from the manager to the gateway page and back, then checks what it
// left behind: the held list, the scheme map, the notifications heard and the number of list
// requests. Tests mostly set the gateway's catalogue and load it through the engine; Scripted
// delivers a hand-written reply instead, for fields or shapes the engine does not send. Order
// matters: Hear comes before the load whose posts are counted, and Hold before the request it must
// catch. The manager keeps its state from one load to the next within a test, and the tests on
// kept records and stale schemes rely on that.
class Catalogue : public StoreWorld {
 protected:
  // Replaces the engine's reply to the next app-list request with `reply`:
  // the request goes out with a known id and its gateway page is held; the
  // scripted reply is delivered through the bridge under that id, and the
  // engine's own reply, released afterwards, finds no block.
  void Scripted(const Value& reply, const std::function<void()>& send) {
    // Must come before send(): the number taken by the next request ends the reply name used
    // below, mdm_getAppList plus 4242. Under another number the scripted reply would not reach the
    // waiting block.
    shell::testing::forceRequestNumbers({4242});
    // The hold keeps the engine's answer from arriving ahead of the scripted one. Its body is a
    // well-formed empty list, so the engine can still finish its own work once released.
    Hold("POST", kListPage, "scripted", R"({"isJsonNormal":"true","totalCount":0,"items":[]})");
    // A list page an earlier load took would count as this request's.
    gw_->PageRequests(true);
    send();
    // Once the page request is at the gateway, the call has passed through the bridge and its
    // block is waiting under the id. ASSERT needs a void function, so callers read the outcome
    // from the manager rather than from a return value.
    ASSERT_EQ(gw_->WaitPageRequests(1, std::chrono::seconds(20), "POST", kListPage).size(), 1u);
    shell::deliverReply("mdm/mdm_getAppList4242", reply);
    // The manager must be done with the scripted reply before the held page is let go; otherwise
    // the engine's empty list could be the one that answers.
    ASSERT_TRUE(Until([] { return !AppStoreManager::sharedManager().appListIsRequsting(); }));
    Release("scripted");
    ASSERT_TRUE(Answered());
  }
  // Wraps a JSON array in the shape of a successful reply: ret "1" with the array under
  // outputdata.items. The parse result is dereferenced directly, so json must be valid.
  static Value Items(const std::string& json) {
    return Value::dict({{"ret", "1"}, {"outputdata", Value::dict({{"items", *platform::readJson(json)}})}});
  }
};

// Three outside calls, one with a null block, and one nested call all land on a single request.
// The nested one is made while the blocks are being run and still gets the same reply, without a
// second request.
TEST_F(Catalogue, CallersBeforeTheReplyShareOneRequestAndItsReplyInOrder) {
  SetCatalogue(
      R"([{"identifier":"com.a","appName":"A","isSync":true},{"identifier":"com.b","appName":"B","isSync":true}])");
  // Holding the page guarantees that the three calls below are made while the first request is
  // still out.
  Hold("POST", kListPage, "list",
       R"({"isJsonNormal":"true","totalCount":2,"items":[{"identifier":"com.a","appName":"A","isSync":true},)"
       R"({"identifier":"com.b","appName":"B","isSync":true}]})");
  for (const char* name : {AppStoreManagerBeginUpdateApplistNotification, AppStoreManagerEndUpdateApplistNotification,
                           kAppStoreUpdateAppListNotification}) {
    Hear(name);
  }
  auto& manager = Manager();
  std::vector<std::string> calls;
  std::vector<Value> replies;
  manager.getAppListAndCallBack([&](const Value& r) {
    calls.push_back("first");
    replies.push_back(r);
  });
  manager.getAppListAndCallBack([&](const Value& r) {
    calls.push_back("second");
    replies.push_back(r);
    // Asking again from inside the call: answered in this pass.
    manager.getAppListAndCallBack([&](const Value& again) {
      calls.push_back("third");
      replies.push_back(again);
      // A made-up entry among the heard posts, so that PostNames can show where the blocks ran
      // relative to the notifications. Its last field is true so that the onMain check further
      // down passes over it.
      posts_.push_back({"block", nullptr, {}, true});
    });
  });
  // A null block is allowed: it joins the request in flight and adds no entry, so calls stops at
  // three.
  manager.getAppListAndCallBack(nullptr);
  ASSERT_EQ(gw_->WaitPageRequests(1, std::chrono::seconds(20), "POST", kListPage).size(), 1u);
  EXPECT_TRUE(manager.appListIsRequsting());
  // Begin is posted for the request, not for each caller: three calls so far, one post.
  EXPECT_EQ(Posts(AppStoreManagerBeginUpdateApplistNotification), 1u);
  Release("list");
  ASSERT_TRUE(Until([&] { return calls.size() == 3; }));
  ASSERT_TRUE(Answered());
  EXPECT_EQ(calls, (std::vector<std::string>{"first", "second", "third"}));
  for (const auto& r : replies) {
    EXPECT_EQ(r["ret"], Value("1"));
    EXPECT_EQ(r, replies[0]);
  }
  EXPECT_EQ(ListRequests(), 1u);
  EXPECT_FALSE(manager.appListIsRequsting());
  // The order listeners can count on: the update is posted before the blocks run, and the end only
  // after the last of them, the nested one included.
  EXPECT_EQ(PostNames(),
            (std::vector<std::string>{AppStoreManagerBeginUpdateApplistNotification, kAppStoreUpdateAppListNotification,
                                      "block", AppStoreManagerEndUpdateApplistNotification}));
  for (const auto& p : posts_) EXPECT_TRUE(p.onMain) << p.name;
  EXPECT_EQ(Identifiers(manager.buffe()), (std::vector<std::string>{"com.a", "com.b"}));
  // A later request is a new one.
  LoadCatalogue();
  EXPECT_EQ(ListRequests(), 2u);
  EXPECT_EQ(Posts(AppStoreManagerBeginUpdateApplistNotification), 2u);
}

// A failure still completes the request: the block gets ret "0" and the end is posted. The list,
// the scheme map and the update notification are left alone.
TEST_F(Catalogue, AFailedReplyAnswersTheBlocksAndKeepsEverything) {
  SetCatalogue(R"([{"identifier":"com.a","appName":"A","isSync":true,"cfbundleurlschemes":"a1"}])");
  ASSERT_EQ(LoadCatalogue()["ret"], Value("1"));
  const auto before = Manager().buffe();
  const Value map = SchemeMap();
  ASSERT_EQ(map, Value::dict({{"a1", "com.a"}}));
  // A different app with a different scheme, so anything wrongly taken from the failed load would
  // show up as com.z or z1.
  SetCatalogue(R"([{"identifier":"com.z","appName":"Z","isSync":true,"cfbundleurlschemes":"z1"}])");
  StoreCommand(R"("status":{"getapplist.html":500})");
  // Listening starts only after the good load, so the counts of 0 and 1 below belong to the failed
  // one.
  Hear(kAppStoreUpdateAppListNotification);
  Hear(AppStoreManagerEndUpdateApplistNotification);
  const Value reply = LoadCatalogue();
  EXPECT_EQ(reply["ret"], Value("0"));
  EXPECT_EQ(Manager().buffe(), before) << "the same list object";
  EXPECT_EQ(SchemeMap(), map);
  EXPECT_EQ(Posts(kAppStoreUpdateAppListNotification), 0u);
  EXPECT_EQ(Posts(AppStoreManagerEndUpdateApplistNotification), 1u);
  EXPECT_FALSE(Manager().appListIsRequsting());
}

// Success without items differs from failure: ret "1" with no items key replaces the held list
// with an empty one, where a failed reply would have kept it.
TEST_F(Catalogue, AReplyWithoutItemsEmptiesTheCatalogueAndRunsTheRest) {
  SetCatalogue(R"([{"identifier":"com.a","appName":"A","isSync":true}])");
  LoadCatalogue();
  ASSERT_EQ(Identifiers(Manager().buffe()), std::vector<std::string>{"com.a"});
  Hear(kAppStoreUpdateAppListNotification);
  Scripted(Value::dict({{"ret", "1"}, {"outputdata", Value::dict({{"start", 0}})}}),
           [] { AppStoreManager::sharedManager().getAppListAndCallBack(nullptr); });
  ASSERT_NE(Manager().buffe(), nullptr);
  EXPECT_TRUE(Manager().buffe()->empty());
  EXPECT_EQ(Posts(kAppStoreUpdateAppListNotification), 1u);
  // Through the engine: an empty catalogue.
  SetCatalogue(R"([{"identifier":"com.a","appName":"A","isSync":true}])");
  LoadCatalogue();
  SetCatalogue("[]");
  EXPECT_EQ(LoadCatalogue()["ret"], Value("1"));
  EXPECT_TRUE(Manager().buffe()->empty());
  // One post for each successful load since Hear: the scripted reply, the load of com.a and the
  // empty catalogue. Becoming empty is announced like any other update.
  EXPECT_EQ(Posts(kAppStoreUpdateAppListNotification), 3u);
}

// With isSync off, an entry stays only if its state says more than an offer: u.caninstall and the
// stateless u.missing go, while update, installed and ready stay. The app's own identifier is
// dropped although it is synchronised and installable.
TEST_F(Catalogue, TheRebuildLeavesOutItselfAndUnsynchronisedOffers) {
  // States the engine's list does not carry: scripted replies.
  Scripted(Items(R"([
      {"identifier":"com.example.orvanta","appName":"Self","isSync":"1","state":"caninstall"},
      {"identifier":"u.caninstall","isSync":"0","state":"caninstall"},
      {"identifier":"u.missing","isSync":"0"},
      {"identifier":"u.update","isSync":"0","state":"update"},
      {"identifier":"u.installed","isSync":"0","state":"installed"},
      {"identifier":"u.ready","isSync":"0","state":"ready"},
      {"identifier":"s.update","isSync":"1","state":"update"},
      {"identifier":"s.caninstall","isSync":"YES"}])"),
           [] { AppStoreManager::sharedManager().getAppListAndCallBack(nullptr); });
  const auto list = Manager().buffe();
  EXPECT_EQ(Identifiers(list),
            (std::vector<std::string>{"u.update", "u.installed", "u.ready", "s.update", "s.caninstall"}));
  std::vector<std::string> states;
  for (const auto& m : *list) states.push_back(appFieldText(m->state()));
  // The rebuild also rewrites states. An unsynchronised update is listed as installed, so u.update
  // changes while s.update keeps its state, and s.caninstall, sent without a state, becomes
  // caninstall. Its isSync of "YES" counts as on, just like "1".
  EXPECT_EQ(states, (std::vector<std::string>{"installed", "installed", "ready", "update", "caninstall"}));
}

TEST_F(Catalogue, MdmOffLeavesOutAppsInstalledOnlyThroughMdm) {
  SetCatalogue(R"([{"identifier":"com.plain","appName":"P","isSync":true},
                {"identifier":"com.managed","appName":"M","isSync":true,"isMDMInstall":true}])");
  // The last case turns MDM on again to show that com.managed is only left out of that one rebuild
  // and comes back with the next.
  struct Case {
    bool mdm;
    std::vector<std::string> listed;
  } cases[] = {{true, {"com.plain", "com.managed"}}, {false, {"com.plain"}}, {true, {"com.plain", "com.managed"}}};
  for (const auto& c : cases) {
    SetMdm(c.mdm);
    // The filter is applied while the list is rebuilt, so each switch of MDM is followed by a load
    // before the list is read.
    LoadCatalogue();
    EXPECT_EQ(Identifiers(Manager().buffe()), c.listed) << "MDM " << c.mdm;
  }
}

TEST_F(Catalogue, AnUnchangedAppKeepsItsHeldRecord) {
  SetCatalogue(
      R"([{"identifier":"com.a","appName":"A","isSync":true},{"identifier":"com.b","appName":"B","isSync":true}])");
  LoadCatalogue();
  const auto first = Manager().buffe();
  ASSERT_EQ(first->size(), 2u);
  const AppListModelPtr a = (*first)[0];
  const AppListModelPtr b = (*first)[1];
  // These marks are set on the record, not sent by the gateway, so they outlive a reload only if
  // the very same object is carried over.
  a->setInstalling(true);
  a->setIconDownloadTime(2);
  b->setInstalling(true);
  // B's name changes at the gateway: a new record.
  SetCatalogue(
      R"([{"identifier":"com.a","appName":"A","isSync":true},{"identifier":"com.b","appName":"B2","isSync":true}])");
  LoadCatalogue();
  const auto second = Manager().buffe();
  ASSERT_EQ(second->size(), 2u);
  // The list object is replaced on every successful load; it is the record inside that is reused.
  // The changed name gives com.b a new record, which starts with installing off.
  EXPECT_NE(second, first);
  EXPECT_EQ((*second)[0], a);
  EXPECT_TRUE(a->installing());
  EXPECT_EQ(a->iconDownloadTime(), 2);
  EXPECT_NE((*second)[1], b);
  EXPECT_FALSE((*second)[1]->installing());
  EXPECT_EQ((*second)[1]->appName(), Value("B2"));
}

TEST_F(Catalogue, TheSchemeMapTakesTheLaterAppAndKeepsStaleSchemes) {
  // Before the first load the map is null, not an empty dictionary.
  EXPECT_TRUE(SchemeMap().isNull());
  SetCatalogue(R"([{"identifier":"com.a","appName":"A","isSync":true,"cfbundleurlschemes":"shared"},
                {"identifier":"com.b","appName":"B","isSync":true,"cfbundleurlschemes":"shared"},
                {"identifier":"com.c","appName":"C","isSync":true,"cfbundleurlschemes":"c1"},
                {"identifier":"com.d","appName":"D","isSync":true}])");
  LoadCatalogue();
  // com.a and com.b both claim "shared" and the later one in the list wins. com.d has no scheme
  // and adds no entry.
  EXPECT_EQ(SchemeMap(), Value::dict({{"shared", "com.b"}, {"c1", "com.c"}}));
  EXPECT_EQ(Manager().getIdentifierByCf(Value("c1")), Value("com.c"));
  SetCatalogue(R"([{"identifier":"com.e","appName":"E","isSync":true,"cfbundleurlschemes":"e1"}])");
  LoadCatalogue();
  // A load merges into the map and removes nothing: com.b and com.c have left the catalogue, yet
  // their schemes stay beside the new e1.
  EXPECT_EQ(SchemeMap(), Value::dict({{"shared", "com.b"}, {"c1", "com.c"}, {"e1", "com.e"}}));
}

TEST_F(Catalogue, TheWorkspaceIsAskedToRedrawOncePerRun) {
  SetCatalogue(R"([{"identifier":"com.a","appName":"A","isSync":true}])");
  Hear(kAppCenterShouldUpdataMenuViews);
  LoadCatalogue();
  EXPECT_EQ(Posts(kAppCenterShouldUpdataMenuViews), 0u) << "no workspace items yet";
  const Value items = Value::array({Value::dict({{"name", "A"}, {"path", "a1"}, {"type", 1}})});
  Manager().addAppInfoForAppCenterBuffer(items);
  LoadCatalogue();
  LoadCatalogue();
  // Two loads ran after the items were added but only the first posted, so a load that reports no
  // redraw is normal.
  ASSERT_EQ(Posts(kAppCenterShouldUpdataMenuViews), 1u);
  EXPECT_EQ(posts_[0].userInfo["object"], items);
}

TEST_F(Catalogue, TheSiblingMailAppIsInstalledOnceWhenMissing) {
  UseConfig(
      "<key>PelmoraInfo</key><dict><key>URL Schemes</key><string>pelmora</string>"
      "<key>URL identifier</key><string>com.nolvex.pelmora</string></dict>");
  SetCatalogue(R"([{"identifier":"com.a","appName":"A","isSync":true},
                {"identifier":"com.nolvex.pelmora","appName":"Mail","isSync":true}])");
  // Installs are asked online with MDM on, and each is posted as install
  // state 1 of its app.
  const auto savedMdm = g_stMavlenPolicyCfgSave.ulMdmEnable;
  SetMdm(true);
  shell::ports::loginFlow()->observedState()->curNetStatus().set(1);
  size_t installs = 0;
  const auto reg = platform::NotificationCenter::defaultCenter().addObserver(
      AppInstallStateChangedNotification, nullptr, [&](const platform::Notification& n) {
        // The cast is unchecked: it relies on this notification carrying an AppInstallState as its
        // object.
        const auto* state = static_cast<const AppInstallState*>(n.object);
        if (state->packageName() == Value("com.nolvex.pelmora") && state->state() == 1) ++installs;
      });
  // An install needs both the flag set and the app absent. With flag 1 and the app present nothing
  // is installed and the flag stays 1; with flag 1 and the app missing there is one install and
  // the flag drops to 0.
  struct Case {
    int flag;
    bool present;
    bool installs;
  } cases[] = {{0, false, false}, {1, true, false}, {1, false, true}};
  for (const auto& c : cases) {
    if (c.present) InstallApp("com.nolvex.pelmora", "pelmora");
    Mavlen_Pelmora_SetMailFlag(c.flag);
    installs = 0;
    LoadCatalogue();
    EXPECT_EQ(Mavlen_Pelmora_GetMailFlag(), c.installs ? 0 : c.flag);
    // The next list finds the flag cleared: no second install.
    LoadCatalogue();
    ASSERT_TRUE(Answered());
    EXPECT_EQ(installs, c.installs ? 1u : 0u) << c.flag << c.present;
    if (c.present) {
      // The last case needs the app missing, so the copy registered for the case before must go.
      ASSERT_TRUE(rt_.runtime().urlOpener().installedApps().unregisterApp("com.nolvex.pelmora"));
    }
  }
  g_stMavlenPolicyCfgSave.ulMdmEnable = savedMdm;
}

TEST_F(Catalogue, ARequestFromAWorkerRunsOnMain) {
  SetCatalogue(R"([{"identifier":"com.a","appName":"A","isSync":true}])");
  Hear(AppStoreManagerBeginUpdateApplistNotification);
  Hear(AppStoreManagerEndUpdateApplistNotification);
  // Plain bools are enough: the block that writes them runs on the main thread, the one that reads
  // them here.
  bool done = false;
  bool blockOnMain = false;
  std::thread worker([&] {
    Manager().getAppListAndCallBack([&](const Value&) {
      blockOnMain = platform::MainQueue::shared().isMainThread();
      done = true;
    });
  });
  // After the join the worker's call has returned, so a count of zero shows that the call only
  // queued its work for main.
  worker.join();
  EXPECT_EQ(Posts(AppStoreManagerBeginUpdateApplistNotification), 0u) << "nothing before main runs";
  ASSERT_TRUE(Until([&] { return done; }));
  EXPECT_TRUE(blockOnMain);
  ASSERT_EQ(posts_.size(), 2u);
  for (const auto& p : posts_) EXPECT_TRUE(p.onMain) << p.name;
  EXPECT_EQ(ListRequests(), 1u);
}

TEST_F(Catalogue, CategorySelectionFollowsTheCatalogue) {
  // Asking for a category before any load gives an empty list, as does an unknown category after
  // one.
  EXPECT_TRUE(Manager().getCurAppList(Value("office")).empty());
  SetCatalogue(R"([{"identifier":"com.a","appName":"A","isSync":true,"appType":"office"},
                {"identifier":"com.b","appName":"B","isSync":true,"appType":"games"},
                {"identifier":"com.c","appName":"C","isSync":true,"appType":"office"}])");
  LoadCatalogue();
  std::vector<std::string> office;
  for (const auto& m : Manager().getCurAppList(Value("office"))) office.push_back(appFieldText(m->identifier()));
  // Matches keep the catalogue's order, with com.b of another category skipped between them.
  EXPECT_EQ(office, (std::vector<std::string>{"com.a", "com.c"}));
  EXPECT_TRUE(Manager().getCurAppList(Value("none")).empty());
}

}  // namespace
}  // namespace orv::app::store_test
