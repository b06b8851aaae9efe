// Decoders of the smaller messages the client accepts. Each walks exactly the
// declared TLVs inside the received bytes, checks the width of the TLVs it
// knows, logs and skips the others, and checks its required set at the end.
#include <openssl/crypto.h>

#include <cstring>

#include "base/diagnose/log.h"
#include "tunnel/cmtm/control.h"
#include "tunnel/cmtm/control/control_priv.h"
#include "tunnel/mmtp/control_wire.h"

using namespace orv::mmtp;

namespace {

// Opens the body; logs with the decoder's name when the frame has none.
bool Open(const uint8_t* frame, uint32_t frameLen, const void* out, const char* what,
          uint32_t* offset) {
  // The out check comes first because the callers clear the record as soon as this returns true.
  // On failure neither the record nor *offset may be relied on.
  if (frame == nullptr || out == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "MMTP decode %s msg parameter error!", what);
    return false;
  }
  if (!BodyOffset(frame, frameLen, offset)) {
    TLOG(DIAG_LEVEL_ERR, "Failed to decoder the %s msg TLV!", what);
    return false;
  }
  return true;
}

// True means the message is refused. With atLeast 0 the unsigned comparison can't fail, so
// decoders without a minimum accept even an empty body.
bool BadCount(uint32_t count, uint32_t atLeast) {
  if (count >= atLeast) return false;
  TLOG(DIAG_LEVEL_ERR, "Decoding TLV number is invalidation;Invalidation number is [%d]!",
       static_cast<int>(count));
  return true;
}

// The result is always false, so a width check can log and fail its step in a single return
// statement.
bool WrongLength(const TlvView& tlv, const char* what) {
  TLOG(DIAG_LEVEL_ERR, "Failed to decoder %s msg TLV .Wrong length is [%d]!", what, tlv.length);
  return false;
}

// The comparison is for equality, not for a subset: a bit marked outside the required set would
// fail the message too. Example: flags 0x5 against all 0x7 logs 5, meaning that the TLV of bit 0x2
// never came.
bool Missing(uint32_t flags, uint32_t all, const char* what) {
  if (flags == all) return false;
  TLOG(DIAG_LEVEL_ERR, "Less TLV type for decode %s msg;Now flag is [%x]!", what, flags);
  return true;
}

void Unknown(const TlvView& tlv, const char* what) {
  TLOG(DIAG_LEVEL_ERR, "Error TLV type for decode %s msg;Error type is [%d]!", what, tlv.type);
}

// What a decoder checks around its TLVs: the least TLV count (0: none) and
// the "seen" bits that must all be set at the end (0: none required).
struct BodyRules {
  // Used in every log line of the decode. Only the pointer is kept, so the text must outlive the
  // Body; the decoders here pass string literals.
  const char* what;
  uint32_t minCount = 0;
  uint32_t required = 0;
};

// One body decode. Decode() opens the body, clears the record, checks the
// count, hands every TLV to the decoder's step and checks the required set;
// the step fills its record and returns false (having logged) to fail.
class Body {
 public:
  // One Body serves one decode, since the seen bits and the cleared mark are never set back.
  explicit Body(const BodyRules& rules) : rules_(rules) {}

  // Returns 0 or 1. If the body cannot be opened the record stays untouched; after any later
  // failure it may be partly filled, so its fields count only when the result is 0.
  template <typename Out, typename Step>
  int Decode(const uint8_t* frame, uint32_t frameLen, uint16_t tlvCount, Out* out, Step step) {
    uint32_t offset = 0;
    if (!Open(frame, frameLen, out, rules_.what, &offset)) return 1;
    // Clearing comes before the count check and the walk, so a field whose TLV is absent reads as
    // 0 and a refused count leaves an empty record.
    std::memset(out, 0, sizeof(*out));
    // Set only once out is known to be non-null and has been written, which lets a decoder decide
    // whether there is anything to wipe.
    cleared_ = true;
    if (BadCount(tlvCount, rules_.minCount)) return 1;
    TlvWalk walk(frame, frameLen, offset);
    TlvView tlv;
    // The declared count drives the walk, not the bytes left: running out of bytes early fails the
    // decode, and bytes behind the last declared TLV are not looked at.
    for (uint32_t i = 0; i < tlvCount; ++i) {
      if (!walk.Next(&tlv) || !step(tlv)) return 1;
    }
    // The minimum count alone doesn't prove completeness, because repeated or unknown TLVs count
    // as well; the seen bits do. Decoders with required 0 skip this test.
    return rules_.required != 0 && Missing(seen_, rules_.required, rules_.what) ? 1 : 0;
  }

  // A fixed-width TLV: false (logged) when the width differs, else marks bit.
  bool Need(const TlvView& tlv, uint16_t width, uint32_t bit) {
    // The width must match exactly, and steps read the value only after this returned true. A
    // repeated TLV passes again, so its last value stands.
    if (tlv.length != width) return WrongLength(tlv, rules_.what);
    seen_ |= bit;
    return true;
  }
  // A variable TLV of at most max bytes copied into dst; marks bit.
  bool Bytes(const TlvView& tlv, uint8_t* dst, uint32_t* len, uint32_t max, uint32_t bit) {
    // Checked before the copy, so dst must hold at least max bytes. A shorter value, even an empty
    // one, is accepted and marks its bit; *len then tells how many bytes of dst count.
    if (tlv.length > max) return WrongLength(tlv, rules_.what);
    std::memcpy(dst, tlv.value, tlv.length);
    *len = tlv.length;
    seen_ |= bit;
    return true;
  }
  void Mark(uint32_t bit) { seen_ |= bit; }
  // Logs a TLV of the wrong width; false, to fail the step.
  bool LengthError(const TlvView& tlv) const { return WrongLength(tlv, rules_.what); }
  // Logs a type the decoder does not know; the walk goes on.
  bool Skip(const TlvView& tlv) const {
    // An unknown type is no failure, so a message may carry additional TLVs and still decode.
    Unknown(tlv, rules_.what);
    return true;
  }
  // True once the record was cleared, i.e. the failure came after it.
  bool Cleared() const { return cleared_; }

 private:
  BodyRules rules_;
  uint32_t seen_ = 0;
  bool cleared_ = false;
};

// Shared by both syn messages, which carry the same eight TLVs and differ here only in the name
// that is logged.
int DecodeSyn(const uint8_t* frame, uint32_t frameLen, uint16_t tlvCount,
              MMTP_SYN_COMPRESSION_ID_S* out, const char* what) {
  // Eight TLVs with one bit each make 0xFF. Example: eight TLVs in which the ssrc is replaced by a
  // second profile pass the count but end with 0xEF and are refused.
  Body body({what, 8, 0xFF});
  return body.Decode(frame, frameLen, tlvCount, out, [&](const TlvView& tlv) {
    const uint8_t* v = tlv.value;
    bool ok = true;
    switch (tlv.type) {
      // Each case keeps the outcome of its width check in ok and stores the value only when it is
      // true; a false ok ends the walk through the return below.
      case kTlvCompressionId: if ((ok = body.Need(tlv, 4, 0x01))) out->id = Load32(v); break;
      case kTlvSourceAddr: if ((ok = body.Need(tlv, 4, 0x02))) out->sourceAddr = Load32(v); break;
      case kTlvFirstPort: if ((ok = body.Need(tlv, 2, 0x04))) out->firstPort = Load16(v); break;
      case kTlvProfile: if ((ok = body.Need(tlv, 1, 0x08))) out->profile = v[0]; break;
      case kTlvSsrc: if ((ok = body.Need(tlv, 4, 0x10))) out->ssrc = Load32(v); break;
      case kTlvKind: if ((ok = body.Need(tlv, 1, 0x20))) out->kind = v[0]; break;
      case kTlvPeerAddr: if ((ok = body.Need(tlv, 4, 0x40))) out->peerAddr = Load32(v); break;
      case kTlvSecondPort: if ((ok = body.Need(tlv, 2, 0x80))) out->secondPort = Load16(v); break;
      default: return body.Skip(tlv);
    }
    return ok;
  });
}

}  // namespace

int MMTP_API_DecoderResumeTunnelResponse(const uint8_t* frame, uint32_t frameLen,
                                         uint16_t tlvCount, MMTP_RESUME_RSP_S* out) {
  // A count of 1 passes the first check, but success needs result, virtual IP and netmask
  // together: 0x1 | 0x2 | 0x4 = 0x7.
  Body body({"resume tunnel response", 1, 0x7});
  return body.Decode(frame, frameLen, tlvCount, out, [&](const TlvView& tlv) {
    switch (tlv.type) {
      case kTlvResult:
        if (!body.Need(tlv, 1, 0x1)) return false;
        out->result = tlv.value[0];
        return true;
      case kTlvVirtualIp:
        if (!body.Need(tlv, 4, 0x2)) return false;
        out->virtualIp = Load32(tlv.value);
        return true;
      case kTlvNetmask:
        if (!body.Need(tlv, 4, 0x4)) return false;
        out->netmask = Load32(tlv.value);
        return true;
      default: return body.Skip(tlv);
    }
  });
}

int MMTP_API_DecoderExchangeCipher(const uint8_t* frame, uint32_t frameLen, uint16_t tlvCount,
                                   MMTP_EXCHANGE_CIPHER_S* out) {
  // All four TLVs must be present (0xF), though the three variable ones may be empty. Their
  // limits, 128, 32 and 32, are the array sizes in the record and have to change with them.
  Body body({"exchange cipher", 1, 0xF});
  const int rc = body.Decode(frame, frameLen, tlvCount, out, [&](const TlvView& tlv) {
    switch (tlv.type) {
      case kTlvCipherId:
        if (!body.Need(tlv, 4, 0x1)) return false;
        out->cipherId = Load32(tlv.value);
        return true;
      case kTlvKeySeed: return body.Bytes(tlv, out->keySeed, &out->keySeedLen, 128, 0x2);
      case kTlvIv: return body.Bytes(tlv, out->iv, &out->ivLen, 32, 0x4);
      case kTlvThirdKey: return body.Bytes(tlv, out->thirdKey, &out->thirdKeyLen, 32, 0x8);
      default: return body.Skip(tlv);
    }
  });
  // Key material read before the failure must not stay behind.
  if (rc != 0 && body.Cleared()) OPENSSL_cleanse(out, sizeof(*out));
  return rc;
}

int MMTP_API_DecoderSynCompressionID(const uint8_t* frame, uint32_t frameLen, uint16_t tlvCount,
                                     MMTP_SYN_COMPRESSION_ID_S* out) {
  return DecodeSyn(frame, frameLen, tlvCount, out, "syn compression id");
}

int MMTP_API_DecoderSynDecompressionID(const uint8_t* frame, uint32_t frameLen,
                                       uint16_t tlvCount, MMTP_SYN_COMPRESSION_ID_S* out) {
  return DecodeSyn(frame, frameLen, tlvCount, out, "syn decompression id");
}

int MMTP_API_DecoderDecompressionError(const uint8_t* frame, uint32_t frameLen,
                                       uint16_t tlvCount, MMTP_DECOMPRESSION_ERR_S* out) {
  Body body({"decompression error", 2, 0x3});
  return body.Decode(frame, frameLen, tlvCount, out, [&](const TlvView& tlv) {
    if (tlv.type == kTlvCompressionId) {
      if (!body.Need(tlv, 4, 0x1)) return false;
      out->id = Load32(tlv.value);
    } else if (tlv.type == kTlvResult) {
      // Checked by hand instead of through Need, because this TLV has a log line of its own; Mark
      // then sets the bit Need would have set.
      if (tlv.length != 1) {
        TLOG(DIAG_LEVEL_ERR, "Response code length error length is [%d]!", tlv.length);
        return false;
      }
      out->errorCode = tlv.value[0];
      body.Mark(0x2);
    } else {
      body.Skip(tlv);
    }
    return true;
  });
}

int MMTP_API_DecoderDNSResponse(const uint8_t* frame, uint32_t frameLen, uint16_t tlvCount,
                                MMTP_DNS_RSP_S* out) {
  // Nothing is required, so a response without any address still returns 0, with addressCount 0.
  Body body({"DNS response"});
  return body.Decode(frame, frameLen, tlvCount, out, [&](const TlvView& tlv) {
    if (tlv.type == kTlvDnsHostResponse) {
      std::memset(out->hostName, 0, sizeof(out->hostName));  // the last name counts
      CopyText(out->hostName, sizeof(out->hostName), tlv);
    } else if (tlv.type == kTlvDnsAddress) {
      if (tlv.length != 4) return body.LengthError(tlv);
      // Addresses beyond the tenth are dropped without failing the message, yet their width is
      // still checked. The count therefore stays within the array.
      if (out->addressCount < MMTP_DNS_ADDR_MAX) out->addresses[out->addressCount++] = Load32(tlv.value);
    } else {
      body.Skip(tlv);
    }
    return true;
  });
}

int MMTP_API_DecoderPortRegisterResponse(const uint8_t* frame, uint32_t frameLen,
                                         uint16_t tlvCount, MMTP_PORT_REGISTER_RSP_S* out) {
  // No TLV is required: a field that was not sent stays 0 and the decode still succeeds.
  Body body({"port register response"});
  return body.Decode(frame, frameLen, tlvCount, out, [&](const TlvView& tlv) {
    if (tlv.type == kTlvResult) {
      if (tlv.length != 1) return body.LengthError(tlv);
      out->result = tlv.value[0];
    } else if (tlv.type == kTlvPort) {
      if (tlv.length != 2) return body.LengthError(tlv);
      out->port = Load16(tlv.value);
    } else {
      body.Skip(tlv);
    }
    return true;
  });
}

int MMTP_API_DecoderServiceTicketResponse(const uint8_t* frame, uint32_t frameLen,
                                          uint16_t tlvCount, char* ticket, uint32_t ticketSize) {
  static constexpr const char* kWhat = "service ticket response";
  uint32_t offset = 0;
  // Body is not used here because it clears sizeof(*out), which for a char pointer is one byte;
  // the buffer size is known only at run time. A size of 0 is refused, as there would be no room
  // for the terminator.
  if (!Open(frame, frameLen, ticket, kWhat, &offset) || ticketSize == 0) return 1;
  std::memset(ticket, 0, ticketSize);
  if (tlvCount != 1) {
    TLOG(DIAG_LEVEL_ERR, "Decoding TLV number is invalidation;Invalidation number is [%d]!",
         tlvCount);
    return 1;
  }
  TlvWalk walk(frame, frameLen, offset);
  TlvView tlv;
  if (!walk.Next(&tlv)) return 1;
  // Another type or an empty ticket is not an error: the result is 0 and the text stays empty.
  if (tlv.type == kTlvServiceTicketValue && tlv.length != 0) {
    // Equal is refused too, so the last zero byte from the clearing stays as terminator. Example:
    // with ticketSize 64, 63 bytes fit and 64 do not.
    if (tlv.length >= ticketSize) return WrongLength(tlv, kWhat), 1;
    std::memcpy(ticket, tlv.value, tlv.length);
  }
  return 0;
}

int MMTP_API_DecoderServiceVerifyTicketResponse(const uint8_t* frame, uint32_t frameLen,
                                                uint16_t tlvCount,
                                                MMTP_SERVICE_TICKET_INFO_S* out) {
  Body body({"service ticket verify response"});
  return body.Decode(frame, frameLen, tlvCount, out, [&](const TlvView& tlv) {
    char* dst = nullptr;
    const char* line = nullptr;
    switch (tlv.type) {
      case kTlvEmployeeId:
        dst = out->employeeId;
        line = "Failed to decoder service ticket empeid response msg TLV .Wrong length is [%d]!";
        break;
      case kTlvOldEmployeeId:
        dst = out->oldEmployeeId;
        line = "Failed to decoder service ticket odlempid response msg TLV .Wrong length is [%d]!";
        break;
      case kTlvUserId:
        dst = out->userId;
        line = "Failed to decoder service ticket ud response msg TLV .Wrong length is [%d]!";
        break;
      default: return true;  // others are skipped silently
    }
    // The fields are 64 bytes wide and one is kept for the terminator. An id that is present but
    // empty fails the message, whereas an absent one just leaves its field empty.
    if (tlv.length == 0 || tlv.length > 63) {
      TLOG(DIAG_LEVEL_ERR, line, tlv.length);
      return false;
    }
    CopyText(dst, 64, tlv);
    return true;
  });
}

int MMTP_API_DecoderMmtpKeepaliveResponse(const uint8_t* frame, uint32_t frameLen,
                                          uint16_t tlvCount, uint8_t* result) {
  // The record is the single result byte, so the clearing in Decode sets just that to 0. One TLV
  // of any type satisfies the minimum.
  Body body({"keepalive response", 1});
  return body.Decode(frame, frameLen, tlvCount, result, [&](const TlvView& tlv) {
    TLOG(DIAG_LEVEL_DEBUG, "Keep alive response TLV type [%d], length [%d]", tlv.type, tlv.length);
    if (tlv.type == kTlvResult) {
      if (tlv.length != 1) {
        TLOG(DIAG_LEVEL_ERR, "Failed to decoder tunnel response keepalive MSG TLV. Wrong length is %d!",
             tlv.length);
        return false;
      }
      *result = tlv.value[0];
    }
    return true;
  });
}

int MMTP_API_DecoderFirstTLV(const uint8_t* frame, uint32_t frameLen, uint16_t tlvCount,
                             MMTP_TLV_S* tlv) {
  uint32_t offset = 0;
  if (!Open(frame, frameLen, tlv, "first TLV of a", &offset)) return 1;
  // Every failure in this function comes before the first write, so *tlv then keeps its old
  // content.
  if (BadCount(tlvCount, 1)) return 1;
  TlvWalk walk(frame, frameLen, offset);
  TlvView view;
  if (!walk.Next(&view)) return 1;
  // The record is not cleared first: only the first length bytes of value are meaningful, and what
  // follows is left as the caller had it.
  tlv->type = view.type;
  tlv->length = view.length;
  if (view.length != 0) std::memcpy(tlv->value, view.value, view.length);
  return 0;
}
