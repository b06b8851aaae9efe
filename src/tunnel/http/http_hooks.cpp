// The wrapper's libcurl callbacks: body and header routing (with the cache
// and the authentication callback), progress laps (cancel, statistics, mute
// time-out), the connected-at stamp and log routing.
#define CURL_DISABLE_DEPRECATION 1
#include <strings.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/diagnose/log.h"
#include "tunnel/http/http_priv.h"

namespace orv::http {
namespace {

// Stands between libcurl and the caller's own callbacks. InstallHooks registers the hooks with the
// handle as their data pointer, and they do the wrapper's work before the caller gets the event,
// if it gets it at all. HeaderHook leaves the status code and the authRetry flag in the handle,
// where WriteHook reads them. ProgressStep ends a transfer by returning non-zero after noting the
// reason in the handle, and measures its mute time-out from the stamp set by PrereqHook. The two
// deliver functions at the end pass bytes straight to the caller's sinks, around the hooks.
int64_t NowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch())
      .count();
}

// The size goes in as 1 and the length as the count, so the result is a number of bytes. libcurl
// compares it with what it offered and fails the transfer with a write error when they differ.
size_t CallWrite(curl_write_callback fn, void* data, char* ptr, size_t length) {
  if (fn != nullptr) return fn(ptr, 1, length, data);
  // libcurl's default: fwrite to the data pointer as a FILE (stdout when unset).
  FILE* out = data ? static_cast<FILE*>(data) : stdout;
  return fwrite(ptr, 1, length, out);
}

// The bytes at p need no terminating null: the length test comes first, so the comparison stays
// inside the n bytes given.
bool StartsWithNoCase(const char* p, size_t n, const char* prefix) {
  size_t k = strlen(prefix);
  return n >= k && strncasecmp(p, prefix, k) == 0;
}

// Realm of a Digest challenge line, or empty.
std::string DigestRealm(const char* line, size_t n) {
  std::string text(line, n);
  auto colon = text.find(':');
  if (colon == std::string::npos) return {};
  std::string value = text.substr(colon + 1);
  size_t p = value.find_first_not_of(" \t");
  // A value shorter than six characters fails to match at the null that ends c_str(), so nothing
  // is read past it.
  if (p == std::string::npos || strncasecmp(value.c_str() + p, "Digest", 6) != 0) return {};
  auto r = value.find("realm=");
  if (r == std::string::npos) return {};
  // For the value ` Digest realm="a b", nonce="x"` the key is found at 8, r becomes 14 (the
  // quote), the closing quote is at 18, and the three characters from 15 give `a b`. An unquoted
  // realm ends at a comma or the line end instead.
  r += 6;
  if (r < value.size() && value[r] == '"') {
    auto end = value.find('"', r + 1);
    return value.substr(r + 1, end == std::string::npos ? std::string::npos : end - r - 1);
  }
  auto end = value.find_first_of(",\r\n", r);
  return value.substr(r, end == std::string::npos ? std::string::npos : end - r);
}

// Asks the caller for credentials when the line is a challenge that fits the status code. A zero
// return means they were supplied; authRetry then makes WriteHook drop this body and
// kvy_http_perform run the transfer once more.
void OnAuthChallenge(KVY_HTTP_HANDLE* h, const char* line, size_t n) {
  if (h->authCb == nullptr) return;
  bool www = h->responseCode == 401 && StartsWithNoCase(line, n, "WWW-Authenticate:");
  bool proxy = h->responseCode == 407 && StartsWithNoCase(line, n, "Proxy-authenticate:");
  if (!www && !proxy) return;
  // Credentials given earlier are not asked for again, except during the retry: kvy_http_perform
  // sets authProblem for it, and the callback then gets 0 as its second argument.
  if (h->credsSupplied && !h->authProblem) return;
  std::string realm = DigestRealm(line, n);
  int first = h->authProblem ? 0 : 1;
  if (h->authCb(h->userHeaderData, first, realm.empty() ? nullptr : realm.c_str()) == 0) {
    h->credsSupplied = 1;
    // With credsSupplied now set, clearing this keeps a second challenge line in the same response
    // from asking again.
    h->authProblem = false;
    h->authRetry = true;
  }
}

}  // namespace

void SetError(KVY_HTTP_HANDLE* h, const char* format, ...) {
  if (!h->ownError.empty()) return;
  char text[CURL_ERROR_SIZE];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  h->ownError = text;
}

size_t WriteHook(char* ptr, size_t size, size_t nmemb, void* userdata) {
  auto* h = static_cast<KVY_HTTP_HANDLE*>(userdata);
  size_t length = size * nmemb;
  // The body of a challenge answered with credentials: the retry brings the
  // real one (as libcurl does with configured credentials).
  if (h->authRetry && (h->responseCode == 401 || h->responseCode == 407)) return length;
  const KVY_HTTP_CACHE_OPS_S* ops = CacheOps();
  // The cache gets its copy before the caller, marked 1 for body bytes where HeaderHook passes 0
  // for header lines. Its result is not looked at; the caller's return value alone decides whether
  // the transfer goes on.
  if (ops != nullptr && h->cacheMode != 0 && ops->cacheFile != nullptr && length > 0)
    ops->cacheFile(ptr, length, 1, h);
  return CallWrite(h->userWrite, h->userWriteData, ptr, length);
}

size_t HeaderHook(char* ptr, size_t size, size_t nmemb, void* userdata) {
  auto* h = static_cast<KVY_HTTP_HANDLE*>(userdata);
  size_t length = size * nmemb;
  if (StartsWithNoCase(ptr, length, "HTTP/")) {
    // A new response (also after 100 Continue or a redirect).
    const char* sp = static_cast<const char*>(memchr(ptr, ' ', length));
    // "HTTP/1.1 304 Not Modified" gives 304. A status line without a space gives 0, which matches
    // none of the tests for 304, 401 or 407.
    h->responseCode = sp ? strtol(sp + 1, nullptr, 10) : 0;
    h->inHeaderBlock = true;
  }
  bool blank = length <= 2 && (ptr[0] == '\r' || ptr[0] == '\n');
  // Has to follow the status line parsing above, because the challenge test depends on the code of
  // the current response.
  OnAuthChallenge(h, ptr, length);

  const KVY_HTTP_CACHE_OPS_S* ops = CacheOps();
  if (ops != nullptr && h->cacheMode != 0) {
    // In mode 1 the lines of a 304 are kept from the caller: three of them update the stored
    // attributes, and the blank line triggers checkCache. In another mode a 304 goes on to the
    // caller but is not written to the cache.
    if (h->responseCode == 304) {
      if (h->cacheMode == 1) {
        static constexpr struct {
          const char* name;
          int kind;
        } kAttrs[] = {{"Date:", 0}, {"Expires:", 1}, {"Cache-Control:", 2}};
        for (const auto& a : kAttrs) {
          size_t k = strlen(a.name);
          if (StartsWithNoCase(ptr, length, a.name) && ops->updateAttr != nullptr) {
            // The text starts right behind the colon, so "Date: x" is passed on as " x", with the
            // line end still attached.
            std::string text(ptr + k, length - k);
            ops->updateAttr(h, a.kind, text.c_str());
          }
        }
        if (blank && ops->checkCache != nullptr) {
          const int cached = ops->checkCache(h);
          // The stored response went to the caller: stop the live one.
          if (cached == 1) {
            // Set before returning 0, which libcurl reports as a write error: RunOnce turns that
            // error into CURLE_OK only when it finds this flag.
            h->cacheDelivered = true;
            return 0;
          }
          // Delivered in part: end the transfer with a write error.
          if (cached < 0) return 0;
        }
        return length;
      }
    } else if (kvy_http_has_header_sink(h) && ops->cacheFile != nullptr) {
      ops->cacheFile(ptr, length, 0, h);
    }
  }
  if (blank) h->inHeaderBlock = false;
  if (h->userHeader != nullptr) return h->userHeader(ptr, 1, length, h->userHeaderData);
  // Same rule as in libcurl: header data without a header callback sends the header lines through
  // the write callback, with the header data pointer.
  if (h->userHeaderData != nullptr) return CallWrite(h->userWrite, h->userHeaderData, ptr, length);
  return length;
}

int ProgressStep(KVY_HTTP_HANDLE* h, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal,
                 curl_off_t ulnow) {
  ++h->progressCalls;
  // The flag is needed besides the return value, since RunOnce uses it to report a cancel as such
  // even when it came during the name lookup.
  if (h->cancelFn != nullptr && h->cancelFn(h, h->cancelData) != 0) {
    TLOG(DIAG_LEVEL_ERR, "Request is cancelled!");
    h->cancelled = true;
    return 1;
  }
  auto now = Clock::now();
  int64_t connectedAt = h->connectedAtUs.load(std::memory_order_relaxed);
  // Stays 0 until PrereqHook has run, so time spent on the lookup and on connecting does not count
  // towards the mute time-out.
  long sinceConnected =
      connectedAt ? static_cast<long>((NowUs() - connectedAt) / 1000) : 0;
  // lastStat starts equal to loopStart, so a transfer shorter than 20 seconds logs no line. The
  // speeds are averages since the start: 5,000,000 bytes after 25 seconds show as 200,000 per
  // second.
  if (now - h->lastStat > std::chrono::milliseconds(kStatIntervalMs)) {
    h->lastStat = now;
    double spent = std::chrono::duration<double>(now - h->loopStart).count();
    double dlspeed = spent > 0 ? static_cast<double>(dlnow) / spent : 0;
    double ulspeed = spent > 0 ? static_cast<double>(ulnow) / spent : 0;
    TLOG(DIAG_LEVEL_NOTICE,
         "Transfer: stat spent<%f>, dl<%f>, dlspeed<%f>, ul<%f>, ulspeed<%f>, left[%ld], "
         "trans_mute_timeout[%ld].[%d][%d]",
         spent, static_cast<double>(dlnow), dlspeed, static_cast<double>(ulnow), ulspeed,
         sinceConnected, static_cast<long>(h->muteTimeoutMs), static_cast<int>(h->progressCalls),
         0);
  }
  // Counts from the moment the connection was ready, not from the last byte received. With a limit
  // of 30000 a lap at 30000 ms passes and one at 30001 ms aborts.
  if (h->muteTimeoutMs > 0 && connectedAt != 0 && sinceConnected > h->muteTimeoutMs) {
    h->muted = true;
    return 1;
  }
  if (!h->userNoProgress) {
    if (h->userXferinfo != nullptr)
      return h->userXferinfo(h->userProgressData, dltotal, dlnow, ultotal, ulnow);
    if (h->userProgress != nullptr)
      return h->userProgress(h->userProgressData, static_cast<double>(dltotal),
                             static_cast<double>(dlnow), static_cast<double>(ultotal),
                             static_cast<double>(ulnow));
  }
  return 0;
}

int XferinfoHook(void* clientp, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal,
                 curl_off_t ulnow) {
  return ProgressStep(static_cast<KVY_HTTP_HANDLE*>(clientp), dltotal, dlnow, ultotal, ulnow);
}

int PrereqHook(void* clientp, char* conn_primary_ip, char* conn_local_ip, int conn_primary_port,
               int conn_local_port) {
  auto* h = static_cast<KVY_HTTP_HANDLE*>(clientp);
  // Connection ready (new or reused): the mute time-out counts from here.
  h->connectedAtUs.store(NowUs(), std::memory_order_relaxed);
  if (h->userPrereq != nullptr)
    return h->userPrereq(h->userPrereqData, conn_primary_ip, conn_local_ip, conn_primary_port,
                         conn_local_port);
  return CURL_PREREQFUNC_OK;
}

int DebugHook(CURL* curl, curl_infotype type, char* data, size_t size, void* userptr) {
  auto* h = static_cast<KVY_HTTP_HANDLE*>(userptr);
  if (type == CURLINFO_TEXT) {
    // libcurl does not null-terminate this text, so the length is carried along and capped before
    // the log call.
    size_t n = size < kInfoTextMax ? size : kInfoTextMax;
    while (n > 0 && (data[n - 1] == '\n' || data[n - 1] == '\r')) --n;
    // Written as it stands: "%.*s" keeps any percent sign in the text literal.
    TLOG(DIAG_LEVEL_NOTICE, "%.*s", static_cast<int>(n), data);
    return 0;
  }
  if (h->userDebug != nullptr) return h->userDebug(curl, type, data, size, h->userDebugData);
  return 0;
}

bool OwnNameCheck() {
  static const bool openssl = [] {
    const curl_version_info_data* v = curl_version_info(CURLVERSION_NOW);
    return v != nullptr && v->ssl_version != nullptr && strncmp(v->ssl_version, "OpenSSL", 7) == 0;
  }();
  return openssl;
}

long CurlVerifyHost(const KVY_HTTP_HANDLE* h) { return OwnNameCheck() ? 0L : h->verifyHost; }

void InstallHooks(KVY_HTTP_HANDLE* h) {
  CURL* c = h->curl;
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &WriteHook);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, h);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &HeaderHook);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, h);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &XferinfoHook);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, h);
  // libcurl makes no progress calls while this option is 1, and cancel and mute depend on them.
  // ProgressStep honours the caller's own choice through userNoProgress.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_PREREQFUNCTION, &PrereqHook);
  curl_easy_setopt(c, CURLOPT_PREREQDATA, h);
  curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, &DebugHook);
  curl_easy_setopt(c, CURLOPT_DEBUGDATA, h);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, h->errbuf);
  curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, &SslCtxHook);
  curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, h);
  // No signal handler swapped around every socket call: the writes to our
  // sockets never raise SIGPIPE (libcurl sends with MSG_NOSIGNAL), and names
  // are resolved on libcurl's own thread, not under an alarm.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, &OpenSocketHook);
  curl_easy_setopt(c, CURLOPT_OPENSOCKETDATA, h);
  curl_easy_setopt(c, CURLOPT_SOCKOPTFUNCTION, &SockoptHook);
  curl_easy_setopt(c, CURLOPT_SOCKOPTDATA, h);
  // One IPv4 address per transfer, as the lookup hands out.
  curl_easy_setopt(c, CURLOPT_IPRESOLVE, CURL_IPRESOLVE_V4);
  // The certificate name check is ours (SslCtxHook). It needs to see the
  // certificate of every new connection, so no TLS session is resumed.
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, CurlVerifyHost(h));
  if (OwnNameCheck()) curl_easy_setopt(c, CURLOPT_SSL_SESSIONID_CACHE, 0L);
}

}  // namespace orv::http

using namespace orv::http;

// Returns what the sink took, or 0 when the caller has no header sink, whereas HeaderHook reports
// such a line as consumed.
size_t kvy_http_deliver_header(KVY_HTTP_HANDLE* handle, const char* bytes, size_t length) {
  if (handle == nullptr || bytes == nullptr) return 0;
  char* p = const_cast<char*>(bytes);
  if (handle->userHeader != nullptr) return handle->userHeader(p, 1, length, handle->userHeaderData);
  if (handle->userHeaderData != nullptr)
    return CallWrite(handle->userWrite, handle->userHeaderData, p, length);
  return 0;
}

// Skips WriteHook, so these bytes are neither handed to cacheFile nor dropped because of a pending
// authentication retry.
size_t kvy_http_deliver_body(KVY_HTTP_HANDLE* handle, const char* bytes, size_t length) {
  if (handle == nullptr || bytes == nullptr) return 0;
  return CallWrite(handle->userWrite, handle->userWriteData, const_cast<char*>(bytes), length);
}

