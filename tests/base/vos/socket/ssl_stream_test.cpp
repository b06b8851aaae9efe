#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/vos/socket/activation_local.h"
#include "socket_fixture.h"
#include "support/process.h"

namespace orv::vos::test {
namespace {

using StreamTest = SocketTest;

// A gateway-like socket made by the layer and connected over loopback.
TcpPair GatewayPair() { return MakeLoopbackPair(VOS_Socket(AF_INET, SOCK_STREAM, 0)); }

TEST_F(StreamTest, ActivationsWithoutLoginFlagAreSpacedThirtySeconds) {
  REQUIRE_NETNS();
  g_ulIphoneActiveNetWorkFlg = 0;
  struct Step {
    uint32_t now;
    uint32_t performed;  // total after the step
  };
  // 10 s after an activation: skipped; 30 s after it: performed; a clock
  // that went backwards does not block activation.
  const Step steps[] = {{1000, 1}, {1010, 1}, {1029, 1}, {1030, 2}, {1059, 2}, {900, 3}};
  for (Step s : steps) {
    SetNow(s.now);
    VOS_SocketActivate();
    EXPECT_EQ(g_ulRealActiveNetworkTimes.load(), s.performed) << "at " << s.now;
    EXPECT_EQ(g_ulRunThreadState.load(), 8u);
  }
  EXPECT_TRUE(Pauses().empty());

  // With the login flag every activation is performed.
  g_ulIphoneActiveNetWorkFlg = 1;
  VOS_SocketActivate();
  VOS_SocketActivate();
  EXPECT_EQ(g_ulRealActiveNetworkTimes.load(), 5u);
}

// The programs' and suites' seam: the activation goes to the loopback's
// discard port.
TEST_F(StreamTest, KeptLocalTheActivationConnectsToTheLoopbacksDiscardPort) {
  REQUIRE_NETNS();
  Fd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_GE(listener.get(), 0);
  const int on = 1;
  ASSERT_EQ(::setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on), 0);
  const sockaddr_in discard = Loopback(9);
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<const sockaddr*>(&discard), sizeof discard), 0)
      << std::strerror(errno);
  ASSERT_EQ(::listen(listener.get(), 1), 0);

  VOS_SocketKeepActivationLocal();
  VOS_SocketActivate();
  EXPECT_EQ(g_ulRealActiveNetworkTimes.load(), 1u);
  pollfd p{listener.get(), POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 10'000), 1) << "the activation reached 127.0.0.1:9";
  sockaddr_in from{};
  socklen_t length = sizeof from;
  Fd accepted(::accept(listener.get(), reinterpret_cast<sockaddr*>(&from), &length));
  ASSERT_GE(accepted.get(), 0);
  EXPECT_EQ(ntohl(from.sin_addr.s_addr), INADDR_LOOPBACK);
}

TEST_F(StreamTest, ClosingWhileTheLinkIsDownHoldsOneConnectionUntilRepair) {
  REQUIRE_NETNS();
  TcpPair first = GatewayPair();
  TcpPair second = GatewayPair();
  ASSERT_GE(second.peer.get(), 0);
  int fd1 = first.client.release();
  int fd2 = second.client.release();
  ASSERT_EQ(VOS_OpenConnToHost(fd1), 0);
  ASSERT_EQ(VOS_OpenConnToHost(fd2), 0);
  ssl_stream* adapter = ssl_stream::GetInstance();
  EXPECT_EQ(adapter->pSocketStream().size(), 2u);
  EXPECT_TRUE(adapter->pSocketStream().at(std::to_string(fd1)).read.voip);
  EXPECT_TRUE(adapter->connected());

  adapter->handleEvent(fd1, ssl_stream::StreamEvent::kErrorOccurred);
  EXPECT_FALSE(adapter->connected());
  EXPECT_EQ(Wakes(), 1);
  EXPECT_EQ(VOS_GetConnected(), 1u);

  // The first close keeps the socket open under its binding.
  EXPECT_EQ(VOS_CloseSocket(fd1), -1);
  EXPECT_TRUE(IsOpen(fd1));
  EXPECT_EQ(adapter->count(), 1u);
  EXPECT_EQ(adapter->oldSock(), static_cast<uint32_t>(fd1));
  EXPECT_TRUE(Pauses().empty());

  // The second really closes, and pauses 1 s.
  EXPECT_EQ(VOS_CloseSocket(fd2), -1);
  EXPECT_TRUE(PeerSeesEof(second.peer.get()));
  EXPECT_EQ(Pauses(), std::vector<uint64_t>{1'000'000});
  EXPECT_EQ(adapter->pSocketStream().count(std::to_string(fd2)), 0u);

  // The network is back: the held connection goes.
  VOS_NetConnected();
  EXPECT_TRUE(PeerSeesEof(first.peer.get()));
  EXPECT_EQ(adapter->count(), 0u);
  EXPECT_TRUE(adapter->pSocketStream().empty());
}

TEST_F(StreamTest, ClosingWhileConnectedClosesAtOnce) {
  REQUIRE_NETNS();
  TcpPair bound = GatewayPair();
  TcpPair plain = GatewayPair();
  ASSERT_GE(plain.peer.get(), 0);
  int fd = bound.client.release();
  ASSERT_EQ(VOS_OpenConnToHost(fd), 0);
  EXPECT_EQ(VOS_CloseSocket(fd), -1);
  EXPECT_TRUE(PeerSeesEof(bound.peer.get()));
  EXPECT_TRUE(ssl_stream::GetInstance()->pSocketStream().empty());

  // A socket never bound is closed directly.
  EXPECT_EQ(VOS_CloseSocket(plain.client.release()), -1);
  EXPECT_TRUE(PeerSeesEof(plain.peer.get()));
  EXPECT_TRUE(Pauses().empty());
}

TEST_F(StreamTest, ClosingAClosedDescriptorReturnsZeroAndTouchesNoBinding) {
  REQUIRE_NETNS();
  TcpPair pair = GatewayPair();
  int fd = pair.client.release();
  ASSERT_EQ(VOS_OpenConnToHost(fd), 0);
  ::close(fd);
  EXPECT_EQ(VOS_CloseSocket(fd), 0);
  EXPECT_EQ(ssl_stream::GetInstance()->pSocketStream().size(), 1u);
  EXPECT_EQ(VOS_CloseSocket(-1), 0);
  EXPECT_EQ(VOS_OpenConnToHost(-1), -1);
  EXPECT_EQ(Pauses(), std::vector<uint64_t>{3'000'000});
}

TEST_F(StreamTest, LayerStartActivatesOnceAndShutdownForgetsTheAdapter) {
  REQUIRE_NETNS();
  EXPECT_EQ(VOS_SocketInit(), 0u);
  EXPECT_EQ(g_ulRealActiveNetworkTimes.load(), 1u);
  ssl_stream* first = ssl_stream::GetInstance();
  first->setConnected(false);
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  Fd peer(sv[1]);
  ASSERT_EQ(VOS_OpenConnToHost(sv[0]), 0);
  EXPECT_EQ(VOS_CloseSocket(sv[0]), -1);  // held open: the link is down
  ASSERT_TRUE(IsOpen(sv[0]));
  VOS_SocketRelease();
  EXPECT_TRUE(PeerSeesEof(peer.get()));  // the held socket went with it
  // A later start gets a fresh adapter in its initial state.
  EXPECT_TRUE(ssl_stream::GetInstance()->connected());
  EXPECT_EQ(ssl_stream::GetInstance()->count(), 0u);
}

TEST_F(StreamTest, ConcurrentBindAndCloseLeaveNothingBehind) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kRounds; ++i) {
        int sv[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        EXPECT_EQ(VOS_OpenConnToHost(sv[0]), 0);
        if (t == 0) VOS_NetConnected();
        EXPECT_EQ(VOS_CloseSocket(sv[0]), -1);
        char c;
        EXPECT_EQ(::recv(sv[1], &c, 1, 0), 0);  // really closed
        ::close(sv[1]);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_TRUE(ssl_stream::GetInstance()->pSocketStream().empty());
}

TEST_F(StreamTest, NetworkStateAnswers) {
  struct Case {
    uint32_t status;
    bool streamConnected;
    uint32_t netState;
    uint32_t connected;
  };
  const Case cases[] = {
      {1, true, 0, 0}, {1, false, 0, 1}, {0, true, 1, 1}, {0, false, 1, 1}, {2, true, 1, 0},
  };
  for (Case c : cases) {
    g_ulConnectStatus = c.status;
    ssl_stream::GetInstance()->setConnected(c.streamConnected);
    EXPECT_EQ(VOS_GetNetState(), c.netState) << c.status;
    EXPECT_EQ(VOS_GetConnected(), c.connected) << c.status << c.streamConnected;
  }

  VOS_SetNetState(0);
  EXPECT_EQ(g_ulConnectStatus.load(), 0u);
  EXPECT_EQ(Wakes(), 1);
  VOS_SetNetWorkFlgYes();
  EXPECT_EQ(g_ulConnectStatus.load(), 1u);
  EXPECT_TRUE(ssl_stream::GetInstance()->connected());
}

// The wait for a usable network ends with the setter that makes it usable,
// not at its bound.
TEST_F(StreamTest, WaitForAUsableNetwork) {
  using namespace std::chrono_literals;
  struct Case {
    const char* name;
    uint32_t before;       // connect status when the wait begins
    void (*setter)();      // run on another thread once the wait began; null: none
    uint32_t answer;       // VOS_WaitNetUsable
  };
  const Case cases[] = {
      {"already usable", 1, nullptr, 0},
      {"marked up", 0, [] { VOS_SetNetState(1); }, 0},
      {"connected", 0, [] { VOS_SetNetWorkFlgYes(); }, 0},
      {"marked down again", 0, [] { VOS_SetNetState(0); }, 1},
      {"nothing", 0, nullptr, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VOS_SetNetState(c.before);
    const bool ends = c.answer == 0;
    // A wait that must end early gets a bound far beyond its end.
    const uint32_t bound = ends ? 10'000 : 50;
    std::thread setter([&] {
      if (c.setter != nullptr) c.setter();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(VOS_WaitNetUsable(bound), c.answer);
    const auto took = std::chrono::steady_clock::now() - start;
    setter.join();
    if (ends) {
      EXPECT_LT(took, 5s);
    } else {
      EXPECT_GE(took, 50ms);
    }
  }
  VOS_SetNetState(1);
}

TEST_F(StreamTest, SystemFacts) {
  VOS_SYSTEM_INFO_S info;
  std::memset(&info, 0x7F, sizeof info);
  EXPECT_EQ(VOS_GetSystemInfo(&info), 0u);
  EXPECT_EQ(info.ulPlatformType, 9u);
  EXPECT_STREQ(info.acPlatformName, "iPhone");
  EXPECT_EQ(VOS_GetSystemInfo(nullptr), 1u);

  // Free memory agrees with the kernel's own count (it moves: loose bound).
  std::ifstream meminfo("/proc/meminfo");
  std::string line;
  uint64_t kernelKiB = 0;
  while (std::getline(meminfo, line)) {
    if (line.rfind("MemFree:", 0) == 0) std::istringstream(line.substr(8)) >> kernelKiB;
  }
  ASSERT_GT(kernelKiB, 0u);
  uint64_t ours = VOS_GetSysFreeMem();
  uint64_t slack = kernelKiB / 4 + 65536;
  EXPECT_LT(ours, kernelKiB + slack);
  EXPECT_GT(ours + slack, kernelKiB);
}

TEST_F(StreamTest, ConfigPathIsTheDocumentsDirectoryWithoutSeparator) {
  char buf[VOS_CFG_PATH_LEN];
  VOS_SetDocumentsDir("/data/app/home//");
  EXPECT_STREQ(VOS_GetCfgFilePath(buf), "/data/app/home");
  VOS_SetDocumentsDir("/data/app/home");
  EXPECT_EQ(VOS_GetCfgFilePath(buf), buf);
  EXPECT_STREQ(buf, "/data/app/home");
  EXPECT_EQ(VOS_GetCfgFilePath(nullptr), nullptr);
  VOS_SetDocumentsDir(std::string(VOS_CFG_PATH_LEN, 'a').c_str());
  EXPECT_EQ(VOS_GetCfgFilePath(buf), nullptr);
}

}  // namespace
}  // namespace orv::vos::test
