// UserName and LoginTime: plain files of hash-stream text whose values are
// app-wide encrypted.
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "base/diagnose/log.h"
#include "sdk/config/config.h"
#include "sdk/config/config_files.h"

using namespace orv::sdk::config;

namespace {
// Keeps the user name and the login time, each as one encrypted value under one key in its own
// plain file. Reads hand the caller a text to free, and a login time already on file is not
// replaced until it is deleted.
constexpr const char* kUserName = "UserName";
constexpr const char* kLoginTime = "LoginTime";
}  // namespace

int Orvanta_SDK_Config_SaveUserName(const char* userName) {
  if (userName == nullptr || *userName == '\0') return 1;
  if (WritePlainSecret(kUserName, "username", userName) != 0) {
    TLOG(DIAG_LEVEL_ERR, "SaveUserName : failed to open file");
    return 1;
  }
  return 0;
}

int Orvanta_SDK_Config_GetUserName(char** userName) {
  if (userName == nullptr) return 1;
  return ReadPlainSecret(kUserName, "username", userName);
}

int Orvvanta_SDK_Config_GetLoginTime(char** time) {
  if (time == nullptr) return 1;
  return ReadPlainSecret(kLoginTime, "LoginTime", time);
}

int Orvanta_SDK_Config_SaveLoginTime(void) {
  char* existing = nullptr;
  // The login time is written once: a readable file ends the call with
  // ORVANTA_ERR_LOGIN_TIME_EXISTS. A missing or empty file makes the read return 1, which leads on
  // to the write.
  if (Orvvanta_SDK_Config_GetLoginTime(&existing) == 0) {
    free(existing);
    TLOG(DIAG_LEVEL_WARN, "KeySpace_API_SaveLoginTime already exist");
    return ORVANTA_ERR_LOGIN_TIME_EXISTS;
  }
  char* now = KeySpace_API_Generate_LoginTime();
  if (now == nullptr) return 1;
  const int rc = WritePlainSecret(kLoginTime, "LoginTime", now);
  free(now);
  return rc;
}

// Passes on remove's result, so deleting a file that does not exist gives a nonzero code.
int Orvanta_SDK_Config_DelLoginTime(void) { return ::remove(FilePath(kLoginTime).c_str()); }
