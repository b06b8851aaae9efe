// Module state of the configuration: the work path, the configuration root
// and the two switches the application sets.
#include <atomic>
#include <cstdio>
#include <cstring>

#include "base/diagnose/log.h"
#include "base/securestr/securec.h"
#include "sdk/config/config.h"
#include "security/fsm/fsm.h"

namespace {

// Set once by the start-up, before other threads read them.
char g_pcOrvantaSDKWorkPath[512];
// Holds the longest accepted work path of 511 characters, the slash, a folder name of up to 12
// characters and the terminator: 511 + 1 + 12 + 1 = 525.
char g_pcConfigRootDirectory[512 + 13];
std::atomic<uint32_t> g_uiEnableUnifiedAccountStatus{0};
// Starts at 1, so the getter reports 1 until the application sets something else.
std::atomic<uint32_t> g_uiShouldShieldIntrannetOnCarrier{1};

}  // namespace

namespace orv::sdk::config {

// Needs SetPath to have run: before that the root is empty and the result is just "/" plus the
// name.
std::string FilePath(const char* name) {
  return std::string(g_pcConfigRootDirectory) + "/" + name;
}

}  // namespace orv::sdk::config

int Orvanta_SDK_Config_SetPath(const char* workPath) {
  if (workPath == nullptr) return 2;
  const size_t length = strlen(workPath);
  // Equality is refused too, because the terminator needs a byte: 511 characters fit, 512 return
  // 3.
  if (length >= sizeof g_pcOrvantaSDKWorkPath) {
    TLOG(DIAG_LEVEL_ERR, "work path too long");
    return 3;
  }
  memcpy_s(g_pcOrvantaSDKWorkPath, sizeof g_pcOrvantaSDKWorkPath, workPath, length + 1);
  std::snprintf(g_pcConfigRootDirectory, sizeof g_pcConfigRootDirectory, "%s/%s", workPath,
                kOrvantaSdkDir);
  if (Tools_File_Mkdir(g_pcConfigRootDirectory) != 0) {
    // Failure is logged but the call still returns 0, with both paths set; SaveReply in the policy
    // code checks for the folder itself.
    TLOG(DIAG_LEVEL_ERR, "failed to create %s", g_pcConfigRootDirectory);
  }
  return 0;
}

const char* Orvanta_SDK_Config_GetWorkPath(void) { return g_pcOrvantaSDKWorkPath; }
const char* Orvanta_SDK_Config_GetConfigRoot(void) { return g_pcConfigRootDirectory; }

uint32_t Orvanta_SDK_Config_GetEnableUnifiedAccountStatus(void) {
  return g_uiEnableUnifiedAccountStatus.load();
}
void Orvanta_SDK_Config_SetEnableUnifiedAccountStatus(uint32_t flag) {
  g_uiEnableUnifiedAccountStatus.store(flag);
}
uint32_t Orvanta_SDK_Config_GetShouldShieldIntrannetOnCarrier(void) {
  return g_uiShouldShieldIntrannetOnCarrier.load();
}
void Orvanta_SDK_Config_SetShouldShieldIntrannetOnCarrier(uint32_t flag) {
  g_uiShouldShieldIntrannetOnCarrier.store(flag);
}
