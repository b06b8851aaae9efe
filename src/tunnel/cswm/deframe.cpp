// Frames of the gateway's TLS stream. TLS records do not follow frame
// boundaries: one read may hold several frames and a frame may span reads,
// so frames are cut by their own lengths and a partial tail waits for more.
#include <algorithm>
#include <cstring>

#include "base/bytes/byte_order.h"
#include "tunnel/cswm/cswm.h"
#include "tunnel/mmtp/control_wire.h"

using orv::bytes::LoadBe16;
namespace mmtp = orv::mmtp;

long CswmDeframer::FrameLength(std::span<const uint8_t> b, bool controlOnly, Fault* why) {
  const auto refuse = [why](Fault fault) {
    if (why != nullptr) *why = fault;
    return -1L;
  };
  if (b.empty()) return 0;
  const uint8_t first = b[0];
  if ((first & mmtp::kCtrlSignalMask) == 0) {
    // Control message: header, then as many TLVs as it declares.
    if (b.size() < mmtp::kHeaderLen) return 0;
    const uint32_t count = LoadBe16(&b[mmtp::kOffTlvCount]);
    size_t at = mmtp::kHeaderLen;
    for (uint32_t i = 0; i < count; ++i) {
      if (b.size() < at + mmtp::kTlvHeaderLen) return 0;
      const size_t valueLen = LoadBe16(&b[at + mmtp::kOffTlvLength]);
      if (valueLen > mmtp::kTlvValueMax) return refuse(Fault::kOversized);
      at += mmtp::kTlvHeaderLen + valueLen;
      if (at > kMaxFrame) return refuse(Fault::kOversized);
    }
    if (b.size() < at) return 0;
    return static_cast<long>(at);
  }
  if (controlOnly) return refuse(Fault::kNotAFrame);
  if ((first >> 4) == 4) {
    if ((first & 0x0F) < 5) return refuse(Fault::kNotAFrame);
    if (b.size() < 4) return 0;
    const size_t total = LoadBe16(&b[2]);
    if (total < static_cast<size_t>(first & 0x0F) * 4) return refuse(Fault::kNotAFrame);
    return static_cast<long>(total);
  }
  return refuse(Fault::kNotAFrame);
}

bool CswmDeframer::Feed(std::span<const uint8_t> bytes,
                        const std::function<void(std::span<const uint8_t>)>& frame) {
  // Frames go straight from the input while nothing is pending; only a tail
  // is copied, and a pending tail is completed by appending.
  std::vector<uint8_t> joined;
  std::span<const uint8_t> in = bytes;
  if (!pending_.empty()) {
    const long need = FrameLength(pending_, controlOnly_, &fault_);
    if (need < 0) {
      pending_.clear();
      return false;
    }
    if (need > 0) {
      // Known length: copy only what completes the frame.
      const size_t take = std::min(in.size(), static_cast<size_t>(need) - pending_.size());
      pending_.insert(pending_.end(), in.begin(), in.begin() + static_cast<long>(take));
      in = in.subspan(take);
      if (pending_.size() < static_cast<size_t>(need)) return true;
      std::vector<uint8_t> whole;
      whole.swap(pending_);
      frame(whole);
    } else {
      joined.swap(pending_);
      joined.insert(joined.end(), in.begin(), in.end());
      in = joined;
    }
  }
  while (!in.empty()) {
    const long need = FrameLength(in, controlOnly_, &fault_);
    if (need < 0) return false;
    if (need == 0 || in.size() < static_cast<size_t>(need)) {
      pending_.assign(in.begin(), in.end());
      return true;
    }
    frame(in.first(static_cast<size_t>(need)));
    in = in.subspan(static_cast<size_t>(need));
  }
  return true;
}
