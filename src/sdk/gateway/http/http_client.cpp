// One gateway request = one transfer on a tunnel-library handle.
#include "sdk/gateway/http/http_client.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/diagnose/log.h"
#include "base/diagnose/log_control.h"
#include "base/tools/string_tools.h"
#include "sdk/config/config.h"
#include "sdk/context/ctx_state.h"
#include "sdk/context/sdk_ctx.h"
#include "sdk/gateway/login/login_param.h"
#include "tunnel/api/kvy_api.h"

namespace {

// Announced lengths are not trusted beyond this for the first allocation.
constexpr uint64_t kFirstBodyReserve = 1u << 20;

// The copy comes from malloc because the records that keep it release their texts with free. Null
// stays null, so a caller that needs a text has to test the result.
char* CopyText(const char* text) {
  if (text == nullptr) return nullptr;
  const size_t n = std::strlen(text);
  auto* out = static_cast<char*>(std::malloc(n + 1));
  if (out != nullptr) std::memcpy(out, text, n + 1);
  return out;
}

bool Empty(const char* text) { return text == nullptr || *text == '\0'; }

// Appends one "name=value&" style query piece after the "?"/"&" rule.
void OpenQuery(std::string& url) {
  if (url.find('?') == std::string::npos) {
    url += '?';
  } else if (url.back() != '&') {
    url += '&';
  }
}

// The worst case is three output bytes ("%XX") for each input byte, plus the terminator: a 3-byte
// text gets a 10-byte buffer, which is then cut to the length really written.
bool Encode(const std::string& text, std::string& out) {
  out.assign(text.size() * 3 + 1, '\0');
  unsigned int written = 0;
  if (Tools_String_URLEncode(text.c_str(), static_cast<unsigned int>(text.size()), out.data(),
                             static_cast<unsigned int>(out.size()), &written) != TOOLS_URLENCODE_OK) {
    return false;
  }
  out.resize(written);
  return true;
}

// Writes scheme, host and port into `url`. A host in the request line brings its own scheme and
// port; without one the current gateway is used, over https, and lSecure and ulPort are not read.
int ConstructProtocolHost(const ORVANTA_HTTP_REQLINE_S* line, std::string& url) {
  std::string host;
  uint32_t port = 0;
  bool secure = true;
  if (line->pcHost != nullptr) {
    host = line->pcHost;
    secure = line->lSecure == 1;
    port = line->ulPort;
  } else {
    char address[64] = {};
    char domain[256] = {};
    if (Orvanta_API_GetCurrentUrlAndPort(address, sizeof address, domain, sizeof domain, &port) != 0) {
      TLOG(DIAG_LEVEL_ERR, "ConstructProtocoHost : failed to get current gateway");
      return ORVANTA_HTTP_ERR_NO_HANDLE;
    }
    // The gateway's address is preferred; its domain serves only when the address is empty.
    host = address[0] != '\0' ? address : domain;
  }
  if (host.empty()) {
    TLOG(DIAG_LEVEL_ERR, "ConstructProtocoHost : empty host");
    return ORVANTA_HTTP_ERR_PARAM;
  }
  if (port > 65535) {
    TLOG(DIAG_LEVEL_ERR, "ConstructProtocoHost : invalid port num");
    return ORVANTA_HTTP_ERR_PARAM;
  }
  url = (secure ? "https://" : "http://") + host;
  // The port is written only when it differs from the scheme's default: https with 8443 gives
  // ":8443", while https with 443 or 0 adds nothing. Plain http with 443 does keep ":443".
  if (port != 0 && port != (secure ? 443u : 80u)) url += ":" + std::to_string(port);
  return 0;
}

// The runtime record's ids, fetched from the tunnel library when missing.
int SessionIdentity(std::string& userId, std::string& sessionId) {
  ORVANTA_SDK_CTX_S* ctx = Orvanta_API_GetCtx();
  if (ctx == nullptr) return ORVANTA_HTTP_ERR_NO_RUNTIME;
  // Held through the fetch and the copying below, so that both ids are taken from the record in
  // one piece while no other holder of the lock changes it.
  std::lock_guard guard(ctx->lock);
  ORVANTA_RUNTIME_CONFIG_S* runtime = ctx->pstRuntimeConfig.get();
  if (runtime == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "SetRequestLine : empty runtime config, may be the sdk has't login gateway");
    return ORVANTA_HTTP_ERR_NO_RUNTIME;
  }
  // One missing id is enough to fetch both, and each one the library returns replaces the stored
  // value. A failed fetch is not an error here: the missing id goes out as an empty text.
  if (!runtime->userId || !runtime->sessionId) {
    char* user = nullptr;
    char* session = nullptr;
    if (KVY_API_GetSessionID(&user, &session) == 0) {
      if (user != nullptr) runtime->userId = user;
      if (session != nullptr) runtime->sessionId = session;
    }
    // Freed whether or not the call succeeded; both start as null, which free accepts.
    std::free(user);
    std::free(session);
  }
  userId = runtime->userId.value_or("");
  sessionId = runtime->sessionId.value_or("");
  return 0;
}

}  // namespace

// Builds the URL in a fixed order: scheme and host, service segment, path, session parameters,
// caller's parameters. Service "svc", user "u1", session "s1" and path "list" end in
// "/svc/u1/s1/list". On success the caller frees `*out`; on failure it is null, provided both
// arguments were given.
int HttpClient_BuildUrl(const ORVANTA_HTTP_REQLINE_S* line, char** out) {
  if (line == nullptr || out == nullptr) return 1;
  *out = nullptr;
  if (line->pcUrl != nullptr) {
    TLOG(DIAG_LEVEL_DEBUG, "SetRequestLine : u_r_l has been set, no necessary to construct u_r_l");
    *out = CopyText(line->pcUrl);
    return *out ? 0 : 3;
  }
  std::string url;
  if (int rc = ConstructProtocolHost(line, url); rc != 0) return rc;
  std::string userId, sessionId;
  // Asked for even when the URL will carry no ids, so without a runtime record only a request with
  // a ready pcUrl gets through.
  if (int rc = SessionIdentity(userId, sessionId); rc != 0) return rc;
  std::string encUser, encSession;
  if (!Encode(userId, encUser) || !Encode(sessionId, encSession)) return ORVANTA_HTTP_ERR_NO_RUNTIME;
  const bool service = !Empty(line->pcServiceType);
  if (service) url += "/" + std::string(line->pcServiceType) + "/" + encUser + "/" + encSession;
  if (Empty(line->pcPath)) {
    url += "/";
  } else {
    if (line->pcPath[0] != '/') url += '/';
    url += line->pcPath;
  }
  // The ids go into the query only when the service segment has not already put them in the path.
  if (!service && line->ulSessionParam == 1) {
    OpenQuery(url);
    url += "UserID=" + encUser + "&SessionID=" + encSession + "&";
  }
  // Each piece ends in "&", so pieces can follow one another without a test. Path "/a" with
  // session parameters and k=v becomes "/a?UserID=u1&SessionID=s1&k=v&". Only the values are
  // encoded; names are written as given.
  if (line->pstParams != nullptr) {
    OpenQuery(url);
    for (const ORVANTA_HTTP_HEAD_VRB_S* p = line->pstParams; p != nullptr; p = p->pstNext) {
      if (p->pcName == nullptr || p->pcValue == nullptr) continue;
      std::string value;
      if (!Encode(p->pcValue, value)) return 155;
      url += std::string(p->pcName) + "=" + value + "&";
    }
  }
  *out = CopyText(url.c_str());
  return *out ? 0 : 3;
}

// ---- sinks ------------------------------------------------------------------------

namespace {

// The announced length is read once, before the first byte is kept.
void NoteAnnouncedLength(ORVANTA_HTTP_RESPONSE_S* response) {
  // Does nothing once a byte or a buffer is there, so both sinks may call it for the same chunk. A
  // length that is not a number parses as 0, the same as none announced.
  if (response->ullReceivedLen != 0 || response->pcBody != nullptr) return;
  const char* length = HttpClient_GetHttpHeadbyName(response->pstHeaders, "Content-Length");
  if (length != nullptr) response->ullExpectedLen = std::strtoull(length, nullptr, 10);
}

// The chunk is tested alone before it is added, which keeps the sum from wrapping. With 16,777,000
// bytes received, 216 more reach the limit of 16,777,216 exactly and pass; 217 do not. An
// announced length over the limit refuses the very first chunk.
bool OverPageLimit(const ORVANTA_HTTP_RESPONSE_S* response, uint64_t chunk) {
  return response->ullExpectedLen > ORVANTA_HTTP_PAGE_MAX || chunk > ORVANTA_HTTP_PAGE_MAX ||
         response->ullReceivedLen + chunk > ORVANTA_HTTP_PAGE_MAX;
}

// The transfer's body sink when the caller brings none: remembers that the
// page limit, not memory, ended the transfer.
struct PageSink {
  ORVANTA_HTTP_RESPONSE_S* response;
  bool overLimit;
};

// HttpClient_WriteBody returns 0 for the page limit and for lack of memory alike. Testing the
// limit here first lets HttpClient_Connect tell the two apart by the flag.
size_t WritePage(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<PageSink*>(user);
  NoteAnnouncedLength(sink->response);
  if (OverPageLimit(sink->response, static_cast<uint64_t>(size) * count)) {
    sink->overLimit = true;
    return 0;
  }
  return HttpClient_WriteBody(data, size, count, sink->response);
}

}  // namespace

// Appends a chunk to the response's body. Returning less than the chunk's size makes libcurl end
// the transfer with a write error; what was stored until then stays in the response for its owner
// to free.
size_t HttpClient_WriteBody(char* data, size_t size, size_t count, void* user) {
  auto* response = static_cast<ORVANTA_HTTP_RESPONSE_S*>(user);
  const uint64_t chunk = static_cast<uint64_t>(size) * count;
  if (response == nullptr) return 0;
  NoteAnnouncedLength(response);
  if (OverPageLimit(response, chunk)) return 0;
  if (response->ullReceivedLen == 0 && response->pcBody == nullptr) {
    // The announced length is only a hint: a server may announce far more
    // than it sends.
    const uint64_t reserve = std::max(chunk, std::min(response->ullExpectedLen, kFirstBodyReserve));
    response->pcBody = static_cast<char*>(std::malloc(reserve + 1));
    if (response->pcBody == nullptr) return 0;
    response->ullCapacity = reserve;
  }
  // The buffer is always one byte larger than ullCapacity, which leaves room for the terminator
  // written after each chunk.
  const uint64_t need = response->ullReceivedLen + chunk;
  if (need > response->ullCapacity) {
    // Doubling keeps the number of reallocations low, and the announced length caps it while the
    // body still fits. With 3,000,000 bytes announced, the capacity goes from 1,048,576 to
    // 2,097,152 and then to 3,000,000, not 4,194,304. A body that outgrows its announcement loses
    // that cap but not the page limit.
    uint64_t grown = std::min(std::max(need, response->ullCapacity * 2), ORVANTA_HTTP_PAGE_MAX);
    if (response->ullExpectedLen >= need) grown = std::min(grown, response->ullExpectedLen);
    // The result goes to a separate pointer because a failed realloc leaves the old block
    // allocated, and the response must still own it.
    auto* bigger = static_cast<char*>(std::realloc(response->pcBody, grown + 1));
    if (bigger == nullptr) return 0;
    response->pcBody = bigger;
    response->ullCapacity = grown;
  }
  if (chunk != 0) std::memcpy(response->pcBody + response->ullReceivedLen, data, chunk);
  response->ullReceivedLen = need;
  response->pcBody[need] = '\0';
  return chunk;
}

// libcurl hands over one header line per call, without a terminator, so all scanning is bounded by
// `end`. Each path returns the full size, because a line that is not kept must not end the
// transfer.
size_t HttpClient_WriteHeader(char* data, size_t size, size_t count, void* user) {
  auto* response = static_cast<ORVANTA_HTTP_RESPONSE_S*>(user);
  const size_t total = size * count;
  if (response == nullptr || data == nullptr) return total;
  const char* end = data + total;
  const char* colon = static_cast<const char*>(std::memchr(data, ':', total));
  // Drops the status line and the blank line that closes the headers, neither of which normally
  // has a colon.
  if (colon == nullptr) return total;
  const char* value = colon;
  while (value < end && (*value == ' ' || *value == ':')) ++value;
  const char* stop = end;
  if (stop > value && stop[-1] == '\n') --stop;
  if (stop > value && stop[-1] == '\r') --stop;
  // A header with an empty value is not kept: for "X-Empty: \r\n" the trimmed end falls back to
  // where the value would start.
  if (stop <= value) return total;
  const std::string name(static_cast<const char*>(data), colon);
  const std::string text(value, stop);
  response->pstHeaders = Orvanta_HttpClient_API_AppendHeadVRB(response->pstHeaders, name.c_str(), text.c_str());
  return total;
}

// ---- lists --------------------------------------------------------------------------

ORVANTA_HTTP_HEAD_VRB_S* Orvanta_HttpClient_API_AppendHeadVRB(ORVANTA_HTTP_HEAD_VRB_S* list, const char* name,
                                                             const char* value) {
  if (name == nullptr || value == nullptr) return nullptr;
  // Zeroed memory matters twice: the null link ends the list, and a node whose texts were only
  // partly copied can go through the normal list release.
  auto* node = static_cast<ORVANTA_HTTP_HEAD_VRB_S*>(std::calloc(1, sizeof(ORVANTA_HTTP_HEAD_VRB_S)));
  if (node == nullptr) return list;
  node->pcName = CopyText(name);
  node->pcValue = CopyText(value);
  if (node->pcName == nullptr || node->pcValue == nullptr) {
    Orvanta_HttpClient_API_FreeVRBList(node);
    return list;
  }
  // An empty list starts with the new node, so the caller must store the returned head. Otherwise
  // the node goes to the tail, which keeps the headers in order of arrival. If memory runs out,
  // the list comes back unchanged.
  if (list == nullptr) return node;
  ORVANTA_HTTP_HEAD_VRB_S* tail = list;
  while (tail->pstNext != nullptr) tail = tail->pstNext;
  tail->pstNext = node;
  return list;
}

void Orvanta_HttpClient_API_FreeVRBList(ORVANTA_HTTP_HEAD_VRB_S* list) {
  while (list != nullptr) {
    // The link is read first because the node is gone after the free.
    ORVANTA_HTTP_HEAD_VRB_S* next = list->pstNext;
    std::free(list->pcName);
    std::free(list->pcValue);
    std::free(list);
    list = next;
  }
}

// Releases the request line, its parameters and the headers, and nulls those pointers, so a second
// call finds nothing left. The request record itself, its body and the request line's plain texts
// stay with the caller. The request line must come from malloc.
void Orvanta_HttpClient_API_FreeRequest(ORVANTA_HTTP_REQUEST_S** request) {
  if (request == nullptr || *request == nullptr) return;
  ORVANTA_HTTP_REQUEST_S* r = *request;
  if (r->pstReqLine != nullptr) {
    Orvanta_HttpClient_API_FreeVRBList(r->pstReqLine->pstParams);
    std::free(r->pstReqLine);
    r->pstReqLine = nullptr;
  }
  Orvanta_HttpClient_API_FreeVRBList(r->pstHeaders);
  r->pstHeaders = nullptr;
}

// Each part goes back to where it was allocated: the cookie list to the HTTP layer, the rest to
// free. The reset to zero allows a second call and also clears ulStatus, so read the status first.
void Orvanta_HttpClient_API_FreeResponse(ORVANTA_HTTP_RESPONSE_S* response) {
  if (response == nullptr) return;
  std::free(response->pcRedirectUrl);
  Orvanta_HttpClient_API_FreeVRBList(response->pstHeaders);
  kvy_http_slist_free(response->pstCookies);
  std::free(response->pcBody);
  *response = ORVANTA_HTTP_RESPONSE_S{};
}

// Returns the first match, compared exactly, case included. The value belongs to the node and dies
// with the list.
const char* HttpClient_GetHttpHeadbyName(const ORVANTA_HTTP_HEAD_VRB_S* list, const char* name) {
  if (name == nullptr) return nullptr;
  for (; list != nullptr; list = list->pstNext) {
    if (list->pcName != nullptr && std::strcmp(list->pcName, name) == 0) return list->pcValue;
  }
  return nullptr;
}

// ---- transfer -------------------------------------------------------------------------

int Orvanta_HTTPClient_ConnInputCheck(const ORVANTA_HTTP_OPTION_S* options, const ORVANTA_HTTP_REQUEST_S* request,
                                      const ORVANTA_HTTP_RESPONSE_S* response) {
  if (options == nullptr || request == nullptr || request->pstReqLine == nullptr || response == nullptr) {
    return ORVANTA_HTTP_ERR_PARAM;
  }
  return 0;
}

namespace {

// A POST needs a body pointer even when it has nothing to send: pass an empty text with length 0.
// libcurl does not copy the body, so it must stay alive until the transfer ends.
int SetMethod(KVY_HTTP_HANDLE* handle, const ORVANTA_HTTP_REQUEST_S* request) {
  switch (request->pstReqLine->ulMethod) {
    case ORVANTA_HTTP_METHOD_POST:
      if (request->pcBody == nullptr) return 1;
      kvy_http_setopt(handle, CURLOPT_POSTFIELDS, request->pcBody);
      kvy_http_setopt(handle, CURLOPT_POSTFIELDSIZE, static_cast<long>(request->ulBodyLen));
      return 0;
    case ORVANTA_HTTP_METHOD_OPTIONS:
      return kvy_http_setopt(handle, CURLOPT_HTTPOPTIONS, 1L);
    case ORVANTA_HTTP_METHOD_PUT:
      kvy_http_setopt(handle, CURLOPT_UPLOAD, 1L);
      return kvy_http_setopt(handle, CURLOPT_INFILESIZE, 0L);
    case ORVANTA_HTTP_METHOD_GET:
      return kvy_http_setopt(handle, CURLOPT_HTTPGET, 1L);
    default:
      return 1;
  }
}

// Gives the hook the signature libcurl expects. Any result other than 0 makes libcurl give up the
// connection.
CURLcode SslCtxHook(CURL* curl, void* sslctx, void* data) {
  return static_cast<CURLcode>(Orvanta_iOS_sslctxfun(curl, sslctx, data));
}

// A PUT with an empty upload still needs a read function that ends at once.
size_t EmptyUpload(char*, size_t, size_t, void*) { return 0; }

// The gateway certificate check of a handle: our TLS hook decides (the
// chain against the runtime's system CAs and the CA table, and the names),
// so libcurl neither loads its own CA bundle nor checks names itself. With
// the opt-out the options decide as they used to.
void SetVerification(KVY_HTTP_HANDLE* handle, long peer, long host) {
  kvy_http_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, &SslCtxHook);
  // `peer` and `host` count only in this branch; in the other one the caller's values are ignored.
  if (Orvanta_API_GetAllowUnverifiedGateway() != 0) {
    kvy_http_setopt(handle, CURLOPT_SSL_VERIFYPEER, peer);
    kvy_http_setopt(handle, CURLOPT_SSL_VERIFYHOST, host);
  } else {
    kvy_http_setopt(handle, CURLOPT_SSL_VERIFYPEER, 0L);
    kvy_http_setopt(handle, CURLOPT_SSL_VERIFYHOST, 0L);
  }
}

void SetOptions(KVY_HTTP_HANDLE* handle, const ORVANTA_HTTP_OPTION_S* o, ORVANTA_HTTP_RESPONSE_S* response,
                PageSink* page, char** certHost) {
  kvy_http_setopt(handle, CURLOPT_MTM, static_cast<long>(o->ulTunnel));
  SetVerification(handle, static_cast<long>(o->ulVerifyPeer), static_cast<long>(o->ulVerifyHost));
  kvy_http_setopt(handle, CURLOPT_TRANS_MUTE_TIMEOUT, static_cast<long>(o->ulMuteTimeoutMs));
  kvy_http_setopt(handle, CURLOPT_CALLER_REPORTS_ERRORS, o->ulCallerReportsFailure == 1 ? 1L : 0L);
  // The alternate name is one more name the certificate may carry: it is
  // kept wherever the caller asks for a host check.
  if (o->ulVerifyHost != 0 && !Empty(o->pcCertHostName)) {
    *certHost = CopyText(o->pcCertHostName);
    // libcurl keeps this pointer as it is. The copy must therefore live until the transfer is
    // over, and HttpClient_Connect clears the option before it frees the text.
    kvy_http_setopt(handle, CURLOPT_SSL_CTX_DATA, *certHost);
    kvy_http_setopt(handle, CURLOPT_CERTHOSTNAME, *certHost);
  } else {
    // A pooled handle keeps its options between transfers, so having no name must be set
    // explicitly.
    kvy_http_setopt(handle, CURLOPT_SSL_CTX_DATA, static_cast<void*>(nullptr));
  }
  // Null turns off content decoding in libcurl, so the body arrives as sent and its size can be
  // compared with the announced length.
  kvy_http_setopt(handle, CURLOPT_ACCEPT_ENCODING, static_cast<const char*>(nullptr));
  // The transfer's own trace costs more than a small pooled request: it is
  // written only when the log keeps debug lines.
  kvy_http_setopt(handle, CURLOPT_VERBOSE, Diagnose_GetLogLevel() >= DIAG_LEVEL_DEBUG ? 1L : 0L);
  // Works because SetMethod has already run: the later value replaces the body length it set.
  if (o->ulPostSize != 0) kvy_http_setopt(handle, CURLOPT_POSTFIELDSIZE, static_cast<long>(o->ulPostSize));
  kvy_http_setopt(handle, CURLOPT_TIMEOUT, static_cast<long>(o->ulTimeout));
  // A handle from the pool may still carry an earlier request's user and password.
  if (o->ulKeepCredentials == 0) {
    kvy_http_setopt(handle, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_NONE));
    kvy_http_setopt(handle, CURLOPT_USERNAME, static_cast<const char*>(nullptr));
    kvy_http_setopt(handle, CURLOPT_PASSWORD, static_cast<const char*>(nullptr));
  }
  // The form is passed on only together with a read function; pstForm alone has no effect.
  if (o->pfRead != nullptr) {
    kvy_http_setopt(handle, CURLOPT_READFUNCTION, o->pfRead);
    kvy_http_setopt(handle, CURLOPT_HTTPPOST, o->pstForm);
  }
  // Function and data are chosen by the same test and must stay paired, since each sink casts its
  // pointer to one fixed type. With a caller's sink the page limit does not apply and the
  // response's body fields stay untouched.
  kvy_http_setopt(handle, CURLOPT_WRITEFUNCTION, o->pfWrite ? o->pfWrite : &WritePage);
  kvy_http_setopt(handle, CURLOPT_WRITEDATA, o->pfWrite ? o->pWriteData : static_cast<void*>(page));
  kvy_http_setopt(handle, CURLOPT_HEADERFUNCTION, o->pfHeader ? o->pfHeader : &HttpClient_WriteHeader);
  kvy_http_setopt(handle, CURLOPT_HEADERDATA, o->pfHeader ? o->pHeaderData : static_cast<void*>(response));
  // An options record cleared to zero turns progress reports on. The resume offset is applied in
  // this branch only, so a resumed download must leave ulNoProgress at 0.
  if (o->ulNoProgress == 0) {
    kvy_http_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    kvy_http_setopt(handle, CURLOPT_PROGRESSFUNCTION, o->pfProgress);
    kvy_http_setopt(handle, CURLOPT_PROGRESSDATA, o->pProgressData);
    kvy_http_setopt(handle, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(o->ullResumeFrom));
  } else {
    kvy_http_setopt(handle, CURLOPT_NOPROGRESS, 1L);
  }
  // Must come after SetVerification, because both set the same options and the last value counts.
  // With ulCaFileVerify 1, peer checking ends up on, whatever was set before.
  if (!Empty(o->pcCaFile)) {
    // Checked, the file's CAs join the anchors (libcurl loads it into the
    // store our check reads); the names stay checked by our hook.
    if (Orvanta_API_GetAllowUnverifiedGateway() != 0) {
      kvy_http_setopt(handle, CURLOPT_SSL_VERIFYPEER, o->ulCaFileVerify == 1 ? 1L : 0L);
    } else if (o->ulCaFileVerify == 1) {
      kvy_http_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    }
    if (o->ulCaFileVerify == 1) kvy_http_setopt(handle, CURLOPT_CAINFO, o->pcCaFile);
    kvy_http_setopt(handle, CURLOPT_SSL_VERIFYHOST, 0L);
    kvy_http_setopt(handle, CURLOPT_CERTINFO, 0L);
  }
}

}  // namespace

// Runs one transfer on a handle the caller provides and keeps. Returns 0 for status 200 or 206,
// any other HTTP status as itself, and otherwise a transport or client code. After such a status
// the response still holds headers and body; after a failed transfer it is empty.
int HttpClient_Connect(ORVANTA_SDK_CTX_S* ctx, KVY_HTTP_HANDLE* handle, ORVANTA_HTTP_OPTION_S* options,
                       ORVANTA_HTTP_REQUEST_S* request, ORVANTA_HTTP_RESPONSE_S* response) {
  (void)ctx;
  if (handle == nullptr || Orvanta_HTTPClient_ConnInputCheck(options, request, response) != 0) return 1;
  if (SetMethod(handle, request) != 0) {
    TLOG(DIAG_LEVEL_ERR, "HttpClient : failed to set method");
    return 1;
  }
  if (request->pstReqLine->ulMethod == ORVANTA_HTTP_METHOD_PUT && options->pfRead == nullptr) {
    kvy_http_setopt(handle, CURLOPT_READFUNCTION, &EmptyUpload);
  }
  char* url = nullptr;
  if (int rc = HttpClient_BuildUrl(request->pstReqLine, &url); rc != 0) {
    TLOG(DIAG_LEVEL_ERR, "HttpClient : failed to set request line");
    return rc;
  }
  kvy_http_setopt(handle, CURLOPT_URL, url);
  TLOG(DIAG_LEVEL_DEBUG, "SetRequestLine : Finish constructing u_r_l");
  struct curl_slist* lines = nullptr;
  for (const ORVANTA_HTTP_HEAD_VRB_S* h = request->pstHeaders; h != nullptr; h = h->pstNext) {
    // libcurl derives the Host header from the URL, and one in this list would replace it.
    if (h->pcName == nullptr || h->pcValue == nullptr || std::strcmp(h->pcName, "Host") == 0) continue;
    const std::string line = std::string(h->pcName) + ": " + h->pcValue;
    lines = kvy_http_slist_append(lines, line.c_str());
  }
  if (request->pstHeaders != nullptr) kvy_http_setopt(handle, CURLOPT_HTTPHEADER, lines);
  char* certHost = nullptr;
  // Lives in this stack frame, which is enough because the sink runs only inside the perform call
  // below.
  PageSink page{response, false};
  SetOptions(handle, options, response, &page, &certHost);
  int rc = kvy_http_perform(handle);
  // Nothing on the handle may point at this call's texts afterwards.
  if (request->pstHeaders != nullptr) kvy_http_setopt(handle, CURLOPT_HTTPHEADER, static_cast<void*>(nullptr));
  kvy_http_setopt(handle, CURLOPT_SSL_CTX_DATA, static_cast<void*>(nullptr));
  kvy_http_slist_free(lines);
  std::free(certHost);
  std::free(url);
  // Must be tested before the general failure: libcurl reports the refused chunk as a plain write
  // error, and only the flag shows that the size was the cause.
  if (rc != 0 && page.overLimit) {
    TLOG(DIAG_LEVEL_ERR, "HttpClient : reply over the page limit of %llu bytes (announced %llu), transfer ended",
         static_cast<unsigned long long>(ORVANTA_HTTP_PAGE_MAX),
         static_cast<unsigned long long>(response->ullExpectedLen));
    // Comes after the log line, which still needs the announced length that this clears.
    Orvanta_HttpClient_API_FreeResponse(response);
    return ORVANTA_HTTP_ERR_TOO_LARGE;
  }
  if (rc != 0) {
    // A partial transfer (18) is a failure too: a cut body must not pass
    // for a whole reply.
    TLOG(options->ulCallerReportsFailure == 1 ? DIAG_LEVEL_NOTICE : DIAG_LEVEL_ERR,
         "HttpClient : http connect with error code %d", rc);
    Orvanta_HttpClient_API_FreeResponse(response);
    return rc;
  }
  long status = 0;
  kvy_http_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  response->ulStatus = static_cast<uint32_t>(status);
  if (status == 301 || status == 302) {
    char* redirect = nullptr;
    kvy_http_getinfo(handle, CURLINFO_REDIRECT_URL, &redirect);
    std::free(response->pcRedirectUrl);
    // The redirect text belongs to the handle and would not outlast it, hence the copy. If the
    // reply named no target, the field becomes null.
    response->pcRedirectUrl = CopyText(redirect);
  }
  struct curl_slist* cookies = nullptr;
  kvy_http_getinfo(handle, CURLINFO_COOKIELIST, &cookies);
  kvy_http_slist_free(response->pstCookies);
  // The list handed out by getinfo belongs to the receiver, so the response takes it over after
  // releasing the one it held.
  response->pstCookies = cookies;
  // 206 is the normal answer to a transfer that resumes at an offset.
  if (status != 200 && status != 206) {
    TLOG(DIAG_LEVEL_ERR, "HttpClient : connect gateway with http err %d", static_cast<int>(status));
    return static_cast<int>(status);
  }
  return 0;
}

// Unlike HttpClient_Connect, this stores the caller's own pointer without a copy. A null `altHost`
// replaces a name set earlier on the handle.
void Orvanta_HttpClient_API_CheckGateway(KVY_HTTP_HANDLE* handle, const char* altHost) {
  if (handle == nullptr) return;
  // With the opt-out such a transfer accepts any certificate, as the
  // client's own requests do by default then.
  SetVerification(handle, 0L, 0L);
  kvy_http_setopt(handle, CURLOPT_SSL_CTX_DATA, static_cast<void*>(const_cast<char*>(altHost)));
}

// Wraps HttpClient_Connect with the choice and return of a handle. Each handle obtained here, new
// or pooled, must reach PutHandle with the result, so add no return between the two.
int Orvanta_HttpClient_API_Connect(ORVANTA_HTTP_OPTION_S* options, ORVANTA_HTTP_REQUEST_S* request,
                                   ORVANTA_HTTP_RESPONSE_S* response) {
  if (Orvanta_HTTPClient_ConnInputCheck(options, request, response) != 0) {
    TLOG(DIAG_LEVEL_ERR, "HttpClient : invalid parameter");
    return ORVANTA_HTTP_ERR_PARAM;
  }
  const ORVANTA_HTTP_REQLINE_S* line = request->pstReqLine;
  // A request that carries the session's ids, runs through the tunnel or asks for it gets a handle
  // of its own; the others share the pool.
  const bool fresh =
      !Empty(line->pcServiceType) || line->ulSessionParam == 1 || options->ulTunnel == 1 || options->ulFreshHandle == 1;
  KVY_HTTP_HANDLE* handle = fresh ? Orvanta_HttpClient_API_CreateHandle() : Orvanta_HttpClient_API_GetHandle();
  if (handle == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "HttpClient : failed to get http connect handle");
    return ORVANTA_HTTP_ERR_NO_HANDLE;
  }
  const int rc = HttpClient_Connect(Orvanta_API_GetCtx(), handle, options, request, response);
  // For these two statuses the error page is dropped, while `rc` still carries the number: after a
  // 404 the caller gets 404 as the result and finds ulStatus 0. Other statuses, such as 403, keep
  // their body.
  if (response->ulStatus == 404 || response->ulStatus == 500) {
    TLOG(DIAG_LEVEL_ERR, "HttpClient : 404 or 500 failed");
    Orvanta_HttpClient_API_FreeResponse(response);
  }
  if (rc != 0) {
    TLOG(options->ulCallerReportsFailure == 1 ? DIAG_LEVEL_NOTICE : DIAG_LEVEL_ERR,
         "HttpClient : failed to http connect with error code %d", rc);
  }
  Orvanta_HttpClient_API_PutHandle(handle, rc);
  return rc;
}
