// Small helpers of the certificate tests: the openssl and base64 commands
// are the independent reference.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/process.h"

namespace orv::test {

inline CommandResult OpensslIn(const std::string& dir, const std::string& args) {
  return RunCommand("cd '" + dir + "' && openssl " + args + " 2>&1");
}

inline bool Ok(const std::string& dir, const std::string& args) { return OpensslIn(dir, args).status == 0; }

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::vector<unsigned char> ReadBytes(const std::string& path) {
  const std::string s = ReadText(path);
  return {s.begin(), s.end()};
}

inline void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Decodes standard Base64 with the coreutils tool into `path`.
inline bool Base64ToFile(const std::string& text, const std::string& path) {
  return RunCommand("base64 -d > '" + path + "'", text).status == 0;
}

}  // namespace orv::test
