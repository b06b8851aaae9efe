/*
 * Keeps the last error in three relaxed atomics, stored one by one even for an invalid number; the
 * function name is kept as a pointer.
 */
#include "base/vos/kernel/vos_error.h"

#include <cerrno>

std::atomic<uint32_t> g_lVosErrno{0};
std::atomic<uint32_t> g_ulVosErrnoLine{0};
std::atomic<const char*> g_pcFileName{nullptr};

uint32_t VOS_SetErrorNo_X(uint32_t errNo, const char* function, uint32_t line) {
  g_lVosErrno.store(errNo, std::memory_order_relaxed);
  g_ulVosErrnoLine.store(line, std::memory_order_relaxed);
  g_pcFileName.store(function, std::memory_order_relaxed);
  // 0x20000203 gives module 2 and passes; 0x20000001 gives 0, so errno gets VOS_ERRNO_INVALID
  // while the record keeps 0x20000001.
  const uint32_t module = (errNo >> 8) & 0x3F;
  if (errNo < VOS_ERRNO_BASE || module == 0) {
    errno = static_cast<int>(VOS_ERRNO_INVALID);
    return VOS_ERRNO_INVALID;
  }
  errno = static_cast<int>(errNo);
  return 0;
}

uint32_t VOS_GetErrorNo() { return g_lVosErrno.load(std::memory_order_relaxed); }
uint32_t VOS_GetErrorLine() { return g_ulVosErrnoLine.load(std::memory_order_relaxed); }
const char* VOS_GetErrorFunction() { return g_pcFileName.load(std::memory_order_relaxed); }
