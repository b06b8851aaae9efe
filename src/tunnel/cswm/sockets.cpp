// Gateway sockets: name resolution, the login connect, the step-wise
// reconnect of a resume, blocking connects for proxy exchanges, the UDP
// sockets of the UDPS channel. Error numbers are Linux errno names.
#include <poll.h>
#include <errno.h>
#include <netinet/tcp.h>
#include <string.h>
#include <sys/ioctl.h>

#include <chrono>
#include <cstring>

#include "base/diagnose/statistics.h"
#include "base/tools/string_tools.h"
#include "base/vos/socket/vos_socket.h"
#include "tunnel/cswm/cswm_priv.h"

// Opens, connects and drives the IPv4 sockets of the gateway tunnel, taking addresses and ports in
// host byte order. A login loops inside one call until its connect settles, while a resume calls
// the reconnect repeatedly, each call doing one short step on the socket kept in the connection.
// Proxy exchanges use a blocking socket with plain send and receive helpers. UDP sockets are made
// directly or through a SOCKS5 callback, depending on the proxy settings. Login and reconnect both
// publish the UDPS packet size, and the start time of a reconnect is shared by the whole process.
std::atomic<uint32_t> g_ulUDPSMaxDataSize{0};
// Holds the number of the last socket whose reconnect was given up. The socket itself is closed
// right after the store, so the value is only good for comparing, not for I/O.
std::atomic<int> g_iErrorKvyTcpSocket{-1};

namespace {

constexpr int kTcpBuffer = 32767;
constexpr int kUdpBuffer = 131068;
// With the one-second poll in the login loop, 20 attempts give the 20 seconds named in its error
// text.
constexpr int kLoginAttempts = 20;
// In seconds, compared inclusively: a reconnect begun at second 100 may still be pending at 119
// (19 <= 19), and is given up at 120.
constexpr uint32_t kReconnectWindow = 19;
constexpr int kReconnectStepMs = 100;  // a reconnect step waits at most this long
constexpr uint16_t kSocks5FirstPort = 9941;

// Second in which the current reconnect first failed to complete at once, 0 when none is running.
// Opening a new reconnect socket resets it. There is one value for the process, not one per
// connection.
std::atomic<uint32_t> g_reconnectStart{0};

// Converts from host to network byte order, so callers must not swap first: 0x7F000001 becomes
// 127.0.0.1. Address 0 gives the wildcard address, which the SOCKS5 port search binds to.
sockaddr_in Sin(uint32_t address, uint16_t port) {
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_port = htons(port);
  sin.sin_addr.s_addr = htonl(address);
  return sin;
}

// EINPROGRESS comes from the first connect on a non-blocking socket, EALREADY from repeating it
// before it has finished. Both mean "ask again", not failure.
bool ConnectPending(int err) { return err == EAGAIN || err == EINPROGRESS || err == EALREADY; }

// Socket options shared by every TCP socket towards the gateway or a proxy.
void TcpOptions(int s) {
  VOS_Setsockopt(s, SOL_SOCKET, SO_SNDBUF, &kTcpBuffer, sizeof kTcpBuffer);
  VOS_Setsockopt(s, SOL_SOCKET, SO_RCVBUF, &kTcpBuffer, sizeof kTcpBuffer);
  const int on = 1;
  VOS_Setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// A non-blocking TCP socket, or -1 (logged with `createText`).
int NewTcpSocket(const char* createText) {
  int s = VOS_Socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) {
    // errno is copied before anything else runs, because logging may itself change it.
    int err = errno;
    TLOG(DIAG_LEVEL_ERR, createText, static_cast<unsigned long>(err), strerror(err));
    return -1;
  }
  VOS_SocketActivate();
  int on = 1;
  if (VOS_IoctlSocket(s, FIONBIO, &on) != 0) {
    int err = errno;
    TLOG(DIAG_LEVEL_ERR, "Failed for IoctlSocket tcp! err:%d(%s)", err, strerror(err));
    VOS_CloseSocket(s);
    return -1;
  }
  TcpOptions(s);
  return s;
}

}  // namespace

int CSWM_GetIpAddressByName(const char* name, uint32_t* address) {
  // A dotted address is parsed first and needs no resolver. Otherwise the first IPv4 result is
  // taken. The output is in host byte order and stays untouched when 1 is returned.
  if (name == nullptr || address == nullptr) return 1;
  in_addr dotted{};
  if (inet_pton(AF_INET, name, &dotted) == 1) {
    *address = ntohl(dotted.s_addr);
    return 0;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  // Naming one socket type keeps getaddrinfo from listing each address once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &res) != 0 || res == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "Failed to get IP Address!");
    return 1;
  }
  *address = ntohl(reinterpret_cast<const sockaddr_in*>(res->ai_addr)->sin_addr.s_addr);
  freeaddrinfo(res);
  TLOG(DIAG_LEVEL_NOTICE, "Get IP Address [%x] for [%s]!", *address, name);
  return 0;
}

void CSWM_ProcENOMEMErrorForIos(uint32_t errorNumber, void*) {
  // Only these two errors mark the phone's network as troubled; others return without effect. The
  // time is stored before the bits, so a reader that sees the bits also finds their time. The bits
  // are OR-ed in, and a successful reconnect clears the whole word.
  if (errorNumber != ENOMEM && errorNumber != EHOSTUNREACH) return;
  TLOG(DIAG_LEVEL_NOTICE, "Tcp error when iphone tcp connect error num is [%d]!",
       static_cast<int>(errorNumber));
  g_biPhoneReconnectFlag.store(0);
  g_uliPhoneENomemOccurTime.store(CSWM_NowSeconds());
  g_uliPhoneENomem.fetch_or(CSWM_TCP_ERROR_BITS);
}

// Repeats connect on the same non-blocking socket until it reports success, a real error or 20
// attempts are used up. The exit check at the top of each round lets a stopping tunnel leave after
// about one poll. Returns a connected socket the caller must close, or -1.
int CSWM_TcpNonBlockConnect(uint32_t address, uint16_t port) {
  int s = NewTcpSocket("Failed for create tcp socket when non block connect,error [%lu]:[%s]!");
  if (s < 0) return -1;
  const sockaddr_in sin = Sin(address, port);
  bool connected = false;
  for (int attempt = 0; attempt < kLoginAttempts && !connected; ++attempt) {
    if (orv::cswm::TcpExitOrSuspended()) {
      VOS_CloseSocket(s);
      return -1;
    }
    g_ulRunThreadState.store(15);
    int rc = VOS_Connect(s, reinterpret_cast<const sockaddr*>(&sin), sizeof sin);
    int err = errno;
    g_ulRunThreadState.store(16);
    // Repeating connect on a socket that has completed may report EISCONN, so that counts as
    // success. err is only meaningful when rc is not 0, hence the order of the test.
    if (rc == 0 || err == EISCONN) {
      connected = true;
    } else if (ConnectPending(err)) {
      // Up to a second per attempt, but no longer than the connect takes.
      pollfd p{s, POLLOUT, 0};
      // If poll itself fails there was no wait, so the sleep keeps the attempt worth one second
      // and the total near 20.
      if (::poll(&p, 1, 1000) < 0) orv::cswm::SleepMicros(1'000'000);
    } else {
      TLOG(DIAG_LEVEL_ERR, "Connect to the KVY was failed %d, [%s]", err, strerror(err));
      VOS_CloseSocket(s);
      // Logging and closing may overwrite errno, so the connect's own error is put back for the
      // caller.
      errno = err;
      return -1;
    }
  }
  if (!connected) {
    TLOG(DIAG_LEVEL_ERR, "connect to the KVY was failed for 20 seconds!");
    VOS_CloseSocket(s);
    return -1;
  }
  uint32_t size = 0;
  VOS_GetUDPSMaxDataSize(s, &size);
  g_ulUDPSMaxDataSize.store(size);
  TLOG(DIAG_LEVEL_NOTICE, "When login, the max packet size for UDPS tunnel is %lu.",
       static_cast<unsigned long>(size));
  if (VOS_OpenConnToHost(s) < 0) {
    TLOG(DIAG_LEVEL_ERR, "iphone open connect to Host failed in CSWM_TcpNonBlockConnect");
    VOS_CloseSocket(s);
    return -1;
  }
  TLOG(DIAG_LEVEL_NOTICE, "Connect to KVY was done! tcp sock:%d", s);
  return s;
}

int CSWM_TcpNonBlockReconnect(CSWM_CONN_S* conn, int* failed) {
  // Performs one step of a reconnect. Returns 0 when connected; 1 with *failed 0 means call again,
  // 1 with *failed 1 means this try is over and its socket closed. *failed is written in those two
  // cases only, so the caller must set it beforehand.
  if (failed == nullptr || conn == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "Parameter error! at Reconnect");
    return 1;
  }
  if (conn->iSock < 0) {
    // A new socket starts a new time window; the old start would make the fresh attempt look
    // expired.
    g_reconnectStart.store(0);
    int s = NewTcpSocket("Failed for create tcp socket when reconnect,error [%lu]:[%s]!");
    if (s < 0) return 1;
    conn->iSock = s;
  }
  const sockaddr_in sin = Sin(conn->ulGatewayAddr.load(), conn->usGatewayPort);
  g_ulRunThreadState.store(15);
  int rc = VOS_Connect(conn->iSock, reinterpret_cast<const sockaddr*>(&sin), sizeof sin);
  int err = errno;
  g_ulRunThreadState.store(16);
  bool connected = rc == 0;
  const uint32_t now = CSWM_NowSeconds();
  if (!connected) {
    if (g_reconnectStart.load() == 0) g_reconnectStart.store(now);
    const auto begun = std::chrono::steady_clock::now();
    pollfd p{conn->iSock, POLLOUT, 0};
    // An error other than "pending", or a poll that fails, would return at once; the sleep makes
    // such a step last its 100 ms so that a calling loop does not spin.
    if (!ConnectPending(err) || ::poll(&p, 1, kReconnectStepMs) < 0) {
      orv::cswm::SleepMicros(kReconnectStepMs * 1000);
    } else if (p.revents != 0) {
      // Up to 100 ms, but no longer than the connect takes: its outcome now.
      g_ulRunThreadState.store(15);
      rc = VOS_Connect(conn->iSock, reinterpret_cast<const sockaddr*>(&sin), sizeof sin);
      err = errno;
      g_ulRunThreadState.store(16);
      connected = rc == 0;
      if (!connected && !ConnectPending(err) && err != EISCONN) {
        // A refused connect keeps the step's pace: no faster retries.
        const auto spent = std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::steady_clock::now() - begun);
        // If the refusal arrives after 30 ms, 100,000 - 30,000 leaves a sleep of 70,000
        // microseconds. The test keeps the difference positive, since a negative one cast to
        // unsigned would become an enormous wait.
        if (spent.count() < kReconnectStepMs * 1000) {
          orv::cswm::SleepMicros(static_cast<uint64_t>(kReconnectStepMs * 1000 - spent.count()));
        }
      }
    }
  }
  if (!connected) {
    // err is from the second connect if there was one. Within the window the socket stays open in
    // conn, and the next call continues on it.
    if (ConnectPending(err) && now - g_reconnectStart.load() <= kReconnectWindow) {
      *failed = 0;
      return 1;
    }
    if (err == EISCONN) {
      if (VOS_OpenConnToHost(conn->iSock) >= 0) {
        connected = true;
      } else {
        TLOG(DIAG_LEVEL_ERR, "iphone open connect to Host failed in CSWM_TcpNonBlockReconnect");
      }
    }
  }
  if (!connected) {
    // The number is recorded and logged before the close, and iSock becomes -1 afterwards, which
    // makes the next call open a new socket with a new window.
    g_iErrorKvyTcpSocket.store(conn->iSock);
    Diagnose_API_StaTLSReConTimes();
    Diagnose_API_StaTLSReConFailedTimes();
    TLOG(DIAG_LEVEL_ERR, "Reconnect to KVY was failed %d, [%s],[%d],[%d],error Socket[%d]", err,
         strerror(err), static_cast<int>(Diagnose_GetStatisticItem(DIAG_STAT_TLS_RECONNECT)),
         static_cast<int>(Diagnose_GetStatisticItem(DIAG_STAT_TLS_RECONNECT_FAILED)),
         conn->iSock);
    VOS_CloseSocket(conn->iSock);
    *failed = 1;
    conn->iSock = -1;
    CSWM_ProcENOMEMErrorForIos(static_cast<uint32_t>(err), nullptr);
    return 1;
  }
  g_uliPhoneENomem.store(0);
  if (g_ulStatisticSwitch.load() != 0) {
    uint32_t size = 0;
    VOS_GetUDPSMaxDataSize(conn->iSock, &size);
    g_ulUDPSMaxDataSize.store(size);
    TLOG(DIAG_LEVEL_NOTICE, "When reconnect, the max packet size for UDPS tunnel is %lu.",
         static_cast<unsigned long>(size));
    Diagnose_API_StaTLSReConTimes();
  }
  TLOG(DIAG_LEVEL_NOTICE, "Reconnect to KVY was done, tcp sock:%d", conn->iSock);
  VOS_SetNetWorkFlgYes();
  return 0;
}

// Makes the socket blocking before the connect, so the call returns with the final outcome and
// needs no retry loop. The caller owns the result.
int CSWM_TcpBlockConnect(uint32_t address, uint16_t port) {
  int s = VOS_Socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) {
    int err = errno;
    TLOG(DIAG_LEVEL_ERR, "Failed for create tcp socket when block connect,error [%lu]:[%s]!",
         static_cast<unsigned long>(err), strerror(err));
    return -1;
  }
  VOS_SocketActivate();
  int off = 0;
  VOS_IoctlSocket(s, FIONBIO, &off);  // the adapter makes streams non-blocking
  VOS_Setsockopt(s, SOL_SOCKET, SO_SNDBUF, &kTcpBuffer, sizeof kTcpBuffer);
  VOS_Setsockopt(s, SOL_SOCKET, SO_RCVBUF, &kTcpBuffer, sizeof kTcpBuffer);
  const sockaddr_in sin = Sin(address, port);
  if (VOS_Connect(s, reinterpret_cast<const sockaddr*>(&sin), sizeof sin) != 0) {
    TLOG(DIAG_LEVEL_ERR, "Connect to the proxy server was failed!");
    VOS_CloseSocket(s);
    return -1;
  }
  if (VOS_OpenConnToHost(s) < 0) {
    TLOG(DIAG_LEVEL_ERR, "iphone open connect to Host failed in CSWM_TcpBlockConnect");
    VOS_CloseSocket(s);
    return -1;
  }
  return s;
}

int CSWM_TcpBlockSend(const char* data, int length, int sock) {
  // May send fewer bytes than asked, so the caller must compare the count with its length. 0
  // stands for refused arguments as well as a failed send.
  if (data == nullptr || length <= 0 || sock == -1) {
    TLOG(DIAG_LEVEL_ERR, "Parameter error!");
    return 0;
  }
  ssize_t n = VOS_Send(sock, data, static_cast<size_t>(length), 0);
  if (n < 0) {
    TLOG(DIAG_LEVEL_ERR, "Transmit a data is failed! The value of errcode is %d", -1);
    return 0;
  }
  return static_cast<int>(n);
}

int CSWM_TcpBlockRecv(char* buffer, int size, int sock) {
  if (buffer == nullptr || size <= 0 || sock == -1) {
    TLOG(DIAG_LEVEL_ERR, "Parameter error!");
    return 0;
  }
  ssize_t n = VOS_Recv(sock, buffer, static_cast<size_t>(size), 0);
  // 0 covers a peer that closed, a failed receive and refused arguments alike; any of them ends
  // the exchange for a caller reading until no more data comes.
  if (n < 0) {
    TLOG(DIAG_LEVEL_ERR, "Receive a data is failed! The value of errcode is %d", -1);
    return 0;
  }
  return static_cast<int>(n);
}

void CSWM_CloseSocket(int sock) {
  if (sock == -1) {
    TLOG(DIAG_LEVEL_ERR, "Parameter error!");
    return;
  }
  VOS_CloseSocket(sock);
}

int CSWM_CreateUdpSocket(void) {
  int s = VOS_Socket(AF_INET, SOCK_DGRAM, 0);
  if (s < 0) {
    int err = errno;
    TLOG(DIAG_LEVEL_ERR, "Failed for create udp socket,error [%lu]:[%s]!",
         static_cast<unsigned long>(err), strerror(err));
    return -1;
  }
  VOS_SocketActivate();
  int on = 1;
  if (VOS_IoctlSocket(s, FIONBIO, &on) != 0) {
    int err = errno;
    TLOG(DIAG_LEVEL_ERR, "Failed for IoctlSocket udp! err:%d(%s)", err, strerror(err));
    VOS_CloseUdpSocket(s);
    return -1;
  }
  // Four times the TCP size (4 * 32767 = 131068), set on both directions.
  VOS_Setsockopt(s, SOL_SOCKET, SO_SNDBUF, &kUdpBuffer, sizeof kUdpBuffer);
  VOS_Setsockopt(s, SOL_SOCKET, SO_RCVBUF, &kUdpBuffer, sizeof kUdpBuffer);
  TLOG(DIAG_LEVEL_NOTICE, "Create udp was done! udp sock:%d", s);
  return s;
}

int CSWM_UDP_CreateUdpSocket(uint16_t* port) {
  if (port == nullptr) return -1;
  // p is wider than a port on purpose: after 65535 it becomes 65536 and ends the loop, where a
  // 16-bit counter would wrap to 0 and run on. Each port from 9941 up gets a fresh socket, and a
  // bind failure moves on to the next.
  for (uint32_t p = kSocks5FirstPort; p <= 0xFFFF; ++p) {
    int s = VOS_Socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0) return -1;
    VOS_SocketActivate();
    const sockaddr_in sin = Sin(0, static_cast<uint16_t>(p));
    if (VOS_Bind(s, reinterpret_cast<const sockaddr*>(&sin), sizeof sin) != 0) {
      VOS_CloseUdpSocket(s);
      continue;
    }
    int on = 1;
    if (VOS_IoctlSocket(s, FIONBIO, &on) != 0) {
      VOS_CloseUdpSocket(s);
      return -1;
    }
    *port = static_cast<uint16_t>(p);
    return s;
  }
  return -1;
}

int CSWM_UDPSendto(int sock, const char* data, int length, uint32_t address, uint16_t port) {
  const sockaddr_in sin = Sin(address, port);
  ssize_t n = VOS_Sendto(sock, data, static_cast<size_t>(length), 0,
                         reinterpret_cast<const sockaddr*>(&sin), sizeof sin);
  if (n < 0) {
    int err = errno;
    TLOG(DIAG_LEVEL_ERR, "Err: the errcode is %d!", -1);
    // The caller may need the reason for the failed send, so errno is restored after the log call.
    errno = err;
    return -1;
  }
  return static_cast<int>(n);
}

int CSWM_UDPRecvfromEX(int sock, char* buffer, int size, int flags, uint32_t* address,
                       uint16_t* port) {
  sockaddr_in from{};
  socklen_t len = sizeof from;
  ssize_t n = VOS_Recvfrom(sock, buffer, static_cast<size_t>(size), flags,
                           reinterpret_cast<sockaddr*>(&from), &len);
  // Returns before the outputs are written, so address and port are valid only with a result of 0
  // or more; 0 is an empty datagram, not a closed peer. Either output may be null.
  if (n < 0) return -1;
  if (address != nullptr) *address = ntohl(from.sin_addr.s_addr);
  if (port != nullptr) *port = ntohs(from.sin_port);
  return static_cast<int>(n);
}

int CSWM_CreateUdpConnect(uint32_t gatewayAddress, uint16_t gatewayPort, int* sock) {
  if (sock == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "Parameter error! at create udp connect!");
    return 1;
  }
  // Holds the proxy settings on the stack, so both ways out after the read wipe them, including a
  // failed read that may have filled part of them.
  CMTM_PROXY_INFO_S proxy;
  if (!orv::cswm::ReadProxyInfo(&proxy)) {
    TLOG(DIAG_LEVEL_ERR, "Failed to get proxy information!");
    orv::cswm::WipeProxyInfo(&proxy);
    return 1;
  }
  int rc = 1;
  switch (proxy.usProxyType) {
    case 1:
      TLOG(DIAG_LEVEL_ERR, "Forbid to create udp socket when connect with http proxy!");
      break;
    case 2: {
      auto open = orv::cswm::Proxy().pfnSocks5UdpOpen;
      if (open == nullptr) {
        TLOG(DIAG_LEVEL_ERR, "Connect with Proxy of Socks5 was Failed!");
      } else if (open(gatewayAddress, gatewayPort, &proxy, sock) == 0) {
        rc = 0;
      } else {
        TLOG(DIAG_LEVEL_ERR, "Connect with Proxy of Socks5 was Failed!");
      }
      break;
    }
    // Any type other than 1 and 2 gets a direct socket. It is not connected: the gateway address
    // is unused here and must be given with each send.
    default: {
      int s = CSWM_CreateUdpSocket();
      if (s >= 0) {
        *sock = s;
        rc = 0;
      }
      break;
    }
  }
  orv::cswm::WipeProxyInfo(&proxy);
  return rc;
}

int kvy_setsockopt_timeout(int sock, int optionName, const KVY_TIMEVAL_S* value) {
  // Only the two timeout options are let through, since the value is converted to a timeval that
  // other options would misread. Zero seconds and microseconds mean no timeout to the socket
  // layer.
  if (value == nullptr || (optionName != SO_RCVTIMEO && optionName != SO_SNDTIMEO)) return -1;
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(value->tv_sec);
  tv.tv_usec = static_cast<suseconds_t>(value->tv_usec);
  return VOS_Setsockopt(sock, SOL_SOCKET, optionName, &tv, sizeof tv);
}

// ---- Base64 (the tools' engine) -------------------------------------------------

int CSWM_To64Frombits(char* out, const char* in, int length) {
  // Base64 makes 4 characters of every 3 bytes begun, so out needs room for at least that: 100
  // bytes give 34 groups, or 136 characters. Length 0 is passed on, unlike in the decoder.
  if (out == nullptr || in == nullptr || length < 0) return 0;
  return static_cast<int>(Tools_String_Base64EncodeTo(reinterpret_cast<const unsigned char*>(in),
                                                      static_cast<size_t>(length), out));
}

int CSWM_Base64Encode(const char* in, int length, char* out) {
  return CSWM_To64Frombits(out, in, length);
}

int CSWM_Base64Decode(char* text, int length) {
  if (text == nullptr || length <= 0) return 0;
  return static_cast<int>(Tools_String_Base64DecodeSkipping(text, static_cast<size_t>(length)));
}
