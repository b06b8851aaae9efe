// Reset, clean-up, the sandbox clear and the offline-denial decision.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/diagnose/log.h"
#include "platform/runtime.h"
#include "sdk/config/config.h"
#include "sdk/context/sdk_ctx.h"
#include "sdk/context/sdk_threads.h"
#include "sdk/gateway/http/http_client.h"
#include "sdk/gateway/login/login_apppolicy.h"
#include "sdk/gateway/login/login_param.h"
#include "sdk/gateway/netstatus/netstatus.h"
#include "sdk/gateway/tunnel/l4vpn.h"
#include "sdk/osal/osal.h"
#include "sdk/start/env_priv.h"
#include "sdk/start/sdk_env.h"
#include "sdk/watchlog/watchlog.h"
#include "security/fsm/fsm.h"
#include "tunnel/api/kvy_api.h"

using namespace orv::sdk::env;

namespace {

// Given separately to the wait for running calls and to the thread join in the clean-up, so the
// two bounds add up to 130 seconds.
constexpr std::chrono::seconds kThreadsBound{65};

// Owns a C string from the C interfaces and frees it at the end of the scope; free accepts null,
// so an unfilled one is fine. Don't copy it: both copies would free the same pointer.
struct Text {
  char* p = nullptr;
  ~Text() { free(p); }
  bool empty() const { return p == nullptr || *p == '\0'; }
};

// The key is derived for the name without its suffix, or for the name as given when no stripped
// form comes back. A failure is only logged, and the reset goes on.
void SetSteadyKeyFor(const char* user) {
  Text seed;
  seed.p = Orvanta_OS_API_GetKeySeed();
  Text bare;
  bare.p = Orvanta_Login_ClearSuffix(user);
  if (seed.p == nullptr || KVY_API_SetSteadyKey(bare.p != nullptr ? bare.p : user, seed.p) != 0) {
    TLOG(DIAG_LEVEL_ERR, "failed to set steady key");
  }
}

}  // namespace

int Orvanta_API_ResetEnv(void) {
  TLOG(DIAG_LEVEL_NOTICE, "Orvanta_API_ResetEnv_Inner begin");
  if (Orvanta_KeySpace_API_WriteItemPrivate("GESTURE", "isConfigGesture", "0") != 0) {
    TLOG(DIAG_LEVEL_ERR, "Orvanta_API_ResetEnv_Inner: failed to switch the gesture lock off");
  }
  // The base configuration is read before it is erased further down, because the user name and
  // service type decide what is deleted from the key space.
  if (auto base = Orvanta_SDK_Config_GetBaseConfig(); base && base->userName && !base->userName->empty()) {
    const std::string& user = *base->userName;
    const bool home = base->serviceType && *base->serviceType == "home";
    Text pub;
    const bool pubIsUser = KeySpace_API_GetPubAccount(&pub.p) == 0 && !pub.empty() && user == pub.p;
    // The user is kept only when it is the public account and the service type is not "home"; a
    // "home" user is deleted even if it is the public account.
    if (!(pubIsUser && !home)) KeySpace_API_DeleteUser(user.c_str());
    if (!home) {
      Orvanta_SDK_Config_DelLoginTime();
    } else {
      KeySpace_API_DelLoginTime(nullptr);
      KeySpace_API_SaveLoginTime(nullptr);
      KeySpace_API_DeletePubAccount(user.c_str());
    }
    KeySpace_API_DelPackageName();
  }
  Orvanta_L4VPN_DestroyTunnel();
  Orvanta_SDK_Config_Erase();

  Text defaultUser;
  // Asked only after the deletions above, so the default user and public account are those the key
  // space still has.
  KeySpace_API_GetDefaultUsername(&defaultUser.p);
  Text pub;
  KeySpace_API_GetPubAccount(&pub.p);
  if (!defaultUser.empty()) {
    Orvanta_SDK_Config_Init(defaultUser.p);
    SetSteadyKeyFor(defaultUser.p);
    Orvanta_SDK_Config_SaveUserName(defaultUser.p);
  } else {
    TLOG(DIAG_LEVEL_NOTICE, "ResetEnv : empty keyspace default user");
    Orvanta_SDK_Config_Init(nullptr);
  }
  if (auto user = Orvanta_SDK_Config_GetCurrentUsername(); user && !user->empty()) {
    ORVANTA_LOGIN_PARAM_S* param = nullptr;
    if (KeySpace_API_GetLoginParam(user->c_str(), &param) == 0 && param != nullptr) {
      // Automatic login stays on only if a public account is left after the deletions.
      param->ulAutoLogin = pub.empty() ? 0 : 1;
      param->ulUseSecureTransfer = 1;
      param->ulAuthGateway = 0;
      Orvanta_SDK_Config_SaveLoginParam(param);
      Orvanta_API_FreeLoginParam(param);
    } else if (auto base = Orvanta_SDK_Config_GetBaseConfig()) {
      // The published configuration is replaced by an altered copy, not edited in place, since
      // other holders may still be reading the shared record.
      auto next = std::make_shared<ORVANTA_BASE_CONFIG_S>(*base);
      next->ulAutoLogin = 0;
      orv::sdk::config::PublishBase(std::move(next));
      Orvanta_SDK_Config_SyncBaseConfig();
    }
  }
  TLOG(DIAG_LEVEL_NOTICE, "Orvanta_API_ResetEnv_Inner end");
  return 0;
}

// The order matters: new SDK calls are shut out, the tasks and threads are stopped and awaited,
// and only then are the configuration, context and HTTP client they use torn down. A wait that
// runs out is logged and the clean-up continues.
int Orvanta_API_CleanEnv(void) {
  // A login running on a worker finishes first; later ones find no SDK.
  if (const std::size_t held = orv::sdk::CloseCtxUses(kThreadsBound); held != 0) {
    TLOG(DIAG_LEVEL_ERR, "Orvanta_API_CleanEnv : %zu SDK calls still running", held);
  }
  WatchLog_StopTask();
  Tracker_API_Stop();
  orv::sdk::netstatus::StopTunnelReports();
  Orvanta_Login_StopAppMdmPolicyThreads();
  // The rest of the SDK's threads (the first login's app authentication,
  // detections, lookups, checks) end after their work: wait for them before
  // the records they use go, as long as the policy threads may take.
  if (const std::size_t running = orv::sdk::RunningThreads(); running != 0) {
    TLOG(DIAG_LEVEL_NOTICE, "Orvanta_API_CleanEnv : waiting for %zu SDK threads", running);
  }
  for (const std::string& name : orv::sdk::JoinThreads(kThreadsBound)) {
    TLOG(DIAG_LEVEL_ERR, "Orvanta_API_CleanEnv : thread %s still running", name.c_str());
  }
  Orvanta_SDK_Config_Uninit();
  orv::sdk::DestroyCtx();
  Orvanta_HttpClient_API_Fini();
  // The SDK stays unusable for the rest of the process.
  g_ulIsInit.store(kCleanedUp);
  return KVY_API_CleanEnv();
}

void Orvanta_SDK_ProcessPolicy(void) {
  const int64_t now = orv::sdk::config::WallSeconds();
  // Without a usable clock the days since the last login can't be judged, so nothing is cleared.
  if (now <= 0) return;
  orv::sdk::config::MdmPolicyView v;
  if (!orv::sdk::config::ViewMdmPolicy(&v)) {
    // Before the first login there is no user and no policy: nothing to do.
    TLOG(DIAG_LEVEL_NOTICE, "Orvanta_SDK_ProcessPolicy: not init!");
    return;
  }
  const int64_t last = Orvanta_KeySpace_API_ReadUserLastLoginTime(v.user.c_str());
  if (last <= 0) {
    TLOG(DIAG_LEVEL_NOTICE, "Orvanta_SDK_ProcessPolicy: the 1st");
    return;
  }
  // Zero days switches the clearing off. With 7, it happens once more than 7 times kDaySeconds
  // have passed since the last login, not exactly at that moment. The 64-bit type keeps the
  // product from overflowing 32 bits.
  const int64_t days = v.mdm->ulSandboxClearTime;
  if (days != 0 && last + days * orv::sdk::config::kDaySeconds < now) {
    TLOG(DIAG_LEVEL_NOTICE, "Orvanta_SDK_ProcessPolicy: clear sandbox!");
    Orvanta_SDK_ClearSandboxAndReset();
  }
}

void Orvanta_SDK_ClearSandboxAndReset(void) {
  auto current = Orvanta_SDK_Config_GetCurrentUsername();
  if (Orvanta_API_GetCtx() == nullptr || !current || current->empty()) {
    TLOG(DIAG_LEVEL_ERR, "Orvanta_SDK_ClearSandboxAndReset: not init!");
    return;
  }
  // Copied before the reset, which may make the default user the current one; the steps below must
  // still act on the user being cleared.
  const std::string user = *current;
  Orvanta_API_ResetEnv();
  // On failure the function leaves here, with the configuration as the reset set it up.
  if (FSM_ClearRadom(user.c_str()) == 1) {
    TLOG(DIAG_LEVEL_ERR, "Orvanta_SDK_ClearSandboxAndReset: failed to clear the user's random");
    return;
  }
  Orvanta_SDK_Config_Uninit();
  Text seed;
  seed.p = Orvanta_OS_API_GetKeySeed();
  Text bare;
  bare.p = Orvanta_Login_ClearSuffix(user.c_str());
  // The configuration was just uninitialised and is set up again only if the steady key could be
  // set; otherwise it stays uninitialised.
  if (seed.p != nullptr && KVY_API_SetSteadyKey(bare.p != nullptr ? bare.p : user.c_str(), seed.p) == 0) {
    Orvanta_SDK_Config_Init(user.c_str());
  }
}
