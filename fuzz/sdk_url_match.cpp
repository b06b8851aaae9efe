// URL splitting and rule matching: no overrun on any URL or rule, and the
// answers keep their basic laws.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sdk/config/url_filter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t cut = input.find('\n');
  const std::string url = input.substr(0, cut).c_str();
  const std::string rule = cut == std::string::npos ? "" : input.substr(cut + 1).c_str();

  ORVANTA_URL_PARSE_S parsed;
  Orvanta_ParseUrl(url.c_str(), &parsed);
  ORVANTA_URL_PARTS_S parts;
  if (Orvanta_CreateUrlByParsedParam(&parsed, &parts) == 0) {
    const size_t n = strlen(parts.pcAddress);
    if (n == 0 || n > url.size()) std::abort();
    if (strchr(parts.pcAddress, '?') != nullptr || strchr(parts.pcAddress, '#') != nullptr) {
      std::abort();
    }
    const int r = Orvanta_UtilUrlAndPortMatch(parts.pcAddress, parts.ulPort, rule.c_str());
    if (r != 0 && r != 1) std::abort();
    // The single wildcard matches every address; a plain address matches itself.
    if (Orvanta_UtilURLCharMatch(parts.pcAddress, "*") != 0) std::abort();
    if (strchr(parts.pcAddress, '*') == nullptr &&
        Orvanta_UtilURLCharMatch(parts.pcAddress, parts.pcAddress) != 0) {
      std::abort();
    }
    free(parts.pcAddress);
  }
  const int m = Orvanta_UtilURLCharMatch(url.c_str(), rule.c_str());
  if (m != 0 && m != 1) std::abort();
  Orvanta_SDK_URLshouldCheckWithACL(url.c_str());
  return 0;
}
