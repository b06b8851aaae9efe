// GET and POST of gateway pages over the SDK's HTTP client, the GET through
// the tunnel, and the URL cutting they share.
#include <sys/statvfs.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "sdk/gateway/http/http_client.h"
#include "tunnel/http/kvy_http.h"
#include "workbench/context/log.h"
#include "workbench/gateway/conn.h"

// Sends requests to the gateway and hands the replies over in a MAVLEN_CONN_BUF_S. Each request
// lives in an Exchange on the stack: the gateway calls cut the caller's URL in place to its page
// path, set the options and send, and a 200 reply then has its body and cookies moved into the
// buffer. Downloads put a bounded sink between the client and the caller's write function. The
// send functions also report the HTTP status, which the simpler GET and POST turn into an error
// code unless it is 200.
std::atomic<uint32_t> g_ulSSLVerifyPeer{0};

namespace {

static_assert(MAVLEN_CONN_PAGE_MAX == ORVANTA_HTTP_PAGE_MAX, "the core's pages are the client's pages");
// Strictly below the maximum, so a page length plus one byte for a terminator still fits in 32
// bits, as Orvanta_API_PostInfoToServer needs.
static_assert(MAVLEN_CONN_PAGE_MAX < std::numeric_limits<uint32_t>::max(), "a page fits the buffer's length");

// Leaves room for a service name of 19 characters and its terminator; GetServiceTypeByUrl rejects
// longer ones.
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
  // After a successful Keep the response no longer holds the body or the cookies, so what the
  // caller received is not freed here.
  ~Exchange() {
    Orvanta_HttpClient_API_FreeVRBList(request.pstHeaders);
    Orvanta_HttpClient_API_FreeResponse(&response);
  }
  // A copy would still point at the first object's request line and service name, and both
  // destructors would free the same lists.
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  void VerifyAsConfigured() {
    // Peer and host checks are switched together, and only the exact value 1 turns them on.
    const uint32_t verify = g_ulSSLVerifyPeer.load() == 1 ? 1 : 0;
    options.ulVerifyPeer = verify;
    options.ulVerifyHost = verify;
  }

  // Cuts the URL down to the page path (and the service) the client wants.
  void GatewayPage(char* url) {
    if (Mavlen_Conn_CutToPage(url, serviceType, sizeof serviceType) == 1) line.pcServiceType = serviceType;
    // Both ids leave the page text and ulSessionParam is set instead. After the cut,
    // "page.html?UserID=7&SessionID=8&DeviceID=9" becomes "page.html?DeviceID=9".
    Orvanta_FilterParameterFromUrl(url, "UserID", 1);
    Orvanta_FilterParameterFromUrl(url, "SessionID", 1);
    line.ulSessionParam = 1;
    // The path is borrowed from the caller and not copied, so the url must stay alive and
    // unchanged until Send returns.
    line.pcPath = url;
  }

  int Send() { return Orvanta_HttpClient_API_Connect(&options, &request, &response); }
};

// Moves a 200 reply into the buffer: 0, or the client's over-limit code for
// a body the buffer's length cannot hold.
int32_t Keep(Exchange& x, MAVLEN_CONN_BUF_S* buffer, const char* name) {
  // A refusal leaves the response untouched, so its length can still be logged and the Exchange
  // still frees the body.
  if (CopyReponseFromNewToOld(&x.response, buffer) == 2) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "%s : body of %llu bytes does not fit the buffer, refused", name,
               static_cast<unsigned long long>(x.response.ullReceivedLen));
    return ORVANTA_HTTP_ERR_TOO_LARGE;
  }
  return 0;
}

int32_t Finish(Exchange& x, int rc, MAVLEN_CONN_BUF_S* buffer, const char* name) {
  // The client's own error is passed on before the status is looked at, so callers can tell a
  // failed connection from an unwanted reply.
  if (rc != 0) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "%s : Failed to connect gateway, %d", name, rc);
    return rc;
  }
  if (x.response.ulStatus != 200) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "%s : Http Response, %d", name, static_cast<int>(x.response.ulStatus));
    return MAVLEN_CONN_ERR_RESPONSE;
  }
  if (const int32_t kept = Keep(x, buffer, name); kept != 0) return kept;
  MAVLEN_LOG(ORVANTA_LOG_NOTICE, "%s end!", name);
  return 0;
}

// Free bytes of the file system the file at `target` goes to; unknown is
// no reason to refuse.
uint64_t FreeBytesFor(const char* target) {
  std::string folder = target;
  const size_t slash = folder.rfind('/');
  // The file need not exist yet, so its folder is asked: /data/a/f.zip gives /data/a, /f.zip gives
  // /, and a bare f.zip gives the current folder.
  folder = slash == std::string::npos ? "." : slash == 0 ? "/" : folder.substr(0, slash);
  struct statvfs fs {};
  if (::statvfs(folder.c_str(), &fs) != 0) return std::numeric_limits<uint64_t>::max();
  // f_bavail counts blocks of f_frsize bytes that an ordinary process may use. Widening before the
  // multiplication avoids an overflow where these types have 32 bits.
  return static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize;
}

// The caller's file sink behind the download's bounds.
struct FileSink {
  // The sink is handed to the client as a raw pointer, so it and the Exchange it points to must
  // outlive Send. Both are locals of SendGet, which keeps this true.
  const Exchange* x;
  size_t (*write)(char*, size_t, size_t, void*);
  void* data;
  const char* target;  // null: no free-space check
  uint64_t received = 0;
  bool announcedChecked = false;
  bool overLimit = false;
};

// Refusals set overLimit before returning 0, which lets SendGet tell them from a failure of the
// caller's own write function.
size_t WriteBoundedFile(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<FileSink*>(user);
  const uint64_t chunk = static_cast<uint64_t>(size) * count;
  if (!sink->announcedChecked) {
    // The headers are all in before the first byte of the body.
    sink->announcedChecked = true;
    const char* length = HttpClient_GetHttpHeadbyName(sink->x->response.pstHeaders, "Content-Length");
    // Without a Content-Length the value is 0 and passes both checks, leaving the running total
    // below as the only bound. A number too big for 64 bits becomes the largest value and is
    // refused.
    const uint64_t announced = length != nullptr ? std::strtoull(length, nullptr, 10) : 0;
    if (announced > MAVLEN_CONN_FILE_MAX) {
      MAVLEN_LOG(ORVANTA_LOG_ERR, "Mavlen_Conn : download announces %llu bytes, over the limit of %llu",
                 static_cast<unsigned long long>(announced), static_cast<unsigned long long>(MAVLEN_CONN_FILE_MAX));
      sink->overLimit = true;
      return 0;
    }
    if (sink->target != nullptr) {
      const uint64_t room = FreeBytesFor(sink->target);
      // Checked before the first byte is written, so a download that cannot fit does not fill the
      // disk first. An exact fit is allowed.
      if (announced > room) {
        MAVLEN_LOG(ORVANTA_LOG_ERR, "Mavlen_Conn : download announces %llu bytes, only %llu free",
                   static_cast<unsigned long long>(announced), static_cast<unsigned long long>(room));
        sink->overLimit = true;
        return 0;
      }
    }
  }
  // Tested before the write, so a chunk that would cross the limit is not written even in part.
  // Reaching the limit exactly is still allowed.
  if (sink->received + chunk > MAVLEN_CONN_FILE_MAX) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Mavlen_Conn : download over the limit of %llu bytes",
               static_cast<unsigned long long>(MAVLEN_CONN_FILE_MAX));
    sink->overLimit = true;
    return 0;
  }
  const size_t put = sink->write(data, size, count, sink->data);
  // Counts what the caller's function took, not what was offered. A short write goes back to the
  // client as it is.
  sink->received += put;
  return put;
}

int32_t SendGet(char* url, uint32_t timeoutSeconds, const char* target, size_t (*write)(char*, size_t, size_t, void*),
                void* writeData, MAVLEN_CONN_BUF_S* buffer, uint32_t* status, const char* certHost = nullptr) {
  Exchange x(ORVANTA_HTTP_METHOD_GET, timeoutSeconds);
  x.GatewayPage(url);
  x.VerifyAsConfigured();
  // Null and empty both leave the option unset, so callers without a special host need no case of
  // their own.
  if (certHost != nullptr && certHost[0] != '\0') x.options.pcCertHostName = certHost;
  FileSink file{&x, write, writeData, target};
  // Without a write function the sink is not installed and the body collects in the response, from
  // where Keep moves it to the buffer.
  if (write != nullptr) {
    x.options.pfWrite = WriteBoundedFile;
    x.options.pWriteData = &file;
  }
  MAVLEN_LOG(ORVANTA_LOG_DEBUG, "Mavlen_conn Mavlen_Conn_HttpGet SSLVerify -> sslVerifyPeer = [%lu]",
             static_cast<unsigned long>(g_ulSSLVerifyPeer.load()));
  int32_t rc = x.Send();
  // The client sees just a write that stopped, so its code is replaced by the one that names the
  // reason.
  if (rc != 0 && file.overLimit) rc = ORVANTA_HTTP_ERR_TOO_LARGE;
  // The client reports a status other than 200 and 206 as its result.
  *status = x.response.ulStatus != 0 ? x.response.ulStatus : rc >= 100 && rc <= 599 ? static_cast<uint32_t>(rc) : 0;
  // A 206 leaves the result at 0 but fills nothing into the buffer, so callers have to check
  // *status too. When the response carries no status, a result of 404 gives status 404, while a
  // result outside 100 to 599 gives 0.
  if (rc == 0 && x.response.ulStatus == 200) rc = Keep(x, buffer, "Mavlen_Conn_SendGatewayGet");
  return rc;
}

}  // namespace

MAVLEN_CONN_BUF_S* Mavlen_Conn_CreateBuf(void) {
  // Zeroed memory matters: a release or a first fill frees the old body pointer, which must be
  // null until a reply has been stored.
  auto* buffer = static_cast<MAVLEN_CONN_BUF_S*>(std::calloc(1, sizeof(MAVLEN_CONN_BUF_S)));
  if (buffer == nullptr) MAVLEN_LOG(ORVANTA_LOG_ERR, "Mavlen conn create buffer. Failed to malloc memory!");
  return buffer;
}

void Mavlen_Conn_ReleaseBuf(MAVLEN_CONN_BUF_S* buffer) {
  if (buffer == nullptr) return;
  // The body goes back through free, so whatever is stored in pcBody has to be malloc memory.
  std::free(buffer->pcBody);
  kvy_http_slist_free(buffer->pstCookies);
  std::free(buffer);
}

uint32_t CopyReponseFromNewToOld(ORVANTA_HTTP_RESPONSE_S* response, MAVLEN_CONN_BUF_S* buffer) {
  if (response == nullptr || buffer == nullptr) return 1;
  // A length the record cannot hold is refused, never cut.
  if (response->ullReceivedLen > std::numeric_limits<uint32_t>::max()) return 2;
  // The buffer may be reused: what it held before is replaced.
  std::free(buffer->pcBody);
  kvy_http_slist_free(buffer->pstCookies);
  buffer->ulStatus = response->ulStatus;
  // Pointers are moved, not copied, so a large body costs no second allocation.
  buffer->pstCookies = response->pstCookies;
  buffer->pcBody = response->pcBody;
  buffer->ulBodyLen = static_cast<uint32_t>(response->ullReceivedLen);
  // Clearing the fields completes the hand-over. Otherwise the Exchange would free the body and
  // cookies that the buffer now owns.
  response->pstCookies = nullptr;
  response->pcBody = nullptr;
  response->ullReceivedLen = 0;
  response->ullCapacity = 0;
  // The headers have no place in the buffer and are dropped here; the null after it prevents a
  // second free.
  Orvanta_HttpClient_API_FreeVRBList(response->pstHeaders);
  response->pstHeaders = nullptr;
  return 0;
}

int32_t Mavlen_Conn_SendGatewayGet(char* url, uint32_t timeoutSeconds, size_t (*write)(char*, size_t, size_t, void*),
                                   void* writeData, MAVLEN_CONN_BUF_S* buffer, uint32_t* status) {
  // With no target the free-space check is skipped, but the limits on announced and received bytes
  // still apply to a write function.
  return SendGet(url, timeoutSeconds, nullptr, write, writeData, buffer, status);
}

int32_t Mavlen_Conn_SendGatewayGetFile(char* url, uint32_t timeoutSeconds, const char* target,
                                       size_t (*write)(char*, size_t, size_t, void*), void* writeData,
                                       MAVLEN_CONN_BUF_S* buffer, uint32_t* status, const char* certHost) {
  return SendGet(url, timeoutSeconds, target, write, writeData, buffer, status, certHost);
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
  // Catches a 206 in particular, which the client reports as success although no body was stored.
  if (status != 200) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Mavlen_Conn_HttpGet : Http Response, %d", static_cast<int>(status));
    return MAVLEN_CONN_ERR_RESPONSE;
  }
  MAVLEN_LOG(ORVANTA_LOG_NOTICE, "Mavlen_Conn_HttpGet end!");
  return 0;
}

int32_t Mavlen_Conn_SendGatewayPost(char* url, const char* body, uint32_t timeoutSeconds, MAVLEN_CONN_BUF_S* buffer,
                                    uint32_t* status) {
  Exchange x(ORVANTA_HTTP_METHOD_POST, timeoutSeconds);
  x.GatewayPage(url);
  x.request.pstHeaders = Orvanta_HttpClient_API_AppendHeadVRB(nullptr, "Content-Type", "txt/html");
  // An empty Expect: the body goes with the request, no 100-continue round.
  if (x.request.pstHeaders != nullptr) {
    x.request.pstHeaders = Orvanta_HttpClient_API_AppendHeadVRB(x.request.pstHeaders, "Expect", "");
  }
  // Reached when either header could not be added. Nothing has been sent and *status is not
  // written, which is why Mavlen_Conn_HttpPost starts its own at 0.
  if (x.request.pstHeaders == nullptr) return MAVLEN_CONN_ERR_RESPONSE;
  x.request.pcBody = body;
  // The length comes from the terminator, so the body must be text without zero bytes. It is
  // borrowed, not copied, and must last until Send returns.
  x.request.ulBodyLen = static_cast<uint32_t>(std::strlen(body));
  x.VerifyAsConfigured();
  MAVLEN_LOG(ORVANTA_LOG_DEBUG, "Mavlen_conn Mavlen_Conn_HttpPost SSLVerify -> sslVerifyPeer = [%lu]",
             static_cast<unsigned long>(g_ulSSLVerifyPeer.load()));
  int32_t rc = x.Send();
  *status = x.response.ulStatus != 0 ? x.response.ulStatus : rc >= 100 && rc <= 599 ? static_cast<uint32_t>(rc) : 0;
  if (rc == 0 && x.response.ulStatus == 200) rc = Keep(x, buffer, "Mavlen_Conn_HttpPost");
  return rc;
}

int32_t Mavlen_Conn_HttpPost(char* url, const char* body, MAVLEN_CONN_BUF_S* buffer) {
  if (url == nullptr || body == nullptr || buffer == nullptr) return 1;
  MAVLEN_LOG(ORVANTA_LOG_NOTICE, "Mavlen_Conn_HttpPost start!");
  uint32_t status = 0;
  const int32_t rc = Mavlen_Conn_SendGatewayPost(url, body, kPostTimeoutSeconds, buffer, &status);
  if (rc != 0) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Mavlen_Conn_HttpPost : Failed to connect gateway, %d", rc);
    return rc;
  }
  if (status != 200) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Mavlen_Conn_HttpPost : Http Response, %d", static_cast<int>(status));
    return MAVLEN_CONN_ERR_RESPONSE;
  }
  MAVLEN_LOG(ORVANTA_LOG_NOTICE, "Mavlen_Conn_HttpPost end!");
  return 0;
}

int32_t Mavlen_Conn_HttpGet_OnL4Vpn(const char* url, MAVLEN_CONN_BUF_S* buffer, uint32_t timeoutSeconds) {
  if (url == nullptr || buffer == nullptr) return 1;
  MAVLEN_LOG(ORVANTA_LOG_NOTICE, "Mavlen_Conn_HttpGet_OnL4Vpn start!");
  Exchange x(ORVANTA_HTTP_METHOD_GET, timeoutSeconds);
  // The complete URL is passed on uncut, with its session parameters, so this call can take a
  // const url where the gateway calls need a writable one.
  x.line.pcUrl = url;
  x.options.ulTunnel = 1;
  const int rc = x.Send();
  MAVLEN_LOG(ORVANTA_LOG_DEBUG, "Mavlen_Conn_HttpGet_OnL4Vpn after connect!");
  return Finish(x, rc, buffer, "Mavlen_Conn_HttpGet_OnL4Vpn");
}

uint32_t Orvanta_API_PostInfoToServer(const char* body, char* url, char** out) {
  // *out is written only when a body was received. A 200 without a body returns 0 and leaves *out
  // alone, so the caller should set it to null first, and must free what it gets.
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
    // The text is copied because the buffer is released below and because the caller gets no
    // length, only the added terminator.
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
  // The scan goes on after the fourth slash because the total decides as well.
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
  // Upper and lower case both count, and on a match the output keeps the spelling of the URL. Any
  // other name is wiped again.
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
  // With fewer than n symbols the cut is made at the last one found: "a/b/c" with n of 3 becomes
  // "c". Text without the symbol stays whole, so a URL that is already a bare page passes
  // unchanged.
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
  // Source and target overlap, so memcpy would not do. The extra byte carries the terminator
  // along.
  std::memmove(text, hit + 1, std::strlen(hit + 1) + 1);
  return text;
}

char* Orvanta_FilterParameterFromUrl(char* text, const char* name, uint32_t firstOnly) {
  if (text == nullptr || name == nullptr || text[0] == '\0' || name[0] == '\0') {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Orvanta_FilterParameterFromUrl: para err");
    return text;
  }
  const size_t nameLen = std::strlen(name);
  // Each pass shortens the text and searches again from its start, so the loop ends even when the
  // name occurs several times.
  for (char* at = std::strstr(text, name); at != nullptr; at = std::strstr(text, name)) {
    // The value starts one character after the name (its "=").
    const char* value = at + nameLen;
    // The test for the end of the text keeps value + 1 from pointing past the terminator when the
    // name comes last.
    const char* amp = *value != '\0' ? std::strchr(value + 1, '&') : nullptr;
    // A last parameter has nothing behind it to pull forward, so the text is cut at the name:
    // "p?a=1&UserID=7" becomes "p?a=1&".
    if (amp == nullptr || amp[1] == '\0') {
      MAVLEN_LOG(ORVANTA_LOG_DEBUG, "Orvanta_FilterParameterFromUrl: goto end");
      *at = '\0';
      return text;
    }
    // Closes the gap, "&" included: "p?UserID=7&a=1" becomes "p?a=1".
    std::memmove(at, amp + 1, std::strlen(amp + 1) + 1);
    if (firstOnly != 0) {
      MAVLEN_LOG(ORVANTA_LOG_DEBUG, "Orvanta_FilterParameterFromUrl: first return");
      return text;
    }
  }
  return text;
}
