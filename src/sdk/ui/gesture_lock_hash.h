// The gesture code's hash: 1000 passes of upper-case hexadecimal SHA-256
// over the text followed by a fixed salt, the same in every app sharing
// the store. Kept apart from the store so that it can be timed alone.
#pragma once

#include <string>

namespace orv::sdk {

// Appended to the text before every pass of the hash.
inline constexpr const char* kGestureLockSalt = "Qm7#vTe2!Lw9pZr4^Hc8Ny1";

// One pass: upper-case hexadecimal ("%02X" per byte) of SHA-256.
std::string GestureLockHashPass(const std::string& text);
// The 1000 salted passes.
std::string GestureLockHash(const std::string& text);

}  // namespace orv::sdk
