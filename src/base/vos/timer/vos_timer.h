// Timers of the OS abstraction layer and the layer's clock functions.
//
// A timer belongs to an owner task and one of its queues. Its expiries are
// produced on the clock task VCLK (one run loop for every timer of the
// process); each expiry is written to the owner's queue as the message
// {0, timer id, routine, argument} and announced with event 0x8000. The
// owner then hands every such message to VOS_Timer_RunExpiry, which calls
// the routine on the owner's thread -- never on the clock thread.
//
// Deletion. A deleted timer never runs its routine again: VOS_Timer_RunExpiry
// drops expiries of a deleted timer that were still queued, and the timer's
// record (and so its id) is not handed out again until every expiry it
// queued has been taken, so a stale message can never reach a new timer
// that reuses the id.
//
// Ids are group x 1024 + index: group 0 is static, further groups of 1024
// records are allocated when the pool runs dry (ids stay below 0x100000).
#pragma once

#include <sys/time.h>

#include <cstdint>

inline constexpr uint32_t VOS_EV_TIMER = 0x8000;  // expiry messages wait in the queue

// Error numbers (module 0x06).
inline constexpr uint32_t VOS_ERRNO_TIMER_NORES = 0x20000601;
inline constexpr uint32_t VOS_ERRNO_TIMER_ARG = 0x20000603;
inline constexpr uint32_t VOS_ERRNO_TIMER_BADID = 0x20000607;
inline constexpr uint32_t VOS_ERRNO_TIMER_FREE = 0x2000060C;

// Flags: bit 0 periodic; bit 2 accepted and kept without effect (a timer
// with only bit 2 fires once).
inline constexpr uint32_t VOS_TIMER_LOOP = 0x1;
inline constexpr uint32_t VOS_TIMER_FLAG_KEPT = 0x4;
inline constexpr uint32_t VOS_TIMER_MAX_PERIOD_MS = 86400000;
inline constexpr uint32_t VOS_TIMER_GROUP_SIZE = 1024;
inline constexpr uint32_t VOS_TIMER_ID_LIMIT = 0x100000;

inline constexpr uint8_t VOS_TIMER_STATE_FREE = 0x5A;
inline constexpr uint8_t VOS_TIMER_STATE_ACTIVE = 0xA5;

using VOS_TIMER_FUNC = void (*)(uintptr_t argument);

// Owner 0 is the calling task. Returns 0 once the platform timer runs on
// the clock thread (created there; a caller on another thread waits, and a
// caller holding the global lock gives it up meanwhile, because the clock
// thread's expiries take it).
uint32_t VOS_Timer_Create(uint32_t ownerTask, uint32_t queueId, uint32_t periodMs,
                          VOS_TIMER_FUNC routine, uintptr_t argument, uint32_t* id,
                          uint32_t flags);
// Stops and frees the timer. Safe while the timer fires and from a caller
// that holds the global lock.
uint32_t VOS_Timer_Delete(uint32_t id);

// For the owner task: `msg` is a message taken from its timer queue. Calls
// the routine and returns 0, or returns 1 without calling anything when the
// message is not a timer expiry or its timer was deleted.
uint32_t VOS_Timer_RunExpiry(const uintptr_t msg[4]);

// State of the record of `id` (0x5A or 0xA5), 0 outside the pool.
uint8_t VOS_Timer_GetState(uint32_t id);
// Expiries queued for the timer so far; 0 outside the pool.
uint32_t VOS_Timer_GetExpiryCount(uint32_t id);
// Records in state 0xA5 (resource accounting in tests and at shutdown).
uint32_t VOS_Timer_ActiveCount(void);

// ---- Layer start and stop ----------------------------------------------------

// Pool set-up and the time base of VOS_Tm_Now (called by VOS_Main). Every
// record becomes free; timers still running on a live clock task are not
// stopped by this.
uint32_t VOS_TimerInit(void);
// Entry routine of the clock task VCLK: runs the timer manager's run loop on
// the task's thread until VOS_TimerRelease.
void VOS_ClockTask(uintptr_t, uintptr_t, uintptr_t, uintptr_t);
// Stops the clock run loop (every platform timer with it), waits up to
// timeoutMs (0 = no limit) for the clock task to end and forgets the timer
// manager, so that a later start creates a new one. 0, or 1 when the clock
// task did not end in time.
uint32_t VOS_TimerRelease(uint32_t timeoutMs);

// ---- Clock ---------------------------------------------------------------------

// Wall clock of the layer; null restores gettimeofday. For tests.
using VOS_WALL_CLOCK_FUNC = void (*)(struct timeval* now);
void VOS_Tm_SetClock(VOS_WALL_CLOCK_FUNC clock);

struct VOS_DATE_S {
  uint16_t usYear;
  uint8_t ucMonth;  // 1..12
  uint8_t ucDate;
};
struct VOS_TIME_S {
  uint8_t ucHour;
  uint8_t ucMinute;
  uint8_t ucSecond;
};

int VOS_Tm_GetSystemTime(uint32_t* seconds, uint32_t* microseconds);
// Milliseconds since the time base, split in two words; -1 for a null output.
int VOS_Tm_Now(uint32_t* high, uint32_t* low);
int VOS_Tm_BootInSec(uint32_t* seconds, uint32_t* microseconds);
// date: year << 16 | month << 8 | day; time: hour << 16 | minute << 8 | second.
int VOS_SYS_GetCurrentTime(uint32_t* date, uint32_t* time, uint32_t* milliseconds);
uint32_t VOS_TmGet(VOS_DATE_S* date, VOS_TIME_S* time, uint32_t* milliseconds);
