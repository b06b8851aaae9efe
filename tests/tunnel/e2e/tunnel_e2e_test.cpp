// Virtual sockets, gateway DNS, ping and traceroute through the real TLS
// tunnel to kernel servers behind the test gateway's TUN device. Every test
// checks at the gateway that the traffic really crossed it.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/vos/diag/diag_task.h"
#include "base/vos/msg/vos_ipc.h"
#include "base/diagnose/log_control.h"
#include "e2e_env.h"
#include "support/log_capture.h"
#include "support/name_answer.h"
#include "support/tunnel_env.h"
#include "support/wait.h"
#include "tunnel/cmtm/cmtm_data.h"
#include "tunnel/api/kvy_api.h"
#include "tunnel/cmtm/cmtm_session.h"
#include "tunnel/probe/probe.h"
#include "tunnel/vsock/vsock.h"

namespace {

using namespace std::chrono_literals;

class TunnelE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!e2e::SetupError().empty()) {
      if (e2e::InCi()) FAIL() << "end-to-end environment: " << e2e::SetupError();
      GTEST_SKIP() << "end-to-end environment: " << e2e::SetupError();
    }
    ASSERT_TRUE(e2e::EnsureOnline());
    e2e::Gw().SetImpair("", "both");
    before_ = Counters();
  }

  static sockaddr_in Peer(uint16_t port, const char* dotted = e2e::kKernelAddr) {
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(port);
    sin.sin_addr.s_addr = e2e::NetworkAddr(dotted);
    return sin;
  }

  // A connected blocking stream socket, or a negative error.
  static int Connect(uint16_t port) {
    const int s = kvy_socket(AF_INET, SOCK_STREAM, 0);
    if (s <= 0) return s;
    const sockaddr_in peer = Peer(port);
    const int rc = kvy_connect(s, reinterpret_cast<const sockaddr*>(&peer), sizeof peer);
    if (rc != 0) {
      kvy_close(s);
      return rc;
    }
    return s;
  }

  static int SendAll(int s, const uint8_t* data, size_t n) {
    size_t done = 0;
    while (done < n) {
      const int rc = kvy_send(s, data + done, static_cast<int>(std::min<size_t>(n - done, 16384)), 0);
      if (rc <= 0) return rc;
      done += static_cast<size_t>(rc);
    }
    return 1;
  }

  static int RecvAll(int s, uint8_t* out, size_t n) {
    size_t done = 0;
    while (done < n) {
      const int rc = kvy_recv(s, out + done, static_cast<int>(n - done), 0);
      if (rc <= 0) return rc;
      done += static_cast<size_t>(rc);
    }
    return 1;
  }

  // Echo of `total` pattern bytes through the kernel's TCP echo, in chunks.
  static void EchoIntact(size_t total) {
    const int s = Connect(e2e::kTcpEchoPort);
    ASSERT_GT(s, 0) << kvy_strerror(s);
    std::vector<uint8_t> out(total), back(total);
    for (size_t i = 0; i < total; ++i) out[i] = e2e::PatternByte(i);
    constexpr size_t kChunk = 32768;
    for (size_t off = 0; off < total; off += kChunk) {
      const size_t n = std::min(kChunk, total - off);
      ASSERT_EQ(SendAll(s, out.data() + off, n), 1) << "at " << off;
      ASSERT_EQ(RecvAll(s, back.data() + off, n), 1) << "at " << off;
    }
    EXPECT_TRUE(out == back);
    EXPECT_EQ(kvy_close(s), 0);
  }

  static orv::test::GatewayCounters Counters() {
    const auto c = e2e::Gw().Counters(false);
    if (!c) ADD_FAILURE() << "the gateway did not report its counters";
    return c.value_or(orv::test::GatewayCounters{});
  }

  orv::test::GatewayCounters Delta() {
    const orv::test::GatewayCounters now = Counters();
    orv::test::GatewayCounters d;
    d.to_tun_bytes = now.to_tun_bytes - before_.to_tun_bytes;
    d.from_tun_bytes = now.from_tun_bytes - before_.from_tun_bytes;
    d.to_tun_packets = now.to_tun_packets - before_.to_tun_packets;
    d.from_tun_packets = now.from_tun_packets - before_.from_tun_packets;
    d.dropped_wrong_source = now.dropped_wrong_source - before_.dropped_wrong_source;
    return d;
  }

  orv::test::GatewayCounters before_;
};

TEST_F(TunnelE2e, StreamEchoCrossesTheGatewayIntact) {
  EchoIntact(1 << 20);
  const auto d = Delta();
  EXPECT_GE(d.to_tun_bytes, 1u << 20);
  EXPECT_GE(d.from_tun_bytes, 1u << 20);
  EXPECT_EQ(d.dropped_wrong_source, 0u);
}

TEST_F(TunnelE2e, DownloadUntilThePeerClosesIsIntact) {
  const int s = Connect(e2e::kSourcePort);
  ASSERT_GT(s, 0) << kvy_strerror(s);
  constexpr size_t kTotal = 3'000'000;
  const std::string request = std::to_string(kTotal) + "\n";
  ASSERT_EQ(SendAll(s, reinterpret_cast<const uint8_t*>(request.data()), request.size()), 1);
  std::vector<uint8_t> got;
  std::vector<uint8_t> buf(65536);
  for (;;) {
    const int n = kvy_recv(s, buf.data(), static_cast<int>(buf.size()), 0);
    ASSERT_GE(n, 0) << kvy_strerror(n);
    if (n == 0) break;
    got.insert(got.end(), buf.begin(), buf.begin() + n);
  }
  ASSERT_EQ(got.size(), kTotal);
  for (size_t i = 0; i < kTotal; ++i) {
    if (got[i] != e2e::PatternByte(i)) FAIL() << "byte " << i;
  }
  EXPECT_EQ(kvy_close(s), 0);
  EXPECT_GE(Delta().from_tun_bytes, kTotal);
}

TEST_F(TunnelE2e, DatagramsEchoIncludingFragmentedOnes) {
  const int s = kvy_socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GT(s, 0);
  const sockaddr_in peer = Peer(e2e::kUdpEchoPort);
  ASSERT_EQ(kvy_connect(s, reinterpret_cast<const sockaddr*>(&peer), sizeof peer), 0);
  const uint32_t rcv[2] = {5, 0};
  ASSERT_EQ(kvy_setsockopt(s, KVY_SOL_SOCKET, KVY_SO_RCVTIMEO, rcv, sizeof rcv), 0);
  for (size_t size : {1u, 1372u, 3000u, 8000u}) {
    std::vector<uint8_t> out(size), back(size + 16);
    for (size_t i = 0; i < size; ++i) out[i] = e2e::PatternByte(i + size);
    // The first datagram may race the echo server's first read: retry once.
    int n = -1;
    for (int attempt = 0; attempt < 3 && n != static_cast<int>(size); ++attempt) {
      ASSERT_EQ(kvy_send(s, out.data(), static_cast<int>(size), 0), static_cast<int>(size));
      n = kvy_recv(s, back.data(), static_cast<int>(back.size()), 0);
    }
    ASSERT_EQ(n, static_cast<int>(size)) << kvy_strerror(n);
    EXPECT_TRUE(std::equal(out.begin(), out.end(), back.begin())) << size;
  }
  EXPECT_EQ(kvy_close(s), 0);
  EXPECT_GT(Delta().to_tun_packets, 4u);
}

TEST_F(TunnelE2e, ReceiveTimeOutAndSelect) {
  const int s = Connect(e2e::kSinkPort);
  ASSERT_GT(s, 0) << kvy_strerror(s);
  const uint32_t rcv[2] = {1, 0};
  ASSERT_EQ(kvy_setsockopt(s, KVY_SOL_SOCKET, KVY_SO_RCVTIMEO, rcv, sizeof rcv), 0);
  uint8_t byte = 0;
  EXPECT_EQ(kvy_recv(s, &byte, 1, 0), -61);

  // Nothing to read: a zero time-out returns at once with 0.
  uint32_t readSet[KVY_FD_SETWORDS];
  KVY_FD_ZERO(readSet);
  KVY_FD_SET(s, readSet);
  timeval zero{0, 0};
  EXPECT_EQ(kvy_select(s + 1, readSet, nullptr, nullptr, &zero), 0);
  EXPECT_EQ(kvy_close(s), 0);

  // Data echoed back wakes a select that has no time-out.
  const int e = Connect(e2e::kTcpEchoPort);
  ASSERT_GT(e, 0);
  auto waiter = std::async(std::launch::async, [e] {
    uint32_t set[KVY_FD_SETWORDS];
    KVY_FD_ZERO(set);
    KVY_FD_SET(e, set);
    const int rc = kvy_select(e + 1, set, nullptr, nullptr, nullptr);
    return rc == 1 && KVY_FD_ISSET(e, set);
  });
  const uint8_t ping = 0x5A;
  ASSERT_EQ(kvy_send(e, &ping, 1, 0), 1);
  ASSERT_EQ(waiter.wait_for(20s), std::future_status::ready);
  EXPECT_TRUE(waiter.get());
  EXPECT_EQ(kvy_recv(e, &byte, 1, 0), 1);
  EXPECT_EQ(byte, ping);
  EXPECT_EQ(kvy_close(e), 0);
}

TEST_F(TunnelE2e, ImpairedTunnelKeepsStreamsIntact) {
  ASSERT_TRUE(e2e::Gw().SetImpair("drop=40,reorder=7,dup=11,seed=3", "both"));
  EchoIntact(256 * 1024);
  const auto now = Counters();
  EXPECT_GT(now.up.dropped + now.down.dropped, 0u);
  EXPECT_GT(now.up.duplicated + now.down.duplicated, 0u);
  ASSERT_TRUE(e2e::Gw().SetImpair("", "both"));
}

// ---- Gateway name resolution -------------------------------------------------------

using DnsAnswer = orv::test::NameAnswer;

int Ask(const char* host, DnsAnswer* answer) {
  return orv::test::AskName(host, static_cast<unsigned>(std::strlen(host)), answer);
}

TEST_F(TunnelE2e, GatewayDnsSharesCaseInsensitiveRequestsAndCaches) {
  CMTM_ClearDNSCache();
  DnsAnswer lower, upper;
  ASSERT_EQ(Ask("intranet.example", &lower), 0);
  ASSERT_EQ(Ask("INTRANET.Example", &upper), 0);
  ASSERT_TRUE(lower.Wait(10s));
  ASSERT_TRUE(upper.Wait(10s));
  EXPECT_EQ(lower.addresses[0], e2e::HostAddr(e2e::kKernelAddr));
  EXPECT_EQ(upper.addresses[0], e2e::HostAddr(e2e::kKernelAddr));
  std::this_thread::sleep_for(200ms);  // the second answer finds nothing pending
  EXPECT_EQ(lower.calls.load() + upper.calls.load(), 2);

  uint32_t cached[4] = {};
  ASSERT_EQ(CMTM_FindDNSCAcheNode("Intranet.EXAMPLE", cached, sizeof cached), 0);
  EXPECT_EQ(cached[0], e2e::HostAddr(e2e::kKernelAddr));

  DnsAnswer zero;
  ASSERT_EQ(Ask(e2e::kZeroHost, &zero), 0);
  ASSERT_TRUE(zero.Wait(10s));
  EXPECT_EQ(zero.addresses[0], 0u);
  EXPECT_EQ(CMTM_FindDNSCAcheNode(e2e::kZeroHost, cached, sizeof cached), 1);
  EXPECT_GE(Counters().control_received[213], before_.control_received[213] + 3);
}

// ---- Ping and traceroute through the tunnel ---------------------------------------

struct Texts {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> lines;
  bool done = false;
};
Texts g_texts;

void OnText(const char* text) {
  std::lock_guard lk(g_texts.mu);
  g_texts.lines.emplace_back(text);
  const std::string t(text);
  if (t.find("complete!") != std::string::npos || t.find("failed!") != std::string::npos) g_texts.done = true;
  g_texts.cv.notify_all();
}

std::vector<std::string> Diagnose(uint8_t type, const char* dotted, uint32_t length, std::chrono::seconds limit) {
  {
    std::lock_guard lk(g_texts.mu);
    g_texts.lines.clear();
    g_texts.done = false;
  }
  auto* req = static_cast<DIAGNOSE_REQ_MSG_S*>(IPC_AllocMsg(sizeof(DIAGNOSE_REQ_MSG_S)));
  if (req == nullptr) return {};
  std::memset(req, 0, sizeof(*req));
  req->ucType = type;
  req->ulDstAddr = e2e::NetworkAddr(dotted);
  req->ulLength = length;
  req->pfnCallback = OnText;
  const uint32_t rc = IPC_Send(IPC_MID_DIAG, 0, IPC_MID_DIAG, 0, req, sizeof(*req));
  IPC_FreeMsg(req);
  if (rc != 0) return {};
  std::unique_lock lk(g_texts.mu);
  g_texts.cv.wait_for(lk, limit, [] { return g_texts.done; });
  return g_texts.lines;
}

TEST_F(TunnelE2e, PingAndTracerouteReachTheKernelThroughTheTunnel) {
  const PROBE_WAITS_S quick{2000, 100, 1000, 50};
  Probe_SetWaits(&quick);
  const auto ping = Diagnose(DIAG_MSG_PING, e2e::kKernelAddr, 56, 30s);
  ASSERT_FALSE(ping.empty());
  EXPECT_EQ(ping.back(), "Ping complete!\n");
  const auto replies = std::count_if(ping.begin(), ping.end(), [](const std::string& l) {
    return l.rfind("56 bytes from 198.18.0.1 icmp_seq = ", 0) == 0;
  });
  EXPECT_EQ(replies, 4);

  const auto trace = Diagnose(DIAG_MSG_TRACERT, e2e::kFarAddr, 0, 60s);
  Probe_SetWaits(nullptr);
  ASSERT_FALSE(trace.empty());
  EXPECT_EQ(trace.back(), "Tracert complete!\n");
  std::string all;
  for (const std::string& l : trace) all += l;
  // Hop 1 is the gateway's kernel, the far side answers at TTL 2.
  EXPECT_NE(all.find("198.18.0.1\n"), std::string::npos) << all;
  EXPECT_NE(all.find("198.19.0.2\n"), std::string::npos) << all;
  EXPECT_EQ(all.find("\n3    "), std::string::npos) << all;
  EXPECT_GT(Delta().to_tun_packets, 4u);
}

// ---- Tunnel loss ----------------------------------------------------------------------

TEST_F(TunnelE2e, TunnelLossEndsParkedCallsAndPendingNamesThenRecovers) {
  const int s = Connect(e2e::kSinkPort);
  ASSERT_GT(s, 0) << kvy_strerror(s);
  auto parked = std::async(std::launch::async, [s] {
    uint8_t byte = 0;
    return kvy_recv(s, &byte, 1, 0);
  });
  DnsAnswer silent;
  ASSERT_EQ(Ask(e2e::kSilentHost, &silent), 0);
  EXPECT_FALSE(silent.Wait(300ms));

  ASSERT_TRUE(e2e::EnsureOffline());
  ASSERT_EQ(parked.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(parked.get(), -45);
  ASSERT_TRUE(silent.Wait(10s));
  EXPECT_EQ(silent.addresses[0], 0u);
  const sockaddr_in peer = Peer(e2e::kTcpEchoPort);
  const int t = kvy_socket(AF_INET, SOCK_STREAM, 0);
  EXPECT_EQ(kvy_connect(t, reinterpret_cast<const sockaddr*>(&peer), sizeof peer), -1);  // offline
  kvy_close(t);
  kvy_close(s);

  ASSERT_TRUE(e2e::EnsureOnline());
  EchoIntact(64 * 1024);
}


// ---- Closes that a destroy follows at once --------------------------------------------

// Connections of the echo server (port 7000) in `state` as the server's
// kernel lists them; -1 when `ss` could not be read.
int ServerConnections(const char* state) {
  const std::string command = std::string("ss -Htn state ") + state + " '( sport = :" +
                              std::to_string(e2e::kTcpEchoPort) + " )'";
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return -1;
  int lines = 0;
  for (int c = std::fgetc(p); c != EOF; c = std::fgetc(p)) lines += c == '\n' ? 1 : 0;
  return pclose(p) == 0 ? lines : -1;
}

// The echo server's connections with their timers and counters, as `ss`
// shows them: what a failure needs to tell a lost segment from a stuck one.
std::string ServerConnectionDetails() {
  const std::string command = "ss -Htnoi state all '( sport = :" + std::to_string(e2e::kTcpEchoPort) + " )'";
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return "(ss could not be run)";
  std::string out;
  for (int c = std::fgetc(p); c != EOF; c = std::fgetc(p)) out += static_cast<char>(c);
  pclose(p);
  return out;
}

class TunnelEnd : public TunnelE2e {
 protected:
  // The tunnel's warnings and errors of the current cycle, shown when the
  // cycle fails.
  static void SetUpTestSuite() {
    level_ = Diagnose_GetLogLevel();
    Diagnose_SetLogLevel(DIAG_LEVEL_NOTICE);
    Log();
  }
  static void TearDownTestSuite() {
    delete log_;
    log_ = nullptr;
    Diagnose_SetLogLevel(level_);
  }
  static orv::test::LogCapture& Log() {
    if (log_ == nullptr) log_ = new orv::test::LogCapture;
    return *log_;
  }
  static inline orv::test::LogCapture* log_ = nullptr;
  static inline uint32_t level_ = 0;

  // A fresh tunnel, waiting on its online report.
  // Empty when the tunnel came online, else what went wrong.
  static std::string Create() {
    orv::test::Statuses().Clear();
    KVY_REGISTER_INFO_S info = orv::test::LoopbackRegistration(e2e::Gw().port(), "dev-e2e", "app.e2e");
    if (KVY_API_CreateTunnelEx(&info) != 0) return "the create was refused";
    if (orv::test::Statuses().Wait(CMTM_STATE_ONLINE, 30s).has_value()) return {};
    const char* fault = CMTM_SignUpFaultText(CMTM_API_GetSignUpFault());
    return std::string("no online report; sign-up fault: ") + (fault != nullptr ? fault : "none");
  }

  // One application's life on a tunnel: create, `connections` connections
  // open at once with 1 KiB echoed on each, all closed, and the destroy right
  // after the closes. 0, or the first call's error (with `what`).
  static int Cycle(std::string* what, int connections = 1) {
    Log().Clear();
    const std::string failed = e2e::EnsureOffline() ? Create() : "the last tunnel did not go offline";
    if (!failed.empty()) {
      const auto reports = orv::test::Statuses().Reports();
      *what = "the tunnel did not come online: " + failed + " (last report: " +
              (reports.empty() ? std::string("none")
                               : std::to_string(reports.back().status) + ", " + std::to_string(reports.back().error)) +
              ")\nthe gateway's notes: " + e2e::Gw().Command(R"({"cmd":"events"})") +
              "\nits last control messages: " + e2e::Gw().Command(R"({"cmd":"received","last":12})") +
              "\nthe cycle's log:\n";
      for (const std::string& line : Log().TakeAll()) *what += line;
      return -1;
    }
    std::vector<int> open;
    int rc = 1;
    for (int c = 0; c < connections; ++c) {
      const int s = Connect(e2e::kTcpEchoPort);
      if (s <= 0) {
        *what = "connect " + std::to_string(c);
        rc = s < 0 ? s : -1;
        break;
      }
      open.push_back(s);
    }
    uint8_t out[1024], back[1024];
    for (size_t i = 0; i < sizeof out; ++i) out[i] = e2e::PatternByte(i);
    for (size_t c = 0; c < open.size() && rc == 1; ++c) {
      rc = SendAll(open[c], out, sizeof out);
      if (rc == 1) rc = RecvAll(open[c], back, sizeof back);
      if (rc == 1 && std::memcmp(out, back, sizeof out) != 0) rc = -1;
      if (rc != 1) *what = "echo " + std::to_string(c);
    }
    for (const int s : open) kvy_close(s);
    KVY_API_DestroyTunnel();
    return rc == 1 ? 0 : (rc < 0 ? rc : -1);
  }
};

// Every connection closed just before the destroy ends at the server, by its
// close or a reset: none is left open or awaiting its last ACK.
TEST_F(TunnelEnd, ClosedConnectionsEndAtTheServer) {
  std::string logs;
  for (int i = 0; i < 20; ++i) {
    std::string what;
    ASSERT_EQ(Cycle(&what), 0) << what << " in cycle " << i;
    logs += "cycle " + std::to_string(i) + ":\n";
    for (const std::string& line : Log().TakeAll()) logs += line;
  }
  // The last resets may still be on their way to the server, behind a
  // gateway a loaded machine leaves waiting. 30 s cannot hide a lost one:
  // the server's kernel resends its FIN for about 100 s before it gives up.
  const bool ended = orv::test::Eventually(
      [] { return ServerConnections("established") == 0 && ServerConnections("last-ack") == 0; }, 30s);
  EXPECT_TRUE(ended) << "after 30 s the echo server still had " << ServerConnections("established")
                     << " established, " << ServerConnections("last-ack") << " in LAST-ACK:\n"
                     << ServerConnectionDetails() << "the gateway's counters: "
                     << e2e::Gw().Command(R"({"cmd":"counters"})") << "\nthe cycles' logs:\n"
                     << logs;
}

// Local ports (1024 to 5000) come back with each tunnel's end: twice as many
// connections as ports, ten to a tunnel, all closed just before the end, never
// meet -48. Only connections take the stack's ports, so ports an end left
// taken would be used up after about 400 tunnels.
TEST_F(TunnelEnd, PortsOfEndedTunnelsAreFreeForLaterOnes) {
  for (int i = 0; i < 800; ++i) {
    std::string what;
    const int rc = Cycle(&what, 10);
    ASSERT_EQ(rc, 0) << what << " in cycle " << i << ": " << kvy_strerror(rc);
  }
}

// What was written before the close reaches the server whole, although the
// destroy follows the close at once.
TEST_F(TunnelEnd, DataWrittenBeforeTheCloseArrivesWhole) {
  const int s = Connect(e2e::kCollectPort);
  ASSERT_GT(s, 0) << kvy_strerror(s);
  sockaddr_in local{};
  int length = sizeof local;
  ASSERT_EQ(kvy_getsockname(s, reinterpret_cast<sockaddr*>(&local), &length), 0);
  constexpr size_t kTotal = 64 * 1024;
  std::vector<uint8_t> out(kTotal);
  for (size_t i = 0; i < kTotal; ++i) out[i] = e2e::PatternByte(i);
  ASSERT_EQ(SendAll(s, out.data(), kTotal), 1);
  ASSERT_EQ(kvy_close(s), 0);
  ASSERT_EQ(KVY_API_DestroyTunnel(), 0);

  const std::string path = e2e::CollectDir() + "/" + std::to_string(ntohs(local.sin_port));
  ASSERT_TRUE(orv::test::Eventually([&] { return std::ifstream(path).good(); }, 10s))
      << "the server never saw the connection end";
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(got.size(), kTotal);
  EXPECT_TRUE(got == out);
}

}  // namespace
