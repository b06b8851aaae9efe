/*
 * Gives the socket tests a private network, loopback socket helpers and a known adapter state. The
 * namespace is made once, by a test environment; SetUp then runs before each test, resets the
 * adapter's globals and installs a fake clock, a pause recorder and a wake counter. Those
 * callbacks are static functions without an object, so what they record lives in the globals
 * below, where Pauses, Wakes and SetNow reach it. TearDown releases the adapter first and removes
 * the callbacks afterwards.
 */
#include "socket_fixture.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/socket.h>

#include <atomic>
#include <cstring>
#include <string>

#include "support/netns.h"
#include "support/process.h"

namespace orv::vos::test {
namespace {

std::atomic<bool> g_netns{false};

std::mutex g_mu;
std::vector<uint64_t> g_pauses;
std::atomic<uint32_t> g_now{0};
std::atomic<int> g_wakes{0};
sockaddr_in g_activation{};

class NamespaceEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // On failure g_netns stays false for REQUIRE_NETNS to act on, and the route below is not added
    // to the host's own table.
    if (!orv::test::EnterPrivateNetworkNamespace()) return;
    g_netns = Sh("ip route add unreachable 10.99.0.0/16");
  }
};

// Registered during static initialisation, so it is in place before the tests run; gtest takes
// ownership and deletes it.
[[maybe_unused]] ::testing::Environment* const g_env =
    ::testing::AddGlobalTestEnvironment(new NamespaceEnvironment);

}  // namespace

bool NamespaceReady() { return g_netns.load(); }

bool Sh(const std::string& command) {
  // The braces make the redirection cover a whole list: "a; b" runs as "{ a; b; } >/dev/null
  // 2>&1", with the status of b.
  return orv::test::RunCommand("{ " + command + "; } >/dev/null 2>&1").status == 0;
}

sockaddr_in Address(uint32_t hostOrder, uint16_t port) {
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_port = htons(port);
  sin.sin_addr.s_addr = htonl(hostOrder);
  return sin;
}

sockaddr_in Loopback(uint16_t port) { return Address(INADDR_LOOPBACK, port); }

TcpPair MakeLoopbackPair(int clientFd) {
  TcpPair pair;
  Fd listener(::socket(AF_INET, SOCK_STREAM, 0));
  // Port 0 lets the kernel pick a free port; getsockname below writes it back into addr for the
  // connect.
  sockaddr_in addr = Loopback(0);
  socklen_t len = sizeof addr;
  if (listener.get() < 0 || ::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      ::listen(listener.get(), 1) != 0 ||
      ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ADD_FAILURE() << "loopback listener: " << std::strerror(errno);
    return pair;
  }
  pair.client = Fd(clientFd >= 0 ? clientFd : ::socket(AF_INET, SOCK_STREAM, 0));
  int rc = ::connect(pair.client.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  // A non-blocking client reports EINPROGRESS; wait up to 10 s for it to become writable.
  if (rc != 0 && errno == EINPROGRESS) {
    pollfd p{pair.client.get(), POLLOUT, 0};
    rc = ::poll(&p, 1, 10'000) == 1 ? 0 : -1;
  }
  if (rc != 0) {
    ADD_FAILURE() << "loopback connect: " << std::strerror(errno);
    return pair;
  }
  // The kernel completes the handshake through the listen backlog, so one thread can connect first
  // and accept afterwards.
  pair.peer = Fd(::accept(listener.get(), nullptr, nullptr));
  return pair;
}

bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

bool PeerSeesEof(int peer) {
  pollfd p{peer, POLLIN, 0};
  if (::poll(&p, 1, 10'000) != 1) return false;
  char c;
  // Only 0 means end of stream: unread data gives 1 and a reset gives -1, and both answer false.
  return ::recv(peer, &c, 1, MSG_DONTWAIT) == 0;
}

void SocketTest::SetUp() {
  {
    std::lock_guard lock(g_mu);
    g_pauses.clear();
  }
  g_now = 1'000'000;
  g_wakes = 0;
  // A closed loopback port: activations stay inside the namespace.
  g_activation = Loopback(1);
  VOS_SOCKET_SEAMS_S seams{&FakeNow, &RecordPause, &g_activation};
  VOS_SocketSetSeams(&seams);
  VOS_SetPollWakeHook(&CountWake);
  g_ulConnectStatus = 1;
  g_ulIphoneActiveNetWorkFlg = 1;
  g_uliPhoneENomem = 0;
  g_uliPhoneDropUdpsDuration = 0;
  g_uliPhoneENomemOccurTime = 0;
  g_ulENomemTimes = 0;
  g_ulRunThreadState = 0;
  g_ulRealActiveNetworkTimes = 0;
  g_ulLocalSocketSend = 0;
  g_ulLocalSocketRecv = 0;
}

void SocketTest::TearDown() {
  // Runs while the seams are still installed, so a pause or wake caused by the release reaches the
  // fakes.
  VOS_SocketRelease();
  VOS_SetPollWakeHook(nullptr);
  VOS_SetDocumentsDir(nullptr);
  VOS_SocketSetSeams(nullptr);
}

std::vector<uint64_t> SocketTest::Pauses() {
  std::lock_guard lock(g_mu);
  return g_pauses;
}

void SocketTest::SetNow(uint32_t seconds) { g_now = seconds; }
int SocketTest::Wakes() { return g_wakes.load(); }
uint32_t SocketTest::FakeNow() { return g_now.load(); }

void SocketTest::RecordPause(uint64_t micros) {
  std::lock_guard lock(g_mu);
  g_pauses.push_back(micros);
}

int SocketTest::CountWake() {
  g_wakes.fetch_add(1);
  return 0;
}

}  // namespace orv::vos::test
