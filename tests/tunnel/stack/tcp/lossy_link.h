// Seeded, bounded impairment of the harness link in both directions:
// loss, duplication and one-packet reordering, or a full blackout.
#pragma once

#include <cstdint>

namespace tcptest {

struct Impairment {
  uint32_t lossPerMille = 0;
  uint32_t dupPerMille = 0;
  uint32_t reorderPerMille = 0;
  bool blackout = false;  // drop everything
};

// Puts the impairment layer under the stack (once; pass-through until
// configured). False when the TUN descriptor cannot be found.
bool InstallLossyLink();
// Sets the impairment of each direction with a fixed seed.
void SetImpairment(const Impairment& toKernel, const Impairment& toStack, uint32_t seed);
// Counters of what was done, for checks that the impairment happened.
struct ImpairStats {
  uint64_t dropped, duplicated, reordered;
};
ImpairStats GetImpairStats();

}  // namespace tcptest
