// Steps of the core's start-up kept inside the core.
#pragma once

namespace orv::mavlen {

// Zeroes every member of g_stMavlenCTX and empties both app lists.
void ResetContext();
// Hands the log and session-update callbacks to the SDK.
void InstallSdkCallbacks();

}  // namespace orv::mavlen
