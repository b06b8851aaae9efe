// The login service object: the state of the login other parts read and
// observe, the login flow's requests to the cores (each an observed request
// of the bridge, its reply routed by the dispatcher to the handler of its
// kind), the common alert of the flow, the gateway login and the
// single-sign-on account shared with the enterprise's other applications.
//
// Owner: main, except setCurNetStatus (any thread: the store and its
// observers on the calling thread, the post on main). Every property is a
// platform::Observable told on every set, equal values included, on the
// setting thread; the four flags the kit and the shell share are those of
// the observed state this object owns.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/shell/login_state.h"
#include "app/shell/notice_names.h"
#include "platform/clock.h"
#include "platform/notification_center.h"
#include "platform/observable.h"
#include "platform/value.h"

namespace orv::app {

class LoginViewController;

inline constexpr const char* kMoveUnReadMessageNumNotification = "moveUnReadMessageNumFromFile";
inline constexpr const char* kResetBadgeNumberNotification = "resetTheBadgeNumberInAppCenterVC";
using shell::kStopBeginAnimationNotification;
inline constexpr const char* kUserFullNameKey = "Orvanta_User_fullName";
inline constexpr const char* kUserOrgNameKey = "Orvanta_User_orgName";
inline constexpr const char* kLaunchingInternetKey = "OrvantaLaunchingOfInternetAddress";
inline constexpr const char* kLaunchingIntranetKey = "OrvantaLaunchingOfIntranetAddress";
inline constexpr const char* kLoginTag = "mavlen/mavlen_login";
inline constexpr const char* kSsoGroup = "NX_SSO_GROUP";

// One plain property: read, set (observers told every time) and observed.
#define ORV_LOGIN_PROPERTY(Type, name, Setter)                       \
  Type name() const { return name##_.get(); }                        \
  void Setter(Type value) { name##_.set(std::move(value)); }         \
  platform::Observable<Type>& name##Observable() { return name##_; }

class LoginManager : public std::enable_shared_from_this<LoginManager> {
 public:
  using Value = platform::Value;
  // (code, data, flag) and (code, data).
  using FlagCallback = std::function<void(std::int64_t code, const Value& data, bool flag)>;
  using Callback = std::function<void(std::int64_t code, const Value& data)>;

  // The runtime's one manager, made and initialised on first use
  // (thread-safe); gone with the runtime.
  static LoginManager& shareManage();
  static std::shared_ptr<LoginManager> shared();
  LoginManager();
  ~LoginManager();
  LoginManager(const LoginManager&) = delete;
  LoginManager& operator=(const LoginManager&) = delete;
  // The defaults, then the navigation hooks (once per runtime).
  void init();

  // The observed state the LoginFlow port hands out.
  std::shared_ptr<shell::LoginObservedState> observedState() const { return state_; }
  bool isLogin() const { return state_->isLogin().get(); }
  void setIsLogin(bool on) { state_->setIsLogin(on); }
  bool isLoginFlow() const { return state_->isLoginFlow().get(); }
  void setIsLoginFlow(bool on) { state_->setIsLoginFlow(on); }
  bool isInBeginAnimation() const { return state_->isInBeginAnimation().get(); }
  void setIsInBeginAnimation(bool on) { state_->setIsInBeginAnimation(on); }
  std::int64_t curNetStatus() const { return state_->curNetStatus().get(); }
  void setCurNetStatus(std::int64_t status) { state_->setCurNetStatus(status); }

  ORV_LOGIN_PROPERTY(bool, offlinelogin, setOfflinelogin)
  ORV_LOGIN_PROPERTY(bool, firstLogin, setFirstLogin)
  ORV_LOGIN_PROPERTY(std::optional<std::string>, srcPackageName, setSrcPackageName)
  ORV_LOGIN_PROPERTY(bool, isBind, setIsBind)
  ORV_LOGIN_PROPERTY(std::optional<std::string>, icon, setIcon)
  ORV_LOGIN_PROPERTY(std::optional<std::string>, deviceId, setDeviceId)
  ORV_LOGIN_PROPERTY(Value, loginParam, setLoginParam)
  ORV_LOGIN_PROPERTY(Value, registerInfoFromBind, setRegisterInfoFromBind)
  ORV_LOGIN_PROPERTY(std::optional<std::string>, assetcodeEn, setAssetcodeEn)
  ORV_LOGIN_PROPERTY(Value, orgGroup, setOrgGroup)
  ORV_LOGIN_PROPERTY(Value, assetGroup, setAssetGroup)
  ORV_LOGIN_PROPERTY(bool, checkUpdateOrvanta, setCheckUpdateOrvanta)
  ORV_LOGIN_PROPERTY(bool, mayUpdateOrvanta, setMayUpdateOrvanta)
  ORV_LOGIN_PROPERTY(bool, updateHint, setUpdateHint)
  ORV_LOGIN_PROPERTY(std::optional<std::string>, packageURL, setPackageURL)
  ORV_LOGIN_PROPERTY(std::optional<std::string>, appName, setAppName)
  ORV_LOGIN_PROPERTY(std::optional<std::string>, identifier, setIdentifier)
  ORV_LOGIN_PROPERTY(std::optional<std::string>, appVersion, setAppVersion)
  ORV_LOGIN_PROPERTY(std::optional<std::string>, forseUpdate, setForseUpdate)
  ORV_LOGIN_PROPERTY(std::optional<std::string>, netstate, setNetstate)
  ORV_LOGIN_PROPERTY(std::optional<std::string>, appSize, setAppSize)
  ORV_LOGIN_PROPERTY(std::optional<std::string>, description, setDescription)
  ORV_LOGIN_PROPERTY(bool, isRunByThirdAppUpdate, setIsRunByThirdAppUpdate)
  ORV_LOGIN_PROPERTY(std::optional<std::string>, privacyNoticeStr, setPrivacyNoticeStr)
  ORV_LOGIN_PROPERTY(bool, isLogoutingDevice, setIsLogoutingDevice)
  ORV_LOGIN_PROPERTY(std::optional<std::vector<std::string>>, factorTypes, setFactorTypes)
  ORV_LOGIN_PROPERTY(std::optional<std::vector<std::string>>, phoneNumbers, setPhoneNumbers)
  ORV_LOGIN_PROPERTY(std::optional<std::string>, mailAddr, setMailAddr)
  ORV_LOGIN_PROPERTY(bool, isAutoLogin, setIsAutoLogin)
  ORV_LOGIN_PROPERTY(std::int64_t, curNetStatusErrCode, setCurNetStatusErrCode)
  ORV_LOGIN_PROPERTY(std::int64_t, chkcertEnable, setChkcertEnable)
  ORV_LOGIN_PROPERTY(std::int64_t, registerType, setRegisterType)
  ORV_LOGIN_PROPERTY(std::uint64_t, itSSOLoginIndex, setItSSOLoginIndex)
  ORV_LOGIN_PROPERTY(bool, needUpdateITSSOInfo, setNeedUpdateITSSOInfo)
  ORV_LOGIN_PROPERTY(bool, nextLoginUseITSSO, setNextLoginUseITSSO)
  ORV_LOGIN_PROPERTY(std::optional<std::string>, realUserName, setRealUserName)
  ORV_LOGIN_PROPERTY(std::optional<std::string>, departmentInfo, setDepartmentInfo)

  // A plain flag (not observed): the login was asked for by another
  // application.
  bool fromThirdPart() const { return fromThirdPart_; }
  void setFromThirdPart(bool on) { fromThirdPart_ = on; }
  // {text: "SETTING_SYS_DEFAULT" localised, value: "0"} and the empty list.
  const Value& defaultOrgGroup() const { return defaultOrgGroup_; }
  const Value& defaultAssetGroup() const { return defaultAssetGroup_; }

  // The flow's common alert: none shows nothing; the button brings the
  // login screen found back to the top of its stack, then runs `after`.
  void showAlertWithTitle(const std::optional<std::string>& text, std::function<void()> after = {});
  // The login screen on the presented screens of the application's window
  // (not the alert's, which is key while its button's block runs), or null.
  std::shared_ptr<LoginViewController> loginViewController() const;

  // An observed request: the reply comes to onLoginManagerCallback. A key
  // or value holding the bridge's pair separator sends nothing: the bridge
  // refuses it and the dispatcher gets a failure for the tag on the next
  // main-queue turn.
  void sendObserved(const std::string& tag, const Value& dict);
  // The reply dispatcher (a notification named after the tag).
  void onLoginManagerCallback(const platform::Notification& n);
  // Calls `fn` with (code, data); an empty slot is not called (logged).
  void onCallback(std::int64_t code, const Value& data, const Callback& fn);

  // The gateway login.
  void loginWithInfo(const Value& info, FlagCallback callBack);
  void onLogin(std::int64_t code, const Value& data);
  void saveLoginParam(const Value& data);
  void saveOrvantaGateWayAddress();
  void clearFullNameAndOrgName();
  // Accepts a failure text of the safety-check flow; keeps nothing.
  void setResult(const std::string& text);

  // The automatic login: whether it may run now (the settings prepared for
  // it in memory), and one run; `callBack` is called once at the end of
  // the login, version and binding chain. No callback: nothing runs.
  bool isAutoLoginValid(const Value& launch);
  void autoLoginWithDict(const Value& dict, FlagCallback callBack);
  // The saved user with "@" and the suffix when both are there.
  std::string getLoginUserName();
  // Whether `ssid` (none: the current Wi-Fi network's) is one of the
  // configured intranet networks; an empty list says YES.
  bool isIntarnetSSID(const std::optional<std::string>& ssid);
  // The status bar's data-network type: 0 none, 5 Wi-Fi.
  std::int64_t getNetStatusType();
  std::optional<std::string> getWifiName();
  // The page after login: the engine is told the state first, then `p`
  // runs once with "safetyCheck" or "workspace".
  void loginForwardPublicWithCallback(const std::function<void(const std::string& page)>& p);

  // The requests whose replies go straight to a slot or to the handlers of
  // the binding, registration, version and navigation steps.
  void checkBindWithInfo(const Value& info, FlagCallback callBack);
  void safetyStrategyWithInfo(const Value& info, Callback callback);
  void CheckEscapeWithInfo(const Value& info, Callback callback);
  void checkSelfVersionWithInfo(const Value& info, Callback callback);
  // Adds the registration type and certificate fields to `info` (the
  // caller's dictionary is changed), then sends it; the const form sends a
  // copy.
  void registerWithInfo(Value& info, Callback callback);
  void registerWithInfo(const Value& info, Callback callback);
  void updateWithInfo(const Value& info, Callback callback);
  void bindLogoutWithInfo(const Value& info, Callback callback);
  void waitNavigationWithInfo(const Value& info, FlagCallback callback);
  void getAssetGroupsWithInfo(const Value& info, Callback callback);
  void checkbindaccede();
  void onCheckBind(std::int64_t code, const Value& data);
  void onCheckSelfVersion(std::int64_t code, const Value& data);
  void onRegister(std::int64_t code, const Value& data);
  void onWaitNavigation(std::int64_t code, const Value& data);
  void onGetAssetGroup(std::int64_t code, const Value& data);
  // The automatic login's completion (a do-nothing callback until one is
  // given).
  const FlagCallback& autoLoginCallback() const { return blockBackWhenAutoLogin_; }
  void setAutoLoginCallback(FlagCallback cb);

  // The own-version check's reply kept, the upgrade prompt after it (the
  // binding check follows when `bindcheck`), and the ignore request nobody
  // answers.
  void saveUpdateParam(const Value& data);
  void updateHintMessage(std::int64_t code, const Value& data, bool bindcheck);
  void ignoreWithInfo(const Value& info);

  // The automatic way's binding check, its reply and its dialogs; each
  // path ends in one call of the automatic login's completion (state 100
  // and the factor errors excepted).
  void equipmentBind();
  void onCheckBindAuto(std::int64_t code, const Value& data);
  void showBindAlertWithTitle(const std::optional<std::string>& text, std::int64_t code);
  void unbindedWithContent(const std::string& content, bool registered, const std::string& message);
  void othersBind(const std::optional<std::string>& user);
  void longTimeNolog();
  void setManualLoginForFailedByCheckBindResult(bool on);

  // The registration data the binding and the registration screens share.
  void clearLoginCache();
  void applyRegisterInfoFromBind(const Value& value, const std::string& key);
  void saveRegisterInfo(const Value& reply);
  Value getDefaultRegisterInfo() const;
  // `info` with the MDM check-in values of the managed configuration's copy
  // (a missing one empty, and logged).
  static Value withCheckInValues(Value info);

  // The single-sign-on account of group "NX_SSO_GROUP".
  Value getITSSOInfo();
  std::optional<std::string> getK7Pwd();
  bool saveITSSOInfoByUserInfo(const Value& info);
  bool deleteITSSOInfo();
  void updateITSSOChangerInfo();

 private:
  platform::NotificationCenter::Callback replyHandler();
  static void callFlag(const FlagCallback& fn, const char* slot, std::int64_t code, const Value& data);
  void failureMessage(std::int64_t error, std::optional<std::string>* message);
  void showFirstLoginAlert();
  // Calls the automatic login's completion (a copy: the call may replace it).
  void completeAutoLogin(std::int64_t code, const Value& info);
  void onAutoLogin(std::int64_t code, const Value& data, bool flag, platform::TimePoint start);
  void runBindState(std::int64_t code, const Value& data);
  void registerOnTheSpot();
  void upgradeFromPrompt(const Value& upgrade, bool forced);

  std::shared_ptr<shell::LoginObservedState> state_ = std::make_shared<shell::LoginObservedState>();
  platform::Observable<bool> offlinelogin_{false};
  platform::Observable<bool> firstLogin_{true};
  platform::Observable<std::optional<std::string>> srcPackageName_;
  platform::Observable<bool> isBind_{false};
  platform::Observable<std::optional<std::string>> icon_;
  platform::Observable<std::optional<std::string>> deviceId_;
  platform::Observable<Value> loginParam_;
  platform::Observable<Value> registerInfoFromBind_;
  platform::Observable<std::optional<std::string>> assetcodeEn_;
  platform::Observable<Value> orgGroup_;
  platform::Observable<Value> assetGroup_;
  platform::Observable<bool> checkUpdateOrvanta_{false};
  platform::Observable<bool> mayUpdateOrvanta_{false};
  platform::Observable<bool> updateHint_{false};
  platform::Observable<std::optional<std::string>> packageURL_;
  platform::Observable<std::optional<std::string>> appName_;
  platform::Observable<std::optional<std::string>> identifier_;
  platform::Observable<std::optional<std::string>> appVersion_;
  platform::Observable<std::optional<std::string>> forseUpdate_;
  platform::Observable<std::optional<std::string>> netstate_;
  platform::Observable<std::optional<std::string>> appSize_;
  platform::Observable<std::optional<std::string>> description_;
  platform::Observable<bool> isRunByThirdAppUpdate_{false};
  platform::Observable<std::optional<std::string>> privacyNoticeStr_;
  platform::Observable<bool> isLogoutingDevice_{false};
  platform::Observable<std::optional<std::vector<std::string>>> factorTypes_;
  platform::Observable<std::optional<std::vector<std::string>>> phoneNumbers_;
  platform::Observable<std::optional<std::string>> mailAddr_;
  platform::Observable<bool> isAutoLogin_{false};
  platform::Observable<std::int64_t> curNetStatusErrCode_{0};
  platform::Observable<std::int64_t> chkcertEnable_{0};
  platform::Observable<std::int64_t> registerType_{0};
  platform::Observable<std::uint64_t> itSSOLoginIndex_{0};
  platform::Observable<bool> needUpdateITSSOInfo_{false};
  platform::Observable<bool> nextLoginUseITSSO_{false};
  platform::Observable<std::optional<std::string>> realUserName_;
  platform::Observable<std::optional<std::string>> departmentInfo_;
  bool fromThirdPart_ = false;
  Value defaultOrgGroup_;
  Value defaultAssetGroup_ = Value(Value::Array{});

  FlagCallback blockBackWhenLogin_;
  FlagCallback blockBackWhenAutoLogin_;
  FlagCallback blockBackWhenCheckBind_;
  Callback blockBackWhenCheckSelfVersion_;
  Callback blockBackWhenUpdate_;
  Callback blockBackWhenRegister_;
  Callback blockBackWhenGetAssetGroup_;
  Callback blockBackWhenBindLogout_;
  FlagCallback blockBackWhenWaitNav_;
  Callback blockBackWhenSafetyStrategy_;
  Callback blockBackWhenCheckEscape_;
};

#undef ORV_LOGIN_PROPERTY

}  // namespace orv::app
