// Packed wire layout of the gateway control protocol: the 16-byte header, the
// TLV, the header extension, message and TLV type numbers, and big-endian
// load/store helpers. Included by the codec and its tests; the state machine
// that reacts to the messages lives elsewhere.
//
// Header (all multi-byte fields big-endian):
//   0  flags: high nibble version (9 when sending), bits 3-2 control signal
//      (0 in a control message), bit 1 zero, bit 0 extension present
//   1  message type
//   2  TLV count (an extension TLV is counted)
//   4  session word 1
//   8  session word 2
//   12 sequence number
// TLV: type u16, length u16 (at most 768), value.
// Extension: one TLV of type 255 right after the header whose value is a run
// of sub-TLVs; sub-TLV 0x1001 carries the gateway's global session id.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/bytes/byte_order.h"

namespace orv::mmtp {

inline constexpr uint32_t kHeaderLen = 16;
inline constexpr uint32_t kTlvHeaderLen = 4;
inline constexpr uint32_t kTlvValueMax = 768;
inline constexpr uint32_t kOffTlvLength = 2;  // within a TLV, after its type

inline constexpr uint32_t kOffFlags = 0;
inline constexpr uint32_t kOffType = 1;
inline constexpr uint32_t kOffTlvCount = 2;
inline constexpr uint32_t kOffWord1 = 4;
inline constexpr uint32_t kOffWord2 = 8;
inline constexpr uint32_t kOffSequence = 12;

inline constexpr uint8_t kVersionByte = 0x90;  // version 9, no signal, no extension
inline constexpr uint8_t kFlagExtension = 0x01;
inline constexpr uint8_t kCtrlSignalMask = 0x0C;
inline constexpr uint8_t kVersionMask = 0xF0;

inline constexpr uint16_t kTlvExtension = 255;
inline constexpr uint16_t kSubTlvGlobalId = 0x1001;
inline constexpr uint32_t kGlobalIdMin = 4;
inline constexpr uint32_t kGlobalIdMax = 32;

inline constexpr uint32_t kSessionWordUnset = 0xFFFFFFFFu;

// Message types.
enum : uint8_t {
  kMsgRegisterRequest = 1,
  kMsgRegisterResponse = 2,
  kMsgResumeRequest = 3,
  kMsgResumeResponse = 4,
  kMsgCloseRequest = 5,
  kMsgCloseResponse = 6,
  kMsgKeepAliveRequest = 7,
  kMsgKeepAliveResponse = 8,
  kMsgExchangeCipher = 200,
  kMsgExchangeCipherResponse = 201,
  kMsgCompressionIdSyn = 202,
  kMsgDecompressionIdSyn = 203,
  kMsgDecompressionIdAck = 204,
  kMsgDecompressionError = 205,
  kMsgSwitchTunnel = 206,
  kMsgDnsRequest = 213,
  kMsgDnsResponse = 214,
  kMsgDeviceManagement = 217,
  kMsgClientPush = 218,
  kMsgPortRegisterRequest = 219,
  kMsgPortUnregisterRequest = 220,
  kMsgPortRegisterResponse = 221,
  kMsgPortUnregisterResponse = 222,
  kMsgServiceTicketResponse = 224,
  kMsgServiceVerifyResponse = 226,
};

constexpr bool IsValidMsgType(uint32_t type) {
  return (type >= 1 && type <= 8) || (type >= 200 && type <= 226);
}

// TLV types; numbers are scoped by message.
enum : uint16_t {
  // register request (1)
  kTlvReqUserName = 1,
  kTlvReqPassword = 2,
  kTlvReqUserTypeText = 239,
  kTlvReqTicket = 240,
  kTlvReqClientInfo = 200,
  kTlvReqAppName = 230,
  kTlvReqAuthId = 231,
  kTlvReqToken = 234,
  kTlvReqSdkVersion = 235,
  kTlvReqUserType = 224,
  kTlvReqDeviceId = 225,
  kTlvReqAppId = 236,
  kTlvReqKeyDigest = 237,

  // shared by several responses
  kTlvResult = 3,
  kTlvVirtualIp = 4,
  kTlvNetmask = 5,

  // register response (2)
  kTlvKeepAlive = 6,
  kTlvUdpKeepAlive = 7,
  kTlvSwitchFlag = 201,
  kTlvUdpServerPort = 202,
  kTlvSipPort = 203,
  kTlvCipherId = 204,
  kTlvKeySeed = 205,
  kTlvIv = 206,
  kTlvThirdKey = 207,
  kTlvIdLifetime = 208,
  kTlvBypass = 215,
  kTlvVipBound = 216,
  kTlvAttemptsLeft = 221,
  kTlvTcpOverUdp = 222,
  kTlvDeviceVersion = 229,
  kTlvToken = 234,
  kTlvSsoTicket = 240,
  kTlvServiceTicket = 241,

  // compression id syn (202, 203), ack (204), decompression error (205)
  kTlvCompressionId = 209,
  kTlvSourceAddr = 4,
  kTlvFirstPort = 210,
  kTlvProfile = 211,
  kTlvSsrc = 212,
  kTlvKind = 213,
  // The format names these two fields but gives them no number: kept as the
  // numbers agreed with the test gateway.
  kTlvPeerAddr = 214,
  kTlvSecondPort = 215,

  // exchange cipher response (201)
  // switch tunnel (206)
  kTlvTunnelMode = 201,

  // DNS request (213) and response (214)
  kTlvDnsHostRequest = 219,
  kTlvDnsAddress = 220,
  kTlvDnsHostResponse = 221,

  // port register (219-222)
  kTlvPort = 232,

  // service tickets (224, 226)
  kTlvServiceTicketValue = 224,
  kTlvEmployeeId = 226,
  kTlvOldEmployeeId = 227,
  kTlvUserId = 228,
};

// Results carried in TLV 3 of the exchange cipher response and the
// decompression error.
inline constexpr uint8_t kCipherUpdated = 0;
inline constexpr uint8_t kCipherUpdateFailed = 200;
inline constexpr uint8_t kDecompressionUnknownId = 201;

// Every multi-byte field is big-endian: the protocol's names for the shared
// loads and stores.
inline constexpr auto& Load16 = bytes::LoadBe16;
inline constexpr auto& Load32 = bytes::LoadBe32;
inline constexpr auto& Store16 = bytes::StoreBe16;
inline constexpr auto& Store32 = bytes::StoreBe32;

}  // namespace orv::mmtp
