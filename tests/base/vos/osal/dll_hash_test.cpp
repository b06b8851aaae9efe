// Counted circular list and hash buckets.
#include <gtest/gtest.h>

#include <vector>

#include "base/vos/mbuf/sim_malloc.h"
#include "base/vos/osal/vos_osal.h"

namespace {

// Node pointers are cast straight back to Item, which holds only while link sits at offset 0.
struct Item {
  DLL_NODE_S link;  // first: the list hands out its address
  int key;
};

std::vector<int> Keys(DLL_S* list) {
  std::vector<int> out;
  for (DLL_NODE_S* n = DLL_First(list); n != nullptr; n = DLL_Next(list, n)) out.push_back(reinterpret_cast<Item*>(n)->key);
  return out;
}

// The ring is consistent in both directions and the count matches.
void ExpectRing(DLL_S* list) {
  uint32_t forward = 0;
  // The head is part of the ring but carries no item, so the walk ends on returning to it and an
  // empty list counts 0.
  DLL_NODE_S* head = &list->stHead;
  for (DLL_NODE_S* n = head->pstNext; n != head; n = n->pstNext) {
    // Fatal, so the walk stops at the first broken link instead of following it.
    ASSERT_EQ(n->pstNext->pstPrev, n);
    ++forward;
  }
  EXPECT_EQ(head->pstPrev->pstNext, head);
  EXPECT_EQ(forward, list->ulCount);
}

TEST(VosDll, InsertsKeepOrderAndCount) {
  DLL_S list;
  DLL_Init(&list);
  Item a{{}, 1}, b{{}, 2}, c{{}, 3}, d{{}, 4}, e{{}, 5};
  // The list grows as 2, then 1 2, then 1 2 4, then 1 2 3 4, then 1 2 3 4 5.
  DLL_Insert_Tail(&list, &b.link);
  DLL_Insert(&list, nullptr, &a.link);   // first
  DLL_Insert(&list, &b.link, &d.link);   // after b
  DLL_Insert_In_Middle(&list, &b.link, &c.link, &d.link);
  DLL_Insert_Tail(&list, &e.link);
  EXPECT_EQ(Keys(&list), (std::vector<int>{1, 2, 3, 4, 5}));
  ExpectRing(&list);
  EXPECT_EQ(list.stHead.pstPrev, &e.link);
}

TEST(VosDll, DeleteIgnoresUnlinkedNodesAndGetDrains) {
  DLL_S list;
  DLL_Init(&list);
  EXPECT_EQ(DLL_Get(&list), nullptr);
  Item a{{}, 1}, b{{}, 2}, stray{{nullptr, nullptr}, 9};
  DLL_Insert_Tail(&list, &a.link);
  DLL_Insert_Tail(&list, &b.link);
  DLL_Delete(&list, &a.link);
  // Removal clears the node's link, which is how the repeated delete below can tell that it is no
  // longer in a list.
  EXPECT_EQ(a.link.pstNext, nullptr);
  DLL_Delete(&list, &a.link);      // already removed
  DLL_Delete(&list, &stray.link);  // never linked
  EXPECT_EQ(list.ulCount, 1u);
  EXPECT_EQ(Keys(&list), (std::vector<int>{2}));
  // A node whose neighbours no longer point at it is left alone.
  Item fake{{&b.link, &list.stHead}, 7};
  DLL_Delete(&list, &fake.link);
  EXPECT_EQ(list.ulCount, 1u);
  ExpectRing(&list);
  EXPECT_EQ(DLL_Get(&list), &b.link);
  EXPECT_EQ(DLL_Get(&list), nullptr);
  EXPECT_EQ(list.ulCount, 0u);
  EXPECT_EQ(list.stHead.pstNext, &list.stHead);
}

// Returns 0 for a match, as strcmp does; the find functions take that as found.
int MatchKey(const void* key, DLL_NODE_S* node) {
  return reinterpret_cast<Item*>(node)->key == *static_cast<const int*>(key) ? 0 : 1;
}
// Nonzero means the new key belongs before this node.
int Ascending(const void* key, DLL_NODE_S* node) {
  return *static_cast<const int*>(key) < reinterpret_cast<Item*>(node)->key ? 1 : 0;
}

TEST(VosHash, BucketsFindAddAndDelete) {
  HASH_TABLE_S* t = HASH_Create_Table(7, nullptr);
  ASSERT_NE(t, nullptr);
  // Sized up front because the table links the items in place: growing the vector later would move
  // them and leave the buckets pointing at old memory.
  std::vector<Item> items(20);
  for (int i = 0; i < 20; ++i) {
    items[i].key = i;
    // The caller supplies the bucket number. Keys 3, 10 and 17 all give 3 modulo 7 and stay in the
    // order they were added.
    HASH_Add_Node(t, &items[i].link, static_cast<uint32_t>(i % 7), &items[i].key);
  }
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(HASH_Find_Node(t, static_cast<uint32_t>(i % 7), &i, MatchKey), &items[i].link);
  }
  int missing = 3;
  EXPECT_EQ(HASH_Find_Node(t, 4, &missing, MatchKey), nullptr);  // wrong bucket
  EXPECT_EQ(HASH_Find_Node(t, 7, &missing, MatchKey), nullptr);  // no such bucket
  EXPECT_EQ(Keys(HASH_Bucket(t, 3)), (std::vector<int>{3, 10, 17}));
  HASH_Delete_Node(t, &items[10].link, 3);
  int ten = 10;
  EXPECT_EQ(HASH_Find_Node(t, 3, &ten, MatchKey), nullptr);
  EXPECT_EQ(HASH_Bucket(t, 3)->ulCount, 2u);
  HASH_Delete_Table(t);
  EXPECT_EQ(SIM_MEM_LiveBlocks(), 0u);
}

TEST(VosHash, OrderingRoutinePlacesNodes) {
  HASH_TABLE_S* t = HASH_Create_Table(1, Ascending);
  std::vector<Item> items{{{}, 5}, {{}, 1}, {{}, 9}, {{}, 3}};
  // The bucket grows as 5, then 1 5, then 1 5 9; key 3 then stops at 5, the first larger one, and
  // goes before it.
  for (auto& it : items) HASH_Add_Node(t, &it.link, 0, &it.key);
  EXPECT_EQ(Keys(HASH_Bucket(t, 0)), (std::vector<int>{1, 3, 5, 9}));
  ExpectRing(HASH_Bucket(t, 0));
  HASH_Delete_Table(t);
  EXPECT_EQ(HASH_Create_Table(0, nullptr), nullptr);
}

}  // namespace
