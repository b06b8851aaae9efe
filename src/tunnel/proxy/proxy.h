// Gateway proxies: HTTP CONNECT (Basic, NTLM) and SOCKS5 (user name and
// password; CONNECT for the TLS connection, UDP ASSOCIATE for the UDP channel).
//
// Every exchange is blocking and runs over an already-connected socket made
// with the VOS_* socket calls. The connection manager reaches the gateway with
// CSWM_ConnectWithProxy and drives the UDP association through the Socks5_*
// calls; CSWM_FillProxyHooks fills its hook record with them.
//
// Ownership. A proxy socket is closed only by the exchange that made it or, on
// success, by whoever it was handed to. The teardown ends a pending wait with
// CSWM_ProxyAbortWait, which shuts the socket down without closing it, so the
// descriptor number can never be reused under a waiting exchange.
//
// Threads. The SOCKS5 context is one per process and used from one task at a
// time; g_iProxySock is the only value shared with the teardown thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include <atomic>

#include "tunnel/cswm/cswm.h"  // CMTM_PROXY_INFO_S, CSWM_SSL_CTX_S, CSWM_PROXY_HOOKS_S

// Proxy kinds.
inline constexpr uint16_t CSWM_PROXY_NONE = 0;
inline constexpr uint16_t CSWM_PROXY_HTTP = 1;
inline constexpr uint16_t CSWM_PROXY_SOCKS5 = 2;
inline constexpr uint16_t CSWM_PROXY_AUTO = 3;

// Exchange results.
inline constexpr int CSWM_PROXY_OK = 0;
inline constexpr int CSWM_PROXY_FAIL = 1;
inline constexpr int CSWM_PROXY_NEED_AUTH = 2;

// Socket of a blocking exchange waiting for the proxy's answer, else -1.
extern std::atomic<int> g_iProxySock;
// 1 while the UDP association is being opened.
extern std::atomic<uint32_t> g_ulSock5SocketOpenType;

// Ends a pending proxy wait (teardown): shutdown, never close. Safe against
// the exchange closing its socket at the same moment.
void CSWM_ProxyAbortWait(void);
// Receive time-out of every proxy exchange in milliseconds (30000 by default).
void CSWM_SetProxyRecvTimeout(uint32_t milliseconds);
// Tunnel manager seams: fresh proxy block (0 ok) and the kind that worked
// with kind 3. Null: no block / not reported.
void CSWM_SetProxyInfoReader(int (*read)(CMTM_PROXY_INFO_S* out));
void CSWM_SetProxyTypeReporter(void (*report)(uint16_t kind));
// Fills the connection manager's hook record with this module's functions.
void CSWM_FillProxyHooks(CSWM_PROXY_HOOKS_S* hooks);
// Start-up wiring of the gateway proxies: the proxy hooks with the teardown's
// abort, the session's proxy block (CMTM_API_GetProxyInfo) for the connection
// manager and the exchanges, the kind that worked with "automatic" back to
// the session (CMTM_API_SetProxyType), and the SOCKS5 password kept as
// app-encrypted text. Call after CSWM_SetTunnelManagerHooks.
void CSWM_API_InstallProxies(void);

// ---- Proxy connection -------------------------------------------------------

// 0: sslCtx->iSock reaches the gateway (non-blocking). Else non-zero and
// *error: -2 proxy connection failed, -3 credentials, -100 system or kind.
int CSWM_ConnectWithProxy(CSWM_SSL_CTX_S* sslCtx, uint32_t gatewayAddress, uint16_t gatewayPort,
                          CMTM_PROXY_INFO_S* proxy, int* error);
// 0 (socket set, blocking), 1 failure, 2 credentials needed or rejected.
int CSWM_ConnectServerByHTTPProxy(uint32_t gatewayAddress, uint16_t gatewayPort,
                                  const CMTM_PROXY_INFO_S* proxy, uint32_t* proxyAddress,
                                  int* sock);
int CSWM_ConnectServerBySocks5Proxy(uint32_t gatewayAddress, uint16_t gatewayPort,
                                    const CMTM_PROXY_INFO_S* proxy, uint32_t* proxyAddress,
                                    int* sock);
// Proxy address text (dotted or a name) to a host-order address; 0 ok.
int CSWM_ResolveProxyAddress(const char* text, uint32_t* address);

// ---- HTTP --------------------------------------------------------------------

inline constexpr uint32_t CSWM_HTTP_SCHEME_BASIC = 0x1;
inline constexpr uint32_t CSWM_HTTP_SCHEME_NTLM = 0x2;
inline constexpr size_t CSWM_HTTP_ANSWER_MAX = 8192;
inline constexpr size_t CSWM_HTTP_BASIC_MAX = 1708;
inline constexpr size_t CSWM_HTTP_CHALLENGE_MAX = 1024;

// What one answer said.
struct CSWM_HTTP_RESULT_S {
  char acVersion[4];       // "0.9", "1.0" or "1.1"
  int iStatus;             // status code
  uint32_t ulSchemes;      // CSWM_HTTP_SCHEME_* offered
  uint32_t ulProxyClose;   // 1: the proxy closes (or the body cannot be skipped)
  long lContentLength;     // -1 unknown
  uint32_t ulChunked;      // 1: chunked body
  char acChallenge[CSWM_HTTP_CHALLENGE_MAX];  // first Proxy-Authenticate value
};

// Request builders; return the length, or -1 when it does not fit.
int CSWM_GenHttpConnectPacket(char* buffer, size_t size, const char* addressText, uint16_t port,
                              const char* credentials);
// flags 1: credentials (user, password) of proxy in Base64 after the scheme.
int CSWM_GenHttpPacket(uint32_t gatewayAddress, uint16_t gatewayPort, char* buffer, size_t size,
                       uint32_t flags, const char* scheme, const CMTM_PROXY_INFO_S* proxy);

// Parsing. Status line: 0 ok, 1 malformed. Headers: from the line after the
// status line up to the blank line.
int CSWM_PaserStatusLine(const char* answer, size_t length, CSWM_HTTP_RESULT_S* result);
int CSWM_ParseHeaders(const char* answer, size_t length, CSWM_HTTP_RESULT_S* result);
// Value of a "Name:" line (case-insensitive), trimmed; 0 found, 1 not.
int CSWM_FetchHTTPHeaderValue(const char* line, size_t length, const char* name, char* value,
                              size_t size);
// Basic judgement: 0 connected (200), 2 credentials (407), 1 anything else.
int CSWM_ParseHttpsResult(const char* answer, size_t length);

// Reads one answer head (to the blank line) of at most max bytes; returns its
// length, or -1 on failure, close, time-out or an oversized head.
int CSWM_RecvHttpHead(int sock, char* buffer, size_t max);
// Reads and drops the body the head announced; 0 ok, 1 cannot (close instead).
int CSWM_SkipHttpBody(int sock, const CSWM_HTTP_RESULT_S* result);

// Exchanges: 0, 1 or 2.
int CSWM_ConnectHTTPProxyWithBasic(uint32_t proxyAddress, uint16_t proxyPort, int* sock,
                                   uint32_t gatewayAddress, uint16_t gatewayPort,
                                   const CMTM_PROXY_INFO_S* proxy);
int CSWM_GetBasicConnectResult(int sock, uint32_t gatewayAddress, uint16_t gatewayPort,
                               const CMTM_PROXY_INFO_S* proxy);
int CSWM_ConnectHTTPProxyWithNTLM(int sock, const char* addressText, uint16_t port,
                                  const CMTM_PROXY_INFO_S* proxy);

// ---- NTLM (NTLMv2 responses) ---------------------------------------------------

// MD4 (RFC 1320).
void CSWM_Md4(const uint8_t* data, size_t length, uint8_t digest[16]);
// NTOWFv2 = HMAC-MD5(MD4(UTF-16LE(password)), UTF-16LE(upper(user) + domain)).
int CSWM_NtlmNtowfV2(const char* user, const char* domain, const char* password,
                     uint8_t out[16]);
// NTProofStr over the blob "01 01 00 00 | 0 | time | client challenge | 0 |
// target info | 0"; the blob is written to blob (size >= 28 + infoLength + 4)
// and its length returned through blobLength. 0 ok.
int CSWM_NtlmV2Response(const uint8_t ntowf[16], const uint8_t serverChallenge[8],
                        const uint8_t clientChallenge[8], uint64_t timestamp,
                        const uint8_t* targetInfo, size_t infoLength, uint8_t proof[16],
                        uint8_t* blob, size_t blobSize, size_t* blobLength);
// Base64 negotiate message into out (NUL-terminated); 0 ok.
int CSWM_NtlmNegotiateToken(char* out, size_t size);
// Base64 authenticate message answering the Base64 challenge token; 0 ok.
int CSWM_NtlmAuthenticateToken(const char* challengeToken, const CMTM_PROXY_INFO_S* proxy,
                               char* out, size_t size);

// ---- SOCKS5 ------------------------------------------------------------------

struct SOCKS5_INIT_S {
  uint32_t ulGatewayAddr;  // host order
  uint16_t usGatewayPort;
  uint32_t ulProxyAddr;    // host order
  uint16_t usProxyPort;
  char acUserName[256];
  char acPassword[256];
};

struct SOCKS5_CTX_S {
  uint32_t ulTcpUse;
  uint16_t usState;  // a Socks5State
  int iCtrlSock;
  int iUdpSock;
  uint32_t ulUdpOwned;  // 0 once the UDP socket was handed to the caller
  uint16_t usLocalUdpPort;
  uint32_t ulRelayAddr;
  uint16_t usRelayPort;
  uint32_t ulGatewayAddr;
  uint16_t usGatewayPort;
  uint32_t ulProxyAddr;
  uint16_t usProxyPort;
  char acUserName[256];
  char acPassword[256];
  char* pcEncPassword;
};

// Steps of the control exchange, kept in SOCKS5_CTX_S::usState. Each names
// the message sent last, so the reply read next is the one it awaits.
enum class Socks5State : uint16_t {
  kNone = 0xFFFF,      // no exchange begun
  kGreetingSent = 0,   // method offer sent; the method choice is awaited
  kAuthSent = 1,       // user name and password sent (RFC 1929); their verdict is awaited
  kRequestSent = 2,    // CONNECT or UDP ASSOCIATE sent; the 10-byte reply is awaited
  kDone = 3,           // request granted, relay address known
};
inline constexpr uint16_t SOCKS5_STATE_NONE = static_cast<uint16_t>(Socks5State::kNone);
inline constexpr uint16_t SOCKS5_FIRST_UDP_PORT = 9941;
inline constexpr int SOCKS5_CMD_UDP = 0;
inline constexpr int SOCKS5_CMD_CONNECT = 1;

// Secret protection of the stored password (app-wide encrypted text in the
// client). Null pair restores the built-in process-key cipher.
using Socks5SealFn = int (*)(const char* plain, uint32_t length, char** outText);
using Socks5OpenFn = int (*)(const char* text, char** outBuffer, uint32_t* outLength);
void Socks5_SetSecretCipher(Socks5SealFn seal, Socks5OpenFn open);

SOCKS5_CTX_S* Socks5_Context(void);
int Socks5_Init(SOCKS5_INIT_S* init);
int Socks5_Processinput(SOCKS5_INIT_S* init, int kind);
int Socks5_SendHello(int sock);
int Socks5_ProcessHello(const uint8_t* reply, size_t length, int kind);
int Socks5_SendAuth(void);
int Socks5_SendConnect(int kind);
int Socks5_ProcessConnect(const uint8_t* reply, size_t length);
int Socks5_UDP_Open(int* sock);
int Socks5_udp_Send(const char* data, int length);
int SOCKS5_FillSendPacketHead(uint8_t* packet);
int Socks5_udp_Recv(char* buffer, int size);
// Closes the control socket and a UDP socket the context still owns (one
// handed out by Socks5_UDP_Open belongs to the caller and is only forgotten).
void Socks5_Close(void);
int Socks5_GetControlSocket(void);
// Init plus UDP_Open for the connection manager's UDP channel: 0, 1 or 2.
// On success *sock belongs to the caller; the control connection stays with
// the context until Socks5_Close or the next association.
int CSWM_Socks5UdpOpenWithProxy(uint32_t gatewayAddress, uint16_t gatewayPort,
                                const CMTM_PROXY_INFO_S* proxy, int* sock);
