// The secure browser's entry points the SDK calls. Until the browser itself
// lands, the two list setters record the last text handed to them so that
// callers can be checked.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// Replace the browser's web-app address white or black list with the policy
// element's text (length bytes); 0.
int updateWebAppAddressWhiteListByPolicy(const char* text, uint32_t length);
int updateWebAppAddressBlackListByPolicy(const char* text, uint32_t length);
// Monotonic clock ticks (nanoseconds) as seconds.
double MachTimeToSecs(uint64_t ticks);

namespace orv::sdk::browser {
// The last list text received (none before the first call or after Reset).
std::optional<std::string> RecordedWhiteList();
std::optional<std::string> RecordedBlackList();
void ResetRecordedLists();
}  // namespace orv::sdk::browser
