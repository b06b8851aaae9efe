// TLVs, the message header with its extension, recognition of received
// frames and stream measuring. Every read is bounded by the byte count the
// caller says arrived.
#include <cstring>

#include "base/diagnose/log.h"
#include "tunnel/cmtm/control.h"
#include "tunnel/cmtm/control/control_priv.h"
#include "tunnel/mmtp/control_wire.h"

using namespace orv::mmtp;

int MMTP_EncoderTLV(uint8_t* dst, uint32_t dstLen, const MMTP_TLV_S* tlv) {
  if (dst == nullptr || tlv == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "MMTP encode TLV parameter error!");
    return 1;
  }
  if (tlv->length > kTlvValueMax) {
    TLOG(DIAG_LEVEL_ERR, "Encoding TLV length is too long;error length is [%d]!", tlv->length);
    return 1;
  }
  // The length was capped above, so the sum cannot overflow. Nothing is written unless the whole
  // TLV fits.
  if (dstLen < kTlvHeaderLen + tlv->length) {
    TLOG(DIAG_LEVEL_ERR, "Encoding TLV[%d] needs [%u] bytes, [%u] left!", tlv->type,
         kTlvHeaderLen + tlv->length, dstLen);
    return 1;
  }
  Store16(dst, tlv->type);
  Store16(dst + 2, tlv->length);
  if (tlv->length != 0) std::memcpy(dst + kTlvHeaderLen, tlv->value, tlv->length);
  return 0;
}

// Copies the value out, unlike ReadTlv, whose view points into the source. tlv->value must have
// room for kTlvValueMax bytes; it gets no terminator, and on failure the output is left untouched.
int MMTP_DecoderTLV(const uint8_t* src, uint32_t srcLen, MMTP_TLV_S* tlv) {
  if (src == nullptr || tlv == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "MMTP decode TLV parameter error!");
    return 1;
  }
  TlvView view;
  if (!ReadTlv(src, srcLen, &view)) return 1;
  tlv->type = view.type;
  tlv->length = view.length;
  if (view.length != 0) std::memcpy(tlv->value, view.value, view.length);
  return 0;
}

namespace {

// The extension is one TLV wrapping a second one that holds the id, hence two TLV headers: an id
// of 20 bytes adds 4 + 4 + 20 = 28.
uint32_t HeaderLenFor(uint32_t idLen) {
  return idLen == 0 ? kHeaderLen : kHeaderLen + 2 * kTlvHeaderLen + idLen;
}

}  // namespace

// The result is only a snapshot. If the id is cleared before MMTP_API_EncoderMsgHdr runs, the
// header comes out shorter; if one is set in between, the encoder may find the buffer too small
// and return 1.
uint32_t MMTP_API_GetMMTPMsgLen() { return HeaderLenFor(MMTP_SessionGetGlobalId(nullptr)); }

int MMTP_API_EncoderMsgHdr(uint8_t* dst, uint32_t dstLen, const MMTP_HDR_INFO_S* info) {
  if (dst == nullptr || info == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "MMTP encode msg header parameter error!");
    return 1;
  }
  if (!IsValidMsgType(info->msgType)) {
    TLOG(DIAG_LEVEL_ERR, "Encoding msg type is invalidation;invalidation type is [%d]",
         info->msgType);
    return 1;
  }
  // One snapshot of the id decides both the length and the extension.
  char id[MMTP_GLOBAL_ID_SIZE];
  const uint32_t idLen = MMTP_SessionGetGlobalId(id);
  const uint32_t need = HeaderLenFor(idLen);
  // The caller counts only its own TLVs and the extension is added here. The field has 16 bits, so
  // 65535 TLVs plus an extension is refused below rather than stored as 0.
  const uint32_t count = info->tlvCount + (idLen != 0 ? 1u : 0u);
  if (dstLen < need || count > 0xFFFF) {
    TLOG(DIAG_LEVEL_ERR, "MMTP encode msg header parameter error!");
    return 1;
  }
  // Clears the header and extension only, so any header byte not set below goes out as zero and
  // the bytes after it keep their contents.
  std::memset(dst, 0, need);
  dst[kOffFlags] = kVersionByte;
  dst[kOffType] = info->msgType;
  Store16(dst + kOffTlvCount, static_cast<uint16_t>(count));
  Store32(dst + kOffWord1, info->sessionWord1);
  Store32(dst + kOffWord2, info->sessionWord2);
  Store32(dst + kOffSequence, info->sequence);
  if (idLen != 0) {
    dst[kOffFlags] |= kFlagExtension;
    Store16(dst + kHeaderLen, kTlvExtension);
    // The outer length covers the inner TLV header as well: for a 20-byte id it is 24, while the
    // inner length is 20. BodyOffset adds the outer length to find the first ordinary TLV.
    Store16(dst + kHeaderLen + 2, static_cast<uint16_t>(idLen + kTlvHeaderLen));
    Store16(dst + kHeaderLen + 4, kSubTlvGlobalId);
    Store16(dst + kHeaderLen + 6, static_cast<uint16_t>(idLen));
    std::memcpy(dst + kHeaderLen + 8, id, idLen);
  }
  return 0;
}

// Besides filling info, this changes session state: a header without extension clears the global
// id. A received id is only returned in info->globalId; storing it in the session is left to the
// caller.
int MMTP_API_DecoderMsgHdr(const uint8_t* src, uint32_t srcLen, MMTP_HDR_INFO_S* info) {
  if (src == nullptr || info == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "MMTP decode msg header parameter error!");
    return 1;
  }
  if (srcLen < kHeaderLen) {
    TLOG(DIAG_LEVEL_ERR, "Decoding msg header is too short;length is [%u]!", srcLen);
    return 1;
  }
  const uint8_t flags = src[kOffFlags];
  if ((flags & kCtrlSignalMask) != 0) {
    TLOG(DIAG_LEVEL_ERR, "CtrlSignal is not zero ;error CtrlSignal is [%d]!",
         (flags & kCtrlSignalMask) >> 2);
    return 1;
  }
  if (!IsValidMsgType(src[kOffType])) {
    TLOG(DIAG_LEVEL_ERR, "Decoder message type is invalidation;invalidation type is [%d]",
         src[kOffType]);
    return 1;
  }
  // The checks above return before this point and leave info untouched, while later failures leave
  // it partly filled.
  std::memset(info, 0, sizeof(*info));
  info->sessionWord1 = Load32(src + kOffWord1);
  info->sessionWord2 = Load32(src + kOffWord2);
  info->sequence = Load32(src + kOffSequence);
  info->tlvCount = Load16(src + kOffTlvCount);
  info->msgType = src[kOffType];
  info->flags = flags & kVersionMask;
  if ((flags & kFlagExtension) == 0) {
    // The gateway dropped the id: later messages go without extension.
    MMTP_SessionClearGlobalId();
    return 0;
  }
  if (srcLen < kHeaderLen + kTlvHeaderLen) {
    TLOG(DIAG_LEVEL_ERR, "Decoding msg header is too short;length is [%u]!", srcLen);
    return 1;
  }
  const uint16_t extType = Load16(src + kHeaderLen);
  const uint32_t extLen = Load16(src + kHeaderLen + 2);
  if (extType != kTlvExtension || extLen == 0) return 1;
  // The check for a complete TLV header above keeps this subtraction from wrapping.
  if (extLen > kTlvValueMax || srcLen - kHeaderLen - kTlvHeaderLen < extLen) {
    TLOG(DIAG_LEVEL_ERR, "Decoding msg header extension runs past the frame;length is [%u]!",
         extLen);
    return 1;
  }
  const uint8_t* ext = src + kHeaderLen + kTlvHeaderLen;
  uint32_t pos = 0;
  while (pos < extLen) {
    // One to three stray bytes cannot hold a TLV header. They end the walk, but the header is
    // still accepted with what was read so far.
    if (extLen - pos < kTlvHeaderLen) {
      TLOG(DIAG_LEVEL_ERR,
           "Decoder message type is invalidation;invalidation MMTP_MSG_ENABLE_EXTEND is [%d]",
           static_cast<int>(extLen - pos));
      break;
    }
    const uint16_t subType = Load16(ext + pos);
    const uint32_t subLen = Load16(ext + pos + 2);
    // Compares with the space left instead of adding subLen to pos; the check above ensures that a
    // TLV header fits.
    const bool pastEnd = extLen - pos - kTlvHeaderLen < subLen;
    // A global id with a bad length rejects the whole message, whereas another sub-TLV running
    // past the end only stops the walk. Unknown ones that fit are skipped.
    if (subType == kSubTlvGlobalId) {
      if (subLen < kGlobalIdMin || subLen > kGlobalIdMax || pastEnd) {
        TLOG(DIAG_LEVEL_ERR, "Decoding global session id length error;length is [%u]!", subLen);
        return 1;
      }
      std::memcpy(info->globalId, ext + pos + kTlvHeaderLen, subLen);
      info->globalId[subLen] = '\0';
    } else if (pastEnd) {
      TLOG(DIAG_LEVEL_ERR,
           "Decoder message type is invalidation;invalidation MMTP_MSG_ENABLE_EXTEND is [%d]",
           subType);
      break;
    }
    pos += kTlvHeaderLen + subLen;
  }
  // Takes the extension out of the count, so the body decoders, which start after it, get the
  // number of ordinary TLVs. The test keeps a declared 0 from wrapping.
  if (info->tlvCount != 0) --info->tlvCount;
  return 0;
}

// The return value only reports bad arguments; the verdict is in isControl. A frame of a foreign
// session also returns 0, with isControl 0 and a log entry.
int MMTP_API_ProcRecognition(const uint8_t* frame, uint32_t length, int* isControl) {
  if (frame == nullptr || isControl == nullptr || length == 0) {
    TLOG(DIAG_LEVEL_ERR, "MMTP process recognition msg parameter error!");
    return 1;
  }
  *isControl = 0;
  // Data frames are IPv4 (header-length nibble 5 sets bit 2); a frame too
  // short for a header cannot be a control message either.
  if ((frame[kOffFlags] & kCtrlSignalMask) != 0 || length < kHeaderLen) return 0;
  const uint32_t w1 = Load32(frame + kOffWord1);
  const uint32_t w2 = Load32(frame + kOffWord2);
  uint32_t s1 = 0;
  uint32_t s2 = 0;
  MMTP_SessionGetWords(&s1, &s2);
  // Session words need to match only when both sides have them: a frame with unset words, a resume
  // request, or an unset local session passes without a match.
  if ((w1 == kSessionWordUnset && w2 == kSessionWordUnset) ||
      frame[kOffType] == kMsgResumeRequest || (w1 == s1 && w2 == s2) ||
      (s1 == kSessionWordUnset && s2 == kSessionWordUnset)) {
    *isControl = 1;
    return 0;
  }
  TLOG(DIAG_LEVEL_ERR, "SessionID is error;session id is [%lu][%lu],local sessionId is [%lu][%lu]",
       static_cast<unsigned long>(w1), static_cast<unsigned long>(w2),
       static_cast<unsigned long>(s1), static_cast<unsigned long>(s2));
  return 0;
}

// Returns 0 with the full length in frameLen, 1 when the bytes cannot be a control frame, and 2
// when more bytes are needed and the call should be repeated. Two TLVs with values of 1 and 4
// bytes give kHeaderLen + 5 + 8.
int MMTP_API_MeasureControlFrame(const uint8_t* buf, uint32_t length, uint32_t* frameLen) {
  if (buf == nullptr || frameLen == nullptr) return 1;
  if (length < kHeaderLen) return 2;
  if ((buf[kOffFlags] & kCtrlSignalMask) != 0 || !IsValidMsgType(buf[kOffType])) return 1;
  const uint32_t count = Load16(buf + kOffTlvCount);
  const bool extension = (buf[kOffFlags] & kFlagExtension) != 0;
  // The extension is itself counted, so a flag with a count of 0 contradicts itself.
  if (extension && count == 0) return 1;
  uint32_t pos = kHeaderLen;
  for (uint32_t i = 0; i < count; ++i) {
    if (length - pos < kTlvHeaderLen) return 2;
    const uint32_t tlvLen = Load16(buf + pos + 2);
    // Tested before asking for more bytes, so a length such as 60000 fails at once instead of
    // making the caller wait for data.
    if (tlvLen > kTlvValueMax) return 1;
    if (i == 0 && extension && Load16(buf + pos) != kTlvExtension) return 1;
    if (length - pos - kTlvHeaderLen < tlvLen) return 2;
    pos += kTlvHeaderLen + tlvLen;
  }
  *frameLen = pos;
  return 0;
}

namespace orv::mmtp {

bool BodyOffset(const uint8_t* frame, uint32_t frameLen, uint32_t* offset) {
  if (frame == nullptr || frameLen < kHeaderLen) return false;
  if ((frame[kOffFlags] & kFlagExtension) == 0) {
    *offset = kHeaderLen;
    return true;
  }
  if (frameLen - kHeaderLen < kTlvHeaderLen) return false;
  const uint32_t extLen = Load16(frame + kHeaderLen + 2);
  // On success the offset may equal frameLen, which means an empty body; it never lies beyond it.
  if (frameLen - kHeaderLen - kTlvHeaderLen < extLen) return false;
  *offset = kHeaderLen + kTlvHeaderLen + extLen;
  return true;
}

bool ReadTlv(const uint8_t* src, uint32_t srcLen, TlvView* tlv) {
  if (srcLen < kTlvHeaderLen) {
    TLOG(DIAG_LEVEL_ERR, "Decoding TLV runs past the frame;[%u] bytes left!", srcLen);
    return false;
  }
  const uint16_t length = Load16(src + 2);
  if (length > kTlvValueMax) {
    TLOG(DIAG_LEVEL_ERR, "Decoding TLV length is too long;error length is [%d]!", length);
    return false;
  }
  if (srcLen - kTlvHeaderLen < length) {
    TLOG(DIAG_LEVEL_ERR, "Decoding TLV runs past the frame;length [%d], [%u] bytes left!", length,
         srcLen - kTlvHeaderLen);
    return false;
  }
  // The view is filled only after all checks pass, and it is valid only as long as the source
  // buffer.
  tlv->type = Load16(src);
  tlv->length = length;
  tlv->value = src + kTlvHeaderLen;
  return true;
}

bool TlvWalk::Next(TlvView* tlv) {
  // The first test covers a start offset beyond the frame, where the subtraction would wrap.
  // Reaching the exact end also returns false and logs an error, so callers should loop by TLV
  // count, not until false.
  if (pos_ > len_ || !ReadTlv(frame_ + pos_, len_ - pos_, tlv)) return false;
  pos_ += kTlvHeaderLen + tlv->length;
  return true;
}

void CopyText(char* dst, uint32_t size, const TlvView& tlv) {
  // size must be at least 1. With size 4, a 3-byte value is copied whole and a longer one is cut
  // to 3 bytes, leaving room for the terminator.
  const uint32_t n = tlv.length < size ? tlv.length : size - 1;
  std::memcpy(dst, tlv.value, n);
  dst[n] = '\0';
}

}  // namespace orv::mmtp
