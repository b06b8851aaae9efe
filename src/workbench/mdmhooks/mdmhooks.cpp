// The MDM engine's helpers the core calls, its gateway downloads, and the
// hooks it installs at its start-up.
#include "workbench/mdmhooks/mdmhooks.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "security/fsm/fsm.h"
#include "workbench/context/log.h"
#include "workbench/context/config.h"
#include "workbench/context/context.h"
#include "workbench/context/text.h"
#include "workbench/gateway/conn.h"

// Holds the engine's hook slots and the gateway helpers. MDM_App_FormatURL prints a page URL from
// the current host and session ids; the GET, file GET and POST functions send a request and sort
// its outcome into an HTTP status error or the client's own result. The file download streams
// chunks through MDM_App_WriteDataToBigFile into a store file that it opens, closes and, on
// failure, removes. The slots are atomic, so one thread can install a hook while another reads it.
std::atomic<MDM_GET_FILE_FN> g_funcGetFileWithoutProgress{nullptr};
std::atomic<uint32_t (*)(void)> g_funcIllegalActFileExists{nullptr};
std::atomic<uint32_t (*)(void)> g_funcptrRestoreIllegalActStateAndTimeForSdk{nullptr};
std::atomic<uint32_t (*)(void)> g_funcRestoreIllegalActStateAndTimeForGateWay{nullptr};
std::atomic<uint32_t (*)(void)> g_funcWipeWifiData{nullptr};
std::atomic<void (*)(void)> g_funcLocationResetFlags{nullptr};
std::atomic<void (*)(void)> g_funcRestoreInstalledAppListToRam{nullptr};
std::atomic<void* (*)(void*)> g_funcWifiAutoProcess{nullptr};
std::atomic<uint32_t (*)(void)> g_funcApplyAndSetCert{nullptr};
std::atomic<void (*)(void)> g_funcWakeDetectAppRunnable{nullptr};

namespace {

constexpr uint32_t kGetTimeout = 30;
constexpr uint32_t kFileTimeout = 1800;
constexpr uint32_t kMinInstallSeconds = 60;

// One retry: the store may be busy closing another file of the folder.
FSM_FileHandle* OpenTarget(const char* path) {
  FSM_FileHandle* file = kvy_fopen(path, "wb");
  return file != nullptr ? file : kvy_fopen(path, "wb");
}

}  // namespace

uint32_t itms_downloadAppTime(const char* sizeText) {
  if (sizeText == nullptr) return kMinInstallSeconds;
  const unsigned long long size = std::strtoull(sizeText, nullptr, 10);
  // Multiplying first keeps the precision: "100" gives 102400 / 30 = 3413, while dividing 1024 by
  // 30 first would give 3400. "1" gives 34 and is raised to 60, as is text without a number.
  const unsigned long long seconds = size * 1024 / 30;
  return seconds < kMinInstallSeconds ? kMinInstallSeconds : static_cast<uint32_t>(seconds);
}

int32_t MDM_App_HttpGet(char* url, MAVLEN_CONN_BUF_S* buffer) {
  if (url == nullptr || buffer == nullptr) return 1;
  uint32_t status = 0;
  const int32_t rc = Mavlen_Conn_SendGatewayGet(url, kGetTimeout, nullptr, nullptr, buffer, &status);
  // Status 0 means no HTTP status was reported, so the client's result stands. Another status than
  // 200 outranks that result, even a result of 0.
  if (status != 0 && status != 200) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "MDM_App_HttpGet : Http Response, %d", static_cast<int>(status));
    buffer->ulStatus = status;
    return MAVLEN_CONN_ERR_RESPONSE;
  }
  return rc;
}

int32_t MDM_App_HttpGetFileWithoutProgress(char* url, const char* path, MAVLEN_CONN_BUF_S* buffer) {
  if (url == nullptr || path == nullptr || buffer == nullptr) return 1;
  FSM_FileHandle* file = OpenTarget(path);
  if (file == nullptr) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "MDM_App_HttpGetFileWithoutProgress : cannot open the file");
    return 1;
  }
  // The gateway configuration's domain is the name its certificate carries.
  char domain[sizeof g_stMavlenGatewayCfg.acDomainName];
  std::snprintf(domain, sizeof domain, "%s", g_stMavlenGatewayCfg.acDomainName);
  uint32_t status = 0;
  const int32_t rc =
      Mavlen_Conn_SendGatewayGetFile(url, kFileTimeout, path, MDM_App_WriteDataToBigFile, file, buffer, &status, domain);
  // Closed before the outcome is judged: a failed close can mean bytes that never reached the
  // store, and the file is no longer open when it is removed below.
  const bool closed = kvy_fclose(file) == 0;
  if (rc == 0 && status == 200 && closed) {
    buffer->ulStatus = status;
    return 0;
  }
  // Neither an error page nor a cut transfer may pass for the file.
  kvy_remove(path);
  if (rc != 0) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "MDM_App_HttpGetFileWithoutProgress : Failed to connect gateway, %d", rc);
    // A status such as 404 is returned as a response error; with 0 or 200 the transfer itself
    // failed, and the client's code tells why.
    return status != 0 && status != 200 ? MAVLEN_CONN_ERR_RESPONSE : rc;
  }
  MAVLEN_LOG(ORVANTA_LOG_ERR, "MDM_App_HttpGetFileWithoutProgress : Http Response, %d", static_cast<int>(status));
  buffer->ulStatus = status;
  return MAVLEN_CONN_ERR_RESPONSE;
}

// The format comes from the caller and the compiler does not check it: it must take a string, an
// int and two strings, in that order, plus one more string for type 2.
uint32_t MDM_App_FormatURL(char* buffer, uint32_t size, const char* format, const char* value, uint32_t type) {
  if (buffer == nullptr || size == 0 || format == nullptr || (type == 2 && value == nullptr)) return 1;
  if (type != 1 && type != 2) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "MDM_App_FormatURL, wrong type %u", type);
    return 1;
  }
  char user[36] = {};
  char session[36] = {};
  Mavlen_Main_CopyUserID(user, sizeof user);
  Mavlen_Main_CopySessionID(session, sizeof session);
  // The output buffer is left untouched while either id is empty.
  if (user[0] == '\0' || session[0] == '\0') {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "MDM_App_FormatURL, userid or sessionid is null!");
    return 1;
  }
  char host[128] = {};
  char domain[128] = {};
  uint32_t port = 0;
  Mavlen_API_GetCurrentUrlAndPort(host, sizeof host, domain, sizeof domain, &port);
  if (port == 0) port = 443;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  if (type == 1) {
    std::snprintf(buffer, size, format, host, static_cast<int>(port), user, session);
  } else {
    std::snprintf(buffer, size, format, host, static_cast<int>(port), user, session, value);
  }
#pragma GCC diagnostic pop
  return 0;
}

// The body must be writable and holds GBK after the conversion, even when the post then fails; a
// repeat has to start from the UTF-8 text again.
int32_t MDM_App_HttpPost(char* url, char* body, MAVLEN_CONN_BUF_S* buffer) {
  if (url == nullptr || body == nullptr || buffer == nullptr) return 1;
  // The gateway reads GBK; the caller's text is UTF-8 and is converted in
  // place (GBK is never longer than its UTF-8).
  const size_t length = std::strlen(body);
  char* gbk = nullptr;
  if (Orvanta_API_Utf8ToGBK(body, static_cast<uint32_t>(length), &gbk) != 0) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "MDM_App_HttpPost : the body is no GBK text");
    return MAVLEN_CONN_ERR_RESPONSE;
  }
  const size_t converted = std::strlen(gbk);
  // The shorter length bounds the copy, so it stays within the body and its terminator. Two
  // Chinese characters of three UTF-8 bytes each take four bytes in GBK: length 6 becomes 4, and 5
  // bytes are copied with the zero.
  std::memcpy(body, gbk, (converted < length ? converted : length) + 1);
  body[converted < length ? converted : length] = '\0';
  std::free(gbk);
  uint32_t status = 0;
  const int32_t rc = Mavlen_Conn_SendGatewayPost(url, body, kGetTimeout, buffer, &status);
  if (status != 0 && status != 200) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "MDM_App_HttpPost : Http Response, %d", static_cast<int>(status));
    buffer->ulStatus = status;
    return MAVLEN_CONN_ERR_RESPONSE;
  }
  if (rc != 0) MAVLEN_LOG(ORVANTA_LOG_ERR, "MDM_App_HttpPost : Failed to connect gateway, %d", rc);
  return rc;
}

uint32_t MDM_App_WriteFile(const char* bytes, size_t length, const char* path) {
  if (bytes == nullptr || path == nullptr) return 1;
  FSM_FileHandle* file = OpenTarget(path);
  if (file == nullptr) return 1;
  // The close runs even after a short write, and its result counts too, since buffered bytes can
  // fail that late.
  const bool written = kvy_fwrite(bytes, 1, length, file) == length;
  const bool closed = kvy_fclose(file) == 0;
  return written && closed ? 0 : 1;
}

size_t MDM_App_WriteDataToBigFile(char* chunk, size_t size, size_t count, void* file) {
  // A short write stops the transfer.
  return kvy_fwrite(chunk, size, count, static_cast<FSM_FileHandle*>(file));
}

size_t MDM_App_WriteHttpHeader(char* line, size_t size, size_t count, void* user) {
  (void)line;
  (void)user;
  // The full size tells the caller that the whole line was taken.
  return size * count;
}
