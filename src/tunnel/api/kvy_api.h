// Public functions of the tunnel library (KVY_API_*). Every function runs on
// the caller's thread. Results: 0 success, 1 failure; the digest also uses
// 2000 (bad argument or length) and 2001 (output too short).
#pragma once

#include <cstdint>

// The library's process-wide initialisation state. Only KVY_API_InitEnv and
// KVY_API_CleanEnv move it; the state-guarded calls need KVY_INIT_READY.
enum : uint32_t {
  KVY_INIT_NONE = 0,
  KVY_INIT_RUNNING = 1,
  KVY_INIT_READY = 2,
  KVY_INIT_FAILED = 3,
  KVY_INIT_CLEANED = 4,
};
uint32_t KVY_GetInitState(void);
// Internal to the tunnel library (environment start-up and clean-up) and to
// tests.
void KVY_SetInitState(uint32_t state);

// MD5 of at most 1,024 bytes as 32 lower-case hexadecimal characters;
// *outLength in: capacity (>= 32), out: 32. 1 without a log line unless the
// library is ready.
int KVY_API_MD5(const char* data, unsigned length, char* out, unsigned* outLength);

// Standard Base64 of length bytes into out with a terminating NUL. Needs
// outSize at least twice the length and at least the encoded length plus
// one. The encoded length, or 0 on failure.
int KVY_API_Base64Encode(const void* in, int length, char* out, int outSize);
// Decodes length characters of text in place, skipping characters outside
// the alphabet. The decoded length, or 0.
int KVY_API_Base64Decode(char* text, int length);
