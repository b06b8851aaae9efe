/*
 * Runs short Python programs that build packets for the C++ tests or inspect packets the tests
 * hand over. Both entry points put the same prelude in front of the caller's body, so a body can
 * use its helpers freely. Packets cross the process boundary as text, one line of hex per packet:
 * read from Python's output in one direction, fed to its standard input in the other.
 */
#include "packet_tool.h"

#include "support/hex.h"
#include "support/process.h"

namespace stacktest {
namespace {

// The checksum folds carries back in until 16 bits remain: 0x1fffe becomes 0xffff, whose
// complement is 0. `total`, `ulen` and `fix=False` let a body state lengths that differ from the
// payload or leave the IP checksum at 0. A UDP sum that comes out as 0 is sent as 0xffff, because
// 0 in that field means no checksum.
const char* kPrelude = R"PY(
import struct, sys
def cks(b):
    if len(b) % 2: b += b'\0'
    s = sum(struct.unpack('!%dH' % (len(b) // 2), b))
    while s >> 16: s = (s & 0xffff) + (s >> 16)
    return (~s) & 0xffff
def a4(t): return bytes(int(x) for x in t.split('.'))
def ip(proto, payload, src='198.18.0.1', dst='198.18.0.2', off=0, ident=1, ttl=64, opts=b'', fix=True, ver=4, total=None):
    hl = 20 + len(opts)
    tl = hl + len(payload) if total is None else total
    h = struct.pack('!BBHHHBBH4s4s', (ver << 4) | (hl // 4), 0, tl, ident, off, ttl, proto, 0, a4(src), a4(dst)) + opts
    if fix: h = h[:10] + struct.pack('!H', cks(h)) + h[12:]
    return h + payload
def udp(sport, dport, data, src='198.18.0.1', dst='198.18.0.2', zero_sum=False, ulen=None):
    ul = 8 + len(data) if ulen is None else ulen
    u = struct.pack('!HHHH', sport, dport, ul, 0) + data
    if not zero_sum:
        s = cks(a4(src) + a4(dst) + struct.pack('!BBH', 0, 17, 8 + len(data)) + u) or 0xffff
        u = u[:6] + struct.pack('!H', s) + u[8:]
    return u
def out(b): print(b.hex())
)PY";

}  // namespace

std::vector<std::vector<uint8_t>> PyPackets(const std::string& body) {
  const orv::test::CommandResult r = orv::test::RunPython(std::string(kPrelude) + body);
  std::vector<std::vector<uint8_t>> pkts;
  size_t start = 0;
  while (start < r.output.size()) {
    size_t end = r.output.find('\n', start);
    // A last line without a newline still counts as a packet.
    if (end == std::string::npos) end = r.output.size();
    if (end > start) pkts.push_back(orv::test::Unhex(r.output.substr(start, end - start)).value());
    start = end + 1;
  }
  return pkts;
}

// An empty packet becomes a blank line, which the reader filters out, so `pkts` then holds fewer
// entries than `packets`.
std::string PyCheck(const std::vector<std::vector<uint8_t>>& packets, const std::string& body) {
  std::string input;
  static const char* digits = "0123456789abcdef";
  for (const auto& p : packets) {
    for (uint8_t b : p) {
      input.push_back(digits[b >> 4]);
      input.push_back(digits[b & 15]);
    }
    input.push_back('\n');
  }
  const std::string program = std::string(kPrelude) +
                              "pkts = [bytes.fromhex(l.strip()) for l in sys.stdin if l.strip()]\n" + body;
  return orv::test::RunPython(program, input).output;
}

}  // namespace stacktest
