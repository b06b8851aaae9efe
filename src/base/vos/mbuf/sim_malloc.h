// The tunnel library's allocator: every block carries a small header (source
// file, line, reference count, guard) so records and messages can be shared
// by reference and released by the last holder.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr uint32_t SIM_MEM_GUARD = 0xBABABABAu;

// Header in front of every payload. Padded to 32 bytes so payloads stay
// 16-byte aligned. The count is touched by several tasks (messages handed
// between tasks), hence the atomic word; its layout is a plain u32.
struct SIM_MEM_HEAD_S {
  const char* pcFile;
  uint32_t ulLine;
  uint32_t ulRef;  // accessed only through atomic_ref
  uint32_t ulGuard;
  uint32_t ulSize;  // payload bytes, for diagnosis
  uint8_t aucPad[8];
};
static_assert(sizeof(SIM_MEM_HEAD_S) % 16 == 0, "payload must stay 16-byte aligned");

// Payload of length bytes after a fresh header (count 1); null when memory is
// exhausted.
void* SIM_MALLOC(uint32_t length, const char* file, uint32_t line);

// Drops one reference; frees the block at zero. 1 for null or a block without
// the guard; 0 otherwise (also for a block whose count is already 0).
int SIM_FREE(void* ptr, const char* file, uint32_t line);

// Adds one reference / reads the count. Both return 0 (1 for null or a block
// without the guard).
int SIM_MEM_IncRef(void* ptr, const char* file, uint32_t line);
int SIM_MEM_GetRef(void* ptr, uint32_t* count, const char* file, uint32_t line);

// Diagnosis and test seams.
// Blocks allocated and not yet freed, process-wide.
uint64_t SIM_MEM_LiveBlocks(void);
// After n more successful allocations every SIM_MALLOC fails until reset
// with a negative n (the default). For fault-injection tests.
void SIM_MEM_FailAfter(int64_t n);

#define SIM_Malloc(len) SIM_MALLOC((len), __FILE__, static_cast<uint32_t>(__LINE__))
#define SIM_Free(p) SIM_FREE((p), __FILE__, static_cast<uint32_t>(__LINE__))
