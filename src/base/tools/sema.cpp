/*
 * Forwards semaphore creation, waiting and release to the VOS layer unchanged.
 */
#include "base/tools/sema.h"

#include "base/vos/sema4/vos_sema4.h"

// Flags pass through untranslated, so both layers must use the same value.
static_assert(TOOLS_SM_WAIT == VOS_SM_WAIT);

uint32_t Tools_API_Sm_Create(const char* name, uint32_t initCount, uint32_t maxCount, uint32_t mode, uint32_t* id) {
  return VOS_Sm_Create(name, initCount, maxCount, mode, id);
}

uint32_t Tools_API_Sm_P(uint32_t id, uint32_t flags, uint32_t timeoutMs) { return VOS_Sm_P(id, flags, timeoutMs); }

uint32_t Tools_API_Sm_V(uint32_t id) { return VOS_Sm_V(id); }
