// The engine's policy context: two policy records swapped by pointer, the
// policy status and the background safe-check manager.
#pragma once

#include <atomic>
#include <cstdint>

#include "mdm/parse/parse.h"

struct ORVANTA_STATE_MGMT_S;

enum : uint32_t { MDM_POLICY_STATUS_NONE = 0, MDM_POLICY_STATUS_NORMAL = 1, MDM_POLICY_STATUS_UPDATE = 2 };

struct MDM_CTX_S {
  MDM_POLICY_S stPolicyFirst;
  MDM_POLICY_S stPolicySecond;
  std::atomic<uint32_t> ulPolicyStatus;
  ORVANTA_STATE_MGMT_S* pstSafeCheckMgmt;  // "SafeCheck Mgmt": 6 states, no requests
};

extern MDM_CTX_S g_stMDMCtx;
// Set by MDM_Ctx_Init. The current and prepared pointers are swapped (never
// copied) when a prepared policy is taken into use, holding both records'
// locks; every check reads the current one.
extern MDM_CTX_S* g_pstSCPolicyCtx;
extern std::atomic<MDM_POLICY_S*> g_pstSCMDMPolicyCur;
extern std::atomic<MDM_POLICY_S*> g_pstSCMDMPolicyPrep;

// 1 once the user left the workspace by the logout request; the app-access
// request clears it.
extern std::atomic<int32_t> g_lEnterPlatFormFlag;

uint32_t MDM_Ctx_Init(MDM_CTX_S* ctx);
uint32_t MDM_Ctx_Policy_Init(MDM_CTX_S* ctx);
uint32_t MDM_API_InitBackgroundSafeCheckMgmt(ORVANTA_STATE_MGMT_S** slot);
// Frees what MDM_Ctx_Init made (the engine's shutdown).
void MDM_Ctx_Release(MDM_CTX_S* ctx);

// A row of an install-failure reason table.
struct MDM_APP_INSTALL_FAIL_REASON_S {
  char acDesc[64];
  uint32_t ulState;
};
// The state of the first row whose description equals `desc` ignoring letter
// case over at most 64 characters; -1 when none or an argument is null.
int32_t MDM_API_GetStateByAppInstallFailReasonDesc(const MDM_APP_INSTALL_FAIL_REASON_S* table, uint32_t count,
                                                   const char* desc);

// ---- The safe-check manager between threads ----
// The monitor dispatches the manager once a round while request threads
// switch it: both go through this lock (recursive: a state function
// switches the manager during its own dispatch).
uint32_t MDM_Ctx_SafeCheckSwitch(uint32_t state, uint32_t (*function)(void*));
uint32_t MDM_Ctx_SafeCheckDispatch(uint32_t stopState);
// The manager's state (6: stopped), read under the lock.
uint32_t MDM_Ctx_SafeCheckState(void);

// ---- Calls of the monitor into the safe-check requests above it ----
// Installed at start-up; a missing hook answers 0 without doing anything.
struct MDM_SAFECHECK_HOOKS_S {
  uint32_t (*reqSecurityInfo)(void);
  uint32_t (*postponeCheckMDMConfig)(void);
};
void MDM_Ctx_SetSafeCheckHooks(const MDM_SAFECHECK_HOOKS_S* hooks);
// The security information request and the full check's profile check.
uint32_t MDM_Ctx_ReqSecurityInfo(void);
uint32_t MDM_Ctx_PostponeCheckMDMConfig(void);
