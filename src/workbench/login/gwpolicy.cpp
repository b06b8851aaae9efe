// The gateway policy request and its reply.
#include "workbench/login/gwpolicy.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <string>

#include "platform/clock.h"
#include "platform/threads.h"
#include "sdk/gateway/login/gateway_detect.h"
#include "sdk/gateway/login/login_apppolicy.h"
#include "sdk/gateway/netstatus/netstatus.h"
#include "workbench/apps/applist.h"
#include "workbench/context/config.h"
#include "workbench/context/context.h"
#include "workbench/context/log.h"
#include "workbench/device/device.h"
#include "workbench/gateway/conn.h"
#include "workbench/login/login.h"
#include "workbench/login/session.h"
#include "workbench/mdmhooks/mdmhooks.h"
#include "workbench/policy/policy.h"
#include "workbench/public/public.h"

// Answers a request for the gateway policy: it brings the stored login data up to date and returns
// the saved policy as JSON. Mavlen_API_GetGatewayPolicy drives the work. Online, it fetches and
// parses a policy where needed and AfterOnlineLogin stores the records and starts the icon
// download; offline, it saves only the account. Both paths then adjust g_stMavlenPolicyCfgSave and
// serialise it under g_mtMavlenPolicyParse, as other threads can write the same record. The
// clean-up for a changed user must precede the thread starts, and the icon and Wi-Fi threads carry
// the clean-up generation current when they were created.
std::atomic<uint32_t> g_orvanta_GetandSaveCurrentPolicyAgain{1};

namespace {

// Goes into the reply's "errorCode" when secure mail is enabled and the mail encryption policy has
// changed.
constexpr int32_t kMailPolicyChanged = -103;
// The one fetch result that Orvanta_GetandSaveCurrentPolicy may answer with a second attempt.
constexpr int kFetchUnreachable = -4;

// Atomic because the hook may be set on one thread while a request reads it on another; null means
// that no hook is installed.
std::atomic<MAVLEN_SELFDEFINED_INFO_FN> g_selfDefinedInfoHook{nullptr};

// Starts a tracked thread; a creation failure is only logged.
template <typename Fn>
void StartThread(const char* name, Fn&& fn) {
  // The thread is detached and may outlive the caller, so a callable passed here must own what it
  // uses; the lambdas in this file capture by value for that reason.
  if (!orv::platform::detachThread(name, std::forward<Fn>(fn))) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Failed to create thread %s", name);
  }
}

bool HasDeviceId() {
  char id[64] = {};
  Mavlen_Main_CopyDeviceID(id, sizeof id);
  return id[0] != '\0';
}

// A saved policy without a welcome page opens the page its first-page
// settings name.
void ApplyWelcomeDefaults(MAVLEN_POLICY_CFG_SAVE_S& saved) {
  // The URL and icon get the literal text "null", not an empty string, and that text reaches the
  // reply as it is.
  std::snprintf(saved.acWelcomeUrl, sizeof saved.acWelcomeUrl, "null");
  std::snprintf(saved.acWelcomeIcon, sizeof saved.acWelcomeIcon, "null");
  saved.ulWelcomeSsoEn = 0;
  // The app centre is the fallback. Only ulWelcomePage 1 lets the second setting choose: 1 with 3
  // gives "DocumentManager", 1 with 2 gives "NoticeCenter", while 0 with 3 stays "AppCenter".
  const char* name = "AppCenter";
  if (saved.ulWelcomePage == 1 && saved.ulWelcomeOrvantaPage == 3) name = "DocumentManager";
  if (saved.ulWelcomePage == 1 && saved.ulWelcomeOrvantaPage == 2) name = "NoticeCenter";
  std::snprintf(saved.acWelcomeName, sizeof saved.acWelcomeName, "%s", name);
}

bool AnyGatewayAddress() {
  const MAVLEN_GATEWAY_CFG_S& g = g_stMavlenGatewayCfg;
  // The reply code calls this with g_mtMavlenPolicyParse already held, so the lookup lock nests
  // inside the parse lock. Code that takes both must keep this order to avoid a deadlock.
  std::lock_guard lk(g_mtMavlenNsLookUp);
  return g.acInternetAddress[0] != '\0' || g.acInternetDomAddress[0] != '\0' || g.acIntranetAddress[0] != '\0' ||
         g.acIntranetDomAddress[0] != '\0';
}

// Starts the icon download with the navigation-icon lock held for its whole
// run, taken before this returns: the MDM engine's navigation wait, sent
// once the policy reply has reached the app, answers only after the last
// icon. A thread that cannot start holds nothing.
void StartIconDownload() {
  // The promise is shared between this function and the thread's lambda, so it lives until the
  // last of them lets go.
  auto held = std::make_shared<std::promise<void>>();
  std::future<void> taken = held->get_future();
  // The generation is read here, on the calling thread, so that a clean-up between creation and
  // the first run can still be noticed by the download.
  StartThread("AppListIcon", [generation = Mavlen_Cleanup_Generation(), held]() mutable {
    std::unique_lock icons(g_stMavlenPolicyCfg.stIconMutex);
    held->set_value();
    held.reset();
    Mavlen_Thread_DownloadApplicationListIcon(&generation);
  });
  // Drops this function's share of the promise. If the thread did not start, its lambda is gone
  // too, so the promise is destroyed and the wait ends; keeping this reference would make that
  // wait endless.
  held.reset();
  // Ready once the thread holds the lock, or broken when it never ran.
  taken.wait();
}

// The work after an online login: records, account, apps and icons, and
// the asset information last (also when the login record was not stored).
// `userChanged`: the previous user's self-defined information was removed
// before this request's threads started.
void AfterOnlineLogin(uint32_t parseResult, bool userChanged) {
  // Everything that depends on a stored login record sits in this branch. Failures inside it are
  // logged and the remaining steps still run.
  if (Mavlen_API_SetLoginConfig() == 0) {
    if (g_stMavlenCTX.ulKeepAliveTimer.load() != 0) Mavlen_API_KeepAlive_GW_CREADE_THREAD();
    Orvanta_API_SaveNewEmailAddrFromGateway();
    // For a changed user the saved policy record is written again, since the clean-up ran earlier
    // in this request. The lock ends with this block, so the account and file writes below do not
    // hold up a parse.
    if (userChanged) {
      // A reload on another thread replaces the record's texts and SSID list.
      std::lock_guard parse(g_mtMavlenPolicyParse);
      Mavlen_API_SetPolicyConfigSave(&g_stMavlenPolicyCfgSave);
    }
    if (Mavlen_API_SaveUserAccount() != 0) MAVLEN_LOG(ORVANTA_LOG_ERR, "Mavlen_API_GetGatewayPolicy: account not saved");
    // The domain is copied under the context lock and written to the file after the lock is
    // released, which keeps file access out of the locked section.
    char domain[288] = {};
    {
      std::lock_guard lk(g_mtMavlenCTX);
      std::snprintf(domain, sizeof domain, "%s", g_stMavlenCTX.acDomain);
    }
    const std::string domainFile = std::string(Mavlen_get_home_dir()) + "/Orvanta/sdcardAccountDomain";
    if (Mavlen_SDCardAccountConfigWrite(domainFile.c_str(), domain) != 0)
      MAVLEN_LOG(ORVANTA_LOG_ERR, "Mavlen_API_GetGatewayPolicy: domain not saved");
    if (Mavlen_API_SetGatewayConfig(&g_stMavlenGatewayCfg) != 0)
      MAVLEN_LOG(ORVANTA_LOG_ERR, "Mavlen_API_GetGatewayPolicy: gateway configuration not saved");
    Mavlen_SaveGateWayAppList(parseResult);
    // This must come before the parse lock is taken. The call waits for the icon lock, which an
    // earlier download may still hold, and that download needs the parse lock to finish; holding
    // it here could block both threads.
    StartIconDownload();
    // The icon thread reads the welcome page under the parse lock.
    std::lock_guard parse(g_mtMavlenPolicyParse);
    MAVLEN_POLICY_CFG_SAVE_S& saved = g_stMavlenPolicyCfgSave;
    if (saved.acWelcomeName[0] == '\0' && Mavlen_API_GetWebAppInfoByName(saved.acWelcomeName) == nullptr) {
      // The defaults are set and stored under one hold of the lock, so a parse cannot replace the
      // record between the two steps.
      ApplyWelcomeDefaults(saved);
      Mavlen_API_SetPolicyConfigSave(&saved);
    }
  } else {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Mavlen_API_GetGatewayPolicy: login configuration not stored");
  }
  if (Orvanta_API_UpdateAssetInfo() != 0) MAVLEN_LOG(ORVANTA_LOG_ERR, "Mavlen_API_GetGatewayPolicy: no asset update");
}

}  // namespace

void Mavlen_SetSelfDefinedInfoHook(MAVLEN_SELFDEFINED_INFO_FN hook) { g_selfDefinedInfoHook.store(hook); }

void Mavlen_GetSelfDefinedInfoThread(void) {
  // The hook is loaded once, so the null check and the thread start see the same pointer even if
  // it is replaced meanwhile.
  const MAVLEN_SELFDEFINED_INFO_FN hook = g_selfDefinedInfoHook.load();
  if (hook == nullptr) return;
  StartThread("SelfDefinedInfo", hook);
}

// Returns 1 when no policy could be fetched, otherwise the parser's result. The device id, the
// auth id and the certificate are handled in between, because they depend on the switches in the
// parsed record.
uint32_t Orvanta_GetandSaveCurrentPolicy(void) {
  char* text = nullptr;
  int rc = Orvanta_API_GetAppPolicy_Sync(1, &text);
  // The flag allows a single retry: it is cleared before the second fetch and not set again here,
  // so later calls take the first result as final.
  if (rc == kFetchUnreachable && g_orvanta_GetandSaveCurrentPolicyAgain.load() == 1) {
    ORVANTA_DEVICE_NET_STATUS_S net{};
    // A retry makes sense only when the device network is known to be up; a failed state query
    // also rules it out.
    if (Orvanta_API_GetDeviceNetStatus(&net) == 0 && net.ulStatus != ORVANTA_DEVICE_NET_UNREACHABLE) {
      // The first attempt may have left a text behind. It is freed before the pointer is reused,
      // or it would leak.
      std::free(text);
      text = nullptr;
      orv::platform::sleepFor(std::chrono::seconds(1));
      g_orvanta_GetandSaveCurrentPolicyAgain.store(0);
      rc = Orvanta_API_GetAppPolicy_Sync(1, &text);
    }
  }
  if (rc != 0 || text == nullptr) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Orvanta_GetandSaveCurrentPolicy: the policy fetch failed %d", rc);
    std::free(text);
    return 1;
  }
  const uint32_t parsed = Orvanta_API_ParseAndSavePolicy(text);
  uint32_t mdm = 0;
  uint32_t certOnline = 0;
  {
    // Both switches are copied under the lock, so the slower steps below can run without it and
    // still use values from one parse.
    std::lock_guard parse(g_mtMavlenPolicyParse);
    mdm = g_stMavlenPolicyCfg.ulMdmEnable;
    certOnline = g_stMavlenPolicyCfg.ulApplycertOnlineEnable;
  }
  // With MDM off and no device id yet, the UUID takes that role. The auth id is a digest over
  // device id and user name, so it has to be made again with the new id.
  if (mdm == 0 && !HasDeviceId()) {
    char uuid[64] = {};
    Mavlen_Main_CopyUUID(uuid, sizeof uuid);
    Mavlen_Main_SetDeviceID(uuid);
    if (uuid[0] != '\0') Orvanta_RuntimeSetDeviceID(uuid);
    char userName[288] = {};
    Mavlen_Main_CopyUserName(userName, sizeof userName);
    if (Mavlen_Main_SetAuthID(uuid, userName) != 0)
      MAVLEN_LOG(ORVANTA_LOG_ERR, "Orvanta_GetandSaveCurrentPolicy: no authentication id");
  }
  if (certOnline == 1) {
    // The hook runs without the parse lock, which is taken only afterwards for the flag; a long
    // certificate request therefore does not block a parse.
    if (const auto apply = g_funcApplyAndSetCert.load(); apply != nullptr) {
      MAVLEN_LOG(ORVANTA_LOG_NOTICE, "apply and set certificate %s", apply() == 0 ? "success" : "fail");
    }
    std::lock_guard parse(g_mtMavlenPolicyParse);
    g_stMavlenPolicyCfgSave.ulApplycertOnlineEnable = 1;
  }
  std::free(text);
  return parsed;
}

// Builds the reply from the record passed in and returns a new text, or null for a null argument
// or when the object cannot be created. It takes no lock itself: a caller passing the shared
// record must hold the parse lock.
char* Orvanta_GatewayPolicyToJson(const MAVLEN_POLICY_CFG_SAVE_S* policy, uint32_t mdmconfigInstall,
                                  const char* emailAddress, int32_t errorCode) {
  if (policy == nullptr || emailAddress == nullptr) return nullptr;
  const MAVLEN_POLICY_CFG_SAVE_S& p = *policy;
  json_object* o = JSON_API_CreateObject();
  if (o == nullptr) return nullptr;
  // Gives the policy numbers one common JSON type. The error code is added separately, since a
  // negative value such as -103 does not fit this unsigned parameter.
  auto number = [o](const char* key, uint32_t value) { JSON_API_ObjectAdd(o, key, JSON_TYPE_UINT_STRING, &value); };
  // The reply uses 1 for a simple lock that is set, 2 for one that is not, and 0 for "does not
  // apply". Auto lock 1 with simple lock 0 gives 0 whatever the set flag says; auto lock 1, simple
  // lock 1 and set flag 0 give 2.
  uint32_t simpleLockSet = 0;
  if (!(p.ulAutoLockOrvantaEn == 1 && p.ulSimpleLockOrvantaEn == 0)) {
    if (p.ulSimpleLockOrvantaSet == 1) simpleLockSet = 1;
    if (p.ulSimpleLockOrvantaSet == 0) simpleLockSet = 2;
  }
  // The mail server type is reported only while the auto-discover flag is on; otherwise the reply
  // carries 0.
  const uint32_t serverType = Orvanta_API_GetAutoDiscoverEnableCfgFlg() != 0 ? Orvanta_API_GetMailServerType() : 0;
  JSON_API_ObjectAdd(o, "errorCode", JSON_TYPE_INT, &errorCode);
  number("secureMailEn", p.ulSecureMailEn);
  number("permitSendMail", p.ulPermitSendMailEn);
  number("attachmentForwardEn", p.ulAttachmentForwardEn);
  number("attachmentSaveEn", p.ulAttachmentSaveEn);
  number("thirdpartymailEn", p.ulThirdpartymailEn);
  number("attachmentSendEn", p.ulAttachmentSendEn);
  number("extendWorkingFileEn", p.ulExtendWorkingFileEn);
  number("onlineBrowseEn", p.ulOnlineBrowseEn);
  number("secureMailLandMode", p.ulSecureMailLandMode);
  number("secureBrowserEn", p.ulSecureBrowserEn);
  number("autoLockOrvantaEn", p.ulAutoLockOrvantaEn);
  number("lockOrvantaTime", p.ulLockTime);
  number("SimpleLockOrvantaSet", simpleLockSet);
  number("offlineLoginEn", p.ulOfflineLogOnEn);
  number("welcomePage", p.ulWelcomePage);
  JSON_API_ObjectAddString(o, "welcomeName", p.acWelcomeName);
  JSON_API_ObjectAddString(o, "welcomeUrl", p.acWelcomeUrl);
  JSON_API_ObjectAddString(o, "welcomeIcon", p.acWelcomeIcon);
  number("accesscheckEn", p.ulAccessCheckEn);
  number("appStoreEn", p.ulAppStoreEn);
  number("securePlatformEn", p.ulSecurePlatformEn);
  number("serverTypePolicy", serverType);
  number("safecheckmode", p.ulSafeCheckMode);
  JSON_API_ObjectAddString(o, "emailAddress", emailAddress);
  number("locationstate", p.ulLocationState);
  number("mdmconfigInstall", mdmconfigInstall);
  number("mailProtocol", p.ulMailProtocol);
  number("terminalEn", p.ulTerminalEn);
  // The text is duplicated before the object is destroyed, so it stays valid for the caller.
  char* text = JSON_API_ObjectToDupedString(o);
  JSON_API_DestroyObject(o);
  return text;
}

// Returns 1 only for a null output pointer. A missing e-mail address or a reply that cannot be
// built still returns 0 and leaves both outputs untouched, so callers should initialise them and
// test the reply, not just the result. The first two parameters are not used.
uint32_t Mavlen_API_GetGatewayPolicy(char*, uint32_t, char** reply, uint32_t* replyLen) {
  if (reply == nullptr || replyLen == nullptr) return 1;
  // The login state is read once, so the whole request follows one path even if it changes
  // meanwhile.
  const bool online = g_stMavlenCTX.ulLoginState.load() == 1;
  // Another user: the previous user's information goes, and the threads that
  // user's requests left waiting are fenced off, before this user's start.
  const bool userChanged = online && Mavlen_IsNoChangeUser(g_szUserName) == 1;
  if (userChanged) CleanWorkSpacecfg();
  Mavlen_GetSelfDefinedInfoThread();
  if (online) {
    // A policy that came with the login reply was parsed by the login.
    uint32_t parseResult = 0;
    // When the fetch is skipped, parseResult stays 0 and the application list is saved as after a
    // successful parse.
    if (Mavlen_API_GetWhetherOldGateWayState() == 0) parseResult = Orvanta_GetandSaveCurrentPolicy();
    AfterOnlineLogin(parseResult, userChanged);
  } else {
    Mavlen_API_SaveUserAccount();
  }
  g_iLoginCfgChanged.store(0);
  if (const auto wifi = g_funcWifiAutoProcess.load(); wifi != nullptr) {
    // The engine writes what it learns through the fence with this generation.
    StartThread("WifiAutoProcess", [wifi, generation = Mavlen_Cleanup_Generation()]() mutable {
      // A generation that differs from the captured one means that a clean-up ran after this
      // thread was created, so its work would belong to the previous state.
      if (generation != Mavlen_Cleanup_Generation()) {
        MAVLEN_LOG(ORVANTA_LOG_NOTICE, "WifiAutoProcess: a clean-up came first, not run.");
        return;
      }
      wifi(&generation);
    });
  }
  // Unlike the Wi-Fi hook, this one runs on the calling thread and is finished before the reply is
  // built.
  if (const auto restore = g_funcRestoreInstalledAppListToRam.load(); restore != nullptr) restore();

  char* text = nullptr;
  {
    // A parse on another thread (the offline re-login) writes both records.
    std::lock_guard parse(g_mtMavlenPolicyParse);
    const int32_t errorCode =
        g_stMavlenPolicyCfg.ulSecureMailEn == 1 && g_ulMailEncryptPolicyChanged.load() == 1 ? kMailPolicyChanged : 0;
    MAVLEN_POLICY_CFG_SAVE_S& saved = g_stMavlenPolicyCfgSave;
    // These fields are derived on each request in the shared record itself. With a gateway address
    // and MDM on, all three become 1; with an address and MDM off, the platform flag is 1 and the
    // other two 0. Without an address the platform flag is 0 and the other two keep their saved
    // values.
    saved.ulSecurePlatformEn = 0;
    if (AnyGatewayAddress()) {
      saved.ulSecurePlatformEn = 1;
      const uint32_t mdm = saved.ulMdmEnable == 1 ? 1 : 0;
      saved.ulAccessCheckEn = mdm;
      saved.ulAppStoreEn = mdm;
    }
    // json-c escapes the address inside its string.
    char email[256] = {};
    std::snprintf(email, sizeof email, "%s", Mavlen_Main_GetEmailAddress());
    // The early return releases the parse lock through its guard.
    if (email[0] == '\0') {
      MAVLEN_LOG(ORVANTA_LOG_ERR, "Mavlen_API_GetGatewayPolicy: no e-mail address, no reply");
      return 0;
    }
    // Set only when MDM is on, the safe-check mode is 1 and the device still has no id.
    const uint32_t mdmconfigInstall =
        saved.ulMdmEnable == 1 && saved.ulSafeCheckMode == 1 && !HasDeviceId() ? 1 : 0;
    // Here the defaults change only the record in memory; unlike AfterOnlineLogin, this path does
    // not store it.
    if (saved.acWelcomeName[0] == '\0') ApplyWelcomeDefaults(saved);
    // Serialising takes place under the lock because it reads the record by reference. The
    // resulting text is independent of it, so the lock can end right after.
    text = Orvanta_GatewayPolicyToJson(&saved, mdmconfigInstall, email, errorCode);
  }
  if (text == nullptr) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Mavlen_API_GetGatewayPolicy: the reply cannot be built");
    return 0;
  }
  *reply = text;
  *replyLen = static_cast<uint32_t>(std::strlen(text));
  return 0;
}
