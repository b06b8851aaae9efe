// Frames the client receives, made by golden.py, decoded into records.
#include <cstring>
#include <string>

#include "control_fixture.h"

namespace orv::test {
namespace {

using namespace orv::mmtp;

// Runs received control frames through the decoders and checks the records they fill. Well-formed
// frames come from the golden set and pass the header decoder first, since its TLV count is an
// input of the body decoder; malformed ones are put together here from a raw header and single
// TLVs. A decoder returns 0 when the message could be read and 1 when it is refused, while the
// outcome reported by the gateway is a field of the record. A decoded register response owns a
// ring of segments that the caller must destroy.
class DecodeTest : public ControlTest {
 protected:
  // Header of a golden frame, with its count reduced for the extension.
  const Bytes& Frame(const char* name, MMTP_HDR_INFO_S* info) {
    // The reference points into a static map, so it stays valid for the whole test, while *info is
    // overwritten by the next call that gets the same record.
    const Bytes& f = GoldenFrame(name);
    *info = DecodeHeader(f);
    return f;
  }
  static uint32_t Len(const Bytes& f) { return static_cast<uint32_t>(f.size()); }

  struct Saved {
    std::string user, key, value;
  };
  // Static because the callback is a plain function pointer without a context argument. The
  // fixture's reset does not empty it, so a test clears it before use.
  static inline std::vector<Saved> saved_;
  static int Save(const char* user, const char* key, const char* value) {
    saved_.push_back({user, key, value});
    return std::string(key) == "keyServiceTicket" ? 1 : 0;  // second save fails
  }
};

// First octet in the top byte, as the decoders return addresses: Ip(10, 8, 0, 5) is 0x0A080005.
constexpr uint32_t Ip(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  return (a << 24) | (b << 16) | (c << 8) | d;
}

TEST_F(DecodeTest, RegisterResponseFillsEveryFieldSegmentAndTicket) {
  MMTP_SessionSetUserName("alice");
  saved_.clear();
  MMTP_SessionSetKeySpaceSave(&Save);
  MMTP_HDR_INFO_S h;
  const Bytes& f = Frame("register_response", &h);
  EXPECT_EQ(h.msgType, kMsgRegisterResponse);
  EXPECT_STREQ(h.globalId, "GLOBAL-ID-42");
  EXPECT_EQ(h.tlvCount, 27);
  MMTP_REGISTER_RSP_S r;
  ASSERT_EQ(MMTP_API_DecoderRegisterTunnelResponse(f.data(), Len(f), h.tlvCount, &r), 0);
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.virtualIp, Ip(10, 8, 0, 5));
  EXPECT_EQ(r.netmask, Ip(255, 255, 255, 0));
  EXPECT_EQ(r.keepAlive, 30u);
  EXPECT_EQ(r.udpKeepAlive, 15u);
  EXPECT_EQ(r.switchFlag, 1);
  EXPECT_EQ(r.udpServerPort, 4433);
  EXPECT_EQ(r.sipPort, 5060);
  EXPECT_EQ(r.cipherId, 427u);
  ASSERT_EQ(r.keySeedLen, 32u);
  // The last of the 32 bytes shows that the copy reaches the declared length.
  EXPECT_EQ(r.keySeed[31], 31);
  ASSERT_EQ(r.ivLen, 16u);
  EXPECT_EQ(r.iv[0], 100);
  EXPECT_EQ(r.thirdKeyLen, 5u);
  EXPECT_EQ(r.compressionLifetime, 600u);
  EXPECT_EQ(r.decompressionLifetime, 900u);
  EXPECT_EQ(r.bypass, 1u);
  EXPECT_EQ(r.tcpOverUdp, 1u);
  EXPECT_STREQ(r.deviceVersion, "GW-9.1");
  // 68 bytes is the longest token accepted; the width test below sees 69 refused.
  EXPECT_EQ(std::string(r.token), std::string(68, 'T'));
  ASSERT_EQ(r.segmentCount, 2u);
  const MMTP_VIP_SEGMENT_S* s = r.segments;
  EXPECT_EQ(s->start, Ip(10, 1, 0, 0));
  EXPECT_EQ(s->end, Ip(10, 1, 255, 255));
  EXPECT_EQ(s->mask, Ip(255, 255, 0, 0));
  EXPECT_EQ(s->next->start, Ip(172, 16, 0, 0));
  EXPECT_EQ(s->next->mask, Ip(255, 255, 255, 0));
  EXPECT_EQ(s->next->next, s);  // circular
  // In a ring of two, the node before the first is also the one after it.
  EXPECT_EQ(s->prev, s->next);
  // TLV 240 saved; TLV 241 of 64 bytes saved as empty text, its failure logged.
  ASSERT_EQ(saved_.size(), 2u);
  EXPECT_EQ(saved_[0].user, "alice");
  EXPECT_EQ(saved_[0].key, "keyTicket");
  EXPECT_EQ(saved_[0].value, "sso-ticket");
  EXPECT_EQ(saved_[1].key, "keyServiceTicket");
  EXPECT_EQ(saved_[1].value, "");
  EXPECT_TRUE(LogCapture::Saw("failed to save service ticket info."));
  EXPECT_TRUE(LogCapture::Saw("Error type is [999]"));
  // Frees the ring and clears head and count, so the record keeps no pointer to freed nodes.
  MMTP_API_DestroyRegisterResponseInfo(&r);
  EXPECT_EQ(r.segments, nullptr);
  EXPECT_EQ(r.segmentCount, 0u);
}

// A refusal by the gateway is still a message that decodes, so the status is 0 and the reason is
// in r.result. Result 202 lets the walk go on, because the number of attempts left is still to be
// read; result 1 ends it.
TEST_F(DecodeTest, RegisterResponseStopsOnFailureButReadsOnAfterWrongPassword) {
  MMTP_HDR_INFO_S h;
  MMTP_REGISTER_RSP_S r;
  const Bytes& wrong = Frame("register_wrong_password", &h);
  ASSERT_EQ(MMTP_API_DecoderRegisterTunnelResponse(wrong.data(), Len(wrong), h.tlvCount, &r), 0);
  EXPECT_EQ(r.result, 202);
  EXPECT_EQ(r.attemptsLeft, 2);
  // Result 1 stops at TLV 3: the bad TLV 229 behind it is never read.
  const Bytes& refused = Frame("register_refused", &h);
  ASSERT_EQ(MMTP_API_DecoderRegisterTunnelResponse(refused.data(), Len(refused), h.tlvCount, &r), 0);
  EXPECT_EQ(r.result, 1);
  // The test never initialises r, so this zero relies on the decoder clearing the record before it
  // reads.
  EXPECT_EQ(r.virtualIp, 0u);
  EXPECT_TRUE(LogCapture::Saw("error code is [1]"));
}

TEST_F(DecodeTest, RegisterResponseRefusesWrongWidthsAndFreesSegments) {
  struct Case {
    const char* what;
    uint16_t type;
    Bytes value;
  };
  const Case cases[] = {
      {"fixed u32 of 3 bytes", 6, {0, 0, 1}},
      {"fixed u16 of 4 bytes", 202, {0, 0, 0, 1}},
      {"key seed of 129", 205, Bytes(129, 1)},
      {"iv of 33", 206, Bytes(33, 1)},
      {"token of 69", 234, Bytes(69, 't')},
      {"empty device version", 229, {}},
      {"device version of 255", 229, Bytes(255, 'v')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A segment is built first, so a leak would show under the sanitizer.
    Bytes f = RawHeader(0x90, kMsgRegisterResponse, 5);
    PutTlv(f, 5, {255, 255, 255, 0});
    PutTlv(f, 216, {10, 0, 0, 0});
    PutTlv(f, 216, {10, 0, 0, 9});
    PutTlv(f, 5, {255, 0, 0, 0});
    PutTlv(f, c.type, c.value);
    MMTP_REGISTER_RSP_S r;
    EXPECT_EQ(MMTP_API_DecoderRegisterTunnelResponse(f.data(), Len(f), 5, &r), 1);
    // On refusal the decoder must drop the half-built result itself: the head is null and no
    // destroy call follows here.
    EXPECT_EQ(r.segments, nullptr);
  }
  MMTP_REGISTER_RSP_S r;
  const Bytes none = RawHeader(0x90, kMsgRegisterResponse, 0);
  EXPECT_EQ(MMTP_API_DecoderRegisterTunnelResponse(none.data(), Len(none), 0, &r), 1);
}

TEST_F(DecodeTest, SmallerResponsesDecodeFromReferenceFrames) {
  // One header record serves all the messages below, so its count has to be used before the next
  // Frame call replaces it.
  MMTP_HDR_INFO_S h;
  const Bytes& resume = Frame("resume_response", &h);
  MMTP_RESUME_RSP_S rs;
  ASSERT_EQ(MMTP_API_DecoderResumeTunnelResponse(resume.data(), Len(resume), h.tlvCount, &rs), 0);
  EXPECT_EQ(rs.virtualIp, Ip(10, 8, 0, 6));
  EXPECT_EQ(rs.netmask, Ip(255, 255, 255, 0));

  const Bytes& ka = Frame("keepalive_response", &h);
  uint8_t result = 0;
  ASSERT_EQ(MMTP_API_DecoderMmtpKeepaliveResponse(ka.data(), Len(ka), h.tlvCount, &result), 0);
  // This 1 is the value the gateway sent, not a decoder failure; that would show in the status.
  EXPECT_EQ(result, 1);

  const Bytes& ex = Frame("exchange_cipher", &h);
  MMTP_EXCHANGE_CIPHER_S c;
  ASSERT_EQ(MMTP_API_DecoderExchangeCipher(ex.data(), Len(ex), h.tlvCount, &c), 0);
  EXPECT_EQ(c.cipherId, 427u);
  // 128 is the upper limit for the key seed, as 129 is refused in the malformed cases below.
  EXPECT_EQ(c.keySeedLen, 128u);
  EXPECT_EQ(c.ivLen, 32u);
  EXPECT_EQ(c.thirdKeyLen, 32u);
  EXPECT_EQ(c.thirdKey[31], 'P');

  const Bytes& syn = Frame("compression_syn", &h);
  MMTP_SYN_COMPRESSION_ID_S s;
  ASSERT_EQ(MMTP_API_DecoderSynCompressionID(syn.data(), Len(syn), h.tlvCount, &s), 0);
  EXPECT_EQ(s.id, 77u);
  EXPECT_EQ(s.sourceAddr, Ip(10, 8, 0, 5));
  EXPECT_EQ(s.peerAddr, Ip(10, 2, 3, 4));
  EXPECT_EQ(s.firstPort, 40000);
  EXPECT_EQ(s.secondPort, 40002);
  EXPECT_EQ(s.ssrc, 0xCAFEBABEu);
  EXPECT_EQ(s.profile, 1);
  EXPECT_EQ(s.kind, 2);
  const Bytes& dsyn = Frame("decompression_syn", &h);  // same TLVs, other order
  // The record of the previous message is reused, so 78 in place of 77 also shows that old values
  // are replaced.
  ASSERT_EQ(MMTP_API_DecoderSynDecompressionID(dsyn.data(), Len(dsyn), h.tlvCount, &s), 0);
  EXPECT_EQ(s.id, 78u);
  EXPECT_EQ(s.secondPort, 7000);

  const Bytes& de = Frame("decompression_error_in", &h);
  MMTP_DECOMPRESSION_ERR_S e;
  ASSERT_EQ(MMTP_API_DecoderDecompressionError(de.data(), Len(de), h.tlvCount, &e), 0);
  EXPECT_EQ(e.id, 99u);
  EXPECT_EQ(e.errorCode, 201);

  const Bytes& dns = Frame("dns_response", &h);
  MMTP_DNS_RSP_S d;
  ASSERT_EQ(MMTP_API_DecoderDNSResponse(dns.data(), Len(dns), h.tlvCount, &d), 0);
  EXPECT_STREQ(d.hostName, "mail.corp.example");
  ASSERT_EQ(d.addressCount, 10u);  // twelve sent, beyond the tenth ignored
  EXPECT_EQ(d.addresses[9], Ip(10, 0, 0, 10));

  const Bytes& pr = Frame("port_register_response", &h);
  MMTP_PORT_REGISTER_RSP_S p;
  ASSERT_EQ(MMTP_API_DecoderPortRegisterResponse(pr.data(), Len(pr), h.tlvCount, &p), 0);
  EXPECT_EQ(p.result, 0);
  EXPECT_EQ(p.port, 5000);

  const Bytes& st = Frame("service_ticket_response", &h);
  char ticket[512];
  ASSERT_EQ(MMTP_API_DecoderServiceTicketResponse(st.data(), Len(st), h.tlvCount, ticket, 512), 0);
  EXPECT_STREQ(ticket, "service-ticket-value");
  // The ticket has 20 characters and needs 21 bytes with its terminator, so a buffer of 20 is
  // refused rather than given a shortened text.
  EXPECT_EQ(MMTP_API_DecoderServiceTicketResponse(st.data(), Len(st), h.tlvCount, ticket, 20), 1);

  const Bytes& sv = Frame("service_verify_response", &h);
  MMTP_SERVICE_TICKET_INFO_S ids;
  ASSERT_EQ(MMTP_API_DecoderServiceVerifyTicketResponse(sv.data(), Len(sv), h.tlvCount, &ids), 0);
  EXPECT_STREQ(ids.employeeId, "E100");
  EXPECT_STREQ(ids.oldEmployeeId, "E099");
  EXPECT_STREQ(ids.userId, "U-7");

  const Bytes& push = Frame("push_message", &h);
  MMTP_TLV_S first;
  ASSERT_EQ(MMTP_API_DecoderFirstTLV(push.data(), Len(push), h.tlvCount, &first), 0);
  EXPECT_EQ(first.type, 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(first.value), first.length), "policy-changed");
}

// Decoder of any message with the body built here.
using Decode = int (*)(const Bytes&, uint16_t);

// This and the wrappers after it bring the decoders to one signature, so that a table can hold
// them. The record is dropped because only the status counts, and n is passed apart from the frame
// so that a case can declare more TLVs than there are.
int ResumeOf(const Bytes& f, uint16_t n) {
  MMTP_RESUME_RSP_S r;
  return MMTP_API_DecoderResumeTunnelResponse(f.data(), static_cast<uint32_t>(f.size()), n, &r);
}
int CipherOf(const Bytes& f, uint16_t n) {
  MMTP_EXCHANGE_CIPHER_S r;
  return MMTP_API_DecoderExchangeCipher(f.data(), static_cast<uint32_t>(f.size()), n, &r);
}
int SynOf(const Bytes& f, uint16_t n) {
  MMTP_SYN_COMPRESSION_ID_S r;
  return MMTP_API_DecoderSynCompressionID(f.data(), static_cast<uint32_t>(f.size()), n, &r);
}
int ErrOf(const Bytes& f, uint16_t n) {
  MMTP_DECOMPRESSION_ERR_S r;
  return MMTP_API_DecoderDecompressionError(f.data(), static_cast<uint32_t>(f.size()), n, &r);
}
int DnsOf(const Bytes& f, uint16_t n) {
  MMTP_DNS_RSP_S r;
  return MMTP_API_DecoderDNSResponse(f.data(), static_cast<uint32_t>(f.size()), n, &r);
}
int VerifyOf(const Bytes& f, uint16_t n) {
  MMTP_SERVICE_TICKET_INFO_S r;
  return MMTP_API_DecoderServiceVerifyTicketResponse(f.data(), static_cast<uint32_t>(f.size()), n, &r);
}
int KeepAliveOf(const Bytes& f, uint16_t n) {
  uint8_t r;
  return MMTP_API_DecoderMmtpKeepaliveResponse(f.data(), static_cast<uint32_t>(f.size()), n, &r);
}
// 512 bytes are ample for the tickets used here, so a refusal comes from the TLVs and not from the
// buffer.
int TicketOf(const Bytes& f, uint16_t n) {
  char t[512];
  return MMTP_API_DecoderServiceTicketResponse(f.data(), static_cast<uint32_t>(f.size()), n, t, 512);
}

struct Tlv {
  uint16_t type;
  Bytes value;
};

// The same type 200 stands in the header whichever decoder is called; the resume and DNS bodies
// that succeed below show that these decoders do not check it. Flags 0x90 announce no global id
// extension, so the TLVs start right after the 16 header bytes.
Bytes Body(const std::vector<Tlv>& tlvs) {
  Bytes f = RawHeader(0x90, 200, static_cast<uint16_t>(tlvs.size()));
  for (const Tlv& t : tlvs) PutTlv(f, t.type, t.value);
  return f;
}

const Bytes k4{0, 0, 0, 1};
// A complete, valid set of eight, which the cases spoil by index: entry 2 is a port of 2 bytes,
// entry 7 the second port. It must stay below k4, since both are initialised at run time in file
// order.
const std::vector<Tlv> kSyn = {{209, k4}, {4, k4}, {210, {0, 1}}, {211, {1}},
                               {212, k4}, {213, {1}}, {214, k4}, {215, {0, 2}}};

TEST_F(DecodeTest, MessageDecodersRefuseMalformedBodies) {
  struct Case {
    const char* what;
    Decode decode;
    std::vector<Tlv> tlvs;
    int countDelta;  // declared count = TLVs + delta
    const char* line;  // expected log text, or null
  };
  // The expected text tells which check refused the body. "Now flag" prints, in hexadecimal, one
  // bit for each required field seen: a cipher message with 204, 205 and 207 but no 206 sets bits
  // 0, 1 and 3, which is b, and seven of the eight syn fields give 7f. Unknown types such as 99
  // and 7 fill up the count, so that the body passes the number check and fails on the missing
  // field.
  const Case cases[] = {
      {"resume lacking the netmask", ResumeOf, {{3, {0}}, {4, k4}}, 0, "Now flag is [3]"},
      {"resume with 0 TLVs", ResumeOf, {}, 0, "Invalidation number is [0]"},
      {"resume result of 2 bytes", ResumeOf, {{3, {0, 0}}, {4, k4}, {5, k4}}, 0, "Wrong length"},
      {"resume count past the frame", ResumeOf, {{3, {0}}, {4, k4}, {5, k4}}, 1, "runs past"},
      {"cipher id of 3 bytes", CipherOf, {{204, {0, 0, 1}}, {205, {1}}, {206, {1}}, {207, {1}}}, 0, "Wrong length"},
      {"cipher key seed of 129", CipherOf, {{204, k4}, {205, Bytes(129, 1)}, {206, {1}}, {207, {1}}}, 0, "Wrong length"},
      {"cipher lacking the iv", CipherOf, {{204, k4}, {205, {1}}, {207, {1}}}, 0, "Now flag is [b]"},
      {"syn with seven TLVs", SynOf, {kSyn.begin(), kSyn.end() - 1}, 0, "Invalidation number is [7]"},
      {"syn lacking the second port", SynOf, {kSyn[0], kSyn[1], kSyn[2], kSyn[3], kSyn[4], kSyn[5], kSyn[6], {99, {}}}, 0, "Now flag is [7f]"},
      {"syn port of 4 bytes", SynOf, {kSyn[0], kSyn[1], {210, k4}, kSyn[3], kSyn[4], kSyn[5], kSyn[6], kSyn[7]}, 0, "Wrong length"},
      {"decompression error code of 2", ErrOf, {{209, k4}, {3, {1, 2}}}, 0, "Response code length error length is [2]!"},
      {"decompression error alone", ErrOf, {{209, k4}}, 0, "Invalidation number is [1]"},
      {"decompression error lacking the code", ErrOf, {{209, k4}, {7, {1}}}, 0, "Now flag is [1]"},
      {"dns address of 5 bytes", DnsOf, {{220, {1, 2, 3, 4, 5}}}, 0, "Wrong length"},
      {"dns count past the frame", DnsOf, {{220, k4}}, 2, "runs past"},
      {"verify employee id of 64", VerifyOf, {{226, Bytes(64, 'e')}}, 0, "empeid"},
      {"verify empty user id", VerifyOf, {{228, {}}}, 0, "ud response"},
      {"keep-alive result of 2", KeepAliveOf, {{3, {1, 1}}}, 0, "Wrong length is 2!"},
      {"keep-alive with 0 TLVs", KeepAliveOf, {}, 0, "Invalidation number"},
      {"ticket with two TLVs", TicketOf, {{224, {1}}, {224, {2}}}, 0, "Invalidation number is [2]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Drops the lines of the previous case, which could otherwise satisfy the search below.
    LogCapture::Take();
    const Bytes f = Body(c.tlvs);
    // With a delta of 1, a resume body of three TLVs is declared as four, and the walk meets the
    // end of the frame while looking for the last.
    EXPECT_EQ(c.decode(f, static_cast<uint16_t>(c.tlvs.size() + c.countDelta)), 1);
    if (c.line != nullptr) {
      EXPECT_TRUE(LogCapture::Saw(c.line));
    }
  }
}

TEST_F(DecodeTest, DecodersTolerateWhatTheProtocolAllows) {
  // DNS: no TLV gives an empty answer; the last host name wins.
  EXPECT_EQ(DnsOf(Body({}), 0), 0);
  MMTP_DNS_RSP_S d;
  // The second name is shorter, so it must replace the first with its own terminator: "x", not
  // "xbcd".
  const Bytes two = Body({{221, {'a', 'b', 'c', 'd'}}, {221, {'x'}}});
  ASSERT_EQ(MMTP_API_DecoderDNSResponse(two.data(), static_cast<uint32_t>(two.size()), 2, &d), 0);
  EXPECT_STREQ(d.hostName, "x");
  // Unknown TLVs are skipped by their length; a port response may lack both.
  EXPECT_EQ(ResumeOf(Body({{3, {0}}, {77, Bytes(700, 0)}, {4, k4}, {5, k4}}), 4), 0);
  // Preset to 7, so the zeros below can only come from the decoder.
  MMTP_PORT_REGISTER_RSP_S p{7, 7};
  const Bytes empty = Body({{1, {}}});
  ASSERT_EQ(MMTP_API_DecoderPortRegisterResponse(empty.data(), static_cast<uint32_t>(empty.size()), 1, &p), 0);
  EXPECT_EQ(p.result, 0);
  EXPECT_EQ(p.port, 0);
  // Trailing bytes behind the declared TLVs (the next message) are not read.
  Bytes trailing = Body({{3, {0}}, {4, k4}, {5, k4}});
  trailing.push_back(0xFF);
  EXPECT_EQ(ResumeOf(trailing, 3), 0);
}

TEST_F(DecodeTest, BodyIsLocatedFromTheReceivedHeaderNotTheSessionId) {
  // The session holds a 4-byte id while the frame carries a 12-byte one.
  SetGlobalId("ABCD");
  MMTP_HDR_INFO_S h;
  const Bytes& f = Frame("register_response", &h);
  MMTP_REGISTER_RSP_S r;
  // The body starts at 16 + 8 + 12 = 36. An offset taken from the session's 4-byte id would be 28,
  // inside the extension, and the walk would read id text as TLVs.
  ASSERT_EQ(MMTP_API_DecoderRegisterTunnelResponse(f.data(), Len(f), h.tlvCount, &r), 0);
  EXPECT_EQ(r.virtualIp, Ip(10, 8, 0, 5));
  EXPECT_EQ(r.segmentCount, 2u);
  MMTP_API_DestroyRegisterResponseInfo(&r);
}

}  // namespace
}  // namespace orv::test
