// The log service engine: stamping, filters, the level file and its thread.
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <iterator>
#include <system_error>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>

#include "base/log/log_engine.h"
#include "base/log/log_service.h"
#include "base/securestr/securec.h"

namespace orv::log {

namespace {

// Turns log calls into lines for a developer log and a user log, and keeps the developer log's
// level in step with a small text file. A write call first checks its arguments, the stop flag and
// the record, then formats into a stack buffer; developer lines also pass a level test and a word
// filter. Init reads the level file once and starts a thread that reads it again each period until
// StopLevelThread. mutex_ guards the folder, timing and thread state, and a caller of
// ReadLevelFile must not hold it, because that method locks it itself.
constexpr auto kLevelPeriod = std::chrono::seconds(300);
constexpr size_t kLevelPathSize = 256;
constexpr size_t kLevelDigits = 7;
constexpr const char* kServiceTag = "ORVANTA";

void SystemClock(struct timeval* now) { gettimeofday(now, nullptr); }

const char* LevelText(uint32_t level) {
  static constexpr const char* kTexts[] = {"CRITICAL", "ERR",   "WARN",
                                           "NOTICE",   "DEBUG", "MAIN_EVENT"};
  return level < std::size(kTexts) ? kTexts[level] : "UNRECOGNIZED_LEVEL";
}

// Lines of the developer log naming credentials are never written.
bool NamesCredentials(const char* line, size_t len) {
  // Folds ASCII letters only and looks for plain substrings, so "Accounting" in a tag or message
  // also matches. len must stay below kLineBuffer, as the terminator goes to lower[len].
  char lower[kLineBuffer];
  for (size_t i = 0; i < len; ++i) {
    const char c = line[i];
    lower[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  lower[len] = '\0';
  return strstr(lower, "account") != nullptr || strstr(lower, "username") != nullptr ||
         strstr(lower, "password") != nullptr;
}

// Developer-log level test: the level is compared as an unsigned number, so
// a negative service level lets everything through.
bool DevLevelPasses(uint32_t level, int32_t serviceLevel) {
  // With a service level of 2, CRITICAL, ERR and WARN pass and NOTICE is dropped; -1 becomes
  // 4294967295, which no level exceeds.
  return level <= static_cast<uint32_t>(serviceLevel);
}

}  // namespace

unsigned long ThreadId() {
  thread_local const unsigned long id = static_cast<unsigned long>(syscall(SYS_gettid));
  return id;
}

LogService::LogService() : clock_(&SystemClock) {}

// The join has to come first: the thread uses members of this object, and destroying a joinable
// std::thread terminates the process.
LogService::~LogService() { StopLevelThread(); }

std::string LogService::Folder() const {
  std::lock_guard lock(mutex_);
  return folder_;
}

// The umask is process-wide and is set even when the folder is then refused. After a failed Setup
// the level thread keeps running, and a later call skips it and tries the records again.
uint32_t LogService::Init(const char* folder, const char* name) {
  umask(077);
  if (folder == nullptr || folder[0] == '\0') return 1;
  if (strnlen(folder, 256) > 255) return 1;
  const char* devName = (name == nullptr || name[0] == '\0') ? "orvanta_log.txt" : name;
  {
    std::lock_guard lock(mutex_);
    folder_ = folder;
  }
  // Runs outside the locked blocks because ReadLevelFile takes mutex_ itself.
  ReadLevelFile();
  {
    // One level thread per service, however often it is started.
    std::lock_guard lock(mutex_);
    if (!threadStarted_) {
      stopThread_ = false;
      // The file has just been read, so the thread's first reading is due a full period later. If
      // the thread cannot be created, threadStarted_ stays false and a later Init may try again.
      nextRead_ = LevelNowLocked() + kLevelPeriod;
      try {
        levelThread_ = std::thread([this] { LevelThreadMain(); });
      } catch (const std::system_error&) {
        return 1;
      }
      threadStarted_ = true;
    }
  }
  if (!dev_.Setup(folder, devName)) return 1;
  if (!user_.Setup(folder, "user_log.txt")) return 1;
  return 0;
}

// Sleeps until nextRead_. The clock is compared again after each wake-up, so a spurious one, or a
// notification meant for WaitForLevelReads, causes no early reading.
void LogService::LevelThreadMain() {
  std::unique_lock lock(mutex_);
  while (!stopThread_) {
    if (LevelNowLocked() < nextRead_) {
      cv_.wait_for(lock, nextRead_ - LevelNowLocked());
      continue;
    }
    nextRead_ = LevelNowLocked() + kLevelPeriod;
    // ReadLevelFile locks mutex_ through Folder and Counted, so keeping it here would deadlock.
    lock.unlock();
    ReadLevelFile();
    lock.lock();
  }
}

void LogService::StopLevelThread() {
  std::thread worker;
  {
    std::lock_guard lock(mutex_);
    if (!threadStarted_) return;
    stopThread_ = true;
    // The handle moves out under the lock but is joined outside it, since the worker needs mutex_
    // to leave its loop. threadStarted_ stays true, so a second call finds nothing joinable and
    // returns.
    worker = std::move(levelThread_);
  }
  cv_.notify_all();
  if (worker.joinable()) worker.join();
  // Stopped for good: a later Init does not start another one.
}

void LogService::AdvanceLevelClock(std::chrono::seconds by) {
  {
    std::lock_guard lock(mutex_);
    offset_ += by;
  }
  cv_.notify_all();
}

uint64_t LogService::LevelReads() const {
  std::lock_guard lock(mutex_);
  return levelReads_;
}

bool LogService::WaitForLevelReads(uint64_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // count is a running total that includes the reading done by Init. To wait for one more, pass
  // LevelReads() plus one; false means the timeout passed first.
  return cv_.wait_for(lock, timeout, [&] { return levelReads_ >= count; });
}

void LogService::ReadLevelFile() {
  // Counted however the reading ends, so tests can wait for it.
  struct Counted {
    LogService* self;
    // counted is declared first and so destroyed last: when the total rises, the file is closed
    // and any new level is already set.
    ~Counted() {
      {
        std::lock_guard lock(self->mutex_);
        ++self->levelReads_;
      }
      self->cv_.notify_all();
    }
  } counted{this};

  char path[kLevelPathSize];
  FILE* file = nullptr;
  if (sprintf_s(path, sizeof path, "%s/loglevel.txt", Folder().c_str()) >= 0)
    file = fopen(path, "re");
  if (file == nullptr) {
    WriteDevText(kServiceTag, ORVANTA_LOG_WARN, "%lu-->%d Orvanta_Service_ReadLogLevel fopen is err! ",
                 ThreadId(), __LINE__);
    return;
  }
  std::unique_ptr<FILE, int (*)(FILE*)> closer(file, &fclose);
  struct stat st {};
  if (fstat(fileno(file), &st) != 0) {
    WriteDevText(kServiceTag, ORVANTA_LOG_WARN, "%lu-->%d Orvanta_Service_ReadLogLevel fstat is err! ",
                 ThreadId(), __LINE__);
    return;
  }
  if (st.st_size == 0) {
    WriteDevText(kServiceTag, ORVANTA_LOG_WARN,
                 "%lu-->%d Orvanta_Service_ReadLogLevel fstat ulLen = 0! ", ThreadId(), __LINE__);
    return;
  }
  const auto size = static_cast<size_t>(st.st_size);
  std::unique_ptr<char[]> text(new (std::nothrow) char[size + 1]);
  if (!text) {
    WriteDevText(kServiceTag, ORVANTA_LOG_ERR,
                 "%lu-->%d Orvanta_Service_ReadLogLevel LOG_MALLOC is err! ", ThreadId(), __LINE__);
    return;
  }
  if (fread(text.get(), 1, size, file) != size) {
    WriteDevText(kServiceTag, ORVANTA_LOG_ERR, "%lu-->%d Orvanta_Service_ReadLogLevel fread is err! ",
                 ThreadId(), __LINE__);
    return;
  }
  text[size] = '\0';
  const char* key = strstr(text.get(), "loglevel");
  if (key == nullptr) {
    WriteDevText(kServiceTag, ORVANTA_LOG_ERR,
                 "%lu-->%d Orvanta_Service_ReadLogLevel can't find loglevel ! ", ThreadId(), __LINE__);
    return;
  }
  // Takes the first '=' after the key. With "loglevel = 3" the text behind it is " 3", and the
  // scan skips the blank.
  const char* eq = strchr(key + strlen("loglevel"), '=');
  if (eq == nullptr) {
    WriteDevText(kServiceTag, ORVANTA_LOG_ERR, "%lu-->%d Orvanta_Service_ReadLogLevel can't find = ! ",
                 ThreadId(), __LINE__);
    return;
  }
  if (eq[1] == '\0') {
    WriteDevText(kServiceTag, ORVANTA_LOG_WARN,
                 "%lu-->%d Orvanta_Service_ReadLogLevelloglevel= null! ", ThreadId(), __LINE__);
    return;
  }
  // At most seven characters are parsed, which fits an int: "12345678" is read as 1234567.
  char digits[kLevelDigits + 1] = {};
  (void)strncpy_s(digits, sizeof digits, eq + 1, kLevelDigits);
  int value = 0;
  // Text that does not start with a number, such as "debug", gives level 0.
  if (sscanf_s(digits, "%d", &value) != 1) value = 0;
  SetLevel(value);
  WriteDevText(kServiceTag, ORVANTA_LOG_NOTICE,
               "%lu-->%d Orvanta_Service_ReadLogLevel g_lLogLevel = %d! ", ThreadId(), __LINE__, value);
}

// Returns the length with the LF, or 0 when the header fails or is too long. An overlong message
// is cut, not dropped. kLineBuffer must exceed kMaxStampedLine by at least two, for the LF and the
// terminator.
size_t LogService::FormatStamped(char (&buf)[kLineBuffer], bool millis, uint32_t level,
                                 const char* tag, const char* format, va_list ap) const {
  struct timeval now {};
  clock_.load(std::memory_order_relaxed)(&now);
  struct tm t {};
  const time_t secs = now.tv_sec;
  localtime_r(&secs, &t);
  const int header =
      millis ? sprintf_s(buf, sizeof buf, "<%04d-%02d-%02d %02d:%02d:%02d.%03u> [%s] %s: ",
                         t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
                         static_cast<unsigned>(now.tv_usec / 1000), LevelText(level), tag)
             : sprintf_s(buf, sizeof buf, "<%04d-%02d-%02d %02d:%02d:%02d> [%s] %s: ",
                         t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
                         LevelText(level), tag);
  if (header < 0 || static_cast<size_t>(header) > kMaxStampedLine) return 0;
  const auto used = static_cast<size_t>(header);
  if (used < kMaxStampedLine)
    (void)vsnprintf_s(buf + used, sizeof buf - used, kMaxStampedLine - used, format, ap);
  else
    buf[used] = '\0';
  // Measured in the buffer because vsnprintf_s reports a cut text as -1, not as the length kept.
  size_t len = used + strnlen(buf + used, kMaxStampedLine - used);
  buf[len++] = '\n';
  buf[len] = '\0';
  return len;
}

void LogService::WriteDev(const char* tag, uint32_t level, const char* format, va_list ap) {
  if (tag == nullptr || format == nullptr || level > ORVANTA_LOG_MAIN_EVENT) return;
  // MAIN_EVENT skips the level test, so it is written at every service level.
  if (level != ORVANTA_LOG_MAIN_EVENT && !DevLevelPasses(level, Level())) return;
  if (stopped_.load(std::memory_order_relaxed) || !dev_.Ready()) return;
  char buf[kLineBuffer];
  const size_t len = FormatStamped(buf, false, level, tag, format, ap);
  if (len == 0 || NamesCredentials(buf, len)) return;
  (void)dev_.Write({buf, len});
}

void LogService::WriteDevText(const char* tag, uint32_t level, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  WriteDev(tag, level, format, ap);
  va_end(ap);
}

void LogService::WriteUser(const char* tag, uint32_t level, const char* format, va_list ap) {
  // The service level is not consulted for the user log, and MAIN_EVENT is refused.
  if (tag == nullptr || format == nullptr || level > ORVANTA_LOG_DEBUG) return;
  if (stopped_.load(std::memory_order_relaxed) || !user_.Ready()) return;
  char buf[kLineBuffer];
  const size_t len = FormatStamped(buf, true, level, tag, format, ap);
  if (len == 0) return;
  (void)user_.Write({buf, len});
}

void LogService::WriteReady(uint32_t level, const char* format, va_list ap) {
  // Nothing is added to a ready text, neither stamp nor LF, so the caller supplies both. Unlike in
  // WriteDev, MAIN_EVENT is refused.
  if (format == nullptr || level > ORVANTA_LOG_DEBUG || !DevLevelPasses(level, Level())) return;
  if (stopped_.load(std::memory_order_relaxed) || !dev_.Ready()) return;
  // Texts up to the longest stamped line (LF included) pass whole; a longer
  // one does not fit the buffer and is dropped rather than cut.
  char buf[kLineBuffer];
  const int len = vsprintf_s(buf, sizeof buf, format, ap);
  if (len <= 0 || static_cast<size_t>(len) > ORVANTA_LOG_MAX_LINE) return;
  if (NamesCredentials(buf, static_cast<size_t>(len))) return;
  (void)dev_.Write({buf, static_cast<size_t>(len)});
}

LogService& GlobalLogService() {
  // Never destroyed: threads may still log while the process exits, and the
  // level thread simply ends with the process.
  alignas(LogService) static unsigned char storage[sizeof(LogService)];
  static LogService* const service = ::new (storage) LogService();
  return *service;
}

}  // namespace orv::log
