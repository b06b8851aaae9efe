// Certificate provisioning, the security files and the Wi-Fi and
// configuration-profile provisioning.
//
// The security files live under the platform's standard directory in the
// encrypted store; each holds one text. Private keys and pass phrases are
// never logged, and the buffers that held them are zeroed before they are
// freed.
#pragma once

#include <pthread.h>

#include <atomic>
#include <mutex>
#include <cstdint>
#include <string>

struct MDM_CONFIG_S;

// The Wi-Fi profile's UUID: the workspace UUID when it has more than 9
// characters, else the device id.
std::string MDM_GetUUIDForWifi(void);

// ---- Security files (relative to the standard directory) ----
inline constexpr const char* MDM_SECFILE_DIR = "/encodeconfig/";
inline constexpr const char* MDM_SECFILE_CERT = "/encodeconfig/client.cer";
inline constexpr const char* MDM_SECFILE_PRIVATEKEY = "/encodeconfig/privatekey";
inline constexpr const char* MDM_SECFILE_PKCS8 = "/encodeconfig/pkcs8privatekey";
inline constexpr const char* MDM_SECFILE_DN = "/encodeconfig/dn";
inline constexpr const char* MDM_SECFILE_AUTOCERT = "/encodeconfig/autocertconfig";
inline constexpr const char* MDM_SECFILE_WIFI = "/encodeconfig/wifi.mobileconfig";
inline constexpr const char* MDM_SECFILE_WIFI_USED = "/encodeconfig/wifi_used.mobileconfig";

// New text (malloc'd) or null.
char* MDM_ReadSecurityFile(const char* relativePath);
// Removes an existing file first, creates missing parents: 0, or 1.
uint32_t MDM_WriteSecurityFile(const char* relativePath, const char* text);
// Removes a file under the standard directory (path relative to it): 0, or 1.
uint32_t MDM_DeleteSecurityFile(const char* relativePath);
char* MDM_ReadFileAbsolutely(const char* path);
uint32_t MDM_WriteFileAbsolutely(const char* path, const char* text);
// Copies the file from the old place (standard directory + "/Orvanta" +
// path) unless the new place has one, then removes the old one.
void MDM_MoveFileIfExist(const char* relativePath);
void MDM_ProcOldFile(void);
// 0 with the file's content decoded from Base64 (malloc'd, *length bytes).
uint32_t MDM_GetLocalCert(const char* relativePath, unsigned char** data, uint32_t* length);
// The text between head and tail without CR and LF, or null when either
// marker is missing.
char* MDM_RemoveStringHeadAndTailAndEnterKey(const char* text, const char* head, const char* tail);
// head, LF, body, LF, tail.
char* MDM_AddStringHeadAndTailAndEnterKey(const char* body, const char* head, const char* tail);

inline constexpr const char* MDM_PEM_CERT_HEAD = "-----BEGIN CERTIFICATE-----";
inline constexpr const char* MDM_PEM_CERT_TAIL = "-----END CERTIFICATE-----";
inline constexpr const char* MDM_PEM_RSA_HEAD = "-----BEGIN RSA PRIVATE KEY-----";
inline constexpr const char* MDM_PEM_RSA_TAIL = "-----END RSA PRIVATE KEY-----";

// Zeroes and frees a text that held a secret.
void MDM_FreeSecret(char* text);

// ---- Gateway replies ----
struct MDM_AUTOCERT_RSP_S {
  int32_t lResult;
  int32_t lFailedReason;
  int32_t lAutoCertConfig;
  int32_t lVpnAutoCertConfig;
  int32_t lWifiDeployType;
  char* pcCSRDN;  // Base64 template; the plain DN once replaced
  char* pcSAN;
  char* pcUDID;
  char* pcIMEI;
  char* pcWiFiMac;
  char* pcMailAccount;
  char* pcChallengePassword;  // Base64
  char* pcWiFiConfigFile;     // Base64 profile
  int32_t lCurrentSystemTime;
  int32_t lAutoRenewTime;
};
struct MDM_CERT_CFCA_RSP_S {
  int32_t lResult;
  int32_t lFailedReason;
  char* pcCertificateFile;
  char* pcWiFiConfigFile;
};
struct MDM_PROFILE_RSP_S {
  int32_t lResult;
  int32_t lFailedReason;
  char* pcWiFiConfigFile;
};
struct MDM_PROFILE_INSTALL_RSP_S {
  int32_t lResult;
  int32_t lFailedReason;
};
struct MDM_KEY_MAP_S;
extern const MDM_KEY_MAP_S g_MdmAutoCertRspMpt[];
extern const MDM_KEY_MAP_S g_MdmCertCfcaRspMpt[];
extern const MDM_KEY_MAP_S g_MdmProfileRspMpt[];
extern const MDM_KEY_MAP_S g_MdmProfileInstallRspMpt[];
void MDM_FreeAutoCertRsp(MDM_AUTOCERT_RSP_S* rsp);
void MDM_FreeCfcaRsp(MDM_CERT_CFCA_RSP_S* rsp);

// ---- Requests ----
struct MDM_CERT_REQ_S {
  uint32_t ulOs;
  char* pcDn;  // Base64 of the DN text
  uint32_t ulDnLen;
  char* pcCsr;
  uint32_t ulCsrLen;
  char* pcPrivateKey;
  uint32_t ulPrivateKeyLen;
  char* pcPkcs8;
  uint32_t ulPkcs8Len;
  char* pcPublicKey;
  uint32_t ulPublicKeyLen;
};
MDM_CERT_REQ_S* MDM_CreateCertReq(const MDM_AUTOCERT_RSP_S* rsp);
void MDM_CERT_REQ_free(MDM_CERT_REQ_S* req);

struct MDM_PROFILE_REQ_S {
  uint32_t ulOs;
  char* pcPrivateKey;
  char* pcDn;
  char* pcCert;
};
MDM_PROFILE_REQ_S* MDM_CreateProfileReq(void);
void MDM_FreeProfileReq(MDM_PROFILE_REQ_S* req);

// ---- Certificate state ----
// Guarded by stLock (recursive). The owned replies are replaced, never
// edited, so a holder of the lock may read them.
struct MDM_CERT_CONFIG_MNG_S {
  pthread_mutex_t stLock;
  uint32_t ulFirstLogin;    // 1 after the device registered, 0 once bound
  uint32_t ulRenewState;    // 0 valid, 2 renewal due, 1 renewed in this run
  uint32_t ulManualRepair;  // "ManualRepair" of the Wi-Fi configuration request
  MDM_AUTOCERT_RSP_S* pstAutoCertRsp;
  MDM_CERT_CFCA_RSP_S* pstCfcaRsp;
  MDM_PROFILE_REQ_S* pstProfileReq;
};
extern MDM_CERT_CONFIG_MNG_S g_stCertConfigMng;
// Zeroes the record and makes its lock (start-up); Release frees what it owns.
void MDM_CertConfig_Init(void);
void MDM_CertConfig_Release(void);
void MDM_CertConfig_SetFirstLogin(uint32_t value);
// Replaces the cached auto-certificate reply (the record takes it).
void MDM_CertConfig_SetAutoCertRsp(MDM_AUTOCERT_RSP_S* rsp);

// ---- Certificates ----
uint32_t MDM_ApplyAndSetCert(void);
MDM_AUTOCERT_RSP_S* MDM_AutoCertConfigReq(void);
// 0 with *base64Template replaced (realloc'd) by the plain DN text.
uint32_t MDM_ReplaceTemplateVariables(const MDM_AUTOCERT_RSP_S* rsp, char** base64Template);
// Length of the variable matched at text (which starts at a "%"), or 0;
// *value the value to copy (may be empty).
uint32_t MDM_QueryStringMap(const MDM_AUTOCERT_RSP_S* rsp, const char* text, std::string* value);
// The replacement on a plain template (no Base64): 0 with *out filled.
uint32_t MDM_ReplaceTemplateText(const MDM_AUTOCERT_RSP_S* rsp, const std::string& templ, std::string* out);
uint32_t MDM_ParseWifiInstallType(const char* dn);
MDM_CERT_CFCA_RSP_S* MDM_ApplyCfcaCert(const MDM_AUTOCERT_RSP_S* rsp, const char* userName, const char* deviceId);
uint32_t MDM_CertAutoProcess(const MDM_AUTOCERT_RSP_S* rsp, const char* userName, const char* deviceId);
void MDM_ProcAutoCertConfig(void);
uint32_t MDM_SaveCertDN(const char* dn);
uint32_t MDM_SaveAutoCertConfig(const MDM_AUTOCERT_RSP_S* rsp);
uint32_t MDM_GetLastAutoCertConfig(void);
uint32_t MDM_HadOnlineAppyCert(void);
uint32_t MDM_IsAutoCertConfigChanged(void);

// ---- Wi-Fi provisioning ----
// 1 while an installation or repair runs.
extern std::atomic<uint32_t> g_ulWifiInstallState;
// What the provisioning needs from components above it, installed by the
// engine's start-up: the MDM profile check (1 missing), the monitor's list
// checks, and the monitor's download flag and command count.
struct MDM_WIFI_HOOKS_S {
  uint32_t (*checkMdmConfig)(void);
  void (*blackCheck)(void);
  void (*whiteCheck)(void);
  std::atomic<uint32_t>* downloaded;
  std::atomic<uint32_t>* pushCommandNumber;
};
void MDM_Wifi_SetHooks(const MDM_WIFI_HOOKS_S* hooks);

// The profile being installed: parsed profile and plain text, both owned,
// replaced by each installation; under g_mutexMdmConfig (with the offline
// profile text).
struct MDM_WIFI_CONFIG_S {
  MDM_CONFIG_S* pstConfig;
  char* pcText;
};
extern MDM_WIFI_CONFIG_S g_pstMdmConfig;
extern std::mutex g_mutexMdmConfig;
extern char* g_pcOfflineWifiProfile;
// Raised by the two MDM-profile requests of the screens; the Wi-Fi decision
// waits for them to agree.
extern std::atomic<uint32_t> g_TAG_CheckMDMConfigAgain;
extern std::atomic<uint32_t> g_TAG_DowmloadMDMConfig;

// 0 when Wi-Fi provisioning is barred because the device is jailbroken
// (only with a cached auto-certificate reply), else 1.
uint32_t MDM_TAG_WifiForbidByRoot(void);
// The thread body the workspace core runs after each policy fetch; its
// argument points at the clean-up generation the run belongs to.
void* MDM_WifiAutoProcessThread(void* generation);
// 1 with the action (1 initial, 2 update) when the user must decide.
uint32_t MDM_IsWifiConfigNeedUpdate(uint32_t* action);
// Sends the decision notice (action 1, 2, or 4 for a manual repair).
void MDM_DoWifiConfigUpdate(uint32_t action);
uint32_t MDM_InstallProfileProcess(void);
// 0 installed, unchanged or removed; 1 on failure or when busy.
uint32_t MDM_InstallProfile(void);
// 0 repaired, 1 failed or busy.
uint32_t MDM_RepairWifiConfig(void);
// Installs a parsed profile (taken) with its plain text: 0 or 1.
uint32_t MDM_DoInstallProfile(MDM_CONFIG_S* config, const char* text);
uint32_t MDM_SetWifiInitDeployFinish(void);
MDM_PROFILE_RSP_S* MDM_WifiConfigReq(const MDM_PROFILE_REQ_S* req);
// New Base64 profile text or null.
char* MDM_ProfileReqProcess(const MDM_PROFILE_REQ_S* req, const char* userName, const char* deviceId);

// 1 browser, 0 MDM, another deploy type of the gateway's reply, or 1024 when
// nothing is known.
uint32_t MDM_GetWifiInstallType(void);
// Sends the Wi-Fi result notice for 0 or 1; other values are refused.
void MDM_NoticeWifiResult(uint32_t result);
// Hands a profile to the gateway for installation: 0 accepted, 1 otherwise.
uint32_t MDM_PostProfileToInstall(const char* profile, uint32_t type);
// The MDM-channel wait (a thread body; also called directly by tests).
void MDM_GetWifiSuccessNotice(void);
uint32_t MDM_InstallProfile2iOS(const char* profile, uint32_t type);
uint32_t MDM_SaveCertificates(const MDM_CONFIG_S* config);
// 1 when the text is not valid UTF-8 by the profile rule, else 0.
uint32_t IsUTF8(const char* text, uint32_t length);
char* MDM_NewStringBuff(const char* text);
// 0 equal to the stored reference profile, 1 different or missing.
uint32_t MDM_CompareProfile(const char* base64Profile);
// The SSID array (JSON, SSIDs escaped) or "" when none / no parse.
std::string MDM_GetAllSsidFromProfile(const char* profile);
uint32_t MDM_IsSsidInProfile(const char* profile, const char* ssid);
uint32_t MDM_DeleteWifiConfig(void);
uint32_t MDM_WipeWifiData(void);
