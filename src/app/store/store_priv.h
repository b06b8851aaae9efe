// What the store's own sources share; nothing outside the store includes it.
#pragma once

#include <string>
#include <string_view>

#include "platform/bundle.h"

namespace orv::app {

// The text of a message key in the application's string tables.
inline std::string storeText(std::string_view key) { return platform::Bundle::main().localizedString(key); }

}  // namespace orv::app
