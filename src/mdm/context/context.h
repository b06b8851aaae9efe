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

// ---- Built by later work (pending.cpp until then) ----
// Asks the gateway for the device's security information: 0.
uint32_t Mdm_ReqSecurityInfo(void);
// The full check's postponed check of the MDM profile: 0.
uint32_t MDM_API_PostponeCheckMDMConfig(void);
