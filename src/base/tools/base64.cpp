// The one Base64 engine: the standard alphabet and the file store's variant
// share the encoder and the strict decoder; the lenient grouped decoder and
// the in-place one that skips foreign characters stay for callers that want
// exactly those rules.
#include <array>
#include <cstdlib>
#include <cstring>

#include "base/tools/string_tools.h"

namespace {

// Turns bytes into Base64 text and back over two 64-character alphabets, with lookup tables for
// decoding built from those alphabets at compile time. Encoding packs three bytes into a 24-bit
// word and cuts it into four 6-bit indexes; decoding reverses that. The public functions are thin
// shells that choose an alphabet and, where they return a buffer, allocate it with malloc and hand
// ownership to the caller. The decoders differ in how they treat foreign characters, padding and
// incomplete groups, so they are not interchangeable.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Here "+" is 62 and "-" is 63, so "/" is foreign to this variant.
constexpr char kStoreAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+-";
// Lies outside the valid values 0 to 63, so it cannot be mistaken for one.
constexpr unsigned char kForeign = 255;

// Decoder values; characters outside the alphabet are kForeign.
constexpr std::array<unsigned char, 256> ValuesOf(const char* alphabet) {
  std::array<unsigned char, 256> v{};
  v.fill(kForeign);
  for (unsigned i = 0; i < 64; ++i) v[static_cast<unsigned char>(alphabet[i])] = static_cast<unsigned char>(i);
  return v;
}
constexpr std::array<unsigned char, 256> kValues = ValuesOf(kAlphabet);
constexpr std::array<unsigned char, 256> kStoreValues = ValuesOf(kStoreAlphabet);

// Needs room for (len + 2) / 3 * 4 + 1 characters at out and does not check it. The result
// excludes the terminator.
size_t EncodeTo(const char* alphabet, const unsigned char* data, size_t len, char* out) {
  size_t o = 0;
  size_t i = 0;
  // Written as i + 3 <= len because len - 3 would wrap for inputs shorter than three bytes.
  for (; i + 3 <= len; i += 3) {
    const uint32_t w = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8) | data[i + 2];
    out[o++] = alphabet[(w >> 18) & 63];
    out[o++] = alphabet[(w >> 12) & 63];
    out[o++] = alphabet[(w >> 6) & 63];
    out[o++] = alphabet[w & 63];
  }
  // Missing bytes count as zero bits: the single byte 0x4D gives indexes 19 and 16, so "TQ==".
  if (const size_t rest = len - i; rest > 0) {
    const uint32_t w = (uint32_t{data[i]} << 16) | (rest == 2 ? uint32_t{data[i + 1]} << 8 : 0);
    out[o++] = alphabet[(w >> 18) & 63];
    out[o++] = alphabet[(w >> 12) & 63];
    out[o++] = rest == 2 ? alphabet[(w >> 6) & 63] : '=';
    out[o++] = '=';
  }
  out[o] = '\0';
  return o;
}

bool IsWrapSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Whole groups of four; "=" fills only the third and fourth places of the
// last group. Writes at most len / 4 * 3 bytes.
bool StrictDecode(const std::array<unsigned char, 256>& values, const char* text, size_t len,
                  bool skipSpace, unsigned char* out, size_t* outCount) {
  // Empty text passes with null pointers and yields a count of zero.
  if (len > 0 && (text == nullptr || out == nullptr)) return false;
  size_t o = 0;
  uint32_t bits = 0;
  int held = 0;
  int pad = 0;
  bool ended = false;  // a padded group closed the text
  for (size_t i = 0; i < len; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (skipSpace && IsWrapSpace(c)) continue;
    if (ended) return false;
    unsigned v = 0;
    if (c == '=') {
      // One character carries only 6 bits, less than a byte, so padding needs two before it.
      if (held < 2) return false;
      ++pad;
    } else {
      v = values[c];
      if (v == kForeign || pad > 0) return false;
    }
    bits = (bits << 6) | v;
    // Padding adds zero bits, keeping the first byte at bit 16: "TQ==" becomes 0x4D0000, and pad =
    // 2 lets only 0x4D out.
    if (++held == 4) {
      out[o++] = static_cast<unsigned char>(bits >> 16);
      if (pad < 2) out[o++] = static_cast<unsigned char>(bits >> 8);
      if (pad < 1) out[o++] = static_cast<unsigned char>(bits);
      ended = pad > 0;
      bits = 0;
      held = 0;
    }
  }
  if (held != 0) return false;
  // Set only on success; after a failure out may already hold earlier groups.
  if (outCount != nullptr) *outCount = o;
  return true;
}

}  // namespace

size_t Tools_String_Base64EncodeTo(const unsigned char* data, size_t len, char* out) {
  return EncodeTo(kAlphabet, data, len, out);
}

size_t Tools_String_StoreBase64EncodeTo(const unsigned char* data, size_t len, char* out) {
  return EncodeTo(kStoreAlphabet, data, len, out);
}

char* Tools_String_Code_Base64(const unsigned char* data, unsigned int len) {
  if (len > 0 && data == nullptr) return nullptr;
  // Widened before adding, so a len near the unsigned int limit does not wrap where size_t is
  // larger. Four bytes need 6 / 3 * 4 + 1 = 9.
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
  // A leading "+ " is dropped, as it would otherwise shift every group by two characters.
  if (n >= 2 && in[0] == '+' && in[1] == ' ') {
    in += 2;
    n -= 2;
  }
  // Foreign characters are not rejected: they count as 255 in the bit
  // arithmetic.
  size_t o = 0;
  // One to three characters left after the last whole group are ignored.
  for (size_t i = 0; i + 4 <= n; i += 4) {
    const unsigned char* g = in + i;
    if (g[0] > 127 || g[1] > 127 || g[2] > 127 || g[3] > 127) {
      std::free(out);
      return nullptr;
    }
    const unsigned c1 = kValues[g[0]], c2 = kValues[g[1]], c3 = kValues[g[2]], c4 = kValues[g[3]];
    // The casts keep the low 8 bits: "TWFu" has 19, 22, 5, 46, so 19 * 4 + 1 = 77, then 22 * 16 +
    // 1 = 353, stored as 97.
    out[o++] = static_cast<unsigned char>(c1 * 4 + c2 / 16);
    // Padding ends only this group; later groups are still decoded and appended.
    if (g[2] == '=') continue;
    out[o++] = static_cast<unsigned char>(c2 * 16 + c3 / 4);
    if (g[3] == '=') continue;
    out[o++] = static_cast<unsigned char>(c3 * 64 + c4);
  }
  out[o] = '\0';
  if (outCount != nullptr) *outCount = static_cast<unsigned int>(o);
  return out;
}

// Overwrites text and adds no terminator, so the returned count is the only mark of the end. "="
// is skipped like other foreign characters.
size_t Tools_String_Base64DecodeSkipping(char* text, size_t len) {
  if (text == nullptr) return 0;
  // Writing never overtakes reading: every 4 characters read give at most 3
  // bytes written.
  uint32_t bits = 0;
  int held = 0;
  size_t o = 0;
  for (size_t i = 0; i < len; ++i) {
    const unsigned char v = kValues[static_cast<unsigned char>(text[i])];
    if (v == kForeign) continue;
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
    // Aligns the tail as if its group were full: "TQ" holds 1232, shifted by 12 to 0x4D0000.
    bits <<= 6 * (4 - held);
    text[o++] = static_cast<char>(bits >> 16);
    if (held == 3) text[o++] = static_cast<char>(bits >> 8);
  }
  return o;
}

bool Tools_String_StoreBase64DecodeTo(const char* text, size_t len, unsigned char* out,
                                      size_t* outCount) {
  // Refuses incomplete groups before anything is written to out.
  if (len % 4 != 0) return false;
  return StrictDecode(kStoreValues, text, len, false, out, outCount);
}

unsigned char* Tools_String_Base64DecodeStrict(const char* text, size_t len, size_t* outCount,
                                               bool skipSpace) {
  if (text == nullptr && len > 0) return nullptr;
  // The extra byte holds the terminator and keeps the request above zero for empty text.
  auto* out = static_cast<unsigned char*>(std::malloc(len / 4 * 3 + 1));
  if (out == nullptr) return nullptr;
  size_t count = 0;
  if (!StrictDecode(kValues, text, len, skipSpace, out, &count)) {
    std::free(out);
    return nullptr;
  }
  out[count] = '\0';
  if (outCount != nullptr) *outCount = count;
  return out;
}
