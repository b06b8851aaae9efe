// Mutex-protected first-in-first-out queue of pointers. Popped nodes go to
// a free list and are reused by later pushes; they are freed only with the
// queue (ORVANTA_Queue_Destroy).
//
// Every call but ORVANTA_Queue_NonlockPop holds the queue's mutex for its
// whole work. Walk and Clear run their callbacks under that mutex: a
// callback must not call back into the same queue.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "base/tools/list.h"

struct ORVANTA_QUEUE_S {
  int32_t count;  // never below 0
  pthread_mutex_t mutex;
  KVY_DLIST_S items;
  KVY_DLIST_S freeNodes;
};

// A queue node: the link first, then the item.
struct ORVANTA_QUEUE_NODE_S {
  KVY_DLIST_S link;
  void* item;
};

using ORVANTA_QUEUE_WALK_FN = int (*)(void* user, void* item);  // 1 stops the walk
using ORVANTA_QUEUE_CLEAR_FN = void (*)(void* item);

ORVANTA_QUEUE_S* ORVANTA_Queue_Create(void);
void ORVANTA_Queue_Init(ORVANTA_QUEUE_S* queue);
// Frees the nodes (items stay the caller's), the mutex and a queue made by
// ORVANTA_Queue_Create.
void ORVANTA_Queue_Destroy(ORVANTA_QUEUE_S* queue);
int ORVANTA_Queue_Push(ORVANTA_QUEUE_S* queue, void* item);  // 0, or 1
void* ORVANTA_Queue_Pop(ORVANTA_QUEUE_S* queue);
void* ORVANTA_Queue_NonlockPop(ORVANTA_QUEUE_S* queue);  // caller holds queue->mutex
void* ORVANTA_Queue_Peek(ORVANTA_QUEUE_S* queue);
int ORVANTA_Queue_IsEmpty(ORVANTA_QUEUE_S* queue);
int ORVANTA_Queue_Walk(ORVANTA_QUEUE_S* queue, ORVANTA_QUEUE_WALK_FN fn, void* user);
int ORVANTA_Queue_Clear(ORVANTA_QUEUE_S* queue, ORVANTA_QUEUE_CLEAR_FN fn);
