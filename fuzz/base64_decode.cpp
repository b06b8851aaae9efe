// Base64 decoders: no overrun on any input. Lenient: canonical text
// (alphabet only, whole groups, no padding) survives a decode/encode round
// trip. Strict: takes all canonical text, gives what the lenient one gives
// for what it takes, and reads wrapped text as the same text unwrapped.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/tools/string_tools.h"

namespace {

void CheckStrict(const std::string& text, const unsigned char* lenient, unsigned int lenientCount,
                 bool canonical) {
  size_t count = 0;
  unsigned char* out = Tools_String_Base64DecodeStrict(text.data(), text.size(), &count, false);
  if (canonical && out == nullptr) std::abort();
  if (out != nullptr) {
    if (lenient == nullptr || count != lenientCount || std::memcmp(out, lenient, count) != 0 || out[count] != 0) {
      std::abort();
    }
  }
  std::string unwrapped;
  for (const char c : text) {
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') unwrapped += c;
  }
  size_t wrappedCount = 0;
  unsigned char* wrapped = Tools_String_Base64DecodeStrict(text.data(), text.size(), &wrappedCount, true);
  size_t plainCount = 0;
  unsigned char* plain = Tools_String_Base64DecodeStrict(unwrapped.data(), unwrapped.size(), &plainCount, false);
  if ((wrapped == nullptr) != (plain == nullptr)) std::abort();
  if (wrapped != nullptr && (wrappedCount != plainCount || std::memcmp(wrapped, plain, plainCount) != 0)) {
    std::abort();
  }
  std::free(plain);
  std::free(wrapped);
  std::free(out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  unsigned int count = 0;
  unsigned char* out =
      Tools_String_Decode_Base64(text.data(), static_cast<unsigned>(size), &count);
  bool highByte = false;
  for (unsigned char c : text) highByte |= c > 127;
  bool canonical = size % 4 == 0;
  for (unsigned char c : text) {
    canonical &= (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 c == '+' || c == '/';
  }
  CheckStrict(text, out, count, canonical);
  if (out == nullptr) {
    if (!highByte) std::abort();  // only a high byte in a group is refused
    return 0;
  }
  if (count > size / 4 * 3 || out[count] != 0) std::abort();

  if (canonical && !(size >= 2 && text[0] == '+' && text[1] == ' ')) {
    char* again = Tools_String_Code_Base64(out, count);
    if (again == nullptr || text != again) std::abort();
    std::free(again);
  }
  std::free(out);
  return 0;
}
