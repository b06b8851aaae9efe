// The handler of "mavlen_login": parameters into the login context, the
// fast-login decision, the online login with the offline fallback, the
// replies, and the account saved after a login. Runs on the dispatcher's
// poll thread, so two login requests never overlap.
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "sdk/gateway/netstatus/netstatus.h"
#include "sdk/osal/osal.h"
#include "sdk/start/sdk_env.h"
#include "workbench/context/config.h"
#include "workbench/context/context.h"
#include "workbench/context/log.h"
#include "workbench/context/text.h"
#include "workbench/dbm/dbm.h"
#include "workbench/device/device.h"
#include "workbench/gateway/conn.h"
#include "workbench/login/login.h"
#include "workbench/login/session.h"
#include "workbench/login/text_priv.h"
#include "workbench/messages/msgcenter.h"
#include "workbench/policy/policy.h"
#include "workbench/public/public.h"
#include "workbench/wuikm/wuikm.h"

// Turns one sign-in request into a signed-in session and a JSON reply. Mavlen_API_Login parses the
// request into g_stMavlenCTX, then lets Mavlen_API_NeedFastLogin choose between going online and
// going straight to Mavlen_API_Offlie_Login. The status code links the steps: the offline path
// runs only for MAVLEN_LOGIN_UNREACHABLE and may replace that code, and Mavlen_Login_DealWithErr
// writes the final one into the reply. The saved policy, the stored account and the name kept on
// the SD card decide whether an offline login is allowed, so they must be current before that
// choice is made.
std::atomic<uint32_t> g_ulFastLoginState{0};
std::atomic<uint32_t> g_ulLocation_Rail_Change{0};
// A value of 1 rules out the fast login, but the offline fallback does not look at it.
std::atomic<uint32_t> g_ulHadSaveGateway{0};
// Any nonzero value forces an online login and drops the database files; the value 1 also makes
// the offline login refuse.
std::atomic<int32_t> g_iLoginCfgChanged{0};

using orv::mavlen::login::CopyCut;
using orv::mavlen::login::WipeFree;

namespace {

// Mavlen_Login_DealWithErr gets no buffer size, so each buffer passed to it must hold at least
// this many bytes.
constexpr uint32_t kReplyMax = 320;  // the longest reply text, with its terminator

// The result is dropped on purpose: a message centre that does not start must not turn a finished
// login into a failed one.
void MsgCenterInit() { (void)Mavlen_API_MsgCenter_Init(); }

// The value of a request key, or null; the caller frees it.
struct ReqValue {
  char* text;
  ReqValue(const char* param, const char* key) : text(Mavlen_GetReqContent(param, key)) {}
  ~ReqValue() { std::free(text); }
  // Copying is disabled because two holders of the same pointer would free it twice.
  ReqValue(const ReqValue&) = delete;
  ReqValue& operator=(const ReqValue&) = delete;
};

// Reads leading decimal digits only: "12abc" gives 12, and text without a leading number gives 0.
int32_t Number(const char* text) { return static_cast<int32_t>(std::strtol(text, nullptr, 10)); }

std::string SdcardAccountPath() { return std::string(Mavlen_get_home_dir()) + "/Orvanta/sdcardAccount"; }

// Ties the current device id to the user. A failure is only logged, so the login goes on with
// whatever id was set before.
void RebuildAuthId(const char* userName) {
  char device[64];
  Mavlen_Main_CopyDeviceID(device, sizeof device);
  if (Mavlen_Main_SetAuthID(device, userName) != 0) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Mavlen login: failed to build the authentication id!");
  }
}

}  // namespace

void Orvanta_API_SaveNewEmailAddrFromGateway(void) {
  CopyCut(g_stMavlenGatewayCfg.acEmailAddress, g_stMavlenPolicyCfg.acEmailAddr);
}

void Mavlen_API_SetCheckHide(uint32_t mode) {
  // A policy parse or reload on another thread writes both records.
  std::lock_guard parse(g_mtMavlenPolicyParse);
  g_stMavlenPolicyCfg.ulSafeCheckMode = mode;
  g_stMavlenPolicyCfgSave.ulSafeCheckMode = mode;
}

uint32_t Mavlen_API_CheckDom(const char* text) {
  if (text == nullptr) return 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if ((*p < '0' || *p > '9') && *p != '.') return 1;
  }
  return 0;
}

// Returns 0 when the name matches the remembered one, 1 when it differs or is null. The stored
// account's name takes precedence; the SD card name counts only when the account has none. With
// neither present there is nothing to differ from, so a first user gets 0.
uint32_t Mavlen_IsNoChangeUser(const char* userName) {
  if (userName == nullptr) return 1;
  const MAVLEN_ACCOUNT_CFG_S* account = Mavlen_API_GetAccountConfig();
  if (account != nullptr && account->acUserName[0] != '\0') return std::strcmp(account->acUserName, userName) != 0;
  if (g_acSDCardUserName[0] != '\0') return std::strcmp(g_acSDCardUserName, userName) != 0;
  return 0;
}

uint32_t Mavlen_SaveAccountToSDCard(const char* userName) {
  if (userName == nullptr) return 1;
  // The global is updated before the file is written, so the new name stays in memory even when
  // the write fails. The file receives the cut copy, which keeps both the same.
  CopyCut(g_acSDCardUserName, userName);
  return Mavlen_SDCardAccountConfigWrite(SdcardAccountPath().c_str(), g_acSDCardUserName);
}

uint32_t Mavlen_API_SaveUserinfoAfterLogin(const MAVLEN_ACCOUNT_CFG_S* account) {
  if (account == nullptr) return 1;
  return Mavlen_SaveAccount(account->acUserName, account->pcPassword, Mavlen_RememberOf(*account), account->ulAutoLogin);
}

// Works on the current account, so Orvanta_API_SetCurrentAcount has to run first. The SD card name
// is written only after the account itself was saved.
uint32_t Mavlen_API_SaveUserAccount(void) {
  const MAVLEN_ACCOUNT_CFG_S* current = Orvanta_API_GetCurrentAcount();
  if (current == nullptr || current->acUserName[0] == '\0') {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Mavlen save user account: no current account!");
    return 1;
  }
  if (Mavlen_API_SaveUserinfoAfterLogin(current) != 0) return 1;
  return Mavlen_SaveAccountToSDCard(current->acUserName);
}

// Fills the reply with the code and the saved MDM switch, plus the gateway's address for
// MAVLEN_LOGIN_SELF_PAGE. If the JSON object cannot be created, reply and length stay as the
// caller set them.
void Mavlen_Login_DealWithErr(char* reply, int32_t code, uint32_t* replyLen) {
  if (reply == nullptr || replyLen == nullptr) return;
  json_object* object = JSON_API_CreateObject();
  if (object == nullptr) return;
  const int32_t mdm = static_cast<int32_t>(g_stMavlenPolicyCfgSave.ulMdmEnable);
  JSON_API_ObjectAdd(object, "errorCode", JSON_TYPE_INT, &code);
  JSON_API_ObjectAdd(object, "activeDeviceaAminEn", JSON_TYPE_INT, &mdm);
  if (code == MAVLEN_LOGIN_SELF_PAGE) {
    char host[128] = {};
    char domain[128] = {};
    uint32_t port = 0;
    (void)Mavlen_API_GetCurrentUrlAndPort(host, sizeof host, domain, sizeof domain, &port);
    // A port of 0 means none was found, so the reply names the HTTPS default, 443.
    const int32_t selfPort = port != 0 ? static_cast<int32_t>(port) : 443;
    JSON_API_ObjectAddString(object, "selfPageUrl", host[0] != '\0' ? host : "none");
    JSON_API_ObjectAdd(object, "selfPagePort", JSON_TYPE_INT, &selfPort);
  }
  // The text belongs to the JSON object, so it is copied out before the object is destroyed.
  // Anything beyond 319 characters is cut.
  std::snprintf(reply, kReplyMax, "%s", JSON_API_ObjectToJsonString(object));
  *replyLen = static_cast<uint32_t>(std::strlen(reply));
  JSON_API_DestroyObject(object);
}

// On success the caller owns both texts: the user name without its domain, and the plain password,
// which must be wiped. On failure neither output is set. *code changes only when a credential is
// missing; otherwise the caller's preset code stands.
uint32_t Mavlen_API_ParseInfoFromUiInLogin(const char* param, char** userName, char** password, int32_t* code) {
  if (param == nullptr || userName == nullptr || password == nullptr || code == nullptr) return 1;
  // Optional keys change state only when present; an absent key leaves the earlier value. These
  // two take effect even if the credentials turn out to be missing.
  if (ReqValue device(param, "ugDeviceID"); device.text != nullptr) Mavlen_Main_SetUgDeviceID(device.text);
  if (ReqValue type(param, "userType"); type.text != nullptr) {
    std::lock_guard lk(g_mtMavlenCTX);
    CopyCut(g_stMavlenCTX.acUserType, type.text);
  }
  char* name = Mavlen_GetReqContent(param, "userName=");
  char* plain = Mavlen_GetReqContent(param, "password=");
  if (name == nullptr || plain == nullptr) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Mavlen login: user name or password missing!");
    std::free(name);
    WipeFree(plain);
    *code = MAVLEN_LOGIN_BAD_CREDENTIALS;
    return 1;
  }
  char* user = static_cast<char*>(std::calloc(1, 288));
  char* encrypted = nullptr;
  // Encryption runs before the context lock is taken, so other threads do not wait for it. A blank
  // password skips the encryption call but still needs a heap block, because the context later
  // frees pcPassword.
  const bool encryptedOk =
      plain[0] == '\0'
          ? (encrypted = strdup("")) != nullptr
          : KVY_API_EncryptAndEncode(plain, static_cast<uint32_t>(std::strlen(plain)), &encrypted) == 0 &&
                encrypted != nullptr;
  {
    // Name, domain and password change under one lock, so a reader holding it cannot see a new
    // name beside an old password.
    std::lock_guard lk(g_mtMavlenCTX);
    if (ReqValue suffix(param, "suffix"); suffix.text != nullptr) CopyCut(g_stMavlenCTX.acSuffix, suffix.text);
    // Cleared first so that a login without a domain does not inherit the one from the previous
    // login.
    g_stMavlenCTX.acUserName[0] = '\0';
    g_stMavlenCTX.acDomain[0] = '\0';
    WipeFree(g_stMavlenCTX.pcPassword);
    // Splits at the first backslash: "CORP\alice" gives domain "CORP" and user "alice", while
    // "A\B\c" gives "A" and "B\c". A domain too long for its field is cut to leave room for the
    // terminator.
    if (const char* slash = std::strchr(name, '\\')) {
      const size_t n = static_cast<size_t>(slash - name) < sizeof g_stMavlenCTX.acDomain - 1
                           ? static_cast<size_t>(slash - name)
                           : sizeof g_stMavlenCTX.acDomain - 1;
      std::memcpy(g_stMavlenCTX.acDomain, name, n);
      g_stMavlenCTX.acDomain[n] = '\0';
      CopyCut(g_stMavlenCTX.acUserName, slash + 1);
    } else {
      CopyCut(g_stMavlenCTX.acUserName, name);
    }
    if (user != nullptr) std::memcpy(user, g_stMavlenCTX.acUserName, 288);
    if (encryptedOk) g_stMavlenCTX.pcPassword = encrypted;
  }
  std::free(name);
  if (user == nullptr || !encryptedOk) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Mavlen login: the password cannot be kept!");
    std::free(user);
    std::free(encrypted);
    WipeFree(plain);
    return 1;
  }
  if (ReqValue v(param, "authGateway"); v.text != nullptr) g_stMavlenCTX.ulAuthGateway.store(Number(v.text));
  if (ReqValue v(param, "tokenEnable"); v.text != nullptr) g_stMavlenCTX.lTokenEnable.store(Number(v.text));
  if (ReqValue v(param, "factorExtendValue1"); v.text != nullptr) {
    g_stMavlenCTX.lFactorExtendValue.store(Number(v.text));
  }
  *userName = user;
  *password = plain;
  return 0;
}

// Returns 0 when the online login may be skipped, 1 when it is needed. Every condition must hold:
// a policy was read, the bind file exists, the configuration is unchanged, offline use is allowed,
// and the same remembered user gives credentials that pass the local check.
uint32_t Mavlen_API_NeedFastLogin(const char* userName, const char* password) {
  const MAVLEN_POLICY_CFG_SAVE_S& saved = g_stMavlenPolicyCfgSave;
  if (g_ulIsReadGatewayPolicyOK.load() == 0) return 1;
  if (Mavlen_API_BindFile_IsExist() != 1) return 1;
  if (g_ulHadSaveGateway.load() == 1 || g_iLoginCfgChanged.load() != 0) {
    if (g_iLoginCfgChanged.load() != 0) {
      (void)DBM_API_DeleteDBFiles();
    }
    return 1;
  }
  if (saved.ulOfflineLogOnEn != 1) return 1;
  // With MDM on, only ulSafeCheckMode counts. For example, ulMdmEnable 1, ulSafeCheckMode 0 and
  // ulSecureBrowserEn 1 is not secured, so the login goes online.
  const bool secured = saved.ulMdmEnable == 1 ? saved.ulSafeCheckMode != 0
                                              : saved.ulSecureBrowserEn == 1 || saved.ulSecureMailEn == 1;
  if (!secured) return 1;
  const MAVLEN_ACCOUNT_CFG_S* account = Mavlen_API_GetAccountConfig();
  if (account == nullptr || Mavlen_RememberOf(*account) != 1) return 1;
  if (Mavlen_IsNoChangeUser(userName) != 0) return 1;
  if (Mavlen_CheckAccount(userName, password) == 1) return 1;
  return 0;
}

// Signs in against the local records. *code is both input and output: it must arrive as
// MAVLEN_LOGIN_UNREACHABLE, and a refusal that sets no code of its own leaves that value for the
// reply.
uint32_t Mavlen_API_Offlie_Login(const char* userName, const char* password, int32_t* code) {
  if (code == nullptr) return 1;
  // Reset before any check, so every later refusal also leaves the state at 0.
  g_stMavlenCTX.ulLoginState.store(0);
  const MAVLEN_POLICY_CFG_SAVE_S& saved = g_stMavlenPolicyCfgSave;
  if (*code != MAVLEN_LOGIN_UNREACHABLE || saved.ulOfflineLogOnEn != 1) return 1;
  ORVANTA_DEVICE_NET_STATUS_S net{};
  if (Orvanta_API_GetDeviceNetStatus(&net) == 0 && net.ulStatus == ORVANTA_DEVICE_NET_UNREACHABLE &&
      Orvanta_API_isDenailOffline() == 0 && saved.ulAutomaticLoginEnable == 1) {
    *code = MAVLEN_LOGIN_OFFLINE_EXPIRED;
    return 1;
  }
  if (userName == nullptr || password == nullptr) return 1;
  char device[64];
  Mavlen_Main_CopyDeviceID(device, sizeof device);
  // Without a device id the UUID takes its place, and the authentication id has to be rebuilt
  // because it is made from the device id.
  if (device[0] == '\0') {
    char uuid[64];
    Mavlen_Main_CopyUUID(uuid, sizeof uuid);
    Mavlen_Main_SetDeviceID(uuid);
    RebuildAuthId(userName);
  }
  // Must come before the save below: that overwrites g_acSDCardUserName, which this check may
  // compare against, and any user would then match.
  if (Mavlen_IsNoChangeUser(userName) != 0) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Mavlen offline login: the user changed!");
    return 1;
  }
  if (Mavlen_SaveAccountToSDCard(userName) != 0) {
    *code = MAVLEN_LOGIN_LOCAL_FAILURE;
    return 1;
  }
  if (g_iLoginCfgChanged.load() == 1) return 1;
  const MAVLEN_ACCOUNT_CFG_S* account = Mavlen_API_GetAccountConfig();
  if (account == nullptr || Mavlen_RememberOf(*account) != 1) return 1;
  if (Mavlen_CheckAccount(userName, password) == 1) {
    *code = MAVLEN_LOGIN_BAD_CREDENTIALS;
    return 1;
  }
  // No policy arrives from the gateway on this path, so these two switches are carried from the
  // saved policy into the live one.
  g_stMavlenPolicyCfg.ulOfflineLogOnEn = saved.ulOfflineLogOnEn;
  g_stMavlenPolicyCfg.ulThirdpartymailEn = saved.ulThirdpartymailEn;
  g_stMavlenCTX.stUserInfo.ulMavlenOfflineLogin.store(1);
  *code = MAVLEN_LOGIN_OFFLINE_OK;
  // The result is ignored because a detector that already runs serves as well, and the offline
  // login stands either way.
  Mavlen_API_OfflineDetectTimerInit();
  return 0;
}

// Once the buffer exists, *reply points to it on success and failure alike, so the caller has a
// reply to release in both cases.
uint32_t Mavlen_API_Login(char* param, uint32_t, char** reply, uint32_t* replyLen) {
  if (param == nullptr || reply == nullptr || replyLen == nullptr) return 1;
  g_stMavlenPolicyCfg.ulVpnType = 1;
  g_ulLocation_Rail_Change.store(0);
  g_stMavlenCTX.stUserInfo.ulMavlenOfflineLogin.store(0);
  char* buffer = static_cast<char*>(std::calloc(1, MAVLEN_LOGIN_REPLY_SIZE));
  if (buffer == nullptr) return 1;
  *reply = buffer;
  *replyLen = 0;
  int32_t code = MAVLEN_LOGIN_LOCAL_FAILURE;

  char* userName = nullptr;
  char* password = nullptr;
  if (Mavlen_API_ParseInfoFromUiInLogin(param, &userName, &password, &code) != 0) {
    Mavlen_Login_DealWithErr(buffer, code, replyLen);
    return 1;
  }
  // The plain password lives only in this frame: wiped on every way out.
  struct Secrets {
    // Held by reference, so when the password is wiped early and nulled, the destructor sees null
    // and does not free it again.
    char*& user;
    char*& password;
    ~Secrets() {
      std::free(user);
      WipeFree(password);
    }
  } secrets{userName, password};

  CopyCut(g_szUserName, userName);
  Mavlen_API_PolicyConfigSaveInit();
  char device[64];
  Mavlen_Main_CopyDeviceID(device, sizeof device);
  if (device[0] != '\0') {
    RebuildAuthId(userName);
  } else {
    // Without a device id an MDM-managed user cannot log in offline. A
    // reload or save may run on another thread.
    std::lock_guard parse(g_mtMavlenPolicyParse);
    if (g_stMavlenPolicyCfgSave.ulMdmEnable == 1) g_stMavlenPolicyCfgSave.ulOfflineLogOnEn = 0;
  }

  if (Mavlen_API_NeedFastLogin(userName, password) == 0) {
    g_ulFastLoginState.store(1);
    // No connection was tried; this code is what lets the shared tail below enter the offline
    // login.
    code = MAVLEN_LOGIN_UNREACHABLE;
  } else {
    // A failed name lookup ends here whatever code it gave: the code is replaced so that the
    // offline login accepts it. The buffer is still zeroed, so the reply needs no clearing.
    if (Mavlen_API_NsLookUpInLogin(&code) != 0) {
      code = MAVLEN_LOGIN_UNREACHABLE;
      const bool offline = Mavlen_API_Offlie_Login(userName, password, &code) == 0;
      Mavlen_Login_DealWithErr(buffer, code, replyLen);
      if (!offline) return 1;
      MsgCenterInit();
      return 0;
    }
    const int32_t rc = Mavlen_Main_Login(userName, password, buffer, MAVLEN_LOGIN_REPLY_SIZE);
    if (rc == 0) {
      // Sets the account that Mavlen_API_SaveUserAccount reads back below, and is the last use of
      // the plain password, which is then wiped. A failed save does not undo the login.
      Orvanta_API_SetCurrentAcount(param, userName, password);
      Orvanta_API_SetNetChangeEnableFlg(0);
      *replyLen = static_cast<uint32_t>(std::strlen(buffer));
      WipeFree(password);
      Mavlen_API_SaveUserAccount();
      g_stMavlenCTX.ulLoginState.store(1);
      MsgCenterInit();
      return 0;
    }
    code = rc;
    if (code == MAVLEN_LOGIN_OFFLINE_EXPIRED) {
      std::lock_guard parse(g_mtMavlenPolicyParse);
      // Switches off the saved offline permission, so later requests can take neither the fast
      // login nor the offline fallback while it stays 0.
      g_stMavlenPolicyCfgSave.ulOfflineLogOnEn = 0;
    }
  }

  g_stMavlenCTX.ulLoginState.store(0);
  bool offline = false;
  if (code == MAVLEN_LOGIN_UNREACHABLE) {
    offline = Mavlen_API_Offlie_Login(userName, password, &code) == 0;
    if (offline) {
      Orvanta_API_SetCurrentAcount(param, userName, password);
      // The screens are told only when the offline login was a fallback, not when the fast path
      // chose it.
      if (g_ulFastLoginState.load() == 0) WUIKM_API_SendMessageToUI("{\"msgCode\":\"mdm_realoffline\"}");
    }
  }
  // The online attempt was given this buffer and may have left text in it.
  std::memset(buffer, 0, MAVLEN_LOGIN_REPLY_SIZE);
  Mavlen_Login_DealWithErr(buffer, code, replyLen);
  if (!offline) return 1;
  MsgCenterInit();
  return 0;
}

// Answers with a fixed object whatever the request holds. The reply is a heap copy that outlives
// the JSON object; its length is 0 if the copy fails.
uint32_t Mavlen_api_test(char*, uint32_t, char** reply, uint32_t* replyLen) {
  if (reply == nullptr || replyLen == nullptr) return 1;
  json_object* object = JSON_API_CreateObject();
  if (object == nullptr) return 1;
  JSON_API_ObjectAddString(object, "key1", "100");
  JSON_API_ObjectAddString(object, "key2", "101");
  JSON_API_ObjectAddString(object, "key3", "test");
  *reply = strdup(JSON_API_ObjectToJsonString(object));
  *replyLen = *reply != nullptr ? static_cast<uint32_t>(std::strlen(*reply)) : 0;
  JSON_API_DestroyObject(object);
  return 1;
}
