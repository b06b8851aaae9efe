// The SDK's device-management check over key-space records written as the
// main app's management engine writes them.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "mdm_env.h"
#include "platform/threads.h"
#include "platform/url_opener.h"
#include "sdk/mdm/mdm_check.h"
#include "sdk/mdm/mdm_check_manager.h"
#include "sdk/mdm/mdm_result_info.h"
#include "sdk/mdm/sdk_mdm.h"

namespace orv::mdmtest {
namespace {

using namespace std::chrono_literals;

// Removes alice's stored results but not their details. The name is allocated for the caller, who
// frees it. Deleting a group that is not there also has to return 0, as the first case has nothing
// stored. The fatal assertion leaves just this helper, not the calling test.
void ClearResults() {
  char* name = KeySpace_API_GetGroupName("alice", kSdkMdmResultGroup);
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(Keyspace_API_DeleteGroup(name), 0);
  std::free(name);
}

// Results arrive in the order the hash table walks them, so comparing with a fixed list needs a
// sort. Entries with equal ids may swap places; use it where ids are distinct.
std::vector<Seen> Sorted(std::vector<Seen> v) {
  std::sort(v.begin(), v.end(), [](const Seen& a, const Seen& b) { return a.id < b.id; });
  return v;
}

// Login is forbidden when a result's actions contain the bit of value 4, are not negative, and the
// type is not 1, 2 or 8. 0x85 is 128 + 4 + 1 and forbids; 9 is 8 + 1 and does not. -4 has that bit
// set in two's complement, so negative values need their own exclusion.
TEST_F(MdmTest, LoginForbiddenByTypeAndAction) {
  struct Case {
    const char* what;
    std::vector<std::pair<int32_t, int32_t>> results;  // type, actions
    int forbid;
  } cases[] = {
      {"nothing stored", {}, 0},
      {"jailbreak forbids", {{0, 4}}, 1},
      {"block list does not", {{1, 4}}, 0},
      {"allow list does not", {{2, 4}}, 0},
      {"lock passcode does not", {{8, 4}}, 0},
      {"warning only", {{0, 2}}, 0},
      {"forbid among other bits", {{3, 0x85}}, 1},
      {"audit and forbid Wi-Fi", {{0, 9}}, 0},
      {"negative actions", {{0, -4}}, 0},
      {"negative beside a forbid", {{0, -4}, {5, 4}}, 1},
      {"skipped types beside a forbid", {{1, 4}, {2, 4}, {8, 4}, {11, 4}}, 1},
  };
  // A fresh check end and an interval: the check-again decision stays 0.
  ASSERT_EQ(Orvanta_API_SetMdmCheckTimeInterval(60), 0);
  // Orvanta_SDK_CheckMDMValid answers 1 for a due check as well as for a forbidding result. The
  // first reason has to be ruled out, or the comparison with c.forbid would fail for the cases
  // that expect 0.
  ASSERT_EQ(Orvanta_API_SetMdmCheckEndFlag(), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ClearResults();
    for (const auto& [type, actions] : c.results) ASSERT_EQ(Orvanta_API_SetMdmViolationResult(type, actions), 0);
    EXPECT_EQ(MDMSDK_DoCheckIsLoginForbid(), c.forbid);
    EXPECT_EQ(Orvanta_SDK_CheckMDMValid(), c.forbid);
  }
}

// The scan gives up after twelve counted results, so a forbidding one further along goes
// unnoticed. Types 1, 2 and 8 and results with negative actions use up none of the twelve.
TEST_F(MdmTest, LoginForbidScanEndsAfterTwelveCountedResults) {
  // Fourteen counted results, and some the scan passes over without
  // counting; the forbidding one moves through every place of the walk.
  std::vector<int32_t> counted;
  for (int32_t t = 100; t < 114; ++t) counted.push_back(t);
  const std::set<std::string> uncounted = {"1", "2", "8", "50"};
  // Action 1 lacks the login bit, so nothing forbids until the loop below raises one entry to 4.
  for (int32_t t : counted) ASSERT_EQ(Orvanta_API_SetMdmViolationResult(t, 1), 0);
  for (int32_t t : {1, 2, 8}) ASSERT_EQ(Orvanta_API_SetMdmViolationResult(t, 4), 0);
  ASSERT_EQ(Orvanta_API_SetMdmViolationResult(50, -1), 0);
  // The order is read once, after the 14 + 3 + 1 entries are stored. The loop relies on a
  // rewritten value leaving its key at the same place in the walk.
  const std::vector<std::string> order = Order();
  ASSERT_EQ(order.size(), 18u);
  size_t before = 0;
  for (const std::string& key : order) {
    if (uncounted.count(key)) continue;
    SCOPED_TRACE("forbid on " + key + " after " + std::to_string(before) + " counted");
    ASSERT_EQ(Orvanta_API_SetMdmViolationResult(std::stoi(key), 4), 0);
    // With 11 counted results before it the forbidding one is the twelfth and is found; with 12
    // before it, it is the thirteenth and the answer is 0.
    EXPECT_EQ(MDMSDK_DoCheckIsLoginForbid(), before < 12 ? 1 : 0);
    // Back to a harmless action, so that one entry at a time forbids login.
    ASSERT_EQ(Orvanta_API_SetMdmViolationResult(std::stoi(key), 1), 0);
    ++before;
  }
  // Fourteen visits prove that the places behind the limit, with 12 and 13 counted before them,
  // were tried too.
  EXPECT_EQ(before, 14u);
}

TEST_F(MdmTest, CheckAgainOnTheClocksWallTime) {
  // No interval stored: always again, even right after a check.
  EXPECT_EQ(Orvanta_API_GetMdmCheckTimeInterval(), 0);
  // With a check end just stored, the missing interval is the sole reason for the answer 1 that
  // follows.
  ASSERT_EQ(Orvanta_API_SetMdmCheckEndFlag(), 0);
  EXPECT_EQ(Orvanta_API_ShouldOpenOrvantaToMdmChecking(), 1);
  // No result is stored in this test, so this 1 comes from the due check alone.
  EXPECT_EQ(Orvanta_SDK_CheckMDMValid(), 1);

  ASSERT_EQ(Orvanta_API_SetMdmCheckTimeInterval(10), 0);
  // The interval is set in minutes and read back in seconds: 10 becomes 600.
  EXPECT_EQ(Orvanta_API_GetMdmCheckTimeInterval(), 600);
  ASSERT_EQ(Orvanta_API_SetMdmCheckEndFlag(), 0);
  EXPECT_EQ(Orvanta_API_ShouldOpenOrvantaToMdmChecking(), 0);
  EXPECT_EQ(Orvanta_SDK_CheckMDMValid(), 0);
  // Time moves just by these calls on the virtual clock. At 599 seconds the check is not due; at
  // exactly 600 it is, so the limit itself counts as elapsed.
  runtime->main().advance(599s);
  EXPECT_EQ(Orvanta_API_ShouldOpenOrvantaToMdmChecking(), 0);
  runtime->main().advance(1s);
  EXPECT_EQ(Orvanta_API_ShouldOpenOrvantaToMdmChecking(), 1);
  EXPECT_EQ(Orvanta_SDK_CheckMDMValid(), 1);
  // A new check end starts the interval again.
  ASSERT_EQ(Orvanta_API_SetMdmCheckEndFlag(), 0);
  EXPECT_EQ(Orvanta_API_ShouldOpenOrvantaToMdmChecking(), 0);

  // Without a user nothing is written or read: check again.
  PublishUser(nullptr);
  EXPECT_EQ(Orvanta_API_GetMdmCheckTimeInterval(), 0);
  EXPECT_EQ(Orvanta_API_ShouldOpenOrvantaToMdmChecking(), 1);
  EXPECT_EQ(Orvanta_SDK_CheckMDMValid(), 1);
  // The setters answer 1 for failure when there is no user to store under.
  EXPECT_EQ(Orvanta_API_SetMdmCheckTimeInterval(5), 1);
  EXPECT_EQ(Orvanta_API_SetMdmCheckEndFlag(), 1);
  EXPECT_EQ(Orvanta_API_SetMdmViolationResult(0, 4), 1);
  // Without a user no result can be read, so nothing forbids login; the 1 from
  // Orvanta_SDK_CheckMDMValid above stems from the check being due.
  EXPECT_EQ(MDMSDK_DoCheckIsLoginForbid(), 0);
}

TEST_F(MdmTest, ResultsAndDetailsAreWrittenAsTheEngineWritesThem) {
  // The Ex call stores two records under the same type: the actions in the result group and the
  // detail in the second group. The plain call stores the actions alone, which is why type 3 has
  // no detail.
  ASSERT_EQ(Orvanta_API_SetMdmViolationResultEx(11, 1, 0), 0);
  ASSERT_EQ(Orvanta_API_SetMdmViolationResult(3, 2), 0);
  EXPECT_EQ(Group(kSdkMdmResultGroup), (std::map<std::string, std::string>{{"11", "1"}, {"3", "2"}}));
  EXPECT_EQ(Group(kSdkMdmResultExGroup), (std::map<std::string, std::string>{{"11", "0"}}));

  // A failed result write writes no detail either.
  kc->failNext(1000, platform::keychain_status::kIO);
  EXPECT_EQ(Orvanta_API_SetMdmViolationResultEx(5, 4, 1), 1);
  // Failing has to be switched off before the groups are read back, as those reads go through the
  // same keychain.
  kc->failNext(0, 0);
  EXPECT_EQ(Group(kSdkMdmResultGroup).count("5"), 0u);
  EXPECT_EQ(Group(kSdkMdmResultExGroup).count("5"), 0u);
}

TEST_F(MdmTest, RepairRemovesOnlyItsOwnType) {
  // The keys "1", "10" and "11" begin alike, so a removal that compared just the start of the key
  // would take the wrong ones with it.
  for (int32_t t : {1, 10, 11}) ASSERT_EQ(Orvanta_API_SetMdmViolationResultEx(t, 4, 1), 0);
  ASSERT_EQ(Orvanta_API_SetMdmRepaireResult(1), 0);
  EXPECT_EQ(Group(kSdkMdmResultGroup), (std::map<std::string, std::string>{{"10", "4"}, {"11", "4"}}));
  // Details stay.
  EXPECT_EQ(Group(kSdkMdmResultExGroup).size(), 3u);
  // Repairing what is not there changes nothing.
  ASSERT_EQ(Orvanta_API_SetMdmRepaireResult(1), 0);
  // 10 and 11 are left: a second repair of the same type succeeds without touching them.
  EXPECT_EQ(Group(kSdkMdmResultGroup).size(), 2u);
  // The last repair removes the group.
  ASSERT_EQ(Orvanta_API_SetMdmRepaireResult(10), 0);
  ASSERT_EQ(Orvanta_API_SetMdmRepaireResult(11), 0);
  // Reading a group that no longer exists succeeds and leaves the table pointer null. A caller has
  // to check the pointer, as the return value does not tell an absent group from a stored one.
  TOOLS_HASH_S* raw = nullptr;
  EXPECT_EQ(KeySpace_API_ReadGroup(kSdkMdmResultGroup, &raw, "alice"), 0);
  EXPECT_EQ(raw, nullptr);
  Tools_API_Hash_Free(raw);
  // Without a group the repair is done already.
  EXPECT_EQ(KeySpace_API_DeleteViolation("alice", "3"), 0);

  // A null user or a null type is an error, unlike a type that is just not stored, which counts as
  // repaired.
  EXPECT_EQ(KeySpace_API_DeleteViolation(nullptr, "1"), KEYSPACE_ERR);
  EXPECT_EQ(KeySpace_API_DeleteViolation("alice", nullptr), KEYSPACE_ERR);
  PublishUser(nullptr);
  EXPECT_EQ(Orvanta_API_SetMdmRepaireResult(1), 1);
}

// MDMSDK_CheckEnable returns a status, not a yes or no: 0 means the switch is on, 1 means it is
// off or that no policy is published.
TEST_F(MdmTest, SwitchAndFlags) {
  PublishMdmSwitch(std::nullopt);
  EXPECT_EQ(MDMSDK_CheckEnable(), 1);
  PublishMdmSwitch(0);
  EXPECT_EQ(MDMSDK_CheckEnable(), 1);
  PublishMdmSwitch(1);
  EXPECT_EQ(MDMSDK_CheckEnable(), 0);

  // The enable status is a flag of its own; it still reads 1 after the policy switch was changed.
  // It and the manager flag are process-wide, and TearDown puts both back.
  EXPECT_EQ(MDMSDK_API_GetEnableMdmCheckStatus(), 1u);
  MDMSDK_API_SetEnableMdmCheckStatus(0);
  EXPECT_EQ(MDMSDK_API_GetEnableMdmCheckStatus(), 0u);
  MDMSDK_API_SetIsMdmManager(1);
  EXPECT_EQ(g_isMdmManager.load(), 1u);
}

// The same stored records are checked under two device languages. Records live in the fixture's
// key space, while the texts come from the runtime that is current during the check.
TEST_F(MdmTest, BackgroundCheckDeliversLocalizedResults) {
  struct Case {
    const char* language;
    std::vector<Seen> expect;
  } cases[] = {
      {"en",
       {{0, 5, "The device is jailbroken."},
        {3, 2, "The SIM card has been changed."},
        {8, 1, "No screen lock passcode is set."},
        {11, 1, "The device's location could not be found."}}},
      {"zh-Hans",
       {{0, 5, "设备已越狱。"},
        {3, 2, "SIM 卡已更换。"},
        {8, 1, "设备未设置锁屏密码。"},
        {11, 1, "无法获取设备位置。"}}},
  };
  ASSERT_EQ(Orvanta_API_SetMdmViolationResult(0, 5), 0);
  ASSERT_EQ(Orvanta_API_SetMdmViolationResult(3, 2), 0);
  ASSERT_EQ(Orvanta_API_SetMdmViolationResultEx(8, 1, 0), 0);  // no details for this type
  ASSERT_EQ(Orvanta_API_SetMdmViolationResultEx(11, 1, 1), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    // This runtime sits on top of the fixture's and has a main bundle of its own, so the texts
    // have to be installed again. Both have to happen before the check builds its descriptions.
    platform::testing::ScopedRuntime local(OptionsFor(c.language));
    InstallTexts(local);
    Collector collector;
    sdk::SDKMdm::getInstance().setMdmCheckCallback(collector.delegate);
    // The check runs on a thread of its own; Next blocks until its delivery arrives or the time is
    // up.
    MDMSDK_API_Check();
    const auto got = collector.Next();
    ASSERT_TRUE(got);
    // Type 8's detail is out of its (empty) list: its description is emptied.
    std::vector<Seen> expect = c.expect;
    // Index 2 is the entry of type 8. It was stored with detail 0, and a detail that the type does
    // not list replaces the description with an empty text.
    expect[2].description.clear();
    EXPECT_EQ(Sorted(*got), expect);
    // The delegate is taken out while the collector and the local runtime still exist; both go at
    // the end of this pass.
    sdk::SDKMdm::resetForTesting();
  }
}

TEST_F(MdmTest, AnAction9EntryDoesNotEndTheNotice) {
  // The entry walked first carries 9 (audit and forbid Wi-Fi), the last one
  // forbids login: every entry is delivered.
  for (int32_t t = 0; t < 6; ++t) ASSERT_EQ(Orvanta_API_SetMdmViolationResult(t, 1), 0);
  // The walk order depends on the hash table, so six harmless results are stored first to learn
  // it. The first and last entries are then overwritten in place, with 9 (8 + 1) and 4.
  const std::vector<std::string> order = Order();
  ASSERT_EQ(order.size(), 6u);
  ASSERT_EQ(Orvanta_API_SetMdmViolationResult(std::stoi(order.front()), 9), 0);
  ASSERT_EQ(Orvanta_API_SetMdmViolationResult(std::stoi(order.back()), 4), 0);
  Collector collector;
  sdk::SDKMdm::getInstance().setMdmCheckCallback(collector.delegate);
  MDMSDK_API_Check();
  const auto got = collector.Next();
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 6u);
  std::vector<std::string> walked;
  for (const Seen& s : *got) walked.push_back(std::to_string(s.id));
  // No sorting here: the delivery has to follow the walk order itself, and a walk that stopped at
  // the first entry would come up short.
  EXPECT_EQ(walked, order);
  EXPECT_EQ(got->front().policy, 9);
  EXPECT_EQ(got->back().policy, 4);
}

TEST_F(MdmTest, NoDeliveryWithoutResultsSwitchOrDelegate) {
  // One collector serves the whole test, so its count adds up: 0 until the delivery near the end,
  // 1 from then on.
  Collector collector;
  sdk::SDKMdm::getInstance().setMdmCheckCallback(collector.delegate);
  // Nothing stored, or only invalid records.
  MDMSDK_DoCheck();
  // A negative type makes one record invalid, negative actions the other.
  ASSERT_EQ(Orvanta_API_SetMdmViolationResult(-1, 4), 0);
  ASSERT_EQ(Orvanta_API_SetMdmViolationResult(2, -4), 0);
  MDMSDK_DoCheck();
  EXPECT_EQ(collector.Count(), 0u);

  // From here on a deliverable result is stored, so the missing deliveries below are due to the
  // switch and the manager flag.
  ASSERT_EQ(Orvanta_API_SetMdmViolationResult(0, 4), 0);
  PublishMdmSwitch(0);
  MDMSDK_DoCheck();
  EXPECT_EQ(collector.Count(), 0u);
  PublishMdmSwitch(1);

  // The main app itself starts no check.
  MDMSDK_API_SetIsMdmManager(1);
  MDMSDK_API_Check();
  // joinAll returns the names of threads that are still running. An empty list means no check
  // thread is left that could deliver after the count is read.
  EXPECT_TRUE(runtime->runtime().threads().joinAll(10s).empty());
  EXPECT_EQ(collector.Count(), 0u);
  MDMSDK_API_SetIsMdmManager(0);

  MDMSDK_DoCheck();
  // MDMSDK_DoCheck works on the calling thread, so the delivery is there without waiting.
  const auto got = collector.Next(0ms);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, (std::vector<Seen>{{0, 4, "The device is jailbroken."}}));

  // A delegate without the operation: the pending results are dropped.
  auto silent = std::make_shared<sdk::SDKMdmDelegate>();
  sdk::SDKMdm::getInstance().setMdmCheckCallback(silent);
  MDMSDK_DoCheck();
  // With the collector back in place, results kept from the silent delegate would reach it now and
  // raise the count to 2.
  sdk::SDKMdm::getInstance().setMdmCheckCallback(collector.delegate);
  sdk::onReceivedViolationToUI();
  EXPECT_EQ(collector.Count(), 1u);
  // The delegate is not kept alive by the SDK.
  std::weak_ptr<sdk::SDKMdmDelegate> gone = silent;
  silent.reset();
  EXPECT_TRUE(gone.expired());
}

TEST_F(MdmTest, PendingResultsGoOutOnceAndOnlyWhenAdded) {
  Collector collector;
  sdk::SDKMdm::getInstance().setMdmCheckCallback(collector.delegate);
  sdk::onReceivedViolationToUI();
  EXPECT_EQ(collector.Count(), 0u);
  // Results gather until onReceivedViolationToUI hands them out together, in the order added. A
  // type may occur more than once; nothing is merged.
  sdk::addCheckResult(11, 1);
  sdk::addCheckResult(4, 2);
  sdk::addCheckResult(11, 4);
  // The detail applies to the pending results of this type that are already there, so both entries
  // of type 11 change. It has to follow the calls that add them.
  sdk::addCheckResultDetailType(11, 0);
  sdk::addCheckResultDetailType(4, 0);  // type 4 has no details
  sdk::onReceivedViolationToUI();
  const auto got = collector.Next(0ms);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, (std::vector<Seen>{{11, 1, "The device is outside the allowed area."},
                                     {4, 2, ""},
                                     {11, 4, "The device is outside the allowed area."}}));
  // The delivery emptied the pending list, and an empty list makes no call to the delegate.
  sdk::onReceivedViolationToUI();
  EXPECT_EQ(collector.Count(), 1u);
}

TEST_F(MdmTest, ResultInfoBitsAndDescriptions) {
  sdk::SDKMdmCheckResultInfo info;
  // 0x85 is binary 1000 0101, so bits 0, 2 and 7 are set.
  info.sdkMdmCheckResultInfo(3, 0x85);
  struct Bit {
    uint32_t bit;
    bool set;
  } bits[] = {{0, true},  {1, false},  {2, true},   {3, false}, {7, true},
              {8, false}, {31, false}, {32, false}, {40, false}};
  for (const Bit& b : bits) EXPECT_EQ(info.getViolationPolicy(b.bit), b.set) << "bit " << b.bit;
  // -1 has its 32 bits set, so bit 31 answers true. Index 32 lies outside the value and has to
  // answer false; shifting a 32-bit value that far is undefined in C++.
  info.sdkMdmCheckResultInfo(3, -1);
  EXPECT_TRUE(info.getViolationPolicy(31));
  EXPECT_FALSE(info.getViolationPolicy(32));

  struct Case {
    int32_t id;
    // No value means the detail call is left out and the type's general text stays. For type 11,
    // details 0 and 1 pick a text from its list; 2 and -1 are outside it and give an empty one.
    std::optional<int32_t> detail;
    std::string description;
  } cases[] = {
      {0, {}, "The device is jailbroken."},
      {6, {}, ""},
      {10, {}, "The device management profile has been removed."},
      {11, {}, "The device's location breaks the policy."},
      {11, 0, "The device is outside the allowed area."},
      {11, 1, "The device's location could not be found."},
      {11, 2, ""},
      {11, -1, ""},
      {3, 0, ""},
      {12, {}, ""},
      {-1, {}, ""},
      {12, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.id) + "/" + (c.detail ? std::to_string(*c.detail) : "-"));
    sdk::SDKMdmCheckResultInfo r;
    // Filling in the object sets the general description, so the detail has to be applied
    // afterwards. An unknown type such as 12 keeps its id and policy and just has no text.
    r.sdkMdmCheckResultInfo(c.id, 1);
    if (c.detail) r.refreshDescriptionWithType(*c.detail);
    EXPECT_EQ(r.getDescription(), c.description);
    EXPECT_EQ(r.getId(), c.id);
    EXPECT_EQ(r.getPolicy(), 1);
  }
}

TEST_F(MdmTest, SafetyCheckOpensOnlyWhenBothUrlsCanBeOpened) {
  platform::UrlOpener& opener = platform::UrlOpener::shared();
  sdk::SDKMdmCheckManager& manager = sdk::SDKMdmCheckManager::shareManager();
  EXPECT_FALSE(manager.canOpenAppByUrlScheme(""));
  EXPECT_FALSE(manager.canOpenAppByUrlScheme("orvanta"));
  // The opener is shared and keeps its list, so the checks compare with the size at this point.
  const size_t before = opener.openedURLs().size();
  auto open = [&](const std::string& src) {
    // The call returns before anything is opened. The first advance runs the background part, the
    // second what that part posted to main; with one advance a URL could still be on its way.
    manager.toOpenOrvantarDoMdmCheckWithSrcURL(src);
    // The background hop, then its post to main.
    runtime->main().advance(1ms);
    runtime->main().advance(1ms);
  };
  open("myapp://back?x=1");  // neither app installed
  ASSERT_TRUE(opener.installedApps().registerApp("com.example.main", {"orvanta"}));
  EXPECT_TRUE(manager.canOpenAppByUrlScheme("orvanta"));  // "://" appended
  EXPECT_TRUE(manager.canOpenAppByUrlScheme("orvanta://"));
  EXPECT_FALSE(manager.canOpenAppByUrlScheme("myapp"));
  open("myapp://back?x=1");  // the caller's URL cannot be opened
  // One comparison covers both attempts so far: neither app installed, then just the main app.
  EXPECT_EQ(opener.openedURLs().size(), before);
  // Registering the caller's app and removing the main one turns the situation round, so that each
  // of the two conditions is seen failing alone.
  ASSERT_TRUE(opener.installedApps().registerApp("com.example.sdkapp", {"myapp"}));
  ASSERT_TRUE(opener.installedApps().unregisterApp("com.example.main"));
  open("myapp://back?x=1");  // the main app is not there
  EXPECT_EQ(opener.openedURLs().size(), before);
  ASSERT_TRUE(opener.installedApps().registerApp("com.example.main", {"orvanta"}));
  open("myapp://back?x=1");
  ASSERT_EQ(opener.openedURLs().size(), before + 1);
  // The caller's URL is put at the end as it stands, with its own question mark and equals sign.
  EXPECT_EQ(opener.openedURLs().back(), "orvanta://main?pageName=safetyCheck&srcUrl=myapp://back?x=1");
}

TEST_F(MdmTest, CheckTimeOutsByDistanceFromNow) {
  sdk::SDKMdmCheckManager& m = sdk::SDKMdmCheckManager::shareManager();
  // The clock is virtual and is not advanced in this test, so this moment stays "now" for the
  // whole table and one second decides a case.
  const platform::WallTime now = runtime->runtime().clock().wallNow();
  struct Case {
    const char* what;
    // A time-out needs a distance of more than 3600 seconds since the success or 300 since the
    // begin: exactly 3600 is within the limit, 3601 is not. The distance has no sign, so a date
    // 3601 seconds ahead counts as well. An unset date has distance 0.
    std::optional<platform::WallTime> succeeded, begun;
    bool standing, waitedOut;
  } cases[] = {
      {"unset dates are now", {}, {}, false, false},
      {"at the limits", now - 3600s, now - 300s, false, false},
      {"past the limits", now - 3601s, now - 301s, true, true},
      {"in the future past the limits", now + 3601s, now + 301s, true, true},
      {"one past its limit", now - 10s, now - 301s, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The manager is shared, so a true left by the previous case has to be cleared before the
    // flags can show this case's answer.
    m.setIsStandingLoneTime(false);
    m.setIsWaitMdmCheckTimeOut(false);
    m.setCurrentCheckSucceedDate(c.succeeded);
    m.setBeginCheckMdmDate(c.begun);
    m.timeToCheckMdm();
    EXPECT_EQ(m.isStandingLoneTime(), c.standing);
    EXPECT_EQ(m.isWaitMdmCheckTimeOut(), c.waitedOut);
  }
  EXPECT_EQ(m.standingTimeOutValue(), 3600);
  EXPECT_EQ(m.waitMdmCheckTimeOutValue(), 300);
  EXPECT_FALSE(m.isMdmCheckSucceed());
  // Dates left in the shared manager would reach whatever test runs next.
  m.setCurrentCheckSucceedDate(std::nullopt);
  m.setBeginCheckMdmDate(std::nullopt);
}

}  // namespace
}  // namespace orv::mdmtest
