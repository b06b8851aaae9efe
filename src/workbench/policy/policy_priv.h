// Helpers the policy table and the policy lists share.
#pragma once

#include <cstdint>

#include "workbench/context/config.h"
#include "workbench/policy/policy.h"

namespace orv::mavlen::policy {

// Short names of the live policy and its saved part, for the handlers.
inline MAVLEN_POLICY_CFG_S& P = g_stMavlenPolicyCfg;
inline MAVLEN_POLICY_CFG_SAVE_S& S = g_stMavlenPolicyCfgSave;

// The table row of a handler; null for a function that is none.
const MAVLEN_POLICY_FUNC_S* RowOf(MAVLEN_POLICY_HANDLER handler);
// The first row whose element name equals the name, or null.
const MAVLEN_POLICY_FUNC_S* RowNamed(const char* name);
// True when the value is to be ignored: null or empty, or the row is held
// while the policy hold flag is 1.
bool Skip(const MAVLEN_POLICY_FUNC_S* row, const char* value, uint32_t length);
// Decimal number as the gateway writes it; text without digits reads 0.
uint32_t Number(const char* value, uint32_t length);
// Stores the value into dest (destSize bytes) by the row's decoding and
// width rule: 0, or 1 when the row refuses it or memory runs out.
uint32_t StoreText(const MAVLEN_POLICY_FUNC_S* row, const char* value, uint32_t length, char* dest,
                   uint32_t destSize);
// Applies the welcome-page rule to the apps up to the cursor; the caller
// holds the application mutex.
void ConfigWelcomeUrlLocked();
// Mavlen_API_ParsePolicy for a caller that holds g_mtMavlenPolicyParse.
uint32_t ParseLocked(char* policy);

}  // namespace orv::mavlen::policy

// List handlers (their rows are in the table).
uint32_t Callback_RESP_VT_IP_LIST(const char* value, uint32_t length);
uint32_t Callback_VirTualIp(const char* value, uint32_t length);
uint32_t Callback_POLICY_APP_NUM(const char* value, uint32_t length);
uint32_t Callback_POLICY_APP_LIST(const char* value, uint32_t length);
uint32_t Callback_POLICY_APP_TYPE(const char* value, uint32_t length);
uint32_t Callback_POLICY_APP_DEVICETYPE(const char* value, uint32_t length);
uint32_t Callback_POLICY_APP_NAME(const char* value, uint32_t length);
uint32_t Callback_POLICY_APP_PATH(const char* value, uint32_t length);
uint32_t Callback_POLICY_APP_ICON(const char* value, uint32_t length);
uint32_t Callback_POLICY_APP_OpenType(const char* value, uint32_t length);
uint32_t Callback_POLICY_APP_GetMsgNumUrl(const char* value, uint32_t length);
uint32_t Callback_POLICY_APP_GetMsgNumEnable(const char* value, uint32_t length);
uint32_t Callback_POLICY_APP_GetSsoEnable(const char* value, uint32_t length);
uint32_t Callback_POLICY_SSID_NUM(const char* value, uint32_t length);
uint32_t Callback_POLICY_SSID_NAME(const char* value, uint32_t length);
uint32_t Callback_RESP_SERVER_GROUP_NUM(const char* value, uint32_t length);
uint32_t Callback_RESP_SERVER_GROUP_NAME(const char* value, uint32_t length);
uint32_t Callback_RESP_SEND_MAILSERVER_ADDRESS(const char* value, uint32_t length);
uint32_t Callback_RESP_SEND_MAILSERVER_DOMAIN(const char* value, uint32_t length);
uint32_t Callback_RESP_SEND_MAILSERVER_SECURE_TYPE(const char* value, uint32_t length);
uint32_t Callback_RESP_SEND_MAILSERVER_PORT(const char* value, uint32_t length);
uint32_t Callback_RESP_RECEIVE_MAILSERVER_ADDRESS(const char* value, uint32_t length);
uint32_t Callback_RESP_RECEIVE_MAILSERVER_DOMAIN(const char* value, uint32_t length);
uint32_t Callback_RESP_RECEIVE_MAILSERVER_SECURE_TYPE(const char* value, uint32_t length);
uint32_t Callback_RESP_RECEIVE_MAILSERVER_CERTIFICATION(const char* value, uint32_t length);
uint32_t Callback_RESP_RECEIVE_MAILSERVER_PORT(const char* value, uint32_t length);
uint32_t Callback_POLICY_URL_NUM(const char* value, uint32_t length);
uint32_t Callback_POLICY_URL_NAME(const char* value, uint32_t length);
uint32_t Callback_POLICY_BROWSE_URL(const char* value, uint32_t length);
uint32_t Callback_POLICY_BLACK_AND_WHITE_NUM(const char* value, uint32_t length);
uint32_t Callback_POLICY_BLACK_AND_WHITE_URL(const char* value, uint32_t length);
uint32_t Callback_POLICY_BLACK_AND_WHITE_TYPE(const char* value, uint32_t length);
uint32_t Callback_RESP_SERVER_TYPE(const char* value, uint32_t length);
uint32_t Callback_RESP_EAS_SERVER_ADDRESS(const char* value, uint32_t length);
uint32_t Callback_RESP_TRAVELER_WORK_PATH(const char* value, uint32_t length);
uint32_t Callback_RESP_EAS_SSL_ENABLE(const char* value, uint32_t length);
uint32_t Callback_RESP_EAS_PORT(const char* value, uint32_t length);
