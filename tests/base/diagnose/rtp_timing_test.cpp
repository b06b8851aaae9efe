/*
 * Drives the two RTP timing state machines with prepared packets and a clock moved by hand. On the
 * receive side, recording the start time moves state one to two; the next packet either leads to
 * state three, with its sequence number kept, or back to one. On the send side, state two searches
 * for the packet with that sequence, state three waits for the end of sending, and the delay since
 * the recorded start then goes into the statistics. The sides are linked by the kept sequence and
 * start time, so the send tests run the receive side first.
 */
#include <map>
#include <sstream>

#include "diagnose_fixture.h"
#include "support/process.h"

namespace orv::test {
namespace {

using Packet = std::vector<uint8_t>;

// IPv4/UDP/RTP packets laid out by Python's struct, not by us.
const std::map<std::string, Packet>& Packets() {
  // Built once, on first use, so the Python script runs a single time for all tests in the
  // process.
  static const std::map<std::string, Packet> packets = [] {
    // The number in the udp_ and tcp_ names is the whole packet length. udp_36 is 20 bytes of IP
    // header, 8 of UDP header and 8 of data; udp_40 holds a bare 12-byte RTP header.
    const auto r = RunPython(R"PY(
import struct
def ip(proto, payload):
    hdr = struct.pack('!BBHHHBBH4s4s', 0x45, 0, 20 + len(payload), 0, 0, 64, proto, 0,
                      bytes([10, 1, 0, 2]), bytes([10, 1, 0, 9]))
    return hdr + payload
def udp(sport, dport, data):
    return struct.pack('!HHHH', sport, dport, 8 + len(data), 0) + data
def rtp(seq, payload=bytes(20)):
    return struct.pack('!BBHII', 0x80, 0x60, seq, 160, 0x1122AABB) + payload
out = {
    'rtp_1234': ip(17, udp(40000, 50000, rtp(0x1234))),
    'rtp_9999': ip(17, udp(40000, 50000, rtp(0x9999))),
    'rtp_1234_sip': ip(17, udp(5060, 5060, rtp(0x1234))),
    'udp_36': ip(17, udp(40000, 50000, bytes(8))),
    'udp_40': ip(17, udp(40000, 50000, rtp(0x0BAD, b''))),
    'udp_28': ip(17, udp(40000, 50000, b'')),
    'tcp_60': ip(6, bytes(40)),
}
for k, v in sorted(out.items()):
    print(k, v.hex())
)PY");
    std::map<std::string, Packet> m;
    // A failed script gives an empty map, which SetUp reports through its count of seven packets.
    if (r.status != 0) return m;
    std::istringstream in(r.output);
    std::string name, hex;
    // Each output line is a name and the packet in hex, two digits to a byte.
    while (in >> name >> hex) {
      Packet p;
      for (size_t i = 0; i + 1 < hex.size(); i += 2)
        p.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
      m[name] = p;
    }
    return m;
  }();
  return packets;
}

long g_nowMs = 0;
// Splits the milliseconds into seconds and microseconds: 1,000,250 gives 1000 s and 250,000 us.
void MsClock(struct timeval* now) {
  now->tv_sec = g_nowMs / 1000;
  now->tv_usec = (g_nowMs % 1000) * 1000;
}

class RtpTimingTest : public DiagnoseTest {
 protected:
  void SetUp() override {
    DiagnoseTest::SetUp();
    ASSERT_EQ(Packets().size(), 7u) << "python3 packet builder failed";
    g_ulStatisticSwitch = 1;
    g_nowMs = 1'000'000;
    Diagnose_SetClock(&MsClock);
    // This port is what sets rtp_1234_sip apart from rtp_1234, which has the same sequence.
    Diagnose_SetSipPortSource([]() -> uint16_t { return 5060; });
  }
  static void Recv(const std::string& name) {
    const auto& p = Packets().at(name);
    Diagnose_API_RecognizeAndRecordRecvRTPPkt(p.data(), static_cast<uint32_t>(p.size()));
  }
  static void Send(const std::string& name) {
    const auto& p = Packets().at(name);
    Diagnose_API_FindCertainRTPPkt(p.data(), static_cast<uint32_t>(p.size()));
  }
};

TEST_F(RtpTimingTest, ReceiveSideKeepsSequenceOfFirstRtpPacket) {
  Recv("rtp_1234");  // state one: not looked at
  EXPECT_EQ(Diagnose_GetRtpRecvState(), DIAG_RTP_STATE_ONE);
  Diagnose_API_RecordInitRecvTimeOfPacket();
  EXPECT_EQ(Diagnose_GetRtpRecvState(), DIAG_RTP_STATE_TWO);
  Recv("rtp_1234");
  EXPECT_EQ(Diagnose_GetRtpRecvState(), DIAG_RTP_STATE_THREE);
  EXPECT_EQ(Diagnose_GetRtpKeptSequence(), 0x1234);
  Recv("rtp_9999");  // state three holds its sequence
  Diagnose_API_RecordInitRecvTimeOfPacket();
  EXPECT_EQ(Diagnose_GetRtpKeptSequence(), 0x1234);
  EXPECT_EQ(Diagnose_GetRtpRecvState(), DIAG_RTP_STATE_THREE);
}

TEST_F(RtpTimingTest, ReceiveSideFallsBackToStateOneForOtherPackets) {
  Diagnose_SetUdpDetectJudge([](const void* p, uint32_t) {
    // Stand-in for the tunnel's probe check: sequence 0x9999 marks a probe.
    const auto* b = static_cast<const uint8_t*>(p);
    // Offset 30 is 20 bytes of IP header, 8 of UDP header and 2 into the RTP header, where the
    // sequence starts.
    return (b[30] == 0x99 && b[31] == 0x99) ? 0 : 1;
  });
  // Each packet fails for its own reason: two are shorter than 40 bytes, one is TCP, one uses the
  // SIP port and one is judged a probe. The fall back to state one lets the next round arm again.
  for (const char* name : {"udp_36", "udp_28", "tcp_60", "rtp_1234_sip", "rtp_9999"}) {
    Diagnose_API_RecordInitRecvTimeOfPacket();
    ASSERT_EQ(Diagnose_GetRtpRecvState(), DIAG_RTP_STATE_TWO);
    Recv(name);
    EXPECT_EQ(Diagnose_GetRtpRecvState(), DIAG_RTP_STATE_ONE) << name;
  }
  Diagnose_API_RecordInitRecvTimeOfPacket();
  Diagnose_API_RecognizeAndRecordRecvRTPPkt(nullptr, 100);
  EXPECT_EQ(Diagnose_GetRtpRecvState(), DIAG_RTP_STATE_ONE);

  Diagnose_API_RecordInitRecvTimeOfPacket();
  Recv("udp_40");  // exactly 40 bytes is enough
  EXPECT_EQ(Diagnose_GetRtpRecvState(), DIAG_RTP_STATE_THREE);
  EXPECT_EQ(Diagnose_GetRtpKeptSequence(), 0x0BAD);

  // Recording a start time does not leave state three, so the state is set back by hand before
  // arming again.
  Diagnose_SetRtpStates(DIAG_RTP_STATE_ONE, DIAG_RTP_STATE_ONE);
  Diagnose_API_RecordInitRecvTimeOfPacket();
  Diagnose_API_ResumeInitStateForRecvRtp();
  EXPECT_EQ(Diagnose_GetRtpRecvState(), DIAG_RTP_STATE_ONE);
}

TEST_F(RtpTimingTest, SendSideMeasuresDelayOfMatchingPacket) {
  Diagnose_API_RecordInitRecvTimeOfPacket();  // at 1,000,000 ms
  Recv("rtp_1234");
  // Nothing in the tunnel arms the send side; tests do it directly.
  Send("rtp_1234");
  // In state one even the matching packet is passed over.
  EXPECT_EQ(Diagnose_GetRtpSendState(), DIAG_RTP_STATE_ONE);
  // The first argument is the receive state, the second the send state.
  Diagnose_SetRtpStates(DIAG_RTP_STATE_THREE, DIAG_RTP_STATE_TWO);

  Send("rtp_9999");
  Send("rtp_1234_sip");  // to the SIP port: ignored
  Send("udp_36");
  // Packets that do not match leave the search running.
  EXPECT_EQ(Diagnose_GetRtpSendState(), DIAG_RTP_STATE_TWO);
  Send("rtp_1234");
  EXPECT_EQ(Diagnose_GetRtpSendState(), DIAG_RTP_STATE_THREE);

  g_nowMs += 250;
  Diagnose_API_RecordEndSendTimeofRTP();
  // The start was recorded at 1,000,000 ms and the end at 1,000,250, so the delay is 250.
  EXPECT_EQ(Diagnose_GetStatisticItem(DIAG_STAT_RTP_SEND_DELAY_MS), 250u);
  EXPECT_EQ(Diagnose_GetRtpSendState(), DIAG_RTP_STATE_ONE);
  Diagnose_API_RecordEndSendTimeofRTP();  // state one: nothing
  EXPECT_EQ(Diagnose_GetStatisticItem(DIAG_STAT_RTP_SEND_DELAY_MS), 250u);

  Diagnose_SetRtpStates(DIAG_RTP_STATE_THREE, DIAG_RTP_STATE_THREE);
  Diagnose_API_ResumeInitStateForSendRtp();
  EXPECT_EQ(Diagnose_GetRtpSendState(), DIAG_RTP_STATE_ONE);
  // Resuming drops the measurement: the state goes back to one and the earlier delay stays.
  EXPECT_EQ(Diagnose_GetStatisticItem(DIAG_STAT_RTP_SEND_DELAY_MS), 250u);
}

TEST_F(RtpTimingTest, SendSideGivesUpAfter199Packets) {
  Diagnose_API_RecordInitRecvTimeOfPacket();
  Recv("rtp_1234");
  Diagnose_SetRtpStates(DIAG_RTP_STATE_THREE, DIAG_RTP_STATE_TWO);
  // 198 misses keep the search alive; the 199th, sent below, ends it.
  for (int i = 0; i < 198; ++i) Send("rtp_9999");
  EXPECT_EQ(Diagnose_GetRtpSendState(), DIAG_RTP_STATE_TWO);
  Send("rtp_9999");
  EXPECT_EQ(Diagnose_GetRtpSendState(), DIAG_RTP_STATE_ONE);
}

TEST_F(RtpTimingTest, MachinesIdleWhileStatisticsOff) {
  g_ulStatisticSwitch = 0;
  Diagnose_API_RecordInitRecvTimeOfPacket();
  EXPECT_EQ(Diagnose_GetRtpRecvState(), DIAG_RTP_STATE_ONE);
  // The states can be set with the switch off. Each machine is placed midway, where a packet or an
  // end time would otherwise move it, to show that the calls change nothing.
  Diagnose_SetRtpStates(DIAG_RTP_STATE_TWO, DIAG_RTP_STATE_THREE);
  Recv("rtp_1234");
  EXPECT_EQ(Diagnose_GetRtpRecvState(), DIAG_RTP_STATE_TWO);
  Diagnose_API_RecordEndSendTimeofRTP();
  EXPECT_EQ(Diagnose_GetRtpSendState(), DIAG_RTP_STATE_THREE);
  EXPECT_EQ(Diagnose_GetStatisticItem(DIAG_STAT_RTP_SEND_DELAY_MS), 0u);
}

}  // namespace
}  // namespace orv::test
