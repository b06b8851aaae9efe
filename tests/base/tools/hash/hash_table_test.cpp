/*
 * Checks a chained hash table whose keys and values are byte blobs with a length. The creation
 * flags decide ownership: with 3 the table copies keys and values and frees them itself, with 0 it
 * keeps the caller's pointers and hands values back on replace and delete. A long random run
 * against std::unordered_map covers the basic operations, and Walk compares complete contents
 * through the iterator. Further tests fix the details other code can observe: the hash values, the
 * set at which buckets grow, argument checks and iteration order.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/tools/hash_table.h"

namespace {

struct HashTableDeleter {
  void operator()(TOOLS_HASH_S* t) const { Tools_API_Hash_Free(t); }
};
using HashTable = std::unique_ptr<TOOLS_HASH_S, HashTableDeleter>;

// Borrows the string's bytes without copying them. The string must stay alive and unchanged while
// the blob, or a non-copying table holding it, is in use.
TOOLS_HASH_DATA_S Blob(const std::string& s) {
  return {const_cast<char*>(s.data()), static_cast<int32_t>(s.size())};
}

std::string Str(const TOOLS_HASH_DATA_S& b) { return std::string(static_cast<char*>(b.data), b.len); }

// Every node exactly once, each in the bucket its hash selects.
std::unordered_map<std::string, std::string> Walk(const TOOLS_HASH_S* t) {
  std::unordered_map<std::string, std::string> seen;
  for (TOOLS_HASH_NODE_S* n = Tools_API_Hash_Begin(t); n != nullptr; n = Tools_API_Hash_Next(t, n)) {
    const std::string key = Str(n->key);
    EXPECT_EQ(n->hash, Tools_Hash_Bytes(n->key.data, n->key.len));
    // emplace reports false when the key is already there, which exposes a node reached twice.
    EXPECT_TRUE(seen.emplace(key, std::string(static_cast<char*>(n->value), n->valueLen)).second)
        << "visited twice: " << key;
  }
  return seen;
}

TEST(HashTable, HashIsDjb2OverSignedBytes) {
  // Null data gives 0 whatever the length, while an empty blob gives the start value 5381.
  EXPECT_EQ(Tools_Hash_Bytes(nullptr, 5), 0u);
  EXPECT_EQ(Tools_Hash_Bytes("", 0), 5381u);
  EXPECT_EQ(Tools_Hash_Bytes("a", 1), 5381u * 33 + 'a');
  // 0xFF counts as -1, 0x80 as -128.
  EXPECT_EQ(Tools_Hash_Bytes("\xFF", 1), 5381u * 33 - 1);
  // The first byte gives 177573 - 128 = 177445, the second 177445 * 33 + 1 = 5855686.
  EXPECT_EQ(Tools_Hash_Bytes("\x80\x01", 2), (5381u * 33 - 128) * 33 + 1);
}

TEST(HashTable, RandomOperationsMatchUnorderedMap) {
  // The fixed seed makes a failure repeatable.
  std::mt19937 rng(20261212);
  HashTable t(Tools_API_Hash_New(0, 3));
  std::unordered_map<std::string, std::string> model;
  std::vector<std::string> pool;
  for (int i = 0; i < 600; ++i) {
    std::string key(1 + rng() % 12, '\0');
    for (char& c : key) c = static_cast<char>(rng() % 256);  // binary keys, high bytes included
    pool.push_back(key);
  }
  // With 20000 steps over 600 keys, the same keys come up again and again, so sets also replace,
  // and deletes and lookups both hit and miss.
  for (int step = 0; step < 20000; ++step) {
    const std::string& key = pool[rng() % pool.size()];
    const TOOLS_HASH_DATA_S k = Blob(key);
    switch (rng() % 4) {
      case 0:
      case 1: {
        const std::string value = "v" + std::to_string(step);
        const TOOLS_HASH_DATA_S v = Blob(value);
        // Starts out with junk, so the check below proves that Set writes null for a new key.
        TOOLS_HASH_DATA_S old{reinterpret_cast<void*>(0x1), 7};
        ASSERT_EQ(Tools_API_Hash_Set(t.get(), &k, &v, &old), 0);
        // Must be read before the model is updated, or the key would always seem to exist.
        const bool existed = model.count(key) != 0;
        // When a copying table replaces a value, old receives the pointer passed in as the new
        // value, not the former bytes.
        EXPECT_EQ(old.data, existed ? v.data : nullptr);
        model[key] = value;
        break;
      }
      case 2: {
        // erase returns the number of removed entries, so 1 maps to the success code 0 and 0 maps
        // to -1.
        EXPECT_EQ(Tools_API_Hash_Delete(t.get(), &k, nullptr), model.erase(key) ? 0 : -1);
        break;
      }
      default: {
        TOOLS_HASH_DATA_S got{};
        const auto it = model.find(key);
        ASSERT_EQ(Tools_API_Hash_Get(t.get(), &k, &got), it != model.end() ? 0 : -1);
        if (it != model.end()) {
          EXPECT_EQ(Str(got), it->second);
        }
        EXPECT_EQ(Tools_API_Hash_IsExist(t.get(), key.data(), k.len), it != model.end() ? 1 : 0);
      }
    }
    ASSERT_EQ(t->count, model.size());
    // The count is compared at each step; the full walk visits every node and runs only once per
    // thousand steps.
    if (step % 1000 == 0) {
      ASSERT_EQ(Walk(t.get()), model);
    }
  }
  EXPECT_EQ(Walk(t.get()), model);
}

TEST(HashTable, GrowsOnThe41stSetFrom13To27Buckets) {
  HashTable t(Tools_API_Hash_New(0, 3));
  ASSERT_EQ(t->bucketCount, 13u);
  for (int i = 0; i < 41; ++i) {
    // Checked before each set, so 13 buckets must still hold with 40 entries in the table. The
    // next set moves to 27, which is 2 * 13 + 1.
    EXPECT_EQ(t->bucketCount, 13u) << i;
    ASSERT_EQ(Tools_API_Hash_AddKeyValue(t.get(), ("k" + std::to_string(i)).c_str(), "v"), 0);
  }
  EXPECT_EQ(t->bucketCount, 27u);
  EXPECT_EQ(t->count, 41u);
}

TEST(HashTable, ReplacingAtTheGrowthPointAlsoGrows) {
  HashTable t(Tools_API_Hash_New(13, 3));
  for (int i = 0; i < 40; ++i) {
    ASSERT_EQ(Tools_API_Hash_AddKeyValue(t.get(), ("k" + std::to_string(i)).c_str(), "v"), 0);
  }
  ASSERT_EQ(t->bucketCount, 13u);
  // No entry is added here, but the set finds 40 entries and grows first. The count stays at 40.
  ASSERT_EQ(Tools_API_Hash_AddKeyValue(t.get(), "k3", "new"), 0);
  EXPECT_EQ(t->bucketCount, 27u);
  EXPECT_EQ(t->count, 40u);
  // Three bytes, because AddKeyValue stores the terminator as part of the key.
  const std::string k3("k3", 3);
  TOOLS_HASH_DATA_S k = Blob(k3), got{};
  ASSERT_EQ(Tools_API_Hash_Get(t.get(), &k, &got), 0);
  EXPECT_STREQ(static_cast<char*>(got.data), "new");
}

TEST(HashTable, SetRejectsBadArguments) {
  HashTable copying(Tools_API_Hash_New(0, 3));
  HashTable plain(Tools_API_Hash_New(0, 0));
  const std::string key = "k", value = "v";
  const TOOLS_HASH_DATA_S k = Blob(key), v = Blob(value);
  const TOOLS_HASH_DATA_S nullData{nullptr, 1}, empty{const_cast<char*>(""), 0},
      negative{const_cast<char*>("x"), -1};
  EXPECT_EQ(Tools_API_Hash_Set(nullptr, &k, &v, nullptr), -1);
  EXPECT_EQ(Tools_API_Hash_Set(copying.get(), nullptr, &v, nullptr), -1);
  EXPECT_EQ(Tools_API_Hash_Set(copying.get(), &k, nullptr, nullptr), -1);
  // Null data is refused even with a positive length, for the key and for the value.
  EXPECT_EQ(Tools_API_Hash_Set(copying.get(), &nullData, &v, nullptr), -1);
  EXPECT_EQ(Tools_API_Hash_Set(copying.get(), &k, &nullData, nullptr), -1);
  EXPECT_EQ(Tools_API_Hash_Set(copying.get(), &empty, &v, nullptr), -1);
  EXPECT_EQ(Tools_API_Hash_Set(copying.get(), &k, &empty, nullptr), -1);
  EXPECT_EQ(Tools_API_Hash_Set(copying.get(), &negative, &v, nullptr), -1);
  EXPECT_EQ(Tools_API_Hash_Set(copying.get(), &k, &negative, nullptr), -1);
  // None of the refused calls left an entry behind.
  EXPECT_EQ(copying->count, 0u);
  // Without copying, empty blobs are legal.
  EXPECT_EQ(Tools_API_Hash_Set(plain.get(), &empty, &empty, nullptr), 0);
  EXPECT_EQ(Tools_API_Hash_IsExist(plain.get(), "", 0), 1);
  // Replacing with an empty value in a copying table fails and keeps the old one.
  ASSERT_EQ(Tools_API_Hash_Set(copying.get(), &k, &v, nullptr), 0);
  EXPECT_EQ(Tools_API_Hash_Set(copying.get(), &k, &empty, nullptr), -1);
  TOOLS_HASH_DATA_S got{};
  ASSERT_EQ(Tools_API_Hash_Get(copying.get(), &k, &got), 0);
  EXPECT_EQ(Str(got), "v");
}

TEST(HashTable, CopyingTableOwnsItsBytes) {
  HashTable t(Tools_API_Hash_New(0, 3));
  std::string key = "key", value = "value";
  const TOOLS_HASH_DATA_S k = Blob(key), v = Blob(value);
  ASSERT_EQ(Tools_API_Hash_Set(t.get(), &k, &v, nullptr), 0);
  // Changing the caller's buffers after the set must not affect the table, so the lookup uses a
  // separate string with the old text.
  key[0] = 'X';
  value[0] = 'X';
  const std::string lookup = "key";
  const TOOLS_HASH_DATA_S l = Blob(lookup);
  TOOLS_HASH_DATA_S got{};
  ASSERT_EQ(Tools_API_Hash_Get(t.get(), &l, &got), 0);
  EXPECT_EQ(Str(got), "value");
  EXPECT_NE(got.data, value.data());
  // The marker shows that deleting from a copying table does not write to out at all.
  TOOLS_HASH_DATA_S out{reinterpret_cast<void*>(0x1), 9};
  EXPECT_EQ(Tools_API_Hash_Delete(t.get(), &l, &out), 0);
  EXPECT_EQ(out.data, reinterpret_cast<void*>(0x1));  // owned values are freed, not handed out
  EXPECT_EQ(Tools_API_Hash_Delete(t.get(), &l, &out), -1);
}

TEST(HashTable, NonCopyingTableHandsValuesBack) {
  HashTable t(Tools_API_Hash_New(0, 0));
  // The table stores these pointers and is destroyed after the later locals, so static storage
  // keeps them valid throughout.
  static char key[] = "k";
  static char first[] = "one", second[] = "two";
  TOOLS_HASH_DATA_S k{key, 2}, v1{first, 4}, v2{second, 4}, old{};
  // With no former value, old comes back as null with length 0, which tells the caller there is
  // nothing to release.
  ASSERT_EQ(Tools_API_Hash_Set(t.get(), &k, &v1, &old), 0);
  EXPECT_EQ(old.data, nullptr);
  EXPECT_EQ(old.len, 0);
  ASSERT_EQ(Tools_API_Hash_Set(t.get(), &k, &v2, &old), 0);
  EXPECT_EQ(old.data, first);  // the caller's to free
  TOOLS_HASH_DATA_S got{};
  ASSERT_EQ(Tools_API_Hash_Get(t.get(), &k, &got), 0);
  EXPECT_EQ(got.data, second);
  TOOLS_HASH_DATA_S removed{};
  // Deleting hands over the stored pointer and its length, 4 for "two" with its NUL.
  ASSERT_EQ(Tools_API_Hash_Delete(t.get(), &k, &removed), 0);
  EXPECT_EQ(removed.data, second);
  EXPECT_EQ(removed.len, 4);
}

TEST(HashTable, ResizeKeepsEveryEntry) {
  HashTable t(Tools_API_Hash_New(0, 3));
  for (int i = 0; i < 100; ++i) Tools_API_Hash_AddKeyNum(t.get(), ("n" + std::to_string(i)).c_str(), i);
  // Kept as a map of contents, so it can be compared after a resize has changed the iteration
  // order.
  const auto before = Walk(t.get());
  ASSERT_EQ(before.size(), 100u);
  // Asking for the current size succeeds and must not disturb the entries.
  EXPECT_EQ(Tools_API_Hash_Resize(t.get(), t->bucketCount), 0);
  ASSERT_EQ(Tools_API_Hash_Resize(t.get(), 997), 0);
  EXPECT_EQ(t->bucketCount, 997u);
  EXPECT_EQ(Walk(t.get()), before);
  ASSERT_EQ(Tools_API_Hash_Resize(t.get(), 0), 0);  // never below 13
  // A hundred entries in 13 buckets is more than growth would allow, so an explicit resize is not
  // held to that limit.
  EXPECT_EQ(t->bucketCount, 13u);
  EXPECT_EQ(Walk(t.get()), before);
  EXPECT_EQ(Tools_API_Hash_Resize(nullptr, 20), -1);
}

TEST(HashTable, TextHelpers) {
  HashTable t(Tools_API_Hash_New(0, 3));
  EXPECT_EQ(Tools_API_Hash_AddKeyValue(t.get(), nullptr, "v"), -1);
  EXPECT_EQ(Tools_API_Hash_AddKeyValue(t.get(), "k", nullptr), -1);
  EXPECT_EQ(Tools_API_Hash_AddKeyValue(nullptr, "k", "v"), -1);
  ASSERT_EQ(Tools_API_Hash_AddKeyNum(t.get(), "max", 4294967295u), 0);
  ASSERT_EQ(Tools_API_Hash_AddKeyNum(t.get(), "zero", 0), 0);
  // An empty key counts as success but stores nothing, so the count below stays at 2.
  EXPECT_EQ(Tools_API_Hash_AddKeyNum(t.get(), "", 5), 0);
  EXPECT_EQ(t->count, 2u);
  const auto all = Walk(t.get());
  // The number is stored as decimal text: ten digits and the NUL make 11 bytes. It is the largest
  // 32-bit value, so a signed conversion would show.
  EXPECT_EQ(all.at(std::string("max", 4)), std::string("4294967295", 11));
  EXPECT_EQ(all.at(std::string("zero", 5)), std::string("0", 2));
  EXPECT_EQ(Tools_API_Hash_IsExist(t.get(), "max", 4), 1);
  EXPECT_EQ(Tools_API_Hash_IsExist(t.get(), "max", 3), 0);  // length is part of the key
  EXPECT_EQ(Tools_API_Hash_DeleteKey(t.get(), "max"), 0);
  EXPECT_EQ(Tools_API_Hash_DeleteKey(t.get(), "max"), -1);
  EXPECT_EQ(Tools_API_Hash_IsExist(nullptr, "zero", 5), 0);
  EXPECT_EQ(Tools_API_Hash_IsExist(t.get(), nullptr, 5), 0);
}

TEST(HashTable, DumpCopiesTextsAndTerminatesBareBlobs) {
  HashTable plain(Tools_API_Hash_New(0, 0));
  static char textKey[] = "name", textValue[] = "alice";
  // Sized to the characters alone, so these blobs have no terminator.
  static char bareKey[3] = {'r', 'a', 'w'}, bareValue[2] = {'o', 'k'};
  TOOLS_HASH_DATA_S k1{textKey, 5}, v1{textValue, 6}, k2{bareKey, 3}, v2{bareValue, 2};
  ASSERT_EQ(Tools_API_Hash_Set(plain.get(), &k1, &v1, nullptr), 0);
  ASSERT_EQ(Tools_API_Hash_Set(plain.get(), &k2, &v2, nullptr), 0);
  HashTable copy(Tools_API_Hash_Dump(plain.get()));
  ASSERT_NE(copy, nullptr);
  // The copy owns its keys and values although the source table owns neither.
  EXPECT_TRUE(copy->copyKeys && copy->copyValues);
  const auto all = Walk(copy.get());
  EXPECT_EQ(all.size(), 2u);
  EXPECT_EQ(all.at(std::string("name", 5)), std::string("alice", 6));
  // The bare blobs each gain a NUL, from 3 to 4 bytes and from 2 to 3, while the texts above keep
  // their length.
  EXPECT_EQ(all.at(std::string("raw", 4)), std::string("ok", 3));
  EXPECT_EQ(Tools_API_Hash_Dump(nullptr), nullptr);
}

TEST(HashTable, IterationFollowsBucketsAndChainHeads) {
  HashTable t(Tools_API_Hash_New(0, 3));
  std::vector<std::string> keys;
  for (int i = 0; i < 30; ++i) keys.push_back("key" + std::to_string(i));
  for (const auto& k : keys) ASSERT_EQ(Tools_API_Hash_AddKeyValue(t.get(), k.c_str(), "v"), 0);
  // Expected order: ascending bucket, later insertions first within a bucket.
  std::vector<std::string> expected;
  for (uint32_t b = 0; b < 13; ++b) {
    for (auto it = keys.rbegin(); it != keys.rend(); ++it) {
      // The hash covers the terminator as well, hence size + 1. The fixed 13 holds because 30
      // entries stay below the growth point.
      if (Tools_Hash_Bytes(it->c_str(), static_cast<int32_t>(it->size() + 1)) % 13 == b) {
        expected.push_back(*it);
      }
    }
  }
  std::vector<std::string> order;
  for (TOOLS_HASH_NODE_S* n = Tools_API_Hash_Begin(t.get()); n; n = Tools_API_Hash_Next(t.get(), n)) {
    order.emplace_back(static_cast<char*>(n->key.data));
  }
  EXPECT_EQ(order, expected);
  EXPECT_EQ(Tools_API_Hash_Begin(nullptr), nullptr);
  // Passing null to Next gives null, so a loop that has already ended stays ended.
  EXPECT_EQ(Tools_API_Hash_Next(t.get(), nullptr), nullptr);
}

}  // namespace
