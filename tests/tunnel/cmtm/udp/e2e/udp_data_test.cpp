// Data over the UDP channel end to end, with the data path's size limit
// raised (it is 0 in the product, which keeps data on TLS): RTP header
// compression both ways and the peer bypass against the gateway's virtual
// peer. Packets are laid out by Python's struct module.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/gateway.h"
#include "support/hex.h"
#include "support/process.h"
#include "tunnel/api/kvy_api.h"
#include "tunnel/cmtm/cmtm_data.h"
#include "tunnel/cmtm/cmtm_udp.h"
#include "udp_env.h"

namespace {

using namespace std::chrono_literals;
using orv::test::udp::Eventually;
using orv::test::udp::gw;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kVip = 0x0A080002;
constexpr uint32_t kPeerVip = 0x0A080009;

constexpr char kLayout[] = R"PY(
import struct, sys
def csum(b):
    if len(b) % 2: b += b'\0'
    s = sum(struct.unpack('!%dH' % (len(b) // 2), b))
    while s >> 16: s = (s & 0xffff) + (s >> 16)
    return ~s & 0xffff
def ip(a): return struct.unpack('!I', bytes(int(x) for x in a.split('.')))[0]
def udp(src, dst, sp, dp, payload, ttl=64, tos=0, frag=0, ident=0x2222):
    ulen = 8 + len(payload)
    h = struct.pack('!BBHHHBBHII', 0x45, tos, 20 + ulen, ident, frag, ttl, 17, 0, ip(src), ip(dst))
    h = h[:10] + struct.pack('!H', csum(h)) + h[12:]
    u = struct.pack('!HHHH', sp, dp, ulen, 0) + payload
    c = csum(struct.pack('!IIBBH', ip(src), ip(dst), 0, 17, ulen) + u)
    return h + u[:6] + struct.pack('!H', c) + u[8:]
def rtp(seq, ts, ssrc, payload, marker=False, pt=96):
    return struct.pack('!BBHII', 0x80, (0x80 if marker else 0) | pt, seq, ts, ssrc) + payload
)PY";

std::vector<Bytes> Python(const std::string& lines) {
  const orv::test::CommandResult r = orv::test::RunPython(std::string(kLayout) + lines);
  EXPECT_EQ(r.status, 0);
  std::vector<Bytes> out;
  size_t start = 0;
  while (start < r.output.size()) {
    size_t end = r.output.find('\n', start);
    if (end == std::string::npos) end = r.output.size();
    if (end > start) out.push_back(orv::test::Unhex(r.output.substr(start, end - start)).value());
    start = end + 1;
  }
  return out;
}

std::mutex g_inMu;
std::vector<Bytes> g_input;
int CaptureInput(const char* packet, uint32_t length) {
  std::lock_guard lk(g_inMu);
  g_input.emplace_back(packet, packet + length);
  return 0;
}
std::vector<Bytes> Input() {
  std::lock_guard lk(g_inMu);
  return g_input;
}

int Send(const Bytes& packet) {
  return CMTM_API_ProcPacketFromVsock(reinterpret_cast<const char*>(packet.data()),
                                      static_cast<uint32_t>(packet.size()), 0, 0);
}

class UdpData : public orv::test::udp::TunnelTest {
 protected:
  void SetUp() override {
    TunnelTest::SetUp();
    if (IsSkipped()) return;
    {
      std::lock_guard lk(g_inMu);
      g_input.clear();
    }
    CMTM_SetStackInput(CaptureInput);
    ASSERT_TRUE(OnlineInModeThree());
    ASSERT_TRUE(Eventually([] { return KVY_API_GetTunnelMode() == 3; }, 15s));
    CMTM_SetMaxUdpDataSize(1400);
  }
  void TearDown() override {
    CMTM_SetMaxUdpDataSize(0);
    TunnelTest::TearDown();
    CMTM_SetStackInput(nullptr);
  }
};

TEST_F(UdpData, AnnouncedRtpFlowsTravelCompressedBothWays) {
  // Up: the gateway announces the flow (202); the client compresses it.
  orv::test::GatewayRtpId up{0x0BAD0001, "10.8.0.2", "10.8.0.50", 40000, 50000, 0x11223344, 0xB8, 96};
  ASSERT_TRUE(gw().AnnounceRtpId(202, up));
  ASSERT_TRUE(Eventually([] { return CMTM_RcSessionCount() == 1; }));
  const std::vector<Bytes> packets = Python(
      "print(udp('10.8.0.2', '10.8.0.50', 40000, 50000, rtp(7, 160, 0x11223344, b'hello voice', True)).hex())\n"
      "print(udp('10.8.0.2', '10.8.0.50', 40000, 50000, rtp(8, 320, 0x99999999, b'other ssrc')).hex())\n"
      // Down: a frame with id 0x0BAD0002 (announced by 203 below) and one
      // with an id never announced; fill to whole blocks behind 6 bytes.
      "body = b'\\xc0\\xff\\xee\\x00down voice'\n"
      "def frame(i):\n"
      "    f = struct.pack('!BBIHHHI', 0xCA, 0xF0, i, 0xFFFF, 0x4321, 9, 480) + body\n"
      "    fill = -(len(f) - 6) % 16\n"
      "    if fill: f = bytes([f[0] | 1]) + f[1:] + bytes(fill - 1) + bytes([fill])\n"
      "    return f\n"
      "print(frame(0x0BAD0002).hex())\n"
      "print(frame(0x0BAD0003).hex())\n"
      "print(udp('10.8.0.50', '10.8.0.2', 50001, 40001, rtp(9, 480, 0x55667788, body, True), ttl=255, tos=0x10, frag=0, ident=0x4321).hex())\n");
  ASSERT_EQ(packets.size(), 5u);
  ASSERT_EQ(Send(packets[0]), 0);
  ASSERT_EQ(Send(packets[1]), 0);  // another SSRC: not the flow, sent whole
  // Get-destination packets of the bypass may come between: keep the data.
  std::vector<orv::test::GatewayUdpFrame> data;
  ASSERT_TRUE(Eventually([&] {
    data.clear();
    for (const auto& f : gw().UdpReceived()) {
      if (f.kind == "rtp" || f.kind == "data") data.push_back(f);
    }
    return data.size() >= 2;
  }));
  ASSERT_EQ(data.size(), 2u);
  ASSERT_EQ(data[0].kind, "rtp");
  EXPECT_EQ(data[0].flags & 0x80, 0x80);
  // 24 bytes saved, then filled to whole blocks behind the 6 clear bytes.
  EXPECT_GE(data[0].bytes.size(), packets[0].size() - 24);
  EXPECT_EQ((data[0].bytes.size() - 6) % 16, 0u);
  // Rebuilt by the gateway: same addresses, ports, RTP header and payload.
  const Bytes& rebuilt = data[0].rebuilt;
  ASSERT_EQ(rebuilt.size(), packets[0].size());
  EXPECT_EQ(Bytes(rebuilt.begin() + 12, rebuilt.begin() + 24),
            Bytes(packets[0].begin() + 12, packets[0].begin() + 24));
  EXPECT_EQ(Bytes(rebuilt.begin() + 28, rebuilt.end()), Bytes(packets[0].begin() + 28, packets[0].end()));
  EXPECT_EQ(data[1].kind, "data");
  EXPECT_EQ(data[1].bytes, packets[1]);

  // Down: a frame with an unknown id is reported once (205, code 201),
  // however many follow; an announced one is rebuilt for the stack.
  orv::test::GatewayRtpId down{0x0BAD0002, "10.8.0.50", "10.8.0.2", 50001, 40001, 0x55667788, 0x10, 96};
  ASSERT_TRUE(gw().AnnounceRtpId(203, down));
  ASSERT_TRUE(Eventually([] {
    for (const auto& f : gw().Received()) {
      if (f.control && f.type == 204) return true;
    }
    return false;
  }));
  ASSERT_TRUE(gw().SendUdp(packets[3]));
  ASSERT_TRUE(gw().SendUdp(packets[3]));
  ASSERT_TRUE(gw().SendUdp(packets[2]));
  ASSERT_TRUE(Eventually([] { return !Input().empty(); }));
  EXPECT_EQ(Input().front(), packets[4]);
  int errors = 0;
  for (const auto& f : gw().Received()) {
    if (f.control && f.type == 205) {
      ++errors;
      ASSERT_GE(f.bytes.size(), 29u);
      EXPECT_EQ(f.bytes[20], 201);  // TLV 3: unknown id
      EXPECT_EQ(Bytes(f.bytes.begin() + 25, f.bytes.begin() + 29), (Bytes{0x0B, 0xAD, 0x00, 0x03}));
    }
  }
  EXPECT_EQ(errors, 1);
}

TEST_F(UdpData, PeerBypassProvesTheDirectPathAndSendsToThePeer) {
  const uint16_t peerPort = gw().BypassPeer("10.8.0.9");
  ASSERT_NE(peerPort, 0);
  const std::vector<Bytes> packets = Python(
      "print(udp('10.8.0.2', '10.8.0.9', 7000, 7000, b'first, via the gateway').hex())\n"
      "print(udp('10.8.0.2', '10.8.0.9', 7000, 7000, b'second, straight to the peer').hex())\n");
  ASSERT_EQ(packets.size(), 2u);
  // The first packet opens a session and still goes through the gateway.
  ASSERT_EQ(Send(packets[0]), 0);
  // Get-destination through the gateway, then detect straight to the peer.
  ASSERT_TRUE(Eventually([] {
    CMTM_BYPASS_SESSION_S s{};
    return CMTM_GetBypassSession(kVip, kPeerVip, &s) == 0 && s.state == CMTM_BYPASS_DONE;
  }));
  CMTM_BYPASS_SESSION_S s{};
  ASSERT_EQ(CMTM_GetBypassSession(kVip, kPeerVip, &s), 0);
  EXPECT_EQ(s.peerPrivatePort, peerPort);
  EXPECT_EQ(s.peerPrivateAddr, 0x7F000001u);
  EXPECT_EQ(s.addrKind, CMTM_BYPASS_ADDR_PRIVATE);
  EXPECT_GE(gw().Counter("bypass_peer_detects"), 1);
  ASSERT_EQ(Send(packets[1]), 0);
  std::vector<std::vector<uint8_t>> direct;
  ASSERT_TRUE(Eventually([&] {
    gw().BypassPeer("10.8.0.9", &direct);
    return !direct.empty();
  }));
  EXPECT_EQ(direct.back(), packets[1]);
  // The first one came through the gateway as data.
  bool viaGateway = false;
  for (const auto& f : gw().UdpReceived()) viaGateway |= f.kind == "data" && f.bytes == packets[0];
  EXPECT_TRUE(viaGateway);
}

}  // namespace
