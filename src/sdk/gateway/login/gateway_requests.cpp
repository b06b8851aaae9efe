// Application authentication, the policy downloads and the page fetch.
#include "sdk/gateway/login/gateway_requests.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "base/diagnose/log.h"
#include "base/tools/crypto.h"
#include "base/tools/string_tools.h"
#include "sdk/config/config.h"
#include "sdk/gateway/login/gateway_detect.h"
#include "sdk/gateway/login/gateway_login.h"
#include "sdk/gateway/login/gateway_requests_priv.h"
#include "sdk/gateway/login/login_param.h"
#include "sdk/gateway/login/login_priv.h"
#include "sdk/osal/osal.h"
#include "security/cipher/cipher.h"

namespace {

constexpr uint32_t kKeyCheckBodySize = 4096;
// PrintBounded cuts at this size, so a query or URL built in such a buffer holds at most 1023
// characters plus the terminator.
constexpr uint32_t kQuerySize = 1024;
constexpr uint32_t kAppAuthTimeout = 15;
constexpr uint32_t kPolicyWindow = 60;

// The record and its two texts are separate allocations, so all three need a free. unique_ptr
// calls a deleter only for a non-null pointer, which is why the record is read without a test.
struct AddressFree {
  void operator()(ORVANTA_INET_ADDRESS_S* a) const {
    free(a->pcDomain);
    free(a->pcAddress);
    free(a);
  }
};

struct SignatureFree {
  void operator()(ORVANTA_APP_SIGNATURE_S* s) const {
    free(s->pcAppId);
    free(s->pcAppPublicKey);
    free(s);
  }
};

using orv::sdk::login::PrintBounded;

// The pointer is borrowed from the optional, so the record holding it must outlive the use; the
// callers here keep their configuration copy in a local for that. A missing value prints as an
// empty text, which keeps its parameter name in the query.
const char* Or(const std::optional<std::string>& text) { return text ? text->c_str() : ""; }

}  // namespace

int Orvanta_Gateway_AppAuthResponeParser(const char* body) {
  if (body == nullptr) return ORVANTA_GATEWAY_UNREACHABLE;
  const char* at = strcasestr(body, "checked");
  if (at == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "Login : app auth response without checked");
    return ORVANTA_GATEWAY_UNREACHABLE;
  }
  // The body is scanned as plain text. For {"checked":"true"} the scan now stands on the closing
  // quote, the loop skips quote, colon and quote, and the comparison below meets "true". The loop
  // ends at the terminator because that is none of the skipped characters. A tag after the word is
  // not skipped, and the verdict itself must be in lower case.
  at += strlen("checked");
  while (*at == ' ' || *at == '"' || *at == '\'' || *at == ':') ++at;
  if (strncmp(at, "false", 5) == 0) {
    TLOG(DIAG_LEVEL_ERR, "Login : app auth response with auth reuset : false");
    return ORVANTA_APPAUTH_REFUSED;
  }
  if (strncmp(at, "true", 4) == 0) return 0;
  TLOG(DIAG_LEVEL_ERR, "app auth without result");
  return ORVANTA_APPAUTH_NO_VERDICT;
}

// Takes the current address from the detection and the application id from the OS layer, posts the
// id to the gateway's key check page over HTTPS and leaves the verdict to the response parser.
int Orvanta_Gateway_AppAuth(const ORVANTA_GATEWAY_INFO_S* info) {
  if (info == nullptr) return 1;
  ORVANTA_INET_ADDRESS_S* raw = nullptr;
  const int found = Orvanta_GetCurrentHostAndPort(info, &raw);
  std::unique_ptr<ORVANTA_INET_ADDRESS_S, AddressFree> address(raw);
  if (found != 0 || !address) {
    TLOG(DIAG_LEVEL_ERR, "AppAuth : failed to get current host and port, %d", found);
    // A call that reports 0 but delivers no address becomes 1, so this failure is not taken for an
    // allowed application.
    return found != 0 ? found : 1;
  }
  ORVANTA_APP_SIGNATURE_S* sig = nullptr;
  Orvanta_OS_API_GetAppSignature(&sig);
  // The result of the call above is not looked at; the pointer and the application id decide
  // whether it worked. Ownership is taken before that test so that a record without an id is
  // released too.
  std::unique_ptr<ORVANTA_APP_SIGNATURE_S, SignatureFree> signature(sig);
  if (!signature || signature->pcAppId == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "failed to get app signature");
    return 2;
  }
  const char* domain = address->pcDomain != nullptr ? address->pcDomain : "";
  char url[kQuerySize];
  PrintBounded(url, sizeof(url), "https://%s:%d/mdm/0/0/Mdm/checkAppPublicKey.html", domain,
        static_cast<int>(address->ulPort));
  char body[kKeyCheckBodySize];
  PrintBounded(body, sizeof(body), "<xml><key>packageName</key><string>%s</string></xml>", signature->pcAppId);

  // The request line, URL and body all live on this stack frame and are only lent to the client
  // for the call. The header list is the one allocated part of the request, hence the only part
  // released afterwards.
  ORVANTA_HTTP_REQLINE_S line{};
  line.ulMethod = ORVANTA_HTTP_METHOD_POST;
  line.lSecure = 1;
  line.pcUrl = url;
  line.pcHost = domain;
  line.ulPort = address->ulPort;
  ORVANTA_HTTP_REQUEST_S request{};
  request.pstReqLine = &line;
  request.pstHeaders = Orvanta_HttpClient_API_AppendHeadVRB(nullptr, "Content-Type", "txt/html");
  if (request.pstHeaders == nullptr) return 1;
  request.pcBody = body;
  // Measured from the buffer, because a text that was cut is shorter than the length snprintf
  // reports.
  request.ulBodyLen = static_cast<uint32_t>(strlen(body));
  ORVANTA_HTTP_OPTION_S options{};
  options.ulFreshHandle = 1;
  options.ulTimeout = kAppAuthTimeout;
  ORVANTA_HTTP_RESPONSE_S response{};
  const int rc = Orvanta_HttpClient_API_Connect(&options, &request, &response);
  Orvanta_HttpClient_API_FreeVRBList(request.pstHeaders);
  int result = 0;
  // The client returns HTTP statuses and transfer errors through the same number, so 404 has to be
  // tested before the general failure, which would turn it into -4. This branch leaves result at
  // 0.
  if (rc == 404) {
    TLOG(DIAG_LEVEL_ERR,
         "Login : Failed to auth App with error code HTTP 404 Page not found, maybe connect to gateway "
         "vesion mismatch");
  } else if (rc != 0) {
    TLOG(DIAG_LEVEL_ERR, "Login : Failed to auth App with error code %d", rc);
    result = ORVANTA_GATEWAY_UNREACHABLE;
  } else {
    result = Orvanta_Gateway_AppAuthResponeParser(response.pcBody);
  }
  Orvanta_HttpClient_API_FreeResponse(&response);
  return result;
}

// The caller releases *digest with free. It is written only on success, so a caller that frees it
// regardless must set it to null first.
int Orvanta_Gateway_PublicKeyCode(const char* publicKey, char** digest) {
  if (publicKey == nullptr || digest == nullptr) return ORVANTA_GATEWAY_BAD_REPLY;
  auto* out = static_cast<char*>(calloc(1, 1024));
  if (out == nullptr) return ORVANTA_GATEWAY_BAD_REPLY;
  // Goes in as the capacity of the buffer and must stay equal to the size allocated above.
  unsigned length = 1024;
  if (KVY_API_MD5(publicKey, static_cast<unsigned>(strlen(publicKey)), out, &length) != 0) {
    TLOG(DIAG_LEVEL_ERR, "PublicKeyCode : failed to digest the public key");
    free(out);
    return ORVANTA_GATEWAY_BAD_REPLY;
  }
  *digest = out;
  return 0;
}

int OrvantaOrvanta_GetandSaveCurrentPolicy(char* buffer, uint32_t size) {
  if (buffer == nullptr || size == 0) return 1;
  buffer[0] = '\0';
  // A private copy and a shared reference, both held to the end of the function, keep the pointers
  // handed out by Or valid while the query is printed.
  const std::optional<ORVANTA_RUNTIME_CONFIG_S> runtime = Orvanta_SDK_Config_CopyRuntimeConfig();
  const std::shared_ptr<const ORVANTA_BASE_CONFIG_S> base = Orvanta_SDK_Config_GetBaseConfig();
  if (!runtime || !base) {
    TLOG(DIAG_LEVEL_ERR, "sdk uninitialized or unauthenticated");
    // Success with an empty buffer: a caller that has to tell this case apart must look at the
    // text, not at the result.
    return 0;
  }
  // The main app's device id when there is one, else the UUID.
  const bool mainId = runtime->mainAppDeviceId.has_value() && !runtime->mainAppDeviceId->empty();
  char* appId = Orvanta_OS_API_GetAppID();
  // At most one of DeviceID and UUID carries a value. With the main id "A1" the query has
  // DeviceID=A1&UUID=&, without one it has DeviceID=& followed by the UUID.
  PrintBounded(buffer, size,
        "getgatewaypolicy.html?UserID=%s&SessionID=%s&DeviceID=%s&UUID=%s&ModuleApp=%s&AppBundleID=%s&",
        Or(runtime->userId), Or(runtime->sessionId), mainId ? runtime->mainAppDeviceId->c_str() : "",
        mainId ? "" : Or(runtime->uuid), Or(base->serviceType), appId != nullptr ? appId : "");
  free(appId);
  Orvanta_FilterOrvantaAppName(buffer, Or(base->serviceType));
  return 0;
}

int Orvanta_Gateway_MdmPolicyQuery(char* buffer, uint32_t size) {
  if (buffer == nullptr || size == 0) return 1;
  buffer[0] = '\0';
  // The digest of the saved reply lets the gateway answer "unchanged".
  char sha1[64] = "";
  char* saved = nullptr;
  uint32_t savedLength = 0;
  if (Orvanta_SDK_Config_GetMdmPolicyFromFile(&saved, &savedLength) == 0 && saved != nullptr) {
    unsigned char digest[20];
    Orvanta_SHA1(reinterpret_cast<const unsigned char*>(saved), savedLength, digest);
    // 20 digest bytes become 28 Base64 characters, 29 bytes with the terminator, which fits the
    // 64. Without a saved reply sha1 stays empty and its parameter goes out blank.
    Tools_String_Base64EncodeTo(digest, sizeof(digest), sha1);
  }
  free(saved);
  const std::optional<ORVANTA_RUNTIME_CONFIG_S> runtime = Orvanta_SDK_Config_CopyRuntimeConfig();
  if (!runtime) return 1;
  const bool mainId = runtime->mainAppDeviceId.has_value() && !runtime->mainAppDeviceId->empty();
  // Unlike the gateway policy query, this one has a single DeviceID parameter, and the UUID takes
  // its place when there is no main id.
  PrintBounded(buffer, size, "ioscmd.html?UserID=%s&SessionID=%s&ioscmd=%s&devicefamily=%lu&DeviceID=%s&sha1=%s&",
        Or(runtime->userId), Or(runtime->sessionId), "ReqIOSAccessPolicy",
        static_cast<unsigned long>(Orvanta_OS_API_GetDeviceFamily()),
        mainId ? runtime->mainAppDeviceId->c_str() : Or(runtime->uuid), sha1);
  return 0;
}

// The new text in *out belongs to the caller. *out is left untouched on every failure.
int Orvanta_Gateway_GetWithUrl(const ORVANTA_LOGIN_PARAM_S* param, char** out, const char* query) {
  if (query == nullptr || out == nullptr) return 1;
  ORVANTA_HTTP_RESPONSE_S response{};
  const int rc = OrvantaMavlen_Main_ConnectGWBest(param, query, &response, kPolicyWindow);
  if (rc != 0) {
    TLOG(DIAG_LEVEL_ERR, "Orvanta_Gateway_GetWithUrl: Failed to get from gateway!");
    Orvanta_HttpClient_API_FreeResponse(&response);
    return ORVANTA_GATEWAY_UNREACHABLE;
  }
  if (response.pcBody == nullptr || response.ullReceivedLen == 0) {
    TLOG(DIAG_LEVEL_ERR, "Orvanta_Gateway_GetWithUrl: empty reply");
    Orvanta_HttpClient_API_FreeResponse(&response);
    return ORVANTA_GATEWAY_UNREACHABLE;
  }
  char* text = nullptr;
  const int converted =
      Tools_String_GBKToUtf8(response.pcBody, static_cast<unsigned>(response.ullReceivedLen), &text);
  // The converted text is an allocation of its own, so the reply can go before the conversion is
  // judged, and one release serves both outcomes.
  Orvanta_HttpClient_API_FreeResponse(&response);
  if (converted != 0 || text == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "Orvanta_Gateway_GetWithUrl: failed to convert the reply");
    return 1;
  }
  *out = text;
  return 0;
}

namespace {

// Common path of both policy downloads: login parameters first, then the query from build, then
// the fetch. A non-zero result from build ends it before anything is sent; name serves the log
// only.
int FetchWithQuery(char** out, int (*build)(char*, uint32_t), const char* name) {
  if (out == nullptr) return 1;
  ORVANTA_LOGIN_PARAM_S* raw = nullptr;
  if (Orvanta_GetLoginParam(&raw) != 0 || raw == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "%s: LoginParam invalid", name);
    // The owner below has not taken the record yet, so whatever a failed call left must be
    // released by hand.
    Orvanta_API_FreeLoginParam(raw);
    return 1;
  }
  orv::login::OwnedParam param(raw);
  char query[kQuerySize];
  if (build(query, sizeof(query)) != 0) return 1;
  return Orvanta_Gateway_GetWithUrl(param.get(), out, query);
}

}  // namespace

int Orvanta_Gateway_GetPolicy(char** policy) {
  return FetchWithQuery(policy, OrvantaOrvanta_GetandSaveCurrentPolicy, "GetPolicy");
}

int Orvanta_Gateway_GetMdmPolicy(char** policy) {
  return FetchWithQuery(policy, Orvanta_Gateway_MdmPolicyQuery, "GetMdmPolicy");
}
