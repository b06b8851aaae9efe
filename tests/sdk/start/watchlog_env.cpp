// Helpers of the watch-log and tracker scenarios.
#include "watchlog_env.h"

#include <chrono>
#include <cstdlib>

#include "sdk/config/config.h"
#include "sdk/context/sdk_ctx.h"
#include "sdk/gateway/netstatus/netstatus.h"
#include "sdk/start/sdk_env.h"
#include "sdk/watchlog/watchlog.h"
#include "security/keyspace/keyspace.h"

namespace orv::sdk::test {

void StartSdk(ChildEnv& env, orv::test::Gateway& gw) {
  setenv("TZ", "UTC", 1);
  tzset();
  ASSERT_EQ(Orvanta_API_InitEnv("alice", env.work.c_str()), 0);
  ASSERT_TRUE(Orvanta_API_GetCtx()->pstRuntimeConfig);
  orv::test::UseGatewaySession(gw.port());
  // The upload thread decides at its start whether to upload at once; a
  // scenario that switches the watch log on must find that decision made.
  ASSERT_TRUE(env.runtime->runtime().clock().waitWorkersIdle(std::chrono::seconds(10)));
}

}  // namespace orv::sdk::test
