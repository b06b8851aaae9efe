// The layer's kernel against plain standard-library equivalents: event and
// queue round trips between two tasks, global-lock contention and the
// current-task lookup.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "base/vos/kernel/vos_kernel.h"
#include "base/vos/queue/vos_queue.h"

namespace {

// Each pair of benchmarks runs the same exchange twice, once on the layer's tasks, events, queues
// and lock, and once on std::thread with mutexes and condition variables. In the event case the
// benchmark thread posts kGo, the ping side trades kPing and kPong with the pong side for a whole
// batch, then signals a Done. In the queue case the benchmark thread is itself one end and the
// other end echoes. Ids, queues and flags live on the benchmark function's stack, so after its
// loop it stops its workers and waits for them to end before returning.
constexpr int kBatch = 1000;  // round trips per benchmark iteration (event case)

// Completion signal from a worker to the benchmark thread.
class Done {
 public:
  // The flag stays set until Wait clears it, so a signal that arrives before the wait is kept. It
  // is a flag and not a count: two signals before one Wait merge into one.
  void Signal() {
    std::lock_guard<std::mutex> lk(m_);
    done_ = true;
    cv_.notify_one();
  }
  void Wait() {
    std::unique_lock<std::mutex> lk(m_);
    cv_.wait(lk, [&] { return done_; });
    done_ = false;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool done_ = false;
};

// ---- event round trip: ping task <-> pong task -------------------------

constexpr uint32_t kGo = 0x1, kPing = 0x2, kPong = 0x4, kQuit = 0x8;

// Each task finds the other's id here. Pong may run before ping's id is filled in, but it reads
// that id only after a kPing, and ping sends none until the kGo that follows both creations.
struct EventPair {
  uint32_t ping = 0, pong = 0;
  Done done;
};

void PongEntry(uintptr_t ctx, uintptr_t, uintptr_t, uintptr_t) {
  auto* p = reinterpret_cast<EventPair*>(ctx);
  for (;;) {
    uint32_t got = 0;
    VOS_EventRead(kPing | kQuit, VOS_EV_WAIT | VOS_EV_ANY, 0, &got);
    // Quit is tested first, so a wake-up that carries both bits ends the task without a pong.
    if ((got & kQuit) != 0) break;
    VOS_EventWrite(p->ping, kPong);
  }
  p->done.Signal();
}

void PingEntry(uintptr_t ctx, uintptr_t, uintptr_t, uintptr_t) {
  auto* p = reinterpret_cast<EventPair*>(ctx);
  for (;;) {
    uint32_t got = 0;
    VOS_EventRead(kGo | kQuit, VOS_EV_WAIT | VOS_EV_ANY, 0, &got);
    if ((got & kQuit) != 0) break;
    // One kGo and one completion signal cover 1000 round trips, so the hand-over with the
    // benchmark thread adds little to the measured time.
    for (int i = 0; i < kBatch; ++i) {
      VOS_EventWrite(p->pong, kPing);
      VOS_EventRead(kPong, VOS_EV_WAIT, 0, &got);
    }
    p->done.Signal();
  }
  p->done.Signal();
}

void BM_OursEventRoundTrip(benchmark::State& state) {
  EventPair p;
  const uintptr_t args[4] = {reinterpret_cast<uintptr_t>(&p), 0, 0, 0};
  if (VOS_CreateTask("BPON", &p.pong, PongEntry, 10, 0, args, nullptr) != 0 ||
      VOS_CreateTask("BPIN", &p.ping, PingEntry, 10, 0, args, nullptr) != 0) {
    state.SkipWithError("task creation failed");
    return;
  }
  for (auto _ : state) {
    VOS_EventWrite(p.ping, kGo);
    p.done.Wait();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  // The tasks are stopped one at a time because both signal the same Done. If both quits were sent
  // together, the two signals could merge and the second Wait would never return.
  VOS_EventWrite(p.ping, kQuit);
  p.done.Wait();
  VOS_EventWrite(p.pong, kQuit);
  p.done.Wait();
  VOS_T_WaitDeleted(p.ping, 0);
  VOS_T_WaitDeleted(p.pong, 0);
}

// A word of event bits behind a mutex and a condition variable.
class Mailbox {
 public:
  void Post(uint32_t bits) {
    std::lock_guard<std::mutex> lk(m_);
    bits_ |= bits;
    cv_.notify_one();
  }
  // Returns and clears only the wanted bits that are set, leaving the others for a later call:
  // with bits_ at 0x5 and wanted 0x4 it returns 0x4 and leaves 0x1.
  uint32_t Take(uint32_t wanted) {
    std::unique_lock<std::mutex> lk(m_);
    cv_.wait(lk, [&] { return (bits_ & wanted) != 0; });
    const uint32_t got = bits_ & wanted;
    bits_ &= ~wanted;
    return got;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  uint32_t bits_ = 0;
};

void BM_RefEventRoundTrip(benchmark::State& state) {
  Mailbox pingBox, pongBox;
  Done done;
  std::thread pong([&] {
    while ((pongBox.Take(kPing | kQuit) & kQuit) == 0) pingBox.Post(kPong);
  });
  std::thread ping([&] {
    while ((pingBox.Take(kGo | kQuit) & kQuit) == 0) {
      for (int i = 0; i < kBatch; ++i) {
        pongBox.Post(kPing);
        pingBox.Take(kPong);
      }
      done.Signal();
    }
  });
  for (auto _ : state) {
    pingBox.Post(kGo);
    done.Wait();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  pingBox.Post(kQuit);
  pongBox.Post(kQuit);
  ping.join();
  pong.join();
}

// ---- queue round trip: benchmark thread <-> echo task -------------------

struct QueuePair {
  uint32_t in = 0, out = 0;
};

void EchoEntry(uintptr_t ctx, uintptr_t, uintptr_t, uintptr_t) {
  auto* p = reinterpret_cast<QueuePair*>(ctx);
  for (;;) {
    uintptr_t m[4] = {};
    // A zero first word is the stop message, so payload messages must carry a non-zero one. A
    // failed read ends the task as well.
    if (VOS_Que_Read(p->in, m, VOS_QUE_WAIT, 0) != 0 || m[0] == 0) break;
    VOS_Que_Write(p->out, m, VOS_QUE_NOWAIT_FLAG, 0);
  }
}

void BM_OursQueueRoundTrip(benchmark::State& state) {
  QueuePair p;
  uint32_t echo = 0;
  const uintptr_t args[4] = {reinterpret_cast<uintptr_t>(&p), 0, 0, 0};
  if (VOS_Que_Create("BQIN", 16, 10, &p.in) != 0 || VOS_Que_Create("BQOU", 16, 10, &p.out) != 0 ||
      VOS_CreateTask("BECH", &echo, EchoEntry, 10, 0, args, nullptr) != 0) {
    state.SkipWithError("setup failed");
    return;
  }
  // The reply is read back into the same array. The echo returns the words unchanged, so the first
  // stays 1 and the task keeps running.
  uintptr_t m[4] = {1, 2, 3, 4};
  for (auto _ : state) {
    VOS_Que_Write(p.in, m, VOS_QUE_NOWAIT_FLAG, 0);
    VOS_Que_Read(p.out, m, VOS_QUE_WAIT, 0);
  }
  const uintptr_t quit[4] = {0, 0, 0, 0};
  VOS_Que_Write(p.in, quit, VOS_QUE_NOWAIT_FLAG, 0);
  // The echo task reads p.in and writes p.out, so the queues are deleted and p goes out of scope
  // only after it has gone.
  VOS_T_WaitDeleted(echo, 0);
  VOS_Que_Delete(p.in);
  VOS_Que_Delete(p.out);
}

struct Msg {
  uintptr_t w[4];
};

class StdQueue {
 public:
  void Push(const Msg& m) {
    std::lock_guard<std::mutex> lk(mu_);
    q_.push_back(m);
    cv_.notify_one();
  }
  Msg Pop() {
    std::unique_lock<std::mutex> lk(mu_);
    cv_.wait(lk, [&] { return !q_.empty(); });
    // The message is copied out first, because pop_front ends the life of the element that front()
    // refers to.
    Msg m = q_.front();
    q_.pop_front();
    return m;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Msg> q_;
};

void BM_RefQueueRoundTrip(benchmark::State& state) {
  StdQueue in, out;
  std::thread echo([&] {
    for (;;) {
      const Msg m = in.Pop();
      if (m.w[0] == 0) break;
      out.Push(m);
    }
  });
  Msg m{{1, 2, 3, 4}};
  for (auto _ : state) {
    in.Push(m);
    m = out.Pop();
  }
  in.Push(Msg{{0, 0, 0, 0}});
  // The join must come before the return: the thread uses both queues by reference, and destroying
  // a joinable std::thread terminates the program.
  echo.join();
}

// ---- global lock contention ----------------------------------------------

uint64_t g_guarded = 0;
// Guards g_guarded in the reference case only. The layer's case guards the same counter with its
// own lock, which works because the two benchmarks run one after the other.
std::mutex g_refMutex;

void BM_OursGlobalLock(benchmark::State& state) {
  for (auto _ : state) {
    // The value returned here has to be handed back to VOS_Splx, so each pass keeps its own in a
    // local.
    const int v = VOS_SplIMP();
    ++g_guarded;
    VOS_Splx(v);
  }
}

void BM_RefGlobalLock(benchmark::State& state) {
  for (auto _ : state) {
    std::lock_guard<std::mutex> lk(g_refMutex);
    ++g_guarded;
  }
}

// ---- current task id --------------------------------------------------------

thread_local uint32_t t_refTaskId = 7;

void BM_OursCurrentTaskId(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(VOS_GetCurrentTaskID());
}

void BM_RefCurrentTaskId(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(t_refTaskId);
    // Makes the compiler treat memory as changed, so the thread-local is loaded again on every
    // pass instead of once before the loop.
    benchmark::ClobberMemory();
  }
}

}  // namespace

// The benchmark thread mostly sleeps here, so CPU time is taken for the whole process, workers
// included, and rates are based on wall-clock time.
BENCHMARK(BM_OursEventRoundTrip)->Name("ours/event_roundtrip")->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_RefEventRoundTrip)->Name("ref/event_roundtrip")->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_OursQueueRoundTrip)->Name("ours/queue_roundtrip")->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_RefQueueRoundTrip)->Name("ref/queue_roundtrip")->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_OursGlobalLock)->Name("ours/global_lock")->Threads(2)->Threads(4)->UseRealTime();
BENCHMARK(BM_RefGlobalLock)->Name("ref/global_lock")->Threads(2)->Threads(4)->UseRealTime();
BENCHMARK(BM_OursCurrentTaskId)->Name("ours/current_task_id");
BENCHMARK(BM_RefCurrentTaskId)->Name("ref/current_task_id");
BENCHMARK_MAIN();
