// Traffic counters and the statistics snapshot. Counters are bumped without
// locks by the tasks that own the traffic, hence relaxed atomics.
#include "base/diagnose/statistics.h"

#include <array>

#include "base/diagnose/log.h"
#include "base/diagnose/internal.h"

// Keeps two fixed arrays of 32-bit counters behind index-checked get, set and add calls. The event
// functions consult StatisticsOn() before they pick a slot and pass it to Bump, while the plain
// accessors work whether statistics are on or off. KVY_API_GetStatisticResult first derives the
// free-memory slot from the used one, then copies the item array out. Slots are loaded one at a
// time, so a copy taken while traffic runs can mix values from slightly different moments.
std::atomic<uint32_t> g_ulStatisticSwitch{0};

namespace {

std::array<std::atomic<uint32_t>, DIAG_STAT_ITEM_COUNT> g_stStatisticItem{};
std::array<std::atomic<uint32_t>, DIAG_STAT_INFO_EX_COUNT> g_stStatisticInfoEx{};

// Does no range check: callers pass a DIAG_STAT_ constant or an index they have already checked.
void Bump(uint32_t index, uint32_t delta) {
  g_stStatisticItem[index].fetch_add(delta, std::memory_order_relaxed);
}

}  // namespace

uint32_t Diagnose_GetStatisticItem(uint32_t index) {
  return index < DIAG_STAT_ITEM_COUNT ? g_stStatisticItem[index].load(std::memory_order_relaxed) : 0;
}

void Diagnose_SetStatisticItem(uint32_t index, uint32_t value) {
  if (index < DIAG_STAT_ITEM_COUNT) g_stStatisticItem[index].store(value, std::memory_order_relaxed);
}

void Diagnose_AddStatisticItem(uint32_t index, uint32_t delta) {
  if (index < DIAG_STAT_ITEM_COUNT) Bump(index, delta);
}

uint32_t Diagnose_GetStatisticInfoEx(uint32_t index) {
  return index < DIAG_STAT_INFO_EX_COUNT
             ? g_stStatisticInfoEx[index].load(std::memory_order_relaxed)
             : 0;
}

void Diagnose_SetStatisticInfoEx(uint32_t index, uint32_t value) {
  if (index < DIAG_STAT_INFO_EX_COUNT)
    g_stStatisticInfoEx[index].store(value, std::memory_order_relaxed);
}

void Diagnose_AddStatisticInfoEx(uint32_t index, uint32_t delta) {
  if (index < DIAG_STAT_INFO_EX_COUNT)
    g_stStatisticInfoEx[index].fetch_add(delta, std::memory_order_relaxed);
}

void Diagnose_CopyStatisticInfoEx(DIAGNOSE_STATISTIC_INFO_EX_S* out) {
  if (out == nullptr) return;
  for (uint32_t i = 0; i < DIAG_STAT_INFO_EX_COUNT; ++i)
    out->aulInfo[i] = g_stStatisticInfoEx[i].load(std::memory_order_relaxed);
}

// Clears slot by slot without a lock, so an increment that lands after its slot was zeroed
// survives the reset. The switch is left as it was.
void Diagnose_ResetStatistics() {
  for (auto& c : g_stStatisticItem) c.store(0, std::memory_order_relaxed);
  for (auto& c : g_stStatisticInfoEx) c.store(0, std::memory_order_relaxed);
}

uint32_t Diagnose_API_StaUDPPktNumInSysInterface(long count, uint32_t kind) {
  if (!orv::diagnose::StatisticsOn()) return 1;
  // The count serves only as a success test: 0 or 1200 both add one packet, and a negative result
  // adds none. An unknown kind also counts nothing, yet the call still returns 0.
  if (count >= 0) {
    if (kind == DIAG_STA_UDP_RECV) Bump(DIAG_STAT_SYS_UDP_RECV_PKTS, 1);
    else if (kind == DIAG_STA_UDP_SEND) Bump(DIAG_STAT_SYS_UDP_SEND_PKTS, 1);
  }
  return 0;
}

uint32_t Diagnose_API_StaTCPFlowInSecInterface(long bytes, uint32_t kind) {
  if (!orv::diagnose::StatisticsOn()) return 1;
  // Unlike the packet counter, this one adds the amount itself, so zero and negative results are
  // left out. On wrap, a counter at 4294967290 given 10 more bytes reads 4.
  if (bytes > 0) {
    // The counters are 32-bit and wrap, like the record they print from.
    const auto delta = static_cast<uint32_t>(bytes);
    if (kind == DIAG_STA_TCP_RECV) Bump(DIAG_STAT_VSOCK_TCP_RECV_BYTES, delta);
    else if (kind == DIAG_STA_TCP_SEND) Bump(DIAG_STAT_VSOCK_TCP_SEND_BYTES, delta);
  }
  return 0;
}

namespace {
uint32_t CountOne(uint32_t index) {
  if (!orv::diagnose::StatisticsOn()) return 1;
  Bump(index, 1);
  return 0;
}
}  // namespace

uint32_t Diagnose_API_StaTLSConnectTimes() { return CountOne(DIAG_STAT_TLS_CONNECT); }
uint32_t Diagnose_API_StaTLSConFailedTimes() { return CountOne(DIAG_STAT_TLS_CONNECT_FAILED); }
uint32_t Diagnose_API_StaTLSReConTimes() { return CountOne(DIAG_STAT_TLS_RECONNECT); }
uint32_t Diagnose_API_StaTLSReConFailedTimes() { return CountOne(DIAG_STAT_TLS_RECONNECT_FAILED); }

uint32_t KVY_API_GetStatisticResult(KVY_STATISTIC_ITEM_S* out) {
  if (out == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "Statistic information struct is NULL!");
    return 1;
  }
  if (!orv::diagnose::TunnelReady()) return 1;
  const uint32_t used = g_stStatisticItem[DIAG_STAT_MEM_USED_KB].load(std::memory_order_relaxed);
  // Must come before the copy loop so the snapshot carries the fresh value: 2048 KB used stores
  // 4096 here. The slot is refreshed only by this call, so Diagnose_GetStatisticItem sees the
  // figure from the last snapshot unless a setter changed it.
  g_stStatisticItem[DIAG_STAT_MEM_FREE_KB].store(DIAG_STAT_MEM_CONFIGURED_KB - used,
                                                 std::memory_order_relaxed);
  for (uint32_t i = 0; i < DIAG_STAT_ITEM_COUNT; ++i)
    out->aulItem[i] = g_stStatisticItem[i].load(std::memory_order_relaxed);
  return 0;
}
