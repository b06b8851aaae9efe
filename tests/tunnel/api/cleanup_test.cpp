// The library's clean-up in a process of its own: a login UDP detection
// still probing a silent gateway is ended and joined before the clean-up
// returns, so nothing of the library outlives it (a thread checker's exit
// report of an unjoined thread makes the child's status non-zero).
#include <gtest/gtest.h>

#include <chrono>

#include "support/log_capture.h"
#include "support/process.h"
#include "support/tunnel_env.h"
#include "tunnel/api/kvy_api.h"
#include "tunnel/cmtm/cmtm_session.h"

namespace {

using namespace std::chrono_literals;

TEST(KvyCleanup, CleanEnvEndsAndJoinsTheLoginUdpDetection) {
  orv::test::RunInChild([] {
    orv::test::TunnelLibrary lib;
    const std::string why = lib.Start(orv::test::GatewayOptions{});
    ASSERT_TRUE(why.empty()) << why;
    ASSERT_TRUE(lib.gateway()->SetUdpSilent(true));  // the detection runs its full 7 s
    orv::test::Statuses().Clear();
    KVY_REGISTER_INFO_S info = orv::test::LoopbackRegistration(lib.gateway()->port());
    info.usTunnelMode = 3;
    ASSERT_EQ(KVY_API_CreateTunnelEx(&info), 0);
    ASSERT_TRUE(orv::test::Statuses().Wait(CMTM_STATE_ONLINE, 20s).has_value());
    orv::test::LogCapture log;
    const auto start = std::chrono::steady_clock::now();
    lib.Stop();
    // The detection's last word came before the clean-up returned, long
    // before its own time-out.
    EXPECT_TRUE(log.Has("UDP detect of an ended tunnel"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 6s);
  });
}

}  // namespace
