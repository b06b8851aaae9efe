/*
 * Keeps pointers in arrival order on one circular list and spent nodes on a second, so a push
 * allocates only when no spent node is waiting. Push links at the back of items, and both pops
 * take from the front and move the emptied node to freeNodes. The lists and the count change
 * together under the queue's mutex, which the Locked guard holds until the calling function
 * returns. A queue must be initialised before any other call, and out of use by every thread
 * before it is destroyed.
 */
#include "base/tools/queue.h"

#include <cstddef>
#include <cstdlib>

namespace {

ORVANTA_QUEUE_NODE_S* NodeOf(KVY_DLIST_S* link) { return reinterpret_cast<ORVANTA_QUEUE_NODE_S*>(link); }

class Locked {
 public:
  explicit Locked(ORVANTA_QUEUE_S* q) : q_(q) { pthread_mutex_lock(&q_->mutex); }
  ~Locked() { pthread_mutex_unlock(&q_->mutex); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

 private:
  ORVANTA_QUEUE_S* q_;
};

void FreeNodes(KVY_DLIST_S* head) {
  while (KVY_DLIST_S* link = KVY_DList_Remove(head)) std::free(NodeOf(link));
}

}  // namespace

// NodeOf casts a link's address straight to its node, which holds only while link stays the first
// member.
static_assert(offsetof(ORVANTA_QUEUE_NODE_S, link) == 0);

ORVANTA_QUEUE_S* ORVANTA_Queue_Create(void) {
  auto* q = static_cast<ORVANTA_QUEUE_S*>(std::calloc(1, sizeof(ORVANTA_QUEUE_S)));
  if (q != nullptr) ORVANTA_Queue_Init(q);
  return q;
}

void ORVANTA_Queue_Init(ORVANTA_QUEUE_S* queue) {
  if (queue == nullptr) return;
  queue->count = 0;
  KVY_DList_HeadInit(&queue->items);
  KVY_DList_HeadInit(&queue->freeNodes);
  pthread_mutex_init(&queue->mutex, nullptr);
}

void ORVANTA_Queue_Destroy(ORVANTA_QUEUE_S* queue) {
  if (queue == nullptr) return;
  FreeNodes(&queue->items);
  FreeNodes(&queue->freeNodes);
  pthread_mutex_destroy(&queue->mutex);
  std::free(queue);
}

int ORVANTA_Queue_Push(ORVANTA_QUEUE_S* queue, void* item) {
  // Null items are refused so that a null from a pop can only mean there was nothing to take.
  if (queue == nullptr || item == nullptr) return 1;
  Locked lock(queue);
  KVY_DLIST_S* link = KVY_DList_Remove(&queue->freeNodes);
  ORVANTA_QUEUE_NODE_S* node = link != nullptr ? NodeOf(link) : nullptr;
  if (node == nullptr) {
    node = static_cast<ORVANTA_QUEUE_NODE_S*>(std::calloc(1, sizeof(ORVANTA_QUEUE_NODE_S)));
    if (node == nullptr) return 1;
    KVY_DList_HeadInit(&node->link);
  }
  node->item = item;
  KVY_DList_AddPrev(&node->link, &queue->items);
  ++queue->count;
  return 0;
}

void* ORVANTA_Queue_NonlockPop(ORVANTA_QUEUE_S* queue) {
  if (queue == nullptr) return nullptr;
  KVY_DLIST_S* link = KVY_DList_Remove(&queue->items);
  if (link == nullptr) return nullptr;
  ORVANTA_QUEUE_NODE_S* node = NodeOf(link);
  void* item = node->item;
  node->item = nullptr;
  KVY_DList_AddNext(&node->link, &queue->freeNodes);
  if (queue->count > 0) --queue->count;
  return item;
}

void* ORVANTA_Queue_Pop(ORVANTA_QUEUE_S* queue) {
  if (queue == nullptr) return nullptr;
  Locked lock(queue);
  return ORVANTA_Queue_NonlockPop(queue);
}

void* ORVANTA_Queue_Peek(ORVANTA_QUEUE_S* queue) {
  if (queue == nullptr) return nullptr;
  Locked lock(queue);
  return KVY_DList_Empty(&queue->items) ? nullptr : NodeOf(queue->items.next)->item;
}

int ORVANTA_Queue_IsEmpty(ORVANTA_QUEUE_S* queue) {
  if (queue == nullptr) return 0;
  Locked lock(queue);
  return KVY_DList_Empty(&queue->items);
}

int ORVANTA_Queue_Walk(ORVANTA_QUEUE_S* queue, ORVANTA_QUEUE_WALK_FN fn, void* user) {
  if (queue == nullptr || fn == nullptr) return 1;
  Locked lock(queue);
  for (KVY_DLIST_S* l = queue->items.next; l != &queue->items; l = l->next) {
    // A result of 1 therefore means either a bad argument or a walk the callback stopped.
    if (fn(user, NodeOf(l)->item) == 1) return 1;
  }
  return 0;
}

int ORVANTA_Queue_Clear(ORVANTA_QUEUE_S* queue, ORVANTA_QUEUE_CLEAR_FN fn) {
  if (queue == nullptr) return 1;
  Locked lock(queue);
  while (!KVY_DList_Empty(&queue->items)) {
    // The unlocked pop is used because this thread already holds the mutex; locking a default
    // mutex a second time could block for ever.
    void* item = ORVANTA_Queue_NonlockPop(queue);
    if (fn != nullptr) fn(item);
  }
  return 0;
}
