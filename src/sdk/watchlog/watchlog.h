// The watch log (file audit records and their upload) and the usage tracker.
#pragma once

#include <cstdint>
#include <string>

// ---- Watch log ---------------------------------------------------------------------

// 0, or 1 when there is no work folder or the thread cannot start.
int WatchLog_Init(void);
// Sets the upload thread's exit flag and waits for the thread to end.
void WatchLog_StopTask(void);
// State from the gateway: 0 off (only stored), 1 on; minutes 1 to 21600.
void Watchlog_API_SetState(uint32_t state, uint32_t minutes);
// Applies the state kept in the key space.
void Watchlog_API_LoadState(void);
// One audit record: 0 written or skipped, 1 failure.
int WatchLog_Api_WriteLog(uint32_t type, const char* path, uint32_t size);
// Posts every record file: 0 when everything was posted, else 1. A call
// made while another runs waits for it.
int WatchLog_Upload(void);
// Posts `length` bytes (compressed) to `url`: 0 on an accepted answer, 23 on
// another answer, 3 for bad arguments, else the HTTP layer's error.
int WatchLog_PostLog(const char* url, const char* content, uint32_t length);

// The key-space group and items of the stored state.
inline constexpr const char* kWatchLogGroup = "orvantasdkwatchlog";
// The two answers the gateway accepts a batch with.
inline constexpr const char* kWatchLogAcceptedA = R"({"vgInfo":{"dc":null,"errorCode":"0"}})";
inline constexpr const char* kWatchLogAcceptedB = R"({"vgInfo":{"dc":success,"errorCode":"1"}})";
// A record file takes records while it stays below this size.
inline constexpr uint32_t kWatchLogFileMax = 512000;

#include <ctime>

namespace orv::sdk::watchlog {
// The platform clock's wall time as local time.
std::tm LocalNow();
// ">" "&gt;", "<" "&lt;", "&" "&amp;".
std::string EscapeMarkup(const std::string& text);
// A new file name "<folder>/YYYYMMDD_HHMMSS.log" of the local time; when that
// file exists already (two files in one second), "_N" is added before ".log".
std::string NewLogFileName(const std::string& folder);

// While one lives on a thread, the store's audit calls of that thread are
// skipped: the watch log's own file work never records itself (nor takes
// the file lock again), even when its folder is missing from the exclude
// list after the state went off and on.
class OwnFileScope {
 public:
  OwnFileScope();
  ~OwnFileScope();
  OwnFileScope(const OwnFileScope&) = delete;
  OwnFileScope& operator=(const OwnFileScope&) = delete;
  static bool active();
};
}  // namespace orv::sdk::watchlog

// ---- Usage tracker -----------------------------------------------------------------

// 0, or 1 when the queue lock cannot be made.
int Tracker_API_InitEnv(void);
// SDK clean-up: ends the worker (queued tasks wait for the next start).
void Tracker_API_Stop(void);
// After a login: applies the switches and queues the first uploads.
void Orvanta_SDK_Tracker_FirstSetEnable(void);
int Tracker_API_SetEnable(void);
// The usage switch as the login reply gives it ("tracker_enable").
void Tracker_API_SetUsageSwitch(uint32_t enable);
// 0 when an upload task of `kind` (0 usage, 1 security) was queued, else 1.
int Tracker_API_UploadLog(uint32_t delaySeconds, uint32_t kind);
// A usage record {"action":action,"category":"sdk","label":label,fragment}.
void Tracker_API_FormatLogDate(const char* action, const char* label, const char* fragment);
// Milliseconds since 1970 in 32 bits (wrapping).
uint32_t Tracker_API_GetTimestamp(void);
uint32_t Tracker_API_GetEnable(void);
uint32_t Tracker_API_SecTrackerEnable(void);
void Tracker_API_SaveBasicInfo(const char* text, uint32_t kind);
// 0 when queued, else 1; `basic` null: the stored basic info of the kind.
int Tracker_CreateEventLogByType(uint32_t kind, const char* time, const char* basic, const char* operation);
// "&" "&amp;", "<" "&lt;", ">" "&gt;".
std::string Tracker_API_TransferDataForXML(const std::string& text);
// The SDK version text of the basic info (the core installs its own).
void Tracker_API_SetSdkVersionSource(const char* (*source)(void));
const char* Tracker_API_GetSdkVersion(void);
// Waits (real time, at most `ms`) until the worker has no task left; true
// when idle. For tests and for clean-up.
bool Tracker_API_WaitIdle(uint32_t ms);
