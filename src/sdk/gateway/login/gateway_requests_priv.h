// Helpers shared by the files that build the gateway requests.
#pragma once

#include <cstdint>
#include <cstdio>

namespace orv::sdk::login {

// Bounded printing as the buffers of the requests have it: a text that does
// not fit is cut at the buffer's end; a format that fails leaves the buffer
// empty and answers false.
template <typename... Args>
bool PrintBounded(char* buffer, uint32_t size, const char* format, Args... args) {
  const int n = snprintf(buffer, size, format, args...);
  if (n < 0) {
    buffer[0] = '\0';
    return false;
  }
  return true;
}

}  // namespace orv::sdk::login
