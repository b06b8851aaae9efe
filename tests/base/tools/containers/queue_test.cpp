// Locked queue: order, node recycling, walking and concurrent use.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "base/tools/queue.h"

namespace {

// Packs a small number into the pointer the queue carries. Nothing dereferences it, and it must
// not be 0, because a null result from Pop means an empty queue.
void* Item(uintptr_t v) { return reinterpret_cast<void*>(v); }

// Counts the recycled nodes by walking their circular list. It takes no lock, so call it only
// while no other thread uses the queue.
size_t FreeNodes(ORVANTA_QUEUE_S* q) {
  size_t n = 0;
  for (KVY_DLIST_S* l = q->freeNodes.next; l != &q->freeNodes; l = l->next) ++n;
  return n;
}

TEST(OrvantaQueue, FifoOrderAndNodeRecycling) {
  ORVANTA_QUEUE_S* q = ORVANTA_Queue_Create();
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(ORVANTA_Queue_IsEmpty(q), 1);
  EXPECT_EQ(ORVANTA_Queue_Pop(q), nullptr);
  EXPECT_EQ(q->count, 0);

  for (uintptr_t i = 1; i <= 3; ++i) ASSERT_EQ(ORVANTA_Queue_Push(q, Item(i)), 0);
  EXPECT_EQ(q->count, 3);
  EXPECT_EQ(ORVANTA_Queue_Peek(q), Item(1));
  EXPECT_EQ(ORVANTA_Queue_Pop(q), Item(1));
  EXPECT_EQ(ORVANTA_Queue_Pop(q), Item(2));
  // With items 1 and 2 gone, the front node is the one holding 3. Its address is saved before the
  // pop so it can be recognised later. Reading it afterwards works because popped nodes go to the
  // free list.
  KVY_DLIST_S* lastPopped = q->items.next;
  EXPECT_EQ(ORVANTA_Queue_Pop(q), Item(3));
  EXPECT_EQ(q->count, 0);
  EXPECT_EQ(FreeNodes(q), 3u);
  // The cast relies on the link being at the start of the node. A recycled node no longer holds
  // its item pointer.
  EXPECT_EQ(reinterpret_cast<ORVANTA_QUEUE_NODE_S*>(lastPopped)->item, nullptr);

  // The fourth push takes the most recently freed node and allocates nothing.
  ASSERT_EQ(ORVANTA_Queue_Push(q, Item(4)), 0);
  EXPECT_EQ(q->items.next, lastPopped);
  EXPECT_EQ(FreeNodes(q), 2u);
  EXPECT_EQ(ORVANTA_Queue_IsEmpty(q), 0);

  // A null item is refused, since Pop could not tell it from an empty queue.
  EXPECT_EQ(ORVANTA_Queue_Push(q, nullptr), 1);
  EXPECT_EQ(ORVANTA_Queue_Push(nullptr, Item(1)), 1);
  EXPECT_EQ(ORVANTA_Queue_Pop(nullptr), nullptr);
  // A null queue reports 0, so this result alone does not prove that there is something to pop.
  EXPECT_EQ(ORVANTA_Queue_IsEmpty(nullptr), 0);
  ORVANTA_Queue_Destroy(q);
}

TEST(OrvantaQueue, WalkStopsOnOneAndClearHandsOverEveryItem) {
  ORVANTA_QUEUE_S* q = ORVANTA_Queue_Create();
  for (uintptr_t i = 1; i <= 5; ++i) ORVANTA_Queue_Push(q, Item(i));
  std::vector<uintptr_t> seen;
  // A non-zero return ends the walk, and Walk passes that on as 1. Item 3 is still recorded
  // because the push comes before the decision.
  auto stopAt3 = [](void* user, void* item) {
    auto* s = static_cast<std::vector<uintptr_t>*>(user);
    s->push_back(reinterpret_cast<uintptr_t>(item));
    return reinterpret_cast<uintptr_t>(item) == 3 ? 1 : 0;
  };
  EXPECT_EQ(ORVANTA_Queue_Walk(q, stopAt3, &seen), 1);
  EXPECT_EQ(seen, (std::vector<uintptr_t>{1, 2, 3}));
  seen.clear();
  EXPECT_EQ(ORVANTA_Queue_Walk(q, [](void* u, void* it) {
              static_cast<std::vector<uintptr_t>*>(u)->push_back(reinterpret_cast<uintptr_t>(it));
              return 0;
            }, &seen), 0);
  EXPECT_EQ(seen.size(), 5u);
  // Bad arguments also give 1, the same result as a walk stopped by its callback.
  EXPECT_EQ(ORVANTA_Queue_Walk(q, nullptr, nullptr), 1);
  EXPECT_EQ(ORVANTA_Queue_Walk(nullptr, stopAt3, &seen), 1);

  static std::vector<uintptr_t> cleared;
  EXPECT_EQ(ORVANTA_Queue_Clear(q, [](void* it) { cleared.push_back(reinterpret_cast<uintptr_t>(it)); }), 0);
  EXPECT_EQ(cleared, (std::vector<uintptr_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(q->count, 0);
  EXPECT_EQ(ORVANTA_Queue_IsEmpty(q), 1);
  EXPECT_EQ(ORVANTA_Queue_Clear(nullptr, nullptr), 1);
  ORVANTA_Queue_Destroy(q);
}

// Producer p pushes p * 5000 + 1 to p * 5000 + 5000, so the four together push each number from 1
// to 20000 once. Count and sum then show lost or doubled items, and the number itself tells who
// pushed it.
TEST(OrvantaQueue, ConcurrentProducersAndConsumersLoseNothing) {
  ORVANTA_QUEUE_S* q = ORVANTA_Queue_Create();
  constexpr int kProducers = 4;
  constexpr int kConsumers = 4;
  constexpr uintptr_t kPerProducer = 5000;
  std::atomic<uint64_t> consumed{0};
  std::atomic<uint64_t> sum{0};
  std::vector<std::thread> threads;
  for (int p = 0; p < kProducers; ++p) {
    threads.emplace_back([&, p] {
      for (uintptr_t i = 1; i <= kPerProducer; ++i) {
        // Items are distinct non-zero words; each producer's stay in order.
        while (ORVANTA_Queue_Push(q, Item(p * kPerProducer + i)) != 0) std::this_thread::yield();
      }
    });
  }
  // Sized before the consumers start, so each one appends to its own inner vector without a lock
  // and the outer vector never moves.
  std::vector<std::vector<uintptr_t>> got(kConsumers);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);  // a lost item must not hang
  for (int c = 0; c < kConsumers; ++c) {
    threads.emplace_back([&, c] {
      // A null pop may only mean that the producers are behind, so consumers stop on the shared
      // total and not on an empty queue.
      while (consumed.load() < kProducers * kPerProducer && std::chrono::steady_clock::now() < deadline) {
        void* it = ORVANTA_Queue_Pop(q);
        if (it == nullptr) {
          std::this_thread::yield();
          continue;
        }
        got[c].push_back(reinterpret_cast<uintptr_t>(it));
        sum += reinterpret_cast<uintptr_t>(it);
        ++consumed;
      }
    });
  }
  for (auto& t : threads) t.join();
  const uint64_t n = kProducers * kPerProducer;
  EXPECT_EQ(consumed.load(), n);
  // The sum of 1 to 20000 is 20000 * 20001 / 2 = 200010000.
  EXPECT_EQ(sum.load(), n * (n + 1) / 2);
  EXPECT_EQ(q->count, 0);
  EXPECT_EQ(ORVANTA_Queue_IsEmpty(q), 1);
  // Per consumer, items of one producer come out in the order they went in.
  for (const auto& g : got) {
    std::vector<uintptr_t> last(kProducers, 0);
    for (uintptr_t v : g) {
      // Subtracting 1 first keeps the last item of a range with its producer: 5000 gives 0 and
      // 5001 gives 1.
      const auto p = (v - 1) / kPerProducer;
      EXPECT_GT(v, last[p]);
      last[p] = v;
    }
  }
  ORVANTA_Queue_Destroy(q);
}

}  // namespace
