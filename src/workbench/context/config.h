// The workspace configuration records: the saved part of the gateway policy,
// the gateway settings, the login record, the account (also the account of
// the running login) and the user identity, each mirrored into a record file
// of the encrypted store, and the plain file with the last user name.
//
// No lock guards the records: they are loaded at start-up and changed by
// request handlers that the dispatcher runs one at a time. Every writer
// writes a whole file, so the last writer wins; a writer that fails leaves
// the previous file as it was.
#pragma once

#include <atomic>
#include <cstdint>

inline constexpr uint32_t MAVLEN_SSID_LEN = 128;

// Saved part of the gateway policy ("policysave"). The SSID list is owned by
// the record: calloc'ed, freed with free, never shared between records.
struct MAVLEN_POLICY_CFG_SAVE_S {
  uint32_t ulOfflineLogOnEn;       // "offlineLogin"
  uint32_t ulOfflineLogPassNeed;   // "offlineNoPasswordLogin"
  uint32_t ulSecureMailEn;         // "SecureMailEn"
  uint32_t ulPermitSendMailEn;     // "permitSendMail"
  uint32_t ulAttachmentForwardEn;  // "attachmentForwardEn"
  uint32_t ulAttachmentSaveEn;     // "AttachmentSaveEn"
  uint32_t ulThirdpartymailEn;     // "ThirdpartymailEn"
  uint32_t ulAttachmentSendEn;     // "attachmentSendEn"
  uint32_t ulExtendWorkingFileEn;  // "extendWorkingFileEn"
  uint32_t ulOnlineBrowseEn;       // "OnlineBrowseEn"
  uint32_t ulSecureMailLandMode;   // "secureMailLandMode"
  uint32_t ulDataIsolationEn;      // "DataIsolationEn"
  uint32_t ulWebProxyEn;           // not stored
  uint32_t ulSecureBrowserEn;      // "SecureBrowserEn"
  uint32_t ulAutoLockOrvantaEn;    // "AutoLockOrvantaEn" (the lock switch)
  uint32_t ulLockTime;             // "LockOrvantaTime"
  uint32_t ulSimpleLockOrvantaEn;     // "SimpleLockOrvantaEn"
  uint32_t ulSimpleLockOrvantaSet;    // "SimpleLockOrvantaSet"
  uint32_t ulSimpleLockOrvantaTimes;  // "SimpleLockOrvantaTimes"
  char acSimplePasscode[129];         // "SimplePasscode"
  uint32_t ulSimpleLockOrvantaType;   // "ulSimpleLockOrvantaType"
  uint32_t ulMsgVersionID;            // "MsgVersionID"
  char acWelcomeName[288];            // "WelcomeName"
  char acWelcomeUrl[592];             // "WelcomeUrl"
  char acWelcomeIcon[256];            // "WelcomeIcon"
  uint32_t ulWelcomeSsoEn;            // "WelcomeSsoEn"
  uint32_t ulThirdparatybrowseEn;     // "ThirdpartyBrowserEn"
  uint32_t ulUserUploadEn;            // "UserUploadEn"
  uint32_t ulUserDownloadEn;          // "UserDownloadEn"
  uint32_t ulReduceFlowEn;            // "ReduceFlowEn"
  uint32_t ulDataDelete;              // "DataDelete"
  uint32_t ulAutoRemeberTable;        // "AutoRemeberTable"
  uint32_t ulAutoRememberPassword;    // "AutoRememberPassword"
  uint32_t ulUserBrowseEn;            // "UserBrowseEn"
  uint32_t ulWelcomePage;             // "welcomePage"
  uint32_t ulWelcomeOrvantaPage;      // "welcomeOrvantaPage"
  uint32_t ulAccessCheckEn;           // "accesscheckEn"
  uint32_t ulSecurePlatformEn;        // "securePlatformEn"
  uint32_t ulAppStoreEn;              // "appStoreEn"
  uint32_t ulMdmEnable;               // "mdmEn"
  uint32_t ulSafeCheckMode;           // "safecheckmode"
  char acMdmServerUrl[128];           // "serverurlmdm"
  char acMdmCertUid[128];             // "certuidmdm"
  uint32_t aulReserved[2];            // not stored
  uint32_t ulIntranetConnectWayFlag;       // "intranetConnectWayFlag"
  uint32_t ulCheckOuterNetEn;              // "checkOuterNetEn"
  uint32_t ulInOutNetwork;                 // "inOutNetwork"
  uint32_t ulIntranetDistinguishType;      // "intranetDistinguishType"
  uint32_t ulIntranetDistinguishTimeout;   // "intranetDistinguishTimeout"
  char aucIntranetDistinguishServerIp[16];  // "intranetDistinguishServerIp"
  uint32_t ulIntranetDistinguishServerPort;  // "intranetDistinguishServerPort"
  uint32_t ulSavePasswordEnable;             // "SavePassword_enable"
  uint32_t ulAutomaticLoginEnable;           // "Automatic_Login_enable"
  uint32_t ulSsidNum;                        // "ssidNum"
  char (*pstSsidArray)[MAVLEN_SSID_LEN];     // "ssid0", "ssid1", ...
  uint32_t ulLocationState;                  // "locationstate"
  uint32_t ulLocSendMesState;                // "LocSendMesState"
  uint32_t ulMailProtocol;                   // "mailProtocol"
  char acLatitude[32];                       // "latitude"
  char acLongitude[32];                      // "longitude"
  char acSecureBrowserHomepage[128];         // "secureBrowserHomepage"
  uint32_t ulSecureBrowserDefaulZoom;             // "secureBrowserDefaulZoom"
  uint32_t ulSecureBrowserEncoding;               // "secureBrowserEncoding"
  uint32_t ulSecureBrowserBlockPopUpWindowsEn;    // "secureBrowserBlockPopUpWindowsEn"
  uint32_t ulSecureBrowserLocationMessageEn;      // "secureBrowserLocationMessageEn"
  uint32_t ulSecureBrowserJavascriptEn;           // "secureBrowserJavascriptEn"
  uint32_t ulSecureBrowserOpenpagesInNewLabelEn;  // "secureBrowserOpenpagesInNewLabelEn"
  uint32_t ulSecureBrowserAcceptCookiesEn;        // "secureBrowserAcceptCookiesEn"
  uint32_t ulSecureBrowserRememberPasswordsEn;    // "secureBrowserRememberPasswordsEn"
  uint32_t ulLoadMarker;  // 0 after a load that read the file, 2989 when reading failed
  uint32_t ulTerminalEn;  // "terminalEn"
  uint32_t ulGeoFencingEn;  // "geoFencingEn": 1 while the geo policy holds fences
  uint32_t ulGeoFenceNum;   // "geoFenceNum": fences of the geo-fencing policy
  uint32_t ulGeoResponse;   // "geoResponse": the geo policy's response
  // Not stored.
  uint32_t ulSecureBrowserOpenpagesInOverviewEn;
  uint32_t ulApplycertOnlineEnable;
  uint32_t ulPostLocationEn;  // 1: posting the location is on
};

// Gateway settings ("gateway").
struct MAVLEN_GATEWAY_CFG_S {
  char acInternetAddress[128];     // "internetAddress"
  char acIntranetAddress[128];     // "intranetAddress"
  char acInternetDomAddress[128];  // "internetDomAddress"
  char acIntranetDomAddress[128];  // "intranetDomAddress"
  char acSsoDomain[128];           // not stored: domain handed with single sign-on parameters
  uint32_t ulInternetPort;         // "internetPort"
  uint32_t ulIntranetPort;         // "intranetPort"
  uint32_t ulIntranetEnable;       // "intranetEnable"
  char acDomainName[64];           // "domainName"
  uint32_t ulPasswordLock;         // "passwordLock"
  uint32_t ulAutoLock;             // "autoLock"
  uint32_t ulLoginMode;            // "loginMode"
  uint32_t ulEncryptMode;          // "encryptMode"
  char acEmailAddress[256];        // "emailAddress"
  char acPhotoFileMD5[36];         // "PhotoFileMD5"
  uint32_t ulKvyAuth;              // "kvyAuth"
  uint32_t ulAutoRepairProfile;    // not stored
  uint32_t ulMailServerManualEnable;  // "mailServerManualEnable"
  char acSeverGroupName[128];         // "severGroupName"
  char acSendAddr[128];               // "sendAddr"
  char acSendCertPath[128];           // "sendCertPath"
  uint32_t ulSendPort;                // "sendPort"
  uint32_t ulSendSecureType;          // "sendSecureType"
  char acRecvAddr[128];               // "recvAddr"
  uint32_t ulRecvType;                // "recvType"
  char acRecvCert[128];               // "recvCert"
  uint32_t ulRecvPort;                // "recvPort"
  uint32_t ulRecvSecureType;          // "recvSecureType"
  uint32_t aulReserved[2];            // not stored
  uint32_t ulServerType;              // "serverType"
  char acEasServerAddress[128];       // "easServerAddress"
  char acTravelerPath[128];           // "travelerPath"
  uint32_t ulEasSSLEnable;            // "easSSLEnable"
  uint32_t ulEasPort;                 // "easPort"
  uint32_t ulUIMailAddressCfgFlag;    // "mailAddressSign": 1 set by the gateway or open to it, 0 set by the user
  uint32_t ulLogLevelEn;              // "logLevelEn"
  uint32_t ulMailEn;                  // "mailEn"
  uint32_t ulBrowserEn;               // "browserEn"
  uint32_t ulCalendarEn;              // "calendarEn"
  uint32_t ulWhetherOldGateWayState;  // "whetherOldGateWayState"
};

// Login record ("login"). The password is the app-wide encrypted and encoded
// text, owned (malloc'ed); the file holds it clear inside the encrypted store.
struct MAVLEN_LOGIN_CFG_S {
  char acServerAddress[128];  // "serverAddress"
  uint32_t ulServerPort;      // "serverPort"
  uint32_t ulTunnelMode;      // "tunnelMode"
  char acUserName[288];       // "usrName"
  char* pcPassword;           // "passWord"
  char acDeviceId[64];        // "deviceId"
};

// Switch values of the account: 0 off, 1 on, 2 never set.
inline constexpr uint32_t MAVLEN_SWITCH_UNSET = 2;
inline constexpr const char* MAVLEN_ACCOUNT_VERSION = "1.2";

// Account record ("account"), also the account of the running login. The
// password is owned like the login record's.
struct MAVLEN_ACCOUNT_CFG_S {
  char acUserName[288];   // "userName"
  char* pcPassword;       // "accountDigest"
  uint32_t ulRemember;    // "remember"
  uint32_t ulAutoLogin;   // "autologin"
  uint32_t ulThirdSwitch; // not stored; set to 2 with the two others by the defaults
  char acVersion[48];     // "version"
};

// User identity ("identity").
struct MAVLEN_USER_IDENTITY_S {
  char acUserName[288];  // "userName"
  char acDomain[288];    // "domain"
};

extern MAVLEN_POLICY_CFG_SAVE_S g_stMavlenPolicyCfgSave;
extern MAVLEN_GATEWAY_CFG_S g_stMavlenGatewayCfg;
extern MAVLEN_LOGIN_CFG_S g_stMavlenLogInCfg;
extern MAVLEN_ACCOUNT_CFG_S g_stMavlenAccountCfg;
extern MAVLEN_ACCOUNT_CFG_S g_stOrvantaCurAcountCfg;
extern MAVLEN_USER_IDENTITY_S g_stMavlenUserIdentity;
// The last user name, read from the plain "sdcardAccount" file.
extern char g_acSDCardUserName[288];
// 1 after a load that read the saved policy, 0 after one whose read failed.
extern std::atomic<uint32_t> g_ulIsReadGatewayPolicyOK;

// ---- Functions ----
// 0 success, 1 failure (a null argument included) unless said otherwise.
// The saved policy's functions, the start-up load of every record and the
// wipe at logout belong to the policy document: workbench/policy/policy.h.

uint32_t Mavlen_API_GatewayConfigInit(void);
uint32_t Mavlen_GatewayConfigRead(const char* path, MAVLEN_GATEWAY_CFG_S* gateway);
uint32_t Mavlen_GatewayConfigWrite(const char* path, const MAVLEN_GATEWAY_CFG_S* gateway);
uint32_t Mavlen_API_SetGatewayConfig(const MAVLEN_GATEWAY_CFG_S* gateway);
uint32_t Mavlen_API_SyncGatewayConfigToFile(void);
MAVLEN_GATEWAY_CFG_S* Mavlen_API_GetGatewayConfig(void);
struct chash;
// Reads the mail-server keys of one record into the gateway record.
uint32_t Orvanta_GetUIMailServerCfgFromDB(chash* record, MAVLEN_GATEWAY_CFG_S* gateway);
// Copies the mail-server settings of a screen's request text into a gateway
// record in memory (the caller stores it).
uint32_t Orvanta_API_ProcMailServerCfgFromUI(const char* request, MAVLEN_GATEWAY_CFG_S* gateway);

uint32_t Mavlen_API_LogInConfigInit(void);
uint32_t Mavlen_LogInConfigRead(const char* path, MAVLEN_LOGIN_CFG_S* login);
uint32_t Mavlen_LogInConfigWrite(const char* path, const MAVLEN_LOGIN_CFG_S* login);
// Copies the record (the global keeps its own password text), makes sure the
// login file's folder exists and writes the record: 0, or 1 when writing
// failed (the record in memory is set regardless).
uint32_t Mavlen_API_SetLogInConfig(const MAVLEN_LOGIN_CFG_S* login);
// Builds the login record from the login context and stores it.
uint32_t Mavlen_API_SetLoginConfig(void);

uint32_t Mavlen_API_AccountConfigInit(void);
uint32_t Mavlen_AccountConfigRead(const char* path, MAVLEN_ACCOUNT_CFG_S* account);
uint32_t Mavlen_AccountConfigWrite(const char* path, const MAVLEN_ACCOUNT_CFG_S* account);
uint32_t Mavlen_API_SetAccountConfig(const MAVLEN_ACCOUNT_CFG_S* account);
uint32_t Mavlen_API_SetAccountConfigForSimplePasscode(void);
MAVLEN_ACCOUNT_CFG_S* Mavlen_API_GetAccountConfig(void);
// The account's "remember" switch in memory only (the file stays as it is):
// the login screen clears it while the core's login threads may read it, so
// every access to the field goes through the two helpers below.
void Mavlen_API_SetRememberInMemory(uint32_t remember);
inline uint32_t Mavlen_RememberOf(const MAVLEN_ACCOUNT_CFG_S& account) {
  return std::atomic_ref<uint32_t>(const_cast<uint32_t&>(account.ulRemember)).load(std::memory_order_relaxed);
}
inline void Mavlen_SetRememberOf(MAVLEN_ACCOUNT_CFG_S& account, uint32_t remember) {
  std::atomic_ref<uint32_t>(account.ulRemember).store(remember, std::memory_order_relaxed);
}
// A whole-record copy whose "remember" goes through the helper.
void Mavlen_AssignAccount(MAVLEN_ACCOUNT_CFG_S& to, const MAVLEN_ACCOUNT_CFG_S& from);
// The account of the running login: "remember" and "autologin" from the
// request text, the user name and the password (kept app-wide encrypted).
uint32_t Orvanta_API_SetCurrentAcount(const char* request, const char* userName, const char* password);
MAVLEN_ACCOUNT_CFG_S* Orvanta_API_GetCurrentAcount(void);

uint32_t Mavlen_API_UserIdentityInit(void);
uint32_t Mavlen_UserIdentityRead(const char* path, MAVLEN_USER_IDENTITY_S* identity);
uint32_t Mavlen_UserIdentityWrite(const char* path, const MAVLEN_USER_IDENTITY_S* identity);
uint32_t Mavlen_API_SetUserIdentity(const MAVLEN_USER_IDENTITY_S* identity);
MAVLEN_USER_IDENTITY_S* Mavlen_API_GetUserIdentity(void);

// The last user name: the plain "sdcardAccount" file.
char* Orvanta_GetOldUsername(void);
uint32_t Mavlen_SDCardAccountConfigRead(const char* path, char* buffer);
uint32_t Mavlen_SDCardAccountConfigWrite(const char* path, const char* text);

// Creates <home>/Orvanta, <home>/Orvanta/config and <home>/Orvanta/Icon.
uint32_t Mavlen_Dir_Init(void);
// 0 when the folder exists or was made (parents first, mode 0700); negative
// on failure.
int32_t Mavlen_Make_Dir(const char* path);
// Cleans every configuration and data folder of the workspace.
uint32_t Mavlen_CleanAllFiles(void);
// Removes the two legacy account files.
uint32_t Mavlen_CleanConfigFiles(void);

// ---- Shared with the start-up and the settings requests ----
// The current user name of the workspace (written by the login handler).
extern char g_szUserName[288];
char* Orvanta_API_GetCurrentUserName(void);
// The core's home path (the application's documents directory).
char* Mavlen_get_home_dir(void);
// Refreshes the context's e-mail address from the gateway record and returns it.
char* Mavlen_Main_GetEmailAddress(void);
