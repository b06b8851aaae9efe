// Encoders of the messages the client sends. Each appends its TLVs after the
// header that MMTP_API_EncoderMsgHdr already wrote at the start of the frame;
// the body is located from that header, and its TLV count must match what is
// appended, so a frame never declares TLVs it does not carry.
#include <cstring>
#include <span>

#include "base/diagnose/log.h"
#include "tunnel/cmtm/control.h"
#include "tunnel/cmtm/control/control_priv.h"
#include "tunnel/mmtp/control_wire.h"

using namespace orv::mmtp;

namespace {

// A TLV to append: value bytes come from the caller's record.
struct Item {
  uint16_t type;
  const void* value;
  uint32_t length;
};

// Locates the body after the header in frame and checks the declared count.
bool OpenBody(const uint8_t* frame, uint32_t frameLen, uint32_t count, uint32_t* offset,
              const char* what) {
  // BodyOffset guarantees that the offset lies within frameLen, which Append relies on when it
  // subtracts.
  if (!BodyOffset(frame, frameLen, offset) || !IsValidMsgType(frame[kOffType])) {
    TLOG(DIAG_LEVEL_ERR, "MMTP encode %s msg, no valid header in the frame!", what);
    return false;
  }
  // The extension is counted in the header but is not among the caller's items: with its flag set,
  // a declared 4 asks for 3 items. A declared 0 with the flag wraps to 0xFFFFFFFF and fails the
  // comparison below.
  const uint32_t declared =
      Load16(frame + kOffTlvCount) - ((frame[kOffFlags] & kFlagExtension) != 0 ? 1u : 0u);
  if (declared != count) {
    TLOG(DIAG_LEVEL_ERR, "MMTP encode %s msg, header declares [%u] TLVs, message has [%u]!",
         what, declared, count);
    return false;
  }
  return true;
}

// Appends items straight into the frame: no scratch copy of the values is
// made, so the password of the register request leaves no second copy to
// wipe.
int Append(uint8_t* frame, uint32_t frameLen, std::span<const Item> items, const char* what) {
  if (frame == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "MMTP encode %s msg parameter error!", what);
    return 1;
  }
  uint32_t pos = 0;
  if (!OpenBody(frame, frameLen, static_cast<uint32_t>(items.size()), &pos, what)) return 1;
  // A failure part way leaves the earlier items in the frame, so after a return of 1 the caller
  // must discard the frame or encode it again from the header.
  for (const Item& item : items) {
    // The cap is tested first, which keeps the sum small, and pos never exceeds frameLen, so
    // nothing wraps. With 10 bytes left, a 6-byte value just fits and a 7-byte one is refused.
    if (item.length > kTlvValueMax || frameLen - pos < kTlvHeaderLen + item.length) {
      TLOG(DIAG_LEVEL_ERR, "Failed to encode TLV %s msg;TLV type is [%d]!", what, item.type);
      return 1;
    }
    Store16(frame + pos, item.type);
    Store16(frame + pos + 2, static_cast<uint16_t>(item.length));
    if (item.length != 0) std::memcpy(frame + pos + kTlvHeaderLen, item.value, item.length);
    pos += kTlvHeaderLen + item.length;
  }
  return 0;
}

// Looks at no more than N-1 bytes, so a field without a terminator is still read within its array:
// a full char[64] yields 63.
template <size_t N>
uint32_t TextLen(const char (&field)[N]) {
  return static_cast<uint32_t>(strnlen(field, N - 1));
}

// The register request's TLVs in wire order; returns how many.
size_t RegisterItems(const MMTP_REGISTER_REQ_S& r, Item (&out)[13]) {
  // No more than 12 of the 13 slots fill, since appName and authId need different connect types.
  // The items point into r, so the record must stay alive and unchanged until they are appended.
  size_t n = 0;
  auto text = [&](uint16_t type, const auto& field, bool when) {
    if (when) out[n++] = Item{type, field, TextLen(field)};
  };
  text(kTlvReqUserName, r.userName, TextLen(r.userName) != 0);
  text(kTlvReqPassword, r.password, TextLen(r.password) != 0);
  text(kTlvReqUserTypeText, r.userTypeText, TextLen(r.userTypeText) != 0);
  text(kTlvReqTicket, r.ticket, TextLen(r.ticket) != 0);
  text(kTlvReqClientInfo, r.clientInfo, TextLen(r.clientInfo) != 0);
  // Unlike the other texts, this one is sent even when empty, as a TLV of length 0, if connectType
  // is 0.
  text(kTlvReqAppName, r.appName, r.connectType == 0);
  text(kTlvReqAuthId, r.authId, r.connectType == 1 && TextLen(r.authId) != 0);
  text(kTlvReqToken, r.token, TextLen(r.token) != 0);
  text(kTlvReqSdkVersion, r.sdkVersion, TextLen(r.sdkVersion) != 0);
  out[n++] = Item{kTlvReqUserType, &r.userType, 1};
  text(kTlvReqDeviceId, r.deviceId, TextLen(r.deviceId) != 0);
  text(kTlvReqAppId, r.appId, TextLen(r.appId) != 0);
  text(kTlvReqKeyDigest, r.keyDigest, TextLen(r.keyDigest) != 0);
  return n;
}

}  // namespace

// Builds the same list as the encoder, so its count can go into the header beforehand; if the
// record changes in between, OpenBody may refuse the frame. With connectType 0, a 4-byte user name
// and all other texts empty, the TLVs take 8, 4 and 5 bytes: count 3, 17 bytes, message header not
// included.
int MMTP_API_RegisterTunnelRequestSize(const MMTP_REGISTER_REQ_S* req, uint16_t* tlvCount,
                                       uint32_t* tlvBytes) {
  if (req == nullptr || tlvCount == nullptr || tlvBytes == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "MMTP encode register tunnel request msg parameter error!");
    return 1;
  }
  Item items[13];
  const size_t n = RegisterItems(*req, items);
  uint32_t bytes = 0;
  for (size_t i = 0; i < n; ++i) bytes += kTlvHeaderLen + items[i].length;
  *tlvCount = static_cast<uint16_t>(n);
  *tlvBytes = bytes;
  return 0;
}

int MMTP_API_EncoderRegisterTunnelRequest(uint8_t* frame, uint32_t frameLen,
                                          const MMTP_REGISTER_REQ_S* req) {
  if (frame == nullptr || req == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "MMTP encode register tunnel request msg parameter error!");
    return 1;
  }
  Item items[13];
  const size_t n = RegisterItems(*req, items);
  // The ticket is logged only as yes or no, and the password and token stay out of the line; keep
  // it so when adding fields.
  TLOG(DIAG_LEVEL_NOTICE,
       "Encode tunnel register request: Tlv[%d],app=%s,auth,device,ua=%s,user=%s,type=%d, "
       "userType=%s, ticket=%s",
       static_cast<int>(n), req->connectType == 0 ? req->appName : "", req->clientInfo,
       req->userName, static_cast<int>(req->connectType), req->userTypeText,
       TextLen(req->ticket) != 0 ? "yes" : "no");
  const int rc = Append(frame, frameLen, std::span<const Item>(items, n), "register tunnel request");
  if (rc == 0) TLOG(DIAG_LEVEL_DEBUG, "Encoder the register request TLVs ok!");
  return rc;
}

int MMTP_API_EncoderExchangeCipherResponse(uint8_t* frame, uint32_t frameLen, uint8_t result) {
  const Item items[] = {{kTlvResult, &result, 1}};
  return Append(frame, frameLen, items, "exchange cipher response");
}

int MMTP_API_EncoderACKDecompressionID(uint8_t* frame, uint32_t frameLen, uint32_t id) {
  // The item only borrows this buffer, so it has to live until Append returns.
  uint8_t be[4];
  Store32(be, id);
  const Item items[] = {{kTlvCompressionId, be, 4}};
  return Append(frame, frameLen, items, "decompression id syn ack");
}

int MMTP_API_EncoderDecompressionError(uint8_t* frame, uint32_t frameLen, uint8_t errorCode,
                                       uint32_t id) {
  uint8_t be[4];
  Store32(be, id);
  const Item items[] = {{kTlvResult, &errorCode, 1}, {kTlvCompressionId, be, 4}};
  return Append(frame, frameLen, items, "decompression error");
}

int MMTP_API_EncoderSwitchTunnel(uint8_t* frame, uint32_t frameLen, uint8_t mode) {
  const Item items[] = {{kTlvTunnelMode, &mode, 1}};
  return Append(frame, frameLen, items, "switch tunnel");
}

int MMTP_API_EncoderDNSRequest(uint8_t* frame, uint32_t frameLen, const char* host,
                               uint32_t hostLen) {
  // The length is taken from the caller and no terminator is sent. An empty name must be refused
  // here, because Append accepts a value of length 0.
  if (host == nullptr || hostLen == 0 || hostLen > kTlvValueMax) {
    TLOG(DIAG_LEVEL_ERR, "MMTP encode DNS request msg parameter error!");
    return 1;
  }
  const Item items[] = {{kTlvDnsHostRequest, host, hostLen}};
  return Append(frame, frameLen, items, "DNS request");
}

int MMTP_API_EncoderPortRegisterRequest(uint8_t* frame, uint32_t frameLen, uint16_t port) {
  uint8_t be[2];
  Store16(be, port);
  const Item items[] = {{kTlvPort, be, 2}};
  return Append(frame, frameLen, items, "port register request");
}
