// The start-up load of every configuration record and the wipe at logout.
#include <cstdlib>
#include <cstring>

#include "sdk/gateway/login/login_gwauth.h"
#include "workbench/context/config_priv.h"
#include "workbench/context/context.h"
#include "workbench/policy/policy.h"

using namespace orv::mavlen;

// Fills the global configuration records in a fixed order, and later sets the same globals back to
// zero values. The identity has to be loaded first, because the login call after it takes its user
// name from g_stMavlenUserIdentity.
uint32_t Mavlen_API_AllOfConfigInit(void) {
  Mavlen_API_UserIdentityInit();
  MAVLEN_LOG(ORVANTA_LOG_NOTICE, "Mavlen_API_AllOfConfigInit: init username for key");
  Orvanta_API_LoginWithoutGatewayAuthentication(g_stMavlenUserIdentity.acUserName);
  Mavlen_API_AccountConfigInit();
  Mavlen_API_GatewayConfigInit();
  Mavlen_API_LogInConfigInit();
  Mavlen_API_PolicyConfigSaveInit();
  Orvanta_API_AutoWiFiConfigInit();
  return 0;
}

uint32_t Orvanta_API_MemZeroGlobalLoginInfo(void) {
  MAVLEN_LOG(ORVANTA_LOG_NOTICE, "Orvanta_API_MemZeroGlobalLoginInfo start");
  // The password is released before the assignment below, which overwrites the pointer this record
  // holds to it; the two account records follow the same order.
  FreePassword(g_stMavlenLogInCfg.pcPassword);
  g_stMavlenLogInCfg = MAVLEN_LOGIN_CFG_S{};
  FreePassword(g_stMavlenAccountCfg.pcPassword);
  Mavlen_AssignAccount(g_stMavlenAccountCfg, MAVLEN_ACCOUNT_CFG_S{});
  FreePassword(g_stOrvantaCurAcountCfg.pcPassword);
  Mavlen_AssignAccount(g_stOrvantaCurAcountCfg, MAVLEN_ACCOUNT_CFG_S{});
  g_stMavlenUserIdentity = MAVLEN_USER_IDENTITY_S{};
  WipeText(g_stMavlenPolicyCfgSave.acSimplePasscode);
  // Freed while the pointer is still known; free accepts null when no list was loaded.
  std::free(g_stMavlenPolicyCfgSave.pstSsidArray);
  g_stMavlenPolicyCfgSave = MAVLEN_POLICY_CFG_SAVE_S{};
  Mavlen_API_PolicyCfgInit();  // the live policy: lists freed, locks kept
  {
    // The inner block releases the context lock before the final log line.
    std::lock_guard lk(g_mtMavlenCTX);
    std::memset(g_stMavlenCTX.acUserName, 0, sizeof g_stMavlenCTX.acUserName);
  }
  MAVLEN_LOG(ORVANTA_LOG_NOTICE, "Orvanta_API_MemZeroGlobalLoginInfo end");
  return 0;
}
