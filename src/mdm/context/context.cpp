/*
 * Owns the two policy records and publishes them through the current and prepared pointers, and
 * guards the safe-check manager and the hooks with a lock each. MDM_Ctx_Init has to run before the
 * policy pointers can be used, and MDM_Ctx_Release takes them back before it clears the records.
 * The safe-check functions work on the global g_stMDMCtx, whichever context was given to
 * MDM_Ctx_Init.
 */
#include "mdm/context/context.h"

#include <strings.h>

#include <mutex>

#include "mdm/common/common.h"
#include "workbench/public/public.h"

MDM_CTX_S g_stMDMCtx;
MDM_CTX_S* g_pstSCPolicyCtx = nullptr;
std::atomic<MDM_POLICY_S*> g_pstSCMDMPolicyCur{nullptr};
std::atomic<MDM_POLICY_S*> g_pstSCMDMPolicyPrep{nullptr};
std::atomic<int32_t> g_lEnterPlatFormFlag{0};

uint32_t MDM_Ctx_Policy_Init(MDM_CTX_S* ctx) {
  if (ctx == nullptr) {
    MDM_LOG(ORVANTA_LOG_ERR, "Error, MDM_Ctx_Policy_Init invalid param!");
    return 1;
  }
  ctx->ulPolicyStatus.store(MDM_POLICY_STATUS_NONE);
  MDM_LOG(ORVANTA_LOG_NOTICE, "Init mdm policy status to none.");
  MDM_Parse_InitMdmPolicy(&ctx->stPolicyFirst);
  MDM_Parse_InitMdmPolicy(&ctx->stPolicySecond);
  return 0;
}

uint32_t MDM_API_InitBackgroundSafeCheckMgmt(ORVANTA_STATE_MGMT_S** slot) {
  if (slot == nullptr) {
    MDM_LOG(ORVANTA_LOG_ERR, "MDM_API_InitBackgroundSafeCheckMgmt, invalid param!");
    return 1;
  }
  *slot = Orvanta_InitStateMgmt(6, 0);
  if (*slot == nullptr) {
    MDM_LOG(ORVANTA_LOG_ERR, "MDM_API_InitBackgroundSafeCheckMgmt, create state management failed!");
    return 1;
  }
  Orvanta_SetMgmtName(*slot, "SafeCheck Mgmt");
  return 0;
}

// A manager that could not be created does not fail the start: its slot stays null, and switching
// or dispatching then answers 1.
uint32_t MDM_Ctx_Init(MDM_CTX_S* ctx) {
  if (ctx == nullptr) {
    MDM_LOG(ORVANTA_LOG_ERR, "Error, MDM_Ctx_Init invalid param!");
    return 1;
  }
  ctx->pstSafeCheckMgmt = nullptr;
  MDM_Ctx_Policy_Init(ctx);
  MDM_API_InitBackgroundSafeCheckMgmt(&ctx->pstSafeCheckMgmt);
  // Published last, so that a reader who finds a policy pointer finds an initialised record behind
  // it.
  g_pstSCPolicyCtx = ctx;
  g_pstSCMDMPolicyCur.store(&ctx->stPolicyFirst);
  g_pstSCMDMPolicyPrep.store(&ctx->stPolicySecond);
  return 0;
}

void MDM_Ctx_Release(MDM_CTX_S* ctx) {
  if (ctx == nullptr) return;
  // Cleared first, so that later readers get null instead of a record being reset.
  g_pstSCMDMPolicyCur.store(nullptr);
  g_pstSCMDMPolicyPrep.store(nullptr);
  g_pstSCPolicyCtx = nullptr;
  for (MDM_POLICY_S* policy : {&ctx->stPolicyFirst, &ctx->stPolicySecond}) {
    MDM_Parse_ResetMdmPolicy(policy);
    MDM_Mutex_Destroy(&policy->stLock);
  }
  if (ctx->pstSafeCheckMgmt != nullptr) Orvanta_ReleaseStateMgmt(&ctx->pstSafeCheckMgmt, 6, 0);
  ctx->pstSafeCheckMgmt = nullptr;
  ctx->ulPolicyStatus.store(MDM_POLICY_STATUS_NONE);
}

int32_t MDM_API_GetStateByAppInstallFailReasonDesc(const MDM_APP_INSTALL_FAIL_REASON_S* table, uint32_t count,
                                                   const char* desc) {
  if (table == nullptr || desc == nullptr) return -1;
  for (uint32_t i = 0; i < count; ++i) {
    // The bound is the width of the field, so a description that fills all 64 bytes without a
    // terminator is not read past its end.
    if (strncasecmp(table[i].acDesc, desc, sizeof table[i].acDesc) == 0) return static_cast<int32_t>(table[i].ulState);
  }
  return -1;
}

namespace {

std::recursive_mutex g_safeCheckLock;
std::mutex g_safeCheckHooksLock;
MDM_SAFECHECK_HOOKS_S g_safeCheckHooks{};

}  // namespace

uint32_t MDM_Ctx_SafeCheckSwitch(uint32_t state, uint32_t (*function)(void*)) {
  std::lock_guard lock(g_safeCheckLock);
  if (g_stMDMCtx.pstSafeCheckMgmt == nullptr) return 1;
  return Orvanta_SwitchState(g_stMDMCtx.pstSafeCheckMgmt, state, function, &g_stMDMCtx.pstSafeCheckMgmt);
}

uint32_t MDM_Ctx_SafeCheckDispatch(uint32_t stopState) {
  std::lock_guard lock(g_safeCheckLock);
  if (g_stMDMCtx.pstSafeCheckMgmt == nullptr) return 1;
  return Orvanta_DispatchState(g_stMDMCtx.pstSafeCheckMgmt, stopState);
}

uint32_t MDM_Ctx_SafeCheckState(void) {
  std::lock_guard lock(g_safeCheckLock);
  return Orvanta_GetState(g_stMDMCtx.pstSafeCheckMgmt);
}

void MDM_Ctx_SetSafeCheckHooks(const MDM_SAFECHECK_HOOKS_S* hooks) {
  std::lock_guard lock(g_safeCheckHooksLock);
  // The hooks are copied, so the caller's structure need not live on; null removes them.
  g_safeCheckHooks = hooks != nullptr ? *hooks : MDM_SAFECHECK_HOOKS_S{};
}

// The hook is fetched under the lock but called after it is released. The mutex is not recursive,
// so a hook that installed other hooks would otherwise block itself, and a slow one would hold up
// other threads.
uint32_t MDM_Ctx_ReqSecurityInfo(void) {
  uint32_t (*fn)(void) = nullptr;
  {
    std::lock_guard lock(g_safeCheckHooksLock);
    fn = g_safeCheckHooks.reqSecurityInfo;
  }
  return fn != nullptr ? fn() : 0;
}

// Calls its hook outside the lock for the same reason as MDM_Ctx_ReqSecurityInfo.
uint32_t MDM_Ctx_PostponeCheckMDMConfig(void) {
  uint32_t (*fn)(void) = nullptr;
  {
    std::lock_guard lock(g_safeCheckHooksLock);
    fn = g_safeCheckHooks.postponeCheckMDMConfig;
  }
  return fn != nullptr ? fn() : 0;
}
