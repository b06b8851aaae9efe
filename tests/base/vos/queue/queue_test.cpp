/*
 * Exercises the VOS_Que_ calls, the VOS_Log_Que_ calls that work on the same queue ids, and the
 * registry that keeps queue names unique. The single-threaded tests write tagged messages, read
 * them back, and check return codes, last error numbers and counts. The blocking tests raise a
 * flag in one thread, wait for it in another, then write, read or delete to end the wait. Queue
 * ids and names live in tables shared by all the tests, so a test deletes what it creates, and the
 * table-full test relies on starting with no queue in use.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "base/vos/kernel/vos_error.h"
#include "base/vos/kernel/vos_kernel.h"
#include "base/vos/kernel/vos_task_helper.h"
#include "base/vos/queue/vos_queue.h"

namespace {

using vostest::Task;
using vostest::WaitFor;

// A queue made with kNonBlocking refuses calls that ask to wait: the errors table expects 0x8000
// for such a read and VOS_ERRNO_QUE_NOTBLOCKING for such a write.
constexpr uint32_t kBlocking = 10;
constexpr uint32_t kNonBlocking = 6;

// A queue deleted at scope end.
class Queue {
 public:
  // Creation can fail, so a test asserts rc() is 0 before it uses id().
  Queue(const char* name, uint32_t capacity, uint32_t mode) {
    rc_ = VOS_Que_Create(name, capacity, mode, &id_);
  }
  ~Queue() {
    // Only a successful create gave this object a queue, so a failed one has nothing to delete.
    if (rc_ == 0) VOS_Que_Delete(id_);
  }
  uint32_t rc() const { return rc_; }
  uint32_t id() const { return id_; }

 private:
  uint32_t rc_ = 1;
  uint32_t id_ = 0;
};

uint32_t Write(uint32_t id, uintptr_t tag) {
  // Four consecutive words let a test check the end of a message as well as its start: tag 77 is
  // sent as 77, 78, 79, 80, and the wake-up test looks for 80 in msg[3].
  const uintptr_t msg[4] = {tag, tag + 1, tag + 2, tag + 3};
  return VOS_Que_Write(id, msg, VOS_QUE_NOWAIT_FLAG, 0);
}

// Reads without waiting, so an empty queue comes back at once with a code in *rc. The returned tag
// means something only when *rc is 0.
uintptr_t ReadTag(uint32_t id, uint32_t* rc) {
  uintptr_t msg[4] = {};
  *rc = VOS_Que_Read(id, msg, 0, 0);
  return msg[0];
}

TEST(VosQueue, RingWrapsAroundInOrder) {
  Queue q("WRAP", 3, kNonBlocking);
  ASSERT_EQ(q.rc(), 0u);
  // Both counters run on across the rounds, so a lost, repeated or reordered message upsets the
  // later comparisons too. Depths go 1, 2, 3, 1 and so on, which moves 19 messages, tags 100 to
  // 118, and never asks for more than the capacity of 3.
  uintptr_t next = 100, expect = 100;
  for (int round = 0; round < 10; ++round) {
    // Fill to different depths so head and tail cross the end of the ring.
    const int depth = 1 + round % 3;
    for (int i = 0; i < depth; ++i) ASSERT_EQ(Write(q.id(), next++), 0u);
    for (int i = 0; i < depth; ++i) {
      uint32_t rc = 0;
      EXPECT_EQ(ReadTag(q.id(), &rc), expect++);
      ASSERT_EQ(rc, 0u);
    }
  }
}

TEST(VosQueue, FullAndEmptyAreReportedAtOnce) {
  // With no wait flag both modes must behave alike. Each pass destroys its queue before the next
  // begins, which frees the name "FULL" for the second one.
  for (uint32_t mode : {kBlocking, kNonBlocking}) {
    Queue q("FULL", 2, mode);
    ASSERT_EQ(q.rc(), 0u);
    uint32_t rc = 0;
    ReadTag(q.id(), &rc);
    EXPECT_EQ(rc, 0x2000u) << mode;
    // The last error is read straight after the failing call, before a later call can replace it.
    EXPECT_EQ(VOS_GetErrorNo(), VOS_ERRNO_QUE_EMPTY);
    ASSERT_EQ(Write(q.id(), 1), 0u);
    ASSERT_EQ(Write(q.id(), 2), 0u);
    // The capacity is 2, so the third write is refused. The count of 2 and the tag 1 read below
    // show that the refusal left the stored messages alone.
    EXPECT_EQ(Write(q.id(), 3), 0x20000u) << mode;
    EXPECT_EQ(VOS_GetErrorNo(), VOS_ERRNO_QUE_FULL);
    uint32_t n = 0;
    EXPECT_EQ(VOS_Que_GetMsgNum(q.id(), &n), 0u);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(ReadTag(q.id(), &rc), 1u);
  }
}

TEST(VosQueue, HeadInsertionIsReadFirstAndWrapsBelowZero) {
  Queue q("HEAD", 3, kNonBlocking);
  ASSERT_EQ(q.rc(), 0u);
  const uintptr_t a[4] = {1}, b[4] = {2}, c[4] = {3}, d[4] = {4};
  ASSERT_EQ(VOS_Log_Que_Write(q.id(), a, sizeof(a), 0, 0), 0u);
  ASSERT_EQ(VOS_Log_Que_Write(q.id(), b, sizeof(b), VOS_QUE_LOG_HEAD, 0), 0u);  // head 0 -> 2
  // Goes in front of b, so the ring of 3 is now full and reads in the order c, b, a.
  ASSERT_EQ(VOS_Log_Que_Write(q.id(), c, sizeof(c), VOS_QUE_LOG_HEAD, 0), 0u);
  // This call returns the VOS_ERRNO_ number itself, where VOS_Que_Write reports a full queue as
  // 0x20000.
  EXPECT_EQ(VOS_Log_Que_Write(q.id(), d, sizeof(d), VOS_QUE_LOG_HEAD, 0), VOS_ERRNO_QUE_FULL);
  uint32_t rc = 0;
  EXPECT_EQ(ReadTag(q.id(), &rc), 3u);
  EXPECT_EQ(ReadTag(q.id(), &rc), 2u);
  EXPECT_EQ(ReadTag(q.id(), &rc), 1u);
  EXPECT_EQ(rc, 0u);
}

TEST(VosQueue, ShortReadCopiesOnlyWhatFits) {
  Queue q("SHRT", 4, kNonBlocking);
  ASSERT_EQ(q.rc(), 0u);
  uint8_t src[16];
  for (int i = 0; i < 16; ++i) src[i] = static_cast<uint8_t>(0xA0 + i);
  ASSERT_EQ(VOS_Log_Que_Write(q.id(), src, 16, 0, 0), 0u);
  uint8_t dst[16];
  // The filler 0xEE lies outside the source bytes 0xA0 to 0xAF, so a copy that ran past 8 bytes
  // would show at dst[8].
  std::memset(dst, 0xEE, sizeof(dst));
  uint32_t got = 0;
  ASSERT_EQ(VOS_Log_Que_Read(q.id(), dst, 8, 0xA0, 0, &got), 0u);
  EXPECT_EQ(got, 8u);
  EXPECT_EQ(std::memcmp(dst, src, 8), 0);
  EXPECT_EQ(dst[8], 0xEE);
  // A longer buffer gets the stored length only.
  ASSERT_EQ(VOS_Log_Que_Write(q.id(), src, 5, 0, 0), 0u);
  uint8_t big[32];
  // Getting 5 also proves that the short read above used up its whole message: had its last 8
  // bytes stayed queued, they would have come out first.
  ASSERT_EQ(VOS_Log_Que_Read(q.id(), big, sizeof(big), 0xA0, 0, &got), 0u);
  EXPECT_EQ(got, 5u);
}

TEST(VosQueue, ArgumentAndStateErrorsTable) {
  Queue nb("SKTM", 4, kNonBlocking);
  Queue bl("BLKQ", 4, kBlocking);
  ASSERT_EQ(nb.rc(), 0u);
  ASSERT_EQ(bl.rc(), 0u);
  // Gives an id that is in range but no longer in use. Reading it yields 0x400, while the
  // out-of-range 201 yields 0x200.
  uint32_t deleted = 0;
  ASSERT_EQ(VOS_Que_Create("GONE", 1, kBlocking, &deleted), 0u);
  ASSERT_EQ(VOS_Que_Delete(deleted), 0u);
  uintptr_t msg[4] = {};
  uint32_t n = 0, got = 0;
  // One byte over the largest message, for the write that must be refused by length.
  uint8_t big[VOS_QUE_MSG_SIZE + 1] = {};
  struct Case {
    const char* what;
    uint32_t rc;
    uint32_t want;
  };
  // The calls run in list order while the array is being filled, and the loop below only compares
  // the results. The timed read needs bl to be empty, so no row before it may write successfully.
  // Id 0 is reported in two ways: 0x400 by a read but 0x200 by VOS_Que_GetMaxNum.
  const Case cases[] = {
      {"waiting read, non-blocking", VOS_Que_Read(nb.id(), msg, VOS_QUE_WAIT, 5), 0x8000},
      {"read id 201", VOS_Que_Read(201, msg, 0, 0), 0x200},
      {"read deleted", VOS_Que_Read(deleted, msg, 0, 0), 0x400},
      {"read id 0", VOS_Que_Read(0, msg, 0, 0), 0x400},
      {"read null", VOS_Que_Read(bl.id(), nullptr, 0, 0), 0x1},
      {"write null", VOS_Que_Write(bl.id(), nullptr, 0, 0), 0x1},
      {"write deleted", VOS_Que_Write(deleted, msg, 0, 0), 0x400},
      {"timed read", VOS_Que_Read(bl.id(), msg, VOS_QUE_WAIT, 5), 0x4000},
      {"count null", VOS_Que_GetMsgNum(bl.id(), nullptr), 0x1},
      {"count id 201", VOS_Que_GetMsgNum(201, &n), 0x200},
      {"max id 0", VOS_Que_GetMaxNum(0, &n), 0x200},
      {"create null id", VOS_Que_Create("NOID", 1, 0, nullptr), 0x1},
      {"delete deleted", VOS_Que_Delete(deleted), VOS_ERRNO_QUE_NOTUSED},
      {"delete 201", VOS_Que_Delete(201), VOS_ERRNO_QUE_BADID},
      {"layer write too long", VOS_Log_Que_Write(bl.id(), big, sizeof(big), 0, 0), VOS_ERRNO_QUE_ARG},
      {"layer read length 0", VOS_Log_Que_Read(bl.id(), big, 0, 0, 0, &got), VOS_ERRNO_QUE_ARG},
      {"layer write wait, non-blocking", VOS_Log_Que_Write(nb.id(), msg, 8, VOS_QUE_LOG_WAIT, 5),
       VOS_ERRNO_QUE_NOTBLOCKING},
  };
  for (const Case& c : cases) EXPECT_EQ(c.rc, c.want) << c.what;
  EXPECT_EQ(VOS_Que_CheckIDValid(bl.id()), 1u);
  EXPECT_EQ(VOS_Que_CheckIDValid(deleted), 0u);
  EXPECT_EQ(VOS_Que_CheckIDValid(0), 0u);
  EXPECT_EQ(VOS_Que_CheckIDValid(201), 0u);
}

TEST(VosQueue, WyxTranslationTable) {
  // Several numbers share the result 0x1, among them the last two rows, so the translation cannot
  // be reversed.
  const std::pair<uint32_t, uint32_t> table[] = {
      {0, 0},           {0x20001500, 0x1},    {0x20001501, 0x2},    {0x20001503, 0x8},
      {0x20001504, 0x10}, {0x20001505, 0x40},   {0x20001506, 0x100},  {0x20001507, 0x400},
      {0x20001508, 0x800}, {0x20001509, 0x1000}, {0x2000150A, 0x1800}, {0x2000150B, 0x200},
      {0x2000150C, 0x2000}, {0x2000150D, 0x20000}, {0x2000150E, 0x4000}, {0x2000150F, 0x40000},
      {0x20001510, 0x8000}, {0xFFFFFFFF, 0x1},   {0x20001502, 0x1},
  };
  for (const auto& [err, wyx] : table) EXPECT_EQ(VOS_QueErrToWyx(err), wyx) << std::hex << err;
}

TEST(VosQueue, CreationModesCapacityAndNames) {
  Queue diag("DIAGNOSE", 128, kBlocking);
  ASSERT_EQ(diag.rc(), 0u);
  // Not deleted later, because the create that would fill it is refused as a duplicate name.
  uint32_t other = 0;
  EXPECT_EQ(VOS_Que_Create("DIAGRAM", 4, kBlocking, &other), 0x8u);  // both are "DIAG"
  EXPECT_EQ(VOS_Que_GetMode(diag.id()), 10u);
  // Capacity 0 selects a default, read back below as 100, and mode 9 is kept as given.
  Queue odd("ODD", 0, 9);
  ASSERT_EQ(odd.rc(), 0u);
  EXPECT_EQ(VOS_Que_GetMode(odd.id()), 9u);
  uint32_t cap = 0;
  EXPECT_EQ(VOS_Que_GetMaxNum(odd.id(), &cap), 0u);
  EXPECT_EQ(cap, 100u);
  Queue sk("SKCF", 100, kNonBlocking);
  ASSERT_EQ(sk.rc(), 0u);
  // Created with mode 6 but reported as 4, so the mode read back need not be the one passed in.
  EXPECT_EQ(VOS_Que_GetMode(sk.id()), 4u);
  EXPECT_EQ(VOS_Name_IsReg("SKCF"), 1u);
  // A ring the machine cannot hold fails cleanly and leaves its name free.
  uint32_t huge = 0;
  EXPECT_EQ(VOS_Log_Que_Create("HUGE", 0xFFFFFFFFu, 0xFFFFFFF0u, 8, &huge), VOS_ERRNO_QUE_NOMEM);
  EXPECT_EQ(VOS_Name_IsReg("HUGE"), 0u);
  // Deleting frees the name for reuse.
  uint32_t tmp = 0;
  ASSERT_EQ(VOS_Que_Create("REUS", 1, 0, &tmp), 0u);
  ASSERT_EQ(VOS_Que_Delete(tmp), 0u);
  EXPECT_EQ(VOS_Name_IsReg("REUS"), 0u);
  ASSERT_EQ(VOS_Que_Create("REUS", 1, 0, &tmp), 0u);
  ASSERT_EQ(VOS_Que_Delete(tmp), 0u);
}

TEST(VosQueue, UnnamedQueuesGetDistinctGeneratedNamesUntilTheTableIsFull) {
  std::vector<uint32_t> ids;
  uint32_t id = 0;
  uint32_t rc = 0;
  // A null name asks for a generated one. The loop ends at the first refusal and keeps its code
  // for the check below.
  while ((rc = VOS_Que_Create(nullptr, 1, kBlocking, &id)) == 0) {
    ids.push_back(id);
    // Stops the loop if creation never starts to fail.
    ASSERT_LE(ids.size(), VOS_QUE_MAX_ID);
  }
  EXPECT_EQ(rc, 0x2u);  // table full, never a name collision
  // Holds only if every slot was free at the start, so a queue leaked by an earlier test would
  // fail here.
  EXPECT_EQ(ids.size(), VOS_QUE_MAX_ID);
  for (uint32_t x : ids) ASSERT_EQ(VOS_Que_Delete(x), 0u);
}

TEST(VosNameRegistry, RegisterUnregisterAndGenerate) {
  EXPECT_EQ(VOS_Reg_Name(nullptr), 1u);
  EXPECT_EQ(VOS_Reg_Name("NAM1"), 0u);
  EXPECT_EQ(VOS_Reg_Name("NAM1"), 1u);
  EXPECT_EQ(VOS_Unreg_Name("NAM1"), 0u);
  EXPECT_EQ(VOS_Unreg_Name("NAM1"), 1u);
  std::set<uint32_t> seen;
  for (int i = 0; i < 300; ++i) {
    // Four bytes with no terminator, so the registry calls given this array must not read past the
    // fourth.
    char name[4];
    ASSERT_EQ(VOS_Gen_Name(name), 0u);
    for (char ch : name) {
      // Where char is signed, bytes from 128 up would be negative and fail the lower bound without
      // this cast.
      const auto b = static_cast<uint8_t>(ch);
      EXPECT_GE(b, 127);
      EXPECT_LE(b, 254);
    }
    // The four bytes are packed into one word so the set can spot a repeated name; the loop below
    // unpacks them to unregister each one.
    uint32_t w = 0;
    std::memcpy(&w, name, 4);
    EXPECT_TRUE(seen.insert(w).second);
    EXPECT_EQ(VOS_Name_IsReg(name), 1u);
    // A generated name is taken: registering it again fails.
    EXPECT_EQ(VOS_Reg_Name(name), 1u);
  }
  for (uint32_t w : seen) {
    char name[4];
    std::memcpy(name, &w, 4);
    EXPECT_EQ(VOS_Unreg_Name(name), 0u);
  }
  EXPECT_EQ(VOS_Gen_Name(nullptr), 1u);
}

TEST(VosQueueBlocking, WaitingReadIsWokenByAWriteFromAnotherTask) {
  Queue q("WAKE", 4, kBlocking);
  ASSERT_EQ(q.rc(), 0u);
  // Matches no expected result, so a read that never finished cannot pass as a success.
  uint32_t rc = 0xDEAD;
  uintptr_t msg[4] = {};
  int heldAfter = -1;
  std::atomic<bool> reading{false};
  Task reader([&] {
    // Two levels are taken so that releasing just one during the wait would not be enough.
    // heldAfter checks that the lock is held again when the read returns, and the Splx calls then
    // undo the levels in reverse order.
    const int outer = VOS_SplIMP();
    const int inner = VOS_SplIMP();  // waiting with the global lock held nested
    // Set before the read, so the write may arrive before the wait has begun. The read then finds
    // the message at once, and the test passes either way.
    reading = true;
    rc = VOS_Que_Read(q.id(), msg, VOS_QUE_WAIT, 0);
    heldAfter = VOS_SplIsHeld();
    VOS_Splx(inner);
    VOS_Splx(outer);
  });
  ASSERT_TRUE(WaitFor([&] { return reading.load(); }));
  Task writer([&] { Write(q.id(), 77); });
  ASSERT_TRUE(writer.Join());
  // rc, msg and heldAfter are plain variables, so they may be read only after this join.
  ASSERT_TRUE(reader.Join());
  EXPECT_EQ(rc, 0u);
  EXPECT_EQ(msg[0], 77u);
  EXPECT_EQ(msg[3], 80u);
  EXPECT_EQ(heldAfter, 1);
}

TEST(VosQueueBlocking, WaitingWriteProceedsWhenAReaderMakesRoom) {
  Queue q("WWRT", 1, kBlocking);
  ASSERT_EQ(q.rc(), 0u);
  // Fills the single slot, so the writer below cannot finish until message 1 is read.
  ASSERT_EQ(Write(q.id(), 1), 0u);
  std::atomic<uint32_t> rc{0xDEAD};
  std::thread writer([&] {
    const uintptr_t m[4] = {2};
    // The limit of 10000 turns a missed wake-up into a failed check instead of a hang.
    rc = VOS_Log_Que_Write(q.id(), m, sizeof(m), VOS_QUE_LOG_WAIT, 10000);
  });
  uint32_t r = 0;
  EXPECT_EQ(ReadTag(q.id(), &r), 1u);
  writer.join();
  EXPECT_EQ(rc.load(), 0u);
  uintptr_t m[4] = {};
  EXPECT_EQ(VOS_Que_Read(q.id(), m, VOS_QUE_WAIT, 10000), 0u);
  EXPECT_EQ(m[0], 2u);
}

TEST(VosQueueBlocking, DeleteEndsAWaitingRead) {
  // A bare id is used because the test deletes the queue itself, and a Queue object would delete
  // it a second time.
  uint32_t id = 0;
  ASSERT_EQ(VOS_Que_Create("DELW", 2, kBlocking, &id), 0u);
  std::atomic<bool> entered{false};
  std::atomic<uint32_t> rc{0xDEAD};
  std::thread reader([&] {
    entered = true;
    uintptr_t m[4];
    rc = VOS_Que_Read(id, m, VOS_QUE_WAIT, 0);
  });
  ASSERT_TRUE(WaitFor([&] { return entered.load(); }));
  ASSERT_EQ(VOS_Que_Delete(id), 0u);
  reader.join();
  // Ended by the delete while waiting, or refused as not in use if it came late.
  EXPECT_TRUE(rc == 0x4000u || rc == 0x400u) << std::hex << rc.load();
}

TEST(VosQueueStress, ManyProducersAndConsumersLoseNothing) {
  Queue q("MPMC", 8, kBlocking);
  ASSERT_EQ(q.rc(), 0u);
  constexpr int kProducers = 3, kConsumers = 3, kPerProducer = 3000;
  std::atomic<uint64_t> sum{0};
  std::atomic<int> received{0}, errors{0};
  std::vector<std::thread> threads;
  for (int p = 0; p < kProducers; ++p) {
    threads.emplace_back([&, p] {
      for (int i = 0; i < kPerProducer; ++i) {
        // Producers take adjoining ranges, 1 to 3000, 3001 to 6000 and 6001 to 9000, so each tag
        // is sent exactly once.
        const uintptr_t m[4] = {static_cast<uintptr_t>(p * kPerProducer + i + 1)};
        // Mix waiting writes with no-wait ones that retry on full.
        if (i % 2 == 0) {
          if (VOS_Log_Que_Write(q.id(), m, sizeof(m), VOS_QUE_LOG_WAIT, 10000) != 0) errors++;
        } else {
          uint32_t rc;
          while ((rc = VOS_Que_Write(q.id(), m, 0, 0)) == 0x20000) std::this_thread::yield();
          if (rc != 0) errors++;
        }
      }
    });
  }
  for (int c = 0; c < kConsumers; ++c) {
    threads.emplace_back([&, c] {
      // A consumer can pass this test just as another takes the last message. Its read must
      // therefore not wait without limit: the 5 used below brings it back here to see that the
      // work is done.
      while (received.load() < kProducers * kPerProducer) {
        uintptr_t m[4] = {};
        // Waiting and no-wait readers share the queue.
        const uint32_t rc = c == 0 ? VOS_Que_Read(q.id(), m, 0, 0)
                                   : VOS_Que_Read(q.id(), m, VOS_QUE_WAIT, 5);
        if (rc == 0) {
          sum += m[0];
          received++;
        } else if (rc != 0x2000 && rc != 0x4000) {
          // An empty queue (0x2000) and an expired wait (0x4000) are normal here and only lead to
          // another try.
          errors++;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  const uint64_t n = kProducers * kPerProducer;
  EXPECT_EQ(errors.load(), 0);
  EXPECT_EQ(received.load(), static_cast<int>(n));
  // With n = 9000 the tags add up to 40504500. A message lost and another delivered twice would
  // keep the count right but change this sum.
  EXPECT_EQ(sum.load(), n * (n + 1) / 2);
  uint32_t left = 1;
  EXPECT_EQ(VOS_Que_GetMsgNum(q.id(), &left), 0u);
  EXPECT_EQ(left, 0u);
}

}  // namespace
