// Tunnel transfers with the virtual sockets played by kernel sockets: the
// socket-pair bridge, the keep-alive values, port registration, gateway
// name resolution and the refusal of addresses the gateway did not give.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/select.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "peer_fixture.h"
#include "transfer_util.h"
#include "tunnel/http/http_priv.h"
#include "tunnel/vsock/vsock.h"
#include "support/resources.h"
#include "support/tunnel_env.h"
#include "support/wait.h"

namespace orv::test::httpt {
namespace {

// What the bridge did with the stand-in sockets.
struct Record {
  std::mutex mutex;
  int sockets = 0;
  int closes = 0;
  int useTls = 0;
  std::vector<uint8_t> keepAliveValue;
  int keepAliveOn = -1;
  bool nonBlocking = false;
} g_rec;

int Err(int e) {
  switch (e) {
    case EINPROGRESS:
      return -36;
    case EAGAIN:
      return -35;
    case EINTR:
      return -4;
    default:
      return -e;
  }
}

int FSocket(int family, int type, int protocol) {
  int s = ::socket(family, type | SOCK_CLOEXEC, protocol);
  std::lock_guard<std::mutex> lock(g_rec.mutex);
  ++g_rec.sockets;
  return s < 0 ? Err(errno) : s;
}
int FConnect(int s, const sockaddr* a, int len) {
  return ::connect(s, a, static_cast<socklen_t>(len)) == 0 ? 0 : Err(errno);
}
int FClose(int s) {
  std::lock_guard<std::mutex> lock(g_rec.mutex);
  ++g_rec.closes;
  return ::close(s);
}
int FShutdown(int s, int how) { return ::shutdown(s, how); }
int FRecv(int s, void* b, int n, int f) {
  ssize_t k = ::recv(s, b, static_cast<size_t>(n), f);
  return k < 0 ? Err(errno) : static_cast<int>(k);
}
int FSend(int s, const void* b, int n, int f) {
  ssize_t k = ::send(s, b, static_cast<size_t>(n), f | MSG_NOSIGNAL);
  return k < 0 ? Err(errno) : static_cast<int>(k);
}
int FIoctl(int s, int command, int* arg) {
  if (static_cast<uint32_t>(command) != KVY_FIONBIO) return -22;
  int fl = fcntl(s, F_GETFL);
  fcntl(s, F_SETFL, *arg ? fl | O_NONBLOCK : fl & ~O_NONBLOCK);
  std::lock_guard<std::mutex> lock(g_rec.mutex);
  g_rec.nonBlocking = *arg != 0;
  return 0;
}
int FSetsockopt(int s, int level, int name, const void* v, int len) {
  std::lock_guard<std::mutex> lock(g_rec.mutex);
  if (level == SOL_SOCKET && name == 0x20000) {
    auto* p = static_cast<const uint8_t*>(v);
    g_rec.keepAliveValue.assign(p, p + len);
    return 0;
  }
  if (level == SOL_SOCKET && name == SO_KEEPALIVE) g_rec.keepAliveOn = *static_cast<const int*>(v);
  return ::setsockopt(s, level, name, v, static_cast<socklen_t>(len)) == 0 ? 0 : Err(errno);
}
int FGetsockopt(int s, int level, int name, void* v, int* len) {
  if (level != 0xFFFF || name != 0x1007) return -22;  // only the pending error is asked
  socklen_t l = sizeof(int);
  int rc = ::getsockopt(s, SOL_SOCKET, SO_ERROR, v, &l);
  *len = static_cast<int>(l);
  return rc == 0 ? 0 : Err(errno);
}
// Virtual descriptor sets -> kernel fd_set and back.
int FSelect(int count, uint32_t* r, uint32_t* w, uint32_t* e, timeval* tv) {
  fd_set kr, kw, ke;
  FD_ZERO(&kr);
  FD_ZERO(&kw);
  FD_ZERO(&ke);
  for (int d = 1; d < count; ++d) {
    if (r && KVY_FD_ISSET(d, r)) FD_SET(d, &kr);
    if (w && KVY_FD_ISSET(d, w)) FD_SET(d, &kw);
    if (e && KVY_FD_ISSET(d, e)) FD_SET(d, &ke);
  }
  int rc = ::select(count, &kr, &kw, &ke, tv);
  if (rc < 0) return Err(errno);
  for (int d = 1; d < count; ++d) {
    if (r && !FD_ISSET(d, &kr)) KVY_FD_CLR(d, r);
    if (w && !FD_ISSET(d, &kw)) KVY_FD_CLR(d, w);
    if (e && !FD_ISSET(d, &ke)) KVY_FD_CLR(d, e);
  }
  return rc > 0 ? 1 : 0;
}
int FSetUseTls(int) {
  std::lock_guard<std::mutex> lock(g_rec.mutex);
  ++g_rec.useTls;
  return 0;
}
const char* FStrerror(int code) { return strerror(-code); }

constexpr orv::http::VsockOps kFakeOps{&FSocket,     &FConnect, &FClose,  &FShutdown,
                                       &FRecv,       &FSend,    &FIoctl,  &FSetsockopt,
                                       &FGetsockopt, &FSelect,  &FSetUseTls, &FStrerror};

// The virtual sockets refusing one kind of call with -12, as when their
// event table is full. Received bytes are counted so that a refusal can come
// in the middle of a body.
enum class Refuse { kNone, kSocket, kIoctl, kConnect, kSelect, kSend, kRecv, kRecvMidBody };
std::atomic<Refuse> g_refuse{Refuse::kNone};
std::atomic<long> g_received{0};

bool Refusing(Refuse what) { return g_refuse.load() == what; }
int RSocket(int family, int type, int protocol) {
  return Refusing(Refuse::kSocket) ? KVY_ERR_NO_MEMORY : FSocket(family, type, protocol);
}
int RConnect(int s, const sockaddr* a, int len) {
  return Refusing(Refuse::kConnect) ? KVY_ERR_NO_MEMORY : FConnect(s, a, len);
}
int RIoctl(int s, int command, int* arg) {
  return Refusing(Refuse::kIoctl) ? KVY_ERR_NO_MEMORY : FIoctl(s, command, arg);
}
int RSelect(int count, uint32_t* r, uint32_t* w, uint32_t* e, timeval* tv) {
  return Refusing(Refuse::kSelect) ? KVY_ERR_NO_MEMORY : FSelect(count, r, w, e, tv);
}
int RSend(int s, const void* b, int n, int f) {
  return Refusing(Refuse::kSend) ? KVY_ERR_NO_MEMORY : FSend(s, b, n, f);
}
int RRecv(int s, void* b, int n, int f) {
  if (Refusing(Refuse::kRecv) || (Refusing(Refuse::kRecvMidBody) && g_received.load() > 200000))
    return KVY_ERR_NO_MEMORY;
  int k = FRecv(s, b, n, f);
  if (k > 0) g_received += k;
  return k;
}
// Refused calls still hand over their pending error, shut down and close:
// those keep a reserve.
constexpr orv::http::VsockOps kRefusingOps{&RSocket,     &RConnect, &FClose,  &FShutdown,
                                           &RRecv,       &RSend,    &RIoctl,  &FSetsockopt,
                                           &FGetsockopt, &RSelect,  &FSetUseTls, &FStrerror};

int OpenDescriptors() {
  int n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

int GatewayAsk(const char* host, unsigned length, orv::http::GatewayDnsCallback cb, void* data) {
  std::string name(host, length);
  uint32_t answer[10] = {};
  if (name == "intranet.test" || name == "other.intranet.test") {
    in_addr a{};
    inet_pton(AF_INET, "127.0.0.1", &a);
    answer[0] = ntohl(a.s_addr);
  }
  cb(answer, data);  // at once, like a cache hit
  return 0;
}
constexpr orv::http::GatewayDns kGateway{&GatewayAsk, &GatewayAsk};

class TunnelBridge : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { kvy_global_init(CURL_GLOBAL_ALL); }
  void SetUp() override {
    resources_.Add("relay threads", [] { return orv::http::ActiveRelays(); });
    resources_.Start();
    orv::http::SetVsockOps(&kFakeOps);
    orv::http::SetGatewayDns(&kGateway);
    std::lock_guard<std::mutex> lock(g_rec.mutex);
    g_rec.sockets = g_rec.closes = g_rec.useTls = 0;
    g_rec.keepAliveValue.clear();
    g_rec.keepAliveOn = -1;
    g_rec.nonBlocking = false;
  }
  void TearDown() override {
    // Every relay winds down once its handle is gone.
    EXPECT_TRUE(orv::http::WaitRelaysIdle(std::chrono::seconds(10)));
    orv::http::SetVsockOps(nullptr);
    orv::http::SetGatewayDns(nullptr);
    {
      std::lock_guard<std::mutex> lock(g_rec.mutex);
      EXPECT_EQ(g_rec.sockets, g_rec.closes);
    }
    resources_.ExpectBack();
  }
  orv::test::ResourceCheck resources_;
};

TEST_F(TunnelBridge, HttpTransfersRunThroughTheBridgeWithKeepAlive) {
  HttpPeer peer;
  ASSERT_TRUE(peer.Start());
  {
    Transfer t;
    kvy_http_setopt(t.h, CURLOPT_MTM, 1L);
    kvy_http_setopt(t.h, CURLOPT_VERBOSE, 1L);
    ASSERT_EQ(t.Get(Url(peer.port(), "/big?n=5000000", false, "intranet.test")), 0) << t.error;
    EXPECT_TRUE(t.body == Pattern(5000000));
    // A POST body goes up through the bridge too; the connection is kept.
    kvy_http_setopt(t.h, CURLOPT_POSTFIELDS, "hello=tunnel");
    ASSERT_EQ(t.Get(Url(peer.port(), "/echo", false, "intranet.test")), 0) << t.error;
    EXPECT_EQ(t.body.rfind("POST ", 0), 0u);
    EXPECT_NE(t.body.find("body=hello=tunnel"), std::string::npos);
    long connects = -1;
    kvy_http_getinfo(t.h, CURLINFO_NUM_CONNECTS, &connects);
    EXPECT_EQ(connects, 0);
  }
  std::lock_guard<std::mutex> lock(g_rec.mutex);
  EXPECT_EQ(g_rec.sockets, 1);
  EXPECT_EQ(g_rec.keepAliveOn, 1);
  const uint8_t expect[8] = {60, 0, 0, 0, 5, 0, 3, 0};  // idle 60 s, interval 5 s, 3 probes
  EXPECT_EQ(g_rec.keepAliveValue, std::vector<uint8_t>(expect, expect + 8));
  EXPECT_TRUE(g_rec.nonBlocking);
  EXPECT_EQ(g_rec.useTls, 0);
}

// libcurl keeps the connection after the download; when the handle goes,
// closing it ends the relay's pull thread through the shut virtual socket,
// not when its wait runs out (which the relay records as such).
TEST_F(TunnelBridge, ClosingAKeptConnectionWakesThePullThread) {
  using orv::http::PullEnd;
  HttpPeer peer;
  ASSERT_TRUE(peer.Start());
  ASSERT_TRUE(orv::http::WaitRelaysIdle(std::chrono::seconds(10)));
  const long timedOut = orv::http::PullEnds(PullEnd::kStopAfterWait);
  const long ended = orv::http::PullEnds(PullEnd::kTunnelEnded);
  {
    Transfer t;
    kvy_http_setopt(t.h, CURLOPT_MTM, 1L);
    ASSERT_EQ(t.Get(Url(peer.port(), "/big?n=300000", false, "intranet.test")), 0) << t.error;
    EXPECT_TRUE(t.body == Pattern(300000));
    EXPECT_EQ(orv::http::ActiveRelays(), 1);  // the connection is kept
  }
  ASSERT_TRUE(orv::http::WaitRelaysIdle(std::chrono::seconds(10)));
  EXPECT_EQ(orv::http::PullEnds(PullEnd::kStopAfterWait), timedOut);
  EXPECT_EQ(orv::http::PullEnds(PullEnd::kTunnelEnded), ended + 1);
}

TEST_F(TunnelBridge, HttpsThroughTheBridgeRegistersPortsWithTunnelType) {
  if (!orv::http::OwnNameCheck()) {
    // CI builds on libcurl's OpenSSL flavour: there a skip is a fault.
    if (orv::test::InCi()) FAIL() << "libcurl is not built on OpenSSL";
    GTEST_SKIP() << "libcurl is not built on OpenSSL";
  }
  const auto& pki = TestPki::Get();
  ASSERT_TRUE(pki.ok());
  HttpPeer peer;
  ASSERT_TRUE(peer.Start(pki.cert("alt-san"), pki.key("alt-san")));
  {
    Transfer t;
    kvy_http_setopt(t.h, CURLOPT_MTM, 1L);
    kvy_http_setopt(t.h, CURLOPT_TUNNELTYPE, 1L);
    kvy_http_setopt(t.h, CURLOPT_CAINFO, pki.ca().c_str());
    kvy_http_setopt(t.h, CURLOPT_CERTHOSTNAME, "alt.example.test");
    ASSERT_EQ(t.Get(Url(peer.port(), "/chunked?n=700000&parts=9", true, "intranet.test")), 0)
        << t.error;
    EXPECT_TRUE(t.body == Pattern(700000));
  }
  std::lock_guard<std::mutex> lock(g_rec.mutex);
  EXPECT_EQ(g_rec.useTls, 1);
}

TEST_F(TunnelBridge, RedirectToAHostTheGatewayDidNotResolveFailsClosed) {
  HttpPeer peer;
  ASSERT_TRUE(peer.Start());
  Transfer t;
  kvy_http_setopt(t.h, CURLOPT_MTM, 1L);
  kvy_http_setopt(t.h, CURLOPT_FOLLOWLOCATION, 1L);
  // localhost is the same address, but found by the system resolver.
  std::string target = Url(peer.port(), "/echo", false, "localhost");
  EXPECT_EQ(t.Get(Url(peer.port(), "/redirect?to=" + target, false, "intranet.test")),
            CURLE_COULDNT_CONNECT)
      << t.error;
  EXPECT_EQ(t.body, "");
  std::lock_guard<std::mutex> lock(g_rec.mutex);
  EXPECT_EQ(g_rec.sockets, 1);  // only the gateway-resolved connection
}

TEST_F(TunnelBridge, AddressesAreHandedOutPerTransfer) {
  HttpPeer peer;
  ASSERT_TRUE(peer.Start());
  Transfer t;
  kvy_http_setopt(t.h, CURLOPT_MTM, 1L);
  ASSERT_EQ(t.Get(Url(peer.port(), "/echo", false, "intranet.test")), 0) << t.error;
  // The caller's own entries do not bypass the gateway: a name it does not
  // know is not resolved, whatever the caller's list says.
  kvy_http_setopt(t.h, CURLOPT_FRESH_CONNECT, 1L);
  curl_slist* own =
      kvy_http_slist_append(nullptr, ("sneaky.test:" + std::to_string(peer.port()) + ":127.0.0.1").c_str());
  kvy_http_setopt(t.h, CURLOPT_RESOLVE, own);
  EXPECT_EQ(t.Get(Url(peer.port(), "/echo", false, "sneaky.test")), CURLE_COULDNT_RESOLVE_HOST);
  kvy_http_setopt(t.h, CURLOPT_RESOLVE, static_cast<curl_slist*>(nullptr));
  // Another gateway name works again.
  ASSERT_EQ(t.Get(Url(peer.port(), "/echo", false, "other.intranet.test")), 0) << t.error;
  kvy_http_cleanupHandle(t.h);
  t.h = nullptr;
  kvy_http_slist_free(own);
}

TEST_F(TunnelBridge, ConnectRefusedThroughTheTunnelIs7) {
  Transfer t;
  kvy_http_setopt(t.h, CURLOPT_MTM, 1L);
  EXPECT_EQ(t.Get("http://intranet.test:1/"), CURLE_COULDNT_CONNECT);
  // The far end with its port, the cause without the table's padding.
  EXPECT_EQ(std::string(t.error), "Failed to connect to 127.0.0.1:1: Connection refused");
}

// Whichever call the virtual sockets refuse, the transfer ends at once as a
// failed connect naming the cause, and its relay leaves no thread or
// descriptor behind (no libcurl time-out, no empty reply).
TEST_F(TunnelBridge, RefusedVirtualSocketsEndTheTransferAsAFailedConnect) {
  HttpPeer peer;
  ASSERT_TRUE(peer.Start());
  orv::http::SetVsockOps(&kRefusingOps);
  const struct {
    const char* name;
    Refuse refuse;
  } cases[] = {
      {"socket", Refuse::kSocket},   {"non-blocking mode", Refuse::kIoctl},
      {"connect", Refuse::kConnect}, {"wait", Refuse::kSelect},
      {"send", Refuse::kSend},       {"recv", Refuse::kRecv},
      {"recv in the body", Refuse::kRecvMidBody},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(orv::http::WaitRelaysIdle(std::chrono::seconds(10)));
    const int threads = orv::http::RelayThreads().Running();
    const int descriptors = OpenDescriptors();
    g_received = 0;
    g_refuse = c.refuse;
    {
      Transfer t;
      kvy_http_setopt(t.h, CURLOPT_MTM, 1L);
      const auto start = std::chrono::steady_clock::now();
      EXPECT_EQ(t.Get(Url(peer.port(), "/big?n=1048576", false, "intranet.test")),
                CURLE_COULDNT_CONNECT);
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
      EXPECT_EQ(std::string(t.error),
                "Failed to connect to 127.0.0.1:" + std::to_string(peer.port()) + ": the tunnel's sockets are used up");
    }
    g_refuse = Refuse::kNone;
    EXPECT_TRUE(orv::http::WaitRelaysIdle(std::chrono::seconds(2)));
    EXPECT_EQ(orv::http::RelayThreads().Running(), threads);
    EXPECT_TRUE(orv::test::Eventually([&] { return OpenDescriptors() == descriptors; },
                                      std::chrono::seconds(2)))
        << OpenDescriptors() << " descriptors open, " << descriptors << " before";
  }
  // The refusals leave nothing that stops the next transfer.
  Transfer t;
  kvy_http_setopt(t.h, CURLOPT_MTM, 1L);
  ASSERT_EQ(t.Get(Url(peer.port(), "/big?n=1048576", false, "intranet.test")), 0) << t.error;
  EXPECT_TRUE(t.body == Pattern(1048576));
}

}  // namespace
}  // namespace orv::test::httpt
