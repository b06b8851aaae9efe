// Login parameters: the one record through which the SDK, the application
// and the login screens pass what a gateway login needs. The records are the
// key space's (security/keyspace/keyspace.h); texts are malloc'd and owned
// by the record. Every operation that hands out a record hands out a new
// one, released with Orvanta_API_FreeLoginParam (password and token are
// overwritten with zero bytes before they are freed).
//
// 999 in the auto-login and connect-type fields means "not set".
//
// A user name with a domain suffix is stored as the name, the byte 0x19 and
// the suffix; readers split it at the first 0x19.
//
// Results: 0 success; -1007 missing output; -3006 incomplete (no user name,
// or no password while the need-password flag is clear); -3007 no gateway
// address; -100 no memory (combining); 3 no memory (building).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "security/keyspace/keyspace.h"

inline constexpr uint32_t ORVANTA_LOGIN_UNSET = 999;
inline constexpr char ORVANTA_LOGIN_SUFFIX_SEPARATOR = 0x19;
inline constexpr int ORVANTA_LOGIN_ERR_INCOMPLETE = -3006;
inline constexpr int ORVANTA_LOGIN_ERR_NO_GATEWAY = -3007;
inline constexpr int ORVANTA_LOGIN_ERR_PARAM = -1007;
inline constexpr int ORVANTA_LOGIN_ERR_MEMORY = -100;

// ---- release and display ----------------------------------------------------
// A missing record is ignored.
void Orvanta_API_FreeLoginParam(ORVANTA_LOGIN_PARAM_S* param);
void Orvanta_Login_FreeGatewayInfo(ORVANTA_GATEWAY_INFO_S* info);
void Orvanta_Login_FreeUserInfo(ORVANTA_USER_INFO_S* info);  // password wiped
void Orvanta_Login_FreeSSOInfo(ORVANTA_SSO_INFO_S* info);    // token wiped
// Logs the record without password or token (only whether they exist).
void Orvanta_Login_DisplayLoginParam(const ORVANTA_LOGIN_PARAM_S* param);

// ---- building and combining ------------------------------------------------------
// From the SDK's own state: base and gateway configuration, the key space,
// the runtime token.
int Orvanta_GetLoginParam(ORVANTA_LOGIN_PARAM_S** param);
// Unified-account mode: the public account's parameters (3 when they cannot
// be made), else Orvanta_GetLoginParam; then a stored "<name>\x19<suffix>"
// user name is split into the name and the suffix field.
int Orvanta_API_GetLoginParam(ORVANTA_LOGIN_PARAM_S** param);
// Completes the application's input from the SDK's state and the key space.
int Orvanta_Login_CombineLoginParam(ORVANTA_LOGIN_PARAM_S** param, const ORVANTA_LOGIN_PARAM_S* input);
// The public account's parameters overridden by the input; the record only
// when it passes Orvanta_Login_CheckLoginParam, else that check's result.
int Orvanta_Login_CombineUnifiedAccountWithUserInput(ORVANTA_LOGIN_PARAM_S** param,
                                                     const ORVANTA_LOGIN_PARAM_S* input);

// ---- gap filling -----------------------------------------------------------------
// Fills only the gaps of `target` from `source`; nothing when both name
// different users. 0 or -100.
int Orvanta_Login_PolishLoginParam(ORVANTA_LOGIN_PARAM_S* target, const ORVANTA_LOGIN_PARAM_S* source);
int Orvanta_Login_PolishGatewayInfo(ORVANTA_LOGIN_PARAM_S* target, const ORVANTA_GATEWAY_INFO_S* source);
int Orvanta_Login_PolishUserInfo(ORVANTA_LOGIN_PARAM_S* target, const ORVANTA_USER_INFO_S* source);
int Orvanta_Login_PolishSSOInfo(ORVANTA_LOGIN_PARAM_S* target, const ORVANTA_SSO_INFO_S* source);

// ---- completeness ------------------------------------------------------------------
int Orvanta_Login_CheckLoginParamBaseInfo(const ORVANTA_LOGIN_PARAM_S* param);
int Orvanta_Login_CheckLoginParam(const ORVANTA_LOGIN_PARAM_S* param);
int Orvanta_Login_CheckLoginParam_For_Anonymity(const ORVANTA_LOGIN_PARAM_S* param);

// ---- user name with suffix -------------------------------------------------------
// New "<name>\x19<suffix>", or null (missing name, no memory).
char* Orvanta_Login_CombineUserNameSuffix(const char* name, const char* suffix);
// 0 with new texts (suffix null when there is none); 1 for a missing stored
// name, a trailing 0x19 or no memory.
int Orvanta_Login_GetUserNameAndSuffix(const char* stored, char** name, char** suffix);
// New text of the name alone.
char* Orvanta_Login_ClearSuffix(const char* stored);
// Against the base configuration's suffix: another suffix, a suffix where
// none is stored, or none (null) where one is stored drops the stored
// password; an empty suffix changes nothing.
void Orvanta_CheckSuffix(const char* suffix);

// ---- need-password flag --------------------------------------------------------------
// Set (1) stores "0", clear (0) stores "1"; a missing item reads as set.
int Orvanta_Login_SetNeedPassword(uint32_t flag);
uint32_t Orvanta_Login_GetNeedPassword(void);
// Forgets the password the gateway refused when it is the current one:
// clears the public password, saves the parameters without it in the
// configuration and the key space, and clears the need-password flag.
void Orvanta_Login_ClearUserPassword(const char* userName, const char* password);

// ---- user info and client certificate --------------------------------------------------
// The base configuration's user (else the key space's default user): the
// key space's credentials when they hold a password, else the base
// configuration's. 0 (no record without a base configuration); -1007; -100
// stored password unreadable; 3 no memory.
int Orvanta_API_GetUserInfo_WithoutAppAuthCheck(ORVANTA_USER_INFO_S** info);
// The client certificate kept for the configured user; 1 without one.
int Orvanta_SDK_GetClientCert(KeySpace_CertInfo* cert);
// Fills the thirteen detail items of the user from the key space (items
// the key space lacks leave their fields); 1 for a missing name or record.
int Orvanta_CpUserInfoFromKeyspace(const char* userName, ORVANTA_USER_INFO_S* info);

// ---- current gateway address ---------------------------------------------------------
// The gateway side in use by the runtime record's network access type (2
// outer, 1 inner), else a detection: address (the domain when none was
// detected), domain and port. Texts are copied bounded by their buffers; a
// missing buffer is skipped. 0; 1 without runtime record or when the
// detection fails.
int Orvanta_API_GetCurrentUrlAndPort(char* address, uint32_t addressSize, char* domain, uint32_t domainSize,
                                     uint32_t* port);
// The bounded copies of the above.
void Orvanta_SetUrlAndPort(const char* address, const char* domain, uint32_t portIn, char* addressOut,
                           uint32_t addressSize, char* domainOut, uint32_t domainSize, uint32_t* portOut);
// New malloc'ed "%s:%d" of the current gateway (login parameters and the
// detection's current side); null on failure.
char* Orvanta_SDK_Config_GetCurrentGatewayAddress(void);

namespace orv::sdk::login {
// The user name of the login parameters (Orvanta_API_GetLoginParam); none
// without parameters or name. The usage tracker's basic info reads it.
std::optional<std::string> LoginUserName();
}  // namespace orv::sdk::login

