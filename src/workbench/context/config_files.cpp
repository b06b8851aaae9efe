// Where the configuration files live, their folders, their clean-up, and the
// password texts the records own.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/securestr/securec.h"
#include "platform/sandbox.h"
#include "security/crypt/app_crypt.h"
#include "security/doclist/mavlen.h"
#include "security/fsm/fsm.h"
#include "workbench/context/config_priv.h"
#include "workbench/context/log.h"

namespace orv::mavlen {

// Builds the paths of the stored records by adding fixed tails to the global home path, makes and
// empties the folders below it, and handles heap-allocated password texts. The paths are put
// together anew on each call, so a changed g_homePath shows at the next one. Password texts are
// copied with strdup and released through FreePassword, which zeroes the text before freeing it
// and nulls the caller's pointer.
std::string HomeJoin(const char* tail) { return std::string(g_homePath) + tail; }
std::string PolicySavePath() { return std::string(g_homePath) + "/Orvanta/config/policysave"; }
std::string GatewayPath() { return HomeJoin("/Orvanta/config/gateway"); }
std::string LoginPath() { return HomeJoin("/Orvanta/encodeconfig/login"); }
std::string AccountPath() { return HomeJoin("/Orvanta/encodeconfig/account"); }
std::string IdentityPath() { return HomeJoin("/Orvanta/config/identity"); }
std::string SDCardAccountPath() { return HomeJoin("/Orvanta/sdcardAccount"); }

bool FileExists(const char* path) { return kvy_access(path, F_OK) == 0 || ::access(path, F_OK) == 0; }

void WipeText(char* text) {
  if (text != nullptr) memset_s(text, std::strlen(text), 0, std::strlen(text));
}

void FreePassword(char*& password) {
  WipeText(password);
  std::free(password);
  password = nullptr;
}

char* CopyPassword(const char* password) { return password != nullptr ? strdup(password) : nullptr; }

char* DecodePassword(const char* text, bool* failed) {
  *failed = false;
  // Allocated rather than a literal, so the caller can hand the result to FreePassword like a
  // decoded text.
  if (text == nullptr || text[0] == '\0') return strdup("");
  char* plain = nullptr;
  uint32_t length = 0;
  if (Orvanta_DecodeAndDecrypt(text, &plain, &length) != 0) {
    *failed = true;
    return nullptr;
  }
  return plain;
}

}  // namespace orv::mavlen

using namespace orv::mavlen;

char* Mavlen_get_home_dir(void) { return g_homePath; }

int32_t Mavlen_Make_Dir(const char* path) {
  if (path == nullptr || path[0] == '\0') return -1;
  return orv::platform::Sandbox::makeFolders(path) ? 0 : -1;
}

uint32_t Mavlen_Dir_Init(void) {
  // Parent first. The first failure ends the loop and leaves the folders already made in place.
  for (const char* tail : {"/Orvanta", "/Orvanta/config", "/Orvanta/Icon"}) {
    if (Mavlen_Make_Dir(HomeJoin(tail).c_str()) < 0) return 1;
  }
  return 0;
}

uint32_t Mavlen_CleanAllFiles(void) {
  for (const char* tail : {"/Orvanta/config/gateway", "/Orvanta/config/AccountConfig", "/Orvanta/config/account",
                           "/Orvanta/config/identity", "/cfg", "/Orvanta/config", "/Orvanta/MailContent",
                           "/Orvanta/download", "/Orvanta/tmp", "/Orvanta/encodeconfig", "/Orvanta/SecBrowser"}) {
    // The result is not looked at: a folder that fails does not keep the later ones from being
    // cleaned.
    KVY_API_FileCleanDir(HomeJoin(tail).c_str());
  }
  return 0;
}

uint32_t Mavlen_CleanConfigFiles(void) {
  uint32_t rc = 0;
  for (const char* tail : {"/Orvanta/config/AccountConfig", "/Orvanta/config/account"}) {
    const std::string path = HomeJoin(tail);
    // A path that is already gone counts as cleaned, so a second run returns 0.
    if (!FileExists(path.c_str())) continue;
    // Success is 1 here, not 0. A failure is kept in rc while the loop goes on to the other path.
    if (MAVLEN_RemoveEx(path.c_str()) != 1) {
      MAVLEN_LOG(ORVANTA_LOG_ERR, "Mavlen_CleanAllFiles failed, acPath = %s", path.c_str());
      rc = 1;
    }
  }
  return rc;
}
