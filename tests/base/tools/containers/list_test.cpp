// Intrusive and data-pointer lists.
#include <gtest/gtest.h>

#include <vector>

#include "base/tools/list.h"

namespace {

// The link is the first member, which lets Ids cast a link pointer straight to its Rec.
struct Rec {
  KVY_DLIST_S link;
  int id;
};

// Walks forward until the circular list is back at its head. At each node it also checks the back
// pointer of the follower; for the last node that follower is the head, so head->prev is covered
// as well.
std::vector<int> Ids(KVY_DLIST_S* head) {
  std::vector<int> out;
  for (KVY_DLIST_S* l = head->next; l != head; l = l->next) {
    EXPECT_EQ(l->next->prev, l);
    out.push_back(reinterpret_cast<Rec*>(l)->id);
  }
  return out;
}

TEST(KvyDList, FrontBackRemoveAndSafeDelete) {
  KVY_DLIST_S head;
  EXPECT_EQ(KVY_DList_HeadInit(&head), &head);
  EXPECT_EQ(KVY_DList_Empty(&head), 1);
  // Removing from an empty list gives null and leaves the head linked to itself, which is the
  // empty state.
  EXPECT_EQ(KVY_DList_Remove(&head), nullptr);
  EXPECT_EQ(head.next, &head);
  EXPECT_EQ(head.prev, &head);

  Rec a{{}, 1}, b{{}, 2}, c{{}, 3};
  // AddPrev on the head appends and AddNext on the head prepends. Adding b, then a in front, then
  // c at the back therefore gives 1, 2, 3.
  EXPECT_EQ(KVY_DList_AddPrev(&b.link, &head), &b.link);
  KVY_DList_AddNext(&a.link, &head);
  KVY_DList_AddPrev(&c.link, &head);
  EXPECT_EQ(Ids(&head), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(KVY_DList_IsLinked(&b.link), 1);

  // DelInit links the removed node to itself. IsLinked then reports 0, and the DelSafe below can
  // recognise the node as unlinked.
  EXPECT_EQ(KVY_DList_DelInit(&b.link), &b.link);
  EXPECT_EQ(KVY_DList_IsLinked(&b.link), 0);
  KVY_DList_DelSafe(&b.link);  // unlinked: nothing happens
  EXPECT_EQ(Ids(&head), (std::vector<int>{1, 3}));

  // Remove detaches the first node, here a, and leaves it linked to itself as DelInit does.
  EXPECT_EQ(KVY_DList_Remove(&head), &a.link);
  EXPECT_EQ(a.link.next, &a.link);
  KVY_DList_DelSafe(&c.link);
  EXPECT_EQ(KVY_DList_Empty(&head), 1);
}

struct Seen {
  std::vector<void*> data;
};

TEST(ToolsList, InsertPlacesNodesAndKeepsHeadTailCount) {
  TOOLS_LIST_S* list = Tools_API_List_New();
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->count, 0);
  int v[4] = {};
  TOOLS_LIST_NODE_S bogus{};
  // Into an empty list the "after" node does not matter.
  ASSERT_EQ(Tools_API_List_InsertAfter(list, &bogus, &v[1]), 0);
  EXPECT_EQ(list->head, list->tail);
  EXPECT_EQ(list->head->data, &v[1]);
  ASSERT_EQ(Tools_API_List_InsertAfter(list, nullptr, &v[3]), 0);        // at the tail
  ASSERT_EQ(Tools_API_List_InsertAfter(list, list->head, &v[2]), 0);     // in the middle
  ASSERT_EQ(Tools_API_List_InsertAfter(list, list->tail, &v[0]), 0);     // after the tail
  EXPECT_EQ(list->count, 4);
  EXPECT_EQ(Tools_API_List_InsertAfter(nullptr, nullptr, &v[0]), -1);

  Seen seen;
  Tools_API_List_Foreach(list, [](void* d, void* u) { static_cast<Seen*>(u)->data.push_back(d); }, &seen);
  // v[1] came first, v[3] went to the tail, v[2] directly behind the head, and v[0] behind the
  // tail.
  EXPECT_EQ(seen.data, (std::vector<void*>{&v[1], &v[2], &v[3], &v[0]}));
  EXPECT_EQ(list->tail->data, &v[0]);
  EXPECT_EQ(list->tail->prev->next, list->tail);

  // Deleting the tail moves it back and returns NULL.
  TOOLS_LIST_NODE_S* oldPrev = list->tail->prev;
  EXPECT_EQ(Tools_API_List_Delete(list, list->tail), nullptr);
  EXPECT_EQ(list->tail, oldPrev);
  EXPECT_EQ(list->tail->next, nullptr);
  // Deleting the head returns its follower, which becomes the head.
  static std::vector<void*> deleted;
  // Taken before the delete, because the call moves list->head.
  TOOLS_LIST_NODE_S* second = list->head->next;
  // The callback is a plain function pointer, so the lambda cannot capture and has to reach its
  // vector through a static.
  EXPECT_EQ(Tools_API_List_DeleteEx(list, list->head, [](void* d, TOOLS_LIST_NODE_S*) { deleted.push_back(d); }),
            second);
  EXPECT_EQ(list->head, second);
  EXPECT_EQ(second->prev, nullptr);
  EXPECT_EQ(deleted, (std::vector<void*>{&v[1]}));
  EXPECT_EQ(list->count, 2);
  EXPECT_EQ(Tools_API_List_Delete(list, nullptr), nullptr);

  static int freed = 0;
  // v[2] and v[3] are left at this point, so the callback runs twice.
  Tools_API_List_FreeEx(list, [](void*) { ++freed; });
  EXPECT_EQ(freed, 2);
  Tools_API_List_FreeEx(nullptr, [](void*) { ++freed; });
}

TEST(ToolsList, DeletingOnlyNodeEmptiesList) {
  TOOLS_LIST_S* list = Tools_API_List_New();
  int x = 0;
  ASSERT_EQ(Tools_API_List_InsertAfter(list, nullptr, &x), 0);
  EXPECT_EQ(Tools_API_List_Delete(list, list->head), nullptr);
  EXPECT_EQ(list->head, nullptr);
  EXPECT_EQ(list->tail, nullptr);
  EXPECT_EQ(list->count, 0);
  ASSERT_EQ(Tools_API_List_InsertAfter(list, nullptr, &x), 0);  // reusable
  EXPECT_EQ(list->count, 1);
  // The data is a local variable, so no callback is passed to release it.
  Tools_API_List_FreeEx(list, nullptr);
}

}  // namespace
