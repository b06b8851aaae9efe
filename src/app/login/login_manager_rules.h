// The login service's decisions, free of views: which handler a reply goes
// to by the end of its name, which message a failed login shows, whether
// an automatic login may run and which page comes after the login.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/value.h"

namespace orv::app::login_rules {

// The reply handlers, in the order the names are tried.
enum class ReplyRoute {
  kLogin,
  kCheckBind,
  kSafetyStrategy,
  kCheckEscape,
  kCheckSelfVersion,
  kRegister,
  kUpgrade,
  kBindLogout,
  kWaitNavigation,
  kGetAssetGroups,
};

// The first row whose function name ends `name`; none: the reply is
// dropped ("mdmcheckbindaccede" among them).
std::optional<ReplyRoute> routeOfReply(std::string_view name);

// What a failed login shows.
struct LoginFailure {
  // The message key; none: nothing is shown.
  std::optional<std::string> messageKey;
  // -5: the single-sign-on retry may suppress the message.
  bool wrongPassword = false;
  // -20503: the gateway's first-login page instead of a message.
  bool firstLogin = false;
};
LoginFailure loginFailureOf(std::int64_t error);

// What the automatic way does for a check-bind state.
enum class BindStateAct {
  kBound,          // isBind, then the completion with the reply
  kAlert,          // the bind alert of `key` (+ user + `secondKey`)
  kOthersBind,     // the offer to log the other user's binding out
  kUnbound,        // the not-bound dialog
  kLongTimeNolog,  // the too-long-offline dialog
  kRegisterNow,    // the registration on the spot
  kNothing,
};
struct BindStateAction {
  BindStateAct act = BindStateAct::kAlert;
  // The alert's key, or the not-bound dialog's message key; empty for the
  // rejected registration, whose message is the rejection text.
  std::string key;
  // Not empty: the message is key's text, the bound user, this key's text.
  std::string secondKey;
  bool registered = false;        // kUnbound: the device is registered
  bool certRegisterType = false;  // registerType 3 first
  bool saveRejected = false;      // the rejected registration kept first
};
BindStateAction bindStateActionOf(std::int64_t state, std::string_view logout, std::int64_t keychainCertAuth);

// The hint a registration reply shows, and its further effect.
struct RegisterResult {
  std::optional<std::string> messageKey;  // none: the hint has no text
  double seconds = 1;
  bool certRegisterType = false;  // registerType 2
};
RegisterResult registerResultOf(std::int64_t code, bool hasReply, std::int64_t state);

// How the registration on the spot ends the automatic way.
enum class SpotAct {
  kManualLogin,  // automatic login off, then give up
  kBound,        // isBind, then the completion with the reply
  kAlert,        // the flow's alert of `alertKey`, give up after its button
  kGiveUp,       // give up at once
};
struct SpotOutcome {
  SpotAct act = SpotAct::kGiveUp;
  std::string alertKey;
};
SpotOutcome spotOutcomeOf(std::int64_t code, bool hasReply, std::int64_t state);

// What decides whether an automatic login may run, read before deciding.
struct AutoLoginSnapshot {
  bool unifiedMode = false;  // needGetTheUnifiedAccount not 0
  std::int64_t defaultAutoLogin = 0;
  bool forceLoginByUser = false;  // "OrvantaForceLoginByUser"
  // The settings "userName", "password", "Suffix" (empty when missing) and
  // "autologin" (none when missing: the default applies).
  std::string user;
  std::string password;
  std::string suffix;
  std::optional<std::string> autologin;
  std::optional<std::string> unified;  // the device's unified account
  std::optional<std::string> defaultInternetAddress;
  std::optional<std::string> defaultIntranetAddress;
  bool nextLoginUseITSSO = false;
  platform::Value launch;  // another application's launch parameters
  bool ssoMode = false;    // needSyncMDM is 1
  // The single-sign-on account (read in ssoMode only): none, or its user
  // and stored passwords.
  std::optional<std::string> ssoUserName;
  std::vector<std::string> ssoPasswords;
  std::uint64_t itSSOLoginIndex = 0;
};

struct AutoLoginVerdict {
  bool valid = false;
  // Settings written in memory, in order.
  std::vector<std::pair<std::string, std::string>> settings;
  bool clearNextLoginUseITSSO = false;
  bool advanceSsoIndex = false;
  // The lines to log, (level, text), in order.
  std::vector<std::pair<int, std::string>> log;
};
AutoLoginVerdict autoLoginVerdictOf(const AutoLoginSnapshot& s);

// The usage event an automatic login records (action "AutoLogin"): an
// online success, else a failure or an offline login ("-95"), each with
// the elapsed seconds as the values. `errorCode` none: the reply had none.
struct AutoLoginEvent {
  bool online = false;  // the version check follows
  std::string label;
  std::vector<std::pair<std::string, std::string>> values;
};
AutoLoginEvent autoLoginEventOf(std::int64_t code, bool offlinelogin, const std::optional<std::string>& errorCode,
                                const std::string& elapsed);

// The page after login and the workspace state told to the engine first.
struct FirstPage {
  std::string state;  // "2" or "3"
  std::string page;   // "safetyCheck" or "workspace"
  bool postThirdPartSafeCheck = false;
};
FirstPage firstPageOf(std::string_view accesscheckEn, std::string_view safeCheckMode, bool mdmEnabled,
                      bool thirdPartyCheck);

// A reply value read as the text of a number reads: leading digits, 0 for
// anything else or for none. (Numbers as they are.)
std::int64_t integerOfText(std::string_view text);

}  // namespace orv::app::login_rules
