// Inbound packet queues drained by the SOCK task. Queue 2 carries packets
// from the tunnel manager to IP input, queue 3 ICMP replies, queue 4 drops.
// Enqueue runs in the tunnel manager's task, the passes in SOCK, or at the
// end of an input batch in the thread that queued the packets (one hand-off
// fewer per burst); all hold the global lock while they touch the lists.
#include "base/vos/kernel/vos_owner.h"
#include "base/vos/telvo/vos_telvo.h"
#include "tunnel/stack/stack_priv.h"

namespace {

struct PacketList {
  MBUF_S* head = nullptr;
  MBUF_S* tail = nullptr;
  uint32_t count = 0;
  uint32_t max = 1024;

  void Append(MBUF_S* m) {
    m->pstNextMBuf = nullptr;
    if (tail == nullptr) head = m; else tail->pstNextMBuf = m;
    tail = m;
    ++count;
  }
  MBUF_S* Pop() {
    MBUF_S* m = head;
    if (m == nullptr) return nullptr;
    head = m->pstNextMBuf;
    if (head == nullptr) tail = nullptr;
    m->pstNextMBuf = nullptr;
    --count;
    return m;
  }
  void Take(PacketList& other) {
    if (other.head == nullptr) return;
    if (tail == nullptr) head = other.head; else tail->pstNextMBuf = other.head;
    tail = other.tail;
    count += other.count;
    other.head = other.tail = nullptr;
    other.count = 0;
  }
  void Free() {
    while (MBUF_S* m = Pop()) MBUF_Destroy(m);
  }
};

struct QueueRecord {
  PacketList intake;
  PacketList work;
  uint32_t budget = 0;
  QUE_HANDLER_FUNC handler = nullptr;
  uint32_t mode = 0;
  uint32_t next = 0;
  uint32_t prev = 0;
  uint32_t number = 0;
  bool registered = false;
  bool active = false;
};
constexpr uint32_t kQueues = 5;
QueueRecord g_astQue[kQueues];

thread_local int t_inputBatch = 0;
thread_local bool t_inputQueued = false;
thread_local bool t_inputPass = false;

void WakeSock() {
  ulSchedSockFlag.fetch_or(1);
  const uint32_t sock = ulWYXTID_SOCK.load();
  if (sock != 0) VOS_EventWrite(sock, WYX_EV_SOCK_PACKET);
}

}  // namespace

uint32_t Que_Init(void) {
  orv::stack::SplGuard lock;
  for (uint32_t i = 0; i < kQueues; ++i) {
    g_astQue[i].intake.Free();
    g_astQue[i].work.Free();
    g_astQue[i] = QueueRecord{};
    g_astQue[i].number = i;
  }
  return 0;
}

uint32_t Que_RegisterQue(uint32_t number, uint32_t budget, QUE_HANDLER_FUNC handler, uint32_t mode,
                         uint32_t maximum) {
  if (number < 1 || number >= kQueues) return 1;
  orv::stack::SplGuard lock;
  QueueRecord& q = g_astQue[number];
  q.budget = budget;
  q.handler = handler;
  q.mode = mode;
  if (maximum >= 1 && maximum <= 10000) {
    q.intake.Free();
    q.work.Free();
    q.intake.max = q.work.max = maximum;
  }
  q.registered = true;
  return 0;
}

uint32_t Que_ActiveQue(uint32_t number) {
  if (number < 1 || number >= kQueues) return 1;
  orv::stack::SplGuard lock;
  QueueRecord& q = g_astQue[number];
  if (!q.registered) return 1;
  if (q.active) return 0;
  // The chain from record 0 stays in ascending queue number.
  uint32_t prev = 0;
  while (g_astQue[prev].next != 0 && g_astQue[prev].next < number) prev = g_astQue[prev].next;
  q.next = g_astQue[prev].next;
  q.prev = prev;
  if (q.next != 0) g_astQue[q.next].prev = number;
  g_astQue[prev].next = number;
  q.active = true;
  return 0;
}

uint32_t Que_EnQueue(MBUF_S* packet) {
  if (packet == nullptr) return 0;
  orv::stack::SplGuard lock;
  const uint32_t n = PktInfo(packet)->ulQueue;
  if (n < 1 || n >= kQueues || !g_astQue[n].registered) {
    MBUF_Destroy(packet);
    return 0;
  }
  QueueRecord& q = g_astQue[n];
  if (q.intake.count < q.intake.max) {
    if (t_inputBatch > 0) {
      t_inputQueued = true;
    } else if (q.intake.count == 0) {
      WakeSock();
    }
    q.intake.Append(packet);
  } else {
    MBUF_Destroy(packet);
  }
  return 0;
}

bool Que_InInputPass(void) { return t_inputPass; }

void Que_DealPackets(uint32_t number) {
  if (!t_inputPass) ORV_ASSERT_ON_TASK(ulWYXTID_SOCK.load());
  if (number < 1 || number >= kQueues) return;
  orv::stack::SplGuard lock;
  QueueRecord& q = g_astQue[number];
  PacketList batch;
  if (q.work.count > q.budget) {
    for (uint32_t i = 0; i < q.budget; ++i) batch.Append(q.work.Pop());
  } else {
    batch.Take(q.work);
  }
  while (MBUF_S* m = batch.Pop()) {
    if (q.handler != nullptr) q.handler(m); else MBUF_Destroy(m);
  }
}

namespace {

// One pass over the active queues. SOCK and a thread ending its input batch
// may both run one: each takes its packets from the work list under the
// lock and hands them on before releasing it, so order is kept.
void RunPass() {
  uint32_t selected[kQueues];
  uint32_t nsel = 0;
  {
    orv::stack::SplGuard lock;
    for (uint32_t n = g_astQue[0].next; n != 0; n = g_astQue[n].next) {
      QueueRecord& q = g_astQue[n];
      if (q.work.count > q.budget) {
        selected[nsel++] = n;
      } else if (q.intake.count != 0) {
        q.work.Take(q.intake);
        selected[nsel++] = n;
      } else if (q.work.count != 0) {
        selected[nsel++] = n;
      }
    }
  }
  // The virtual sockets' task hears once per pass, with the whole batch in
  // the socket buffers, rather than once per packet.
  SO_BeginActivityBatch();
  for (uint32_t i = 0; i < nsel; ++i) Que_DealPackets(selected[i]);
  SO_EndActivityBatch();
  orv::stack::SplGuard lock;
  uint32_t left = 0;
  for (uint32_t i = 0; i < nsel; ++i) left += g_astQue[selected[i]].work.count;
  if (left != 0) WakeSock();
}

}  // namespace

void Que_Schedule(void) {
  ORV_ASSERT_ON_TASK(ulWYXTID_SOCK.load());
  RunPass();
}

void Que_API_BeginInputBatch(void) { ++t_inputBatch; }

void Que_API_EndInputBatch(void) {
  if (t_inputBatch != 1) {
    if (t_inputBatch > 1) --t_inputBatch;
    return;
  }
  // Still inside the batch while passing: what the input queues again (an
  // ICMP answer) is taken by a further pass here, a bounded number of times.
  constexpr int kPasses = 4;
  t_inputPass = true;
  for (int i = 0; i < kPasses && t_inputQueued; ++i) {
    t_inputQueued = false;
    RunPass();
  }
  t_inputPass = false;
  t_inputBatch = 0;
  if (t_inputQueued) {
    t_inputQueued = false;
    WakeSock();
  }
}

uint32_t Que_GetLength(uint32_t number) {
  if (number >= kQueues) return 0;
  orv::stack::SplGuard lock;
  return g_astQue[number].intake.count + g_astQue[number].work.count;
}

void Que_FlushAll(void) {
  orv::stack::SplGuard lock;
  for (QueueRecord& q : g_astQue) {
    q.intake.Free();
    q.work.Free();
  }
}
