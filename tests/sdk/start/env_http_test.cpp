// The SDK start makes the HTTP client's handle pool and its clean-up ends
// it: requests after the start share a pooled connection, which the
// clean-up closes. Each start in a process of its own.
#include <chrono>
#include <cstring>
#include <string>

#include "env_fixture.h"
#include "sdk/context/sdk_ctx.h"
#include "sdk/gateway/http/http_client.h"
#include "sdk/start/sdk_env.h"
#include "support/gateway.h"

namespace orv::sdk::test {
namespace {

using namespace std::chrono_literals;

int Get(const char* path) {
  ORVANTA_HTTP_REQLINE_S line{};
  line.ulMethod = ORVANTA_HTTP_METHOD_GET;
  line.pcPath = path;
  ORVANTA_HTTP_REQUEST_S req{};
  req.pstReqLine = &line;
  ORVANTA_HTTP_OPTION_S opt{};
  opt.ulNoProgress = 1;
  opt.ulTimeout = 20;
  ORVANTA_HTTP_RESPONSE_S resp{};
  const int rc = Orvanta_HttpClient_API_Connect(&opt, &req, &resp);
  Orvanta_HttpClient_API_FreeResponse(&resp);
  return rc;
}

TEST(SdkEnvHttp, StartMakesThePoolAndCleanUpClosesIt) {
  RunInChild([](ChildEnv& env) {
    orv::test::Gateway gw;
    ASSERT_TRUE(gw.Start()) << gw.error();
    orv::test::GatewayPageReply ok;
    ok.body = "ok";
    ASSERT_TRUE(gw.SetPage("GET", "/p", {ok}, true));

    ASSERT_EQ(Orvanta_API_InitEnv("alice", env.work.c_str()), 0);
    ORVANTA_SDK_CTX_S* ctx = Orvanta_API_GetCtx();
    ASSERT_NE(ctx, nullptr);
    {
      std::lock_guard guard(ctx->lock);
      ASSERT_TRUE(ctx->pstRuntimeConfig);
      ctx->pstRuntimeConfig->userId = "7";
      ctx->pstRuntimeConfig->sessionId = "s";
      ctx->pstRuntimeConfig->ulNetAccessType = 2;
      ctx->pstRuntimeConfig->outerDomain = "127.0.0.1";
      ctx->pstRuntimeConfig->ulOuterPort = gw.port();
    }
    EXPECT_EQ(Get("/p"), 0);
    EXPECT_EQ(Get("/p"), 0);
    auto got = gw.WaitPageRequests(2, 10s);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].connection, got[1].connection);  // one pooled handle
    EXPECT_EQ(Orvanta_API_CleanEnv(), 0);
    EXPECT_TRUE(gw.WaitPageClosed(got[0].connection, 10s));
  });
}

}  // namespace
}  // namespace orv::sdk::test
