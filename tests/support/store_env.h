// Shared set-up of the store tests: one work folder per process, in-memory
// keychain and key-space items, keys for one user.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "security/fsm/fsm.h"
#include "security/fsm/fsm_hooks.h"
#include "support/process.h"

namespace fsmtest {

// In-memory keychain and "DeviceInfo" items.
std::map<std::string, std::string>& Keychain();
std::map<std::string, std::string>& DeviceInfo();

// Initialises the store once per process (work path, hooks, keys of "alice").
const std::string& WorkPath();
// A fresh folder under the work path for one test.
std::string FreshDir(const std::string& name);

std::string Hex(const uint8_t* p, size_t n);
std::string SteadyKeyHex();  // first 32 bytes
std::string ReadRaw(const std::string& path);
void WriteRaw(const std::string& path, const std::string& bytes);
std::string DiskPath(const std::string& plainPath);
std::string Pattern(size_t n, uint32_t seed = 1);

// Writes bytes through kvy_fopen/kvy_fwrite/kvy_fclose.
bool StoreWrite(const std::string& path, const std::string& bytes, const char* mode = "w");
// Reads the whole plain content through kvy_fopen/kvy_fread.
bool StoreRead(const std::string& path, std::string* out);

// openssl enc over bytes (hex key, zero IV, no padding).
std::string OpensslCbc(bool encrypt, const std::string& keyHex, const std::string& bytes);

}  // namespace fsmtest
