// The SDK's own log service, for applications that embed the SDK: a
// developer log "orvanta_log.txt" filtered by `g_lSDKLogLevel` and a user
// log "user_log.txt" without a filter, in a folder the application chooses,
// both rotated past 2 MiB (20 and 5 numbered copies). "loglevel.txt" in the
// folder is read at the start and every 300 s on the platform clock.
//
// Locks: each record's `lock` (error-checking) guards the record and its
// file; `initialised` is set once, after the record is complete, and read
// without the lock. The level is an atomic number read by every writer.
// The level thread is the only thread of the service; it runs from the
// first start until Orvanta_SDK_LOGService_StopLevelThread.
#pragma once

#include <pthread.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdio>

struct ORVANTA_SDK_LOG_FILE_S {
  pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
  FILE* stream = nullptr;  // opened "rb+"
  long position = 0;       // the stream's position, tracked so a line costs no seek
  bool atEnd = false;      // the stream stands at the end of the file
  int64_t linkCheckMs = INT64_MIN / 2;  // clock time of the last check that the file still has its name
  uint32_t enabled = 0;
  std::atomic<uint32_t> initialised{0};
  uint32_t copies = 0;
  uint32_t maxCopies = 0;
  char fullPath[512] = {};
  char fileName[256] = {};
  char folder[256] = {};
};

struct ORVANTA_SDK_DATE_S {
  uint32_t year, month, day;
};
struct ORVANTA_SDK_TIME_S {
  uint32_t hour, minute, second;
};

inline constexpr uint32_t ORVANTA_SDK_LOG_MAX_LEVEL = 4;  // DEBUG; 5 and above are refused
inline constexpr uint32_t ORVANTA_SDK_LOG_LINE_MAX = 894;  // characters before the line feed
inline constexpr long ORVANTA_SDK_LOG_ROTATE_ABOVE = 2097152;
inline constexpr uint32_t ORVANTA_SDK_DEV_LOG_COPIES = 20;
inline constexpr uint32_t ORVANTA_SDK_USER_LOG_COPIES = 5;

extern std::atomic<int32_t> g_lSDKLogLevel;  // 2 (WARN) until set
extern ORVANTA_SDK_LOG_FILE_S g_stSDKDevLog;
extern ORVANTA_SDK_LOG_FILE_S g_stSDKUserLog;

// 0, or 1 for a null or empty folder or a failed start. A second start
// stores the folder and re-reads the level; the files stay as they are and
// no second level thread starts.
uint32_t Orvanta_SDK_LOGService_Init(const char* folder);
// Stops and joins the level thread (process end, tests). A later start does
// not start it again.
void Orvanta_SDK_LOGService_StopLevelThread(void);

void Orvanta_SDK_API_Service_WriteLog(const char* tag, uint32_t level, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void Orvanta_SDK_API_Service_WriteUserLog(const char* tag, uint32_t level, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// The tunnel library's log sink: the text goes to the developer log with
// tag "SDK" at the given level; always 0.
int SDKWriteLogCallback(const char* text, uint32_t length, uint32_t level);

void Orvanta_SDK_Service_ReadLogLevel(void);
// Thread body: every 300 s on the clock, read the level file; returns when
// stopped.
void Orvanta_SDK_LogLevelThread(void);

// Set up one record (0, or 1 for a null folder or name or a file that
// cannot be created).
uint32_t Orvanta_SDK_LOGService_InitDevLog(uint32_t enabled, const char* folder, const char* name);
uint32_t Orvanta_SDK_LOGService_InitUserLog(uint32_t enabled, const char* folder, const char* name);

// 0 written (or the record is not enabled, or the line was dropped by a
// rotation), 1 the line was lost.
uint32_t Orvanta_SDK_Service_WriteToFile(ORVANTA_SDK_LOG_FILE_S* record, const char* line, uint32_t length);
// Shifts the copies by one and makes the live file copy 0.
void Orvanta_SDK_Service_MoveFile(ORVANTA_SDK_LOG_FILE_S* record);
// Renames copy n to copy n+1 (n = -1: the live file to copy 0), removing
// the target first.
void Orvanta_SDK_Service_RenameFile_ByNum(ORVANTA_SDK_LOG_FILE_S* record, int n);
uint32_t Orvanta_SDK_Service_RemoveFile(const char* path);

uint32_t Orvanta_SDK_Service_GetLogLevelStr(uint32_t level, char* buffer, uint32_t size);
uint32_t Orvanta_SDK_Service_OsalTimeGet(ORVANTA_SDK_DATE_S* date, ORVANTA_SDK_TIME_S* time, uint32_t* millis);

// Makes sure "<folder>/<name>" exists (the folder with its parents when it
// cannot be read); an existing readable file is left alone.
uint32_t Orvanta_SDK_Service_CreatFileInPlantForm(const char* folder, const char* name);
// The same for a full path whose folder is given.
uint32_t Orvanta_SDK_Service_CreatFileInPlantFormEx(const char* folder, const char* fullPath);
// Creates (or empties) the file.
uint32_t Orvanta_SDK_Service_CreateFile(const char* path);
// Creates the folder and its missing parents with mode 0700; 1 when any
// creation failed.
uint32_t Orvanta_SDK_Service_CreateDirEx(const char* path);
// Opens the record's file "rb+" at its start.
uint32_t Orvanta_SDK_Service_OpenFile(ORVANTA_SDK_LOG_FILE_S* record);
// whence 0 start, 1 current, 2 end; *before gets the position before the move.
uint32_t Orvanta_SDK_Service_SeekFile(FILE* stream, long offset, uint32_t whence, long* before);
uint32_t Orvanta_SDK_Service_KeepLogFullPath(ORVANTA_SDK_LOG_FILE_S* record, const char* folder, const char* name);

namespace orv::sdk::log {
// What the SDK context's setLogParam:logLevel: does: set the level, start
// the service in the directory and, when it started, install
// SDKWriteLogCallback as the SDK's log callback (pending and current).
void SetLogParam(const char* directory, int32_t level);
}  // namespace orv::sdk::log
