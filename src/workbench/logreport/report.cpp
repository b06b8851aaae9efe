// User log records of the MDM engine to the gateway.
#include "workbench/logreport/logreport.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sdk/start/sdk_env.h"
#include "workbench/context/config.h"
#include "workbench/context/context.h"
#include "workbench/context/log.h"
#include "workbench/context/text.h"
#include "workbench/gateway/conn.h"

namespace {

// Sends single log records to the gateway as key=value POST bodies, ordinary ones to one page and
// failed logins to another. Both senders check their arguments, refuse while the offline login
// flag is 1, build the URL, format and cut the body, then need client result 0 and status 200.
// Ordinary records get the user name woven in and, for a new enough gateway, the session fields.
// Failed logins go without the name and are converted to GBK as a whole. The exported text helpers
// use the same internal functions and cut at the last copy into the caller's buffer.
constexpr const char* kSeparator = "$nxsp;";
// "User" and a full-width colon, in GBK.
constexpr const char* kUserGbk = "\xD3\xC3\xBB\xA7\xA3\xBA";
constexpr uint32_t kReportHostSize = 256;
constexpr uint32_t kLoginFailBodySize = 1024;

// The URL at its full length: a cut one would send the record, user name
// and all, to another page or host.
std::string ReportUrl(const char* format) {
  char host[kReportHostSize] = {};
  char domain[kReportHostSize] = {};
  uint32_t port = 0;
  // A failed lookup leaves an empty host rather than a half-filled one, and port 0 becomes 443.
  if (Mavlen_API_GetCurrentUrlAndPort(host, sizeof host, domain, sizeof domain, &port) != 0) host[0] = '\0';
  if (port == 0) port = 443;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  // The format comes from the caller, so the compiler cannot check it: it must take a string and
  // then an int, in that order.
  return Mavlen_FormatText(format, host, static_cast<int>(port));
#pragma GCC diagnostic pop
}

// The size counts the terminator, as for a C buffer: 1024 keeps at most 1023 bytes.
std::string CutTo(std::string text, size_t size) {
  if (size == 0) return {};
  if (text.size() > size - 1) text.resize(size - 1);
  return text;
}

void CopyCut(char* dest, uint32_t destSize, const std::string& text) {
  if (dest == nullptr || destSize == 0) return;
  const std::string cut = CutTo(text, destSize);
  // CutTo has left room for the terminator, which the + 1 copies along.
  std::memcpy(dest, cut.c_str(), cut.size() + 1);
}

// With user name N, "a$nxsp;b" becomes "[User:N]a$nxsp;[", the GBK label, then "N]b". Without a
// separator, a user name or a converted name the text comes back unchanged.
std::string WithUserName(const char* logInfo) {
  const char* at = std::strstr(logInfo, kSeparator);
  const char* user = Orvanta_API_GetCurrentUserName();
  if (at == nullptr || user == nullptr || user[0] == '\0') return logInfo;
  char* name = nullptr;
  if (Orvanta_API_Utf8ToGBKandUrlEncode(user, &name) != 0 || name == nullptr) {
    // Covers both failures: a result without a buffer, where freeing null does nothing, and a
    // buffer left beside an error.
    std::free(name);
    return logInfo;
  }
  // Points just past the separator, so the first part keeps it and the second label opens the text
  // after it.
  const char* chinese = at + std::strlen(kSeparator);
  std::string out =
      std::string("[User:") + name + "]" + std::string(logInfo, chinese) + "[" + kUserGbk + name + "]" + chinese;
  std::free(name);
  return out;
}

bool Offline(const char* function) {
  if (g_stMavlenCTX.stUserInfo.ulMavlenOfflineLogin.load() != 1) return false;
  MAVLEN_LOG(ORVANTA_LOG_ERR, " %s   g_stMavlenCTX.stUserInfo.ulMavlenOfflineLogin is 1.", function);
  return true;
}

// POSTs the body to the URL: the client's result, the status in *status.
int32_t Post(std::string& url, const char* body, uint32_t* status) {
  MAVLEN_CONN_BUF_S* buffer = Mavlen_Conn_CreateBuf();
  // The status stays as the caller set it, 0 in both senders.
  if (buffer == nullptr) return -1;
  const int32_t rc = Mavlen_Conn_HttpPost(url.data(), body, buffer);
  *status = buffer->ulStatus;
  // The status must be read out before this releases the buffer that holds it.
  Mavlen_Conn_ReleaseBuf(buffer);
  return rc;
}

}  // namespace

uint32_t Orvanta_SendLog_FormatURL(char* dest, uint32_t destSize, const char* format) {
  if (dest == nullptr || format == nullptr) return 1;
  CopyCut(dest, destSize, ReportUrl(format));
  return 0;
}

void Orvanta_InsertUserNameToLogInfo(char* dest, uint32_t destSize, const char* logInfo) {
  if (logInfo == nullptr) return;
  CopyCut(dest, destSize, WithUserName(logInfo));
}

uint32_t Orvanta_IsNewGatewayIntfaceVersion(void) {
  // An empty version counts as old, which leaves the session fields out of the body.
  const std::string version = Orvanta_API_getEntryVersion();
  return !version.empty() && std::strcmp(version.c_str(), "2.2.10.89") >= 0 ? 1 : 0;
}

uint32_t Orvanta_API_SendLogtoGateway(const char* deviceId, unsigned long level, unsigned long ruleType,
                                      const char* logType, const char* logInfo) {
  MAVLEN_LOG(ORVANTA_LOG_NOTICE, "Orvanta_API_SendLogtoGateway start!");
  if (deviceId == nullptr || logType == nullptr || logInfo == nullptr) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, " Orvanta_SendLogtoGateway parameter error.");
    return 1;
  }
  if (Offline("Orvanta_API_SendLogtoGateway")) return 1;
  std::string url = ReportUrl("https://%s:%d/orvantalog.html");
  // The text with the user name is held to the text's length plus 1023.
  const std::string info = CutTo(WithUserName(logInfo), std::strlen(logInfo) + 1024);
  std::string body;
  if (Orvanta_IsNewGatewayIntfaceVersion() == 1) {
    MAVLEN_LOG(ORVANTA_LOG_NOTICE, "Orvanta_API_SendLogtoGateway new gateway");
    // Zeroed first, so an id that is not filled in goes out as an empty value.
    char userId[36] = {};
    char sessionId[36] = {};
    char uuid[64] = {};
    Mavlen_Main_CopyUserID(userId, sizeof userId);
    Mavlen_Main_CopySessionID(sessionId, sizeof sessionId);
    Mavlen_Main_CopyUUID(uuid, sizeof uuid);
    body =
        Mavlen_FormatText("UserID=%s&SessionID=%s&UUID=%s&DeviceID=%s&loglevel=%lu&ruletype=%lu&logtype=%s&logInfo=%s&",
                          userId, sessionId, uuid, deviceId, level, ruleType, logType, info.c_str());
  } else {
    MAVLEN_LOG(ORVANTA_LOG_NOTICE, "Orvanta_API_SendLogtoGateway old gateway");
    body = Mavlen_FormatText("DeviceID=%s&loglevel=%lu&ruletype=%lu&logtype=%s&logInfo=%s&", deviceId, level, ruleType,
                             logType, info.c_str());
  }
  // The same bound holds for the whole body: a logInfo of 200 bytes allows 1223. The info stands
  // last in both formats, so a cut takes its tail before any other field.
  body = CutTo(std::move(body), std::strlen(logInfo) + 1024);
  Orvanta_API_PrintLongStr(body.c_str());
  uint32_t status = 0;
  const int32_t rc = Post(url, body.c_str(), &status);
  if (rc != 0 || status != 200) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Orvanta_SendLogtoGateway ,Failed to connect gateway. %d, %d!", rc,
               static_cast<int>(status));
    return 1;
  }
  return 0;
}

uint32_t Orvanta_API_SendLoginFailLogtoGateway(const char* deviceId, unsigned long level, const char* logInfo) {
  MAVLEN_LOG(ORVANTA_LOG_NOTICE, "Orvanta_API_SendLoginFailLogtoGateway start!");
  if (deviceId == nullptr || logInfo == nullptr) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, " Orvanta_API_SendLoginFailLogtoGateway parameter error.");
    return 1;
  }
  if (Offline("Orvanta_API_SendLoginFailLogtoGateway")) return 1;
  std::string url = ReportUrl("https://%s:%d/MdmUserLog.html");
  const std::string body =
      CutTo(Mavlen_FormatText("DeviceID=%s&loglevel=%lu&logInfo=%s&", deviceId, level, logInfo), kLoginFailBodySize);
  char* gbk = nullptr;
  if (Orvanta_API_Utf8ToGBK(body.c_str(), static_cast<uint32_t>(body.size()), &gbk) != 0 || gbk == nullptr) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Orvanta_API_SendLoginFailLogtoGateway,MAVLEN_MALLOC error!");
    std::free(gbk);
    return 1;
  }
  // The GBK form is held to 1023 bytes too.
  if (std::strlen(gbk) >= kLoginFailBodySize) gbk[kLoginFailBodySize - 1] = '\0';
  uint32_t status = 0;
  const int32_t rc = Post(url, gbk, &status);
  // Post reads this buffer directly, so it can be freed only once Post has returned.
  std::free(gbk);
  MAVLEN_LOG(ORVANTA_LOG_NOTICE, "Orvanta_API_SendLoginFailLogtoGateway ,Orvanta get mdm conf lResponseCode: %d",
             static_cast<int>(status));
  return rc == 0 && status == 200 ? 0 : 1;
}
