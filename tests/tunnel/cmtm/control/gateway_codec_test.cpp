// Our codec against the test gateway's own Python codec (written apart from
// ours): frames we encode pass its strict decoder and re-encode to the same
// bytes; frames it encodes decode in ours to the values it was given.
#include <sys/stat.h>

#include <cstring>
#include <sstream>

#include "control_fixture.h"

namespace orv::test {
namespace {

using namespace orv::mmtp;

// Checks our codec and the gateway's Python codec against each other in both directions. Frames we
// encode are collected by name, sent as hex to a Python process that decodes and encodes them
// again, and must come back unchanged. In the other direction Python prints named frames and our
// decoders must return the values it put in. Both directions go through one helper that runs a
// script and turns its output lines into a map from name to text. The tests are skipped when the
// Python codec is not in the tree.
const std::string kGatewayDir = ORV_SOURCE_DIR "/tests/gateway";

// Looks only for the file. A codec that is there but fails to import shows up as a nonzero status
// in RunGateway.
bool GatewayCodecPresent() {
  struct stat st {};
  return stat((kGatewayDir + "/orvgw/codec.py").c_str(), &st) == 0;
}

// Runs body behind a prologue that imports sys and codec, with the gateway directory first on the
// search path so that its package is the one found.
std::map<std::string, std::string> RunGateway(const std::string& body, const std::string& input) {
  const std::string program = "import sys\nsys.path.insert(0, '" + kGatewayDir +
                              "')\nfrom orvgw import codec\n" + body;
  const CommandResult r = RunPython(program, input);
  EXPECT_EQ(r.status, 0) << r.output;
  std::map<std::string, std::string> out;
  // Each output line must hold a name without blanks and then a value: "ack OK 90" is stored as
  // "OK 90" under "ack".
  std::istringstream lines(r.output);
  std::string name;
  std::string rest;
  while (lines >> name && std::getline(lines, rest)) out[name] = rest.substr(rest.find_first_not_of(' '));
  return out;
}

class GatewayCodecTest : public ControlTest {
 protected:
  // The base runs first, so session values and log sink are set up even when the test is skipped,
  // and TearDown, which still runs, finds them in place. Skipping here keeps the test body from
  // starting.
  void SetUp() override {
    ControlTest::SetUp();
    if (!GatewayCodecPresent()) GTEST_SKIP() << "tests/gateway/orvgw/codec.py is not in the tree";
  }
};

TEST_F(GatewayCodecTest, FramesWeEncodePassTheGatewayDecoder) {
  std::map<std::string, Bytes> ours;
  // Encodes one frame and stores it under its name. A failed ASSERT leaves only this lambda, so
  // the frame is not stored and the remaining ones are still tried.
  auto one = [&](const std::string& name, uint8_t type, uint16_t count, uint32_t body,
                 auto&& fill) {
    Bytes f = ControlTest::Header(type, 42, count, body);
    ASSERT_EQ(fill(f.data(), static_cast<uint32_t>(f.size())), 0) << name;
    ours[name] = f;
  };
  // For messages that consist of a header only.
  auto none = [](uint8_t*, uint32_t) { return 0; };
  for (uint8_t t : {kMsgResumeRequest, kMsgCloseRequest, kMsgCloseResponse, kMsgKeepAliveRequest}) {
    one("header_" + std::to_string(t), t, 0, 0, none);
  }
  one("cipher_response", kMsgExchangeCipherResponse, 1, 5,
      [](uint8_t* f, uint32_t n) { return MMTP_API_EncoderExchangeCipherResponse(f, n, 0); });
  one("ack", kMsgDecompressionIdAck, 1, 8,
      [](uint8_t* f, uint32_t n) { return MMTP_API_EncoderACKDecompressionID(f, n, 0x01020304); });
  one("decompression_error", kMsgDecompressionError, 2, 13,
      [](uint8_t* f, uint32_t n) { return MMTP_API_EncoderDecompressionError(f, n, 201, 9); });
  one("switch", kMsgSwitchTunnel, 1, 5,
      [](uint8_t* f, uint32_t n) { return MMTP_API_EncoderSwitchTunnel(f, n, 1); });
  // The longest name the encoder takes; with 4 bytes of TLV header the body is 772.
  const std::string host(768, 'h');
  one("dns_768", kMsgDnsRequest, 1, 772, [&](uint8_t* f, uint32_t n) {
    return MMTP_API_EncoderDNSRequest(f, n, host.data(), 768);
  });
  // Register and unregister share one body encoder and differ only in the header's type. 65535 is
  // the highest port.
  one("port_unregister", kMsgPortUnregisterRequest, 1, 6,
      [](uint8_t* f, uint32_t n) { return MMTP_API_EncoderPortRegisterRequest(f, n, 65535); });
  // Type 0 sends the application name and type 1 the auth id. Both fields are filled in both
  // rounds, so the encoder has to choose by type.
  for (uint32_t connectType : {0u, 1u}) {
    MMTP_REGISTER_REQ_S r{};
    // One byte less than the field keeps the zero from r{} as terminator.
    std::memset(r.userName, 'u', sizeof(r.userName) - 1);  // longest texts
    std::memset(r.password, 'p', sizeof(r.password) - 1);
    std::memset(r.clientInfo, 'c', sizeof(r.clientInfo) - 1);
    std::memset(r.appName, 'a', sizeof(r.appName) - 1);
    std::memset(r.authId, 'i', sizeof(r.authId) - 1);
    std::memset(r.token, 't', sizeof(r.token) - 1);
    std::strcpy(r.sdkVersion, "2.6.0701.0101");
    std::strcpy(r.deviceId, "dev");
    r.userType = connectType == 1 ? 3 : 2;
    r.connectType = connectType;
    uint16_t count = 0;
    uint32_t bytes = 0;
    ASSERT_EQ(MMTP_API_RegisterTunnelRequestSize(&r, &count, &bytes), 0);
    one("register_" + std::to_string(connectType), kMsgRegisterRequest, count, bytes,
        [&](uint8_t* f, uint32_t n) { return MMTP_API_EncoderRegisterTunnelRequest(f, n, &r); });
  }
  // Set only now because the header encoder reads the id from the session: the frames above were
  // made without the extension, the two below carry it with 32 characters.
  SetGlobalId("0123456789abcdef0123456789abcdef");
  one("keepalive_gid", kMsgKeepAliveRequest, 0, 0, none);
  one("switch_gid", kMsgSwitchTunnel, 1, 5,
      [](uint8_t* f, uint32_t n) { return MMTP_API_EncoderSwitchTunnel(f, n, 3); });

  std::string input;
  for (const auto& [name, frame] : ours) input += name + " " + Hex(frame) + "\n";
  // A CodecError is caught for each frame and printed as its answer, so one refused frame does not
  // hide the results of the others. Any other exception ends the script and fails the status
  // check.
  const auto answers = RunGateway(R"(
for line in sys.stdin:
    name, hx = line.split()
    try:
        m = codec.decode_message(bytes.fromhex(hx))
        again = codec.encode_message(m.msg_type, m.tlvs, m.word1, m.word2, m.sequence,
                                     global_id=m.global_id or None)
        print(name, "OK", again.hex())
    except codec.CodecError as e:
        print(name, "ERR", e)
)",
                                  input);
  // Goes through our frames rather than the answers, so a frame without an answer is noticed.
  for (const auto& [name, frame] : ours) {
    SCOPED_TRACE(name);
    const auto it = answers.find(name);
    ASSERT_NE(it, answers.end());
    // One comparison covers both demands: the frame was accepted and its second encoding is the
    // same. A refusal shows the gateway's error text here.
    EXPECT_EQ(it->second, "OK " + Hex(frame));
  }
}

TEST_F(GatewayCodecTest, FramesTheGatewayEncodesDecodeInOurs) {
  // The syn TLVs are deliberately out of numeric order and desyn reverses them, so a decoder that
  // relied on position would fail. W gives all frames the same session words and sequence, which
  // the lambda below checks.
  const auto frames = RunGateway(R"(
E = codec.encode_message
W = dict(word1=7, word2=8, sequence=9)
R = codec.RegisterResponseTlv
C = codec.CompressionIdTlv
u8, u16, u32, ip = codec.u8, codec.u16, codec.u32, codec.ip4
syn = [(C.ID, u32(5)), (C.SOURCE_ADDRESS, ip("10.8.0.2")), (C.FIRST_PORT, u16(1000)),
       (C.PROFILE, u8(1)), (C.SSRC, u32(0xABCDEF01)), (C.KIND, u8(2)),
       (C.PEER_ADDRESS, ip("10.9.9.9")), (C.SECOND_PORT, u16(2000))]
out = {
  "register": E(2, [(R.RESULT, u8(0)), (R.VIRTUAL_IP, ip("10.8.0.2")), (R.NETMASK, ip("255.255.255.0")),
                    (R.KEEPALIVE, u32(20)), (R.UDP_PORT, u16(4500)), (R.SEGMENT_BOUND, ip("10.0.0.0")),
                    (R.SEGMENT_BOUND, ip("10.0.0.255")), (R.NETMASK, ip("255.255.255.0")),
                    (R.DEVICE_VERSION, b"V1"), (R.TOKEN, b"tok")], global_id=b"GID-0001", **W),
  "resume": E(4, [(3, u8(0)), (4, ip("10.8.0.3")), (5, ip("255.255.0.0"))], **W),
  "keepalive": E(8, [(3, u8(1))], **W),
  "cipher": E(200, [(204, u32(427)), (205, b"k" * 128), (206, b"v" * 16), (207, b"")], **W),
  "syn": E(202, syn, **W),
  "desyn": E(203, list(reversed(syn)), **W),
  "decompression_error": E(205, [(3, u8(201)), (209, u32(5))], **W),
  "dns": E(214, [(221, b"host.corp")] + [(220, ip("10.1.1.%d" % i)) for i in (1, 2)], **W),
  "port": E(222, [(3, u8(0)), (232, u16(8080))], **W),
  "ticket": E(224, [(224, b"t" * 500)], **W),
  "verify": E(226, [(226, b"e"), (227, b"o" * 63), (228, b"u")], **W),
  "push": E(218, [(9, b"notice")], **W),
}
for name, data in out.items():
    print(name, data.hex())
)",
                                 "");
  // Returns the named frame and fills h from its header; h is shared, so its TLV count must be
  // used before the next call. A missing name is reported and goes on as an empty frame, since a
  // lambda that returns a value cannot use ASSERT.
  auto frame = [&](const std::string& name, MMTP_HDR_INFO_S* h) {
    const auto it = frames.find(name);
    EXPECT_NE(it, frames.end()) << name;
    Bytes f = it == frames.end() ? Bytes{} : Unhex(it->second).value();
    EXPECT_EQ(MMTP_API_DecoderMsgHdr(f.data(), static_cast<uint32_t>(f.size()), h), 0) << name;
    EXPECT_EQ(h->sessionWord1, 7u);
    EXPECT_EQ(h->sequence, 9u);
    return f;
  };
  MMTP_HDR_INFO_S h;
  Bytes f = frame("register", &h);
  EXPECT_STREQ(h.globalId, "GID-0001");
  MMTP_REGISTER_RSP_S reg;
  ASSERT_EQ(MMTP_API_DecoderRegisterTunnelResponse(f.data(), static_cast<uint32_t>(f.size()), h.tlvCount, &reg), 0);
  EXPECT_EQ(reg.virtualIp, 0x0A080002u);
  EXPECT_EQ(reg.udpServerPort, 4500);
  ASSERT_EQ(reg.segmentCount, 1u);
  EXPECT_EQ(reg.segments->end, 0x0A0000FFu);
  EXPECT_STREQ(reg.deviceVersion, "V1");
  EXPECT_STREQ(reg.token, "tok");
  // The segments belong to the caller after a successful decode.
  MMTP_API_DestroyRegisterResponseInfo(&reg);

  f = frame("resume", &h);
  MMTP_RESUME_RSP_S rs;
  ASSERT_EQ(MMTP_API_DecoderResumeTunnelResponse(f.data(), static_cast<uint32_t>(f.size()), h.tlvCount, &rs), 0);
  EXPECT_EQ(rs.netmask, 0xFFFF0000u);

  f = frame("keepalive", &h);
  uint8_t alive = 0;
  ASSERT_EQ(MMTP_API_DecoderMmtpKeepaliveResponse(f.data(), static_cast<uint32_t>(f.size()), h.tlvCount, &alive), 0);
  EXPECT_EQ(alive, 1);

  f = frame("cipher", &h);
  MMTP_EXCHANGE_CIPHER_S c;
  ASSERT_EQ(MMTP_API_DecoderExchangeCipher(f.data(), static_cast<uint32_t>(f.size()), h.tlvCount, &c), 0);
  EXPECT_EQ(c.keySeedLen, 128u);
  EXPECT_EQ(c.ivLen, 16u);
  // TLV 207 is present but has no bytes, which is accepted as a key of length 0.
  EXPECT_EQ(c.thirdKeyLen, 0u);

  // Both orders go through the same decoder, although the second frame has message type 203.
  for (const char* name : {"syn", "desyn"}) {
    f = frame(name, &h);
    MMTP_SYN_COMPRESSION_ID_S s;
    ASSERT_EQ(MMTP_API_DecoderSynCompressionID(f.data(), static_cast<uint32_t>(f.size()), h.tlvCount, &s), 0);
    EXPECT_EQ(s.ssrc, 0xABCDEF01u);
    EXPECT_EQ(s.peerAddr, 0x0A090909u);
    EXPECT_EQ(s.secondPort, 2000);
  }

  f = frame("decompression_error", &h);
  MMTP_DECOMPRESSION_ERR_S e;
  ASSERT_EQ(MMTP_API_DecoderDecompressionError(f.data(), static_cast<uint32_t>(f.size()), h.tlvCount, &e), 0);
  EXPECT_EQ(e.id, 5u);
  // The code stands before the id in this frame, the other way round than in the bodies built by
  // the decode tests.
  EXPECT_EQ(e.errorCode, 201);

  f = frame("dns", &h);
  MMTP_DNS_RSP_S d;
  ASSERT_EQ(MMTP_API_DecoderDNSResponse(f.data(), static_cast<uint32_t>(f.size()), h.tlvCount, &d), 0);
  EXPECT_STREQ(d.hostName, "host.corp");
  EXPECT_EQ(d.addressCount, 2u);
  EXPECT_EQ(d.addresses[1], 0x0A010102u);

  f = frame("port", &h);
  MMTP_PORT_REGISTER_RSP_S p;
  ASSERT_EQ(MMTP_API_DecoderPortRegisterResponse(f.data(), static_cast<uint32_t>(f.size()), h.tlvCount, &p), 0);
  EXPECT_EQ(p.port, 8080);

  f = frame("ticket", &h);
  char ticket[512];
  ASSERT_EQ(MMTP_API_DecoderServiceTicketResponse(f.data(), static_cast<uint32_t>(f.size()), h.tlvCount, ticket, 512), 0);
  // 500 characters and the terminator fit into the 512-byte buffer.
  EXPECT_EQ(std::string(ticket), std::string(500, 't'));

  f = frame("verify", &h);
  MMTP_SERVICE_TICKET_INFO_S ids;
  ASSERT_EQ(MMTP_API_DecoderServiceVerifyTicketResponse(f.data(), static_cast<uint32_t>(f.size()), h.tlvCount, &ids), 0);
  // 63 characters come back whole, with no cut at the end of the field.
  EXPECT_EQ(std::string(ids.oldEmployeeId), std::string(63, 'o'));

  f = frame("push", &h);
  MMTP_TLV_S tlv;
  ASSERT_EQ(MMTP_API_DecoderFirstTLV(f.data(), static_cast<uint32_t>(f.size()), h.tlvCount, &tlv), 0);
  EXPECT_EQ(tlv.type, 9);
  EXPECT_EQ(tlv.length, 6);
}

}  // namespace
}  // namespace orv::test
