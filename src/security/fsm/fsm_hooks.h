// Seams through which the store reaches the SDK and the tunnel library. Every
// hook starts null; the SDK's environment start fills them. A null hook means
// "not available": no identifier, no audit record, no keychain.
#pragma once

#include <cstdint>

typedef struct {
  // New text (malloc'ed, caller frees) with the application identifier, or null.
  char* (*getAppId)(void);
  // Security level of the application whose identifier digest is given, for
  // the store's user; 0 when unknown. Lookups are keyed by both.
  int (*getAppSecLevel)(const uint8_t digest[20], const char* user);
  // Keychain generic-password items: set returns 0; get returns a new text or null.
  int (*keychainSet)(const char* item, const char* text);
  char* (*keychainGet)(const char* item);
  // Watch log (file audit) and usage tracker.
  int (*watchLogEnabled)(void);
  int (*watchLogShouldWrite)(int kind, const char* path);
  int (*watchLogWrite)(int kind, const char* name, long size);
  void (*trackerLog)(const char* module, const char* label, const char* text);
  // HTTP global initialisation of the tunnel library (0 success).
  int (*httpGlobalInit)(void);
  // The SDK's configuration root directory (g_pcConfigRootDirectory).
  const char* (*configRoot)(void);
} FSM_Hooks;

// Replaces every hook at once (null fields clear them).
void FSM_SetHooks(const FSM_Hooks* hooks);
FSM_Hooks FSM_GetHooks(void);
