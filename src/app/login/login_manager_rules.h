// The login service's decisions, free of views: which handler a reply goes
// to by the end of its name, and which message a failed login shows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

// A reply value read as the text of a number reads: leading digits, 0 for
// anything else or for none. (Numbers as they are.)
std::int64_t integerOfText(std::string_view text);

}  // namespace orv::app::login_rules
