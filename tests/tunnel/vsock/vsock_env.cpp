#include "vsock_env.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <gtest/gtest.h>

#include "base/vos/socket/activation_local.h"
#include "base/vos/socket/vos_socket.h"
#include "base/vos/telvo/vos_telvo.h"
#include "support/netns.h"
#include "support/process.h"
#include "tunnel/api/kvy_api.h"
#include "tunnel/cmtm/cmtm_session.h"
#include "tunnel/stack/stack.h"
#include "tunnel/vsock/vsock.h"

namespace vsocktest {
namespace {

std::atomic<int> g_tunFd{-1};
std::atomic<bool> g_stop{false};
BeforeInit g_before;
std::string g_problem;

uint32_t WriteToTun(const uint8_t* data, uint32_t length) {
  const int fd = g_tunFd.load();
  if (fd < 0) return 1;
  return write(fd, data, length) == static_cast<ssize_t>(length) ? 0 : 1;
}

// Opens the TUN device in a new network namespace; empty on success.
std::string OpenTun() {
  std::string why;
  if (!orv::test::EnterPrivateNetworkNamespace(&why)) return why;
  const int fd = orv::test::OpenTestTun(&why);
  if (fd < 0) return why;
  // Not blocking: the reader drains the device until it is empty.
  if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK) != 0) return "cannot make the TUN device non-blocking";
  g_tunFd.store(fd);
  return {};
}

class VsockEnv : public ::testing::Environment {
 public:
  void SetUp() override {
    VOS_SocketKeepActivationLocal();
    VOS_SetDocumentsDir(docs_.path().c_str());
    g_ulWYXRootPauseMs = 0;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kTcpEchoPort);
    to.sin_addr.s_addr = NetworkAddr(kKernelAddr);
    g_before.socket = kvy_socket(AF_INET, SOCK_STREAM, 0);
    g_before.connect = kvy_connect(1, reinterpret_cast<sockaddr*>(&to), sizeof to);
    g_before.close = kvy_close(1);

    g_problem = OpenTun();
    ASSERT_EQ(VSOCK_API_InstallTask(), 0u);
    ASSERT_EQ(KVY_API_InitEnv(), 0);
    // The tunnel manager installs its own link at start; the tests' link is
    // the TUN device.
    IF_SetLinkOutput(WriteToTun);
    IP_API_SetVaddr(kStackAddrHost, 0xFFFFFF00u);
    CMTM_SetState(CMTM_STATE_ONLINE, 0);
    if (!g_problem.empty()) return;
    reader_ = std::thread([] {
      std::vector<uint8_t> buf(65536);
      while (!g_stop.load()) {
        pollfd p{g_tunFd.load(), POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        // Everything queued is taken per wake-up: a reader that lags lets the
        // kernel drop packets, as a thousand callers at once do.
        ssize_t n = 0;
        while ((n = read(p.fd, buf.data(), buf.size())) > 0) {
          Que_API_ProcPacketFromCmtm(buf.data(), static_cast<uint32_t>(n));
        }
      }
    });
    // A backlog for a crowd: with a queue of 5 the kernel drops the
    // handshakes of callers that connect at once and they wait out its
    // back-off.
    const std::string udp = "UDP4-RECVFROM:" + std::to_string(kUdpEchoPort) + ",bind=198.18.0.1,fork";
    tcpEcho_ = std::make_unique<Peer>(std::vector<std::string>{
        "python3", ORV_SOURCE_DIR "/tests/support/tcp_echo.py", "198.18.0.1", std::to_string(kTcpEchoPort), "1024"});
    udpEcho_ = std::make_unique<Peer>(std::vector<std::string>{"socat", udp, "PIPE"});
    // Both listen once the kernel reports their sockets.
    const bool up = Eventually([] {
      const auto r = orv::test::RunCommand("ss -ltnu");
      return r.output.find(":" + std::to_string(kTcpEchoPort)) != std::string::npos &&
             r.output.find(":" + std::to_string(kUdpEchoPort)) != std::string::npos;
    });
    if (!up) g_problem = "the echo servers did not start";
  }

  void TearDown() override {
    tcpEcho_.reset();
    udpEcho_.reset();
    if (reader_.joinable()) {
      g_stop.store(true);
      reader_.join();
    }
    CMTM_SetState(CMTM_STATE_OFFLINE, 0);
    if (KVY_GetInitState() == KVY_INIT_READY) {
      EXPECT_EQ(KVY_API_CleanEnv(), 0);
    }
    IF_SetLinkOutput(nullptr);
    const int fd = g_tunFd.exchange(-1);
    if (fd >= 0) close(fd);
    VOS_SetDocumentsDir(nullptr);
    VOS_SocketSetSeams(nullptr);
  }

 private:
  orv::test::TempDir docs_;
  std::thread reader_;
  std::unique_ptr<Peer> tcpEcho_;
  std::unique_ptr<Peer> udpEcho_;
};

[[maybe_unused]] ::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new VsockEnv);

}  // namespace

const BeforeInit& ResultsBeforeInit() { return g_before; }
const std::string& NetworkProblem() { return g_problem; }

}  // namespace vsocktest
