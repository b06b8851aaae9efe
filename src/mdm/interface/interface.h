// The "mdm" request module: its table of 76 functions, the dispatch, the
// engine's start-up of the records its handlers share and of the hooks
// through which the workspace core reaches the engine.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "mdm/storetags/storetags.h"  // mtTagFunction, g_mtSSOAppList
#include "workbench/startup/main.h"
#include "workbench/wuikm/wuikm.h"

inline constexpr uint32_t MDM_LABEL_NUM = 76;
// The functions of module "mdm" in row order; a row without a handler is
// never matched ("theLastOne", and the rows of later work until it lands).
extern WUIKM_LABEL_FUNC_S g_stMdmLabel[MDM_LABEL_NUM];

// Mdm_Main_Init makes the records the handlers share ready before the label
// is registered: mtTagFunction and g_mtSSOAppList of the app-store requests,
// and the certificate record g_stCertConfigMng (mdm/wifi/wifi.h).

// 0, or 1 when the label cannot be registered.
uint32_t Mdm_Main_Init(void);
// Handler of module "mdm": the row's result, or 1.
uint32_t Mdm_Main_CallLabel(WUIKM_REQUEST_S* request);
// 0 with the index of the first row with a handler whose name equals the
// request's function name exactly, else 1.
uint32_t Mdm_Main_GetLabelByName(WUIKM_REQUEST_S* request, uint32_t* index);
// Undoes Mdm_Main_Init for the engine's shutdown: the hooks go back to null
// and the shared locks are destroyed.
void Mdm_Main_Release(void);
