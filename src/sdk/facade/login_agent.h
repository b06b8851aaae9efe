// LoginAgent: the login facade of an application using the SDK. The two
// asynchronous logins merge the caller's LoginParam with the saved login
// parameters, choose between the SDK login screen and a login without user
// interaction, run the pre-login checks and the synchronous gateway
// authentication on the global queue, and report to the caller's
// LoginDelegate on main (or show the login screen with a hint). Beside them:
// the conversions between the login objects and the C records, the merge,
// the hint texts of result codes, application authentication, policy and
// result getters, tickets, single sign-on, the unified account and the
// application's own settings pages.
//
// Owner: one process-wide instance; any thread calls. mu_ guards the fields
// (they are read by the running login when it reports, so a later request's
// delegate may receive an earlier run's result, as documented). Screens,
// hints, alerts, the gesture lock and every delegate call happen on main
// (runSync from the worker); each queued block holds the instance.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/trust_store.h"
#include "sdk/product/login_objects.h"
#include "security/keyspace/keyspace.h"

namespace orv::sdk {

// A login that needs the user at the SDK's login screen, which this build
// only records: the screen was presented and nobody can sign in on it.
inline constexpr int32_t ORVANTA_LOGIN_ERR_NEEDS_SCREEN = -3020;

class LoginAgent : public SDKObject, public std::enable_shared_from_this<LoginAgent> {
 public:
  static std::shared_ptr<LoginAgent> getInstance();

  // ---- asynchronous logins --------------------------------------------------
  // Nil parameters end the call (no delegate call). Otherwise `delegate`
  // (when it implements LoginDelegate) hears exactly one result, on main:
  // the login's, or ORVANTA_LOGIN_ERR_NEEDS_SCREEN when the login needs the
  // user at a login screen that cannot sign in. A failed foreground login
  // shows the screen and its hint first, then answers.
  void loginAsync(const std::shared_ptr<LoginParam>& param, const std::shared_ptr<SDKObject>& delegate);
  // As loginAsync without the policy fetch after success, with the offline
  // warning before an automatic login.
  void doGatewayAuthenticationAsync(const std::shared_ptr<LoginParam>& param,
                                    const std::shared_ptr<SDKObject>& delegate);

  // ---- hints ----------------------------------------------------------------
  // The hint text of a result code; nil for 0, -3006 and -3007.
  std::optional<std::string> loginFailHintString(int32_t code);
  // Accepted and ignored (the texts belong to SDKContext).
  void setChiErrorID(const std::string&, const std::string&) {}
  void setEngErrorID(const std::string&, const std::string&) {}

  // ---- conversions ----------------------------------------------------------
  static std::string convertWithChar(const char* text);
  // "inter" or "intra": that address, ":port" unless the port is 0 or 443;
  // else "".
  static std::string convertWithOrvantaGatewayInfo(const ORVANTA_GATEWAY_INFO_S* info, const OptText& flag);
  static std::shared_ptr<OrvantaUserInfo> convertWithOrvantaUserInfo(const ORVANTA_USER_INFO_S* info);
  static std::shared_ptr<OrvantaSSOInfo> convertWithOrvantaSSOInfo(const ORVANTA_SSO_INFO_S* info);
  static std::shared_ptr<LoginParam> convertWithOrvantaLoginParam(const ORVANTA_LOGIN_PARAM_S* param);
  // A new record (Orvanta_API_FreeLoginParam) or null.
  static ORVANTA_LOGIN_PARAM_S* convertWithLoginParam(const LoginParam* param, int32_t type);
  // Percent escapes decoded as GB 18030 bytes; nil for a malformed escape or
  // bytes that are not GB 18030.
  static OptText decodeURLString(const OptText& text);

  // ---- login state ----------------------------------------------------------
  // Replaces savedLoginParam with the saved parameters (nil when none).
  void getSavedLoginParam();
  // savedLoginParam refreshed, with seven fields of the last request.
  std::shared_ptr<LoginParam> getLoginParam();
  // The last request merged into a copy of savedLoginParam; nil when
  // nothing is saved.
  std::shared_ptr<LoginParam> combineParam();
  // The synchronous gateway authentication with the converted parameters.
  int32_t mavlenLoginWithAutoLogin(int32_t autoLogin, const std::shared_ptr<LoginParam>& param);
  // Presents the SDK login screen (on main); the flag is not used.
  void gotoLoginPageWithLoginParam(const std::shared_ptr<LoginParam>& param, int32_t autoLoginFlag);

  // ---- application authentication, policy, results ---------------------------
  int doAppAuthentication(const OptText& internetAddress, const OptText& intranetAddress);
  int doAppAuthentication();
  OptText getAppPolicySync() { return getAppPolicySync(true); }
  OptText getAppPolicySync(bool createTunnel);
  OptText getEmailAddress();
  OptText getServiceTicket();
  std::shared_ptr<OrvantaSSOInfo> getSSOInfo();
  std::shared_ptr<OrvantaUserInfo> getUserInfo();
  std::optional<platform::CertificateData> getCertficate();
  OptText getPrivateKey();

  // ---- tickets, single sign-on, unified account --------------------------------
  bool setTicket(const OptText& ticket);
  bool clearTicket();
  void clearSSOSession();
  OptText getUnifiedAccount();
  // 1 logged out, 0 the saved account is `name`, 2 another.
  int getUnifiedAccoutStatus(const OptText& name);
  bool logoutUnifiedAccount();
  // On main when `background` is NO (the login screen follows).
  bool logoutUnifiedAccount(bool background, const std::shared_ptr<SDKObject>& delegate);
  bool logoutUnifiedAccount(const std::shared_ptr<OrvantaUALogoutOption>& option);

  // ---- settings pages of the application ------------------------------------------
  bool addCustomSetting(const std::string& title, const std::shared_ptr<SDKObject>& viewController);
  std::optional<std::vector<std::string>> getTittleOfCustomViews() const;
  std::optional<std::vector<std::shared_ptr<SDKObject>>> getCustomViewControllers() const;

  // ---- fields ---------------------------------------------------------------------
  std::shared_ptr<LoginParam> inputLoginParamfrom() const;
  void setInputLoginParamfrom(std::shared_ptr<LoginParam> param);
  std::shared_ptr<LoginParam> savedLoginParam() const;
  void setSavedLoginParam(std::shared_ptr<LoginParam> param);
  int32_t loginRet() const;
  bool isGetPolicyAfterLogin() const;
  std::shared_ptr<SDKObject> loginDelegate() const;
  bool hasLogin() const;
  void setHasLogin(bool on);
  bool tunnelCreated() const;
  void setTunnelCreated(bool on);
  bool appAuthenticated() const;
  void setAppAuthenticated(bool on);

  // Forgets every field (tests: a fresh process).
  void resetForTesting();

 private:
  // The -5 answer of a request with a password but no user name; true when
  // the request ended here.
  bool rejectMissingUser(const LoginParam& param);
  bool chooseInteractive(const std::shared_ptr<LoginParam>& merged);
  void showLoginPageFromWorker(const std::shared_ptr<LoginParam>& merged);
  // Main-application and jailbreak checks, then the gateway authentication.
  int32_t runChecksAndLogin(const std::shared_ptr<LoginParam>& merged, bool logJailbreak);
  // On main: the gesture lock (when the context uses it), then the delegate.
  void startGestureLockIfUsed();
  void noticeDelegate();
  // The foreground failure: merge again, login screen, alert or hint.
  void showFailure(int32_t result);
  void setInput(const std::shared_ptr<LoginParam>& param, const std::shared_ptr<SDKObject>& delegate,
                bool getPolicyAfterLogin);
  void clearSavedUserInfo();
  // The unified account deleted from the key space and the login flag
  // cleared (savedLoginParam's user first when `clearSaved`).
  bool deleteUnifiedAccount(bool clearSaved);
  // The login screen with the refreshed parameters without user, for
  // `delegate` (on main).
  void showLoginAfterLogout(const std::shared_ptr<SDKObject>& delegate);

  mutable std::mutex mu_;  // guards the fields below
  std::shared_ptr<LoginParam> inputLoginParamfrom_;
  std::shared_ptr<LoginParam> savedLoginParam_;
  int32_t loginRet_ = 0;
  bool isGetPolicyAfterLogin_ = false;
  std::shared_ptr<SDKObject> loginDelegate_;
  std::optional<std::vector<std::string>> tittleOfCustomViews_;
  std::optional<std::vector<std::shared_ptr<SDKObject>>> customViewControllers_;
  bool hasLogin_ = false, tunnelCreated_ = false, appAuthenticated_ = false;
};

}  // namespace orv::sdk

// Shows the password warning for the gateway's extra error code (4301 will
// expire, 4300 expired) later on the main queue, and notes it
// (orv::sdk::login::ReplyHooksForTesting). The login reply reaches it
// through the up-calls, which SDKContext fills.
void Orvanta_Gateway_ShowLoginErrorHint(int32_t code);
