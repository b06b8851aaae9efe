// The platform hooks over IOSSupport (vos_hooks.h).
#include "app/shell/vos_hooks.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "app/shell/channel.h"
#include "app/shell/config.h"
#include "app/shell/hook_log.h"
#include "app/shell/ios_support.h"
#include "base/tools/string_tools.h"
#include "platform/device.h"
#include "platform/sandbox.h"
#include "workbench/policy/policy.h"

namespace orv::app::shell {

namespace {

// Adapts IOSSupport and the platform's device data to the plain function pointers of the core's
// hook table, which hookEntries fills. Status hooks return 0 for success and 1 for failure, but
// some hooks return a value or a yes/no instead, so the sense has to be checked per hook. Texts
// leave in two ways: HeapCopy and CopyOut hand over malloc memory that the caller must free, while
// hooks with a thread_local string return a pointer the caller must not free. The jailbreak check
// takes its root folder as an argument, so it can run on a prepared folder.
char* HeapCopy(const std::string& text) {
  char* out = static_cast<char*>(std::malloc(text.size() + 1));
  if (out != nullptr) std::memcpy(out, text.c_str(), text.size() + 1);
  return out;
}

// When the allocation fails, *out becomes null and the result is 1, so a caller that passed an
// address finds it written either way. A null address returns 1 before anything is allocated.
uint32_t CopyOut(char** out, const std::string& text) {
  if (out == nullptr) return 1;
  *out = HeapCopy(text);
  return *out == nullptr ? 1 : 0;
}

int32_t GetCurrentNetState() {
  const int32_t type = getCurrentNetType();
  // Only 1 and 2 pass through; any other type, such as 0 or 4, is reported as 3.
  return type == 1 || type == 2 ? type : 3;
}

// The caller owns the copy. With no status to return, a failed allocation shows as a null pointer.
char* GetDeviceName() { return HeapCopy(platform::Device::current().profile().name); }

uint32_t GetPackageName(char** out) { return CopyOut(out, IOSSupport::getAppBundleIdentifer()); }

uint32_t GetIdentifier(char* buffer, uint32_t size) {
  if (buffer == nullptr) return 1;
  IOSSupport::getCFBundleIdentifier(buffer, size);
  return 0;
}

uint32_t GetOsName(char** out) { return CopyOut(out, IOSSupport::getSystemName()); }
uint32_t GetOsVersionNum(char** out) { return CopyOut(out, IOSSupport::getSystemVersion()); }
uint32_t GetOsVersion(char** out) { return CopyOut(out, "iOS" + IOSSupport::getSystemVersion()); }

// Every idiom other than the phone is reported as 2, not just the tablet.
int32_t GetOSType() { return platform::Device::current().userInterfaceIdiom() == platform::Idiom::kPhone ? 1 : 2; }

uint32_t GetOsFamilyType(char** out) {
  if (out == nullptr) {
    ORV_MDM_LOG(ORVANTA_LOG_NOTICE, "VOS_MDM_GetOsFamilyType end ----params is error!");
    return 1;
  }
  // Ten zeroed bytes hold either name: "iphone" needs 7 with its NUL. The block passes to the
  // caller, as with CopyOut.
  char* family = static_cast<char*>(std::calloc(10, 1));
  if (family == nullptr) {
    ORV_MDM_LOG(ORVANTA_LOG_NOTICE, "VOS_MDM_GetOsFamilyType end ----malloc is error");
    return 1;
  }
  std::strcpy(family, IOSSupport::deviceFamilyIsPad() ? "ipad" : "iphone");
  *out = family;
  return 0;
}

uint32_t FamilyTypeIsIPhone() {
  // The answer is given as a status, not as a truth value: 0 means it is a phone, 1 means it is
  // not.
  if (!IOSSupport::deviceFamilyIsPhone()) return 1;
  ORV_MDM_LOG(ORVANTA_LOG_ERR, "VOS_MDM_FamilyTypeIsIPhone is iPhone");
  return 0;
}

const char* GetStandDirectory() {
  // The thread_local text outlives the call, and each thread has its own, so two threads cannot
  // overwrite each other's folder.
  thread_local std::string folder;
  folder = IOSSupport::getStandDirectory();
  return folder.c_str();
}

// The return value says whether the probe ran; the answer itself is in *flag. A detected jailbreak
// therefore returns 0 with *flag set to 1.
uint32_t GetRootState(uint32_t* flag) {
  if (flag == nullptr) {
    ORV_MDM_LOG(ORVANTA_LOG_NOTICE, "VOS_MDM_GetRootState ----params is error!");
    return 1;
  }
  *flag = probeRootState(platform::Sandbox::current().fakeRoot());
  return 0;
}

uint32_t GetGpsEnableState(uint32_t* flag) {
  if (flag == nullptr) return 1;
  *flag = IOSSupport::getGPSState() ? 1 : 0;
  return *flag;
}

uint32_t CheckMdmCfg() {
  // With a nonzero enable policy the profile is not looked at and the check returns 0 at once.
  if (Mavlen_API_GetMdmEnablePolicy() != 0) return 0;
  const int result = IOSSupport::judgeCfgProfile();
  if (result == 1) {
    ORV_MDM_LOG(ORVANTA_LOG_NOTICE, "VOS_CheckMdmCfg : the iRet is 1");
    return 0;
  }
  // Only 1 counts as success above; 2 and all other results end in the same return of 1 and differ
  // just in the log line.
  if (result == 2) {
    ORV_MDM_LOG(ORVANTA_LOG_NOTICE, "VOS_CheckMdmCfg : the iRet is 2");
  } else {
    ORV_MDM_LOG(ORVANTA_LOG_NOTICE, "VOS_CheckMdmCfg : the iRet is %d", result);
  }
  return 1;
}

uint32_t GetMDMConfig(const char* prefix) {
  if (prefix == nullptr) return 1;
  // Nothing is taken back from gotoConfigURL, so 0 means the prefix was passed on, not that a
  // configuration is in place.
  IOSSupport::gotoConfigURL(prefix);
  return 0;
}

uint32_t StartSettingConfig(const char* url) {
  if (url == nullptr) return 1;
  IOSSupport::gotoSettingConfigURL(url);
  return 0;
}

uint32_t SendMessage(const char* text) {
  if (text == nullptr) {
    ORV_MDM_LOG(ORVANTA_LOG_NOTICE, "VOS_MDM_SendMessage parameter is invalid!");
    return 1;
  }
  if (IOSSupport::SendMessage(text)) {
    ORV_MDM_LOG(ORVANTA_LOG_NOTICE, "VOS_MDM_SendMessage ok end");
    return 0;
  }
  ORV_MDM_LOG(ORVANTA_LOG_NOTICE, "VOS_MDM_SendMessage error end");
  return 1;
}

uint32_t InstallMDMConfig(const char* text) {
  if (text == nullptr) return 1;
  ORV_MDM_LOG(ORVANTA_LOG_NOTICE, "VOS_InstallMDMConfig start");
  ORV_MDM_LOG(ORVANTA_LOG_NOTICE, "VOS_InstallMDMConfig send message to ui: %s", text);
  // Goes through the SendMessage hook above, so the result and the additional log lines are those
  // of a plain message.
  const uint32_t result = SendMessage(text);
  ORV_MDM_LOG(ORVANTA_LOG_NOTICE, "VOS_InstallMDMConfig end");
  return result;
}

uint32_t LockOrvanta() {
  ORV_MDM_LOG(ORVANTA_LOG_NOTICE, "VOS_MDM_LockScreen start");
  if (IOSSupport::setOrvantaLock()) {
    ORV_MDM_LOG(ORVANTA_LOG_NOTICE, "VOS_MDM_LockScreen ok end");
    return 0;
  }
  ORV_MDM_LOG(ORVANTA_LOG_NOTICE, "VOS_MDM_LockScreen error end");
  return 1;
}

uint32_t EraseOrvanta() {
  IOSSupport::wipeApplicationData();
  return 0;
}

void CleanLockScreenForUnregister() { IOSSupport::cleanLockScreenForUnregister(); }
void LockPlatform() {}
void ShowNotification() {}

void DownloadAPP(const char* url) {
  ORV_MDM_LOG(ORVANTA_LOG_NOTICE, "VOS_DownloadAPP start");
  if (url == nullptr) {
    ORV_MDM_LOG(ORVANTA_LOG_NOTICE, "plistURl is NULL!");
    ORV_MDM_LOG(ORVANTA_LOG_NOTICE, "VOS_DownloadAPP end");
    return;
  }
  ORV_MDM_LOG(ORVANTA_LOG_NOTICE, "download APP start");
  // The address carries the user and session ids.
  ORV_MDM_LOG(ORVANTA_LOG_NOTICE, "download app url = %s", Tools_String_MaskUrlSecrets(url).c_str());
  // The masked text is for the log only; the download gets the full address, ids included.
  IOSSupport::DownloadAPP(url);
}

uint32_t OpenNavigationProgram(const char* url) {
  if (url == nullptr) return 1;
  return IOSSupport::OpenNavigationProgram(url) ? 0 : 1;
}

uint32_t GetAppState(const char* url) {
  if (url == nullptr) {
    ORV_MDM_LOG(ORVANTA_LOG_ERR, "VOS_MDM_getAppState para error");
    return 1;
  }
  return IOSSupport::getAppState(url) ? 0 : 1;
}

const char* GetAppSizeByIdentifier(const char* identifier) {
  if (identifier == nullptr) return nullptr;
  thread_local std::string size;
  const auto found = IOSSupport::getAppSizeByIdentifier(identifier);
  // An unknown identifier gives null and leaves the text of an earlier call on this thread as it
  // was, since size is assigned only after this test.
  if (!found) return nullptr;
  size = *found;
  return size.c_str();
}

int32_t GetAppIsMdmInstallByIdentifier(const char* identifier) {
  // Three results: -1 for a null identifier, 1 for yes and 0 for no. Unlike in the status hooks, 1
  // is the positive answer.
  if (identifier == nullptr) return -1;
  return IOSSupport::getAppIsMdmInstallByIdentifier(identifier) ? 1 : 0;
}

// Only the value 1 maps to 0; whatever else getAppendSSOPara returns maps to 1.
uint32_t GetAppendSSOpara() { return IOSSupport::getAppendSSOPara() == 1 ? 0 : 1; }

int32_t CompareVersion(const char* a, const char* b) { return IOSSupport::compareVersion(a, b); }

uint32_t SetKeychain(const char* identifier, const char* content) {
  if (identifier == nullptr || content == nullptr) {
    ORV_MDM_LOG(ORVANTA_LOG_ERR, "VOS_MDM_SetKeychain pcIdentifier or pcContent is NULL!");
    return 1;
  }
  return IOSSupport::setKeychainIdentifier(identifier, content) ? 0 : 1;
}

uint32_t ResetKeychain(const char* identifier) {
  if (identifier == nullptr) {
    ORV_MDM_LOG(ORVANTA_LOG_ERR, "VOS_MDM_ResetKeychain pcIdentifier  is NULL!");
    return 1;
  }
  return IOSSupport::resetKeychainItemIdentifer(identifier) ? 0 : 1;
}

uint32_t CompressLogToZip() { return IOSSupport::compressLogToZip() ? 0 : 1; }
void SetGatewayGroupWare(int32_t groupWare) { IOSSupport::setGatewayGroupWare(groupWare); }
int32_t GetGatewayGroupWare() { return IOSSupport::getGatewayGroupWare(); }

uint32_t GetValue(const char* key, char** out) {
  if (out == nullptr || key == nullptr) return 1;
  thread_local std::string value;
  const auto found = IOSSupport::getValueByKey(key);
  // For an unknown key *out is not written, so the caller must check the result before using the
  // pointer.
  if (!found) return 1;
  // `found` ends with the call, so the text is moved to storage that outlives it. *out points into
  // that storage and must not be freed, unlike the pointers from CopyOut.
  value = *found;
  *out = value.data();
  return 0;
}

uint32_t GetGPS() {
  ORV_MDM_LOG(ORVANTA_LOG_NOTICE, "VOS_MDM_GetGPS start");
  IOSSupport& support = IOSSupport::shared();
  // Inline on main (the background keep-alive path runs there); from a
  // core thread bounded, so a main thread that never pumps cannot hold it.
  if (!IOSSupport::runOnMain([&support] { support.getGPSLocationForGPS(); })) {
    ORV_MDM_LOG(ORVANTA_LOG_NOTICE, "VOS_MDM_GetGPS: main thread did not answer in 10 s");
    // Both paths return 0; a timeout shows in the log alone, so 0 does not mean that a location
    // was obtained.
    return 0;
  }
  ORV_MDM_LOG(ORVANTA_LOG_NOTICE, "VOS_MDM_GetGPS end");
  return 0;
}

}  // namespace

// The sizes here and in the header have to change together with the list. With fewer strings than
// the stated size, the remaining entries would be null pointers, which probeRootState would try to
// append to a string.
const char* const kRootProbeFiles[12] = {
    "/Library/MobileSubstrate/MobileSubstrate.dylib",
    "/Applications/Cydia.app",
    "/var/stash/_.dx5jDu/Applications/Cydia.app",
    "/var/lib/cydia/",
    "/var/cache/apt",
    "/var/lib/apt",
    "/etc/apt",
    "/bin/bash",
    "/bin/sh",
    "/usr/sbin/sshd",
    "/usr/libexec/ssh-keysign",
    "/etc/ssh/sshd_config",
};
const char* const kRootProbeFolders[6] = {
    "/Applications", "/Library/Ringtones", "/Library/Wallpaper", "/usr/include", "/usr/libexec", "/usr/share",
};

// The first hit returns 1; 0 is reached only after both lists and the two closing checks have
// found nothing. The order of the checks decides just which path the log names.
uint32_t probeRootState(const std::string& root) {
  ORV_MDM_LOG(ORVANTA_LOG_NOTICE, "VOS_MDM_GetRootState start!");
  for (const char* path : kRootProbeFiles) {
    ORV_MDM_LOG(ORVANTA_LOG_NOTICE, "VOS_MDM_GetRootState stat test %s.", path);
    struct stat st {};
    // lstat looks at the link itself, so a link at /usr/sbin/sshd counts even when its target is
    // gone. A call that fails for whatever reason counts as not present.
    if (lstat((root + path).c_str(), &st) == 0) {
      ORV_MDM_LOG(ORVANTA_LOG_NOTICE, "VOS_MDM_GetRootState %s is exist.", path);
      return 1;
    }
  }
  for (const char* folder : kRootProbeFolders) {
    ORV_MDM_LOG(ORVANTA_LOG_NOTICE, "VOS_MDM_GetRootState lstat test %s.", folder);
    struct stat st {};
    // A folder that cannot be examined gets mode 0 and so is no hit. The mask below sorts by type
    // bits: a directory is 0x4000, and 0x4000 & 0xA000 is 0, while a link (0xA000) and a plain
    // file (0x8000) both leave a nonzero result.
    if (lstat((root + folder).c_str(), &st) != 0) st = {};
    // A link or a plain file where the system has a folder.
    if ((st.st_mode & 0xA000) != 0) {
      ORV_MDM_LOG(ORVANTA_LOG_NOTICE, "VOS_MDM_GetRootState %s is exist.", folder);
      return 1;
    }
  }
  struct stat st {};
  // stat follows links, unlike the lstat calls above, so from here on a path must lead to
  // something that exists.
  if (stat((root + "/Applications/Cydia.app").c_str(), &st) == 0) {
    ORV_MDM_LOG(ORVANTA_LOG_NOTICE, "VOS_MDM_GetRootState cydiaPaths is exist.");
    return 1;
  }
  if (stat((root + "/private/var/lib/apt/").c_str(), &st) == 0) {
    ORV_MDM_LOG(ORVANTA_LOG_NOTICE, "VOS_MDM_GetRootState aptPaths is exist.");
    return 1;
  }
  ORV_MDM_LOG(ORVANTA_LOG_NOTICE, "VOS_MDM_GetRootState end!");
  return 0;
}

// The table is taken by value: an entry assigned here replaces what the caller had set, and one
// not assigned keeps it. A new hook needs its own line here, or the core goes on seeing the base
// value.
ORVANTA_SHELL_FUNCS_S hookEntries(ORVANTA_SHELL_FUNCS_S t) {
  t.pfnSetGatewayGroupWare = SetGatewayGroupWare;
  t.pfnGetGatewayGroupWare = GetGatewayGroupWare;
  t.pfnGetCurrentNetState = GetCurrentNetState;
  t.pfnGetDeviceName = GetDeviceName;
  t.pfnGetPackageName = GetPackageName;
  t.pfnGetOsVersion = GetOsVersion;
  t.pfnGetAppSizeByIdentifier = GetAppSizeByIdentifier;
  t.pfnSendMessage = SendMessage;
  t.pfnShowNotification = ShowNotification;
  t.pfnGetValue = GetValue;
  t.pfnLockPlatform = LockPlatform;
  t.pfnResetKeychain = ResetKeychain;
  t.pfnCompressLogToZip = CompressLogToZip;
  t.pfnGetIdentifier = GetIdentifier;
  t.pfnGetOsName = GetOsName;
  t.pfnGetOsVersionNum = GetOsVersionNum;
  t.pfnGetOSType = GetOSType;
  t.pfnGetOsFamilyType = GetOsFamilyType;
  t.pfnFamilyTypeIsIPhone = FamilyTypeIsIPhone;
  t.pfnGetStandDirectory = GetStandDirectory;
  t.pfnGetRootState = GetRootState;
  t.pfnGetGpsEnableState = GetGpsEnableState;
  t.pfnCheckMdmCfg = CheckMdmCfg;
  t.pfnGetMDMConfig = GetMDMConfig;
  t.pfnStartSettingConfig = StartSettingConfig;
  t.pfnInstallMDMConfig = InstallMDMConfig;
  t.pfnLockOrvanta = LockOrvanta;
  t.pfnEraseOrvanta = EraseOrvanta;
  t.pfnCleanLockScreenForUnregister = CleanLockScreenForUnregister;
  t.pfnDownloadAPP = DownloadAPP;
  t.pfnOpenNavigationProgram = OpenNavigationProgram;
  t.pfnGetAppState = GetAppState;
  t.pfnGetAppIsMdmInstallByIdentifier = GetAppIsMdmInstallByIdentifier;
  t.pfnGetAppendSSOpara = GetAppendSSOpara;
  t.pfnCompareVersion = CompareVersion;
  t.pfnSetKeychain = SetKeychain;
  t.pfnGetGPS = GetGPS;
  return t;
}

}  // namespace orv::app::shell
