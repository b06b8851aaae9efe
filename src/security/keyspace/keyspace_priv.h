// Internals shared by the key-space files.
#pragma once

#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "security/keyspace/keyspace.h"
#include "security/keyspace/keyspace_hooks.h"

namespace orv::platform {
class Keychain;
}

namespace orv::keyspace {

platform::Keychain& keychain();
KeySpace_Hooks hooks();  // a copy: hooks may be installed from another thread
void resetPrefix();
void dropAppCache();

// Serialises every read-modify-write of a group within the process.
std::recursive_mutex& opMutex();

inline constexpr const char* kSuffixKeyspace = "orvanta.keyspace";
inline constexpr const char* kSuffixGeneric = "orvanta.GenericKeychain";
std::string accessGroup(const char* suffix);

struct FreeTable {
  void operator()(TOOLS_HASH_S* t) const { Tools_API_Hash_FreeSafe(t); }
};
using Table = std::unique_ptr<TOOLS_HASH_S, FreeTable>;
Table newTable();

struct FreeText {
  void operator()(char* p) const { std::free(p); }
};
using Text = std::unique_ptr<char, FreeText>;

char* dupText(std::string_view s);  // malloc'd, NUL-terminated; null on no memory

// The value of the entry whose whole key (NUL included) equals `key` and that
// has a value, as text up to its first zero byte.
std::optional<std::string> tableGet(const TOOLS_HASH_S* table, const char* key);
// Adds or replaces a text entry; 0 or -1.
int tableSet(TOOLS_HASH_S* table, const char* key, const char* value);

// Item name of a group; empty when it cannot be made.
std::string groupName(const char* user, const char* group);

// Reads one decrypted group by group name: rc and table (null when missing).
int readGroup(const char* group, const char* user, Table* out);
// Replaces a whole group with the given text pairs (null values skipped).
int replaceGroup(const char* group, const char* user,
                 const std::vector<std::pair<const char*, const char*>>& items);
// One item as text: rc; `out` unset when the group or the item is missing.
int readText(const char* group, const char* key, const char* user, std::optional<std::string>* out);
// Deletes a whole group (user-scoped when a user is given).
int deleteGroup(const char* group, const char* user);

// The file store's Base64 ("+" and "-" for 62 and 63, "=" padding).
std::string storeBase64Encode(const unsigned char* data, std::size_t len);
std::optional<std::vector<unsigned char>> storeBase64Decode(std::string_view text);

}  // namespace orv::keyspace
