// The live gateway policy g_stMavlenPolicyCfg, filled from the gateway's XML
// policy document by Mavlen_API_ParsePolicy, and the small accessors and
// stores beside it (pending MDM values, "mdmmaincfg", "autowificonfig",
// single sign-on parameters).
//
// A parse walks every element of the document and hands each element whose
// name stands in g_stMavlenChildPolicyFunc to that row's handler. One parse
// runs at a time (g_mtMavlenPolicyParse); the navigation app arrays are also
// read by the icon download and the app-list readers, so every access to them
// holds the application mutex stAppMutex.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "base/tools/list.h"
#include "base/tools/xml.h"

// One navigation app.
struct MAVLEN_APP_INFO_S {
  KVY_DLIST_S stLink;
  int32_t ulType;  // 0 reached by "appschema://", 1 web app
  char aucName[288];
  char aucPath[592];
  char aucIconPath[256];
  char aucIconName[128];
  char aucDeviceType[256];
  int32_t ulOpenType;
  char aucMsgNumUrl[128];
  uint32_t ulMsgNumEnable;
  uint32_t ulSsoEnable;
  uint32_t ulMsgNum;
  char aucPackageName[128];
  uint32_t ulInstallDeadline;
};

// One mail-server rule as the mail client reads it (the login context's
// gateway rules).
struct MAVLEN_MAILSERVER_RULE_S {
  uint32_t ulIMAPIP;
  uint32_t ulSMTPIP;
  uint32_t ulRecvPort;
  uint32_t ulSMTPPort;
  uint32_t ulSendType;
  uint32_t ulIMAPType;
  char acEasServerAddr[128];
  char acTravelerWorkPath[128];
  uint32_t ulServerType;
  uint32_t ulEasSslEnable;
  uint32_t ulEasPort;
  char acImapDomain[128];
  char acSmtpDomain[128];
};

// The per-rule names and certificates the policy keeps for itself.
struct MAVLEN_MAILSERVER_S {
  char acGroupName[128];
  uint32_t ulSendType;
  char acSendCertification[128];
  char acRecvCertification[128];
};

struct MAVLEN_URL_S {
  char acName[128];
  char acUrl[128];
};

struct MAVLEN_URL_ACCESS_S {
  char acUrl[128];
  uint32_t ulnPermit;
};

inline constexpr uint32_t MAVLEN_SSID_NAME_LEN = 128;
inline constexpr uint32_t MAVLEN_GATEWAY_IP_NUM = 4;
inline constexpr uint32_t MAVLEN_GATEWAY_IP_LEN = 16;

// Everything of the live policy but its locks; zeroed as a whole at start-up.
struct MAVLEN_POLICY_DATA_S {
  uint32_t ulKeepAlive;
  uint32_t ulAttachmentSaveEn;
  uint32_t ulAttachmentSendEn;
  uint32_t ulAttachmentForwardEn;
  uint32_t ulOfflineLogOnEn;
  uint32_t ulOnlineBrowseEn;
  uint32_t ulThirdpartymailEn;
  uint32_t ulOfflineLogPassNeed;
  uint32_t ulExtendWorkingFileEn;
  uint32_t ulUserUploadEn;
  uint32_t ulUserDownloadEn;
  uint32_t ulThirdparatybrowseEn;
  uint32_t ulDataIsolationEn;
  uint32_t ulReduceFlowEn;
  uint32_t ulVpnType;
  uint32_t ulMdmEnable;
  uint32_t ulSafeCheckMode;
  uint32_t ulCheckOuterNetEn;
  uint32_t ulIntranetDistinguishMode;
  uint32_t ulIntranetDistinguishType;
  uint32_t ulIntranetDistinguishPeriod;
  uint32_t ulIntranetDistinguishTimeout;
  uint32_t IntranetConnecWaytFlag;
  uint32_t ulIntranetDistinguishServerPort;
  uint32_t ulSecureMailEn;
  uint32_t ulSecureMailLandMode;
  uint32_t ulWebProxyEn;
  uint32_t ulSecureBrowserEn;
  uint32_t ulSecureBrowserFontSize;
  uint32_t ulSecureBrowserDefaulZoom;
  uint32_t ulSecureBrowserEncoding;
  uint32_t ulSecureBrowserOpenpagesInOverviewEn;
  uint32_t ulSecureBrowserBlockPopUpWindowsEn;
  uint32_t ulSecureBrowserAdjustPagesAutomaticallyEn;
  uint32_t ulSecureBrowserLocationMessageEn;
  uint32_t ulSecureBrowserRememberPasswordsEn;
  uint32_t ulSecureBrowserJavascriptEn;
  uint32_t ulSecureBrowserOpenpagesInNewLabelEn;
  uint32_t ulSecureBrowserAcceptCookiesEn;
  uint32_t ulSecureBrowserRememberFromDataEn;
  uint32_t ulSecureBrowserShowSecurityWarningEn;
  uint32_t ulAppPhoneAppEnable;
  uint32_t ulURLDefaultMth;
  uint32_t ulUserBrowseEn;
  uint32_t ulLockTime;
  uint32_t ulAutoLockOrvantaEn;  // the lock switch
  uint32_t ulPermitSendMailEn;
  uint32_t ulDataDelete;
  uint32_t ulAutoRemeberTable;
  uint32_t ulAutoRememberPassword;
  uint32_t ulSimpleLockOrvantaEn;
  uint32_t ulWelcomePage;
  uint32_t ulWelcomeOrvantaPage;
  uint32_t ulRememberFlag;
  uint32_t ulAutoLoginFlag;
  uint32_t ulMailProtocol;
  uint32_t ulTerminalEn;
  uint32_t ulApplycertOnlineEnable;

  char acEmailAddr[256];
  char ulAppReleaseServerIp[128];
  char aucIntranetDistinguishServerIp[16];
  char uSecureBrowserHomepage[128];
  char acClientLowestVersion[48];
  char acCsrDn[256];

  // Navigation apps (under stAppMutex).
  uint32_t ulAppNumTmp;
  int32_t lAppPoint;  // -1 before the first
  MAVLEN_APP_INFO_S* pstAppArrayTmp;
  MAVLEN_APP_INFO_S* pstAppArray;
  uint32_t ulAppNum;

  uint32_t ulSsidNum;
  int32_t lSsidPoint;
  char (*pstSsidArray)[MAVLEN_SSID_NAME_LEN];

  uint32_t ulMailServerNum;  // the work count; the login context keeps the rules
  int32_t lMailServerPoint;
  MAVLEN_MAILSERVER_S* pstMailServerArray;

  uint32_t ulUrlNum;
  int32_t lUrlPoint;
  MAVLEN_URL_S* pstUrlArray;

  uint32_t ulURLAccessNum;
  int32_t lURLAccessPoint;
  MAVLEN_URL_ACCESS_S* pstURLAccessList;

  uint32_t ulGatewayIpNum;  // 4 when the list opens, then the addresses received
  int32_t lGatewayIpPoint;
  char (*pstGatewayIP)[MAVLEN_GATEWAY_IP_LEN];

  char* pcWebAppToken;  // app-wide encrypted, owned
};

struct MAVLEN_POLICY_CFG_S : MAVLEN_POLICY_DATA_S {
  // The navigation app arrays; recursive so that a caller holding it while it
  // uses a looked-up entry can call the lookup.
  std::recursive_mutex stAppMutex;
  // Raised (under stAppMutex) whenever the web-app table is emptied, replaced
  // or grows: a reader that let go of the lock knows its copy is stale.
  uint64_t ulAppTableVersion = 0;
  // Held by the icon download a policy request starts, for its whole run;
  // the MDM engine's navigation wait takes and releases it.
  std::mutex stIconMutex;
  std::condition_variable stIconCond;
};

extern MAVLEN_POLICY_CFG_S g_stMavlenPolicyCfg;
// The web-app table entry of that exact name, or null. A parse on another
// thread frees it: callers hold stAppMutex for as long as they use it.
MAVLEN_APP_INFO_S* Mavlen_API_GetWebAppInfoByName(const char* name);
// Held for each whole parse, and for each load and save of the saved policy
// g_stMavlenPolicyCfgSave (the file's readers and Mavlen_API_SaveOrvantaPolicyCfg
// take it; callers of Mavlen_API_SetPolicyConfigSave with the global hold it).
extern std::mutex g_mtMavlenPolicyParse;
// Set when a push-held external mail switch differs from the saved one.
extern std::atomic<uint32_t> g_ulMailEncryptPolicyChanged;

// Frees the lists and zeroes every member (start-up); the locks stay usable.
void Mavlen_API_PolicyCfgInit(void);

// ---- Policy document ----
// (value text, value length): 1 failure, anything else success.
using MAVLEN_POLICY_HANDLER = uint32_t (*)(const char* value, uint32_t length);

// Row marks.
enum : uint32_t {
  MAVLEN_ROW_HOLD = 1u << 0,    // kept while the policy hold flag is 1
  MAVLEN_ROW_SAVED = 1u << 1,   // also stored in the saved policy
  MAVLEN_ROW_DECODE = 1u << 2,  // decoded with Orvanta_Transfer
};
// How a text wider than the row's width is stored.
enum : uint32_t {
  MAVLEN_TEXT_NONE = 0,  // a number or a list row
  MAVLEN_TEXT_CUT = 1,
  MAVLEN_TEXT_EMPTIED = 2,
  MAVLEN_TEXT_REFUSED = 3,
};

struct MAVLEN_POLICY_FUNC_S {
  const char* pcName;
  MAVLEN_POLICY_HANDLER pfnFunc;
  uint32_t ulMarks;
  uint32_t ulWidth;  // field size of a text row, 0 otherwise
  uint32_t ulTextMode;
};

inline constexpr uint32_t MAVLEN_POLICY_FUNC_NUM = 108;
extern const MAVLEN_POLICY_FUNC_S g_stMavlenChildPolicyFunc[MAVLEN_POLICY_FUNC_NUM];

// 0 when the whole document was walked, 1 on any failure. The text is cut in
// place behind the declaration.
uint32_t Mavlen_API_ParsePolicy(char* policy);
EXML_DOC_S* PARSE_XML(char* policy);
// -1 when every child of the element was walked, 1 on failure.
int Mavlen_Get_PolicyByXml(EXML_DOC_S* doc, int index);
uint32_t Orvanta_Transfer(const char* value, uint32_t length, char* dest, uint32_t destSize);
void Mavlen_ConfigWelcomeUrl(void);

// ---- Pending MDM values and "mdmmaincfg" ----
extern char g_acTmpMdmServerUrl[128];
extern char g_acTmpMdmCertUid[128];
extern char g_acTmpMdmSslPort[16];
uint32_t Orvanta_API_SetTmpMDMServerUrl(const char* text, uint32_t length);
uint32_t Orvanta_API_SetTmpMDMCertUid(const char* text, uint32_t length);
void Orvanta_API_SaveMdmCertUidAndServerUrl(void);
uint32_t Orvanta_API_CheckMdmMainCfgChange(void);

// ---- Auto Wi-Fi switch and net-change flag ----
extern std::atomic<uint32_t> g_ulAutoWifiConfig;  // 2 until set
extern std::atomic<uint32_t> g_ulNetChangeEnableFlg;
uint32_t Orvanta_API_AutoWiFiConfigInit(void);
uint32_t Orvanta_API_AutoWiFiConfigRead(const char* path, uint32_t* value);
uint32_t Orvanta_API_AutoWiFiConfigWrite(const char* path, uint32_t value);
void Orvanta_API_SetNetChangeEnableFlg(uint32_t value);
uint32_t Orvanta_API_GetNetChangeEnableFlg(void);

// ---- Policy accessors ----
uint32_t Mavlen_API_GetMdmEnablePolicy(void);  // 0: MDM on
uint32_t Mavlen_API_GetPostLocationEn(void);   // 0: posting on
uint32_t Orvanta_API_GetMailServerType(void);
uint32_t Orvanta_API_GetAutoDiscoverEnableCfgFlg(void);
char* Orvanta_API_GetLowestVersionConf(void);
uint32_t Orvanta_API_ParseAndSavePolicy(char* policy);

// ---- The saved part ("policysave") and the start-up load of every record ----
struct MAVLEN_POLICY_CFG_SAVE_S;
// Records and files: workbench/context/config.h. 0 success, 1 failure unless
// said otherwise.
// Start-up load of every record, in order: identity, the SDK's offline login
// for the identity's user, account, gateway, login record, saved policy,
// auto Wi-Fi switch. Unreadable files give the defaults. Always 0.
uint32_t Mavlen_API_AllOfConfigInit(void);

// The two readers and the save below take g_mtMavlenPolicyParse: never
// called with it held.
uint32_t Mavlen_API_PolicyConfigSaveInit(void);
uint32_t Mavlen_PolicyConfigSaveRead(const char* path, MAVLEN_POLICY_CFG_SAVE_S* policy);
uint32_t Mavlen_PolicyConfigSaveWrite(const char* path, const MAVLEN_POLICY_CFG_SAVE_S* policy);
// Copies the record (the SSID list too: the global keeps its own) and writes it.
uint32_t Mavlen_API_SetPolicyConfigSave(const MAVLEN_POLICY_CFG_SAVE_S* policy);
MAVLEN_POLICY_CFG_SAVE_S* Mavlen_API_GetPolicyConfigSave(void);
uint32_t Mavlen_API_SaveOrvantaPolicyCfg(void);
// The live policy record the policy document fills.
MAVLEN_POLICY_CFG_S* Mavlen_API_GetPolicyConfig(void);
// Wipes every record in memory (files stay): passwords wiped and freed, owned
// lists freed, every value zero. Always 0.
uint32_t Orvanta_API_MemZeroGlobalLoginInfo(void);

// ---- Single sign-on parameters ----
uint32_t Mavlen_API_GetParaInfo(const char* appId, char* user, uint32_t userSize, char* password,
                                uint32_t passwordSize, char* domain1, uint32_t domain1Size, char* domain2,
                                uint32_t domain2Size);
// user: 865 bytes, password: 205 bytes.
uint32_t Mavlen_API_FindSSOUserInfo(const char* appId, char* user, char* password);
