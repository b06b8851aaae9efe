// Public functions of the tunnel library (KVY_API_*). Every function runs on
// the caller's thread. Results: 0 success, 1 failure; the digest also uses
// 2000 (bad argument or length) and 2001 (output too short).
#pragma once

#include <cstdint>

#include "security/cipher/cipher.h"
#include "tunnel/cmtm/tunnel_records.h"

// The initialisation state (KVY_GetInitState, KVY_INIT_*), KVY_API_MD5 and
// KVY_API_Base64Encode/Decode are declared with the cipher service, which
// the storage layer below shares; the tunnel records (KVY_REGISTER_INFO_S,
// the status callbacks) with the tunnel manager that keeps them.

// ---- Environment and tunnel life ----------------------------------------------------
int KVY_API_InitEnv(void);
int KVY_API_CleanEnv(void);
int KVY_API_CreateTunnel(KVY_REGISTER_INFO_S* info);
int KVY_API_CreateTunnelEx(KVY_REGISTER_INFO_S* info);
int KVY_API_DestroyTunnel(void);
int KVY_API_Resume(const char* newAddress);
int KVY_API_GetTunnelStatus(int* status, int* error);
int KVY_API_GetTunnelMode(void);
int KVY_API_TunnelTCPKeepAlive(void);
int KVY_API_GetSessionID(char** sessionNumber, char** globalId);
const char* KVY_API_GetTunnelToken(void);
const char* KVY_API_GetVersion(void);
int KVY_API_DoCAChecking(void);
int KVY_API_UndoCAChecking(void);
// The CA certificate's PEM text (not a path) into the gateway CA table; 0,
// KVY_API_ERR_NO_CERTIFICATE when the text holds no certificate, else 1.
inline constexpr int KVY_API_ERR_NO_CERTIFICATE = 2002;
int KVY_API_LoadCACertFile(const char* pem, const char* passPhrase);
int Orvanta_setKeySapceExtUserInfo(int (*save)(const char* user, const char* key,
                                               const char* value));
int KVY_API_LoadCACertFromPem(const char* pem);
int KVY_API_GetCACerts(char*** out, int* count);
// Resolves an enterprise host name through the gateway: a cached name is
// answered at once (on the caller's thread), otherwise the callback runs when
// the gateway answers (address 0: unknown). Addresses: 10, host order, unused
// 0. 0 when answered or the request was sent, 1 otherwise.
using KVY_DNS_CALLBACK = void (*)(const uint32_t* addresses, void* userData);
int KVY_API_ParseURL(const char* host, int length, KVY_DNS_CALLBACK callback, void* userData);
// Keep-alive with answer: `request` is malloc'ed by the caller and freed by
// the library after its result callback ran (status 0 no answer, 1 answered
// with another code, 2 alive).
int KVY_API_KeepaliveWithResponse(void* request);
// Receiver of the gateway's push message 218 (its first TLV).
struct MMTP_TLV_S;
// Runs one UDP path detection on the calling thread and returns its result;
// 0 at once in TLS-only mode or while another detection runs.
int KVY_API_DetectUdpsTunnel(void);
int KVY_API_RegisterProcessFuctionOrvanta(int (*receiver)(const MMTP_TLV_S* tlv, uint16_t tlvCount));
struct KeySpace_CertInfo;
struct x509_st;
struct evp_pkey_st;
struct x509_store_ctx_st;
int KVY_API_ImportCert(const KeySpace_CertInfo* record, int unused, const char* expectedSubject);
int KVY_API_ParseCert(const KeySpace_CertInfo* record, x509_st** cert, evp_pkey_st** key);
int KVY_API_FreeCert(x509_st** cert, evp_pkey_st** key);
using KVY_APP_VERIFY_CB = int (*)(x509_store_ctx_st* ctx, void* arg);
KVY_APP_VERIFY_CB KVY_API_SetSSLAppVerifyCallback(KVY_APP_VERIFY_CB callback);
int KVY_API_SetNetState(int state);
