// Standard Base64 (with padding) and its lenient decoder.
#include <array>
#include <cstdlib>
#include <cstring>

#include "base/tools/string_tools.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Decoder values; characters outside the alphabet count as 255 in the bit
// arithmetic (the decoder does not reject them).
constexpr std::array<unsigned char, 256> kValues = [] {
  std::array<unsigned char, 256> v{};
  v.fill(255);
  for (unsigned i = 0; i < 64; ++i) v[static_cast<unsigned char>(kAlphabet[i])] = static_cast<unsigned char>(i);
  return v;
}();

}  // namespace

size_t Tools_String_Base64EncodeTo(const unsigned char* data, size_t len, char* out) {
  size_t o = 0;
  size_t i = 0;
  for (; i + 3 <= len; i += 3) {
    const uint32_t w = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8) | data[i + 2];
    out[o++] = kAlphabet[(w >> 18) & 63];
    out[o++] = kAlphabet[(w >> 12) & 63];
    out[o++] = kAlphabet[(w >> 6) & 63];
    out[o++] = kAlphabet[w & 63];
  }
  if (const size_t rest = len - i; rest > 0) {
    const uint32_t w = (uint32_t{data[i]} << 16) | (rest == 2 ? uint32_t{data[i + 1]} << 8 : 0);
    out[o++] = kAlphabet[(w >> 18) & 63];
    out[o++] = kAlphabet[(w >> 12) & 63];
    out[o++] = rest == 2 ? kAlphabet[(w >> 6) & 63] : '=';
    out[o++] = '=';
  }
  out[o] = '\0';
  return o;
}

char* Tools_String_Code_Base64(const unsigned char* data, unsigned int len) {
  if (len > 0 && data == nullptr) return nullptr;
  const size_t size = (static_cast<size_t>(len) + 2) / 3 * 4 + 1;
  char* out = static_cast<char*>(std::malloc(size));
  if (out == nullptr) return nullptr;
  Tools_String_Base64EncodeTo(data, len, out);
  return out;
}

unsigned char* Tools_String_Decode_Base64(const char* text, unsigned int len,
                                          unsigned int* outCount) {
  if (text == nullptr && len > 0) return nullptr;
  const size_t size = static_cast<size_t>(len) / 4 * 3 + 4;
  auto* out = static_cast<unsigned char*>(std::malloc(size));
  if (out == nullptr) return nullptr;

  const auto* in = reinterpret_cast<const unsigned char*>(text);
  size_t n = len;
  if (n >= 2 && in[0] == '+' && in[1] == ' ') {
    in += 2;
    n -= 2;
  }
  size_t o = 0;
  for (size_t i = 0; i + 4 <= n; i += 4) {
    const unsigned char* g = in + i;
    if (g[0] > 127 || g[1] > 127 || g[2] > 127 || g[3] > 127) {
      std::free(out);
      return nullptr;
    }
    const unsigned c1 = kValues[g[0]], c2 = kValues[g[1]], c3 = kValues[g[2]], c4 = kValues[g[3]];
    out[o++] = static_cast<unsigned char>(c1 * 4 + c2 / 16);
    if (g[2] == '=') continue;
    out[o++] = static_cast<unsigned char>(c2 * 16 + c3 / 4);
    if (g[3] == '=') continue;
    out[o++] = static_cast<unsigned char>(c3 * 64 + c4);
  }
  out[o] = '\0';
  if (outCount != nullptr) *outCount = static_cast<unsigned int>(o);
  return out;
}
