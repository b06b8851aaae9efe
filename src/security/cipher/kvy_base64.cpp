// Base64 of the public API over the tools' engine: standard alphabet, "="
// padding, no line breaks; the decoder works in place and skips every
// character outside the alphabet.
#include <cstdint>

#include "base/diagnose/log.h"
#include "base/tools/string_tools.h"
#include "security/cipher/cipher.h"

int KVY_API_Base64Encode(const void* in, int length, char* out, int outSize) {
  if (in == nullptr || out == nullptr || length < 0 || outSize < 0) {
    TLOG(DIAG_LEVEL_ERR, "Parameter error!");
    return 0;
  }
  const int64_t encoded = (int64_t{length} + 2) / 3 * 4;
  if (outSize < 2 * int64_t{length} || outSize < encoded + 1) {
    TLOG(DIAG_LEVEL_ERR, "Not enough memory to output!");
    return 0;
  }
  return static_cast<int>(Tools_String_Base64EncodeTo(static_cast<const unsigned char*>(in),
                                                      static_cast<size_t>(length), out));
}

int KVY_API_Base64Decode(char* text, int length) {
  if (text == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "Parameter error!");
    return 0;
  }
  if (length <= 0) return 0;
  const int o = static_cast<int>(Tools_String_Base64DecodeSkipping(text, static_cast<size_t>(length)));
  if (o < length) text[o] = '\0';
  return o;
}
