// Ping and traceroute through the user-space stack, run on the diagnostics
// task (DIAG) when it receives a request for module 80. Each reports its
// progress as texts handed to the request's callback.
#pragma once

#include <cstdint>

#include "base/vos/diag/diag_task.h"

// Registers ping and traceroute with the diagnostics task. Called once the
// stack exists (tunnel library start-up).
void Probe_API_Install(void);

// Four echo requests of `length` payload bytes (at least 4) to `dstAddr`
// (IPv4, network order), one second apart.
void Probe_Ping(uint32_t dstAddr, uint32_t length, DIAGNOSE_RESULT_CB callback);

// UDP probes to port 33434 with TTL 1 to 20, three per TTL.
void Probe_Tracert(uint32_t dstAddr, DIAGNOSE_RESULT_CB callback);

// The waits of both probes, in milliseconds. Null restores the defaults
// (4,000 / 1,000 / 2,000 / 1,000). Replies later than a wait are time-outs.
struct PROBE_WAITS_S {
  uint32_t ulPingReplyMs;      // per echo request, from its send
  uint32_t ulPingGapMs;        // between two echo requests
  uint32_t ulTracertReplyMs;   // per UDP probe, from its send
  uint32_t ulTracertPauseMs;   // after each UDP probe
};
void Probe_SetWaits(const PROBE_WAITS_S* waits);
