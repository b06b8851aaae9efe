// Start of the SDK log, the level file and the level thread.
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>

#include "base/log/log_service.h"
#include "base/securestr/securec.h"
#include "platform/clock.h"
#include "platform/clock_condition.h"
#include "platform/runtime.h"
#include "platform/threads.h"
#include "sdk/context/ctx_state.h"
#include "sdk/log/sdk_log.h"
#include "security/fsm/fsm.h"

namespace {

// Starts the SDK log and keeps its level current. Init stores the folder, reads loglevel.txt once,
// starts the level thread and then prepares the two log records, setting each record's initialised
// flag last. The folder has to be stored before the thread starts, because the thread builds its
// path from it. g_pathLock guards the folder, LevelThread::mu guards the thread's state, and the
// level is an atomic that the line writers load.
constexpr auto kLevelPeriod = std::chrono::seconds(300);
// At most seven characters reach strtol, so the value cannot exceed 9999999 and fits int32_t.
constexpr size_t kLevelDigits = 7;
constexpr const char* kTag = "ORVANTA";

constexpr const char* BaseName(const char* path) {
  const char* name = path;
  for (const char* p = path; *p != '\0'; ++p)
    if (*p == '/') name = p + 1;
  return name;
}
constexpr const char* kThisFile = BaseName(__FILE__);

// Writes to g_stSDKDevLog, so these lines are dropped until that record's initialised flag is 1.
#define SDKLOG_SELF(level, fmt, ...) \
  Orvanta_SDK_API_Service_WriteLog(kTag, (level), "%s-->%d " fmt, kThisFile, __LINE__, ##__VA_ARGS__)

// The log folder; read by the level thread while a second start may set it.
std::mutex g_pathLock;
char g_cSDKaLogFilePath[256];

// Returns a copy taken under the lock, so the caller can open files without holding it.
std::string LogFolder() {
  std::lock_guard guard(g_pathLock);
  return g_cSDKaLogFilePath;
}

// The level thread, its clock and its stop flag; never destroyed, so a
// thread still running at exit never meets a destroyed record.
struct LevelThread {
  std::mutex mu;
  std::shared_ptr<orv::platform::Clock> clock;
  std::unique_ptr<orv::platform::ClockCondition> cond;
  std::thread thread;
  // Stays true after a stop, so StartLevelThread starts no second thread.
  bool started = false;
  bool stop = false;
};

LevelThread& Level() {
  static LevelThread* const state = new LevelThread;
  return *state;
}

// The new thread's first step is to lock lt.mu, so it waits until this function has returned.
// After a failed start `started` is still false and the next Init tries again.
bool StartLevelThread() {
  LevelThread& lt = Level();
  std::lock_guard guard(lt.mu);
  if (lt.started) return true;
  lt.clock = orv::platform::Runtime::current().clockShared();
  lt.cond = std::make_unique<orv::platform::ClockCondition>(*lt.clock);
  if (!orv::platform::startTrackedThread(lt.clock, lt.thread, [] { Orvanta_SDK_LogLevelThread(); })) return false;
  lt.started = true;
  return true;
}

uint32_t InitRecord(ORVANTA_SDK_LOG_FILE_S* record, uint32_t maxCopies, uint32_t enabled, const char* folder,
                    const char* name) {
  if (folder == nullptr || name == nullptr) return 1;
  // With an error-checking mutex, a thread that locks it twice gets an error instead of hanging;
  // WriteToFile then returns 1.
  pthread_mutexattr_t attr;
  if (pthread_mutexattr_init(&attr) != 0) return 1;
  (void)pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ERRORCHECK);
  const int rc = pthread_mutex_init(&record->lock, &attr);
  (void)pthread_mutexattr_destroy(&attr);
  if (rc != 0) return 1;
  record->maxCopies = maxCopies;
  record->enabled = enabled;
  record->copies = 0;
  // A disabled record still succeeds, with a usable lock but no file or path; WriteToFile tests
  // the same field and writes nothing.
  if (enabled != 1) return 0;
  // The file is created up front because OpenFile uses "rb+", which does not create one: the first
  // line would be lost. An existing file keeps its content.
  if (Orvanta_SDK_Service_CreatFileInPlantForm(folder, name) != 0) return 1;
  return Orvanta_SDK_Service_KeepLogFullPath(record, folder, name);
}

}  // namespace

uint32_t Orvanta_SDK_LOGService_InitDevLog(uint32_t enabled, const char* folder, const char* name) {
  return InitRecord(&g_stSDKDevLog, ORVANTA_SDK_DEV_LOG_COPIES, enabled, folder, name);
}

uint32_t Orvanta_SDK_LOGService_InitUserLog(uint32_t enabled, const char* folder, const char* name) {
  return InitRecord(&g_stSDKUserLog, ORVANTA_SDK_USER_LOG_COPIES, enabled, folder, name);
}

// Takes the number after the first '=' that follows "loglevel". Each early return leaves the
// current level unchanged.
void Orvanta_SDK_Service_ReadLogLevel(void) {
  char path[256];
  if (sprintf_s(path, sizeof path, "%s/loglevel.txt", LogFolder().c_str()) < 0) return;
  FILE* file = fopen(path, "re");
  if (file == nullptr) {
    SDKLOG_SELF(2, "Orvanta_SDK_Service_ReadLogLevel fopen is err!");
    return;
  }
  std::unique_ptr<FILE, int (*)(FILE*)> closer(file, &fclose);
  struct stat st {};
  if (fstat(fileno(file), &st) != 0 || st.st_size <= 0) {
    SDKLOG_SELF(2, "Orvanta_SDK_Service_ReadLogLevel the level file is empty!");
    return;
  }
  const auto size = static_cast<size_t>(st.st_size);
  std::unique_ptr<char[]> text(new (std::nothrow) char[size + 1]);
  if (!text) {
    SDKLOG_SELF(1, "Orvanta_SDK_Service_ReadLogLevel malloc is err!");
    return;
  }
  // The size came from fstat, so a file that shrank since then gives a short read and is refused.
  if (fread(text.get(), 1, size, file) != size) {
    SDKLOG_SELF(1, "Orvanta_SDK_Service_ReadLogLevel fread is err!");
    return;
  }
  text[size] = '\0';
  const char* key = strstr(text.get(), "loglevel");
  if (key == nullptr) {
    SDKLOG_SELF(1, "Orvanta_SDK_Service_ReadLogLevel can't find loglevel!");
    return;
  }
  key += strlen("loglevel");
  if (*key == '\0') {
    SDKLOG_SELF(2, "Orvanta_SDK_Service_ReadLogLevel nothing after loglevel!");
    return;
  }
  const char* eq = strchr(key, '=');
  if (eq == nullptr) {
    SDKLOG_SELF(1, "Orvanta_SDK_Service_ReadLogLevel can't find =!");
    return;
  }
  if (eq[1] == '\0') {
    SDKLOG_SELF(2, "Orvanta_SDK_Service_ReadLogLevel loglevel= null!");
    return;
  }
  // Zero-filled and one byte longer than the copy, so the text is terminated: "12345678" is cut to
  // "1234567".
  char digits[kLevelDigits + 1] = {};
  (void)strncpy_s(digits, sizeof digits, eq + 1, kLevelDigits);
  // strtol skips leading blanks and stops at the first other character: " 3\n" gives 3. Text
  // without a number gives 0, which lets only level 0 lines through.
  const auto level = static_cast<int32_t>(strtol(digits, nullptr, 10));
  g_lSDKLogLevel.store(level, std::memory_order_relaxed);
  // Filtered by the level just stored, so this line appears only from level 3 upward.
  SDKLOG_SELF(3, "Orvanta_SDK_Service_ReadLogLevel g_lSDKLogLevel = %d!", level);
}

void Orvanta_SDK_LogLevelThread(void) {
  LevelThread& lt = Level();
  std::unique_lock lock(lt.mu);
  while (!lt.stop) {
    // Init has already read the file, so the first wait comes before the first read here. The
    // period counts from the end of the previous read.
    const auto deadline = lt.clock->now() + kLevelPeriod;
    if (lt.cond->waitUntil(lock, deadline, [&lt] { return lt.stop; })) break;
    // The file is read without the lock, so a stop request need not wait for it; the loop
    // condition sees the flag after relocking.
    lock.unlock();
    Orvanta_SDK_Service_ReadLogLevel();
    lock.lock();
  }
}

void Orvanta_SDK_LOGService_StopLevelThread(void) {
  LevelThread& lt = Level();
  std::thread worker;
  {
    std::lock_guard guard(lt.mu);
    if (!lt.started) return;
    lt.stop = true;
    // Moved out under the lock, so only one caller joins; a second finds an empty thread. The join
    // comes after the unlock because the worker needs lt.mu to leave its wait.
    worker = std::move(lt.thread);
  }
  lt.cond->notifyAll();
  if (worker.joinable()) worker.join();
}

uint32_t Orvanta_SDK_LOGService_Init(const char* folder) {
  // Serialises whole starts, so two callers cannot both find a record uninitialised and set up its
  // mutex twice.
  static std::mutex initLock;
  std::lock_guard serial(initLock);
  if (folder == nullptr || folder[0] == '\0') return 1;
  if (strnlen(folder, sizeof g_cSDKaLogFilePath) >= sizeof g_cSDKaLogFilePath) return 1;
  (void)Tools_File_Mkdir(folder);
  {
    std::lock_guard guard(g_pathLock);
    if (strcpy_s(g_cSDKaLogFilePath, sizeof g_cSDKaLogFilePath, folder) != 0) return 1;
  }
  Orvanta_SDK_Service_ReadLogLevel();
  // One level thread for the process, however often the service starts.
  if (!StartLevelThread()) return 1;
  // A record is set up once: a later start with another folder moves only the level file's path,
  // not the logs.
  if (g_stSDKDevLog.initialised.load() != 1) {
    if (Orvanta_SDK_LOGService_InitDevLog(1, folder, "orvanta_log.txt") != 0) return 1;
    // Pairs with the acquire load in WriteLine: a writer that sees 1 also sees the finished mutex
    // and paths.
    g_stSDKDevLog.initialised.store(1, std::memory_order_release);
  }
  if (g_stSDKUserLog.initialised.load() != 1) {
    if (Orvanta_SDK_LOGService_InitUserLog(1, folder, "user_log.txt") != 0) return 1;
    g_stSDKUserLog.initialised.store(1, std::memory_order_release);
  }
  mutex_set_log_callback(&Orvanta_SDK_API_Service_WriteUserLog);
  return 0;
}

namespace orv::sdk::log {

void SetLogParam(const char* directory, int32_t level) {
  // Set before Init, so a valid loglevel.txt overrides this value. It stays set even when Init
  // fails.
  g_lSDKLogLevel.store(level, std::memory_order_relaxed);
  if (Orvanta_SDK_LOGService_Init(directory) != 0) return;
  orv::sdk::env::g_pfLogCBTemp.store(&SDKWriteLogCallback);
  Orvanta_API_SetLogCallBack(&SDKWriteLogCallback);
}

}  // namespace orv::sdk::log
