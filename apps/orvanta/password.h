// The sign-up password when it is not on the command line.
#pragma once

#include <string>

namespace orv::cli {

inline constexpr const char* kPasswordEnv = "ORVANTA_PASSWORD";

// The first line of `file` when one is named, else $ORVANTA_PASSWORD, else
// what the user types at a prompt on the terminal (not echoed). False with
// *why set when none of them gives a password.
bool FindPassword(const std::string& user, const std::string& file, std::string* password, std::string* why);

}  // namespace orv::cli
