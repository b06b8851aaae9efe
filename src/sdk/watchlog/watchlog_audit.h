// The watch log's audit side: its context, the exclude list, the decision
// whether a path is audited, the on/off state and upload interval, and the
// record line.
//
// Locks: `listLock` guards the exclude list; `fileLock` guards the current
// file and the log files; `uploadLock` lets one upload run at a time and is
// taken before `fileLock`. `enabled` and `sendInterval` are atomics read
// without a lock by every file operation of the store.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "base/tools/list.h"

// One exclude pattern; the list holds it through `link`.
struct WATCHLOG_EXCLUDE_PATH_S {
  KVY_DLIST_S link;
  std::string path;
  uint32_t length = 0;
};

struct WATCHLOG_CTX_S {
  WATCHLOG_CTX_S() { KVY_DList_HeadInit(&excludeList); }
  std::string currentFile;  // fileLock; empty: the next record starts a file
  uint64_t currentSize = 0; // fileLock; bytes this program appended to currentFile
  std::string folder;       // work folder + "/watchlog"
  std::string processName;  // never set in this program: records say "(null)"
  std::atomic<uint32_t> sendInterval{60};
  std::atomic<uint32_t> enabled{0};
  KVY_DLIST_S excludeList;  // listLock
  std::mutex listLock;
  std::mutex fileLock;
  // Two uploads at once would post the same files twice, and the one whose
  // answer comes last would remove a newer file that took a sent one's name.
  std::mutex uploadLock;
};

extern WATCHLOG_CTX_S g_stWatchLogCtx;

// Operation types passed through as operateType.
enum : uint32_t {
  WATCHLOG_OP_CREATE = 1,
  WATCHLOG_OP_OPEN = 2,
  WATCHLOG_OP_REMOVE = 3,
  WATCHLOG_OP_RENAME = 4,
  WATCHLOG_OP_CERT_WRITE = 5,
  WATCHLOG_OP_CERT_READ = 6,
  WATCHLOG_OP_CERT_DELETE = 7,
};

// Adds a pattern (a trailing "/" dropped); 0, or 1 for a null path.
int KVY_Watchlog_AddPath(const char* path);
int KVY_API_AddExcludePath(const char* path);
// Empties the exclude list; 0.
int KVY_API_ResetExcludePath(void);
void WatchLog_CleanPathList(void);

// 1 audited, 0 not: types 5 to 7 always; else not when an exclude pattern
// occurs in the path and is followed there by the path's end, "-" or "/".
uint32_t WatchLog_ShouldWriteLog(uint32_t type, const char* path);
// The enabled flag (the store skips its size lookups at 0).
uint32_t WatchLog_Api_ShouldWriteLog(void);

// 1 on, 0 off (also empties the exclude list and forgets the current file);
// 0, or 1 for any other state.
int KVY_API_SetWatchLogState(uint32_t state);
// 0 for 1 to 21600 minutes, else 1 and the interval stays.
int KVY_API_SetSendInterval(uint32_t minutes);

// ">" "&gt;", "<" "&lt;", "&" "&amp;"; a text of 512 characters or more is
// returned as it is.
std::string WatchLog_TransferSpecialSymbols(const std::string& text);

namespace orv::sdk::watchlog {

struct RecordFields {
  uint32_t type = 0;
  std::string path;  // the file name is the part after its last "/"
  uint64_t size = 0;
  std::string processName;  // empty: "(null)"
  std::string deviceId;
  std::string userName;
  int32_t netStatus = 999;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;  // local time
};

// True when this call repeats the remembered one (same type and path, at
// most 2 s ago on the platform clock): its record is skipped. Otherwise
// this call is remembered. Guarded: writers come from every thread.
bool IsRepeatedCall(uint32_t type, const std::string& path);

// The record line with its line feed; none when it would pass 1023
// characters (a cut record would run into the next one).
std::optional<std::string> FormatRecord(const RecordFields& fields);

}  // namespace orv::sdk::watchlog
