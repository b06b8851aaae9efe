// Private: the inline copy the bounded copies use for short lengths.
#pragma once

#include <cstddef>
#include <cstring>

namespace orv::securestr {

// Copies of up to 64 bytes as a few fixed-size moves (the compiler turns each
// fixed memcpy into one load and store); overlapping moves cover odd sizes.
// Only for ranges already known not to overlap.
inline void ShortCopy(unsigned char* d, const unsigned char* s, size_t n) {
  if (n >= 16) {
    if (n > 32) {
      std::memcpy(d + 16, s + 16, 16);
      std::memcpy(d + n - 32, s + n - 32, 16);
    }
    std::memcpy(d, s, 16);
    std::memcpy(d + n - 16, s + n - 16, 16);
  } else if (n >= 8) {
    std::memcpy(d, s, 8);
    std::memcpy(d + n - 8, s + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(d, s, 4);
    std::memcpy(d + n - 4, s + n - 4, 4);
  } else {
    for (size_t i = 0; i < n; ++i) d[i] = s[i];
  }
}

}  // namespace orv::securestr
