// What other applications and the push channel hand the application, read
// without acting on it: the parameters of a launch URL and the parts of a
// push payload the application acts on. The shell's entries (app_delegate.h)
// log and act on what these read.
//
// Pure functions on their arguments; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/value.h"

namespace orv::app::inbound {

// `s` with A-Z as a-z; other bytes as they are.
std::string lowerAscii(std::string_view s);

// A launch URL's query: names lower-cased, values raw (not decoded), a later
// name replacing an earlier one; "pagename" from the path (between "://" and
// "?") when the URL's text holds no "pagename" anywhere.
struct LaunchUrl {
  std::optional<platform::Value> dict;  // nullopt: the URL has no "?"
  std::size_t piecesWithoutEquals = 0;  // query pieces skipped
};
LaunchUrl readLaunchUrl(std::string_view url);

// "+" to blank, then UTF-8 percent escapes; nullopt when they do not decode.
std::optional<std::string> decodeLaunchValue(std::string_view text);

// The parts of a push payload the application acts on.
struct PushPayload {
  // "aps" "alert" is the empty text: the message centre reloads.
  bool emptyAlert = false;
  // "aps" is a dictionary with entries: the gateway has messages.
  bool hasAps = false;
  // "zedu1" as text (a value of another kind as its description).
  std::optional<std::string> command;
  // "openUrl" as given; null when absent.
  platform::Value openUrl;
};
PushPayload readPushPayload(const platform::Value& payload);

// "openUrl" is "<type>;<target>[;…]": the type as given and lower-cased,
// and the target. nullopt when the value is no text of two pieces or more.
struct PushTarget {
  std::string typeAsGiven;
  std::string type;
  std::string target;
};
std::optional<PushTarget> readPushTarget(const platform::Value& openUrl);

}  // namespace orv::app::inbound
