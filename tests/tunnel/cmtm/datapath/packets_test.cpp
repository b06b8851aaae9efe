// The data path's packets against the test gateway: out byte-exact, back
// into the stack, dropped by source, and the address kinds of the segments.
#include "datapath_fixture.h"

namespace {

using namespace datapathtest;

TEST_F(DataPath, PacketReachesGatewayByteExactAndItsEchoReachesTheStack) {
  gw().SetEcho(true);
  STACK_STATS_S before{};
  Stack_GetStats(&before);
  const Bytes packet = UdpPacket(kVip, kVip, 40001, 40002, Text("hello through the tunnel"));
  ASSERT_EQ(Send(packet), 0);
  ASSERT_TRUE(Eventually([] { return !DataFrames().empty(); }));
  EXPECT_EQ(DataFrames().front(), packet);
  // The echo comes back over TLS into the stack's UDP input (checksum good,
  // no socket on the port).
  STACK_STATS_S after{};
  EXPECT_TRUE(Eventually([&] {
    Stack_GetStats(&after);
    return after.udpReceived > before.udpReceived;
  }));
  EXPECT_EQ(after.udpBadSum, before.udpBadSum);
  EXPECT_GT(after.udpNoPort, before.udpNoPort);
}

TEST_F(DataPath, WrongSourceIsDroppedAndNothingSentWhileOffline) {
  const Bytes wrong = UdpPacket(kVip + 1, 0xC6120063u, 1000, 2000, Text("wrong"));
  const Bytes good = UdpPacket(kVip, 0xC6120063u, 1000, 2000, Text("good"));
  const Bytes tooShort(good.begin(), good.begin() + 19);
  EXPECT_EQ(Send(wrong), 0);
  EXPECT_EQ(Send(tooShort), 1);
  EXPECT_EQ(CMTM_API_ProcPacketFromVsock(nullptr, 40, 0, 0), 1);
  EXPECT_EQ(Send(good), 0);
  // One queue in order: had the wrong one gone out it would come first.
  ASSERT_TRUE(Eventually([] { return !DataFrames().empty(); }));
  const auto frames = DataFrames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0], good);

  ASSERT_EQ(KVY_API_DestroyTunnel(), 0);
  ASSERT_TRUE(Eventually([] { return CSWM_API_GetConnMask() == 0; }));
  EXPECT_EQ(Send(good), 1);
  EXPECT_EQ(Receive(good), 1);
}

TEST_F(DataPath, ZeroSourceDestroysOnceUntilAGoodPacketRearms) {
  const Bytes zero = UdpPacket(0, 0xC6120063u, 1000, 2000, Text("zero"));
  const Bytes good = UdpPacket(kVip, 0xC6120063u, 1000, 2000, Text("good"));
  EXPECT_EQ(Send(zero), 1);
  Report r{};
  ASSERT_TRUE(WaitStatus(CMTM_STATE_OFFLINE, &r));
  EXPECT_EQ(r.error, -10);
  EXPECT_EQ(LogCount("API destroy tunnel because of meet wrong VIP !"), 1u);
  ASSERT_TRUE(Eventually([] { return CSWM_API_GetConnMask() == 0; }));

  // Still in a row: refused, but the new tunnel stays up.
  ClearReports();
  ASSERT_TRUE(Online());
  EXPECT_EQ(Send(zero), 1);
  int status = -1, error = 0;
  ASSERT_EQ(KVY_API_GetTunnelStatus(&status, &error), 0);
  EXPECT_EQ(status, CMTM_STATE_ONLINE);
  EXPECT_EQ(LogCount("API destroy tunnel because of meet wrong VIP !"), 1u);

  // A good packet ends the row: the next zero source destroys again.
  EXPECT_EQ(Send(good), 0);
  ClearReports();
  EXPECT_EQ(Send(zero), 1);
  ASSERT_TRUE(WaitStatus(CMTM_STATE_OFFLINE, &r));
  EXPECT_EQ(r.error, -10);
  EXPECT_EQ(LogCount("API destroy tunnel because of meet wrong VIP !"), 2u);
}

TEST_F(DataPath, EveryPacketButProbesGoesByTlsWhileTheUdpLimitIsZero) {
  ASSERT_EQ(CMTM_GetMaxUdpDataSize(), 0u);
  const Bytes udp = UdpPacket(kVip, 0xC6120063u, 1000, 2000, Text("udp"));
  // Mode 1 (what the session runs in) and mode 3 with the limit 0 alike.
  ASSERT_EQ(Send(udp), 0);
  ASSERT_EQ(CMTM_API_SwitchMode(3), 0);
  ASSERT_EQ(WaitType(206, 1).size(), 1u);
  EXPECT_EQ(Tlvs(WaitType(206, 1)[0].bytes), (std::vector<std::pair<int, Bytes>>{{201, {3}}}));
  ASSERT_EQ(Send(udp), 0);
  ASSERT_TRUE(Eventually([] { return DataFrames().size() >= 2; }));
  EXPECT_EQ(DataFrames(), (std::vector<Bytes>{udp, udp}));
  // A probe takes the UDP path, which this session has not opened.
  const Bytes probe = UdpPacket(kVip, kVip, 55300, 55300, Be32(1));
  EXPECT_EQ(CMTM_JudgeUdpDetectPackage(reinterpret_cast<const char*>(probe.data()), 32), 0);
  EXPECT_EQ(Send(probe), 1);
  EXPECT_EQ(LogCount("Send data,get kvy udp info failure!"), 1u);
}

TEST_F(DataPath, ProbeRecognitionNeedsBothPortsEqualAddressesAndLength) {
  struct Case {
    const char* what;
    Bytes packet;
    uint32_t length;
    int expected;
  };
  const Bytes probe = UdpPacket(kVip, kVip, 55300, 55300, Be32(7));
  const std::vector<Case> cases = {
      {"probe", probe, 32, 0},
      {"28 bytes suffice", probe, 28, 0},
      {"27 bytes", probe, 27, 1},
      {"other source port", UdpPacket(kVip, kVip, 55301, 55300, Be32(7)), 32, 1},
      {"other destination port", UdpPacket(kVip, kVip, 55300, 5530, Be32(7)), 32, 1},
      {"addresses differ", UdpPacket(kVip, kVip + 1, 55300, 55300, Be32(7)), 32, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CMTM_JudgeUdpDetectPackage(reinterpret_cast<const char*>(c.packet.data()), c.length),
              c.expected)
        << c.what;
  }
  EXPECT_EQ(CMTM_JudgeUdpDetectPackage(nullptr, 32), 1);
}

TEST_F(DataPath, AddressKindFollowsTheAnnouncedSegments) {
  uint32_t kind = 0;
  const std::vector<std::pair<uint32_t, uint32_t>> cases = {
      {0xC6120001u, 1}, {0xC61200FEu, 1}, {0xC6120063u, 1}, {0xC6120063u, 1},
      {0xC6120000u, 2}, {0xC61200FFu, 2}, {0x0A000001u, 2}, {0x0A000001u, 2}};
  for (const auto& [address, expected] : cases) {
    ASSERT_EQ(CMTM_API_GetIpType(address, &kind), 0);
    EXPECT_EQ(kind, expected) << std::hex << address;
  }
  EXPECT_EQ(CMTM_API_GetIpType(1, nullptr), 1);
  // The reset forgets the segments and both cached answers.
  ASSERT_EQ(KVY_API_DestroyTunnel(), 0);
  ASSERT_EQ(CMTM_API_GetIpType(0xC6120063u, &kind), 0);
  EXPECT_EQ(kind, 2u);
}

}  // namespace
