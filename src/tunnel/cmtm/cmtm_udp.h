// Services of the encrypted UDP channel: RTP header compression, the UDP
// path detection (at login and after every re-created UDP socket) and the
// peer bypass (two clients of one gateway talking UDP directly).
//
// Threads. Compression runs on the stack task, decompression and the bypass
// inbound handlers on the connection manager's receive thread, the resume
// detection and the bypass scan on the connection manager's poll thread,
// the login detection on a thread of its own. The bypass table has its own
// lock; nothing here is sent while it is held, because the outbound path
// looks the table up again.
#pragma once

#include <cstdint>

struct CMTM_RC_SESSION_S;
struct CSWM_TUNNEL_HOOKS_S;
struct MMTP_REGISTER_RSP_S;

// ---- RTP header compression ---------------------------------------------------

// Flag bits of byte 0 of a compressed frame (0x80 and 0x70 are the frame
// flag and the IPv4 version bits).
enum : uint8_t {
  CMTM_RTP_FLAG_FILL = 0x01,
  CMTM_RTP_FLAG_MARKER = 0x02,
  CMTM_RTP_FLAG_PADDING = 0x04,
  CMTM_RTP_FLAG_FIXED = 0x08,
};
inline constexpr uint32_t CMTM_RTP_HEADERS_LEN = 40;      // IPv4 + UDP + fixed RTP
inline constexpr uint32_t CMTM_RTP_COMPRESSED_HDR_LEN = 16;

// Compresses one IPv4/UDP/RTP packet of packetLength bytes (its IPv4 total
// length must fit in them) into out; *length is the capacity in, the frame
// length out. A packet with IPv4 options or an RTP extension is copied
// unchanged (result 0). 0, or 1 (bad or short packet, no room).
int CMTM_RTPCompression(const uint8_t* packet, uint32_t packetLength,
                        const CMTM_RC_SESSION_S* session, uint8_t* out, uint32_t* length);
// Rebuilds the IPv4/UDP/RTP packet of a compressed frame into out (outSize
// bytes); its length is the IPv4 total length written into it. 0 or 1.
int CMTM_RTPDecompression(const uint8_t* frame, uint32_t length, const CMTM_RC_SESSION_S* session,
                          uint8_t* out, int outSize);
// Internet checksum of an IPv4 header (an odd last byte is ignored), host
// order; 0xFFFF below 2 bytes.
uint16_t CMTM_CalcIpChecksum(const uint8_t* bytes, int length);
// UDP checksum with the pseudo header; addresses in network byte order.
uint16_t CMTM_CalcUdpChecksum(const uint8_t* udp, int length, const uint32_t* sourceAddress,
                              const uint32_t* destinationAddress);
// Fills the IPv4 and UDP headers of a datagram of length bytes whose payload
// already stands at byte 28 (the headers zero): id, TTL 255, the addresses
// (host order), port as both source and destination, both checksums.
void CMTM_FillUdpHeaders(uint8_t* out, uint32_t length, uint16_t id, uint32_t source,
                         uint32_t destination, uint16_t port);

// ---- UDP path detection ----------------------------------------------------------

inline constexpr uint32_t CMTM_UDP_PROBE_LEN = 32;
inline constexpr uint32_t CMTM_LOGIN_PROBES_MAX = 6;
inline constexpr uint32_t CMTM_RESUME_PROBES_MAX = 12;  // the 13th switches to TLS

// Builds one probe (counter, virtual IP as both addresses, detection id,
// both checksums) into out (32 bytes).
void CMTM_BuildUdpDetectPacket(uint8_t* out, uint16_t counter, uint32_t virtualIp,
                               uint32_t detectId);
// Builds and sends one probe through the outbound data path. 0 or 1.
int CMTM_SendUdpDetectPacket(void);
// One login-time detection (blocks up to 7 s). 0 the path works, 1 not.
int CMTM_UdpDetect(void);
// Body of the login detection thread: the outcome sets the tunnel mode.
void CMTM_UdpDetectThread(void);
// After a successful registration in mode 3: starts the login detection
// thread and brings the tunnel online in TLS mode meanwhile. 0 or 1.
int CMTM_ProcessUdpDetectMessage(void);
// Joins a finished login detection thread (teardown, tests). Waits for a
// running one, which ends within its 7 s bound once detect-exit is clear.
void CMTM_JoinUdpDetectThread(void);
// The session the login detection belongs to has ended (the reset): the
// detection stops at its next step and its result is dropped.
void CMTM_EndUdpDetectSession(void);
// Cancels the login detection and joins its thread (library clean-up).
void CMTM_StopUdpDetectThread(void);
// One step of the continuous detection (connection manager poll loop).
void CMTM_API_UdpResumeDetect(void);
// Public: a synchronous detection while the mode is not 1 and none runs.
// Its result, or 0 when it did not run.
int KVY_API_DetectUdpsTunnel(void);

// Switch control (1 at start) and the pending-switch flag of the resume detection.
void CMTM_SetTunnelSwitchCtl(uint32_t on);
uint32_t CMTM_GetTunnelSwitchCtl(void);
void CMTM_SetUdpSwitchDetectFlag(uint32_t on);
uint32_t CMTM_GetUdpSwitchDetectFlag(void);
// Unanswered resume probes and probes sent so far (diagnostics, tests).
uint32_t CMTM_GetUnansweredResumeProbes(void);
// Counters, probe time and flags back to their start values (reset).
void CMTM_ResetUdpDetectInfo(void);
// Clock of the detection in milliseconds (monotonic) and its pause; null
// restores the real ones.
void CMTM_SetUdpDetectClock(uint64_t (*nowMillis)(void));
void CMTM_SetUdpDetectSleep(void (*sleepMillis)(uint32_t ms));

// At a successful registration: the gateway's UDP port, the bypass flag and
// pair, and the first UDP key (into slot 0, once its check block passes).
// 0, or 1 (logged) when a key cannot be installed.
int CMTM_UdpRegister(const MMTP_REGISTER_RSP_S* rsp);
// The session reset's share: UDP port, detection record, bypass table and
// flag, own private pair, both UDP keys.
void CMTM_UdpReset(void);

// ---- Peer bypass --------------------------------------------------------------------

inline constexpr uint16_t CMTM_BYPASS_GETDST_PORT = 55301;
inline constexpr uint16_t CMTM_BYPASS_DETECT_PORT = 55302;
inline constexpr uint32_t CMTM_BYPASS_SLOTS = 16;
inline constexpr uint32_t CMTM_BYPASS_PACKET_LEN = 64;
// Bytes the bypass key and IV are made of (every client uses the same).
inline constexpr uint8_t CMTM_BYPASS_KEY_BYTE = 0x5A;
inline constexpr uint8_t CMTM_BYPASS_IV_BYTE = 0xA5;

enum : uint32_t {
  CMTM_BYPASS_FREE = 0,
  CMTM_BYPASS_NEW = 1,
  CMTM_BYPASS_REQ_SENT = 3,
  CMTM_BYPASS_REQ_SENT2 = 4,
  CMTM_BYPASS_ADDR_KNOWN = 5,
  CMTM_BYPASS_DONE = 6,
  CMTM_BYPASS_FAILED = 7,
};
// Address kinds: which known address of the peer a packet goes to.
enum : uint32_t {
  CMTM_BYPASS_ADDR_NONE = 0,
  CMTM_BYPASS_ADDR_PRIVATE = 1,
  CMTM_BYPASS_ADDR_PUBLIC = 2,
  CMTM_BYPASS_ADDR_THIRD = 3,
  CMTM_BYPASS_ADDR_UNKNOWN = 4,
};

struct CMTM_BYPASS_SESSION_S {
  uint32_t localAddr;  // own virtual IP (key)
  uint32_t peerAddr;   // peer's virtual IP (key)
  uint32_t ownPublicAddr;
  uint32_t peerPublicAddr;
  uint16_t ownPublicPort;
  uint16_t peerPublicPort;
  uint32_t peerReplyValue;
  uint32_t peerObservedAddr;
  uint16_t peerReplyPort;
  uint16_t peerObservedPort;
  uint32_t state;
  uint64_t nextActionMs;  // when the next request or detect is due
  uint32_t lifetime;      // seconds left
  uint32_t addrKind;
  uint32_t peerPrivateAddr;
  uint16_t peerPrivatePort;
};

// Outbound lookup for UDP to a VIP-segment address: the session's state and
// the peer address and port of the kind (0: the session's learnt kind). A
// missing session is created in state 1 while a slot is free. 0 a session
// is there, 1 none (full table, or both ports 55301, which never touch it).
int CMTM_FindBypassSessionByAddrInfo(uint32_t local, uint32_t peer, uint16_t sourcePort,
                                     uint16_t destinationPort, uint32_t kind, uint32_t* state,
                                     uint32_t* address, uint16_t* port);
// The outbound path's decision for one class-1 packet: true when it goes
// directly to the peer at *address:*port (host order) under the bypass key.
bool CMTM_BypassRoute(const uint8_t* packet, uint32_t length, uint32_t addressKind,
                      uint32_t* address, uint16_t* port);
void CMTM_API_ScanBypassSession(void);
void CMTM_API_ProcBypassSessionExpireCheck(void);
void CMTM_API_ClearBypassSession(void);
// Inbound handlers: 0 the packet was theirs (consumed), 1 otherwise.
int CMTM_ProcGetDstRealIpPackage(const uint8_t* packet, uint32_t length);
int CMTM_ProcBypassUdpDetectPackage(const uint8_t* packet, uint32_t length,
                                    uint32_t datagramAddress, uint16_t datagramPort);
// Starts a slot over (counted as used) in the state.
void CMTM_InitBypassSession(uint32_t slot, uint32_t local, uint32_t peer, uint32_t state);

// At registration: the gateway's bypass flag, and a fresh bypass cipher pair.
// 0, or 1 when the pair cannot be made.
int CMTM_BypassRegister(uint32_t enabled);
uint32_t CMTM_API_GetBypassEnable(void);
void CMTM_BypassDisable(void);
// Starts the 2-second expiry timer on the stack task's timer queue (once).
void CMTM_StartBypassExpiry(void);
// Own private address and port: the UDP socket's local pair (host order).
void CMTM_API_SetLocalPrivateIP(uint32_t address);
void CMTM_API_SetLocalPrivatePort(uint16_t port);
uint16_t CMTM_API_GetLocalPrivatePort(void);

// A copy of the session of the pair; 0 found, 1 none.
int CMTM_GetBypassSession(uint32_t local, uint32_t peer, CMTM_BYPASS_SESSION_S* out);
uint32_t CMTM_GetBypassSessionCount(void);
// Builds the two 64-byte packets (host-order arguments). payload: the 36
// bytes behind the UDP header as 9 big-endian words, the port pairs packed
// as (first << 16 | second) in words 5 and 8 of a get-destination packet
// and word 8 of a detect packet.
void CMTM_BuildBypassPacket(uint8_t* out, uint16_t port, uint32_t source, uint32_t destination,
                            const uint32_t payload[9]);
// Milliseconds clock of the bypass (monotonic); null restores the real one.
void CMTM_SetBypassClock(uint64_t (*nowMillis)(void));

// The members of the connection manager's hooks this component answers.
void CMTM_UdpFillHooks(CSWM_TUNNEL_HOOKS_S* hooks);
// Adds them to the hooks already registered (after CMTM_API_InstallTask).
void CMTM_API_InstallUdpHooks(void);
