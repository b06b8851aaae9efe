// Private to the tunnel logger and counters.
#pragma once

#include <sys/time.h>

#include <cstdint>

#include "base/diagnose/statistics.h"

namespace orv::diagnose {

// The installed clock (log_control.h).
void ReadClock(struct timeval* now);

// Current answers of the seams the tunnel library fills (statistics.h).
bool IsUdpDetectProbe(const void* ipPacket, uint32_t length);
uint16_t SipPort();
bool TunnelReady();

// Whether the counters and the RTP timing hooks count (the statistics switch).
inline bool StatisticsOn() { return g_ulStatisticSwitch.load(std::memory_order_relaxed) == 1; }

}  // namespace orv::diagnose
