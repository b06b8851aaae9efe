// Every gateway request of the workspace core (and, through it, of the MDM
// engine): GET and POST of a gateway page over the SDK's HTTP client, a GET
// of a full URL through the tunnel, the gateway page requests with their
// current host and port, and the gateway authentication id.
//
// The URL texts handed to the request functions are GBK and are changed in
// place: they are cut down to the page path and lose their first "UserID"
// and "SessionID" parameters, which the client adds again with the current
// session's values.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

struct curl_slist;
struct ORVANTA_HTTP_RESPONSE_S;

// A response moved out of the client; owned by the caller that created it.
struct MAVLEN_CONN_BUF_S {
  uint32_t ulReserved;
  uint32_t ulStatus;  // 0 until a response arrived; 999 network unreachable
  curl_slist* pstCookies;
  char* pcBody;  // NUL-terminated
  uint32_t ulBodyLen;
};

// 1: the gateway GET and POST check the gateway's certificate chain and host
// name; any other value turns both checks off. 0 at start.
extern std::atomic<uint32_t> g_ulSSLVerifyPeer;

// Result of a request that was sent but answered with another status than
// 200 (206 and the like), or whose request line could not be made.
inline constexpr int32_t MAVLEN_CONN_ERR_RESPONSE = -100;

// Bounds of a reply. A page (kept whole in the buffer record) is bounded by
// the SDK client's page limit, which keeps every body within the record's
// 32-bit length. A file download (streamed to the caller's sink) is bounded
// by MAVLEN_CONN_FILE_MAX and, when its target is known, by the free space
// of the target's file system. A reply over its bound, announced or arrived,
// ends the transfer with ORVANTA_HTTP_ERR_TOO_LARGE (-1020, the client's code).
inline constexpr uint64_t MAVLEN_CONN_PAGE_MAX = 16ull << 20;
inline constexpr uint64_t MAVLEN_CONN_FILE_MAX = 2ull << 30;

MAVLEN_CONN_BUF_S* Mavlen_Conn_CreateBuf(void);
void Mavlen_Conn_ReleaseBuf(MAVLEN_CONN_BUF_S* buffer);
// A buffer owned by its scope: Mavlen_Conn_ReleaseBuf at its end.
struct MavlenConnBufRelease {
  void operator()(MAVLEN_CONN_BUF_S* buffer) const { Mavlen_Conn_ReleaseBuf(buffer); }
};
using MavlenConnBuf = std::unique_ptr<MAVLEN_CONN_BUF_S, MavlenConnBufRelease>;
// Moves status, cookies and body into the buffer (which owns them from now
// on) and frees the response's header list: 0, or 1 when either is null; 2
// (nothing moved, the response keeps all) for a body whose length does not
// fit the buffer's 32-bit length.
uint32_t CopyReponseFromNewToOld(ORVANTA_HTTP_RESPONSE_S* response, MAVLEN_CONN_BUF_S* buffer);

// 0 on HTTP 200 with the buffer filled; the client's result when it fails
// (its error code, or the status for statuses other than 200 and 206;
// ORVANTA_HTTP_ERR_TOO_LARGE over the page limit); -100 for another status;
// 1 for a null argument.
int32_t Mavlen_Conn_HttpGet(char* url, MAVLEN_CONN_BUF_S* buffer, uint32_t timeoutSeconds);
// As the GET, with the body sent as "txt/html" and a 30 s time-out.
int32_t Mavlen_Conn_HttpPost(char* url, const char* body, MAVLEN_CONN_BUF_S* buffer);
// The gateway POST the core's requests share: the URL cut as above, the
// body as "txt/html" without an "Expect" round, the certificate checked as
// for the GET; the status into *status (0 when none came). On HTTP 200 the
// response moves into the buffer. The client's result.
int32_t Mavlen_Conn_SendGatewayPost(char* url, const char* body, uint32_t timeoutSeconds, MAVLEN_CONN_BUF_S* buffer,
                                    uint32_t* status);
// The gateway GET the core's requests share: the URL cut to its page as
// above, the body into `write` (null: into the response), the status into
// *status (also when the client reports it as its result; 0 when none came).
// On HTTP 200 the response moves into the buffer. The client's result. A
// body for `write` is a file download: bounded by MAVLEN_CONN_FILE_MAX.
int32_t Mavlen_Conn_SendGatewayGet(char* url, uint32_t timeoutSeconds, size_t (*write)(char*, size_t, size_t, void*),
                                   void* writeData, MAVLEN_CONN_BUF_S* buffer, uint32_t* status);
// As Mavlen_Conn_SendGatewayGet with a body for `write` bound for the file at
// `target`: also refused (ORVANTA_HTTP_ERR_TOO_LARGE) when the announced
// length passes the free space of the target's file system; a reply refused
// on its announced length gives the sink no byte. A certHost that is not
// empty is the name the certificate must carry when it is checked.
int32_t Mavlen_Conn_SendGatewayGetFile(char* url, uint32_t timeoutSeconds, const char* target,
                                       size_t (*write)(char*, size_t, size_t, void*), void* writeData,
                                       MAVLEN_CONN_BUF_S* buffer, uint32_t* status, const char* certHost = nullptr);
// GET of the full URL through the tunnel's sockets, without peer checks.
int32_t Mavlen_Conn_HttpGet_OnL4Vpn(const char* url, MAVLEN_CONN_BUF_S* buffer, uint32_t timeoutSeconds);
// POSTs the body: 0 with *out a new copy of the response body (untouched
// when the response has none); 1 on any failure or a status other than 200.
uint32_t Orvanta_API_PostInfoToServer(const char* body, char* url, char** out);

// 1 with the first path segment in `out` when the URL has more than five
// "/" and that segment is "mdm" (any case); otherwise 0 and `out` unusable.
uint32_t GetServiceTypeByUrl(char* out, const char* url, uint32_t outSize);
// Cuts a gateway URL in place to the page path the client wants: 1 with
// the service ("mdm") in serviceType when the URL names one, else 0.
uint32_t Mavlen_Conn_CutToPage(char* url, char* serviceType, uint32_t size);
// Moves the text after its n-th `symbol` to the front (after the last one
// when it holds fewer); the text.
char* Orvanta_CutBySymbolN(char* text, char symbol, uint32_t n);
// Removes "name=value&" parameters in place (the first only, or all); a
// parameter with nothing after it cuts the text at its name. The text.
char* Orvanta_FilterParameterFromUrl(char* text, const char* name, uint32_t firstOnly);

// ---- Gateway page requests ----
// "https://<current host>:<port>/<page>" as GBK, sent as a POST of the body
// to a gateway of the new generation, else as a GET. 0 on HTTP 200, else 1
// with the status in the buffer (410 kept when the client reports it).
uint32_t Mavlen_Main_ConnectGWTimeNew(const char* body, const char* page, MAVLEN_CONN_BUF_S* buffer,
                                      uint32_t timeoutSeconds);
uint32_t Mavlen_Main_ConnectGWTime(const char* page, MAVLEN_CONN_BUF_S* buffer, uint32_t timeoutSeconds);
uint32_t Mavlen_Main_ConnectGW(const char* page, MAVLEN_CONN_BUF_S* buffer);
// Repeats the request, one round a second on the platform clock, until one
// gets HTTP 200 (0) or the seconds are over (1). An unreachable device
// network ends it at once with status 999.
uint32_t Mavlen_Main_ConnectGWBestNew(const char* body, const char* page, MAVLEN_CONN_BUF_S* buffer,
                                      uint32_t seconds);
uint32_t Mavlen_Main_ConnectGWBest(const char* page, MAVLEN_CONN_BUF_S* buffer, uint32_t seconds);
// A GET with 30 s; the offline detector's request.
uint32_t Mavlen_Main_ConnectGWForOfflineDetect(const char* page, MAVLEN_CONN_BUF_S* buffer);

// ---- Authentication id ----
// The context's auth id from the device id and the user name: 0; 1 for a
// missing argument or no memory; -101 when the id cannot be encoded.
int32_t Mavlen_Main_SetAuthID(const char* deviceId, const char* userName);
// SHA-1 of the first text's bytes followed by the second's: 0, or 1.
uint32_t Mavlen_Main_GenerateAuthId(const char* first, const char* second, unsigned char digest[20]);
// Modified UTF-7 of the big-endian 16-bit units, runs opened by '@': a new
// text the caller frees, or null.
char* Mavlen_Encodebase64(const unsigned char* bytes, uint32_t count);
