// Packets of ping and traceroute: the echo request they send and the checks
// of replies. Every read is bounded by the received length: a reply shorter
// than its minimum is unknown, never read past its end.
#include <sys/time.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "base/bytes/byte_order.h"
#include "tunnel/probe/probe_priv.h"

namespace orv::probe {
namespace {

// Builds the ICMP echo request and classifies received IPv4 packets from bytes alone. Both parsers
// begin with the lowest verdict and raise it only as checks pass, using HeaderLength to find where
// the ICMP part starts. Addresses stay in network order from GetAddr through to FormatAddr, while
// ports, identifiers and sequences are converted to host order on reading.
constexpr uint8_t kIcmpEchoReply = 0;
constexpr uint8_t kIcmpUnreach = 3;
constexpr uint8_t kIcmpUnreachPort = 3;
constexpr uint8_t kIcmpEcho = 8;
constexpr uint8_t kIcmpTimeExceeded = 11;
constexpr uint8_t kIpProtoUdp = 17;

using orv::bytes::LoadBe16;
using orv::bytes::StoreBe16;

// Copies the four bytes as they lie, so the result stays in network order and `at` needs no
// alignment. The caller must already have checked that they are within the packet.
uint32_t GetAddr(std::span<const uint8_t> p, size_t at) {
  uint32_t a = 0;
  std::memcpy(&a, p.data() + at, 4);
  return a;
}

// Length of the IPv4 header at `at`, 0 when it is not a plausible one.
uint32_t HeaderLength(std::span<const uint8_t> p, size_t at) {
  if (p.size() < at + 20 || (p[at] >> 4) != 4) return 0;
  // The low nibble counts 32-bit words: 0x45 gives 5 * 4 = 20, while 0x44 gives 16 and is rejected
  // below.
  const uint32_t hl = (p[at] & 0x0Fu) * 4;
  return hl >= 20 ? hl : 0;
}

}  // namespace

// Adds big-endian 16-bit words, folds the carries back in and inverts. Bytes 08 00 45 add up to
// 0x0800 + 0x4500 = 0x4D00, giving 0xB2FF.
uint16_t Checksum(std::span<const uint8_t> bytes) {
  uint32_t sum = 0;
  size_t i = 0;
  for (; i + 1 < bytes.size(); i += 2) sum += static_cast<uint32_t>(bytes[i]) << 8 | bytes[i + 1];
  // An odd last byte counts as the high half of a word padded with zero.
  if (i < bytes.size()) sum += static_cast<uint32_t>(bytes[i]) << 8;
  while ((sum >> 16) != 0) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

uint32_t MsInMinute() {
  timeval now{};
  gettimeofday(&now, nullptr);
  // Ranges from 0 to 59,999: 125 s and 250,000 us give 5 * 1000 + 250 = 5,250.
  return static_cast<uint32_t>(now.tv_sec % 60) * 1000 + static_cast<uint32_t>(now.tv_usec / 1000);
}

std::vector<uint8_t> BuildEchoRequest(uint16_t ident, uint16_t seq, uint32_t stampMs, uint32_t payloadLen) {
  // Keeps the timestamp writes at offsets 8 to 11 inside the message.
  if (payloadLen < kStampLen) payloadLen = kStampLen;
  std::vector<uint8_t> msg(kEchoHeaderLen + payloadLen, kEchoFill);
  msg[0] = kIcmpEcho;
  msg[1] = 0;
  StoreBe16(&msg[2], 0);
  StoreBe16(&msg[4], ident);
  StoreBe16(&msg[6], seq);
  StoreBe16(&msg[8], static_cast<uint16_t>(stampMs >> 16));
  StoreBe16(&msg[10], static_cast<uint16_t>(stampMs));
  // Must come last: the sum covers every other field, with its own field still zero.
  StoreBe16(&msg[2], Checksum(msg));
  return msg;
}

EchoReply ParseEchoReply(std::span<const uint8_t> packet, uint16_t ident) {
  EchoReply r;
  if (packet.size() < kEchoReplyMinLen) return r;
  const uint32_t hl = HeaderLength(packet, 0);
  // IP options move the ICMP header: a 24-byte IP header needs 32 bytes, more than the minimum
  // tested above.
  if (hl == 0 || packet.size() < hl + kEchoHeaderLen) return r;
  r.verdict = EchoVerdict::kOther;
  if (packet[hl] != kIcmpEchoReply || packet[hl + 1] != 0 || LoadBe16(&packet[hl + 4]) != ident) return r;
  r.verdict = EchoVerdict::kReply;
  r.seq = LoadBe16(&packet[hl + 6]);
  r.ttl = packet[8];
  r.srcAddr = GetAddr(packet, 12);
  return r;
}

TraceReply ParseTraceReply(std::span<const uint8_t> packet, uint16_t localPort) {
  TraceReply r;
  if (packet.size() < kTraceReplyMinLen) return r;
  const uint32_t hl = HeaderLength(packet, 0);
  if (hl == 0) return r;
  // The ICMP error quotes the datagram that caused it. With two 20-byte IP headers the quote
  // starts at 28, and its UDP source and destination ports are at 48 and 50.
  const size_t quoted = hl + kEchoHeaderLen;
  const uint32_t qhl = HeaderLength(packet, quoted);
  // The quoted datagram must hold the probe's UDP ports.
  if (qhl == 0 || packet.size() < quoted + qhl + 4 || packet[quoted + 9] != kIpProtoUdp) return r;
  if (LoadBe16(&packet[quoted + qhl + 2]) != kTracePort) return r;
  if (localPort != 0 && LoadBe16(&packet[quoted + qhl]) != localPort) return r;
  // Both bytes lie before the quoted header, whose end was checked above.
  const uint8_t type = packet[hl];
  const uint8_t code = packet[hl + 1];
  if (type == kIcmpTimeExceeded && code == 0) {
    r.verdict = TraceVerdict::kHop;
  } else if (type == kIcmpUnreach && code == kIcmpUnreachPort) {
    r.verdict = TraceVerdict::kDestination;
  } else {
    return r;
  }
  // Taken from the outer header: the host that answered, not the probe's target.
  r.srcAddr = GetAddr(packet, 12);
  return r;
}

void FormatAddr(uint32_t addr, char (&out)[16]) {
  const auto* b = reinterpret_cast<const uint8_t*>(&addr);
  // The longest text, 15 characters, fills the array exactly with its terminator.
  std::snprintf(out, sizeof(out), "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
}

}  // namespace orv::probe
