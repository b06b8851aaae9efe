// The SDK's HTTP client: every gateway request of the SDK turns a request
// record into one transfer of the tunnel library's HTTP layer, over a pool
// of five reusable transfer handles, with the TLS context hook that presents
// the user's client certificate and checks the gateway's chain.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tunnel/http/kvy_http.h"

struct x509_store_ctx_st;
struct ORVANTA_SDK_CTX_S;

// Header or parameter node; name and value are owned by the node.
struct ORVANTA_HTTP_HEAD_VRB_S {
  char* pcName;
  char* pcValue;
  ORVANTA_HTTP_HEAD_VRB_S* pstNext;
};

enum : uint32_t {
  ORVANTA_HTTP_METHOD_POST = 0,
  ORVANTA_HTTP_METHOD_OPTIONS = 1,
  ORVANTA_HTTP_METHOD_PUT = 2,  // empty upload
  ORVANTA_HTTP_METHOD_GET = 3,
};

struct ORVANTA_HTTP_REQLINE_S {
  uint32_t ulMethod;
  int32_t lSecure;          // 1 https; read only with a host
  uint32_t ulPort;          // 0: the scheme's default
  uint32_t ulSessionParam;  // 1: "UserID" and "SessionID" query parameters
  const char* pcUrl;        // used unchanged when set
  const char* pcHost;       // none: the current gateway
  const char* pcPath;
  const char* pcServiceType;
  ORVANTA_HTTP_HEAD_VRB_S* pstParams;
};

struct ORVANTA_HTTP_REQUEST_S {
  ORVANTA_HTTP_REQLINE_S* pstReqLine;
  ORVANTA_HTTP_HEAD_VRB_S* pstHeaders;
  uint32_t ulReserved;
  uint32_t ulBodyLen;
  const char* pcBody;
};

typedef size_t (*ORVANTA_HTTP_DATA_FN)(char* data, size_t size, size_t count, void* user);
typedef int (*ORVANTA_HTTP_PROGRESS_FN)(void* user, double dlTotal, double dlNow, double ulTotal, double ulNow);

// Cleared to zero by the caller; fields in their fixed order.
struct ORVANTA_HTTP_OPTION_S {
  uint32_t ulTunnel;                // 40001, and a fresh handle
  uint32_t ulReserved1;
  uint32_t ulTimeout;               // seconds, whole transfer
  uint32_t ulVerifyPeer;
  uint32_t ulVerifyHost;
  uint32_t ulCallerFlag;            // not read
  uint32_t ulKeepCredentials;       // 0: authentication off, user and password cleared
  uint32_t ulPostSize;              // non-zero replaces the body length
  uint32_t ulNoProgress;            // 0: progress function on
  uint64_t ullResumeFrom;
  uint32_t ulCaFileVerify;
  const char* pcCaFile;
  ORVANTA_HTTP_DATA_FN pfRead;
  struct curl_httppost* pstForm;
  ORVANTA_HTTP_DATA_FN pfWrite;     // none: the client's body sink
  void* pWriteData;
  ORVANTA_HTTP_DATA_FN pfHeader;    // none: the client's header sink
  void* pHeaderData;
  ORVANTA_HTTP_PROGRESS_FN pfProgress;
  void* pProgressData;
  const char* pcCertHostName;       // alternate host name of the certificate check
  uint32_t ulMuteTimeoutMs;         // 40007; 0 none
  uint32_t ulReserved2;
  uint32_t ulFreshHandle;
  uint32_t ulCallerReportsFailure;  // 1: a caller that tries again says why; a failed transfer is a notice here
};

// Caller-owned and cleared; contents released by FreeResponse.
struct ORVANTA_HTTP_RESPONSE_S {
  uint32_t ulStatus;
  char* pcRedirectUrl;               // 301 and 302 only
  ORVANTA_HTTP_HEAD_VRB_S* pstHeaders;
  struct curl_slist* pstCookies;
  uint64_t ullExpectedLen;           // "Content-Length"
  uint64_t ullReceivedLen;
  char* pcBody;                      // always zero-terminated
  uint64_t ullCapacity;              // bytes the body buffer holds (terminator excluded)
};

// Client result codes besides transport codes and HTTP statuses.
enum : int {
  ORVANTA_HTTP_ERR_NO_HANDLE = -100,
  ORVANTA_HTTP_ERR_NO_RUNTIME = -1005,
  ORVANTA_HTTP_ERR_PARAM = -1007,
  // The reply is over its limit (announced or arrived): the transfer was
  // ended there and the response holds nothing.
  ORVANTA_HTTP_ERR_TOO_LARGE = -1020,
};

// Largest body the client's own sink keeps in memory: a page, never a file.
// Every gateway page (the largest policy document included) stays far below.
inline constexpr uint64_t ORVANTA_HTTP_PAGE_MAX = 16ull << 20;

// 0; -100 when the lock, the HTTP layer's set-up or a handle cannot be made.
int Orvanta_HttpClient_API_Init(void);
void Orvanta_HttpClient_API_Fini(void);
int Orvanta_HttpClient_API_Connect(ORVANTA_HTTP_OPTION_S* options, ORVANTA_HTTP_REQUEST_S* request,
                                   ORVANTA_HTTP_RESPONSE_S* response);
int HttpClient_Connect(ORVANTA_SDK_CTX_S* ctx, KVY_HTTP_HANDLE* handle, ORVANTA_HTTP_OPTION_S* options,
                       ORVANTA_HTTP_REQUEST_S* request, ORVANTA_HTTP_RESPONSE_S* response);
int Orvanta_HTTPClient_ConnInputCheck(const ORVANTA_HTTP_OPTION_S* options, const ORVANTA_HTTP_REQUEST_S* request,
                                      const ORVANTA_HTTP_RESPONSE_S* response);
// Builds the request line's URL into a new malloc'ed text (*url); 0 or a
// client code. The transfer's URL builder uses it.
int HttpClient_BuildUrl(const ORVANTA_HTTP_REQLINE_S* line, char** url);

// Puts the gateway certificate check (the client's TLS hook) on a transfer
// handle made elsewhere, for a transfer to the gateway that does not go
// through Connect; `altHost` (may be null) must outlive the transfer. With
// the opt-out the transfer accepts any certificate.
void Orvanta_HttpClient_API_CheckGateway(KVY_HTTP_HANDLE* handle, const char* altHost);

KVY_HTTP_HANDLE* Orvanta_HttpClient_API_CreateHandle(void);
KVY_HTTP_HANDLE* Orvanta_HttpClient_API_GetHandle(void);
void Orvanta_HttpClient_API_PutHandle(KVY_HTTP_HANDLE* handle, int lastResult);

ORVANTA_HTTP_HEAD_VRB_S* Orvanta_HttpClient_API_AppendHeadVRB(ORVANTA_HTTP_HEAD_VRB_S* list, const char* name,
                                                             const char* value);
void Orvanta_HttpClient_API_FreeVRBList(ORVANTA_HTTP_HEAD_VRB_S* list);
void Orvanta_HttpClient_API_FreeRequest(ORVANTA_HTTP_REQUEST_S** request);
void Orvanta_HttpClient_API_FreeResponse(ORVANTA_HTTP_RESPONSE_S* response);
const char* HttpClient_GetHttpHeadbyName(const ORVANTA_HTTP_HEAD_VRB_S* list, const char* name);

// The default sinks (exposed for the tests of their parsing). The body sink
// takes nothing (0, ending the transfer) once the announced length or the
// body would pass ORVANTA_HTTP_PAGE_MAX.
size_t HttpClient_WriteBody(char* data, size_t size, size_t count, void* response);
size_t HttpClient_WriteHeader(char* data, size_t size, size_t count, void* response);

// TLS context hook of every transfer: 60 when transfer or context is missing.
int Orvanta_iOS_sslctxfun(void* curl, void* sslctx, void* hostName);
// Chain verdict for the gateway's certificate (1 accepts).
int Orvanta_iOS_ssl_app_verify_callback(x509_store_ctx_st* ctx, void* hostName);
void Orvanta_httpclient_setClientCertAndKey(void* sslctx);

// Pool state for tests: handles in use, and whether the handle is in a slot.
unsigned long Orvanta_HttpClient_InUseCount(void);
