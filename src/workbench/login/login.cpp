// The workspace's online login through the SDK's gateway authentication, the
// silent re-login, the online password check, the stored account and the
// credentials handed over by another application.
#include "workbench/login/login.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/tools/hash_table.h"
#include "sdk/config/config.h"
#include "sdk/gateway/login/login_cert.h"
#include "sdk/gateway/login/login_gwauth.h"
#include "sdk/gateway/login/login_param.h"
#include "sdk/osal/osal.h"
#include "workbench/context/config.h"
#include "workbench/context/context.h"
#include "workbench/context/log.h"
#include "workbench/context/text.h"
#include "workbench/login/session.h"
#include "workbench/login/text_priv.h"
#include "workbench/mdmhooks/mdmhooks.h"
#include "workbench/policy/policy.h"
#include "workbench/public/public.h"
#include "workbench/shell/shell.h"

// Logs in to the gateway through the SDK and turns its XML reply into context fields, policy data
// and a JSON text for the screen. A login builds its parameters from the gateway configuration and
// the context, authenticates, copies the kept reply and parses it item by item; the relogin lets
// the SDK repeat the authentication and refreshes only the two ids. Passwords rest encrypted in
// the context and are decrypted just for use, then wiped. Context, policy and gateway addresses
// each have their own mutex, held for short copies so that SDK authentication runs outside them.
std::mutex g_mtThirdPartInfo;
// The third-party texts and the password pointer below are written under g_mtThirdPartInfo.
char g_acThirdPartUserName[288] = {};
char g_acThirdPartUrlScheme[1024] = {};
// Holds the encrypted form and owns its heap memory; a replacement wipes and frees the old text
// first.
char* g_pcThirdPartPassword = nullptr;
std::atomic<uint32_t> g_ulIsPullByThirdPart{0};

using orv::mavlen::login::CopyCut;
using orv::mavlen::login::WipeFree;

namespace {

constexpr const char* kResponseKey = "GatewayAuthenticationResponse";
constexpr const char* kPolicyDeclaration = "<?xml";
// Item takes a reference to an array of exactly this size, so a buffer of another length does not
// compile.
constexpr uint32_t kItemSize = 512;
// Longest id in characters, without the terminator.
constexpr size_t kIdMax = 35;

void Wipe(char* text) {
  if (text != nullptr) std::memset(text, 0, std::strlen(text));
}

char* Dup(const char* text) { return text != nullptr ? strdup(text) : nullptr; }

// The plain form of an app-wide encrypted text: an empty text stays empty.
// Null when it cannot be decrypted.
char* DecryptText(const char* encrypted) {
  // The empty result is allocated too, so a caller can free whatever it gets and null is left to
  // mean failure alone.
  if (encrypted == nullptr || encrypted[0] == '\0') return strdup("");
  char* plain = nullptr;
  uint32_t length = 0;
  if (KVY_API_DecodeAndDecrypt(encrypted, &plain, &length) != 0 || plain == nullptr) {
    std::free(plain);
    return nullptr;
  }
  return plain;
}

// The whole reply the SDK kept for the last login, or null.
char* CopyLoginResponse(int* code) {
  TOOLS_HASH_S* list = nullptr;
  *code = Orvanta_API_GetGatewayAuthenticationResult(&list);
  // A null result has two meanings that the code separates: nonzero when the SDK gave no result, 0
  // when the result held no usable reply or memory ran out.
  if (*code != 0) return nullptr;
  char* copy = nullptr;
  if (list != nullptr) {
    // The key length counts the terminator: 29 characters give 30.
    TOOLS_HASH_DATA_S key{const_cast<char*>(kResponseKey), static_cast<int32_t>(std::strlen(kResponseKey) + 1)};
    TOOLS_HASH_DATA_S value{};
    if (Tools_API_Hash_Get(list, &key, &value) == 0 && value.data != nullptr && value.len > 0) {
      // The value is handled as counted bytes, so the copy gets one more for a terminator: a
      // length of 10 allocates 11 and ends at index 10. Without it the text searches on the reply
      // would run past the end.
      copy = static_cast<char*>(std::malloc(static_cast<size_t>(value.len) + 1));
      if (copy != nullptr) {
        std::memcpy(copy, value.data, static_cast<size_t>(value.len));
        copy[value.len] = '\0';
      }
    }
    Tools_API_Hash_Free(list);
  }
  return copy;
}

// The item's text, or nothing when the item is absent or empty.
bool Item(const char* reply, const char* name, char (&out)[kItemSize]) {
  // Cleared first so that a caller ignoring the result starts from an empty text rather than from
  // the previous item, since the parser reuses one buffer for many items.
  out[0] = '\0';
  return Orvanta_API_ParseXmlItem(reply, name, out, kItemSize) == 0;
}

// Stores a session id whole, or leaves the field empty when it is too long.
template <size_t N>
void StoreId(char (&field)[N], const char* id) {
  // An id of 35 characters is stored; one of 36 empties the field and also removes the id of an
  // earlier login.
  if (std::strlen(id) > kIdMax) {
    field[0] = '\0';
    return;
  }
  CopyCut(field, id);
}

void StoreWebAppToken(const char* token) {
  char* encrypted = nullptr;
  if (KVY_API_EncryptAndEncode(token, static_cast<uint32_t>(std::strlen(token)), &encrypted) != 0 ||
      encrypted == nullptr) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Failure to parse token! Encrypt token failed");
    std::free(encrypted);
    encrypted = strdup(token);
  }
  // The encryption is done before the lock is taken, so the mutex covers only the swap. The policy
  // configuration owns the new text from here on.
  std::lock_guard lk(g_mtMavlenPolicyParse);
  std::free(g_stMavlenPolicyCfg.pcWebAppToken);
  g_stMavlenPolicyCfg.pcWebAppToken = encrypted;
}

// The e-mail address goes through the policy row of "Email_addr", so the
// hold flag and the row's width apply as for a policy document.
void StoreEmailAddress(const char* reply) {
  char address[kItemSize];
  // The result is ignored on purpose of the flow: a reply without the item sends an empty address
  // with length 0 through the same row.
  Item(reply, "Email_addr", address);
  for (const MAVLEN_POLICY_FUNC_S& row : g_stMavlenChildPolicyFunc) {
    if (row.pcName != nullptr && std::strcmp(row.pcName, "Email_addr") == 0) {
      row.pfnFunc(address, static_cast<uint32_t>(std::strlen(address)));
      break;
    }
  }
  // Has to follow the row function, which is what hands over the address just received.
  Orvanta_API_SaveNewEmailAddrFromGateway();
  (void)Mavlen_Main_GetEmailAddress();
}

// The screen's reply: every member through json-c, so quotes and controls
// in the gateway's texts stay inside their strings.
bool WriteReply(char* reply, uint32_t size, int32_t assetcode, int32_t activeDevice, int32_t chkcert,
                int32_t certType) {
  json_object* object = JSON_API_CreateObject();
  if (object == nullptr) return false;
  char email[256];
  char fullName[288];
  char orgName[288];
  {
    // The three texts are copied under the lock and the JSON is built from the copies, so the
    // context is not held during the json-c work.
    std::lock_guard lk(g_mtMavlenCTX);
    CopyCut(email, g_stMavlenCTX.acEmailAddr);
    CopyCut(fullName, g_stMavlenCTX.acFullName);
    CopyCut(orgName, g_stMavlenCTX.acOrgName);
  }
  bool ok = JSON_API_ObjectAdd(object, "assetcodeEn", JSON_TYPE_INT, &assetcode) == 0 &&
            JSON_API_ObjectAdd(object, "activeDeviceaAminEn", JSON_TYPE_INT, &activeDevice) == 0 &&
            JSON_API_ObjectAddString(object, "emailAddress", email) == 0 &&
            JSON_API_ObjectAdd(object, "chkcert_enable", JSON_TYPE_INT_STRING, &chkcert) == 0 &&
            JSON_API_ObjectAdd(object, "clientCertType", JSON_TYPE_INT_STRING, &certType) == 0 &&
            JSON_API_ObjectAddString(object, "fullName", fullName) == 0 &&
            JSON_API_ObjectAddString(object, "orgName", orgName) == 0;
  // The && chain stops at the first member that cannot be added, and then no text is made and the
  // reply buffer stays as it was.
  const char* text = ok ? JSON_API_ObjectToJsonString(object) : nullptr;
  if (text != nullptr) {
    // The text belongs to the JSON object, so it is copied out before the object is destroyed.
    std::snprintf(reply, size, "%s", text);
  } else {
    ok = false;
  }
  JSON_API_DestroyObject(object);
  return ok;
}

// Reads the items of a reply that carried no "errorcode"; the reply copy may
// be cut behind the policy's declaration.
int32_t ParseLoginReply(char* response, char* reply, uint32_t replySize) {
  char* userId = nullptr;
  char* sessionId = nullptr;
  // Both ids come from the SDK's configuration, not from the reply text, and both must be
  // non-empty. Nothing in the context has been changed when this check fails.
  if (Orvanta_API_Config_GetSessionID(&userId, &sessionId) != 0 || userId == nullptr || sessionId == nullptr ||
      userId[0] == '\0' || sessionId[0] == '\0') {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Mavlen_Main_Login: no user id or session id!");
    std::free(userId);
    std::free(sessionId);
    return MAVLEN_LOGIN_BAD_REPLY;
  }
  {
    std::lock_guard lk(g_mtMavlenCTX);
    StoreId(g_stMavlenCTX.acUserID, userId);
    StoreId(g_stMavlenCTX.acSessionID, sessionId);
  }
  std::free(userId);
  std::free(sessionId);

  // One buffer serves all items in turn, so each value has to be used or converted before the next
  // lookup overwrites it.
  char item[kItemSize];
  if (Item(response, "WebAppToken", item)) {
    StoreWebAppToken(item);
    Wipe(item);
  } else {
    MAVLEN_LOG(ORVANTA_LOG_NOTICE, "Mavlen_Main_ParseLoginRes,there is no webAppToken in login response!");
  }

  char groupware[kItemSize];
  // Groupware counts as on (1) only when the token and the groupware item are both found; the
  // values themselves are not kept. The buffer is wiped because it may hold the token.
  const int32_t groupWare = Item(response, "token", item) && Item(response, "groupware", groupware) ? 1 : 0;
  Wipe(item);
  g_stMavlenCTX.lGroupWare.store(groupWare);
  VOS_setGatewayGroupWare(groupWare);

  // Without the item the port falls back to 443, the standard HTTPS port.
  if (!Item(response, "sslport", item)) std::strcpy(item, "443");
  CopyCut(g_acTmpMdmSslPort, item);

  // A mandatory item: its absence rejects the whole reply, while the text found is simply
  // converted to a number for the screen.
  if (!Item(response, "mdm", item)) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Mavlen_Main_Login: no mdm in login response!");
    return MAVLEN_LOGIN_BAD_REPLY;
  }
  const int32_t activeDevice = static_cast<int32_t>(std::strtol(item, nullptr, 10));

  Mavlen_API_SetCheckHide(1);
  int32_t assetcode = 0;
  // Presence of virtual_gateway_ip selects the branch. Absent, the reply must bring mdm_assetcode
  // and the state becomes 0; present, the policy is parsed out of this same reply, the state
  // becomes 1 and the asset code reported to the screen stays 0.
  if (!Item(response, "virtual_gateway_ip", item)) {
    if (!Item(response, "mdm_assetcode", item)) {
      MAVLEN_LOG(ORVANTA_LOG_ERR, "Mavlen_Main_Login: no mdm_assetcode in login response!");
      return MAVLEN_LOGIN_BAD_REPLY;
    }
    assetcode = static_cast<int32_t>(std::strtol(item, nullptr, 10));
    // The word tells whether the login reply carried the policy (1) or the
    // policy has to be fetched after the login (0).
    Mavlen_API_SetWhetherOldGateWayState(0);
  } else {
    // The parse writes into the response buffer, which is why the token, port and mdm items are
    // read before it. Moving those lookups below this call would limit them to the part in front
    // of the declaration.
    if (Orvanta_API_ParseAndSavePolicy(response) != 0) {
      MAVLEN_LOG(ORVANTA_LOG_ERR, "Failed to parse policy when loginning into gateway!");
      return MAVLEN_LOGIN_BAD_REPLY;
    }
    // The parse wrote terminators behind the declaration: from here on only
    // the part in front of it is read, whatever the parse left behind.
    if (char* declaration = std::strstr(response, kPolicyDeclaration)) *declaration = '\0';
    Mavlen_API_SetWhetherOldGateWayState(1);
  }

  StoreEmailAddress(response);

  // The defaults differ: a missing chkcert_enable reads as 0, while a missing clientCertType
  // becomes -1 and so stays distinct from a 0 sent by the gateway.
  const int32_t chkcert = Item(response, "chkcert_enable", item) ? static_cast<int32_t>(std::strtol(item, nullptr, 10)) : 0;
  const int32_t certType =
      Item(response, "clientCertType", item) ? static_cast<int32_t>(std::strtol(item, nullptr, 10)) : -1;
  g_stMavlenCTX.lClientCertType.store(certType);
  char fullName[kItemSize];
  char orgName[kItemSize];
  Item(response, "fullName", fullName);
  Item(response, "orgName", orgName);
  {
    // The names were read into local buffers first, so the lock spans just the two copies. They
    // must be stored before WriteReply, which takes them from the context.
    std::lock_guard lk(g_mtMavlenCTX);
    CopyCut(g_stMavlenCTX.acFullName, fullName);
    CopyCut(g_stMavlenCTX.acOrgName, orgName);
  }
  if (!WriteReply(reply, replySize, assetcode, activeDevice, chkcert, certType)) return MAVLEN_LOGIN_BAD_REPLY;
  return 0;
}

}  // namespace

// On success the caller owns the record and releases it with Orvanta_API_FreeLoginParam. On
// failure 1 is returned, the partly built record is freed and *param is not written. Missing
// domain, user name, suffix or password is no failure; those members just stay null.
uint32_t Mavlen_Main_ConstructLoginParam(ORVANTA_LOGIN_PARAM_S** param) {
  if (param == nullptr) return 1;
  auto* record = static_cast<ORVANTA_LOGIN_PARAM_S*>(std::calloc(1, sizeof(ORVANTA_LOGIN_PARAM_S)));
  if (record == nullptr) return 1;
  // Works at any stage because the records come from calloc: members not reached yet are null when
  // the record is freed.
  auto fail = [&] {
    Orvanta_API_FreeLoginParam(record);
    return 1u;
  };
  record->pcServiceType = strdup("home");
  record->ulUseSecureTransfer = 1;
  record->pstGatewayInfo = static_cast<ORVANTA_GATEWAY_INFO_S*>(std::calloc(1, sizeof(ORVANTA_GATEWAY_INFO_S)));
  record->pstUserInfo = static_cast<ORVANTA_USER_INFO_S*>(std::calloc(1, sizeof(ORVANTA_USER_INFO_S)));
  if (record->pcServiceType == nullptr || record->pstGatewayInfo == nullptr || record->pstUserInfo == nullptr) {
    return fail();
  }
  if (const MAVLEN_GATEWAY_CFG_S* gateway = Mavlen_API_GetGatewayConfig()) {
    ORVANTA_GATEWAY_INFO_S* info = record->pstGatewayInfo;
    // Lookup threads may write the address fields, so choosing and copying them happens under
    // their mutex.
    std::lock_guard lk(g_mtMavlenNsLookUp);
    // The domain-derived address wins over the plain one. With both set the first is copied, with
    // only acInternetAddress set that one is, and with neither the member stays null. The intranet
    // pair follows the same order.
    const char* internet = gateway->acInternetDomAddress[0] != '\0' ? gateway->acInternetDomAddress
                           : gateway->acInternetAddress[0] != '\0'  ? gateway->acInternetAddress
                                                                     : nullptr;
    const char* intranet = gateway->acIntranetDomAddress[0] != '\0' ? gateway->acIntranetDomAddress
                           : gateway->acIntranetAddress[0] != '\0'  ? gateway->acIntranetAddress
                                                                     : nullptr;
    if (internet != nullptr && (info->pcInternetAddress = strdup(internet)) == nullptr) return fail();
    if (intranet != nullptr && (info->pcIntranetAddress = strdup(intranet)) == nullptr) return fail();
    info->ulInternetPort = gateway->ulInternetPort;
    info->ulIntranetPort = gateway->ulIntranetPort;
  }
  // Only the encrypted text is copied under the context lock; decryption follows after the lock is
  // released.
  std::string encrypted;
  {
    std::lock_guard lk(g_mtMavlenCTX);
    ORVANTA_USER_INFO_S* user = record->pstUserInfo;
    if (g_stMavlenCTX.acDomain[0] != '\0' && (user->pcDomain = strdup(g_stMavlenCTX.acDomain)) == nullptr) {
      return fail();
    }
    if (g_stMavlenCTX.acUserName[0] != '\0' &&
        (user->pcUserName = strdup(g_stMavlenCTX.acUserName)) == nullptr) {
      return fail();
    }
    if (g_stMavlenCTX.acSuffix[0] != '\0' &&
        (record->pcUserNameSuffix = strdup(g_stMavlenCTX.acSuffix)) == nullptr) {
      return fail();
    }
    if ((record->pcUserType = strdup(g_stMavlenCTX.acUserType)) == nullptr) return fail();
    if (g_stMavlenCTX.pcPassword != nullptr) encrypted = g_stMavlenCTX.pcPassword;
  }
  if (!encrypted.empty()) {
    char* plain = DecryptText(encrypted.c_str());
    if (plain == nullptr) {
      MAVLEN_LOG(ORVANTA_LOG_ERR, "Construct login param: decrypt password failed!");
      return fail();
    }
    // The record gets its own copy, and the decrypted buffer is wiped before the copy is checked,
    // so it does not outlive a failed allocation either.
    record->pstUserInfo->pcPassword = strdup(plain);
    WipeFree(plain);
    if (record->pstUserInfo->pcPassword == nullptr) return fail();
  }
  record->ulTokenEnable = static_cast<uint32_t>(g_stMavlenCTX.lTokenEnable.load());
  record->ulAuthGateway = static_cast<uint32_t>(g_stMavlenCTX.ulAuthGateway.load());
  *param = record;
  return 0;
}

// The two credentials are only checked for null. What is sent comes from the context through
// Mavlen_Main_ConstructLoginParam, so the context has to be filled before this call. Returns 0
// with the JSON text in the reply, otherwise an SDK code, the gateway's errorcode or one of the
// local failure codes.
int32_t Mavlen_Main_Login(const char* userName, const char* password, char* reply, uint32_t replySize) {
  if (userName == nullptr || password == nullptr || reply == nullptr) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Mavlen_Main_Login. Parameter is invalid!");
    return MAVLEN_LOGIN_BAD_CREDENTIALS;
  }
  ORVANTA_LOGIN_PARAM_S* param = nullptr;
  if (Mavlen_Main_ConstructLoginParam(&param) != 0) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Construct login param failed.");
    return 1;
  }
  int code = Orvanta_API_DoGatewayAuthentication_Sync(1, param);
  // Freed before the code is looked at, so the early return below cannot leak the record with its
  // plain password.
  Orvanta_API_FreeLoginParam(param);
  if (code != 0) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Mavlen_Main_Login with error code %d!", code);
    return code;
  }
  char* response = CopyLoginResponse(&code);
  if (code != 0) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Mavlen_Main_Login: get login result with error code %d!", code);
    return code;
  }
  // Each hook is loaded once into a local, so the pointer tested is the pointer called even if
  // another thread replaces the hook in between. Restoring needs both hooks set and the first one
  // returning 0.
  if (auto exists = g_funcIllegalActFileExists.load(); exists != nullptr && exists() == 0) {
    if (auto restore = g_funcptrRestoreIllegalActStateAndTimeForSdk.load()) restore();
  }

  // Stays 1 when the SDK reports success but left no reply to read.
  int32_t result = 1;
  char item[kItemSize];
  if (response == nullptr) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Mavlen_Main_Login: no login response!");
  } else if (Item(response, "errorcode", item)) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Mavlen login. Resp did contain %s! Resp code is %s  ", "errorcode", item);
    // The gateway's number becomes the return value: the text "105" returns 105. No other item of
    // such a reply is read.
    result = static_cast<int32_t>(std::strtol(item, nullptr, 10));
  } else {
    result = ParseLoginReply(response, reply, replySize);
  }

  std::free(response);
  {
    // A lookup thread of this login may still write its address field.
    std::lock_guard lk(g_mtMavlenNsLookUp);
    Mavlen_API_SyncGatewayConfigToFile();
  }
  // Reached for every reply outcome, also when the gateway sent an errorcode or the parse failed;
  // only the earlier returns skip these steps.
  Mavlen_API_SetLoginConfig();
  Mavlen_Pelmora_Upgrade();
  MAVLEN_LOG(ORVANTA_LOG_NOTICE, "Mavlen_Main_Login: sync to check login auth of gateway end.");
  return result;
}

// Uses no credentials of its own and builds no parameters. Of the new reply only the user id and
// the session id are taken over; policy, e-mail address and names keep their values from the last
// full login.
int32_t Mavlen_Main_ReLogin(void) {
  MAVLEN_LOG(ORVANTA_LOG_NOTICE, "ReLogin : Begin to relogin gateway");
  int code = Orvanta_API_RedoGatewayAuthentication();
  if (code != 0) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "mavlen relogin with error code %d!", code);
    return code;
  }
  char* response = CopyLoginResponse(&code);
  if (code != 0) return code;
  if (response == nullptr) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "response buffer is null");
    return 1;
  }
  const char* value = nullptr;
  uint32_t length = 0;
  // One lock covers both ids, so a reader that takes the same mutex cannot see the new user id
  // beside the old session id.
  std::lock_guard lk(g_mtMavlenCTX);
  if (Mavlen_Main_GetElementValue(response, "userid", &value, &length) == 0 && length > 0) {
    // The value is counted, not terminated, so it is copied by length and closed by hand. A length
    // of 40 is cut to 35 with the terminator at index 35; a length of 8 ends at index 8. An absent
    // or empty item leaves the old id in place.
    const size_t n = length < kIdMax ? length : kIdMax;
    std::memcpy(g_stMavlenCTX.acUserID, value, n);
    g_stMavlenCTX.acUserID[n] = '\0';
  }
  if (Mavlen_Main_GetElementValue(response, "sessionid", &value, &length) == 0 && length > 0) {
    const size_t n = length < kIdMax ? length : kIdMax;
    std::memcpy(g_stMavlenCTX.acSessionID, value, n);
    g_stMavlenCTX.acSessionID[n] = '\0';
  }
  // Freed only after the last copy, because the values found are read from the reply.
  std::free(response);
  return 0;
}

// Authenticates with the context's credentials and ignores the request text. Returns 0 with the
// out pointers untouched when the login succeeds. Otherwise it returns 1 and, if the JSON text
// could be built, hands over a heap buffer holding the code, which the caller releases with
// std::free.
uint32_t Mavlen_Online_Password_Check(char*, uint32_t, char** reply, uint32_t* replyLen) {
  if (reply == nullptr || replyLen == nullptr) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Mavlen login. Parameter is invalid!");
    return 1;
  }
  ORVANTA_LOGIN_PARAM_S* param = nullptr;
  (void)Mavlen_Main_ConstructLoginParam(&param);
  Orvanta_API_ClearToKen();
  const int code = Orvanta_API_DoGatewayAuthentication_Sync(1, param);
  Orvanta_API_FreeLoginParam(param);
  if (code == 0) return 0;
  MAVLEN_LOG(ORVANTA_LOG_ERR, "Mavlen online password check with error code %d!", code);
  json_object* object = JSON_API_CreateObject();
  // Room for the longest int, "-2147483648", which takes 11 characters and a terminator. The code
  // goes into the JSON as a string.
  char number[16];
  std::snprintf(number, sizeof number, "%d", code);
  if (object != nullptr && JSON_API_ObjectAddString(object, "errCode", number) == 0) {
    if (char* text = static_cast<char*>(std::calloc(1, MAVLEN_LOGIN_REPLY_SIZE))) {
      std::snprintf(text, MAVLEN_LOGIN_REPLY_SIZE, "%s", JSON_API_ObjectToJsonString(object));
      *reply = text;
      *replyLen = static_cast<uint32_t>(std::strlen(text));
    } else {
      MAVLEN_LOG(ORVANTA_LOG_ERR, "Mavlen online password check: no memory for the reply!");
    }
  }
  if (object != nullptr) JSON_API_DestroyObject(object);
  return 1;
}

// Compares locally, without asking the gateway. The user name must equal the saved account's
// exactly, and the password is compared in plain form with the decrypted stored one or, when there
// is none, with the one in the SDK's login parameters.
uint32_t Mavlen_CheckAccount(const char* userName, const char* password) {
  if (userName == nullptr || password == nullptr) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Mavlen check account. Parameter is invalid!");
    return 1;
  }
  const MAVLEN_ACCOUNT_CFG_S* account = Mavlen_API_GetAccountConfig();
  if (account == nullptr || std::strcmp(account->acUserName, userName) != 0) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Mavlen_CheckAccount. username is wrong!");
    return 1;
  }
  char* stored = nullptr;
  if (account->pcPassword != nullptr && account->pcPassword[0] != '\0') {
    stored = DecryptText(account->pcPassword);
    if (stored == nullptr) MAVLEN_LOG(ORVANTA_LOG_ERR, "Failure to check password! decrypt password failed!");
  }
  // Covers both an account saved without a password and a stored text that cannot be decrypted. If
  // the SDK has no password either, stored stays null and the check fails.
  if (stored == nullptr) {
    ORVANTA_LOGIN_PARAM_S* param = nullptr;
    if (Orvanta_API_GetLoginParam(&param) == 0 && param != nullptr && param->pstUserInfo != nullptr) {
      stored = Dup(param->pstUserInfo->pcPassword);
    }
    Orvanta_API_FreeLoginParam(param);
  }
  // The result is taken before the plain text is wiped, so the buffer is gone on both return
  // paths.
  const bool match = stored != nullptr && std::strcmp(stored, password) == 0;
  WipeFree(stored);
  if (!match) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Mavlen_CheckAccount. password is wrong!");
    return 1;
  }
  return 0;
}

// A null urlScheme is allowed and leaves the scheme of an earlier call in place; user name and
// password are required.
uint32_t Mavlen_SetThirdPartInfo(const char* userName, const char* password, const char* urlScheme) {
  if (userName == nullptr || password == nullptr) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Mavlen_SetThirdPartInfo: para err");
    return 1;
  }
  std::lock_guard lk(g_mtThirdPartInfo);
  if (urlScheme != nullptr) CopyCut(g_acThirdPartUrlScheme, urlScheme);
  char* encrypted = nullptr;
  if (KVY_API_EncryptAndEncode(password, static_cast<uint32_t>(std::strlen(password)), &encrypted) != 0 ||
      encrypted == nullptr) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Failure to set thirdparty info! Encode password failed! ");
    std::free(encrypted);
    return 1;
  }
  // The old password is dropped only now that the new encrypted text exists, so a failed
  // encryption leaves the previous password and user name usable.
  WipeFree(g_pcThirdPartPassword);
  g_pcThirdPartPassword = encrypted;
  CopyCut(g_acThirdPartUserName, userName);
  // Set last, after all the texts are in place, so a thread that sees 1 finds them written.
  g_ulIsPullByThirdPart.store(1);
  return 0;
}

// Saves in two steps, the identity (user name with the context's domain) and then the account with
// its flags. A failed identity save returns before the account is touched; a failed account save
// returns 1 with the identity already stored.
uint32_t Mavlen_SaveAccount(const char* userName, const char* password, uint32_t remember, uint32_t autoLogin) {
  if (userName == nullptr || password == nullptr) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Mavlen save account. Parameter is invalid!");
    return 1;
  }
  MAVLEN_USER_IDENTITY_S identity{};
  CopyCut(identity.acUserName, userName);
  {
    std::lock_guard lk(g_mtMavlenCTX);
    CopyCut(identity.acDomain, g_stMavlenCTX.acDomain);
  }
  if (Mavlen_API_SetUserIdentity(&identity) != 0) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Mavlen fail to save Identity info!");
    return 1;
  }
  MAVLEN_ACCOUNT_CFG_S account{};
  CopyCut(account.acUserName, userName);
  // A private copy, so that it can be wiped below without changing the caller's text.
  account.pcPassword = strdup(password);
  Mavlen_SetRememberOf(account, remember);
  account.ulAutoLogin = autoLogin;
  uint32_t rc = 0;
  if (account.pcPassword == nullptr || Mavlen_API_SetAccountConfig(&account) != 0) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Mavlen fail to save account info!");
    rc = 1;
  }
  // Runs for success and failure alike, including the case where the copy could not be made.
  WipeFree(account.pcPassword);
  return rc;
}
