// HTTP and HTTPS transfers through the real tunnel: the test gateway (TUN
// forwarding, DNS table) in a private network namespace, web servers on the
// kernel side of its TUN device, names resolved by the gateway.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "../peer_fixture.h"
#include "../transfer_util.h"
#include "base/vos/socket/activation_local.h"
#include "base/vos/socket/vos_socket.h"
#include "base/vos/telvo/vos_telvo.h"
#include "security/crypt/app_crypt.h"
#include "support/ci.h"
#include "support/gateway.h"
#include "support/resources.h"
#include "support/tunnel_env.h"
#include "support/wait.h"
#include "tunnel/api/kvy_api.h"
#include "tunnel/cmtm/cmtm_session.h"
#include "tunnel/http/http_priv.h"
#include "tunnel/http/kvy_http_sync.h"

namespace orv::test::httpt {
namespace {

using namespace std::chrono_literals;

// Sends transfers through one tunnel that a global environment brings up once for the whole test
// program. A set-up error is kept as text in g_setupError, and the fixture turns it into a failure
// in CI or a skip elsewhere. The tests fetch from two web servers reached by a name in the
// gateway's DNS table, and several read the gateway's byte counter to show that the traffic really
// took the tunnel. Handles must be gone before a test waits for idleness, because a kept
// connection keeps its relay alive.
constexpr const char* kKernelAddr = "198.18.0.1";
constexpr const char* kIntranet = "intranet.example";
constexpr const char* kSilent = "silent.example";

std::string g_setupError;
std::unique_ptr<Gateway> g_gateway;
std::unique_ptr<HttpPeer> g_plain;
std::unique_ptr<HttpPeer> g_tls;

using orv::test::InCi;

// A failed status query gives -1 instead of a state, so the polling callers need no error path of
// their own.
int State() {
  int status = -1, error = 0;
  if (KVY_API_GetTunnelStatus(&status, &error) != 0) return -1;
  return status;
}

using orv::test::Eventually;

class TunnelEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { g_setupError = Start(); }
  // Also runs after a set-up that stopped half-way: the tunnel calls depend on the library being
  // ready, and resetting an empty pointer does nothing. Relays and look-ups are waited for first,
  // while the tunnel they use still exists, and the servers go after the tunnel.
  void TearDown() override {
    EXPECT_EQ(kvy_http_wait_idle(10000), 0);
    if (KVY_GetInitState() == KVY_INIT_READY) {
      if (State() != CMTM_STATE_OFFLINE) KVY_API_DestroyTunnel();
      // The result is not checked: after at most 30 seconds the clean-up goes on whatever the
      // state.
      Eventually([] { return State() == CMTM_STATE_OFFLINE; }, 30s);
      KVY_API_CleanEnv();
    }
    g_plain.reset();
    g_tls.reset();
    g_gateway.reset();
    VOS_SetDocumentsDir(nullptr);
    VOS_SocketSetSeams(nullptr);
  }

 private:
  // Returns the reason of the first step that failed, or an empty string once the tunnel is
  // online. The order carries dependencies: the namespace is entered before the gateway and
  // servers open sockets, the gateway starts before the web servers use its TUN address, and its
  // CA is loaded before the tunnel is requested.
  std::string Start() {
    std::string why;
    if (!EnterPrivateNetworkNamespace(&why) || !UseEthernetMtuOnLoopback(&why)) return why;
    const TestPki& pki = TestPki::Get();
    if (!pki.ok()) return "test PKI";
    GatewayOptions options;
    options.tun = "orvhttp0";
    options.tun_addr = std::string(kKernelAddr) + "/16";
    options.vip_pool = "198.18.0.2";
    options.dns = {std::string(kIntranet) + "=" + kKernelAddr};
    options.dns_silent = {kSilent};
    g_gateway = std::make_unique<Gateway>(options);
    if (!g_gateway->Start()) return "test gateway did not start: " + g_gateway->error();
    g_plain = std::make_unique<HttpPeer>();
    g_tls = std::make_unique<HttpPeer>();
    if (!g_plain->Start({}, {}, kKernelAddr)) return "web server did not start";
    if (!g_tls->Start(pki.cert("intranet"), pki.key("intranet"), kKernelAddr))
      return "TLS web server did not start";

    VOS_SocketKeepActivationLocal();
    VOS_SetDocumentsDir(docs_.path().c_str());
    g_ulWYXRootPauseMs = 0;
    if (Orvanta_SetRootKey(nullptr, 0, nullptr, 0) != 0) return "root key";
    if (KVY_API_InitEnv() != 0) return "the tunnel library did not start";
    const std::string ca = orv::test::ReadText(g_gateway->ca_path());
    if (KVY_API_LoadCACertFile(ca.c_str(), ca.c_str()) != 0) return "gateway CA not loaded";
    KVY_REGISTER_INFO_S info = orv::test::LoopbackRegistration(g_gateway->port(), "dev-http", "app.http");
    if (KVY_API_CreateTunnelEx(&info) != 0) return "tunnel refused";
    if (!Eventually([] { return State() == CMTM_STATE_ONLINE; }, 30s)) return "tunnel not online";
    kvy_global_init(CURL_GLOBAL_ALL);
    return "";
  }
  // A member rather than a local of Start, because the library is given this path and keeps
  // running after Start returns. TearDown withdraws the path before the object is destroyed.
  TempDir docs_;
};

// Googletest takes ownership of the environment. The constant exists so that registration happens
// during static initialization, before the tests are run.
[[maybe_unused]] ::testing::Environment* const g_env =
    ::testing::AddGlobalTestEnvironment(new TunnelEnvironment);

class HttpOverTunnel : public ::testing::Test {
 protected:
  // FAIL and GTEST_SKIP both return from here, so the counter is not read through g_gateway, which
  // is still null if set-up stopped early.
  void SetUp() override {
    if (!g_setupError.empty()) {
      if (InCi()) FAIL() << "tunnel environment: " << g_setupError;
      GTEST_SKIP() << "tunnel environment: " << g_setupError;
    }
    resources_.Add("relay threads", [] { return orv::http::ActiveRelays(); });
    resources_.Start();
    before_ = ToTun();
  }
  void TearDown() override {
    // The relays end once their handles are gone; then nothing is left.
    EXPECT_EQ(kvy_http_wait_idle(10000), 0);
    resources_.ExpectBack();
  }
  // Bytes the gateway forwarded into its TUN device since SetUp.
  static uint64_t ToTun() {
    auto c = g_gateway->Counters();
    return c ? c->to_tun_bytes : 0;
  }
  uint64_t Forwarded() { return ToTun() - before_; }
  uint64_t before_ = 0;
  ResourceCheck resources_ = ResourceCheck::ForTcpClients();
};

TEST_F(HttpOverTunnel, HttpPageThroughGatewayDns) {
  Transfer t;
  kvy_http_setopt(t.h, CURLOPT_MTM, 1L);
  std::string url = Url(g_plain->port(), "/big?n=2000000", false, kIntranet);
  ASSERT_EQ(t.Get(url), 0) << t.error;
  EXPECT_TRUE(t.body == Pattern(2000000));
  // The counter covers the direction towards the web server, which carries the request and
  // acknowledgements but not the 2,000,000 body bytes, so the check asks just for more than zero.
  EXPECT_GT(Forwarded(), 0u);
  // Kept connection, second request.
  ASSERT_EQ(t.Get(Url(g_plain->port(), "/echo", false, kIntranet)), 0) << t.error;
  // rfind with position 0 can match only at the start, which makes it a prefix test.
  EXPECT_EQ(t.body.rfind("GET ", 0), 0u);
}

// The pull thread reads a receive stream here: the handle's close of the
// kept connection ends the stream, so the thread leaves on that event
// rather than when its wait runs out.
TEST_F(HttpOverTunnel, ClosingAKeptConnectionEndsThePullThreadsStream) {
  using orv::http::PullEnd;
  // Relays left from earlier work must have ended before the baselines are read, or their late
  // endings would be counted as this test's.
  ASSERT_EQ(kvy_http_wait_idle(10000), 0);
  const long timedOut = orv::http::PullEnds(PullEnd::kStopAfterWait);
  const long ended = orv::http::PullEnds(PullEnd::kTunnelEnded);
  {
    Transfer t;
    kvy_http_setopt(t.h, CURLOPT_MTM, 1L);
    ASSERT_EQ(t.Get(Url(g_plain->port(), "/big?n=300000", false, kIntranet)), 0) << t.error;
    EXPECT_TRUE(t.body == Pattern(300000));
    EXPECT_EQ(orv::http::ActiveRelays(), 1);
  }
  // Leaving the block destroyed the handle and so closed the kept connection. The end reasons are
  // final only after the relay has finished.
  ASSERT_EQ(kvy_http_wait_idle(10000), 0);
  EXPECT_EQ(orv::http::PullEnds(PullEnd::kStopAfterWait), timedOut);
  EXPECT_EQ(orv::http::PullEnds(PullEnd::kTunnelEnded), ended + 1);
}

TEST_F(HttpOverTunnel, HttpsPageThroughTheTunnel) {
  if (!orv::http::OwnNameCheck()) {
    // CI builds on libcurl's OpenSSL flavour: there a skip is a fault.
    if (orv::test::InCi()) FAIL() << "libcurl is not built on OpenSSL";
    GTEST_SKIP() << "libcurl is not built on OpenSSL";
  }
  Transfer t;
  kvy_http_setopt(t.h, CURLOPT_MTM, 1L);
  kvy_http_setopt(t.h, CURLOPT_TUNNELTYPE, 1L);
  // The server's certificate comes from the test PKI, so verification needs that CA instead of the
  // system's.
  kvy_http_setopt(t.h, CURLOPT_CAINFO, TestPki::Get().ca().c_str());
  ASSERT_EQ(t.Get(Url(g_tls->port(), "/chunked?n=300000&parts=5", true, kIntranet)), 0) << t.error;
  EXPECT_TRUE(t.body == Pattern(300000));
  EXPECT_GT(Forwarded(), 0u);
}

// No tunnel option is set on this path, so the byte count at the end is what proves the default.
TEST_F(HttpOverTunnel, SynchronousSessionsGoThroughTheTunnelByDefault) {
  ASSERT_EQ(kvy_http_init(), HTTP_OK);
  HTTP_SESSION_PARA_S para{};
  para.pcHost = kIntranet;
  para.hostPort = g_plain->port();
  uint32_t h = 99;
  ASSERT_EQ(kvy_http_createhandle(&para, &h), HTTP_OK);
  HTTP_REQUEST_LINE_S line{"POST", "/echo"};
  ASSERT_EQ(kvy_http_setrequestline(h, &line), HTTP_OK);
  const std::string body(20000, 'b');
  HTTP_BODY_S b{body.data(), static_cast<uint32_t>(body.size())};
  ASSERT_EQ(kvy_http_setbody(h, &b), HTTP_OK);
  HTTP_SYN_RSP_S* rsp = nullptr;
  ASSERT_EQ(kvy_http_reqsynsend(h, &rsp), HTTP_OK);
  ASSERT_NE(rsp, nullptr);
  EXPECT_EQ(rsp->iStatusCode, 200);
  // Built from pointer and length, so no terminator is relied on. The empty literal stands in for
  // a null body, which std::string must not be given.
  const std::string echoed(rsp->pcBody != nullptr ? rsp->pcBody : "", rsp->ulBodyLen);
  EXPECT_EQ(echoed.rfind("POST ", 0), 0u) << echoed.substr(0, 200);
  EXPECT_NE(echoed.find("body=" + body), std::string::npos);
  EXPECT_EQ(kvy_http_releasesynrsp(rsp), HTTP_OK);
  EXPECT_EQ(kvy_http_closehandle(h), HTTP_OK);
  // Here the 20,000-byte body travels towards the server, so the count must exceed it, request
  // line and headers coming on top.
  EXPECT_GT(Forwarded(), body.size());
}

TEST_F(HttpOverTunnel, NamesTheGatewayDoesNotKnowFail) {
  Transfer t;
  kvy_http_setopt(t.h, CURLOPT_MTM, 1L);
  EXPECT_EQ(t.Get("http://nowhere.example/"), CURLE_COULDNT_RESOLVE_HOST);
}

TEST_F(HttpOverTunnel, CancelWhileTheGatewayStaysSilent) {
  Transfer t;
  kvy_http_setopt(t.h, CURLOPT_MTM, 1L);
  // Static because a lambda converted to a plain function pointer cannot capture. It is reset
  // below since its value would survive a repeated run of the test.
  static int calls;
  calls = 0;
  kvy_http_setopt(t.h, CURLOPT_CANCELFUNCTION,
                  +[](KVY_HTTP_HANDLE*, void*) { return ++calls >= 3 ? 1 : 0; });
  EXPECT_EQ(t.Get(Url(g_plain->port(), "/echo", false, kSilent)), CURLE_ABORTED_BY_CALLBACK);
  // Calls 1 and 2 return 0 and let the transfer go on, call 3 returns 1 and aborts it. Exactly 3
  // means the callback was not asked again after its refusal.
  EXPECT_EQ(calls, 3);
}

// Bodies of the crowd test: 1 MiB, an eighth of it under the address or
// thread sanitizer, whose cost per byte would otherwise overrun a CI machine
// (500 MiB through the user-space stack take longer than a test may run).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr size_t kCrowdBody = 131072;
#else
constexpr size_t kCrowdBody = 1048576;
#endif

// Five hundred GETs at once through one tunnel: each one either brings its
// body back byte-exact or is refused by name because the tunnel's sockets are
// used up; none hangs, and every relay thread, thread, descriptor and
// semaphore is given back.
TEST_F(HttpOverTunnel, FiveHundredConcurrentGetsEachCompleteOrAreRefusedByName) {
  constexpr int kCallers = 500;
  constexpr size_t kBody = kCrowdBody;
  ResourceCheck crowd = ResourceCheck::None();
  crowd.AddThreadsAndDescriptors();
  crowd.Start();
  const std::string url = Url(g_plain->port(), "/big?n=" + std::to_string(kBody), false, kIntranet);
  const std::string expected = Pattern(kBody);
  const std::string refusal = std::string("the tunnel's sockets are used up");
  enum class Outcome { kWrong, kComplete, kRefused };
  // Starting at kWrong makes a slot that no thread filled count as a failure.
  std::vector<Outcome> outcomes(kCallers, Outcome::kWrong);
  std::vector<std::string> wrong(kCallers);
  const auto start = std::chrono::steady_clock::now();
  {
    std::vector<std::thread> callers;
    callers.reserve(kCallers);
    for (int i = 0; i < kCallers; ++i) {
      // The index is copied because the loop variable changes while the threads run. Each thread
      // writes only its own elements of vectors that are not resized, so no lock is needed.
      callers.emplace_back([&, i] {
        Transfer t;
        kvy_http_setopt(t.h, CURLOPT_MTM, 1L);
        const int rc = t.Get(url);
        auto& out = outcomes[static_cast<size_t>(i)];
        if (rc == CURLE_OK && t.body == expected) {
          // This is reached only with the exact body; a success code with short or altered data
          // ends up as kWrong.
          out = Outcome::kComplete;
        } else if (rc == CURLE_COULDNT_CONNECT && std::string(t.error).find(refusal) != std::string::npos) {
          out = Outcome::kRefused;
        } else {
          wrong[static_cast<size_t>(i)] = std::to_string(rc) + " " + t.error + " body " + std::to_string(t.body.size());
        }
      });
    }
    // Joining makes the threads' writes visible here, and each Transfer, local to its thread, has
    // been destroyed by then.
    for (auto& c : callers) c.join();
  }
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  const auto complete = std::count(outcomes.begin(), outcomes.end(), Outcome::kComplete);
  const auto refused = std::count(outcomes.begin(), outcomes.end(), Outcome::kRefused);
  std::printf("complete %ld refused %ld in %lld ms\n", static_cast<long>(complete), static_cast<long>(refused),
              static_cast<long long>(took.count()));
  for (int i = 0; i < kCallers; ++i) {
    EXPECT_NE(outcomes[static_cast<size_t>(i)], Outcome::kWrong) << i << ": " << wrong[static_cast<size_t>(i)];
  }
  // A run in which every caller was refused would pass the loop above, so at least one complete
  // body is required.
  EXPECT_GT(complete, 0);
  // Once the crowd is gone a new transfer is served at once.
  {
    Transfer t;
    kvy_http_setopt(t.h, CURLOPT_MTM, 1L);
    ASSERT_EQ(t.Get(url), 0) << t.error;
    EXPECT_TRUE(t.body == expected);
  }
  // Relay threads can outlast their handles for a moment, so they are waited for before threads
  // and descriptors are compared with the start.
  EXPECT_EQ(kvy_http_wait_idle(10000), 0);
  crowd.ExpectBack();
}

}  // namespace
}  // namespace orv::test::httpt
