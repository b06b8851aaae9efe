// Base64 of the public API: standard alphabet, "=" padding, no line breaks;
// the decoder works in place and skips every character outside the alphabet.
#include <array>
#include <cstdint>

#include "base/diagnose/log.h"
#include "base/tools/string_tools.h"
#include "tunnel/api/kvy_api.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr unsigned char kSkip = 0xFF;

constexpr std::array<unsigned char, 256> kValues = [] {
  std::array<unsigned char, 256> v{};
  v.fill(kSkip);
  for (unsigned i = 0; i < 64; ++i) {
    v[static_cast<unsigned char>(kAlphabet[i])] = static_cast<unsigned char>(i);
  }
  return v;
}();

}  // namespace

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
  // Writing never overtakes reading: every 4 characters read give at most 3
  // bytes written.
  uint32_t bits = 0;
  int held = 0;
  int o = 0;
  for (int i = 0; i < length; ++i) {
    const unsigned char v = kValues[static_cast<unsigned char>(text[i])];
    if (v == kSkip) continue;
    bits = (bits << 6) | v;
    if (++held == 4) {
      text[o++] = static_cast<char>(bits >> 16);
      text[o++] = static_cast<char>(bits >> 8);
      text[o++] = static_cast<char>(bits);
      bits = 0;
      held = 0;
    }
  }
  // A tail of 2 or 3 characters carries 1 or 2 bytes; a single character
  // carries none.
  if (held >= 2) {
    bits <<= 6 * (4 - held);
    text[o++] = static_cast<char>(bits >> 16);
    if (held == 3) text[o++] = static_cast<char>(bits >> 8);
  }
  if (o < length) text[o] = '\0';
  return o;
}
