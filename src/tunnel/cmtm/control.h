// Gateway control protocol codec (MMTP): header, TLVs, the messages the
// client sends and the ones it accepts. Wire layout in control_wire.h.
//
// Results: 0 success, 1 failure; every failure writes one line through the
// tunnel logger. Every decoder takes the received bytes and their length and
// never reads past them: a TLV count or length that runs past the frame is
// refused. Encoders take the capacity of the frame buffer; message encoders
// append their TLVs after the header already written at the start of the
// frame (MMTP_API_EncoderMsgHdr) and refuse a header whose TLV count does not
// match what they write.
//
// The codec reads three values of the tunnel session: the two session words,
// the gateway's global session id (cleared by the header decoder when a
// received header has no extension) and the user name. They are kept here,
// behind the MMTP_Session* calls, so every thread sees them consistently.
#pragma once

#include <cstdint>

inline constexpr uint32_t MMTP_TLV_VALUE_MAX = 768;
inline constexpr uint32_t MMTP_GLOBAL_ID_SIZE = 33;
inline constexpr uint32_t MMTP_DNS_ADDR_MAX = 10;

// One decoded TLV (host order).
struct MMTP_TLV_S {
  uint16_t type;
  uint16_t length;
  uint8_t value[MMTP_TLV_VALUE_MAX];
};

// A decoded header, or the fields the header encoder takes.
struct MMTP_HDR_INFO_S {
  uint32_t sessionWord1;
  uint32_t sessionWord2;
  uint32_t sequence;
  uint16_t tlvCount;  // without the extension TLV
  uint8_t msgType;
  uint8_t flags;      // decoded: the version nibble
  char globalId[MMTP_GLOBAL_ID_SIZE];
};

// Scratch record of the register request, filled by the tunnel manager.
// Texts are NUL-terminated; each is sent without terminator, at most its
// width less one.
struct MMTP_REGISTER_REQ_S {
  char userName[288];
  char password[202];  // percent-encoded: three characters for each of 67
  char clientInfo[257];
  uint8_t userType;    // 3 connect type 1, 2 connect type 0, else 0
  char deviceId[64];
  char appName[256];
  char authId[64];
  char token[68];
  char sdkVersion[32];
  char appId[128];
  char keyDigest[64];
  char userTypeText[64];
  char ticket[128];
  uint32_t connectType;  // 0 SDK application, 1 main application
};

// One VIP segment of the register response; circular doubly linked.
struct MMTP_VIP_SEGMENT_S {
  MMTP_VIP_SEGMENT_S* prev;
  MMTP_VIP_SEGMENT_S* next;
  uint32_t start;
  uint32_t end;
  uint32_t mask;
};

struct MMTP_REGISTER_RSP_S {
  uint32_t virtualIp;
  uint32_t netmask;
  uint32_t keepAlive;
  uint32_t compressionLifetime;
  uint32_t decompressionLifetime;
  uint32_t cipherId;
  uint32_t keySeedLen;
  uint32_t ivLen;
  uint32_t thirdKeyLen;
  uint16_t udpServerPort;
  uint16_t sipPort;
  uint8_t result;
  uint8_t switchFlag;
  uint8_t attemptsLeft;
  uint8_t keySeed[128];
  uint8_t iv[32];
  uint8_t thirdKey[32];
  MMTP_VIP_SEGMENT_S* segments;  // first segment, null when none
  uint32_t segmentCount;
  uint32_t bypass;
  uint32_t udpKeepAlive;
  uint32_t tcpOverUdp;
  uint8_t reserved[512];
  char deviceVersion[256];
  char token[69];  // up to 68 bytes, always terminated
};

struct MMTP_RESUME_RSP_S {
  uint32_t virtualIp;
  uint32_t netmask;
  uint8_t result;
};

struct MMTP_EXCHANGE_CIPHER_S {
  uint32_t keySeedLen;
  uint32_t ivLen;
  uint32_t thirdKeyLen;
  uint32_t cipherId;
  uint8_t keySeed[128];
  uint8_t iv[32];
  uint8_t thirdKey[32];
};

struct MMTP_SYN_COMPRESSION_ID_S {
  uint32_t id;
  uint32_t sourceAddr;
  uint32_t peerAddr;
  uint16_t firstPort;
  uint16_t secondPort;
  uint32_t ssrc;
  uint8_t profile;
  uint8_t kind;
};

struct MMTP_DECOMPRESSION_ERR_S {
  uint32_t id;
  uint8_t errorCode;
};

struct MMTP_DNS_RSP_S {
  char hostName[MMTP_TLV_VALUE_MAX + 1];
  uint32_t addresses[MMTP_DNS_ADDR_MAX];  // host order, unused entries 0
  uint32_t addressCount;
};

struct MMTP_PORT_REGISTER_RSP_S {
  uint8_t result;
  uint16_t port;
};

struct MMTP_SERVICE_TICKET_INFO_S {
  char employeeId[64];
  char oldEmployeeId[64];
  char userId[64];
};

// ---- session values the codec reads ----
void MMTP_SessionSetWords(uint32_t word1, uint32_t word2);
void MMTP_SessionGetWords(uint32_t* word1, uint32_t* word2);
// 4 to 32 bytes; anything else is refused (1).
int MMTP_SessionSetGlobalId(const char* id, uint32_t length);
// Copies the id (terminated) into out[33]; returns its length, 0 when none.
uint32_t MMTP_SessionGetGlobalId(char* out);
void MMTP_SessionClearGlobalId();
void MMTP_SessionSetUserName(const char* userName);  // kept up to 287 bytes
// Saves the tickets of a register response into the user's key space; the
// public API's Orvanta_setKeySapceExtUserInfo stores it here. Null: none.
using MMTP_KeySpaceSaveFn = int (*)(const char* user, const char* key, const char* value);
void MMTP_SessionSetKeySpaceSave(MMTP_KeySpaceSaveFn save);

// ---- TLVs and header ----
int MMTP_EncoderTLV(uint8_t* dst, uint32_t dstLen, const MMTP_TLV_S* tlv);
int MMTP_DecoderTLV(const uint8_t* src, uint32_t srcLen, MMTP_TLV_S* tlv);
uint32_t MMTP_API_GetMMTPMsgLen();
int MMTP_API_EncoderMsgHdr(uint8_t* dst, uint32_t dstLen, const MMTP_HDR_INFO_S* info);
int MMTP_API_DecoderMsgHdr(const uint8_t* src, uint32_t srcLen, MMTP_HDR_INFO_S* info);
// *isControl = 1 for a control message of this session, 0 otherwise.
int MMTP_API_ProcRecognition(const uint8_t* frame, uint32_t length, int* isControl);

// Length of the control message at the start of buf (header, extension and
// every declared TLV), for splitting a byte stream into messages.
// 0: complete, *frameLen set; 2: more bytes needed; 1: malformed.
int MMTP_API_MeasureControlFrame(const uint8_t* buf, uint32_t length, uint32_t* frameLen);

// ---- messages the client sends (TLVs after the header in frame) ----
// TLV count and value bytes the register request will carry.
int MMTP_API_RegisterTunnelRequestSize(const MMTP_REGISTER_REQ_S* req, uint16_t* tlvCount,
                                       uint32_t* tlvBytes);
int MMTP_API_EncoderRegisterTunnelRequest(uint8_t* frame, uint32_t frameLen,
                                          const MMTP_REGISTER_REQ_S* req);
int MMTP_API_EncoderExchangeCipherResponse(uint8_t* frame, uint32_t frameLen, uint8_t result);
int MMTP_API_EncoderACKDecompressionID(uint8_t* frame, uint32_t frameLen, uint32_t id);
int MMTP_API_EncoderDecompressionError(uint8_t* frame, uint32_t frameLen, uint8_t errorCode,
                                       uint32_t id);
int MMTP_API_EncoderSwitchTunnel(uint8_t* frame, uint32_t frameLen, uint8_t mode);
int MMTP_API_EncoderDNSRequest(uint8_t* frame, uint32_t frameLen, const char* host,
                               uint32_t hostLen);
// Messages 219 and 220 (the header's type tells them apart).
int MMTP_API_EncoderPortRegisterRequest(uint8_t* frame, uint32_t frameLen, uint16_t port);

// ---- messages the client accepts (frame = the whole message) ----
int MMTP_API_DecoderRegisterTunnelResponse(const uint8_t* frame, uint32_t frameLen,
                                           uint16_t tlvCount, MMTP_REGISTER_RSP_S* out);
void MMTP_API_DestroyRegisterResponseInfo(MMTP_REGISTER_RSP_S* rsp);
int MMTP_API_DecoderResumeTunnelResponse(const uint8_t* frame, uint32_t frameLen,
                                         uint16_t tlvCount, MMTP_RESUME_RSP_S* out);
int MMTP_API_DecoderExchangeCipher(const uint8_t* frame, uint32_t frameLen, uint16_t tlvCount,
                                   MMTP_EXCHANGE_CIPHER_S* out);
int MMTP_API_DecoderSynCompressionID(const uint8_t* frame, uint32_t frameLen, uint16_t tlvCount,
                                     MMTP_SYN_COMPRESSION_ID_S* out);
int MMTP_API_DecoderSynDecompressionID(const uint8_t* frame, uint32_t frameLen,
                                       uint16_t tlvCount, MMTP_SYN_COMPRESSION_ID_S* out);
int MMTP_API_DecoderDecompressionError(const uint8_t* frame, uint32_t frameLen,
                                       uint16_t tlvCount, MMTP_DECOMPRESSION_ERR_S* out);
int MMTP_API_DecoderDNSResponse(const uint8_t* frame, uint32_t frameLen, uint16_t tlvCount,
                                MMTP_DNS_RSP_S* out);
int MMTP_API_DecoderPortRegisterResponse(const uint8_t* frame, uint32_t frameLen,
                                         uint16_t tlvCount, MMTP_PORT_REGISTER_RSP_S* out);
// The ticket (terminated) into ticket[ticketSize]; a longer ticket is refused.
int MMTP_API_DecoderServiceTicketResponse(const uint8_t* frame, uint32_t frameLen,
                                          uint16_t tlvCount, char* ticket, uint32_t ticketSize);
int MMTP_API_DecoderServiceVerifyTicketResponse(const uint8_t* frame, uint32_t frameLen,
                                                uint16_t tlvCount,
                                                MMTP_SERVICE_TICKET_INFO_S* out);
// *result: TLV 3 of the keep-alive response, 0 when absent.
int MMTP_API_DecoderMmtpKeepaliveResponse(const uint8_t* frame, uint32_t frameLen,
                                          uint16_t tlvCount, uint8_t* result);
// First TLV of a device-management (217) or push (218) message.
int MMTP_API_DecoderFirstTLV(const uint8_t* frame, uint32_t frameLen, uint16_t tlvCount,
                             MMTP_TLV_S* tlv);
