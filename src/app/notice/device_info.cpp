// The device-information upload (see device_info.h).
#include "app/notice/device_info.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "app/notice/notice_manager.h"
#include "app/shell/bridge.h"
#include "app/shell/hook_log.h"
#include "app/shell/ios_support.h"
#include "base/log/log_service.h"
#include "platform/text.h"

namespace orv::app {
namespace {

using platform::HostStats;

// The platform's "not found" value.
constexpr double kNotFound = 2147483647.0;
constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;

std::mutex g_measuresMu;
std::optional<DeviceMeasures> g_measures;  // under g_measuresMu; none: the host's

// Returns a copy, so the lock is already free when the caller runs a measurement, which may take a
// while or replace the table.
DeviceMeasures Measures() {
  std::lock_guard lk(g_measuresMu);
  return g_measures ? *g_measures : DeviceMeasures::host();
}

// `format` must take exactly one double; text beyond 63 characters is cut.
std::string Format(const char* format, double value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, value);
  return buf;
}

// The disk figure as the platform reads it: a single-precision number,
// through an unsigned 64-bit integer, in GiB.
std::string DiskText(std::uint64_t bytes) {
  // A float keeps 24 significant bits, so large byte counts are rounded before the division.
  // 1610612736 bytes fit exactly and give "1.50".
  const float asFloat = static_cast<float>(bytes);
  const float back = static_cast<float>(static_cast<std::uint64_t>(asFloat));
  return Format("%.2f", back / 1024.0f / 1024.0f / 1024.0f);
}

// Total and free space each come through here on their own, so one upload reads the disk twice and
// logs a failure twice.
std::optional<HostStats::Disk> ReadDisk() {
  int error = 0;
  auto disk = Measures().disk(shell::IOSSupport::getStandDirectory(), error);
  if (!disk) {
    ORV_NATIVE_LOG(ORVANTA_LOG_ERR, "Error Obtaining System Memory Info: Domain = %s, Code = %d", "NSPOSIXErrorDomain",
                   error);
  }
  return disk;
}

}  // namespace

DeviceMeasures DeviceMeasures::host() {
  DeviceMeasures m;
  m.bootTime = [] { return HostStats::bootTime(); };
  // A running process has at least one thread, so an empty list can only mean that the read
  // failed.
  m.threads = []() -> std::optional<std::vector<HostStats::ThreadUsage>> {
    auto all = HostStats::threadUsage();
    if (all.empty()) return std::nullopt;
    return all;
  };
  m.memory = [] { return HostStats::memory(); };
  m.disk = [](const std::string& path, int& error) {
    // errno is cleared first, so a failure that sets none reports 0 and not the leftover of an
    // earlier call.
    errno = 0;
    auto disk = HostStats::diskSpace(path);
    error = disk ? 0 : errno;
    return disk;
  };
  return m;
}

void setDeviceMeasures(std::optional<DeviceMeasures> measures) {
  std::lock_guard lk(g_measuresMu);
  g_measures = std::move(measures);
}

std::string getUptimeStr() {
  std::int64_t boot = 0;
  if (const auto known = Measures().bootTime()) {
    boot = *known;
  } else {
    // Now less the time since boot, cut to whole seconds.
    timespec up{};
    ::clock_gettime(CLOCK_BOOTTIME, &up);
    // With the clock at 1000000.7 and 400.5 seconds since boot, the difference 999600.2 is cut to
    // 999600.
    const auto now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    boot = static_cast<std::int64_t>(now - (static_cast<double>(up.tv_sec) + up.tv_nsec / 1e9));
  }
  return platform::formatLocalDate(std::chrono::system_clock::time_point(std::chrono::seconds(boot)),
                                   "yyyy-MM-dd HH:mm:ss");
}

// Adds up the threads that are not idle, their usage counted in thousandths, and caps the sum at
// 1. Threads at 300 and 250 beside an idle one give 0.55, which the upload sends as "55.0";
// unreadable threads give 0.
float cpu_usage() {
  const auto threads = Measures().threads();
  if (!threads) return 0;
  float total = 0;
  for (const auto& t : *threads) {
    if (!t.idle) total += static_cast<float>(t.usage) / 1000.0f;
  }
  return total >= 1.0f ? 1.0f : total;
}

// Unreadable memory gives "0.00", unlike availableMemory, which answers with the "not found"
// value.
std::string getTotalMemorySize() {
  const auto memory = Measures().memory();
  const float bytes = memory ? static_cast<float>(memory->totalBytes) : 0.0f;
  return Format("%.2f", bytes / 1024.0f / 1024.0f / 1024.0f);
}

// Inactive pages count as available next to the free ones. When memory cannot be read, the
// upload's "%f" turns the result into "2147483647.000000".
double availableMemory() {
  const auto memory = Measures().memory();
  if (!memory) return kNotFound;
  return (static_cast<double>(memory->freeBytes) + static_cast<double>(memory->inactiveBytes)) / kGiB;
}

std::string getAllDiskspace() {
  const auto disk = ReadDisk();
  return disk ? DiskText(disk->totalBytes) : "0.00";
}

// Unlike the total, a failed read stays visible to the caller as nullopt; the upload puts in the
// "0.00" itself.
std::optional<std::string> getFreeDiskspace() {
  const auto disk = ReadDisk();
  if (!disk) return std::nullopt;
  return DiskText(disk->freeBytes);
}

void NoticeManager::uploadDeviceInfomation() {
  // The engine refuses a request without RomFree: an unreadable file
  // system reports "0.00" as the total does.
  const shell::Params info = {
      {"BootTime", getUptimeStr()},       {"CpuUsage", Format("%.1f", cpu_usage() * 100)},
      {"RamTotal", getTotalMemorySize()}, {"RamFree", Format("%f", availableMemory())},
      {"RomTotal", getAllDiskspace()},    {"RomFree", getFreeDiskspace().value_or("0.00")},
  };
  // This copy serves the log line only; the engine gets `info`.
  platform::Value::Dict printed;
  for (const auto& [key, value] : info) printed[key] = platform::Value(value);
  ORV_NATIVE_LOG(ORVANTA_LOG_MAIN_EVENT, "uploadDeviceInfomation uploadInfo:%s",
                 platform::Value(std::move(printed)).description().c_str());
  // The reply is only logged: a refused upload is not repeated here.
  shell::AdptBridge::calltag("mdm/mdm_uploadDeviceInfomation", info, [](const platform::Value& reply) {
    ORV_NATIVE_LOG(ORVANTA_LOG_MAIN_EVENT, "uploadDeviceInfomation callback:%s", reply.description().c_str());
  });
}

}  // namespace orv::app
