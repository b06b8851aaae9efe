// The user's login at the gateway's login page: the query built from the
// login parameters, its sending with a retry window to the current gateway
// address, the reading of the reply into the runtime record, the key space
// and the list of login results; the unified-account logout; the detail user
// items of the kept reply; the single-sign-on token getter.
//
// Results beside the SDK's common codes: 60 the gateway's certificate was
// refused by the transport; 4300 password expired; -4 any other transport
// failure; -100 an item the reply must carry is missing.
//
// The gateway speaks GBK: the URL is sent in GBK, the reply body is GBK and
// is converted to UTF-8 before it is read. A URL holding a character GBK
// cannot represent is never sent (the attempt fails with 1).
#pragma once

#include <cstdint>

#include "base/tools/hash_table.h"
#include "sdk/gateway/http/http_client.h"
#include "security/keyspace/keyspace.h"

// Size of the query and URL buffers (at most 1023 characters).
inline constexpr uint32_t ORVANTA_LOGIN_URL_SIZE = 1024;

// ---- the login -------------------------------------------------------------
// Fills an empty service type ("SDK") and app name (the service type) in
// `param`, then OrvantaMavlen_Main_Login. 1 for a missing param or user
// info or no memory.
int Orvanta_Gateway_UserAuth(ORVANTA_LOGIN_PARAM_S* param);
// 0 logged in; the mapped gateway error; 60 certificate refused; -4 any
// other transport failure; -5 missing param; -101 no memory; an error of
// the query builder.
int OrvantaMavlen_Main_Login(const ORVANTA_LOGIN_PARAM_S* param);
// 0 with the query ("mavlenlogin.html?...") in `buffer` (size 1024); -4
// missing input; -1001 SDK not initialised, unsplittable user name or no
// device id; -101 no memory, encoding or encryption failure or no OS
// version; 1 the authentication id cannot be made.
int OrvantaMavlen_Main_SetLoginUrl(const ORVANTA_LOGIN_PARAM_S* param, char* buffer, uint32_t size);
// When `appName` is "home" in any letter case, cuts `query` just before
// the first "ModuleApp=home" (case-sensitive).
void Orvanta_FilterOrvantaAppName(char* query, const char* appName);
// The 20-byte SHA-1 over the device id followed by the user name. 0, or 1
// for a missing argument.
int Orvanta_GenerateAuthId(const char* deviceId, const char* userName, unsigned char digest[20]);

// ---- sending -----------------------------------------------------------------
// Attempts until the gateway answers 200 (0) or `windowSeconds` have passed:
// a failed connect (7) or time-out (28) is retried once a second, any other
// result is returned at once; 1 when the window ends, for a window of 0, or
// when the device network is unreachable (the response status is then 999).
// Waits go through the platform clock. `response` is the caller's, cleared
// (see OrvantaMavlen_Conn_CreateBuf); its contents are replaced per attempt.
int OrvantaMavlen_Main_ConnectGWBest(const ORVANTA_LOGIN_PARAM_S* param, const char* query,
                                     ORVANTA_HTTP_RESPONSE_S* response, uint32_t windowSeconds);
// One attempt to the current address of the param's gateway info: 0 with
// status 200; 1 no address or an unconvertible URL; else the client's
// result (transfer error or HTTP status). The peer and the host (the
// domain) are verified; with the opt-out only when authGateway is 1.
// `callerReports`: the caller logs a failed transfer (see
// ORVANTA_HTTP_OPTION_S::ulCallerReportsFailure).
int OrvantaMavlen_Main_ConnectGWTime(const ORVANTA_LOGIN_PARAM_S* param, const char* query,
                                     ORVANTA_HTTP_RESPONSE_S* response, uint32_t timeoutSeconds,
                                     bool callerReports = false);
// One GET of the full URL (already GBK) on a fresh handle. `certHostName`
// null: the certificate is checked against the URL's host (with the opt-out:
// not at all); else against that name.
int OrvantaMavlen_Conn_HttpGet(const char* url, ORVANTA_HTTP_RESPONSE_S* response, uint32_t timeoutSeconds,
                               const char* certHostName, bool callerReports = false);
// A new cleared response record (free with Orvanta_HttpClient_API_FreeResponse
// and std::free); null on no memory.
ORVANTA_HTTP_RESPONSE_S* OrvantaMavlen_Conn_CreateBuf(void);

// ---- the reply -----------------------------------------------------------------
// Reads the reply (UTF-8) in its fixed order. 0; a mapped gateway error;
// 4300; -100 a required item or the runtime record is missing; 3 no memory.
int OrvantaMavlen_Main_ParseLoginRes(const ORVANTA_LOGIN_PARAM_S* param, const char* reply);
// Stores the reply's detail items present and short enough as extra items
// of `userName` in the key space. 0; 1 for a missing reply.
int OrvantaMavlen_Main_ParseAndSaveDetailUserinfo(const char* userName, const char* reply);

// ---- logout ----------------------------------------------------------------------
// 0 the gateway answered 200; 60; -4; -101 no memory.
int Orvanta_API_LogoutUserFromGateway(void);

// ---- results of the last successful login ------------------------------------------
// Keys "mdm", "Email_addr", "serviceTicket" (when the reply had them) and
// "GatewayAuthenticationResponse" (the whole reply). The list is replaced
// under its lock by each successful reply; readers get copies.
//
// 0 with *copy a new table (Tools_API_Hash_Free), null before the first
// successful login; -1007 missing output; 3 no memory.
int Orvanta_Login_CopyGatewayAuthenticationResult(TOOLS_HASH_S** copy);
// A new copy of one value of the list (std::free), or null when absent.
char* Orvanta_Login_CopyGatewayAuthenticationValue(const char* key);
// Drops the list (tests, reset of the environment).
void Orvanta_Login_FreeGatewayAuthenticationResult(void);

// The had-login flag: 1 after a successful login reply.
void Orvanta_Login_SetHadLogin(void);
void Orvanta_Login_CleanLoginFlag(void);
uint32_t Orvanta_Login_GetHadLogin(void);

// ---- single sign-on token ------------------------------------------------------------
// 0 with *info a new record holding the plain token (the key space's entry
// of the configured user, else the runtime's), or 0 and null when neither
// holds one; -1007 missing output; -1002 application not authenticated;
// -1003 not logged in or the runtime token does not decrypt; 3 no memory.
int Orvanta_API_GetSSOInfo(ORVANTA_SSO_INFO_S** info);
