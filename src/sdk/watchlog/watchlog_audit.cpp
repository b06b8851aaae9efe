// Exclude list, audit decision and state of the watch log.
#include "sdk/watchlog/watchlog_audit.h"

#include <cstring>
#include <memory>

#include "base/diagnose/log.h"
#include "platform/runtime.h"

// Decides which file operations get an audit record and keeps the state for that in one global
// context. Added paths fill the list that WatchLog_ShouldWriteLog walks, and the on/off switch
// refills or empties that list around its change of the flag. The repeat check stands apart, with
// its own remembered call and its own lock.
WATCHLOG_CTX_S g_stWatchLogCtx;

namespace {

constexpr uint32_t kMaxIntervalMinutes = 21600;

// The cast works because link is the first member of the entry; another member placed before it
// would break it.
WATCHLOG_EXCLUDE_PATH_S* EntryOf(KVY_DLIST_S* link) { return reinterpret_cast<WATCHLOG_EXCLUDE_PATH_S*>(link); }

}  // namespace

int KVY_Watchlog_AddPath(const char* path) {
  if (path == nullptr) return 1;
  auto entry = std::make_unique<WATCHLOG_EXCLUDE_PATH_S>();
  entry->path = path;
  if (!entry->path.empty() && entry->path.back() == '/') entry->path.pop_back();
  entry->length = static_cast<uint32_t>(entry->path.size());
  KVY_DList_HeadInit(&entry->link);
  std::lock_guard guard(g_stWatchLogCtx.listLock);
  // From here the list owns the entry, and WatchLog_CleanPathList is what deletes it.
  KVY_DList_AddPrev(&entry.release()->link, &g_stWatchLogCtx.excludeList);
  return 0;
}

int KVY_API_AddExcludePath(const char* path) { return KVY_Watchlog_AddPath(path); }

void WatchLog_CleanPathList(void) {
  std::lock_guard guard(g_stWatchLogCtx.listLock);
  while (KVY_DLIST_S* link = KVY_DList_Remove(&g_stWatchLogCtx.excludeList))
    std::unique_ptr<WATCHLOG_EXCLUDE_PATH_S> owned(EntryOf(link));
}

int KVY_API_ResetExcludePath(void) {
  WatchLog_CleanPathList();
  return 0;
}

uint32_t WatchLog_ShouldWriteLog(uint32_t type, const char* path) {
  // Certificate operations are decided before the null check, so they are audited even without a
  // path.
  if (type == WATCHLOG_OP_CERT_WRITE || type == WATCHLOG_OP_CERT_READ || type == WATCHLOG_OP_CERT_DELETE) return 1;
  if (path == nullptr) return 0;
  const size_t pathLength = strlen(path);
  std::lock_guard guard(g_stWatchLogCtx.listLock);
  // The list head is the end marker and not an entry, so it must not go through EntryOf.
  for (KVY_DLIST_S* link = g_stWatchLogCtx.excludeList.next; link != &g_stWatchLogCtx.excludeList;
       link = link->next) {
    const WATCHLOG_EXCLUDE_PATH_S* entry = EntryOf(link);
    if (strstr(path, entry->path.c_str()) == nullptr) continue;
    // The character at the pattern's length, counted from the path's start.
    const char next = entry->length <= pathLength ? path[entry->length] : 'x';
    if (next == '\0' || next == '-' || next == '/') return 0;
  }
  return 1;
}

uint32_t WatchLog_Api_ShouldWriteLog(void) { return g_stWatchLogCtx.enabled.load(std::memory_order_relaxed); }

int KVY_API_SetWatchLogState(uint32_t state) {
  if (state == 1) {
    // Switching off emptied the exclude list: the watch log's own folder
    // goes back on it, or reading its files would be audited into them.
    std::string folder;
    {
      // This lock ends with the block, so fileLock is not held while the calls below take
      // listLock.
      std::lock_guard guard(g_stWatchLogCtx.fileLock);
      folder = g_stWatchLogCtx.folder;
    }
    // The audit decision doubles as a test for being listed already, so switching on twice adds no
    // second entry.
    if (!folder.empty() && WatchLog_ShouldWriteLog(WATCHLOG_OP_OPEN, folder.c_str()) != 0)
      (void)KVY_API_AddExcludePath(folder.c_str());
    g_stWatchLogCtx.enabled.store(1);
    return 0;
  }
  if (state != 0) {
    TLOG(DIAG_LEVEL_ERR, "KVY_API_SetWatchLogState==>Invalid param.");
    return 1;
  }
  // The flag drops before the list is emptied; the other way round, operations could still see 1
  // and be judged against an empty list.
  g_stWatchLogCtx.enabled.store(0);
  WatchLog_CleanPathList();
  std::lock_guard guard(g_stWatchLogCtx.fileLock);
  g_stWatchLogCtx.currentFile.clear();
  return 0;
}

namespace orv::sdk::watchlog {

bool IsRepeatedCall(uint32_t type, const std::string& path) {
  static std::mutex lock;
  static uint32_t lastType = 0;
  static platform::TimePoint lastTime;
  static std::string lastPath;
  const platform::TimePoint now = platform::Runtime::current().clock().now();
  std::lock_guard guard(lock);
  // A repeat does not renew lastTime: equal calls at 0, 1.5 and 3 s give false, true, false.
  if (lastType == type && lastPath == path && now - lastTime <= std::chrono::seconds(2)) return true;
  lastType = type;
  lastTime = now;
  lastPath = path.substr(0, 511);  // 512 bytes kept
  return false;
}

}  // namespace orv::sdk::watchlog

int KVY_API_SetSendInterval(uint32_t minutes) {
  if (minutes < 1 || minutes > kMaxIntervalMinutes) return 1;
  g_stWatchLogCtx.sendInterval.store(minutes);
  return 0;
}
