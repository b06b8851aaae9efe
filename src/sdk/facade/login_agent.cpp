// LoginAgent's asynchronous logins, the hint texts of result codes and the
// password warning of the gateway's login reply.
#include "sdk/facade/login_agent.h"

#include <cstring>
#include <utility>

#include "base/diagnose/log.h"
#include "platform/main_queue.h"
#include "platform/threads.h"
#include "platform/url_opener.h"
#include "sdk/config/config.h"
#include "sdk/context/sdk_ctx.h"
#include "sdk/facade/login_agent_priv.h"
#include "sdk/facade/sdk_context.h"
#include "sdk/gateway/login/login_reply_hooks.h"
#include "sdk/gateway/netstatus/netstatus.h"
#include "sdk/mdm/mdm_check.h"
#include "sdk/mdm/sdk_ui.h"
#include "sdk/product/net_status_manager.h"
#include "sdk/product/security_check.h"
#include "sdk/start/sdk_env.h"

namespace orv::sdk {
namespace {

// Result codes that this half sets, tests or passes on by itself; the four of them also have rows
// in kHints, so they can be shown like codes from the gateway.
constexpr int32_t kNotInstalled = -4302;
constexpr int32_t kJailbroken = -1011;
constexpr int32_t kMissingUser = -5;
constexpr int32_t kLongOffline = -110;
constexpr double kFailureHintSeconds = 3.0;
constexpr double kOfflineHintSeconds = 2.0;

// A row with a null key differs from a missing row: the first means that nothing is shown, the
// second falls back to kUnknownHint.
struct HintRow {
  int32_t code;
  const char* key;  // null: no hint
};
// Searched from the top and the first match wins. The codes are distinct, so the order of the rows
// has no effect; keep them distinct when adding one.
constexpr HintRow kHints[] = {
    {0, nullptr},
    {-3006, nullptr},
    {-3007, nullptr},
    {20000, "LOGIN_FAIL_DEVICE_BUSY"},
    {kNotInstalled, "LOGIN_FAILED_NOT_INSTALL_ORVANTA"},
    {-2008, "ORVANTA_ERROR_NOFUNCTION"},
    {kJailbroken, "MDM_DEVICE_IS_JEALBREAK"},
    {-1008, "ORVANTA_ERROR_NOFUNCTION"},
    {-1002, "LOGIN_COMMON_REQUIRE_APPAUTHEN"},
    {kLongOffline, "ORVANTA_ERROR_LOGIN_LONG_TIME_OFFLINE"},
    {-105, "COMMON_CONFIGURATION_CHANGES"},
    {-101, "LOGIN_FAILLOG_ORVANTA_UNKNOW_ERROR"},
    {-100, "LOGIN_FAILLOG_ORVANTA_SYSTEM_POLICY_ERROR"},
    {-99, "LOGIN_FAILLOG_ORVANTA_EMAIL_ADDRESS_ERROR"},
    {-98, "LOGIN_FAILLOG_ORVANTA_ADDRESS_EMPTY"},
    {-97, "LOGIN_FAILLOG_ORVANTA_PORT_EMPTY"},
    {-90, "ORVANTA_LOGIN_TIMEOUT"},
    {-30, "LOGIN_FAILLOG_ORVANTA_ACCOUNT_SPECIFICATION_ERROR"},
    {-20, "LOGIN_FAILLOG_ORVANTA_NOT_ALLOW_PERIOD"},
    {-17, "MDM_FAILURE_ASSET_VALID_UESR_GROUPS"},
    {-16, "LOGIN_FAILLOG_ORVANTA_CERT_NUMBER_BEGIN"},
    {-15, "LOGIN_FAILLOG_ORVANTA_CONCURRENT_USER_LIMIT"},
    {-10, "LOGIN_FAILLOG_ORVANTA_USERNAME_PASSWORD_EMPTY"},
    {-9, "LOGIN_FAILLOG_ORVANTA_USERNAME_PASSWORD_EMPTY"},
    {-8, "LOGIN_FAILLOG_ORVANTA_USERNAME_PASSWORD_EMPTY"},
    {-7, "LOGIN_FAILLOG_ORVANTA_CERTIFICATE"},
    {kMissingUser, "LOGIN_FAILLOG_ORVANTA_ERRORPASSWORD"},
    {-4, "LOGIN_FAILLOG_ORVANTA_NOGATEWAY"},
    {-3, "LOGIN_FAILLOG_ORVANTA_SYSTEM_BUSY"},
    {-2, "LOGIN_FAILLOG_ORVANTA_USERIP_FORBIDDEN"},
    {-1, "LOGIN_FAILLOG_ORVANTA_OTHER_ERROR"},
};
// Used for codes without a row, for example -3020 (ORVANTA_LOGIN_ERR_NEEDS_SCREEN).
constexpr const char* kUnknownHint = "LOGIN_FAILLOG_ORVANTA_UNKNOW_ERROR";

std::string describe(const std::shared_ptr<LoginParam>& param) { return param ? param->description() : "(null)"; }

// Blocks the calling thread until fn has run on main. That is why the lambdas handed to it may
// capture locals by reference; a posted block could not.
void onMain(const std::function<void()>& fn) { platform::MainQueue::shared().runSync(fn); }

}  // namespace

// The static is initialised once even when threads race for it. It has to be owned by a
// shared_ptr, because the logins call shared_from_this() to keep the instance alive in queued
// blocks.
std::shared_ptr<LoginAgent> LoginAgent::getInstance() {
  static const std::shared_ptr<LoginAgent> instance = std::make_shared<LoginAgent>();
  return instance;
}

// ---- fields ---------------------------------------------------------------------------

std::shared_ptr<LoginParam> LoginAgent::inputLoginParamfrom() const {
  // The lock covers the copy of the pointer, not the object behind it: the caller shares that
  // LoginParam with the agent. The other pointer getters work the same way.
  std::lock_guard lk(mu_);
  return inputLoginParamfrom_;
}
void LoginAgent::setInputLoginParamfrom(std::shared_ptr<LoginParam> param) {
  std::lock_guard lk(mu_);
  inputLoginParamfrom_ = std::move(param);
}
void LoginAgent::setSavedLoginParam(std::shared_ptr<LoginParam> param) {
  std::lock_guard lk(mu_);
  savedLoginParam_ = std::move(param);
}
std::shared_ptr<LoginParam> LoginAgent::savedLoginParam() const {
  std::lock_guard lk(mu_);
  return savedLoginParam_;
}
// The result stored last, by whichever login ran; 0 before the first one, so 0 alone does not
// prove that a login took place.
int32_t LoginAgent::loginRet() const {
  std::lock_guard lk(mu_);
  return loginRet_;
}
bool LoginAgent::isGetPolicyAfterLogin() const {
  std::lock_guard lk(mu_);
  return isGetPolicyAfterLogin_;
}
std::shared_ptr<SDKObject> LoginAgent::loginDelegate() const {
  std::lock_guard lk(mu_);
  return loginDelegate_;
}
bool LoginAgent::hasLogin() const {
  std::lock_guard lk(mu_);
  return hasLogin_;
}
void LoginAgent::setHasLogin(bool on) {
  std::lock_guard lk(mu_);
  hasLogin_ = on;
}
bool LoginAgent::tunnelCreated() const {
  std::lock_guard lk(mu_);
  return tunnelCreated_;
}
void LoginAgent::setTunnelCreated(bool on) {
  std::lock_guard lk(mu_);
  tunnelCreated_ = on;
}
bool LoginAgent::appAuthenticated() const {
  std::lock_guard lk(mu_);
  return appAuthenticated_;
}
void LoginAgent::setAppAuthenticated(bool on) {
  std::lock_guard lk(mu_);
  appAuthenticated_ = on;
}

void LoginAgent::resetForTesting() {
  std::lock_guard lk(mu_);
  inputLoginParamfrom_.reset();
  savedLoginParam_.reset();
  loginRet_ = 0;
  isGetPolicyAfterLogin_ = false;
  loginDelegate_.reset();
  tittleOfCustomViews_.reset();
  customViewControllers_.reset();
  hasLogin_ = tunnelCreated_ = appAuthenticated_ = false;
}

// The three fields change under one lock, so gotoLoginPageWithLoginParam, which reads the delegate
// and the policy flag together, cannot see this request half stored.
void LoginAgent::setInput(const std::shared_ptr<LoginParam>& param, const std::shared_ptr<SDKObject>& delegate,
                          bool getPolicyAfterLogin) {
  std::lock_guard lk(mu_);
  inputLoginParamfrom_ = param;
  loginDelegate_ = delegate;
  isGetPolicyAfterLogin_ = getPolicyAfterLogin;
}

// ---- steps shared by both logins -----------------------------------------------------------

bool LoginAgent::rejectMissingUser(const LoginParam& param) {
  // Ends the request for a password without a user name, as with name "" and password "x". With
  // both empty the request goes on, since the merge may supply the saved user.
  if (!param.userInfo || filled(param.userInfo->userName) || !filled(param.userInfo->password)) return false;
  {
    std::lock_guard lk(mu_);
    loginRet_ = kMissingUser;
  }
  auto self = shared_from_this();
  // Queued, so the request returns without waiting for the delegate. The block passes kMissingUser
  // itself instead of reading loginRet_, which another login may have overwritten by then; the
  // delegate, however, is read when the block runs.
  platform::BackgroundQueue::global().dispatch([self] {
    platform::MainQueue::shared().post([self] {
      if (auto* d = dynamic_cast<LoginDelegate*>(self->loginDelegate().get()))
        d->receiveGatewayAuthenticationResult(kMissingUser);
      TLOG(DIAG_LEVEL_NOTICE, "dogatewayauth: ret[%d] due to u is null and p is not null", kMissingUser);
    });
  });
  return true;
}

// True means the login screen, false a login without the user. False is returned for non-null
// parameters alone, and the callers rely on that when they dereference `merged` afterwards.
bool LoginAgent::chooseInteractive(const std::shared_ptr<LoginParam>& merged) {
  // Nil merged parameters read as NO and 0: the login screen opens.
  const bool checkMdm = merged && merged->checkMdmWhenLogin;
  if (checkMdm && Orvanta_SDK_CheckMDMValid() != 0) return true;
  const bool background = merged && merged->loginBackgroud;
  const int32_t type = merged ? merged->loginType : 0;
  // Type 0 in the foreground opens the screen; type 0 in the background, or type 1 in either mode,
  // goes on to the gateway.
  return !background && type == 0;
}

void LoginAgent::showLoginPageFromWorker(const std::shared_ptr<LoginParam>& merged) {
  auto self = shared_from_this();
  // The worker does the waiting for main, so the caller of the login gets control back at once,
  // even if it is on main itself.
  platform::BackgroundQueue::global().dispatch([self, merged] {
    onMain([&] {
      self->gotoLoginPageWithLoginParam(merged, merged ? merged->loginType : 0);
      // A screen that cannot sign in never answers: the caller would wait for ever.
      if (GetSdkUi()->loginScreenSignsIn()) return;
      {
        // The block ends the lock before noticeDelegate(), which takes mu_ again; the mutex is not
        // recursive, so holding it there would deadlock.
        std::lock_guard lk(self->mu_);
        self->loginRet_ = ORVANTA_LOGIN_ERR_NEEDS_SCREEN;
      }
      self->noticeDelegate();
    });
  });
}

// Runs on the worker and needs non-null parameters. The first check that fails gives the result
// and the gateway is not contacted; otherwise the gateway's own code is returned.
int32_t LoginAgent::runChecksAndLogin(const std::shared_ptr<LoginParam>& merged, bool logJailbreak) {
  // The main application counts as installed when the system can open its URL scheme.
  if (merged->chekcOrvantaWhenLogin &&
      !platform::UrlOpener::shared().canOpenURL(merged->orvantaUrlScheme.value_or(std::string()))) {
    TLOG(DIAG_LEVEL_NOTICE, "orvantasdk gateway login: enable Orvanta check and not installed.");
    return kNotInstalled;
  }
  // logJailbreak affects the log lines and nothing else; the check and its result are the same for
  // both logins.
  if (merged->checkJealbreakWhenLogin) {
    if (OrvantaSecurityCheck::jealbreakCheck()) {
      if (logJailbreak) TLOG(DIAG_LEVEL_NOTICE, "orvantasdk gateway login: device is jealbreak.");
      return kJailbroken;
    }
    if (logJailbreak) TLOG(DIAG_LEVEL_NOTICE, "orvantasdk gateway login: device is not jealbreak.");
  }
  return mavlenLoginWithAutoLogin(merged->loginType, merged);
}

void LoginAgent::startGestureLockIfUsed() {
  if (!SDKContext::getInstance()->getUseGestureLock()) return;
  const std::shared_ptr<SdkUi> ui = GetSdkUi();
  ui->setStartGestureLockInSDKInitStatus(false);
  ui->startGestrueLock();
  ui->setClearUserInfoStauts(false);
}

// Reads delegate and result under one lock, then calls out with the lock released: a delegate that
// starts another login from its callback takes mu_ again and would otherwise deadlock.
void LoginAgent::noticeDelegate() {
  std::shared_ptr<SDKObject> delegate;
  int32_t result = 0;
  {
    std::lock_guard lk(mu_);
    delegate = loginDelegate_;
    result = loginRet_;
  }
  // Answered after the SDK's clean-up: whatever the login did, nothing of it
  // is usable now.
  if (Orvanta_API_GetCtx() == nullptr) result = ORVANTA_ERR_NO_CTX;
  // The cast gives null for a missing delegate and for an object that does not implement
  // LoginDelegate; in both cases the result is dropped silently.
  if (auto* d = dynamic_cast<LoginDelegate*>(delegate.get())) d->receiveGatewayAuthenticationResult(result);
}

void LoginAgent::showFailure(int32_t result) {
  // Reload before the merge, which starts from savedLoginParam_. If the checks had passed,
  // mavlenLoginWithAutoLogin has stored the earlier merged parameters as the input, so this merge
  // builds on them; after a failed check the input is still the caller's.
  getSavedLoginParam();
  std::shared_ptr<LoginParam> merged = combineParam();
  // After -5 the screen keeps the user name but gets an empty password. The user object can be the
  // one of the stored input, as combineParam shares it, and then the input changes too.
  if (result == kMissingUser && merged && merged->userInfo) merged->userInfo->password = std::string();
  onMain([&] {
    // No screen once the SDK is cleaned up: nothing could sign in through it.
    if (Orvanta_API_GetCtx() == nullptr) {
      noticeDelegate();
      return;
    }
    gotoLoginPageWithLoginParam(merged, merged ? merged->loginType : 0);
    // A jailbroken device gets an alert that the user has to confirm; other failures get a hint
    // for 3 seconds, for example -3 with the text of its row in kHints.
    if (result == kJailbroken) {
      GetSdkUi()->showAlert(valueForKey("MDM_CHECK"), valueForKey("MDM_DEVICE_IS_JEALBREAK"), weak_from_this(),
                            std::nullopt, {valueForKey("AlertButton OK")});
    } else {
      GetSdkUi()->showUnLockViewWithTitle(loginFailHintString(result), kFailureHintSeconds);
    }
    // The screen would answer after the user's next try; one that cannot
    // sign in leaves the answer to us.
    if (!GetSdkUi()->loginScreenSignsIn()) noticeDelegate();
  });
}

// ---- loginAsync:delegate: ---------------------------------------------------------------------

void LoginAgent::loginAsync(const std::shared_ptr<LoginParam>& param, const std::shared_ptr<SDKObject>& delegate) {
  if (!param) return;
  TLOG(DIAG_LEVEL_NOTICE, "orvantasdk gateway inputLoginParam : %s", param->description().c_str());
  // Stored before rejectMissingUser, whose queued answer looks up the delegate in the field, and
  // before combineParam, which reads the request from there.
  setInput(param, delegate, true);
  if (rejectMissingUser(*param)) return;
  // The merge needs the fresh saved parameters. With nothing saved it returns null, and
  // chooseInteractive turns that into the login screen.
  getSavedLoginParam();
  const std::shared_ptr<LoginParam> merged = combineParam();
  TLOG(DIAG_LEVEL_NOTICE, "orvantasdk gateway resultLoginParam : %s", describe(merged).c_str());
  if (chooseInteractive(merged)) {
    TLOG(DIAG_LEVEL_NOTICE, "orvantasdk gateway login: loginAsync manual login");
    showLoginPageFromWorker(merged);
    return;
  }
  auto self = shared_from_this();
  platform::BackgroundQueue::global().dispatch([self, merged] {
    const int32_t result = self->runChecksAndLogin(merged, true);
    {
      // Stored before any block on main runs, because noticeDelegate() takes the result from the
      // field and not as an argument.
      std::lock_guard lk(self->mu_);
      self->loginRet_ = result;
    }
    if (result == 0) {
      // A block of its own, so the answer to the delegate does not wait for the policy. The
      // returned text is dropped here; the call also asks for the tunnel.
      platform::BackgroundQueue::global().dispatch([self] { self->getAppPolicySync(); });
      onMain([&] {
        self->startGestureLockIfUsed();
        self->noticeDelegate();
        TLOG(DIAG_LEVEL_NOTICE, "orvanta gateway login: notice login result.");
      });
    } else if (merged->loginBackgroud) {
      // A failed background login shows neither screen nor hint; the code reaches the delegate and
      // the application decides.
      onMain([&] {
        self->noticeDelegate();
        TLOG(DIAG_LEVEL_NOTICE, "orvanta gateway login: notice login result.");
      });
    } else {
      self->showFailure(result);
    }
  });
}

// ---- doGatewayAuthenticationAsync:delegate: ------------------------------------------------------

void LoginAgent::doGatewayAuthenticationAsync(const std::shared_ptr<LoginParam>& param,
                                              const std::shared_ptr<SDKObject>& delegate) {
  TLOG(DIAG_LEVEL_NOTICE, "orvantasdk gateway login: begin");
  if (!param) return;
  TLOG(DIAG_LEVEL_NOTICE, "orvantasdk gateway inputLoginParam : %s", param->description().c_str());
  setInput(param, delegate, false);
  if (rejectMissingUser(*param)) return;
  ORVANTA_DEVICE_NET_STATUS_S device{};
  getSavedLoginParam();
  TLOG(DIAG_LEVEL_NOTICE, "orvantasdk gateway info.login:[%d]", param->checkMdmWhenLogin ? 1 : 0);
  const std::shared_ptr<LoginParam> merged = combineParam();
  TLOG(DIAG_LEVEL_NOTICE, "orvantasdk gateway info.login [%d],loginType:[%d]",
       merged && merged->checkMdmWhenLogin ? 1 : 0, merged ? merged->loginType : 0);
  TLOG(DIAG_LEVEL_NOTICE, "orvantasdk gateway resultLoginParam : %s", describe(merged).c_str());
  auto self = shared_from_this();
  if (chooseInteractive(merged)) {
    TLOG(DIAG_LEVEL_NOTICE, "orvantasdk gateway login: doGatewayAuthenticationAsync manual login");
    showLoginPageFromWorker(merged);
  } else {
    TLOG(DIAG_LEVEL_NOTICE, "orvantasdk gateway login : doGatewayAuthenticationAsync ");
    const auto base = Orvanta_SDK_Config_GetBaseConfig();
    // The device record is read after its getter returned 0; the order of the conditions matters.
    // All four must hold for the warning to appear.
    if (Orvanta_API_GetDeviceNetStatus(&device) == 0 && device.ulStatus == 999 && Orvanta_SDK_isDenailOffline() == 0 &&
        base && base->ulAutoLogin == 1) {
      TLOG(DIAG_LEVEL_NOTICE, "-110 , LOGIN_LONG_TIME_OFFLINE , come in");
      // This block shows the hint and the screen and does not call the delegate. It does not end
      // the request either: the login below is queued in any case.
      platform::BackgroundQueue::global().dispatch([self, merged] {
        onMain([&] {
          GetSdkUi()->showUnLockViewWithTitle(self->loginFailHintString(kLongOffline), kOfflineHintSeconds);
          self->gotoLoginPageWithLoginParam(merged, kLongOffline);
        });
      });
    }
    platform::BackgroundQueue::global().dispatch([self, merged] {
      const int32_t result = self->runChecksAndLogin(merged, false);
      {
        std::lock_guard lk(self->mu_);
        self->loginRet_ = result;
      }
      // Background logins answer here for success and failure alike, and the gesture lock is
      // started before the answer whatever the result; loginAsync starts it after a result of 0.
      if (merged->loginBackgroud) {
        TLOG(DIAG_LEVEL_NOTICE, "orvantasdk gateway login: background login and ret[%d]", result);
        onMain([&] {
          self->startGestureLockIfUsed();
          self->noticeDelegate();
        });
        TLOG(DIAG_LEVEL_NOTICE, "orvantasdk gateway background login:end");
      } else if (result != 0) {
        TLOG(DIAG_LEVEL_ERR, "orvantasdk gateway login: forground login fail, ret[%d]", result);
        // Needs no noticeDelegate() of its own: showFailure answers the delegate unless the screen
        // can sign in, and then the answer is left to the screen.
        self->showFailure(result);
        TLOG(DIAG_LEVEL_NOTICE, "orvantasdk gateway forground login:end");
      } else {
        TLOG(DIAG_LEVEL_NOTICE, "orvantasdk gateway login: forground login success");
        onMain([&] {
          self->startGestureLockIfUsed();
          self->noticeDelegate();
        });
        TLOG(DIAG_LEVEL_NOTICE, "orvantasdk gateway forground  login success:end");
      }
    });
  }
  TLOG(DIAG_LEVEL_NOTICE, "orvantasdk gateway login:end");
}

// ---- hints ---------------------------------------------------------------------------------------

std::optional<std::string> LoginAgent::loginFailHintString(int32_t code) {
  // Starts with the fallback and replaces it on a match: -3 gives its own text, 0 gives nil, and a
  // code without a row keeps this one.
  const char* key = kUnknownHint;
  for (const HintRow& row : kHints) {
    if (row.code != code) continue;
    if (row.key == nullptr) return std::nullopt;
    key = row.key;
    break;
  }
  std::string text = valueForKey(key);
  // The text for -4302 has a placeholder for the application's display name, taken from the stored
  // input. The getter locks mu_, so callers must not hold it.
  if (code != kNotInstalled) return text;
  const std::shared_ptr<LoginParam> input = inputLoginParamfrom();
  const OptText name = input ? input->orvantaDisplayName : std::nullopt;
  return fillObjectPlaceholder(std::move(text), name.value_or("(null)"));
}

}  // namespace orv::sdk

// The gateway's login reply warns of an expiring (4301) or expired (4300)
// password: an alert on main, whatever thread the reply was read on.
void Orvanta_Gateway_ShowLoginErrorHint(int32_t code) {
  // Noted at once on the calling thread, while the alert is posted: reading the login reply does
  // not wait for main.
  orv::sdk::login::NoteLoginErrorHint(code);
  orv::platform::MainQueue::shared().post([code] {
    using orv::sdk::valueForKey;
    std::string message;
    if (code == 4301) message = valueForKey("PASSWORD_WILL_EXPEIRED");
    if (code == 4300) message = valueForKey("PASSWORD_EXPEIRED");
    orv::sdk::GetSdkUi()->showAlert(valueForKey("AlertTitle Warning"), message, {}, valueForKey("AlertButton OK"), {});
  });
}
