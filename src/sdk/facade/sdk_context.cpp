// The SDK context: the option object, the single context and its start,
// reset, clean-up and forwarding operations.
#include "sdk/facade/sdk_context.h"

#include <fstream>
#include <iterator>
#include <sstream>

#include "base/diagnose/log.h"
#include "platform/main_queue.h"
#include "platform/text.h"
#include "platform/threads.h"
#include "sdk/config/config.h"
#include "sdk/context/ctx_state.h"
#include "sdk/context/sdk_hooks.h"
#include "sdk/facade/login_agent.h"
#include "sdk/gateway/netstatus/netstatus.h"
#include "sdk/gateway/tunnel/l4vpn.h"
#include "sdk/log/sdk_log.h"
#include "sdk/mdm/mdm_check.h"
#include "sdk/mdm/sdk_mdm.h"
#include "sdk/mdm/sdk_ui.h"
#include "sdk/product/net_status_manager.h"
#include "sdk/start/sdk_env.h"
#include "security/engines/engines.h"
#include "tunnel/api/kvy_api.h"

namespace orv::sdk {

namespace {

// The value is the name UIKit posts this notification under, written out as a string so that this
// code needs no UIKit header.
constexpr const char* kDidBecomeActive = "UIApplicationDidBecomeActiveNotification";

// Guards g_instance, and getInstance holds it for the whole construction. A hook that calls
// existingContext from another thread therefore waits and then sees a finished context. The mutex
// is not recursive, so nothing called under it may come back to getInstance or existingContext.
std::mutex g_instanceLock;
std::shared_ptr<SDKContext> g_instance;

// The option of the last initWith: ("sdkcontext"); the CA hook reads it.
std::mutex g_optionLock;
std::shared_ptr<SDKContextOption> g_sdkcontext;

// Unlike getInstance, this never creates a context: it gives null before the first getInstance and
// after releaseInstance. The returned copy keeps the context alive once the lock is dropped.
std::shared_ptr<SDKContext> existingContext() {
  std::lock_guard lk(g_instanceLock);
  return g_instance;
}

// Null has two causes here: there is no context, or the weakly held delegate has already been
// destroyed.
std::shared_ptr<SDKObject> contextMessageDelegate() {
  const std::shared_ptr<SDKContext> context = existingContext();
  return context ? context->getMessageDelegate() : nullptr;
}

// Called by the environment start right after the tunnel library started:
// the application's CA certificates join the built-in ones.
void TreatCA() {
  std::vector<std::string> certs;
  {
    // The list is copied so that the lock is not held while the library loads certificates. The
    // lock covers the pointer only; the option is shared with the application, which must not
    // change certs while a start is running.
    std::lock_guard lk(g_optionLock);
    if (g_sdkcontext) certs = g_sdkcontext->certs;
  }
  for (const std::string& pem : certs) KVY_API_LoadCACertFromPem(pem.c_str());
}

}  // namespace

// The error texts' hook of the SDK's text lookup (sdk_error_texts.cpp).
bool SDKContextErrorText(const std::string& key, std::string* text);

namespace {
// The gesture lock's question, through the up-calls. Asking makes no
// context: a released one stays released (NO, as a new one would answer).
bool LockWhenInit() {
  const auto context = existingContext();
  return context && context->getLockWhenInitStatus();
}
}  // namespace

// ---- SDKContextOption -----------------------------------------------------

SDKContextOption::SDKContextOption() { certs.reserve(10); }

std::shared_ptr<SDKContextOption> SDKContextOption::init() { return std::make_shared<SDKContextOption>(); }

std::shared_ptr<SDKContextOption> SDKContextOption::initWithUserName(std::optional<std::string> userName,
                                                                     std::optional<std::string> workpath,
                                                                     bool sdkeyAuth) {
  return initWithUserName(std::move(userName), std::move(workpath), sdkeyAuth, true);
}

// An absent userName replaces the default empty string and later makes initWith start with the
// work path alone. An empty string still counts as a user name there.
std::shared_ptr<SDKContextOption> SDKContextOption::initWithUserName(std::optional<std::string> userName,
                                                                     std::optional<std::string> workpath,
                                                                     bool sdkeyAuth, bool useGestureLock) {
  auto option = init();
  option->userName = std::move(userName);
  option->workPath = std::move(workpath);
  option->sdkeyAuth = sdkeyAuth;
  option->useGestrueLock = useGestureLock;
  return option;
}

bool SDKContextOption::addCert(const std::optional<std::string>& pem) {
  if (!pem || pem->empty()) return false;
  certs.push_back(*pem);
  return true;
}

bool SDKContextOption::addCertFromFile(const std::string& path) {
  // Binary mode keeps the bytes as they are in the file, without newline translation.
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream contents;
  // For an empty file this sets the fail bit on contents, not on in, so an empty string is
  // appended and the answer is true, whereas addCert refuses empty text.
  contents << in.rdbuf();
  if (in.bad()) return false;
  certs.push_back(contents.str());
  return true;
}

// ---- SDKContext -----------------------------------------------------------

SDKContext::SDKContext() = default;
SDKContext::~SDKContext() = default;

std::shared_ptr<SDKContext> SDKContext::getInstance() {
  std::lock_guard lk(g_instanceLock);
  if (g_instance) return g_instance;
  auto context = std::make_shared<SDKContext>();
  context->setSdkEventHandler(std::make_shared<SDKEventHandler>());
  g_fNotifyTunnelStatusChanged.store(sdkEventNotifyTunnelStatus);
  SetMessageDelegateHook(contextMessageDelegate);
  SetErrorTextHook(SDKContextErrorText);
  InstallUpCalls({.showLoginErrorHint = &Orvanta_Gateway_ShowLoginErrorHint, .lockWhenInit = &LockWhenInit});
  context->useGestrueLock_.store(true);
  // The observer captures a weak reference because the context itself owns the registration. A
  // strong one would let the callback keep its own context alive after releaseInstance.
  std::weak_ptr<SDKContext> weak = context;
  context->activeObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
      kDidBecomeActive, nullptr,
      [weak](const platform::Notification&) {
        if (auto self = weak.lock()) self->applicationDidBecomeActive();
      },
      context.get());
  context->shouldShieldIntrannetOnCarrier_.store(true);
  // Published last, so a context is never visible without its event handler, hooks and observer.
  g_instance = context;
  return context;
}

void SDKContext::releaseInstance() {
  // Declared before both locks, so it is destroyed after they are released. If this was the last
  // reference, the context's destructor and the removal of its members run with neither mutex
  // held.
  std::shared_ptr<SDKContext> gone;
  {
    std::lock_guard lk(g_instanceLock);
    gone.swap(g_instance);
  }
  std::lock_guard lk(g_optionLock);
  g_sdkcontext.reset();
}

void SDKContext::setLogParam(const std::optional<std::string>& directory, int logLevel) {
  log::SetLogParam(directory ? directory->c_str() : nullptr, logLevel);
}

void SDKContext::setLogCallback(OrvantaLogCallback callback) { Orvanta_API_SetLogCallBack(callback); }

bool SDKContext::initWith(const std::shared_ptr<SDKContextOption>& option) {
  // A null option is not a no-op: this check and the three switches are turned off before the call
  // answers false.
  MDMSDK_API_SetEnableMdmCheckStatus(option && option->enableSDKMdmCheck ? 1 : 0);
  useGestrueLock_.store(option && option->useGestrueLock);
  lockWhenInit_.store(option && option->lockWhenInit);
  shouldShieldIntrannetOnCarrier_.store(option && option->shouldShieldIntrannetOnCarrier);
  if (!option) return false;

  Orvanta_API_SetAllowUnverifiedGateway(option->allowUnverifiedGateway ? 1 : 0);
  Orvanta_SDK_Config_SetEnableUnifiedAccountStatus(option->enableUnifiedAccount ? 1 : 0);
  TLOG(DIAG_LEVEL_NOTICE, "Unified Acc : enable = %d", option->enableUnifiedAccount ? 1 : 0);
  Orvanta_SDK_Config_SetShouldShieldIntrannetOnCarrier(option->shouldShieldIntrannetOnCarrier ? 1 : 0);
  TLOG(DIAG_LEVEL_NOTICE, "Should Shield Intrannet On Carrier : value = %d",
       option->shouldShieldIntrannetOnCarrier ? 1 : 0);

  // The callback and the kept option must both be in place before init below, because TreatCA runs
  // during the environment start and reads the option then.
  Orvanta_API_SetCATreatCallback(TreatCA);
  {
    std::lock_guard lk(g_optionLock);
    g_sdkcontext = option;
  }
  OrvantaSecKeyWrapper::initwith(option->externalCertAccessGroup ? option->externalCertAccessGroup->c_str() : nullptr,
                                 option->externalCertAccessGroupManager);

  // The choice depends on presence, not content: an absent name takes the path-only start, while
  // "" takes the two-argument one and is passed on as an empty name.
  const bool up = option->userName ? init(option->userName, option->workPath) : init(option->workPath);
  if (!up) return false;
  Orvanta_API_SetCATreatCallback(nullptr);
  return true;
}

// The network status manager is requested before the path is checked, so that happens even when
// the start is refused. The later steps run only after InitEnv returned 0, and their outcome does
// not change the result.
bool SDKContext::init(const std::optional<std::string>& workPath) {
  NetStatusManager::getInstance();
  if (!workPath || !platform::isValidUtf8(*workPath)) return false;
  if (Orvanta_API_InitEnv(nullptr, workPath->c_str()) != 0) return false;
  setChErrorAndEnErrorInDic();
  InitGestureLockInSDKInit();
  SDKMdm::getInstance();
  SDKMdm::addScreenShortOb();
  return true;
}

// Follows the same order as the path-only form, but both values are required: an absent user name
// is refused, not treated as a path-only start.
bool SDKContext::init(const std::optional<std::string>& userName, const std::optional<std::string>& workPath) {
  NetStatusManager::getInstance();
  if (!userName || !workPath || !platform::isValidUtf8(*userName) || !platform::isValidUtf8(*workPath)) return false;
  if (Orvanta_API_InitEnv(userName->c_str(), workPath->c_str()) != 0) return false;
  setChErrorAndEnErrorInDic();
  InitGestureLockInSDKInit();
  SDKMdm::getInstance();
  SDKMdm::addScreenShortOb();
  return true;
}

// The UI is told to clear user information only after the environment reset returned 0; a failed
// reset leaves that flag untouched.
bool SDKContext::reset() {
  if (Orvanta_API_ResetEnv() != 0) return false;
  GetSdkUi()->setClearUserInfoStauts(true);
  return true;
}

// Cleans the environment only; the single context, its observer and its switches stay until
// releaseInstance.
bool SDKContext::uninit() { return Orvanta_API_CleanEnv() == 0; }

bool SDKContext::resetUser(const std::optional<std::string>& userName) {
  if (!userName) return false;
  return Orvanta_SDK_Config_ResetUserAndSteadyKey(userName->c_str()) == 0;
}

void SDKContext::forceTurnelReconnect() { Orvanta_ForceTunnelReconnect(); }

void SDKContext::setMessageDelegate(const std::shared_ptr<SDKObject>& delegate) {
  std::lock_guard lk(delegateMu_);
  messageDelegate_ = delegate;
}

// The caller gets a strong reference, so the delegate cannot disappear while it is being used.
std::shared_ptr<SDKObject> SDKContext::getMessageDelegate() const {
  std::lock_guard lk(delegateMu_);
  return messageDelegate_.lock();
}

void SDKContext::InitGestureLockInSDKInit() {
  if (!getUseGestureLock()) {
    TLOG(DIAG_LEVEL_NOTICE, "GestureLock: not use gestureLock or does not exist gestureLock code.");
    return;
  }
  TLOG(DIAG_LEVEL_NOTICE, "GestureLock: use gestureLock and exist gestureLock code.");
  // Any result other than 0 counts as not yet authenticated and ends the attempt; nothing here
  // schedules another.
  if (Orvanta_SDK_Config_GetAppAuthRuntime() != 0) {
    TLOG(DIAG_LEVEL_NOTICE, "GestureLock: app auth has not done yet.");
    return;
  }
  TLOG(DIAG_LEVEL_NOTICE, "GestureLock: app auth is done.");
  // State 1 starts the lock directly, state 2 leaves the decision to the base configuration, and
  // any other value stops. For example, state 2 with ulAutoLogin 1 starts it, while state 2 with
  // ulAutoLogin 0 does not.
  const int state = GetSdkUi()->gestureLockGetAutoLoginStatus();
  if (state == 1) {
    TLOG(DIAG_LEVEL_NOTICE, "GestureLock: exist auto login user default = %d.", state);
  } else if (state == 2) {
    TLOG(DIAG_LEVEL_NOTICE, "GestureLock: does not exist auto login user default.");
    const auto base = Orvanta_SDK_Config_GetBaseConfig();
    if (!base) {
      TLOG(DIAG_LEVEL_ERR, "pstBaseConfig is not initalized.");
      return;
    }
    if (base->ulAutoLogin != 1) {
      TLOG(DIAG_LEVEL_NOTICE, "GestureLock: base config auto login = %u. do nothing", base->ulAutoLogin);
      return;
    }
    TLOG(DIAG_LEVEL_NOTICE, "GestureLock: base config auto login = %u.", base->ulAutoLogin);
  } else {
    TLOG(DIAG_LEVEL_NOTICE, "GestureLock: exist auto login user default = %d. do nothing", state);
    return;
  }
  // UI work belongs on the main queue, so this method can return before the lock has started. The
  // flag is set before startGestrueLock so that it is already in place when the lock starts. The
  // block captures nothing and does not depend on the context's lifetime.
  platform::MainQueue::shared().post([] {
    TLOG(DIAG_LEVEL_NOTICE, "GestureLock: init in sdk init");
    const std::shared_ptr<SdkUi> ui = GetSdkUi();
    ui->setStartGestureLockInSDKInitStatus(true);
    ui->startGestrueLock();
  });
}

// The context must be owned by a shared_ptr, as getInstance ensures, or shared_from_this throws.
void SDKContext::applicationDidBecomeActive() {
  // The queued work keeps the context alive until it has run.
  std::shared_ptr<SDKContext> self = shared_from_this();
  platform::BackgroundQueue::global().dispatch([self] {
    TLOG(DIAG_LEVEL_NOTICE, "NetStatusManager: sdk context application become active");
    const std::shared_ptr<NetStatusManager> manager = NetStatusManager::existingInstance();
    // No watcher yet: there is no recorded network to compare with.
    if (!manager) return;
    // The manager hands over a raw pointer, and the unique_ptr frees it on each path out of the
    // block.
    std::unique_ptr<ORVANTA_DEVICE_NET_STATUS_S> record(manager->getDeviceNetStatus());
    // Only a result of 0 continues to the interval reset and the handler.
    if (Orvanta_IsDeviceNetSameWithLast(record.get()) != 0) return;
    Orvanta_L4VPN_ResetResendInterval();
    TLOG(DIAG_LEVEL_NOTICE, "NetStatusManager: sdk context application become active and tunnel detect.");
    // The handler is loaded atomically into a local reference, so replacing it meanwhile cannot
    // destroy it during the call.
    if (auto handler = self->sdkEventHandler()) handler->applicationDidBecomeActive(nullptr);
  });
}

}  // namespace orv::sdk
