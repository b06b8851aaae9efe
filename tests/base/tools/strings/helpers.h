// Helpers shared by the text tests: UTF-16LE byte handling (and hex, from the
// shared support).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/hex.h"

namespace orv::test {

inline std::vector<uint16_t> UnitsFromLe(std::string_view bytes) {
  std::vector<uint16_t> units(bytes.size() / 2);
  for (size_t i = 0; i < units.size(); ++i) {
    units[i] = static_cast<uint16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                     (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
  }
  return units;
}

inline std::string LeFromUnits(const std::vector<uint16_t>& units) {
  std::string out;
  for (uint16_t u : units) {
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>(u >> 8);
  }
  return out;
}

// Splits on '\n'; a trailing separator gives no empty last piece.
inline std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace orv::test
