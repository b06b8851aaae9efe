// The device's resource figures the notice manager sends to the MDM engine
// after each gateway-policy reply. The measurements read the platform
// through a small table, so tests can give fixed figures.
//
// Owner: main (uploadDeviceInfomation and the table's replacement).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/host_stats.h"

namespace orv::app {

struct DeviceMeasures {
  // Seconds since the epoch at boot.
  std::function<std::optional<std::int64_t>()> bootTime;
  // This process's threads; nullopt when they cannot be read.
  std::function<std::optional<std::vector<platform::HostStats::ThreadUsage>>()> threads;
  std::function<std::optional<platform::HostStats::Memory>()> memory;
  // The file system of `path`; on failure nullopt and the error number.
  std::function<std::optional<platform::HostStats::Disk>(const std::string& path, int& error)> disk;

  // The platform's.
  static DeviceMeasures host();
};

// Replaces the table (tests); an empty table puts the platform's back.
void setDeviceMeasures(std::optional<DeviceMeasures> measures);

// The figures as the upload forms them.
std::string getUptimeStr();
float cpu_usage();
std::string getTotalMemorySize();
double availableMemory();
std::string getAllDiskspace();
std::optional<std::string> getFreeDiskspace();

}  // namespace orv::app
