// The usage tracker's C side: event records of two kinds in their folders,
// one worker fed by a task queue that writes, sends and removes the files.
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "base/diagnose/log.h"
#include "platform/clock_condition.h"
#include "platform/runtime.h"
#include "platform/threads.h"
#include "sdk/config/config.h"
#include "sdk/context/sdk_hooks.h"
#include "sdk/context/sdk_threads.h"
#include "sdk/watchlog/tracker_objects.h"
#include "sdk/watchlog/watchlog.h"
#include "sdk/watchlog/watchlog_audit.h"
#include "security/fsm/fsm.h"
#include "security/keyspace/keyspace.h"

namespace {

// In bytes. A single record must stay below it, and a file may reach it but not pass it.
constexpr size_t kFileMax = 512000;
constexpr const char* kGroup = "tracker";
constexpr const char* kItem = "tracker_enable";

// State shared by both record kinds. Arrays are indexed by kind: 0 for usage records, 1 for those
// under SecTracker. created allows tasks to be queued and running keeps the worker looping, so
// tasks can wait in the queue while no worker runs.
struct TRACKER_CTX_S {
  std::deque<std::function<void()>> queue;  // queueLock
  std::mutex queueLock;                     // also guards basicInfo and the wake-up
  std::shared_ptr<orv::platform::Clock> clock;
  // Null until Tracker_API_InitEnv has run, which Tracker_API_Stop and Tracker_API_SetEnable use
  // as their test.
  std::unique_ptr<orv::platform::ClockCondition> wake;
  std::atomic<uint32_t> created{0};
  std::atomic<uint32_t> running{0};
  std::string currentFile[2];  // worker only, once created
  std::string folder[2];
  std::atomic<uint32_t> usageEnable{0};
  std::string basicInfo[2];  // queueLock
  std::atomic<uint32_t> secEnable{0};
  std::thread worker;  // queueLock
  bool busy = false;   // queueLock: a task runs
  // Signalled when the worker has emptied the queue or leaves; Tracker_API_WaitIdle waits on it.
  std::condition_variable idle;
};

// Never destroyed: the worker may outlive static destruction.
TRACKER_CTX_S& Ctx() {
  static TRACKER_CTX_S* const ctx = new TRACKER_CTX_S;
  return *ctx;
}

std::atomic<const char* (*)(void)> g_versionSource{nullptr};

// Set on the worker: a record made there is one of the worker's own file
// work failing (the store without a key, a folder gone), which would fail
// again when saved and feed the queue for ever.
thread_local bool t_onWorker = false;

// tm_year counts from 1900 and tm_mon from 0, so 124 and 0 print as 2024-01.
std::string LocalTimeText() {
  const std::tm t = orv::sdk::watchlog::LocalNow();
  char text[128];
  (void)snprintf(text, sizeof text, "%d-%02d-%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                 t.tm_hour, t.tm_min, t.tm_sec);
  return text;
}

// An unknown kind reads as switched off.
uint32_t SwitchOf(uint32_t kind) {
  return kind == 0 ? Ctx().usageEnable.load() : kind == 1 ? Ctx().secEnable.load() : 0;
}

// The path is cached once a work path exists and looked up again on each call until then. It
// indexes by kind unchecked, so callers must pass 0 or 1.
const std::string& Tracker_GetDir(uint32_t kind) {
  TRACKER_CTX_S& c = Ctx();
  if (c.folder[kind].empty()) {
    const char* work = Orvanta_SDK_Config_GetWorkPath();
    if (work != nullptr && work[0] != '\0') c.folder[kind] = std::string(work) + (kind == 0 ? "/Tracker" : "/SecTracker");
  }
  return c.folder[kind];
}

void Tracker_CreateDir(uint32_t kind) {
  const std::string& dir = Tracker_GetDir(kind);
  // A folder that already exists counts as success. mkdir makes one level only, so the work path
  // itself must be there.
  if (!dir.empty() && mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    TLOG(DIAG_LEVEL_ERR, "Tracker: create dir failed %s", dir.c_str());
}

// Picks a name without creating the file, which appears with the first append. Without a folder
// the name is empty, and Tracker_DoSaveEventLog then drops the record.
void Tracker_UpdateCurrentLogFileName(uint32_t kind) {
  Tracker_CreateDir(kind);
  const std::string& dir = Tracker_GetDir(kind);
  Ctx().currentFile[kind] = dir.empty() ? std::string() : orv::sdk::watchlog::NewLogFileName(dir);
}

bool Tracker_CheckNetStatus() {
  ORVANTA_DEVICE_NET_STATUS_S net{};
  // Preset so that a reader that is absent, or leaves the struct untouched, counts as no Wi-Fi.
  net.ulStatus = ORVANTA_DEVICE_NET_UNREACHABLE;
  if (const auto read = orv::sdk::GetUpCalls().deviceNetStatus) (void)read(&net);
  return net.ulStatus == ORVANTA_DEVICE_NET_WIFI;
}

// Returns 0 only when the post itself returned 0; callers take that as leave to delete the file.
int Tracker_Send(uint32_t kind, const std::string& content) {
  const auto gatewayAddress = orv::sdk::GetUpCalls().currentGatewayAddress;
  char* address = gatewayAddress != nullptr ? gatewayAddress() : nullptr;
  if (address == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "Tracker: send failed, get gateway address failed");
    return 1;
  }
  const std::string host(address);
  // The address is handed over as a heap string, so it is copied and freed before any later
  // return.
  free(address);
  char* user = nullptr;
  char* session = nullptr;
  if (Orvanta_SDK_Config_GetSessionID(&user, &session) != 0 || user == nullptr || session == nullptr) {
    // Either string may have been set alone, and free accepts null.
    free(user);
    free(session);
    TLOG(DIAG_LEVEL_ERR, "Tracker: send failed, get ID failed");
    return 1;
  }
  char url[512];
  if (kind == 0)
    (void)snprintf(url, sizeof url, "https://%s/mdm_sdkAppLog.html?userId=%s&sessionId=%s", host.c_str(), user,
                   session);
  else
    (void)snprintf(url, sizeof url, "https://%s/mdm/%s/%s/Mdm/sdkwatchlog.html?UserID=%s&SessionID=%s&LogType=sec_ex",
                   host.c_str(), user, session, user, session);
  // Both are still needed while the URL is formatted, so they are freed only now.
  free(user);
  free(session);
  const int rc = WatchLog_PostLog(url, content.data(), static_cast<uint32_t>(content.size()));
  TLOG(DIAG_LEVEL_NOTICE, "Tracker: post ret = %d", rc);
  return rc;
}

// False for a missing or empty file and for a short read, so that a partly read file isn't sent.
// The buffer may have been overwritten even then.
bool ReadWhole(const std::string& path, std::string* out) {
  const long size = kvy_getsize(path.c_str());
  if (size <= 0) return false;
  FSM_FileHandle* file = kvy_fopen(path.c_str(), "r");
  if (file == nullptr) return false;
  out->assign(static_cast<size_t>(size), '\0');
  const size_t got = kvy_fread(out->data(), 1, out->size(), file);
  (void)kvy_fclose(file);
  return got == out->size();
}

void Tracker_ReadDirAndSend(uint32_t kind) {
  const std::string dir = Tracker_GetDir(kind);
  FSM_DirHandle* handle = dir.empty() ? nullptr : FSM_LinuxOpendir(dir.c_str());
  if (handle != nullptr) {
    while (FSM_DirEntry* entry = FSM_LinuxReaddir(handle)) {
      if (entry->type != FSM_DIRENT_FILE) continue;
      const std::string path = dir + "/" + entry->name;
      std::string content;
      if (!ReadWhole(path, &content)) {
        TLOG(DIAG_LEVEL_ERR, "Tracker: iFileLenth error");
        continue;
      }
      // A file whose post failed stays in the folder and is tried again at the next upload.
      if (Tracker_Send(kind, content) == 0) (void)kvy_remove(path.c_str());
    }
    (void)FSM_CloseLinuxDir(handle);
  }
  // The current file was among those just sent and perhaps removed, so later records go to a new
  // name.
  Tracker_UpdateCurrentLogFileName(kind);
}

// The delay is spent on the worker, so tasks queued behind it wait too. Dropping running to 0 ends
// the wait early, and a stop needn't sit out the delay.
void Tracker_DoUploadLog(uint32_t delaySeconds, uint32_t kind) {
  TRACKER_CTX_S& c = Ctx();
  if (delaySeconds != 0) {
    std::unique_lock lock(c.queueLock);
    const auto until = c.clock->now() + std::chrono::seconds(delaySeconds);
    (void)c.wake->waitUntil(lock, until, [&c] { return c.running.load() == 0; });
  }
  // Kind 1 goes out over any network, kind 0 over Wi-Fi only.
  if (kind == 1 || Tracker_CheckNetStatus()) Tracker_ReadDirAndSend(kind);
}

void Tracker_DoSaveEventLog(uint32_t kind, const std::string& record) {
  TRACKER_CTX_S& c = Ctx();
  if (record.size() >= kFileMax) {
    TLOG(DIAG_LEVEL_ERR, "Tracker: log is too long > 500k");
    return;
  }
  if (c.currentFile[kind].empty()) return;
  const std::string current = c.currentFile[kind];
  const long size = kvy_getsize(current.c_str());
  // A file of 511900 bytes with a record of 200 would reach 512100, so it is closed off first. A
  // negative size, as for a file not yet made, skips the test.
  if (size >= 0 && static_cast<size_t>(size) + record.size() > kFileMax) {
    std::string content;
    if (ReadWhole(current, &content) && (kind == 1 || Tracker_CheckNetStatus()) && Tracker_Send(kind, content) == 0)
      (void)kvy_remove(current.c_str());
    // Done whether or not the send worked: an unsent full file stays in the folder for a later
    // upload, and the record starts a new one.
    Tracker_UpdateCurrentLogFileName(kind);
  }
  // Uses the name in the context and not the earlier copy, because the step above may have changed
  // it.
  FSM_FileHandle* file = kvy_fopen(c.currentFile[kind].c_str(), "ab");
  if (file == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "Tracker: save eventlog failed, openfile failed W %s", c.currentFile[kind].c_str());
    return;
  }
  (void)kvy_fwrite(record.data(), 1, record.size(), file);
  (void)kvy_fclose(file);
}

// A result of 0 means queued, not done. The task may wait until a worker is started.
int Tracker_AddTask(std::function<void()> task) {
  TRACKER_CTX_S& c = Ctx();
  {
    std::lock_guard guard(c.queueLock);
    if (c.created.load() == 0) return 1;
    c.queue.push_back(std::move(task));
  }
  c.wake->notifyAll();
  return 0;
}

void Tracker_Run() {
  t_onWorker = true;
  TRACKER_CTX_S& c = Ctx();
  std::unique_lock lock(c.queueLock);
  while (true) {
    // wait lets go of queueLock while it sleeps and holds it again when the test runs.
    c.wake->wait(lock, [&c] { return c.running.load() == 0 || !c.queue.empty(); });
    // Tasks still queued are left for the next worker.
    if (c.running.load() == 0) break;
    while (!c.queue.empty() && c.running.load() != 0) {
      std::function<void()> task = std::move(c.queue.front());
      c.queue.pop_front();
      // Raised before the lock is dropped; otherwise the queue could look empty and idle while its
      // last task runs.
      c.busy = true;
      // Tasks may lock queueLock themselves, as the delayed upload does, and the mutex isn't
      // recursive.
      lock.unlock();
      task();
      lock.lock();
      c.busy = false;
    }
    c.idle.notify_all();
  }
  // Waiters must also be woken when the worker leaves with tasks still queued.
  c.idle.notify_all();
}

// Starts the worker unless it runs; the caller holds no lock.
void Tracker_TaskStart() {
  TRACKER_CTX_S& c = Ctx();
  std::thread ended;
  {
    std::lock_guard guard(c.queueLock);
    if (c.running.load() != 0) return;
    // A worker that ended but wasn't joined leaves a joinable handle, and assigning a new thread
    // over it would terminate the process. Raising running under the same lock turns a second
    // caller away.
    ended = std::move(c.worker);
    c.running.store(1);
  }
  // Joined without the lock, which the ending worker needs to leave its loop.
  if (ended.joinable()) ended.join();
  std::lock_guard guard(c.queueLock);
  if (!orv::platform::startTrackedThread(c.clock, c.worker, [] { Tracker_Run(); })) {
    // Queued tasks wait for the next start (the next task queued).
    c.running.store(0);
    TLOG(DIAG_LEVEL_ERR, "Tracker: create worker failed");
  }
}

// Waits for the task in progress to finish, unless called on the worker itself.
void Tracker_TaskStop() {
  TRACKER_CTX_S& c = Ctx();
  std::thread worker;
  {
    std::lock_guard guard(c.queueLock);
    c.running.store(0);
    // A thread can't join itself, so on the worker the handle stays for the next Tracker_TaskStart
    // to join.
    if (c.worker.get_id() != std::this_thread::get_id()) worker = std::move(c.worker);
  }
  // Wakes the worker both from its wait for tasks and from an upload delay.
  c.wake->notifyAll();
  if (worker.joinable()) worker.join();
}

void RebuildBasicInfos() {
  GetBasicInfo();
  GetSecTrackerBasicInfo();
}

}  // namespace

std::string Tracker_API_TransferDataForXML(const std::string& text) {
  return orv::sdk::watchlog::EscapeMarkup(text);
}

int Tracker_API_InitEnv(void) {
  TRACKER_CTX_S& c = Ctx();
  {
    std::lock_guard guard(c.queueLock);
    // Made once and kept on a repeated call, since a running worker may be waiting on wake.
    if (!c.clock) {
      c.clock = orv::platform::Runtime::current().clockShared();
      c.wake = std::make_unique<orv::platform::ClockCondition>(*c.clock);
    }
  }
  // Emptied so that a changed work path is picked up by the file names made next.
  c.folder[0].clear();
  c.folder[1].clear();
  Tracker_UpdateCurrentLogFileName(0);
  Tracker_UpdateCurrentLogFileName(1);
  char* text = nullptr;
  if (Orvanta_KeySpace_API_ReadItem(kGroup, kItem, &text) == 0 && text != nullptr) {
    char* end = nullptr;
    const unsigned long value = strtoul(text, &end, 10);
    // The whole text must be a number: "1" is taken, while "1x" or an empty text leaves the switch
    // as it was.
    if (end != text && *end == '\0')
      c.usageEnable.store(static_cast<uint32_t>(value));
    else
      TLOG(DIAG_LEVEL_ERR, "Tracker: tracker_enable malformed");
  } else {
    TLOG(DIAG_LEVEL_NOTICE, "Tracker: tracker_enable not stored");
  }
  free(text);
  c.secEnable.store(WatchLog_Api_ShouldWriteLog());
  // Raised only after the file names and switches are set, because from here on records and
  // uploads are accepted.
  c.created.store(1);
  if (c.usageEnable.load() != 0 || c.secEnable.load() != 0) {
    Tracker_TaskStart();
    RebuildBasicInfos();
  }
  return 0;
}

void Tracker_API_Stop(void) {
  // Tracker_TaskStop dereferences wake, which doesn't exist before the first init.
  if (Ctx().wake) Tracker_TaskStop();
}

// Changes the switch in memory only; Tracker_API_SetEnable stores it and starts or stops the
// worker to match.
void Tracker_API_SetUsageSwitch(uint32_t enable) { Ctx().usageEnable.store(enable); }

// The result tells only whether the switch was stored, not whether the worker started.
int Tracker_API_SetEnable(void) {
  TRACKER_CTX_S& c = Ctx();
  c.secEnable.store(WatchLog_Api_ShouldWriteLog());
  const std::string text = std::to_string(c.usageEnable.load());
  const int rc = Orvanta_KeySpace_API_WriteItem(kGroup, kItem, text.c_str()) == 0 ? 0 : 1;
  bool started = false;
  {
    std::lock_guard guard(c.queueLock);
    started = c.wake != nullptr;
  }
  if (!started) {
    // Before the tracker's start the switch is only stored: the start reads it.
    TLOG(DIAG_LEVEL_NOTICE, "Tracker: not started, switch stored");
    return rc;
  }
  // Both kinds share one worker, so it stops only when both switches are off.
  if (c.usageEnable.load() != 0 || c.secEnable.load() != 0)
    Tracker_TaskStart();
  else
    Tracker_TaskStop();
  RebuildBasicInfos();
  return rc;
}

// Tracker_API_SetEnable may block on the store or on joining a worker, so it runs off the caller's
// thread. The usage upload is queued behind the one delayed by 10 seconds and waits for it.
void Orvanta_SDK_Tracker_FirstSetEnable(void) {
  // Without a thread the switch stays as the start read it: the next
  // login's first use or Tracker_API_SetEnable sets it.
  (void)orv::sdk::StartThread("tracker-enable", [] {
    (void)Tracker_API_SetEnable();
    (void)Tracker_API_UploadLog(10, 1);
    (void)Tracker_API_UploadLog(0, 0);
  });
}

int Tracker_API_UploadLog(uint32_t delaySeconds, uint32_t kind) {
  // Refused before init, for an unknown kind and for one that is switched off.
  if (Ctx().created.load() == 0 || kind > 1 || SwitchOf(kind) == 0) return 1;
  return Tracker_AddTask([delaySeconds, kind] { Tracker_DoUploadLog(delaySeconds, kind); });
}

// The fragment must be ready-made JSON members, as the parts are joined without escaping. Action
// "open", label "home" and fragment "n":1 give {"action":"open","category":"sdk",
// "label":"home","n":1}.
void Tracker_API_FormatLogDate(const char* action, const char* label, const char* fragment) {
  if (Ctx().usageEnable.load() == 0) {
    TLOG(DIAG_LEVEL_DEBUG, "Tracker: transfer not enable");
    return;
  }
  if (action == nullptr || label == nullptr || fragment == nullptr) return;
  std::string operation = std::string("{\"action\":\"") + action + "\",\"category\":\"sdk\", \"label\":\"" + label +
                          "\"," + fragment + "}";
  (void)Tracker_CreateEventLogByType(0, LocalTimeText().c_str(), nullptr, operation.c_str());
}

uint32_t Tracker_API_GetTimestamp(void) {
  const auto since = orv::platform::Runtime::current().clock().wallNow().time_since_epoch();
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

uint32_t Tracker_API_GetEnable(void) { return Ctx().usageEnable.load(); }
// Asks the watch log afresh, whereas records are gated by the copy taken at init or by
// Tracker_API_SetEnable.
uint32_t Tracker_API_SecTrackerEnable(void) { return WatchLog_Api_ShouldWriteLog(); }

void Tracker_API_SaveBasicInfo(const char* text, uint32_t kind) {
  if (text == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "Tracker: basic info is null");
    return;
  }
  if (kind > 1) return;
  std::lock_guard guard(Ctx().queueLock);
  // Copies the text, so the caller may free its own afterwards.
  Ctx().basicInfo[kind] = text;
}

// Builds the record on the calling thread and queues its saving. A result of 0 means it was
// queued, not that it reached the file.
int Tracker_CreateEventLogByType(uint32_t kind, const char* time, const char* basic, const char* operation) {
  TRACKER_CTX_S& c = Ctx();
  if (time == nullptr || operation == nullptr) return 1;
  if (c.created.load() == 0) {
    TLOG(DIAG_LEVEL_ERR, "Tracker: ctx is not created");
    return 1;
  }
  if (kind > 1 || SwitchOf(kind) == 0) return 1;
  if (t_onWorker) {
    TLOG(DIAG_LEVEL_DEBUG, "Tracker: record of the worker's own failure dropped");
    return 1;
  }
  std::string info;
  // Text given by the caller wins over the info saved for the kind.
  if (basic != nullptr) {
    info = basic;
  } else {
    std::lock_guard guard(c.queueLock);
    info = c.basicInfo[kind];
  }
  if (info.empty()) {
    TLOG(DIAG_LEVEL_ERR, "Tracker: basic info not setted");
    // The record is still kept, with a marker in place of the info.
    info = "ERR";
  }
  // The info and the operation are escaped, since their quotes or angle brackets would break the
  // markup; the time goes in as given.
  std::string record = "<dict><key>time</key><value>" + std::string(time) + "</value><key>basic</key><value>" +
                       Tracker_API_TransferDataForXML(info) + "</value><key>operation</key><value>" +
                       Tracker_API_TransferDataForXML(operation) + "</value></dict>\n";
  return Tracker_AddTask([kind, record = std::move(record)] { Tracker_DoSaveEventLog(kind, record); });
}

void Tracker_API_SetSdkVersionSource(const char* (*source)(void)) { g_versionSource.store(source); }

// Gives an empty string, not null, when no source is set or it has no version.
const char* Tracker_API_GetSdkVersion(void) {
  const auto source = g_versionSource.load();
  const char* version = source != nullptr ? source() : nullptr;
  return version != nullptr ? version : "";
}

// True once no task runs and the queue is empty or the worker is stopped, so tasks left by a stop
// don't hold it up. False when the time runs out first. The wait runs on real time, not on the
// context's clock.
bool Tracker_API_WaitIdle(uint32_t ms) {
  TRACKER_CTX_S& c = Ctx();
  std::unique_lock lock(c.queueLock);
  return c.idle.wait_for(lock, std::chrono::milliseconds(ms), [&c] {
    return !c.busy && (c.queue.empty() || c.running.load() == 0);
  });
}
