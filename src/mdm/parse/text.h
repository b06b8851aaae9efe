// Text scanning shared by the readers.
#pragma once

#include <cstddef>
#include <cstring>

namespace orv::mdm::parse {

inline bool StartsWith(const char* text, const char* prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// The key name inside the first whole key element "<key>name</key>" at or
// after `from`, or null.
const char* FindKey(const char* from, const char* key);

// Copies at most size-1 characters of [begin, end) and terminates.
void CopyCut(char* out, size_t size, const char* begin, const char* end);

}  // namespace orv::mdm::parse
