// Parsing of the gateway policy document and the MDM policy reply.
#pragma once

#include <cstdint>
#include <mutex>

// Held by every writer of the policy record (parse, default policy); readers
// take the context's immutable snapshot instead.
extern std::mutex g_sStaticMutexACLPolicy;

// New malloc'ed text of the first <integer> value after key, or null.
char* Orvanta_SDK_GetIntValueWithKey(const char* text, const char* key);
// The policy's remember-passwords switch; 0 without context or policy.
uint32_t Orvanta_SDK_Config_GetWebappRememberPassEn(void);
// Logs a failed policy: its head (secrets masked) and its length only.
void Orvanta_SDK_Display_ErrPolicy(const char* text);
// Scheme conversion of a URL rule: new malloc'ed text.
char* Orvanta_SDK_Parse_AeUrl(const char* rule);
