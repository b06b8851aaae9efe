// Lines of the SDK log: local time from the platform clock, the header, the
// level filter and the 894-character cut.
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <iterator>

#include "base/securestr/securec.h"
#include "platform/runtime.h"
#include "sdk/log/sdk_log.h"

// Formats log lines and hands them to the file writer. Both public writers go through WriteLine
// and BuildLine to WriteToFile. The first filters by the shared level and stamps whole seconds;
// the user log adds milliseconds and ignores that level. Until another level is stored, 2 lets
// CRITICAL, ERR and WARN through.
std::atomic<int32_t> g_lSDKLogLevel{2};
ORVANTA_SDK_LOG_FILE_S g_stSDKDevLog;
ORVANTA_SDK_LOG_FILE_S g_stSDKUserLog;

namespace {

// 894 characters of text, the line feed and the terminator.
constexpr size_t kLineBuffer = 896;

const char* LevelName(uint32_t level) {
  static constexpr const char* kNames[] = {"CRITICAL", "ERR", "WARN", "NOTICE", "DEBUG"};
  return level < std::size(kNames) ? kNames[level] : "UNRECOGNIZED_LEVEL";
}

// Builds header and message in `buf`, cut to 894 characters, plus a line
// feed; the length, or 0 when the time cannot be read.
size_t BuildLine(char (&buf)[kLineBuffer], bool millis, const char* tag, uint32_t level, const char* format,
                 va_list ap) {
  ORVANTA_SDK_DATE_S d{};
  ORVANTA_SDK_TIME_S t{};
  uint32_t ms = 0;
  if (Orvanta_SDK_Service_OsalTimeGet(&d, &t, &ms) != 0) return 0;
  const int header =
      millis ? snprintf(buf, ORVANTA_SDK_LOG_LINE_MAX + 1, "<%04u-%02u-%02u %02u:%02u:%02u.%03u> [%s] %s: ",
                        d.year, d.month, d.day, t.hour, t.minute, t.second, ms, LevelName(level), tag)
             : snprintf(buf, ORVANTA_SDK_LOG_LINE_MAX + 1, "<%04u-%02u-%02u %02u:%02u:%02u> [%s] %s: ", d.year,
                        d.month, d.day, t.hour, t.minute, t.second, LevelName(level), tag);
  if (header < 0) return 0;
  // snprintf returns the length it wanted, which a long tag can push past the buffer, so the
  // stored text is measured instead.
  size_t len = strnlen(buf, ORVANTA_SDK_LOG_LINE_MAX);
  // A header of 40 characters leaves 855 bytes, so 854 message characters and a terminator. A
  // header that fills the line leaves no message.
  if (len < ORVANTA_SDK_LOG_LINE_MAX) {
    (void)vsnprintf(buf + len, ORVANTA_SDK_LOG_LINE_MAX + 1 - len, format, ap);
    len += strnlen(buf + len, ORVANTA_SDK_LOG_LINE_MAX - len);
  }
  // Replaces the terminator. At the full 894 the line feed goes to index 894 and the new
  // terminator to 895, the last byte.
  buf[len++] = '\n';
  buf[len] = '\0';
  return len;
}

void WriteLine(ORVANTA_SDK_LOG_FILE_S* record, bool millis, const char* tag, uint32_t level, const char* format,
               va_list ap) {
  // Checked before the record's mutex is touched, since that mutex is not set up until the flag is
  // 1.
  if (record->initialised.load(std::memory_order_acquire) != 1) return;
  char buf[kLineBuffer];
  const size_t len = BuildLine(buf, millis, tag, level, format, ap);
  if (len != 0) (void)Orvanta_SDK_Service_WriteToFile(record, buf, static_cast<uint32_t>(len));
}

}  // namespace

// The longest name, UNRECOGNIZED_LEVEL, needs 19 bytes with its terminator.
uint32_t Orvanta_SDK_Service_GetLogLevelStr(uint32_t level, char* buffer, uint32_t size) {
  if (buffer == nullptr) return 1;
  (void)strcpy_s(buffer, size, LevelName(level));
  return 0;
}

uint32_t Orvanta_SDK_Service_OsalTimeGet(ORVANTA_SDK_DATE_S* date, ORVANTA_SDK_TIME_S* time, uint32_t* millis) {
  if (date == nullptr || time == nullptr || millis == nullptr) return 1;
  const auto since = orv::platform::Runtime::current().clock().wallNow().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  // A time before the epoch would give a negative remainder below and a huge unsigned value.
  // Otherwise 1500 ms splits into second 1 and 500 ms.
  if (ms < 0) return 1;
  const time_t secs = static_cast<time_t>(ms / 1000);
  struct tm local {};
  if (localtime_r(&secs, &local) == nullptr) return 1;
  *date = {static_cast<uint32_t>(local.tm_year + 1900), static_cast<uint32_t>(local.tm_mon + 1),
           static_cast<uint32_t>(local.tm_mday)};
  *time = {static_cast<uint32_t>(local.tm_hour), static_cast<uint32_t>(local.tm_min),
           static_cast<uint32_t>(local.tm_sec)};
  *millis = static_cast<uint32_t>(ms % 1000);
  return 0;
}

void Orvanta_SDK_API_Service_WriteLog(const char* tag, uint32_t level, const char* format, ...) {
  if (tag == nullptr || format == nullptr || level > ORVANTA_SDK_LOG_MAX_LEVEL) return;
  // Compared in 64 bits so that a negative stored level stays negative and silences even level 0;
  // as unsigned it would let everything through.
  if (static_cast<int64_t>(level) > g_lSDKLogLevel.load(std::memory_order_relaxed)) return;
  va_list ap;
  va_start(ap, format);
  WriteLine(&g_stSDKDevLog, false, tag, level, format, ap);
  va_end(ap);
}

void Orvanta_SDK_API_Service_WriteUserLog(const char* tag, uint32_t level, const char* format, ...) {
  if (tag == nullptr || format == nullptr || level > ORVANTA_SDK_LOG_MAX_LEVEL) return;
  va_list ap;
  va_start(ap, format);
  WriteLine(&g_stSDKUserLog, true, tag, level, format, ap);
  va_end(ap);
}

// The text is passed as an argument, so percent signs in it are not read as formats. The length is
// ignored, so the text must be null-terminated.
int SDKWriteLogCallback(const char* text, uint32_t /*length*/, uint32_t level) {
  if (text != nullptr) Orvanta_SDK_API_Service_WriteLog("SDK", level, "%s", text);
  return 0;
}
