// The SDK's reach into the platform: application identity, the device
// identifiers the gateway sees, the key seed of the store's steady key,
// system facts, generic keychain items, host-name resolution with a
// time-out, recursive mutexes and the app-wide encrypt-and-encode functions
// under the tunnel library's names.
//
// Device id, uuid and key seed live twice: in the key space's "DeviceInfo"
// group and in keychain items of the app (DeviceInfoSupport). Each read
// repairs whichever copy is missing or different and writes nothing when
// both already agree; the key space's copy wins a disagreement.
//
// Texts handed out are malloc'd; the caller frees them. Every function may
// be called from any thread; identifier reads are not serialised, so two
// first reads may both write the same value back.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <string>

// Keychain item read after the app's own key-seed item.
inline constexpr const char* OSAL_ITEM_KEY_SEED = "keychainkeyseed";

struct ORVANTA_APP_SIGNATURE_S {
  char* pcAppId;         // bundle identifier, UTF-8
  char* pcAppPublicKey;  // left empty ("") by this layer
};

// 0 with a new record; 1 for a missing out pointer or no memory.
int Orvanta_OS_API_GetAppSignature(ORVANTA_APP_SIGNATURE_S** signature);
// Copy of the bundle identifier; null when there is none.
char* Orvanta_OS_API_GetAppID(void);

char* Orvanta_OS_API_GetDeviceID(void);
char* Orvanta_OS_API_GetUUID(void);
// Key seed; falls back to the device id, then the uuid.
char* Orvanta_OS_API_GetKeySeed(void);
// The keychain item "keychainkeyseed" alone.
char* Orvanta_OS_API_GetKeySeedFromPrivateKeyChain(void);
// Replaces the runtime record's main-app device id and writes both copies.
// 0; 1 when the key-space write fails (the app item is still written); 2 on
// an empty id or without the SDK's runtime record.
int Orvanta_OS_API_SetDeviceID(const char* deviceId);

// "iOS" followed by the device's system version.
char* Orvanta_OS_API_GetSystemVersion(void);
// "ipad" on a tablet, "iphone" otherwise.
char* Orvanta_OS_API_GetOsFamilyType(void);
// 2 on a tablet, 1 otherwise.
int Orvanta_OS_API_GetDeviceFamily(void);

// 0 when the item holds a non-empty text, else 1.
int Orvanta_OS_API_GetDeviceIDByKeyChaine(void);
int Orvanta_OS_API_GetVersionKeyChaine(const char* itemName);
// 0 stored, 1 not.
int Orvanta_OS_SetContentToKeyChaine(const char* itemName, const char* content);
// The item's text; null when missing or empty.
char* Orvanta_OS_GetContentToKeyChaine(const char* itemName);

// Resolves on a run loop turned on the calling thread, which blocks until
// the resolution ends; the callback gets the first address as text, or null.
using OrvantaHostCallback = void (*)(const char* address, void* data);
void Orvanta_OS_API_GetHostByName(const char* host, OrvantaHostCallback callback, void* data);
// IPv4 address in network order; 0 when not resolved within `seconds`.
uint32_t Orvanta_OS_API_ParseHostWithTimeout(const char* host, int seconds);

// Recursive mutexes of the key-management library. Create: 1 with a new
// mutex, 0 for a missing out pointer or no memory. Destroy releases it.
// Lock and unlock failures are reported to the callback installed with
// mutex_set_log_callback (base/log/log_service.h).
int Orvanta_CreateMutex(pthread_mutex_t** mutex);
int Orvanta_DestoryMutex(pthread_mutex_t* mutex);
int Orvanta_LockMutex(pthread_mutex_t* mutex);
int Orvanta_unLockMutex(pthread_mutex_t* mutex);

// Plain forwarders to Orvanta_EncryptAndEncode / Orvanta_DecodeAndDecrypt.
int KVY_API_EncryptAndEncode(const char* plain, uint32_t length, char** outText);
int KVY_API_DecodeAndDecrypt(const char* text, char** outBuffer, uint32_t* outLength);

namespace orv::osal {
// The device id as it may be logged: its first and last characters (four
// each, fewer for a short id so that at most half shows) around "****".
std::string maskDeviceId(const char* id);
}  // namespace orv::osal
