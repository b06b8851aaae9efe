// SOCKS5 exchanges against a proxy on loopback that answers with the input's
// bytes: greeting, user/password and CONNECT or UDP ASSOCIATE replies read
// from a real TCP connection, then relayed UDP datagrams of arbitrary bytes.
// Reads stay inside what arrived (ASan); only a complete success moves the
// exchange to its done state, and a datagram handed up is exactly the
// payload after its 10-byte header.
//
// Input: byte 0 bit 0: UDP ASSOCIATE (else CONNECT); bit 1: no user name;
// bit 2: the relay named in the reply is replaced by the harness's own UDP
// socket, so that datagrams reach the reader; bit 3: the password is kept by
// a cipher the caller sets (one that fails with bit 4) instead of the
// built-in one.
// Byte 1: the number of TCP answers; then each answer as [2-byte length]
// [bytes]: the proxy sends one after each message of the client (or when the
// client has sent nothing for a moment, as a proxy that speaks first or in
// pieces would), then ends the connection. Then datagrams as [2-byte length]
// [bytes] until the input ends. The first answer is also offered to the
// reply handlers directly, without a socket.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "tunnel/proxy/proxy.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

constexpr uint32_t kLoopback = 0x7F000001;

// The proxy: accepts one connection per input, sends the input's bytes,
// ends its side and reads until the client goes.
class Proxy {
 public:
  Proxy() {
    std::signal(SIGPIPE, SIG_IGN);
    listen_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(kLoopback);
    Check(bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0);
    Check(listen(listen_, 4) == 0);
    socklen_t n = sizeof a;
    getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &n);
    port_ = ntohs(a.sin_port);
    std::thread([this] { Serve(); }).detach();
  }
  uint16_t port() const { return port_; }

  void Answer(std::vector<std::vector<uint8_t>> answers) {
    std::lock_guard<std::mutex> lock(mutex_);
    answers_ = std::move(answers);
    served_ = false;
  }
  // Waits (bounded) until the connection of this input is over: the next
  // input's connection gets the next input's answers. An exchange that
  // failed before it connected leaves nothing to wait for.
  void Finish() {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait_for(lock, std::chrono::seconds(2), [this] { return served_; });
  }

 private:
  void Serve() {
    for (;;) {
      int c = accept(listen_, nullptr, nullptr);
      if (c < 0) continue;
      std::vector<std::vector<uint8_t>> answers;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        answers = answers_;
      }
      char sink[512];
      bool open = true;
      for (const std::vector<uint8_t>& a : answers) {
        pollfd p{c, POLLIN, 0};
        if (poll(&p, 1, 20) == 1 && recv(c, sink, sizeof sink, 0) <= 0) {
          open = false;  // the client gave up
          break;
        }
        if (!a.empty() && send(c, a.data(), a.size(), MSG_NOSIGNAL) < 0) break;
      }
      shutdown(c, SHUT_WR);
      while (open && recv(c, sink, sizeof sink, 0) > 0) {
      }
      close(c);
      std::lock_guard<std::mutex> lock(mutex_);
      served_ = true;
      done_.notify_all();
    }
  }

  int listen_ = -1;
  uint16_t port_ = 0;
  std::mutex mutex_;
  std::condition_variable done_;
  std::vector<std::vector<uint8_t>> answers_;
  bool served_ = false;
};

struct Relay {
  int sock = -1;
  uint16_t port = 0;
  Relay() {
    sock = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(kLoopback);
    Check(bind(sock, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0);
    socklen_t n = sizeof a;
    getsockname(sock, reinterpret_cast<sockaddr*>(&a), &n);
    port = ntohs(a.sin_port);
  }
};

SOCKS5_INIT_S Init(const Proxy& proxy, bool noUser) {
  SOCKS5_INIT_S init{};
  init.ulGatewayAddr = 0x0A000001;
  init.usGatewayPort = 443;
  init.ulProxyAddr = kLoopback;
  init.usProxyPort = proxy.port();
  if (!noUser) std::strcpy(init.acUserName, "user");
  std::strcpy(init.acPassword, "password");
  return init;
}

// A caller's cipher for the kept password: reversible, or failing.
bool g_failSeal = false;
int Seal(const char* plain, uint32_t length, char** out) {
  if (g_failSeal) return 1;
  *out = static_cast<char*>(std::malloc(length + 2));
  if (*out == nullptr) return 1;
  (*out)[0] = '~';
  for (uint32_t i = 0; i < length; ++i) (*out)[i + 1] = static_cast<char>(plain[i] ^ 0x5A);
  (*out)[length + 1] = '\0';
  return 0;
}
int Open(const char* text, char** out, uint32_t* length) {
  if (text[0] != '~') return 1;
  const size_t n = std::strlen(text + 1);
  *out = static_cast<char*>(std::malloc(n + 1));
  if (*out == nullptr) return 1;
  for (size_t i = 0; i < n; ++i) (*out)[i] = static_cast<char>(text[i + 1] ^ 0x5A);
  *length = static_cast<uint32_t>(n);
  return 0;
}

// The reply handlers alone, on an exact-size copy: no socket, so a reply
// that asks for the next message fails at its send.
void Direct(const std::vector<uint8_t>& reply) {
  SOCKS5_CTX_S* ctx = Socks5_Context();
  const size_t size = reply.size();
  ctx->usState = 0;
  const int hello = Socks5_ProcessHello(reply.data(), size, size % 2 ? SOCKS5_CMD_UDP : SOCKS5_CMD_CONNECT);
  Check(hello == 1 || hello == 2);
  Check(ctx->usState == 0);
  ctx->usState = 2;
  const int r = Socks5_ProcessConnect(reply.data(), size);
  const bool success = size >= 10 && reply[0] == 5 && reply[1] == 0 && reply[2] == 0 && reply[3] == 1;
  Check((r == 0) == success);
  Check(ctx->usState == (success ? 3 : 2));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 4096) return 0;
  static Proxy proxy;
  static Relay relay;
  const uint8_t control = data[0];
  size_t at = 1;
  auto piece = [&]() {
    std::vector<uint8_t> out;
    if (at + 2 > size) {
      at = size;
      return out;
    }
    const size_t n = std::min<size_t>(static_cast<size_t>(data[at]) << 8 | data[at + 1], size - at - 2);
    out.assign(data + at + 2, data + at + 2 + n);
    at += 2 + n;
    return out;
  };
  const size_t count = at < size ? data[at++] : 0;
  std::vector<std::vector<uint8_t>> answers;
  for (size_t i = 0; i < count && at < size; ++i) answers.push_back(piece());
  const std::vector<uint8_t> first = answers.empty() ? std::vector<uint8_t>{} : answers.front();

  if ((control & 8) != 0) {
    Socks5_SetSecretCipher(Seal, Open);
    g_failSeal = (control & 16) != 0;
  } else {
    Socks5_SetSecretCipher(nullptr, nullptr);  // the built-in one
  }
  SOCKS5_INIT_S init = Init(proxy, (control & 2) != 0);
  if (Socks5_Init(&init) != 0) {
    // Only a cipher that cannot keep the password fails the set-up, and it
    // leaves no exchange behind.
    Check(g_failSeal && (control & 8) != 0 && Socks5_GetControlSocket() == -1);
    Check(Socks5_ProcessHello(reinterpret_cast<const uint8_t*>("\5\2"), 2, SOCKS5_CMD_CONNECT) != 0);
    return 0;
  }
  SOCKS5_CTX_S* ctx = Socks5_Context();
  Check(Socks5_SendHello(-1) != 0);  // no socket, no greeting
  uint8_t head[10];
  Check(SOCKS5_FillSendPacketHead(head) == 0 && head[3] == 1 && head[8] == 443 >> 8 && head[9] == (443 & 0xFF));
  Direct(std::vector<uint8_t>(first.begin(), first.begin() + std::min<size_t>(first.size(), 256)));

  init = Init(proxy, (control & 2) != 0);
  Check(Socks5_Init(&init) == 0);
  proxy.Answer(std::move(answers));
  if ((control & 1) == 0) {
    const int r = Socks5_Processinput(&init, SOCKS5_CMD_CONNECT);
    Check((r == 0) == (ctx->usState == 3));
    Check(Socks5_GetControlSocket() == ctx->iCtrlSock);
    Socks5_Close();
    proxy.Finish();
    return 0;
  }
  int udp = -1;
  const int r = Socks5_UDP_Open(&udp);
  Check((r == 0) == (udp >= 0));
  if (r == 0) {
    Check(ctx->usState == 3);
    if ((control & 4) != 0) {
      ctx->ulRelayAddr = kLoopback;
      ctx->usRelayPort = relay.port;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(kLoopback);
    to.sin_port = htons(ctx->usLocalUdpPort);
    while (at < size) {
      const std::vector<uint8_t> datagram = piece();
      if (sendto(relay.sock, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) !=
          static_cast<ssize_t>(datagram.size()))
        continue;
      std::vector<char> buffer(datagram.size() % 7 == 0 ? 4 : 1500);
      const int n = Socks5_udp_Recv(buffer.data(), static_cast<int>(buffer.size()));
      Check(n <= static_cast<int>(buffer.size()));
      if (n > 0) {
        Check(datagram.size() == static_cast<size_t>(n) + 10 &&
              std::memcmp(buffer.data(), datagram.data() + 10, static_cast<size_t>(n)) == 0);
      }
    }
    // Only to our own relay: a relay named by the input could be anywhere.
    if ((control & 4) != 0) Socks5_udp_Send("ping", 4);
  }
  Socks5_Close();
  if (udp >= 0) close(udp);
  ctx->iUdpSock = -1;
  proxy.Finish();
  return 0;
}
