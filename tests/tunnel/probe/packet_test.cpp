// The echo request against one built by Python's struct module, and the
// reply checks on packets Python builds: minimum lengths, header options,
// identifiers and the probe quoted in ICMP errors. Each packet sits in a
// buffer of its exact size, so a read past its end trips AddressSanitizer.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "support/process.h"
#include "tunnel/probe/probe_priv.h"

namespace {

using namespace orv::probe;

// Helpers that build packets independently of the C++ code. ip() and icmp() compute the checksum
// with its field zeroed, then splice it in at bytes 10 and 2. By default ip() addresses a packet
// from the kernel side to the stack, while probe() is the stack's own outgoing datagram as an ICMP
// error would quote it; its UDP length of 40 is 8 header bytes plus 32 of filler.
const char* kPrelude = R"PY(
import struct
def cks(b):
    if len(b) % 2: b += b'\0'
    s = sum(struct.unpack('!%dH' % (len(b) // 2), b))
    while s >> 16: s = (s & 0xffff) + (s >> 16)
    return (~s) & 0xffff
def a4(t): return bytes(int(x) for x in t.split('.'))
def ip(proto, payload, src='198.18.0.1', dst='198.18.0.2', ttl=64, opts=b''):
    hl = 20 + len(opts)
    h = struct.pack('!BBHHHBBH4s4s', 0x40 | (hl // 4), 0, hl + len(payload), 1, 0, ttl, proto, 0, a4(src), a4(dst)) + opts
    return h[:10] + struct.pack('!H', cks(h)) + h[12:] + payload
def icmp(t, c, rest, body):
    m = struct.pack('!BBH', t, c, 0) + rest + body
    return m[:2] + struct.pack('!H', cks(m)) + m[4:]
def echo(t, ident, seq, body): return icmp(t, 0, struct.pack('!HH', ident, seq), body)
def probe(sport, dport=33434, proto=17):
    return ip(proto, struct.pack('!HHHH', sport, dport, 40, 0) + b'\x45' * 32, src='198.18.0.2', dst='198.19.0.2', ttl=1)
def out(b): print(b.hex())
)PY";

// Runs `body` (which calls out() once per packet) after the prelude; the
// packets in order.
std::vector<std::vector<uint8_t>> Py(const std::string& body) {
  const orv::test::CommandResult r = orv::test::RunPython(std::string(kPrelude) + body);
  // A function that returns a value cannot use ASSERT, so a failed script is only recorded here.
  // Callers therefore check the packet count before they index the result.
  EXPECT_EQ(r.status, 0) << body;
  std::vector<std::vector<uint8_t>> packets;
  size_t start = 0;
  while (start < r.output.size()) {
    size_t end = r.output.find('\n', start);
    // The last line may lack its newline; it then ends where the output does.
    if (end == std::string::npos) end = r.output.size();
    std::vector<uint8_t> p;
    // Two hex digits make one byte, so "4500" becomes 0x45, 0x00. An empty line yields an empty
    // packet.
    for (size_t i = start; i + 1 < end; i += 2) p.push_back(static_cast<uint8_t>(std::stoul(r.output.substr(i, 2), nullptr, 16)));
    packets.push_back(std::move(p));
    start = end + 1;
  }
  return packets;
}

TEST(ProbePacketTest, EchoRequestMatchesPythonBuiltMessage) {
  struct Case {
    uint16_t ident, seq;
    uint32_t stamp, payload;
  };
  // The payload of 4 holds the timestamp alone. The payload of 7 makes a 15-byte message, so the
  // checksum has to pad an odd length, and its timestamp needs more than 16 bits, which shows a
  // truncated field.
  const Case cases[] = {{0x1234, 0, 59999, 56}, {0x00FF, 3, 0, 4}, {0xFFFF, 2, 0x0001ABCD, 7}};
  std::string program;
  for (const Case& c : cases) {
    // The timestamp goes out in network byte order and 0x45 fills the rest, so the payload of 7
    // gets three filler bytes. The doubled backslash leaves the escape for Python to interpret.
    program += "out(echo(8, " + std::to_string(c.ident) + ", " + std::to_string(c.seq) + ", struct.pack('!I', " +
               std::to_string(c.stamp) + ") + b'\\x45' * " + std::to_string(c.payload - 4) + "))\n";
  }
  // One Python run serves all cases; packets and cases are matched by index, so each case must
  // print exactly one line.
  const auto expected = Py(program);
  ASSERT_EQ(expected.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(BuildEchoRequest(c.ident, c.seq, c.stamp, c.payload), expected[i]) << i;
  }
}

TEST(ProbePacketTest, TimestampIsMillisecondsWithinTheMinute) {
  using namespace std::chrono;
  const auto before = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count() % 60000;
  const uint32_t stamp = MsInMinute();
  const auto after = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count() % 60000;
  ASSERT_LT(stamp, 60000u);
  // Between the two readings, across a minute boundary too.
  const auto since = (static_cast<int64_t>(stamp) - before + 60000) % 60000;
  // Adding 60000 before the modulo keeps both distances non-negative when the minute wraps. With
  // before = 59990, stamp = 5 and after = 10, since is 15 and span is 20, so the check holds.
  const auto span = (after - before + 60000) % 60000;
  EXPECT_LE(since, span);
}

TEST(ProbePacketTest, EchoReplyIsCheckedWithinItsLength) {
  struct Case {
    const char* what;
    const char* python;
    EchoVerdict verdict;
    uint16_t seq;
  };
  // The minimum is 28 bytes: a 20-byte IP header and an 8-byte ICMP header. With four option bytes
  // the reply needs 32, so the 31-byte packet passes a fixed minimum of 28 and is short only if
  // the real header length is used. The sequence number is compared for kReply alone; the zeros in
  // the other rows are placeholders.
  const Case cases[] = {
      {"reply with our identifier", "out(ip(1, echo(0, 0x4242, 2, b'\\0' * 56), ttl=63))", EchoVerdict::kReply, 2},
      {"reply of exactly 28 bytes", "out(ip(1, echo(0, 0x4242, 1, b'')))", EchoVerdict::kReply, 1},
      {"reply cut to 27 bytes", "out(ip(1, echo(0, 0x4242, 1, b''))[:27])", EchoVerdict::kShort, 0},
      {"a bare IP header", "out(ip(1, b''))", EchoVerdict::kShort, 0},
      {"options push the reply past the end", "out(ip(1, echo(0, 0x4242, 1, b''), opts=b'\\1' * 4)[:31])",
       EchoVerdict::kShort, 0},
      {"reply behind IP options", "out(ip(1, echo(0, 0x4242, 3, b'abcd'), opts=b'\\1' * 4))", EchoVerdict::kReply, 3},
      {"another identifier", "out(ip(1, echo(0, 0x4243, 1, b'abcd')))", EchoVerdict::kOther, 0},
      {"an echo request", "out(ip(1, echo(8, 0x4242, 1, b'abcd')))", EchoVerdict::kOther, 0},
      {"an unreachable", "out(ip(1, icmp(3, 1, b'\\0' * 4, probe(4000))))", EchoVerdict::kOther, 0},
  };
  std::string program;
  for (const Case& c : cases) program += std::string(c.python) + "\n";
  // One packet beyond the table, for the TTL check at the end; hence the + 1 in the count.
  program += "out(ip(1, echo(0, 0x4242, 2, b'\\0' * 56), ttl=63))\n";
  const auto packets = Py(program);
  ASSERT_EQ(packets.size(), std::size(cases) + 1);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    // Py() grows its vectors with push_back, which can leave spare capacity behind the data. The
    // copy is allocated afresh for the packet's size, so an overread leaves the allocation.
    const std::vector<uint8_t> exact = packets[i];
    const EchoReply r = ParseEchoReply(exact, 0x4242);
    EXPECT_EQ(r.verdict, c.verdict) << c.what;
    if (c.verdict == EchoVerdict::kReply) {
      EXPECT_EQ(r.seq, c.seq) << c.what;
      char from[16];
      FormatAddr(r.srcAddr, from);
      EXPECT_STREQ(from, "198.18.0.1") << c.what;
    }
  }
  // 63 differs from the prelude's default of 64, so the value must come from this packet's header.
  EXPECT_EQ(ParseEchoReply(packets.back(), 0x4242).ttl, 63);
}

TEST(ProbePacketTest, TracerouteAnswerMustQuoteOurProbeWithinItsLength) {
  struct Case {
    const char* what;
    const char* python;
    TraceVerdict verdict;
  };
  // The minimum of 56 bytes is the outer IP and ICMP headers, 20 + 8, plus the quoted IP header
  // and its first 8 bytes, 20 + 8. In the case with quoted options the quoted header takes 28
  // bytes, so 30 quoted bytes end before the destination port although the packet, at 58 bytes,
  // exceeds that minimum. Only type 11 code 0 counts as a hop and only type 3 code 3 as the
  // destination.
  const Case cases[] = {
      {"time exceeded from a hop", "out(ip(1, icmp(11, 0, b'\\0' * 4, probe(4000)), src='198.18.0.1'))",
       TraceVerdict::kHop},
      {"time exceeded of exactly 56 bytes", "out(ip(1, icmp(11, 0, b'\\0' * 4, probe(4000)[:28])))",
       TraceVerdict::kHop},
      {"time exceeded cut to 55 bytes", "out(ip(1, icmp(11, 0, b'\\0' * 4, probe(4000)[:28]))[:55])",
       TraceVerdict::kUnknown},
      {"port unreachable from the destination",
       "out(ip(1, icmp(3, 3, b'\\0' * 4, probe(4000)), src='198.19.0.2'))", TraceVerdict::kDestination},
      {"quoted header with options cut before the ports",
       "q = ip(17, struct.pack('!HHHH', 4000, 33434, 8, 0), opts=b'\\1' * 8)\n"
       "out(ip(1, icmp(11, 0, b'\\0' * 4, q[:30])))",
       TraceVerdict::kUnknown},
      {"host unreachable", "out(ip(1, icmp(3, 1, b'\\0' * 4, probe(4000))))", TraceVerdict::kUnknown},
      {"reassembly time exceeded", "out(ip(1, icmp(11, 1, b'\\0' * 4, probe(4000))))", TraceVerdict::kUnknown},
      {"another sender's probe", "out(ip(1, icmp(11, 0, b'\\0' * 4, probe(4001))))", TraceVerdict::kUnknown},
      {"another destination port", "out(ip(1, icmp(3, 3, b'\\0' * 4, probe(4000, dport=53))))",
       TraceVerdict::kUnknown},
      {"a quoted TCP segment", "out(ip(1, icmp(11, 0, b'\\0' * 4, probe(4000, proto=6))))", TraceVerdict::kUnknown},
      {"an echo reply", "out(ip(1, echo(0, 1, 1, b'\\0' * 60)))", TraceVerdict::kUnknown},
  };
  std::string program;
  for (const Case& c : cases) program += std::string(c.python) + "\n";
  const auto packets = Py(program);
  ASSERT_EQ(packets.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const std::vector<uint8_t> exact = packets[i];
    // 4000 is the source port the quoted probe has to carry. The quote must also be UDP to port
    // 33434, which the port 53 and TCP cases violate one at a time.
    const TraceReply r = ParseTraceReply(exact, 4000);
    EXPECT_EQ(r.verdict, c.verdict) << c.what;
    if (c.verdict != TraceVerdict::kUnknown) {
      char from[16];
      FormatAddr(r.srcAddr, from);
      EXPECT_STREQ(from, c.verdict == TraceVerdict::kHop ? "198.18.0.1" : "198.19.0.2") << c.what;
    }
  }
}

}  // namespace
