// Tunnel connections. libcurl works on kernel descriptors, so a connection
// through the tunnel is a loopback TCP connection: libcurl gets a socket and
// the address of a one-shot listener of ours, and a relay moves bytes between
// the accepted end and a virtual socket of the tunnel. (libcurl 7.88 ignores
// an already-connected answer of the socket-option callback and connects
// whatever it was given, so the socket it gets must be connectable.) The
// relay accepts only libcurl's socket, known by its bound local port. The virtual socket is connected here, before libcurl
// sees anything, in one-second steps that poll cancel and mute, bounded by
// 45 s. Only addresses the wrapper's own lookup handed out for this transfer
// may be connected through the tunnel.
//
// Relay threads: one pulls from the virtual socket into the pair, one pushes
// from the pair into the virtual socket. They share one state object; the
// last one out closes both ends. Both belong to the relay thread group,
// joined by kvy_http_wait_idle. When the virtual sockets refuse a call for
// want of events (-12), the relay shuts its loopback end at once and tells
// the handle, which ends the transfer as a failed connect.
#define CURL_DISABLE_DEPRECATION 1
#include <arpa/inet.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <thread>

#include "base/diagnose/log.h"
#include "tunnel/http/http_priv.h"
#include "tunnel/vsock/vsock.h"

namespace orv::http {
namespace {

constexpr int kSoKeepAliveValues = 0x20000;
constexpr int kRelayStepMs = 200;
constexpr int kRelayChunk = 65536;

constexpr VsockOps kRealOps{&kvy_socket,     &kvy_connect, &kvy_close,  &kvy_shutdown,
                            &kvy_recv,       &kvy_send,    &kvy_ioctl,  &kvy_setsockopt,
                            &kvy_getsockopt, &kvy_select,  &kvy_setusetls, &kvy_strerror,
                            &kvy_recv_stream_open, &kvy_recv_stream_read, &kvy_recv_stream_close};
constexpr int kSoError = 0x1007;

// After the socket turned writable: its pending error (0 connected).
int PendingError(int vfd) {
  int32_t value = 0;
  int length = sizeof value;
  int rc = Vsock().getsockopt(vfd, KVY_SOL_SOCKET, kSoError, &value, &length);
  if (rc != 0) return rc == KVY_ERR_IS_CONNECTED ? 0 : rc;
  if (value == 0 || value == KVY_ERR_IS_CONNECTED || value == -KVY_ERR_IS_CONNECTED) return 0;
  return value > 0 ? -value : value;
}
std::atomic<const VsockOps*> g_ops{&kRealOps};

// Never destroyed: relays not yet joined may still finish while the process
// exits.
std::mutex& g_relayMutex = *new std::mutex;
std::condition_variable& g_relayCv = *new std::condition_variable;
int g_relays = 0;  // guarded by g_relayMutex
std::atomic<long> g_pullEnds[static_cast<int>(PullEnd::kCount)];

// The virtual sockets' text of an error, without the blanks their table
// pads it with.
std::string ErrText(int code) {
  const char* t = Vsock().strerror ? Vsock().strerror(code) : nullptr;
  std::string text = t ? t : "unknown error";
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return "unknown error";
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// Waits until the virtual socket is readable or writable; 1 ready, 0 time
// out, negative error.
int WaitVsock(int vfd, bool write, int timeoutMs) {
  if (vfd <= 0 || vfd > KVY_MAX_FD) return KVY_ERR_BAD_ARGUMENT;
  KVY_FD_SET_S set{};
  KVY_FD_SET_S err{};
  KVY_FD_ZERO(set.aulBits);
  KVY_FD_ZERO(err.aulBits);
  KVY_FD_SET(vfd, set.aulBits);
  KVY_FD_SET(vfd, err.aulBits);
  timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  return write ? Vsock().select(vfd + 1, nullptr, set.aulBits, err.aulBits, &tv)
               : Vsock().select(vfd + 1, set.aulBits, nullptr, err.aulBits, &tv);
}

constexpr int kAcceptWaitMs = 30000;

struct Relay {
  int vfd = -1;
  int listener = -1;
  uint16_t clientPort = 0;  // libcurl's socket, network order
  int local = -1;  // our end of the loopback connection
  std::atomic<bool> stop{false};
  std::atomic<int> running{2};
  std::shared_ptr<TunnelFault> fault;
  std::string address;  // the tunnel connection's target, for the error text

  // The virtual sockets refused a call: the connection cannot go on. The
  // handle learns why, and the loopback end is shut at once so that libcurl
  // and the other relay thread stop now rather than at a time-out.
  void Refused(int code) {
    TLOG(DIAG_LEVEL_ERR, "relay to %s: %s (%d)", address.c_str(), kTunnelSocketsUsedUp, code);
    fault->Set(code, address);
    stop.store(true);
    if (local >= 0) shutdown(local, SHUT_RDWR);
  }

  // The push side is over (libcurl closed its end, or the tunnel refused
  // its bytes): the pull thread must not wait out its step. Shutting the
  // virtual socket ends its wait at once (its receive stream ends, or the
  // select sees the socket readable); the flag follows, so a pull thread
  // that sees the flag has been woken already.
  void EndPull() {
    Vsock().shutdown(vfd, 2);
    stop.store(true);
  }

  void Done() {
    if (running.fetch_sub(1) != 1) return;
    Vsock().shutdown(vfd, 2);
    Vsock().close(vfd);
    if (local >= 0) close(local);
    if (listener >= 0) close(listener);
    std::lock_guard<std::mutex> lock(g_relayMutex);
    --g_relays;
    g_relayCv.notify_all();
  }
};

bool SendAllLocal(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t k = send(fd, p, n, MSG_NOSIGNAL);
    if (k < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

bool SendAllVsock(Relay& r, const char* p, size_t n) {
  while (n > 0 && !r.stop.load()) {
    int chunk = n > static_cast<size_t>(kRelayChunk) ? kRelayChunk : static_cast<int>(n);
    int k = Vsock().send(r.vfd, p, chunk, 0);
    if (k == KVY_ERR_WOULD_BLOCK || k == KVY_ERR_INTERRUPTED) {
      int ready = WaitVsock(r.vfd, true, kRelayStepMs);
      if (ready == KVY_ERR_NO_MEMORY) r.Refused(ready);
      if (ready < 0 && ready != KVY_ERR_INTERRUPTED) return false;
      continue;
    }
    if (k == KVY_ERR_NO_MEMORY) r.Refused(k);
    if (k <= 0) return false;
    p += k;
    n -= static_cast<size_t>(k);
  }
  return n == 0;
}

// Tunnel -> libcurl.
void PullLoop(std::shared_ptr<Relay> r) {
  pthread_setname_np(pthread_self(), "HTTP_PULL");  // named for profiles
  std::unique_ptr<char[]> buf(new char[kRelayChunk]);
  // A receive stream takes the data out of the stack as it lands, and the
  // window update leaves at once, while this thread still moves the last
  // block; no call goes through the virtual-socket task.
  const VsockOps& ops = Vsock();
  KVY_RECV_STREAM* stream =
      ops.streamOpen != nullptr && ops.streamRead != nullptr && ops.streamClose != nullptr
          ? ops.streamOpen(r->vfd, kRelayChunk)
          : nullptr;
  // Without one each call is a round trip to the virtual-socket task. A read
  // that did not fill the buffer took all there was, so the next one would
  // find nothing: wait first then, and read when the wait says so.
  bool waitFirst = false;
  PullEnd why = PullEnd::kStopAfterWait;
  while (!r->stop.load()) {
    if (stream != nullptr) {
      const int n = ops.streamRead(stream, buf.get(), kRelayChunk, kRelayStepMs);
      if (n == KVY_ERR_WOULD_BLOCK) continue;
      if (n <= 0) {  // end of data, a connection error, the tunnel gone, or shut
        why = PullEnd::kTunnelEnded;
        break;
      }
      if (!SendAllLocal(r->local, buf.get(), static_cast<size_t>(n))) {
        why = PullEnd::kLocalRefused;
        break;
      }
      continue;
    }
    if (waitFirst) {
      int ready = WaitVsock(r->vfd, false, kRelayStepMs);
      if (ready == KVY_ERR_NO_MEMORY) r->Refused(ready);
      if (ready < 0 && ready != KVY_ERR_INTERRUPTED) {
        why = PullEnd::kTunnelEnded;
        break;
      }
      if (ready == 0) continue;
    }
    int n = ops.recv(r->vfd, buf.get(), kRelayChunk, 0);
    if (n == KVY_ERR_WOULD_BLOCK || n == KVY_ERR_INTERRUPTED) {
      waitFirst = true;
      continue;
    }
    if (n == KVY_ERR_NO_MEMORY) r->Refused(n);
    if (n <= 0) {  // end of data, a connection error, or shut
      why = PullEnd::kTunnelEnded;
      break;
    }
    if (!SendAllLocal(r->local, buf.get(), static_cast<size_t>(n))) {
      why = PullEnd::kLocalRefused;
      break;
    }
    waitFirst = n < kRelayChunk;
  }
  g_pullEnds[static_cast<int>(why)].fetch_add(1);
  if (stream != nullptr) ops.streamClose(stream);
  // libcurl sees the end of the stream (or the error) as the peer's close.
  shutdown(r->local, SHUT_WR);
  r->Done();
}

// libcurl -> tunnel.
void PushLoop(std::shared_ptr<Relay> r) {
  pthread_setname_np(pthread_self(), "HTTP_PUSH");
  std::unique_ptr<char[]> buf(new char[kRelayChunk]);
  while (!r->stop.load()) {
    pollfd p{r->local, POLLIN, 0};
    int rc = poll(&p, 1, kRelayStepMs);
    if (rc == 0 || (rc < 0 && errno == EINTR)) continue;
    if (rc < 0) break;
    ssize_t n = recv(r->local, buf.get(), kRelayChunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // libcurl closed the connection
    if (!SendAllVsock(*r, buf.get(), static_cast<size_t>(n))) break;
  }
  // libcurl never half-closes: its end closing means the connection is over.
  r->EndPull();
  r->Done();
}

// Takes libcurl's connection on the listener; false when it did not come.
bool AcceptClient(Relay& r) {
  auto start = Clock::now();
  while (Clock::now() - start < std::chrono::milliseconds(kAcceptWaitMs)) {
    pollfd p{r.listener, POLLIN, 0};
    int rc = poll(&p, 1, kRelayStepMs);
    if (rc <= 0) {
      if (rc < 0 && errno != EINTR) return false;
      continue;
    }
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    int fd = accept4(r.listener, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
    if (fd < 0) continue;
    if (peer.sin_family == AF_INET && peer.sin_port == r.clientPort &&
        peer.sin_addr.s_addr == htonl(INADDR_LOOPBACK)) {
      r.local = fd;
      close(r.listener);
      r.listener = -1;
      return true;
    }
    close(fd);  // someone else on this machine: never hand them the tunnel
  }
  return false;
}

void RelayMain(std::shared_ptr<Relay> r) {
  if (!AcceptClient(*r)) {
    r->stop.store(true);
    r->running.store(1);
    r->Done();
    return;
  }
  if (!RelayThreads().Start([r] { PushLoop(r); })) {
    r->stop.store(true);
    r->running.fetch_sub(1);
  }
  PullLoop(r);
}

bool StartRelay(int vfd, int listener, uint16_t clientPort, std::shared_ptr<TunnelFault> fault,
                std::string address) {
  auto r = std::make_shared<Relay>();
  r->vfd = vfd;
  r->listener = listener;
  r->clientPort = clientPort;
  r->fault = std::move(fault);
  r->address = std::move(address);
  {
    std::lock_guard<std::mutex> lock(g_relayMutex);
    ++g_relays;
  }
  if (!RelayThreads().Start([r] { RelayMain(r); })) {
    r->listener = -1;  // the caller closes it
    std::lock_guard<std::mutex> lock(g_relayMutex);
    --g_relays;
    return false;
  }
  return true;
}

// A loopback socket bound to a free port; its address through `out`.
int BoundLoopback(sockaddr_in* out) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    close(fd);
    return -1;
  }
  *out = a;
  return fd;
}

void CloseVsock(int vfd) {
  Vsock().shutdown(vfd, 2);
  Vsock().close(vfd);
}

// "address:port" of a connection's far end.
std::string TargetText(const sockaddr_in& sin) {
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &sin.sin_addr, text, sizeof text);
  return std::string(text) + ":" + std::to_string(ntohs(sin.sin_port));
}

// Opens and connects a virtual socket to the address; the descriptor, or
// -1 when the address is given up.
int ConnectVsock(KVY_HTTP_HANDLE* h, const sockaddr_in* sin) {
  const std::string target = TargetText(*sin);
  const char* text = target.c_str();
  int vfd = Vsock().socket(AF_INET, SOCK_STREAM, 0);
  if (vfd < 0) {
    TLOG(DIAG_LEVEL_ERR, "sockfd = %d", vfd);
    if (vfd == KVY_ERR_NO_MEMORY) SetError(h, "Failed to connect to %s: %s", text, kTunnelSocketsUsedUp);
    return -1;
  }
  int on = 1;
  Vsock().setsockopt(vfd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  struct {
    uint32_t idle;
    uint16_t interval;
    uint16_t probes;
  } keep{60, 5, 3};
  static_assert(sizeof keep == 8);
  Vsock().setsockopt(vfd, SOL_SOCKET, kSoKeepAliveValues, &keep, sizeof keep);
  int nb = 1;
  // Left blocking, the relay's calls would wait on the peer without end.
  if (Vsock().ioctl(vfd, static_cast<int>(KVY_FIONBIO), &nb) == KVY_ERR_NO_MEMORY) {
    TLOG(DIAG_LEVEL_ERR, "Failed to connect to %s: %s", text, kTunnelSocketsUsedUp);
    SetError(h, "Failed to connect to %s: %s", text, kTunnelSocketsUsedUp);
    CloseVsock(vfd);
    return -1;
  }

  TLOG(DIAG_LEVEL_NOTICE, "  Trying %s... ", text);
  int rc = Vsock().connect(vfd, reinterpret_cast<const sockaddr*>(sin), sizeof *sin);
  if (h->tunnelType != 0) {
    TLOG(DIAG_LEVEL_NOTICE, "iTunnelType = %d", h->tunnelType);
    Vsock().setusetls(vfd);
  }
  if (rc == KVY_ERR_IN_PROGRESS || rc == KVY_ERR_WOULD_BLOCK) {
    long limit = h->connectTimeoutMs > 0 && h->connectTimeoutMs < kTunnelConnectMaxMs
                     ? h->connectTimeoutMs
                     : kTunnelConnectMaxMs;
    TLOG(DIAG_LEVEL_DEBUG, "rc = %d,error =%d, timeout_ms = %ld", rc, -rc, limit);
    auto start = Clock::now();
    rc = 1;
    for (;;) {
      if (ProgressStep(h, 0, 0, 0, 0) != 0) {
        CloseVsock(vfd);
        return -1;
      }
      long spent = static_cast<long>(
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
      if (spent >= limit) {
        TLOG(DIAG_LEVEL_ERR, "Timeout");
        SetError(h, "Failed to connect to %s: Timeout", text);
        CloseVsock(vfd);
        return -1;
      }
      long step = limit - spent < 1000 ? limit - spent : 1000;
      int w = WaitVsock(vfd, true, static_cast<int>(step));
      TLOG(DIAG_LEVEL_DEBUG, "waitconnect rc = %d", w);
      if (w == 0 || w == KVY_ERR_INTERRUPTED) continue;
      if (w < 0) {
        rc = w;
        break;
      }
      // Writable also after a refusal: the socket's pending error tells.
      rc = PendingError(vfd);
      break;
    }
  }
  if (rc != 0) {
    const std::string why = rc == KVY_ERR_NO_MEMORY ? kTunnelSocketsUsedUp : ErrText(rc);
    TLOG(DIAG_LEVEL_ERR, "Failed to connect to %s: %s", text, why.c_str());
    SetError(h, "Failed to connect to %s: %s", text, why.c_str());
    CloseVsock(vfd);
    return -1;
  }
  TLOG(DIAG_LEVEL_NOTICE, "connected");
  return vfd;
}

// The connection's host (the effective URL's, which follows redirects) must
// be one the wrapper resolved for this transfer, to this very address.
bool MayUseTunnel(KVY_HTTP_HANDLE* h, uint32_t address) {
  char* url = nullptr;
  curl_easy_getinfo(h->curl, CURLINFO_EFFECTIVE_URL, &url);
  if (url == nullptr) return false;
  CURLU* u = curl_url();
  if (u == nullptr) return false;
  char* host = nullptr;
  bool ok = false;
  if (curl_url_set(u, CURLUPART_URL, url, CURLU_GUESS_SCHEME) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
    auto it = h->tunnelAddrs.find(LowerCase(host));
    ok = it != h->tunnelAddrs.end() && it->second == address;
  }
  curl_free(host);
  curl_url_cleanup(u);
  return ok;
}

}  // namespace

const VsockOps& Vsock() { return *g_ops.load(); }

void SetVsockOps(const VsockOps* ops) { g_ops.store(ops ? ops : &kRealOps); }

int ActiveRelays() {
  std::lock_guard<std::mutex> lock(g_relayMutex);
  return g_relays;
}

long PullEnds(PullEnd why) { return g_pullEnds[static_cast<int>(why)].load(); }

bool WaitRelaysIdle(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  {
    std::unique_lock<std::mutex> lock(g_relayMutex);
    if (!g_relayCv.wait_until(lock, deadline, [] { return g_relays == 0; })) return false;
  }
  // Every relay closed its ends; its threads are leaving.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return RelayThreads().WaitIdle(std::max(left, std::chrono::milliseconds(0)));
}

}  // namespace orv::http

int kvy_http_wait_idle(unsigned milliseconds) {
  const auto deadline = orv::http::Clock::now() + std::chrono::milliseconds(milliseconds);
  const bool relays = orv::http::WaitRelaysIdle(std::chrono::milliseconds(milliseconds));
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - orv::http::Clock::now());
  const bool lookups = orv::http::WaitLookupsIdle(std::max(left, std::chrono::milliseconds(0)));
  return relays && lookups ? 0 : 1;
}

namespace orv::http {

curl_socket_t OpenSocketHook(void* clientp, curlsocktype purpose, struct curl_sockaddr* address) {
  auto* h = static_cast<KVY_HTTP_HANDLE*>(clientp);
  h->lastTunnelFd = CURL_SOCKET_BAD;
  if (!h->mtm) {
    if (h->userOpenSocket != nullptr) return h->userOpenSocket(h->userOpenSocketData, purpose, address);
    return socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  }
  if (address->family != AF_INET || address->socktype != SOCK_STREAM) return CURL_SOCKET_BAD;
  sockaddr_in sin{};
  memcpy(&sin, &address->addr, sizeof sin);
  if (!MayUseTunnel(h, sin.sin_addr.s_addr)) {
    // Not from the gateway lookup of this transfer (a redirect to another
    // host, a proxy, the system resolver): never through the tunnel.
    const std::string text = TargetText(sin);
    TLOG(DIAG_LEVEL_ERR, "tunnel connection to %s refused: address not resolved by the gateway",
         text.c_str());
    SetError(h, "Failed to connect to %s: address not resolved through the tunnel", text.c_str());
    return CURL_SOCKET_BAD;
  }
  int vfd = ConnectVsock(h, &sin);
  if (vfd < 0) return CURL_SOCKET_BAD;
  sockaddr_in listenAddr{};
  sockaddr_in clientAddr{};
  int listener = BoundLoopback(&listenAddr);
  int client = listener >= 0 ? BoundLoopback(&clientAddr) : -1;
  if (listener < 0 || client < 0 || listen(listener, 4) != 0 ||
      !StartRelay(vfd, listener, clientAddr.sin_port, h->tunnelFault, TargetText(sin))) {
    CloseVsock(vfd);
    if (listener >= 0) close(listener);
    if (client >= 0) close(client);
    return CURL_SOCKET_BAD;
  }
  // libcurl connects this socket to our listener instead of the target.
  memcpy(&address->addr, &listenAddr, sizeof listenAddr);
  address->addrlen = sizeof listenAddr;
  h->lastTunnelFd = client;
  return client;
}

int SockoptHook(void* clientp, curl_socket_t curlfd, curlsocktype purpose) {
  auto* h = static_cast<KVY_HTTP_HANDLE*>(clientp);
  if (curlfd == h->lastTunnelFd) return CURL_SOCKOPT_OK;  // ours, nothing to set
  if (h->userSockopt != nullptr) return h->userSockopt(h->userSockoptData, curlfd, purpose);
  return CURL_SOCKOPT_OK;
}

}  // namespace orv::http

