// The workspace core's start-up and its handler table for module "mavlen":
// the one component that stands on every other component of the core and
// fills the hooks they call up through (docs/internals/WORKSPACE-CORE.md).
#pragma once

#include <cstdint>

#include "workbench/wuikm/wuikm.h"

// ---- Handler table ----
inline constexpr uint32_t MAVLEN_LABEL_NUM = 25;

// (parameter text, its length, out reply text malloc'ed by the handler, out
// reply length): 1 failure, 0 success.
using MAVLEN_LABEL_HANDLER = uint32_t (*)(char* param, uint32_t paramLen, char** reply, uint32_t* replyLen);

struct WUIKM_LABEL_FUNC_S {
  char acName[64];
  MAVLEN_LABEL_HANDLER pfnFunc;
};

// The functions of module "mavlen" in search order. A row whose handler is
// not part of the core yet answers failure without a reply.
extern WUIKM_LABEL_FUNC_S g_stMavlenLabel[MAVLEN_LABEL_NUM];

// ---- Start-up and dispatch ----
// 0, or 1 when module "mavlen" cannot be registered (nothing else done).
uint32_t Mavlen_Main_Init(void);
uint32_t Mavlen_Main_CallLabel(WUIKM_REQUEST_S* request);
// 0 and the row index of the request's function name (exact case), else 1.
uint32_t Mavlen_Main_GetLabelByName(const WUIKM_REQUEST_S* request, uint32_t* index);
// Installs the configuration readers: 0, or 1 when one could not be installed.
uint32_t Mavlen_read_init(void);
