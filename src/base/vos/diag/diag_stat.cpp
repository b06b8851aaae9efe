// The statistics timer's routine: a stall check of the socket adapter's
// thread and one line of traffic counters. Runs on the stack task (SOCK)
// only, so its kept values need no lock beyond their atomics.
#include <atomic>
#include <mutex>

#include "base/diagnose/log.h"
#include "base/diagnose/statistics.h"
#include "base/vos/diag/diag_task.h"
#include "base/vos/socket/vos_socket.h"
#include "base/vos/timer/vos_timer.h"

namespace {

std::mutex g_sourcesMu;  // guards g_sources
DIAGNOSE_TUNNEL_SOURCES_S g_sources{};

// Kept between two runs of the routine (SOCK only).
struct Kept {
  // The s fields hold the counter values of the last printed line, and the next line subtracts
  // them.
  uint32_t s3 = 0, s2 = 0, s5 = 0, s4 = 0;
  uint32_t state = 0, counter = 0;
  // Time of the last run that saw the counter move, state other than 1, or a clock that went back.
  uint32_t lastMoveSec = 0;
  // False until the first run has stored its values; without it the initial zeros could pass for a
  // real earlier sample.
  bool seen = false;
};
Kept g_kept;

// Copies the whole table under the lock, so one run works with one consistent set of pointers and
// calls them with g_sourcesMu released.
DIAGNOSE_TUNNEL_SOURCES_S Sources() {
  std::lock_guard lk(g_sourcesMu);
  return g_sources;
}

// A source that is not set answers R{}, so its counter prints as 0 and a missing login state reads
// as "offline".
template <class R>
R Ask(R (*fn)(void)) {
  return fn != nullptr ? fn() : R{};
}

uint32_t SecondsSinceStart() {
  uint32_t sec = 0, usec = 0;
  VOS_Tm_BootInSec(&sec, &usec);
  return sec;
}

// Differences of unsigned counters; below 0 they show as 0, not wrapped.
unsigned long Increase(uint32_t now, uint32_t base) { return now > base ? now - base : 0; }

const char* LoginText(uint32_t state) {
  switch (state) {
    case 0: return "offline";
    case 1: return "online";
    case 2: return "connecting";
    default: return "unknown";
  }
}

// Logs a stall when the run-thread counter has stood still in state 1 for more than
// DIAG_STAT_PERIOD_SEC. A run exactly that long after the last movement stays quiet; one second
// more logs. The error branch leaves lastMoveSec alone, so the message repeats on each run until
// something moves.
void RefreshLastSec(const DIAGNOSE_TUNNEL_SOURCES_S& src) {
  const uint32_t state = g_ulRunThreadState.load(std::memory_order_relaxed);
  const uint32_t counter = Ask(src.pfnRunThreadCounter);
  const uint32_t now = SecondsSinceStart();
  // State must be 1 in both this run and the previous one, so a thread that has just entered that
  // state gets a fresh time base.
  const bool still = g_kept.seen && state == 1 && g_kept.state == 1 && counter == g_kept.counter;
  // A restarted layer takes a new time base: never read that as a stall.
  if (!still || now < g_kept.lastMoveSec) {
    g_kept.lastMoveSec = now;
  } else if (now - g_kept.lastMoveSec > DIAG_STAT_PERIOD_SEC) {
    WriteLog(DIAG_MODULE_DEFAULT, DIAG_LEVEL_ERR, "Diagnose_RefreshLastSec", __LINE__,
             "Maybe ioctl dead in its thread, now is [%lu, %lu]", static_cast<unsigned long>(state),
             static_cast<unsigned long>(counter));
  }
  // Stored only after the comparison above, which needs the previous run's values.
  g_kept.state = state;
  g_kept.counter = counter;
  g_kept.seen = true;
}

}  // namespace

// Null clears every source. A run that has already taken its copy still calls the old functions,
// so they must stay callable until that run ends.
void Diagnose_SetTunnelSources(const DIAGNOSE_TUNNEL_SOURCES_S* sources) {
  std::lock_guard lk(g_sourcesMu);
  g_sources = sources != nullptr ? *sources : DIAGNOSE_TUNNEL_SOURCES_S{};
}

void Diagnose_ShowStatistic(uintptr_t) {
  const DIAGNOSE_TUNNEL_SOURCES_S src = Sources();
  RefreshLastSec(src);
  // Tested after the stall check, so switching statistics off silences only the traffic line. The
  // kept counters stay put meanwhile, and the next printed line counts from the last printed one.
  if (g_ulStatisticSwitch.load(std::memory_order_relaxed) == 0) return;

  KVY_STATISTIC_ITEM_S rec{};
  (void)KVY_API_GetStatisticResult(&rec);  // before the tunnel is ready: zeros
  DIAGNOSE_STATISTIC_INFO_EX_S ex{};
  Diagnose_CopyStatisticInfoEx(&ex);
  // The casts match %lu in the variadic call, where a bare uint32_t would have the wrong size on
  // platforms with a 64-bit long.
  const auto S = [&rec](int i) { return static_cast<unsigned long>(rec.aulItem[i]); };
  const auto X = [&ex](int i) { return static_cast<unsigned long>(ex.aulInfo[i]); };
  const auto U = [](uint32_t v) { return static_cast<unsigned long>(v); };
  // Asked again rather than taken from RefreshLastSec, so the printed counter can be newer than
  // the one compared there.
  const uint32_t counter = Ask(src.pfnRunThreadCounter);

  // Arguments match the format by position and the indexes are not in ascending order, so a new
  // field must go into both lists at the same place. With 500 kept and 720 now, an increase prints
  // 220; if the counter restarted at 10, it prints 0.
  TLOG(DIAG_LEVEL_NOTICE,
       "s(%lu, %lu),r(%lu, %lu)in %ds;vsock(%luB, %luB, %lu, %lu), sock(%lu, %lu, %lu, %lu), "
       "times(%lu, %lu, %lu, %lu), delay(%lu, %lu)ms, m(%lu, %lu)KB, p:%lu, s:%lu, "
       "t(%lu, %lu, %luB, %luB), u(%lu, %lu, %luB, %luB), c(%lu, %lu, %lu, %lu), "
       "e(%lu, %lu)/(%lu, %lu), k:%lu, d(%lu, %lu), de(%lu), s(%s, %lu, %lu), SSL(%lu), "
       "UDP(%lu), r_d(%lu), s_d(%lu), c_d(%lu), dur(%lu m), vs(%lu, %lu, %lu), sysFM(%lu KB), "
       "ls(%lu, %lu),bypass[%lu]:[%u][%d],connlist[%lu](sslcon[%lu]:[%lu][%lu][%lu])",
       Increase(rec.aulItem[3], g_kept.s3), Increase(rec.aulItem[5], g_kept.s5),
       Increase(rec.aulItem[2], g_kept.s2), Increase(rec.aulItem[4], g_kept.s4),
       static_cast<int>(DIAG_STAT_PERIOD_SEC), S(0), S(1), S(2), S(3), S(4), S(5), S(7), S(6),
       S(8), S(9), S(10), S(11), S(12), S(13), S(14), S(15), X(0), X(1), X(2), X(3), X(6), X(7),
       X(4), X(5), X(8), X(9), X(22), X(23),
       U(g_ulRealActiveNetworkTimes.load(std::memory_order_relaxed)),
       U(g_ulENomemTimes.load(std::memory_order_relaxed)), X(14), X(15), X(16), X(17), X(10),
       X(12), X(11), X(13), LoginText(Ask(src.pfnLoginState)), U(counter),
       U(g_ulRunThreadState.load(std::memory_order_relaxed)),
       Increase(ex.aulInfo[18], ex.aulInfo[20]), Increase(ex.aulInfo[19], ex.aulInfo[21]),
       U(Ask(src.pfnStackRecvDrops)), U(Ask(src.pfnStackSendDrops)),
       U(Ask(src.pfnStackCaptureDrops)), U(SecondsSinceStart() / 60), X(24), X(25), X(26),
       U(VOS_GetSysFreeMem()), U(g_ulLocalSocketRecv.load(std::memory_order_relaxed)),
       U(g_ulLocalSocketSend.load(std::memory_order_relaxed)), U(Ask(src.pfnBypassEnabled)),
       static_cast<unsigned>(g_uliPhoneENomemOccurTime.load(std::memory_order_relaxed)),
       static_cast<int>(Ask(src.pfnReconnectFlag)), X(27), U(Ask(src.pfnSslConnected)), X(28),
       X(29), X(30));

  // Moved forward only after printing; done earlier, all four increases would print as 0.
  g_kept.s3 = rec.aulItem[3];
  g_kept.s2 = rec.aulItem[2];
  g_kept.s5 = rec.aulItem[5];
  g_kept.s4 = rec.aulItem[4];
}
