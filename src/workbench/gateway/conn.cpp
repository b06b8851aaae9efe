// GET and POST of gateway pages over the SDK's HTTP client, the GET through
// the tunnel, and the URL cutting they share.
#include <cstdlib>
#include <cstring>
#include <string>

#include "sdk/gateway/http/http_client.h"
#include "tunnel/http/kvy_http.h"
#include "workbench/context/log.h"
#include "workbench/gateway/conn.h"

std::atomic<uint32_t> g_ulSSLVerifyPeer{0};

namespace {

constexpr uint32_t kServiceTypeSize = 20;
constexpr uint32_t kPostTimeoutSeconds = 30;

// One request record; its line, header list and the client's response are
// freed with it on every path.
struct Exchange {
  ORVANTA_HTTP_REQLINE_S line{};
  ORVANTA_HTTP_REQUEST_S request{};
  ORVANTA_HTTP_OPTION_S options{};
  ORVANTA_HTTP_RESPONSE_S response{};
  char serviceType[kServiceTypeSize] = {};

  Exchange(uint32_t method, uint32_t timeoutSeconds) {
    line.ulMethod = method;
    request.pstReqLine = &line;
    options.ulTimeout = timeoutSeconds;
    options.ulCallerFlag = 1;
    options.ulNoProgress = 1;
  }
  ~Exchange() {
    Orvanta_HttpClient_API_FreeVRBList(request.pstHeaders);
    Orvanta_HttpClient_API_FreeResponse(&response);
  }
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  void VerifyAsConfigured() {
    const uint32_t verify = g_ulSSLVerifyPeer.load() == 1 ? 1 : 0;
    options.ulVerifyPeer = verify;
    options.ulVerifyHost = verify;
  }

  // Cuts the URL down to the page path (and the service) the client wants.
  void GatewayPage(char* url) {
    if (Mavlen_Conn_CutToPage(url, serviceType, sizeof serviceType) == 1) line.pcServiceType = serviceType;
    Orvanta_FilterParameterFromUrl(url, "UserID", 1);
    Orvanta_FilterParameterFromUrl(url, "SessionID", 1);
    line.ulSessionParam = 1;
    line.pcPath = url;
  }

  int Send() { return Orvanta_HttpClient_API_Connect(&options, &request, &response); }
};

int32_t Finish(Exchange& x, int rc, MAVLEN_CONN_BUF_S* buffer, const char* name) {
  if (rc != 0) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "%s : Failed to connect gateway, %d", name, rc);
    return rc;
  }
  if (x.response.ulStatus != 200) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "%s : Http Response, %d", name, static_cast<int>(x.response.ulStatus));
    return MAVLEN_CONN_ERR_RESPONSE;
  }
  CopyReponseFromNewToOld(&x.response, buffer);
  MAVLEN_LOG(ORVANTA_LOG_NOTICE, "%s end!", name);
  return 0;
}

}  // namespace

MAVLEN_CONN_BUF_S* Mavlen_Conn_CreateBuf(void) {
  auto* buffer = static_cast<MAVLEN_CONN_BUF_S*>(std::calloc(1, sizeof(MAVLEN_CONN_BUF_S)));
  if (buffer == nullptr) MAVLEN_LOG(ORVANTA_LOG_ERR, "Mavlen conn create buffer. Failed to malloc memory!");
  return buffer;
}

void Mavlen_Conn_ReleaseBuf(MAVLEN_CONN_BUF_S* buffer) {
  if (buffer == nullptr) return;
  std::free(buffer->pcBody);
  kvy_http_slist_free(buffer->pstCookies);
  std::free(buffer);
}

uint32_t CopyReponseFromNewToOld(ORVANTA_HTTP_RESPONSE_S* response, MAVLEN_CONN_BUF_S* buffer) {
  if (response == nullptr || buffer == nullptr) return 1;
  // The buffer may be reused: what it held before is replaced.
  std::free(buffer->pcBody);
  kvy_http_slist_free(buffer->pstCookies);
  buffer->ulStatus = response->ulStatus;
  buffer->pstCookies = response->pstCookies;
  buffer->pcBody = response->pcBody;
  buffer->ulBodyLen = static_cast<uint32_t>(response->ullReceivedLen);
  response->pstCookies = nullptr;
  response->pcBody = nullptr;
  response->ullReceivedLen = 0;
  response->ullCapacity = 0;
  Orvanta_HttpClient_API_FreeVRBList(response->pstHeaders);
  response->pstHeaders = nullptr;
  return 0;
}

int32_t Mavlen_Conn_SendGatewayGet(char* url, uint32_t timeoutSeconds, size_t (*write)(char*, size_t, size_t, void*),
                                   void* writeData, MAVLEN_CONN_BUF_S* buffer, uint32_t* status) {
  Exchange x(ORVANTA_HTTP_METHOD_GET, timeoutSeconds);
  x.GatewayPage(url);
  x.VerifyAsConfigured();
  x.options.pfWrite = write;
  x.options.pWriteData = writeData;
  MAVLEN_LOG(ORVANTA_LOG_DEBUG, "Mavlen_conn Mavlen_Conn_HttpGet SSLVerify -> sslVerifyPeer = [%lu]",
             static_cast<unsigned long>(g_ulSSLVerifyPeer.load()));
  const int rc = x.Send();
  // The client reports a status other than 200 and 206 as its result.
  *status = x.response.ulStatus != 0 ? x.response.ulStatus : rc >= 100 && rc <= 599 ? static_cast<uint32_t>(rc) : 0;
  if (rc == 0 && x.response.ulStatus == 200) CopyReponseFromNewToOld(&x.response, buffer);
  return rc;
}

int32_t Mavlen_Conn_HttpGet(char* url, MAVLEN_CONN_BUF_S* buffer, uint32_t timeoutSeconds) {
  if (url == nullptr || buffer == nullptr) return 1;
  MAVLEN_LOG(ORVANTA_LOG_NOTICE, "Mavlen_Conn_HttpGet start!");
  uint32_t status = 0;
  const int32_t rc = Mavlen_Conn_SendGatewayGet(url, timeoutSeconds, nullptr, nullptr, buffer, &status);
  if (rc != 0) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Mavlen_Conn_HttpGet : Failed to connect gateway, %d", rc);
    return rc;
  }
  if (status != 200) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Mavlen_Conn_HttpGet : Http Response, %d", static_cast<int>(status));
    return MAVLEN_CONN_ERR_RESPONSE;
  }
  MAVLEN_LOG(ORVANTA_LOG_NOTICE, "Mavlen_Conn_HttpGet end!");
  return 0;
}

int32_t Mavlen_Conn_HttpPost(char* url, const char* body, MAVLEN_CONN_BUF_S* buffer) {
  if (url == nullptr || body == nullptr || buffer == nullptr) return 1;
  MAVLEN_LOG(ORVANTA_LOG_NOTICE, "Mavlen_Conn_HttpPost start!");
  Exchange x(ORVANTA_HTTP_METHOD_POST, kPostTimeoutSeconds);
  x.GatewayPage(url);
  x.request.pstHeaders = Orvanta_HttpClient_API_AppendHeadVRB(nullptr, "Content-Type", "txt/html");
  if (x.request.pstHeaders == nullptr) return MAVLEN_CONN_ERR_RESPONSE;
  x.request.pcBody = body;
  x.request.ulBodyLen = static_cast<uint32_t>(std::strlen(body));
  x.VerifyAsConfigured();
  MAVLEN_LOG(ORVANTA_LOG_DEBUG, "Mavlen_conn Mavlen_Conn_HttpPost SSLVerify -> sslVerifyPeer = [%lu]",
             static_cast<unsigned long>(g_ulSSLVerifyPeer.load()));
  return Finish(x, x.Send(), buffer, "Mavlen_Conn_HttpPost");
}

int32_t Mavlen_Conn_HttpGet_OnL4Vpn(const char* url, MAVLEN_CONN_BUF_S* buffer, uint32_t timeoutSeconds) {
  if (url == nullptr || buffer == nullptr) return 1;
  MAVLEN_LOG(ORVANTA_LOG_NOTICE, "Mavlen_Conn_HttpGet_OnL4Vpn start!");
  Exchange x(ORVANTA_HTTP_METHOD_GET, timeoutSeconds);
  x.line.pcUrl = url;
  x.options.ulTunnel = 1;
  const int rc = x.Send();
  MAVLEN_LOG(ORVANTA_LOG_DEBUG, "Mavlen_Conn_HttpGet_OnL4Vpn after connect!");
  return Finish(x, rc, buffer, "Mavlen_Conn_HttpGet_OnL4Vpn");
}

uint32_t Orvanta_API_PostInfoToServer(const char* body, char* url, char** out) {
  if (out == nullptr) return 1;
  MAVLEN_CONN_BUF_S* buffer = Mavlen_Conn_CreateBuf();
  if (buffer == nullptr) return 1;
  const int32_t rc = Mavlen_Conn_HttpPost(url, body, buffer);
  uint32_t result = 0;
  if (rc != 0 || buffer->ulStatus != 200) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Orvanta_API_SendLoginFailLogtoGateway ,Failed to connect gateway. %d, %d!", rc,
               static_cast<int>(buffer->ulStatus));
    result = 1;
  } else if (buffer->pcBody != nullptr) {
    char* copy = static_cast<char*>(std::malloc(buffer->ulBodyLen + 1));
    if (copy == nullptr) {
      result = 1;
    } else {
      std::memcpy(copy, buffer->pcBody, buffer->ulBodyLen);
      copy[buffer->ulBodyLen] = '\0';
      *out = copy;
    }
  }
  Mavlen_Conn_ReleaseBuf(buffer);
  return result;
}

uint32_t Mavlen_Conn_CutToPage(char* url, char* serviceType, uint32_t size) {
  const uint32_t service = GetServiceTypeByUrl(serviceType, url, size);
  MAVLEN_LOG(ORVANTA_LOG_DEBUG, "GetServiceTypeByUrl return: bRet = %u ", service);
  Orvanta_CutBySymbolN(url, '/', service == 1 ? 6 : 3);
  return service;
}

uint32_t GetServiceTypeByUrl(char* out, const char* url, uint32_t outSize) {
  if (out == nullptr || url == nullptr || outSize == 0) return 0;
  uint32_t slashes = 0;
  const char* start = nullptr;
  const char* end = nullptr;
  for (const char* p = url; *p != '\0'; ++p) {
    if (*p != '/') continue;
    ++slashes;
    if (slashes == 3) start = p + 1;
    if (slashes == 4) end = p;
  }
  if (slashes <= 5 || start == nullptr || end == nullptr) return 0;
  const size_t length = static_cast<size_t>(end - start);
  if (length + 1 > outSize) return 0;
  std::memcpy(out, start, length);
  out[length] = '\0';
  if (strcasecmp(out, "mdm") == 0) return 1;
  out[0] = '\0';
  return 0;
}

char* Orvanta_CutBySymbolN(char* text, char symbol, uint32_t n) {
  if (text == nullptr || text[0] == '\0' || n == 0) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Orvanta_CutBySymbolN: para err");
    return text;
  }
  const char* hit = nullptr;
  uint32_t count = 0;
  for (const char* p = text; *p != '\0' && count < n; ++p) {
    if (*p == symbol) {
      hit = p;
      ++count;
    }
  }
  if (count < n) MAVLEN_LOG(ORVANTA_LOG_DEBUG, "Orvanta_CutBySymbolN: return with count %lu", static_cast<unsigned long>(count));
  if (hit == nullptr) {
    MAVLEN_LOG(ORVANTA_LOG_DEBUG, "Orvanta_CutBySymbolN,pcHit is empty");
    return text;
  }
  std::memmove(text, hit + 1, std::strlen(hit + 1) + 1);
  return text;
}

char* Orvanta_FilterParameterFromUrl(char* text, const char* name, uint32_t firstOnly) {
  if (text == nullptr || name == nullptr || text[0] == '\0' || name[0] == '\0') {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Orvanta_FilterParameterFromUrl: para err");
    return text;
  }
  const size_t nameLen = std::strlen(name);
  for (char* at = std::strstr(text, name); at != nullptr; at = std::strstr(text, name)) {
    // The value starts one character after the name (its "=").
    const char* value = at + nameLen;
    const char* amp = *value != '\0' ? std::strchr(value + 1, '&') : nullptr;
    if (amp == nullptr || amp[1] == '\0') {
      MAVLEN_LOG(ORVANTA_LOG_DEBUG, "Orvanta_FilterParameterFromUrl: goto end");
      *at = '\0';
      return text;
    }
    std::memmove(at, amp + 1, std::strlen(amp + 1) + 1);
    if (firstOnly != 0) {
      MAVLEN_LOG(ORVANTA_LOG_DEBUG, "Orvanta_FilterParameterFromUrl: first return");
      return text;
    }
  }
  return text;
}
