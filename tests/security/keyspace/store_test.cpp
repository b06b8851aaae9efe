/*
 * Tests the group store under the typed records: naming, encryption, sharing between apps,
 * refusals by the keychain and concurrent writes. An item write reads its whole group, changes one
 * entry and writes the group back, so much of the file checks that a failed or interleaved step
 * loses nothing. Groups written by item are encrypted, while groups written whole keep their
 * values as given. Several tests swap the global app id, keychain or init state and must put it
 * back before they use the fixture's helpers again.
 */
#include <cstdlib>
#include <thread>
#include <vector>

#include "keyspace_fixture.h"
#include "tunnel/api/kvy_api.h"

namespace orv::keyspace::test {
namespace {
namespace ks = platform::keychain_status;

using StoreTest = KeySpaceTest;

// Starts from null, so an absent item comes back as null. The string is the caller's to free,
// which TakeText does.
char* readItem(const char* group, const char* key, const char* user = nullptr) {
  char* out = nullptr;
  EXPECT_EQ(KeySpace_API_ReadGroupItem(group, key, &out, user, 0), 0);
  return out;
}

std::string TakeText(char* p) {
  std::string s = p ? p : "<null>";
  std::free(p);
  return s;
}

// A first write creates the item, a second key joins it, and rewriting "x" replaces its value
// without touching "y".
TEST_F(StoreTest, ItemWritesLandInOneEncryptedKeychainItemPerGroup) {
  ASSERT_EQ(Orvanta_KeySpace_API_WriteItem("g", "x", "1"), 0);
  EXPECT_EQ(decodeStored("sdk.g"), (std::map<std::string, std::string>{{"x", std::string("1\0", 2)}}));

  ASSERT_EQ(Orvanta_KeySpace_API_WriteItem("g", "y", "two"), 0);
  ASSERT_EQ(Orvanta_KeySpace_API_WriteItem("g", "x", "a value longer than sixteen bytes"), 0);
  // 33 characters and the NUL make 34 bytes, which take three cipher blocks with a fill of 14, so
  // values beyond a single block are covered.
  EXPECT_EQ(decodeStored("sdk.g"), (std::map<std::string, std::string>{
                                       {"x", std::string("a value longer than sixteen bytes\0", 34)},
                                       {"y", std::string("two\0", 4)}}));

  // The item is a generic password in the shared group, named in account and
  // generic attribute, available after first unlock on this device only.
  platform::KeychainQuery q;
  q.account = "sdk.g";
  q.accessGroup = kSharedGroup;
  platform::KeychainMatch m;
  ASSERT_EQ(kc->copyOne(q, platform::kReturnAttributes, &m), ks::kSuccess);
  EXPECT_EQ(std::string(m.item.generic.begin(), m.item.generic.end()), "sdk.g");
  EXPECT_EQ(m.item.accessible, platform::Accessibility::kAfterFirstUnlockThisDeviceOnly);

  // The marker address shows that an absent key leaves the output pointer alone while the call
  // still succeeds.
  char* untouched = reinterpret_cast<char*>(0x1);
  ASSERT_EQ(Orvanta_KeySpace_API_ReadItem("g", "absent", &untouched), 0);
  EXPECT_EQ(untouched, reinterpret_cast<char*>(0x1));
  EXPECT_EQ(TakeText(readItem("g", "y")), "two");
}

TEST_F(StoreTest, UserScopedGroupsAreNamedByTheMd5OfTheUser) {
  ASSERT_EQ(KeySpace_API_WriteGroupItem("ticketInfo", "ticket", "T1", "alice"), 0);
  const std::string name = "sdk." + md5Hex("alice") + ".ticketInfo";
  EXPECT_EQ(decodeStored(name), (std::map<std::string, std::string>{{"ticket", std::string("T1\0", 3)}}));
  // The name is a heap string that TakeText frees. Without a user the digest part is left out, and
  // an empty group name gives null.
  EXPECT_EQ(TakeText(KeySpace_API_GetGroupName("alice", "ticketInfo")), name);
  EXPECT_EQ(TakeText(KeySpace_API_GetGroupName(nullptr, "ticketInfo")), "sdk.ticketInfo");
  EXPECT_EQ(TakeText(KeySpace_API_GetGroupName("alice", "")), "<null>");

  // Without the tunnel library the digest refuses, and nothing is written.
  KVY_SetInitState(KVY_INIT_NONE);
  // bob has written nothing before, so an item under his name could only come from this refused
  // call.
  EXPECT_EQ(KeySpace_API_WriteGroupItem("ticketInfo", "ticket", "T2", "bob"), KEYSPACE_ERR);
  KVY_SetInitState(KVY_INIT_READY);
  EXPECT_EQ(storedText("sdk." + md5Hex("bob") + ".ticketInfo"), "<missing>");
}

TEST_F(StoreTest, AppsWhoseIdsShareTwoComponentsShareTheGroups) {
  ASSERT_EQ(Orvanta_KeySpace_API_WriteItem("shared", "k", "v"), 0);
  char* group = Keyspace_GetAccessGroup("orvanta.keyspace");
  EXPECT_STREQ(group, kSharedGroup);
  std::free(group);

  // A separate keychain object over the same file stands in for a second app. The app id and the
  // installed keychain must be changed together, or the derived group would not match the bundle.
  platform::Keychain other(configFor("a.b.other", {kSharedGroup}));
  setAppId("a.b.other");
  setKeychain(&other);
  EXPECT_EQ(TakeText(readItem("shared", "k")), "v");
  ASSERT_EQ(Orvanta_KeySpace_API_WriteItem("shared", "k2", "w"), 0);

  // An app of another family has its own group, which it is not entitled to
  // here: the keychain's refusal is the result.
  platform::Keychain stranger(configFor("a.c.x", {kSharedGroup}));
  setAppId("a.c.x");
  setKeychain(&stranger);
  EXPECT_EQ(Orvanta_KeySpace_API_WriteItem("shared", "k", "z"), ks::kMissingEntitlement);

  setAppId("a.b.app");
  // Reinstalls the fixture's keychain before the two local ones go out of scope, since the global
  // pointer would otherwise outlive them.
  setKeychain(kc.get());
  // The second app's k2 is there, and k still has "v" because the stranger's "z" was refused.
  EXPECT_EQ(readGroup("shared"), (std::map<std::string, std::string>{{"k", "v"}, {"k2", "w"}}));
}

// If a failed read were treated as an empty group, writing "y" would store a group with "y" alone
// and lose "x". The read error must therefore end the write.
TEST_F(StoreTest, AGroupThatCannotBeReadIsNeverReplaced) {
  ASSERT_EQ(Orvanta_KeySpace_API_WriteItem("g", "x", "1"), 0);
  const std::string before = storedText("sdk.g");

  // Keychain refuses the read (device locked): the write reports it.
  kc->failNext(1, ks::kInteractionNotAllowed);
  EXPECT_EQ(Orvanta_KeySpace_API_WriteItem("g", "y", "2"), ks::kInteractionNotAllowed);
  EXPECT_EQ(storedText("sdk.g"), before);

  // A value that does not decrypt: reads and writes fail, nothing changes.
  TOOLS_HASH_S* raw = Tools_API_Hash_New(TOOLS_HASH_MIN_BUCKETS, 3);
  Tools_API_Hash_AddKeyValue(raw, "x", "not app text");
  ASSERT_EQ(Keyspace_API_WriteGroup("sdk.bad", raw), 0);
  ASSERT_EQ(Keyspace_API_WriteGroup("user.bad", raw), 0);
  Tools_API_Hash_Free(raw);
  const std::string bad = storedText("sdk.bad");
  char* out = nullptr;
  EXPECT_NE(Orvanta_KeySpace_API_ReadItem("bad", "x", &out), 0);
  EXPECT_NE(Orvanta_KeySpace_API_WriteItem("bad", "y", "2"), 0);
  // The private call works on "user.bad", so both write routes are shown to stop at the bad value.
  EXPECT_NE(Orvanta_KeySpace_API_WriteItemPrivate("bad", "y", "2"), 0);
  EXPECT_EQ(storedText("sdk.bad"), bad);
  EXPECT_EQ(storedText("user.bad"), bad);
}

TEST_F(StoreTest, GroupWritesAndDeletesReportTheKeychainsRefusal) {
  TOOLS_HASH_S* table = Tools_API_Hash_New(TOOLS_HASH_MIN_BUCKETS, 3);
  Tools_API_Hash_AddKeyValue(table, "plain", "kept as given");
  ASSERT_EQ(Orvanta_KeySpace_API_WriteGroup("mine", table), 0);
  // A private group written whole keeps its values unencrypted.
  EXPECT_EQ(storedText("user.mine"), "cGxhaW4A@a2VwdCBhcyBnaXZlbgA=\r\n");

  kc->failNext(1, ks::kInteractionNotAllowed);
  EXPECT_EQ(Keyspace_API_WriteGroup("user.mine2", table), ks::kInteractionNotAllowed);
  EXPECT_EQ(storedText("user.mine2"), "<missing>");
  Tools_API_Hash_Free(table);

  // The refusal covers one keychain call, so the first delete fails and leaves the item, and the
  // same delete then succeeds.
  kc->failNext(1, ks::kInteractionNotAllowed);
  EXPECT_EQ(Orvanta_KeySpace_API_DeleteGroup("mine"), ks::kInteractionNotAllowed);
  EXPECT_NE(storedText("user.mine"), "<missing>");
  EXPECT_EQ(Orvanta_KeySpace_API_DeleteGroup("mine"), 0);
  EXPECT_EQ(storedText("user.mine"), "<missing>");
  EXPECT_EQ(Orvanta_KeySpace_API_DeleteGroup("mine"), 0);  // already gone
}

// Here the keychain item stays with empty content, unlike the user list, whose item is deleted
// with its last entry. Reading sets the table to null, replacing the marker, so callers see the
// same as for a missing group.
TEST_F(StoreTest, DeletingTheLastItemLeavesAnEmptyItemThatReadsAsMissing) {
  ASSERT_EQ(Orvanta_KeySpace_API_WriteItem("g", "x", "1"), 0);
  ASSERT_EQ(Orvanta_KeySpace_API_DeleteItem("g", "x"), 0);
  EXPECT_EQ(storedText("sdk.g"), "");
  TOOLS_HASH_S* table = reinterpret_cast<TOOLS_HASH_S*>(0x1);
  EXPECT_EQ(KeySpace_API_ReadGroup("g", &table, nullptr), 0);
  EXPECT_EQ(table, nullptr);
  EXPECT_EQ(Orvanta_KeySpace_API_DeleteItem("never", "x"), 0);
}

// The codes depend on the function: the whole-group read and write return 5, the whole-group
// delete and the plain item write return 2, and the encrypted item calls return KEYSPACE_ERR.
TEST_F(StoreTest, MissingArgumentsAreRefusedWithTheirCodes) {
  char* out = nullptr;
  EXPECT_EQ(KeySpace_API_WriteGroupItem("g", "k", nullptr, nullptr), KEYSPACE_ERR);
  EXPECT_EQ(KeySpace_API_WriteGroupItem("", "k", "v", nullptr), KEYSPACE_ERR);
  EXPECT_EQ(KeySpace_API_WriteGroupItem("g", "", "v", nullptr), KEYSPACE_ERR);
  EXPECT_EQ(KeySpace_API_ReadGroupItem("g", "k", nullptr, nullptr, 0), KEYSPACE_ERR);
  EXPECT_EQ(KeySpace_API_ReadGroupItem(nullptr, "k", &out, nullptr, 0), KEYSPACE_ERR);
  EXPECT_EQ(Keyspace_API_WriteGroup(nullptr, nullptr), 5);
  EXPECT_EQ(Keyspace_API_ReadGroup("x", nullptr), 5);
  EXPECT_EQ(Keyspace_API_DeleteGroup(nullptr), 2);
  EXPECT_EQ(Keyspace_API_WriteItem("x", nullptr, "v"), 2);
  EXPECT_EQ(KeySpace_EncryptInitGroup(nullptr, nullptr), KEYSPACE_ERR_PARAM);
}

// All writers change the same group. Without one lock around read, change and write, two threads
// could start from the same table and the later write would drop the other's key.
TEST_F(StoreTest, ConcurrentItemWritesToOneGroupLoseNothing) {
  std::vector<std::thread> writers;
  for (int t = 0; t < 3; ++t) {
    writers.emplace_back([t] {
      for (int i = 0; i < 15; ++i) {
        // Thread and index together make every key distinct, so 3 x 15 writes must leave 45
        // entries, and a smaller count means a lost update.
        const std::string key = "t" + std::to_string(t) + "_" + std::to_string(i);
        EXPECT_EQ(Orvanta_KeySpace_API_WriteItem("conc", key.c_str(), key.c_str()), 0);
      }
    });
  }
  // The group is read only after all writers have finished; the threads must also be joined before
  // the vector is destroyed.
  for (auto& w : writers) w.join();
  const auto group = readGroup("conc");
  EXPECT_EQ(group.size(), 45u);
  EXPECT_EQ(group.at("t2_14"), "t2_14");
}

}  // namespace
}  // namespace orv::keyspace::test
