// SOCKS5 replies of arbitrary bytes: the method choice after the greeting and
// the reply to CONNECT / UDP ASSOCIATE stay inside the reply (ASan checks the
// reads). Only a complete success reply (version 5, code 0, IPv4) moves the
// exchange to its done state. No socket is involved: the context has none,
// so a reply that asks for the next message fails at the send.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tunnel/proxy/proxy.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

SOCKS5_CTX_S* Context() {
  SOCKS5_INIT_S init{};
  init.ulGatewayAddr = 0x0A000001;
  init.usGatewayPort = 443;
  init.ulProxyAddr = 0x7F000001;
  init.usProxyPort = 1080;
  std::strcpy(init.acUserName, "user");
  std::strcpy(init.acPassword, "password");
  Check(Socks5_Init(&init) == 0);
  return Socks5_Context();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 256) return 0;  // one receive of the exchange takes at most 256 bytes
  static SOCKS5_CTX_S* ctx = Context();
  // An exact-size heap copy so any read past the end is caught.
  std::vector<uint8_t> reply(data, data + size);
  ctx->usState = 0;
  const int kind = size % 2 ? SOCKS5_CMD_UDP : SOCKS5_CMD_CONNECT;
  const int hello = Socks5_ProcessHello(reply.data(), size, kind);
  Check(hello == 1 || hello == 2);  // without a control socket nothing is sent
  Check(ctx->usState == 0);

  ctx->usState = 2;
  const int r = Socks5_ProcessConnect(reply.data(), size);
  const bool success = size >= 10 && reply[0] == 5 && reply[1] == 0 && reply[2] == 0 &&
                       reply[3] == 1;
  Check((r == 0) == success);
  Check(ctx->usState == (success ? 3 : 2));
  if (success) {
    const uint32_t relay = (static_cast<uint32_t>(reply[4]) << 24) | (reply[5] << 16) |
                           (reply[6] << 8) | reply[7];
    Check(ctx->ulRelayAddr == (relay == 0 ? ctx->ulProxyAddr : relay));
    Check(ctx->usRelayPort == ((reply[8] << 8) | reply[9]));
  }
  return 0;
}
