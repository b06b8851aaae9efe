// Host statistics (owner: any thread; see host_stats.h).
#include "platform/host_stats.h"

#include <dirent.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <time.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

namespace orv::platform {

namespace {

// A file that cannot be opened gives an empty string, not an error, as when a thread ends between
// the listing of its directory and this read. Callers notice because their parsing then finds
// nothing.
std::string readProcText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct ThreadTimes {
  pid_t tid = 0;
  std::string name;
  double userSeconds = 0;
  double systemSeconds = 0;
  double startSeconds = 0;  // after boot
};

// Every thread of this process from /proc/self/task/<tid>/stat.
std::vector<ThreadTimes> readThreadTimes(bool withNames) {
  std::vector<ThreadTimes> out;
  // The kernel counts these times in clock ticks: at 100 ticks a second, a utime of 250 becomes
  // 2.5 seconds.
  const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
  DIR* dir = ::opendir("/proc/self/task");
  if (!dir) return out;
  while (dirent* e = ::readdir(dir)) {
    // Passes over "." and "..", since thread directories have numeric names.
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    const std::string base = std::string("/proc/self/task/") + e->d_name;
    const std::string stat = readProcText(base + "/stat");
    // "tid (comm) state ...": comm may hold spaces and parentheses, so the
    // fields start after the last ')'.
    const auto close = stat.rfind(')');
    // Also drops a thread that has ended meanwhile, whose empty text holds no ')'. The 2 steps
    // over the parenthesis and the space after it.
    if (close == std::string::npos || close + 2 > stat.size()) continue;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0, start = 0;
    // Fields 3..13 precede utime (14) and stime (15); 16..21 precede the
    // start time (22).
    for (int i = 3; i <= 13 && fields >> field; ++i) {
    }
    if (!(fields >> utime >> stime)) continue;
    for (int i = 16; i <= 21 && fields >> field; ++i) {
    }
    if (!(fields >> start)) continue;
    ThreadTimes t;
    t.tid = static_cast<pid_t>(std::stol(e->d_name));
    if (withNames) {
      t.name = readProcText(base + "/comm");
      if (!t.name.empty() && t.name.back() == '\n') t.name.pop_back();
    }
    t.userSeconds = static_cast<double>(utime) / ticks;
    t.systemSeconds = static_cast<double>(stime) / ticks;
    t.startSeconds = static_cast<double>(start) / ticks;
    out.push_back(std::move(t));
  }
  ::closedir(dir);
  return out;
}

// CLOCK_BOOTTIME goes on counting while the machine is suspended, as the kernel's thread start
// times do, so threadUsage() may subtract one from the other.
double secondsSinceBoot() {
  timespec t{};
  ::clock_gettime(CLOCK_BOOTTIME, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

}  // namespace

std::optional<std::int64_t> HostStats::bootTime() {
  std::istringstream in(readProcText("/proc/stat"));
  std::string key;
  while (in >> key) {
    if (key == "btime") {
      std::int64_t t = 0;
      if (in >> t) return t;
      return std::nullopt;
    }
    // Drops the rest of the line, so that only the first word of a line is ever compared with
    // "btime".
    in.ignore(1 << 20, '\n');
  }
  return std::nullopt;
}

std::vector<HostStats::ThreadCpu> HostStats::threadCpu() {
  std::vector<ThreadCpu> out;
  for (auto& t : readThreadTimes(true)) out.push_back({t.tid, std::move(t.name), t.userSeconds, t.systemSeconds});
  return out;
}

std::vector<HostStats::ThreadUsage> HostStats::threadUsage() {
  struct Seen {
    double cpuSeconds = 0;
    double atSeconds = 0;
  };
  static std::mutex mu;
  static std::map<pid_t, Seen> previous;  // under mu
  const auto threads = readThreadTimes(false);
  const double now = secondsSinceBoot();
  std::vector<ThreadUsage> out;
  std::map<pid_t, Seen> seen;
  std::lock_guard lk(mu);
  for (const auto& t : threads) {
    const double cpu = t.userSeconds + t.systemSeconds;
    // With no usable earlier figure the span runs from the thread's start with no CPU time used.
    // An earlier figure counts only if the CPU time has not gone down and the thread had already
    // started when it was taken.
    Seen from{0, t.startSeconds};
    // A thread id reused by a new thread starts again from its start.
    if (auto it = previous.find(t.tid);
        it != previous.end() && it->second.cpuSeconds <= cpu && t.startSeconds <= it->second.atSeconds) {
      from = it->second;
    }
    const double used = cpu - from.cpuSeconds;
    const double span = now - from.atSeconds;
    ThreadUsage u;
    u.tid = t.tid;
    u.idle = used <= 0;
    // 0.25 seconds of CPU time over a span of 1 second gives 250. Tick rounding can make the used
    // time exceed a short span, hence the cap at 1.0, which gives 1000.
    u.usage = u.idle || span <= 0 ? 0 : static_cast<int>(std::lround(std::min(1.0, used / span) * 1000));
    out.push_back(u);
    seen[t.tid] = {cpu, now};
  }
  // Replacing the whole map, rather than adding to it, forgets the threads that have ended.
  previous = std::move(seen);
  return out;
}

std::optional<HostStats::Memory> HostStats::memory() {
  Memory m;
  std::istringstream in(readProcText("/proc/meminfo"));
  std::string key;
  std::uint64_t kb = 0;
  std::string unit;
  bool total = false;
  while (in >> key >> kb) {
    // Takes the rest of the line, " kB" or nothing, so that the next key is read from the start of
    // a line.
    std::getline(in, unit);
    if (key == "MemTotal:") m.totalBytes = kb * 1024, total = true;
    if (key == "MemFree:") m.freeBytes = kb * 1024;
    if (key == "MemAvailable:") m.availableBytes = kb * 1024;
    if (key == "Inactive:") m.inactiveBytes = kb * 1024;
  }
  std::istringstream statm(readProcText("/proc/self/statm"));
  std::uint64_t size = 0, resident = 0;
  // Without MemTotal or the process's own figures there is no result; another missing key just
  // leaves its field at 0.
  if (!total || !(statm >> size >> resident)) return std::nullopt;
  // statm counts in pages, so the resident figure is scaled by the page size.
  m.residentBytes = resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  return m;
}

std::optional<HostStats::Disk> HostStats::diskSpace(const std::string& path) {
  struct statvfs s;
  if (::statvfs(path.c_str(), &s) != 0) return std::nullopt;
  Disk d;
  // statvfs counts blocks in units of f_frsize, the fragment size, not f_bsize.
  d.totalBytes = static_cast<std::uint64_t>(s.f_blocks) * s.f_frsize;
  d.freeBytes = static_cast<std::uint64_t>(s.f_bavail) * s.f_frsize;
  return d;
}

}  // namespace orv::platform
