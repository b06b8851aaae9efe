// Clock functions of the layer: wall time, elapsed time since the layer's
// time base, local date and time.
#include <sys/time.h>

#include <atomic>
#include <ctime>

#include "base/vos/kernel/vos_kernel_priv.h"
#include "base/vos/timer/vos_timer.h"

namespace {

// Gives gettimeofday the one-argument shape of VOS_WALL_CLOCK_FUNC, so that g_clock can hold it.
void SystemClock(struct timeval* now) { gettimeofday(now, nullptr); }

// Never null: it starts as SystemClock and VOS_Tm_SetClock puts SystemClock in place of a null
// argument, so the readers below call it without a test.
std::atomic<VOS_WALL_CLOCK_FUNC> g_clock{SystemClock};
// Time base taken at layer start, in microseconds of the wall clock.
std::atomic<int64_t> g_baseMicros{0};

// The seconds are widened before the multiplication, because a present-day count times 1,000,000
// needs more than 32 bits.
int64_t NowMicros() {
  struct timeval tv {};
  g_clock.load(std::memory_order_relaxed)(&tv);
  return static_cast<int64_t>(tv.tv_sec) * 1000000 + tv.tv_usec;
}

uint64_t ElapsedMs() {
  const int64_t diff = NowMicros() - g_baseMicros.load(std::memory_order_relaxed);
  // The wall clock can be set back behind the time base. The difference is then negative and the
  // answer is 0, not a huge unsigned number. A difference of 2,500,999 microseconds gives 2,500
  // ms.
  return diff > 0 ? static_cast<uint64_t>(diff) / 1000 : 0;
}

}  // namespace

namespace orv::vos::timer {
// Called with the pool set-up (VOS_TimerInit).
void TakeTimeBase() { g_baseMicros.store(NowMicros(), std::memory_order_relaxed); }
}  // namespace orv::vos::timer

void VOS_Tm_SetClock(VOS_WALL_CLOCK_FUNC clock) {
  g_clock.store(clock != nullptr ? clock : SystemClock, std::memory_order_relaxed);
}

int VOS_Tm_GetSystemTime(uint32_t* seconds, uint32_t* microseconds) {
  if (seconds == nullptr || microseconds == nullptr) return 1;
  struct timeval tv {};
  g_clock.load(std::memory_order_relaxed)(&tv);
  *seconds = static_cast<uint32_t>(tv.tv_sec);
  *microseconds = static_cast<uint32_t>(tv.tv_usec);
  return 0;
}

int VOS_Tm_Now(uint32_t* high, uint32_t* low) {
  if (high == nullptr || low == nullptr) return -1;
  orv::vos::GlobalGuard lock;
  // One reading feeds both words, so they belong together: 4,294,967,301 ms gives high 1 and low
  // 5.
  const uint64_t ms = ElapsedMs();
  *high = static_cast<uint32_t>(ms >> 32);
  *low = static_cast<uint32_t>(ms & 0xFFFFFFFFu);
  return 0;
}

int VOS_Tm_BootInSec(uint32_t* seconds, uint32_t* microseconds) {
  // Both outputs are cleared before the null test, so a caller that passes only one pointer gets 0
  // there along with the return of 1. Otherwise 12,345 ms gives 12 s and 345,000 microseconds.
  if (seconds != nullptr) *seconds = 0;
  if (microseconds != nullptr) *microseconds = 0;
  if (seconds == nullptr || microseconds == nullptr) return 1;
  const uint64_t ms = ElapsedMs();
  *seconds = static_cast<uint32_t>(ms / 1000);
  *microseconds = static_cast<uint32_t>((ms % 1000) * 1000);
  return 0;
}

uint32_t VOS_TmGet(VOS_DATE_S* date, VOS_TIME_S* time, uint32_t* milliseconds) {
  if (date == nullptr || time == nullptr || milliseconds == nullptr) return 1;
  struct timeval tv {};
  g_clock.load(std::memory_order_relaxed)(&tv);
  const time_t secs = tv.tv_sec;
  struct tm local {};
  // The outputs are written only after the conversion worked, so a return of 1 leaves them as they
  // were.
  if (localtime_r(&secs, &local) == nullptr) return 1;
  // struct tm counts years from 1900 and months from 0: 124 and 0 become 2024 and 1.
  date->usYear = static_cast<uint16_t>(local.tm_year + 1900);
  date->ucMonth = static_cast<uint8_t>(local.tm_mon + 1);
  date->ucDate = static_cast<uint8_t>(local.tm_mday);
  time->ucHour = static_cast<uint8_t>(local.tm_hour);
  time->ucMinute = static_cast<uint8_t>(local.tm_min);
  time->ucSecond = static_cast<uint8_t>(local.tm_sec);
  *milliseconds = static_cast<uint32_t>(tv.tv_usec / 1000);
  return 0;
}

int VOS_SYS_GetCurrentTime(uint32_t* date, uint32_t* time, uint32_t* milliseconds) {
  if (date == nullptr || time == nullptr || milliseconds == nullptr) return 1;
  VOS_DATE_S d{};
  VOS_TIME_S t{};
  uint32_t ms = 0;
  // Works on locals, so a failed conversion (-1, against 1 for a null output) changes no output. 5
  // March 2024 is packed as 0x07E80305.
  if (VOS_TmGet(&d, &t, &ms) != 0) return -1;
  *date = static_cast<uint32_t>(d.usYear) << 16 | static_cast<uint32_t>(d.ucMonth) << 8 | d.ucDate;
  *time = static_cast<uint32_t>(t.ucHour) << 16 | static_cast<uint32_t>(t.ucMinute) << 8 | t.ucSecond;
  *milliseconds = ms;
  return 0;
}
