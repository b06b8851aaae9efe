// The installed-app list file, the phone number and ICCID the SIM check
// compares, and the report that the automatic certificate configuration is
// gone.
//
// The file "/Orvanta/config/installedapplist" under the home path holds a
// format word (bytes 00 00 00 01), the record size 2856 (little-endian) and
// the records of the current cache list in order, each written field by
// field at its offset: little-endian words, NUL-terminated texts, reserved
// bytes zero. Every read and write of it holds g_mutexReadInstalledAppListFile.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "workbench/mdmhooks/applist.h"

inline constexpr const char* MDM_INSTALLED_APP_FILE = "/Orvanta/config/installedapplist";
inline constexpr uint32_t MDM_INSTALLED_APP_FORMAT = 16777216;  // bytes 00 00 00 01
extern pthread_mutex_t g_mutexReadInstalledAppListFile;

// The record as the file holds it, and back; reserved bytes are zero and a
// text is cut to its field with a terminator.
void MDM_App_RecordToBytes(const MDM_APP_INFO_S* app, uint8_t out[MDM_APP_INFO_RECORD_LEN]);
void MDM_App_RecordFromBytes(const uint8_t in[MDM_APP_INFO_RECORD_LEN], MDM_APP_INFO_S* app);

// The gateway's installed-app JSON ("webInfo"/"data") into new records put
// at the front of the list (reverse array order): 0 (also when no entry was
// usable); 1 on a JSON error, a missing "webInfo" or "data" or an empty
// array. "system insert" with installedByCmd 1 asks the refresh for request 5.
uint32_t Orvanta_Util_ParseInstalledAppListJson(KVY_DLIST_S* list, const char* json);
// The current cache list into the file: 0, or 1 when it cannot be written.
uint32_t MDM_API_SaveInstalledAppListToLocalFile(void);
// The file into the cache (swapped in whole under the cache's lock): 0; 1
// when the file is missing, unreadable, shorter than 8 bytes or of another
// record size (the cache is then kept).
uint32_t MDM_API_RestoreInstalledAppListToRam(void);

// The phone number and ICCID of the gateway, the ones saved in "mdmConfig"
// and whether the ICCID differs from the saved one.
inline constexpr uint32_t MDM_PHONE_TEXT_LEN = 65;
struct MDM_PHONE_SIM_INFO_S {
  char acPhoneNumber[MDM_PHONE_TEXT_LEN];
  char acICCID[MDM_PHONE_TEXT_LEN];
  char acSavedPhoneNumber[MDM_PHONE_TEXT_LEN];
  char acSavedICCID[MDM_PHONE_TEXT_LEN];
  uint32_t ulICCIDChanged;
};
inline constexpr const char* MDM_CONFIG_FILE = "/cfg/mdmConfig";

// 0 when the command's RequestType is "gettelephonenum" and the three
// pointers are set; else 1.
uint32_t Orvanta_Util_CheckPhoneNumber(const char* command, const void* a, const void* b, const void* c);
// Asks "getTelephoneNumber.html" and compares with "mdmConfig": 0 done; 1
// for a null record, no buffer, a status other than 200 or an empty body;
// the GET's code on a transport error.
uint32_t Orvanta_IOS_GetPhonenumberAndICCID(MDM_PHONE_SIM_INFO_S* info);
// The value after the key: after the first ":" behind it and one more
// character, up to the next '"', at most 64 characters, as written. 0, or 1.
uint32_t Orvanta_Util_GetPhoneICCIDAndNumberFromJson(const char* reply, char* out, const char* key);

// GET "removecertconfig.html" with the UUID, OS and DeviceID headers; the
// outcome is only logged.
void MDM_SendRemoveCertConfig2Gateway(void);
