// Decoder of the register tunnel response (message 2): session parameters,
// UDP channel keys, VIP segments and the tickets handed to the key space.
#include <openssl/crypto.h>

#include <cstring>
#include <new>

#include "base/diagnose/log.h"
#include "tunnel/cmtm/control.h"
#include "tunnel/cmtm/control/control_priv.h"
#include "tunnel/mmtp/control_wire.h"

using namespace orv::mmtp;

namespace {

// Width a fixed-size TLV must have; 0 for variable ones.
constexpr uint32_t FixedWidth(uint16_t type) {
  // The decoder reads these values with Load16, Load32 or v[0] and no further check, so a new
  // fixed-size type must be listed here as well as in its switch.
  switch (type) {
    case kTlvResult:
    case kTlvSwitchFlag:
    case kTlvAttemptsLeft:
      return 1;
    case kTlvUdpServerPort:
    case kTlvSipPort:
      return 2;
    case kTlvVirtualIp:
    case kTlvNetmask:
    case kTlvVipBound:
    case kTlvKeepAlive:
    case kTlvUdpKeepAlive:
    case kTlvCipherId:
    case kTlvIdLifetime:
    case kTlvBypass:
    case kTlvTcpOverUdp:
      return 4;
    default:
      return 0;
  }
}

// Longest value of a bounded TLV; 0 for others.
constexpr uint32_t MaxWidth(uint16_t type) {
  // These limits are what bounds the plain copies of the key seed, IV and third key, so they must
  // not exceed the arrays in MMTP_REGISTER_RSP_S. Shorter values, even empty ones, pass.
  switch (type) {
    case kTlvKeySeed:
      return 128;
    case kTlvIv:
    case kTlvThirdKey:
      return 32;
    case kTlvToken:
      return 68;
    default:
      return 0;
  }
}

// The list is a ring with no null at its end, so the walk stops on coming back to the head.
// Resetting the pointer and count makes a second call harmless and lets the list grow anew.
void FreeSegments(MMTP_REGISTER_RSP_S* rsp) {
  MMTP_VIP_SEGMENT_S* head = rsp->segments;
  if (head != nullptr) {
    MMTP_VIP_SEGMENT_S* node = head;
    do {
      MMTP_VIP_SEGMENT_S* next = node->next;
      delete node;
      node = next;
    } while (node != head);
  }
  rsp->segments = nullptr;
  rsp->segmentCount = 0;
}

// Adds at the tail, which is head->prev, so segments keep their wire order without a walk. A lone
// node points to itself both ways. False means no memory, with the list unchanged.
bool AppendSegment(MMTP_REGISTER_RSP_S* rsp, uint32_t start, uint32_t end, uint32_t mask) {
  auto* seg = new (std::nothrow) MMTP_VIP_SEGMENT_S{nullptr, nullptr, start, end, mask};
  if (seg == nullptr) return false;
  MMTP_VIP_SEGMENT_S* head = rsp->segments;
  if (head == nullptr) {
    seg->prev = seg->next = seg;
    rsp->segments = seg;
  } else {
    seg->prev = head->prev;
    seg->next = head;
    // The old tail must be linked before head->prev is overwritten, as it is reached only through
    // that pointer.
    head->prev->next = seg;
    head->prev = seg;
  }
  ++rsp->segmentCount;
  return true;
}

// Without a callback the ticket is dropped, and a failed save is only logged, so neither affects
// the decoding. The callback gets pointers to local buffers and must not keep them.
void SaveTicket(const TlvView& tlv, const char* key, const char* failure) {
  const MMTP_KeySpaceSaveFn save = SessionKeySpaceSave();
  if (save == nullptr) return;
  char value[64] = {};
  if (tlv.length <= 63) std::memcpy(value, tlv.value, tlv.length);  // longer: saved empty
  char user[288];
  // Works on a copy of the name, so the session's text lock is no longer held while the callback
  // runs.
  SessionUserName(user, sizeof(user));
  if (save(user, key, value) != 0) TLOG(DIAG_LEVEL_ERR, "%s", failure);
  // A plain memset of a buffer about to go out of scope may be optimised away; OPENSSL_cleanse is
  // not.
  OPENSSL_cleanse(value, sizeof(value));
}

}  // namespace

void MMTP_API_DestroyRegisterResponseInfo(MMTP_REGISTER_RSP_S* rsp) {
  if (rsp != nullptr) FreeSegments(rsp);
}

// A return of 0 means the message was decoded, not that registration succeeded: check out->result.
// The caller then owns the segment list and releases it with MMTP_API_DestroyRegisterResponseInfo.
// tlvCount must exclude the extension, as MMTP_API_DecoderMsgHdr delivers it.
int MMTP_API_DecoderRegisterTunnelResponse(const uint8_t* frame, uint32_t frameLen,
                                           uint16_t tlvCount, MMTP_REGISTER_RSP_S* out) {
  if (frame == nullptr || out == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "MMTP decode register tunnel response msg parameter error!");
    return 1;
  }
  if (tlvCount == 0) {
    TLOG(DIAG_LEVEL_ERR, "Decoding TLV number is invalidation;Invalidation number is [%d]!",
         tlvCount);
    return 1;
  }
  // Forgets any list out still holds, so a reused record must be destroyed first. The argument
  // checks above return before this and leave out as it was.
  std::memset(out, 0, sizeof(*out));
  uint32_t offset = 0;
  if (!BodyOffset(frame, frameLen, &offset)) {
    TLOG(DIAG_LEVEL_ERR, "Failed to decoder the register tunnel response msg] TLV!");
    return 1;
  }
  TlvWalk walk(frame, frameLen, offset);
  TlvView tlv;
  bool netmaskSeen = false;
  bool compressionSeen = false;
  uint32_t bounds[2] = {0, 0};
  uint32_t boundCount = 0;
  for (uint32_t i = 0; i < tlvCount; ++i) {
    if (!walk.Next(&tlv)) {
      TLOG(DIAG_LEVEL_ERR, "Failed to decoder the register tunnel response msg] TLV!");
      FreeSegments(out);
      return 1;
    }
    const uint32_t fixed = FixedWidth(tlv.type);
    const uint32_t bound = MaxWidth(tlv.type);
    // Has to run before the switch, whose cases trust the length. A device version must have 1 to
    // 254 bytes.
    const bool badLength = (fixed != 0 && tlv.length != fixed) ||
                           (bound != 0 && tlv.length > bound) ||
                           (tlv.type == kTlvDeviceVersion && (tlv.length == 0 || tlv.length >= 255));
    if (badLength) {
      TLOG(DIAG_LEVEL_ERR, "Failed to decoder register tunnel response msg TLV .Wrong length is [%d]!",
           tlv.length);
      FreeSegments(out);
      return 1;
    }
    const uint8_t* v = tlv.value;
    switch (tlv.type) {
      case kTlvResult:
        out->result = v[0];
        if (v[0] == 202) {
          FreeSegments(out);  // wrong password: read on for the attempts left
        } else if (v[0] != 0) {
          // Any code other than 0 and 202 ends the decoding, and the TLVs after it are not read.
          TLOG(DIAG_LEVEL_NOTICE, "Response :failed to register tunnel ,error code is [%d]!", v[0]);
          FreeSegments(out);
          return 0;
        }
        break;
      case kTlvVirtualIp: out->virtualIp = Load32(v); break;
      case kTlvNetmask:
        if (!netmaskSeen) {
          out->netmask = Load32(v);
          netmaskSeen = true;
        } else {
          if (!AppendSegment(out, bounds[0], bounds[1], Load32(v))) {
            TLOG(DIAG_LEVEL_ERR, "MMTP decode register tunnel response msg,memory allocation failure!");
            FreeSegments(out);
            return 1;
          }
          // Clears the pair so the next segment cannot inherit it; a bound that does not arrive
          // stays 0.
          bounds[0] = bounds[1] = 0;
          boundCount = 0;
        }
        break;
      case kTlvVipBound:
        // The first bound is the start and the second the end; a further one before the netmask
        // replaces the end.
        bounds[boundCount == 0 ? 0 : 1] = Load32(v);
        boundCount = boundCount == 0 ? 1 : 2;
        break;
      case kTlvKeepAlive: out->keepAlive = Load32(v); break;
      case kTlvUdpKeepAlive: out->udpKeepAlive = Load32(v); break;
      case kTlvSwitchFlag: out->switchFlag = v[0]; break;
      case kTlvUdpServerPort: out->udpServerPort = Load16(v); break;
      case kTlvSipPort: out->sipPort = Load16(v); break;
      case kTlvCipherId: out->cipherId = Load32(v); break;
      case kTlvKeySeed:
        std::memcpy(out->keySeed, v, tlv.length);
        out->keySeedLen = tlv.length;
        break;
      case kTlvIv:
        std::memcpy(out->iv, v, tlv.length);
        out->ivLen = tlv.length;
        break;
      case kTlvThirdKey:
        std::memcpy(out->thirdKey, v, tlv.length);
        out->thirdKeyLen = tlv.length;
        break;
      case kTlvIdLifetime:
        // Both lifetimes share one type and are told apart by order: first compression, then
        // decompression.
        if (!compressionSeen) {
          out->compressionLifetime = Load32(v);
          compressionSeen = true;
        } else {
          out->decompressionLifetime = Load32(v);
        }
        break;
      case kTlvBypass: out->bypass = Load32(v); break;
      case kTlvAttemptsLeft: out->attemptsLeft = v[0]; break;
      case kTlvTcpOverUdp: out->tcpOverUdp = Load32(v); break;
      case kTlvDeviceVersion: CopyText(out->deviceVersion, sizeof(out->deviceVersion), tlv); break;
      case kTlvToken: CopyText(out->token, sizeof(out->token), tlv); break;
      // Tickets are saved as soon as they are met, so a later failure in the same message does not
      // undo the save.
      case kTlvSsoTicket:
        SaveTicket(tlv, "keyTicket", "ParseAndSaveDetailUserinfo, failed to save ticket info.");
        break;
      case kTlvServiceTicket:
        SaveTicket(tlv, "keyServiceTicket",
                   "ParseAndSaveDetailUserinfo, failed to save service ticket info.");
        break;
      default:
        // An unknown type is not an error for the caller: Next has already moved past its value,
        // so decoding goes on with the following TLV.
        TLOG(DIAG_LEVEL_ERR,
             "Error TLV type for decode register tunnel response msg TLV;Error type is [%d]!",
             tlv.type);
        break;
    }
  }
  return 0;
}
