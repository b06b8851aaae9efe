// Two small lists shared by the C cores: an intrusive circular doubly linked
// list (KVY_DLIST_S, embedded at the start of the owner's record) and a
// doubly linked list of data pointers (TOOLS_LIST_S) that never owns the data.
// Neither is locked: their owners guard them.
#pragma once

#include <cstdint>

// ---- Intrusive circular list ----------------------------------------------
// A head is a bare link; an empty head, like an unlinked node, points to
// itself both ways.
struct KVY_DLIST_S {
  KVY_DLIST_S* next;
  KVY_DLIST_S* prev;
};

KVY_DLIST_S* KVY_DList_HeadInit(KVY_DLIST_S* head);
KVY_DLIST_S* KVY_DList_AddNext(KVY_DLIST_S* node, KVY_DLIST_S* head);  // at the front
KVY_DLIST_S* KVY_DList_AddPrev(KVY_DLIST_S* node, KVY_DLIST_S* head);  // at the back
KVY_DLIST_S* KVY_DList_DelInit(KVY_DLIST_S* node);
KVY_DLIST_S* KVY_DList_Remove(KVY_DLIST_S* head);  // first node, or NULL when empty
int KVY_DList_Empty(const KVY_DLIST_S* head);
int KVY_DList_IsLinked(const KVY_DLIST_S* node);
void KVY_DList_DelSafe(KVY_DLIST_S* node);

// ---- List of data pointers -------------------------------------------------
struct TOOLS_LIST_NODE_S {
  void* data;
  TOOLS_LIST_NODE_S* prev;
  TOOLS_LIST_NODE_S* next;
};

struct TOOLS_LIST_S {
  TOOLS_LIST_NODE_S* head;
  TOOLS_LIST_NODE_S* tail;
  int32_t count;
};

using TOOLS_LIST_DELETE_FN = void (*)(void* data, TOOLS_LIST_NODE_S* node);
using TOOLS_LIST_FOREACH_FN = void (*)(void* data, void* user);
using TOOLS_LIST_FREE_FN = void (*)(void* data);

TOOLS_LIST_S* Tools_API_List_New(void);
// 0, or -1 for a null list or no memory. A NULL `after` appends at the tail.
int Tools_API_List_InsertAfter(TOOLS_LIST_S* list, TOOLS_LIST_NODE_S* after, void* data);
// Unlinks and frees the node (fn(data, node) first when given); returns the
// node that followed it.
TOOLS_LIST_NODE_S* Tools_API_List_DeleteEx(TOOLS_LIST_S* list, TOOLS_LIST_NODE_S* node, TOOLS_LIST_DELETE_FN fn);
TOOLS_LIST_NODE_S* Tools_API_List_Delete(TOOLS_LIST_S* list, TOOLS_LIST_NODE_S* node);
void Tools_API_List_Foreach(TOOLS_LIST_S* list, TOOLS_LIST_FOREACH_FN fn, void* user);
// fn(data) for every node, then frees nodes and header. Without fn the data
// is left alone and the list is still freed.
void Tools_API_List_FreeEx(TOOLS_LIST_S* list, TOOLS_LIST_FREE_FN fn);
