// Frames the client sends, compared byte for byte with golden.py's frames.
#include <cstring>
#include <functional>

#include "control_fixture.h"

namespace orv::test {
namespace {

using namespace orv::mmtp;

// Builds the messages the client sends and compares them with the reference frames, length
// included. A message is made in two steps: the header encoder writes type, sequence and TLV
// count, then a body encoder fills the space behind it and refuses if the header declares another
// number of TLVs, so the order is fixed. Register requests vary in size, so a sizing call comes
// first and supplies count and byte length. The last tests cover the limits at which the encoders
// refuse.
struct SentCase {
  const char* golden;
  uint8_t type;
  uint32_t sequence;
  uint16_t tlvCount;
  uint32_t bodyLen;
  std::function<int(uint8_t*, uint32_t)> body;  // null: header only
};

class EncodeTest : public ControlTest {};

TEST_F(EncodeTest, EveryFixedMessageMatchesTheReferenceBytes) {
  const std::string host = "intranet.corp.example";
  // Body lengths are 4 bytes of TLV header plus the value: 5 for one byte, 6 for a port, 8 for a
  // 32-bit id, and 13 = 5 + 8 for an error code with its id.
  const SentCase cases[] = {
      {"keepalive", kMsgKeepAliveRequest, 1, 0, 0, nullptr},
      {"resume_request", kMsgResumeRequest, 3, 0, 0, nullptr},
      {"close_request", kMsgCloseRequest, 4, 0, 0, nullptr},
      {"close_response", kMsgCloseResponse, 5, 0, 0, nullptr},
      {"exchange_cipher_response", kMsgExchangeCipherResponse, 6, 1, 5,
       [](uint8_t* f, uint32_t n) { return MMTP_API_EncoderExchangeCipherResponse(f, n, 200); }},
      {"decompression_ack", kMsgDecompressionIdAck, 7, 1, 8,
       [](uint8_t* f, uint32_t n) { return MMTP_API_EncoderACKDecompressionID(f, n, 0xDEADBEEF); }},
      {"decompression_error_out", kMsgDecompressionError, 8, 2, 13,
       [](uint8_t* f, uint32_t n) { return MMTP_API_EncoderDecompressionError(f, n, 201, 7); }},
      {"switch_tunnel", kMsgSwitchTunnel, 9, 1, 5,
       [](uint8_t* f, uint32_t n) { return MMTP_API_EncoderSwitchTunnel(f, n, 3); }},
      {"dns_request", kMsgDnsRequest, 10, 1, static_cast<uint32_t>(4 + host.size()),
       [&](uint8_t* f, uint32_t n) {
         return MMTP_API_EncoderDNSRequest(f, n, host.data(), static_cast<uint32_t>(host.size()));
       }},
      {"port_register", kMsgPortRegisterRequest, 11, 1, 6,
       [](uint8_t* f, uint32_t n) { return MMTP_API_EncoderPortRegisterRequest(f, n, 5000); }},
      {"port_unregister", kMsgPortUnregisterRequest, 12, 1, 6,
       [](uint8_t* f, uint32_t n) { return MMTP_API_EncoderPortRegisterRequest(f, n, 5000); }},
  };
  for (const SentCase& c : cases) {
    SCOPED_TRACE(c.golden);
    // The body space is prefilled with 0xEE, so a byte the encoder fails to write shows up in the
    // comparison.
    Bytes frame = Header(c.type, c.sequence, c.tlvCount, c.bodyLen);
    if (c.body) {
      ASSERT_EQ(c.body(frame.data(), static_cast<uint32_t>(frame.size())), 0);
    }
    EXPECT_EQ(frame, GoldenFrame(c.golden));
  }
}

TEST_F(EncodeTest, HeaderWithGlobalIdCarriesTheExtensionAndOneMoreTlv) {
  SetGlobalId("GW-SESSION-0001");
  // The header length depends on the id held by the session, so the id must be set before a frame
  // is sized. Here it has 15 characters.
  EXPECT_EQ(MMTP_API_GetMMTPMsgLen(), 16u + 8u + 15u);
  // The caller passes a count of 0; the encoder adds the extension to the count itself.
  EXPECT_EQ(Header(kMsgKeepAliveRequest, 2, 0, 0), GoldenFrame("keepalive_gid"));
}

// Texts not set here stay empty through the zeroed record. The auth id is filled although it must
// not be sent, so sending it would break the byte comparison.
MMTP_REGISTER_REQ_S SdkRecord() {
  MMTP_REGISTER_REQ_S r{};
  std::strcpy(r.userName, "alice%40corp");
  std::strcpy(r.password, "p%40ss");
  std::strcpy(r.clientInfo, "iPhone");
  r.userType = 2;
  std::strcpy(r.deviceId, "dev-0042");
  std::strcpy(r.authId, "never-sent-for-sdk");  // connect type 0: no TLV 231
  std::strcpy(r.token, "token-prev");
  std::strcpy(r.sdkVersion, "2.6.0701.0101");
  std::strcpy(r.appId, "com.corp.app");
  std::strcpy(r.keyDigest, "ab12cd34");
  std::strcpy(r.userTypeText, "staff");
  std::strcpy(r.ticket, "TKT-1");
  r.connectType = 0;  // empty application name still sent as TLV 230
  return r;
}

// Sizes, then header, then body: the count from the sizing call goes into the header, where the
// body encoder checks it. The checks are EXPECT because ASSERT cannot be used in a function that
// returns a value.
Bytes EncodeRegister(const MMTP_REGISTER_REQ_S& r, uint32_t sequence) {
  uint16_t count = 0;
  uint32_t bytes = 0;
  EXPECT_EQ(MMTP_API_RegisterTunnelRequestSize(&r, &count, &bytes), 0);
  MMTP_HDR_INFO_S info{kWord1, kWord2, sequence, count, kMsgRegisterRequest, 0, {}};
  Bytes frame(MMTP_API_GetMMTPMsgLen() + bytes);
  EXPECT_EQ(MMTP_API_EncoderMsgHdr(frame.data(), static_cast<uint32_t>(frame.size()), &info), 0);
  EXPECT_EQ(MMTP_API_EncoderRegisterTunnelRequest(frame.data(),
                                                  static_cast<uint32_t>(frame.size()), &r),
            0);
  return frame;
}

TEST_F(EncodeTest, RegisterRequestOfAnSdkApplicationMatchesTheReference) {
  EXPECT_EQ(EncodeRegister(SdkRecord(), 1), GoldenFrame("register_sdk"));
}

TEST_F(EncodeTest, RegisterRequestOfTheMainApplicationSendsAuthIdAndExtension) {
  SetGlobalId("ABCD");
  MMTP_REGISTER_REQ_S r{};
  std::strcpy(r.userName, "bob");
  std::strcpy(r.clientInfo, "iPhone");
  std::strcpy(r.appName, "not-sent-for-main");
  std::strcpy(r.authId, "auth-77");
  std::strcpy(r.deviceId, "dev-9");
  r.userType = 3;
  r.connectType = 1;
  const Bytes frame = EncodeRegister(r, 9);
  EXPECT_EQ(frame, GoldenFrame("register_main"));
  // The lowest bit marks the extension; a header without one starts with 0x90.
  EXPECT_EQ(frame[0], 0x91);
  // First ordinary TLV after 16 + 4 + 4 + 4 bytes of header and extension.
  EXPECT_EQ(Load16(&frame[28]), kTlvReqUserName);
}

TEST_F(EncodeTest, RegisterRequestSendsTextsUpToTheirWidthLessOne) {
  MMTP_REGISTER_REQ_S r{};
  std::memset(r.userName, 'u', sizeof(r.userName));  // no terminator in the field
  // With this connect type the empty application name adds no TLV, unlike type 0.
  r.connectType = 2;
  uint16_t count = 0;
  uint32_t bytes = 0;
  ASSERT_EQ(MMTP_API_RegisterTunnelRequestSize(&r, &count, &bytes), 0);
  EXPECT_EQ(count, 2);  // user name and user type
  EXPECT_EQ(bytes, 4u + 287u + 4u + 1u);
  const Bytes frame = EncodeRegister(r, 1);
  // Offset 18 is the length field of the first TLV: 16 header bytes, then 2 for its type. It stops
  // at 287 even though the field has no terminator to find.
  EXPECT_EQ(Load16(&frame[18]), 287);
}

TEST_F(EncodeTest, RefusesAFrameTooSmallOrAHeaderThatDeclaresOtherTlvs) {
  Bytes frame = Header(kMsgSwitchTunnel, 1, 1, 5);
  EXPECT_NE(MMTP_API_EncoderSwitchTunnel(frame.data(), static_cast<uint32_t>(frame.size() - 1), 3), 0);
  // The size is right for one TLV; only the declared count of 2 is wrong.
  Bytes twoDeclared = Header(kMsgSwitchTunnel, 1, 2, 5);
  EXPECT_NE(MMTP_API_EncoderSwitchTunnel(twoDeclared.data(),
                                         static_cast<uint32_t>(twoDeclared.size()), 3),
            0);
  // One byte less than the shortest header.
  Bytes header(15);
  MMTP_HDR_INFO_S info{kWord1, kWord2, 1, 0, kMsgKeepAliveRequest, 0, {}};
  EXPECT_NE(MMTP_API_EncoderMsgHdr(header.data(), 15, &info), 0);
}

TEST_F(EncodeTest, RefusesInvalidMessageTypesAndOversizedValues) {
  Bytes buf(64);
  // These are the neighbours of the two accepted ranges, whose ends 1, 8, 200 and 226 are tried
  // next.
  for (uint8_t type : {0, 9, 199, 227, 255}) {
    MMTP_HDR_INFO_S info{kWord1, kWord2, 1, 0, type, 0, {}};
    EXPECT_NE(MMTP_API_EncoderMsgHdr(buf.data(), 64, &info), 0) << int(type);
  }
  for (uint8_t type : {1, 8, 200, 226}) {
    MMTP_HDR_INFO_S info{kWord1, kWord2, 1, 0, type, 0, {}};
    EXPECT_EQ(MMTP_API_EncoderMsgHdr(buf.data(), 64, &info), 0) << int(type);
  }
  MMTP_TLV_S tlv{};
  tlv.type = 1;
  // One more than the longest value of 768. The value pointer is null, so the length must be
  // refused before anything is copied.
  tlv.length = 769;
  Bytes big(1000);
  EXPECT_NE(MMTP_EncoderTLV(big.data(), 1000, &tlv), 0);
  const std::string host(769, 'h');
  // 773 = 4 + 769, so the frame has room and the refusal is due to the length of the name.
  Bytes dns = Header(kMsgDnsRequest, 1, 1, 773);
  EXPECT_NE(MMTP_API_EncoderDNSRequest(dns.data(), static_cast<uint32_t>(dns.size()), host.data(), 769), 0);
  EXPECT_NE(MMTP_API_EncoderDNSRequest(dns.data(), static_cast<uint32_t>(dns.size()), host.data(), 0), 0);
}

}  // namespace
}  // namespace orv::test
