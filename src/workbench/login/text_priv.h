// Text helpers the login's sources share.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace orv::mavlen::login {

// Copies the text (null reads as empty) into the field, cut to fit and
// terminated.
template <size_t N>
void CopyCut(char (&field)[N], const char* text) {
  std::strncpy(field, text != nullptr ? text : "", N - 1);
  field[N - 1] = '\0';
}

// Overwrites a heap text before it is freed, so no secret stays behind in
// freed memory; the pointer is left null.
inline void WipeFree(char*& text) {
  if (text != nullptr) {
    std::memset(text, 0, std::strlen(text));
    std::free(text);
  }
  text = nullptr;
}

}  // namespace orv::mavlen::login
