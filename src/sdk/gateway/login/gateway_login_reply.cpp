// The gateway's login reply: read into the runtime record, the key space and
// the list of login results; the detail user items; the single-sign-on
// token getter.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "base/diagnose/log.h"
#include "base/tools/hash_table.h"
#include "base/tools/string_tools.h"
#include "sdk/config/config.h"
#include "sdk/context/ctx_state.h"
#include "sdk/context/sdk_ctx.h"
#include "sdk/gateway/login/gateway_login.h"
#include "sdk/gateway/login/login_priv.h"
#include "sdk/gateway/login/login_reply_hooks.h"
#include "security/crypt/app_crypt.h"

namespace {

constexpr int kErrMissing = -100;
// Capacity of an item buffer unless the caller of Item names another one.
constexpr uint32_t kItemSize = 512;
constexpr uint32_t kEntryVersionSize = 256;

// The list of the last successful login; replaced and copied under the lock.
std::mutex g_resultLock;
TOOLS_HASH_S* g_pstGatewayAuthenticationResult = nullptr;
// Kept outside the lock, hence atomic. It says that a login succeeded, not that the list still
// exists: dropping the list does not reset it.
std::atomic<uint32_t> g_iGatewayHadLogin{0};

// One reply item read into a wiped buffer.
class Item {
 public:
  // Allocating the buffer can throw std::bad_alloc, which the callers in this file catch.
  Item(const char* reply, const char* name, uint32_t size = kItemSize) : buffer_(size, '\0') {
    present_ = Tools_String_ParseXmlItem(reply, name, buffer_.data(), size) == 0;
  }
  ~Item() { Wipe(); }
  Item(const Item&) = delete;
  Item& operator=(const Item&) = delete;
  bool present() const { return present_; }
  // An item can be present and empty. Required items are tested with present(), so an empty one is
  // accepted; optional values that get stored are tested with filled().
  bool filled() const { return present_ && buffer_[0] != '\0'; }
  const char* c_str() const { return buffer_.data(); }
  // A missing item and text without a leading number both give 0.
  int number() const { return present_ ? std::atoi(buffer_.data()) : 0; }
  void Wipe() {
    // Volatile, so that the compiler keeps these writes although the buffer is about to be
    // destroyed.
    volatile char* bytes = buffer_.data();
    for (size_t i = 0; i < buffer_.size(); ++i) bytes[i] = '\0';
  }

 private:
  std::string buffer_;
  bool present_ = false;
};

// Called once an "errorcode" item has been found, so the result must never be 0, which would mean
// success. An item reading "0", or one that is not a number, therefore gives -1001. Codes not
// listed pass through unchanged: -32 becomes -3, but -7 stays -7.
int MapErrorCode(int code) {
  switch (code) {
    case 0:
      return -1001;
    case -4:
      return -1008;
    case -32:
      return -3;
    case -20003:
      return -3008;
    case -20004:
      return -3009;
    case -20005:
      return -3010;
    case -20008:
      return -2008;
    default:
      return code;
  }
}

// The app-authentication result and the runtime state both become 0
// (authenticated).
void SetAppAuthenticated() {
  // Others may hold the current result, which is read-only. So a copy is changed and published in
  // its place, and the remaining fields carry over. Without a current result the copy starts from
  // default values. Neither caller holds ctx->lock at this point.
  std::shared_ptr<const ORVANTA_APP_AUTH_RESULT_S> current = Orvanta_SDK_Config_GetAppAuthResult();
  auto next = std::make_shared<ORVANTA_APP_AUTH_RESULT_S>(current ? *current : ORVANTA_APP_AUTH_RESULT_S{});
  next->ulState = 0;
  orv::sdk::config::PublishAppAuth(std::move(next));
  Orvanta_SDK_Config_SetAppAuthRuntime(0);
}

const char* ParamUserName(const ORVANTA_LOGIN_PARAM_S* param) {
  return param != nullptr && param->pstUserInfo != nullptr ? param->pstUserInfo->pcUserName : nullptr;
}

// Owners of what the reader hands on, so that a failure on the way frees (and
// wipes) it too.
struct HashFree {
  void operator()(TOOLS_HASH_S* list) const { Tools_API_Hash_FreeSafe(list); }
};
struct WipedFree {
  void operator()(char* text) const { orv::login::FreeWiped(text); }
};

}  // namespace

// Every item is read into memory of its own: when some cannot be had, the
// reply is refused (3) with nothing published.
int OrvantaMavlen_Main_ParseLoginRes(const ORVANTA_LOGIN_PARAM_S* param, const char* reply) try {
  // The steps below write the runtime record and the key space as they go, and an error further
  // down does not undo those writes. The result list and the had-login flag change at the very
  // end, after the last check.
  if (reply == nullptr) return kErrMissing;
  {
    Item error(reply, "errorcode");
    // The mere presence of the item means refusal, whatever its value, so it is looked for before
    // anything is stored.
    if (error.present()) {
      TLOG(DIAG_LEVEL_ERR, "Mavlen login. gateway response with error %s! Resp code is %s  ", error.c_str(),
           error.c_str());
      return MapErrorCode(error.number());
    }
  }
  {
    Item extra(reply, "extraerrorcode");
    if (extra.present()) {
      const int code = extra.number();
      // 4301 asks for a hint and the login goes on, whereas 4300 asks for a hint and ends it. Any
      // other code is logged and ignored.
      if (code == 4301) {
        orv::sdk::login::AskLoginErrorHint(4301);
      } else if (code == 4300) {
        orv::sdk::login::AskLoginErrorHint(4300);
        return 4300;
      } else {
        TLOG(DIAG_LEVEL_NOTICE, "Mavlen login. extra error code %d", code);
      }
    }
  }
  Item userId(reply, "userid");
  // User id and session id are both checked before the runtime record is touched, so a reply
  // lacking either leaves the previous ids in place.
  if (!userId.present()) {
    TLOG(DIAG_LEVEL_ERR, "Mavlen login, There is no userid in login response! ");
    return kErrMissing;
  }
  Item sessionId(reply, "sessionid");
  if (!sessionId.present()) {
    TLOG(DIAG_LEVEL_ERR, "Mavlen login, There is no session id in login response!");
    return kErrMissing;
  }
  {
    Item entry(reply, "entry_version", kEntryVersionSize);
    if (entry.present()) {
      Orvanta_API_setEntryVersion(entry.c_str());
    } else {
      TLOG(DIAG_LEVEL_NOTICE, "Mavlen login, no entry version in login response");
    }
  }
  ORVANTA_SDK_CTX_S* ctx = Orvanta_API_GetCtx();
  // This is the shared live record, not a copy, so its fields are written under ctx->lock.
  const std::shared_ptr<ORVANTA_RUNTIME_CONFIG_S> runtime = Orvanta_SDK_Config_GetRuntimeConfig();
  if (ctx == nullptr || !runtime) return kErrMissing;

  uint32_t mode = 0;
  uint32_t source = 0;
  {
    // Both items are read before the lock is taken, which keeps parsing and allocation out of the
    // locked part.
    Item check(reply, "chkcert_enable");
    Item certType(reply, "clientCertType");
    std::lock_guard guard(ctx->lock);
    runtime->userId = userId.c_str();
    runtime->sessionId = sessionId.c_str();
    // An absent switch gives mode 0 and source 0, "0" gives mode 2, and any other value mode 1.
    // Just mode 1 looks at the certificate type: "0" means source 1 and "1" means source 2. So
    // switch "1" with type "1" gives mode 1, source 2. In the combinations without an assignment
    // the source keeps its earlier value.
    if (!check.present()) {
      runtime->ulCertCheckMode = 0;
      runtime->ulCertSource = 0;
    } else if (std::strcmp(check.c_str(), "0") == 0) {
      runtime->ulCertCheckMode = 2;
    } else {
      runtime->ulCertCheckMode = 1;
      if (certType.present() && std::strcmp(certType.c_str(), "0") == 0) runtime->ulCertSource = 1;
      if (certType.present() && std::strcmp(certType.c_str(), "1") == 0) runtime->ulCertSource = 2;
    }
    // Copied out so that the log call below runs without the lock.
    mode = runtime->ulCertCheckMode;
    source = runtime->ulCertSource;
  }
  TLOG(DIAG_LEVEL_NOTICE, "Mavlen login, checkenable %u cert source %u!", mode, source);

  {
    Item token(reply, "token");
    // A reply without a token marks the application as authenticated. With one, the token is kept
    // in encrypted form, which is what Orvanta_API_GetSSOInfo decrypts later.
    if (!token.present()) {
      TLOG(DIAG_LEVEL_NOTICE, "Mavlen_Main_ParseLoginRes,there is no webAppToken in login response!");
      SetAppAuthenticated();
    } else {
      char* text = nullptr;
      const int rc =
          Orvanta_EncryptAndEncode(token.c_str(), static_cast<uint32_t>(std::strlen(token.c_str())), &text);
      // Takes ownership before the result is tested, so the text is freed on the failure path and
      // also when storing it throws. A failed encryption is logged and does not end the login.
      const std::unique_ptr<char, WipedFree> encrypted(text);
      if (rc == 0) {
        std::lock_guard guard(ctx->lock);
        runtime->ssoToken.Set(std::string(encrypted.get()));
      } else {
        TLOG(DIAG_LEVEL_ERR, "Mavlen login, failed to keep the token");
      }
    }
  }
  {
    Item ticket(reply, "ticket");
    // An empty ticket counts as none and leaves the stored one alone. The lock covers the runtime
    // field and is released before the key space is written.
    if (ticket.filled()) {
      {
        std::lock_guard guard(ctx->lock);
        runtime->ticket = ticket.c_str();
      }
      if (ParamUserName(param) != nullptr) KeySpace_API_SetExtUserInfo(ParamUserName(param), "keyTicket", ticket.c_str());
    }
  }
  {
    Item deploy(reply, "mdmserver_deploystatus");
    if (!deploy.present()) {
      TLOG(DIAG_LEVEL_NOTICE, "Mavlen login, no mdm server deploy status in login response");
    } else if (std::strcmp(deploy.c_str(), "0") == 0) {
      SetAppAuthenticated();
      std::lock_guard guard(ctx->lock);
      runtime->ulMdmServerAbsent = 1;
    }
  }

  // Filled privately and published at the end, so readers never see a half-built list. The items
  // read below are gone when their blocks end, so the table needs copies of its own, which the two
  // flags ask for.
  std::unique_ptr<TOOLS_HASH_S, HashFree> list(
      Tools_API_Hash_New(TOOLS_HASH_MIN_BUCKETS, TOOLS_HASH_FLAG_COPY_KEYS | TOOLS_HASH_FLAG_COPY_VALUES));
  if (list == nullptr) return 3;
  {
    Item mdm(reply, "mdm");
    // The one required entry of the list; an empty value is accepted. Leaving here frees the
    // unpublished list, and the previous one stays in place.
    if (!mdm.present()) {
      TLOG(DIAG_LEVEL_ERR, "orvaanta login. Resp did not contain %s!", "mdm");
      return kErrMissing;
    }
    Tools_API_Hash_AddKeyValue(list.get(), "mdm", mdm.c_str());
  }
  {
    Item email(reply, "Email_addr");
    if (email.filled()) Tools_API_Hash_AddKeyValue(list.get(), "Email_addr", email.c_str());
    Item serviceTicket(reply, "serviceTicket");
    if (serviceTicket.filled()) {
      Tools_API_Hash_AddKeyValue(list.get(), "serviceTicket", serviceTicket.c_str());
      if (ParamUserName(param) != nullptr) {
        KeySpace_API_SetExtUserInfo(ParamUserName(param), "keyServiceTicket", serviceTicket.c_str());
      }
    }
  }
  {
    // Missing items count as 0 here, so a reply without them sets monitor state, period and
    // tracker switch to 0. A period of 2 is passed on as 120.
    Item monitor(reply, "secure_monitor");
    Item period(reply, "secmon_repper");
    // The gateway counts hours, the watch log minutes.
    Watchlog_API_SetState(static_cast<uint32_t>(monitor.number()), static_cast<uint32_t>(period.number()) * 60);
    Item tracker(reply, "tracker_enable");
    Tracker_API_SetUsageSwitch(static_cast<uint32_t>(tracker.number()));
  }
  Tools_API_Hash_AddKeyValue(list.get(), "GatewayAuthenticationResponse", reply);
  // The pointers are exchanged under the lock and the old table is freed after it. Readers copy
  // under the same lock, so none can be using the old table by then.
  TOOLS_HASH_S* old = nullptr;
  {
    std::lock_guard guard(g_resultLock);
    old = g_pstGatewayAuthenticationResult;
    g_pstGatewayAuthenticationResult = list.release();
  }
  Tools_API_Hash_FreeSafe(old);
  // Set after the list is in place, so whoever sees the flag change to 1 through this login can
  // already find its results.
  Orvanta_Login_SetHadLogin();
  return 0;
} catch (const std::bad_alloc&) {
  // By the time this handler runs the locals are destroyed: item buffers are wiped and an
  // unpublished list is freed. Exceptions of other types pass through to the caller.
  TLOG(DIAG_LEVEL_ERR, "Mavlen login, no memory to read the login response");
  return 3;
}

int OrvantaMavlen_Main_ParseAndSaveDetailUserinfo(const char* userName, const char* reply) {
  if (reply == nullptr) return 1;
  struct Detail {
    const char* element;
    const char* key;
    uint32_t size;
  };
  // Element name in the reply, key in the key space, and buffer size. The first two are not always
  // alike: "orgCode" is stored as "orgcode" and "description" as "descriptionOf".
  static constexpr Detail kDetails[] = {
      {"orgCode", "orgcode", 512},
      {"orgName", "orgname", 512},
      {"account", "account", 512},
      {"cardID", "cardid", 512},
      {"fullName", "fullName", 512},
      {"position", "position", 432},
      {"mobilePhoneNumber", "mobilePhoneNumber", 64},
      {"memberOf", "memberOf", 512},
      {"description", "descriptionOf", 512},
      {"ssiAuth", "ssiAuth", 512},
      {"ssiSign", "ssiSign", 512},
  };
  for (const Detail& d : kDetails) {
    // An item without memory to read it into counts as missing.
    try {
      Item item(reply, d.element, d.size);
      // Missing or empty items write nothing. Without a user name the reply is still walked
      // through, nothing is stored, and the result is 0.
      if (item.filled() && userName != nullptr) KeySpace_API_SetExtUserInfo(userName, d.key, item.c_str());
    } catch (const std::bad_alloc&) {
      TLOG(DIAG_LEVEL_ERR, "Mavlen login, no memory to read the detail item %s", d.element);
    }
  }
  return 0;
}

// ---- results of the last login --------------------------------------------------

int Orvanta_Login_CopyGatewayAuthenticationResult(TOOLS_HASH_S** copy) {
  if (copy == nullptr) return -1007;
  // Held while the table is duplicated, since a new login could otherwise replace and free it
  // halfway through.
  std::lock_guard guard(g_resultLock);
  *copy = nullptr;
  // No list is not an error, so callers have to test the pointer as well as the result.
  if (g_pstGatewayAuthenticationResult == nullptr) return 0;
  *copy = Tools_API_Hash_Dump(g_pstGatewayAuthenticationResult);
  return *copy != nullptr ? 0 : 3;
}

char* Orvanta_Login_CopyGatewayAuthenticationValue(const char* key) {
  if (key == nullptr) return nullptr;
  std::lock_guard guard(g_resultLock);
  if (g_pstGatewayAuthenticationResult == nullptr) return nullptr;
  // The key length includes the terminator: "mdm" is looked up with 4 bytes.
  TOOLS_HASH_DATA_S k{const_cast<char*>(key), static_cast<int32_t>(std::strlen(key) + 1)};
  TOOLS_HASH_DATA_S v{};
  if (Tools_API_Hash_Get(g_pstGatewayAuthenticationResult, &k, &v) != 0 || v.data == nullptr) return nullptr;
  // Copied while the lock is still held, because the value belongs to the table. strndup stops at
  // a terminator within the length, and a length of 0 or less gives an empty string, not null.
  return strndup(static_cast<const char*>(v.data), static_cast<size_t>(v.len > 0 ? v.len : 0));
}

void Orvanta_Login_FreeGatewayAuthenticationResult(void) {
  TOOLS_HASH_S* old = nullptr;
  {
    std::lock_guard guard(g_resultLock);
    old = g_pstGatewayAuthenticationResult;
    g_pstGatewayAuthenticationResult = nullptr;
  }
  Tools_API_Hash_FreeSafe(old);
}

void Orvanta_Login_SetHadLogin(void) { g_iGatewayHadLogin.store(1); }
void Orvanta_Login_CleanLoginFlag(void) { g_iGatewayHadLogin.store(0); }
uint32_t Orvanta_Login_GetHadLogin(void) { return g_iGatewayHadLogin.load(); }

// ---- single sign-on token ----------------------------------------------------------

int Orvanta_API_GetSSOInfo(ORVANTA_SSO_INFO_S** info) {
  if (info == nullptr) return -1007;
  *info = nullptr;
  // Checked before any token is looked up, so an unauthenticated application learns nothing about
  // whether one is kept.
  if (Orvanta_SDK_Config_IsAppAuthRel() != 0) {
    TLOG(DIAG_LEVEL_ERR, "Not check app or check app failed.");
    return -1002;
  }
  std::string user;
  // The configured user name comes first, then the key space's default user. If neither exists,
  // the key space lookup is skipped and just the runtime token remains.
  if (auto base = Orvanta_SDK_Config_GetBaseConfig(); base && base->userName && !base->userName->empty()) {
    user = *base->userName;
  } else {
    char* fallback = nullptr;
    if (KeySpace_API_GetDefaultUsername(&fallback) == 0 && fallback != nullptr) user = fallback;
    std::free(fallback);
  }
  // Builds the caller's record from a decrypted token. `*info` is set after both allocations have
  // succeeded, so on 3 it stays null and nothing leaks.
  auto handOut = [info](const char* plain, uint32_t length) {
    auto* record = static_cast<ORVANTA_SSO_INFO_S*>(std::calloc(1, sizeof(ORVANTA_SSO_INFO_S)));
    char* token = record != nullptr ? strndup(plain, length) : nullptr;
    if (token == nullptr) {
      std::free(record);
      return 3;
    }
    record->pcToken = token;
    *info = record;
    return 0;
  };
  if (!user.empty()) {
    char* stored = nullptr;
    if (KeySpace_API_GetSSOInfo(user.c_str(), &stored) == 0 && !orv::login::IsEmpty(stored)) {
      char* plain = nullptr;
      uint32_t length = 0;
      // A key space entry that is missing or does not decrypt falls through to the runtime token.
      // Once one decrypts, its result is final, even when it is 3.
      if (Orvanta_DecodeAndDecrypt(stored, &plain, &length) == 0) {
        const int rc = handOut(plain, length);
        std::memset(plain, 0, length);
        std::free(plain);
        std::free(stored);
        return rc;
      }
    }
    std::free(stored);
  }
  const std::optional<ORVANTA_RUNTIME_CONFIG_S> runtime = Orvanta_SDK_Config_CopyRuntimeConfig();
  if (!runtime) {
    TLOG(DIAG_LEVEL_ERR, "SDK not login yet!");
    return -1003;
  }
  const std::optional<std::string>& encrypted = runtime->ssoToken.Get();
  // No token anywhere is a success with a null record, which the login's token choice treats as an
  // empty token.
  if (!encrypted || encrypted->empty()) return 0;
  char* plain = nullptr;
  uint32_t length = 0;
  // This is the last source, so here a failed decryption is reported as an error.
  if (Orvanta_DecodeAndDecrypt(encrypted->c_str(), &plain, &length) != 0) {
    TLOG(DIAG_LEVEL_ERR, "Failure to get sso info! Encrypt token failed!");
    return -1003;
  }
  const int rc = handOut(plain, length);
  std::memset(plain, 0, length);
  std::free(plain);
  return rc;
}
