// Frames of the UDP channel: key updates, encrypted frames both ways, and
// the compressed RTP ids and their table.
#include "datapath_fixture.h"

namespace {

using namespace datapathtest;

struct UdpKey {
  std::string key = orv::test::RandomBytes(32, 11);
  std::string iv = orv::test::RandomBytes(16, 12);
};

TEST_F(DataPath, KeyUpdateIsAnsweredWithItsOutcome) {
  const UdpKey k;
  auto send = [&](const std::string& checkText, size_t checkLength) {
    std::string block = orv::test::OpensslEnc(true, "aes-256-cbc", k.key, k.iv,
                                              checkText + std::string(16, '\x5a'));
    block.resize(checkLength);
    return Control(200, {{204, Be32(427)},
                         {205, Text(k.key)},
                         {206, Text(k.iv)},
                         {207, Bytes(block.begin(), block.end())}});
  };
  struct Case {
    const char* what;
    std::string text;
    size_t length;
    uint8_t result;
  };
  const std::vector<Case> cases = {
      {"good key", "ORVANTA-UDPS-KEY", 32, 0},
      {"check text wrong", "ORVANTA-UDPS-KEX", 32, 200},
      {"check block short", "ORVANTA-UDPS-KEY", 16, 200},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    ASSERT_TRUE(send(cases[i].text, cases[i].length));
    const auto answers = WaitType(201, i + 1);
    ASSERT_EQ(answers.size(), i + 1);
    EXPECT_EQ(Tlvs(answers[i].bytes),
              (std::vector<std::pair<int, Bytes>>{{3, {cases[i].result}}}));
  }
  EXPECT_EQ(LogCount("Udp key exchange update ok!"), 1u);
  EXPECT_EQ(LogCount("UDPS exchange Cipher error:cipher id is [427]!"), 2u);
}

// The frame the gateway sends for `packet` on the UDP channel: bytes 2-5 and
// 12-15 exchanged, bytes 6.. encrypted under the key (zero fill).
Bytes SealForClient(const UdpKey& k, Bytes packet) {
  if (packet.size() > 16) std::swap_ranges(packet.begin() + 2, packet.begin() + 6, packet.begin() + 12);
  std::string body(packet.begin() + 6, packet.end());
  body.resize((body.size() + 15) / 16 * 16, '\0');
  const std::string sealed = orv::test::OpensslEnc(true, "aes-256-cbc", k.key, k.iv, body);
  Bytes frame(packet.begin(), packet.begin() + 6);
  frame[0] = static_cast<uint8_t>((frame[0] & 0x0F) | CMTM_FRAME_ENCRYPTED |
                                  (CMTM_UdpsCurrentSlot() == 1 ? CMTM_FRAME_SLOT1 : 0));
  frame.insert(frame.end(), sealed.begin(), sealed.end());
  return frame;
}

TEST_F(DataPath, EncryptedFrameReachesTheStackRestoredAndProbeAnswersAreConsumed) {
  const UdpKey k;
  std::string block = orv::test::OpensslEnc(true, "aes-256-cbc", k.key, k.iv,
                                            "ORVANTA-UDPS-KEY" + std::string(16, '\x5a'));
  ASSERT_TRUE(Control(200, {{204, Be32(427)}, {205, Text(k.key)}, {206, Text(k.iv)},
                            {207, Bytes(block.begin(), block.end())}}));
  ASSERT_EQ(WaitType(201, 1).size(), 1u);
  CMTM_SetStackInput(CaptureInput);

  const Bytes packet = UdpPacket(0xC6120063u, kVip, 5060, 5062, Text("voice frame 123"), 0xBEEF);
  ASSERT_EQ(Receive(SealForClient(k, packet)), 0);
  ASSERT_EQ(StackIn().size(), 1u);
  EXPECT_EQ(StackIn()[0], packet);  // total length cuts the fill off

  // A detection answer while the login detection waits: acknowledged, not delivered.
  CMTM_SetLoginDetectFlag(0);
  const Bytes answer = UdpPacket(kVip, kVip, 55300, 55300, Be32(41));
  ASSERT_EQ(Receive(SealForClient(k, answer)), 0);
  CMTM_UDP_DETECT_STATE_S state{};
  CMTM_GetUdpDetectState(&state);
  EXPECT_EQ(state.ackId, 41u);
  EXPECT_EQ(state.flag, 1u);
  EXPECT_EQ(state.answers, 1u);
  EXPECT_EQ(StackIn().size(), 1u);

  // A frame that does not decrypt, or whose length field lies, never reaches the stack.
  Bytes broken = SealForClient(k, packet);
  broken.pop_back();
  EXPECT_EQ(Receive(broken), 1);
  Bytes liar = packet;
  Put16(&liar[2], 400);
  EXPECT_EQ(Receive(SealForClient(k, liar)), 1);
  EXPECT_EQ(StackIn().size(), 1u);
}

// A UDP socket standing in for the gateway's UDP port.
class UdpPeer {
 public:
  UdpPeer() {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sin;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&sin), len) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&sin), &len) != 0) {
      return;
    }
    port_ = ntohs(sin.sin_port);
    timeval tv{10, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~UdpPeer() {
    if (fd_ >= 0) close(fd_);
  }
  uint16_t port() const { return port_; }
  // One datagram (empty on time-out); remembers the sender.
  Bytes Receive() {
    Bytes buf(4096);
    socklen_t len = sizeof from_;
    const ssize_t n = recvfrom(fd_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from_), &len);
    buf.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return buf;
  }
  bool Reply(const Bytes& frame) {
    return sendto(fd_, frame.data(), frame.size(), 0, reinterpret_cast<const sockaddr*>(&from_),
                  sizeof from_) == static_cast<ssize_t>(frame.size());
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
  sockaddr_in from_{};
};

TEST_F(DataPath, UdpChannelCarriesSmallUdpPacketsEncryptedBothWays) {
  const UdpKey k;
  const std::string block = orv::test::OpensslEnc(true, "aes-256-cbc", k.key, k.iv,
                                                  "ORVANTA-UDPS-KEY" + std::string(16, '\x5a'));
  ASSERT_TRUE(Control(200, {{204, Be32(427)}, {205, Text(k.key)}, {206, Text(k.iv)},
                            {207, Bytes(block.begin(), block.end())}}));
  ASSERT_EQ(WaitType(201, 1).size(), 1u);
  UdpPeer peer;
  ASSERT_NE(peer.port(), 0);
  char loopback[] = "127.0.0.1";
  ASSERT_EQ(CSWM_API_CreateUDPConnect(loopback, peer.port()), 0);
  ASSERT_EQ(CMTM_API_SwitchMode(3), 0);
  CMTM_SetMaxUdpDataSize(100);
  CMTM_SetStackInput(CaptureInput);

  const Bytes small = UdpPacket(kVip, 0xC6120063u, 5060, 5062, Bytes(40, 0x61), 0x0102);
  ASSERT_EQ(Send(small), 0);
  const Bytes frame = peer.Receive();
  ASSERT_EQ(frame.size(), 6u + 64u);  // 62 bytes behind the header, filled to 64
  EXPECT_EQ(frame[0] & 0xBF, 0x15);   // header length kept, encrypted flag, version bit is the slot
  EXPECT_EQ(frame[0] & CMTM_FRAME_SLOT1, CMTM_UdpsCurrentSlot() == 1 ? CMTM_FRAME_SLOT1 : 0);
  EXPECT_EQ(Bytes(frame.begin() + 2, frame.begin() + 6), Be32(kVip));  // source address in clear
  Bytes swapped = small;
  std::swap_ranges(swapped.begin() + 2, swapped.begin() + 6, swapped.begin() + 12);
  const std::string plain = orv::test::OpensslEnc(false, "aes-256-cbc", k.key, k.iv,
                                                  std::string(frame.begin() + 6, frame.end()));
  Bytes expected(swapped.begin() + 6, swapped.end());
  expected.resize(64, 0);
  EXPECT_EQ(Bytes(plain.begin(), plain.end()), expected);

  // Longer than the limit, fragmentable, or TCP without the gateway's leave: TLS.
  const Bytes large = UdpPacket(kVip, 0xC6120063u, 5060, 5062, Bytes(80, 0x62));
  Bytes dontFragment = small;
  dontFragment[6] = 0x40;
  Bytes tcp = small;
  tcp[9] = 6;
  for (const Bytes& p : {large, dontFragment, tcp}) ASSERT_EQ(Send(p), 0);
  ASSERT_TRUE(Eventually([] { return DataFrames().size() >= 3; }));
  EXPECT_EQ(DataFrames(), (std::vector<Bytes>{large, dontFragment, tcp}));

  // The way back: the connection manager's UDP receive into the stack.
  const Bytes back = UdpPacket(0xC6120063u, kVip, 5062, 5060, Bytes(33, 0x63), 0x0A0B);
  ASSERT_TRUE(peer.Reply(SealForClient(k, back)));
  ASSERT_TRUE(Eventually([] { return !StackIn().empty(); }));
  EXPECT_EQ(StackIn()[0], back);
}

TEST_F(DataPath, UnknownCompressedIdIsReportedOnce) {
  Bytes frame = {0xC8, 0xF0, 0x00, 0x00, 0x30, 0x39, 0xFF, 0xFF, 0, 1, 0, 2, 0, 0, 0, 3, 'x'};
  // Compressed frames cannot travel in the TLS stream; they come as UDP datagrams.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Receive(frame), 0);
  CMTM_RC_SESSION_S session{};
  ASSERT_EQ(CMTM_FindSessionById(12345, &session), 0);
  EXPECT_EQ(session.active, 0u);
  EXPECT_EQ(session.lifetime, 10u);
  // A later message on the same queue marks the end of what was sent.
  ASSERT_EQ(CMTM_API_RegisterPort(4321), 0);
  ASSERT_EQ(WaitType(219, 1).size(), 1u);
  const auto errors = WaitType(205, 1);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(Tlvs(errors[0].bytes),
            (std::vector<std::pair<int, Bytes>>{{3, {201}}, {209, Be32(12345)}}));
  // The gateway's own 205 for the id removes the placeholder.
  ASSERT_TRUE(Control(205, {{3, {201}}, {209, Be32(12345)}}));
  EXPECT_TRUE(Eventually([] { return CMTM_FindSessionById(12345, nullptr) != 0; }));
  ASSERT_TRUE(Control(205, {{3, {201}}, {209, Be32(12345)}}));
  EXPECT_TRUE(Eventually([] { return LogCount("Can not find the error decompression ID [12345]!") == 1; }));
}

TEST_F(DataPath, AnnouncedIdsEnterTheTableAndDecompressionIdsAreAcknowledged) {
  const std::vector<std::pair<uint16_t, Bytes>> fields = {
      {209, Be32(900)}, {4, Be32(kVip)},       {210, Be16(5004)}, {211, {0xB8}},
      {212, Be32(0xCAFE)}, {213, {96}},        {214, Be32(0xC6120063u)}, {215, Be16(5006)}};
  ASSERT_TRUE(Control(202, fields));
  ASSERT_TRUE(Eventually([] { return CMTM_FindSessionById(900, nullptr) == 0; }));
  CMTM_RC_SESSION_S s{};
  ASSERT_EQ(CMTM_FindSessionByAddrInfo(kVip, 5004, 0xC6120063u, 5006, 0xCAFE, &s), 0);
  EXPECT_EQ(s.id, 900u);
  EXPECT_EQ(s.active, 1u);
  EXPECT_EQ(s.tos, 0xB8);
  EXPECT_EQ(s.payloadType, 96);
  EXPECT_NE(CMTM_FindSessionByAddrInfo(kVip, 5004, 0xC6120063u, 5006, 0xCAFF, &s), 0);

  auto decomp = fields;
  decomp[0].second = Be32(901);
  ASSERT_TRUE(Control(203, decomp));
  const auto acks = WaitType(204, 1);
  ASSERT_EQ(acks.size(), 1u);
  EXPECT_EQ(Tlvs(acks[0].bytes), (std::vector<std::pair<int, Bytes>>{{209, Be32(901)}}));
  EXPECT_EQ(CMTM_FindSessionById(901, nullptr), 0);
  // Known and active: the frame is rebuilt and handed to the stack.
  const Bytes frame = {0xC8, 0xF0, 0x00, 0x00, 0x03, 0x85, 0xFF, 0xFF, 0, 1, 0, 2, 0, 0, 0, 3};
  EXPECT_EQ(Receive(frame), 0);
  // The reset empties the table.
  ASSERT_EQ(KVY_API_DestroyTunnel(), 0);
  EXPECT_EQ(CMTM_RcSessionCount(), 0u);
}

CMTM_RC_SESSION_S* NewRc(uint32_t id, uint32_t lifetime, uint32_t active, uint32_t ssrc = 1) {
  auto* s = static_cast<CMTM_RC_SESSION_S*>(std::calloc(1, sizeof(CMTM_RC_SESSION_S)));
  s->id = id;
  s->lifetime = lifetime;
  s->active = active;
  s->ssrc = ssrc;
  return s;
}

TEST_F(DataPath, RtpTableReplacesOnlyByActiveSessionsAndAgesThemOut) {
  ASSERT_EQ(CMTM_AddRcSession(NewRc(1, 12, 1, 111)), 0);
  ASSERT_EQ(CMTM_AddRcSession(NewRc(2, 5, 0)), 0);
  // A placeholder never displaces a known id; an announced one does.
  ASSERT_EQ(CMTM_AddRcSession(NewRc(1, 10, 0, 222)), 0);
  CMTM_RC_SESSION_S s{};
  ASSERT_EQ(CMTM_FindSessionById(1, &s), 0);
  EXPECT_EQ(s.ssrc, 111u);
  ASSERT_EQ(CMTM_AddRcSession(NewRc(1, 12, 1, 333)), 0);
  ASSERT_EQ(CMTM_FindSessionById(1, &s), 0);
  EXPECT_EQ(s.ssrc, 333u);
  EXPECT_EQ(CMTM_RcSessionCount(), 2u);
  EXPECT_EQ(CMTM_AddRcSession(nullptr), 1);
  EXPECT_EQ(CMTM_DeleteRcSession(nullptr), 1);

  // A find of an active id renews it with the decompression lifetime.
  EXPECT_EQ(s.lifetime, CMTM_GetRcLifetime(1));

  // Each step takes 5 s; a session with 5 s or less left goes.
  ASSERT_EQ(CMTM_CleanSessionTable(), 0);
  ASSERT_EQ(CMTM_AddRcSession(NewRc(1, 12, 1)), 0);
  ASSERT_EQ(CMTM_AddRcSession(NewRc(2, 5, 0)), 0);
  CMTM_RcIdExpireTimer();
  EXPECT_EQ(CMTM_RcSessionCount(), 1u);
  CMTM_RcIdExpireTimer();
  EXPECT_EQ(CMTM_RcSessionCount(), 1u);
  CMTM_RcIdExpireTimer();
  EXPECT_EQ(CMTM_RcSessionCount(), 0u);
}

}  // namespace
