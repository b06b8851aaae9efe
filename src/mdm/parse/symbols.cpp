// Text replacement and the XML entities.
#include "mdm/parse/symbols.h"

#include <cstdlib>
#include <cstring>
#include <string>

// Replaces texts by building the result apart from the input, then copying it back over the input
// when it cannot be longer. Replaced text is not scanned again within a call, so "&amp;amp;"
// becomes "&amp;" in one pass. MDM_RevertSpecialSymbol relies on the copy back.
char* MDM_ReplaceSymbol(char* text, const char* pattern, const char* replacement) {
  if (text == nullptr || pattern == nullptr || replacement == nullptr || pattern[0] == '\0') return nullptr;
  const size_t patternLength = std::strlen(pattern);
  std::string result;
  const char* from = text;
  for (const char* hit = std::strstr(from, pattern); hit != nullptr; hit = std::strstr(from, pattern)) {
    result.append(from, static_cast<size_t>(hit - from));
    result.append(replacement);
    from = hit + patternLength;
  }
  result.append(from);
  char* out = strdup(result.c_str());
  if (out == nullptr) return nullptr;
  // Never longer than the text it came from: it fits in place.
  if (std::strlen(replacement) <= patternLength && !result.empty()) {
    std::memcpy(text, result.c_str(), result.size() + 1);
  }
  return out;
}

void MDM_RevertSpecialSymbol(char* text) {
  if (text == nullptr) return;
  static const char* const kEntities[][2] = {
      {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}};
  for (const auto& e : kEntities) {
    if (std::strstr(text, e[0]) == nullptr) continue;
    // Each entity is longer than its character, so the text itself is rewritten and the returned
    // copy can be freed at once.
    std::free(MDM_ReplaceSymbol(text, e[0], e[1]));
  }
}
