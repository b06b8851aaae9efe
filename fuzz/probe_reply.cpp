// Replies to ping and traceroute as they come off the raw socket, arbitrary
// bytes: both checks stay inside the packet (ASan checks the reads), and a
// reply they accept really is one: an IPv4 header, and an echo reply of our
// identifier, or a time-exceeded / port-unreachable quoting our UDP probe.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "tunnel/probe/probe_priv.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4 || size > 65535 + 4) return 0;
  // The first four bytes are the identifier and the local port; the rest is
  // the packet, as an exact-size heap copy so any read past it is caught.
  const uint16_t ident = static_cast<uint16_t>(data[0] << 8 | data[1]);
  const uint16_t port = static_cast<uint16_t>(data[2] << 8 | data[3]);
  const std::vector<uint8_t> buf(data + 4, data + size);
  const std::span<const uint8_t> packet(buf);
  const size_t hl = packet.empty() ? 0 : (packet[0] & 0x0Fu) * 4u;

  const auto echo = orv::probe::ParseEchoReply(packet, ident);
  if (echo.verdict != orv::probe::EchoVerdict::kShort) {
    Check(packet.size() >= orv::probe::kEchoReplyMinLen && (packet[0] >> 4) == 4 && hl >= 20);
    Check(packet.size() >= hl + orv::probe::kEchoHeaderLen);
  }
  if (echo.verdict == orv::probe::EchoVerdict::kReply) {
    Check(packet[hl] == 0 && packet[hl + 1] == 0);
    Check((packet[hl + 4] << 8 | packet[hl + 5]) == ident);
    Check(echo.seq == (packet[hl + 6] << 8 | packet[hl + 7]) && echo.ttl == packet[8]);
  }

  const auto trace = orv::probe::ParseTraceReply(packet, port);
  if (trace.verdict != orv::probe::TraceVerdict::kUnknown) {
    Check(packet.size() >= orv::probe::kTraceReplyMinLen && (packet[0] >> 4) == 4 && hl >= 20);
    const size_t quoted = hl + 8;
    Check(packet.size() >= quoted + 20 && (packet[quoted] >> 4) == 4);
    const size_t qhl = (packet[quoted] & 0x0Fu) * 4u;
    Check(qhl >= 20 && packet.size() >= quoted + qhl + 4 && packet[quoted + 9] == 17);
    Check((packet[quoted + qhl + 2] << 8 | packet[quoted + qhl + 3]) == orv::probe::kTracePort);
    Check(port == 0 || (packet[quoted + qhl] << 8 | packet[quoted + qhl + 1]) == port);
    const bool hop = packet[hl] == 11 && packet[hl + 1] == 0;
    const bool end = packet[hl] == 3 && packet[hl + 1] == 3;
    Check(trace.verdict == orv::probe::TraceVerdict::kHop ? hop : end);
  }
  return 0;
}
