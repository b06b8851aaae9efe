// Tunnel logger. Called from every thread: the level, sink and clock are
// atomics, the line is built on the caller's stack, and the sink runs on the
// caller's thread.
#include "base/diagnose/log.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include "base/diagnose/internal.h"
#include "base/diagnose/log_control.h"
#include "base/securestr/securec.h"

namespace {

constexpr size_t kLineBuffer = 896;
constexpr size_t kMaxLogPath = 127;

void SystemClock(struct timeval* now) { gettimeofday(now, nullptr); }

std::atomic<uint32_t> g_logLevel{0};
std::atomic<DiagnoseLogSink> g_logSink{nullptr};
std::atomic<DiagnoseClock> g_clock{&SystemClock};

std::mutex g_pathMutex;
std::string g_logPath;  // guarded by g_pathMutex

const char* LevelText(uint32_t level) {
  switch (level) {
    case DIAG_LEVEL_ERR: return "ERR";
    case DIAG_LEVEL_WARN: return "WARN";
    case DIAG_LEVEL_NOTICE: return "NOTICE";
    case DIAG_LEVEL_DEBUG: return "DEBUG";
    default: return "UNRECOGNIZED_LEVEL";
  }
}

// The kernel's id of the calling thread (gettid): matches ps and /proc, and
// unlike pthread_self it is a small number worth reading in a log.
unsigned long CurrentThreadId() {
  thread_local const unsigned long id = static_cast<unsigned long>(syscall(SYS_gettid));
  return id;
}

// Levels set for single modules. Set and cleared under g_moduleMutex; read
// without it: a slot's word and level are stored before the count that
// publishes it.
constexpr uint32_t kModuleSlots = 16;
struct ModuleLevel {
  std::atomic<uint32_t> module{0};
  std::atomic<uint32_t> level{0};
};
std::mutex g_moduleMutex;
ModuleLevel g_moduleLevels[kModuleSlots];
std::atomic<uint32_t> g_moduleCount{0};

uint32_t LevelOf(uint32_t module) {
  const uint32_t n = g_moduleCount.load(std::memory_order_acquire);
  for (uint32_t i = 0; i < n; ++i) {
    if (g_moduleLevels[i].module.load(std::memory_order_relaxed) == module) {
      return g_moduleLevels[i].level.load(std::memory_order_relaxed);
    }
  }
  return g_logLevel.load(std::memory_order_relaxed);
}

bool LevelPasses(uint32_t module, uint32_t level) {
  const uint32_t ctx = LevelOf(module);
  return ctx == 0 || (level >= 1 && level <= ctx);
}

// Builds "header message LF" in buf; returns the length including the LF.
size_t FormatLine(char (&buf)[kLineBuffer], uint32_t level, uint32_t line, const char* format,
                  va_list ap) {
  struct timeval now {};
  g_clock.load(std::memory_order_relaxed)(&now);
  struct tm tmNow {};
  const time_t secs = now.tv_sec;
  localtime_r(&secs, &tmNow);

  int header = sprintf_s(buf, sizeof buf, "VO-ViZ %d-%d-%d %d:%d:%d:%lu Level[%s] magic[%lu %lu]:",
                         tmNow.tm_year + 1900, tmNow.tm_mon + 1, tmNow.tm_mday, tmNow.tm_hour,
                         tmNow.tm_min, tmNow.tm_sec, static_cast<unsigned long>(now.tv_usec / 1000),
                         LevelText(level), CurrentThreadId(), static_cast<unsigned long>(line));
  if (header < 0) {
    header = 0;
    buf[0] = '\0';
  }
  if (static_cast<size_t>(header) > DIAG_LOG_MAX_LINE) return 0;

  // A longer message is cut at the line limit (vsnprintf_s leaves the cut
  // text in place); a format error leaves the message empty.
  const size_t used = static_cast<size_t>(header);
  (void)vsnprintf_s(buf + used, sizeof buf - used, DIAG_LOG_MAX_LINE - used, format, ap);
  size_t len = used + strnlen(buf + used, DIAG_LOG_MAX_LINE - used);
  buf[len++] = '\n';
  buf[len] = '\0';
  return len;
}

int Deliver(uint32_t module, uint32_t level, uint32_t line, const char* format, va_list ap) {
  if (format == nullptr || !LevelPasses(module, level)) return 0;
  // DEBUG lines never leave the logger and nothing leaves without a sink:
  // skip the formatting work for both.
  const DiagnoseLogSink sink = g_logSink.load(std::memory_order_acquire);
  if (sink == nullptr || level == DIAG_LEVEL_DEBUG) return 0;
  char buf[kLineBuffer];
  const size_t len = FormatLine(buf, level, line, format, ap);
  if (len == 0) return 0;
  sink(buf, static_cast<uint32_t>(len), level);
  return 0;
}

int DeliverText(uint32_t level, uint32_t line, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  Deliver(DIAG_MODULE_DEFAULT, level, line, format, ap);
  va_end(ap);
  return 0;
}

}  // namespace

int WriteLog(uint32_t module, uint32_t level, const char* /*function*/, uint32_t line,
             const char* format, ...) {
  if (format == nullptr || !LevelPasses(module, level)) return 0;
  va_list ap;
  va_start(ap, format);
  Deliver(module, level, line, format, ap);
  va_end(ap);
  return 0;
}

void WriteErrLog(const char* text, uintptr_t /*unused*/, const char* /*function*/) {
  if (text != nullptr) DeliverText(DIAG_LEVEL_ERR, __LINE__, "%s", text);
}

void WriteLogEx(const char* text) {
  if (text != nullptr) DeliverText(DIAG_LEVEL_NOTICE, __LINE__, "%s", text);
}

void Diagnose_API_SetLogCallBackPtr(DiagnoseLogSink sink) {
  g_logSink.store(sink, std::memory_order_release);
}

DiagnoseLogSink Diagnose_GetLogCallBackPtr() { return g_logSink.load(std::memory_order_acquire); }

int Diagnose_LogInit() {
  g_logLevel.store(DIAG_LEVEL_NOTICE, std::memory_order_relaxed);
  return 0;
}

void Diagnose_SetLogLevel(uint32_t level) { g_logLevel.store(level, std::memory_order_relaxed); }

uint32_t Diagnose_GetLogLevel() { return g_logLevel.load(std::memory_order_relaxed); }

uint32_t Diagnose_SetModuleLogLevel(uint32_t module, uint32_t level) {
  std::lock_guard lock(g_moduleMutex);
  const uint32_t n = g_moduleCount.load(std::memory_order_relaxed);
  for (uint32_t i = 0; i < n; ++i) {
    if (g_moduleLevels[i].module.load(std::memory_order_relaxed) == module) {
      g_moduleLevels[i].level.store(level, std::memory_order_relaxed);
      return 0;
    }
  }
  if (n == kModuleSlots) return 1;
  g_moduleLevels[n].module.store(module, std::memory_order_relaxed);
  g_moduleLevels[n].level.store(level, std::memory_order_relaxed);
  g_moduleCount.store(n + 1, std::memory_order_release);
  return 0;
}

void Diagnose_ClearModuleLogLevels() {
  std::lock_guard lock(g_moduleMutex);
  g_moduleCount.store(0, std::memory_order_release);
}

uint32_t Diagnose_SetLogPath(const char* path) {
  if (path == nullptr) return 1;
  const size_t len = strnlen(path, kMaxLogPath + 1);
  if (len > kMaxLogPath) return 1;
  std::lock_guard lock(g_pathMutex);
  g_logPath.assign(path, len);
  return 0;
}

uint32_t Diagnose_GetLogPath(char* out, size_t size) {
  if (out == nullptr || size == 0) return 1;
  std::lock_guard lock(g_pathMutex);
  return strcpy_s(out, size, g_logPath.c_str()) == SECUREC_EOK ? 0 : 1;
}

void Diagnose_SetClock(DiagnoseClock clock) {
  g_clock.store(clock != nullptr ? clock : &SystemClock, std::memory_order_relaxed);
}

namespace orv::diagnose {
void ReadClock(struct timeval* now) { g_clock.load(std::memory_order_relaxed)(now); }
}  // namespace orv::diagnose
