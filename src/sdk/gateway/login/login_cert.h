// The user's client certificate, single-sign-on token and user info as the
// application reaches them after the login.
//
// "Not authenticated" below: the runtime record's application
// authentication state is not 0, or there is no runtime record.
#pragma once

#include "security/keyspace/keyspace.h"

inline constexpr int ORVANTA_CERT_ERR_APP_UNAUTHENTICATED = -1002;
inline constexpr int ORVANTA_CERT_ERR_REFUSED = -1010;
inline constexpr int ORVANTA_CERT_ERR_NONE = -4000;

// Saves the certificate for the configured user and puts it to use.
// 1 for a missing record or certificate, no configured user or no runtime
// record. Certificate checking off (mode 2): the save's result. Otherwise,
// with the L4 VPN the tunnel is destroyed, the certificate imported into the
// tunnel library and the tunnel created again: the save's result; without
// it, the gateway's certificate check decides: 0, -4000 and -1009 as they
// are, any other answer -1010.
int Orvanta_API_SetClientCert(const KeySpace_CertInfo* cert);
// The configured user's certificate (buffers malloc'd, the caller frees);
// on success a watch-log record of the read. 1 for a missing output or no
// configured user; else the key space's result.
int Orvanta_API_GetClientCert(KeySpace_CertInfo* cert);
// The key space's result; 1 without a configured user.
int Orvanta_API_DeleteClientCert(void);
// Drops the runtime token and the base configuration user's token in the
// key space.
void Orvanta_API_ClearToKen(void);
// Orvanta_API_GetUserInfo_WithoutAppAuthCheck for an authenticated
// application: -1007 missing output, -1002 not authenticated.
int Orvanta_API_GetUserInfo(ORVANTA_USER_INFO_S** info);
