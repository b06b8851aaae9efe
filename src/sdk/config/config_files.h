// Internals of the configuration files: whole-file reads and writes in the
// store and in plain files, and record tables.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/tools/hash_table.h"

namespace orv::sdk::config {

struct HashFree {
  void operator()(TOOLS_HASH_S* t) const { Tools_API_Hash_FreeSafe(t); }
};
using HashPtr = std::unique_ptr<TOOLS_HASH_S, HashFree>;

enum class ReadResult { kOk, kAbsent, kError };

// Whole plain content of a store file. A file that cannot be opened is
// absent ("first use").
ReadResult ReadStoreFile(const std::string& path, std::string* out);
// Writes the bytes to "<path>.tmp" in the store and renames it over the
// file; 0 or 1. Writes of the configuration files are serialised.
int WriteStoreFile(const std::string& path, std::string_view bytes);
ReadResult ReadPlainFile(const std::string& path, std::string* out);
int WritePlainFile(const std::string& path, std::string_view bytes);

// A record file of the "OrvantaSDK" folder as a table: 0 with the table, 0
// and no table when the file is absent, 1 when it is unreadable or not
// hash-stream text.
int ReadRecordFile(const char* name, HashPtr* table);
// Writes the table's hash-stream text to the record file; 0 or 1.
int WriteRecordFile(const char* name, const TOOLS_HASH_S* table);

// A new copying table (13 buckets) or null.
HashPtr NewTable();
// Hash-stream text of the table; nullopt on failure.
std::optional<std::string> TableText(const TOOLS_HASH_S* table);
// Table of a hash-stream text (an empty text gives an empty table); null on
// failure.
HashPtr TextTable(const std::string& text);
// The text under `key`, nullopt when absent.
std::optional<std::string> TableText(const TOOLS_HASH_S* table, const char* key);
// The number under `key` (base 10), nullopt when absent.
std::optional<uint32_t> TableNumber(const TOOLS_HASH_S* table, const char* key);
// Adds the text when present.
bool AddText(TOOLS_HASH_S* table, const char* key, const std::optional<std::string>& value);

// Reads and decrypts the value of `key` of a plain file of app-wide
// encrypted values: 1 when the file is missing, empty or unreadable;
// otherwise 0, or the decryption's result; *value null when the key is absent.
int ReadPlainSecret(const char* fileName, const char* key, char** value);
int WritePlainSecret(const char* fileName, const char* key, const char* plain);

// A C string as an optional text: null is absent.
inline std::optional<std::string> Text(const char* p) {
  return p == nullptr ? std::nullopt : std::optional<std::string>(p);
}

// Wipes a string's bytes before it goes.
void Wipe(std::string* text);

}  // namespace orv::sdk::config
