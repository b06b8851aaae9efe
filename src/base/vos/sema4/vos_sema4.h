// Numbered counting semaphores of the OS abstraction layer (ids 1 to 399).
//
// Two families: the layer-level calls return error numbers 0x200002EE and
// record them as the last error; the WYX-style calls (VOS_Sm_*) return the
// WYX values below, 0 for success. Maximum counts are signed: a negative
// maximum (the IPC layer and the tools wrappers pass -1, i.e. 0xFFFFFFFF)
// means the count is never capped.
//
// A P that blocks first releases the global VOS lock if the caller holds it
// (even nested) and takes it back before returning, so a task sleeping on a
// semaphore never holds up the others.
#pragma once

#include <cstdint>

inline constexpr uint32_t VOS_SM_MAX_ID = 399;   // ids 1..399; 0 is never valid
inline constexpr uint32_t VOS_SM_WAIT = 0x40000000;  // VOS_Sm_P: wait (else try)

// WYX values of the semaphore calls.
inline constexpr uint32_t VOS_SM_WYX_CREATE = 2;
inline constexpr uint32_t VOS_SM_WYX_BADID = 1024;
inline constexpr uint32_t VOS_SM_WYX_P = 256;
inline constexpr uint32_t VOS_SM_WYX_V = 512;
inline constexpr uint32_t VOS_SM_WYX_DELETE = 128;
inline constexpr uint32_t VOS_SM_WYX_OTHER = 1;

// Layer level. `name` may be null; up to 4 characters are kept.
uint32_t VOS_SmCCreate(const char* name, uint32_t initCount, uint32_t maxCount,
                       uint32_t flags, uint32_t* id);
// Waits up to timeoutMs (0 = no limit). 0x20000203 on time-out.
uint32_t VOS_SmP(uint32_t id, uint32_t timeoutMs);
// Never waits: 0x20000204 when the count is 0.
uint32_t VOS_SmTryP(uint32_t id);
uint32_t VOS_SmV(uint32_t id);
// A V made when the calling thread's outermost wake batch ends (see
// VOS_WakeAfterBatch). 0, or VOS_SmV's result when made at once.
uint32_t VOS_SmVAfterBatch(uint32_t id);
uint32_t VOS_SmDelete(uint32_t id);
// Current count (for diagnostics and tests); 0x20000201 for a bad id.
uint32_t VOS_SmGetCount(uint32_t id, int32_t* count);
// Ids of the table in use (for diagnostics and tests).
uint32_t VOS_SmInUse(void);

// WYX level.
uint32_t VOS_Sm_Create(const char* name, uint32_t initCount, uint32_t maxCount,
                       uint32_t flags, uint32_t* id);
uint32_t VOS_Sm_P(uint32_t id, uint32_t flags, uint32_t timeoutMs);
uint32_t VOS_Sm_V(uint32_t id);
uint32_t VOS_Sm_Delete(uint32_t id);
// Layer error number -> WYX value.
uint32_t VOS_SmErrToWyx(uint32_t err);
