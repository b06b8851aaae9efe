// The self-update check, the client certificate check and the application
// update URLs.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "base/diagnose/log.h"
#include "base/tools/string_tools.h"
#include "sdk/config/config.h"
#include "sdk/context/ctx_state.h"
#include "sdk/gateway/login/gateway_login.h"
#include "sdk/gateway/login/gateway_requests.h"
#include "sdk/gateway/login/gateway_requests_priv.h"
#include "sdk/gateway/login/login_param.h"
#include "sdk/osal/osal.h"
#include "security/engines/engines.h"

// Guards no data. CheckCert works on configuration copies and on a request and response of its
// own, which is what lets two checks overlap. Shared state added to that path would need a lock
// that really waits.
std::mutex g_sStaticMutexCheckCert;

namespace {

constexpr uint32_t kUpdateBodySize = 4096;
constexpr uint32_t kUrlSize = 1024;
constexpr uint32_t kTimeout = 15;
constexpr uint32_t kInstallTimeout = 6;

using orv::sdk::login::PrintBounded;

// An empty text counts as missing, so the callers leave the parameter out instead of sending it
// blank.
bool Present(const std::optional<std::string>& text) { return text.has_value() && !text->empty(); }

// A request record with its own request line and body; FreeRequest below
// releases all of it.
ORVANTA_HTTP_REQUEST_S* NewRequest(const char* path, const char* serviceType) {
  // Zeroed memory matters: the parameter list, header list and body start as null, which is the
  // start AddParam and AddHeader append to and what FreeRequest finds in a half-built request.
  auto* request = static_cast<ORVANTA_HTTP_REQUEST_S*>(calloc(1, sizeof(ORVANTA_HTTP_REQUEST_S)));
  auto* line = static_cast<ORVANTA_HTTP_REQLINE_S*>(calloc(1, sizeof(ORVANTA_HTTP_REQLINE_S)));
  // Both allocations are judged together. free accepts null, so when only one of them failed the
  // other is still released.
  if (request == nullptr || line == nullptr) {
    free(request);
    free(line);
    return nullptr;
  }
  line->ulMethod = ORVANTA_HTTP_METHOD_POST;
  // The two pointers are stored as given, not duplicated, so the texts must outlive the request.
  // Both callers pass literals, or null for the service type.
  line->pcPath = path;
  line->pcServiceType = serviceType;
  request->pstReqLine = line;
  return request;
}

void FreeRequest(ORVANTA_HTTP_REQUEST_S* request) { Orvanta_Gateway_FreeRequest(request); }

// Appends one parameter; false on no memory.
bool AddParam(ORVANTA_HTTP_REQUEST_S* request, const char* name, const char* value) {
  ORVANTA_HTTP_HEAD_VRB_S* list =
      Orvanta_HttpClient_API_AppendHeadVRB(request->pstReqLine->pstParams, name, value);
  // The list in the request is replaced only by a non-null result, so after a failed append the
  // earlier entries stay attached for FreeRequest to release.
  if (list == nullptr) return false;
  request->pstReqLine->pstParams = list;
  return true;
}

bool AddHeader(ORVANTA_HTTP_REQUEST_S* request, const char* name, const char* value) {
  ORVANTA_HTTP_HEAD_VRB_S* list = Orvanta_HttpClient_API_AppendHeadVRB(request->pstHeaders, name, value);
  if (list == nullptr) return false;
  request->pstHeaders = list;
  return true;
}

// The body as a new text owned by the request.
bool SetBody(ORVANTA_HTTP_REQUEST_S* request, const char* body) {
  // The callers print the body into a stack array that is gone once they return, while the request
  // lives on until it has been sent.
  char* copy = strdup(body);
  if (copy == nullptr) return false;
  request->pcBody = copy;
  request->ulBodyLen = static_cast<uint32_t>(strlen(copy));
  return true;
}

// 0 for status 200, -100 for 206, else the client's result; with logs.
int Send(ORVANTA_HTTP_OPTION_S* options, ORVANTA_HTTP_REQUEST_S* request, ORVANTA_HTTP_RESPONSE_S* response) {
  const int rc = Orvanta_HttpClient_API_Connect(options, request, response);
  if (rc != 0) {
    TLOG(DIAG_LEVEL_ERR, "Gateway_Connect : Failed to connect gateway, %d", rc);
    return rc;
  }
  // The client reports a 206 with result 0, so without this test a partial reply would be handled
  // as a complete one.
  if (response->ulStatus == 206) {
    TLOG(DIAG_LEVEL_ERR, "Gateway_Connect : Http Response, %d", static_cast<int>(response->ulStatus));
    return ORVANTA_GATEWAY_BAD_REPLY;
  }
  return 0;
}

}  // namespace

// For heap requests from NewRequest only, since it frees the record and the body. The request in
// the application authentication sits on the stack with a stack body and must not be passed here.
void Orvanta_Gateway_FreeRequest(ORVANTA_HTTP_REQUEST_S* request) {
  if (request == nullptr) return;
  // Read before the client's release call, which receives the address of the local pointer and may
  // change it. The body comes from strdup in SetBody and is therefore freed here.
  char* body = const_cast<char*>(request->pcBody);
  Orvanta_HttpClient_API_FreeRequest(&request);
  free(body);
  free(request);
}

// Gathers everything that can be missing before it allocates the request, so the early returns
// have no request to release. *out is null on every failure; on success the caller owns the
// request and releases it with Orvanta_Gateway_FreeRequest.
int Orvanta_Gateway_ConstructCheckUpdateRequest(const char* packageName, const char* version,
                                               uint32_t language, ORVANTA_HTTP_REQUEST_S** out) {
  if (out == nullptr) return 1;
  *out = nullptr;
  const std::optional<ORVANTA_RUNTIME_CONFIG_S> runtime = Orvanta_SDK_Config_CopyRuntimeConfig();
  const std::shared_ptr<const ORVANTA_BASE_CONFIG_S> base = Orvanta_SDK_Config_GetBaseConfig();
  if (!runtime || !base) {
    TLOG(DIAG_LEVEL_ERR, "CheckUpdate : sdk uninitialized");
    return 1;
  }
  std::unique_ptr<char, decltype(&free)> family(Orvanta_OS_API_GetOsFamilyType(), &free);
  if (!family) {
    TLOG(DIAG_LEVEL_ERR, "CheckUpdate : failed to get os family");
    return 1;
  }
  char body[kUpdateBodySize];
  if (!PrintBounded(body, sizeof(body),
             "<xml><dict><key>os</key><string>%s</string><key>packageName</key><string>%s</string>"
             "<key>appVersion</key><string>%s</string></dict></xml>",
             "ios", packageName != nullptr ? packageName : "", version != nullptr ? version : "")) {
    return 1;
  }
  ORVANTA_HTTP_REQUEST_S* request = NewRequest("Mdm/orvantaselfupdatecheck.html", "mdm");
  if (request == nullptr) return ORVANTA_GATEWAY_BAD_REPLY;
  const std::string languageText = std::to_string(language);
  // The whole user id goes out, however long; the session id keeps its
  // 63-character bound.
  const std::string sessionId = runtime->sessionId.value_or("").substr(0, 63);
  // The chain stops at the first failed step, and the half-built request is then released as a
  // whole. A missing device id is skipped and counts as success, whereas UserID and SessionID are
  // added even when they are empty.
  bool ok = (!Present(runtime->mainAppDeviceId) || AddParam(request, "DeviceID", runtime->mainAppDeviceId->c_str())) &&
            AddParam(request, "language", languageText.c_str()) &&
            AddParam(request, "UserID", runtime->userId.value_or("").c_str()) &&
            AddParam(request, "SessionID", sessionId.c_str()) &&
            AddParam(request, "deviceFamily", family.get()) && AddHeader(request, "Content-Type", "txt/html") &&
            SetBody(request, body);
  if (!ok) {
    FreeRequest(request);
    return ORVANTA_GATEWAY_BAD_REPLY;
  }
  *out = request;
  return 0;
}

int Orvanta_Gateway_Connect(ORVANTA_HTTP_REQUEST_S* request, ORVANTA_HTTP_RESPONSE_S* response) {
  ORVANTA_HTTP_OPTION_S options{};
  // All other options stay zero. CheckCert needs more than the time-out, so it fills a record of
  // its own and calls Send directly.
  options.ulTimeout = kTimeout;
  return Send(&options, request, response);
}

// Builds, sends, releases the request and converts the reply. Builder and transport errors are
// passed through unchanged, so the numbers of both can come back from here.
int Orvanta_Gateway_CheckUpdate(const char* packageName, const char* version, uint32_t language,
                                char** reply) {
  if (reply == nullptr) return 1;
  *reply = nullptr;
  ORVANTA_HTTP_REQUEST_S* request = nullptr;
  const int built = Orvanta_Gateway_ConstructCheckUpdateRequest(packageName, version, language, &request);
  if (built != 0) return built;
  ORVANTA_HTTP_RESPONSE_S response{};
  const int rc = Orvanta_Gateway_Connect(request, &response);
  FreeRequest(request);
  int result = rc;
  if (rc == 0) {
    // result stays 0 and *reply stays null on this branch. A caller must test the text as well as
    // the result before reading it.
    if (response.pcBody == nullptr || response.ullReceivedLen == 0) {
      TLOG(DIAG_LEVEL_NOTICE, "CheckUpdate : null http response body");
    } else if (Tools_String_GBKToUtf8(response.pcBody, static_cast<unsigned>(response.ullReceivedLen), reply) !=
               0) {
      result = 1;
    }
  }
  // Reached after a failed send as well. The record was zeroed before the call, so there is no
  // uninitialised pointer in it to release.
  Orvanta_HttpClient_API_FreeResponse(&response);
  return result;
}

// Reads the reply by its tags without an XML parser. In <integer>0</integer> followed by
// <integer>7</integer> the first value is not 1, so the search goes on behind its closing tag and
// returns 7. Spaces inside the first element would keep a 1 from matching.
int Orvanta_Gateway_AuthRespHandle(const char* body) {
  if (body == nullptr) return ORVANTA_GATEWAY_BAD_REPLY;
  const char* first = strstr(body, "<integer>");
  if (first == nullptr) return ORVANTA_GATEWAY_BAD_REPLY;
  first += strlen("<integer>");
  // The closing tag is part of the comparison so that a value such as 10 or 12 does not pass for
  // 1.
  if (strncmp(first, "1</integer>", strlen("1</integer>")) == 0) return 0;
  const char* close = strstr(first, "</integer>");
  const char* second = close != nullptr ? strstr(close, "<integer>") : nullptr;
  if (second == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "Gateway_Auth : no reason in the reply");
    return ORVANTA_GATEWAY_BAD_REPLY;
  }
  return atoi(second + strlen("<integer>"));
}

namespace {

// Takes the records the caller has already fetched, so the check and its request rest on the same
// configuration copy. On success the caller owns *out; on failure *out is not written.
int ConstructAuthRequest(const ORVANTA_RUNTIME_CONFIG_S& runtime, const ORVANTA_BASE_CONFIG_S& base,
                         ORVANTA_HTTP_REQUEST_S** out) {
  char body[kUpdateBodySize];
  if (!PrintBounded(body, sizeof(body),
             "<xml><dict><key>os</key><string>%d</string><key>CertType</key><string>%d</string>"
             "<key>UserName</key><string>%s</string></dict></xml>",
             0, 1, base.userName.value_or("").c_str())) {
    return 1;
  }
  ORVANTA_HTTP_REQUEST_S* request = NewRequest("chkcert.html", nullptr);
  if (request == nullptr) return ORVANTA_GATEWAY_BAD_REPLY;
  // Measured from the same text that SetBody copies below, so the header and the body length
  // agree. A change to the body has to come before this line.
  const std::string length = std::to_string(strlen(body));
  // All three ids are optional here: one that is missing or empty is left out and the chain goes
  // on. Only a failed append or body copy ends it.
  const bool ok = (!Present(runtime.userId) || AddParam(request, "UserID", runtime.userId->c_str())) &&
                  (!Present(runtime.sessionId) || AddParam(request, "SessionID", runtime.sessionId->c_str())) &&
                  (!Present(runtime.mainAppDeviceId) ||
                   AddParam(request, "DeviceID", runtime.mainAppDeviceId->c_str())) &&
                  SetBody(request, body) && AddHeader(request, "Content-Length", length.c_str());
  if (!ok) {
    FreeRequest(request);
    return ORVANTA_GATEWAY_BAD_REPLY;
  }
  *out = request;
  return 0;
}

// Runs the cheap local tests first: the configured mode, then whether there is anything to
// present. Only after those does it build the request and contact the gateway. Any mode other than
// 1 ends with 0 and no traffic.
int CheckCert() {
  const std::optional<ORVANTA_RUNTIME_CONFIG_S> runtime = Orvanta_SDK_Config_CopyRuntimeConfig();
  if (!runtime || runtime->ulCertCheckMode != 1) {
    TLOG(DIAG_LEVEL_NOTICE, "Gateway_Auth : disable auth,just return");
    return 0;
  }
  KeySpace_CertInfo cert{};
  // The certificate is fetched only to learn whether there is one. The answer is stored before the
  // frees, because the pointer must not be used after them. The copies, private key and password
  // included, are then dropped at once, and the zeroed record keeps the frees valid when nothing
  // was filled in.
  const bool haveCert = Orvanta_SDK_GetClientCert(&cert) == 0 && cert.pcCert != nullptr;
  free(cert.pcCert);
  free(cert.pcPriv);
  free(cert.pcPass);
  // A loaded key engine makes up for a missing certificate, so only the absence of both ends the
  // check here.
  if (!haveCert && Orvanta_SecKeyHasEngineLoaded() == 0) {
    TLOG(DIAG_LEVEL_ERR, "Gateway_Auth : no client cert ,just return");
    return ORVANTA_GATEWAY_NO_CLIENT_CERT;
  }
  const std::shared_ptr<const ORVANTA_BASE_CONFIG_S> base = Orvanta_SDK_Config_GetBaseConfig();
  if (!base) return 1;
  ORVANTA_HTTP_REQUEST_S* request = nullptr;
  if (const int built = ConstructAuthRequest(*runtime, *base, &request); built != 0) return built;
  ORVANTA_HTTP_OPTION_S options{};
  options.ulTimeout = kTimeout;
  options.ulFreshHandle = 1;
  // A reference into the local runtime copy. options.pcCertHostName points at its characters, so
  // runtime must stay alive and unchanged until Send has returned. Access type 1 selects the inner
  // name, any other value the outer one.
  const std::string& certHost = runtime->ulNetAccessType == 1 ? runtime->innerDomain : runtime->outerDomain;
  // Checked against the configured name; the opt-out leaves it to authGateway.
  if (base->ulAuthGateway == 1 || Orvanta_API_GetAllowUnverifiedGateway() == 0) {
    options.ulVerifyPeer = 1;
    options.ulVerifyHost = 2;
    options.pcCertHostName = certHost.c_str();
  }
  ORVANTA_HTTP_RESPONSE_S response{};
  int result = Send(&options, request, &response);
  FreeRequest(request);
  // The body is read only after a successful send, and its verdict then replaces the transport's
  // 0. An error from Send stays as it is.
  if (result == 0 && response.pcBody != nullptr && response.ullReceivedLen != 0) {
    result = Orvanta_Gateway_AuthRespHandle(response.pcBody);
  }
  Orvanta_HttpClient_API_FreeResponse(&response);
  return result;
}

}  // namespace

int Orvanta_Gateway_Auth(void) {
  TLOG(DIAG_LEVEL_NOTICE, "Gateway_Auth : begin with try lock");
  // A check already running does not hold this one back; only the caller
  // that got the lock releases it.
  std::unique_lock<std::mutex> held(g_sStaticMutexCheckCert, std::try_to_lock);
  return CheckCert();
}

// Returns a new text that the caller releases with free. The user, session and device ids must all
// exist, while a null path or identifier is printed as an empty text.
char* Orvanta_Gateway_UpdateAppUrl(const char* path, const char* identifier, uint32_t kind,
                                   uint32_t deviceFamily) {
  char* userId = nullptr;
  char* sessionId = nullptr;
  Orvanta_SDK_Config_GetSessionID(&userId, &sessionId);
  // The two ids are new texts from the call above. Wrapping them before the test means that one is
  // released even when the other is missing.
  std::unique_ptr<char, decltype(&free)> user(userId, &free);
  std::unique_ptr<char, decltype(&free)> session(sessionId, &free);
  const std::optional<std::string> deviceId = Orvanta_SDK_Config_GetDeviceID();
  if (!user || !session || !deviceId) {
    TLOG(DIAG_LEVEL_ERR, "UpdateAppUrl : no user id, session id or device id");
    return nullptr;
  }
  const std::optional<ORVANTA_RUNTIME_CONFIG_S> runtime = Orvanta_SDK_Config_CopyRuntimeConfig();
  if (!runtime) return nullptr;
  std::string host;
  // Kind 1 uses the detected address itself. Otherwise, and for kind 1 without a detected address,
  // a domain name is chosen: the outer one when the detected address equals outerAddress, the
  // inner one in every other case.
  if (kind == 1 && !runtime->detectedAddress.empty()) {
    host = runtime->detectedAddress;
  } else {
    host = runtime->detectedAddress == runtime->outerAddress ? runtime->outerDomain : runtime->innerDomain;
  }
  // A current port of 0 means none is recorded, and the HTTPS default takes its place.
  const int port = runtime->ulCurrentPort != 0 ? static_cast<int>(runtime->ulCurrentPort) : 443;
  const char* p = path != nullptr ? path : "";
  auto* url = static_cast<char*>(calloc(1, kUrlSize));
  if (url == nullptr) return nullptr;
  // The escapes of the download URL are passed as arguments because a bare percent sign in the
  // format would start a conversion. Device family 1 and path "a" end in
  // download%3fosName%3dios%26devicefamily%3d1%26path%3da, which decodes to
  // download?osName=ios&devicefamily=1&path=a.
  if (kind == 1) {
    PrintBounded(url, kUrlSize,
          "https://%s:%d/ioscmd.html?ioscmd=installapp&UserID=%s&SessionID=%s&DeviceID=%s&path=%s&"
          "identifier=%s&devicefamily=%d&updatetype=1",
          host.c_str(), port, user.get(), session.get(), deviceId->c_str(), p,
          identifier != nullptr ? identifier : "", static_cast<int>(deviceFamily));
  } else {
    // The query after "download" travels percent-encoded inside the path.
    PrintBounded(url, kUrlSize, "https://%s:%d/mdm/%s/%s/Mdm/download%sosName%sios%sdevicefamily%s%d%spath%s%s",
          host.c_str(), port, user.get(), session.get(), "%3f", "%3d", "%26", "%3d",
          static_cast<int>(deviceFamily), "%26", "%3d", p);
  }
  // The URL carries the user and session ids, so the log gets a masked text while the caller gets
  // the full one. The temporary string lives until the log statement ends.
  TLOG(DIAG_LEVEL_NOTICE, "html = %s", Tools_String_MaskUrlSecrets(url).c_str());
  return url;
}

// The result of the GET is not looked at, so 0 says that the request was attempted, not that the
// gateway accepted it.
int Orvanta_Gateway_InstallApp(const char* url) {
  if (url == nullptr) return 1;
  ORVANTA_HTTP_RESPONSE_S* response = OrvantaMavlen_Conn_CreateBuf();
  if (response == nullptr) return 1;
  OrvantaMavlen_Conn_HttpGet(url, response, kInstallTimeout, nullptr);
  // Two steps, because the record is itself on the heap here: first what it holds, then the
  // record. The other requests keep their response on the stack and need only the first.
  Orvanta_HttpClient_API_FreeResponse(response);
  free(response);
  return 0;
}
