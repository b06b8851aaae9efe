// C entry points of the log service, over the process's LogService.
#include <atomic>
#include <cstdarg>
#include <cstring>

#include "base/log/log_engine.h"
#include "base/log/log_service.h"
#include "base/securestr/securec.h"

namespace {

// Forwards C calls to the one global LogService, turning variadic arguments into the va_list its
// methods take. Mutex errors take a detour: mutex_log_err formats the text itself and hands it to
// an installed sink, which a successful Orvanta_Service_Init sets to the user log. Until a sink is
// set, those errors are dropped.
constexpr size_t kMutexTextSize = 894;  // at most 893 characters

std::atomic<OrvantaMutexLogSink> g_mutexSink{nullptr};

}  // namespace

uint32_t Orvanta_Service_Init(const char* folder, const char* name) {
  const uint32_t result = orv::log::GlobalLogService().Init(folder, name);
  // Installed only after Init succeeds, so a failed start leaves the previous sink in place.
  if (result == 0) mutex_set_log_callback(&Orvanta_API_Service_WriteUserLog);
  return result;
}

void Orvanta_Service_StopLevelThread() { orv::log::GlobalLogService().StopLevelThread(); }

uint32_t Orvanta_API_SetLoglevel(int32_t level) {
  orv::log::GlobalLogService().SetLevel(level);
  return 0;
}

int32_t Orvanta_API_GetLoglevel() { return orv::log::GlobalLogService().Level(); }

void Orvanta_API_Service_WriteLog(const char* tag, uint32_t level, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  orv::log::GlobalLogService().WriteDev(tag, level, format, ap);
  va_end(ap);
}

void Orvanta_API_Service_WriteUserLog(const char* tag, uint32_t level, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  orv::log::GlobalLogService().WriteUser(tag, level, format, ap);
  va_end(ap);
}

void Orvanta_API_Service_WriteLogWithOutTimeInfo(uint32_t level, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  orv::log::GlobalLogService().WriteReady(level, format, ap);
  va_end(ap);
}

uint32_t Orvanta_API_Set_StopWriteLogFlag() {
  orv::log::GlobalLogService().StopWriting();
  return 0;
}

void mutex_set_log_callback(OrvantaMutexLogSink sink) {
  // Null is ignored: a sink can be replaced but not removed.
  if (sink != nullptr) g_mutexSink.store(sink, std::memory_order_release);
}

void mutex_log_err(const char* format, ...) {
  // Loaded once, so the null check and the call below use the same pointer even if another thread
  // swaps the sink.
  const OrvantaMutexLogSink sink = g_mutexSink.load(std::memory_order_acquire);
  if (sink == nullptr || format == nullptr) return;
  char text[kMutexTextSize];
  va_list ap;
  va_start(ap, format);
  const int len = vsprintf_s(text, sizeof text, format, ap);
  va_end(ap);
  if (len < 0) return;  // too long: not logged at all
  // The finished text goes through "%s" so that a percent sign in it is not taken as a format
  // directive again.
  sink("MUTEX", ORVANTA_LOG_CRITICAL, "%s", text);
}

int VOS_safe_snprintf(char* buffer, int size, const char* format, ...) {
  // Must precede the cast to size_t below, where a size of -1 would turn into a huge limit. This
  // path returns 0 and leaves the buffer untouched, while a text that does not fit gives the
  // negative result of vsprintf_s.
  if (size <= 0) {
    Orvanta_API_Service_WriteLog("ORVANTA", ORVANTA_LOG_NOTICE, "VOS_safe_snprintf is err! uilen = %d",
                                 size);
    return 0;
  }
  va_list ap;
  va_start(ap, format);
  const int len = vsprintf_s(buffer, static_cast<size_t>(size), format, ap);
  va_end(ap);
  return len;
}
