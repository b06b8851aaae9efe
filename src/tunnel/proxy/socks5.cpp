// SOCKS5 (RFC 1928, RFC 1929): the control exchange for CONNECT and UDP
// ASSOCIATE. One context per process, used from one task at a time.
//
// States (Socks5State), driven by Socks5_Processinput:
//   kNone -> kGreetingSent -> [kAuthSent] -> kRequestSent -> kDone
// kAuthSent only when the proxy chose user name and password.
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "base/bytes/byte_order.h"
#include "base/diagnose/log.h"
#include "base/tools/string_tools.h"
#include "base/vos/socket/vos_socket.h"
#include "tunnel/proxy/proxy_priv.h"

namespace {

using namespace orv::proxy;

// Declared ahead of its body because CtxDeleter below has to call it.
void ReleaseEncPassword(SOCKS5_CTX_S* c);

// The context owns its sealed password: it goes with the context, also when
// the process ends without a Socks5_Close.
struct CtxDeleter {
  void operator()(SOCKS5_CTX_S* c) const {
    ReleaseEncPassword(c);
    std::default_delete<SOCKS5_CTX_S>()(c);
  }
};
// Null until the first Socks5_Init. Socks5_Close empties the object but does not free it, so a
// pointer from Socks5_Context stays valid across associations.
std::unique_ptr<SOCKS5_CTX_S, CtxDeleter> g_ctx;

// Built-in protection: AES-256-CBC under a key made once per process.
uint8_t g_key[32];
uint8_t g_iv[16];
// Set once key and IV are both filled and not cleared again, so text sealed earlier in the process
// can still be opened.
bool g_keyReady = false;

// Makes the key on first use. If the random source fails, the flag stays false and the next call
// draws both values again.
bool EnsureKey() {
  if (!g_keyReady) {
    if (RAND_bytes(g_key, sizeof g_key) != 1 || RAND_bytes(g_iv, sizeof g_iv) != 1) return false;
    g_keyReady = true;
  }
  return true;
}

// Encrypts, then encodes as Base64 so that the result is a NUL-terminated text, which
// ReleaseEncPassword measures with strlen. CBC padding adds 1 to 16 bytes: an empty password
// becomes one 16-byte block, and 16 bytes become 32.
int BuiltinSeal(const char* plain, uint32_t length, char** outText) {
  if (!EnsureKey()) return 1;
  // Padding adds at most 16 bytes, so this leaves room to spare.
  std::vector<uint8_t> out(length + 32);
  int n1 = 0, n2 = 0;
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  bool ok = c && EVP_EncryptInit_ex(c, EVP_aes_256_cbc(), nullptr, g_key, g_iv) == 1 &&
            EVP_EncryptUpdate(c, out.data(), &n1, reinterpret_cast<const uint8_t*>(plain),
                              static_cast<int>(length)) == 1 &&
            EVP_EncryptFinal_ex(c, out.data() + n1, &n2) == 1;
  // Accepts null, so the failed allocation needs no path of its own.
  EVP_CIPHER_CTX_free(c);
  if (!ok) return 1;
  *outText = Tools_String_Code_Base64(out.data(), static_cast<unsigned>(n1 + n2));
  return *outText ? 0 : 1;
}

// Reverse of BuiltinSeal. On success the caller owns the buffer and releases it with free; on
// failure the output arguments are left untouched.
int BuiltinOpen(const char* text, char** outBuffer, uint32_t* outLength) {
  // Without a key nothing can have been sealed in this process, so making one here would be
  // pointless.
  if (!g_keyReady) return 1;
  size_t count = 0;
  unsigned char* raw = Tools_String_Base64DecodeStrict(text, std::strlen(text), &count, false);
  if (raw == nullptr) return 1;
  // Decryption may need up to one 16-byte block beyond the input; the last byte is for the
  // terminating NUL.
  char* out = static_cast<char*>(std::malloc(count + 17));
  int n1 = 0, n2 = 0;
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  bool ok = out && c && EVP_DecryptInit_ex(c, EVP_aes_256_cbc(), nullptr, g_key, g_iv) == 1 &&
            EVP_DecryptUpdate(c, reinterpret_cast<uint8_t*>(out), &n1, raw,
                              static_cast<int>(count)) == 1 &&
            EVP_DecryptFinal_ex(c, reinterpret_cast<uint8_t*>(out) + n1, &n2) == 1;
  EVP_CIPHER_CTX_free(c);
  std::free(raw);
  if (!ok) {
    std::free(out);
    return 1;
  }
  // The NUL is not counted in the length: a 5-byte password gives length 5 and a zero at index 5.
  out[n1 + n2] = '\0';
  *outBuffer = out;
  *outLength = static_cast<uint32_t>(n1 + n2);
  return 0;
}

// The two pointers form a pair: text sealed by one must be opened by its partner.
Socks5SealFn g_seal = BuiltinSeal;
Socks5OpenFn g_open = BuiltinOpen;

// Wipes the text before freeing it. The pointer is then cleared, so a second call, or one on a
// context without a password, does nothing.
void ReleaseEncPassword(SOCKS5_CTX_S* c) {
  if (c->pcEncPassword != nullptr) {
    Wipe(c->pcEncPassword, std::strlen(c->pcEncPassword));
    std::free(c->pcEncPassword);
    c->pcEncPassword = nullptr;
  }
}

Socks5State StateOf(const SOCKS5_CTX_S& c) { return static_cast<Socks5State>(c.usState); }
void SetState(SOCKS5_CTX_S* c, Socks5State state) { c->usState = static_cast<uint16_t>(state); }

bool SendCtrl(const void* data, size_t length) {
  return g_ctx && g_ctx->iCtrlSock >= 0 && SendAll(g_ctx->iCtrlSock, data, length);
}

}  // namespace

// One missing function restores both built-in ones, so a pair is never mixed. Text already held by
// the context is not sealed again, so switch before Socks5_Init, not between it and the exchange.
void Socks5_SetSecretCipher(Socks5SealFn seal, Socks5OpenFn open) {
  g_seal = seal && open ? seal : BuiltinSeal;
  g_open = seal && open ? open : BuiltinOpen;
}

SOCKS5_CTX_S* Socks5_Context(void) { return g_ctx.get(); }

int Socks5_GetControlSocket(void) { return g_ctx ? g_ctx->iCtrlSock : -1; }

// Loads the context for a new exchange without connecting. Call it before Socks5_Processinput or
// Socks5_UDP_Open, which take addresses and credentials from the context.
int Socks5_Init(SOCKS5_INIT_S* init) {
  if (init == nullptr) return 1;
  if (!g_ctx) {
    g_ctx.reset(std::make_unique<SOCKS5_CTX_S>().release());
    std::memset(g_ctx.get(), 0, sizeof(SOCKS5_CTX_S));
    // 0 is a valid descriptor, so "no socket" has to be -1 after the memset.
    g_ctx->iCtrlSock = -1;
    g_ctx->iUdpSock = -1;
  }
  SOCKS5_CTX_S* c = g_ctx.get();
  c->ulGatewayAddr = init->ulGatewayAddr;
  c->usGatewayPort = init->usGatewayPort;
  c->ulProxyAddr = init->ulProxyAddr;
  c->usProxyPort = init->usProxyPort;
  std::memcpy(c->acUserName, init->acUserName, sizeof c->acUserName);
  std::memcpy(c->acPassword, init->acPassword, sizeof c->acPassword);
  char* enc = nullptr;
  size_t pwLength = strnlen(c->acPassword, sizeof c->acPassword);
  int bad = g_seal(c->acPassword, static_cast<uint32_t>(pwLength), &enc);
  // Done before the result is looked at, so the plain copy in the context goes on both paths. The
  // copy in init remains the caller's.
  Wipe(c->acPassword, sizeof c->acPassword);
  if (bad != 0 || enc == nullptr) {
    // The text and the sockets must be released before the wipe below, which erases the pointer
    // and descriptors needed to release them.
    ReleaseEncPassword(c);
    CloseSock(&c->iCtrlSock);
    if (c->iUdpSock >= 0 && c->ulUdpOwned) VOS_CloseUdpSocket(c->iUdpSock);
    Wipe(c, sizeof *c);
    c->iCtrlSock = -1;
    c->iUdpSock = -1;
    SetState(c, Socks5State::kNone);
    return 1;
  }
  ReleaseEncPassword(c);
  c->pcEncPassword = enc;
  c->ulTcpUse = 0;
  SetState(c, Socks5State::kNone);
  // Sockets of an earlier association that are still ours are closed here,
  // not leaked; a UDP socket already handed out is the caller's to close.
  CloseSock(&c->iCtrlSock);
  if (c->iUdpSock >= 0 && c->ulUdpOwned) VOS_CloseUdpSocket(c->iUdpSock);
  c->iUdpSock = -1;
  c->ulUdpOwned = 0;
  return 0;
}

// Offers two methods: 0 (no authentication) and 2 (user name and password). The state moves only
// after the whole offer was sent.
int Socks5_SendHello(int sock) {
  static constexpr uint8_t kHello[4] = {5, 2, 0, 2};
  if (!g_ctx || sock < 0 || !SendAll(sock, kHello, sizeof kHello)) return 1;
  SetState(g_ctx.get(), Socks5State::kGreetingSent);
  return 0;
}

// Builds the RFC 1929 message: version 1, name length, name, password length, password. User "bob"
// with password "pw" gives 01 03 62 6F 62 02 70 77. Returns 2 when the credentials cannot be used,
// 1 when opening the password or sending fails.
int Socks5_SendAuth(void) {
  if (!g_ctx || g_ctx->iCtrlSock < 0) return 1;
  size_t userLength = strnlen(g_ctx->acUserName, sizeof g_ctx->acUserName);
  if (userLength == 0 || userLength > 255) return 2;  // length must fit its one byte
  char* plain = nullptr;
  uint32_t pwLength = 0;
  if (g_ctx->pcEncPassword == nullptr || g_open(g_ctx->pcEncPassword, &plain, &pwLength) != 0)
    return 1;
  // Stays 2 for a password over 255 bytes, which skips the send but still reaches the clean-up
  // below.
  int ret = 2;
  if (pwLength <= 255) {
    std::vector<uint8_t> msg;
    msg.push_back(1);
    msg.push_back(static_cast<uint8_t>(userLength));
    msg.insert(msg.end(), g_ctx->acUserName, g_ctx->acUserName + userLength);
    msg.push_back(static_cast<uint8_t>(pwLength));
    msg.insert(msg.end(), plain, plain + pwLength);
    ret = SendCtrl(msg.data(), msg.size()) ? 0 : 1;
    Wipe(msg.data(), msg.size());
    if (ret == 0) SetState(g_ctx.get(), Socks5State::kAuthSent);
  }
  Wipe(plain, pwLength);
  // Released with free, so a cipher set through Socks5_SetSecretCipher must return a malloc-style
  // buffer.
  std::free(plain);
  return ret;
}

int Socks5_SendConnect(int kind) {
  if (!g_ctx) return 1;
  uint8_t req[10] = {5, 0, 0, 1};
  uint32_t address;
  uint16_t port;
  if (kind == SOCKS5_CMD_CONNECT) {
    req[1] = 1;
    address = g_ctx->ulGatewayAddr;
    port = g_ctx->usGatewayPort;
  } else if (kind == SOCKS5_CMD_UDP) {
    req[1] = 3;
    // RFC 1928 lets a client send zeros for an address it does not know. The port is the bound
    // one, so the UDP socket must be bound before this request.
    address = 0;
    port = g_ctx->usLocalUdpPort;
  } else {
    return 1;
  }
  orv::bytes::StoreBe32(req + 4, address);
  orv::bytes::StoreBe16(req + 8, port);
  if (!SendCtrl(req, sizeof req)) return 1;
  SetState(g_ctx.get(), Socks5State::kRequestSent);
  return 0;
}

// Sends the next message according to the method chosen, so the state has already moved on when
// this returns 0. A choice not offered, such as 0xFF for "none acceptable", is a failure.
int Socks5_ProcessHello(const uint8_t* reply, size_t length, int kind) {
  if (reply == nullptr || length < 2 || reply[0] != 5) return 1;
  if (reply[1] == 2) return Socks5_SendAuth();
  if (reply[1] == 0) return Socks5_SendConnect(kind);
  return 1;
}

// Reads the IPv4 form of the reply: address at offset 4, port at offset 8. Both are stored before
// the verdict is checked, so rely on them only in state kDone.
int Socks5_ProcessConnect(const uint8_t* reply, size_t length) {
  if (!g_ctx || reply == nullptr || length < 10) return 1;
  uint32_t relay = orv::bytes::LoadBe32(reply + 4);
  // 0.0.0.0 stands for the proxy's own address.
  g_ctx->ulRelayAddr = relay == 0 ? g_ctx->ulProxyAddr : relay;
  g_ctx->usRelayPort = orv::bytes::LoadBe16(reply + 8);
  if (reply[0] != 5 || reply[1] != 0 || reply[2] != 0 || reply[3] != 1) return 1;
  SetState(g_ctx.get(), Socks5State::kDone);
  return 0;
}

// Runs the whole exchange with the values in the context; init is only checked for null. Returns
// 0, 1 for a failure or 2 for credentials. After a failure the control socket stays in the context
// for Socks5_Close or the next Socks5_Init.
int Socks5_Processinput(SOCKS5_INIT_S* init, int kind) {
  if (init == nullptr || !g_ctx) return 1;
  int s = ConnectBlocking(g_ctx->ulProxyAddr, g_ctx->usProxyPort);
  if (s < 0) return 1;
  // Stored before the first message because Socks5_SendAuth and Socks5_SendConnect send through
  // the context's socket.
  g_ctx->iCtrlSock = s;
  if (Socks5_SendHello(s) != 0) return 1;
  uint8_t reply[256];
  // Each reply moves the state forward, so four rounds are always enough.
  for (int round = 0; round < 4 && StateOf(*g_ctx) != Socks5State::kDone; ++round) {
    // TCP may deliver a reply in pieces: read until the step's shortest
    // whole reply is here (2 bytes, 10 for the request's).
    const size_t need = StateOf(*g_ctx) == Socks5State::kRequestSent ? 10 : 2;
    size_t have = 0;
    while (have < need) {
      const long got = RecvWaiting(s, reply + have, sizeof reply - have);
      // Covers a closed connection as well as an error or time-out.
      if (got <= 0) return 1;
      have += static_cast<size_t>(got);
    }
    const long n = static_cast<long>(have);
    int r;
    switch (StateOf(*g_ctx)) {
      case Socks5State::kGreetingSent:
        r = Socks5_ProcessHello(reply, static_cast<size_t>(n), kind);
        break;
      case Socks5State::kAuthSent:
        if (n < 2 || reply[0] != 1) return 1;
        // A non-zero status is the proxy rejecting the credentials, reported as 2 to set it apart
        // from a broken exchange.
        if (reply[1] != 0) return 2;
        r = Socks5_SendConnect(kind);
        break;
      case Socks5State::kRequestSent:
        r = Socks5_ProcessConnect(reply, static_cast<size_t>(n));
        break;
      default:
        return 1;
    }
    if (r != 0) return r;
  }
  return StateOf(*g_ctx) == Socks5State::kDone ? 0 : 1;
}

// Closing the control connection also ends the UDP association at the proxy (RFC 1928). The sealed
// password goes too, so another exchange with authentication needs Socks5_Init first.
void Socks5_Close(void) {
  if (!g_ctx) return;
  CloseSock(&g_ctx->iCtrlSock);
  if (g_ctx->iUdpSock >= 0 && g_ctx->ulUdpOwned) VOS_CloseUdpSocket(g_ctx->iUdpSock);
  g_ctx->iUdpSock = -1;
  g_ctx->ulUdpOwned = 0;
  ReleaseEncPassword(g_ctx.get());
}

// Binds a local UDP socket, then has the proxy associate it over a new control connection. Needs a
// preceding Socks5_Init; *sock is written only on success.
int Socks5_UDP_Open(int* sock) {
  if (sock == nullptr || !g_ctx) return 1;
  if (g_ctx->iCtrlSock >= 0 || g_ctx->iUdpSock >= 0) {
    // Keep the password: the exchange below still needs it.
    char* keep = g_ctx->pcEncPassword;
    // Taken out of the context first, since Socks5_Close would wipe and free it.
    g_ctx->pcEncPassword = nullptr;
    Socks5_Close();
    g_ctx->pcEncPassword = keep;
  }
  int u = VOS_Socket(AF_INET, SOCK_DGRAM, 0);
  if (u < 0) return 1;
  uint16_t port = 0;
  // Takes the first free port: with 9941 and 9942 in use it binds 9943. The counter is 32 bits
  // wide because a 16-bit one would wrap at 65535 and never end the loop.
  for (uint32_t p = SOCKS5_FIRST_UDP_PORT; p <= 65535; ++p) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_ANY);
    sa.sin_port = htons(static_cast<uint16_t>(p));
    if (VOS_Bind(u, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) {
      port = static_cast<uint16_t>(p);
      break;
    }
  }
  if (port == 0) {
    VOS_CloseUdpSocket(u);
    return 1;
  }
  // Recorded as owned before the exchange, so that Socks5_Close also closes this socket if the
  // exchange fails.
  g_ctx->iUdpSock = u;
  g_ctx->ulUdpOwned = 1;
  g_ctx->usLocalUdpPort = port;
  TLOG(3, "Socks5 UDP Open:sock[%d] port[%d]!", u, port);
  // Only satisfies the null check in Socks5_Processinput.
  SOCKS5_INIT_S dummy{};
  g_ulSock5SocketOpenType = 1;
  int r = Socks5_Processinput(&dummy, SOCKS5_CMD_UDP);
  // Cleared before the result is examined, so the flag does not stay set after a failure.
  g_ulSock5SocketOpenType = 0;
  if (r != 0) {
    Socks5_Close();
    return r;
  }
  g_ctx->ulUdpOwned = 0;  // the caller closes it with its connection
  *sock = u;
  return 0;
}

// Writes the 10-byte UDP header: two reserved bytes, fragment 0, address type 1, then the gateway
// as final destination. The caller must provide room for all 10 bytes.
int SOCKS5_FillSendPacketHead(uint8_t* packet) {
  if (packet == nullptr || !g_ctx) return 1;
  packet[0] = 0;
  packet[1] = 0;
  packet[2] = 0;
  packet[3] = 1;
  orv::bytes::StoreBe32(packet + 4, g_ctx->ulGatewayAddr);
  orv::bytes::StoreBe16(packet + 8, g_ctx->usGatewayPort);
  return 0;
}

// Sends data to the relay, with the gateway named in the header: 100 bytes of data make a 110-byte
// datagram. The result of VOS_Sendto is passed on unchanged.
int Socks5_udp_Send(const char* data, int length) {
  if (!g_ctx || g_ctx->iUdpSock < 0 || data == nullptr || length < 0) return -1;
  std::vector<uint8_t> packet(static_cast<size_t>(length) + 11);
  SOCKS5_FillSendPacketHead(packet.data());
  std::memcpy(packet.data() + 10, data, static_cast<size_t>(length));
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(g_ctx->ulRelayAddr);
  to.sin_port = htons(g_ctx->usRelayPort);
  return static_cast<int>(VOS_Sendto(g_ctx->iUdpSock, packet.data(),
                                     static_cast<size_t>(length) + 10, 0,
                                     reinterpret_cast<sockaddr*>(&to), sizeof to));
}

// Returns the payload length without the header, or a negative receive error. 0 also stands for a
// dropped datagram, such as one whose source is not the relay address and port, so it does not
// mean the channel has ended.
int Socks5_udp_Recv(char* buffer, int size) {
  if (buffer == nullptr || !g_ctx || g_ctx->iUdpSock < 0 || size < 0) return 0;
  std::vector<uint8_t> scratch(16384);
  sockaddr_in from{};
  socklen_t fromLength = sizeof from;
  ssize_t n = VOS_Recvfrom(g_ctx->iUdpSock, scratch.data(), scratch.size(), 0,
                           reinterpret_cast<sockaddr*>(&from), &fromLength);
  if (n == 0) {
    TLOG(4, "The udp socket is closed gracefully.");
    return 0;
  }
  if (n < 0) {
    TLOG(4, "A erro occur when recv udp data.");
    return static_cast<int>(n);
  }
  // A fragment (FRAG not 0) is dropped: we do not reassemble (RFC 1928), and
  // a piece handed on as a whole frame would be a corrupt one.
  if (n < 10 || scratch[2] != 0 || scratch[3] != 1 ||
      ntohl(from.sin_addr.s_addr) != g_ctx->ulRelayAddr ||
      ntohs(from.sin_port) != g_ctx->usRelayPort)
    return 0;
  // Cannot underflow, as shorter datagrams were dropped above. 110 bytes received leave 100; a
  // bare header leaves 0.
  size_t payload = static_cast<size_t>(n) - 10;
  if (payload > static_cast<size_t>(size)) {
    TLOG(2, "Socks5 UDP datagram of %zu bytes dropped: buffer of %d.", payload, size);
    return 0;  // a cut frame would be worse than a lost one
  }
  std::memcpy(buffer, scratch.data() + 10, payload);
  return static_cast<int>(payload);
}
