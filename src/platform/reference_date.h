// The platform's reference date, 2001-01-01 00:00:00 UTC, as seconds from
// the Unix epoch: binary property lists and the stamps other applications
// read in the shared key space count their seconds from it.
#pragma once

#include <chrono>

namespace orv::platform {

inline constexpr std::chrono::seconds kReferenceDateFromUnixEpoch{978307200};

}  // namespace orv::platform
