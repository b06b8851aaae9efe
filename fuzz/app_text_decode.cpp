// App-encrypted text reader: no overrun on any input, and whatever it accepts
// is exactly what the encoder makes of the bytes it returns (canonical
// Base64, zero fill, fill count below the block), with a zero byte after.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "security/crypt/app_crypt.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = Orvanta_SetRootKey(nullptr, 0, nullptr, 0) == 0;
  if (!ready || size > 1 << 14) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  char* plain = nullptr;
  uint32_t length = 0;
  if (Orvanta_DecodeAndDecrypt(text.c_str(), &plain, &length) != 0) return 0;
  if (plain[length] != '\0') std::abort();
  char* again = nullptr;
  if (Orvanta_EncryptAndEncode(plain, length, &again) != 0) std::abort();
  if (std::strcmp(again, text.c_str()) != 0) std::abort();
  std::free(again);
  std::free(plain);
  return 0;
}
