// GBK -> UCS-2: no overrun on any input; accepted text comes back byte for
// byte, and the length-bounded GBK -> UTF-8 agrees on what is valid.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/tools/string_tools.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string used = text.c_str();  // NUL ends the text
  std::vector<uint16_t> units(used.size() + 1, 0);
  const int bytes = Orvanta_StrConv_Gbk2Unicode(text.c_str(), units.data(),
                                                static_cast<unsigned>(used.size() * 2), 0);

  char* utf8 = nullptr;
  const int viaUtf8 = Tools_String_GBKToUtf8(text.data(), static_cast<unsigned>(size), &utf8);
  if ((viaUtf8 == 0) != (bytes >= 0)) std::abort();
  std::free(utf8);
  if (bytes < 0) return 0;

  if (bytes % 2 != 0 || static_cast<size_t>(bytes) > used.size() * 2) std::abort();
  units[static_cast<size_t>(bytes) / 2] = 0;
  std::string back(used.size() + 2, '\0');
  const int m = Orvanta_StrConv_Unicode2Gbk(units.data(), back.data(),
                                            static_cast<unsigned>(back.size()), 0);
  if (m != static_cast<int>(used.size()) || back.compare(0, used.size(), used) != 0) std::abort();
  return 0;
}
