// The login's gateway name lookups on the resolver's name table and the
// virtual clock, the choice among two answers, and the error replies.
#include <gtest/gtest.h>
#include <netdb.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>

#include "platform/resolver.h"
#include "platform/runtime.h"
#include "platform/testing/scoped_runtime.h"
#include "platform/threads.h"
#include "sdk/context/config_records.h"
#include "sdk/context/sdk_ctx.h"
#include "support/wait.h"
#include "workbench/context/config.h"
#include "workbench/login/login.h"
#include "workbench/policy/policy.h"

namespace {

using namespace std::chrono_literals;
using orv::platform::Resolver;

// Checks how the login turns the configured gateway names into addresses, and the JSON it replies
// on failure. Names are answered from the resolver's table, each entry giving the addresses, a
// delay on the virtual clock and an error code, so slow and failing lookups can be staged exactly.
// The lookup writes its answers into g_stMavlenGatewayCfg, possibly after the login handler has
// returned, which is why the tests read those fields under g_mtMavlenNsLookUp and poll for late
// ones.
class LoginLookup : public ::testing::Test {
 protected:
  void SetUp() override {
    Orvanta_API_MemZeroGlobalLoginInfo();
    std::lock_guard lk(g_mtMavlenNsLookUp);
    g_stMavlenGatewayCfg = MAVLEN_GATEWAY_CFG_S{};
  }
  void TearDown() override {
    // The login threads are stopped first; the name table and the login records are cleared only
    // afterwards.
    Mavlen_API_StopLoginThreads();
    Resolver::shared().clearNameTable();
    Orvanta_API_MemZeroGlobalLoginInfo();
  }
  // Returns a copy: the string is built before the guard releases the lock, so a lookup landing
  // later cannot change it under the caller.
  static std::string Internet() {
    std::lock_guard lk(g_mtMavlenNsLookUp);
    return g_stMavlenGatewayCfg.acInternetAddress;
  }
  static std::string Intranet() {
    std::lock_guard lk(g_mtMavlenNsLookUp);
    return g_stMavlenGatewayCfg.acIntranetAddress;
  }
  // Fills the names before a lookup is started, so no other thread is using the fields yet. An
  // empty name means that side is not configured.
  static void Domains(const char* internet, const char* intranet) {
    std::snprintf(g_stMavlenGatewayCfg.acInternetDomAddress, 128, "%s", internet);
    std::snprintf(g_stMavlenGatewayCfg.acIntranetDomAddress, 128, "%s", intranet);
  }

  orv::platform::testing::ScopedRuntime rt_;
};

TEST_F(LoginLookup, HostChoiceAmongTwoAnswers) {
  Resolver::shared().setNameTable({
      {"one.test", {{"10.0.0.5", "8.8.4.4"}, {}, 0}},
      {"two.test", {{"10.0.0.5", "10.0.0.7"}, {}, 0}},
      {"down.test", {{"10.0.0.7", "10.0.0.5"}, {}, 0}},
      {"public-first.test", {{"8.8.4.4", "10.0.0.5"}, {}, 0}},
      {"publics.test", {{"8.8.8.8", "9.9.9.9"}, {}, 0}},
      {"edge.test", {{"172.63.0.1", "172.64.0.1"}, {}, 0}},
      {"home.test", {{"192.168.1.1", "192.169.1.1"}, {}, 0}},
      {"v6.test", {{"fd00::1", "10.0.0.9"}, {}, 0}},
      {"v6-second.test", {{"10.0.0.9", "fd00::1"}, {}, 0}},
      {"single.test", {{"8.8.4.4"}, {}, 0}},
      {"three.test", {{"8.8.4.4", "9.9.9.9", "10.0.0.1"}, {}, 0}},
      {"missing.test", {{}, {}, EAI_NONAME}},
  });
  const struct {
    const char* host;
    uint32_t rc;
    const char* address;
  } cases[] = {
      {"10.1.2.3", 0, "10.1.2.3"},
      {"one.test", 0, "10.0.0.5"},
      {"two.test", 0, "10.0.0.7"},
      {"down.test", 0, "10.0.0.7"},
      {"public-first.test", 0, "8.8.4.4"},
      {"publics.test", 0, "9.9.9.9"},
      {"edge.test", 0, "172.63.0.1"},  // 172.64 is public: the first stays
      {"home.test", 0, "192.168.1.1"},
      {"v6.test", 0, "fd00::1"},
      {"v6-second.test", 0, "10.0.0.9"},
      {"single.test", 0, "8.8.4.4"},
      {"three.test", 0, "9.9.9.9"},
      {"missing.test", 1, ""},
      {"", 1, ""},
  };
  for (const auto& c : cases) {
    // Zeroed for each row, so that a failed lookup can be seen to leave the address empty.
    char address[128] = {};
    EXPECT_EQ(Mavlen_API_GetHostByName(c.host, address), c.rc) << c.host;
    EXPECT_STREQ(address, c.address) << c.host;
  }
  char address[128];
  EXPECT_EQ(Mavlen_API_GetHostByName(nullptr, address), 1u);
  EXPECT_EQ(Mavlen_API_GetHostByName("one.test", nullptr), 1u);
}

TEST_F(LoginLookup, NoDomainsFailAtOnceOrUseTheKnownAddress) {
  // The preset differs from the code expected on failure, so the second half can show that success
  // leaves the caller's code alone.
  int32_t code = MAVLEN_LOGIN_LOCAL_FAILURE;
  EXPECT_EQ(Mavlen_API_NsLookUpInLogin(&code), 1u);
  EXPECT_EQ(code, MAVLEN_LOGIN_UNREACHABLE);
  // With no name to look up, an address already known is enough for success.
  std::snprintf(g_stMavlenGatewayCfg.acIntranetAddress, 128, "10.2.0.1");
  code = MAVLEN_LOGIN_LOCAL_FAILURE;
  EXPECT_EQ(Mavlen_API_NsLookUpInLogin(&code), 0u);
  EXPECT_EQ(code, MAVLEN_LOGIN_LOCAL_FAILURE);
  // Neither path left a lookup thread behind.
  EXPECT_EQ(rt_.runtime().threads().running(), 0u);
}

TEST_F(LoginLookup, BothDomainsResolveIntoTheirFields) {
  Resolver::shared().setNameTable({{"out.test", {{"10.0.0.5", "8.8.4.4"}, {}, 0}},
                                   {"in.test", {{"10.1.0.1"}, {}, 0}}});
  Domains("out.test", "in.test");
  int32_t code = 0;
  ASSERT_EQ(Mavlen_API_NsLookUpInLogin(&code), 0u);
  // The handler waits for the first answer only; the second lands too.
  ASSERT_TRUE(orv::test::Eventually([] { return !Internet().empty() && !Intranet().empty(); }, 10s));
  EXPECT_EQ(Internet(), "10.0.0.5");
  EXPECT_EQ(Intranet(), "10.1.0.1");
}

TEST_F(LoginLookup, TheHandlerGoesOnAfterTheFirstAnswerAndALateOneStillLands) {
  Resolver::shared().setNameTable({{"slow.test", {{"10.0.0.5"}, 30s, 0}}, {"fast.test", {{"10.1.0.1"}, {}, 0}}});
  Domains("slow.test", "fast.test");
  // Off main, so that nothing moves the clock while the handler waits.
  std::atomic<bool> done{false};
  // 9 is neither success (0) nor failure (1), so an unset result cannot pass for one.
  std::atomic<uint32_t> rc{9};
  EXPECT_TRUE(orv::platform::detachThread("login", [&] {
    int32_t code = 0;
    rc.store(Mavlen_API_NsLookUpInLogin(&code));
    done.store(true);
  }));
  ASSERT_TRUE(orv::test::Eventually([&] { return done.load(); }, 10s));
  EXPECT_EQ(rc.load(), 0u);
  EXPECT_EQ(Intranet(), "10.1.0.1");
  // Still empty, because the 30 s delay runs on the virtual clock and nothing has moved it.
  EXPECT_EQ(Internet(), "");
  // Makes the slow answer due; it is stored although the handler has long returned.
  rt_.main().advance(30s);
  ASSERT_TRUE(orv::test::Eventually([] { return !Internet().empty(); }, 10s));
  EXPECT_EQ(Internet(), "10.0.0.5");
}

TEST_F(LoginLookup, ALookupThatNeverAnswersEndsTheWaitAfterFiftySeconds) {
  Resolver::shared().setNameTable({{"slow.test", {{"10.0.0.5"}, 100s, 0}}});
  Domains("slow.test", "");
  std::atomic<bool> done{false};
  std::atomic<uint32_t> rc{9};
  std::atomic<int32_t> code{0};
  // The thread uses the test's locals by reference. It stores done last, so whoever sees done set
  // also sees the final rc and code.
  EXPECT_TRUE(orv::platform::detachThread("login", [&] {
    int32_t c = 0;
    rc.store(Mavlen_API_NsLookUpInLogin(&c));
    code.store(c);
    done.store(true);
  }));
  // 49 s is just inside the wait of 50 s; the next 2 s bring the clock to 51 s and past it.
  rt_.main().advance(49s);
  EXPECT_FALSE(done.load());
  rt_.main().advance(2s);
  ASSERT_TRUE(orv::test::Eventually([&] { return done.load(); }, 10s));
  EXPECT_EQ(rc.load(), 1u);
  EXPECT_EQ(code.load(), MAVLEN_LOGIN_UNREACHABLE);
  // The resolver gives up on the name; its table answer comes later still.
  rt_.main().advance(60s);
  // The clock now stands at 49 + 2 + 60 = 111 s, past the 100 s of the table's answer, and the
  // field is still empty: an answer to an abandoned lookup is dropped.
  EXPECT_EQ(Internet(), "");
}

TEST_F(LoginLookup, ErrorRepliesAreStrictJson) {
  char reply[1024] = {};
  uint32_t length = 0;
  // This flag of the saved policy is what appears as activeDeviceaAminEn in each reply below.
  g_stMavlenPolicyCfgSave.ulMdmEnable = 1;
  Mavlen_Login_DealWithErr(reply, MAVLEN_LOGIN_OFFLINE_OK, &length);
  EXPECT_STREQ(reply, "{\"errorCode\":-95,\"activeDeviceaAminEn\":1}");
  EXPECT_EQ(length, std::strlen(reply));
  // No current gateway: "none" and 443.
  Mavlen_Login_DealWithErr(reply, MAVLEN_LOGIN_SELF_PAGE, &length);
  EXPECT_STREQ(reply,
               "{\"errorCode\":-20503,\"activeDeviceaAminEn\":1,\"selfPageUrl\":\"none\",\"selfPagePort\":443}");
  // The current gateway's host and port.
  ASSERT_TRUE(orv::sdk::CreateCtx());
  auto runtime = std::make_shared<ORVANTA_RUNTIME_CONFIG_S>();
  // With access type 2 the reply takes the outer domain and port of this record.
  runtime->ulNetAccessType = 2;
  runtime->outerDomain = "gw.test";
  runtime->ulOuterPort = 8443;
  {
    std::lock_guard guard(Orvanta_API_GetCtx()->lock);
    Orvanta_API_GetCtx()->pstRuntimeConfig = runtime;
  }
  Mavlen_Login_DealWithErr(reply, MAVLEN_LOGIN_SELF_PAGE, &length);
  // The reply is already in the local buffer, so the context can go before the text is compared.
  orv::sdk::DestroyCtx();
  EXPECT_STREQ(reply,
               "{\"errorCode\":-20503,\"activeDeviceaAminEn\":1,\"selfPageUrl\":\"gw.test\",\"selfPagePort\":8443}");
}

}  // namespace
