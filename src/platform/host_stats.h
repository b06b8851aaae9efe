// Host statistics from /proc and statvfs: boot time, the CPU time of each
// thread of this process, memory of the machine and of the process, and
// the space of a file system.
//
// Owner: any thread. Every call reads the kernel afresh; threadUsage() keeps
// the figures of its previous call (under a mutex) to measure from.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orv::platform {

class HostStats {
 public:
  // Seconds since the epoch when the machine booted ("btime" of /proc/stat).
  static std::optional<std::int64_t> bootTime();

  struct ThreadCpu {
    pid_t tid = 0;
    std::string name;
    double userSeconds = 0;
    double systemSeconds = 0;
  };
  // Every thread of this process with its CPU time so far.
  static std::vector<ThreadCpu> threadCpu();

  // Every thread of this process with its CPU share since the previous call
  // (for a thread not seen then, since it started), on the kernel's scale
  // of 1,000 for one whole processor; idle when it used nothing.
  struct ThreadUsage {
    pid_t tid = 0;
    int usage = 0;  // 0..1000
    bool idle = true;
  };
  static std::vector<ThreadUsage> threadUsage();

  struct Memory {
    std::uint64_t totalBytes = 0;      // MemTotal
    std::uint64_t freeBytes = 0;       // MemFree
    std::uint64_t availableBytes = 0;  // MemAvailable
    std::uint64_t inactiveBytes = 0;   // Inactive
    std::uint64_t residentBytes = 0;   // this process
  };
  static std::optional<Memory> memory();

  struct Disk {
    std::uint64_t totalBytes = 0;
    std::uint64_t freeBytes = 0;  // available to an unprivileged user
  };
  static std::optional<Disk> diskSpace(const std::string& path);
};

}  // namespace orv::platform
