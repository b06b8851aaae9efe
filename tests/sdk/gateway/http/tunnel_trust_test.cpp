// The tunnel's TLS contexts under the SDK: the connection manager builds the
// context for a gateway given by address, the SDK's verify callback decides.
// The certificate must come from a trusted CA and name that address.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/testing/scoped_runtime.h"
#include "sdk/context/ctx_state.h"
#include "sdk/gateway/http/http_client.h"
#include "support/gateway.h"
#include "tunnel/cswm/cswm.h"

namespace tunneltrust {

// A handshake of the tunnel's own context with a gateway presenting `cert`
// ("own", "foreign", "noip", "otherip"), reached as 127.0.0.1.
bool Handshake(const std::string& cert) {
  orv::test::GatewayOptions options;
  if (cert == "foreign") {
    options.foreign_ca = true;
  } else if (cert != "own") {
    options.server_cert = cert;
  }
  orv::test::Gateway gw(options);
  if (!gw.Start()) {
    ADD_FAILURE() << gw.error();
    return false;
  }
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(gw.port());
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
    ADD_FAILURE() << "no connection to the gateway";
    ::close(fd);
    return false;
  }
  auto* rec = static_cast<CSWM_SSL_CTX_S*>(std::calloc(1, sizeof(CSWM_SSL_CTX_S)));
  rec->iSock = fd;
  std::snprintf(rec->acHostName, sizeof rec->acHostName, "127.0.0.1");
  bool done = false;
  if (CSWM_CreatSSLCTXandSession(rec, CSWM_SSL_METHOD_ANY) != 0) {
    ADD_FAILURE() << "no context";
  } else {
    done = SSL_connect(rec->pstSsl) == 1;
    SSL_free(rec->pstSsl);
    SSL_CTX_free(rec->pstSslCtx);
  }
  std::free(rec);
  ::close(fd);
  return done;
}

class TunnelTrust : public ::testing::Test {
 protected:
  void SetUp() override {
    CSWM_API_SSL_Init();
    g_bCACheckFlag.store(1);
    CSWM_SetSSLAppVerifyCallback(Orvanta_iOS_ssl_app_verify_callback);
  }
  void TearDown() override {
    CSWM_SetSSLAppVerifyCallback(nullptr);
    Orvanta_API_SetAllowUnverifiedGateway(0);
  }
  orv::platform::testing::ScopedRuntime runtime_{false};
};

TEST_F(TunnelTrust, AnAddressGatewayMustBeNamedByItsAddressOnATrustedCertificate) {
  const struct {
    const char* cert;
    bool taken;
  } cases[] = {
      {"own", true},        // the test CA's, naming 127.0.0.1
      {"foreign", false},   // a CA nobody trusts
      {"noip", false},      // the test CA's, naming no address
      {"otherip", false},   // the test CA's, naming 127.0.0.9
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cert);
    EXPECT_EQ(Handshake(c.cert), c.taken);
  }
}

// With the opt-out the callback answers as it used to: the chain decides,
// the names are not read.
TEST_F(TunnelTrust, TheOptOutLeavesTheNamesUnchecked) {
  Orvanta_API_SetAllowUnverifiedGateway(1);
  EXPECT_TRUE(Handshake("noip"));
  EXPECT_TRUE(Handshake("otherip"));
  EXPECT_FALSE(Handshake("foreign"));
}

}  // namespace tunneltrust
