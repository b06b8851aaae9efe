// Loading, saving and releasing the configuration as a whole.
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "base/diagnose/log.h"
#include "sdk/config/config.h"
#include "sdk/config/config_files.h"
#include "sdk/osal/osal.h"
#include "security/doclist/doclist.h"
#include "security/fsm/fsm.h"

using namespace orv::sdk::config;

namespace {

// Runs the configuration through its life: loading the stored records at start, building the
// runtime record, saving what a login brings, switching the user, and releasing or erasing it all.
// Init loads from disk before it builds the runtime record, because the offline check reads the
// authentication result that loading publishes. The shared records hang on the SDK context and are
// exchanged under its lock. The helper here takes over a malloc'ed text, copies it and frees it,
// with null becoming absent.
std::optional<std::string> Take(char* text) {
  if (text == nullptr) return std::nullopt;
  std::string s(text);
  free(text);
  return s;
}

}  // namespace

// The first failing step ends the chain and its code is returned, so an unreadable gateway file
// leaves the policy and the authentication result unloaded. Records published by earlier steps
// stay.
int Orvanta_SDK_Config_LoadConfig(void) {
  int rc = Orvanta_SDK_Config_LoadBaseConfig();
  if (rc == 0) rc = Orvanta_SDK_Config_LoadGatewayConfig();
  if (rc == 0) rc = Orvanta_SDK_Config_LoadPolicy();
  if (rc == 0) rc = Orvanta_SDK_Config_LoadAppAuthResult();
  if (rc != 0) TLOG(DIAG_LEVEL_ERR, "Orvanta_SDK_Config_LoadConfig failed, ret=%d", rc);
  return rc;
}

int Orvanta_SDK_Config_Init(const char* userName) {
  ORVANTA_SDK_CTX_S* ctx = Orvanta_API_GetCtx();
  if (ctx == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "Orvanta_SDK_Config_Init: sdk ctx is null");
    return ORVANTA_ERR_NO_CTX;
  }
  // Without a user name nothing is read from disk, and just the runtime record below is built.
  if (userName != nullptr && *userName != '\0') {
    const int rc = Orvanta_SDK_Config_LoadConfig();
    if (rc != 0) return rc;
    // Loading can succeed without yielding a base record. The name is then published in memory so
    // that later calls find a current user; nothing is written here.
    if (!Orvanta_SDK_Config_GetBaseConfig()) {
      auto base = std::make_shared<ORVANTA_BASE_CONFIG_S>();
      base->userName = std::string(userName);
      PublishBase(std::move(base));
    }
  }
  auto runtime = std::make_shared<ORVANTA_RUNTIME_CONFIG_S>();
  // Maps the check's 1 to state 2 and its 0 to state 0.
  runtime->ulAppAuthState = Orvanta_SDK_Config_IsOfflineAppAuth() != 0 ? 2 : 0;
  runtime->mainAppDeviceId = Take(Orvanta_OS_API_GetDeviceID());
  runtime->uuid = Take(Orvanta_OS_API_GetUUID());
  {
    // The lock covers just the pointer exchange; the device and UUID queries above have already
    // finished.
    std::lock_guard guard(ctx->lock);
    ctx->pstRuntimeConfig = std::move(runtime);
  }
  return 0;
}

void Orvanta_SDK_Config_Uninit(void) {
  ORVANTA_SDK_CTX_S* ctx = Orvanta_API_GetCtx();
  if (ctx == nullptr) return;
  // The records go after the lock is let go; readers may still hold them.
  std::shared_ptr<const ORVANTA_GATEWAY_CONFIG_S> gateway;
  std::shared_ptr<const ORVANTA_BASE_CONFIG_S> base;
  std::shared_ptr<const ORVANTA_APP_AUTH_RESULT_S> appAuth;
  std::shared_ptr<const ORVANTA_POLICY_CFG_S> policy;
  std::shared_ptr<ORVANTA_RUNTIME_CONFIG_S> runtime;
  std::shared_ptr<const ORVANTA_MDM_POLICY_S> mdm;
  // Declared after the record pointers, so it is destroyed before them; moving it above them would
  // run the records' destructors under the lock.
  std::lock_guard guard(ctx->lock);
  gateway.swap(ctx->pstGatewayConfig);
  base.swap(ctx->pstBaseConfig);
  appAuth.swap(ctx->pstAppAuthResult);
  policy.swap(ctx->pstPolicyConfig);
  runtime.swap(ctx->pstRuntimeConfig);
  mdm.swap(ctx->pstMdmPolicy);
}

// A failed removal is noted in the result but does not stop the others, and the in-memory records
// are released in either case.
int Orvanta_SDK_Config_Erase(void) {
  int rc = 0;
  for (const char* name : {"GatewayConfig", "BaseConfig"}) {
    const std::string path = FilePath(name);
    if (FSM_API_IsExist(path.c_str()) && FSM_API_RemoveEx(path.c_str()) != 1) {
      TLOG(DIAG_LEVEL_ERR, "remove file failed. %s", name);
      rc = 1;
    }
  }
  // This one is a plain file, so it is tested and removed with the system calls instead of the
  // store's.
  const std::string userName = FilePath("UserName");
  if (::access(userName.c_str(), F_OK) == 0 && ::remove(userName.c_str()) != 0) {
    TLOG(DIAG_LEVEL_ERR, "remove file failed. UserName");
    rc = 1;
  }
  const std::string mdm = FilePath("MdmPolicyResponse");
  if (FSM_API_IsExist(mdm.c_str()) && FSM_API_RemoveEx(mdm.c_str()) != 1) {
    TLOG(DIAG_LEVEL_ERR, "remove file failed. MdmPolicyResponse");
    rc = 1;
  }
  Orvanta_SDK_Config_Uninit();
  return rc;
}

int Orvanta_SDK_Config_SaveLoginParam(const ORVANTA_LOGIN_PARAM_S* param) {
  if (param == nullptr) return 2;
  int first = 0;
  // Keeps the first error while the later steps still run: codes 1, 3, 0 give 1.
  auto note = [&first](int rc) {
    if (rc != 0 && first == 0) first = rc;
  };
  if (param->pstUserInfo != nullptr && param->pstUserInfo->pcUserName != nullptr &&
      *param->pstUserInfo->pcUserName != '\0') {
    note(Orvanta_SDK_Config_SaveUserName(param->pstUserInfo->pcUserName));
  }
  if (param->pstGatewayInfo != nullptr) {
    note(Orvanta_SDK_Config_SaveGatewayConfig(param->pstGatewayInfo));
    note(Orvanta_SDK_Config_SyncGatewayConfig());
  }
  const int rc = Orvanta_SDK_Config_SaveBaseConfig(param);
  note(rc);
  // The base record is written just when it was saved; otherwise an older published record would
  // go to disk.
  if (rc == 0) note(Orvanta_SDK_Config_SyncBaseConfig());
  return first;
}

int Orvanta_SDK_Config_ResetUserAndSteadyKey(const char* userName) {
  if (userName == nullptr || *userName == '\0') {
    TLOG(DIAG_LEVEL_ERR, "ResetUserForSteadyKey: para err");
    return 1;
  }
  auto current = Orvanta_SDK_Config_GetCurrentUsername();
  // For the same user neither the key nor the base record is touched.
  if (current && *current == userName) {
    TLOG(DIAG_LEVEL_WARN, "ResetUserForSteadyKey: same U name");
    return 0;
  }
  char* seed = Orvanta_OS_API_GetKeySeed();
  if (seed == nullptr) return 1;
  // The key is set before the base record changes, so a failure here leaves the current user name
  // as it was.
  const int rc = KVY_API_SetSteadyKey(userName, seed);
  free(seed);
  if (rc != 0) return 1;
  ORVANTA_USER_INFO_S user{};
  user.pcUserName = const_cast<char*>(userName);
  // The remaining fields are zeroed, so the save sees a login that carries user information alone.
  ORVANTA_LOGIN_PARAM_S param{};
  param.pstUserInfo = &user;
  if (Orvanta_SDK_Config_SaveBaseConfig(&param) != 0) return 1;
  TLOG(DIAG_LEVEL_NOTICE, "ResetUserForSteadyKey: ok");
  return 0;
}

// Returns 0 just when the stored state is 0 and the stored appId equals the one the system
// reports. No record, no appId, another state or another id gives 1.
uint32_t Orvanta_SDK_Config_IsOfflineAppAuth(void) {
  auto result = Orvanta_SDK_Config_GetAppAuthResult();
  if (!result || result->ulState != 0 || !result->appId) return 1;
  char* appId = Orvanta_OS_API_GetAppID();
  const bool same = appId != nullptr && *result->appId == appId;
  free(appId);
  return same ? 0 : 1;
}

char* Orvanta_GetDeviceIDFile(void) { return Orvanta_OS_GetContentToKeyChaine("keychainappdeviceid"); }
