/*
 * Implements two kinds of doubly linked list. The KVY_DLIST_S calls link nodes supplied by the
 * caller into a ring around a head and allocate nothing; a node whose next points to itself is
 * unlinked, and a head in that state is empty. The Tools_API_List calls allocate a node for each
 * data pointer and keep a chain that ends in null on both sides, with head, tail and count updated
 * together.
 */
#include "base/tools/list.h"

#include <cstdlib>

namespace {

void Splice(KVY_DLIST_S* node, KVY_DLIST_S* prev, KVY_DLIST_S* next) {
  node->prev = prev;
  node->next = next;
  prev->next = node;
  next->prev = node;
}

}  // namespace

KVY_DLIST_S* KVY_DList_HeadInit(KVY_DLIST_S* head) {
  if (head == nullptr) return nullptr;
  head->next = head;
  head->prev = head;
  return head;
}

KVY_DLIST_S* KVY_DList_AddNext(KVY_DLIST_S* node, KVY_DLIST_S* head) {
  if (node == nullptr || head == nullptr) return node;
  Splice(node, head, head->next);
  return node;
}

// Before the head means the end of the ring: as KVY_DList_Remove takes head->next, nodes added
// here leave in insertion order, those from KVY_DList_AddNext in reverse.
KVY_DLIST_S* KVY_DList_AddPrev(KVY_DLIST_S* node, KVY_DLIST_S* head) {
  if (node == nullptr || head == nullptr) return node;
  Splice(node, head->prev, head);
  return node;
}

KVY_DLIST_S* KVY_DList_DelInit(KVY_DLIST_S* node) {
  if (node == nullptr) return nullptr;
  node->prev->next = node->next;
  node->next->prev = node->prev;
  return KVY_DList_HeadInit(node);
}

KVY_DLIST_S* KVY_DList_Remove(KVY_DLIST_S* head) {
  if (head == nullptr || KVY_DList_Empty(head)) return nullptr;
  return KVY_DList_DelInit(head->next);
}

int KVY_DList_Empty(const KVY_DLIST_S* head) { return head->next == head ? 1 : 0; }

int KVY_DList_IsLinked(const KVY_DLIST_S* node) { return node->next != node ? 1 : 0; }

// The node must have been initialised or inserted before, because the linked test reads its next
// pointer.
void KVY_DList_DelSafe(KVY_DLIST_S* node) {
  if (node != nullptr && KVY_DList_IsLinked(node)) KVY_DList_DelInit(node);
}

TOOLS_LIST_S* Tools_API_List_New(void) { return static_cast<TOOLS_LIST_S*>(std::calloc(1, sizeof(TOOLS_LIST_S))); }

int Tools_API_List_InsertAfter(TOOLS_LIST_S* list, TOOLS_LIST_NODE_S* after, void* data) {
  if (list == nullptr) return -1;
  auto* node = static_cast<TOOLS_LIST_NODE_S*>(std::calloc(1, sizeof(TOOLS_LIST_NODE_S)));
  if (node == nullptr) return -1;
  node->data = data;
  if (list->head == nullptr && list->tail == nullptr) {
    list->head = node;
    list->tail = node;
  } else {
    // A null position appends. With A, B in the list, inserting X after A gives A, X, B and the
    // tail stays B.
    TOOLS_LIST_NODE_S* prev = after == nullptr ? list->tail : after;
    node->prev = prev;
    node->next = prev->next;
    if (prev->next != nullptr) prev->next->prev = node;
    prev->next = node;
    if (list->tail == prev) list->tail = node;
  }
  ++list->count;  // only once linked: a failed insert leaves the count right
  return 0;
}

TOOLS_LIST_NODE_S* Tools_API_List_DeleteEx(TOOLS_LIST_S* list, TOOLS_LIST_NODE_S* node, TOOLS_LIST_DELETE_FN fn) {
  if (list == nullptr || node == nullptr) return nullptr;
  TOOLS_LIST_NODE_S* next = node->next;
  if (node->prev != nullptr) node->prev->next = next;
  if (next != nullptr) next->prev = node->prev;
  if (list->head == node) list->head = next;
  if (list->tail == node) list->tail = node->prev;
  // The node is already unlinked but still allocated here; the callback must not free it, as the
  // next line does.
  if (fn != nullptr) fn(node->data, node);
  std::free(node);
  if (list->count > 0) --list->count;
  return next;
}

TOOLS_LIST_NODE_S* Tools_API_List_Delete(TOOLS_LIST_S* list, TOOLS_LIST_NODE_S* node) {
  return Tools_API_List_DeleteEx(list, node, nullptr);
}

void Tools_API_List_Foreach(TOOLS_LIST_S* list, TOOLS_LIST_FOREACH_FN fn, void* user) {
  if (list == nullptr || fn == nullptr) return;
  for (TOOLS_LIST_NODE_S* n = list->head; n != nullptr; n = n->next) fn(n->data, user);
}

void Tools_API_List_FreeEx(TOOLS_LIST_S* list, TOOLS_LIST_FREE_FN fn) {
  if (list == nullptr) return;
  for (TOOLS_LIST_NODE_S* n = list->head; n != nullptr;) {
    // Read before the node is freed.
    TOOLS_LIST_NODE_S* next = n->next;
    if (fn != nullptr) fn(n->data);
    std::free(n);
    n = next;
  }
  std::free(list);
}
