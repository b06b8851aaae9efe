// Start and end of the watch log, its upload thread and its stored state.
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>

#include "base/diagnose/log.h"
#include "platform/clock_condition.h"
#include "platform/runtime.h"
#include "platform/threads.h"
#include "sdk/config/config.h"
#include "sdk/watchlog/watchlog.h"
#include "sdk/watchlog/watchlog_audit.h"
#include "security/keyspace/keyspace.h"

// Runs one background thread that uploads the watch log and tracker data at intervals, and keeps
// the on/off state and the interval as stored items. WatchLog_Init settles the folder, starts the
// thread and only then loads the stored state. WatchLog_StopTask raises this flag, wakes the
// thread and joins it, and the thread resets the shared context as its last act. The flag is set
// and reset under the task's mutex, and StartTask puts it back to 0, so an init can follow a stop.
std::atomic<uint32_t> g_ulTaskExitFlag{0};

namespace {

using namespace std::chrono_literals;

constexpr auto kIdleStep = 60s;
constexpr auto kTrackerPeriod = 600s;

// The upload thread, its clock and wake-up; never destroyed, so a thread
// still running at exit never meets a destroyed record.
struct UploadTask {
  // Guards the fields below and is also the mutex the upload thread waits with.
  std::mutex mu;
  std::shared_ptr<orv::platform::Clock> clock;
  std::unique_ptr<orv::platform::ClockCondition> cond;
  std::thread thread;
  // True from a successful start until a stop is asked for; the thread itself may still be
  // finishing after that.
  bool running = false;
};

UploadTask& Task() {
  static UploadTask* const task = new UploadTask;
  return *task;
}

bool ExitAsked() { return g_ulTaskExitFlag.load() != 0; }

// Runs on the upload thread once its loop has ended. The folder is emptied too, so the next
// WatchLog_Init derives it again from the work path.
void WatchLog_TaskExit() {
  WatchLog_CleanPathList();
  {
    std::lock_guard guard(g_stWatchLogCtx.fileLock);
    g_stWatchLogCtx.folder.clear();
    g_stWatchLogCtx.currentFile.clear();
    g_stWatchLogCtx.processName.clear();
  }
  g_stWatchLogCtx.sendInterval.store(60);
  g_stWatchLogCtx.enabled.store(0);
}

void WatchLog_TaskEntry() {
  UploadTask& task = Task();
  orv::platform::Clock& clock = *task.clock;
  auto lastUpload = clock.now();
  auto lastTracker = lastUpload;
  if (WatchLog_Api_ShouldWriteLog() != 0) (void)WatchLog_Upload();
  // Held except during uploads. The exit test and the start of the wait both happen under this
  // lock, and WatchLog_StopTask sets the flag under it, so its wake-up cannot fall unnoticed
  // between the two.
  std::unique_lock lock(task.mu);
  while (!ExitAsked()) {
    const auto now = clock.now();
    // Read again on each turn, so a changed interval counts from the next turn instead of after
    // the old one has run out.
    const auto interval = std::chrono::minutes(g_stWatchLogCtx.sendInterval.load());
    if (now - lastUpload < interval) {
      // Between log uploads the tracker gets its own turn: with a 60 minute interval the loop
      // wakes about once a minute and calls the tracker about every 10 minutes.
      if (now - lastTracker >= kTrackerPeriod) {
        // Released so that WatchLog_StopTask can set the flag while a transfer runs; its join
        // still waits for that transfer to end.
        lock.unlock();
        (void)Tracker_API_UploadLog(0, 0);
        lock.lock();
        lastTracker = now;
      } else {
        (void)task.cond->waitUntil(lock, now + kIdleStep, ExitAsked);
      }
      continue;
    }
    lock.unlock();
    if (WatchLog_Api_ShouldWriteLog() != 0) {
      (void)WatchLog_Upload();
      (void)Tracker_API_UploadLog(0, 1);
    }
    lock.lock();
    // The time taken before the upload, so intervals run from start to start: a 4 minute upload in
    // a 60 minute interval leaves 56 minutes.
    lastUpload = now;
  }
  lock.unlock();
  WatchLog_TaskExit();
}

bool StartTask() {
  UploadTask& task = Task();
  std::lock_guard guard(task.mu);
  if (task.running) return true;
  // Assigning to a joinable std::thread ends the process, so a thread left here by a stop from
  // within itself is joined first.
  if (task.thread.joinable()) task.thread.join();  // an ended one
  task.clock = orv::platform::Runtime::current().clockShared();
  task.cond = std::make_unique<orv::platform::ClockCondition>(*task.clock);
  g_ulTaskExitFlag.store(0);
  if (!orv::platform::startTrackedThread(task.clock, task.thread, [] { WatchLog_TaskEntry(); })) return false;
  task.running = true;
  return true;
}

bool ReadNumber(const char* item, uint32_t* out) {
  char* text = nullptr;
  if (Orvanta_KeySpace_API_ReadItem(kWatchLogGroup, item, &text) != 0 || text == nullptr) {
    free(text);
    return false;
  }
  char* end = nullptr;
  errno = 0;
  const unsigned long value = strtoul(text, &end, 10);
  // The whole text must be a number that fits 32 bits: "60" gives 60, while "", "60m" and
  // "4294967296" are refused and leave *out as it was.
  const bool ok = end != text && *end == '\0' && errno == 0 && value <= UINT32_MAX;
  free(text);
  if (ok) *out = static_cast<uint32_t>(value);
  return ok;
}

}  // namespace

int WatchLog_Init(void) {
  std::string folder;
  {
    std::lock_guard guard(g_stWatchLogCtx.fileLock);
    if (g_stWatchLogCtx.folder.empty()) {
      const char* work = Orvanta_SDK_Config_GetWorkPath();
      if (work == nullptr || work[0] == '\0') return 1;
      g_stWatchLogCtx.folder = std::string(work) + "/watchlog";
    }
    // A folder that already exists is the normal case after the first run; other errors are logged
    // and the start goes on.
    if (mkdir(g_stWatchLogCtx.folder.c_str(), 0700) != 0 && errno != EEXIST)
      TLOG(DIAG_LEVEL_ERR, "WatchLog_Init: cannot create %s", g_stWatchLogCtx.folder.c_str());
    folder = g_stWatchLogCtx.folder;
  }
  WatchLog_CleanPathList();
  (void)KVY_API_AddExcludePath(folder.c_str());
  if (!StartTask()) {
    TLOG(DIAG_LEVEL_ERR, "Failure to create thread for uploading watch log");
    return 1;
  }
  // Comes after StartTask, which joins an ended thread: that thread's WatchLog_TaskExit has then
  // already set enabled to 0 and cannot undo the state loaded here.
  Watchlog_API_LoadState();
  return 0;
}

void WatchLog_StopTask(void) {
  UploadTask& task = Task();
  std::thread worker;
  {
    std::lock_guard guard(task.mu);
    g_ulTaskExitFlag.store(1);
    if (!task.running) return;
    task.running = false;
    // A thread cannot join itself, so when the upload thread makes this call its handle stays in
    // the task for the next StartTask to join.
    if (task.thread.get_id() != std::this_thread::get_id()) worker = std::move(task.thread);
  }
  task.cond->notifyAll();
  // Joined without the mutex, which the worker must take again to leave its wait.
  if (worker.joinable()) worker.join();
}

void Watchlog_API_LoadState(void) {
  uint32_t state = 0;
  if (!ReadNumber("enable", &state)) return;
  (void)KVY_API_SetWatchLogState(state);
  if (state == 0) return;
  uint32_t minutes = 0;
  if (ReadNumber("interval", &minutes)) (void)KVY_API_SetSendInterval(minutes);
}

void Watchlog_API_SetState(uint32_t state, uint32_t minutes) {
  TLOG(DIAG_LEVEL_NOTICE, "setwatchlog status:%lu,ulMinutes:%lu", static_cast<unsigned long>(state),
       static_cast<unsigned long>(minutes));
  std::string interval = "0";
  if (state != 0) {
    // Both setters come before the writes below, so a refused state or interval leaves the stored
    // items unchanged.
    if (KVY_API_SetWatchLogState(state) != 0) {
      TLOG(DIAG_LEVEL_ERR, "setwatchlog state failed ");
      return;
    }
    if (KVY_API_SetSendInterval(minutes) != 0) {
      TLOG(DIAG_LEVEL_ERR, "setwatchlog sendinterval failed ");
      return;
    }
    interval = std::to_string(minutes);
  }
  (void)Orvanta_KeySpace_API_WriteItem(kWatchLogGroup, "interval", interval.c_str());
  (void)Orvanta_KeySpace_API_WriteItem(kWatchLogGroup, "enable", std::to_string(state).c_str());
}
