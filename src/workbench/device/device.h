// The core's services around the device and the user's data: the bind
// marker, the asset-bind query, the asset information kept for the
// device-management screens, whole-file reads and writes in the encrypted
// store, the logout message, the clean-up of a user's files, the stored-file
// reader of the screens, the CA choice of mail-server connections, a value
// reader for property-list text, and the workspace paths.
#pragma once

#include <atomic>
#include <cstdint>

// The last user's mail address (cleared with the user's files).
extern char g_acSDCardUserMail[256];
// The document centre's folder below the home path.
extern char g_acFileManagerHomePath[256];
// The timer the MDM engine's logout deletes; 0 when none.
extern std::atomic<uint32_t> g_iPSMTimerID;

// ---- Bind marker (<home>/Orvanta/bind) ----
uint32_t Mavlen_API_BindFile_IsExist(void);  // 1 when present
uint32_t Mavlen_API_BindFile_Creat(void);    // 1 present or created, 0 not
uint32_t Mavlen_API_BindFile_Delete(void);   // 1 gone or removed, 0 not

// The asset-bind page with its twelve parameters: 0, or 1 when a value
// cannot be read or encoded or the query does not fit the buffer whole.
uint32_t Mavlen_API_GetAssetBindPage(const char* language, char* buffer, uint32_t size);

// Fills the format with host, port, device id, UserID and SessionID of the
// current gateway and session. Only type 1 is known. 0, or 1 when the URL
// does not fit whole.
uint32_t Orvanta_FormatURL(char* buffer, uint32_t size, const char* format, uint32_t type);
// Longest asset answer kept.
inline constexpr uint32_t ORVANTA_ASSET_INFO_MAX = 81919;
// Refreshes <home>/cfg/assetinfo from the gateway: 0 (also after an offline
// login, which sends nothing), or 1 leaving the old file.
uint32_t Orvanta_API_UpdateAssetInfo(void);
// One asset request: 0 with the body in the buffer; 1 on a request error, an
// empty body, a "kickedoff" answer or one longer than size - 1.
uint32_t Orvanta_GetGWAssetInfo(char* url, char* buffer, uint32_t size);

// Writes the whole text through a temporary sibling renamed over the file:
// 0, or 1 (an empty text removes the file and reports 1).
uint32_t Orvanta_Config_WriteFile(const char* path, const char* text);
// Reads the whole file into the buffer: 0; 1 when it cannot be read, is
// empty, or does not fit the buffer with its terminator.
uint32_t Orvantta_Config_ReadFile(const char* path, char* buffer, uint32_t size);

// Begins a clean-up generation (context.h) and removes the self-defined
// information folder; 0.
uint32_t CleanWorkSpacecfg(void);
// Handler of "mavlen_cleanAllFiles": the user's files and names, the client
// certificate at the SDK and the SDK's environment; 0.
uint32_t Mavlen_API_CleanAllFiles(char* param, uint32_t paramLen, char** reply, uint32_t* replyLen);
// The MDM engine's data wipe (kinds 9 and 10; others do nothing): 0 or 1.
uint32_t Mavlen_API_ExeCleanData(uint32_t kind);
// Handler of "mavlen_encrypt": the bytes of the store file the parameter
// names, which must lie inside the home folder without "..". 0 or 1.
uint32_t Mavlen_API_ReadEncryptedFile(char* param, uint32_t paramLen, char** reply, uint32_t* replyLen);

// The logout message with the type ("0" for null), 3 s: 0 on HTTP 200, else 1.
uint32_t Orvanta_API_Logout(const char* type);

uint32_t Mavlen_API_GetUserIDandSessionID(char* userId, char* sessionId);  // 36 bytes each; 1 when one is empty
uint32_t Mavlen_API_GetDeviceID(char* deviceId);                           // 64 bytes

// CA file of the MDM engine's HTTP requests.
struct ORVANTA_CA_CERT_INFO_S {
  char acCAFilePath[256];
  uint32_t ulVerify;
  uint32_t ulConnType;  // 0 plain, 1 mail server
};
uint32_t Orvanta_API_GetSSLCACertInfo(ORVANTA_CA_CERT_INFO_S* info);
uint32_t Orvanta_GetMailCACertInfo(ORVANTA_CA_CERT_INFO_S* info);

// The value after the key pattern in property-list text into the cleared
// buffer, *type from its element (3 bool, 2 integer, 1 string): 0, or 1 when
// absent, empty or too long.
uint32_t orvanta_API_GetValueFromKey(const char* text, const char* key, char* buffer, uint32_t size, uint32_t* type);
uint32_t Orvanta_API_GetValueType(char letter, uint32_t* type);

uint32_t Mavlen_API_GetWorkPath(char* buffer, uint32_t size);
// <home>/<document centre folder>, created with its parents.
uint32_t Mavlen_API_GetUserDataPath(char* buffer, uint32_t size);
// 0 online, 2 connecting, 1 otherwise.
uint32_t ORVANTA_L4VPN_GetTunnelStatus(void);
uint32_t Mavlen_Clt_KeepAliveTimerDelete(void);
void Mavlen_API_SafeExitThread(void);
