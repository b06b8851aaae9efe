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

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>

namespace orv::bench {

// Holds the kernel's CPU wake-up latency request at zero for its life (the
// idle loop polls instead of halting). Round trips measured without it on an
// idle virtual machine are mostly the host's time to resume a halted virtual
// CPU, for the reference and ours alike, and a window-limited download is
// paced by round trips. held() is false without root.
class CpuLatencyHold {
 public:
  CpuLatencyHold() : fd_(::open("/dev/cpu_dma_latency", O_WRONLY | O_CLOEXEC)) {
    const int32_t zero = 0;
    if (fd_ >= 0 && ::write(fd_, &zero, sizeof zero) != static_cast<ssize_t>(sizeof zero)) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~CpuLatencyHold() {
    if (fd_ >= 0) ::close(fd_);
  }
  CpuLatencyHold(const CpuLatencyHold&) = delete;
  CpuLatencyHold& operator=(const CpuLatencyHold&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_;
};

}  // namespace orv::bench
