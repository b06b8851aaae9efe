// The apps on the device: the installed list as the engine's reply makes it
// (completed from the catalogue), its failure hint, the simulated list of a
// development device, the update list and badge, and the foreground
// re-check, whose background pass also races catalogue replacements.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/kit/base_screens.h"
#include "app/store/support/store_world.h"
#include "platform/device.h"
#include "platform/json.h"
#include "platform/testing/driver.h"

namespace orv::app::store_test {
namespace {

using platform::Value;
using platform::testing::Query;

// com.a opens (a1), com.b has no scheme, com.c does not open, com.u waits
// for an update and opens, com.i is installing. The engine lists every app
// "caninstall": the states of apps on the device are set after the load.
constexpr const char* kDeviceCatalogue =
    R"([{"identifier":"com.a","appName":"A","isSync":true,"cfbundleurlschemes":"a1",)"
    R"("appVersion":"2.0","appSize":4194304,"iconURL":"icons/a.png","isMDMInstall":true},)"
    R"({"identifier":"com.b","appName":"B","isSync":true,"appVersion":"1.0"},)"
    R"({"identifier":"com.c","appName":"C","isSync":true,"cfbundleurlschemes":"c1"},)"
    R"({"identifier":"com.u","appName":"U","isSync":true,"cfbundleurlschemes":"u1"},)"
    R"({"identifier":"com.i","appName":"I","isSync":true,"cfbundleurlschemes":"i1"}])";

std::string DeviceText(const char* key) { return platform::Bundle::main().localizedString(key); }

// Wraps the item list in the shape of the engine's reply, with ret "1" and the list under
// outputdata.items. The parse result is dereferenced unchecked, so itemsJson must be valid JSON.
Value InstalledReply(const std::string& itemsJson) {
  return Value::dict({{"ret", "1"}, {"outputdata", Value::dict({{"items", *platform::readJson(itemsJson)}})}});
}

// Fixture for the tests on apps present on the device. It inherits StoreWorld's constructors, so a
// derived fixture can choose another device. Its helpers rely on posts_, the record of
// notifications heard since it was last cleared.
class Installed : public StoreWorld {
 protected:
  using StoreWorld::StoreWorld;
  void SetUp() override {
    StoreWorld::SetUp();
    // A fatal assertion in the base SetUp only returns from that function, so without this check
    // the lines below would run on a half-built world.
    if (HasFatalFailure()) return;
    SetMdm(true);
    Hear(kMMReceiveTabMenuNumNotificaton);
  }
  // Brings the store to a known start: catalogue loaded, the request for the installed list
  // answered, every state set by hand and no posts recorded. Tests that need an installed app call
  // InstallApp before this. The asserts leave only this helper, not the calling test.
  void LoadTheCatalogue() {
    SetCatalogue(kDeviceCatalogue);
    // Cleared before the load so that the wait below for exactly one store badge counts only the
    // load's own recount.
    posts_.clear();
    LoadCatalogue();
    ASSERT_TRUE(Answered()) << "the installed list the load asks for";
    ASSERT_TRUE(Until([&] { return StoreBadges().size() == 1; })) << "the load's recount";
    // Work still queued on the main thread runs before the states are written, so it can neither
    // overwrite them nor add posts after the final clear.
    platform::MainQueue::shared().runUntilIdle();
    for (const auto& m : *Manager().buffe())
      m->setState(Value(m->identifier() == Value("com.u") ? "update" : "installed"));
    posts_.clear();
  }
  // The installed list the reply makes; the block's answer.
  Value Reply(const Value& reply) {
    // The value is returned as soon as installedReply returns, so this works only because the
    // block is called during that call; a later call would write to a dead local.
    Value got;
    Manager().installedReply(reply, [&](const Value& r) { got = r; });
    return got;
  }
  // The badge numbers posted for the store tab, in order.
  std::vector<std::string> StoreBadges() const {
    std::vector<std::string> out;
    for (const auto& p : posts_) {
      if (p.name != kMMReceiveTabMenuNumNotificaton) continue;
      // Only the first entry of the posted array is read. An entry for another tab's path is
      // skipped, and a post made off the main thread gets a suffix so that comparison with a plain
      // number fails.
      const Value& entry = p.userInfo["object"][0];
      if (entry["path"] == Value(kAppShopPath))
        out.push_back(appFieldText(entry["num"]) + (p.onMain ? "" : " off main"));
    }
    return out;
  }
};

// Six reported items become three records. The two com.a items merge into one, com.x is dropped
// because the catalogue lacks it, and com.c because its scheme c1 does not open. com.b has no
// scheme to test and stays, as does com.u, whose scheme u1 was registered above.
TEST_F(Installed, TheListKeepsCatalogueAppsThatOpenCompletedFromTheCatalogue) {
  InstallApp("com.a", "a1");
  InstallApp("com.u", "u1");
  LoadTheCatalogue();
  Hear(kAppStoreUpdateInstalledAppList);
  AppStoreManager::AppListRef posted;
  // The notification's object is a pointer to the shared list reference, so the observer copies
  // the reference while the post is being delivered.
  const auto reg = platform::NotificationCenter::defaultCenter().addObserver(
      kAppStoreUpdateInstalledAppList, nullptr,
      [&](const platform::Notification& n) { posted = *static_cast<const AppStoreManager::AppListRef*>(n.object); });
  const Value got = Reply(InstalledReply(
      R"([{"identifier":"com.a","appName":"a","appSize":"9.00","appVersion":"0","cfbundleurlschemes":"a1"},)"
      R"({"identifier":"com.x","appName":"X"},)"
      R"({"identifier":"com.a","appSize":"12.50"},)"
      R"({"identifier":"com.b","appVersion":"1.5","iconURL":"own.png"},)"
      R"({"identifier":"com.c","appName":"C"},)"
      R"({"identifier":"com.u","cfbundleurlschemes":"u1"}])"));
  EXPECT_EQ(got["ret"], Value("1"));
  const auto list = appListOf(got["data"]);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list, Manager().installedBuffer());
  EXPECT_EQ(Identifiers(list), (std::vector<std::string>{"com.a", "com.b", "com.u"}));
  const AppListModel& a = *(*list)[0];
  EXPECT_NE((*list)[0], Manager().getModelFromAppListByPackageName(Value("com.a"))) << "records of their own";
  EXPECT_EQ(a.appName(), Value("A"));
  EXPECT_EQ(a.appSize(), Value("12.50")) << "the larger of two reports";
  EXPECT_EQ(a.appVersion(), Value("2.0")) << "version 0 reads the catalogue's";
  EXPECT_EQ(a.iconURL(), Manager().getModelFromAppListByPackageName(Value("com.a"))->iconURL());
  const AppListModel& b = *(*list)[1];
  EXPECT_EQ(b.appVersion(), Value("1.5")) << "an own version stays";
  EXPECT_NE(appFieldText(b.iconURL()).find("own.png"), std::string::npos) << "the catalogue has none";
  EXPECT_EQ((*list)[2]->state(), Value("update")) << "the catalogue's state";
  EXPECT_EQ(Posts(kAppStoreUpdateInstalledAppList), 1u);
  EXPECT_EQ(posted, list) << "the list travels as the object";
  // Install types for the catalogue schemes of listed apps.
  const Value types = platform::UserDefaults::standard().dictionaryForKey(appInstallTypeDictionaryKey);
  EXPECT_EQ(types["a1"], Value(1));
  EXPECT_EQ(types["u1"], Value(1));
  // com.c is in the catalogue with scheme c1, but it did not make the list, so no install type is
  // written for it.
  EXPECT_FALSE(types.contains("c1"));
  // An uninstall notice drops its record and records type 0.
  Manager().onUninstallByPackageName(Value("com.a"));
  EXPECT_EQ(Identifiers(Manager().installedBuffer()), (std::vector<std::string>{"com.b", "com.u"}));
  EXPECT_EQ(platform::UserDefaults::standard().dictionaryForKey(appInstallTypeDictionaryKey)["a1"], Value(0));
}

// Covers two causes of an empty list: an item reported before any catalogue is loaded, and a
// successful reply without outputdata. In the second case the block still gets a list object,
// empty rather than null.
TEST_F(Installed, WithoutCatalogueOrItemsTheListIsEmpty) {
  EXPECT_EQ(Identifiers(appListOf(Reply(InstalledReply(R"([{"identifier":"com.a"}])"))["data"])),
            std::vector<std::string>{});
  LoadTheCatalogue();
  const Value got = Reply(Value::dict({{"ret", "1"}}));
  ASSERT_NE(appListOf(got["data"]), nullptr);
  EXPECT_TRUE(appListOf(got["data"])->empty());
}

TEST_F(Installed, AFailedRequestHintsOnlyWhileAStoreTabShowsAndKeepsTheList) {
  LoadTheCatalogue();
  const auto before = Manager().installedBuffer();
  ASSERT_NE(before, nullptr);
  RefusedMdmRequest refused("mdm_alreadyInstalled");
  // The order matters: the first pass needs a window without a tab controller, and once the second
  // pass installs one it stays.
  for (bool shown : {false, true}) {
    if (shown) {
      auto tabs = std::make_shared<BaseTabBarController>();
      tabs->setViewControllers({std::make_shared<BaseViewController>()});
      window_->setRootViewController(tabs);
      ASSERT_TRUE(driver_->settle());
    }
    bool called = false;
    Manager().getInstalledAndCallBack([&](const Value&) { called = true; });
    ASSERT_TRUE(Answered());
    driver_->settle();
    EXPECT_EQ(driver_->find(Query::text(DeviceText("APPSTORE_FAIL_GET_INSTALLED"))) != nullptr, shown);
    driver_->advance(3);
    driver_->settle();
    // Checked after time has been advanced, so a late call of the block would be caught as well. A
    // failed request leaves the caller unanswered and the earlier list object in place.
    EXPECT_FALSE(called);
    EXPECT_EQ(Manager().installedBuffer(), before);
  }
}

// The block runs before getInstalledAndCallBack returns, with ret "1" and no data. No block is
// left parked for a reply, no list is created and no notification goes out.
TEST_F(Installed, WithMdmOffTheBlockAloneAnswers) {
  SetMdm(false);
  Hear(kAppStoreUpdateInstalledAppList);
  Value got;
  Manager().getInstalledAndCallBack([&](const Value& r) { got = r; });
  EXPECT_EQ(got, Value::dict({{"ret", "1"}}));
  EXPECT_EQ(shell::parkedBlockCount(), 0u);
  EXPECT_EQ(Manager().installedBuffer(), nullptr);
  EXPECT_EQ(Posts(kAppStoreUpdateInstalledAppList), 0u);
}

// ---- The update list and badge ----

TEST_F(Installed, TheUpdateListAndBadgeCountSyncedUpdatableApps) {
  // No value means there is no catalogue to count, which differs from the empty list returned
  // further down when a catalogue exists but nothing needs updating.
  EXPECT_FALSE(Manager().getUpdateAppList().has_value()) << "no catalogue";
  Manager().checkUpdateAppNum();
  platform::MainQueue::shared().runUntilIdle();
  EXPECT_TRUE(StoreBadges().empty());
  LoadTheCatalogue();
  for (const auto& m : *Manager().buffe()) m->setState(Value("installed"));
  const auto none = Manager().getUpdateAppList();
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
  // Nothing pumps the main queue between the call and this check, so getUpdateAppList posts the
  // badge itself, even for a count of zero.
  EXPECT_EQ(StoreBadges(), std::vector<std::string>{"0"});
  Manager().getModelFromAppListByPackageName(Value("com.u"))->setState(Value("update"));
  Manager().getModelFromAppListByPackageName(Value("com.a"))->setState(Value("update"));
  // com.a now waits for an update but is not synced, so it is left out and the count is 1 rather
  // than 2.
  Manager().getModelFromAppListByPackageName(Value("com.a"))->setIsSync(false);
  const auto one = Manager().getUpdateAppList();
  EXPECT_EQ(Identifiers(std::make_shared<AppStoreManager::AppList>(*one)), std::vector<std::string>{"com.u"});
  Manager().checkUpdateAppNum();
  // The three badges are the "0" and "1" posted by the two getUpdateAppList calls, then the "1"
  // from checkUpdateAppNum, which may arrive later and so is waited for.
  ASSERT_TRUE(Until([&] { return StoreBadges().size() == 3; }));
  EXPECT_EQ(StoreBadges(), (std::vector<std::string>{"0", "1", "1"})) << "each on main";
}

// ---- The foreground re-check ----

TEST_F(Installed, OnlyInstalledAppsNotInstallingWhoseSchemeNoLongerOpensAreTakenAsUninstalled) {
  InstallApp("com.a", "a1");
  LoadTheCatalogue();
  Manager().getModelFromAppListByPackageName(Value("com.i"))->setInstalling(true);
  Hear(kAppStoreUpdateInstalledAppList);
  platform::NotificationCenter::defaultCenter().post(kStoreWillEnterForegroundNotification, nullptr);
  ASSERT_TRUE(Until([&] { return Posts(kAppStoreUpdateInstalledAppList) == 1; }));
  // Draining the queue after the first post lets a surplus one show up, so the final count of one
  // means a single notification for the whole pass.
  platform::MainQueue::shared().runUntilIdle();
  auto state = [](const char* id) { return Manager().getModelFromAppListByPackageName(Value(id))->state(); };
  EXPECT_EQ(state("com.c"), Value("caninstall")) << "no longer opens";
  EXPECT_EQ(state("com.a"), Value("installed")) << "opens";
  EXPECT_EQ(state("com.b"), Value("installed")) << "no scheme";
  EXPECT_EQ(state("com.u"), Value("update")) << "update is not re-checked";
  EXPECT_EQ(state("com.i"), Value("installed")) << "installing";
  EXPECT_EQ(Posts(kAppStoreUpdateInstalledAppList), 1u);
}

// Each of the 20 rounds starts a foreground pass and a badge recount, then replaces the catalogue
// straight away without waiting, so passes can overlap with records being swapped out. Scheme c1
// is never registered here, so com.c must end as "caninstall".
TEST_F(Installed, TheForegroundPassRacesCatalogueReplacements) {
  LoadTheCatalogue();
  const Value reply =
      *platform::readJson(std::string(R"({"ret":"1","outputdata":{"items":)") + kDeviceCatalogue + "}}");
  for (int i = 0; i < 20; ++i) {
    platform::NotificationCenter::defaultCenter().post(kStoreWillEnterForegroundNotification, nullptr);
    Manager().checkUpdateAppNum();
    Manager().appListReply(reply);
  }
  ASSERT_TRUE(Answered());
  platform::MainQueue::shared().runUntilIdle();
  ASSERT_TRUE(Until(
      [&] { return Manager().getModelFromAppListByPackageName(Value("com.c"))->state() == Value("caninstall"); }));
}

// ---- A development device ----

class SimulatedInstalled : public Installed {
 protected:
  SimulatedInstalled() : Installed(SimulatorPhone()) {}
};

// On the simulated device the list comes from the catalogue records' states alone. com.c is
// therefore included although its scheme was never registered, and the block has its answer when
// the call returns.
TEST_F(SimulatedInstalled, TheListIsCopiesOfInstalledAndUpdateRecordsWithoutARequest) {
  LoadTheCatalogue();
  // Counted after the load, so that only a request made by the call under test could change the
  // number.
  const size_t pages = gw_->PageRequests().size();
  Value got;
  Manager().getInstalledAndCallBack([&](const Value& r) { got = r; });
  EXPECT_EQ(shell::parkedBlockCount(), 0u);
  const auto list = appListOf(got["data"]);
  EXPECT_EQ(Identifiers(list), (std::vector<std::string>{"com.a", "com.b", "com.c", "com.u", "com.i"}));
  EXPECT_NE((*list)[0], Manager().getModelFromAppListByPackageName(Value("com.a")));
  EXPECT_EQ(gw_->PageRequests().size(), pages);
}

}  // namespace
}  // namespace orv::app::store_test
