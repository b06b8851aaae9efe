// The client configuration file "KVY_Client_Cfg.ini" in the Documents
// folder: read once when the diagnostics task starts. Keys are found by
// substring search anywhere in the first 1,023 bytes; each bad or missing
// key affects only its own group.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "base/diagnose/log.h"
#include "base/diagnose/log_control.h"
#include "base/diagnose/statistics.h"
#include "base/vos/diag/diag_task.h"
#include "base/vos/osal/vos_osal.h"
#include "base/vos/socket/vos_socket.h"

namespace {

std::mutex g_capMu;  // guards the two below
uint32_t g_capSwitch = 0;
std::string g_capFilePath;

// Position after "key" and any blanks; null (logged) when the key is absent.
const char* FindValue(const char* text, const char* key) {
  if (text == nullptr || key == nullptr) {
    TLOG(DIAG_LEVEL_ERR, " Parameter was error. ");
    return nullptr;
  }
  const char* at = std::strstr(text, key);
  if (at == nullptr) {
    TLOG(DIAG_LEVEL_ERR, " can't find certain string.");
    return nullptr;
  }
  at += std::strlen(key);
  while (*at == ' ' || *at == '\t') ++at;
  return at;
}

// A decimal number at `at`; -1 when there is none.
long ReadNumber(const char* at) {
  if (at == nullptr || *at < '0' || *at > '9') return -1;
  long value = 0;
  while (*at >= '0' && *at <= '9' && value < 100000) value = value * 10 + (*at++ - '0');
  return value;
}

// The quoted folder at `at` (the first character is the opening quote);
// empty when there is no closing quote or the text is too long or empty.
std::string ReadQuoted(const char* at) {
  if (at == nullptr || *at == '\0') return {};
  const char* begin = at + 1;
  const char* end = std::strchr(begin, '"');
  if (end == nullptr || end == begin || static_cast<size_t>(end - begin) > DIAG_PATH_MAX) return {};
  return std::string(begin, end);
}

bool IsDir(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void ReadLogGroup(const char* text) {
  const long level = ReadNumber(FindValue(text, "LogLevel="));
  if (level < DIAG_LEVEL_ERR || level > DIAG_LEVEL_DEBUG) return;
  Diagnose_SetLogLevel(static_cast<uint32_t>(level));
  const std::string path = ReadQuoted(FindValue(text, "LogPath="));
  if (path.empty()) return;
  const bool existed = IsDir(path);
  if (!existed && VOS_CreateDirEx(path.c_str()) != 0) return;
  Diagnose_SetLogPath(path.c_str());
  TLOG(DIAG_LEVEL_NOTICE, " Log path is effective.");
  if (existed) TLOG(DIAG_LEVEL_NOTICE, "The path is already existed.");
}

void ReadStatisticGroup(const char* text) {
  const char* at = FindValue(text, "StatisticSwitch=");
  if (at == nullptr) {
    TLOG(DIAG_LEVEL_WARN, "Can't find statistic switch information. ");
    TLOG(DIAG_LEVEL_WARN, "Failed to get configure value of Statistic funtion!");
    return;
  }
  const long value = ReadNumber(at);
  if (value != 0 && value != 1) {
    TLOG(DIAG_LEVEL_WARN, "Failed to get configure value of Statistic funtion!");
    return;
  }
  g_ulStatisticSwitch.store(static_cast<uint32_t>(value), std::memory_order_relaxed);
}

bool ReadCapGroup(const char* text) {
  const long value = ReadNumber(FindValue(text, "CapSwitch="));
  if (value != 0 && value != 1) return false;
  {
    std::lock_guard lk(g_capMu);
    g_capSwitch = static_cast<uint32_t>(value);
  }
  const std::string path = ReadQuoted(FindValue(text, "CapFilePath="));
  if (path.empty()) return false;
  if (IsDir(path)) {
    TLOG(DIAG_LEVEL_NOTICE, "Cap file path has already existed.");
  } else if (VOS_CreateDirEx(path.c_str()) != 0) {
    TLOG(DIAG_LEVEL_WARN, "Cap file path is invalid.");
    return false;
  }
  std::lock_guard lk(g_capMu);
  g_capFilePath = path;
  return true;
}

}  // namespace

void Diagnose_ReadClientCfg(void) {
  char documents[VOS_CFG_PATH_LEN] = {};
  if (VOS_GetCfgFilePath(documents) == nullptr) return;
  if (std::strlen(documents) > DIAG_PATH_MAX) return;
  const std::string file = std::string(documents) + "/" + DIAG_CFG_FILE_NAME;
  FILE* f = std::fopen(file.c_str(), "rb");
  if (f == nullptr) return;
  char text[DIAG_CFG_READ_MAX + 1] = {};
  (void)std::fread(text, 1, DIAG_CFG_READ_MAX, f);
  std::fclose(f);

  ReadLogGroup(text);
  ReadStatisticGroup(text);
  if (!ReadCapGroup(text)) TLOG(DIAG_LEVEL_WARN, "Failed to get configure value of Cap funtion!");
}

uint32_t Diagnose_GetCapSwitch(void) {
  std::lock_guard lk(g_capMu);
  return g_capSwitch;
}

uint32_t Diagnose_GetCapFilePath(char* out, uint32_t size) {
  if (out == nullptr) return 1;
  std::lock_guard lk(g_capMu);
  if (g_capFilePath.size() + 1 > size) return 1;
  std::memcpy(out, g_capFilePath.c_str(), g_capFilePath.size() + 1);
  return 0;
}
