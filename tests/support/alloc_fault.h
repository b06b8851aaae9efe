// Allocation failures on demand, as SQLite's tests count down to a failing
// malloc: the n-th `operator new` of the calling thread after FailNthNew(n)
// throws std::bad_alloc, once. Other threads and plain malloc are never
// touched, and with nothing armed every allocation goes through as usual.
//
// HoldAllocator() stands for the allocator's lock held by a thread that
// crashed inside it: from then on every `operator new` of every thread waits
// for good (for a child process about to crash).
//
// This header replaces the global (unaligned) `operator new` and `operator
// delete`: include it in exactly one source file of a program (a test file or
// a fuzz target). They sit on malloc and free, which the sanitizers watch
// too (the library's nothrow `new` cannot be the base: it may call the
// throwing one).
#pragma once

#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace orv::test {

namespace alloc_fault {
// Allocations left until the failing one (0: none armed), and whether the
// armed one has failed.
inline thread_local long t_left = 0;
inline thread_local bool t_failed = false;
inline std::atomic<bool> held{false};
}  // namespace alloc_fault

// Arms the failure of the n-th allocation of this thread from now (n >= 1);
// 0 disarms.
inline void FailNthNew(long n) {
  alloc_fault::t_left = n > 0 ? n : 0;
  alloc_fault::t_failed = false;
}

// True once the armed allocation has failed; disarms what is left.
inline bool NewFailed() {
  alloc_fault::t_left = 0;
  return alloc_fault::t_failed;
}

inline void HoldAllocator() { alloc_fault::held.store(true); }

}  // namespace orv::test

namespace orv::test::alloc_fault {
// The allocation itself; null when this thread's armed failure is due or
// there is no memory.
inline void* Allocate(std::size_t size) {
  while (held.load(std::memory_order_relaxed)) ::pause();
  if (t_left > 0 && --t_left == 0) {
    t_failed = true;
    return nullptr;
  }
  return std::malloc(size != 0 ? size : 1);
}
}  // namespace orv::test::alloc_fault

void* operator new(std::size_t size) {
  if (void* p = orv::test::alloc_fault::Allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  if (void* p = orv::test::alloc_fault::Allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return orv::test::alloc_fault::Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return orv::test::alloc_fault::Allocate(size);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
