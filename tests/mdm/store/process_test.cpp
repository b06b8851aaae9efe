// A fetched store list as the screens and the workspace see it after its
// processing: policy lists, install states against the installed-app cache,
// the navigation list's clean-up and additions, the single-sign-on list,
// the installed apps for the screens and the must-install query.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mdm/app/app.h"
#include "mdm/context/context.h"
#include "mdm/store/store.h"
#include "mdm/support/world.h"
#include "platform/json.h"
#include "platform/main_queue.h"
#include "platform/runtime.h"
#include "platform/url_opener.h"
#include "security/fsm/fsm.h"
#include "support/store_env.h"
#include "support/shell_recorder.h"
#include "support/wait.h"
#include "workbench/apps/applist.h"
#include "workbench/context/context.h"
#include "workbench/policy/policy.h"

namespace {

using orv::platform::Value;

// Takes over a malloc'ed string: copies it, then frees it, so the caller must not touch the
// pointer again. A null pointer becomes "<null>", which makes a missing reply visible in a failed
// comparison instead of crashing.
std::string TakeOut(char* text) {
  std::string out = text != nullptr ? text : "<null>";
  std::free(text);
  return out;
}

// Wraps the items in the store's reply envelope and parses them the way a fetched list is parsed.
// totalCount stays 1 however many items are given. The caller owns the result and releases it with
// Orvanta_API_FreeAPPList. EXPECT is used because ASSERT cannot return from a function that yields
// a value.
MDM_APP_JSON_LIST_S* ListOf(const std::string& items) {
  MDM_APP_JSON_LIST_S* list = nullptr;
  EXPECT_EQ(MDM_JSON_API_GWJson2AppList(("{\"totalCount\":1,\"items\":[" + items + "]}").c_str(), &list), 0u);
  return list;
}

std::map<std::string, std::string> States(const MDM_APP_JSON_LIST_S* list) {
  std::map<std::string, std::string> out;
  for (TOOLS_LIST_NODE_S* n = list->pstList->head; n != nullptr; n = n->next) {
    auto* node = static_cast<MDM_APP_JSON_NODE_S*>(n->data);
    out[node->pcIdentifier != nullptr ? node->pcIdentifier : "<none>"] = node->pcState;
  }
  return out;
}

// Makes a heap record for SeedCache. calloc leaves the fields not set here zero, so a state or
// icon that reads as "" later was never filled in by the processing.
MDM_APP_INFO_S* Record(const char* id, const char* version, int32_t managed) {
  auto* r = static_cast<MDM_APP_INFO_S*>(std::calloc(1, sizeof(MDM_APP_INFO_S)));
  std::snprintf(r->acIdentifier, sizeof r->acIdentifier, "%s", id);
  std::snprintf(r->acAppVersion, sizeof r->acAppVersion, "%s", version);
  r->lManagedStatus = managed;
  return r;
}

// The cached record of the identifier (a copy), or an empty one.
MDM_APP_INFO_S Cached(const char* id) {
  // The byte copy also takes over the record's list links, which still point at its neighbours in
  // the cache; read the copy's fields but do not walk from it.
  MDM_APP_INFO_S out{};
  if (const MDM_APP_INFO_S* r = MDM_API_PeekInstalledAppInfoByIdentifier(id)) std::memcpy(&out, r, sizeof out);
  return out;
}

// Fixture for the processing tests: the MDM world plus the workspace's folders, with helpers that
// set the three inputs of the processing (installed apps, current policy, cached records) and read
// back the navigation list and the refresh notices.
class Processing : public mdmtest::MdmWorld {
 protected:
  void SetUp() override {
    MdmWorld::SetUp();
    // A failed ASSERT in the base set-up returns from that function alone, so the failure has to
    // be checked here before its results are used.
    if (HasFatalFailure()) return;
    own_ = InstallOwnPackageName();
    ASSERT_FALSE(own_.empty());
    // The workspace's list files live here.
    ASSERT_EQ(kvy_mkdir((home_ + "/Orvanta").c_str()), 0);
    // The parent folder is made first, on the line above.
    ASSERT_EQ(kvy_mkdir((home_ + "/Orvanta/Icon").c_str()), 0);
  }
  void TearDown() override {
    orv::platform::MainQueue::shared().runUntilIdle();  // the workspace's refresh notices
    {
      // The navigation list is global and outlives the test. Its nodes and its count are cleared
      // together under the list's lock, so that the next test starts from an empty list.
      std::lock_guard lock(g_mutexDetectAppRunnable);
      Mavlen_FreeAppList(&g_stMavlenCTX.stAppInfo.stAppListHead);
      g_stMavlenCTX.stAppInfo.ulNum = 0;
    }
    MdmWorld::TearDown();
  }

  // Registers an installed app that answers to one URL scheme. Whether a scheme opens is one of
  // the things the install state depends on, apart from the cached records.
  void Install(const std::string& bundle, const std::string& scheme) {
    ASSERT_TRUE(rt_.runtime().urlOpener().installedApps().registerApp(bundle, {scheme}));
  }
  // Replaces both name lists and the mode of the current policy in one go under the policy's lock,
  // so a reader that takes the lock never sees the lists of one case with the mode of another.
  static void Policy(std::vector<std::string> black, std::vector<std::string> white, bool whiteMode) {
    MDM_POLICY_S* p = g_pstSCMDMPolicyCur.load();
    MdmLock lock(&p->stLock);
    MDM_Parse_FreeNameList(&p->stBlackList);
    MDM_Parse_FreeNameList(&p->stWhiteList);
    for (auto& [names, head] : {std::pair{black, &p->stBlackList}, std::pair{white, &p->stWhiteList}}) {
      for (const auto& n : names) {
        auto* node = static_cast<MDM_NAME_NODE_S*>(std::calloc(1, sizeof(MDM_NAME_NODE_S)));
        std::snprintf(node->acName, sizeof node->acName, "%s", n.c_str());
        // Linking in before the head of the circular list puts the node last, so the names keep
        // the order given.
        KVY_DList_AddPrev(&node->stList, head);
      }
    }
    p->ulExcludeWhitelistAsBlacklist = whiteMode ? MDM_CTRL_POLICY_ALLOW : MDM_CTRL_POLICY_NONE;
  }
  // Puts the given records in the installed-app cache in the given order. They must come from the
  // heap, as Record makes them; the tests do not free them afterwards.
  static void SeedCache(std::vector<MDM_APP_INFO_S*> records) {
    KVY_DLIST_S nodes;
    KVY_DList_HeadInit(&nodes);
    for (MDM_APP_INFO_S* r : records) KVY_DList_AddPrev(&r->stList, &nodes);
    MDM_App_SwapInstalledList(&nodes);
  }
  // Appends an app to the workspace's navigation list. The URL goes into aucPath, and an empty one
  // is allowed; the package doubles as the display name. The link and the count change under the
  // same lock, because ulNum must match the number of nodes.
  void AddNavigation(const char* package, const char* url) {
    auto* app = static_cast<MAVLEN_APP_INFO_S*>(std::calloc(1, sizeof(MAVLEN_APP_INFO_S)));
    std::snprintf(app->aucIconPath, sizeof app->aucIconPath, "%s/Orvanta/Icon/%s.png", home_.c_str(), package);
    std::snprintf(app->aucPackageName, sizeof app->aucPackageName, "%s", package);
    std::snprintf(app->aucPath, sizeof app->aucPath, "%s", url);
    std::snprintf(app->aucName, sizeof app->aucName, "%s", package);
    std::lock_guard lock(g_mutexDetectAppRunnable);
    KVY_DList_AddPrev(&app->stLink, &g_stMavlenCTX.stAppInfo.stAppListHead);
    ++g_stMavlenCTX.stAppInfo.ulNum;
  }
  // Lists the navigation apps in order as "package=url", for example "com.side=side"; an app
  // without a URL gives "com.blank=".
  static std::vector<std::string> Navigation() {
    std::vector<std::string> out;
    std::lock_guard lock(g_mutexDetectAppRunnable);
    KVY_DLIST_S* head = &g_stMavlenCTX.stAppInfo.stAppListHead;
    for (KVY_DLIST_S* l = head->next; l != head; l = l->next) {
      // The cast from link to app holds only while stLink is the first member of
      // MAVLEN_APP_INFO_S.
      const auto* app = reinterpret_cast<MAVLEN_APP_INFO_S*>(l);
      out.push_back(std::string(app->aucPackageName) + "=" + app->aucPath);
    }
    return out;
  }
  // Counts the notices that carry exactly the refresh message; other notices do not disturb the
  // count.
  static size_t Refreshes(const orv::test::ShellRecorder& recorder) {
    size_t n = 0;
    for (const auto& e : recorder.Notices()) n += e.text == "{\"msgCode\":\"refreshWorkshop\"}" ? 1 : 0;
    return n;
  }
  // The folder the processing puts into icon paths. It differs from /Orvanta/Icon, which
  // AddNavigation uses and where the workspace's list file lies.
  std::string Icons() const { return home_ + "/OrvantaIconDownload"; }

  std::string own_;
};

// The catalogue of the processing table: one app per rule.
std::string Catalogue(const std::string& own) {
  // The test process's own app comes first and is expected to vanish from every processed list.
  // Three entries carry an iconURL (com.upd, com.inst, com.closed); the icon count in the test
  // below depends on that.
  return "{\"identifier\":\"" + own + "\",\"appName\":\"self\"}," +
         R"({"identifier":"com.black","appName":"black"},
            {"identifier":"com.white","appName":"white"},
            {"identifier":"com.other","appName":"other"},
            {"identifier":"com.upd","appName":"upd","appVersion":"2.0","cfbundleurlschemes":"upd","iconURL":"u.png",
             "plist":"https://p/u.plist","appType":"7"},
            {"identifier":"com.inst","appName":"inst","appVersion":"1.0","iconURL":"i.png"},
            {"identifier":"com.closed","appName":"closed","cfbundleurlschemes":"closed","iconURL":"c.png"},
            {"identifier":"com.side","appName":"side","cfbundleurlschemes":"side://"},
            {"identifier":"com.none","appName":"none","cfbundleurlschemes":"nope"},
            {"identifier":"com.nullscheme","appName":"ns","cfbundleurlschemes":"null"},
            {"identifier":"com.unmanaged","appName":"un"})";
}

TEST_F(Processing, PolicyListsAndInstallStates) {
  Install("com.upd", "upd");
  Install("com.side", "side");
  // An app really does answer to the scheme "null", so "caninstall" for com.nullscheme shows that
  // the word "null" in the store's data is not taken for a scheme.
  Install("com.null", "null");
  struct Case {
    const char* name;
    bool whiteMode;
    std::map<std::string, std::string> states;
  } cases[] = {
      {"black list",
       false,
       {{"com.white", "caninstall"},
        {"com.other", "caninstall"},
        {"com.upd", "update"},
        {"com.inst", "installed"},
        {"com.closed", "caninstall"},
        {"com.side", "installed"},
        {"com.none", "caninstall"},
        {"com.nullscheme", "caninstall"},
        {"com.unmanaged", "caninstall"}}},
      // Only the listed apps stay, the black-listed one among them.
      {"white-list mode", true, {{"com.black", "caninstall"}, {"com.white", "caninstall"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Seeded anew for each case, since processing writes into the records. The last argument is
    // the managed status: com.inst with 0 counts as installed, com.unmanaged with 3 does not.
    SeedCache({Record("com.upd", "1.0", 1), Record("com.inst", "1.0", 0), Record("com.closed", "1.0", 1),
               Record("com.unmanaged", "1.0", 3)});
    Policy({"com.black"}, {"com.white"}, c.whiteMode);
    MDM_APP_JSON_LIST_S* list = ListOf(Catalogue(own_));
    ASSERT_EQ(MDM_App_ProcessAppList(list), 0u);
    EXPECT_EQ(States(list), c.states);
    // Icon names became paths in the icon folder.
    size_t icons = 0;
    for (TOOLS_LIST_NODE_S* n = list->pstList->head; n != nullptr; n = n->next) {
      auto* node = static_cast<MDM_APP_JSON_NODE_S*>(n->data);
      if (node->pcIconUrl == nullptr) continue;  // none given, none made
      // rfind with position 0 is a prefix test: the path must begin with the icon folder.
      EXPECT_EQ(std::string(node->pcIconUrl).rfind(Icons() + "/", 0), 0u) << node->pcIconUrl;
      ++icons;
    }
    // In white-list mode the two apps that stay, com.black and com.white, have no icon, hence 0.
    EXPECT_EQ(icons, c.whiteMode ? 0u : 3u);
    Orvanta_API_FreeAPPList(list);
    if (c.whiteMode) continue;
    // The cache records took the store's view; the newer version is marked.
    const MDM_APP_INFO_S upd = Cached("com.upd");
    EXPECT_STREQ(upd.acState, "update");
    EXPECT_EQ(std::string(upd.acIconURL), Icons() + "/u.png");
    EXPECT_STREQ(upd.acPackageURL, "https://p/u.plist");
    EXPECT_STREQ(upd.acCfBundleUrlSchemes, "upd");
    EXPECT_STREQ(upd.acAppType, "7");
    // The record takes the store's icon even though the list shows this app as "caninstall".
    EXPECT_EQ(std::string(Cached("com.closed").acIconURL), Icons() + "/c.png");
    // The list says "installed" for com.inst, but its record's state stays empty.
    EXPECT_STREQ(Cached("com.inst").acState, "");
    EXPECT_STREQ(Cached("com.unmanaged").acIconURL, "");
  }
}

// Both rounds pass the same black list to the filter; only the policy's mode differs, and it
// decides the outcome. Without an identifier the node matches no name: that keeps it under a black
// list and removes it when only listed apps may stay.
TEST_F(Processing, ANodeWithoutIdentifierKeptByTheBlackListRemovedInWhiteListMode) {
  for (bool white : {false, true}) {
    Policy({"com.black"}, {}, white);
    MDM_APP_JSON_LIST_S* list = ListOf(R"({"appName":"anonymous"})");
    MDM_POLICY_S* p = g_pstSCMDMPolicyCur.load();
    {
      // The black list belongs to the policy, so its lock is held while the filter walks it.
      MdmLock lock(&p->stLock);
      EXPECT_EQ(MDM_App_PassAppListEx(list, &p->stBlackList), 0u);
    }
    EXPECT_EQ(list->pstList->count, white ? 0 : 1);
    Orvanta_API_FreeAPPList(list);
  }
}

// The first list of the process cleans the navigation list (its walk ends
// at the first app without a URL); later lists only add.
TEST_F(Processing, NavigationCleanedOnTheFirstListOnly) {
  Install("com.upd", "upd");
  Install("com.side", "side");
  // com.gone opens but is not in the catalogue, while com.closed is in the catalogue but has no
  // installed app. Each therefore fails exactly one of the two conditions for staying.
  Install("com.gone", "gone");
  Policy({}, {}, false);
  AddNavigation("com.side", "side");    // offered and opens: stays
  AddNavigation("com.gone", "gone");    // not offered: goes
  AddNavigation("com.closed", "closed");  // offered, does not open: goes
  AddNavigation("com.blank", "");       // ends the walk
  AddNavigation("com.after", "after");  // after the end: stays
  // Created before the processing so that it catches both notices.
  orv::test::ShellRecorder recorder;
  MDM_APP_JSON_LIST_S* list = ListOf(Catalogue(own_));
  ASSERT_EQ(MDM_App_ProcessAppList(list), 0u);
  EXPECT_EQ(Navigation(), (std::vector<std::string>{"com.side=side", "com.blank=", "com.after=after", "com.upd=upd"}));
  // Five apps were there, com.gone and com.closed left and com.upd joined: 5 - 2 + 1 = 4.
  EXPECT_EQ(g_stMavlenCTX.stAppInfo.ulNum, 4u);
  ASSERT_TRUE(recorder.PumpUntil(2));
  EXPECT_EQ(Refreshes(recorder), 2u);  // removed, then added
  // The added app as the workspace keeps it.
  {
    std::lock_guard lock(g_mutexDetectAppRunnable);
    // New apps are linked in at the end, so the head's prev is the one just added.
    const auto* added = reinterpret_cast<MAVLEN_APP_INFO_S*>(g_stMavlenCTX.stAppInfo.stAppListHead.prev);
    // The store sends the type as the text "7"; the workspace keeps it as a number.
    EXPECT_EQ(added->ulType, 7);
    EXPECT_STREQ(added->aucName, "upd");
    EXPECT_EQ(std::string(added->aucIconPath), Icons() + "/u.png");
  }
  // The list file holds the same apps.
  KVY_DLIST_S read;
  // The file is read into a list of its own, separate from the workspace's, and that list is freed
  // below.
  KVY_DList_HeadInit(&read);
  uint32_t count = 0;
  ASSERT_EQ(Mavlen_ReadAppInfoList((home_ + "/Orvanta/Icon/applist").c_str(), &read, &count), 0u);
  EXPECT_EQ(count, 4u);
  Mavlen_FreeAppList(&read);
  Orvanta_API_FreeAPPList(list);

  // A second list: the app the store does not offer stays; nothing is added.
  AddNavigation("com.gone2", "gone");
  list = ListOf(Catalogue(own_));
  ASSERT_EQ(MDM_App_ProcessAppList(list), 0u);
  Orvanta_API_FreeAPPList(list);
  // The four from before plus com.gone2. com.upd is already present and is not added twice.
  EXPECT_EQ(Navigation().size(), 5u);
  recorder.Pump();
  // Still the two from the first list: a list that changes nothing sends no refresh.
  EXPECT_EQ(Refreshes(recorder), 2u);
}

// The entries cover the spellings a scheme may have: bare, with "://", with ":", and several
// parted by a comma or a semicolon. The last two must not count: one has no identifier, the other
// has single sign-on switched off.
TEST_F(Processing, SingleSignOnMatchesWholeSchemesOnly) {
  MDM_APP_JSON_LIST_S* list = ListOf(R"({"identifier":"a","cfbundleurlschemes":"mailpro","ssoEnable":true},
      {"identifier":"b","cfbundleurlschemes":"chat://","ssoEnable":true},
      {"identifier":"c","cfbundleurlschemes":"doc:","ssoEnable":true},
      {"identifier":"d","cfbundleurlschemes":"one,two","ssoEnable":true},
      {"identifier":"e","cfbundleurlschemes":"uno;dos","ssoEnable":true},
      {"cfbundleurlschemes":"anon","ssoEnable":true},
      {"identifier":"f","cfbundleurlschemes":"plain","ssoEnable":false})");
  ASSERT_EQ(MDM_App_GetSSOAppListEx(list), 0u);
  Orvanta_API_FreeAPPList(list);  // the single-sign-on list holds copies
  struct Case {
    const char* text;
    uint32_t rc;
  } cases[] = {
      {"mailpro", 0}, {"chat", 0}, {"doc", 0}, {"one", 0}, {"uno", 0}, {"chat://", 0},
      {"mail", 1},    // a longer scheme that begins with the text
      {"", 1},        // empty text
      {"cha", 1}, {"tw", 1}, {"anon", 1}, {"plain", 1}, {"other", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // 0 means the text is a single-sign-on scheme, 1 that it is not.
    EXPECT_EQ(MDM_App_IsSSOAppEx(c.text), c.rc);
  }
  // A null text is answered like an unknown scheme.
  EXPECT_EQ(MDM_App_IsSSOAppEx(nullptr), 1u);
}

// The list for the screens runs from the newest cache entry to the oldest and leaves out the own
// app. The seeds a, b, own, c, b therefore come out as b, c, b, a.
TEST_F(Processing, InstalledListForTheScreens) {
  // com.b is cached twice on purpose. A black name removes one record, so black-listing com.b and
  // com.a takes the later com.b and com.a, and leaves com.c and the earlier com.b.
  SeedCache({Record("com.a", "1", 1), Record("com.b", "1", 0), Record(own_.c_str(), "9", 1), Record("com.c", "1", 1),
             Record("com.b", "2", 1)});
  struct Case {
    const char* name;
    std::vector<std::string> black, white;
    bool whiteMode;
    std::vector<std::string> ids;
  } cases[] = {
      {"no lists", {}, {}, false, {"com.b", "com.c", "com.b", "com.a"}},
      // The first record of the reversed copy goes for each black name.
      {"black list", {"com.b", "com.a"}, {}, false, {"com.c", "com.b"}},
      {"white-list mode", {"com.c"}, {"com.a"}, true, {"com.c", "com.a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Policy(c.black, c.white, c.whiteMode);
    char* out = nullptr;
    ASSERT_EQ(MDM_App_GetAppInstalledList(&out), 0u);
    const auto v = orv::platform::readJson(TakeOut(out));
    ASSERT_TRUE(v.has_value());
    std::vector<std::string> ids;
    for (size_t i = 0; i < (*v)["items"].count(); ++i) ids.push_back((*v)["items"][i]["identifier"].asString());
    // Compared as a vector, so order and duplicates count.
    EXPECT_EQ(ids, c.ids);
  }
}

class PackageQuery : public Processing {};

// Asks for two packages of which the gateway's catalogue holds one. The other must still get an
// entry, marked as a third-party app with size "0".
TEST_F(PackageQuery, UnknownNamesComeBackAsThirdPartyApps) {
  const auto set = orv::platform::readJson(gw_->Command(
      R"({"cmd":"store","uid":"u7","sid":"s9","catalogue":[{"identifier":"com.known","appName":"Known",)"
      R"("appSize":2097152,"iconURL":"k.png","plist":"https://p/k.plist"}]})"));
  ASSERT_TRUE(set.has_value() && (*set)["ok"].asBool());
  KVY_DLIST_S names;
  KVY_DList_HeadInit(&names);
  for (const char* n : {"com.known", "com.unknown"}) {
    auto* node = static_cast<MDM_NAME_NODE_S*>(std::calloc(1, sizeof(MDM_NAME_NODE_S)));
    std::snprintf(node->acName, sizeof node->acName, "%s", n);
    KVY_DList_AddPrev(&node->stList, &names);
  }
  char* out = nullptr;
  ASSERT_EQ(MDM_App_GetJsonByPackageName(&names, &out), 0u);
  // The query leaves the name list with its caller, who frees it.
  MDM_Parse_FreeNameList(&names);
  const auto v = orv::platform::readJson(TakeOut(out));
  ASSERT_TRUE(v.has_value());
  const Value& items = (*v)["items"];
  ASSERT_EQ(items.count(), 2u);
  // The reply puts com.unknown first although it was asked for second.
  EXPECT_EQ(items[0]["identifier"].asString(), "com.unknown");
  EXPECT_EQ(items[0]["isTheThirdApp"].asString(), "true");
  EXPECT_EQ(items[0]["appSize"].asString(), "0");
  EXPECT_EQ(items[1]["identifier"].asString(), "com.known");
  EXPECT_EQ(items[1]["isTheThirdApp"].asString(), "false");
  // 2097152 bytes / 1024 / 1024 = 2, written with two decimals.
  EXPECT_EQ(items[1]["appSize"].asString(), "2.00");
  EXPECT_EQ(items[1]["iconURL"].asString(), Icons() + "/k.png");
  // The query named both packages.
  const auto asked = orv::platform::readJson(gw_->Command(R"({"cmd":"store"})"));
  ASSERT_TRUE(asked.has_value());
  // The gateway hands back the request bodies it received; in the first one the names keep the
  // order of the query.
  const Value& names2 = (*asked)["bodies"][0]["packageName"];
  ASSERT_EQ(names2.count(), 2u);
  EXPECT_EQ(names2[0].asString(), "com.known");
  EXPECT_EQ(names2[1].asString(), "com.unknown");
}

// Request threads walk the cache while a store list refreshes its records:
// the writes take the cache's exclusive lock (a race under ThreadSanitizer
// otherwise).
TEST_F(Processing, CacheRecordsRefreshedWhileOtherThreadsWalkThem) {
  // With com.upd installed and cached at 1.0, each round finds the newer version and writes the
  // record's state and icon, the two fields the walker reads.
  Install("com.upd", "upd");
  Policy({}, {}, false);
  SeedCache({Record("com.upd", "1.0", 1)});
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> seen{0};
  std::thread walker([&] {
    while (!stop.load()) {
      MDM_App_WalkInstalledList([&](const MDM_APP_INFO_S& r) {
        // strlen reads the text byte by byte, so a write without the lock would overlap with these
        // reads.
        seen += std::strlen(r.acIconURL) + std::strlen(r.acState);
        return true;
      });
    }
  });
  for (int i = 0; i < 50; ++i) {
    // A fresh list for each round, because processing removes nodes and rewrites the ones it
    // keeps.
    MDM_APP_JSON_LIST_S* list = ListOf(Catalogue(own_));
    // EXPECT, not ASSERT: an early return here would destroy the still running std::thread, which
    // ends the whole process.
    EXPECT_EQ(MDM_App_ProcessAppList(list), 0u);
    Orvanta_API_FreeAPPList(list);
  }
  // The flag must be set before the join, or the walker would loop forever.
  stop.store(true);
  walker.join();
  // Read after the join, when the walker is gone.
  EXPECT_STREQ(Cached("com.upd").acState, "update");
}

}  // namespace
