// Private: the engine behind log_service.h. One LogService is the process's
// service; tests make their own over temporary folders.
#pragma once

#include <sys/stat.h>
#include <sys/time.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace orv::log {

inline constexpr off_t kRotateAbove = 2097152;  // a file past this many bytes rotates
inline constexpr uint32_t kDevLogCopies = 20;
inline constexpr uint32_t kUserLogCopies = 5;
inline constexpr size_t kLineBuffer = 896;
inline constexpr size_t kMaxStampedLine = 894;  // stamped lines, LF excluded

// One log file (ORVANTA_LOG_FILE_S). The mutex covers the whole
// open-check-rotate-write sequence; the descriptor stays open between writes.
class LogFile {
 public:
  enum class Kind { kDeveloper = 0, kUser = 1 };
  LogFile(Kind kind, uint32_t maxCopies) : kind_(kind), maxCopies_(maxCopies) {}
  ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // Once: later calls leave the record as it is and report success.
  bool Setup(std::string_view folder, std::string_view name);
  bool Ready() const { return ready_.load(std::memory_order_acquire); }
  Kind kind() const { return kind_; }
  // 0 written (or writing disabled), 1 the line was lost.
  int Write(std::string_view line);
  uint32_t RotatedCount() const;
  std::string CopyPath(uint32_t n) const;

 private:
  bool OpenOrCreateLocked(struct stat* st);
  bool CreateFreshLocked();
  void RotateLocked();
  void CloseLocked();

  const Kind kind_;
  const uint32_t maxCopies_;
  std::atomic<bool> ready_{false};
  mutable std::mutex mutex_;
  int fd_ = -1;               // guarded by mutex_
  uint32_t enabled_ = 1;      // guarded by mutex_
  uint32_t rotatedCount_ = 0; // guarded by mutex_
  std::string folder_, name_, fullPath_;  // fixed once ready_
};

using WallClock = void (*)(struct timeval* now);

class LogService {
 public:
  LogService();
  ~LogService();
  LogService(const LogService&) = delete;
  LogService& operator=(const LogService&) = delete;

  // 0 or 1, as Orvanta_Service_Init.
  uint32_t Init(const char* folder, const char* name);

  void SetLevel(int32_t level) { level_.store(level, std::memory_order_relaxed); }
  int32_t Level() const { return level_.load(std::memory_order_relaxed); }
  void StopWriting() { stopped_.store(true, std::memory_order_relaxed); }

  void WriteDev(const char* tag, uint32_t level, const char* format, va_list ap);
  void WriteUser(const char* tag, uint32_t level, const char* format, va_list ap);
  void WriteReady(uint32_t level, const char* format, va_list ap);
  void WriteDevText(const char* tag, uint32_t level, const char* format, ...)
      __attribute__((format(printf, 4, 5)));

  // One reading of "loglevel.txt" (also done by the level thread).
  void ReadLevelFile();
  void StopLevelThread();

  // Time of the level thread: real steady time plus an offset that tests
  // move forward instead of sleeping.
  void AdvanceLevelClock(std::chrono::seconds by);
  uint64_t LevelReads() const;
  bool WaitForLevelReads(uint64_t count, std::chrono::milliseconds timeout) const;

  void SetClock(WallClock clock) { clock_.store(clock, std::memory_order_relaxed); }

  LogFile& DevLog() { return dev_; }
  LogFile& UserLog() { return user_; }

 private:
  using SteadyTime = std::chrono::steady_clock::time_point;
  SteadyTime LevelNowLocked() const { return std::chrono::steady_clock::now() + offset_; }
  void LevelThreadMain();
  size_t FormatStamped(char (&buf)[kLineBuffer], bool millis, uint32_t level, const char* tag,
                       const char* format, va_list ap) const;
  std::string Folder() const;

  std::atomic<int32_t> level_{3};
  std::atomic<bool> stopped_{false};
  std::atomic<WallClock> clock_;
  LogFile dev_{LogFile::Kind::kDeveloper, kDevLogCopies};
  LogFile user_{LogFile::Kind::kUser, kUserLogCopies};

  mutable std::mutex mutex_;  // guards everything below
  mutable std::condition_variable cv_;
  std::string folder_;
  std::thread levelThread_;
  bool threadStarted_ = false;
  bool stopThread_ = false;
  std::chrono::steady_clock::duration offset_{};
  SteadyTime nextRead_{};
  uint64_t levelReads_ = 0;
};

// The process's service behind the C entry points.
LogService& GlobalLogService();

// Kernel thread id of the caller, as printed in log lines.
unsigned long ThreadId();

}  // namespace orv::log
