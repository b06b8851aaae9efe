// A client request with the tunnel flag travels through a real tunnel (the
// tunnel library against the test gateway with TUN forwarding, in a private
// network namespace) and reaches the pages served on the gateway's TUN side.
// Needs root; in CI a missing environment fails the test.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "sdk/context/sdk_ctx.h"
#include "sdk/gateway/http/http_client.h"
#include "support/sdk_tunnel_env.h"
#include "tunnel/api/kvy_api.h"
#include "tunnel/cmtm/cmtm_session.h"
#include "tunnel/cswm/cswm.h"

namespace {

using namespace std::chrono_literals;

auto* const g_env = static_cast<orv::test::SdkTunnelEnv*>(
    ::testing::AddGlobalTestEnvironment(new orv::test::SdkTunnelEnv("orvhttp0", "dev-http", "app.http")));

class HttpClientThroughTunnel : public orv::test::PrivateTunnelTest {
 protected:
  HttpClientThroughTunnel() : PrivateTunnelTest(g_env) {}
};

TEST_F(HttpClientThroughTunnel, TunnelFlagReachesThePagesOnTheTunSide) {
  orv::test::Gateway* gw = gateway();
  ASSERT_FALSE(gw->tun_pages_host().empty());
  orv::test::GatewayPageReply reply;
  reply.body = "through";
  ASSERT_TRUE(gw->SetPage("GET", "/inside", {reply}, true));
  ASSERT_TRUE(gw->Counters(true).has_value());

  ORVANTA_HTTP_REQLINE_S line{};
  line.ulMethod = ORVANTA_HTTP_METHOD_GET;
  line.pcHost = gw->tun_pages_host().c_str();
  line.lSecure = 0;
  line.ulPort = gw->tun_http_port();
  line.pcPath = "/inside";
  line.ulSessionParam = 1;
  ORVANTA_HTTP_REQUEST_S req{};
  req.pstReqLine = &line;
  ORVANTA_HTTP_OPTION_S opt{};
  opt.ulTunnel = 1;
  opt.ulNoProgress = 1;
  opt.ulTimeout = 30;
  ORVANTA_HTTP_RESPONSE_S resp{};
  ASSERT_EQ(Orvanta_HttpClient_API_Connect(&opt, &req, &resp), 0);
  EXPECT_EQ(std::string(resp.pcBody, resp.ullReceivedLen), "through");
  Orvanta_HttpClient_API_FreeResponse(&resp);

  auto got = gw->WaitPageRequests(1, 10s, "GET", "/inside");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].listener, "tun_http");
  EXPECT_EQ(std::string(got[0].target.begin(), got[0].target.end()), "/inside?UserID=7&SessionID=s&");
  auto counters = gw->Counters();
  ASSERT_TRUE(counters.has_value());
  EXPECT_GT(counters->to_tun_packets, 0u);
  EXPECT_GT(counters->from_tun_packets, 0u);
}

}  // namespace
