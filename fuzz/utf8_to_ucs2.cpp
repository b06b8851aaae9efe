// UTF-8 -> UCS-2: no overrun on any input; whatever is accepted comes back
// byte for byte through UCS-2 -> UTF-8, with surrogates only in pairs.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/tools/string_tools.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);  // NUL ends the text
  const std::string used = text.c_str();
  std::vector<uint16_t> units(used.size() + 1, 0);
  const int n = Orvanta_StrConv_Utf82Unicode(text.c_str(), units.data(),
                                             static_cast<unsigned>(used.size()), 0);
  if (n < 0) return 0;
  if (static_cast<size_t>(n) > used.size()) std::abort();
  for (int i = 0; i < n; ++i) {
    if (units[i] == 0) std::abort();
    const bool high = units[i] >= 0xD800 && units[i] <= 0xDBFF;
    const bool low = units[i] >= 0xDC00 && units[i] <= 0xDFFF;
    if (low) std::abort();
    if (high) {
      if (i + 1 >= n || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF) std::abort();
      ++i;
    }
  }
  units[n] = 0;
  std::string back(used.size() + 1, '\0');
  const int m = Orvanta_StrConv_Unicode2Utf8(units.data(), back.data(),
                                             static_cast<unsigned>(used.size()), 0);
  if (m != static_cast<int>(used.size()) || back.compare(0, used.size(), used) != 0) std::abort();
  return 0;
}
