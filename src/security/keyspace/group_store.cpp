// Keychain layer: one generic-password item per group, its value the group's
// hash-stream text.
#include <cstring>

#include "base/diagnose/log.h"
#include "platform/keychain.h"
#include "security/keyspace/keyspace_priv.h"

namespace orv::keyspace {
namespace {
namespace ks = platform::keychain_status;

// Stores each group as one keychain item holding the table's hash-stream text, and supplies the
// string and table helpers the other layers use. Writing, reading and deleting share one query,
// built from the item name and the common access group, and run their keychain calls under
// opMutex(). A missing item reads as success with a null table, while an unreadable one gives an
// error; code that changes single items depends on that difference to avoid replacing a group it
// could not read.
platform::KeychainQuery groupQuery(const char* itemName, const std::string& group) {
  platform::KeychainQuery q;
  q.account = itemName;
  q.generic = std::vector<std::uint8_t>(itemName, itemName + std::strlen(itemName));
  q.accessGroup = group;
  return q;
}
}  // namespace

// Allocated with malloc, so the receiver releases it with free; null means out of memory.
char* dupText(std::string_view s) {
  char* out = static_cast<char*>(std::malloc(s.size() + 1));
  if (!out) return nullptr;
  std::memcpy(out, s.data(), s.size());
  out[s.size()] = '\0';
  return out;
}

Table newTable() {
  // With both copy flags the table keeps its own bytes, so callers may pass temporaries and free
  // them afterwards.
  return Table(Tools_API_Hash_New(TOOLS_HASH_MIN_BUCKETS, TOOLS_HASH_FLAG_COPY_KEYS | TOOLS_HASH_FLAG_COPY_VALUES));
}

std::optional<std::string> tableGet(const TOOLS_HASH_S* table, const char* key) {
  if (!table || !key) return std::nullopt;
  // The key length includes the ending zero, so "ab" is looked up as 3 bytes.
  const TOOLS_HASH_DATA_S k{const_cast<char*>(key), static_cast<int32_t>(std::strlen(key) + 1)};
  TOOLS_HASH_DATA_S v{};
  if (Tools_API_Hash_Get(table, &k, &v) != 0 || !v.data || v.len <= 0) return std::nullopt;
  const char* p = static_cast<const char*>(v.data);
  // Stops at the first zero but never passes the stored length: "abcd" with its zero has length 5
  // and yields 4 characters, and a value without a zero is taken whole.
  return std::string(p, strnlen(p, static_cast<std::size_t>(v.len)));
}

int tableSet(TOOLS_HASH_S* table, const char* key, const char* value) {
  return Tools_API_Hash_AddKeyValue(table, key, value);
}

}  // namespace orv::keyspace

using namespace orv::keyspace;
namespace platform = orv::platform;

int Keyspace_API_WriteGroup(const char* itemName, const TOOLS_HASH_S* table) {
  if (!itemName || !table) {
    TLOG(DIAG_LEVEL_ERR, "invalid paramter");
    return 5;
  }
  std::string text;
  // An empty table skips the conversion and is stored as an empty value, which reads back as a
  // missing group.
  if (table->count > 0) {
    char* raw = nullptr;
    const int rc = Tools_HashStream_FromHash(table, &raw);
    if (rc != 0) {
      TLOG(DIAG_LEVEL_ERR, "failed to convert hash to string");
      return rc;
    }
    Text owned(raw);
    text = raw ? raw : "";
  }
  std::lock_guard lk(opMutex());
  orv::platform::Keychain& kc = keychain();
  const std::string group = accessGroup(kSuffixKeyspace);
  // The stored bytes carry no ending zero; the reader rebuilds a string from them before parsing.
  const std::vector<std::uint8_t> value(text.begin(), text.end());
  const platform::KeychainQuery q = groupQuery(itemName, group);
  platform::KeychainMatch current;
  // The status of this read decides between update, add and no write. Any status other than
  // success or not found goes straight to the return, so an item that cannot be read is not
  // overwritten.
  int rc = kc.copyOne(q, platform::kReturnData, &current);
  if (rc == ks::kSuccess) {
    if (current.item.value == value) return 0;  // unchanged: no write
    platform::KeychainChanges changes;
    changes.value = value;
    rc = kc.update(q, changes);
  } else if (rc == ks::kItemNotFound) {
    platform::KeychainItem item;
    item.account = itemName;
    // Account, generic and access group repeat what groupQuery sets; if they differed, later
    // lookups would not find the item.
    item.generic = *q.generic;
    item.accessGroup = group;
    // Readable in the background once the device has been unlocked after a restart, and not
    // carried over to another device.
    item.accessible = platform::Accessibility::kAfterFirstUnlockThisDeviceOnly;
    item.value = value;
    rc = kc.add(item);
  }
  if (rc != ks::kSuccess) TLOG(DIAG_LEVEL_ERR, "failed to write group [%s] with keychain status %d", itemName, rc);
  return rc;
}

int Keyspace_API_ReadGroup(const char* itemName, TOOLS_HASH_S** table) {
  if (!itemName || !table) {
    TLOG(DIAG_LEVEL_ERR, "invalid paramter");
    return 5;
  }
  *table = nullptr;
  platform::KeychainMatch match;
  int rc;
  {
    // The lock covers only the keychain call; parsing works on the copy in match.
    std::lock_guard lk(opMutex());
    rc = keychain().copyOne(groupQuery(itemName, accessGroup(kSuffixKeyspace)), platform::kReturnData, &match);
  }
  // An empty value comes from writing an empty table and counts as no group.
  if (rc == ks::kItemNotFound || (rc == ks::kSuccess && match.item.value.empty())) {
    TLOG(DIAG_LEVEL_NOTICE, "file [%s] not found", itemName);
    return 0;
  }
  if (rc != ks::kSuccess) {
    // Unreadable is not missing: callers must not replace the group.
    TLOG(DIAG_LEVEL_ERR, "failed to read group [%s] with keychain status %d", itemName, rc);
    return rc;
  }
  const std::string text(match.item.value.begin(), match.item.value.end());
  TOOLS_HASH_S* parsed = nullptr;
  rc = Tools_HashStream_ToHash(text.c_str(), &parsed);
  if (rc != 0) {
    TLOG(DIAG_LEVEL_ERR, "failed to convert string to hash");
    return rc;
  }
  *table = parsed;
  return 0;
}

int Keyspace_API_DeleteGroup(const char* itemName) {
  if (!itemName) return 2;
  std::lock_guard lk(opMutex());
  const int rc = keychain().remove(groupQuery(itemName, accessGroup(kSuffixKeyspace)));
  // Deleting what is not there is a success, so the call can be repeated.
  if (rc == ks::kSuccess || rc == ks::kItemNotFound) return 0;
  TLOG(DIAG_LEVEL_ERR, "failed to delete group [%s] with keychain status %d", itemName, rc);
  return rc;
}

int Keyspace_API_WriteItem(const char* itemName, const char* key, const char* value) {
  if (!itemName || !key || !value) return 2;
  // Held from read to write so that no other change slips in between; the nested calls lock it
  // again on the same thread.
  std::lock_guard lk(opMutex());
  TOOLS_HASH_S* raw = nullptr;
  int rc = KeySpace_ReadInitGroup(itemName, &raw);
  Table table(raw);
  if (rc != 0) return rc;  // an unreadable group is never replaced
  // No error and no table means the group is new, so it starts empty.
  if (!table) table = newTable();
  if (!table || tableSet(table.get(), key, value) != 0) return KEYSPACE_ERR;
  return KeySpace_WriteInitGroup(itemName, table.get());
}
