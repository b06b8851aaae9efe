// Error numbers of the OS abstraction layer and the process-wide last error.
//
// Layer calls return 0x2000MMEE (MM module, EE error) and record every
// failure here before returning it. The last error is one process-wide
// record, not per thread; its words are atomics so racing recorders stay
// well-defined (a reader may see words of two different failures).
#pragma once

#include <atomic>
#include <cstdint>

// Module numbers (bits 8 to 13 of an error number).
inline constexpr uint32_t VOS_MID_TASK = 0x00;
inline constexpr uint32_t VOS_MID_EVENT = 0x01;
inline constexpr uint32_t VOS_MID_SM = 0x02;
inline constexpr uint32_t VOS_MID_TIMER = 0x06;
inline constexpr uint32_t VOS_MID_ERRNO = 0x0C;
inline constexpr uint32_t VOS_MID_QUEUE = 0x15;
inline constexpr uint32_t VOS_MID_FILE = 0x1A;
inline constexpr uint32_t VOS_MID_IPC = 0x1D;

inline constexpr uint32_t VOS_ERRNO_BASE = 0x20000000;
constexpr uint32_t VOS_MakeErrNo(uint32_t module, uint32_t err) {
  return VOS_ERRNO_BASE | (module << 8) | err;
}

// Stored in errno (and returned) when the number given is itself invalid.
inline constexpr uint32_t VOS_ERRNO_INVALID = 0x20000C00;

// Tasks.
inline constexpr uint32_t VOS_ERRNO_TASK_BADID = 0x20000000;
inline constexpr uint32_t VOS_ERRNO_TASK_CREATE = 0x20000001;
inline constexpr uint32_t VOS_ERRNO_TASK_TABLE = 0x20000002;
inline constexpr uint32_t VOS_ERRNO_TASK_THREAD = 0x20000003;
inline constexpr uint32_t VOS_ERRNO_TASK_EVENT = 0x20000004;
inline constexpr uint32_t VOS_ERRNO_TASK_NOTTASK = 0x20000005;
inline constexpr uint32_t VOS_ERRNO_TASK_COUNT = 0x20000006;
inline constexpr uint32_t VOS_ERRNO_TASK_NULLARG = 0x20000011;
// Events.
inline constexpr uint32_t VOS_ERRNO_EV_NOTTASK = 0x20000101;
inline constexpr uint32_t VOS_ERRNO_EV_WAIT = 0x20000104;
inline constexpr uint32_t VOS_ERRNO_EV_ABSENT = 0x20000105;
inline constexpr uint32_t VOS_ERRNO_EV_WRITE = 0x20000106;
// Semaphores.
inline constexpr uint32_t VOS_ERRNO_SM_CREATE = 0x20000200;
inline constexpr uint32_t VOS_ERRNO_SM_BADID = 0x20000201;
inline constexpr uint32_t VOS_ERRNO_SM_TIMEOUT = 0x20000203;
inline constexpr uint32_t VOS_ERRNO_SM_PFAIL = 0x20000204;
inline constexpr uint32_t VOS_ERRNO_SM_VFAIL = 0x20000205;
inline constexpr uint32_t VOS_ERRNO_SM_DELETE = 0x20000206;

// The last error: number, source line, name of the function that set it.
extern std::atomic<uint32_t> g_lVosErrno;
extern std::atomic<uint32_t> g_ulVosErrnoLine;
extern std::atomic<const char*> g_pcFileName;

// Records the failure as the last error and sets the calling thread's errno
// to it. A number below 0x20000000 or with module field 0 puts 0x20000C00 in
// errno and returns it; otherwise returns 0.
uint32_t VOS_SetErrorNo_X(uint32_t errNo, const char* function, uint32_t line);

// Reads of the last error.
uint32_t VOS_GetErrorNo();
uint32_t VOS_GetErrorLine();
const char* VOS_GetErrorFunction();

// Records `err` at the call site.
#define VOS_SetErrorNo(err) VOS_SetErrorNo_X((err), __func__, __LINE__)

// A layer call's failure path: records `err` at the given place and returns it.
inline uint32_t VOS_RecordFailure(uint32_t err, const char* function, uint32_t line) {
  VOS_SetErrorNo_X(err, function, line);
  return err;
}
// Records `err` at the call site and yields it, for `return VOS_FAIL(...)`.
#define VOS_FAIL(err) VOS_RecordFailure((err), __func__, __LINE__)
