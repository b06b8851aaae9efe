// The SDK environment's start, step by step; every step logs its start and
// its end.
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/diagnose/log.h"
#include "base/tools/sema.h"
#include "base/vos/socket/vos_socket.h"
#include "platform/bundle.h"
#include "platform/sandbox.h"
#include "sdk/config/config.h"
#include "sdk/context/ctx_state.h"
#include "sdk/context/sdk_threads.h"
#include "sdk/gateway/http/http_client.h"
#include "sdk/gateway/login/login_param.h"
#include "sdk/gateway/netstatus/netstatus.h"
#include "sdk/gateway/tunnel/l4vpn.h"
#include "sdk/osal/osal.h"
#include "sdk/product/net_status_manager.h"
#include "sdk/start/env_priv.h"
#include "sdk/start/sdk_env.h"
#include "sdk/watchlog/watchlog.h"
#include "security/engines/engines.h"
#include "security/fsm/fsm.h"
#include "tunnel/api/kvy_api.h"
#include "tunnel/cmtm/cmtm_session.h"

namespace orv::sdk::env {
// Moves from kNeverInit to kInitStarted when a start claims it, and to kInitDone at the end of a
// successful one. A start that fails leaves it at kInitStarted.
std::atomic<uint32_t> g_ulIsInit{kNeverInit};
}  // namespace orv::sdk::env

using namespace orv::sdk::env;

namespace {

std::atomic<uint32_t> g_ulAuthSemID{0};
std::atomic<bool> g_networkEnvReady{false};  // marked by its own thread; nothing waits on it
// No memory for the context, or no thread for the start's own work.
constexpr int kNoResources = 3;

// Logs through its constructor and destructor, so the end line appears on early returns as well.
// The braces around each step set its extent, and the name must outlive the object, as the string
// literals used here do.
struct Step {
  const char* name;
  explicit Step(const char* n) : name(n) { TLOG(DIAG_LEVEL_NOTICE, "Orvanta_API_InitEnv: %s begin", name); }
  ~Step() { TLOG(DIAG_LEVEL_NOTICE, "Orvanta_API_InitEnv: %s end", name); }
};

// Owns a malloc'd, zero-terminated text and overwrites it before freeing, since it carries seeds
// and account names. It must not be copied, because both copies would free the same text.
struct Freed {
  char* text = nullptr;
  ~Freed() {
    if (text != nullptr) {
      memset(text, 0, strlen(text));
      free(text);
    }
  }
};

void WipeFree(char* p, size_t n) {
  if (p == nullptr) return;
  memset(p, 0, n);
  free(p);
}

// The certificate and private key are wiped by their stored lengths, as they may contain zero
// bytes; the password is wiped by its string length. The record is zeroed afterwards, so a second
// call finds null pointers and does nothing.
void FreeCert(KeySpace_CertInfo* cert) {
  WipeFree(cert->pcCert, cert->ulCertLen);
  WipeFree(cert->pcPriv, cert->ulPrivLen);
  WipeFree(cert->pcPass, cert->pcPass != nullptr ? strlen(cert->pcPass) : 0);
  *cert = {};
}

int ExternalCertGroupWriter(const char* group) { return KeySpace_API_SaveExternalCertAccessGroup(group); }

// Step 11: the user name of this start.
std::string ChooseUserName(const char* given, bool* switched) {
  *switched = false;
  // A name given by the caller wins outright: neither the configuration nor the key space is
  // asked, and switched stays false.
  if (given != nullptr && *given != '\0') return given;
  std::string name;
  Freed stored;
  if (Orvanta_SDK_Config_GetUserName(&stored.text) == 0 && stored.text != nullptr) name = stored.text;
  // With unified accounts on, a non-empty public account replaces the stored name, and otherwise
  // the stored name stays. Stored "u1" with public account "u2" gives "u2", with switched still
  // false. The default user name is tried only when no switch is due and nothing was stored.
  if (Orvanta_SDK_Config_GetEnableUnifiedAccountStatus() == 1) {
    Freed pub;
    if (KeySpace_API_GetPubAccount(&pub.text) == 0 && pub.text != nullptr && *pub.text != '\0') {
      name = pub.text;
    }
  } else if (Orvanta_Need_Switch_Account(name.empty() ? nullptr : name.c_str()) == 1) {
    Freed pub;
    if (KeySpace_API_GetPubAccount(&pub.text) == 0 && pub.text != nullptr) name = pub.text;
    *switched = true;
  } else if (name.empty()) {
    Freed user;
    if (KeySpace_API_GetDefaultUsername(&user.text) == 0 && user.text != nullptr) name = user.text;
  }
  return name;
}

int SetSteadyKeyFor(const std::string& user, const char* seed) {
  Freed bare;
  // The key is set for the name without its suffix. If no stripped name comes back, the full name
  // is used instead.
  bare.text = Orvanta_Login_ClearSuffix(user.c_str());
  const int rc = KVY_API_SetSteadyKey(bare.text != nullptr ? bare.text : user.c_str(), seed);
  if (rc != 0) TLOG(DIAG_LEVEL_ERR, "Orvanta_API_InitEnv : failed to set steady key, ret=%d", rc);
  return rc;
}

// What the key space asks of the keychain, for the error line.
std::string KeySpaceGroup() {
  Freed group;
  group.text = Keyspace_GetAccessGroup("orvanta.keyspace");
  return group.text != nullptr ? group.text : "(none)";
}

// stat follows links, so a link to a folder is accepted. Existence alone is not enough, because
// later steps create files and folders below it.
bool WritableFolder(const char* path) {
  struct stat st {};
  return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode) && ::access(path, W_OK) == 0;
}

// The tunnel's local sockets live in the app's Documents folder: the
// sandbox's, made when missing.
int UseSandboxDocuments() {
  const std::string documents = orv::platform::Sandbox::current().documents();
  orv::platform::Sandbox::makeFolders(documents);
  struct stat st {};
  // The folder is checked after the attempt to make it, so this test decides, whether the folder
  // was there before or has just been made.
  if (::stat(documents.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    TLOG(DIAG_LEVEL_ERR, "Orvanta_API_InitEnv : no Documents folder %s and none can be made", documents.c_str());
    return ORVANTA_ERR_NO_DOCUMENTS;
  }
  VOS_SetDocumentsDir(documents.c_str());
  return 0;
}

// Steps 2 to 21; the caller owns the start state.
int InitEnvSteps(const char* userName, const char* workPath) {
  {
    Step s("create context");
    // Comes before the work path is checked, so that the log callback is in place and the error
    // for a null path can reach it.
    if (!orv::sdk::CreateCtx()) return kNoResources;
    // Uses the callback stored before the start, or the console one if there is none. The context
    // and the diagnose layer get the same pointer.
    OrvantaLogCallback log = g_pfLogCBTemp.load();
    if (log == nullptr) log = Orvanta_DefaultConsoleLogCB;
    Orvanta_API_GetCtx()->pfLogCallBack.store(log);
    Diagnose_API_SetLogCallBackPtr(log);
  }
  if (workPath == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "Orvanta_API_InitEnv: work path is null, stop initing sdk");
    return 2;
  }
  {
    Step s("work path");
    // The callback looks for an existing NetStatusManager, so a change reported before one is made
    // is simply dropped.
    Orvanta_API_SetNetStatusManagerChangeCallback(Orvanta_API_Native_NetChangeCallback);
    int rc = Tools_File_Mkdir(workPath);
    if (rc != 0) return rc;
    if (!WritableFolder(workPath)) {
      TLOG(DIAG_LEVEL_ERR, "Orvanta_API_InitEnv : the work folder %s cannot be written", workPath);
      return ORVANTA_ERR_WORK_PATH_UNWRITABLE;
    }
    // The store and the key space know the app by its bundle identifier:
    // without one nothing it keeps could be found again.
    Freed appId;
    // Fetched just to prove that an identifier exists; the text is freed at the end of this step.
    appId.text = Orvanta_OS_API_GetAppID();
    if (appId.text == nullptr) {
      TLOG(DIAG_LEVEL_ERR, "Orvanta_API_InitEnv : the app has no bundle identifier (CFBundleIdentifier of %s/Info.plist)",
           orv::platform::Bundle::main().bundlePath().c_str());
      return ORVANTA_ERR_NO_BUNDLE_ID;
    }
    rc = Orvanta_SDK_Config_SetPath(workPath);
    if (rc != 0) return rc;
    // The store's key management finds its files under the configuration root.
    InstallHooks();
  }
  {
    Step s("key management");
    if (FSM_KMC_init() == 1) {
      TLOG(DIAG_LEVEL_ERR, "FSM_KMC_init  ERROR!");
      return 1;
    }
  }
  {
    Step s("tunnel library");
    // Sets the folder for the local sockets before KVY_API_InitEnv starts the tunnel library.
    int rc = UseSandboxDocuments();
    if (rc != 0) return rc;
    rc = KVY_API_InitEnv();
    if (rc != 0) {
      TLOG(DIAG_LEVEL_ERR, "Orvanta_API_InitEnv : the tunnel library did not start, ret=%d", rc);
      return rc;
    }
  }
  {
    Step s("network ready thread");
    // Nothing waits on the mark: a thread that cannot start (logged) only
    // loses it.
    (void)orv::sdk::StartThread("Orvanta_ReadyNetworkEnv", [] {
      TLOG(DIAG_LEVEL_NOTICE, "Orvanta_ReadyNetworkEnv: network environment ready");
      g_networkEnvReady.store(true);
    });
    // Optional: it runs on this thread, and the start goes on only after it returns.
    if (auto treat = g_spfCallback.load()) treat();
    KVY_API_SetSSLAppVerifyCallback(Orvanta_iOS_ssl_app_verify_callback);
    if (Orvanta_API_GetAllowUnverifiedGateway() != 0) {
      TLOG(DIAG_LEVEL_WARN,
           "WARNING: gateway certificates are not verified (allowUnverifiedGateway is on): "
           "any server can pose as the gateway");
    }
    TLOG(DIAG_LEVEL_NOTICE, "SDK version:%s, Compile at:%s %s", KVY_API_GetVersion(), __DATE__, __TIME__);
  }
  {
    Step s("sqlite temporary directory");
    char dir[512];
    const int n = std::snprintf(dir, sizeof dir, "%s/sqlite_tmp_directory", workPath);
    // Rejects a failed or cut path. The suffix has 21 characters, so a work path of 490 gives 511
    // and fits with its terminator, while 491 gives 512 and is refused. A failure here is logged
    // and does not stop the start.
    if (n > 0 && n < static_cast<int>(sizeof dir) && Tools_File_Mkdir(dir) == 0) {
      char* old = sqlite3_temp_directory;
      // SQLite requires this global to point to memory from its own allocator, which
      // sqlite3_mprintf provides; the local buffer would be gone after this step. The old value is
      // freed once it has been replaced, and freeing null does nothing.
      sqlite3_temp_directory = sqlite3_mprintf("%s", dir);
      sqlite3_free(old);
    } else {
      TLOG(DIAG_LEVEL_ERR, "Orvanta_API_InitEnv : failed to make %s", dir);
    }
  }
  {
    Step s("file encryption");
    const int rc = KVY_API_FileEncInitEnv(workPath);
    if (rc != 0) {
      TLOG(DIAG_LEVEL_ERR, "Orvanta_API_InitEnv : Failure to init file enc env, ret=%d", rc);
      return rc;
    }
    // Set before the judge callbacks are registered, so the work path is known by the time one of
    // them can be called.
    SetJudgeWorkPath(workPath);
    KVY_API_SetJudgeKeyCallBack(reinterpret_cast<void*>(Orvanta_API_JudgeKeyCallBack));
    KVY_API_SetJudgePathCallBack(Orvanta_API_JudgePathCallBack);
    KVY_API_SetCallbackWriteDeviceInfoGroupItem(Orvanta_KeySpace_API_WriteDeviceInfoGroupItem);
    KVY_API_SetCallbackReadDeviceInfoGroupItem(Orvanta_KeySpace_API_ReadDeviceInfoGroupItem);
    KVY_API_SetCallbackGetKeySeedFromKeychain(Orvanta_OS_API_GetKeySeed);
  }
  {
    Step s("http client");
    const int rc = Orvanta_HttpClient_API_Init();
    if (rc != 0) return rc;
    // The version check is the start's first write to the key space: when
    // the keychain refuses it, nothing of the user could be kept.
    if (const int ks = KeySpace_API_CheckVersion(); ks != 0) {
      TLOG(DIAG_LEVEL_ERR,
           "Orvanta_API_InitEnv : the keychain does not keep the key space (access group %s), ret=%d",
           KeySpaceGroup().c_str(), ks);
      return ORVANTA_ERR_KEYCHAIN;
    }
  }
  bool switched = false;
  // May stay empty on a first use. The later steps allow for that: no steady key is set, the
  // configuration is started with null and no client certificate is fetched.
  std::string user;
  {
    Step s("user name");
    user = ChooseUserName(userName, &switched);
    if (!user.empty()) {
      // Also writes back a name that came from the caller or the key space, so that a later start
      // without a given name can find it in the configuration.
      if (Orvanta_SDK_Config_SaveUserName(user.c_str()) != 0) {
        TLOG(DIAG_LEVEL_ERR, "Orvanta_API_InitEnv : the UserName file under %s cannot be written",
             Orvanta_SDK_Config_GetConfigRoot());
        return ORVANTA_ERR_CONFIG_WRITE;
      }
    } else {
      TLOG(DIAG_LEVEL_NOTICE,
           "Orvanta_API_InitEnv : Can't get user name from keyspace, maybe first using orvanta sdk");
    }
  }
  Freed seed;
  {
    Step s("steady key");
    seed.text = Orvanta_OS_API_GetKeySeed();
    // A missing seed is logged and the start goes on. With a seed and a user name, a failure to
    // set the key ends the start.
    if (seed.text == nullptr) {
      TLOG(DIAG_LEVEL_ERR, "Orvanta_API_InitEnv : Device ID is null");
    } else if (!user.empty() && SetSteadyKeyFor(user, seed.text) != 0) {
      // The user's files would be written under a key nobody can set again.
      return ORVANTA_ERR_STEADY_KEY;
    }
  }
  {
    Step s("configuration");
    const int rc = Orvanta_SDK_Config_Init(user.empty() ? nullptr : user.c_str());
    if (rc != 0) {
      TLOG(DIAG_LEVEL_ERR, "Orvanta_API_InitEnv : Failure to init config, ret=%d", rc);
      return rc;
    }
  }
  {
    Step s("account");
    if (switched) {
      if (auto base = Orvanta_SDK_Config_GetBaseConfig()) {
        // Changes a copy and publishes it, so code still holding the old configuration goes on
        // reading a consistent one.
        auto next = std::make_shared<ORVANTA_BASE_CONFIG_S>(*base);
        next->ulAutoLogin = 1;
        orv::sdk::config::PublishBase(std::move(next));
      }
    }
    // The setting is read again because the configuration has been loaded since the user name was
    // chosen. The unified branch takes precedence over the account switch.
    if (Orvanta_SDK_Config_GetEnableUnifiedAccountStatus() == 1) {
      ORVANTA_LOGIN_PARAM_S* unified = nullptr;
      Orvanta_SDK_GetUnifiedLoginParam(&unified);
      if (unified != nullptr) {
        Orvanta_SDK_Config_SaveLoginParam(unified);
        // The login parameters belong to this step once they have been handed out, so they are
        // freed after saving. The pointer stays null if there are none.
        Orvanta_API_FreeLoginParam(unified);
      }
    } else if (switched) {
      Orvanta_SDK_SyncPubAccount(user.c_str());
    }
  }
  {
    Step s("sandbox policy");
    Orvanta_SDK_ProcessPolicy();
  }
  {
    Step s("signing engine");
    Orvanta_SecKeyEngineLoad(ExternalCertGroupWriter, KeySpace_API_ReadExternalCertAccessGroup);
    Orvanta_setKeySapceExtUserInfo(KeySpace_API_SetExtUserInfo);
  }
  {
    Step s("network status");
    const int rc = Orvanta_API_InitNetStatus();
    if (rc != 0) {
      TLOG(DIAG_LEVEL_ERR, "Orvanta_API_InitEnv : Failure to init netstatus, ret=%d", rc);
      return rc;
    }
  }
  {
    Step s("client certificate");
    KeySpace_CertInfo cert{};
    if (!user.empty() && Orvanta_SDK_GetClientCert(&cert) == 0 && cert.pcCert != nullptr) {
      KVY_API_ImportCert(&cert, 0, nullptr);
    }
    // Runs whether or not the fetch or the import took place. The record starts zeroed, so fields
    // that were never filled are skipped, and key material from a partly filled one is still
    // wiped.
    FreeCert(&cert);
  }
  {
    Step s("semaphore");
    uint32_t id = 0;
    const uint32_t rc = Tools_API_Sm_Create("AUTH", 0, 0xFFFFFFFFu, 1, &id);
    if (rc != 0) {
      TLOG(DIAG_LEVEL_ERR, "Orvanta_API_InitEnv : VOS_SmCreate() failed");
      return static_cast<int>(rc);
    }
    // Stored only after creation succeeded, so g_ulAuthSemID stays 0 after a failure.
    g_ulAuthSemID.store(id);
  }
  {
    Step s("services");
    // The watch log's upload thread is the start's own; without it the
    // start fails as it does without memory (the log line names it).
    if (WatchLog_Init() != 0) return kNoResources;
    Tracker_API_InitEnv();
    auto base = Orvanta_SDK_Config_GetBaseConfig();
    // The tunnel is created at the start only if the configuration names a service type; a missing
    // one and an empty one are treated alike. The init mark is set before the asynchronous
    // creation is asked for.
    if (base && base->serviceType && !base->serviceType->empty()) {
      Orvanta_SDK_SetTunnelInit(1);
      Orvanta_API_CreateTunnelAsyn();
    }
    // The single place where the start is marked done. An earlier return skips it, and later calls
    // of Orvanta_API_InitEnv are then refused.
    g_ulIsInit.store(kInitDone);
    CMTM_API_SetKeepAliveCallback(Orvanta_KeepAlive);
    TLOG(DIAG_LEVEL_NOTICE, "Orvanta_API_InitEnv : Succeed in initing sdk");
  }
  return 0;
}

}  // namespace

int Orvanta_API_InitEnv(const char* userName, const char* workPath) {
  uint32_t state = kNeverInit;
  // Lets exactly one caller run the steps. On failure the exchange writes the actual value into
  // state: kInitDone gives 0, as the SDK is already running, and anything else gives
  // ORVANTA_ERR_NO_CTX. A second call made while the first is still running also gets that error.
  if (!g_ulIsInit.compare_exchange_strong(state, kInitStarted)) {
    if (state == kInitDone) {
      TLOG(DIAG_LEVEL_ERR, "Orvanta_API_InitEnv: init again err");
      return 0;
    }
    // A failed start or a clean-up leaves the SDK unusable.
    TLOG(DIAG_LEVEL_ERR, "Orvanta_API_InitEnv: sdk not usable after a failed start or clean-up");
    return ORVANTA_ERR_NO_CTX;
  }
  FillUpCalls();
  const int rc = InitEnvSteps(userName, workPath);
  // These four are fetched just for the log line below. After a failed start some may be null,
  // which the line then shows; the result returned is that of the steps.
  auto runtime = Orvanta_SDK_Config_GetRuntimeConfig();
  auto base = Orvanta_SDK_Config_GetBaseConfig();
  auto gateway = Orvanta_SDK_Config_GetGatewayConfig();
  auto policy = Orvanta_SDK_Config_GetPolicy();
  TLOG(DIAG_LEVEL_NOTICE,
       "Orvanta_API_InitEnv : Init sdk completely! ret=%d, ctx=%p, runtime=%p, base=%p, gateway=%p, "
       "policy=%p",
       rc, static_cast<void*>(Orvanta_API_GetCtx()), static_cast<void*>(runtime.get()),
       static_cast<const void*>(base.get()), static_cast<const void*>(gateway.get()),
       static_cast<const void*>(policy.get()));
  return rc;
}

// Does not wait for anything: the argument comes straight back and g_networkEnvReady is not looked
// at.
void* Orvanta_makeSureNetworkEnvReady(void* any) { return any; }

