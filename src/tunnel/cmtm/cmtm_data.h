// Tunnel manager data path: outbound packets of the stack to the gateway
// (TLS or encrypted UDP), inbound frames of the connection manager to the
// stack, the side-channel control messages, port registration and name
// resolution through the gateway.
//
// Threads. Outbound packets come from the stack task; inbound frames from
// the connection manager's TLS and UDP threads; port and DNS requests from
// any caller. The RTP table, the port actions, the DNS requests and the DNS
// cache each have their own lock. DNS callbacks run on the receive thread
// (or the resetting thread) after their request was unlinked, without any
// lock held, so they may ask for another name.
#pragma once

#include <cstdint>
#include <string>

struct MMTP_TLV_S;
struct MMTP_SERVICE_TICKET_INFO_S;
struct MMTP_REGISTER_RSP_S;

// ---- Data path ---------------------------------------------------------------

// Packet classes of the outbound classification.
enum : int { CMTM_PKT_BY_TLS = 0, CMTM_PKT_BY_UDP = 1, CMTM_PKT_WRONG_SOURCE = 2 };

// Output kinds of a UDP output buffer.
enum : uint16_t { CMTM_UDP_OUT_DATA = 0, CMTM_UDP_OUT_BYPASS_PROBE = 1, CMTM_UDP_OUT_DETECT = 3 };

// Ports of the UDP-detect probe.
inline constexpr uint16_t CMTM_UDP_DETECT_PORT = 55300;

// One outbound IPv4 packet. The bytes are copied or sent before the call
// returns. 0 sent or dropped by rule (a source other than the virtual IP),
// 1 failure (offline, bad packet, source 0.0.0.0, no memory, queue refused).
int CMTM_API_ProcPacketFromVsock(const char* packet, uint32_t length, uint32_t addressKind,
                                 uint32_t outputKind);
// One inbound frame (control message, IPv4 packet over TLS or an encrypted
// UDP channel frame). 0 consumed, 1 failure.
int CMTM_API_ProcPacketFromCswm(const char* frame, uint32_t length, uint32_t srcAddr,
                                uint16_t srcPort);
// 0 when the packet is a UDP-detect probe or answer, 1 otherwise.
int CMTM_JudgeUdpDetectPackage(const char* packet, uint32_t length);
// *kind = 1 when the address (host order) lies in a VIP segment of the
// session, else 2. 0, or 1 for a null out.
int CMTM_API_GetIpType(uint32_t address, uint32_t* kind);
// Forgets the two one-entry caches of CMTM_API_GetIpType (registration, reset).
void CMTM_ResetIpTypeCache(void);
// The session's VIP segments (start, end inclusive, host order) as given by
// the register response; replaces the previous ones.
struct CMTM_VIP_RANGE_S {
  uint32_t start;
  uint32_t end;
};
void CMTM_SetVipSegments(const CMTM_VIP_RANGE_S* ranges, uint32_t count);

// Largest UDP or TCP packet that may travel over the UDP channel; 0 (the
// start value) keeps everything but the detect probes on TLS.
uint32_t CMTM_GetMaxUdpDataSize(void);
void CMTM_SetMaxUdpDataSize(uint32_t size);
// Gateway allowed TCP over the UDP channel (from the register response).
void CMTM_SetTcpOverUdp(uint32_t on);

// Detection counters the data path updates from UDP-detect answers.
// Flag: 0 a detection waits for its first answer, 1 answered, 2 none waiting.
struct CMTM_UDP_DETECT_STATE_S {
  uint32_t detectId;
  uint32_t ackId;
  uint32_t answers;
  uint32_t flag;
};
void CMTM_GetUdpDetectState(CMTM_UDP_DETECT_STATE_S* out);
void CMTM_SetLoginDetectFlag(uint32_t flag);
uint32_t CMTM_GetLoginingDetectFlag(void);
// Next detection id, returned.
uint32_t CMTM_NextUdpDetectId(void);
// After a UDP resume of the connection manager.
void CMTM_API_SetUdpDetectStatus(void);

// Where inbound IPv4 packets go (the stack's input queue). Defaults to the
// stack's queue; a test or the stack's start-up may replace it. Null restores
// the default.
using CMTM_STACK_INPUT_FN = int (*)(const char* packet, uint32_t length);
void CMTM_SetStackInput(CMTM_STACK_INPUT_FN input);

// Sends message 206 with the mode; on success the session's mode becomes it. 0 or 1.
int CMTM_API_SwitchMode(int mode);

// The values of a successful register response the data path keeps: VIP
// segments (forgetting the cached lookups), RTP id lifetimes, TCP over UDP.
void CMTM_DataRegister(const MMTP_REGISTER_RSP_S* rsp);

// The data path's share of the session reset: RTP table, port actions,
// detection counters, VIP segments and caches; pending name requests are
// answered with no address.
void CMTM_DataPathReset(void);

// Receivers of messages 217 (first TLV, TLV count), 224 (decode result,
// ticket text) and 226 (the three identifiers). Null: none.
using CMTM_MDM_RECEIVER = int (*)(const MMTP_TLV_S* tlv, uint16_t tlvCount);
using CMTM_TICKET_RECEIVER = void (*)(int result, const char* ticket);
using CMTM_IDENTITY_RECEIVER = void (*)(const MMTP_SERVICE_TICKET_INFO_S* info);
void CMTM_SetMdmReceiver(CMTM_MDM_RECEIVER receiver);
void CMTM_SetServiceTicketReceiver(CMTM_TICKET_RECEIVER receiver);
void CMTM_SetServiceIdentityReceiver(CMTM_IDENTITY_RECEIVER receiver);

// ---- RTP session table ---------------------------------------------------------

struct CMTM_RC_SESSION_S {
  CMTM_RC_SESSION_S* prev;
  CMTM_RC_SESSION_S* next;
  uint8_t tos;          // the announced profile byte
  uint8_t payloadType;  // the announced kind byte
  uint16_t srcPort;  // host order
  uint16_t dstPort;
  uint32_t srcAddr;  // host order
  uint32_t dstAddr;
  uint32_t ssrc;
  uint32_t id;
  uint32_t lifetime;  // seconds left
  uint32_t active;    // 0 placeholder for an unannounced id
};
// Lifetimes of announced ids (from the register response).
void CMTM_SetRcLifetimes(uint32_t compressSeconds, uint32_t decompressSeconds);
// which 0: compression lifetime, 1: decompression lifetime.
uint32_t CMTM_GetRcLifetime(int which);
// The table owns `session` (malloc'ed) from this call on, also when it
// refuses it. The first session starts the 5-second expiry timer on the
// stack task; when that fails the tunnel is destroyed (-100). 0 or 1.
int CMTM_AddRcSession(CMTM_RC_SESSION_S* session);
int CMTM_DeleteRcSession(CMTM_RC_SESSION_S* session);
// Copies the session with the id into *out; an active one gets its lifetime
// refreshed. 0 found, 1 not.
int CMTM_FindSessionById(uint32_t id, CMTM_RC_SESSION_S* out);
int CMTM_FindSessionByAddrInfo(uint32_t srcAddr, uint16_t srcPort, uint32_t dstAddr,
                               uint16_t dstPort, uint32_t ssrc, CMTM_RC_SESSION_S* out);
// Deletes the session with the id; 0 deleted, 1 none.
int CMTM_DeleteRcSessionById(uint32_t id);
// One 5-second expiry step.
void CMTM_RcIdExpireTimer(void);
int CMTM_CleanSessionTable(void);
uint32_t CMTM_RcSessionCount(void);

// ---- Port registration ----------------------------------------------------------

enum : uint16_t { CMTM_PORT_REGISTER = 0, CMTM_PORT_UNREGISTER = 1 };
struct CMTM_PORT_ACTION_S {
  CMTM_PORT_ACTION_S* next;
  uint16_t port;
  uint16_t action;
};
int CMTM_API_RegisterPort(uint16_t port);
int CMTM_API_UnRegisterPort(uint16_t port);
// Sends every pending action again (after a resume). 0, or 1 at the first failure.
int CMTM_ReSendRegisterRequest(void);
// Frees every pending action (reset).
void CMTM_ClearPortActions(void);
// Number of pending actions for the port (0 or 1), and the action through *action.
uint32_t CMTM_GetPortAction(uint16_t port, uint16_t* action);

// ---- Gateway name resolution -----------------------------------------------------

inline constexpr uint32_t CMTM_DNS_HOST_MAX = 768;
inline constexpr uint32_t CMTM_DNS_ADDR_COUNT = 10;
inline constexpr uint32_t CMTM_DNS_CACHE_SLOTS = 500;
inline constexpr uint32_t CMTM_DNS_CACHE_SECONDS = 86400;

// addresses: CMTM_DNS_ADDR_COUNT IPv4 addresses in host order, unused 0.
using CMTM_DNS_CALLBACK = void (*)(const uint32_t* addresses, void* userData);

// Sends message 213 for the host and records the callback; the callback is
// called once when the answer arrives (or with all zeros at reset). 0, or 1
// (the callback is then never called).
int CMTM_API_SendDNSRequestMsg(const char* host, unsigned length, CMTM_DNS_CALLBACK callback,
                               void* userData);
// Up to min(outLength, 16) bytes of the cached first four addresses. 0 hit, 1 miss.
int CMTM_FindDNSCAcheNode(const char* host, void* out, unsigned outLength);
// addresses: at least four entries. 0 or 1.
int CMTM_AddDNSCacheNode(const char* host, const uint32_t* addresses);
int CMTM_ClearDNSCache(void);
void CMTM_ClearDNSRequest(void);
// The last host name the gateway's DNS answered with an address (empty
// before any); kept across tunnels so a later check can ask again.
std::string CMTM_GetLastParsedUrl(void);
// Seconds clock of the DNS cache; null restores the wall clock.
void CMTM_SetDnsClock(uint64_t (*nowSeconds)(void));
