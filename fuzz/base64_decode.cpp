// Lenient Base64 decoder: no overrun on any input; canonical text (alphabet
// only, whole groups, no padding) survives a decode/encode round trip.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/tools/string_tools.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  unsigned int count = 0;
  unsigned char* out =
      Tools_String_Decode_Base64(text.data(), static_cast<unsigned>(size), &count);
  bool highByte = false;
  for (unsigned char c : text) highByte |= c > 127;
  if (out == nullptr) {
    if (!highByte) std::abort();  // only a high byte in a group is refused
    return 0;
  }
  if (count > size / 4 * 3 || out[count] != 0) std::abort();

  bool canonical = size % 4 == 0;
  for (unsigned char c : text) {
    canonical &= (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 c == '+' || c == '/';
  }
  if (canonical && !(size >= 2 && text[0] == '+' && text[1] == ' ')) {
    char* again = Tools_String_Code_Base64(out, count);
    if (again == nullptr || text != again) std::abort();
    std::free(again);
  }
  std::free(out);
  return 0;
}
