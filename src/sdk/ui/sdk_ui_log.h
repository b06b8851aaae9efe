// The SDK screens' log lines go through WriteLog under one module
// identifier, at two levels.
#pragma once

#include <cstdint>

namespace orv::sdk {

inline constexpr uint32_t kSdkUiLogModule = 4096;
inline constexpr uint32_t kSdkUiLogError = 1;
inline constexpr uint32_t kSdkUiLogNotice = 3;

}  // namespace orv::sdk
