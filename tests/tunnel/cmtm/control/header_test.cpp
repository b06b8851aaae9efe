// Header and extension decoding, TLV bounds, recognition of received frames
// and measuring messages in a byte stream.
#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "control_fixture.h"

namespace orv::test {
namespace {

using namespace orv::mmtp;

// Feeds hand-built byte frames to the MMTP header decoder and encoder, the TLV decoder, the frame
// recogniser and the length measurer, and checks return codes, decoded fields and log text. Frames
// start from RawHeader and PutTlv of the control fixture; two small builders here nest sub-TLVs
// inside an extension TLV. The session's words and global id are state shared by the functions
// under test: a test sets them first, the encoder and recogniser read them, and decoding a plain
// header changes them. A return of 0 means done and 1 refused, while the measurer also uses 2 for
// more bytes needed.
class HeaderTest : public ControlTest {};

// Header of a keep-alive with an extension made of the given sub-TLVs.
Bytes WithExtension(const Bytes& ext, uint16_t count = 1) {
  // 0x91 is the plain 0x90 with the low bit set, which announces an extension. The count goes into
  // the header as given and has to include the extension TLV itself, so a frame with nothing else
  // needs 1.
  Bytes f = RawHeader(0x91, kMsgKeepAliveResponse, count);
  PutTlv(f, kTlvExtension, ext);
  return f;
}

// Two bytes of type and two of length precede the value, so "ABCD" becomes 8 bytes. The result
// serves as the content of an extension, not as a TLV of the message body.
Bytes Sub(uint16_t type, const std::string& value) {
  Bytes b;
  PutTlv(b, type, Bytes(value.begin(), value.end()));
  return b;
}

TEST_F(HeaderTest, MalformedHeadersAreRefused) {
  // One character over the 32 that ExtensionIdIsReadAndCountReduced shows to be accepted.
  Bytes longId = Sub(kSubTlvGlobalId, std::string(33, 'x'));
  Bytes pastExt = Sub(kSubTlvGlobalId, "ABCDEF");
  pastExt.resize(pastExt.size() - 2);  // the id claims 6 bytes, 4 are in the extension
  Bytes extPastFrame = WithExtension(Sub(kSubTlvGlobalId, "ABCD"));
  // The extension TLV still claims 8 bytes, but only 7 remain in the frame.
  extPastFrame.resize(extPastFrame.size() - 1);
  Bytes notExt = RawHeader(0x91, kMsgKeepAliveResponse, 1);
  PutTlv(notExt, 3, {1});
  Bytes shortHeader = RawHeader(0x90, 8, 0);
  shortHeader.pop_back();
  struct Case {
    const char* what;
    Bytes frame;
  };
  // Each row breaks one rule of an otherwise plausible header, so a wrongly accepted frame points
  // at the missing check. The row without room is a bare 16-byte header whose flag promises a TLV
  // that would need at least 4 more bytes.
  const Case cases[] = {
      {"15 bytes", shortHeader},
      {"control signal set (IPv4 byte 0x45)", RawHeader(0x45, 8, 0)},
      {"control signal bit 3", RawHeader(0x98, 8, 0)},
      {"type 9", RawHeader(0x90, 9, 0)},
      {"type 199", RawHeader(0x90, 199, 0)},
      {"type 0", RawHeader(0x90, 0, 0)},
      {"extension bit without room for its TLV", RawHeader(0x91, 8, 1)},
      {"extension TLV is not type 255", notExt},
      {"empty extension", WithExtension({})},
      {"global id of 3 bytes", WithExtension(Sub(kSubTlvGlobalId, "abc"))},
      {"global id of 33 bytes", WithExtension(longId)},
      {"global id past the extension", WithExtension(pastExt)},
      {"extension past the frame", extPastFrame},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MMTP_HDR_INFO_S info;
    EXPECT_EQ(MMTP_API_DecoderMsgHdr(c.frame.data(), static_cast<uint32_t>(c.frame.size()), &info), 1);
  }
  EXPECT_EQ(MMTP_API_DecoderMsgHdr(nullptr, 16, nullptr), 1);
  EXPECT_TRUE(LogCapture::Saw("MMTP decode msg header parameter error!"));
  EXPECT_TRUE(LogCapture::Saw("CtrlSignal is not zero ;error CtrlSignal is [1]!"));
  EXPECT_TRUE(LogCapture::Saw("invalidation type is [199]"));
}

TEST_F(HeaderTest, ExtensionIdIsReadAndCountReduced) {
  MMTP_HDR_INFO_S info;
  // An id that exactly fills the extension: accepted, nothing logged.
  const Bytes exact = WithExtension(Sub(kSubTlvGlobalId, "WXYZ"), 3);
  ASSERT_EQ(MMTP_API_DecoderMsgHdr(exact.data(), static_cast<uint32_t>(exact.size()), &info), 0);
  EXPECT_STREQ(info.globalId, "WXYZ");
  // The header said 3 TLVs; the extension is taken off, which leaves the 2 that a body parser
  // still has to read.
  EXPECT_EQ(info.tlvCount, 2);
  // The frame carried 0x91. The decoder hands back the flags with the extension bit cleared.
  EXPECT_EQ(info.flags, 0x90);
  EXPECT_EQ(info.sessionWord1, kWord1);
  EXPECT_EQ(info.sessionWord2, kWord2);
  EXPECT_EQ(info.sequence, 1u);
  EXPECT_TRUE(LogCapture::Take().empty());
  // Another sub-TLV beside the id is skipped; one running past the end ends
  // the walk with a log line but keeps the header.
  Bytes ext = Sub(7, "zz");
  const Bytes id = Sub(kSubTlvGlobalId, std::string(32, 'g'));
  ext.insert(ext.end(), id.begin(), id.end());
  // Type 9 claims 0x0010 = 16 bytes while one byte follows. It stands last, so the id before it
  // has already been read when the walk stops.
  ext.insert(ext.end(), {0x00, 0x09, 0x00, 0x10, 'q'});
  const Bytes mixed = WithExtension(ext, 1);
  ASSERT_EQ(MMTP_API_DecoderMsgHdr(mixed.data(), static_cast<uint32_t>(mixed.size()), &info), 0);
  EXPECT_EQ(std::string(info.globalId), std::string(32, 'g'));
  EXPECT_EQ(info.tlvCount, 0);
  EXPECT_TRUE(LogCapture::Saw("MMTP_MSG_ENABLE_EXTEND is [9]"));
  // The header decoder does not adopt the id into the session.
  EXPECT_EQ(MMTP_SessionGetGlobalId(nullptr), 0u);
}

TEST_F(HeaderTest, HeaderWithoutExtensionClearsTheSessionId) {
  SetGlobalId("ABCD");
  // 16 header bytes, 4 for the extension's type and length, 4 for those of the id, and 4 for
  // "ABCD".
  EXPECT_EQ(MMTP_API_GetMMTPMsgLen(), 28u);
  const Bytes plain = RawHeader(0x90, kMsgKeepAliveResponse, 0);
  // Decoding has a side effect on the session: a header without extension drops the stored id, so
  // the next encoded header shrinks to 16 bytes and loses its extension bit.
  DecodeHeader(plain);
  EXPECT_EQ(MMTP_API_GetMMTPMsgLen(), 16u);
  EXPECT_EQ(Header(kMsgKeepAliveRequest, 1, 0, 0)[0], 0x90);
}

TEST_F(HeaderTest, HeaderRoundTripsForEveryValidTypeWithAndWithoutId) {
  for (const char* id : {"", "SESS", "0123456789abcdef0123456789abcdef"}) {
    // The encoder takes the id from the session, not from the empty field in the struct. The empty
    // case has to run first, because it sets nothing and relies on the session still having no id.
    if (*id != '\0') SetGlobalId(id);
    for (uint32_t type = 0; type < 256; ++type) {
      if (!IsValidMsgType(type)) continue;
      MMTP_HDR_INFO_S in{0xA1B2C3D4, 0x01020304, 0xFFFFFFFE, 0x1234, static_cast<uint8_t>(type), 0, {}};
      // The buffer is sized for the current id: 16, 28 and then 56 bytes for ids of 0, 4 and 32
      // characters.
      Bytes frame(MMTP_API_GetMMTPMsgLen());
      ASSERT_EQ(MMTP_API_EncoderMsgHdr(frame.data(), static_cast<uint32_t>(frame.size()), &in), 0);
      MMTP_HDR_INFO_S out;
      ASSERT_EQ(MMTP_API_DecoderMsgHdr(frame.data(), static_cast<uint32_t>(frame.size()), &out), 0);
      EXPECT_EQ(out.sessionWord1, in.sessionWord1);
      EXPECT_EQ(out.sessionWord2, in.sessionWord2);
      EXPECT_EQ(out.sequence, in.sequence);
      // With an id the encoder has to count the extension too, since the decoder takes one off:
      // 0x1234 travels as 0x1235 and comes back as 0x1234.
      EXPECT_EQ(out.tlvCount, in.tlvCount);
      EXPECT_EQ(out.msgType, type);
      EXPECT_STREQ(out.globalId, id);
    }
  }
}

TEST_F(HeaderTest, TlvDecoderChecksLengthAgainstLimitAndBytes) {
  Bytes ok;
  // 768 is the longest value accepted; 769 below is refused although all its bytes are present. A
  // buffer one byte short, or one of 3 bytes that cannot hold type and length, is refused as well.
  PutTlv(ok, 0xBEEF, Bytes(768, 7));
  MMTP_TLV_S tlv;
  ASSERT_EQ(MMTP_DecoderTLV(ok.data(), static_cast<uint32_t>(ok.size()), &tlv), 0);
  EXPECT_EQ(tlv.type, 0xBEEF);
  EXPECT_EQ(tlv.length, 768);
  EXPECT_EQ(tlv.value[767], 7);
  EXPECT_EQ(MMTP_DecoderTLV(ok.data(), static_cast<uint32_t>(ok.size() - 1), &tlv), 1);
  EXPECT_EQ(MMTP_DecoderTLV(ok.data(), 3, &tlv), 1);
  Bytes over;
  PutTlv(over, 1, Bytes(769, 0));
  EXPECT_EQ(MMTP_DecoderTLV(over.data(), static_cast<uint32_t>(over.size()), &tlv), 1);
  EXPECT_TRUE(LogCapture::Saw("Decoding TLV length is too long;error length is [769]!"));
}

TEST_F(HeaderTest, RecognitionSeparatesControlFromDataAndOtherSessions) {
  struct Case {
    const char* what;
    uint32_t session1, session2;
    Bytes frame;
    int control;
  };
  Bytes ipv4(40, 0);
  ipv4[0] = 0x45;
  Bytes other = RawHeader(0x90, kMsgKeepAliveResponse, 0);  // words 11223344 55667788
  Bytes unset = other;
  // The two session words occupy bytes 4 to 11, and byte 1, changed below, is the message type.
  std::memset(&unset[4], 0xFF, 8);
  Bytes resume = other;
  resume[1] = kMsgResumeRequest;
  // Session words decide only when both sides have assigned ones and the type is not 3. The same
  // frame is therefore control for an unassigned local session and data for local words 1 and 2.
  const Case cases[] = {
      {"IPv4 data frame", 1, 2, ipv4, 0},
      {"matching words", kWord1, kWord2, other, 1},
      {"session words not assigned yet", kSessionWordUnset, kSessionWordUnset, other, 1},
      {"frame words unassigned", 1, 2, unset, 1},
      {"type 3 with other words", 1, 2, resume, 1},
      {"other session", 1, 2, other, 0},
      {"too short for a header", kWord1, kWord2, Bytes(other.begin(), other.begin() + 12), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MMTP_SessionSetWords(c.session1, c.session2);
    // Neither expected answer is -1, so a call that returns 0 without writing the result fails the
    // comparison.
    int isControl = -1;
    ASSERT_EQ(MMTP_API_ProcRecognition(c.frame.data(), static_cast<uint32_t>(c.frame.size()), &isControl), 0);
    EXPECT_EQ(isControl, c.control);
  }
  // The log prints the words in decimal: 0x11223344 is 287454020 and 0x55667788 is 1432778632.
  EXPECT_TRUE(LogCapture::Saw("SessionID is error;session id is [287454020][1432778632],local sessionId is [1][2]"));
  int isControl = 0;
  EXPECT_EQ(MMTP_API_ProcRecognition(ipv4.data(), 0, &isControl), 1);
  EXPECT_EQ(MMTP_API_ProcRecognition(ipv4.data(), 40, nullptr), 1);
}

TEST_F(HeaderTest, MeasureSplitsAStreamOfMessages) {
  const Bytes& reg = GoldenFrame("register_response");  // with extension
  const Bytes& ka = GoldenFrame("keepalive_response");
  Bytes stream = reg;
  stream.insert(stream.end(), ka.begin(), ka.end());
  uint32_t len = 0;
  ASSERT_EQ(MMTP_API_MeasureControlFrame(stream.data(), static_cast<uint32_t>(stream.size()), &len), 0);
  EXPECT_EQ(len, reg.size());
  // The measured length is the offset of the next message, which is how a reader walks through a
  // stream.
  ASSERT_EQ(MMTP_API_MeasureControlFrame(stream.data() + len, static_cast<uint32_t>(ka.size()), &len), 0);
  EXPECT_EQ(len, ka.size());
  // Every proper prefix asks for more bytes.
  for (uint32_t cut = 0; cut < reg.size(); ++cut) {
    // 2 means incomplete, not wrong, so a reader keeps its bytes and waits. This includes an empty
    // buffer and a cut in the middle of a TLV.
    ASSERT_EQ(MMTP_API_MeasureControlFrame(reg.data(), cut, &len), 2) << cut;
  }
  // An overlong TLV is an error at once, even with all its bytes there; waiting for more could
  // never repair it.
  Bytes over = RawHeader(0x90, 8, 1);
  PutTlv(over, 3, Bytes(769, 0));
  EXPECT_EQ(MMTP_API_MeasureControlFrame(over.data(), static_cast<uint32_t>(over.size()), &len), 1);
  const Bytes ipv4 = RawHeader(0x45, 8, 0);
  EXPECT_EQ(MMTP_API_MeasureControlFrame(ipv4.data(), 16, &len), 1);
  Bytes notExt = RawHeader(0x91, 8, 1);
  PutTlv(notExt, 3, {0});
  EXPECT_EQ(MMTP_API_MeasureControlFrame(notExt.data(), static_cast<uint32_t>(notExt.size()), &len), 1);
}

TEST_F(HeaderTest, HeadersStayWholeWhileTheReceiverChangesTheId) {
  // The receive thread clears and sets the id while a sender encodes: every
  // header must carry either no extension or the whole id, never a mix.
  const std::string id = "0123456789abcdef0123456789abcdef";
  const Bytes plain = RawHeader(0x90, kMsgKeepAliveResponse, 0);
  std::atomic<bool> stop{false};
  std::thread receiver([&] {
    // Each round clears the id by decoding a plain header and then sets it again, which gives the
    // sender many chances to meet a change between sizing and writing.
    for (int i = 0; i < 20000 && !stop.load(); ++i) {
      MMTP_HDR_INFO_S info;
      MMTP_API_DecoderMsgHdr(plain.data(), 16, &info);
      MMTP_SessionSetGlobalId(id.data(), static_cast<uint32_t>(id.size()));
    }
  });
  // Room for the largest header, a 32-character id with its two TLV heads. After a short header
  // the old id bytes may still lie behind it, so the decoder must go by the flag bit and not by
  // the buffer size.
  Bytes frame(16 + 8 + 32);
  MMTP_HDR_INFO_S info{kWord1, kWord2, 1, 0, kMsgKeepAliveRequest, 0, {}};
  for (int i = 0; i < 20000; ++i) {
    ASSERT_EQ(MMTP_API_EncoderMsgHdr(frame.data(), static_cast<uint32_t>(frame.size()), &info), 0);
    MMTP_HDR_INFO_S out;
    ASSERT_EQ(MMTP_API_DecoderMsgHdr(frame.data(), static_cast<uint32_t>(frame.size()), &out), 0);
    ASSERT_TRUE(out.globalId[0] == '\0' || id == out.globalId) << out.globalId;
    ASSERT_EQ(out.tlvCount, 0);
  }
  stop.store(true);
  receiver.join();
}

}  // namespace
}  // namespace orv::test
