// Socket plumbing of the proxy exchanges and the module values.
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cstring>
#include <mutex>

#include "base/vos/socket/vos_socket.h"
#include "tunnel/proxy/proxy_priv.h"

// The socket that RecvWaiting is blocked on, or -1 while no receive is running.
std::atomic<int> g_iProxySock{-1};
std::atomic<uint32_t> g_ulSock5SocketOpenType{0};

namespace {
// Copied into a socket when ConnectBlocking creates it, so a new value affects later connections
// and not one already open.
std::atomic<uint32_t> g_recvTimeoutMs{30000};
std::atomic<int (*)(CMTM_PROXY_INFO_S*)> g_infoReader{nullptr};
std::atomic<void (*)(uint16_t)> g_kindReporter{nullptr};
// Held by the abort while it shuts a socket down and by the exchange while it
// clears g_iProxySock, so the abort never reaches a closed (reused) number.
std::mutex g_waitLock;
}  // namespace

// Wakes a blocked receive from another thread. It shuts the socket down without closing it: the
// receive then ends, the exchange fails and its own error path closes the socket. With no receive
// running it does nothing.
void CSWM_ProxyAbortWait(void) {
  std::lock_guard<std::mutex> lock(g_waitLock);
  int s = g_iProxySock.load();
  if (s >= 0) VOS_Shutdown(s, SHUT_RDWR);
}

void CSWM_SetProxyRecvTimeout(uint32_t milliseconds) { g_recvTimeoutMs = milliseconds; }
void CSWM_SetProxyInfoReader(int (*read)(CMTM_PROXY_INFO_S*)) { g_infoReader = read; }
void CSWM_SetProxyTypeReporter(void (*report)(uint16_t)) { g_kindReporter = report; }

namespace orv::proxy {

// May return null when no reader was registered, so callers test the pointer before using it.
int (*InfoReader())(CMTM_PROXY_INFO_S*) { return g_infoReader.load(); }

void ReportKind(uint16_t kind) {
  // Loaded once, so the pointer tested is the one called even if another thread changes the
  // reporter in between.
  if (auto f = g_kindReporter.load()) f(kind);
}

void Wipe(void* data, size_t length) {
  // Writing through volatile keeps the compiler from dropping the stores to a buffer that is not
  // read again.
  volatile unsigned char* p = static_cast<volatile unsigned char*>(data);
  for (size_t i = 0; i < length; ++i) p[i] = 0;
}

// Takes the address in host byte order. The longest dotted text has 15 characters, which with the
// terminator fills out exactly.
void DottedText(uint32_t address, char out[16]) {
  in_addr a{};
  a.s_addr = htonl(address);
  VOS_Inet_ntoa_b(a, out);
}

void ApplyRecvTimeout(int s) {
  uint32_t ms = g_recvTimeoutMs.load();
  timeval tv{};
  // A timeout of 1500 ms becomes 1 s and 500000 µs. With 0 both parts are zero, which means
  // waiting without limit.
  tv.tv_sec = ms / 1000;
  tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
  VOS_Setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  // The same bound for a blocking connect to an unreachable proxy.
  VOS_Setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Address and port are in host byte order. Returns a blocking, connected socket that the caller
// must close, or -1 with nothing left open.
int ConnectBlocking(uint32_t address, uint16_t port) {
  int s = VOS_Socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) return -1;
  int off = 0;  // the adapter hands out non-blocking stream sockets
  if (VOS_IoctlSocket(s, FIONBIO, &off) != 0) {
    VOS_CloseSocket(s);
    return -1;
  }
  // Must precede the connect, because the send timeout is what bounds that call.
  ApplyRecvTimeout(s);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(address);
  sa.sin_port = htons(port);
  if (VOS_Connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    VOS_CloseSocket(s);
    return -1;
  }
  return s;
}

bool SendAll(int s, const void* data, size_t length) {
  const char* p = static_cast<const char*>(data);
  size_t done = 0;
  while (done < length) {
    // A send may take only part of the data, so the loop goes on from done. MSG_NOSIGNAL turns a
    // connection closed by the proxy into an error return instead of a SIGPIPE that would end the
    // process.
    ssize_t n = VOS_Send(s, p + done, length - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

long RecvWaiting(int s, void* buffer, size_t length) {
  g_iProxySock = s;
  ssize_t n = VOS_Recv(s, buffer, length, 0);
  // Taken only after the receive, since the abort needs the lock to wake it. A shutdown in
  // progress finishes before this returns, and only then can the caller close the socket.
  std::lock_guard<std::mutex> lock(g_waitLock);
  g_iProxySock = -1;
  return static_cast<long>(n);
}

// Can be called repeatedly: a negative number is skipped, and the variable is -1 afterwards.
void CloseSock(int* s) {
  if (*s >= 0) VOS_CloseSocket(*s);
  *s = -1;
}

}  // namespace orv::proxy

// Returns 0 and an IPv4 address in host byte order, or 1. Numeric text is converted directly and
// needs no name lookup.
int CSWM_ResolveProxyAddress(const char* text, uint32_t* address) {
  if (text == nullptr || address == nullptr || text[0] == '\0') return 1;
  in_addr a{};
  if (inet_pton(AF_INET, text, &a) == 1) {
    *address = ntohl(a.s_addr);
    return 0;
  }
  addrinfo hints{};
  // Restricting the lookup to IPv4 is what makes the cast to sockaddr_in below valid. The first
  // result is taken.
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (getaddrinfo(text, nullptr, &hints, &res) != 0 || res == nullptr) return 1;
  *address = ntohl(reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr.s_addr);
  freeaddrinfo(res);
  return 0;
}

void CSWM_FillProxyHooks(CSWM_PROXY_HOOKS_S* hooks) {
  if (hooks == nullptr) return;
  hooks->pfnConnectWithProxy = CSWM_ConnectWithProxy;
  hooks->pfnSocks5UdpOpen = CSWM_Socks5UdpOpenWithProxy;
  hooks->pfnSocks5UdpSend = Socks5_udp_Send;
  hooks->pfnSocks5UdpRecv = Socks5_udp_Recv;
  hooks->pfnSocks5ControlSocket = Socks5_GetControlSocket;
  hooks->pfnSocks5CloseControl = Socks5_Close;
}
