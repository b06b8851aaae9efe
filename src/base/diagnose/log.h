// Tunnel logger: one formatted line per call, handed to one installable sink.
#pragma once

#include <cstdint>
#include <type_traits>

// Levels of the tunnel logger.
enum : uint32_t {
  DIAG_LEVEL_ERR = 1,
  DIAG_LEVEL_WARN = 2,
  DIAG_LEVEL_NOTICE = 3,
  DIAG_LEVEL_DEBUG = 4,
};

// Module words callers pass; not printed.
inline constexpr uint32_t DIAG_MODULE_DEFAULT = 4096;

// The module word of a component by its library's name without "orv_"
// ("tunnel_cswm", "base_vos"): a hash with the top bit set, so it never
// equals the plain words 4096 and 1. Diagnose_SetModuleLogLevel takes it.
constexpr uint32_t DiagModuleWord(const char* name) {
  uint32_t h = 2166136261u;
  for (; *name != '\0'; ++name) h = (h ^ static_cast<uint8_t>(*name)) * 16777619u;
  return h | 0x80000000u;
}

// The build names each component library's sources' module (ORV_LOG_MODULE);
// other code (tests, tools) logs under the default word.
#ifdef ORV_LOG_MODULE
#define DIAG_MODULE_HERE (std::integral_constant<uint32_t, DiagModuleWord(ORV_LOG_MODULE)>::value)
#else
#define DIAG_MODULE_HERE DIAG_MODULE_DEFAULT
#endif

using DiagnoseLogSink = int (*)(const char* line, uint32_t length, uint32_t level);

int WriteLog(uint32_t module, uint32_t level, const char* function, uint32_t line,
             const char* format, ...) __attribute__((format(printf, 5, 6)));
void WriteErrLog(const char* text, uintptr_t unused, const char* function);
void WriteLogEx(const char* text);
void Diagnose_API_SetLogCallBackPtr(DiagnoseLogSink sink);
int Diagnose_LogInit();

// Shorthand for the common call shape, under the calling component's module.
#define TLOG(level, ...) WriteLog(DIAG_MODULE_HERE, (level), __func__, __LINE__, __VA_ARGS__)
