// Vectors from the openssl command line, the independent reference for the
// cipher tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>

#include "support/hex.h"
#include "support/process.h"

namespace orv::test {

inline std::string Bytes(const unsigned char* data, size_t n) {
  return std::string(reinterpret_cast<const char*>(data), n);
}

inline std::string RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(gen() & 0xFF);
  return out;
}

// openssl enc without padding; the input must be whole blocks.
inline std::string OpensslEnc(bool encrypt, std::string_view cipher, std::string_view key,
                              std::string_view iv, std::string_view data) {
  const std::string command = std::string("openssl enc ") + (encrypt ? "-e" : "-d") + " -" +
                              std::string(cipher) + " -K " + Hex(key) + " -iv " + Hex(iv) +
                              " -nopad";
  const CommandResult r = RunCommand(command, data);
  EXPECT_EQ(r.status, 0) << command;
  return r.output;
}

}  // namespace orv::test
