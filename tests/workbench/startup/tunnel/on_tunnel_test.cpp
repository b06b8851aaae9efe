// The core's GET of a full URL through the tunnel (the tunnel library
// against the test gateway with TUN forwarding, in a private network
// namespace) reaches a page served on the gateway's TUN side, and the
// gateway's counters show the bytes crossed the tunnel. Needs root; in CI a
// missing environment fails the test.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/scoped_runtime.h"
#include "sdk/context/config_records.h"
#include "sdk/context/sdk_ctx.h"
#include "sdk/gateway/http/http_client.h"
#include "support/sdk_tunnel_env.h"
#include "support/shell_recorder.h"
#include "tunnel/api/kvy_api.h"
#include "tunnel/cmtm/cmtm_session.h"
#include "tunnel/cswm/cswm.h"
#include "workbench/gateway/conn.h"
#include "workbench/messages/msgcenter.h"
#include "workbench/policy/policy.h"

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


// The web-app table of the live policy for one test: apps of (name, count
// page path or "", counter on, last count).
struct WebApps {
  struct App {
    std::string name, page;
    bool on;
    uint32_t count;
  };
  WebApps(orv::test::Gateway* gw, const std::vector<App>& apps) {
    std::lock_guard lock(g_stMavlenPolicyCfg.stAppMutex);
    array_.resize(apps.size());
    for (size_t i = 0; i < apps.size(); ++i) {
      MAVLEN_APP_INFO_S& a = array_[i];
      std::snprintf(a.aucName, sizeof a.aucName, "%s", apps[i].name.c_str());
      std::snprintf(a.aucMsgNumUrl, sizeof a.aucMsgNumUrl, "http://%s:%u%s", gw->tun_pages_host().c_str(),
                    gw->tun_http_port(), apps[i].page.c_str());
      a.ulMsgNumEnable = apps[i].on ? 1 : 0;
      a.ulMsgNum = apps[i].count;
    }
    g_stMavlenPolicyCfg.pstAppArray = array_.data();
    g_stMavlenPolicyCfg.ulAppNum = static_cast<uint32_t>(array_.size());
  }
  ~WebApps() {
    std::lock_guard lock(g_stMavlenPolicyCfg.stAppMutex);
    g_stMavlenPolicyCfg.pstAppArray = nullptr;
    g_stMavlenPolicyCfg.ulAppNum = 0;
  }
  std::vector<MAVLEN_APP_INFO_S> array_;
};

orv::test::GatewayPageReply Body(std::string body, int delayMs = 0) {
  orv::test::GatewayPageReply r;
  r.body = std::move(body);
  r.delay_ms = delayMs;
  return r;
}

TEST_F(CoreOnTunnel, UnreadCountsComeFromThePagesBehindTheGatewayInTableOrder) {
  orv::platform::testing::ScopedRuntime rt(false);
  orv::test::Gateway* gw = gateway();
  ASSERT_TRUE(gw->SetPage("GET", "/count/a.html", {Body("<x>1</x><number>5</number>")}, true));
  ASSERT_TRUE(gw->SetPage("GET", "/count/b.html", {Body("no count today")}, true));
  ASSERT_TRUE(gw->SetPage("GET", "/count/c.html", {Body("<number>12</number>")}, true));
  orv::test::ShellRecorder rec;
  {
    WebApps apps(gw, {{"A", "/count/a.html", true, 0},
                      {"B \"quoted\"", "/count/b.html", true, 3},
                      {"C", "/count/c.html", false, 9},
                      {"D", "/count/c.html", true, 0}});
    Mavlen_API_RequestMsgNum(nullptr);
    // A named poll asks only that app and still reports every app on.
    apps.array_[0].ulMsgNum = 0;
    gw->PageRequests(true);
    Mavlen_API_RequestMsgNum(strdup("A"));
    EXPECT_EQ(gw->PageRequests().size(), 1u);
  }
  ASSERT_TRUE(rec.PumpUntil(2));
  const std::string expected =
      "{\"msgCode\":\"updatenum\",\"items\":[{\"appName\":\"A\",\"update\":5},"
      "{\"appName\":\"B \\\"quoted\\\"\",\"update\":3},{\"appName\":\"D\",\"update\":12}]}";
  ASSERT_EQ(rec.Notices().size(), 2u);
  EXPECT_EQ(rec.Notices()[0].text, expected);
  EXPECT_TRUE(rec.Notices()[0].strictJson);
  EXPECT_EQ(rec.Notices()[1].text, expected);

  // Names long enough to pass 511 characters: the items that fit are sent.
  {
    WebApps apps(gw, {{std::string(200, 'x'), "/count/a.html", true, 0},
                      {std::string(200, 'y'), "/count/a.html", true, 0},
                      {std::string(200, 'z'), "/count/a.html", true, 0}});
    Mavlen_API_RequestMsgNum(nullptr);
  }
  ASSERT_TRUE(rec.PumpUntil(3));
  const std::string cut = rec.Notices()[2].text;
  EXPECT_LE(cut.size(), 511u);
  EXPECT_TRUE(rec.Notices()[2].strictJson) << cut;
  EXPECT_NE(cut.find(std::string(200, 'y')), std::string::npos);
  EXPECT_EQ(cut.find(std::string(200, 'z')), std::string::npos);

  // A second poll while one runs is refused at once.
  ASSERT_TRUE(gw->SetPage("GET", "/count/slow.html", {Body("<number>1</number>", 1500)}, true));
  {
    WebApps apps(gw, {{"S", "/count/slow.html", true, 0}});
    gw->PageRequests(true);
    std::thread first([] { Mavlen_API_RequestMsgNum(nullptr); });
    ASSERT_EQ(gw->WaitPageRequests(1, 20s, "GET", "/count/slow.html").size(), 1u);
    Mavlen_API_RequestMsgNum(nullptr);
    first.join();
    EXPECT_EQ(gw->PageRequests().size(), 1u);
  }
  ASSERT_TRUE(rec.PumpUntil(4));
  rec.Pump();
  EXPECT_EQ(rec.Notices().size(), 4u);
  EXPECT_EQ(rec.Notices()[3].text, "{\"msgCode\":\"updatenum\",\"items\":[{\"appName\":\"S\",\"update\":1}]}");
}

}  // namespace

namespace {

// The counter pages are asked without the web-app table's lock: a clean-up
// that empties the table (here the logout's wipe of the records in memory)
// returns while the gateway still holds a counter page, and the count that
// comes back afterwards is dropped with the table it was asked for.
TEST_F(CoreOnTunnel, ACleanUpDoesNotWaitForAHeldCounterPage) {
  orv::platform::testing::ScopedRuntime rt(false);
  orv::test::Gateway* gw = gateway();
  orv::test::GatewayPageReply held = Body("<number>7</number>");
  held.gate = "held-count";
  ASSERT_TRUE(gw->SetPage("GET", "/count/held.html", {held}));
  gw->PageRequests(true);
  {
    // Owned by the live policy: the clean-up frees it.
    std::lock_guard lock(g_stMavlenPolicyCfg.stAppMutex);
    auto* app = static_cast<MAVLEN_APP_INFO_S*>(std::calloc(1, sizeof(MAVLEN_APP_INFO_S)));
    std::snprintf(app->aucName, sizeof app->aucName, "H");
    std::snprintf(app->aucMsgNumUrl, sizeof app->aucMsgNumUrl, "http://%s:%u/count/held.html",
                  gw->tun_pages_host().c_str(), gw->tun_http_port());
    app->ulMsgNumEnable = 1;
    app->ulMsgNum = 2;
    g_stMavlenPolicyCfg.pstAppArray = app;
    g_stMavlenPolicyCfg.ulAppNum = 1;
  }
  orv::test::ShellRecorder rec;
  std::promise<void> polled;
  std::thread poll([&] {
    Mavlen_API_RequestMsgNum(nullptr);
    polled.set_value();
  });
  ASSERT_EQ(gw->WaitPageRequests(1, 20s, "GET", "/count/held.html").size(), 1u);

  std::promise<void> cleaned;
  std::thread cleanup([&] {
    Orvanta_API_MemZeroGlobalLoginInfo();
    cleaned.set_value();
  });
  const bool returned = cleaned.get_future().wait_for(10s) == std::future_status::ready;
  std::future<void> pollDone = polled.get_future();
  const bool pollStillWaiting = pollDone.wait_for(0s) == std::future_status::timeout;
  ASSERT_TRUE(gw->ReleasePage("held-count"));
  poll.join();
  cleanup.join();
  EXPECT_TRUE(returned) << "the clean-up waited for the counter page";
  EXPECT_TRUE(pollStillWaiting) << "the page was answered before the clean-up";
  {
    std::lock_guard lock(g_stMavlenPolicyCfg.stAppMutex);
    EXPECT_EQ(g_stMavlenPolicyCfg.pstAppArray, nullptr);
    EXPECT_EQ(g_stMavlenPolicyCfg.ulAppNum, 0u);
  }
  rec.Pump();
  for (const auto& notice : rec.Notices()) EXPECT_EQ(notice.text.find("\"update\":7"), std::string::npos) << notice.text;
}

}  // namespace
