// Error returns of the socket calls, descriptor numbering and the inbound
// length rule, without the kernel.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "base/diagnose/log.h"
#include "base/diagnose/log_control.h"
#include "base/vos/kernel/vos_kernel.h"
#include "base/vos/mbuf/sim_malloc.h"
#include "harness.h"
#include "support/resources.h"
#include "tunnel/stack/stack.h"
#include "tunnel/stack/stack_priv.h"

namespace {

class SocketCallsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    stacktest::StartStack();
    blocks_.Start();
  }
  void TearDown() override {
    EXPECT_EQ(Stack_LiveSockets(), 0u);
    blocks_.ExpectBack(std::chrono::milliseconds(0));
  }
  orv::test::ResourceCheck blocks_ = orv::test::ResourceCheck::PacketBlocks();
};

TEST_F(SocketCallsTest, SocketCallErrorsMatchTheDocumentedCodes) {
  ASSERT_TRUE(stacktest::RunInTask([] {
    char buf[4];
    int32_t len = 4;
    const uint32_t on = 1;
    const WYX_TIMEVAL_S badTime{0, 1000}, poll{0, 0};
    const WYX_SOCKADDR_IN_S toKernel{16, 2, htons(9), htonl(0xC6120001u), {}};
    const WYX_SOCKADDR_IN_S toPort0{16, 2, 0, htonl(0xC6120001u), {}};
    const std::string big(9300, 'x');
    WYX_SOCKADDR_IN_S a{};
    EXPECT_EQ(wyx_bind(1, &a, 16), WYX_ENOTABLE);  // no table yet
    const int32_t fd = wyx_socket(WYX_AF_INET, WYX_SOCK_DGRAM, 0);
    ASSERT_EQ(fd, 1);
    // TCP is in the protocol switch: a stream socket opens and closes.
    const int32_t stream = wyx_socket(WYX_AF_INET, WYX_SOCK_STREAM, 0);
    EXPECT_EQ(stream, 2);
    EXPECT_EQ(wyx_close(stream), 0);
    a.usPort = htons(50001);
    struct Case {
      const char* what;
      int32_t got;
      int32_t want;
    } cases[] = {
        {"udp on raw type", wyx_socket(WYX_AF_INET, WYX_SOCK_RAW + 1, 0), WYX_EPROTONOSUPPORT},
        {"bind short length", wyx_bind(fd, &a, 8), WYX_EINVAL},
        {"bind port above 50000", wyx_bind(fd, &a, 16), WYX_EINVAL},
        {"descriptor out of range", wyx_send(99, "x", 1, 0), WYX_EINVAL},
        {"close unused", wyx_close(5), WYX_EBADF},
        {"send unconnected", wyx_send(fd, "x", 1, 0), WYX_EDESTADDRREQ},
        {"listen on udp", wyx_listen(fd, 1), WYX_EOPNOTSUPP},
        {"peer of unconnected", wyx_getpeername(fd, &a, &len), WYX_ENOTCONN},
        {"getsockopt null length", wyx_getsockopt(fd, WYX_SOL_SOCKET, WYX_SO_TYPE, buf, nullptr), WYX_EINVAL},
        {"unknown socket option", wyx_setsockopt(fd, WYX_SOL_SOCKET, 0x7777, buf, 4), WYX_ENOPROTOOPT},
        {"setsockopt too long", wyx_setsockopt(fd, WYX_SOL_SOCKET, WYX_SO_DEBUG, buf, 2049), WYX_EINVAL},
        {"fcntl unknown command", wyx_fcntl(fd, 9, reinterpret_cast<int32_t*>(buf)), WYX_EINVAL},
        {"ioctl without descriptor", wyx_ioctl(0, WYX_FIONREAD, buf), WYX_EINVAL},
        {"ioctl set owner refused", wyx_ioctl(fd, WYX_FIOSETOWN, buf), WYX_EIOCREFUSED},
        {"non-blocking receive", (wyx_ioctl(fd, WYX_FIONBIO, const_cast<uint32_t*>(&on)), wyx_recv(fd, buf, 4, 0)),
         WYX_EWOULDBLOCK},
        {"select time-out of 1000 ms", wyx_select(2, nullptr, nullptr, nullptr, &badTime),
         WYX_EINVAL},
        {"datagram above send buffer", wyx_sendto(fd, big.data(), 9300, 0, &toKernel, 16),
         WYX_EMSGSIZE},
        {"sendto port 0", wyx_sendto(fd, "x", 1, 0, &toPort0, 16),
         WYX_EADDRNOTAVAIL},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
    // A short getsockopt copies only what fits.
    uint32_t type = 0xFFFFFFFF;
    len = 2;
    EXPECT_EQ(wyx_getsockopt(fd, WYX_SOL_SOCKET, WYX_SO_TYPE, &type, &len), 0);
    EXPECT_EQ(len, 2);
    EXPECT_EQ(type, 0xFFFF0002u);
    // Descriptor 1 is bit 0x40000000 of word 0 and reads as writable.
    uint32_t wr[WYX_FD_SETWORDS] = {};
    WYX_FD_SET(1, wr);
    EXPECT_EQ(wr[0], 0x40000000u);
    EXPECT_EQ(wyx_select(2, nullptr, wr, nullptr, &poll), 1);
    EXPECT_EQ(wr[0], 0x40000000u);
    EXPECT_EQ(wyx_close(fd), 0);
    EXPECT_EQ(wyx_close(fd), WYX_ENOTABLE);  // the last descriptor took the table with it
  }));
}

TEST_F(SocketCallsTest, SecondBindOfAPortWithoutReuseIsRefused) {
  ASSERT_TRUE(stacktest::RunInTask([] {
    const int32_t a = wyx_socket(WYX_AF_INET, WYX_SOCK_DGRAM, 0);
    const int32_t b = wyx_socket(WYX_AF_INET, WYX_SOCK_DGRAM, 0);
    WYX_SOCKADDR_IN_S addr{16, 2, htons(4321), 0, {}};
    EXPECT_EQ(wyx_bind(a, &addr, 16), 0);
    EXPECT_EQ(wyx_bind(b, &addr, 16), WYX_EADDRINUSE);
    EXPECT_EQ(wyx_close(a), 0);
    EXPECT_EQ(wyx_close(b), 0);
  }));
}

namespace portlog {
std::mutex mutex;
std::vector<std::string> lines;
int Sink(const char* line, uint32_t, uint32_t) {
  std::lock_guard lock(mutex);
  lines.emplace_back(line);
  return 0;
}
}  // namespace portlog

// The ephemeral range is 1024 to 5000: the 3978th implicit bind finds no port,
// fails with the address-in-use number and says why in the log.
TEST_F(SocketCallsTest, ImplicitBindPastTheLastFreeLocalPortSaysThePortsAreUsedUp) {
  Diagnose_SetLogLevel(0);
  Diagnose_API_SetLogCallBackPtr(&portlog::Sink);
  // The descriptor table ends at 3072, below the 3977 ports: the control
  // blocks are made on a private list instead of through sockets.
  ASSERT_TRUE(stacktest::RunInTask([] {
    const WYX_SOCKADDR_IN_S any{16, 2, 0, 0, {}};  // port 0: the stack picks one
    INPCB_S head{};
    INPCB_InitHead(&head);
    std::vector<SOCKET_S> sockets(3978);
    std::vector<INPCB_S*> blocks;
    std::vector<uint16_t> ports;
    int32_t last = 0;
    for (SOCKET_S& so : sockets) {
      so.sType = WYX_SOCK_DGRAM;
      ASSERT_EQ(INPCB_Alloc(&so, &head, nullptr), 0);
      blocks.push_back(so.pPcb);
      last = INPCB_Bind(so.pPcb, &any);
      if (last != 0) break;
      ports.push_back(ntohs(so.pPcb->usLPort));
    }
    EXPECT_EQ(last, WYX_EADDRINUSE);
    ASSERT_EQ(ports.size(), 3977u);
    std::sort(ports.begin(), ports.end());
    EXPECT_EQ(ports.front(), 1024);
    EXPECT_EQ(ports.back(), 5000);
    EXPECT_EQ(std::adjacent_find(ports.begin(), ports.end()), ports.end());  // no port twice
    for (INPCB_S* inp : blocks) {
      inp->pSocket = nullptr;  // the sockets are this test's, not the stack's
      INPCB_Detach(inp);
    }
  }, 120000));  // some 8 million port checks: slow under the sanitizers on a busy machine
  Diagnose_API_SetLogCallBackPtr(nullptr);
  std::lock_guard lock(portlog::mutex);
  bool said = false;
  for (const auto& l : portlog::lines) said = said || l.find("local ports used up") != std::string::npos;
  EXPECT_TRUE(said);
}

TEST_F(SocketCallsTest, InboundPacketIsQueuedOnlyWhenItsTotalLengthFitsWhatArrived) {
  uint8_t pkt[40] = {0x45, 0, 0, 40};
  struct Case {
    uint16_t total;
    uint32_t given;
    uint32_t want;
  } cases[] = {{40, 40, 0}, {41, 40, 1}, {19, 40, 1}, {40, 19, 1}};
  for (const Case& c : cases) {
    pkt[2] = static_cast<uint8_t>(c.total >> 8);
    pkt[3] = static_cast<uint8_t>(c.total);
    EXPECT_EQ(Que_API_ProcPacketFromCmtm(pkt, c.given), c.want) << c.total << "/" << c.given;
  }
  EXPECT_EQ(Que_API_ProcPacketFromCmtm(nullptr, 40), 1u);
  // The accepted packet is handled (and dropped as malformed) by SOCK.
  for (int i = 0; i < 1000 && Que_GetLength(2) != 0; ++i) ASSERT_TRUE(stacktest::RunInTask([] { VOS_T_Delay(1); }));
  EXPECT_EQ(Que_GetLength(2), 0u);
}

}  // namespace
