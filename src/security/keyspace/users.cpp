// The users list: "users" holds "username_1".."username_n", n the newest.
// Saving and deleting both renumber the remaining entries in ascending order
// of their old numbers, so the newest user is always entry n.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

#include "base/diagnose/log.h"
#include "security/keyspace/keyspace_priv.h"

using namespace orv::keyspace;

namespace {

// Keeps an ordered list of user names in one group, where the number in an item's key gives its
// age. A change reads the whole table, sorts it into a vector, drops or appends a name and writes
// a new table numbered from 1, all under opMutex so that two changes cannot overwrite each other.
// Because numbering has no gaps after a write, the default user is found from the item count
// alone. The plain readers take no lock here.
constexpr const char* kUsersGroup = "users";
constexpr const char* kUserKeyPrefix = "username_";

struct Entry {
  unsigned long number;  // ULONG_MAX for a key that is not "username_<n>"
  std::string user;
};

// Parses the decimal number after the prefix: "username_12" gives 12, while "username_" and
// "username_1x" give ULONG_MAX and so sort behind the numbered entries. strnlen makes the result
// the same whether or not len counts a terminator.
unsigned long keyNumber(const char* key, int32_t len) {
  const std::size_t prefix = std::strlen(kUserKeyPrefix);
  const std::size_t n = strnlen(key, static_cast<std::size_t>(len));
  if (n <= prefix || std::strncmp(key, kUserKeyPrefix, prefix) != 0) return ULONG_MAX;
  unsigned long v = 0;
  for (std::size_t i = prefix; i < n; ++i) {
    // Stopping above (ULONG_MAX - 9) / 10 guarantees that v * 10 + 9 still fits, so a huge number
    // cannot wrap round to a small one and jump the order.
    if (key[i] < '0' || key[i] > '9' || v > (ULONG_MAX - 9) / 10) return ULONG_MAX;
    v = v * 10 + static_cast<unsigned long>(key[i] - '0');
  }
  return v;
}

// Entries sorted by their old numbers (ties keep table order).
std::vector<Entry> entries(const TOOLS_HASH_S* table) {
  std::vector<Entry> out;
  if (!table) return out;
  for (const TOOLS_HASH_NODE_S* n = Tools_API_Hash_Begin(table); n; n = Tools_API_Hash_Next(table, n)) {
    // Items without a key or with an empty value are left out, and so vanish from the group at the
    // next rewrite.
    if (!n->key.data || !n->value || n->valueLen <= 0) continue;
    const char* v = static_cast<const char*>(n->value);
    out.push_back({keyNumber(static_cast<const char*>(n->key.data), n->key.len),
                   std::string(v, strnlen(v, static_cast<std::size_t>(n->valueLen)))});
  }
  // Hash iteration has no useful order, so age has to be restored from the numbers before anything
  // is renumbered.
  std::stable_sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.number < b.number; });
  return out;
}

std::string userKey(std::size_t number) {
  char key[48];
  std::snprintf(key, sizeof key, "%s%zu", kUserKeyPrefix, number);
  return key;
}

// Writes the users in order as entries 1..n, or deletes the group when empty.
int writeUsers(const std::vector<std::string>& users) {
  const std::string name = groupName(nullptr, kUsersGroup);
  // Deleting the group rather than writing an empty table means a reader then finds no users group
  // at all.
  if (users.empty()) return Keyspace_API_DeleteGroup(name.c_str());
  Table table = newTable();
  if (!table) return KEYSPACE_ERR;
  for (std::size_t i = 0; i < users.size(); ++i) {
    // Keys start at 1, not 0, so that the last key's number equals the item count, which
    // KeySpace_API_GetDefaultUsername relies on.
    if (tableSet(table.get(), userKey(i + 1).c_str(), users[i].c_str()) != 0) return KEYSPACE_ERR;
  }
  return KeySpace_WriteInitGroup(name.c_str(), table.get());
}

int readUsers(Table* table) { return readGroup(kUsersGroup, nullptr, table); }

// The read before a save or delete, whose failure is logged.
int readUsersForChange(Table* table) {
  const int rc = readUsers(table);
  if (rc != 0) TLOG(DIAG_LEVEL_ERR, "KeySpace : failed to read group");
  return rc;
}

// The users in order of their numbers, less the first entry named user
// (*removed tells whether there was one).
std::vector<std::string> usersWithout(const TOOLS_HASH_S* table, const char* user, bool* removed) {
  std::vector<std::string> users;
  *removed = false;
  for (Entry& e : entries(table)) {
    if (!*removed && e.user == user) {
      *removed = true;
      continue;
    }
    // Moving is fine because entries() returned a temporary vector that lives until the loop ends
    // and is not used again.
    users.push_back(std::move(e.user));
  }
  return users;
}

}  // namespace

// Makes user the newest entry by removing its old place and appending it: saving "a" to a, b, c
// writes b, c, a as entries 1 to 3. With no group yet, the user becomes entry 1.
int KeySpace_API_SaveUsername(const char* user) {
  if (!user) return KEYSPACE_ERR_PARAM;
  std::lock_guard lk(opMutex());
  Table table;
  // Stopping on a failed read matters: going on with an empty table would replace the stored list
  // with this one user.
  if (const int rc = readUsersForChange(&table); rc != 0) return rc;
  bool removed = false;
  std::vector<std::string> users = usersWithout(table.get(), user, &removed);
  users.emplace_back(user);
  TLOG(DIAG_LEVEL_DEBUG, "InsertOrIngoreUser : User index %d", static_cast<int>(users.size()));
  if (writeUsers(users) != 0) {
    TLOG(DIAG_LEVEL_ERR, "KeySpace : failed to write group");
    return KEYSPACE_ERR;
  }
  return 0;
}

// Adds a heap copy of each name in table order, not by age. On failure the copies already inserted
// stay in the list, so the caller frees the list with std::free in either case.
int KeySpace_API_GetUsernames(TOOLS_LIST_S* list) {
  if (!list) return KEYSPACE_ERR_PARAM;
  Table table;
  const int rc = readUsers(&table);
  if (rc != 0 || !table) return rc;
  for (const TOOLS_HASH_NODE_S* n = Tools_API_Hash_Begin(table.get()); n; n = Tools_API_Hash_Next(table.get(), n)) {
    if (!n->value || n->valueLen <= 0) continue;
    const char* v = static_cast<const char*>(n->value);
    char* copy = dupText(std::string_view(v, strnlen(v, static_cast<std::size_t>(n->valueLen))));
    if (!copy || Tools_API_List_InsertAfter(list, nullptr, copy) != 0) {
      std::free(copy);
      return KEYSPACE_ERR;
    }
  }
  return 0;
}

int KeySpace_API_GetDefaultUsername(char** user) {
  if (!user) return KEYSPACE_ERR_PARAM;
  Table table;
  const int rc = readUsers(&table);
  if (rc != 0) return rc;
  // No users counts as success and leaves *user untouched, so the caller should set it to null
  // beforehand to recognise this.
  if (!table || table->count == 0) {
    TLOG(DIAG_LEVEL_NOTICE, "KeySpace : get default user with empty keyspace");
    return 0;
  }
  // With three items the key is "username_3", the newest. If no such key exists, the call again
  // returns 0 without setting *user.
  const std::optional<std::string> newest = tableGet(table.get(), userKey(table->count).c_str());
  if (!newest) return 0;
  char* copy = dupText(*newest);
  if (!copy) return KEYSPACE_ERR;
  *user = copy;
  return 0;
}

int KeySpace_API_DeleteUserName(const char* user) {
  if (!user) return KEYSPACE_ERR_PARAM;
  std::lock_guard lk(opMutex());
  Table table;
  if (const int rc = readUsersForChange(&table); rc != 0) return rc;
  if (!table) {
    TLOG(DIAG_LEVEL_NOTICE, "KeySpace : Delete user with user does not exist");
    return 0;
  }
  bool removed = false;
  const std::vector<std::string> users = usersWithout(table.get(), user, &removed);
  // An unknown name leaves the stored group as it is, with no rewrite.
  if (!removed) return 0;
  return writeUsers(users) == 0 ? 0 : KEYSPACE_ERR;
}

int KeySpace_API_DeleteUsernames(void) { return deleteGroup(kUsersGroup, nullptr); }

// Each step runs even if an earlier one failed. Failures of the first two are only logged, and the
// result is that of removing the name from the list.
int KeySpace_API_DeleteUser(const char* user) {
  if (int rc = deleteGroup("ssoInfo", user); rc != 0) TLOG(DIAG_LEVEL_ERR, "KeySpace : failed to delete sso info %d", rc);
  if (int rc = deleteGroup("gatewayUserInfo", user); rc != 0)
    TLOG(DIAG_LEVEL_ERR, "KeySpace : failed to delete user info %d", rc);
  const int rc = KeySpace_API_DeleteUserName(user);
  if (rc != 0) TLOG(DIAG_LEVEL_ERR, "KeySpace : failed to delete user name %d", rc);
  return rc;
}
