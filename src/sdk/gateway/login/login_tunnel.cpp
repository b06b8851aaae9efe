// Tunnel creation from the SDK's configuration: the registration record
// assembled from the base configuration, the runtime record, the key space
// and the current tunnel address, handed to the tunnel control and wiped.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/diagnose/log.h"
#include "base/tools/string_tools.h"
#include "platform/runtime.h"
#include "sdk/context/sdk_threads.h"
#include "sdk/config/config.h"
#include "sdk/context/ctx_state.h"
#include "sdk/context/sdk_ctx.h"
#include "sdk/gateway/login/gateway_detect.h"
#include "sdk/gateway/login/gateway_login.h"
#include "sdk/gateway/login/gateway_requests.h"
#include "sdk/gateway/login/login_param.h"
#include "sdk/gateway/login/login_tunnel.h"
#include "sdk/gateway/tunnel/l4vpn.h"
#include "sdk/osal/osal.h"
#include "security/crypt/app_crypt.h"
#include "security/keyspace/keyspace.h"
#include "tunnel/stack/stack.h"

namespace {

// Fills a registration record step by step and passes it to the tunnel control, either on the
// caller's thread or on one started for it. The gateway address and the ids come first, and a
// failure there ends the creation; the credentials, the user name and the app signature follow. An
// early return drops the record through its owner, which wipes it. When the asynchronous path
// makes no tunnel, it clears the start flag and notifies the session, so that a waiting login goes
// on. The user type is shared between threads under its own mutex.
constexpr int kNoCtx = -1001;
constexpr int kNoAddress = -100;
constexpr int kNoMemory = 3;
const char* const kMainAppName = "home";

// g_pcUserType: written by the gateway authentication, read here.
std::mutex g_userTypeMu;
std::optional<std::string> g_pcUserType;

// Keeps at most N - 1 characters; the cleared last byte is the terminator. A field of 4 turns
// "abcdef" into "abc".
template <size_t N>
void CopyCut(char (&field)[N], const std::string& text) {
  std::memset(field, 0, N);
  std::strncpy(field, text.c_str(), N - 1);
}

// A text too long for its field leaves the field empty.
template <size_t N>
void CopyWhole(char (&field)[N], const std::string& text) {
  std::memset(field, 0, N);
  // The test is strict because the terminator needs a byte too: a field of 4 takes "abc" but stays
  // empty for "abcd".
  if (text.size() < N) std::memcpy(field, text.data(), text.size());
}

void Wipe(void* data, size_t size) {
  // Writing through volatile keeps the compiler from dropping the stores as dead just before the
  // memory is freed.
  volatile unsigned char* p = static_cast<unsigned char*>(data);
  for (size_t i = 0; i < size; ++i) p[i] = 0;
}

// The record comes from calloc, so it goes back with free, after its password and token have been
// overwritten.
struct RecordFree {
  void operator()(KVY_REGISTER_INFO_S* r) const {
    Wipe(r, sizeof *r);
    std::free(r);
  }
};
using RecordPtr = std::unique_ptr<KVY_REGISTER_INFO_S, RecordFree>;

// An unset app name counts as not being the main app.
bool IsMainApp(const ORVANTA_BASE_CONFIG_S& base) { return base.appName && *base.appName == kMainAppName; }

// Takes one of the key space's getters as `read`. A failed read or a null value gives nullopt,
// while an empty value is still a value. The getter's buffer is wiped and freed here.
std::optional<std::string> KeySpaceText(int (*read)(const char*, char**), const std::string& user) {
  char* value = nullptr;
  if (read(user.c_str(), &value) != 0 || value == nullptr) {
    std::free(value);
    return std::nullopt;
  }
  std::string out(value);
  Wipe(value, out.size());
  std::free(value);
  return out;
}

}  // namespace

int Orvanta_Login_SetRegisterGatewayInfo(KVY_REGISTER_INFO_S* record) {
  ORVANTA_INET_ADDRESS_S* address = nullptr;
  if (Orvanta_Gateway_GetCurrentTunnelAddress(&address) != 0 || address == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "SetRegisterInfoBaseInfo : failed to get tunnel address");
    return kNoAddress;
  }
  int rc = 0;
  if (address->pcAddress == nullptr || *address->pcAddress == '\0') {
    TLOG(DIAG_LEVEL_ERR, "SetRegisterInfoBaseInfo : failed to parse tunnel address");
    rc = kNoAddress;
  } else {
    CopyCut(record->acServerAddr, address->pcAddress);
    // Port 0 means not set and becomes 443.
    record->usServerPort = static_cast<uint16_t>(address->ulPort != 0 ? address->ulPort : 443);
  }
  // Both branches above come through here with their result in rc, so the address is freed on
  // failure as well.
  std::free(address->pcAddress);
  std::free(address->pcDomain);
  std::free(address);
  return rc;
}

// The authentication id goes into the record's tenth field (acDeviceId), the
// main app's device id into its eighteenth (acAuthId): the library sends
// them by position.
int Orvanta_Login_SetRegisterAuthID(KVY_REGISTER_INFO_S* record) {
  const auto runtime = Orvanta_SDK_Config_CopyRuntimeConfig();
  const auto base = Orvanta_SDK_Config_GetBaseConfig();
  if (!runtime || !base) {
    TLOG(DIAG_LEVEL_ERR, "SetRegisterAuthID : sdk uninitialzed");
    return kNoCtx;
  }
  // The fallback is for unset values: without a main app id the uuid is used, and without a uuid
  // an empty text. An id that is present but empty is kept.
  const std::string device = runtime->mainAppDeviceId.value_or(runtime->uuid.value_or(""));
  if (IsMainApp(*base)) {
    // Over the uuid and the stored user name, suffix included.
    unsigned char digest[20] = {};
    const std::string uuid = runtime->uuid.value_or("");
    const std::string user = base->userName.value_or("");
    // A failure here is logged and does not stop the registration; acDeviceId then keeps what it
    // held, which is empty in a fresh record.
    if (Orvanta_GenerateAuthId(uuid.c_str(), user.c_str(), digest) == 0) {
      // Base64 makes 4 characters of every 3 bytes begun: 20 bytes give (20 + 2) / 3 = 7 groups,
      // 28 characters, and 29 with the terminator.
      char text[((sizeof digest + 2) / 3) * 4 + 1];
      Tools_String_Base64EncodeTo(digest, sizeof digest, text);
      CopyCut(record->acDeviceId, text);
    } else {
      TLOG(DIAG_LEVEL_ERR, "SetRegisterAuthID : failed to generate auth id");
    }
    record->ulConnectType = 1;
    CopyCut(record->acAppName, "Orvanta");
    CopyCut(record->acAuthId, device);
  } else {
    CopyCut(record->acDeviceId, device);
    record->ulConnectType = 0;
    // Both an unset and an empty app name are sent as "SDK".
    CopyCut(record->acAppName, base->appName && !base->appName->empty() ? *base->appName : "SDK");
  }
  return 0;
}

// Has no result because the creation goes on without a signature. Each field that cannot be read
// or does not fit is left as it was.
void Orvanta_UpdateTunnelRegSigInfo(KVY_REGISTER_INFO_S* record) {
  ORVANTA_APP_SIGNATURE_S* signature = nullptr;
  if (Orvanta_OS_API_GetAppSignature(&signature) != 0 || signature == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "UpdateTunnelRegSigInfo : failed to get app signature");
    return;
  }
  if (signature->pcAppId != nullptr) CopyWhole(record->acAppId, signature->pcAppId);
  if (signature->pcAppPublicKey != nullptr && *signature->pcAppPublicKey != '\0') {
    char* digest = nullptr;
    if (Orvanta_Gateway_PublicKeyCode(signature->pcAppPublicKey, &digest) == 0 && digest != nullptr) {
      CopyWhole(record->acAppKeyDigest, digest);
    }
    std::free(digest);
  }
  std::free(signature->pcAppId);
  std::free(signature->pcAppPublicKey);
  std::free(signature);
}

int Orvanta_API_CreateTunnel(void) {
  const auto runtime = Orvanta_SDK_Config_CopyRuntimeConfig();
  if (!runtime) {
    TLOG(DIAG_LEVEL_ERR, "API_CreateTunnel : sdk uninitialzed");
    return kNoCtx;
  }
  const auto base = Orvanta_SDK_Config_GetBaseConfig();
  if (!base) {
    TLOG(DIAG_LEVEL_ERR, "API_CreateTunnel : empty base config");
    return kNoCtx;
  }
  // Returns 0 although no tunnel is made, so a caller that must know has to look at the tunnel
  // status as well, as the asynchronous thread does.
  if (IsMainApp(*base) && (!runtime->mainAppDeviceId || runtime->mainAppDeviceId->empty())) {
    TLOG(DIAG_LEVEL_NOTICE,
         "API_CreateTunnel : Orvanta device id is null, no nessary to create tunnel util get UDID");
    return 0;
  }
  // The zeroed memory matters: fields skipped below read as empty, and the password copy relies on
  // it for its terminator.
  RecordPtr record(static_cast<KVY_REGISTER_INFO_S*>(std::calloc(1, sizeof(KVY_REGISTER_INFO_S))));
  if (!record) return kNoMemory;
  if (int rc = Orvanta_Login_SetRegisterGatewayInfo(record.get()); rc != 0) return rc;
  if (int rc = Orvanta_Login_SetRegisterAuthID(record.get()); rc != 0) return rc;
  record->usTunnelMode = 3;

  const std::string stored = base->userName.value_or("");
  const auto& cipher = base->password.Get();
  if (cipher && !cipher->empty()) {
    char* plain = nullptr;
    uint32_t length = 0;
    if (Orvanta_DecodeAndDecrypt(cipher->c_str(), &plain, &length) != 0 || plain == nullptr) {
      TLOG(DIAG_LEVEL_ERR, "API_CreateTunnel : Failure to decrypt something!");
    } else {
      // Copies no terminator; the strict length test leaves at least one zero byte behind the
      // password. One that is too long is not copied, so the field stays empty for the check
      // below.
      if (length < sizeof record->acPassword) std::memcpy(record->acPassword, plain, length);
      Wipe(plain, length);
    }
    std::free(plain);
  }
  // With the flag at 0 an empty password ends the creation here, whether it was never stored,
  // failed to decrypt or did not fit. With the flag at 1 the creation goes on without one.
  if (Orvanta_Login_GetNeedPassword() == 0 && record->acPassword[0] == '\0') {
    TLOG(DIAG_LEVEL_ERR, "API_CreateTunnel : pass word is empty!");
    return 1;
  }
  // A missing token is no error, the field just stays empty. The local copy is wiped once it is in
  // the record.
  if (auto token = KeySpaceText(KeySpace_API_GetSSOInfo, stored)) {
    CopyCut(record->acTunnelToken, *token);
    Wipe(token->data(), token->size());
  }
  CopyWhole(record->acUserType, Orvanta_Login_GetUserType());
  if (auto ticket = KeySpaceText(KeySpace_API_GetTicketInfo, stored)) CopyWhole(record->acTicket, *ticket);
  // The tunnel checks the gateway's certificate unless the deployment opted
  // out; then authGateway decides, as it used to.
  if (base->ulAuthGateway != 0 || Orvanta_API_GetAllowUnverifiedGateway() == 0) {
    KVY_API_DoCAChecking();
  } else {
    KVY_API_UndoCAChecking();
  }
  char* name = nullptr;
  char* suffix = nullptr;
  std::string user = stored;
  // The stored separator becomes "@", so "bob" with the suffix "corp" registers as "bob@corp".
  // Without a suffix, or when the split fails, the name goes out as stored.
  if (!stored.empty() && Orvanta_Login_GetUserNameAndSuffix(stored.c_str(), &name, &suffix) == 0 &&
      suffix != nullptr) {
    user = std::string(name) + "@" + suffix;
  }
  std::free(name);
  std::free(suffix);
  // A name cut or left empty would register another user: refuse instead.
  if (user.size() >= sizeof record->acUserName) {
    TLOG(DIAG_LEVEL_ERR, "API_CreateTunnel : user name too long");
    return 1;
  }
  CopyWhole(record->acUserName, user);
  Orvanta_UpdateTunnelRegSigInfo(record.get());

  // The record is wiped and freed when this function returns, so the pointer is good for this call
  // and must not be kept.
  const int rc = Orvanta_L4VPN_CreateTunnel(record.get());
  if (rc != 0) {
    TLOG(DIAG_LEVEL_ERR, "API_CreateTunnel : Failed to create tunnel, err code: %d", rc);
    return rc;
  }
  kvy_sdk_set_usesdk(1);
  return 0;
}

namespace {

// The start's creation makes no tunnel, so no status report follows: a
// login waiting for the first one goes on at once, and a later one does
// not wait.
void StartCreationMadeNoTunnel(const char* why) {
  // Any value but 1 means no login is waiting for the start's creation, so later calls do nothing.
  // The flag is cleared before the notification, so that whoever it wakes already sees 0.
  if (Orvanta_API_GetTunnelInit() != 1) return;
  TLOG(DIAG_LEVEL_NOTICE, "CreateTunnelAsyn : no tunnel is being made (%s): a login does not wait for its status", why);
  Orvanta_SDK_SetTunnelInit(0);
  Orvanta_L4VPN_Notify_Session_Update();
}

}  // namespace

void Orvanta_API_CreateTunnelAsynThread(void) {
  const int status = Orvanta_L4VPN_GetTunnelStatus();
  // A tunnel that is online or connecting is left alone, and the start flag with it.
  if (status != 0) {
    TLOG(DIAG_LEVEL_NOTICE, "CreateTunnelAsynThread: tunnel not offline(%u), avoid create",
         static_cast<unsigned>(status));
    return;
  }
  // Offline once the call returns: nothing was started (a failure before
  // the library, a main app without its device id), or it has already
  // ended and reported.
  if (Orvanta_API_CreateTunnel() != 0 || Orvanta_L4VPN_GetTunnelStatus() == 0) {
    StartCreationMadeNoTunnel("the creation ended");
  }
}

void Orvanta_API_CreateTunnelAsyn(void) {
  const auto base = Orvanta_SDK_Config_GetBaseConfig();
  if (!base || base->ulUseSecureTransfer != 1 || Orvanta_SDK_Config_UseL4VPN() != 1) {
    TLOG(DIAG_LEVEL_NOTICE, "CreateTunnelAsyn : empty or disable polic, avoid to create tunnel");
    StartCreationMadeNoTunnel("the policy has no tunnel");
    return;
  }
  // Without a thread the tunnel stays offline, as after a failed creation:
  // the next status change or login creates it again.
  if (!orv::sdk::StartThread("CreateTunnelAsyn", [] { Orvanta_API_CreateTunnelAsynThread(); })) {
    StartCreationMadeNoTunnel("no thread");
  }
}

int Orvanta_API_ReCreateTunnel(void) {
  // Works just from online (1). The old tunnel is destroyed before the new one is created, so a
  // failed creation leaves none. Each failure is reported as 1, whatever code the creation gave.
  if (Orvanta_L4VPN_GetTunnelStatus() != 1) return 1;
  if (Orvanta_L4VPN_DestroyTunnel() != 0) return 1;
  return Orvanta_API_CreateTunnel() == 0 ? 0 : 1;
}

void Orvanta_Login_SetUserType(const char* userType) {
  std::lock_guard lk(g_userTypeMu);
  g_pcUserType = userType != nullptr ? std::optional<std::string>(userType) : std::nullopt;
}

std::string Orvanta_Login_GetUserType(void) {
  std::lock_guard lk(g_userTypeMu);
  // A copy made under the lock, so the caller may use it while another thread sets a new type.
  // Unset and empty read the same.
  return g_pcUserType.value_or("");
}

int Orvanta_SDK_RefreshLoginTime(void) {
  ORVANTA_SDK_CTX_S* ctx = Orvanta_API_GetCtx();
  const auto base = Orvanta_SDK_Config_GetBaseConfig();
  if (ctx == nullptr || !base || !base->userName || base->userName->empty()) {
    TLOG(DIAG_LEVEL_ERR, "RefreshLoginTime : no context or user");
    return 1;
  }
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       orv::platform::Runtime::current().clock().wallNow().time_since_epoch())
                       .count();
  // A clock at or before the epoch has not been set, and such a time is not stored.
  if (now <= 0) {
    TLOG(DIAG_LEVEL_ERR, "RefreshLoginTime : no time");
    return 1;
  }
  if (Orvanta_KeySpace_API_WriteUserLastLoginTime(base->userName->c_str(), static_cast<int>(now)) != 0) {
    TLOG(DIAG_LEVEL_ERR, "RefreshLoginTime : failed to save login time");
    return 1;
  }
  return 0;
}

void Orvanta_API_SetSessionUpdate_Callback(OrvantaSessionUpdateCallback callback) {
  ORVANTA_SDK_CTX_S* ctx = Orvanta_API_GetCtx();
  if (ctx == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "SetSessionUpdate_Callback : sdk uninitialzed");
    return;
  }
  // Replaces the callback set before; null is stored as it is.
  ctx->pfSessionUpdate.store(callback);
}
