// Shared by the manager's files only.
#pragma once

#include <string>
#include <string_view>

#include <cstdint>
#include <optional>

#include "platform/bundle.h"
#include "platform/text.h"
#include "platform/value.h"

namespace orv::app::notice_priv {

// The engine's Wi-Fi action request (the manager's and the Wi-Fi screen's).
inline constexpr const char* kExecuteWifiAction = "mdm/mdm_executeWifiAction";

// A message key's text in the application's string tables.
inline std::string L(std::string_view key) { return platform::Bundle::main().localizedString(key); }

// A notice value as an integer: numbers as they are, texts by the
// platform's rules (absent or not a number: 0).
inline std::int64_t IntOf(const platform::Value& v) {
  if (v.type() == platform::Value::Type::kString) return platform::integerValue(v.asString());
  if (v.type() == platform::Value::Type::kInt || v.type() == platform::Value::Type::kDouble) return v.asInt();
  return 0;
}

// The notice's "id" when it has one (queued notices).
inline std::optional<std::string> IdOf(const platform::Value& info) {
  if (info["id"].type() != platform::Value::Type::kString) return std::nullopt;
  return info["id"].asString();
}

}  // namespace orv::app::notice_priv
