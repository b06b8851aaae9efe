// Name resolution for HTTP transfers and the timed look-ups of the public
// tunnel API. Each request is a record shared by the waiter and the
// answering side (gateway DNS callback, device lookup thread or a caller's
// resolver); the answer is stored before a byte goes into the record's pipe,
// and whoever releases the last reference frees it. Device lookup threads
// belong to a thread group, joined by kvy_http_wait_idle.
#define CURL_DISABLE_DEPRECATION 1
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <thread>

#include "base/diagnose/log.h"
#include "tunnel/api/kvy_api.h"
#include "tunnel/cmtm/cmtm_data.h"
#include "tunnel/http/http_priv.h"

namespace orv::http {
namespace {

// Turns a host name into one IPv4 address in network order, with 0 standing for failure. A lookup
// creates a request, starts a gateway query, a device thread or the caller's resolver, and sleeps
// in WaitAnswer until Answer wakes it. A waiter that gives up drops only its own reference, so a
// late answer still finds a live record. PrepareResolve does this ahead of a transfer and pins the
// address in libcurl's resolve list, while the timed look-ups return it directly under a limit
// chosen by the caller.
constexpr uint32_t kUnanswered = 0xFFFFFFFFu;

struct ResolveRequest {
  std::string host;
  std::mutex mutex;
  // One reference for the waiter and one for the answering side, both counted from the start so
  // that an answer arriving at once cannot free the record under the waiter.
  int refs = 2;
  // The sentinel has to differ from 0, because 0 is a real answer meaning that no address was
  // found.
  std::atomic<uint32_t> result{kUnanswered};
  int pipeRead = -1;
  int pipeWrite = -1;

  // Both ends are still -1 when pipe2 failed, so the record can be deleted at any stage of
  // CreateRequest.
  ~ResolveRequest() {
    if (pipeRead >= 0) close(pipeRead);
    if (pipeWrite >= 0) close(pipeWrite);
  }
};

ResolveRequest* CreateRequest(const char* host, size_t length) {
  auto* r = new (std::nothrow) ResolveRequest;
  if (r == nullptr) return nullptr;
  int fds[2];
  // Non-blocking keeps Answer from hanging in its write, and close-on-exec keeps the descriptors
  // out of programs the process starts.
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    delete r;
    return nullptr;
  }
  r->pipeRead = fds[0];
  r->pipeWrite = fds[1];
  try {
    // The name is copied because the answering side may read it after the waiter has returned. The
    // pipe already belongs to the record, so the delete below closes it too.
    r->host.assign(host, length);
  } catch (const std::bad_alloc&) {
    delete r;
    return nullptr;
  }
  return r;
}

void Release(ResolveRequest* r) {
  // The outcome is carried out of the locked scope because the mutex is part of the record: it
  // must be unlocked before the delete destroys it.
  bool last;
  {
    std::lock_guard<std::mutex> lock(r->mutex);
    last = --r->refs == 0;
  }
  if (last) delete r;
}

// Uses up the answering side's reference, so it must run exactly once per request, and the caller
// must not touch the record afterwards.
void Answer(ResolveRequest* r, uint32_t address) {
  r->result.store(address, std::memory_order_release);
  char byte = 1;
  ssize_t n;
  do {
    // Only an interrupted write is repeated. Should the byte not get through for another reason,
    // WaitAnswer still finds the result, as it looks again after each wait of at most 500 ms.
    n = write(r->pipeWrite, &byte, 1);
  } while (n < 0 && errno == EINTR);
  Release(r);
}

void GatewayAnswer(const uint32_t* addresses, void* data) {
  uint32_t first = addresses != nullptr ? addresses[0] : 0;
  Answer(static_cast<ResolveRequest*>(data), htonl(first));
}

int RealLookup(const char* host, unsigned length, GatewayDnsCallback cb, void* data) {
  return KVY_API_ParseURL(host, static_cast<int>(length), cb, data);
}

int RealSend(const char* host, unsigned length, GatewayDnsCallback cb, void* data) {
  return CMTM_API_SendDNSRequestMsg(host, length, cb, data);
}

constexpr GatewayDns kRealGateway{&RealLookup, &RealSend};
std::atomic<const GatewayDns*> g_gateway{&kRealGateway};

int RealDeviceLookup(const char* host, uint32_t out[2]) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  // Naming one socket type keeps getaddrinfo from listing the same address once for each type,
  // which would fill both places with duplicates.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &list) != 0 || list == nullptr) return 0;
  int count = 0;
  for (addrinfo* p = list; p != nullptr; p = p->ai_next) {
    if (p->ai_family != AF_INET) continue;
    uint32_t a = reinterpret_cast<sockaddr_in*>(p->ai_addr)->sin_addr.s_addr;
    if (count == 0) {
      char text[INET_ADDRSTRLEN] = {};
      inet_ntop(AF_INET, &a, text, sizeof text);
      TLOG(DIAG_LEVEL_DEBUG, "kvy_curl_GethostByNameThread: ip1 <%lu>%s",
           static_cast<unsigned long>(a), text);
    } else if (count == 1) {
      TLOG(DIAG_LEVEL_DEBUG, "kvy_curl_GethostByNameThread: ip2 %lu", static_cast<unsigned long>(a));
    } else {
      TLOG(DIAG_LEVEL_DEBUG, "kvy_curl_GethostByNameThread: other ip %lu",
           static_cast<unsigned long>(a));
      // out has room for two entries, so later addresses must skip the store below.
      continue;
    }
    out[count++] = a;
  }
  freeaddrinfo(list);
  return count;
}

std::atomic<DeviceLookup> g_deviceLookup{&RealDeviceLookup};

bool IsPrivate(uint32_t netOrder) {
  const auto* b = reinterpret_cast<const uint8_t*>(&netOrder);
  return b[0] == 10 || (b[0] == 192 && b[1] == 168) || (b[0] == 172 && b[1] < 64);
}

void DeviceThread(ResolveRequest* r) {
  TLOG(DIAG_LEVEL_NOTICE, "kvy_curl_GethostByNameThread:host=%s", r->host.c_str());
  uint32_t addrs[2] = {};
  // May block for as long as the resolver likes, since the waiter's limit does not stop this
  // thread. The thread's own reference keeps the host name valid meanwhile.
  int n = g_deviceLookup.load()(r->host.c_str(), addrs);
  TLOG(DIAG_LEVEL_DEBUG, "ios dns done");
  Answer(r, n > 0 ? ChooseDeviceAddress(addrs[0], addrs[1], n > 1) : 0);
}

// Starts the device lookup thread; false when the thread could not start.
bool StartDeviceThread(ResolveRequest* r) {
  std::error_code error;
  if (!LookupThreads().Start([r] { DeviceThread(r); }, &error)) {
    TLOG(DIAG_LEVEL_ERR, "create thread to resolve dns failed! err<%d><%s>", error.value(),
         error.message().c_str());
    return false;
  }
  return true;
}

enum class WaitResult { kAnswered, kTimeout, kAborted, kFailed };

// Waits for the answer in steps of at most 500 ms; `step` runs before each
// wait and may abort.
template <typename Step>
WaitResult WaitAnswer(ResolveRequest* r, int limitMs, Step step) {
  auto start = Clock::now();
  for (;;) {
    // Looked at before the step and the limit, so an answer that is already there wins over a
    // cancel or an expired time.
    if (r->result.load(std::memory_order_acquire) != kUnanswered) return WaitResult::kAnswered;
    if (!step()) return WaitResult::kAborted;
    int spent = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
    if (spent >= limitMs) return WaitResult::kTimeout;
    // The last wait is cut to what is left: a limit of 1200 ms is waited as about 500, 500 and
    // 200. The short steps also let a cancel be noticed within about half a second.
    int wait = limitMs - spent < kResolveStepMs ? limitMs - spent : kResolveStepMs;
    pollfd p{r->pipeRead, POLLIN, 0};
    int rc = poll(&p, 1, wait);
    if (rc < 0 && errno != EINTR) {
      TLOG(DIAG_LEVEL_ERR, "select failed! err<%d><%s>", errno, strerror(errno));
      return WaitResult::kFailed;
    }
    // The byte can stay in the pipe, because the function returns as soon as the result is set. A
    // wait that ran out or was interrupted goes round again, to the step and the limit.
    if (rc > 0 && r->result.load(std::memory_order_acquire) != kUnanswered)
      return WaitResult::kAnswered;
  }
}

long ElapsedMs(Clock::time_point start) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// Host and port of the transfer's URL; false when the URL has no host.
bool UrlHostPort(KVY_HTTP_HANDLE* h, std::string* host, long* port) {
  if (h->url.empty()) return false;
  CURLU* u = curl_url();
  if (u == nullptr) return false;
  bool ok = false;
  char* hostPart = nullptr;
  char* portPart = nullptr;
  // Parsing with libcurl's own URL functions keeps host and port in line with what the transfer
  // will use. "example.com/x" has its scheme guessed as http and yields port 80, which the resolve
  // entry needs as part of its key.
  if (curl_url_set(u, CURLUPART_URL, h->url.c_str(), CURLU_GUESS_SCHEME) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_HOST, &hostPart, 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_PORT, &portPart, CURLU_DEFAULT_PORT) == CURLUE_OK) {
    *host = hostPart;
    *port = strtol(portPart, nullptr, 10);
    ok = !host->empty();
  }
  // curl_free accepts null, so parts that were not reached after a failed step need no test.
  curl_free(hostPart);
  curl_free(portPart);
  curl_url_cleanup(u);
  return ok;
}

// A direct transfer through a proxy: the proxy resolves the target, so it is
// not looked up here (it may well be unknown to this device).
bool ViaProxy(KVY_HTTP_HANDLE* h) {
  if (h->hasProxy) return true;
  // HTTP_PROXY in capitals is left out, as libcurl does not read that variable either.
  for (const char* name : {"http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"}) {
    const char* v = getenv(name);
    if (v != nullptr && *v != '\0') return true;
  }
  return false;
}

}  // namespace

std::string LowerCase(std::string text) {
  // The cast matters because tolower is undefined for negative values, which a plain char can hold
  // for bytes above 127.
  for (auto& c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return text;
}

uint32_t ChooseDeviceAddress(uint32_t first, uint32_t second, bool hasSecond) {
  if (!hasSecond || first == 0) return first;
  if (IsPrivate(first) != IsPrivate(second)) return first;
  // Both of one class: the greater as a little-endian number of the bytes in
  // the order they travel (fourth byte most significant).
  const auto* a = reinterpret_cast<const uint8_t*>(&first);
  const auto* b = reinterpret_cast<const uint8_t*>(&second);
  for (int i = 3; i >= 0; --i) {
    if (a[i] != b[i]) return a[i] > b[i] ? first : second;
  }
  return first;
}

int ActiveLookups() { return LookupThreads().Running(); }

bool WaitLookupsIdle(std::chrono::milliseconds timeout) {
  return LookupThreads().WaitIdle(timeout);
}

// Only the pointer is stored, so a table passed in must stay alive until it has been replaced and
// the look-ups using it are over.
void SetGatewayDns(const GatewayDns* dns) { g_gateway.store(dns ? dns : &kRealGateway); }

void SetDeviceLookup(DeviceLookup lookup) {
  g_deviceLookup.store(lookup ? lookup : &RealDeviceLookup);
}

CURLcode PrepareResolve(KVY_HTTP_HANDLE* h) {
  h->tunnelAddrs.clear();
  // The caller's own entries first, then ours (and removals of the last ones).
  struct curl_slist* list = nullptr;
  auto append = [&list](const std::string& line) {
    auto* next = curl_slist_append(list, line.c_str());
    // A failed append returns null and leaves the old list intact; assigning that null would lose
    // the entries gathered so far.
    if (next != nullptr) list = next;
    return next != nullptr;
  };
  for (auto* p = h->userResolve; p != nullptr; p = p->next) append(p->data);
  // A leading minus makes libcurl forget the entry, which would otherwise stay in its name cache
  // without expiring. Removals precede the new entry, so the same host and port can be dropped and
  // set again in one list.
  for (const auto& key : h->resolvedKeys) append("-" + key);
  h->resolvedKeys.clear();

  std::string host;
  long port = 0;
  CURLcode rc = CURLE_OK;
  // With mtm set the name is looked up even if a proxy is configured. A URL without a usable host
  // leaves rc at CURLE_OK, so that libcurl gets to report the problem itself.
  if ((h->mtm || !ViaProxy(h)) && UrlHostPort(h, &host, &port)) {
    in_addr literal{};
    bool isLiteral = inet_aton(host.c_str(), &literal) != 0;  // shortened forms too
    // The URL functions return an IPv6 literal with its brackets. It is neither looked up nor
    // pinned, and address stays 0.
    bool isIpv6 = !host.empty() && host[0] == '[';
    uint32_t address = 0;
    if (isLiteral) {
      address = literal.s_addr;
    } else if (!isIpv6) {
      address = kvy_curl_gethostbyname(h, host.c_str(), static_cast<int>(host.size()), h->mtm);
      if (address == 0) {
        // A cancelled lookup also yields 0. It is not logged as a resolver failure, and RunOnce
        // replaces the code returned here with the one for an abort.
        if (!h->cancelled) TLOG(DIAG_LEVEL_NOTICE, "Curl_ipv4_resolve_r failed for %s", host.c_str());
        SetError(h, "Couldn't resolve host '%s'", host.c_str());
        rc = CURLE_COULDNT_RESOLVE_HOST;
      }
    }
    if (rc == CURLE_OK && address != 0) {
      // Literal addresses are recorded as well, although they need no resolve entry. The
      // lower-case key makes the spelling in the URL irrelevant.
      if (h->mtm) h->tunnelAddrs[LowerCase(host)] = address;
      if (!isLiteral) {
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &address, text, sizeof text);
        std::string key = host + ":" + std::to_string(port);
        if (append(key + ":" + text)) h->resolvedKeys.push_back(key);
      }
    }
  }
  // libcurl keeps the pointer and makes no copy, so the list has to live in the handle through the
  // transfer. The old one can go now because the option is pointed at the new one before libcurl
  // runs again.
  curl_slist_free_all(h->resolveList);
  h->resolveList = list;
  curl_easy_setopt(h->curl, CURLOPT_RESOLVE, list);
  return rc;
}

void FinishResolve(KVY_HTTP_HANDLE* h) {
  // Nothing the system resolver finds may reach the tunnel later: the
  // handed-out addresses are valid for this transfer only.
  h->tunnelAddrs.clear();
}

}  // namespace orv::http

using namespace orv::http;

uint32_t kvy_curl_gethostbyname(KVY_HTTP_HANDLE* handle, const char* host, int length,
                                int gateway) {
  if (host == nullptr || length <= 0) return 0;
  auto start = Clock::now();
  ResolveRequest* r = CreateRequest(host, static_cast<size_t>(length));
  if (r == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "create async resolve param failed!");
    return 0;
  }
  if (gateway) {
    int rc = g_gateway.load()->lookup(r->host.c_str(), static_cast<unsigned>(r->host.size()),
                                      &GatewayAnswer, r);
    if (rc != 0) {
      TLOG(DIAG_LEVEL_ERR, "invoke kvy to resolve dns failed! err<%d>", rc);
      // Non-zero means the callback will not come, so nobody else holds the record. Release would
      // only take the count from 2 to 1 and leak it.
      delete r;
      return 0;
    }
  } else if (!StartDeviceThread(r)) {
    delete r;
    return 0;
  }

  WaitResult w = WaitAnswer(r, kResolveWaitMs, [handle] {
    if (handle == nullptr) return true;
    // Laps with zero counts keep cancel, statistics and the caller's progress callback working
    // while no transfer runs yet. Without a handle the wait ends only by an answer, the time limit
    // or a poll error.
    if (ProgressStep(handle, 0, 0, 0, 0) != 0) {
      handle->resolveAborted = true;
      TLOG(DIAG_LEVEL_ERR, "the net option is terminated when dns resolve!");
      return false;
    }
    return true;
  });
  uint32_t address = 0;
  if (w == WaitResult::kAnswered) {
    address = r->result.load(std::memory_order_acquire);
  } else {
    if (w == WaitResult::kTimeout) TLOG(DIAG_LEVEL_ERR, "dns resolved timeout!");
    TLOG(DIAG_LEVEL_ERR, "wait resolve dns failed!");
  }
  // Copied for the log line below, since Release may free the record.
  std::string name = r->host;
  Release(r);
  TLOG(DIAG_LEVEL_NOTICE, "resolve dns finished! cost time<%d>ms, url<%s>, ip<%lu>",
       static_cast<int>(ElapsedMs(start)), name.c_str(), static_cast<unsigned long>(address));
  return address;
}

// The answering end for a caller's resolver, with the record as its opaque request pointer. Null
// or text that is not a dotted IPv4 address is answered with 0, so the waiter returns at once and
// not at its time-out.
void kvy_curl_gethostbyname_callback(const char* ip, void* request) {
  auto* r = static_cast<ResolveRequest*>(request);
  if (r == nullptr) return;
  in_addr a{};
  uint32_t address = 0;
  if (ip != nullptr && inet_pton(AF_INET, ip, &a) == 1) {
    address = a.s_addr;
  } else {
    TLOG(DIAG_LEVEL_ERR, "kvy_curl_gethostbyname_callback: ip pton failed");
  }
  Answer(r, address);
}

uint32_t kvy_gethostbyname_withtimeout(const char* host, unsigned seconds, int gateway,
                                       KVY_RESOLVER_FN resolver) {
  if (host == nullptr || *host == '\0' || seconds == 0) {
    TLOG(DIAG_LEVEL_ERR, "kvy_gethostbyname_withtimeout: para err");
    return 0;
  }
  TLOG(DIAG_LEVEL_NOTICE, "kvy_gethostbyname_withtimeout: parse <%s> in <%lu> seconds use l4vpn<%d>",
       host, static_cast<unsigned long>(seconds), gateway);
  auto start = Clock::now();
  ResolveRequest* r = CreateRequest(host, strlen(host));
  if (r == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "kvy_gethostbyname_withtimeout: create para err");
    return 0;
  }
  if (gateway) {
    // Always asks the gateway (the answer still refreshes its cache).
    if (g_gateway.load()->send(r->host.c_str(), static_cast<unsigned>(r->host.size()),
                               &GatewayAnswer, r) != 0) {
      TLOG(DIAG_LEVEL_ERR, "kvy_gethostbyname_withtimeout: send request err");
      delete r;
      return 0;
    }
  } else {
    TLOG(DIAG_LEVEL_NOTICE, "kvy_gethostbyname_withtimeout: resolver %p",
         reinterpret_cast<void*>(resolver));
    if (resolver != nullptr) {
      // Runs on the calling thread and may call back before it returns; WaitAnswer then finds the
      // answer on its first look. The limit starts counting only after this call.
      resolver(r->host.c_str(), &kvy_curl_gethostbyname_callback, r);
    } else if (!StartDeviceThread(r)) {
      delete r;
      return 0;
    }
  }
  // Multiplied in 64 bits and then capped: 3,000,000 seconds make 3,000,000,000 ms, more than an
  // int holds, and become 2,147,483,647 ms.
  uint64_t limit = static_cast<uint64_t>(seconds) * 1000u;
  int limitMs = limit > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(limit);
  WaitResult w = WaitAnswer(r, limitMs, [] { return true; });
  uint32_t address = 0;
  if (w == WaitResult::kAnswered) {
    address = r->result.load(std::memory_order_acquire);
  } else if (w == WaitResult::kTimeout) {
    TLOG(DIAG_LEVEL_ERR, "kvy_gethostbyname_withtimeout: time out");
  }
  TLOG(DIAG_LEVEL_NOTICE, "kvy_gethostbyname_withtimeout: parse url <%s> cost %d ip<%lu>", host,
       static_cast<int>(ElapsedMs(start)), static_cast<unsigned long>(address));
  Release(r);
  return address;
}

// A negative time becomes 0, which the function above rejects with address 0; a plain cast would
// turn it into a huge limit.
uint32_t KVY_API_L4ParseURLWithTimeout(const char* host, int seconds) {
  return kvy_gethostbyname_withtimeout(host, seconds < 0 ? 0u : static_cast<unsigned>(seconds), 1,
                                       nullptr);
}

uint32_t KVY_API_ParseURLWithTimeout(const char* host, int seconds, KVY_RESOLVER_FN resolver) {
  return kvy_gethostbyname_withtimeout(host, seconds < 0 ? 0u : static_cast<unsigned>(seconds), 0,
                                       resolver);
}
