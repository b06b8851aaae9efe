// Client certificate application at the gateway's "applycert.html" and the
// binding check.
#include "sdk/gateway/login/login_applycert.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "base/diagnose/log.h"
#include "base/tools/string_tools.h"
#include "sdk/config/config.h"
#include "sdk/gateway/http/http_client.h"
#include "sdk/gateway/login/gateway_requests.h"
#include "security/cipher/cipher.h"

namespace {
constexpr const char* kCertHeader = "-----BEGIN CERTIFICATE-----\n";
constexpr const char* kCertFooter = "-----END CERTIFICATE-----";
// The request maker's key is PKCS#1, which is what this label announces.
constexpr const char* kKeyHeader = "-----BEGIN RSA PRIVATE KEY-----\n";
constexpr const char* kKeyFooter = "-----END RSA PRIVATE KEY-----";
constexpr size_t kCertRequestBodySize = 32768;
constexpr size_t kDataSize = 4096;
constexpr uint32_t kTimeoutSeconds = 15;

struct ReqFree {
  void operator()(ORVANTA_CERT_REQ_S* r) const { Orvanta_Cert_REQ_free(r); }
};

struct ResponseOwner {
  ORVANTA_HTTP_RESPONSE_S response{};
  ~ResponseOwner() { Orvanta_HttpClient_API_FreeResponse(&response); }
};

struct HeaderOwner {
  ORVANTA_HTTP_HEAD_VRB_S* list = nullptr;
  ~HeaderOwner() { Orvanta_HttpClient_API_FreeVRBList(list); }
};

// The text of the first "integer" element after "FailedReason"; 6 without.
int failedReason(const char* body) {
  const char* at = std::strstr(body, "FailedReason");
  if (at == nullptr) return ORVANTA_APPLYCERT_ERR_NO_ANSWER;
  char value[64];
  if (Tools_String_ParseXmlItem(at, "integer", value, sizeof value) != 0) return ORVANTA_APPLYCERT_ERR_NO_ANSWER;
  const long reason = std::atol(value);
  // A reason of 0 would read as "issued" with nothing issued.
  if (reason == 0) return ORVANTA_APPLYCERT_ERR_NO_ANSWER;
  return static_cast<int>(reason);
}
}  // namespace

char* CERT_AddInfo(const char* text, int32_t length, const char* header, const char* footer) {
  if (text == nullptr || *text == '\0' || length <= 0 || header == nullptr || footer == nullptr) return nullptr;
  std::string out(header);
  const size_t n = strnlen(text, static_cast<size_t>(length));
  size_t column = 0;
  for (size_t i = 0; i < n; ++i) {
    const char c = text[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    out += c;
    if (++column == 64) {
      out += '\n';
      column = 0;
    }
  }
  if (column != 0) out += '\n';
  out += footer;
  return strdup(out.c_str());
}

int Orvanta_ApplyCert_ResultHandle(const char* body, const char* privateKeyBase64, KeySpace_CertInfo* out) {
  if (body == nullptr) return ORVANTA_APPLYCERT_ERR_TRANSFER;
  std::unique_ptr<char, decltype(&std::free)> data(static_cast<char*>(std::calloc(kDataSize, 1)), &std::free);
  if (!data || out == nullptr || privateKeyBase64 == nullptr) return ORVANTA_APPLYCERT_ERR_MEMORY;
  if (Tools_String_ParseXmlItem(body, "data", data.get(), kDataSize) != 0 || data.get()[0] == '\0') {
    const int reason = failedReason(body);
    TLOG(DIAG_LEVEL_ERR, "ApplyCert_ResultHandle : no certificate, reason %d", reason);
    return reason;
  }
  char* cert = CERT_AddInfo(data.get(), static_cast<int32_t>(std::strlen(data.get())), kCertHeader, kCertFooter);
  char* key =
      CERT_AddInfo(privateKeyBase64, static_cast<int32_t>(std::strlen(privateKeyBase64)), kKeyHeader, kKeyFooter);
  if (cert == nullptr || key == nullptr) {
    std::free(cert);
    if (key != nullptr) {
      std::memset(key, 0, std::strlen(key));
      std::free(key);
    }
    return ORVANTA_APPLYCERT_ERR_MEMORY;
  }
  *out = KeySpace_CertInfo{
      cert, key, static_cast<uint32_t>(std::strlen(cert)), static_cast<uint32_t>(std::strlen(key)), 1, 1, nullptr};
  return 0;
}

int Orvanta_API_Check_Cert_Bind(void) { return Orvanta_Gateway_Auth(); }

int Orvanta_API_Apply_Certificate(const ORVANTA_CERT_REQ_INFO_S* info, KeySpace_CertInfo* out) {
  if (info == nullptr || out == nullptr || info->pcSubject == nullptr || *info->pcSubject == '\0') {
    TLOG(DIAG_LEVEL_ERR, "Apply_Certificate : invalid parameter");
    return ORVANTA_APPLYCERT_ERR_PARAM;
  }
  std::unique_ptr<char, decltype(&std::free)> body(static_cast<char*>(std::calloc(kCertRequestBodySize, 1)), &std::free);
  if (!body) return ORVANTA_APPLYCERT_ERR_MEMORY;
  std::unique_ptr<ORVANTA_CERT_REQ_S, ReqFree> req(Orvanta_API_Cert_CreateCertReq(info));
  if (!req || req->pcCsr == nullptr || req->pcPkcs8 == nullptr || req->pcPublicKey == nullptr ||
      req->pcPrivateKey == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "Apply_Certificate : create cert request failed");
    return ORVANTA_APPLYCERT_ERR_MEMORY;
  }
  const int subjectLen = static_cast<int>(std::strlen(info->pcSubject));
  std::string subject(static_cast<size_t>(subjectLen) * 2 + 8, '\0');
  const int encoded =
      KVY_API_Base64Encode(info->pcSubject, subjectLen, subject.data(), static_cast<int>(subject.size()));
  if (encoded <= 0) {
    TLOG(DIAG_LEVEL_ERR, "Apply_Certificate : encode subject failed");
    return ORVANTA_APPLYCERT_ERR_ENCODE;
  }
  subject.resize(static_cast<size_t>(encoded));
  const int written =
      std::snprintf(body.get(), kCertRequestBodySize,
                    "<xml><dict><key>OS</key><integer>%lu</integer><key>CSRDN</key><data>%s</data><key>PrivateKey</key>"
                    "<data>%s</data><key>PublicKey</key><data>%s</data><key>CSR</key><data>%s</data></dict></xml>",
                    0UL, subject.c_str(), req->pcPkcs8, req->pcPublicKey, req->pcCsr);
  if (written <= 0 || static_cast<size_t>(written) >= kCertRequestBodySize) {
    TLOG(DIAG_LEVEL_ERR, "Apply_Certificate : body too long");
    return ORVANTA_APPLYCERT_ERR_MEMORY;
  }

  const std::optional<ORVANTA_RUNTIME_CONFIG_S> runtime = Orvanta_SDK_Config_CopyRuntimeConfig();
  if (!runtime) {
    TLOG(DIAG_LEVEL_ERR, "ConstructAuthRequest : construct checkupdate request pstBaseConfig or pstRuntimeConfig NULL");
    return ORVANTA_APPLYCERT_ERR_NO_RUNTIME;
  }
  const std::string userId = runtime->userId.value_or("");
  const std::string sessionId = runtime->sessionId.value_or("");
  const std::string deviceId = runtime->mainAppDeviceId && !runtime->mainAppDeviceId->empty()
                                   ? *runtime->mainAppDeviceId
                                   : runtime->uuid.value_or("");
  HeaderOwner headers;
  headers.list = Orvanta_HttpClient_API_AppendHeadVRB(nullptr, "UserID", userId.c_str());
  if (headers.list == nullptr ||
      Orvanta_HttpClient_API_AppendHeadVRB(headers.list, "SessionID", sessionId.c_str()) == nullptr ||
      Orvanta_HttpClient_API_AppendHeadVRB(headers.list, "DeviceID", deviceId.c_str()) == nullptr) {
    return ORVANTA_APPLYCERT_ERR_MEMORY;
  }

  ORVANTA_HTTP_REQLINE_S line{};
  line.ulMethod = ORVANTA_HTTP_METHOD_POST;
  line.lSecure = 1;
  line.pcPath = "applycert.html";
  ORVANTA_HTTP_REQUEST_S request{};
  request.pstReqLine = &line;
  request.pstHeaders = headers.list;
  request.pcBody = body.get();
  request.ulBodyLen = static_cast<uint32_t>(written);
  ORVANTA_HTTP_OPTION_S options{};
  options.ulTimeout = kTimeoutSeconds;
  options.ulNoProgress = 1;
  options.ulFreshHandle = 1;
  ResponseOwner response;
  const int rc = Orvanta_HttpClient_API_Connect(&options, &request, &response.response);
  if (rc != 0 || response.response.ulStatus != 200) {
    TLOG(DIAG_LEVEL_ERR, "Apply_Certificate : request failed %d, status %u", rc, response.response.ulStatus);
    return ORVANTA_APPLYCERT_ERR_TRANSFER;
  }
  return Orvanta_ApplyCert_ResultHandle(response.response.pcBody, req->pcPrivateKey, out);
}
