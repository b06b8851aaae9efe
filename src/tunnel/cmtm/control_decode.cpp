// Decoders of the smaller messages the client accepts. Each walks exactly the
// declared TLVs inside the received bytes, checks the width of the TLVs it
// knows, logs and skips the others, and checks its required set at the end.
#include <openssl/crypto.h>

#include <cstring>

#include "base/diagnose/log.h"
#include "tunnel/cmtm/control.h"
#include "tunnel/cmtm/control_priv.h"
#include "tunnel/cmtm/control_wire.h"

using namespace orv::mmtp;

namespace {

// Opens the body; logs with the decoder's name when the frame has none.
bool Open(const uint8_t* frame, uint32_t frameLen, const void* out, const char* what,
          uint32_t* offset) {
  // The output pointer arrives as const void* and is tested here only for null, so a decoder may
  // clear or write its output as soon as this returns true. On false the output has not been
  // touched.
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

// True means bad, the opposite sense to Open. The minimum is only an early rejection: a count that
// passes may still lack a required TLV, which Missing finds after the walk in the decoders that
// call it.
bool BadCount(uint32_t count, uint32_t atLeast) {
  if (count >= atLeast) return false;
  TLOG(DIAG_LEVEL_ERR, "Decoding TLV number is invalidation;Invalidation number is [%d]!",
       static_cast<int>(count));
  return true;
}

// The constant false suits helpers that return bool. The decoders themselves return int with 0 as
// success, so they write "WrongLength(...), 1" to log and still hand back a failure; returning the
// plain result would turn false into 0.
bool WrongLength(const TlvView& tlv, const char* what) {
  TLOG(DIAG_LEVEL_ERR, "Failed to decoder %s msg TLV .Wrong length is [%d]!", what, tlv.length);
  return false;
}

// Exact equality works because the callers set only bits that belong to their own mask. With a
// mask of 0x7 and a message lacking its third TLV, flags is 0x3 and the message is refused.
bool Missing(uint32_t flags, uint32_t all, const char* what) {
  if (flags == all) return false;
  TLOG(DIAG_LEVEL_ERR, "Less TLV type for decode %s msg;Now flag is [%x]!", what, flags);
  return true;
}

void Unknown(const TlvView& tlv, const char* what) {
  TLOG(DIAG_LEVEL_ERR, "Error TLV type for decode %s msg;Error type is [%d]!", what, tlv.type);
}

// Shared body of the compression and decompression id decoders; only the name in the log lines
// differs. On failure the fields read so far stay in the output, so a caller may use it only after
// a 0.
int DecodeSyn(const uint8_t* frame, uint32_t frameLen, uint16_t tlvCount,
              MMTP_SYN_COMPRESSION_ID_S* out, const char* what) {
  uint32_t offset = 0;
  if (!Open(frame, frameLen, out, what, &offset)) return 1;
  std::memset(out, 0, sizeof(*out));
  // Eight known TLVs are all required, so fewer than eight can never fill the 0xFF mask. More are
  // allowed: eight known ones plus one unknown decode normally.
  if (BadCount(tlvCount, 8)) return 1;
  TlvWalk walk(frame, frameLen, offset);
  TlvView tlv;
  uint32_t seen = 0;
  for (uint32_t i = 0; i < tlvCount; ++i) {
    // The count comes from the caller, not from the bytes. When it promises more TLVs than the
    // walk can deliver, the whole message fails instead of ending early with partial data.
    if (!walk.Next(&tlv)) return 1;
    const uint8_t* v = tlv.value;
    // Checks the width before the caller loads the value, so Load32 or Load16 runs only when
    // exactly that many bytes are there. The bit is set only on a match. A repeated TLV overwrites
    // the field and sets the same bit again, so it cannot stand in for a missing one.
    auto need = [&](uint32_t width, uint32_t bit) {
      if (tlv.length != width) return WrongLength(tlv, what);
      seen |= bit;
      return true;
    };
    bool ok = true;
    switch (tlv.type) {
      case kTlvCompressionId: if ((ok = need(4, 0x01))) out->id = Load32(v); break;
      case kTlvSourceAddr: if ((ok = need(4, 0x02))) out->sourceAddr = Load32(v); break;
      case kTlvFirstPort: if ((ok = need(2, 0x04))) out->firstPort = Load16(v); break;
      case kTlvProfile: if ((ok = need(1, 0x08))) out->profile = v[0]; break;
      case kTlvSsrc: if ((ok = need(4, 0x10))) out->ssrc = Load32(v); break;
      case kTlvKind: if ((ok = need(1, 0x20))) out->kind = v[0]; break;
      case kTlvPeerAddr: if ((ok = need(4, 0x40))) out->peerAddr = Load32(v); break;
      case kTlvSecondPort: if ((ok = need(2, 0x80))) out->secondPort = Load16(v); break;
      // An unknown type leaves ok true and sets no bit: it uses up one of the declared TLVs but
      // neither fails the message nor helps to complete it.
      default: Unknown(tlv, what); break;
    }
    if (!ok) return 1;
  }
  return Missing(seen, 0xFF, what) ? 1 : 0;
}

}  // namespace

// All three TLVs are needed whatever the result says. A response with only the result passes the
// count check, ends with seen at 0x1 instead of 0x7 and is reported as a failure, although
// out->result has been filled.
int MMTP_API_DecoderResumeTunnelResponse(const uint8_t* frame, uint32_t frameLen,
                                         uint16_t tlvCount, MMTP_RESUME_RSP_S* out) {
  static constexpr const char* kWhat = "resume tunnel response";
  uint32_t offset = 0;
  if (!Open(frame, frameLen, out, kWhat, &offset)) return 1;
  std::memset(out, 0, sizeof(*out));
  if (BadCount(tlvCount, 1)) return 1;
  TlvWalk walk(frame, frameLen, offset);
  TlvView tlv;
  uint32_t seen = 0;
  for (uint32_t i = 0; i < tlvCount; ++i) {
    if (!walk.Next(&tlv)) return 1;
    switch (tlv.type) {
      case kTlvResult:
        if (tlv.length != 1) return WrongLength(tlv, kWhat), 1;
        out->result = tlv.value[0];
        seen |= 0x1;
        break;
      case kTlvVirtualIp:
        if (tlv.length != 4) return WrongLength(tlv, kWhat), 1;
        out->virtualIp = Load32(tlv.value);
        seen |= 0x2;
        break;
      case kTlvNetmask:
        if (tlv.length != 4) return WrongLength(tlv, kWhat), 1;
        out->netmask = Load32(tlv.value);
        seen |= 0x4;
        break;
      default: Unknown(tlv, kWhat); break;
    }
  }
  return Missing(seen, 0x7, kWhat) ? 1 : 0;
}

// The output holds key material, so unlike the other decoders this one leaves the loop through rc
// and not by returning. Every failure after the walk has begun then reaches the wipe at the end; a
// new early return inside the loop would bypass it.
int MMTP_API_DecoderExchangeCipher(const uint8_t* frame, uint32_t frameLen, uint16_t tlvCount,
                                   MMTP_EXCHANGE_CIPHER_S* out) {
  static constexpr const char* kWhat = "exchange cipher";
  uint32_t offset = 0;
  if (!Open(frame, frameLen, out, kWhat, &offset)) return 1;
  std::memset(out, 0, sizeof(*out));
  if (BadCount(tlvCount, 1)) return 1;
  TlvWalk walk(frame, frameLen, offset);
  TlvView tlv;
  uint32_t seen = 0;
  int rc = 0;
  for (uint32_t i = 0; i < tlvCount && rc == 0; ++i) {
    if (!walk.Next(&tlv)) {
      rc = 1;
      break;
    }
    // Takes values of up to max bytes and stores the true length beside them, so a reader must use
    // the length field and not the array size. max must never exceed the destination array, since
    // it is the only bound on the copy.
    auto bytes = [&](uint8_t* dst, uint32_t* len, uint32_t max, uint32_t bit) {
      if (tlv.length > max) return WrongLength(tlv, kWhat);
      std::memcpy(dst, tlv.value, tlv.length);
      *len = tlv.length;
      seen |= bit;
      return true;
    };
    switch (tlv.type) {
      case kTlvCipherId:
        if (tlv.length != 4) {
          rc = (WrongLength(tlv, kWhat), 1);
        } else {
          out->cipherId = Load32(tlv.value);
          seen |= 0x1;
        }
        break;
      case kTlvKeySeed: rc = bytes(out->keySeed, &out->keySeedLen, 128, 0x2) ? 0 : 1; break;
      case kTlvIv: rc = bytes(out->iv, &out->ivLen, 32, 0x4) ? 0 : 1; break;
      case kTlvThirdKey: rc = bytes(out->thirdKey, &out->thirdKeyLen, 32, 0x8) ? 0 : 1; break;
      default: Unknown(tlv, kWhat); break;
    }
  }
  if (rc == 0 && Missing(seen, 0xF, kWhat)) rc = 1;
  // OPENSSL_cleanse is used because a compiler may drop a plain memset whose result is not read
  // afterwards. It covers an incomplete set too: three good values without the fourth are erased,
  // not handed over.
  if (rc != 0) OPENSSL_cleanse(out, sizeof(*out));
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

// Both the id and the error code are required, so the count minimum is 2 and the mask 0x3. Two
// TLVs of the same type pass the count check but still fail in Missing.
int MMTP_API_DecoderDecompressionError(const uint8_t* frame, uint32_t frameLen,
                                       uint16_t tlvCount, MMTP_DECOMPRESSION_ERR_S* out) {
  static constexpr const char* kWhat = "decompression error";
  uint32_t offset = 0;
  if (!Open(frame, frameLen, out, kWhat, &offset)) return 1;
  std::memset(out, 0, sizeof(*out));
  if (BadCount(tlvCount, 2)) return 1;
  TlvWalk walk(frame, frameLen, offset);
  TlvView tlv;
  uint32_t seen = 0;
  for (uint32_t i = 0; i < tlvCount; ++i) {
    if (!walk.Next(&tlv)) return 1;
    if (tlv.type == kTlvCompressionId) {
      if (tlv.length != 4) return WrongLength(tlv, kWhat), 1;
      out->id = Load32(tlv.value);
      seen |= 0x1;
    } else if (tlv.type == kTlvResult) {
      if (tlv.length != 1) {
        TLOG(DIAG_LEVEL_ERR, "Response code length error length is [%d]!", tlv.length);
        return 1;
      }
      out->errorCode = tlv.value[0];
      seen |= 0x2;
    } else {
      Unknown(tlv, kWhat);
    }
  }
  return Missing(seen, 0x3, kWhat) ? 1 : 0;
}

// No TLV is required here. An empty message returns 0 with an empty name and addressCount 0, so a
// caller has to look at the count before it uses an address.
int MMTP_API_DecoderDNSResponse(const uint8_t* frame, uint32_t frameLen, uint16_t tlvCount,
                                MMTP_DNS_RSP_S* out) {
  static constexpr const char* kWhat = "DNS response";
  uint32_t offset = 0;
  if (!Open(frame, frameLen, out, kWhat, &offset)) return 1;
  std::memset(out, 0, sizeof(*out));
  TlvWalk walk(frame, frameLen, offset);
  TlvView tlv;
  for (uint32_t i = 0; i < tlvCount; ++i) {
    if (!walk.Next(&tlv)) return 1;
    if (tlv.type == kTlvDnsHostResponse) {
      std::memset(out->hostName, 0, sizeof(out->hostName));  // the last name counts
      CopyText(out->hostName, sizeof(out->hostName), tlv);
    } else if (tlv.type == kTlvDnsAddress) {
      if (tlv.length != 4) return WrongLength(tlv, kWhat), 1;
      // Addresses beyond MMTP_DNS_ADDR_MAX are dropped without a log and the decode still
      // succeeds. Their width has been checked by then, so a malformed surplus address fails the
      // message all the same.
      if (out->addressCount < MMTP_DNS_ADDR_MAX) out->addresses[out->addressCount++] = Load32(tlv.value);
    } else {
      Unknown(tlv, kWhat);
    }
  }
  return 0;
}

// A 0 means that the TLVs present were well formed, not that both were there: an absent result or
// port keeps the zero from the memset.
int MMTP_API_DecoderPortRegisterResponse(const uint8_t* frame, uint32_t frameLen,
                                         uint16_t tlvCount, MMTP_PORT_REGISTER_RSP_S* out) {
  static constexpr const char* kWhat = "port register response";
  uint32_t offset = 0;
  if (!Open(frame, frameLen, out, kWhat, &offset)) return 1;
  std::memset(out, 0, sizeof(*out));
  TlvWalk walk(frame, frameLen, offset);
  TlvView tlv;
  for (uint32_t i = 0; i < tlvCount; ++i) {
    if (!walk.Next(&tlv)) return 1;
    if (tlv.type == kTlvResult) {
      if (tlv.length != 1) return WrongLength(tlv, kWhat), 1;
      out->result = tlv.value[0];
    } else if (tlv.type == kTlvPort) {
      if (tlv.length != 2) return WrongLength(tlv, kWhat), 1;
      out->port = Load16(tlv.value);
    } else {
      Unknown(tlv, kWhat);
    }
  }
  return 0;
}

int MMTP_API_DecoderServiceTicketResponse(const uint8_t* frame, uint32_t frameLen,
                                          uint16_t tlvCount, char* ticket, uint32_t ticketSize) {
  static constexpr const char* kWhat = "service ticket response";
  uint32_t offset = 0;
  // A zero size is refused here because the terminator needs at least one byte. From the memset
  // on, the buffer is a valid empty string on every path.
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
  // One TLV of another type, or one with an empty value, is no error: the function returns 0 and
  // leaves an empty ticket. The caller has to test for the empty string.
  if (tlv.type == kTlvServiceTicketValue && tlv.length != 0) {
    // The comparison is >= so that the last byte keeps its zero from the memset and ends the
    // string. With a ticketSize of 64, 63 bytes fit and 64 are refused.
    if (tlv.length >= ticketSize) return WrongLength(tlv, kWhat), 1;
    std::memcpy(ticket, tlv.value, tlv.length);
  }
  return 0;
}

int MMTP_API_DecoderServiceVerifyTicketResponse(const uint8_t* frame, uint32_t frameLen,
                                                uint16_t tlvCount,
                                                MMTP_SERVICE_TICKET_INFO_S* out) {
  uint32_t offset = 0;
  if (!Open(frame, frameLen, out, "service ticket verify response", &offset)) return 1;
  std::memset(out, 0, sizeof(*out));
  TlvWalk walk(frame, frameLen, offset);
  TlvView tlv;
  for (uint32_t i = 0; i < tlvCount; ++i) {
    if (!walk.Next(&tlv)) return 1;
    // The switch picks both the destination and the log format, so the three ids share one length
    // check and one copy. Each format must take exactly one integer, the length.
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
      // continue applies to the for loop, not the switch. It skips the length check and the copy
      // below, where dst and line would still be null.
      default: continue;  // others are skipped silently
    }
    // The fields take 64 bytes including the terminator, hence at most 63 characters. An empty id
    // is refused as well, but an id whose TLV is absent is not: it stays an empty string.
    if (tlv.length == 0 || tlv.length > 63) {
      TLOG(DIAG_LEVEL_ERR, line, tlv.length);
      return 1;
    }
    CopyText(dst, 64, tlv);
  }
  return 0;
}

int MMTP_API_DecoderMmtpKeepaliveResponse(const uint8_t* frame, uint32_t frameLen,
                                          uint16_t tlvCount, uint8_t* result) {
  uint32_t offset = 0;
  if (!Open(frame, frameLen, result, "keepalive response", &offset)) return 1;
  *result = 0;
  // At least one TLV must be declared, but it need not be the result. If none is, *result stays 0;
  // if several are, the last one counts.
  if (BadCount(tlvCount, 1)) return 1;
  TlvWalk walk(frame, frameLen, offset);
  TlvView tlv;
  for (uint32_t i = 0; i < tlvCount; ++i) {
    if (!walk.Next(&tlv)) return 1;
    TLOG(DIAG_LEVEL_DEBUG, "Keep alive response TLV type [%d], length [%d]", tlv.type, tlv.length);
    if (tlv.type == kTlvResult) {
      if (tlv.length != 1) {
        TLOG(DIAG_LEVEL_ERR, "Failed to decoder tunnel response keepalive MSG TLV. Wrong length is %d!",
             tlv.length);
        return 1;
      }
      *result = tlv.value[0];
    }
  }
  return 0;
}

// Reads only the first TLV and ignores the rest, whatever the count says. Type and length are
// written after the walk has succeeded, so on failure the output keeps what the caller had in it.
int MMTP_API_DecoderFirstTLV(const uint8_t* frame, uint32_t frameLen, uint16_t tlvCount,
                             MMTP_TLV_S* tlv) {
  uint32_t offset = 0;
  if (!Open(frame, frameLen, tlv, "first TLV of a", &offset)) return 1;
  if (BadCount(tlvCount, 1)) return 1;
  TlvWalk walk(frame, frameLen, offset);
  TlvView view;
  if (!walk.Next(&view)) return 1;
  tlv->type = view.type;
  tlv->length = view.length;
  if (view.length != 0) std::memcpy(tlv->value, view.value, view.length);
  return 0;
}
