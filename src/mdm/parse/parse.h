// The engine's readers of the gateway's plist-style XML: the MDM access
// policy into MDM_POLICY_S, one command into MDM_CMD_S, and the tree builder
// that fills records described by key maps (configuration profiles and the
// provisioning replies). All of them scan text: none validates the document,
// each finds what it needs by searching for fixed text, and those search rules
// are the format the gateway writes. A key is matched only as a whole key
// element ("<key>name</key>"), so "Command" is never found inside
// "CommandUUID".
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "base/tools/list.h"

inline constexpr uint32_t MDM_NAME_LEN = 64;
inline constexpr uint32_t MDM_CMD_DATA_LEN = 131072;
inline constexpr uint32_t MDM_CMD_TABLE_ROWS = 64;

// One entry of the app lists and the SSID list.
struct MDM_NAME_NODE_S {
  char acName[MDM_NAME_LEN];
  KVY_DLIST_S stList;
};

// Control values of a boolean policy key.
enum : uint32_t {
  MDM_CTRL_POLICY_NONE = 0,
  MDM_CTRL_POLICY_UNALLOW = 1,  // <false/>
  MDM_CTRL_POLICY_ALLOW = 2,    // <true/>
};

struct MDM_POLICY_S {
  pthread_mutex_t stLock;             // recursive
  KVY_DLIST_S stBlackList;            // "UnallowedAppID"
  KVY_DLIST_S stWhiteList;            // "RequiredAppID"
  KVY_DLIST_S stPackageList;          // "AppPackageName"
  int32_t lSsidHandle;                // "SsidHandle"
  uint32_t lAllowSsid;                // "allowSsid", control value
  KVY_DLIST_S stSsidList;             // every "Ssid"
  uint32_t ulExcludeWhitelistAsBlacklist;  // "WhitelistMode", control value
  uint32_t ulRootCtrl;                // 1 "RestrictRootHandle" has a value, 2 not
  int32_t lRestrictRootHandle;        // "RestrictRootHandle"
  int32_t lAllowPasswordPolicy;       // "PasswordEnable"
  int32_t lPasswordCheckFailHandle;   // "PasswordCheckFailHandle"
  int32_t lWhiteListHandle;           // "WhiteListHandle"
  int32_t lBlackListHandle;           // "BlackListHandle"
  uint32_t ulChangeSIMHandle;         // "ChangeSIMHandle"
  char acPhoneNumber[64];             // written by the SIM check
  char ucVer[24];                     // "IOSVersionType"
  uint32_t ulOSVersionHandler;        // "OSVersionHandler"; 0 switches the OS check off
  uint32_t ulDeactivateAction;        // "DeactivateAction"
  int32_t lIllegalActCheckTime;       // "IllegalActCheckTime", minutes; 10 when missing or negative
  char* pcExtra;                      // owned; freed by the reset
  uint32_t ulGPSLocation;             // "GPSLocation", 0 or 1
  uint32_t ulPostLocationEn;          // "PostLocationEn"
};

struct MDM_CMD_S;
// Executes the command; may write a whole response document into the
// buffer. 0 executed, 1 failed.
using MDM_CMD_EXECUTE_FN = uint32_t (*)(MDM_CMD_S* cmd, char* response, uint32_t capacity);

struct MDM_CMD_S {
  MDM_CMD_EXECUTE_FN pfnExecute;  // null when the RequestType is unknown
  char acCommandUUID[64];
  char acRequestType[64];
  char acData[MDM_CMD_DATA_LEN];
};

// A row of the command table.
struct MDM_CMD_EXECUTE_S {
  char acRequestType[64];
  MDM_CMD_EXECUTE_FN pfnExecute;
};
// 64 rows, empty until the command execution fills them.
extern MDM_CMD_EXECUTE_S g_apCmdExecuteFunc[MDM_CMD_TABLE_ROWS];

// The engine-wide location-reporting switch, from "PostLocationEn".
extern std::atomic<uint32_t> g_ulMdmPostLocationEn;

uint32_t MDM_Parse_ConvBool2CtrlType(uint32_t value);
bool MDM_Parse_IsCtrlPolicyAllow(uint32_t value);

uint32_t MDM_Parse_InitMdmPolicy(MDM_POLICY_S* policy);
uint32_t MDM_Parse_ResetMdmPolicy(MDM_POLICY_S* policy);
uint32_t MDM_Parse_Policy(const char* xml, MDM_POLICY_S* policy);
uint32_t MDM_Parse_Cmd(const char* xml, MDM_CMD_S* cmd);
MDM_CMD_EXECUTE_FN MDM_Parse_FindFunc(const char* requestType);
bool MDM_Parse_PeekValidCmd(const char* xml);
// Value of a key: 0 when a value of a known form was found, 1 otherwise. The
// outputs start as -1, -1 and an empty text.
uint32_t MDM_Parse_GetMdmXmlValue(const char* xml, const char* key, int32_t* outBool, int64_t* outInt,
                                  char* text, uint32_t size);
uint32_t MDM_Parse_GetMdmXmlCfg(const char* xml, const char* startTag, const char* endTag, char* text,
                                uint32_t size);
uint32_t MDM_Prase_GetXmlTagValue(const char* xml, const char* startTag, const char* endTag, char* text,
                                  uint32_t size);
uint32_t MDM_Parse_GetMdmXmlApp(const char* xml, const char* key, KVY_DLIST_S* list);
uint32_t MDM_Parse_GetMdmXmlDictValue(const char* xml, const char* key, KVY_DLIST_S* list);
// Frees every MDM_NAME_NODE_S of the list and leaves it empty.
void MDM_Parse_FreeNameList(KVY_DLIST_S* list);
// The entry holding a list link.
inline MDM_NAME_NODE_S* MDM_NameNodeOf(KVY_DLIST_S* link) {
  return reinterpret_cast<MDM_NAME_NODE_S*>(reinterpret_cast<char*>(link) - offsetof(MDM_NAME_NODE_S, stList));
}

// ---- Plist tree ----
enum : uint32_t {
  MDM_VALUE_LIST = 0,    // the record's own list link ("stList")
  MDM_VALUE_BOOL = 1,    // 32-bit 0 or 1
  MDM_VALUE_INT = 2,     // 32-bit
  MDM_VALUE_STRING = 3,  // owned text
  MDM_VALUE_DATA = 4,    // owned Base64 text of <data>
  MDM_VALUE_DICT = 5,    // embedded record (sub-map)
  MDM_VALUE_ARRAY = 6,   // head of a list of MDM_ARRAY_NODE_S
};

struct MDM_KEY_MAP_S {
  const char* pcKey;  // null ends the map
  uint32_t ulOffset;
  uint32_t ulType;
  const MDM_KEY_MAP_S* pstSubMap;
};

struct MDM_WIFI_EAP_S {
  KVY_DLIST_S stAcceptEAPTypes;
  uint32_t ulEAPFASTProvisionPAC;
  uint32_t ulEAPFASTProvisionPACAnonymously;
  uint32_t ulEAPFASTUsePAC;
  char* pcOuterIdentity;
  KVY_DLIST_S stPayloadCertificateAnchorUUID;
  KVY_DLIST_S stTLSTrustedServerNames;
  char* pcTTLSInnerAuthentication;
  char* pcUserName;
  char* pcUserPassword;
  uint32_t ulOneTimeUserPassword;
};

struct MDM_WIFI_S {
  KVY_DLIST_S stList;
  uint32_t ulAutoJoin;
  MDM_WIFI_EAP_S stEAPClientConfiguration;
  char* pcEncryptionType;
  uint32_t ulHiddenNetwork;
  char* pcPayloadCertificateUUID;
  char* pcUserCertName;
  char* pcPassword;
  char* pcPayloadDescription;
  char* pcPayloadDisplayName;
  char* pcPayloadIdentifier;
  char* pcPayloadType;
  char* pcPayloadUUID;
  int32_t lPayloadVersion;
  char* pcProxyType;
  char* pcSSID;
};

struct MDM_CERT_S {
  KVY_DLIST_S stList;
  char* pcPayloadCertificateFileName;
  char* pcPayloadContent;  // Base64 text
  char* pcPayloadDescription;
  char* pcPayloadDisplayName;
  char* pcPayloadIdentifier;
  char* pcPayloadType;
  char* pcPassword;
  char* pcPayloadUUID;
  int32_t lPayloadVersion;
};

enum : uint32_t { MDM_ARRAY_STRING = 1, MDM_ARRAY_INTEGER = 2, MDM_TYPE_WIFI = 3, MDM_TYPE_CERT = 4 };

struct MDM_ARRAY_NODE_S {
  KVY_DLIST_S stList;
  uint32_t ulType;
  int32_t lValue;
  char* pcValue;
  char* pcCaFileName;
  MDM_WIFI_S stWifi;
  MDM_CERT_S stCert;
};

struct MDM_CONFIG_S {
  KVY_DLIST_S stPayloadContent;
  char* pcPayloadDescription;
  char* pcPayloadDisplayName;
  char* pcPayloadIdentifier;
  uint32_t ulPayloadRemovalDisallowed;
  char* pcPayloadType;
  char* pcPayloadUUID;
  int32_t lPayloadVersion;
};

inline MDM_ARRAY_NODE_S* MDM_ArrayNodeOf(KVY_DLIST_S* link) { return reinterpret_cast<MDM_ARRAY_NODE_S*>(link); }

extern const MDM_KEY_MAP_S g_MdmConfigMpt[];
extern const MDM_KEY_MAP_S g_MdmWifiMpt[];
extern const MDM_KEY_MAP_S g_MdmWifiEapMpt[];
extern const MDM_KEY_MAP_S g_MdmCertMpt[];

// Dictionaries and arrays open at once while a record is read: the documents
// need five (the profile, its payload list, a Wi-Fi payload, its EAP
// dictionary, an array of it); a deeper one fails as malformed.
inline constexpr uint32_t MDM_PLIST_MAX_NESTING = 64;

void* createDictStruct(const char* xml, const MDM_KEY_MAP_S* map, uint32_t size);
uint32_t setDict(const char** cursor, void* record, const MDM_KEY_MAP_S* map);
uint32_t setKey(const char** cursor, void* record, const MDM_KEY_MAP_S* map);
uint32_t setArray(const char** cursor, KVY_DLIST_S* head);
char* setString(const char** cursor);
char* setData(const char** cursor);
uint32_t setInteger(const char** cursor, int32_t* out);
uint32_t skipNoDefinedKey(const char** cursor);
MDM_ARRAY_NODE_S* creatArrayNode(void);
void releaseDict(void* record, const MDM_KEY_MAP_S* map);
void releaseArray(KVY_DLIST_S* head);
void releaseArrayNode(MDM_ARRAY_NODE_S* node);

MDM_CONFIG_S* creatMdmConfig(void);
MDM_CONFIG_S* MDM_ConfigParse(const char* xml);
void MDM_ConfigDestory(MDM_CONFIG_S* config);
// 3 Wi-Fi, 4 certificate, 0 neither (cursor moved past the dictionary), -1
// when the text ends first.
int32_t MDM_ConfigGetType(const char** cursor);
uint32_t MDM_FindCertName(MDM_CONFIG_S* config);
