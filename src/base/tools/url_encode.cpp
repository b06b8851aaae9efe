// Percent-encoding: letters, digits and ' ( ) * - . _ ~ stay; every other
// byte becomes %XX (upper-case hex).
#include <array>
#include <climits>
#include <cstdlib>

#include "base/tools/string_tools.h"

namespace {

constexpr std::array<bool, 256> kKeep = [] {
  std::array<bool, 256> keep{};
  for (int c = '0'; c <= '9'; ++c) keep[c] = true;
  for (int c = 'A'; c <= 'Z'; ++c) keep[c] = true;
  for (int c = 'a'; c <= 'z'; ++c) keep[c] = true;
  for (unsigned char c : {'\'', '(', ')', '*', '-', '.', '_', '~'}) keep[c] = true;
  return keep;
}();

constexpr char kHex[] = "0123456789ABCDEF";

// Encodes until a NUL, srcLen bytes, or until the next unit would not fit
// whole. Returns whether the whole source was encoded.
bool Encode(const char* src, size_t srcLen, char* out, size_t outSize, size_t* written) {
  size_t o = 0;
  size_t i = 0;
  for (; i < srcLen && src[i] != '\0'; ++i) {
    const auto c = static_cast<unsigned char>(src[i]);
    if (kKeep[c]) {
      if (o + 1 > outSize) break;
      out[o++] = static_cast<char>(c);
    } else {
      if (o + 3 > outSize) break;
      out[o++] = '%';
      out[o++] = kHex[c >> 4];
      out[o++] = kHex[c & 15];
    }
  }
  *written = o;
  return i == srcLen || src[i] == '\0';
}

}  // namespace

int Tools_String_URLEncode(const char* src, unsigned int srcLen, char* out, unsigned int outSize,
                           unsigned int* outLen) {
  if (src == nullptr || out == nullptr || outLen == nullptr) return TOOLS_URLENCODE_BAD_ARG;
  size_t written = 0;
  const bool whole = Encode(src, srcLen, out, outSize, &written);
  *outLen = static_cast<unsigned int>(written);
  return whole ? TOOLS_URLENCODE_OK : TOOLS_URLENCODE_TRUNCATED;
}

char* Orvanta_String_URLEncode(const char* src, unsigned int srcLen, unsigned int* outLen) {
  if (src == nullptr || srcLen == 0 || outLen == nullptr) return nullptr;
  const size_t size = 3 * static_cast<size_t>(srcLen) + 4;
  if (size > UINT_MAX) return nullptr;  // the length could not be reported
  char* out = static_cast<char*>(std::malloc(size));
  if (out == nullptr) return nullptr;
  size_t written = 0;
  Encode(src, srcLen, out, size, &written);  // the buffer always holds the whole encoding
  out[written] = '\0';
  *outLen = static_cast<unsigned int>(written);
  return out;
}
