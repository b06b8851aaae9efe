// Repair of one device-management violation: its result item goes, the
// group with it when it was the last.
#include "base/diagnose/log.h"
#include "security/keyspace/keyspace_priv.h"

using namespace orv::keyspace;

int KeySpace_API_DeleteViolation(const char* user, const char* type) {
  if (user == nullptr || type == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "KeySpace : Failed to delete user name with invalid parameter");
    return KEYSPACE_ERR;
  }
  const std::string name = groupName(user, kKeySpaceViolationGroup);
  if (name.empty()) {
    TLOG(DIAG_LEVEL_ERR, "KeySpace : failed to construct group name");
    return KEYSPACE_ERR;
  }
  // One read-modify-write: a result the engine writes meanwhile is not lost.
  std::lock_guard lk(opMutex());
  TOOLS_HASH_S* raw = nullptr;
  const int rc = KeySpace_ReadInitGroup(name.c_str(), &raw);
  Table table(raw);
  if (rc != 0) {
    TLOG(DIAG_LEVEL_ERR, "KeySpace : failed to read group");
    return rc;
  }
  if (!table) {
    TLOG(DIAG_LEVEL_NOTICE, "KeySpace : Delete user with user does not exist");
    return 0;
  }
  Tools_API_Hash_DeleteKey(table.get(), type);
  if (table->count == 0) return Keyspace_API_DeleteGroup(name.c_str());
  if (KeySpace_WriteInitGroup(name.c_str(), table.get()) != 0) {
    TLOG(DIAG_LEVEL_ERR, "KeySpace : failed to write group");
    return KEYSPACE_ERR;
  }
  return 0;
}
