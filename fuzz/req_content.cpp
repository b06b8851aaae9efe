// Request-text reader: no overrun on any text, and the value found equals a
// naive reading that splits the text at every "&nxsp" and takes the first
// entry starting with the key and "=". The first input byte gives the key's
// length; the key is the next bytes (without "=" and separators), the rest the
// request text.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "workbench/context/text.h"

namespace {

std::optional<std::string> Naive(const std::string& text, const std::string& key) {
  const std::string sep = "&nxsp";
  std::vector<std::string> entries;
  size_t start = 0;
  for (size_t at; (at = text.find(sep, start)) != std::string::npos; start = at + sep.size()) {
    entries.push_back(text.substr(start, at - start));
  }
  entries.push_back(text.substr(start));
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].rfind(key + "=", 0) != 0) continue;
    const std::string value = entries[i].substr(key.size() + 1);
    const bool last = i + 1 == entries.size();
    if (!last) return value.substr(0, MAVLEN_REQ_CONTENT_MAX);
    if (value.empty() || value.size() >= MAVLEN_REQ_CONTENT_MAX) return std::nullopt;
    return value;
  }
  return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 1 << 16) return 0;
  const size_t keyLength = data[0] % 16;
  if (size < 1 + keyLength) return 0;
  std::string key(reinterpret_cast<const char*>(data + 1), keyLength);
  std::string text(reinterpret_cast<const char*>(data + 1 + keyLength), size - 1 - keyLength);
  // C texts end at their first NUL; keys hold no "=" and no separator.
  key = key.substr(0, key.find('\0'));
  text = text.substr(0, text.find('\0'));
  if (key.empty() || key.find('=') != std::string::npos || key.find("&nxsp") != std::string::npos) return 0;

  char* got = Mavlen_GetReqContent(text.c_str(), key.c_str());
  const auto expected = Naive(text, key);
  if (expected.has_value() != (got != nullptr)) std::abort();
  if (got != nullptr && *expected != got) std::abort();
  std::free(got);
  return 0;
}
