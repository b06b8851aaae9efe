// The core's GET of a full URL through the tunnel (the tunnel library
// against the test gateway with TUN forwarding, in a private network
// namespace) reaches a page served on the gateway's TUN side, and the
// gateway's counters show the bytes crossed the tunnel. Needs root; in CI a
// missing environment fails the test.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "sdk/common/sdk_ctx.h"
#include "sdk/config/config_records.h"
#include "sdk/http/http_client.h"
#include "support/sdk_tunnel_env.h"
#include "tunnel/api/kvy_api.h"
#include "tunnel/cmtm/cmtm_session.h"
#include "tunnel/cswm/cswm.h"
#include "workbench/mavlen/mavlen_conn.h"

namespace {

using namespace std::chrono_literals;

auto* const g_env = static_cast<orv::test::SdkTunnelEnv*>(
    ::testing::AddGlobalTestEnvironment(new orv::test::SdkTunnelEnv("orvcore0", "dev-core", "app.core")));

class CoreOnTunnel : public orv::test::PrivateTunnelTest {
 protected:
  CoreOnTunnel() : PrivateTunnelTest(g_env) {}
};

TEST_F(CoreOnTunnel, FullUrlReachesThePageBehindTheGateway) {
  orv::test::Gateway* gw = gateway();
  ASSERT_FALSE(gw->tun_pages_host().empty());
  orv::test::GatewayPageReply reply;
  reply.body = std::string(3000, 'i');
  ASSERT_TRUE(gw->SetPage("GET", "/inside.html", {reply}));
  ASSERT_TRUE(gw->Counters(true).has_value());

  const std::string url =
      "http://" + gw->tun_pages_host() + ":" + std::to_string(gw->tun_http_port()) + "/inside.html?UserID=kept&q=1";
  MAVLEN_CONN_BUF_S* buf = Mavlen_Conn_CreateBuf();
  ASSERT_EQ(Mavlen_Conn_HttpGet_OnL4Vpn(url.c_str(), buf, 30), 0);
  EXPECT_EQ(std::string(buf->pcBody, buf->ulBodyLen), reply.body);
  EXPECT_EQ(buf->ulStatus, 200u);
  Mavlen_Conn_ReleaseBuf(buf);

  // The full URL goes out unchanged: no cut, no session parameters.
  auto got = gw->WaitPageRequests(1, 10s, "GET", "/inside.html");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].listener, "tun_http");
  EXPECT_EQ(std::string(got[0].target.begin(), got[0].target.end()), "/inside.html?UserID=kept&q=1");
  auto counters = gw->Counters();
  ASSERT_TRUE(counters.has_value());
  EXPECT_GT(counters->to_tun_bytes, 0u);
  EXPECT_GT(counters->from_tun_bytes, reply.body.size());

  // A page missing behind the gateway: the client's result.
  const std::string missing =
      "http://" + gw->tun_pages_host() + ":" + std::to_string(gw->tun_http_port()) + "/missing.html";
  MAVLEN_CONN_BUF_S* none = Mavlen_Conn_CreateBuf();
  EXPECT_EQ(Mavlen_Conn_HttpGet_OnL4Vpn(missing.c_str(), none, 30), 404);
  Mavlen_Conn_ReleaseBuf(none);
}

}  // namespace
