// The MDM engine's helpers the core calls, its gateway downloads, and the
// hooks it installs at its start-up.
#include "workbench/mdmhooks/mdmhooks.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "security/fsm/fsm.h"
#include "workbench/context/log.h"
#include "workbench/gateway/conn.h"

TOOLS_LIST_S* g_pstAPPStoreList = nullptr;
std::atomic<MDM_GET_FILE_FN> g_funcGetFileWithoutProgress{nullptr};
std::atomic<uint32_t (*)(void)> g_funcIllegalActFileExists{nullptr};
std::atomic<uint32_t (*)(void)> g_funcptrRestoreIllegalActStateAndTimeForSdk{nullptr};
std::atomic<uint32_t (*)(void)> g_funcRestoreIllegalActStateAndTimeForGateWay{nullptr};
std::atomic<uint32_t (*)(void)> g_funcWipeWifiData{nullptr};
std::atomic<void (*)(void)> g_funcLocationResetFlags{nullptr};
std::atomic<void (*)(void)> g_funcRestoreInstalledAppListToRam{nullptr};
std::atomic<void* (*)(void*)> g_funcWifiAutoProcess{nullptr};
std::atomic<uint32_t (*)(void)> g_funcApplyAndSetCert{nullptr};

namespace {

constexpr uint32_t kGetTimeout = 30;
constexpr uint32_t kFileTimeout = 1800;
constexpr uint32_t kMinInstallSeconds = 60;

// The two-character escape of a special character, or 0.
char EscapeOf(char c) {
  switch (c) {
    case '\b': return 'b';
    case '\t': return 't';
    case '\n': return 'n';
    case '\f': return 'f';
    case '\r': return 'r';
    case '"': return '"';
    case '\\': return '\\';
    default: return 0;
  }
}

void AppendEscaped(std::string& out, char c) {
  const char e = EscapeOf(c);
  if (e == 0) {
    out += c;
  } else {
    out += '\\';
    out += e;
  }
}

void FreeApp(void* data) {
  auto* app = static_cast<MDM_APPSTORE_APP_S*>(data);
  if (app == nullptr) return;
  std::free(app->pcIdentifier);
  std::free(app->pcAppName);
  std::free(app->pcCfBundleUrlSchemes);
  std::free(app->pcIconUrl);
  std::free(app);
}

size_t WriteToFile(char* data, size_t size, size_t count, void* file) {
  return kvy_fwrite(data, size, count, static_cast<FSM_FileHandle*>(file));
}

}  // namespace

void MDM_API_FreeAppStoreList(void) {
  Tools_API_List_FreeEx(g_pstAPPStoreList, FreeApp);
  g_pstAPPStoreList = nullptr;
}

uint32_t Orvanta_API_ProcJsonSpecChar(const char* text, char** out) {
  if (text == nullptr || out == nullptr) return 1;
  const size_t length = std::strlen(text);
  char* buffer = static_cast<char*>(std::calloc(2 * length + 1, 1));
  if (buffer == nullptr) return 1;
  size_t n = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    const char e = EscapeOf(*p);
    if (e != 0) buffer[n++] = '\\';
    buffer[n++] = e != 0 ? e : *p;
  }
  *out = buffer;
  return 0;
}

uint32_t Orvanta_Util_ReplaceSepcialSymbolInJson(char* text, uint32_t bufferSize) {
  if (text == nullptr || bufferSize == 0) return 1;
  std::string out;
  bool quoted = false;
  for (const char* p = text; *p != '\0'; ++p) {
    if (!quoted) {
      out += *p;
      if (*p == '"') quoted = true;
      continue;
    }
    if (*p == '"') {
      out += '"';
      quoted = false;
    } else {
      AppendEscaped(out, *p);
    }
  }
  if (quoted || out.size() + 1 > bufferSize) return 1;
  std::memcpy(text, out.c_str(), out.size() + 1);
  return 0;
}

uint32_t Orvanta_Util_GetLocalEndian(void) { return 0; }

uint32_t itms_downloadAppTime(const char* sizeText) {
  if (sizeText == nullptr) return kMinInstallSeconds;
  const unsigned long long size = std::strtoull(sizeText, nullptr, 10);
  const unsigned long long seconds = size * 1024 / 30;
  return seconds < kMinInstallSeconds ? kMinInstallSeconds : static_cast<uint32_t>(seconds);
}

int32_t MDM_App_HttpGet(char* url, MAVLEN_CONN_BUF_S* buffer) {
  if (url == nullptr || buffer == nullptr) return 1;
  uint32_t status = 0;
  const int32_t rc = Mavlen_Conn_SendGatewayGet(url, kGetTimeout, nullptr, nullptr, buffer, &status);
  if (status != 0 && status != 200) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "MDM_App_HttpGet : Http Response, %d", static_cast<int>(status));
    return MAVLEN_CONN_ERR_RESPONSE;
  }
  return rc;
}

int32_t MDM_App_HttpGetFileWithoutProgress(char* url, const char* path, MAVLEN_CONN_BUF_S* buffer) {
  if (url == nullptr || path == nullptr || buffer == nullptr) return 1;
  FSM_FileHandle* file = kvy_fopen(path, "wb");
  if (file == nullptr) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "MDM_App_HttpGetFileWithoutProgress : cannot open the file");
    return 1;
  }
  uint32_t status = 0;
  const int32_t rc = Mavlen_Conn_SendGatewayGetFile(url, kFileTimeout, path, WriteToFile, file, buffer, &status);
  const bool closed = kvy_fclose(file) == 0;
  if (rc == 0 && status == 200 && closed) {
    buffer->ulStatus = status;
    return 0;
  }
  // Neither an error page nor a cut transfer may pass for the file.
  kvy_remove(path);
  if (rc != 0) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "MDM_App_HttpGetFileWithoutProgress : Failed to connect gateway, %d", rc);
    return status != 0 && status != 200 ? MAVLEN_CONN_ERR_RESPONSE : rc;
  }
  MAVLEN_LOG(ORVANTA_LOG_ERR, "MDM_App_HttpGetFileWithoutProgress : Http Response, %d", static_cast<int>(status));
  return MAVLEN_CONN_ERR_RESPONSE;
}
