// Connection manager of the tunnel library: the gateway connections (one TLS
// connection over TCP, one UDP connection in UDPS mode), their output lists,
// the poll loop of the CSWM task that serves, resumes and deletes them, the
// TLS client with its gateway CA table, and the gateway sockets.
//
// Threads. The poll loop, serve functions, resumes and deletions run on the
// CSWM task only. Producers on other tasks queue output under the list lock
// and wake the loop through the local socket pair. Every connection's flags
// word is an atomic and every writer changes it by an atomic
// read-modify-write, so no update of one writer is lost to another.
//
// Tunnel manager seam. The tunnel manager calls the CSWM_API_* functions and
// is called back through CSWM_SetTunnelManagerHooks; proxies through
// CSWM_SetProxyHooks. A null hook means "no tunnel manager" or "no proxy
// support": the callbacks then report failure, never success.
#pragma once

#include <openssl/ssl.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

// ---- Records -------------------------------------------------------------

// TLS session record of one TLS connection.
struct CSWM_SSL_CTX_S {
  SSL_CTX* pstSslCtx;
  SSL* pstSsl;
  int iSock;
  int iMethod;            // 2 any TLS version, 0 TLS 1.0 only
  uint32_t ulStartTime;   // seconds; handshake limits count from here
  char acHostName[128];   // gateway address as configured (name or dotted)
};

inline constexpr int CSWM_SSL_METHOD_ANY = 2;
inline constexpr int CSWM_SSL_METHOD_TLSV1 = 0;

// Output buffer: the record and its data share one malloc block, released
// by CSWM_FreeIOBufAndDataBuf.
struct CSWM_OUTPUT_IOBUF_S {
  CSWM_OUTPUT_IOBUF_S* pstPrev;
  CSWM_OUTPUT_IOBUF_S* pstNext;
  char* pcData;
  uint32_t ulLength;
  uint32_t ulSent;
  uint32_t ulDataMarker;  // 1 data (tail), 0 control (head, sent next)
  uint32_t ulDstAddr;     // host order (UDP)
  uint16_t usDstPort;
  uint16_t usUdpKind;     // 1 bypass peer probe
};

inline constexpr uint32_t CSWM_DATA_MARKER_DATA = 1;
inline constexpr uint32_t CSWM_DATA_MARKER_CONTROL = 0;

struct CSWM_CTX_S;
struct CSWM_CONN_S;
using CSWM_SERVE_FN = void (*)(CSWM_CONN_S* conn);

// Connection flags.
enum : uint32_t {
  CSWM_FLAG_READABLE = 0x001,
  CSWM_FLAG_WRITABLE = 0x002,
  CSWM_FLAG_DELETE = 0x004,
  CSWM_FLAG_ESTABLISHED = 0x008,
  CSWM_FLAG_LOST = 0x010,
  CSWM_FLAG_RECONNECT = 0x020,
  CSWM_FLAG_CLOSING = 0x040,
  CSWM_FLAG_NEW_SESSION = 0x080,
  CSWM_FLAG_HANDSHAKING = 0x100,
};

enum : uint32_t { CSWM_CONN_TLS = 0, CSWM_CONN_UDP = 1 };

struct CSWM_CONN_S {
  CSWM_CONN_S* pstPrev;
  CSWM_CONN_S* pstNext;
  CSWM_CTX_S* pstCtx;
  int iSock;
  CSWM_SSL_CTX_S* pstSslCtx;
  CSWM_SERVE_FN pfnServe;
  CSWM_CONN_S* pvServeArg;
  CSWM_OUTPUT_IOBUF_S* pstOutputList;
  uint32_t ulType;
  std::atomic<uint32_t> ulFlags;
  std::atomic<uint32_t> ulGatewayAddr;  // host order; CSWM_API_Resume writes it
  uint16_t usGatewayPort;
  uint16_t usProxyKind;
  std::atomic<uint32_t> ulDeleteTime;  // seconds; written before the delete flag
  void* pvDeframer;  // TLS: frames cut from the record stream (owned)
};

// Proxy block of the tunnel manager (772 bytes).
struct CMTM_PROXY_INFO_S {
  char acProxyAddr[128];
  uint16_t usProxyPort;
  uint16_t usProxyType;  // 0 none, 1 HTTP, 2 SOCKS5, 3 automatic
  char acUserName[256];
  char acPassword[256];
  char acDomain[128];
};
static_assert(sizeof(CMTM_PROXY_INFO_S) == 772);

// ---- Module values ----------------------------------------------------------

extern std::atomic<CSWM_CTX_S*> g_pstCSWMCTX;
extern std::atomic<uint32_t> g_ulCSWMConnNumber;
extern std::atomic<uint32_t> g_ulConnMask;
extern std::atomic<uint32_t> g_bCSWMIdleState;
extern std::atomic<uint32_t> g_bCSWMIdleMachineOk;
extern std::atomic<uint16_t> g_usCreatUDPCount;
extern std::atomic<uint32_t> g_bTunnelSuspend;
extern std::atomic<uint32_t> g_ulTunnelResumeReqStartTime;
extern std::atomic<uint32_t> g_ulTunnelResumeReqInterval;
extern std::atomic<uint32_t> g_biPhoneReconnectFlag;
extern std::atomic<uint32_t> g_biPhoneNotifyFlg;
extern std::atomic<uint32_t> g_ulUDPSMaxDataSize;
extern std::atomic<int> g_iErrorKvyTcpSocket;
// TLS client.
extern std::atomic<uint32_t> g_bCACheckFlag;          // 1 at start
extern std::atomic<uint32_t> g_bHostNameCheckFlag;    // 1 at start: see CSWM_SetHostNameCheck
extern std::atomic<uint32_t> g_bClientCertVerifyErr;  // 1 at start
extern std::atomic<uint32_t> g_bClientRenegotiate;
extern std::atomic<uint32_t> g_bStatusCallBackForbidden;
extern std::atomic<int> g_iHanderShakeTimeout;  // 20 s

// Send-error bits of g_uliPhoneENomem (declared by the socket adapter).
enum : uint32_t {
  CSWM_ENOMEM_UDP = 0x1,
  CSWM_EHOSTUNREACH_UDP = 0x2,
  CSWM_ENOMEM_TLS = 0x4,
  CSWM_EHOSTUNREACH_TLS = 0x8,
  CSWM_TCP_ERROR_BITS = 0xC,
};

// ---- Connection manager entry points (0 success, 1 failure) -----------------

int CSWM_API_CreateSSLConnect(char* gatewayAddress, uint16_t port, int* error);
int CSWM_API_CreateUDPConnect(char* gatewayAddress, uint16_t port);
int CSWM_API_AddOutputIOBufToSSLConn(CSWM_OUTPUT_IOBUF_S* buf);
int CSWM_API_AddOutputIOBufToUDPConn(CSWM_OUTPUT_IOBUF_S* buf);
int CSWM_API_DestroyTunnel(void);
// The UDP connection alone is deleted by the loop, as by the destroy.
int CSWM_API_DestroyUDPConnect(void);
int CSWM_API_WaitForDestroyTunnel(void);
// The tunnel's last frame (the close request): queued at the tail, behind
// the resets and acknowledgements queued before it, and every connection
// marked closing as CSWM_API_WaitForDestroyTunnel does, under one hold of
// the list lock, so that the task cannot write it, see the gateway end the
// connection and begin a resume before the mark.
int CSWM_API_AddLastOutputIOBufToSSLConn(CSWM_OUTPUT_IOBUF_S* buf);
// 1 once no connection has anything left to send (or there is none), else 0.
int CSWM_API_OutputSent(void);
// 1 once the loop has deleted every connection, else 0.
int CSWM_API_ConnectionsGone(void);
void CSWM_API_Resume(uint32_t gatewayAddress);
int CSWM_API_GetKvyUdpInfo(uint32_t* address, uint16_t* port);
uint32_t CSWM_API_GetConnMask(void);
uint32_t CSWM_API_GetSSLconnFlg(void);
int CSWM_API_DropPacket(void);
int CSWM_API_Set_IdleState(int state);
int CSWM_API_NotifyLocalServerSocket(void);
int CSWM_API_Connect2LocalSeverSocket(void);
// Between these (nested), output this thread queues wakes no task: at the
// outermost end the TLS connection's output is written here, standing in
// for the CSWM task, when that task waits in its select and the connection
// is established; otherwise (or for a UDP connection's output, or what the
// socket does not take) the task is woken as usual. Call it with no stack
// or list lock held.
void CSWM_API_BeginOutputHere(void);
void CSWM_API_EndOutputHere(void);
class CswmOutputHere {
 public:
  CswmOutputHere() { CSWM_API_BeginOutputHere(); }
  ~CswmOutputHere() { CSWM_API_EndOutputHere(); }
  CswmOutputHere(const CswmOutputHere&) = delete;
  CswmOutputHere& operator=(const CswmOutputHere&) = delete;
};

// Task routines, and their registration in the task tree's CSWM slot (call
// before VOS_TelvoInit). The task leaves its first queue wait on any message
// to module 77: the tunnel manager's "open the TLS receive" (type 3) or the
// exit message that CSWM_API_WakeForExit sends (the tunnel manager's
// stop-all routine calls it at shutdown).
void CSWM_TaskEntry(uintptr_t, uintptr_t, uintptr_t, uintptr_t);
void CSWM_TaskEntryExit(void);
uint32_t CSWM_API_InstallTask(void);
uint32_t CSWM_API_WakeForExit(void);
// Payload types of messages to module 77 (type byte, zero, u16 length, data);
// the source module must have been created with IPC_Create.
inline constexpr uint8_t CSWM_IPC_EXIT = 0;
inline constexpr uint8_t CSWM_IPC_OPEN_TLS_RECV = 3;
uint32_t CSWM_API_SendIpc(uint8_t type, uint32_t srcModule);

uint32_t CSWM_Init(void);
void CSWM_Finish(void);
void CSWM_Poll(void);

// Output buffers.
// A new buffer holding a copy of `data` (marker, destination zero). Null when
// memory is short.
CSWM_OUTPUT_IOBUF_S* CSWM_AllocIOBuf(const void* data, uint32_t length, uint32_t dataMarker);
void CSWM_FreeIOBufAndDataBuf(CSWM_OUTPUT_IOBUF_S* buf);
int CSWM_AddOutputIOBufToConn(CSWM_CONN_S* conn, CSWM_OUTPUT_IOBUF_S* buf);
CSWM_OUTPUT_IOBUF_S* CSWM_DelOutputIOBufFromConn(CSWM_CONN_S* conn);
CSWM_OUTPUT_IOBUF_S* CSWM_DelOutputIOBufFromConnEx(CSWM_CONN_S* conn, CSWM_OUTPUT_IOBUF_S* buf);
int CSWM_AddConnToCTX(CSWM_CONN_S* conn);
int CSWM_DelConnFromCTX(CSWM_CONN_S* conn);
void CSWM_DelConn(CSWM_CONN_S* conn);
void CSWM_FreeResource(CSWM_CONN_S* conn);
int CSWM_SSLResume(CSWM_CONN_S* conn);
int CSWM_UDPResume(CSWM_CONN_S* conn);
void CSWM_SSLServe(CSWM_CONN_S* conn);
void CSWM_UDPServe(CSWM_CONN_S* conn);
int CSWM_SendUDPData(int sock, uint32_t address, uint16_t port, const char* data, int length,
                     uint16_t proxyKind, uint16_t udpKind);
int CSWM_RecvUDPData(int sock, char* buffer, int size, uint16_t proxyKind, uint32_t* address,
                     uint16_t* port);

// Atomic flag updates: (flags & ~clear) | set; returns the new value.
uint32_t CSWM_ConnUpdateFlags(CSWM_CONN_S* conn, uint32_t clear, uint32_t set);
// Lost: (flags & ~0x18) | 0x10.
void CSWM_MarkConnLost(CSWM_CONN_S* conn);

// ---- TLS client ---------------------------------------------------------------

void CSWM_API_SSL_Init(void);
void CSWM_API_SSL_Free(void);
const char* CSWM_API_Get_SSLeay_version(void);
const char* CSWM_API_Get_PlatformInfo(void);
int CSWM_CreateSSLConnect(CSWM_SSL_CTX_S* sslCtx, uint32_t gatewayAddress, uint16_t gatewayPort);
int CSWM_TLSHandShake(CSWM_SSL_CTX_S* sslCtx, int method);
int CSWM_CreatSSLCTXandSession(CSWM_SSL_CTX_S* sslCtx, int method);
int CSWM_TLSReHandShake(CSWM_CONN_S* conn);
int CSWM_ReadRemote(CSWM_CONN_S* conn, char* buffer, int size);
int CSWM_WriteRemote(CSWM_CONN_S* conn, const char* data, int length);
void CSWM_SSLInfoCB(const SSL* ssl, int where, int ret);
using CSWM_APP_VERIFY_CB = int (*)(X509_STORE_CTX* ctx, void* arg);
CSWM_APP_VERIFY_CB CSWM_SetSSLAppVerifyCallback(CSWM_APP_VERIFY_CB callback);
void mydisplay_engine_list(void);
// Host-name check of the gateway certificate: 1 (the default) checks a
// configured name against the certificate's names, and a configured dotted
// address against the certificate's IP addresses when it carries any; 0
// keeps only the chain check.
void CSWM_SetHostNameCheck(uint32_t on);

// CA table (at most 512 records, newest first).
inline constexpr uint32_t CSWM_CA_TABLE_MAX = 512;
int CSWM_API_AddCAToTable(const char* certificate, int length);
int CSWM_API_GetCACerts(char*** list, int* count);
// Empties the table (library clean-up).
void CSWM_API_ClearCATable(void);
int CSWM_AddCAFromTable(X509_STORE* store);
int CSWM_SSL_AddCAFromBuf(X509_STORE* store, const char* bytes, int length);
int CSWM_SSL_GetX509FromBuf(const char* bytes, int length, X509** out);
int CSWM_SSL_AddCACert(X509_STORE* store, X509* cert);

// ---- Gateway sockets ------------------------------------------------------------

int CSWM_GetIpAddressByName(const char* name, uint32_t* address);
int CSWM_TcpNonBlockConnect(uint32_t address, uint16_t port);
int CSWM_TcpNonBlockReconnect(CSWM_CONN_S* conn, int* failed);
void CSWM_ProcENOMEMErrorForIos(uint32_t errorNumber, void* scratch);
int CSWM_TcpBlockConnect(uint32_t address, uint16_t port);
int CSWM_TcpBlockSend(const char* data, int length, int sock);
int CSWM_TcpBlockRecv(char* buffer, int size, int sock);
void CSWM_CloseSocket(int sock);
int CSWM_CreateUdpSocket(void);
int CSWM_UDP_CreateUdpSocket(uint16_t* port);
int CSWM_UDPSendto(int sock, const char* data, int length, uint32_t address, uint16_t port);
int CSWM_UDPRecvfromEX(int sock, char* buffer, int size, int flags, uint32_t* address,
                       uint16_t* port);
int CSWM_CreateUdpConnect(uint32_t gatewayAddress, uint16_t gatewayPort, int* sock);
int CSWM_Base64Encode(const char* in, int length, char* out);
int CSWM_To64Frombits(char* out, const char* in, int length);
int CSWM_Base64Decode(char* text, int length);

// Time values at the kvy_* boundary are 8 bytes on every build.
struct KVY_TIMEVAL_S {
  int64_t tv_sec;
  int64_t tv_usec;
};
static_assert(sizeof(KVY_TIMEVAL_S) == 16 && sizeof(KVY_TIMEVAL_S::tv_sec) == 8);
// Receive or send time-out of a gateway socket (SO_RCVTIMEO / SO_SNDTIMEO by
// their Linux names); 0 or -1.
int kvy_setsockopt_timeout(int sock, int optionName, const KVY_TIMEVAL_S* value);

// Why the gateway's stream failed before the sign-up's answer.
enum : int {
  CSWM_SIGNUP_NO_FAULT = 0,
  CSWM_SIGNUP_NOT_A_FRAME = 1,   // bytes that are no control frame
  CSWM_SIGNUP_OVERSIZED = 2,     // a header declaring more than a frame holds
  CSWM_SIGNUP_TLS_BROKEN = 3,    // the TLS stream cut off or corrupt
  CSWM_SIGNUP_UNDECODABLE = 4,   // a control frame its decoder cannot read
};

// ---- Frames of the TLS byte stream -------------------------------------------------

// Cuts the TLS stream into whole frames by their content: an IPv4 packet
// (byte 0 high nibble 4) by its total length; a control message (bits 3-2
// of byte 0 clear) by its 16-byte header and the TLVs it declares. A partial
// tail is kept for the next Feed.
class CswmDeframer {
 public:
  static constexpr size_t kMaxFrame = 65535;

  // Why a stream is not a frame stream.
  enum class Fault { kNone, kNotAFrame, kOversized };

  // Calls `frame` once per whole frame, in order. false when the stream is
  // not a frame stream (unknown first byte, impossible length; fault()
  // says which): the bytes kept are dropped and nothing after the fault is
  // delivered.
  bool Feed(std::span<const uint8_t> bytes,
            const std::function<void(std::span<const uint8_t>)>& frame);
  size_t Pending() const { return pending_.size(); }
  void Reset() { pending_.clear(); }
  // Control messages only (the sign-up: nothing comes before its answer),
  // so bytes of another kind are refused at once rather than awaited. May
  // change between the frames of one Feed.
  void SetControlOnly(bool on) { controlOnly_ = on; }
  Fault fault() const { return fault_; }

  // Length of the frame at the start of `bytes`: >0 whole length, 0 not yet
  // known (more bytes needed), -1 not a frame (`why`, when given, says why).
  static long FrameLength(std::span<const uint8_t> bytes) { return FrameLength(bytes, false, nullptr); }
  static long FrameLength(std::span<const uint8_t> bytes, bool controlOnly, Fault* why);

 private:
  std::vector<uint8_t> pending_;
  bool controlOnly_ = false;
  Fault fault_ = Fault::kNone;
};

// ---- Seams ----------------------------------------------------------------------------

// Calls into the tunnel manager. Every member optional.
struct CSWM_TUNNEL_HOOKS_S {
  void (*pfnProcPacketFromCswm)(const char* frame, uint32_t length, uint32_t srcAddr,
                                uint16_t srcPort);
  void (*pfnChangeStatus)(int status, int error);
  int (*pfnSwitchMode)(int mode);
  void (*pfnUdpResumeDetect)(void);
  void (*pfnScanBypassSession)(void);
  int (*pfnSendResumeTunnelRequestMsg)(void);  // null: not sent (1)
  void (*pfnSetUdpDetectStatus)(void);
  void (*pfnClearBypassSession)(void);
  void (*pfnSetLocalPrivateIP)(uint32_t address);
  void (*pfnSetLocalPrivatePort)(uint16_t port);
  uint16_t (*pfnGetLocalPrivatePort)(void);
  int (*pfnGetProxyInfo)(CMTM_PROXY_INFO_S* out);  // null: no proxy (zeros, 0)
  void (*pfnStatusCallbackEx)(int status, int error);
  void (*pfnStatusCallbackNotifyUIOnline)(void);
  int (*pfnGetTcpExitFlag)(void);
  int (*pfnIsWaitingRegisterResponse)(void);
  void (*pfnDestroyTunnelWithError)(int error);
  // The stream broke before the sign-up's answer (a CSWM_SIGNUP_* fault):
  // the sign-up ends at once.
  void (*pfnSignUpFault)(int fault);
  // Gateway address text of the session (UDP resume re-resolves it); null
  // or empty keeps the last address.
  const char* (*pfnGetGatewayAddress)(void);
  uint16_t (*pfnGetUdpServerPort)(void);
  // Bracket the frames of one read pass: packets handed on in between are
  // taken through the stack's input by this task at the end, in one go.
  void (*pfnBeginPacketBatch)(void);
  void (*pfnEndPacketBatch)(void);
};
void CSWM_SetTunnelManagerHooks(const CSWM_TUNNEL_HOOKS_S* hooks);
// The record as registered (zeros before), so an installer can add members.
void CSWM_GetTunnelManagerHooks(CSWM_TUNNEL_HOOKS_S* out);

// Proxies. Null members: connections through a proxy fail with -100.
struct CSWM_PROXY_HOOKS_S {
  int (*pfnConnectWithProxy)(CSWM_SSL_CTX_S* sslCtx, uint32_t gatewayAddress,
                             uint16_t gatewayPort, CMTM_PROXY_INFO_S* proxy, int* error);
  int (*pfnSocks5UdpOpen)(uint32_t gatewayAddress, uint16_t gatewayPort,
                          const CMTM_PROXY_INFO_S* proxy, int* sock);
  int (*pfnSocks5UdpSend)(const char* data, int length);
  int (*pfnSocks5UdpRecv)(char* buffer, int size);
  int (*pfnSocks5ControlSocket)(void);  // -1 none
  void (*pfnSocks5CloseControl)(void);
  void (*pfnAbortWait)(void);  // ends a blocking proxy exchange's wait (teardown)
};
void CSWM_SetProxyHooks(const CSWM_PROXY_HOOKS_S* hooks);
// Teardown of a login: ends a proxy exchange that waits for the proxy's
// answer. 1 when proxies are installed (a wait, if any, now ends), else 0.
int CSWM_API_AbortProxyWait(void);
// The start-up wiring of the proxies (CSWM_API_InstallProxies) is declared
// with the proxy clients in "tunnel/proxy/proxy.h".

// Seconds clock of the connection manager (resume-request intervals, delete
// time-outs, send-error windows). Null restores the wall clock.
void CSWM_SetClock(uint32_t (*nowSeconds)(void));
uint32_t CSWM_NowSeconds(void);
// Pauses of the loop and the connects (1 s waits, 100 ms steps). Null
// restores real sleeping.
void CSWM_SetSleep(void (*sleepMicros)(uint64_t micros));
