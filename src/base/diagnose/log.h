// Tunnel logger: one formatted line per call, handed to one installable sink.
#pragma once

#include <cstdint>

// Levels of the tunnel logger.
enum : uint32_t {
  DIAG_LEVEL_ERR = 1,
  DIAG_LEVEL_WARN = 2,
  DIAG_LEVEL_NOTICE = 3,
  DIAG_LEVEL_DEBUG = 4,
};

// Module words callers pass; not printed.
inline constexpr uint32_t DIAG_MODULE_DEFAULT = 4096;

using DiagnoseLogSink = int (*)(const char* line, uint32_t length, uint32_t level);

int WriteLog(uint32_t module, uint32_t level, const char* function, uint32_t line,
             const char* format, ...) __attribute__((format(printf, 5, 6)));
void WriteErrLog(const char* text, uintptr_t unused, const char* function);
void WriteLogEx(const char* text);
void Diagnose_API_SetLogCallBackPtr(DiagnoseLogSink sink);
int Diagnose_LogInit();

// Shorthand for the common call shape.
#define TLOG(level, ...) WriteLog(DIAG_MODULE_DEFAULT, (level), __func__, __LINE__, __VA_ARGS__)
