// IP, ICMP, raw and UDP paths with packets built and checked by Python:
// injected through the inbound queue, captured at the interface's link.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/vos/mbuf/sim_malloc.h"
#include "harness.h"
#include "packet_tool.h"
#include "support/resources.h"
#include "support/wait.h"
#include "tunnel/stack/stack.h"
#include "tunnel/stack/stack_priv.h"

namespace {

using stacktest::PyCheck;
using stacktest::PyPackets;
using stacktest::RunInTask;

// Feeds IP packets built by Python into the stack's inbound queue and checks what comes out,
// either at the link or at a stack socket. Inject queues the packets, the SOCK task started by the
// harness handles them, and Capture takes the place of the TUN device as link output. Tests then
// wait for a packet count and pass the captured bytes to Python, or read the payload with Recv.
// Code that uses stack sockets runs inside RunInTask. The captured packets and the threads that
// sent them are shared between threads and guarded by this mutex.
std::mutex g_capMutex;
std::vector<std::vector<uint8_t>> g_captured;
// Runs parallel to g_captured: entry i is the thread that sent packet i.
std::vector<std::thread::id> g_capThreads;

// Runs on whichever thread sends, SOCK or the one ending an input batch. It copies the bytes, and
// its 0 reports a successful write, as in the harness's own link output.
uint32_t Capture(const uint8_t* data, uint32_t length) {
  std::lock_guard<std::mutex> lock(g_capMutex);
  g_captured.emplace_back(data, data + length);
  g_capThreads.push_back(std::this_thread::get_id());
  return 0;
}

template <class Pred>
bool WaitFor(Pred pred, int timeoutMs = 5000) {
  return orv::test::Eventually(pred, std::chrono::milliseconds(timeoutMs), std::chrono::milliseconds(0));
}

size_t CapturedCount() {
  std::lock_guard<std::mutex> lock(g_capMutex);
  return g_captured.size();
}

// Empties both lists under one lock so that they stay parallel. A test that needs the sending
// threads has to call CaptureThreads first.
std::vector<std::vector<uint8_t>> TakeCaptured() {
  std::lock_guard<std::mutex> lock(g_capMutex);
  g_capThreads.clear();
  return std::move(g_captured);
}

std::vector<std::thread::id> CaptureThreads() {
  std::lock_guard<std::mutex> lock(g_capMutex);
  return g_capThreads;
}

// A refused packet ends only this function, leaving the rest of the list unsent while the calling
// test goes on. Malformed packets must be accepted here as well, since they are dropped later, on
// the way through IP.
void Inject(const std::vector<std::vector<uint8_t>>& pkts) {
  for (const auto& p : pkts) ASSERT_EQ(Que_API_ProcPacketFromCmtm(p.data(), static_cast<uint32_t>(p.size())), 0u);
}

// Takes address and port in host order and stores them in network order.
WYX_SOCKADDR_IN_S SockAddr(uint32_t hostAddr, uint16_t port) {
  return WYX_SOCKADDR_IN_S{16, WYX_AF_INET, htons(port), htonl(hostAddr), {}};
}

// Binds to address 0, so datagrams for any destination address can match. The 2-second receive
// limit turns a missing datagram into a failed comparison; an endless wait would reach RunInTask's
// 30-second limit, which aborts the whole process.
int32_t BoundUdp(uint16_t port) {
  const int32_t fd = wyx_socket(WYX_AF_INET, WYX_SOCK_DGRAM, 0);
  const WYX_SOCKADDR_IN_S me = SockAddr(0, port);
  EXPECT_EQ(wyx_bind(fd, &me, 16), 0);
  const uint32_t timeo[2] = {2, 0};
  EXPECT_EQ(wyx_setsockopt(fd, WYX_SOL_SOCKET, WYX_SO_RCVTIMEO, timeo, sizeof(timeo)), 0);
  return fd;
}

// Folds errors into the text so that one comparison covers both outcomes: an empty queue read with
// WYX_MSG_DONTWAIT gives "error -35".
std::string Recv(int32_t fd, int32_t flags = 0) {
  char buf[65536];
  const int32_t n = wyx_recv(fd, buf, sizeof(buf), flags);
  return n >= 0 ? std::string(buf, static_cast<size_t>(n)) : "error " + std::to_string(n);
}

class IpPathTest : public ::testing::Test {
 protected:
  // Captured leftovers of an earlier test are thrown away before the packet block count is taken
  // as the baseline for TearDown.
  void SetUp() override {
    stacktest::StartStack();
    IF_SetLinkOutput(Capture);
    TakeCaptured();
    blocks_.Start();
  }
  // A test has to close its sockets itself, or the first check fails. The link output is cleared
  // last because packets still in SOCK's hands may send through it.
  void TearDown() override {
    EXPECT_EQ(Stack_LiveSockets(), 0u);
    IP_Drain();
    // Packets still being handled by SOCK hold blocks until they are done.
    blocks_.ExpectBack(std::chrono::seconds(5));
    IF_SetLinkOutput(nullptr);
  }
  orv::test::ResourceCheck blocks_ = orv::test::ResourceCheck::PacketBlocks();
};

TEST_F(IpPathTest, UdpDatagramOf3000BytesLeavesAsThreeFragmentsWithValidSums) {
  ASSERT_TRUE(RunInTask([] {
    const int32_t fd = wyx_socket(WYX_AF_INET, WYX_SOCK_DGRAM, 0);
    std::string data(3000, '\0');
    // The period of 251 does not divide the fragment size of 1376, so a fragment put in the wrong
    // place would change the data.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i % 251);
    const WYX_SOCKADDR_IN_S to = SockAddr(stacktest::kKernelAddrHost, 9);
    EXPECT_EQ(wyx_sendto(fd, data.data(), 3000, 0, &to, 16), 3000);
    EXPECT_EQ(wyx_sendto(fd, "a", 1, 0, &to, 16), 1);
    EXPECT_EQ(wyx_close(fd), 0);
  }));
  // Three fragments of the large datagram and the one-byte datagram make four.
  ASSERT_TRUE(WaitFor([] { return CapturedCount() == 4; }));
  const std::string report = PyCheck(TakeCaptured(), R"PY(
ids = []
parts = []
for p in pkts:
    hl = (p[0] & 15) * 4
    tl, ident, off = struct.unpack('!HHH', p[2:8])
    assert cks(p[:hl]) == 0 and tl == len(p)
    ids.append(ident)
    print(tl - hl, (off & 0x1fff) * 8, off >> 13)
    if ident == ids[0]: parts.append(((off & 0x1fff) * 8, p[hl:]))
u = b''.join(d for _, d in sorted(parts))
src, dst = pkts[0][12:16], pkts[0][16:20]
ok = cks(src + dst + struct.pack('!BBH', 0, 17, len(u)) + u) == 0
print('udp', len(u), ok, u[8:] == bytes(i % 251 for i in range(3000)), ids[3] - ids[0])
)PY");
  // Each line gives payload length, byte offset and the more-fragments flag. The MTU of 1400 less
  // a 20-byte header leaves 1380, rounded down to a multiple of 8 as 1376. The 3008 bytes of UDP
  // thus split into 1376, 1376 and 256, and the small datagram follows with the next
  // identification.
  EXPECT_EQ(report, "1376 0 1\n1376 1376 1\n256 2752 0\n9 0 0\nudp 3008 True True 1\n");
}

// The last piece arrives first and the datagram is complete only with the final one, bytes 0 to
// 1024. Overlapping pieces carry the same bytes, so the result does not depend on which copy is
// kept.
TEST_F(IpPathTest, FragmentsInReverseDuplicatedAndOverlappingReassemble) {
  ASSERT_TRUE(RunInTask([] {
    const int32_t fd = BoundUdp(6000);
    Inject(PyPackets(R"PY(
data = bytes(i % 256 for i in range(2560))
u = udp(5000, 6000, data)
def frag(a, b, more): return ip(17, u[a:b], ident=77, off=(a // 8) | (0x2000 if more else 0))
out(frag(2048, 2568, False)); out(frag(1024, 2048, True)); out(frag(1024, 2048, True))
out(frag(512, 1536, True)); out(frag(0, 1024, True))
)PY"));
    std::string want(2560, '\0');
    for (size_t i = 0; i < want.size(); ++i) want[i] = static_cast<char>(i % 256);
    EXPECT_EQ(Recv(fd), want);
    EXPECT_EQ(wyx_close(fd), 0);
  }));
  EXPECT_EQ(Stack_ReassemblyEntries(), 0u);
}

TEST_F(IpPathTest, ReassemblyEntryExpiresAfterTwentySlowTicks) {
  Inject(PyPackets("out(ip(17, b'x' * 16, ident=91, off=0x2000))\n"));
  // The ticks must not start before SOCK has stored the fragment, or some would pass without an
  // entry to age.
  ASSERT_TRUE(WaitFor([] { return Stack_ReassemblyEntries() == 1; }));
  for (int i = 0; i < 19; ++i) IP_SlowTimO();
  EXPECT_EQ(Stack_ReassemblyEntries(), 1u);
  IP_SlowTimO();
  EXPECT_EQ(Stack_ReassemblyEntries(), 0u);
}

// The first eight packets must vanish: offsets that run past 65535 bytes, a loopback destination,
// a wrong header checksum, version 6, a total length below the header length, a UDP length of 100
// beyond the data, and a wrong UDP checksum. As datagrams queue in order, reading "any" first
// proves that none of them was delivered.
TEST_F(IpPathTest, MalformedDatagramsAreDroppedAndValidOnesToAnyAddressArrive) {
  ASSERT_TRUE(RunInTask([] {
    const int32_t fd = BoundUdp(6001);
    Inject(PyPackets(R"PY(
ok = lambda d, **k: udp(5000, 6001, d, **k)
out(ip(17, ok(b'mf-last-offset'), off=0x3fff))
out(ip(17, ok(b'x' * 40), off=8190))
out(ip(17, ok(b'loop', dst='127.0.0.1'), dst='127.0.0.1'))
out(ip(17, ok(b'badsum'), fix=False))
out(ip(17, ok(b'v6'), ver=6))
out(ip(17, b'', opts=b'\x01' * 4, total=20))
out(ip(17, udp(5000, 6001, b'long', zero_sum=True, ulen=100)))
out(ip(17, udp(5000, 6001, b'sum', src='198.18.0.1', dst='198.18.0.2')[:6] + b'\x12\x34' + b'sum'))
out(ip(17, ok(b'any', dst='10.7.7.7'), dst='10.7.7.7'))
out(ip(17, ok(b'zero', zero_sum=True)))
out(ip(17, udp(5000, 6001, b'cutXX', zero_sum=True, ulen=11)))
)PY"));
    EXPECT_EQ(Recv(fd), "any");
    EXPECT_EQ(Recv(fd), "zero");
    // The UDP length of 11 covers the 8-byte header and three bytes, so the trailing "XX" is cut
    // off.
    EXPECT_EQ(Recv(fd), "cut");
    EXPECT_EQ(Recv(fd, WYX_MSG_DONTWAIT), "error -35");
    EXPECT_EQ(wyx_close(fd), 0);
  }));
}

TEST_F(IpPathTest, EchoRequestToAnyUnicastAddressIsAnsweredFromItWithTtl255) {
  Inject(PyPackets(R"PY(
e = struct.pack('!BBHHH', 8, 0, 0, 0x4242, 7) + b'payload!'
e = e[:2] + struct.pack('!H', cks(e)) + e[4:]
out(ip(1, e, dst='10.20.30.40', ttl=3))
)PY"));
  ASSERT_TRUE(WaitFor([] { return CapturedCount() == 1; }));
  const std::string report = PyCheck(TakeCaptured(), R"PY(
p = pkts[0]; hl = (p[0] & 15) * 4
print(cks(p[:hl]), p[8], '.'.join(map(str, p[12:16])), '.'.join(map(str, p[16:20])), p[hl], cks(p[hl:]), p[hl+4:])
)PY");
  // Both checksums verify to 0, the addresses are swapped, and type 0 marks an echo reply. The TTL
  // is a fresh 255 instead of the request's 3, while identifier, sequence number and payload come
  // back unchanged.
  EXPECT_EQ(report, "0 255 10.20.30.40 198.18.0.1 0 0 b'BB\\x00\\x07payload!'\n");
}

// Batches nest: the inner end leaves all three packets queued, and only the outer one handles
// them, on the calling thread.
TEST_F(IpPathTest, PacketsOfAnInputBatchAreTakenInByItsThreadWhenTheOutermostBatchEnds) {
  const auto echoes = PyPackets(R"PY(
for i in (1, 2, 3):
    e = struct.pack('!BBHHH', 8, 0, 0, 0x4242, i) + b'batch'
    e = e[:2] + struct.pack('!H', cks(e)) + e[4:]
    out(ip(1, e, dst='198.18.0.2'))
)PY");
  ASSERT_EQ(echoes.size(), 3u);
  Que_API_BeginInputBatch();
  Que_API_BeginInputBatch();
  Inject(echoes);
  // Nothing woke SOCK: the packets wait for the batch's end.
  EXPECT_EQ(Que_GetLength(2), 3u);
  Que_API_EndInputBatch();
  EXPECT_EQ(Que_GetLength(2), 3u);
  Que_API_EndInputBatch();
  // Answered within the end call, in order, from this thread.
  EXPECT_EQ(Que_GetLength(2), 0u);
  ASSERT_EQ(CapturedCount(), 3u);
  // Read before TakeCaptured below, which clears the thread list.
  for (const std::thread::id& id : CaptureThreads()) EXPECT_EQ(id, std::this_thread::get_id());
  const std::string report = PyCheck(TakeCaptured(), R"PY(
print(' '.join(str(struct.unpack('!H', p[(p[0] & 15) * 4 + 6:(p[0] & 15) * 4 + 8])[0]) for p in pkts))
)PY");
  EXPECT_EQ(report, "1 2 3\n");
  // An unmatched end changes nothing; packets outside a batch go to SOCK.
  Que_API_EndInputBatch();
  Inject({echoes[0]});
  ASSERT_TRUE(WaitFor([] { return CapturedCount() == 1; }));
  EXPECT_NE(CaptureThreads().at(0), std::this_thread::get_id());
  TakeCaptured();
}

TEST_F(IpPathTest, RawSocketsGetTheirProtocolAndRefuseBindingAnAddress) {
  ASSERT_TRUE(RunInTask([] {
    const int32_t any = wyx_socket(WYX_AF_INET, WYX_SOCK_RAW, 0);
    const int32_t icmp = wyx_socket(WYX_AF_INET, WYX_SOCK_RAW, WYX_IPPROTO_ICMP);
    ASSERT_GT(any, 0);
    ASSERT_GT(icmp, 0);
    const WYX_SOCKADDR_IN_S addr = SockAddr(stacktest::kStackAddrHost, 0);
    // Even the stack's own address is refused.
    EXPECT_EQ(wyx_bind(any, &addr, 16), WYX_EADDRNOTAVAIL);
    const uint32_t timeo[2] = {2, 0};
    EXPECT_EQ(wyx_setsockopt(any, WYX_SOL_SOCKET, WYX_SO_RCVTIMEO, timeo, sizeof(timeo)), 0);
    Inject(PyPackets("out(ip(47, b'tunnelled'))\n"));
    const std::string got = Recv(any);
    // A raw socket receives the IP header too: 20 bytes plus the 9 of "tunnelled" give 29, with
    // the protocol number at offset 9.
    ASSERT_EQ(got.size(), 29u);
    EXPECT_EQ(static_cast<uint8_t>(got[9]), 47);
    EXPECT_EQ(got.substr(20), "tunnelled");
    EXPECT_EQ(Recv(icmp, WYX_MSG_DONTWAIT), "error -35");
    EXPECT_EQ(wyx_close(any), 0);
    EXPECT_EQ(wyx_close(icmp), 0);
  }));
}

TEST_F(IpPathTest, IpOptionsReadBackAsDocumented) {
  ASSERT_TRUE(RunInTask([] {
    const int32_t fd = wyx_socket(WYX_AF_INET, WYX_SOCK_DGRAM, 0);
    uint32_t v = 5, got = 0;
    int32_t len = 4;
    EXPECT_EQ(wyx_setsockopt(fd, WYX_SOL_IP, WYX_IP_TOS, &v, 4), 0);
    EXPECT_EQ(wyx_getsockopt(fd, WYX_SOL_IP, WYX_IP_TOS, &got, &len), 0);
    // WYX_IP_TOS takes a precedence and stores it in the top three bits, 5 << 5 = 160, but reads
    // back the whole byte. WYX_IP_TOSBYTE stores the value as it is, hence the 5 below.
    EXPECT_EQ(got, 160u);
    EXPECT_EQ(wyx_setsockopt(fd, WYX_SOL_IP, WYX_IP_TOSBYTE, &v, 4), 0);
    EXPECT_EQ(wyx_getsockopt(fd, WYX_SOL_IP, WYX_IP_TOS, &got, &len), 0);
    EXPECT_EQ(got, 5u);
    EXPECT_EQ(wyx_getsockopt(fd, WYX_SOL_IP, WYX_IP_TTL, &got, &len), 0);
    EXPECT_EQ(got, 255u);
    // A request is the group address in network order followed by the interface index, here 129.
    // The cases after it cover a repeated join, a group never joined, a unicast address and a
    // length that is too short.
    const uint32_t join[2] = {htonl(0xE0010203u), 129};
    const uint32_t other[2] = {htonl(0xE0090909u), 129};
    const uint32_t unicast[2] = {htonl(0x0A000001u), 129};
    EXPECT_EQ(wyx_setsockopt(fd, WYX_SOL_IP, WYX_IP_ADD_MEMBERSHIP, join, 8), 0);
    EXPECT_EQ(wyx_setsockopt(fd, WYX_SOL_IP, WYX_IP_ADD_MEMBERSHIP, join, 8), WYX_EADDRINUSE);
    EXPECT_EQ(wyx_setsockopt(fd, WYX_SOL_IP, WYX_IP_DROP_MEMBERSHIP, other, 8), WYX_EADDRNOTAVAIL);
    EXPECT_EQ(wyx_setsockopt(fd, WYX_SOL_IP, WYX_IP_ADD_MEMBERSHIP, unicast, 8), WYX_EINVAL);
    EXPECT_EQ(wyx_setsockopt(fd, WYX_SOL_IP, WYX_IP_ADD_MEMBERSHIP, join, 4), WYX_EINVAL);
    EXPECT_EQ(wyx_getsockopt(fd, WYX_SOL_IP, WYX_IP_ADD_MEMBERSHIP, &got, &len), WYX_EOPNOTSUPP);
    EXPECT_EQ(wyx_setsockopt(fd, WYX_SOL_IP, 19, &v, 4), WYX_ENOPROTOOPT);
    EXPECT_EQ(wyx_close(fd), 0);  // drops the membership with the block
    EXPECT_EQ(IP_FindMultiOnIpIf(htonl(0xE0010203u), IP_GetDefaultIf()->pIpIf), nullptr);
  }));
}

TEST_F(IpPathTest, DatagramsBeyondTheReceiveBufferAreDroppedWhileSmallerOnesFit) {
  ASSERT_TRUE(RunInTask([] {
    const int32_t fd = BoundUdp(6002);
    Inject(PyPackets(R"PY(
for d in (b'a' * 30000, b'b' * 20000, b'c' * 100): out(ip(17, udp(5000, 6002, d)))
)PY"));
    // Read only once all three were handled: reading early would make room.
    const auto queued = [fd] {
      uint32_t n = 0;
      // Each queued datagram counts 16 bytes more than its data, so the first and third make
      // 30132. The second would have raised 30016 to 50032 and was dropped, yet the smaller one
      // after it still fitted.
      return wyx_ioctl(fd, WYX_FIONREAD, &n) == 0 && n == 16 + 30000 + 16 + 100;
    };
    ASSERT_TRUE(WaitFor(queued));
    EXPECT_EQ(Recv(fd).size(), 30000u);
    EXPECT_EQ(Recv(fd), std::string(100, 'c'));
    EXPECT_EQ(Recv(fd, WYX_MSG_DONTWAIT), "error -35");
    EXPECT_EQ(wyx_close(fd), 0);
  }));
}

TEST_F(IpPathTest, SelectWakesForTheSocketThatBecameReadable) {
  ASSERT_TRUE(RunInTask([] {
    const int32_t quiet = BoundUdp(6003);
    const int32_t busy = BoundUdp(6004);
    // Built before the thread starts, so that Python's start-up does not use up the 5-second
    // select limit.
    const auto pkt = PyPackets("out(ip(17, udp(5000, 6004, b'wake')))\n");
    std::thread later([&pkt] { Inject(pkt); });
    uint32_t rd[WYX_FD_SETWORDS] = {};
    WYX_FD_SET(static_cast<uint32_t>(quiet), rd);
    WYX_FD_SET(static_cast<uint32_t>(busy), rd);
    const WYX_TIMEVAL_S limit{5, 0};
    EXPECT_EQ(wyx_select(busy + 1, rd, nullptr, nullptr, &limit), 1);
    // The thread refers to pkt, so it has to finish before the lambda returns.
    later.join();
    EXPECT_FALSE(WYX_FD_ISSET(static_cast<uint32_t>(quiet), rd));
    EXPECT_TRUE(WYX_FD_ISSET(static_cast<uint32_t>(busy), rd));
    EXPECT_EQ(Recv(busy), "wake");
    EXPECT_EQ(wyx_close(quiet), 0);
    EXPECT_EQ(wyx_close(busy), 0);
  }));
}

TEST_F(IpPathTest, InterfaceIndexAndReplacedVirtualAddress) {
  IFNET_S* ifp = IF_GetIfByIndex(129);
  ASSERT_NE(ifp, nullptr);
  EXPECT_EQ(IF_GetIfByIndex(0), ifp);
  EXPECT_EQ(IF_GetIfByIndex(130), nullptr);
  {
    // Keeps the address list steady while it is changed and walked.
    orv::stack::SplGuard lock;
    ASSERT_EQ(IP_API_SetVaddr(0x0A010203u, 0), 0u);
    IP_IFADDR_S* head = &ifp->pIpIf->stAddrHead;
    ASSERT_NE(head->pNext, head);
    // The list is circular through its head, so a second step that lands on the head means one
    // entry: the new address replaced the old one.
    EXPECT_EQ(head->pNext->pNext, head);  // exactly one address
    EXPECT_EQ(head->pNext->ulSubnetMask, 0xFF000000u);
    EXPECT_EQ(head->pNext->ulNetMask, 0xFF000000u);
    EXPECT_EQ(head->pNext->ulBcast, 0x0AFFFFFFu);
    // Puts the harness address back for later tests, because StartStack sets it only once per
    // process.
    ASSERT_EQ(IP_API_SetVaddr(stacktest::kStackAddrHost, 0xFFFFFF00u), 0u);
    EXPECT_EQ(head->pNext->pNext, head);
    EXPECT_EQ(head->pNext->ulBcast, 0xC61200FFu);
  }
}

}  // namespace
