// Group layer: groups whose values are app-encrypted text, their names, and
// the generic item operations.
#include <cstring>

#include "base/diagnose/log.h"
#include "security/cipher/cipher.h"
#include "security/crypt/app_crypt.h"
#include "security/keyspace/keyspace_priv.h"

using namespace orv::keyspace;

namespace {

// Turns tables of plain values into tables of app-encrypted text and back, and builds the item
// operations on top. Reads fetch the stored table and decrypt it value by value; writes encrypt a
// full table before handing it to the keychain layer. Changing one item therefore rewrites its
// whole group, and opMutex() is held from the read to the write so that concurrent changes do not
// overwrite each other. Names start with "sdk." or "user.", and a given user adds a hash of the
// user name.
bool hasText(const char* s) { return s && *s; }

// One new table with every value turned by `fn` (value blob -> new blob).
template <typename Fn>
int transformValues(const TOOLS_HASH_S* table, TOOLS_HASH_S** out, Fn fn) {
  if (!table || !out) return KEYSPACE_ERR_PARAM;
  Table result = newTable();
  if (!result) return KEYSPACE_ERR;
  for (const TOOLS_HASH_NODE_S* n = Tools_API_Hash_Begin(table); n; n = Tools_API_Hash_Next(table, n)) {
    // Entries with an empty key or value are dropped, so the result can hold fewer entries than
    // the input.
    if (!n->key.data || n->key.len <= 0 || !n->value || n->valueLen <= 0) continue;
    char* bytes = nullptr;
    uint32_t len = 0;
    const int rc = fn(static_cast<const char*>(n->value), static_cast<uint32_t>(n->valueLen), &bytes, &len);
    // One failing value ends the whole pass: the partial table is freed and *out stays as it was.
    if (rc != 0) return rc;
    // Frees the new blob at the end of each round, which works because newTable makes tables that
    // copy their keys and values.
    Text owned(bytes);
    const TOOLS_HASH_DATA_S v{bytes, static_cast<int32_t>(len)};
    if (Tools_API_Hash_Set(result.get(), &n->key, &v, nullptr) != 0) return KEYSPACE_ERR;
  }
  *out = result.release();
  return 0;
}

}  // namespace

int KeySpace_EncryptInitGroup(const TOOLS_HASH_S* table, TOOLS_HASH_S** out) {
  return transformValues(table, out, [](const char* v, uint32_t n, char** bytes, uint32_t* len) {
    const int rc = Orvanta_EncryptAndEncode(v, n, bytes);
    // The ending zero is stored with the text; KeySpace_DecryptInitGroup refuses values without
    // one.
    if (rc == 0) *len = static_cast<uint32_t>(std::strlen(*bytes) + 1);
    return rc;
  });
}

int KeySpace_DecryptInitGroup(const TOOLS_HASH_S* table, TOOLS_HASH_S** out) {
  return transformValues(table, out, [](const char* v, uint32_t n, char** bytes, uint32_t* len) {
    // Four bytes "abcd" with no zero give strnlen 4 == 4 and are refused, because the decoder gets
    // no length and would read past the blob.
    if (strnlen(v, n) == n) return 1;  // not a text: cannot be app-encrypted text
    return Orvanta_DecodeAndDecrypt(v, bytes, len);
  });
}

int KeySpace_ReadInitGroup(const char* itemName, TOOLS_HASH_S** table) {
  if (!itemName || !table) return KEYSPACE_ERR_PARAM;
  *table = nullptr;
  TOOLS_HASH_S* raw = nullptr;
  int rc = Keyspace_API_ReadGroup(itemName, &raw);
  Table stored(raw);
  // A missing group ends here with 0 and a null *table, which callers must tell apart from an
  // error.
  if (rc != 0 || !stored) return rc;
  rc = KeySpace_DecryptInitGroup(stored.get(), table);
  if (rc != 0) TLOG(DIAG_LEVEL_ERR, "failed to convert init group");
  return rc;
}

int KeySpace_WriteInitGroup(const char* itemName, const TOOLS_HASH_S* table) {
  if (!itemName || !table) return KEYSPACE_ERR_PARAM;
  TOOLS_HASH_S* raw = nullptr;
  // Everything is encrypted before the store is touched, so a failure leaves the stored group
  // unchanged.
  const int rc = KeySpace_EncryptInitGroup(table, &raw);
  Table encrypted(raw);
  if (rc != 0) {
    TLOG(DIAG_LEVEL_ERR, "failed to encrypt init group");
    return rc;
  }
  return Keyspace_API_WriteGroup(itemName, encrypted.get());
}

char* Orvanta_KeySpace_Construct_SdkGroup(const char* group) {
  if (!hasText(group)) return nullptr;
  return dupText(std::string("sdk.") + group);
}

char* Orvanta_KeySpace_Construct_UserGroup(const char* group) {
  if (!hasText(group)) return nullptr;
  return dupText(std::string("user.") + group);
}

char* KeySpace_Construct_UserCommonGroup(const char* user, const char* group) {
  if (!hasText(user) || !hasText(group)) return nullptr;
  char hex[33] = {};
  // Goes in as the buffer size, 33, and must come back as 32, the hex length of an MD5 digest.
  unsigned len = sizeof hex;
  const int rc = KVY_API_MD5(user, static_cast<unsigned>(std::strlen(user)), hex, &len);
  if (rc != 0 || len != 32) {
    TLOG(DIAG_LEVEL_ERR, "failed to get crypt");
    return nullptr;
  }
  hex[32] = '\0';
  // Group "chkcert" gives "sdk.", 32 hex digits and ".chkcert", 44 characters in all.
  return dupText(std::string("sdk.") + hex + "." + group);
}

char* KeySpace_API_GetGroupName(const char* user, const char* group) {
  if (!hasText(group)) return nullptr;
  // A null and an empty user both select the group shared by all users.
  return hasText(user) ? KeySpace_Construct_UserCommonGroup(user, group) : Orvanta_KeySpace_Construct_SdkGroup(group);
}

namespace orv::keyspace {

// An empty string stands for every failure, so callers test for it before they touch the store.
std::string groupName(const char* user, const char* group) {
  Text name(KeySpace_API_GetGroupName(user, group));
  return name ? std::string(name.get()) : std::string();
}

int readGroup(const char* group, const char* user, Table* out) {
  const std::string name = groupName(user, group);
  if (name.empty()) return KEYSPACE_ERR;
  TOOLS_HASH_S* raw = nullptr;
  const int rc = KeySpace_ReadInitGroup(name.c_str(), &raw);
  // On failure raw is still null, so whatever *out held before is released either way.
  out->reset(raw);
  return rc;
}

// Writes the given items as the entire group without reading the old one; pairs with a null value
// are left out.
int replaceGroup(const char* group, const char* user, const std::vector<std::pair<const char*, const char*>>& items) {
  const std::string name = groupName(user, group);
  if (name.empty()) return KEYSPACE_ERR;
  Table table = newTable();
  if (!table) return KEYSPACE_ERR;
  for (const auto& [key, value] : items) {
    if (value && tableSet(table.get(), key, value) != 0) return KEYSPACE_ERR;
  }
  const int rc = KeySpace_WriteInitGroup(name.c_str(), table.get());
  // Codes from the lower layers are folded into KEYSPACE_ERR.
  return rc == 0 ? 0 : KEYSPACE_ERR;
}

// A missing group and a missing key look the same: 0 with an empty *out, since tableGet accepts a
// null table.
int readText(const char* group, const char* key, const char* user, std::optional<std::string>* out) {
  Table table;
  const int rc = readGroup(group, user, &table);
  if (rc != 0) return rc;
  *out = tableGet(table.get(), key);
  return 0;
}

int deleteGroup(const char* group, const char* user) {
  const std::string name = groupName(user, group);
  if (name.empty()) return KEYSPACE_ERR;
  return Keyspace_API_DeleteGroup(name.c_str());
}

}  // namespace orv::keyspace

int KeySpace_API_WriteGroupItem(const char* group, const char* key, const char* value, const char* user) {
  // An empty value is allowed, while an empty group or key is not.
  if (!value || !hasText(group) || !hasText(key)) return KEYSPACE_ERR;
  const std::string name = groupName(user, group);
  if (name.empty()) return KEYSPACE_ERR;
  // The keychain functions called below lock the same mutex again on this thread, so it has to be
  // a recursive one.
  std::lock_guard lk(opMutex());
  TOOLS_HASH_S* raw = nullptr;
  int rc = KeySpace_ReadInitGroup(name.c_str(), &raw);
  Table table(raw);
  if (rc != 0) {
    // The group exists but cannot be read: replacing it would lose its items.
    TLOG(DIAG_LEVEL_ERR, "WriteSdkGroupItem: Item[%s] failed to read group with error code %d", key, rc);
    return rc;
  }
  // A null table after a successful read means the group does not exist yet.
  if (!table) {
    TLOG(DIAG_LEVEL_NOTICE, "WriteSdkGroupItem: hash is empty, so create a new hash");
    table = newTable();
    if (!table) return KEYSPACE_ERR;
  } else if (tableGet(table.get(), key)) {
    TLOG(DIAG_LEVEL_DEBUG, "WriteSdkGroupItem: hash has same item[%s]", key);
  } else {
    TLOG(DIAG_LEVEL_DEBUG, "WriteSdkGroupItem: hash has no same item[%s], so insert value.", key);
  }
  // Runs whether or not the key was there; the lookup above only picks the log line.
  if (tableSet(table.get(), key, value) != 0) return KEYSPACE_ERR;
  rc = KeySpace_WriteInitGroup(name.c_str(), table.get());
  if (rc != 0) TLOG(DIAG_LEVEL_ERR, "failed to write group with err %d", rc);
  return rc;
}

// `share` appears only in the log and does not affect which group is read.
int KeySpace_API_ReadGroupItem(const char* group, const char* key, char** value, const char* user, uint32_t share) {
  if (!group || !key || !value) return KEYSPACE_ERR;
  std::optional<std::string> text;
  const int rc = readText(group, key, user, &text);
  if (rc != 0) {
    TLOG(DIAG_LEVEL_ERR, "ReadSdkGroupItem: Item[%s] failed to read group with error code %d", key, rc);
    return rc;
  }
  if (!text) {
    TLOG(DIAG_LEVEL_DEBUG, "ReadSdkGroupItem: no Item[%s] in group uShare=%u", key, share);
    // *value is not written here, so a caller that needs to notice a missing item must preset it
    // to null.
    return 0;
  }
  char* copy = dupText(*text);
  if (!copy) return KEYSPACE_ERR;
  *value = copy;
  TLOG(DIAG_LEVEL_DEBUG, "ReadSdkGroupItem: Succeed in fetching group item[%s] share[%u]", key, share);
  return 0;
}

int KeySpace_API_DeleteGroupItem(const char* group, const char* key, const char* user) {
  if (!hasText(group) || !hasText(key)) return KEYSPACE_ERR;
  const std::string name = groupName(user, group);
  if (name.empty()) return KEYSPACE_ERR;
  std::lock_guard lk(opMutex());
  TOOLS_HASH_S* raw = nullptr;
  int rc = KeySpace_ReadInitGroup(name.c_str(), &raw);
  Table table(raw);
  // With no table to edit, nothing is written back and the stored group stays as it is.
  if (rc != 0 || !table) return 0;
  Tools_API_Hash_DeleteKey(table.get(), key);
  // Removing the last item leaves an empty table, stored as an empty value that
  // Keyspace_API_ReadGroup later treats as a missing group.
  rc = KeySpace_WriteInitGroup(name.c_str(), table.get());
  if (rc != 0) TLOG(DIAG_LEVEL_ERR, "failed to write group with err %d", rc);
  return rc;
}

int KeySpace_API_ReadGroup(const char* group, TOOLS_HASH_S** table, const char* user) {
  if (!group || !table) return KEYSPACE_ERR;
  Table out;
  // *table is overwritten even on failure, then with null; on success the caller owns the table.
  const int rc = readGroup(group, user, &out);
  *table = out.release();
  return rc;
}

int Orvanta_KeySpace_API_WriteItem(const char* group, const char* key, const char* value) {
  return KeySpace_API_WriteGroupItem(group, key, value, nullptr);
}

int Orvanta_KeySpace_API_ReadItem(const char* group, const char* key, char** value) {
  return KeySpace_API_ReadGroupItem(group, key, value, nullptr, 1);
}

int Orvanta_KeySpace_API_DeleteItem(const char* group, const char* key) {
  return KeySpace_API_DeleteGroupItem(group, key, nullptr);
}

// The "user." prefix keeps these items apart from the "sdk." group of the same name.
int Orvanta_KeySpace_API_WriteItemPrivate(const char* group, const char* key, const char* value) {
  Text name(Orvanta_KeySpace_Construct_UserGroup(group));
  if (!name) return KEYSPACE_ERR;
  return Keyspace_API_WriteItem(name.get(), key, value);
}

int Orvanta_KeySpace_API_WriteGroup(const char* group, const TOOLS_HASH_S* table) {
  Text name(Orvanta_KeySpace_Construct_UserGroup(group));
  if (!name) return KEYSPACE_ERR;
  // Values are stored as given, without the encryption pass of KeySpace_WriteInitGroup.
  return Keyspace_API_WriteGroup(name.get(), table);
}

int Orvanta_KeySpace_API_DeleteGroup(const char* group) {
  Text name(Orvanta_KeySpace_Construct_UserGroup(group));
  if (!name) return KEYSPACE_ERR;
  return Keyspace_API_DeleteGroup(name.get());
}
