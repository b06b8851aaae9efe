// The policy fetches of the application after its login, and the
// self-update entry points.
#include "sdk/gateway/login/login_apppolicy.h"

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "base/diagnose/log.h"
#include "sdk/context/sdk_threads.h"
#include "sdk/config/config.h"
#include "sdk/config/mdm_records.h"
#include "sdk/context/ctx_state.h"
#include "sdk/context/sdk_ctx.h"
#include "sdk/context/sdk_hooks.h"
#include "sdk/gateway/login/gateway_requests.h"
#include "sdk/gateway/login/login_param.h"
#include "sdk/gateway/login/login_tunnel.h"
#include "sdk/gateway/netstatus/netstatus.h"
#include "sdk/gateway/tunnel/l4vpn.h"
#include "security/engines/engines.h"
#include "security/keyspace/keyspace.h"
#include "tunnel/api/kvy_api.h"

std::mutex g_mtGetAppPolicy;

namespace {

constexpr uint32_t kAppAuthRefused = 1;
constexpr uint32_t kAppAuthPending = 2;
constexpr uint32_t kCertCheckOn = 1;
constexpr uint32_t kCertSourceKeySpace = 1;
constexpr uint32_t kCertSourceKeychain = 2;
constexpr int kTunnelOffline = 0;
constexpr int kTunnelOnline = 1;
const char* const kMainServiceType = "home";

using Text = std::unique_ptr<char, decltype(&std::free)>;

// The MDM policy threads: a thread fetches only when no stop came after its
// start; the stop waits until none runs.
std::mutex g_mdmThreadsMu;
std::condition_variable g_mdmThreadsEnded;
uint64_t g_mdmThreadsGeneration = 0;  // raised by each stop
uint32_t g_mdmThreadsRunning = 0;

void WipeFreeBytes(char* data, uint32_t length) {
  if (data == nullptr) return;
  volatile char* p = data;
  for (uint32_t i = 0; i < length; ++i) p[i] = 0;
  std::free(data);
}

void FreeCert(KeySpace_CertInfo* cert) {
  std::free(cert->pcCert);
  WipeFreeBytes(cert->pcPriv, cert->ulPrivLen);
  if (cert->pcPass != nullptr) WipeFreeBytes(cert->pcPass, static_cast<uint32_t>(std::strlen(cert->pcPass)));
  *cert = KeySpace_CertInfo{};
}

// The user's client certificate goes to the tunnel library; true when there
// is one.
bool ImportClientCert() {
  KeySpace_CertInfo cert{};
  const bool present = Orvanta_SDK_GetClientCert(&cert) == 0 && cert.pcCert != nullptr && cert.ulCertLen != 0;
  if (present) {
    const int rc = KVY_API_ImportCert(&cert, 0, nullptr);
    if (rc != 0) TLOG(DIAG_LEVEL_ERR, "SDK_GetAppPolicy : import client cert failed %d", rc);
  }
  FreeCert(&cert);
  return present;
}

// The tunnel as the new policy and the caller's wish decide.
int ApplyTunnelDecision(uint32_t useTunnel) {
  const int status = Orvanta_L4VPN_GetTunnelStatus();
  if (useTunnel != 1 || Orvanta_SDK_Config_UseL4VPN() != 1) {
    if (status != kTunnelOffline) {
      TLOG(DIAG_LEVEL_NOTICE, "SDK_GetAppPolicy : tunnel not wanted, destroy it (status %d)", status);
      Orvanta_L4VPN_DestroyTunnel();
    }
    return 0;
  }
  if (status == kTunnelOnline) {
    TLOG(DIAG_LEVEL_NOTICE, "SDK_GetAppPolicy : tunnel is online");
    return 0;
  }
  Orvanta_SDK_ResetNetStatus();
  const bool certPresent = ImportClientCert();
  const std::optional<ORVANTA_RUNTIME_CONFIG_S> runtime = Orvanta_SDK_Config_CopyRuntimeConfig();
  if (!runtime) return ORVANTA_POLICY_ERR_NO_CTX;
  if (runtime->ulCertCheckMode == kCertCheckOn) {
    const bool met = (runtime->ulCertSource == kCertSourceKeySpace && certPresent) ||
                     (runtime->ulCertSource == kCertSourceKeychain && Orvanta_SecKeyHasEngineLoaded() != 0);
    if (!met) {
      TLOG(DIAG_LEVEL_NOTICE, "SDK_GetAppPolicy : cert not meet");
      return 0;
    }
    TLOG(DIAG_LEVEL_NOTICE, "SDK_GetAppPolicy : cert  meet");
  } else {
    TLOG(DIAG_LEVEL_NOTICE, "SDK_GetAppPolicy : no use bidirect verify");
  }
  // A tunnel still connecting is left to finish.
  if (Orvanta_L4VPN_GetTunnelStatus() != kTunnelOffline) return 0;
  return Orvanta_API_CreateTunnel();
}

// Save, parse (a copy: the parser cuts its text), write the policy file.
int TakePolicy(const char* reply) {
  if (Orvanta_SDK_Config_SavePolicyResponse(reply) != 0) {
    TLOG(DIAG_LEVEL_ERR, "SDK_GetAppPolicy : failed to save policy response");
  }
  Text work(strdup(reply), &std::free);
  if (!work) return 1;
  if (const int rc = Orvanta_SDK_Config_ParsePolicy(work.get()); rc != 0) {
    TLOG(DIAG_LEVEL_ERR, "SDK_GetAppPolicy : failed to parse policy %d", rc);
    return rc;
  }
  if (Orvanta_SDK_Config_SyncPolicy() != 0) TLOG(DIAG_LEVEL_ERR, "SDK_GetAppPolicy : failed to write policy config");
  return 0;
}

// The check itself belongs to the device-management component above this
// one (MDMSDK_API_Check, through the up-calls).
void RunMdmCheck() {
  if (MDMSDK_API_GetEnableMdmCheckStatus() != 1) return;
  if (const auto check = orv::sdk::GetUpCalls().mdmCheck) check();
}

// One of the gateway's policy pages: 0 with the reply, else the fetch's
// error (1 when it gave no text).
int FetchReply(int (*fetch)(char**), const char* who, Text* reply) {
  char* fetched = nullptr;
  const int rc = fetch(&fetched);
  reply->reset(fetched);
  if (rc != 0) {
    TLOG(DIAG_LEVEL_ERR, "%s : failed to get policy %d", who, rc);
    return rc;
  }
  return *reply ? 0 : 1;
}

bool AppAuthenticated(const char* who) {
  if (Orvanta_SDK_Config_IsAppAuthRel() == 0) return true;
  TLOG(DIAG_LEVEL_ERR, "%s: Not check app or check app failed.", who);
  return false;
}

void StartMdmPolicyThread() {
  uint64_t generation = 0;
  {
    std::lock_guard lk(g_mdmThreadsMu);
    generation = g_mdmThreadsGeneration;
    ++g_mdmThreadsRunning;
  }
  auto body = [generation] {
    bool fetch = false;
    {
      std::lock_guard lk(g_mdmThreadsMu);
      fetch = generation == g_mdmThreadsGeneration;
    }
    if (fetch) {
      Orvanta_GetAppMdmPolicy_Thread();
    } else {
      TLOG(DIAG_LEVEL_NOTICE, "GetAppMdmPolicy : stopped before the fetch");
    }
    std::lock_guard lk(g_mdmThreadsMu);
    --g_mdmThreadsRunning;
    g_mdmThreadsEnded.notify_all();
  };
  if (!orv::sdk::StartThread("GetAppMdmPolicy", body)) {
    std::lock_guard lk(g_mdmThreadsMu);
    --g_mdmThreadsRunning;
    g_mdmThreadsEnded.notify_all();
  }
}

}  // namespace

int Orvanta_SDK_GetAppPolicy_Sync(uint32_t useTunnel, char** policy) {
  if (policy == nullptr) return ORVANTA_POLICY_ERR_PARAM;
  *policy = nullptr;
  if (!AppAuthenticated("SDK_GetAppPolicy")) return ORVANTA_POLICY_ERR_APP_UNAUTHENTICATED;
  int result = Orvanta_Gateway_Auth();
  if (result != 0) TLOG(DIAG_LEVEL_ERR, "SDK_GetAppPolicy: check cert err %d", result);
  if (Orvanta_API_GetCtx() == nullptr) return ORVANTA_POLICY_ERR_NO_CTX;
  const std::optional<ORVANTA_RUNTIME_CONFIG_S> runtime = Orvanta_SDK_Config_CopyRuntimeConfig();
  if (!runtime) return ORVANTA_POLICY_ERR_APP_UNAUTHENTICATED;

  if (runtime->ulMdmServerAbsent == 1) {
    TLOG(DIAG_LEVEL_NOTICE, "SDK_GetAppPolicy : no mdm server, no policy to fetch");
    if (Orvanta_L4VPN_GetTunnelStatus() == kTunnelOffline) result = Orvanta_API_CreateTunnel();
    RunMdmCheck();
    return result;
  }

  Text reply(nullptr, &std::free);
  if (const int rc = FetchReply(Orvanta_Gateway_GetPolicy, "SDK_GetAppPolicy", &reply); rc != 0) return rc;

  // The authentication may have become pending while the fetch ran.
  const uint32_t state = Orvanta_SDK_Config_GetAppAuthRuntime();
  if (state == kAppAuthPending) {
    const int rc = Orvanta_API_DoAppAuthentication(nullptr);
    if (rc == ORVANTA_POLICY_ERR_APP_UNAUTHENTICATED) {
      TLOG(DIAG_LEVEL_ERR, "SDK_GetAppPolicy : app unauthencated");
      return ORVANTA_POLICY_ERR_APP_UNAUTHENTICATED;
    }
    TLOG(DIAG_LEVEL_NOTICE, "SDK_GetAppPolicy : app authentication again %d", rc);
  } else if (state == kAppAuthRefused) {
    TLOG(DIAG_LEVEL_ERR, "SDK_GetAppPolicy : app unauthencated");
    return ORVANTA_POLICY_ERR_APP_UNAUTHENTICATED;
  }

  if (const int rc = TakePolicy(reply.get()); rc != 0) return rc;
  result = ApplyTunnelDecision(useTunnel);
  RunMdmCheck();
  *policy = reply.release();
  return result;
}

int Orvanta_API_GetAppPolicy_Sync(uint32_t useTunnel, char** policy) {
  std::lock_guard guard(g_mtGetAppPolicy);
  const int rc = Orvanta_SDK_GetAppPolicy_Sync(useTunnel, policy);
  const std::shared_ptr<const ORVANTA_BASE_CONFIG_S> base = Orvanta_SDK_Config_GetBaseConfig();
  const std::shared_ptr<const ORVANTA_POLICY_CFG_S> current = Orvanta_SDK_Config_GetPolicy();
  const bool mainApp = base && base->serviceType && *base->serviceType == kMainServiceType;
  if (base && !mainApp && current && current->ulMdmEnable == 1) StartMdmPolicyThread();
  return rc;
}

int Orvanta_API_GetAppMdmPolicy_Sync(char** policy, uint32_t* unchanged) {
  if (policy == nullptr || unchanged == nullptr) return ORVANTA_POLICY_ERR_PARAM;
  *policy = nullptr;
  if (!AppAuthenticated("GetAppMdmPolicy")) return ORVANTA_POLICY_ERR_APP_UNAUTHENTICATED;
  if (Orvanta_API_GetCtx() == nullptr) return ORVANTA_POLICY_ERR_NO_CTX;
  Text reply(nullptr, &std::free);
  if (const int rc = FetchReply(Orvanta_Gateway_GetMdmPolicy, "GetAppMdmPolicy", &reply); rc != 0) return rc;
  if (std::strstr(reply.get(), "<requestcheckresult>") != nullptr &&
      std::strstr(reply.get(), "</requestcheckresult>") != nullptr) {
    TLOG(DIAG_LEVEL_NOTICE, "GetAppMdmPolicy: policy had not changed");
    *unchanged = 1;
    *policy = reply.release();
    return 0;
  }
  Text work(strdup(reply.get()), &std::free);
  if (!work) return 1;
  if (const int rc = Orvanta_SDK_Config_ParseMdmPolicy(work.get()); rc != 0) {
    TLOG(DIAG_LEVEL_ERR, "GetAppMdmPolicy : failed to parse policy %d", rc);
    return rc;
  }
  if (Orvanta_SDK_Config_SaveMdmPolicyResponse(reply.get()) != 0) {
    TLOG(DIAG_LEVEL_ERR, "GetAppMdmPolicy : failed to save policy response");
  }
  *policy = reply.release();
  return 0;
}

void Orvanta_GetAppMdmPolicy_Thread(void) {
  char* policy = nullptr;
  uint32_t unchanged = 0;
  const int rc = Orvanta_API_GetAppMdmPolicy_Sync(&policy, &unchanged);
  TLOG(DIAG_LEVEL_NOTICE, "GetAppMdmPolicy_Thread : result %d, unchanged %u", rc, static_cast<unsigned>(unchanged));
  std::free(policy);
}

bool Orvanta_Login_StopAppMdmPolicyThreads(std::chrono::milliseconds bound) {
  std::unique_lock lk(g_mdmThreadsMu);
  ++g_mdmThreadsGeneration;
  return g_mdmThreadsEnded.wait_for(lk, bound, [] { return g_mdmThreadsRunning == 0; });
}

int Orvanta_API_CheckAppVersionUpdate(const char* packageName, const char* version, uint32_t language,
                                      char** reply) {
  TLOG(DIAG_LEVEL_NOTICE, "CheckAppVersionUpdate : begin");
  const int rc = Orvanta_Gateway_CheckUpdate(packageName, version, language, reply);
  TLOG(DIAG_LEVEL_NOTICE, "CheckAppVersionUpdate : end %d", rc);
  return rc;
}

int Orvanta_API_CheckShouldSelfInstall(void) {
  const std::string entry = Orvanta_API_getEntryVersion();
  if (!entry.empty() && entry.rfind("2.2.", 0) != 0) return 1;
  TLOG(DIAG_LEVEL_NOTICE, "can not do self install");
  return 0;
}
