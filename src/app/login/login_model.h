// The login screen's state and decisions without its views: the login type
// and auto-login rules, the input check and the login request, the reply's
// next step, the user-name prefix, the trimming, the gateway-address and
// keyboard rules. The view controller shows what this model decides.
//
// Owner: main.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/shell/bridge.h"
#include "app/shell/notice_names.h"
#include "platform/value.h"

namespace orv::app {

using shell::kIntarnetSSIDChangedNotification;
using shell::kLoginByThirdAppNotification;
using shell::kStopBeginAnimationNotification;
inline constexpr const char* kLoginCleanPwdNotification = "OrvantaLoginCleanPwd";
// Posted when the login opens the workspace; its home runs its own reminder.
inline constexpr const char* kCheckVersionNotification = "checkVersion";
inline constexpr const char* kClickLoginDateKey = "clickLoginDate";
inline constexpr const char* kForceLoginByUserKey = "OrvantaForceLoginByUser";
inline constexpr const char* kLaunchingInternetAddressKey = "OrvantaLaunchingOfInternetAddress";
inline constexpr const char* kLaunchingIntranetAddressKey = "OrvantaLaunchingOfIntranetAddress";
// The pair separator of the bridge's request text.
inline constexpr const char* kBridgePairSeparator = shell::kPairSeparator;

// A reply value read as text: strings as they are, numbers in decimal,
// null as empty, anything else as its description.
std::string ValueText(const platform::Value& v);

// The corner placement of the settings button and the forgot-password link.
struct CornerMetrics {
  double margin = 16;
  double size = 23;
};

// What the input check hands on: an alert key, or the login request.
using LoginCheck = std::variant<std::string, platform::Value>;

// What the login button's press reads besides the model's own state.
struct LoginInput {
  platform::Value internetAddress;  // settings, empty text when absent
  platform::Value intranetAddress;
  std::string noPassword = "0";
  std::string account;   // as typed
  std::string password;  // as typed (the secure field's code already copied)
  bool intranetNames = false;  // Config intarnetSSID holds a name
  std::int64_t netStatusType = 0;
  bool autoLoginOn = false;  // the check box highlighted
  std::int64_t tokenEnable = 0;
};

// The step after a login reply.
enum class LoginNext { kNothing, kFactor, kCheckVersion, kGenPolicy };
struct ReplyDecision {
  LoginNext next = LoginNext::kNothing;
  bool success = false;
  bool trackFailure = false;  // usage event and "clickLoginDate" removed
  bool clearPassword = false;
};

// The gateway-address rule of the screen's load.
struct AddressInput {
  platform::Value internetAddress;  // settings "internetAddress", "intranetAddress"
  platform::Value intranetAddress;
  platform::Value defaultInternetAddress;  // Config
  platform::Value defaultIntranetAddress;
  bool needGetTheUnifiedAccount = false;
  platform::Value launchingInternet;  // user defaults; null when absent
  platform::Value launchingIntranet;
};
struct AddressDecision {
  // Applied to the settings (and saved) when present.
  std::optional<platform::Value> applyInternet;
  std::optional<platform::Value> applyIntranet;
  bool saveSettings = false;
  bool gotoLoginSetting = false;
};

// The version reply's outcome: on to the binding, or one of the prompts.
enum class VersionNext { kBind, kForcedPrompt, kOptionalPrompt };
struct VersionDecision {
  VersionNext next = VersionNext::kBind;
  // The prompt's texts (prompts only).
  std::string title;
  std::string message;
  // The upgrade request (prompts only).
  platform::Value upgrade;
};

// The first page the login leads to.
enum class FirstPage { kNone, kSafetyCheck, kWorkspace };

// The check-bind reply's outcome.
enum class CheckBindNext { kBindState, kFactor, kAlert };
struct CheckBindDecision {
  CheckBindNext next = CheckBindNext::kAlert;
  std::string alertKey;  // kAlert only
};

// One step of the bind-state table.
enum class BindAction {
  kNothing,
  kAlert,               // alertText
  kPolicy,              // isBind set first
  kOthersBind,          // user
  kRegistrationPrompt,  // content, flag, message, promptButtonKey, showGroup
  kTreaty,              // content, flag
  kLongTimeNoLog,
  kAutoRegister,        // registerType 2, the variant that sets isBind
};
struct BindStep {
  BindAction action = BindAction::kNothing;
  std::string alertText;  // localized, parts joined
  std::string user;       // kOthersBind; empty when absent
  std::optional<std::string> content;
  bool flag = false;
  std::string message;
  std::string promptButtonKey;  // the prompt's button 1
  bool showGroup = false;       // button 1 shows the organisation rows first
  bool setIsBind = false;
  bool saveRegisterInfo = false;     // state 13: the rejected values restored
  bool keychainRegisterType = false;  // registerType 3 before the prompt
  bool turnOnAutoRegister = false;    // Config defaultAutoRegister 1 after it
};
// The configuration the bind-state table reads.
struct BindConfiguration {
  std::int64_t keychainCertAuth = 0;
};

// The two-button prompt before a registration.
struct RegistrationPrompt {
  std::string buttonKey;   // button 1
  bool showGroup = false;  // button 1 shows the organisation rows first
};

// The registration callback's outcome.
struct RegistrationStep {
  bool setIsBind = false;
  bool policy = false;
  bool manualLoginOff = false;  // setManualLoginForFailedByCheckBindResult: YES
  std::string alertKey;
};

// The agreement without its screen.
enum class AgreementNext { kScreen, kAcceptAndPolicy, kLoadGroupsThenRegister, kRegister };
struct AgreementStep {
  AgreementNext next = AgreementNext::kScreen;
  platform::Value organizationId;  // kLoadGroupsThenRegister
};

class LoginModel {
 public:
  // --- state (the screen's fields that are not views) ---
  bool isShow = false;
  bool useSafeKeyboard = false;
  std::optional<std::string> customUserPrefix;
  bool autoLoginButtonHidden = false;
  bool isAutoLogin = false;
  bool shouldHideLogin = false;
  std::optional<std::string> content;
  bool isRegistered = false;
  // Tag 1 marks the selected login type.
  int typePinTag = 0;
  int typeMessageTag = 0;
  // 0 on an intranet SSID, 1 outside.
  int autoLabTag = 0;
  bool autoLoginOn = false;
  // The check box and its caption hidden; the type buttons shown.
  bool autoLoginControlsHidden = false;
  bool typeButtonsShown = false;
  // The secure field's placeholder key set by the login type (nullopt: the
  // initial "LOGIN_EMAIL_PASSWORD").
  std::optional<std::string> passwordPlaceholder;

  // --- layout and load decisions ---
  static CornerMetrics cornerMetrics(bool tablet);
  // The user-name background's centre below the scroll view's centre.
  static double formOffset(double logoHeight) { return (logoHeight - 203) / 2; }
  // `autologin` null when absent; `autologinFlag` with its default "1".
  static bool autoLoginCheckState(const platform::Value& autologin, const std::string& autologinFlag,
                                  std::int64_t defaultAutoLogin);
  static bool autoLoginMustHide(const std::string& autologinFlag, std::int64_t defaultAutoLoginFlag,
                                bool intranetNames);
  static AddressDecision addressDecision(const AddressInput& in);
  // The one-button alert's text: none for nil, the key's text for empty.
  static std::optional<std::string> alertText(const std::optional<std::string>& message,
                                              const std::string& emptyText);
  // Overlap of the keyboard over the login button's bottom plus 10.
  static double keyboardOverlap(double loginButtonBottom, double viewHeight, double keyboardHeight);

  // --- login type and auto-login ---
  void typeMessageClick();
  void typePinClick();
  // Returns YES when the check box and caption are hidden by this call.
  // Shows the type buttons.
  bool hideAutoLoginButton();
  // Without intranet names the type buttons stay hidden, whatever hid the
  // check box before.
  void hideTypeButtons() { typeButtonsShown = false; }
  // The Wi-Fi change: `intranet` is the login service's answer for the SSID.
  void intarnetSSIDChanged(bool intranet);
  // Toggles the check box unless it is hidden.
  void autoLoginSelected();

  // --- input rules ---
  std::optional<std::string> userNameByAddUserPrefix(const std::optional<std::string>& name) const;
  std::optional<std::string> userNameByDelUserPrefix(const std::optional<std::string>& name) const;
  static std::string trimSpaceCharacterInText(const std::string& text);
  // "messageUid", "dynamicUid", "staticUid" or nullopt.
  std::optional<std::string> userType() const;
  // Steps 3 to 10 of the login action.
  LoginCheck checkInput(const LoginInput& in) const;
  // The reply's next step (`intranetNames`: Config intarnetSSID not empty).
  ReplyDecision replyDecision(std::int64_t ret, const platform::Value& data, bool offline, bool intranetNames) const;
  // The next step of a success outside the factor screen.
  static LoginNext nextAfterSuccess(bool offline) {
    return offline ? LoginNext::kGenPolicy : LoginNext::kCheckVersion;
  }

  // --- after the login: version, first page, binding ---
  // `success` and `data` of the version reply; texts localized.
  static VersionDecision versionDecision(bool runByThirdAppUpdate, std::int64_t success, const platform::Value& data);
  // The upgrade request of a version reply, defaults applied.
  static platform::Value upgradeInfo(const platform::Value& data);
  // The navigation wait comes before the first page in safe-check mode "1".
  static bool waitsForNavigation(const std::string& safeCheckMode) { return safeCheckMode == "1"; }
  static FirstPage firstPage(const std::optional<std::string>& pageName);
  static CheckBindDecision checkBindDecision(std::int64_t ret, const platform::Value& data);
  // The factor code of the login service's factorTypes: 0 none, -1 an
  // error, else the factor screen's.
  static std::int64_t factorCode(const std::optional<std::vector<std::string>>& types);
  // "a,b" as its parts; one part without a ",".
  static std::vector<std::string> splitAtComma(const std::string& text);
  // The agreement text after the factor: the reply's "content", the
  // localized "MDM_REGISTRATION_AGREEMENT" without a reply or for an empty one.
  static std::string agreementContent(const platform::Value& data);
  // The localized "MDM_FAILBIND_REJECT" with the reply's reject reason in
  // place of every "$1"; empty without a reply or its "checkresult".
  static std::string rejectText(const platform::Value& data);
  // The check-bind reply's bind state; 0 without a reply or its "state".
  static std::int64_t bindState(const platform::Value& data);
  // The prompt for its (localized) message: "MDM_NOBING" continues, any
  // other message moves on to the organisation rows.
  static RegistrationPrompt registrationPrompt(const std::string& message);
  // The offer to log another user's binding out, naming that user.
  static std::string othersBindMessage(const std::string& user);
  // The bind-state table for a check-bind reply (state read from data).
  static BindStep bindStep(const platform::Value& data, const BindConfiguration& config);
  // The registration callback; `setsIsBind` for the automatic registration
  // of bind state 15.
  static RegistrationStep registrationStep(bool ok, const platform::Value& data, bool setsIsBind);
  // `orgGroup` is the registration dictionary's "orgGroup" entry.
  static AgreementStep agreementStep(bool hideRegisterProtocol, bool registered, const platform::Value& orgGroup);

  // A login handed over by another application: accepted while the screen
  // is shown and both texts are present and not empty.
  bool acceptsThirdApp(const platform::Value& object) const;
};

}  // namespace orv::app
