// RTP header compression against packets and frames laid out by Python's
// struct module from the documented formats (checksums computed there too).
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "security/cipher/cipher.h"
#include "support/hex.h"
#include "support/process.h"
#include "tunnel/cmtm/cmtm_data.h"
#include "tunnel/cmtm/cmtm_udp.h"
#include "tunnel/cmtm/openssl_tool.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Session values shared with the Python side below.
CMTM_RC_SESSION_S Session() {
  CMTM_RC_SESSION_S s{};
  s.id = 0x01020304;
  s.srcAddr = 0x0A080002;
  s.dstAddr = 0x0A080063;
  s.srcPort = 40000;
  s.dstPort = 50000;
  s.ssrc = 0x11223344;
  s.tos = 0xB8;
  s.payloadType = 0x60;
  s.active = 1;
  return s;
}

// Each line: name, packet, expected frame (with AES fill), expected rebuilt
// packet ("-" when the packet goes unchanged).
constexpr char kCases[] = R"PY(
import struct
SRC, DST, SP, DP, SSRC, TOS, PT, ID = 0x0A080002, 0x0A080063, 40000, 50000, 0x11223344, 0xB8, 0x60, 0x01020304
def csum(b):
    if len(b) % 2: b += b'\0'
    s = sum(struct.unpack('!%dH' % (len(b) // 2), b))
    while s >> 16: s = (s & 0xffff) + (s >> 16)
    return ~s & 0xffff
def packet(payload, ihl=5, ttl=64, tos=0, frag=0x4000, ident=0x1234, ext=False, p=False, m=False,
           cc=0, seq=0x5678, ts=0x9abcdef0, opt=b''):
    rtp0 = 0x80 | (0x20 if p else 0) | (0x10 if ext else 0) | cc
    rtp = struct.pack('!BBHII', rtp0, (0x80 if m else 0) | PT, seq, ts, SSRC) + payload
    ulen = 8 + len(rtp)
    ip = struct.pack('!BBHHHBBHII', 0x40 | ihl, tos, ihl * 4 + ulen, ident, frag, ttl, 17, 0, SRC, DST) + opt
    ip = ip[:10] + struct.pack('!H', csum(ip)) + ip[12:]
    udp = struct.pack('!HHHH', SP, DP, ulen, 0) + rtp
    c = csum(struct.pack('!IIBBH', SRC, DST, 0, 17, ulen) + udp)
    return ip + udp[:6] + struct.pack('!H', c) + udp[8:]
def frame(pkt, p, m, cc):
    n = len(pkt) - 24
    fill = (16 - (len(pkt) - 30) % 16) % 16
    flags = 0x80 | 0x40 | 0x08 | (0x04 if p else 0) | (0x02 if m else 0) | (0x01 if fill else 0)
    f = struct.pack('!BBIH', flags, 0xF0 | pkt[28], ID, 0xFFFF) + pkt[4:6] + pkt[30:36] + pkt[40:]
    if fill: f += b'\0' * (fill - 1) + bytes([fill])
    return f
def case(name, payload, unchanged=False, **kw):
    pkt = packet(payload, **kw)
    if unchanged:
        print(name, pkt.hex(), pkt.hex(), '-')
        return
    p, m, cc = kw.get('p', False), kw.get('m', False), kw.get('cc', 0)
    rebuilt = packet(payload, ttl=255, tos=TOS, frag=0, ident=kw.get('ident', 0x1234), p=p, m=m, cc=cc,
                     seq=kw.get('seq', 0x5678), ts=kw.get('ts', 0x9abcdef0))
    print(name, pkt.hex(), frame(pkt, p, m, cc).hex(), rebuilt.hex())
case('no_payload', b'')
case('marker_padding_csrc_odd', b'\xc1' * 8 + bytes(range(101)), p=True, m=True, cc=2, ident=0xfedc, seq=0xffff, ts=0x1)
case('whole_blocks_no_fill', b'abcdef')
case('big_payload', bytes(i % 251 for i in range(1200)), m=True, ts=0xffffffff)
case('ip_options_unchanged', b'xyz', unchanged=True, ihl=6, opt=b'\x01\x01\x01\x00')
case('rtp_extension_unchanged', b'\0\0\0\0xyz', unchanged=True, ext=True)
)PY";

// An empty rebuilt packet means that compression hands the packet through unchanged; the frame
// then holds the same bytes as the packet.
struct Case {
  std::string name;
  Bytes packet, frame, rebuilt;
};

// Runs the script and splits its output at whitespace, four fields to a case. A failing script is
// only recorded as a test failure here and the list may come back short or empty, so callers check
// its size before they index it.
std::vector<Case> LoadCases() {
  const orv::test::CommandResult r = orv::test::RunPython(kCases);
  EXPECT_EQ(r.status, 0);
  std::vector<Case> out;
  std::istringstream lines(r.output);
  std::string name, p, f, b;
  while (lines >> name >> p >> f >> b) {
    out.push_back({name, orv::test::Unhex(p).value(), orv::test::Unhex(f).value(),
                   b == "-" ? Bytes{} : orv::test::Unhex(b).value()});
  }
  return out;
}

// Installs one channel key for the whole suite and releases it after the last test, because the
// expected fill depends on the block size of that key.
class RtpCompression : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // An AES key makes the channel's block size 16, which sets the fill.
    Orvanta_CipherKey key{};
    key.cipherId = ORVANTA_CIPHER_AES_256_CBC;
    const std::string k = orv::test::RandomBytes(32, 5), iv = orv::test::RandomBytes(16, 6);
    std::memcpy(key.key, k.data(), 32);
    std::memcpy(key.iv, iv.data(), 16);
    // The key update takes a check block along with the key: 16 bytes of text and 16 zero bytes,
    // encrypted under the very key and IV being installed. The assertion needs the update to
    // accept it, since without a key the fill expectations would not apply.
    const std::string block = orv::test::OpensslEnc(true, "aes-256-cbc", k, iv,
                                                    std::string("ORVANTA-UDPS-KEY") +
                                                        std::string(16, '\0'));
    ASSERT_EQ(CMTM_UdpsKeyUpdate(&key, block.data()), 0);
  }
  static void TearDownTestSuite() { CMTM_UdpsCryptoRelease(); }
};

// Compresses each packet, compares the frame byte for byte, then rebuilds it. For the 40-byte
// packet without payload, the frame is 40 - 24 = 16 bytes plus a fill of 16 - 10 = 6, so 22 in
// all, which leaves 16 behind the clear bytes. Six payload bytes give 22 without any fill.
TEST_F(RtpCompression, FramesMatchTheLayoutAndRebuildWithChecksums) {
  const std::vector<Case> cases = LoadCases();
  ASSERT_EQ(cases.size(), 6u);
  const CMTM_RC_SESSION_S session = Session();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes out(2048);
    // In and out: the capacity goes in, the frame's length comes back.
    uint32_t length = static_cast<uint32_t>(out.size());
    ASSERT_EQ(CMTM_RTPCompression(c.packet.data(), static_cast<uint32_t>(c.packet.size()),
                                  &session, out.data(), &length),
              0);
    out.resize(length);
    EXPECT_EQ(out, c.frame);
    // A packet that went through unchanged is no compressed frame, so there is nothing to rebuild.
    if (c.rebuilt.empty()) continue;
    // The channel's frame must leave whole cipher blocks behind its 6 clear bytes.
    EXPECT_EQ((out.size() - 6) % 16, 0u);
    // A rebuilt packet is at most 24 bytes longer than its frame, so 64 spare bytes are enough.
    // The 0xEE filling makes a byte that was never written show up in the comparison.
    Bytes rebuilt(out.size() + 64, 0xEE);
    ASSERT_EQ(CMTM_RTPDecompression(out.data(), static_cast<uint32_t>(out.size()), &session,
                                    rebuilt.data(), static_cast<int>(rebuilt.size())),
              0);
    // Decompression returns only a status, so the packet's size is read from its own IPv4 total
    // length. The expected packet is not the original one: its TTL is 255, its TOS comes from the
    // session and its fragment field is 0.
    rebuilt.resize((rebuilt[2] << 8) | rebuilt[3]);
    EXPECT_EQ(rebuilt, c.rebuilt);
  }
}

TEST_F(RtpCompression, RefusesPacketsAndFramesThatDoNotHold) {
  const CMTM_RC_SESSION_S session = Session();
  const std::vector<Case> cases = LoadCases();
  ASSERT_FALSE(cases.empty());
  const Bytes& good = cases[0].packet;  // 40 bytes
  Bytes out(2048);
  uint32_t length = 0;

  // The length handed in is kept apart from the packet's real size, so a case can claim fewer
  // bytes than the buffer holds.
  struct Refusal {
    const char* what;
    Bytes packet;
    uint32_t given;     // bytes handed in
    uint32_t capacity;  // *length in
  };
  Bytes shortTotal = good;
  // The three headers alone take 20 + 8 + 12 = 40 bytes, so 39 cannot hold them.
  shortTotal[3] = 39;  // IPv4 total length 39
  Bytes overlong = good;
  overlong[2] = 0x05;  // claims 1320 bytes, 40 present
  const Refusal refusals[] = {
      {"total length below 40", shortTotal, 40, 2048},
      {"total length past the bytes given", overlong, 40, 2048},
      {"fewer than four bytes", good, 3, 2048},
      {"output too small for the fill", good, 40, 21},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.what);
    // Set anew for each case, because the call may overwrite it.
    length = r.capacity;
    EXPECT_EQ(CMTM_RTPCompression(r.packet.data(), r.given, &session, out.data(), &length), 1);
  }
  // Full capacity again, so that the null pointer is the only reason left to refuse.
  length = 2048;
  EXPECT_EQ(CMTM_RTPCompression(nullptr, 40, &session, out.data(), &length), 1);
  EXPECT_EQ(CMTM_RTPCompression(good.data(), 40, nullptr, out.data(), &length), 1);

  // Frames: the fill byte past the frame, too little left, no room to rebuild.
  const Bytes& frame = cases[0].frame;  // 22 bytes, fill 6
  Bytes bigFill = frame;
  // One more than the 22 bytes of the whole frame.
  bigFill.back() = 23;
  Bytes fillEatsHeader = frame;
  // 22 - 7 = 15, one byte short of the 16 that a frame without payload needs.
  fillEatsHeader.back() = 7;  // leaves 15 bytes
  Bytes noFill(frame.begin(), frame.begin() + 15);
  // With the flag cleared the last byte is not taken as a fill count, so the refusal comes from
  // the 15 bytes alone.
  noFill[0] &= static_cast<uint8_t>(~CMTM_RTP_FLAG_FILL);
  Bytes rebuilt(128);
  EXPECT_EQ(CMTM_RTPDecompression(bigFill.data(), 22, &session, rebuilt.data(), 128), 1);
  EXPECT_EQ(CMTM_RTPDecompression(fillEatsHeader.data(), 22, &session, rebuilt.data(), 128), 1);
  EXPECT_EQ(CMTM_RTPDecompression(noFill.data(), 15, &session, rebuilt.data(), 128), 1);
  // The frame rebuilds to 22 - 6 + 24 = 40 bytes: a capacity of 39 is refused and exactly 40 is
  // enough.
  EXPECT_EQ(CMTM_RTPDecompression(frame.data(), 22, &session, rebuilt.data(), 39), 1);
  EXPECT_EQ(CMTM_RTPDecompression(frame.data(), 22, &session, rebuilt.data(), 40), 0);
  EXPECT_EQ(CMTM_RTPDecompression(frame.data(), 22, nullptr, rebuilt.data(), 128), 1);
}

TEST(Checksums, EdgesOfTheInternetChecksum) {
  const uint8_t two[] = {0x12, 0x34};
  // One byte holds no whole 16-bit word, so the sum stays 0 and its complement is 0xFFFF.
  EXPECT_EQ(CMTM_CalcIpChecksum(two, 1), 0xFFFF);
  EXPECT_EQ(CMTM_CalcIpChecksum(nullptr, 20), 0);
  EXPECT_EQ(CMTM_CalcIpChecksum(two, 2), static_cast<uint16_t>(~0x1234));
  // The IPv4 sum ignores an odd last byte; the UDP sum counts it as a high byte.
  const uint8_t three[] = {0x12, 0x34, 0x56};
  EXPECT_EQ(CMTM_CalcIpChecksum(three, 3), static_cast<uint16_t>(~0x1234));
  // Zero addresses add nothing to the pseudo header, which leaves protocol 17 and length 3: 0x1234
  // + 0x5600 + 20 = 0x6848, complement 0x97B7.
  const uint32_t zero = 0;
  EXPECT_EQ(CMTM_CalcUdpChecksum(three, 3, &zero, &zero),
            static_cast<uint16_t>(~(0x1234 + 0x5600 + 17 + 3)));
  EXPECT_EQ(CMTM_CalcUdpChecksum(three, 3, nullptr, &zero), 0);
}

}  // namespace
