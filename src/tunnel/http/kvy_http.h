// HTTP layer of the tunnel library: libcurl transfers with the client's own
// additions (tunnel sockets, gateway name resolution, OPTIONS, cancel, mute
// time-out, an alternate certificate host name), plus the timed name lookups
// of the public tunnel API.
//
// Handles are wrapper objects around a libcurl easy handle. The eight added
// options (40001-40008) are taken by number before libcurl sees them; every
// other option goes to libcurl with its value read by the option's type. The
// cookie engine is never enabled: cookie options are accepted and ignored,
// and shares never carry cookie data.
#pragma once

// The interface keeps libcurl's classic forms (form-add, progress function).
#ifndef CURL_DISABLE_DEPRECATION
#define CURL_DISABLE_DEPRECATION 1
#endif
#include <curl/curl.h>

#include <cstdarg>
#include <cstddef>
#include <cstdint>

// ---- Added transfer options and results -------------------------------------
enum : int {
  CURLOPT_MTM = 40001,                 // long: 1 tunnel sockets + gateway DNS
  CURLOPT_HTTPOPTIONS = 40002,         // long: non-zero sends OPTIONS
  CURLOPT_TUNNELTYPE = 40003,          // long: register local ports with the gateway
  CURLOPT_CANCELFUNCTION = 40004,      // KVY_HTTP_CANCEL_CB
  CURLOPT_CANCELDATA = 40005,          // void*
  CURLOPT_CERTHOSTNAME = 40006,        // const char* or NULL (copied)
  CURLOPT_TRANS_MUTE_TIMEOUT = 40007,  // long, milliseconds, 0 off
  // long: 1 the caller reports a failed transfer itself (one that tries
  // again says so once): the error text is logged as a notice, not an error
  CURLOPT_CALLER_REPORTS_ERRORS = 40008,
};
inline constexpr int CURLE_MUTE_TIMEOUT = 127;
inline constexpr int KVY_HTTP_MISUSE = -1;  // null handle

struct kvy_http_handle_s;
typedef struct kvy_http_handle_s KVY_HTTP_HANDLE;

// Polled during a transfer; non-zero cancels it (result 42).
typedef int (*KVY_HTTP_CANCEL_CB)(KVY_HTTP_HANDLE* handle, void* cancelData);
// Called on a 401/407 challenge: (header data, 1 on a first attempt / 0 after
// an authentication problem, Digest realm or NULL). Returns 0 after setting
// CURLOPT_USERNAME/CURLOPT_PASSWORD (or CURLOPT_USERPWD) on the handle.
typedef int (*KVY_HTTP_AUTH_CB)(void* headerData, int firstAttempt, const char* realm);

// ---- Entry points ---------------------------------------------------------------
int kvy_global_init(long flags);
void kvy_global_cleanup(void);

KVY_HTTP_HANDLE* kvy_http_initHandle(void);
// Frees the handle and its connections; NULL is accepted.
void kvy_http_cleanupHandle(KVY_HTTP_HANDLE* handle);
// The library's easy reset: clears the user options (cancel function, cancel
// data and mute time-out included); the tunnel switch, tunnel type, alternate
// name, authentication callback and cache mode survive.
void kvy_http_resetHandle(KVY_HTTP_HANDLE* handle);

// One value, read by the option's type (long, pointer, function, curl_off_t).
// NULL handle: -1. Added options: 0 (27 when the alternate name cannot be
// copied). Others: libcurl's result (48 unknown option).
int kvy_http_setopt(KVY_HTTP_HANDLE* handle, int option, ...);
// NULL handle: -1; else 0 or libcurl's code, 42 cancelled, 127 mute time-out.
int kvy_http_perform(KVY_HTTP_HANDLE* handle);
// NULL handle: -1; else libcurl's information call (`out` is the pointer
// libcurl expects for `info`).
int kvy_http_getinfo(KVY_HTTP_HANDLE* handle, int info, void* out);
// -1: the misuse text; else libcurl's text ("Unknown error" above 88).
const char* kvy_http_strerror(int code);

struct curl_slist* kvy_http_slist_append(struct curl_slist* list, const char* text);
void kvy_http_slist_free(struct curl_slist* list);

// curl_formadd's options (CURLFORM_...), ending with CURLFORM_END.
int kvy_http_formadd(struct curl_httppost** first, struct curl_httppost** last, ...);
int KVYFormAdd(struct curl_httppost** first, struct curl_httppost** last, va_list args);
void kvy_http_formfree(struct curl_httppost* form);

CURLSH* kvy_http_share_init(void);
// libcurl's share option; sharing cookie data is accepted and ignored.
int kvy_http_share_setopt(CURLSH* share, int option, ...);
void kvy_http_share_cleanup(CURLSH* share);

int kvy_http_easy_pause(KVY_HTTP_HANDLE* handle, int bits);

// Tunnel connections are relayed by threads that end shortly after their
// handle closed the connection; device name look-ups run on threads too.
// Waits (bounded) until none is left and joins them: call it after freeing
// the handles and before destroying the tunnel. 0 when idle, 1 when some
// were still running at the limit.
int kvy_http_wait_idle(unsigned milliseconds);

void Curl_API_SetAuthCallback(KVY_HTTP_HANDLE* handle, KVY_HTTP_AUTH_CB callback);
// The handle's alternate certificate host name (owned by the handle) or NULL.
const char* Curl_API_getHostName(KVY_HTTP_HANDLE* handle);

// ---- Name resolution --------------------------------------------------------------
// Answer function handed to a caller's resolver: (dotted IPv4 text or NULL,
// request). Must be called exactly once per request, on any thread.
typedef void (*KVY_RESOLVE_ANSWER_FN)(const char* ip, void* request);
typedef void (*KVY_RESOLVER_FN)(const char* host, KVY_RESOLVE_ANSWER_FN answer, void* request);

// IPv4 address in network byte order, 0 on failure. Waits at most `seconds`.
uint32_t kvy_gethostbyname_withtimeout(const char* host, unsigned seconds, int gateway,
                                       KVY_RESOLVER_FN resolver);
void kvy_curl_gethostbyname_callback(const char* ip, void* request);
// A transfer's lookup (20 s bound, polls the handle's progress/cancel every
// 500 ms). `handle` may be NULL.
uint32_t kvy_curl_gethostbyname(KVY_HTTP_HANDLE* handle, const char* host, int length, int gateway);
uint32_t KVY_API_L4ParseURLWithTimeout(const char* host, int seconds);
uint32_t KVY_API_ParseURLWithTimeout(const char* host, int seconds, KVY_RESOLVER_FN resolver);

// ---- Seam for the response cache ------------------------------------------------
// The cache component installs these (once, before transfers use the cache);
// with none installed every cache mode behaves as 0. The transfer calls:
//  checkCache    mode 1 before connecting (1: stored response delivered, the
//                transfer ends with 0), and after a 304 header block;
//  cacheFile     each header line (kind 0, only with a header callback or
//                header data, never for a 304) and body piece (kind 1);
//  updateAttr    "Date:" (0), "Expires:" (1), "Cache-Control:" (2) of a 304 in
//                mode 1, text after the colon;
//  setBodyFinish / deleteEntry at the end (result 0 / other).
struct KVY_HTTP_CACHE_OPS_S {
  int (*checkCache)(KVY_HTTP_HANDLE* handle);
  int (*cacheFile)(const char* bytes, size_t length, int kind, KVY_HTTP_HANDLE* handle);
  int (*updateAttr)(KVY_HTTP_HANDLE* handle, int kind, const char* text);
  void (*setBodyFinish)(KVY_HTTP_HANDLE* handle);
  void (*deleteEntry)(KVY_HTTP_HANDLE* handle);
};
void kvy_http_set_cache_ops(const KVY_HTTP_CACHE_OPS_S* ops);

// What the cache reads and drives on a handle.
enum : int {
  KVY_HTTP_REQ_GET = 0,
  KVY_HTTP_REQ_HEAD = 1,
  KVY_HTTP_REQ_POST = 2,
  KVY_HTTP_REQ_PUT = 3,
  KVY_HTTP_REQ_OPTIONS = 4,
  KVY_HTTP_REQ_CUSTOM = 5,  // CURLOPT_CUSTOMREQUEST set
};
int kvy_http_get_cache_mode(KVY_HTTP_HANDLE* handle);        // 0 off, 1 look up, 2 store
void kvy_http_set_cache_mode(KVY_HTTP_HANDLE* handle, int mode);
int kvy_http_request_kind(KVY_HTTP_HANDLE* handle);           // KVY_HTTP_REQ_*
// The effective URL (during or after a transfer), else the URL option; NULL
// when none. Owned by the handle.
const char* kvy_http_url(KVY_HTTP_HANDLE* handle);
// The current response code; after kvy_http_set_response_code, that value
// (also what CURLINFO_RESPONSE_CODE reports until the next transfer).
long kvy_http_response_code(KVY_HTTP_HANDLE* handle);
void kvy_http_set_response_code(KVY_HTTP_HANDLE* handle, long code);
// 1 when the transfer has a header callback or header data.
int kvy_http_has_header_sink(KVY_HTTP_HANDLE* handle);
// Hand bytes to the caller's header function (the write function when only
// header data is set) / write function with their data pointers; returns
// what the callback accepted (0 when there is no callback).
size_t kvy_http_deliver_header(KVY_HTTP_HANDLE* handle, const char* bytes, size_t length);
size_t kvy_http_deliver_body(KVY_HTTP_HANDLE* handle, const char* bytes, size_t length);
// Adds a request header line for the next transfer only (revalidation
// headers); the caller's list is not modified. 0 or 1 (no memory).
int kvy_http_add_request_header(KVY_HTTP_HANDLE* handle, const char* line);
