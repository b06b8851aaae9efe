// The stack's counters.
#include "tunnel/stack/stack_priv.h"

namespace orv::stack {
// Keeps one process-wide set of counters, built on the first call and shared by reference, and
// copies it out for callers.
Counters& Stats() {
  static Counters c;
  return c;
}
}  // namespace orv::stack

void Stack_GetStats(STACK_STATS_S* out) {
  if (out == nullptr) return;
  // Values below are matched by position, so a counter added or moved must keep the order
  // STACK_STATS_S expects.
  const auto& c = orv::stack::Stats();
  *out = STACK_STATS_S{c.ipReceived, c.ipBadHeader, c.ipBadLength, c.ipNoAddress, c.ipDelivered, c.ipFragments,
                       c.ipReassembled, c.ipFragDropped, c.ipSent, c.ipFragmentsSent, c.ipOutDiscards,
                       c.icmpReceived, c.icmpBad, c.icmpReplies, c.udpReceived, c.udpBadHeader, c.udpBadLength,
                       c.udpBadSum, c.udpNoPort, c.udpNoPortBcast, c.udpFullSocket, c.udpSent, c.rawDelivered,
                       c.rawFull};
}
