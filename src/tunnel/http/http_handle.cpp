// Transfer handles: creation, reset, options and information.
#define CURL_DISABLE_DEPRECATION 1
#include <cstdio>
#include <cstring>
#include <new>

#include "base/diagnose/log.h"
#include "tunnel/http/http_priv.h"

namespace orv::http {
namespace {

// Options that would switch libcurl's cookie engine on: accepted, ignored.
bool IsCookieOption(int option) {
  switch (option) {
    case CURLOPT_COOKIE:
    case CURLOPT_COOKIEFILE:
    case CURLOPT_COOKIEJAR:
    case CURLOPT_COOKIESESSION:
    case CURLOPT_COOKIELIST:
      return true;
    default:
      return false;
  }
}

// Forgets the fields kept beside libcurl, which curl_easy_reset cannot know of. The pointers are
// dropped, not freed, since the callbacks, lists and buffers belong to the caller. The certificate
// name, mtm, tunnelType, auth callback and cache mode are not touched here. A new field filled by
// an option needs a line here if a reset is to clear it.
void ClearUserSettings(KVY_HTTP_HANDLE* h) {
  h->cancelFn = nullptr;
  h->cancelData = nullptr;
  h->muteTimeoutMs = 0;
  h->callerReportsErrors = false;
  h->userWrite = nullptr;
  h->userWriteData = nullptr;
  h->userHeader = nullptr;
  h->userHeaderData = nullptr;
  h->userXferinfo = nullptr;
  h->userProgress = nullptr;
  h->userProgressData = nullptr;
  // Matches libcurl's own default, where progress reports are off until the caller sets
  // CURLOPT_NOPROGRESS to 0.
  h->userNoProgress = true;
  h->userDebug = nullptr;
  h->userDebugData = nullptr;
  h->verbose = false;
  h->userSslCtx = nullptr;
  h->userSslCtxData = nullptr;
  h->userOpenSocket = nullptr;
  h->userOpenSocketData = nullptr;
  h->userSockopt = nullptr;
  h->userSockoptData = nullptr;
  h->userPrereq = nullptr;
  h->userPrereqData = nullptr;
  h->userErrorBuffer = nullptr;
  // Host check 2 and peer check 1 are libcurl's defaults, so a reset handle goes back to full
  // certificate checking.
  h->verifyHost = 2;
  h->verifyPeer = 1;
  h->connectTimeoutMs = 0;
  h->userFreshConnect = false;
  h->hasProxy = false;
  h->userResolve = nullptr;
  h->userHeaders = nullptr;
  h->url.clear();
  h->reqKind = KVY_HTTP_REQ_GET;
  h->customRequest.clear();
  h->hasCustomRequest = false;
  h->nobody = false;
  h->extraHeaders.clear();
}

// Certificate host checking is done by our TLS hook, libcurl's stays off.
void ApplyVerifyHost(KVY_HTTP_HANDLE* h) {
  // CurlVerifyHost works out the value from the handle's present state, so this has to run again
  // after each change to the certificate name or to verifyHost.
  curl_easy_setopt(h->curl, CURLOPT_SSL_VERIFYHOST, CurlVerifyHost(h));
}

// Handles the options that libcurl does not know; they end up in handle fields. A number inside
// the added range but without a case here gives CURLE_UNKNOWN_OPTION. Numeric values are read as
// long, so callers must pass 1L rather than 1 through the variable arguments.
int SetAdded(KVY_HTTP_HANDLE* h, int option, va_list args) {
  switch (option) {
    case CURLOPT_MTM:
      h->mtm = static_cast<int32_t>(va_arg(args, long));
      return CURLE_OK;
    case CURLOPT_HTTPOPTIONS: {
      long on = va_arg(args, long);
      // The OPTIONS choice is recorded in reqKind alone, while libcurl is told GET. A value of 0
      // goes back to a plain GET, whatever the method was before.
      h->reqKind = on ? KVY_HTTP_REQ_OPTIONS : KVY_HTTP_REQ_GET;
      // Like the library's own method choices: replaces an earlier POST/PUT.
      curl_easy_setopt(h->curl, CURLOPT_HTTPGET, 1L);
      h->nobody = false;
      return CURLE_OK;
    }
    case CURLOPT_TUNNELTYPE:
      h->tunnelType = static_cast<int32_t>(va_arg(args, long));
      return CURLE_OK;
    case CURLOPT_CANCELFUNCTION:
      h->cancelFn = va_arg(args, KVY_HTTP_CANCEL_CB);
      return CURLE_OK;
    case CURLOPT_CANCELDATA:
      h->cancelData = va_arg(args, void*);
      return CURLE_OK;
    case CURLOPT_CERTHOSTNAME: {
      const char* name = va_arg(args, const char*);
      // The old name goes before the new one is copied. If the copy runs out of memory, the handle
      // is left without a name, and the host check is applied again to fit that state. A null name
      // takes the same path to "no name" but returns CURLE_OK.
      h->certHost.clear();
      h->hasCertHost = false;
      if (name != nullptr) {
        try {
          h->certHost = name;
        } catch (const std::bad_alloc&) {
          ApplyVerifyHost(h);
          return CURLE_OUT_OF_MEMORY;
        }
        h->hasCertHost = true;
      }
      ApplyVerifyHost(h);
      return CURLE_OK;
    }
    case CURLOPT_TRANS_MUTE_TIMEOUT:
      h->muteTimeoutMs = static_cast<int32_t>(va_arg(args, long));
      return CURLE_OK;
    case CURLOPT_CALLER_REPORTS_ERRORS:
      // Exactly 1 turns this on; 0 and also 2 turn it off.
      h->callerReportsErrors = va_arg(args, long) == 1;
      return CURLE_OK;
    default:
      return CURLE_UNKNOWN_OPTION;
  }
}

// Mirrors in reqKind and nobody the method that libcurl derives from these options, because the
// cache asks for the request kind through kvy_http_request_kind. It runs after libcurl has
// accepted the option, so a refused one leaves the record alone. Example: CURLOPT_NOBODY 1 gives
// HEAD with nobody set, and a later CURLOPT_HTTPGET 1 gives GET with nobody cleared.
void TrackKind(KVY_HTTP_HANDLE* h, int option, long value) {
  switch (option) {
    case CURLOPT_HTTPGET:
      // CURLOPT_HTTPGET with 0 selects no method, so the recorded kind stays.
      if (value) {
        h->reqKind = KVY_HTTP_REQ_GET;
        h->nobody = false;
      }
      break;
    case CURLOPT_POST:
      h->reqKind = value ? KVY_HTTP_REQ_POST : KVY_HTTP_REQ_GET;
      if (value) h->nobody = false;
      break;
    case CURLOPT_UPLOAD:
    case CURLOPT_PUT:
      h->reqKind = value ? KVY_HTTP_REQ_PUT : KVY_HTTP_REQ_GET;
      if (value) h->nobody = false;
      break;
    case CURLOPT_NOBODY:
      h->nobody = value != 0;
      h->reqKind = value ? KVY_HTTP_REQ_HEAD : KVY_HTTP_REQ_GET;
      break;
    default:
      break;
  }
}

// Options whose values the hooks need: kept, and libcurl gets ours instead.
// Returns true when handled here.
bool SetIntercepted(KVY_HTTP_HANDLE* h, int option, va_list args, CURLcode* rc) {
  *rc = CURLE_OK;
  // A case that reads its argument must return true, and the default must return false with the
  // list unread: kvy_http_setopt then reads the value itself and would otherwise pick up the wrong
  // one. Most callback cases just store the pointer; libcurl is not told of it here.
  switch (option) {
    case CURLOPT_WRITEFUNCTION:
      h->userWrite = va_arg(args, curl_write_callback);
      return true;
    case CURLOPT_WRITEDATA:
      h->userWriteData = va_arg(args, void*);
      return true;
    case CURLOPT_HEADERFUNCTION:
      h->userHeader = va_arg(args, curl_write_callback);
      return true;
    case CURLOPT_HEADERDATA:
      h->userHeaderData = va_arg(args, void*);
      return true;
    case CURLOPT_XFERINFOFUNCTION:
      h->userXferinfo = va_arg(args, curl_xferinfo_callback);
      return true;
    case CURLOPT_PROGRESSFUNCTION:
      h->userProgress = va_arg(args, curl_progress_callback);
      return true;
    case CURLOPT_PROGRESSDATA:  // same number as CURLOPT_XFERINFODATA
      h->userProgressData = va_arg(args, void*);
      return true;
    case CURLOPT_NOPROGRESS:
      h->userNoProgress = va_arg(args, long) != 0;
      return true;
    case CURLOPT_DEBUGFUNCTION:
      h->userDebug = va_arg(args, curl_debug_callback);
      return true;
    case CURLOPT_DEBUGDATA:
      h->userDebugData = va_arg(args, void*);
      return true;
    case CURLOPT_VERBOSE:
      h->verbose = va_arg(args, long) != 0;
      *rc = curl_easy_setopt(h->curl, CURLOPT_VERBOSE, h->verbose ? 1L : 0L);
      return true;
    case CURLOPT_SSL_CTX_FUNCTION:
      h->userSslCtx = va_arg(args, curl_ssl_ctx_callback);
      return true;
    case CURLOPT_SSL_CTX_DATA:
      h->userSslCtxData = va_arg(args, void*);
      return true;
    case CURLOPT_OPENSOCKETFUNCTION:
      h->userOpenSocket = va_arg(args, curl_opensocket_callback);
      return true;
    case CURLOPT_OPENSOCKETDATA:
      h->userOpenSocketData = va_arg(args, void*);
      return true;
    case CURLOPT_SOCKOPTFUNCTION:
      h->userSockopt = va_arg(args, curl_sockopt_callback);
      return true;
    case CURLOPT_SOCKOPTDATA:
      h->userSockoptData = va_arg(args, void*);
      return true;
    case CURLOPT_PREREQFUNCTION:
      h->userPrereq = va_arg(args, curl_prereq_callback);
      return true;
    case CURLOPT_PREREQDATA:
      h->userPrereqData = va_arg(args, void*);
      return true;
    case CURLOPT_ERRORBUFFER:
      h->userErrorBuffer = va_arg(args, char*);
      return true;
    case CURLOPT_SSL_VERIFYHOST: {
      long v = va_arg(args, long);
      // The range is checked before anything is stored, so a value such as 3 fails and the earlier
      // setting stays in force.
      if (v < 0 || v > 2) {
        *rc = CURLE_BAD_FUNCTION_ARGUMENT;
        return true;
      }
      h->verifyHost = v;
      ApplyVerifyHost(h);
      return true;
    }
    case CURLOPT_SSL_VERIFYPEER: {
      h->verifyPeer = va_arg(args, long);
      *rc = curl_easy_setopt(h->curl, CURLOPT_SSL_VERIFYPEER, h->verifyPeer);
      return true;
    }
    case CURLOPT_CONNECTTIMEOUT: {
      long s = va_arg(args, long);
      *rc = curl_easy_setopt(h->curl, CURLOPT_CONNECTTIMEOUT, s);
      // Both timeout options share one field in milliseconds: 5 seconds are kept as 5000. The
      // field changes after libcurl has taken the value, so a refused one leaves the old timeout.
      if (*rc == CURLE_OK) h->connectTimeoutMs = s * 1000;
      return true;
    }
    case CURLOPT_CONNECTTIMEOUT_MS: {
      long ms = va_arg(args, long);
      *rc = curl_easy_setopt(h->curl, CURLOPT_CONNECTTIMEOUT_MS, ms);
      if (*rc == CURLE_OK) h->connectTimeoutMs = ms;
      return true;
    }
    case CURLOPT_SSL_SESSIONID_CACHE: {
      long v = va_arg(args, long);  // stays off under our own name check
      // The argument is read and CURLE_OK returned even when the value is not passed on, so the
      // caller sees no difference.
      if (!OwnNameCheck()) *rc = curl_easy_setopt(h->curl, CURLOPT_SSL_SESSIONID_CACHE, v);
      return true;
    }
    case CURLOPT_PROXY: {
      const char* proxy = va_arg(args, const char*);
      *rc = curl_easy_setopt(h->curl, CURLOPT_PROXY, proxy);
      // An empty string is libcurl's way to switch proxies off, so it counts as no proxy, just
      // like null.
      if (*rc == CURLE_OK) h->hasProxy = proxy != nullptr && *proxy != '\0';
      return true;
    }
    case CURLOPT_FRESH_CONNECT:
      h->userFreshConnect = va_arg(args, long) != 0;
      return true;
    case CURLOPT_RESOLVE:
      // Keeps the caller's pointer without handing it to libcurl here. The handle's own
      // resolveList is a separate list, and that is the one freed at cleanup.
      h->userResolve = va_arg(args, struct curl_slist*);
      return true;
    case CURLOPT_HTTPHEADER:
      // libcurl does not copy header lists, and the handle keeps the same pointer, so the caller
      // must keep the list alive while transfers can use it.
      h->userHeaders = va_arg(args, struct curl_slist*);
      *rc = curl_easy_setopt(h->curl, CURLOPT_HTTPHEADER, h->userHeaders);
      return true;
    case CURLOPT_URL: {
      const char* u = va_arg(args, const char*);
      *rc = curl_easy_setopt(h->curl, CURLOPT_URL, u);
      // This copy answers kvy_http_url as long as libcurl has no effective URL to report. A null
      // URL empties it.
      if (*rc == CURLE_OK) h->url = u ? u : "";
      return true;
    }
    case CURLOPT_CUSTOMREQUEST: {
      const char* m = va_arg(args, const char*);
      // The flag, not the text, tells whether a custom method is set. Null takes it back, and the
      // kind tracked in reqKind counts again.
      h->hasCustomRequest = m != nullptr;
      h->customRequest = m ? m : "";
      return true;
    }
    default:
      return false;
  }
}

}  // namespace

const char* MisuseText() { return "KVY client misused,please check the Environment of KVY"; }

}  // namespace orv::http

using namespace orv::http;

// libcurl counts these calls, so each successful one needs its own kvy_global_cleanup.
int kvy_global_init(long flags) { return curl_global_init(flags); }

void kvy_global_cleanup(void) { curl_global_cleanup(); }

// Returns null when either allocation fails, releasing the libcurl handle if it was already made.
// The curl field must be set before InstallHooks, which gets nothing but the wrapper to work on.
KVY_HTTP_HANDLE* kvy_http_initHandle(void) {
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return nullptr;
  auto* h = new (std::nothrow) kvy_http_handle_s;
  if (h == nullptr) {
    curl_easy_cleanup(curl);
    return nullptr;
  }
  h->curl = curl;
  InstallHooks(h);
  return h;
}

void kvy_http_cleanupHandle(KVY_HTTP_HANDLE* handle) {
  if (handle == nullptr) return;
  // The libcurl handle goes first because it may still refer to the two lists and, through the
  // hooks, to the wrapper. The caller's own header and resolve lists are not freed.
  curl_easy_cleanup(handle->curl);
  curl_slist_free_all(handle->mergedHeaders);
  curl_slist_free_all(handle->resolveList);
  delete handle;
}

void kvy_http_resetHandle(KVY_HTTP_HANDLE* handle) {
  if (handle == nullptr) return;
  // This wipes libcurl's options, the hooks among them, but keeps live connections and the DNS
  // cache. InstallHooks therefore has to come after it, or the stored callbacks would no longer be
  // reached.
  curl_easy_reset(handle->curl);
  ClearUserSettings(handle);
  InstallHooks(handle);
}

int kvy_http_setopt(KVY_HTTP_HANDLE* handle, int option, ...) {
  if (handle == nullptr) return KVY_HTTP_MISUSE;
  va_list args;
  va_start(args, option);
  int rc;
  // The added numbers are tested first because libcurl has no such options and would refuse them.
  if (option >= CURLOPT_MTM && option <= CURLOPT_CALLER_REPORTS_ERRORS) {
    rc = SetAdded(handle, option, args);
  } else if (IsCookieOption(option)) {
    // The caller gets success, though the argument is never read and libcurl hears nothing of it.
    rc = CURLE_OK;
  } else {
    CURLcode crc;
    // The list can be read further below just because a false result means that nothing was taken
    // from it.
    if (SetIntercepted(handle, option, args, &crc)) {
      rc = crc;
    } else {
      auto opt = static_cast<CURLoption>(option);
      // libcurl encodes the argument type in the option number: below 10000 a long, then in steps
      // of 10000 a data pointer, a function pointer, a curl_off_t and a blob pointer.
      // CURLOPT_TIMEOUT is 13 and is read as a long; CURLOPT_POSTFIELDS is 10015 and is read as a
      // pointer. Reading the wrong type would be undefined behaviour.
      if (option < CURLOPTTYPE_OBJECTPOINT) {
        long v = va_arg(args, long);
        rc = curl_easy_setopt(handle->curl, opt, v);
        if (rc == CURLE_OK) TrackKind(handle, option, v);
      } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
        void* v = va_arg(args, void*);
        rc = curl_easy_setopt(handle->curl, opt, v);
        // Setting a body or form makes libcurl switch to POST by itself, so the record has to
        // follow without any CURLOPT_POST call.
        if (rc == CURLE_OK &&
            (option == CURLOPT_POSTFIELDS || option == CURLOPT_COPYPOSTFIELDS ||
             option == CURLOPT_HTTPPOST || option == CURLOPT_MIMEPOST)) {
          handle->reqKind = KVY_HTTP_REQ_POST;
          handle->nobody = false;
        }
      } else if (option < CURLOPTTYPE_OFF_T) {
        // Every function pointer has the same representation on this ABI.
        void (*fn)(void) = va_arg(args, void (*)(void));
        rc = curl_easy_setopt(handle->curl, opt, fn);
      } else if (option < CURLOPTTYPE_BLOB) {
        // curl_off_t has 64 bits even where long has 32, so it needs its own read.
        curl_off_t v = va_arg(args, curl_off_t);
        rc = curl_easy_setopt(handle->curl, opt, v);
      } else {
        void* v = va_arg(args, void*);
        rc = curl_easy_setopt(handle->curl, opt, v);
      }
    }
  }
  va_end(args);
  return rc;
}

int kvy_http_getinfo(KVY_HTTP_HANDLE* handle, int info, void* out) {
  if (handle == nullptr) return KVY_HTTP_MISUSE;
  // An override of 0 or more replaces the status, so a reply that did not come from libcurl can
  // still report one. Other queries, and a null target, go on to libcurl.
  if (info == CURLINFO_RESPONSE_CODE && handle->overrideCode >= 0 && out != nullptr) {
    *static_cast<long*>(out) = handle->overrideCode;
    return CURLE_OK;
  }
  return curl_easy_getinfo(handle->curl, static_cast<CURLINFO>(info), out);
}

const char* kvy_http_strerror(int code) {
  if (code == KVY_HTTP_MISUSE) return MisuseText();
  return curl_easy_strerror(static_cast<CURLcode>(code));
}

// Returns the head of the list, or null on failure with the old list still intact. Callers should
// keep the old pointer until they have checked the result, or the list leaks.
struct curl_slist* kvy_http_slist_append(struct curl_slist* list, const char* text) {
  return curl_slist_append(list, text);
}

void kvy_http_slist_free(struct curl_slist* list) { curl_slist_free_all(list); }

int kvy_http_easy_pause(KVY_HTTP_HANDLE* handle, int bits) {
  if (handle == nullptr) return KVY_HTTP_MISUSE;  // would crash in libcurl
  return curl_easy_pause(handle->curl, bits);
}

void Curl_API_SetAuthCallback(KVY_HTTP_HANDLE* handle, KVY_HTTP_AUTH_CB callback) {
  if (handle == nullptr) return;
  handle->authCb = callback;
  // Set even for a null callback, so the flag says that this setter was called, not that a
  // callback exists.
  handle->authCbSet = 1;
}

const char* Curl_API_getHostName(KVY_HTTP_HANDLE* handle) {
  if (handle == nullptr || !handle->hasCertHost) return nullptr;
  // The text belongs to the handle and holds until the name is set again or the handle is cleaned
  // up.
  return handle->certHost.c_str();
}

// ---- Share handles ---------------------------------------------------------------

CURLSH* kvy_http_share_init(void) { return curl_share_init(); }

int kvy_http_share_setopt(CURLSH* share, int option, ...) {
  va_list args;
  va_start(args, option);
  int rc;
  switch (option) {
    case CURLSHOPT_SHARE:
    case CURLSHOPT_UNSHARE: {
      // The value is a curl_lock_data constant, which arrives as an int through variable
      // arguments. A request for cookie sharing reports success but leaves the share as it was.
      int kind = va_arg(args, int);
      // Cookie data would give every handle of the share a cookie store.
      rc = kind == CURL_LOCK_DATA_COOKIE
               ? CURLSHE_OK
               : curl_share_setopt(share, static_cast<CURLSHoption>(option), kind);
      break;
    }
    case CURLSHOPT_LOCKFUNC:
      rc = curl_share_setopt(share, CURLSHOPT_LOCKFUNC, va_arg(args, curl_lock_function));
      break;
    case CURLSHOPT_UNLOCKFUNC:
      rc = curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, va_arg(args, curl_unlock_function));
      break;
    default:
      rc = curl_share_setopt(share, static_cast<CURLSHoption>(option), va_arg(args, void*));
      break;
  }
  va_end(args);
  return rc;
}

void kvy_http_share_cleanup(CURLSH* share) { curl_share_cleanup(share); }

// ---- Cache seam accessors ----------------------------------------------------------

int kvy_http_get_cache_mode(KVY_HTTP_HANDLE* handle) { return handle ? handle->cacheMode : 0; }

void kvy_http_set_cache_mode(KVY_HTTP_HANDLE* handle, int mode) {
  if (handle != nullptr) handle->cacheMode = mode;
}

int kvy_http_request_kind(KVY_HTTP_HANDLE* handle) {
  if (handle == nullptr) return KVY_HTTP_REQ_GET;
  // A custom method wins over the tracked kind, whatever its text: even a custom "GET" is reported
  // as KVY_HTTP_REQ_CUSTOM.
  if (handle->hasCustomRequest) return KVY_HTTP_REQ_CUSTOM;
  return handle->reqKind;
}

const char* kvy_http_url(KVY_HTTP_HANDLE* handle) {
  if (handle == nullptr) return nullptr;
  char* effective = nullptr;
  // After redirects this is the last URL used, not the one the caller set. The result is owned by
  // libcurl or the handle, so callers must not free it, and it is null when neither has a URL.
  if (curl_easy_getinfo(handle->curl, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK &&
      effective != nullptr && *effective != '\0')
    return effective;
  return handle->url.empty() ? nullptr : handle->url.c_str();
}

long kvy_http_response_code(KVY_HTTP_HANDLE* handle) {
  if (handle == nullptr) return 0;
  // The sources are asked in order: the override, the code kept on the handle, then libcurl. A
  // result of 0 means that no status is known yet.
  if (handle->overrideCode >= 0) return handle->overrideCode;
  if (handle->responseCode != 0) return handle->responseCode;
  long code = 0;
  curl_easy_getinfo(handle->curl, CURLINFO_RESPONSE_CODE, &code);
  return code;
}

void kvy_http_set_response_code(KVY_HTTP_HANDLE* handle, long code) {
  // A negative code takes the override away again, and both status getters then go back to the
  // transfer's own code.
  if (handle != nullptr) handle->overrideCode = code;
}

int kvy_http_has_header_sink(KVY_HTTP_HANDLE* handle) {
  // A data pointer alone counts too, since libcurl also delivers headers when just
  // CURLOPT_HEADERDATA is set.
  return handle != nullptr && (handle->userHeader != nullptr || handle->userHeaderData != nullptr);
}

int kvy_http_add_request_header(KVY_HTTP_HANDLE* handle, const char* line) {
  if (handle == nullptr || line == nullptr) return 1;
  try {
    // The line is copied, so the caller's buffer may go at once. Repeated lines are kept side by
    // side, and kvy_http_resetHandle drops them. The result is 0 when stored and 1 on a null
    // argument or lack of memory.
    handle->extraHeaders.emplace_back(line);
  } catch (const std::bad_alloc&) {
    return 1;
  }
  return 0;
}
