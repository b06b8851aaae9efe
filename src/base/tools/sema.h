// Counting semaphores for the workspace core: pass-through to the OS
// abstraction layer's semaphore calls, same arguments and results (0 success,
// else the layer's semaphore codes).
#pragma once

#include <cstdint>

inline constexpr uint32_t TOOLS_SM_WAIT = 0x40000000;  // Tools_API_Sm_P: wait (timeout 0: for ever)

uint32_t Tools_API_Sm_Create(const char* name, uint32_t initCount, uint32_t maxCount, uint32_t mode, uint32_t* id);
uint32_t Tools_API_Sm_P(uint32_t id, uint32_t flags, uint32_t timeoutMs);
uint32_t Tools_API_Sm_V(uint32_t id);
