// Shared test set-up of the key-management library: file callbacks over stdio
// with injectable faults, mutex lock callbacks, and helpers that run the
// independent tools (openssl, python3).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "security/kmc/wsec.h"

namespace orv::kmc::test {

// Registers the test callbacks (idempotent while the library is stopped).
void RegisterTestCallbacks();

// Faults seen by the next operations on one path, until cleared.
void FailOpen(const std::string& path, int err);  // open returns none with errno
void FailReads(const std::string& path);          // reads return 0, error flag set
void FailWrites(const std::string& path);         // writes return 0
void ClearFaults();

std::string Hex(const uint8_t* p, size_t n);
inline std::string Hex(const std::vector<uint8_t>& v) { return Hex(v.data(), v.size()); }
std::vector<uint8_t> Unhex(const std::string& text);  // ignores ':' and whitespace

std::vector<uint8_t> ReadFile(const std::string& path);  // empty when absent
bool FileExists(const std::string& path);
void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);

// Runs a shell command (with optional stdin) and returns its stdout; fails
// the current test when the command exits non-zero.
std::string Tool(const std::string& command, const std::string& input = {});

}  // namespace orv::kmc::test
