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

// A reply value read as the text of a number reads: leading digits, 0 for
// anything else or for none. (Numbers as they are.)
std::int64_t integerOfText(std::string_view text);

}  // namespace orv::app::login_rules
