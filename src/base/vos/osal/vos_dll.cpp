// Counted circular list and the hash buckets built on it.
#include "base/vos/mbuf/sim_malloc.h"
#include "base/vos/osal/vos_osal.h"

namespace {

// Puts `node` between two neighbours. The head is part of the ring, so in an empty list `prev` and
// `next` are both the head and no end needs special treatment.
void Link(DLL_S* list, DLL_NODE_S* prev, DLL_NODE_S* node, DLL_NODE_S* next) {
  node->pstPrev = prev;
  node->pstNext = next;
  prev->pstNext = node;
  next->pstPrev = node;
  ++list->ulCount;
}

}  // namespace

void DLL_Init(DLL_S* list) {
  if (list == nullptr) return;
  list->stHead.pstNext = &list->stHead;
  list->stHead.pstPrev = &list->stHead;
  list->ulReserved = 0;
  list->ulCount = 0;
}

void DLL_Insert_Tail(DLL_S* list, DLL_NODE_S* node) {
  if (list == nullptr || node == nullptr) return;
  Link(list, list->stHead.pstPrev, node, &list->stHead);
}

// A null `after` means the head, which puts the node first in the list.
void DLL_Insert(DLL_S* list, DLL_NODE_S* after, DLL_NODE_S* node) {
  if (list == nullptr || node == nullptr) return;
  DLL_NODE_S* prev = after == nullptr ? &list->stHead : after;
  Link(list, prev, node, prev->pstNext);
}

// `before` and `after` must be direct neighbours in this list; nodes between them would drop out
// of the chain while still being counted.
void DLL_Insert_In_Middle(DLL_S* list, DLL_NODE_S* before, DLL_NODE_S* node, DLL_NODE_S* after) {
  if (list == nullptr || before == nullptr || node == nullptr || after == nullptr) return;
  Link(list, before, node, after);
}

void DLL_Delete(DLL_S* list, DLL_NODE_S* node) {
  if (list == nullptr || node == nullptr || node == &list->stHead) return;
  DLL_NODE_S* next = node->pstNext;
  DLL_NODE_S* prev = node->pstPrev;
  // Both neighbours must point back at the node, otherwise it is not properly linked and nothing
  // changes. The node must belong to `list`, since only that list's count is lowered.
  if (next == nullptr || prev == nullptr || next->pstPrev != node || prev->pstNext != node) return;
  prev->pstNext = next;
  next->pstPrev = prev;
  // Cleared links make a second delete of the same node stop at the null check above.
  node->pstNext = nullptr;
  node->pstPrev = nullptr;
  if (list->ulCount > 0) --list->ulCount;
}

// Takes the first node off the list, so together with DLL_Insert_Tail the list works as a
// first-in, first-out queue.
DLL_NODE_S* DLL_Get(DLL_S* list) {
  if (list == nullptr || list->ulCount == 0 || list->stHead.pstNext == &list->stHead) return nullptr;
  DLL_NODE_S* node = list->stHead.pstNext;
  DLL_Delete(list, node);
  return node;
}

HASH_TABLE_S* HASH_Create_Table(uint32_t buckets, HASH_ORDER_FN order) {
  if (buckets == 0) return nullptr;
  // Table and buckets share one allocation. The size is computed in 64 bits so a large bucket
  // count is refused and not wrapped to a small block.
  const uint64_t bytes = sizeof(HASH_TABLE_S) + uint64_t{sizeof(DLL_S)} * buckets;
  if (bytes > UINT32_MAX) return nullptr;
  auto* table = static_cast<HASH_TABLE_S*>(SIM_Malloc(static_cast<uint32_t>(bytes)));
  if (table == nullptr) return nullptr;
  table->ulBuckets = buckets;
  table->pfOrder = order;
  for (uint32_t i = 0; i < buckets; ++i) DLL_Init(HASH_Bucket(table, i));
  return table;
}

// Frees the table and its bucket heads only; nodes still linked stay with their owner.
void HASH_Delete_Table(HASH_TABLE_S* table) {
  if (table != nullptr) SIM_Free(table);
}

DLL_NODE_S* HASH_Find_Node(HASH_TABLE_S* table, uint32_t index, const void* key, HASH_COMPARE_FN compare) {
  if (table == nullptr || compare == nullptr || index >= table->ulBuckets) return nullptr;
  DLL_S* bucket = HASH_Bucket(table, index);
  for (DLL_NODE_S* n = DLL_First(bucket); n != nullptr; n = DLL_Next(bucket, n)) {
    if (compare(key, n) == 0) return n;
  }
  return nullptr;
}

// The node goes before the first entry for which the order function returns nonzero, or at the
// tail if there is none or no function is set. Equal keys are not looked for.
void HASH_Add_Node(HASH_TABLE_S* table, DLL_NODE_S* node, uint32_t index, const void* key) {
  if (table == nullptr || node == nullptr || index >= table->ulBuckets) return;
  DLL_S* bucket = HASH_Bucket(table, index);
  if (table->pfOrder != nullptr) {
    for (DLL_NODE_S* n = DLL_First(bucket); n != nullptr; n = DLL_Next(bucket, n)) {
      if (table->pfOrder(key, n) != 0) {
        DLL_Insert_In_Middle(bucket, n->pstPrev, node, n);
        return;
      }
    }
  }
  DLL_Insert_Tail(bucket, node);
}

// `index` must be the bucket the node was added to, because that bucket's count is lowered.
void HASH_Delete_Node(HASH_TABLE_S* table, DLL_NODE_S* node, uint32_t index) {
  if (table == nullptr || index >= table->ulBuckets) return;
  DLL_Delete(HASH_Bucket(table, index), node);
}
