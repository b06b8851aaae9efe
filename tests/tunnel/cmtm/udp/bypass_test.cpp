// Peer bypass sessions: the table, the learning from relayed and direct
// packets, ageing; and the byte layout of the packets the channel builds,
// checked against Python's struct.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "support/hex.h"
#include "support/process.h"
#include "support/resources.h"
#include "tunnel/cmtm/cmtm_data.h"
#include "tunnel/cmtm/cmtm_udp.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Addresses here are plain integers with the first octet in the top byte; the expected layouts
// pack them big-endian, so the builders must turn them into network order themselves.
constexpr uint32_t kSelf = 0x0A080002;  // 10.8.0.2
constexpr uint32_t kPeer = 0x0A080003;

using orv::test::Hex;

// Runs the program and returns what it printed. A failed run is only recorded by EXPECT_EQ, so the
// output still goes back and the caller's comparison runs too. Trailing line ends are cut because
// print adds one and the hex strings are compared whole.
std::string Python(const std::string& program) {
  const orv::test::CommandResult r = orv::test::RunPython(program);
  EXPECT_EQ(r.status, 0);
  std::string out = r.output;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// Both checksums are computed with their own field set to zero and then spliced in: bytes 10 and
// 11 of the IP header, bytes 6 and 7 of the UDP header. The UDP sum also covers the pseudo header
// of addresses, protocol 17 and UDP length. One port serves as source and destination.
constexpr char kChecksum[] = R"PY(
import struct
def csum(b):
    if len(b) % 2: b += b'\0'
    s = sum(struct.unpack('!%dH' % (len(b) // 2), b))
    while s >> 16: s = (s & 0xffff) + (s >> 16)
    return ~s & 0xffff
def ipudp(ident, src, dst, port, payload):
    ulen = 8 + len(payload)
    ip = struct.pack('!BBHHHBBHII', 0x45, 0, 20 + ulen, ident, 0, 255, 17, 0, src, dst)
    ip = ip[:10] + struct.pack('!H', csum(ip)) + ip[12:]
    udp = struct.pack('!HHHH', port, port, ulen, 0) + payload
    c = csum(struct.pack('!IIBBH', src, dst, 0, 17, ulen) + udp)
    return ip + udp[:6] + struct.pack('!H', c) + udp[8:]
)PY";

TEST(ChannelPackets, ProbeAndBypassPacketsMatchTheLayout) {
  uint8_t probe[CMTM_UDP_PROBE_LEN];
  // The probe goes from the client's address to itself, with the last argument as its four payload
  // bytes: 20 + 8 + 4 makes 32 bytes, and the hex comparison checks that length too.
  CMTM_BuildUdpDetectPacket(probe, 0x0102, kSelf, 0xA0B0C0D0);
  EXPECT_EQ(Hex(probe, sizeof probe),
            Python(std::string(kChecksum) +
                   "print(ipudp(0x0102, 0x0A080002, 0x0A080002, 55300, struct.pack('!I', 0xA0B0C0D0)).hex())"));

  // Nine words are 36 payload bytes, which with 28 bytes of headers give the 64-byte packet. Two
  // ports share a word, the requester's in the high half: 0x1F900000 is 8080 then 0, and
  // 0x30390000 is 12345 then 0.
  const uint32_t words[9] = {1, kSelf, kPeer, 0x7F000001, 0, 0x1F900000, 0xC0A80001, 0, 0x30390000};
  uint8_t packet[CMTM_BYPASS_PACKET_LEN];
  CMTM_BuildBypassPacket(packet, CMTM_BYPASS_GETDST_PORT, kSelf, kPeer, words);
  // The builder picks the IP identification itself, so it is read back from bytes 4 and 5 and
  // handed to Python; otherwise the expected header and its checksum could not be computed.
  const uint16_t ident = static_cast<uint16_t>(packet[4] << 8 | packet[5]);
  // Get-destination request: type, sender, receiver, requester public
  // address and port, requester private address and port.
  EXPECT_EQ(Hex(packet, sizeof packet),
            Python(std::string(kChecksum) + "print(ipudp(" + std::to_string(ident) +
                   ", 0x0A080002, 0x0A080003, 55301, struct.pack('!IIIIIHHIIHH', 1, 0x0A080002, "
                   "0x0A080003, 0x7F000001, 0, 8080, 0, 0xC0A80001, 0, 12345, 0)).hex())"));
  uint8_t next[CMTM_BYPASS_PACKET_LEN];
  CMTM_BuildBypassPacket(next, CMTM_BYPASS_DETECT_PORT, kSelf, kPeer, words);
  // The identification counter is shared by both bypass ports. The cast keeps the comparison right
  // at the wrap, where 65535 is followed by 0.
  EXPECT_EQ(static_cast<uint16_t>(next[4] << 8 | next[5]), static_cast<uint16_t>(ident + 1));
}

// Builds a 64-byte packet of the kind from payload words.
Bytes Packet(uint16_t port, uint32_t from, uint32_t to, const std::vector<uint32_t>& w) {
  // Words the caller leaves out stay zero, so a list of three gives a packet whose last six words
  // are 0; words past the ninth are dropped.
  uint32_t words[9] = {};
  for (size_t i = 0; i < w.size() && i < 9; ++i) words[i] = w[i];
  Bytes p(CMTM_BYPASS_PACKET_LEN);
  CMTM_BuildBypassPacket(p.data(), port, from, to, words);
  return p;
}

// Nothing in these tests moves this clock, so a session ages by the number of expire checks called
// and not by real time.
std::atomic<uint64_t> g_nowMs{1000000};
uint64_t FakeNow() { return g_nowMs.load(); }

class Bypass : public ::testing::Test {
 protected:
  // Resource counting starts before the bypass is switched on, so whatever that takes is counted.
  // Clearing the table gives each test empty slots. If the ASSERT fails, the test body is skipped
  // but TearDown still runs.
  void SetUp() override {
    resources_.Start();
    CMTM_SetBypassClock(FakeNow);
    ASSERT_EQ(CMTM_BypassRegister(1), 0);
    CMTM_API_ClearBypassSession();
  }
  // Undoes everything a test may have set, including the segments of the routing test, which may
  // stop early on an ASSERT. The resource check comes last, once all of it has been released.
  void TearDown() override {
    CMTM_API_ClearBypassSession();
    CMTM_BypassRegister(0);
    CMTM_SetBypassClock(nullptr);
    CMTM_SetVipSegments(nullptr, 0);
    resources_.ExpectBack();
  }
  orv::test::ResourceCheck resources_;
  // A missing session reads as CMTM_BYPASS_FREE, so tests can compare the state without checking
  // the lookup first.
  static uint32_t State(uint32_t local = kSelf, uint32_t peer = kPeer) {
    CMTM_BYPASS_SESSION_S s{};
    return CMTM_GetBypassSession(local, peer, &s) == 0 ? s.state : CMTM_BYPASS_FREE;
  }
  // A session in state 5 that learnt the peer's pairs from a response.
  static void Learn() {
    // The session is put straight into a state in which a request has been sent, because a
    // response is ignored in state CMTM_BYPASS_NEW.
    CMTM_InitBypassSession(0, kSelf, kPeer, CMTM_BYPASS_REQ_SENT2);
    // A response carries the responder's values in the fields a request leaves zero: public
    // address in word 4, its port in the low half of word 5 (0x1F91 is 8081), private address in
    // word 7 and its port in the low half of word 8 (0x3039 is 12345).
    const Bytes rsp = Packet(CMTM_BYPASS_GETDST_PORT, kPeer, kSelf,
                             {0, kPeer, kSelf, 0, 0x7F000009, 0x00001F91, 0, 0xC0A80009, 0x00003039});
    ASSERT_EQ(CMTM_ProcGetDstRealIpPackage(rsp.data(), static_cast<uint32_t>(rsp.size())), 0);
  }
};

TEST_F(Bypass, SixteenPeersGetSessionsTheSeventeenthAndGetDstPortsDoNot) {
  // The outputs start at 9 so that a call which leaves the state unwritten shows up in the
  // comparison.
  uint32_t state = 9, address = 9;
  uint16_t port = 9;
  for (uint32_t i = 0; i < CMTM_BYPASS_SLOTS; ++i) {
    ASSERT_EQ(CMTM_FindBypassSessionByAddrInfo(kSelf, kPeer + i, 7000, 7000, 0, &state, &address,
                                               &port),
              0);
    EXPECT_EQ(state, CMTM_BYPASS_NEW);
  }
  EXPECT_EQ(CMTM_GetBypassSessionCount(), 16u);
  // With all slots taken, the new peer is refused with 1 and no older session is pushed out for
  // it.
  EXPECT_EQ(CMTM_FindBypassSessionByAddrInfo(kSelf, kPeer + 16, 7000, 7000, 0, &state, &address,
                                             &port),
            1);
  // An existing session is found again without a new slot.
  EXPECT_EQ(CMTM_FindBypassSessionByAddrInfo(kSelf, kPeer + 3, 1, 2, 0, &state, &address, &port), 0);
  EXPECT_EQ(CMTM_GetBypassSessionCount(), 16u);
  CMTM_API_ClearBypassSession();
  // The table was emptied just before, so the refusal comes from the get-destination port and not
  // from a lack of slots.
  EXPECT_EQ(CMTM_FindBypassSessionByAddrInfo(kSelf, kPeer, 55301, 55301, 0, &state, &address, &port),
            1);
  EXPECT_EQ(CMTM_GetBypassSessionCount(), 0u);
}

TEST_F(Bypass, ResponseTeachesAddressesAndDetectReplyProvesThePath) {
  Learn();
  CMTM_BYPASS_SESSION_S s{};
  ASSERT_EQ(CMTM_GetBypassSession(kSelf, kPeer, &s), 0);
  EXPECT_EQ(s.state, CMTM_BYPASS_ADDR_KNOWN);
  EXPECT_EQ(s.peerPublicAddr, 0x7F000009u);
  EXPECT_EQ(s.peerPublicPort, 0x1F91);
  EXPECT_EQ(s.peerPrivateAddr, 0xC0A80009u);
  EXPECT_EQ(s.peerPrivatePort, 12345);

  // Addresses by kind: 1 private, 2 public, 5 none.
  uint32_t state = 0, address = 0;
  uint16_t port = 0;
  ASSERT_EQ(CMTM_FindBypassSessionByAddrInfo(kSelf, kPeer, 1, 2, 1, &state, &address, &port), 0);
  EXPECT_EQ(address, 0xC0A80009u);
  ASSERT_EQ(CMTM_FindBypassSessionByAddrInfo(kSelf, kPeer, 1, 2, 2, &state, &address, &port), 0);
  EXPECT_EQ(address, 0x7F000009u);
  ASSERT_EQ(CMTM_FindBypassSessionByAddrInfo(kSelf, kPeer, 1, 2, 5, &state, &address, &port), 0);
  EXPECT_EQ(address, 0u);

  // A reply naming another replier starts over; the right one proves the path.
  const Bytes wrong = Packet(CMTM_BYPASS_DETECT_PORT, kPeer, kSelf,
                             {0, 1, kPeer, kSelf, kSelf, 0x0A0800FF, 0xC0A80009, 0, 0});
  // The return value 0 only says that the packet was consumed; the effect on the session has to be
  // read from its state.
  EXPECT_EQ(CMTM_ProcBypassUdpDetectPackage(wrong.data(), 64, 0x7F000001, 4000), 0);
  EXPECT_EQ(State(), CMTM_BYPASS_NEW);

  // Learning has to be repeated, since the wrong reply put the session back to state 1, where a
  // reply proves nothing.
  Learn();
  const Bytes reply = Packet(CMTM_BYPASS_DETECT_PORT, kPeer, kSelf,
                             {0, 1, kPeer, kSelf, kSelf, kPeer, 0xC0A80009, 0x7F000001, 0x30390FA0});
  EXPECT_EQ(CMTM_ProcBypassUdpDetectPackage(reply.data(), 64, 0x7F000001, 4001), 0);
  ASSERT_EQ(CMTM_GetBypassSession(kSelf, kPeer, &s), 0);
  EXPECT_EQ(s.state, CMTM_BYPASS_DONE);
  EXPECT_EQ(s.addrKind, CMTM_BYPASS_ADDR_PRIVATE);
  EXPECT_EQ(s.peerObservedAddr, 0x7F000001u);
  // The observed pair comes from the arguments, the packet's real source, and not from the
  // payload: the last word ends in 0x0FA0, which is 4000, yet 4001 is stored.
  EXPECT_EQ(s.peerObservedPort, 4001);

  // A request from the peer with the same pairs keeps state 6; a changed
  // private port sends it back to 1.
  const Bytes same = Packet(CMTM_BYPASS_GETDST_PORT, kPeer, kSelf,
                            {1, kPeer, kSelf, 0x7F000009, 0, 0x1F910000, 0xC0A80009, 0, 0x30390000});
  EXPECT_EQ(CMTM_ProcGetDstRealIpPackage(same.data(), 64), 0);
  EXPECT_EQ(State(), CMTM_BYPASS_DONE);
  // Only the private port differs from the learnt pairs: 0x303A is 12346 where the session holds
  // 12345.
  const Bytes moved = Packet(CMTM_BYPASS_GETDST_PORT, kPeer, kSelf,
                             {1, kPeer, kSelf, 0x7F000009, 0, 0x1F910000, 0xC0A80009, 0, 0x303A0000});
  EXPECT_EQ(CMTM_ProcGetDstRealIpPackage(moved.data(), 64), 0);
  EXPECT_EQ(State(), CMTM_BYPASS_NEW);
}

TEST_F(Bypass, PacketsInTheWrongStateOrShapeChangeNothing) {
  // A response to a session that sent no request; a reply to a new session.
  CMTM_InitBypassSession(0, kSelf, kPeer, CMTM_BYPASS_NEW);
  const Bytes rsp = Packet(CMTM_BYPASS_GETDST_PORT, kPeer, kSelf,
                           {0, kPeer, kSelf, 0, 0x7F000009, 0x1F91, 0, 0xC0A80009, 0x3039});
  EXPECT_EQ(CMTM_ProcGetDstRealIpPackage(rsp.data(), 64), 0);
  EXPECT_EQ(State(), CMTM_BYPASS_NEW);
  const Bytes reply = Packet(CMTM_BYPASS_DETECT_PORT, kPeer, kSelf,
                             {0, 1, kPeer, kSelf, kSelf, kPeer, 0, 0, 0});
  EXPECT_EQ(CMTM_ProcBypassUdpDetectPackage(reply.data(), 64, 1, 2), 0);
  EXPECT_EQ(State(), CMTM_BYPASS_NEW);

  // A request from an unknown peer opens a session in state 1.
  const Bytes req = Packet(CMTM_BYPASS_GETDST_PORT, kPeer + 1, kSelf, {1, kPeer + 1, kSelf});
  EXPECT_EQ(CMTM_ProcGetDstRealIpPackage(req.data(), 64), 0);
  EXPECT_EQ(State(kSelf, kPeer + 1), CMTM_BYPASS_NEW);

  // Other ports are not theirs; short packets of their ports are consumed
  // without being read past their end (exact-size buffers, under ASan).
  Bytes other = rsp;
  // Byte 23 is the low byte of the UDP destination port, so 55301 (0xD805) becomes 55296 (0xD800).
  other[23] = 0x00;
  EXPECT_EQ(CMTM_ProcGetDstRealIpPackage(other.data(), 64), 1);
  EXPECT_EQ(CMTM_ProcBypassUdpDetectPackage(rsp.data(), 64, 1, 2), 1);
  // Forty bytes hold both headers, so the port is recognised and the packet consumed, but just 12
  // of the 36 payload bytes are there.
  const Bytes shortGet(rsp.begin(), rsp.begin() + 40);
  EXPECT_EQ(CMTM_ProcGetDstRealIpPackage(shortGet.data(), 40), 0);
  const Bytes shortDetect(reply.begin(), reply.begin() + 63);
  EXPECT_EQ(CMTM_ProcBypassUdpDetectPackage(shortDetect.data(), 63, 1, 2), 0);
  // One byte less than the 28 bytes of IP and UDP header, so the packet is not claimed and 1 is
  // returned, as for a null pointer.
  EXPECT_EQ(CMTM_ProcGetDstRealIpPackage(rsp.data(), 27), 1);
  EXPECT_EQ(CMTM_ProcGetDstRealIpPackage(nullptr, 64), 1);
  // The sessions are those of kPeer and kPeer + 1; the malformed packets added none.
  EXPECT_EQ(CMTM_GetBypassSessionCount(), 2u);
}

TEST_F(Bypass, UnansweredSessionFailsAfter28SecondsAndGoesAfter58More) {
  uint32_t state = 0, address = 0;
  uint16_t port = 0;
  ASSERT_EQ(CMTM_FindBypassSessionByAddrInfo(kSelf, kPeer, 7000, 7000, 0, &state, &address, &port), 0);
  int ticks = 0;
  // The bound of 100 ends the loop if the state never changes; the count below then fails instead
  // of the test hanging.
  while (State() == CMTM_BYPASS_NEW && ticks < 100) {
    CMTM_API_ProcBypassSessionExpireCheck();
    ++ticks;
  }
  // Each check stands for two seconds: 14 calls until the session fails, then 29 more until its
  // slot is free.
  EXPECT_EQ(ticks * 2, 28);
  EXPECT_EQ(State(), CMTM_BYPASS_FAILED);
  ticks = 0;
  while (CMTM_GetBypassSessionCount() != 0 && ticks < 100) {
    CMTM_API_ProcBypassSessionExpireCheck();
    ++ticks;
  }
  EXPECT_EQ(ticks * 2, 58);

  // While the bypass is off the sessions do not age.
  CMTM_InitBypassSession(2, kSelf, kPeer, CMTM_BYPASS_NEW);
  CMTM_BypassRegister(0);
  // Twenty checks would be 40 seconds, well past the 28 after which an unanswered session fails,
  // yet the lifetime keeps its starting value of 30. Switching the bypass off also leaves the
  // session in the table.
  for (int i = 0; i < 20; ++i) CMTM_API_ProcBypassSessionExpireCheck();
  CMTM_BYPASS_SESSION_S s{};
  ASSERT_EQ(CMTM_GetBypassSession(kSelf, kPeer, &s), 0);
  EXPECT_EQ(s.lifetime, 30u);
}

TEST_F(Bypass, OnlyProvenSessionsRouteUdpToTheirPeer) {
  const CMTM_VIP_RANGE_S segment{0x0A080000, 0x0A0800FF};
  CMTM_SetVipSegments(&segment, 1);
  Learn();
  // The temporary packet lives until the end of the full expression, so its data pointer stays
  // valid for the whole routing call.
  auto udp = [](uint32_t dst, uint16_t port) {
    return Packet(port, kSelf, dst, {0});  // any UDP packet between the two
  };
  uint32_t address = 0;
  uint16_t port = 0;
  // State 5: only the detect packets go directly, to the private pair.
  EXPECT_FALSE(CMTM_BypassRoute(udp(kPeer, 7000).data(), 64, 0, &address, &port));
  EXPECT_TRUE(CMTM_BypassRoute(udp(kPeer, 55302).data(), 64, 1, &address, &port));
  EXPECT_EQ(address, 0xC0A80009u);
  EXPECT_EQ(port, 12345);
  const Bytes reply = Packet(CMTM_BYPASS_DETECT_PORT, kPeer, kSelf,
                             {0, 1, kPeer, kSelf, kSelf, kPeer, 0, 0, 0});
  ASSERT_EQ(CMTM_ProcBypassUdpDetectPackage(reply.data(), 64, 0x7F000002, 4002), 0);
  // State 6: every UDP packet, to the address of the learnt kind.
  EXPECT_TRUE(CMTM_BypassRoute(udp(kPeer, 7000).data(), 64, 0, &address, &port));
  EXPECT_EQ(address, 0xC0A80009u);
  // Kind 0 above took the session's own learnt kind, the private pair; an explicit 3 selects the
  // observed pair instead.
  EXPECT_TRUE(CMTM_BypassRoute(udp(kPeer, 7000).data(), 64, 3, &address, &port));
  EXPECT_EQ(address, 0x7F000002u);
  EXPECT_EQ(port, 4002);
  // Not to addresses outside the segments, not while disabled.
  EXPECT_FALSE(CMTM_BypassRoute(udp(0x0A090001, 7000).data(), 64, 0, &address, &port));
  CMTM_BypassRegister(0);
  // The same packet was routed directly a moment ago, so the refusal comes from the switch and not
  // from the session.
  EXPECT_FALSE(CMTM_BypassRoute(udp(kPeer, 7000).data(), 64, 0, &address, &port));
}

}  // namespace
