// Shared by the manager's files only.
#pragma once

#include <string>
#include <string_view>

#include "platform/bundle.h"

namespace orv::app::notice_priv {

// A message key's text in the application's string tables.
inline std::string L(std::string_view key) { return platform::Bundle::main().localizedString(key); }

}  // namespace orv::app::notice_priv
