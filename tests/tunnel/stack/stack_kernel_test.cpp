// The stack against the real Linux kernel through a TUN device: UDP to and
// from a kernel socat echo (with fragmentation both ways), ping both ways,
// and a kernel port-unreachable reaching a connected UDP socket.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <cstring>
#include <string>
#include <vector>

#include "base/vos/mbuf/sim_malloc.h"
#include "harness.h"
#include "support/resources.h"
#include "tunnel/stack/stack.h"
#include "tunnel/stack/wire.h"

namespace {

using stacktest::NetworkAddr;
using stacktest::RunInTask;

// Takes the port in host order and stores it in network order; NetworkAddr already yields network
// order, so the address is not swapped again.
WYX_SOCKADDR_IN_S SockAddr(const char* ip, uint16_t port) {
  WYX_SOCKADDR_IN_S a{};
  a.ucLen = WYX_SOCKADDR_LEN;
  a.ucFamily = WYX_AF_INET;
  a.usPort = htons(port);
  a.ulAddr = NetworkAddr(ip);
  return a;
}

// The suite shares one TUN device. A failed Open is kept in skipWhy_ rather than reported at once,
// so that each test can turn it into a skip, or into a failure on CI, where a missing device must
// not pass unnoticed.
class StackKernelTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    stacktest::StartStack();
    std::string why;
    tun_ = new stacktest::Tun();
    if (!tun_->Open(&why)) skipWhy_ = why;
  }
  static void TearDownTestSuite() {
    delete tun_;
    tun_ = nullptr;
  }
  void SetUp() override {
    if (!skipWhy_.empty()) {
      if (stacktest::InCi()) FAIL() << skipWhy_;
      GTEST_SKIP() << skipWhy_;
    }
    blocks_.Start();
  }
  void TearDown() override {
    // SetUp left before blocks_.Start() in this case, so there is no starting count to compare
    // with.
    if (!skipWhy_.empty()) return;
    EXPECT_EQ(Stack_LiveSockets(), 0u);
    EXPECT_EQ(Stack_ReassemblyEntries(), 0u);
    blocks_.ExpectBack(std::chrono::seconds(5));
  }

  static inline stacktest::Tun* tun_ = nullptr;
  static inline std::string skipWhy_;
  orv::test::ResourceCheck blocks_ = orv::test::ResourceCheck::PacketBlocks();
};

// Sends `payload` to the echo peer until the echo comes back (the peer may
// still be starting); returns the bytes received.
std::vector<uint8_t> EchoOnce(int32_t fd, const std::vector<uint8_t>& payload, uint16_t port) {
  // The socket needs a receive time-out set by the caller: without one, a datagram lost while the
  // peer is starting would block the first attempt for good.
  const WYX_SOCKADDR_IN_S to = SockAddr(stacktest::kKernelAddr, port);
  std::vector<uint8_t> buf(65536);
  for (int attempt = 0; attempt < 20; ++attempt) {
    const int32_t n = wyx_sendto(fd, payload.data(), static_cast<int32_t>(payload.size()), 0, &to, sizeof(to));
    // The empty result cannot equal a payload of one byte or more, so a failed send shows up in
    // the caller's comparison.
    if (n != static_cast<int32_t>(payload.size())) return {};
    WYX_SOCKADDR_IN_S from{};
    int32_t fromLen = sizeof(from);
    const int32_t r = wyx_recvfrom(fd, buf.data(), static_cast<int32_t>(buf.size()), 0, &from, &fromLen);
    if (r > 0) {
      EXPECT_EQ(from.ulAddr, NetworkAddr(stacktest::kKernelAddr));
      EXPECT_EQ(ntohs(from.usPort), port);
      return std::vector<uint8_t>(buf.begin(), buf.begin() + r);
    }
  }
  return {};
}

TEST_F(StackKernelTest, UdpEchoesThroughKernelSocatIncludingFragmentedDatagrams) {
  // With `fork`, socat serves each datagram in a child process, and PIPE feeds what was received
  // back as the reply.
  stacktest::Peer socat({"socat", "-b", "65536", "UDP4-RECVFROM:7000,bind=198.18.0.1,reuseaddr,fork", "PIPE"});
  ASSERT_TRUE(socat.running());
  bool done = RunInTask([] {
    const int32_t fd = wyx_socket(WYX_AF_INET, WYX_SOCK_DGRAM, 0);
    ASSERT_EQ(fd, 1);
    // This time-out is what lets EchoOnce send again.
    const uint32_t timeo[2] = {1, 0};
    ASSERT_EQ(wyx_setsockopt(fd, WYX_SOL_SOCKET, WYX_SO_RCVTIMEO, timeo, sizeof(timeo)), 0);
    // 1372 bytes plus 8 of UDP header and 20 of IP header make a packet of 1400 bytes; the two
    // larger sizes are there for fragmentation.
    for (size_t size : {size_t{1}, size_t{1372}, size_t{3000}, size_t{8000}}) {
      std::vector<uint8_t> payload(size);
      // Adding the size gives each payload a different first byte (1, 92, 184 and 64), so an echo
      // left over from another size does not compare equal.
      for (size_t i = 0; i < size; ++i) payload[i] = static_cast<uint8_t>(i * 7 + size);
      EXPECT_EQ(EchoOnce(fd, payload, 7000), payload) << "size " << size;
    }
    WYX_SOCKADDR_IN_S me{};
    int32_t len = sizeof(me);
    // The socket was not bound explicitly; the first send chose its local port, which must lie in
    // the ephemeral range.
    ASSERT_EQ(wyx_getsockname(fd, &me, &len), 0);
    EXPECT_EQ(len, 16);
    EXPECT_EQ(me.ucFamily, WYX_AF_INET);
    EXPECT_GE(ntohs(me.usPort), 1024);
    EXPECT_LE(ntohs(me.usPort), 5000);
    EXPECT_EQ(wyx_close(fd), 0);
  });
  ASSERT_TRUE(done);
}

TEST_F(StackKernelTest, KernelPortUnreachableGivesRefusedOnConnectedUdpSocket) {
  bool done = RunInTask([] {
    const int32_t fd = wyx_socket(WYX_AF_INET, WYX_SOCK_DGRAM, 0);
    ASSERT_GT(fd, 0);
    const WYX_SOCKADDR_IN_S to = SockAddr(stacktest::kKernelAddr, 7999);
    // Connecting ties the socket to one peer, so the ICMP error for that peer can be handed to it
    // as a receive error.
    ASSERT_EQ(wyx_connect(fd, &to, sizeof(to)), 0);
    const uint32_t timeo[2] = {2, 0};
    ASSERT_EQ(wyx_setsockopt(fd, WYX_SOL_SOCKET, WYX_SO_RCVTIMEO, timeo, sizeof(timeo)), 0);
    ASSERT_EQ(wyx_send(fd, "x", 1, 0), 1);
    char c = 0;
    EXPECT_EQ(wyx_recv(fd, &c, 1, 0), WYX_ECONNREFUSED);
    // Reported once: the next receive waits and times out.
    EXPECT_EQ(wyx_getsockopt(fd, WYX_SOL_SOCKET, WYX_SO_ERROR, &c, nullptr), WYX_EINVAL);
    EXPECT_EQ(wyx_close(fd), 0);
  });
  ASSERT_TRUE(done);
}

TEST_F(StackKernelTest, KernelPingsTheStack) {
  // ping exits with 0 once at least one reply has arrived, so a single lost packet does not fail
  // the test. No stack socket is open here: the stack answers by itself.
  const int rc = std::system("ping -c 2 -i 0.2 -W 2 198.18.0.2 > /dev/null 2>&1");
  EXPECT_EQ(rc, 0);
}

TEST_F(StackKernelTest, StackPingsTheKernelThroughRawIcmpSocket) {
  bool done = RunInTask([] {
    const int32_t fd = wyx_socket(WYX_AF_INET, WYX_SOCK_RAW, WYX_IPPROTO_ICMP);
    ASSERT_GT(fd, 0);
    const uint32_t timeo[2] = {2, 0};
    ASSERT_EQ(wyx_setsockopt(fd, WYX_SOL_SOCKET, WYX_SO_RCVTIMEO, timeo, sizeof(timeo)), 0);
    // Bytes 2 and 3 hold the checksum and must be 0 while the sum is taken; 0x1234 is the
    // identifier and 1 the sequence number.
    uint8_t req[8 + 32] = {ICMP_ECHO, 0, 0, 0, 0x12, 0x34, 0, 1};
    for (size_t i = 8; i < sizeof(req); ++i) req[i] = static_cast<uint8_t>(i);
    // Internet checksum over big-endian 16-bit words. This request adds up to 0x18BB5, folds to
    // 0x8BB6, and its complement 0x7449 is stored high byte first.
    uint32_t sum = 0;
    for (size_t i = 0; i < sizeof(req); i += 2) sum += static_cast<uint32_t>(req[i]) << 8 | req[i + 1];
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    req[2] = static_cast<uint8_t>(~sum >> 8);
    req[3] = static_cast<uint8_t>(~sum);
    // ICMP has no ports, hence port 0.
    const WYX_SOCKADDR_IN_S to = SockAddr(stacktest::kKernelAddr, 0);
    ASSERT_EQ(wyx_sendto(fd, req, sizeof(req), 0, &to, sizeof(to)), static_cast<int32_t>(sizeof(req)));
    uint8_t buf[256];
    const int32_t n = wyx_recv(fd, buf, sizeof(buf), 0);
    // A raw socket delivers the IP header too: 20 + 40 = 60 bytes. The protocol is therefore at
    // offset 9, the ICMP type at 20, the identifier at 24 and the data at 28.
    ASSERT_EQ(n, static_cast<int32_t>(20 + sizeof(req)));
    EXPECT_EQ(buf[9], WYX_IPPROTO_ICMP);
    EXPECT_EQ(buf[20], ICMP_ECHOREPLY);
    EXPECT_EQ(buf[24], 0x12);
    EXPECT_EQ(buf[25], 0x34);
    EXPECT_EQ(std::memcmp(buf + 28, req + 8, sizeof(req) - 8), 0);
    EXPECT_EQ(wyx_close(fd), 0);
  });
  ASSERT_TRUE(done);
}

}  // namespace
