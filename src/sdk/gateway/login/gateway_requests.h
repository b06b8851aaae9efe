// The SDK's requests to the gateway beside the login: the application
// authentication, the gateway and MDM policy downloads, the client
// certificate check, the self-update check and the two URLs of an
// application update. Each request goes through the SDK HTTP client to the
// current gateway address; replies come back as result codes or new UTF-8
// texts (std::free).
//
// The gateway speaks GBK: reply bodies handed out are converted to UTF-8.
#pragma once

#include <cstdint>
#include <mutex>

#include "sdk/gateway/http/http_client.h"
#include "security/keyspace/keyspace.h"

// Serialises the client-certificate checks without holding a second one
// back: a check takes it with a try and runs either way.
extern std::mutex g_sStaticMutexCheckCert;

inline constexpr int ORVANTA_APPAUTH_REFUSED = -1002;
inline constexpr int ORVANTA_APPAUTH_NO_VERDICT = -1007;
inline constexpr int ORVANTA_GATEWAY_UNREACHABLE = -4;
inline constexpr int ORVANTA_GATEWAY_BAD_REPLY = -100;
inline constexpr int ORVANTA_GATEWAY_NO_CLIENT_CERT = -4000;

// ---- application authentication --------------------------------------------
// 0 allowed (also when the gateway lacks the page, HTTP 404); -1002
// refused; -1007 a reply without a verdict; -4 no usable reply; 1 missing
// argument; 2 no application id; the detection's result when the current
// address cannot be had.
int Orvanta_Gateway_AppAuth(const ORVANTA_GATEWAY_INFO_S* info);
// The verdict of a reply body: "checked" in any letter case, then blanks,
// quotes and colons, then "true" (0) or "false" (-1002); -1007 anything
// else; -4 without "checked".
int Orvanta_Gateway_AppAuthResponeParser(const char* body);
// MD5 of the public-key text (at most 1024 bytes) as 32 lower-case hex
// characters in a new text. 0; -100 missing text, no memory or a failed
// digest.
int Orvanta_Gateway_PublicKeyCode(const char* publicKey, char** digest);

// ---- policy downloads ----------------------------------------------------------
// 0 with the reply (UTF-8) in *policy; 1 without login parameters; -4 on a
// failed request or an empty reply.
int Orvanta_Gateway_GetPolicy(char** policy);
int Orvanta_Gateway_GetMdmPolicy(char** policy);
// The two queries ("getgatewaypolicy.html?..." and "ioscmd.html?...") into
// a buffer of `size` bytes (at most 1023 characters); 0, or 1 for a missing
// buffer. Without the SDK's records the gateway query stays empty.
int OrvantaOrvanta_GetandSaveCurrentPolicy(char* buffer, uint32_t size);
int Orvanta_Gateway_MdmPolicyQuery(char* buffer, uint32_t size);
// One page of the gateway (the query after the address) within a 60-second
// window: 0 with the body converted from GBK to UTF-8 in *out; 1 missing
// query or output, no memory or a failed conversion; -4 failed request or
// empty body.
int Orvanta_Gateway_GetWithUrl(const ORVANTA_LOGIN_PARAM_S* param, char** out, const char* query);

// ---- self-update check -----------------------------------------------------------
// 0 with the reply (UTF-8) in *reply, or 0 with none for missing texts and
// an empty reply; 1 missing output or no memory; the request builder's or
// the transport's error.
int Orvanta_Gateway_CheckUpdate(const char* packageName, const char* version, uint32_t language,
                                char** reply);
// A new request (Orvanta_Gateway_FreeRequest): 0; 1 without the
// SDK's records, the OS family text or a body; -100 no memory.
int Orvanta_Gateway_ConstructCheckUpdateRequest(const char* packageName, const char* version,
                                               uint32_t language, ORVANTA_HTTP_REQUEST_S** request);
// Releases a request built here: line, lists, body and record.
void Orvanta_Gateway_FreeRequest(ORVANTA_HTTP_REQUEST_S* request);
// Sends with a 15-second time-out: 0 for status 200; -100 for 206; else
// the client's result (a transfer error number or the HTTP status).
int Orvanta_Gateway_Connect(ORVANTA_HTTP_REQUEST_S* request, ORVANTA_HTTP_RESPONSE_S* response);

// ---- client certificate check -------------------------------------------------
// 0 accepted or not required; the gateway's reason number; -4000 no client
// certificate and no keychain signing identity; -100 bad reply; the
// client's result.
int Orvanta_Gateway_Auth(void);
// 0 when the first <integer> is 1; else the next <integer> after the first
// </integer>; -100 when an element is missing.
int Orvanta_Gateway_AuthRespHandle(const char* body);

// ---- application update ---------------------------------------------------------
// The install-request (kind 1) or download URL as a new text; null when the
// user id, session id or device id is missing.
char* Orvanta_Gateway_UpdateAppUrl(const char* path, const char* identifier, uint32_t kind,
                                   uint32_t deviceFamily);
// GET of the URL with a 6-second time-out, reply unread. 0 after sending;
// 1 missing URL or no memory.
int Orvanta_Gateway_InstallApp(const char* url);
