// Synchronous request interface over the HTTP layer: open a session for a
// host, port and TLS mode, set a request line, header lines and a body, send
// and block until the whole response is in, read status, headers and body.
// Sessions are indices into a table of 16. Any thread may call anything; one
// session carries one request at a time.
#pragma once

#include <cstdint>

// ---- Records ------------------------------------------------------------------------
inline constexpr uint32_t HTTP_MAX_HOST_PORT = 65535;

typedef struct {
  const char* pcHost;        // may be null or empty (URLs then carry the host)
  uint32_t hostPort;         // 1..65535, checked only with a host
  uint32_t ulTlsMode;        // 0..4, see below
  const char* pcCaFile;      // modes 2 to 4
  const char* pcCertFile;    // modes 3 and 4
  const char* pcCertType;    // "PEM", "DER", ...
  const char* pcKeyFile;     // modes 3 and 4
  const char* pcKeyType;
  const char* pcKeyPasswd;   // optional
  int32_t iVerifyHost;       // 1: check the server's host name (modes 2 and 4)
} HTTP_SESSION_PARA_S;

// TLS modes: 0 plain HTTP; 1 HTTPS without any check; 2 CA file, peer
// checked; 3 CA file and client certificate, peer not checked; 4 CA file,
// client certificate, peer checked.
enum : uint32_t {
  HTTP_TLS_NONE = 0,
  HTTP_TLS_NO_VERIFY = 1,
  HTTP_TLS_VERIFY_PEER = 2,
  HTTP_TLS_CLIENT_CERT = 3,
  HTTP_TLS_MUTUAL = 4,
};

typedef struct {
  const char* pcMethod;
  const char* pcUrl;  // a full URL (its scheme is replaced by the mode's) or a path
} HTTP_REQUEST_LINE_S;

typedef struct {
  const char* pcbody;
  uint32_t ulBodyLen;
} HTTP_BODY_S;

typedef struct HTTP_HEAD_NODE_S {
  char* pcName;
  char* pcValue;
  struct HTTP_HEAD_NODE_S* pstNext;
} HTTP_HEAD_NODE_S;

typedef struct {
  int32_t iStatusCode;
  HTTP_HEAD_NODE_S* pstHeadList;  // in arrival order
  char* pcBody;                   // followed by one zero byte; null when empty
  uint32_t ulBodyLen;
} HTTP_SYN_RSP_S;

// Session states.
enum : uint32_t {
  EN_HTTP_SESSION_IDLE = 0,
  EN_HTTP_SESSION_PROCEEDING = 1,
  EN_HTTP_SESSION_RUNNING = 3,
  EN_HTTP_SESSION_RELEASEREQ = 4,
};

// Result codes; 100 + n: the HTTP library returned n.
enum : int {
  HTTP_OK = 0,
  HTTP_ERR_NOT_INIT = 2,
  HTTP_ERR_PARA = 3,
  HTTP_ERR_HANDLE = 4,
  HTTP_ERR_NOT_OPEN = 5,
  HTTP_ERR_NO_MEMORY = 7,
  HTTP_ERR_NO_SESSION = 8,
  HTTP_ERR_TLS_MODE = 9,
  HTTP_ERR_URL = 10,
  HTTP_ERR_HEAD_NAME = 11,
  HTTP_ERR_SESSION_FREED = 15,
  HTTP_ERR_MUTEX = 16,
  HTTP_ERR_BODY_TOO_LARGE = 17,  // the reply's body passed kvy_http_setmaxbody's bound
  HTTP_ERR_LIB_BASE = 100,
  HTTP_ERR_LIB_HANDLE = 201,
  HTTP_ERR_LIB_OPTION = 202,
};

// ---- Entry points -------------------------------------------------------------------
int kvy_http_init(void);
int kvy_http_createhandle(const HTTP_SESSION_PARA_S* parameters, uint32_t* handle);
int kvy_http_closehandle(uint32_t handle);
int kvy_http_setrequestline(uint32_t handle, const HTTP_REQUEST_LINE_S* line);
int kvy_http_addheadcontent(uint32_t handle, const char* name, const char* value);
int kvy_http_setbody(uint32_t handle, const HTTP_BODY_S* body);
// *response should be null before the call; it is null after any failure.
int kvy_http_reqsynsend(uint32_t handle, HTTP_SYN_RSP_S** response);
int kvy_http_releasesynrsp(HTTP_SYN_RSP_S* response);
// Tunnel switch of the session (sessions start with it on).
int kvy_setopt_mtm(uint32_t handle, int mode);
// A TLS context callback of the session's https sends (libcurl's context
// callback shape: the transfer, the SSL_CTX, `data`; non-zero fails the
// send), run after the TLS mode's settings; null removes it. The caller
// checks the peer there when the mode does not.
typedef int (*KVY_HTTP_SSLCTX_FN)(void* curl, void* sslctx, void* data);
int kvy_http_setsslctx(uint32_t handle, KVY_HTTP_SSLCTX_FN callback, void* data);
// Bound on the body of the session's replies (0, the default: only the
// record's 32-bit length). A longer body ends the send at once with
// HTTP_ERR_BODY_TOO_LARGE and no response; the bound stays for later sends.
int kvy_http_setmaxbody(uint32_t handle, uint32_t bytes);
// Cache mode of the session's sends (0 off, the default; 1 answer from the
// response cache when it can). Applied afresh before every send.
int kvy_http_setcachemode(uint32_t handle, int mode);

// The HTTP initialisation the encrypted file store runs at its start
// (kvy_http_init), and its installation into the store's hooks. Install
// during start-up, before other threads use the store's hooks.
int KVY_HTTP_FsmGlobalInit(void);
void KVY_HTTP_InstallFsmHook(void);

// ---- Helpers without session state --------------------------------------------------
#include <string>
#include <string_view>

namespace orv::httpsync {

// Full URL of a request line: the mode's scheme, the URL's host part (or the
// session's host and port when the URL is a path) and the path. Returns 0 or
// HTTP_ERR_URL. `sessionPort` is empty when the session has no port.
int BuildUrl(std::string_view url, uint32_t tlsMode, std::string_view sessionHost,
             std::string_view sessionPort, std::string* out);

// Response collectors (libcurl header and write callback shapes); `user` is
// the HTTP_SYN_RSP_S being filled. They return the bytes taken; 0 on no memory.
size_t CollectHeader(char* data, size_t size, size_t count, void* user);
size_t CollectBody(char* data, size_t size, size_t count, void* user);

}  // namespace orv::httpsync
