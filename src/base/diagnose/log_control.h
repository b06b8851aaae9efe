// Controls of the tunnel logger beside the calls in log.h: the level and log
// folder owned by the diagnostics task, the installed sink, and the clock
// that stamps lines (replaceable so tests can check whole lines).
#pragma once

#include <sys/time.h>

#include <cstddef>
#include <cstdint>

#include "base/diagnose/log.h"

// Longest line handed to the sink, LF excluded; the sink gets at most
// DIAG_LOG_MAX_LINE + 1 bytes (the LF) followed by a terminator.
inline constexpr uint32_t DIAG_LOG_MAX_LINE = 894;

// Level of the context: 0 lets every line pass; 1 to 4 pass lines of level
// 1..L. Any value is stored; the diagnostics task stores 1 to 4.
void Diagnose_SetLogLevel(uint32_t level);
uint32_t Diagnose_GetLogLevel();

// Level of one module (DiagModuleWord of a component): its lines pass by
// this level instead of the context's, by the same rule, so one component
// can be traced at NOTICE while the rest stays at ERR. DEBUG lines still
// never leave the logger. Up to 16 modules; 1 when the table is full.
uint32_t Diagnose_SetModuleLogLevel(uint32_t module, uint32_t level);
// Every module back to the context's level.
void Diagnose_ClearModuleLogLevels();

// The folder named by the client configuration file (kept, read by nobody
// else). Texts longer than 127 characters are refused (result 1).
uint32_t Diagnose_SetLogPath(const char* path);
// Copies the folder into out (size bytes, terminated); 1 when it does not fit.
uint32_t Diagnose_GetLogPath(char* out, size_t size);

DiagnoseLogSink Diagnose_GetLogCallBackPtr();

// Wall clock for line stamps and RTP timing; null restores gettimeofday.
using DiagnoseClock = void (*)(struct timeval* now);
void Diagnose_SetClock(DiagnoseClock clock);
