// Frames cut from the TLS byte stream, checked against frames built by the
// test gateway's own encoder (Python, shares no code with ours).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/hex.h"
#include "support/process.h"
#include "tunnel/cswm/cswm.h"
#include "tunnel/cswm/gateway_peer.h"

namespace {

// Control messages (with and without TLVs and the global-id extension) and
// IPv4 packets (20 to 20000 bytes, with options), one hex frame per line.
constexpr char kFrames[] = R"PY(
import struct, sys
sys.path.insert(0, sys.argv[1])
from orvgw import codec
out = []
out.append(codec.encode_message(2, [(3, b'\0'), (4, bytes([10,8,0,2])), (229, b'v'*200)], 1, 2, 7))
out.append(codec.encode_message(4, [], 1, 2, 8))
out.append(codec.encode_message(8, [(3, b'\1')], 1, 2, 9, b'gid-1234'))
def ipv4(total, ihl=5):
    hdr = struct.pack('>BBHHHBBH4s4s', 0x40 | ihl, 0, total, 1, 0, 64, 17, 0,
                      bytes([10,8,0,2]), bytes([10,8,0,1]))
    hdr += b'\1' * (ihl * 4 - 20)
    return hdr + bytes((i * 7) & 0xFF for i in range(total - len(hdr)))
for n in (20, 84, 1400, 20000):
    out.append(ipv4(n))
out.append(ipv4(64, 6))
out.append(codec.encode_message(214, [(221, b'h'*768)] + [(220, bytes([1,2,3,i])) for i in range(9)], 1, 2, 10))
print('\n'.join(f.hex() for f in out))
)PY";

// Runs the Python text above and turns each hex line of its output back into bytes. The tests
// below rely on the order: 0 to 2 and 8 are control messages, 3 to 6 are IPv4 packets of 20, 84,
// 1400 and 20000 bytes, and 7 is a 64-byte packet with options.
std::vector<std::string> ReferenceFrames() {
  // RunPython takes no arguments: the gateway folder goes into the program.
  std::string program = kFrames;
  const std::string marker = "sys.argv[1]";
  // find gives the first match, so the marker must stand in the program exactly once; with no
  // match, replace would throw std::out_of_range.
  program.replace(program.find(marker), marker.size(),
                  "'" + std::string(ORV_SOURCE_DIR) + "/tests/gateway'");
  const auto res = orv::test::RunPython(program);
  EXPECT_EQ(res.status, 0);
  std::vector<std::string> frames;
  size_t start = 0;
  while (start < res.output.size()) {
    size_t end = res.output.find('\n', start);
    if (end == std::string::npos) end = res.output.size();
    if (end > start) frames.push_back(orv::test::UnhexString(res.output.substr(start, end - start)).value());
    start = end + 1;
  }
  return frames;
}

// Feeds the stream to a fresh deframer in reads whose sizes come from chunks, used in rotation,
// and returns the frames in delivery order. No size may be zero, or the loop would not advance.
std::vector<std::string> Cut(const std::string& stream, const std::vector<size_t>& chunks,
                             bool* ok) {
  CswmDeframer d;
  std::vector<std::string> got;
  size_t at = 0;
  size_t i = 0;
  *ok = true;
  while (at < stream.size()) {
    // With chunks {15, 1, 2} the reads are 15, 1, 2, 15 bytes and so on, the last one cut to what
    // is left. Once a Feed has failed, the && below skips further calls, yet the position still
    // moves on and the loop ends.
    const size_t n = std::min(chunks[i++ % chunks.size()], stream.size() - at);
    *ok = *ok && d.Feed(std::span<const uint8_t>(
                            reinterpret_cast<const uint8_t*>(stream.data()) + at, n),
                        [&](std::span<const uint8_t> f) {
                          got.emplace_back(reinterpret_cast<const char*>(f.data()), f.size());
                        });
    at += n;
  }
  EXPECT_EQ(d.Pending(), 0u);
  return got;
}

TEST(Deframer, CutsEveryFrameWhateverTheReadSizes) {
  const std::vector<std::string> frames = ReferenceFrames();
  ASSERT_EQ(frames.size(), 9u);
  std::string stream;
  for (const auto& f : frames) stream += f;
  std::mt19937 gen(17);
  // 15 stops one byte short of a 16-byte control header, and 16384 forces the 20000-byte packet
  // across at least two reads.
  std::vector<std::vector<size_t>> plans = {{stream.size()}, {1}, {7}, {15, 1, 2}, {16384}};
  std::vector<size_t> random;
  // Sizes run from 1 to 3000: the 1 + keeps out zero, which Cut cannot take, and the fixed seed
  // repeats the same sizes on every run.
  for (int i = 0; i < 64; ++i) random.push_back(1 + gen() % 3000);
  plans.push_back(random);
  for (const auto& plan : plans) {
    bool ok = false;
    EXPECT_EQ(Cut(stream, plan, &ok), frames) << "first chunk " << plan[0];
    EXPECT_TRUE(ok);
  }
}

TEST(Deframer, KeepsAPartialTailUntilTheRestArrives) {
  const std::vector<std::string> frames = ReferenceFrames();
  ASSERT_FALSE(frames.empty());
  const std::string& f = frames[0];
  CswmDeframer d;
  int delivered = 0;
  auto count = [&](std::span<const uint8_t>) { ++delivered; };
  auto bytes = [](const std::string& s) {
    return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size());
  };
  ASSERT_TRUE(d.Feed(bytes(f.substr(0, f.size() - 1)), count));
  EXPECT_EQ(delivered, 0);
  EXPECT_EQ(d.Pending(), f.size() - 1);
  ASSERT_TRUE(d.Feed(bytes(f.substr(f.size() - 1)), count));
  EXPECT_EQ(delivered, 1);
  EXPECT_EQ(d.Pending(), 0u);
}

TEST(Deframer, RefusesStreamsThatAreNotFrames) {
  using Fault = CswmDeframer::Fault;
  struct Case {
    const char* name;
    std::string bytes;
    bool controlOnly;
    Fault fault;
  };
  // The explicit length keeps the zero bytes, at which a plain literal would end. The total field
  // is 0x14, 20 bytes, so these 4 and the 16 zeros added below make one complete packet, refused
  // only for the mode.
  const std::string ipv4("\x45\x00\x00\x14", 4);
  // 0x44 gives a header of 4 * 4 = 16 bytes, under the minimum of 20; a total of 0x10 = 16 is
  // shorter than the 20-byte header that 0x45 announces. TLV length 0x0301 is 769, one over the
  // limit. The 21584 is the "TP" of "HTTP" read as a total, 0x5450.
  const std::vector<Case> cases = {
      {"neither IPv4 nor control", std::string("\x65\x00\x00\x00", 4), false, Fault::kNotAFrame},
      {"IPv4 header length under 20", std::string("\x44\x00\x00\x40", 4), false, Fault::kNotAFrame},
      {"IPv4 total under its header", std::string("\x45\x00\x00\x10", 4), false, Fault::kNotAFrame},
      {"TLV longer than 768",
       std::string("\x90\x02\x00\x01", 4) + std::string(12, '\0') + std::string("\x00\x03\x03\x01", 4), false,
       Fault::kOversized},
      // Awaiting the sign-up's answer: refused at once, not awaited as a
      // 21584-byte packet.
      {"an HTTP answer while control only", "HTTP/1.1 400 Bad Request\r\n", true, Fault::kNotAFrame},
      {"a whole IPv4 packet while control only", ipv4 + std::string(16, '\0'), true, Fault::kNotAFrame},
  };
  for (const Case& c : cases) {
    CswmDeframer d;
    d.SetControlOnly(c.controlOnly);
    int delivered = 0;
    EXPECT_FALSE(d.Feed(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(c.bytes.data()),
                                                  c.bytes.size()),
                        [&](std::span<const uint8_t>) { ++delivered; }))
        << c.name;
    EXPECT_EQ(delivered, 0) << c.name;
    EXPECT_EQ(d.fault(), c.fault) << c.name;
  }
}

// The mode may end with a frame: what follows the sign-up's answer in the
// same read is cut as usual.
TEST(Deframer, ControlOnlyEndsBetweenTwoFramesOfOneRead) {
  const std::vector<std::string> frames = ReferenceFrames();
  ASSERT_EQ(frames.size(), 9u);
  const std::string stream = frames[0] + frames[3];  // a register answer, then an IPv4 packet
  CswmDeframer d;
  d.SetControlOnly(true);
  std::vector<std::string> got;
  EXPECT_TRUE(d.Feed(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(stream.data()), stream.size()),
                     [&](std::span<const uint8_t> f) {
                       got.emplace_back(reinterpret_cast<const char*>(f.data()), f.size());
                       // Runs inside Feed, so the deframer has to look at the mode again before
                       // the next frame; a mode read once per Feed would refuse the IPv4 packet
                       // that follows.
                       d.SetControlOnly(false);
                     }));
  EXPECT_EQ(got, (std::vector<std::string>{frames[0], frames[3]}));
}

}  // namespace
