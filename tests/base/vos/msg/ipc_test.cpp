/*
 * Sends messages between numbered modules and checks what arrives, what fails and who frees which
 * block. A send copies the payload; the copy reaches the receiver through a queue notice or a
 * callback and the receiver frees it, while the sender still frees its own block. The module table
 * is set up once for the suite, but queues and registrations are made afresh for each test. After
 * each test the allocator's block count must be back at its starting level, so a message that
 * neither side freed shows up as a failure.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "base/vos/kernel/vos_error.h"
#include "base/vos/kernel/vos_kernel.h"
#include "base/vos/kernel/vos_task_helper.h"
#include "base/vos/mbuf/sim_malloc.h"
#include "base/vos/msg/vos_ipc.h"
#include "base/vos/queue/vos_queue.h"
#include "base/vos/sema4/vos_sema4.h"

namespace {

using vostest::Task;

// The reference count belongs to the block that starts at the header, so the payload pointer is
// first turned back into its header. If the lookup does not set n, the odd start value fails the
// caller's comparison.
uint32_t RefCount(void* payload) {
  uint32_t n = 0xDEAD;
  SIM_MEM_GetRef(const_cast<IPC_MSG_HDR_S*>(IPC_GetMsgHeader(payload)), &n, __FILE__, __LINE__);
  return n;
}

void* NewMessage(uint32_t length, uint8_t fill) {
  void* p = IPC_AllocMsg(length);
  if (p != nullptr) std::memset(p, fill, length);
  return p;
}

// Modules 77 (queue "CSWMQ") and 78 (queue "CMTMQ") registered as the tunnel
// library's tasks do.
class IpcTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(IPC_Init(), 0u); }

  void SetUp() override {
    ASSERT_EQ(VOS_Que_Create("CSWMQ", 4, 10, &cswmQ_), 0u);
    ASSERT_EQ(VOS_Que_Create("CMTMQ", 4, 10, &cmtmQ_), 0u);
    ASSERT_EQ(IPC_Create(IPC_MID_CSWM, IPC_MODE_QUEUE, cswmQ_, nullptr), 0u);
    ASSERT_EQ(IPC_Create(IPC_MID_CMTM, IPC_MODE_QUEUE, cmtmQ_, nullptr), 0u);
    // Taken once queues and modules exist and before any message does, so it is the level each
    // test must return to.
    liveBefore_ = SIM_MEM_LiveBlocks();
  }

  void TearDown() override {
    // Copies still queued belong to whoever reads them, so they are freed here while the queue
    // still exists.
    Drain(cswmQ_);
    IPC_Delete(IPC_MID_CSWM);
    IPC_Delete(IPC_MID_CMTM);
    VOS_Que_Delete(cswmQ_);
    VOS_Que_Delete(cmtmQ_);
    EXPECT_EQ(SIM_MEM_LiveBlocks(), liveBefore_) << "message blocks leaked";
  }

  static void Drain(uint32_t q) {
    // Word 1 of a notice is the payload pointer. The read does not wait, so an empty queue ends
    // the loop.
    uintptr_t m[4];
    while (VOS_Que_Read(q, m, 0, 0) == 0) IPC_FreeMsg(reinterpret_cast<void*>(m[1]));
  }

  uint32_t cswmQ_ = 0, cmtmQ_ = 0;
  uint64_t liveBefore_ = 0;
};

TEST_F(IpcTest, SendQueuesAPrivateCopyThatOutlivesTheSendersBlock) {
  void* msg = NewMessage(24, 0x5A);
  ASSERT_NE(msg, nullptr);
  ASSERT_EQ(IPC_Send(IPC_MID_CMTM, 0, IPC_MID_CSWM, 0x40004, msg, 24), 0u);
  EXPECT_EQ(RefCount(msg), 1u);  // the send's own reference is gone
  // Read before the message is freed, since the header goes with the block.
  const uint32_t sem = IPC_GetMsgHeader(msg)->ulSemId;
  // Freed before the queue is read, so the byte checks below can only pass on a separate copy.
  IPC_FreeMsg(msg);

  uintptr_t notice[4] = {};
  ASSERT_EQ(VOS_Que_Read(cswmQ_, notice, 0, 0), 0u);
  EXPECT_EQ(notice[0], IPC_QUE_NOTICE);
  EXPECT_EQ(notice[2], 24u);
  EXPECT_EQ(notice[3], 0u);
  auto* copy = reinterpret_cast<uint8_t*>(notice[1]);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(static_cast<void*>(copy), msg);
  for (int i = 0; i < 24; ++i) ASSERT_EQ(copy[i], 0x5A) << i;
  const IPC_MSG_HDR_S* h = IPC_GetMsgHeader(copy);
  EXPECT_EQ(h->ucKind, IPC_MSG_KIND_ALLOC);
  EXPECT_EQ(h->ucSync, 1);
  EXPECT_EQ(h->usDstNum, 1);
  EXPECT_EQ(h->usSrcNode, 0);
  EXPECT_EQ(h->usSrcModule, IPC_MID_CMTM);
  EXPECT_EQ(h->usDstNode, 0);
  // The two top bits are set on top of the module number: 77 is 0x4D, so the field holds 0xC04D.
  EXPECT_EQ(h->usDstModule, IPC_MID_CSWM | (3u << 14));
  EXPECT_EQ(h->ulLength, 24u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(copy) % 16, 0u);
  // The per-send semaphore was deleted again.
  EXPECT_NE(sem, 0u);
  EXPECT_EQ(VOS_Sm_V(sem), 1024u);
  IPC_FreeMsg(copy);
}

TEST_F(IpcTest, FailedSendsKeepTheSendersBlockAndFreeEveryCopy) {
  uint32_t fullQ = 0, noQ = 0;
  ASSERT_EQ(VOS_Que_Create("FULQ", 1, 10, &fullQ), 0u);
  const uintptr_t filler[4] = {9};
  // The queue has room for one message, so this filler makes the later send to module 10 find it
  // full.
  ASSERT_EQ(VOS_Que_Write(fullQ, filler, 0, 0), 0u);
  ASSERT_EQ(IPC_Create(10, IPC_MODE_QUEUE, fullQ, nullptr), 0u);
  // Registration accepts an unknown mode and queue id 0 alike; the error appears only when
  // something is sent to the module.
  ASSERT_EQ(IPC_Create(11, 3, fullQ, nullptr), 0u);          // no such delivery mode
  ASSERT_EQ(IPC_Create(12, IPC_MODE_QUEUE, noQ, nullptr), 0u);  // queue id 0

  // Several causes share the return value 33, so each case also names the recorded error, which
  // tells them apart.
  struct Case {
    const char* what;
    uint32_t src, node, dst, length;
    uint32_t result;
    uint32_t recorded;
  };
  const Case cases[] = {
      {"destination not created", 78, 0, 79, 16, 33, 0x20001D0B},
      {"destination 88", 78, 0, 88, 16, 5, 0x20001D05},
      {"source 88", 88, 0, 77, 16, 5, 0x20001D05},
      {"source not created", 76, 0, 77, 16, 11, 0x20001D0B},
      {"node 1", 78, 1, 77, 16, 6, 0x20001D06},
      {"zero length", 78, 0, 77, 0, 33, 0x20001D09},
      {"longer than the block", 78, 0, 77, 17, 33, 0x20001D09},
      {"receiver queue full", 78, 0, 10, 16, 33, VOS_ERRNO_QUE_FULL},
      {"unknown delivery mode", 78, 0, 11, 16, 33, 0x20001D22},
      {"queue id 0", 78, 0, 12, 16, 33, 0x20001D22},
  };
  for (const Case& c : cases) {
    void* msg = NewMessage(16, 1);
    ASSERT_NE(msg, nullptr);
    // Counted with the sender's own block already allocated, so only a copy left behind by the
    // failed send can raise it.
    const uint64_t live = SIM_MEM_LiveBlocks();
    EXPECT_EQ(IPC_Send(c.src, c.node, c.dst, 0x40004, msg, c.length), c.result) << c.what;
    EXPECT_EQ(VOS_GetErrorNo(), c.recorded) << c.what;
    EXPECT_EQ(SIM_MEM_LiveBlocks(), live) << c.what << ": copy leaked";
    EXPECT_EQ(RefCount(msg), 1u) << c.what;
    IPC_FreeMsg(msg);
  }
  EXPECT_EQ(IPC_Send(78, 0, 77, 0x40004, nullptr, 16), 2u);
  EXPECT_EQ(VOS_GetErrorNo(), 0x20001D02u);
  uint32_t n = 0;
  ASSERT_EQ(VOS_Que_GetMsgNum(cswmQ_, &n), 0u);
  EXPECT_EQ(n, 0u);  // nothing reached module 77

  for (uint32_t m : {10u, 11u, 12u}) IPC_Delete(m);
  uintptr_t drop[4];
  // The filler carries no payload, so reading it off is enough and nothing has to be freed.
  VOS_Que_Read(fullQ, drop, 0, 0);
  VOS_Que_Delete(fullQ);
}

TEST_F(IpcTest, ModuleTableRegistration) {
  // SetUp has already registered this module, so a second registration is refused.
  EXPECT_EQ(IPC_Create(IPC_MID_CSWM, IPC_MODE_QUEUE, cswmQ_, nullptr), 12u);
  EXPECT_EQ(VOS_GetErrorNo(), 0x20001D0Cu);
  EXPECT_EQ(IPC_Create(88, IPC_MODE_QUEUE, cswmQ_, nullptr), 5u);
  EXPECT_EQ(IPC_Delete(88), 5u);
  // 40 is accepted as a module number but has nothing registered, hence 11; 88 is refused as a
  // number, hence 5.
  EXPECT_EQ(IPC_Delete(40), 11u);
  EXPECT_EQ(IPC_Init(), 0u);  // a second init keeps the table
  EXPECT_EQ(IPC_Create(IPC_MID_CSWM, IPC_MODE_QUEUE, cswmQ_, nullptr), 12u);
  EXPECT_EQ(IPC_AllocMsg(0), nullptr);
  EXPECT_EQ(IPC_FreeMsg(nullptr), 0u);
}

struct CallbackSeen {
  // srcNode starts at 99 because the expected value is 0, which an untouched field would otherwise
  // match.
  uint32_t type = 0, dst = 0, srcNode = 99, src = 0, length = 0;
  pthread_t thread{};
  uint8_t first = 0;
};
// The callback gets no context argument, so it leaves its findings in a global.
CallbackSeen g_seen;

uint32_t RecordingCallback(uint32_t type, uint32_t dst, uint32_t srcNode, uint32_t src,
                           void* payload, uint32_t length) {
  // The first payload byte must be read before the copy is freed below.
  g_seen = {type, dst, srcNode, src, length, pthread_self(), *static_cast<uint8_t*>(payload)};
  IPC_FreeMsg(payload);  // the callback owns the copy
  return 0;
}

TEST_F(IpcTest, CallbackModeRunsOnTheSendersThreadWithTheCopy) {
  ASSERT_EQ(IPC_Create(80, IPC_MODE_CALLBACK, 0, RecordingCallback), 0u);
  void* msg = NewMessage(8, 0x33);
  // The callback has finished when the send returns, so g_seen can be read without a lock.
  ASSERT_EQ(IPC_Send(IPC_MID_CMTM, 0, 80, 0x40004, msg, 8), 0u);
  EXPECT_EQ(g_seen.type, 1u);
  EXPECT_EQ(g_seen.dst, 80u);
  EXPECT_EQ(g_seen.srcNode, 0u);
  EXPECT_EQ(g_seen.src, IPC_MID_CMTM);
  EXPECT_EQ(g_seen.length, 8u);
  EXPECT_EQ(g_seen.first, 0x33);
  EXPECT_TRUE(pthread_equal(g_seen.thread, pthread_self()));
  IPC_FreeMsg(msg);
  IPC_Delete(80);
}

// Sender task to receiver task through a blocking queue: every synchronous
// send returns once the copy is queued; a full queue makes it return 33 and
// the sender retries.
TEST_F(IpcTest, SynchronousSendsBetweenTasksDeliverEveryMessage) {
  constexpr uint32_t kCount = 500;
  std::atomic<uint64_t> sum{0};
  std::atomic<uint32_t> got{0}, bad{0}, fullRetries{0};
  Task receiver([&] {
    while (got.load() < kCount) {
      uintptr_t m[4] = {};
      // The wait has a limit, so a lost message is counted as bad and ends the task instead of
      // blocking it for good.
      if (VOS_Que_Read(cswmQ_, m, VOS_QUE_WAIT, 10000) != 0) {
        bad++;
        return;
      }
      uint32_t value = 0;
      std::memcpy(&value, reinterpret_cast<void*>(m[1]), sizeof(value));
      if (m[0] != IPC_QUE_NOTICE || m[2] != sizeof(value)) bad++;
      sum += value;
      got++;
      IPC_FreeMsg(reinterpret_cast<void*>(m[1]));
    }
  });
  Task sender([&] {
    for (uint32_t i = 1; i <= kCount; ++i) {
      void* msg = IPC_AllocMsg(sizeof(i));
      std::memcpy(msg, &i, sizeof(i));
      uint32_t rc;
      // A failed send leaves the sender's block intact, so the same message is offered again. The
      // try limit keeps a stuck receiver from holding the sender forever.
      for (int tries = 0; (rc = IPC_Send(IPC_MID_CMTM, 0, IPC_MID_CSWM, 0x40004, msg, sizeof(i))) ==
                              IPC_ERR_UNDELIVERED && tries < 100000;
           ++tries) {
        fullRetries++;
        std::this_thread::yield();
      }
      if (rc != 0) bad++;
      // Freed once per message, however many tries it took.
      IPC_FreeMsg(msg);
    }
  });
  ASSERT_TRUE(sender.Join(60000));
  ASSERT_TRUE(receiver.Join(60000));
  EXPECT_EQ(bad.load(), 0u);
  EXPECT_EQ(got.load(), kCount);
  // The values 1 to 500 add up to 125250, so a lost message made up for by a duplicate of another
  // still shows.
  EXPECT_EQ(sum.load(), uint64_t{kCount} * (kCount + 1) / 2);
}

}  // namespace
