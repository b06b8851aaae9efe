// Small text tools shared by the C cores.
#include <cstdlib>
#include <cstring>
#include <charconv>

#include "base/tools/string_tools.h"

namespace {

// Folds ASCII letters only and ignores the locale, so bytes from 0x80 up compare as they are.
constexpr unsigned char FoldLower(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

// Sizes the two tag buffers in Tools_String_ParseXmlItem: the brackets and the terminator take 3
// bytes more than the name, and the slash of the closing tag a fourth.
constexpr size_t kMaxTagName = 255;

}  // namespace

void Tools_String_Trim(char* text) {
  if (text == nullptr) return;
  if (char* cr = std::strchr(text, '\r')) *cr = '\0';
  if (char* lf = std::strchr(text, '\n')) *lf = '\0';
  size_t start = 0;
  while (orv::tools::IsBlank(text[start])) ++start;
  size_t len = std::strlen(text + start);
  // len + 1 carries the terminator along. With "  ab " start is 2 and len 3, the text becomes "ab
  // " and the loop below cuts len to 2.
  if (start > 0) std::memmove(text, text + start, len + 1);
  while (len > 0 && orv::tools::IsBlank(text[len - 1])) --len;
  text[len] = '\0';
}

char* Tools_String_StrToJson(char* text, const char* pattern, const char* replacement,
                             unsigned int bufferSize) {
  if (text == nullptr || pattern == nullptr || replacement == nullptr) return text;
  const size_t plen = std::strlen(pattern);
  const size_t rlen = std::strlen(replacement);
  // A shorter replacement is not supported; an empty pattern would never end.
  if (plen == 0 || rlen == 0 || rlen < plen) return text;
  // A text without a terminator inside its buffer is not ours to touch.
  size_t len = strnlen(text, bufferSize);
  if (len >= bufferSize) return text;

  size_t pos = 0;
  while (const char* hit = std::strstr(text + pos, pattern)) {
    const size_t at = static_cast<size_t>(hit - text);
    const size_t grown = len - plen + rlen;
    // Replacing one byte by two in a text of 3 gives grown 4, which needs a buffer of 5; in a
    // smaller one the text ends just before this match, with earlier replacements kept.
    if (grown + 1 > bufferSize) {
      text[at] = '\0';
      break;
    }
    std::memmove(text + at + rlen, text + at + plen, len - at - plen + 1);
    std::memcpy(text + at, replacement, rlen);
    len = grown;
    // Searching resumes behind the inserted text, so a replacement that contains the pattern is
    // not replaced again.
    pos = at + rlen;
  }
  return text;
}

int Tools_String_ParseXmlItem(const char* xml, const char* name, char* out, unsigned int outSize) {
  if (xml == nullptr || name == nullptr || out == nullptr) return 1;
  const size_t nameLen = std::strlen(name);
  if (nameLen > kMaxTagName) return 1;
  char open[kMaxTagName + 3];
  char close[kMaxTagName + 4];
  open[0] = '<';
  std::memcpy(open + 1, name, nameLen);
  std::memcpy(open + 1 + nameLen, ">", 2);
  close[0] = '<';
  close[1] = '/';
  std::memcpy(close + 2, name, nameLen);
  std::memcpy(close + 2 + nameLen, ">", 2);
  const char* begin = std::strstr(xml, open);
  const char* end = std::strstr(xml, close);
  if (begin == nullptr || end == nullptr) return 1;
  begin += nameLen + 2;
  // Both searches start at the beginning of xml, so a closing tag standing before the opening one
  // is caught here. An empty element passes with n = 0 and gives an empty string.
  if (end < begin) return 1;
  const size_t n = static_cast<size_t>(end - begin);
  if (n >= outSize) return 1;
  std::memcpy(out, begin, n);
  out[n] = '\0';
  return 0;
}

int Tools_String_GetLocalEndian(void) { return 0; }

void Tools_uppercase(char* text) {
  if (text == nullptr) return;
  for (; *text != '\0'; ++text) {
    if (*text >= 'a' && *text <= 'z') *text = static_cast<char>(*text - 'a' + 'A');
  }
}

int Tools_ltoa(long value, char* buffer, unsigned int size) {
  if (buffer == nullptr || size == 0) return -1;
  char digits[32];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
  const size_t n = static_cast<size_t>(end - digits);
  // A cut number would be a different number: refuse rather than truncate.
  if (ec != std::errc() || n == 0 || n > size - 1) {
    buffer[0] = '\0';
    return -1;
  }
  std::memcpy(buffer, digits, n);
  buffer[n] = '\0';
  return 0;
}

int Tools_String_Strnicmp(const char* a, const char* b, size_t n) {
  if (a == nullptr || b == nullptr) return 0;
  for (size_t i = 0; i < n; ++i) {
    const unsigned char ca = FoldLower(static_cast<unsigned char>(a[i]));
    const unsigned char cb = FoldLower(static_cast<unsigned char>(b[i]));
    if (ca != cb) return static_cast<int>(ca) - static_cast<int>(cb);
    // Stops at a shared terminator, so nothing behind either text is read when n is larger;
    // Tools_String_StriStr relies on this near the end of its text.
    if (ca == '\0') return 0;
  }
  return 0;
}

char* Tools_String_StriStr(const char* text, const char* needle) {
  if (text == nullptr || needle == nullptr) return nullptr;
  const size_t n = std::strlen(needle);
  if (n == 0) return const_cast<char*>(text);
  for (const char* p = text; *p != '\0'; ++p) {
    if (Tools_String_Strnicmp(p, needle, n) == 0) return const_cast<char*>(p);
  }
  return nullptr;
}

// With exactly one null the result is 1 whichever side it is, so it tells equality, not order.
int Tools_String_StrCmp(const char* a, const char* b) {
  if (a == nullptr && b == nullptr) return 0;
  if (a == nullptr || b == nullptr) return 1;
  return std::strcmp(a, b);
}

int Tools_realloc_s(void* old, size_t oldLen, void** outNew, size_t newLen) {
  if (outNew == nullptr || newLen == 0) return 2;
  if (old != nullptr && oldLen == 0) return 2;
  if (old == nullptr && oldLen != 0) return 2;  // nothing to copy from
  // Nothing is allocated here: old stays valid and *outNew is left unwritten.
  if (oldLen >= newLen) return 0;
  void* block = std::calloc(newLen, 1);
  if (block == nullptr) return 3;
  // old is freed only once its copy exists, so after a result of 3 the caller still owns it; bytes
  // past oldLen stay zero from calloc.
  if (old != nullptr) {
    std::memcpy(block, old, oldLen);
    std::free(old);
  }
  *outNew = block;
  return 0;
}
