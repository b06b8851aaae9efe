// CPU time of this whole process (every thread), for the benchmarks'
// CPU-seconds-per-100-MB counters; servers and gateways run in other
// processes and are not counted.
#pragma once

#include <sys/resource.h>

namespace orv::bench {

inline double ProcessCpuSeconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// CPU seconds spent per 100 MB moved.
inline double CpuPer100MB(double cpuSeconds, double bytes) { return bytes > 0 ? cpuSeconds * 1e8 / bytes : 0; }

}  // namespace orv::bench
