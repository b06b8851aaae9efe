// The configuration records in memory.
#include "workbench/context/config.h"

// Defines the process-wide configuration records and user-name buffers that the loading and saving
// code shares; g_ulIsReadGatewayPolicyOK is atomic and starts at 1.
MAVLEN_POLICY_CFG_SAVE_S g_stMavlenPolicyCfgSave{};
MAVLEN_GATEWAY_CFG_S g_stMavlenGatewayCfg{};
MAVLEN_LOGIN_CFG_S g_stMavlenLogInCfg{};
MAVLEN_ACCOUNT_CFG_S g_stMavlenAccountCfg{};
MAVLEN_ACCOUNT_CFG_S g_stOrvantaCurAcountCfg{};
MAVLEN_USER_IDENTITY_S g_stMavlenUserIdentity{};
char g_acSDCardUserName[288] = {};
std::atomic<uint32_t> g_ulIsReadGatewayPolicyOK{1};
char g_szUserName[288] = {};

char* Orvanta_API_GetCurrentUserName(void) { return g_szUserName; }
