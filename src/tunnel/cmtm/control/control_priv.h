// Helpers shared by the control codec's files; not for other components.
#pragma once

#include <cstdint>

#include "tunnel/cmtm/control.h"

namespace orv::mmtp {

// Offset of the first ordinary TLV, read from the frame itself (bit 0 of
// byte 0 and the extension TLV's length), so a body is located by what the
// sender wrote rather than by the session's current global id.
bool BodyOffset(const uint8_t* frame, uint32_t frameLen, uint32_t* offset);

// One TLV read in place: value points into the received frame.
struct TlvView {
  uint16_t type;
  uint16_t length;
  const uint8_t* value;
};

// Reads the TLV at src, checked against srcLen and the 768-byte limit; logs
// and returns false when it does not fit.
bool ReadTlv(const uint8_t* src, uint32_t srcLen, TlvView* tlv);

// Walks the TLVs of a received body, each checked against the frame end.
class TlvWalk {
 public:
  TlvWalk(const uint8_t* frame, uint32_t frameLen, uint32_t offset)
      : frame_(frame), len_(frameLen), pos_(offset) {}
  // False when the next TLV does not fit (logged).
  bool Next(TlvView* tlv);

 private:
  const uint8_t* frame_;
  uint32_t len_;
  uint32_t pos_;
};

// Copies a value of at most size-1 bytes as a terminated text.
void CopyText(char* dst, uint32_t size, const TlvView& tlv);

// The session's key-space save callback and user name, for the tickets.
MMTP_KeySpaceSaveFn SessionKeySpaceSave();
void SessionUserName(char* out, uint32_t size);

}  // namespace orv::mmtp
