// Owner-aware locks: the global lock, the task-management lock and the
// per-object locks. A nested take by the holder returns 0 and its release
// does nothing; only the outermost pair locks and unlocks.
#include <new>

#include "base/vos/kernel/vos_kernel.h"
#include "base/vos/kernel/vos_kernel_priv.h"
#include "base/vos/mbuf/sim_malloc.h"

std::mutex g_stSplMutex;
std::atomic<pthread_t> g_threadid{0};

namespace {

std::mutex g_stVosPthreadSection;
std::atomic<pthread_t> g_taskManageOwner{0};
std::atomic<bool> g_splInited{false};

int TakeOwned(std::mutex& m, std::atomic<pthread_t>& owner) {
  const pthread_t self = pthread_self();
  // Only this thread ever stores `self`, so a relaxed read is exact here.
  if (owner.load(std::memory_order_relaxed) == self) return 0;
  m.lock();
  owner.store(self, std::memory_order_relaxed);
  return 1;
}

void ReleaseOwned(std::mutex& m, std::atomic<pthread_t>& owner, int value) {
  if (value != 1) return;
  // A release by a thread that does not hold the lock would be undefined.
  if (owner.load(std::memory_order_relaxed) != pthread_self()) return;
  owner.store(0, std::memory_order_relaxed);
  m.unlock();
}

}  // namespace

struct VOS_SPL_EX_S {
  std::mutex mutex;
  std::atomic<pthread_t> owner{0};
};

int VOS_SplIMP(void) { return TakeOwned(g_stSplMutex, g_threadid); }
void VOS_Splx(int value) { ReleaseOwned(g_stSplMutex, g_threadid, value); }

uint32_t VOS_SplImp_X(int* value) {
  if (value == nullptr) return 1;  // the caller could never release it
  *value = VOS_SplIMP();
  return 0;
}

uint32_t VOS_SplX_X(int value) {
  VOS_Splx(value);
  return 0;
}

int VOS_SplIsHeld(void) {
  return g_threadid.load(std::memory_order_relaxed) == pthread_self() ? 1 : 0;
}

int VOS_SplIMP4TaskManage(void) { return TakeOwned(g_stVosPthreadSection, g_taskManageOwner); }
void VOS_Splx4TaskManage(int value) {
  ReleaseOwned(g_stVosPthreadSection, g_taskManageOwner, value);
}

uint32_t VOS_SplInit(void) {
  g_splInited.store(true, std::memory_order_relaxed);
  return 0;
}

void VOS_SplDestroy(void) { g_splInited.store(false, std::memory_order_relaxed); }

uint32_t VOS_SplInitEx(VOS_SPL_EX_S** lock) {
  if (lock == nullptr) return 1;
  static_assert(alignof(VOS_SPL_EX_S) <= 16, "allocator blocks are 16-byte aligned");
  void* mem = SIM_Malloc(sizeof(VOS_SPL_EX_S));
  if (mem == nullptr) {
    *lock = nullptr;
    return 1;
  }
  *lock = new (mem) VOS_SPL_EX_S();
  return 0;
}

int VOS_SplIMPEx(VOS_SPL_EX_S* lock) {
  if (lock == nullptr) return 0;
  return TakeOwned(lock->mutex, lock->owner);
}

void VOS_SplxEx(VOS_SPL_EX_S* lock, int value) {
  if (lock == nullptr) return;
  ReleaseOwned(lock->mutex, lock->owner, value);
}

void VOS_SplDestroyEx(VOS_SPL_EX_S* lock) {
  if (lock == nullptr) return;
  lock->~VOS_SPL_EX_S();
  SIM_Free(lock);
}

namespace orv::vos {

GlobalGuard::GlobalGuard() : value_(VOS_SplIMP()) {}
GlobalGuard::~GlobalGuard() { VOS_Splx(value_); }

GlobalLockSuspend::GlobalLockSuspend() {
  if (g_threadid.load(std::memory_order_relaxed) == pthread_self()) {
    held_ = true;
    g_threadid.store(0, std::memory_order_relaxed);
    g_stSplMutex.unlock();
  }
}

GlobalLockSuspend::~GlobalLockSuspend() {
  if (held_) {
    g_stSplMutex.lock();
    g_threadid.store(pthread_self(), std::memory_order_relaxed);
  }
}

}  // namespace orv::vos
