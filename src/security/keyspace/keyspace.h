// The key space: the client's small persistent secrets and settings, kept as
// named groups in the keychain under an access group shared by applications
// whose ids agree in their first two components.
//
// A group is a TOOLS_HASH_S of texts (stored with their NUL) kept as one
// generic-password item (account = generic attribute = item name,
// accessibility after first unlock on this device only) whose value is the
// group's hash-stream text; every value written through the group and item
// operations is app-encrypted text of the value's bytes with the NUL. An
// empty value reads as a missing group.
//
// Item names: "sdk.<group>" (SDK-wide), "sdk.<md5(user) hex>.<group>"
// (user-scoped, needs the tunnel library's MD5), "user.<group>" (private
// group), "KeyspaceVersion" (version group).
//
// Return codes: 0 success; -100 general failure or missing argument; -1007
// missing argument where stated; -106 a login time exists; keychain status
// codes (negative, e.g. -25308, -34018) when the keychain refuses; 1 or the
// parser's code when a group cannot be decrypted or parsed. Every text or
// record handed out is malloc'd and belongs to the caller.
//
// Item operations are serialised within the process, so no change of one
// thread is lost to another's read-modify-write.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/tools/hash_table.h"
#include "base/tools/list.h"
#include "security/cipher/cert_record.h"

inline constexpr int KEYSPACE_ERR = -100;
inline constexpr int KEYSPACE_ERR_PARAM = -1007;
inline constexpr int KEYSPACE_ERR_EXIST = -106;

// ---- records shared with the SDK services --------------------------------
struct ORVANTA_GATEWAY_INFO_S {
  char* pcInternetAddress;
  uint32_t ulInternetPort;
  char* pcIntranetAddress;
  uint32_t ulIntranetPort;
};

struct ORVANTA_USER_INFO_S {
  char* pcDomain;
  char* pcUserName;
  char* pcPassword;
  char* pcAccount;
  char* pcOrgcode;
  char* pcOrgname;
  char* pcCardid;
  char* pcFullName;
  char* pcPosition;
  char* pcMobilePhoneNumber;
  char* pcMemberOf;
  char* pcDescriptionOf;
  char* pcSsiAuth;
  char* pcSsiSign;
  char* pcKeyTicket;
  char* pcKeyServiceTicket;
};

struct ORVANTA_SSO_INFO_S {
  char* pcToken;
};

struct ORVANTA_LOGIN_PARAM_S {
  char* pcServiceType;
  char* pcUserType;
  char* pcAppName;
  uint32_t ulUseSecureTransfer;
  uint32_t ulAutoLogin;
  ORVANTA_GATEWAY_INFO_S* pstGatewayInfo;
  ORVANTA_USER_INFO_S* pstUserInfo;
  ORVANTA_SSO_INFO_S* pstSSOInfo;
  uint32_t ulConnectType;
  uint32_t ulAuthGateway;
  uint32_t ulTokenEnable;
  char* pcUserNameSuffix;
};

// KeySpace_CertInfo, the certificate record, is defined with the cipher
// service that imports it (security/cipher/cert_record.h).

// ---- keychain layer -------------------------------------------------------
// "<prefix><suffix>", a new text per call.
char* Keyspace_GetAccessGroup(const char* suffix);
int Keyspace_API_WriteGroup(const char* itemName, const TOOLS_HASH_S* table);
int Keyspace_API_ReadGroup(const char* itemName, TOOLS_HASH_S** table);
int Keyspace_API_DeleteGroup(const char* itemName);
int Keyspace_API_WriteItem(const char* itemName, const char* key, const char* value);
int Keyspace_SaveIdentify(const unsigned char* pkcs12, uint32_t length, const char* passphrase);
// 0 when the bytes read as a PKCS#12 identity (a key and its certificate)
// under the pass phrase, as the import reads them; KEYSPACE_ERR otherwise.
int Keyspace_ReadIdentify(const unsigned char* pkcs12, uint32_t length, const char* passphrase);

// ---- group layer ----------------------------------------------------------
int KeySpace_ReadInitGroup(const char* itemName, TOOLS_HASH_S** table);
int KeySpace_WriteInitGroup(const char* itemName, const TOOLS_HASH_S* table);
int KeySpace_EncryptInitGroup(const TOOLS_HASH_S* table, TOOLS_HASH_S** out);
int KeySpace_DecryptInitGroup(const TOOLS_HASH_S* table, TOOLS_HASH_S** out);
char* Orvanta_KeySpace_Construct_SdkGroup(const char* group);
char* KeySpace_Construct_UserCommonGroup(const char* user, const char* group);
char* Orvanta_KeySpace_Construct_UserGroup(const char* group);
char* KeySpace_API_GetGroupName(const char* user, const char* group);
int KeySpace_API_WriteGroupItem(const char* group, const char* key, const char* value, const char* user);
int KeySpace_API_ReadGroupItem(const char* group, const char* key, char** value, const char* user,
                               uint32_t share);
int KeySpace_API_DeleteGroupItem(const char* group, const char* key, const char* user);
int KeySpace_API_ReadGroup(const char* group, TOOLS_HASH_S** table, const char* user);
int Orvanta_KeySpace_API_WriteItem(const char* group, const char* key, const char* value);
int Orvanta_KeySpace_API_ReadItem(const char* group, const char* key, char** value);
int Orvanta_KeySpace_API_DeleteItem(const char* group, const char* key);
int Orvanta_KeySpace_API_WriteItemPrivate(const char* group, const char* key, const char* value);
int Orvanta_KeySpace_API_WriteGroup(const char* group, const TOOLS_HASH_S* table);
int Orvanta_KeySpace_API_DeleteGroup(const char* group);

// ---- user list ------------------------------------------------------------
int KeySpace_API_SaveUsername(const char* user);
int KeySpace_API_GetUsernames(TOOLS_LIST_S* list);  // appends malloc'd texts
int KeySpace_API_GetDefaultUsername(char** user);
int KeySpace_API_DeleteUserName(const char* user);
int KeySpace_API_DeleteUsernames(void);
int KeySpace_API_DeleteUser(const char* user);

// ---- credentials, gateway, ticket, token, login ---------------------------
int KeySpace_API_SaveUserInfo(const char* user, const char* password, const char* domain);
int KeySpace_API_GetUserInfo(const char* user, char** password, char** domain);
int KeySpace_API_DeleteUserInfo(const char* user);
int KeySpace_API_SaveGatewayInfo(const ORVANTA_GATEWAY_INFO_S* info);
int KeySpace_API_GetGatewayInfo(ORVANTA_GATEWAY_INFO_S** info);
int KeySpace_API_DeleteGatewayInfo(void);
int KeySpace_API_SaveTicketInfo(const char* user, const char* ticket);
int KeySpace_API_GetTicketInfo(const char* user, char** ticket);
int KeySpace_API_DeleteTicketInfo(const char* user);
int KeySpace_API_SaveSSOInfo(const char* user, const char* token);
int KeySpace_API_GetSSOInfo(const char* user, char** token);
int KeySpace_API_DeleteSSOInfo(const char* user);
void KeySpace_API_SaveLoginParam(const ORVANTA_LOGIN_PARAM_S* param);
int KeySpace_API_GetLoginParam(const char* user, ORVANTA_LOGIN_PARAM_S** param);

// ---- unified account, package, version, login time -----------------------
int KeySpace_API_GetPubAccount(char** account);
int KeySpace_API_GetPubPassword(char** password);
int KeySpace_API_SetPubPassword(const char* password);
int KeySpace_API_SavePubGatewayInfo(const ORVANTA_GATEWAY_INFO_S* info);
int KeySpace_API_GetPubGatewayInfo(ORVANTA_GATEWAY_INFO_S** info);
int KeySpace_API_DeleteUnifiedAccount(void);
int KeySpace_API_DeletePubAccount(const char* user);
int KeySpace_API_DelPackageName(void);
int KeySpace_API_GetVersion(uint32_t* version);
int KeySpace_API_SaveVersion(const char* version);
int KeySpace_API_CheckVersion(void);
char* KeySpace_API_Generate_LoginTime(void);
int KeySpace_API_SaveLoginTime(const char* user);
int KeySpace_API_GetLoginTime(const char* user, char** time);
int KeySpace_API_DelLoginTime(const char* user);
int KeySpace_API_DiffLoginTime(const char* a, const char* b);

// ---- extended user info, device info, certificates, applications ---------
int KeySpace_API_GetExtUserInfo(const char* user, const char* key, char** value);
int KeySpace_API_SetExtUserInfo(const char* user, const char* key, const char* value);
int Orvanta_KeySpace_API_WriteDeviceInfoGroupItem(const char* key, const char* value);
int Orvanta_KeySpace_API_ReadDeviceInfoGroupItem(const char* key, char** value);
int Orvanta_KeySpace_API_DeleteDeviceInfoGroup(void);
int Orvanta_KeySpace_API_WriteUserLastLoginTime(const char* user, int time);
int Orvanta_KeySpace_API_ReadUserLastLoginTime(const char* user);
int KeySpace_API_SaveExternalCertAccessGroup(const char* accessGroup);
char* KeySpace_API_ReadExternalCertAccessGroup(void);
int KeySpace_API_SaveClientCert(const char* user, const KeySpace_CertInfo* cert);
int KeySpace_API_GetClientCert(const char* user, KeySpace_CertInfo* cert);
int KeySpace_API_DeleteClientCert(const char* user);
int KeySpace_API_WriteAppInfo(const char* appId, const char* key, const char* value, const char* user);
// `appDigest`: the 20-byte SHA-1 digest of the application id.
int KeySpace_API_ReadAppInfo(const unsigned char* appDigest, const char* key, char** value, const char* user,
                             uint32_t read);

// ---- identities of the device-management layer ----------------------------
// An identity imported from PKCS#12 and not yet stored, or one found in the
// keychain. Saved into the "orvanta.GenericKeychain" group.
class OrvantaKeychainItem {
 public:
  struct ItemRef {
    std::vector<uint8_t> pkcs12;  // a pending import
    std::string passphrase;
    std::string persistentRef;  // an identity already stored
  };
  enum class ItemType { kNone, kIdentity };

  OrvantaKeychainItem() = default;
  virtual ~OrvantaKeychainItem() = default;

  OrvantaKeychainItem& initWithItem(ItemRef item);
  // Deletes every identity of the access group.
  bool del();
  // Stores the item, then removes every other identity of the group; false
  // without an item or when the keychain refuses it.
  bool save();
  std::string valueForAttribute(const std::string& name) const;

  const std::optional<ItemRef>& item() const { return item_; }
  ItemType type() const { return type_; }
  const std::map<std::string, std::string>& attributes() const { return attributes_; }
  const std::string& accessGroup() const { return accessGroup_; }

 protected:
  std::string accessGroup_;
  std::optional<ItemRef> item_;
  ItemType type_ = ItemType::kNone;
  std::map<std::string, std::string> attributes_;
};

class OrvantaKeychainIdentity : public OrvantaKeychainItem {
 public:
  OrvantaKeychainIdentity& init();
  // Checks the PKCS#12 bytes and pass phrase ("passphrase" in options);
  // without an item when they do not open.
  OrvantaKeychainIdentity& initWithData(const std::vector<uint8_t>* data,
                                        const std::map<std::string, std::string>* options);
  static std::vector<OrvantaKeychainIdentity> allKeychainIdentities();
};

// ---- device-management violations -----------------------------------------
// The user's group of violation results, shared with the management engine.
inline constexpr const char* kKeySpaceViolationGroup = "OrvantaSDKMDMResult";
// Removes item `type` (whole text) of the user's "OrvantaSDKMDMResult"
// group; deletes the group when no item remains. 0 (also without a group),
// the read error, or -100.
int KeySpace_API_DeleteViolation(const char* user, const char* type);
