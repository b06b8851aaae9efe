// The user identity ("identity") and the plain file with the last user name.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "security/fsm/fsm.h"
#include "workbench/context/config_priv.h"
#include "workbench/context/context.h"
#include "workbench/context/record_priv.h"

using namespace orv::mavlen;

// Keeps the user's name and domain in a store record, with a plain file of the last user name as
// fallback. At the start the record is read into g_stMavlenUserIdentity; if that gives no name,
// the plain file is read through g_acSDCardUserName. The name found is then copied into the login
// context under g_mtMavlenCTX. When reading, an empty value is skipped like an absent one, so it
// does not erase what an earlier record gave.
uint32_t Mavlen_UserIdentityRead(const char* path, MAVLEN_USER_IDENTITY_S* identity) {
  if (path == nullptr || identity == nullptr) return 1;
  return ReadRecords(path, "Mavlen_UserIdentityRead", [identity](chash* record) {
    const char* user = Orvanta_etpan_db_entry_get_value(record, "userName");
    if (user != nullptr && user[0] != '\0') CopyWhole(identity->acUserName, sizeof identity->acUserName, user);
    const char* domain = Orvanta_etpan_db_entry_get_value(record, "domain");
    if (domain != nullptr && domain[0] != '\0') CopyCut(identity->acDomain, sizeof identity->acDomain, domain);
    return true;
  });
}

uint32_t Mavlen_UserIdentityWrite(const char* path, const MAVLEN_USER_IDENTITY_S* identity) {
  if (path == nullptr || identity == nullptr) return 1;
  // The identity may be the first file of a new home.
  if (Mavlen_Dir_Init() != 0) return 1;
  RecordText t;
  t.Add("userName", identity->acUserName).Add("domain", identity->acDomain);
  // A plain file of the same name from an old installation would shadow
  // nothing but must not be read again as the identity.
  char disk[FSM_PATH_MAX];
  int kind = 0;
  // Unlinks just when the store keeps this path under another name on disk. With equal names the
  // unlink would remove the store's own file before its replacement is written.
  if (FSM_Tool_TreatFolderEncEx(path, disk, sizeof disk, &kind, 0, 2) >= 0 && std::strcmp(disk, path) != 0) {
    ::unlink(path);
  }
  return ReplaceStoreFile(path, t.Text());
}

uint32_t Mavlen_API_UserIdentityInit(void) {
  MAVLEN_USER_IDENTITY_S& identity = g_stMavlenUserIdentity;
  // Clearing on failure leaves the name empty, which leads into the fallback below.
  if (Mavlen_UserIdentityRead(IdentityPath().c_str(), &identity) != 0) identity = MAVLEN_USER_IDENTITY_S{};
  if (identity.acUserName[0] == '\0') {
    MAVLEN_LOG(ORVANTA_LOG_NOTICE, "Mavlen_API_UserIdentityInit: user name is null, get plaintext");
    // The reader returns without touching the buffer when the file cannot be opened; without this
    // an older name would be taken as the result.
    std::memset(g_acSDCardUserName, 0, sizeof g_acSDCardUserName);
    Mavlen_SDCardAccountConfigRead(SDCardAccountPath().c_str(), g_acSDCardUserName);
    CopyCut(identity.acUserName, sizeof identity.acUserName, g_acSDCardUserName);
  }
  // Locked after the file reads, so other users of the context do not wait for the disk.
  std::lock_guard lk(g_mtMavlenCTX);
  std::memcpy(g_stMavlenCTX.acUserName, identity.acUserName, sizeof g_stMavlenCTX.acUserName);
  return 0;
}

uint32_t Mavlen_API_SetUserIdentity(const MAVLEN_USER_IDENTITY_S* identity) {
  if (identity == nullptr) return 1;
  if (identity != &g_stMavlenUserIdentity) g_stMavlenUserIdentity = *identity;
  // The identity in memory is already replaced, so it stays in effect even when this write fails.
  return Mavlen_UserIdentityWrite(IdentityPath().c_str(), identity);
}

MAVLEN_USER_IDENTITY_S* Mavlen_API_GetUserIdentity(void) { return &g_stMavlenUserIdentity; }

uint32_t Mavlen_SDCardAccountConfigRead(const char* path, char* buffer) {
  if (path == nullptr || buffer == nullptr) return 1;
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "open file error");
    return 1;
  }
  // The buffer comes without a size, so a caller must provide at least the 288 bytes of
  // g_acSDCardUserName: up to 287 are read and one is left for the terminator.
  constexpr size_t kMost = sizeof g_acSDCardUserName - 1;
  size_t got = 0;
  while (got < kMost) {
    const ssize_t n = ::read(fd, buffer + got, kMost - got);
    // A signal interrupted the read before it brought data, so it is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      // Ends the part read so far, so the buffer is a proper text even on failure.
      buffer[got] = '\0';
      MAVLEN_LOG(ORVANTA_LOG_ERR, "read sdcard account failed!");
      return 1;
    }
    if (n == 0) break;
    // A read may bring less than asked: 100 bytes and then 20 give 120, and the terminator goes to
    // index 120.
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  buffer[got] = '\0';
  return 0;
}

uint32_t Mavlen_SDCardAccountConfigWrite(const char* path, const char* text) {
  if (path == nullptr || text == nullptr) return 1;
  // The folder is made just when this first try fails, followed by one more try.
  if (ReplacePlainFile(path, text) == 0) return 0;
  MAVLEN_LOG(ORVANTA_LOG_ERR, "open file failed 1 time !");
  char accountDir[sizeof g_stMavlenCTX.acAccountDir];
  {
    std::lock_guard lk(g_mtMavlenCTX);
    // Copied out so the lock is not held while the folder is made.
    CopyCut(accountDir, sizeof accountDir, g_stMavlenCTX.acAccountDir);
  }
  // The result is not checked, since the second write shows whether the path can be used.
  Mavlen_Make_Dir(accountDir);
  if (ReplacePlainFile(path, text) == 0) return 0;
  MAVLEN_LOG(ORVANTA_LOG_ERR, "open file failed 2 time!");
  MAVLEN_LOG(ORVANTA_LOG_ERR, "save sdcard account failed!");
  return 1;
}

// Reads the file again on each call into a shared buffer that the next call or
// Mavlen_API_UserIdentityInit overwrites. The result is an empty text, not null, when the file
// cannot be opened.
char* Orvanta_GetOldUsername(void) {
  MAVLEN_LOG(ORVANTA_LOG_ERR, "Orvanta_GetOldUsername: set user name to sdk");
  std::memset(g_acSDCardUserName, 0, sizeof g_acSDCardUserName);
  Mavlen_SDCardAccountConfigRead(SDCardAccountPath().c_str(), g_acSDCardUserName);
  return g_acSDCardUserName;
}
