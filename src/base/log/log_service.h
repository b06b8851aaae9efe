// App-wide log service: the developer log "orvanta_log.txt" (level and word
// filters, level re-read from "loglevel.txt" every 300 s) and the user log
// "user_log.txt", both in one log folder and rotated past 2 MiB.
#pragma once

#include <cstdint>

enum : uint32_t {
  ORVANTA_LOG_CRITICAL = 0,
  ORVANTA_LOG_ERR = 1,
  ORVANTA_LOG_WARN = 2,
  ORVANTA_LOG_NOTICE = 3,
  ORVANTA_LOG_DEBUG = 4,
  ORVANTA_LOG_MAIN_EVENT = 5,
};

// Longest line written to either log, LF included; ready lines
// (Orvanta_API_Service_WriteLogWithOutTimeInfo) of up to this length are
// accepted, so a full-length tunnel logger line passes through whole.
inline constexpr uint32_t ORVANTA_LOG_MAX_LINE = 895;

// Starts the service on the folder (0 or 1). Sets the umask to 077. A null or
// empty name means "orvanta_log.txt". The records and the level thread are
// set up by the first successful call only; later calls change the folder
// the level file is read from.
uint32_t Orvanta_Service_Init(const char* folder, const char* name);

// Stops and joins the level-file thread (for shutdown and tests).
void Orvanta_Service_StopLevelThread();

uint32_t Orvanta_API_SetLoglevel(int32_t level);
int32_t Orvanta_API_GetLoglevel();

void Orvanta_API_Service_WriteLog(const char* tag, uint32_t level, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void Orvanta_API_Service_WriteUserLog(const char* tag, uint32_t level, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void Orvanta_API_Service_WriteLogWithOutTimeInfo(uint32_t level, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// From now on nothing is written to either log.
uint32_t Orvanta_API_Set_StopWriteLogFlag();

// Lock-failure reporting of the workspace core and the MDM engine.
using OrvantaMutexLogSink = void (*)(const char* tag, uint32_t level, const char* format, ...);
void mutex_set_log_callback(OrvantaMutexLogSink sink);
void mutex_log_err(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Length written; 0 (logged) for a size of 0 or less; -1 with an empty
// buffer when the text does not fit.
int VOS_safe_snprintf(char* buffer, int size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Plain-file helpers of the workspace core: 0 success, 1 failure.
uint32_t Orvanta_Service_DeleteFile(const char* path);
uint32_t Orvanta_Service_WriteFile(int fd, const void* data, uint32_t length);
// Size by fstat, then the position goes back to 0. 1 for a size above 4 GiB.
uint32_t Orvanta_API_GetFileLen(int fd, uint32_t* length);
uint32_t Orvanta_API_ReadFile(int fd, uint32_t size, void* buffer);
uint32_t Orvanta_Service_IsExist(const char* path);
