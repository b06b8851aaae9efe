// Layout version and login times.
#include <cstdio>
#include <cstring>
#include <ctime>

#include "base/diagnose/log.h"
#include "security/keyspace/keyspace_priv.h"

using namespace orv::keyspace;

namespace {
// Tracks the version of the stored layout and a first-login timestamp per user. The version check
// runs under opMutex and either refreshes an existing version or, when there is none, clears the
// user and gateway groups before writing one. Login times are fixed-width decimal texts, so that
// they can be compared as strings; one is written once and stays until it is deleted.
constexpr const char* kVersionGroup = "KeyspaceVersion";
constexpr const char* kCurrentVersion = "10";
constexpr const char* kLoginTimeGroup = "LoginTime";

// rc, and the stored text when the version group holds one.
int readVersion(std::optional<std::string>* text) {
  TOOLS_HASH_S* raw = nullptr;
  const int rc = KeySpace_ReadInitGroup(kVersionGroup, &raw);
  // Taking ownership before rc is looked at frees the table on the failure path as well.
  Table table(raw);
  if (rc == 0) *text = tableGet(table.get(), kVersionGroup);
  return rc;
}
}  // namespace

// A missing version is reported as 0 with success, and text that does not start with a number also
// reads as 0.
int KeySpace_API_GetVersion(uint32_t* version) {
  if (!version) return 1;
  std::optional<std::string> text;
  const int rc = readVersion(&text);
  if (rc != 0) {
    TLOG(DIAG_LEVEL_ERR, "KeySpace : read version fail %d", rc);
    return rc;
  }
  *version = text ? static_cast<uint32_t>(std::strtoul(text->c_str(), nullptr, 10)) : 0;
  return 0;
}

int KeySpace_API_SaveVersion(const char* version) {
  if (!version) return KEYSPACE_ERR;
  Table table = newTable();
  if (!table || tableSet(table.get(), kVersionGroup, version) != 0) return KEYSPACE_ERR;
  return KeySpace_WriteInitGroup(kVersionGroup, table.get()) == 0 ? 0 : KEYSPACE_ERR;
}

int KeySpace_API_CheckVersion(void) {
  std::lock_guard lk(opMutex());
  std::optional<std::string> text;
  const int rc = readVersion(&text);
  if (rc != 0) {
    // Unreadable is not absent: migrating now would wipe a current layout.
    TLOG(DIAG_LEVEL_ERR, "KeySpace : read version fail %d", rc);
    return rc;
  }
  // Any stored version, whatever its number, keeps the data and is just overwritten with the
  // current one.
  if (text) return KeySpace_API_SaveVersion(kCurrentVersion);

  TOOLS_LIST_S* users = Tools_API_List_New();
  if (!users) return KEYSPACE_ERR;
  // The names must be collected before the "users" group goes, since they are needed to find the
  // per-user groups.
  const int listRc = KeySpace_API_GetUsernames(users);
  if (listRc != 0) {
    TLOG(DIAG_LEVEL_ERR, "KeySpace : failed to get user names");
    Tools_API_List_FreeEx(users, std::free);
    return listRc;
  }
  for (TOOLS_LIST_NODE_S* n = users->head; n; n = n->next) {
    const char* user = static_cast<const char*>(n->data);
    deleteGroup("gatewayUserInfo", user);
    deleteGroup("ssoInfo", user);
  }
  Tools_API_List_FreeEx(users, std::free);
  deleteGroup("gatewayConfig", nullptr);
  deleteGroup("users", nullptr);
  // Written last: if the process stops during the clearing, the version is still absent and the
  // next check clears again.
  return KeySpace_API_SaveVersion(kCurrentVersion);
}

char* KeySpace_API_Generate_LoginTime(void) {
  char* out = static_cast<char*>(std::calloc(32, 1));
  // 31 zero-padded digits and the terminator fill the 32 bytes exactly. The caller frees the
  // result.
  if (out) std::snprintf(out, 32, "%031lu", static_cast<unsigned long>(std::time(nullptr)));
  return out;
}

int KeySpace_API_SaveLoginTime(const char* user) {
  std::lock_guard lk(opMutex());
  std::optional<std::string> existing;
  // The lock spans this check and the write below, so of two callers using it only one can store
  // the first time.
  const int rc = readText(kLoginTimeGroup, "timestamp", user, &existing);
  if (rc != 0) return rc;
  if (existing) {
    TLOG(DIAG_LEVEL_ERR, "KeySpace_API_SaveLoginTime already exist");
    return KEYSPACE_ERR_EXIST;
  }
  Text now(KeySpace_API_Generate_LoginTime());
  if (!now) return KEYSPACE_ERR;
  return KeySpace_API_WriteGroupItem(kLoginTimeGroup, "timestamp", now.get(), user);
}

int KeySpace_API_GetLoginTime(const char* user, char** time) {
  if (!time) return KEYSPACE_ERR;
  std::optional<std::string> text;
  const int rc = readText(kLoginTimeGroup, "timestamp", user, &text);
  // With no stored time the call returns 0 and leaves *time unset.
  if (rc != 0 || !text) return rc;
  char* copy = dupText(*text);
  if (!copy) return KEYSPACE_ERR;
  *time = copy;
  return 0;
}

int KeySpace_API_DelLoginTime(const char* user) { return deleteGroup(kLoginTimeGroup, user); }

int KeySpace_API_DiffLoginTime(const char* a, const char* b) {
  if (!a || !b) return -1;
  // String order equals time order only thanks to the zero padding; unpadded, "999" would sort
  // after "1000".
  return std::strcmp(a, b);
}
