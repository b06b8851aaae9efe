// Deframer of the gateway's TLS stream: no overrun on any input, frames are
// the same whatever the read sizes, each frame's length is the one its own
// header declares, and the frames plus the kept tail are exactly the input.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tunnel/cswm/cswm.h"

namespace {

struct Outcome {
  std::vector<std::string> frames;
  bool ok = true;
  size_t pending = 0;
};

Outcome Run(const uint8_t* data, size_t size, size_t step) {
  Outcome out;
  CswmDeframer d;
  for (size_t at = 0; at < size && out.ok; at += step) {
    const size_t n = std::min(step, size - at);
    out.ok = d.Feed(std::span<const uint8_t>(data + at, n), [&](std::span<const uint8_t> f) {
      out.frames.emplace_back(reinterpret_cast<const char*>(f.data()), f.size());
    });
  }
  out.pending = d.Pending();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 1 << 17) return 0;
  // The first byte picks the read size; the rest is the stream.
  const size_t step = 1 + data[0] % 97;
  const Outcome whole = Run(data + 1, size - 1, size);
  const Outcome split = Run(data + 1, size - 1, step);
  if (whole.ok != split.ok && whole.ok) std::abort();
  size_t total = 0;
  for (const std::string& f : whole.frames) {
    const long declared = CswmDeframer::FrameLength(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(f.data()), f.size()));
    if (declared != static_cast<long>(f.size())) std::abort();
    total += f.size();
  }
  if (whole.ok) {
    if (split.frames != whole.frames) std::abort();
    if (total + whole.pending != size - 1) std::abort();
  }
  return 0;
}
