// The wipe of workspace and MDM data (wipe command, logout, unregistration).
// Every step runs even after one failed; the wipe then answers 1 and names
// what it could not remove.
#include <cstring>
#include <string>
#include <vector>

#include "mdm/common/common.h"
#include "mdm/violation/violation.h"
#include "mdm/violation/violation_priv.h"
#include "sdk/gateway/login/login_cert.h"
#include "sdk/start/sdk_env.h"
#include "security/doclist/mavlen.h"
#include "security/fsm/fsm.h"
#include "workbench/device/device.h"

// Removes local data in layers: the outer wipe runs the Wi-Fi hook, the workspace clean-up and the
// MDM wipe, and the MDM wipe hands its paths one by one to the single-path wipe. Failures travel
// upward as names in a list local to each call. The removal itself goes through a replaceable
// function pointer whose nonzero result means success, the reverse of the 0 that the wipes here
// answer.
std::atomic<MDM_REMOVE_FN> g_pfnMdmWipeRemove{MAVLEN_RemoveEx};

namespace {

std::string Joined(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) text += (text.empty() ? "" : ", ") + item;
  return text;
}

// Wipes the path; a failure is remembered.
void Wipe(const std::string& path, std::vector<std::string>* failed) {
  if (MDM_API_WipeFile(path.c_str()) != 0) {
    MDM_LOG(ORVANTA_LOG_ERR, "Failed to wipe %s", path.c_str());
    failed->push_back(path);
  }
}

// Every entry of the folder but "." and "..", "mdmConfig" kept.
std::vector<std::string> CfgEntries(const std::string& folder) {
  // Names are gathered before the caller removes anything, so the folder does not change while it
  // is read. A folder that cannot be opened gives an empty list and so adds no failure.
  std::vector<std::string> names;
  FSM_DirHandle* dir = kvy_opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (FSM_DirEntry* entry = kvy_readdir(dir)) {
    if (std::strcmp(entry->name, ".") == 0 || std::strcmp(entry->name, "..") == 0) continue;
    if (std::strcmp(entry->name, "mdmConfig") == 0) continue;
    names.emplace_back(entry->name);
  }
  kvy_closedir(dir);
  return names;
}

}  // namespace

uint32_t MDM_API_WipeFile(const char* path) {
  if (path == nullptr) return 1;
  if (kvy_access(path, 0) != 0) {
    MDM_LOG(ORVANTA_LOG_NOTICE, "%s does not exist, nothing to wipe.", path);
    return 0;
  }
  const MDM_REMOVE_FN remove = g_pfnMdmWipeRemove.load();
  // A null hook or a zero result from it becomes 1, a failure.
  return remove != nullptr && remove(path) != 0 ? 0 : 1;
}

uint32_t MDM_API_WipeMDMData(uint32_t reason) {
  std::vector<std::string> failed;
  // The inner applist folder goes before its parent, so a failure there is named by its own path.
  for (const char* tail : {"/OrvantaIconDownload", "/Orvanta/Icon/applist", "/Orvanta/Icon"}) {
    Wipe(MDM_Violation_Home(tail), &failed);
  }
  const std::string cfg = MDM_Violation_Home("/cfg");
  // Reason 10 removes the whole folder, mdmConfig included; with other reasons the folder itself
  // stays.
  if (reason == 10) {
    Wipe(cfg, &failed);
  } else {
    // The registered telephone number and ICCID stay.
    for (const std::string& name : CfgEntries(cfg)) Wipe(cfg + "/" + name, &failed);
  }
  if (!failed.empty()) {
    MDM_USERLOG(ORVANTA_LOG_ERR, "Failed to wipe MDM data: %s", Joined(failed).c_str());
    return 1;
  }
  MDM_USERLOG(ORVANTA_LOG_NOTICE, "Wipe MDM data successfully.");
  return 0;
}

uint32_t MDM_API_WipeOrvantaData(uint32_t reason) {
  std::vector<std::string> failed;
  if (MDM_Violation_WipeWifiData() != 0) {
    MDM_LOG(ORVANTA_LOG_ERR, "MDM_WipeWifiData failed.");
    failed.emplace_back("Wi-Fi data");
  }
  if (Mavlen_API_ExeCleanData(reason) != 0) {
    MDM_LOG(ORVANTA_LOG_ERR, "Mavlen_API_ExeCleanData(%u) failed.", reason);
    failed.emplace_back("workspace data");
  }
  if (MDM_API_WipeMDMData(reason) != 0) failed.emplace_back("MDM data");
  // The certificate and the environment go last, whatever failed before.
  Orvanta_API_DeleteClientCert();
  Orvanta_API_ResetEnv();
  if (!failed.empty()) {
    MDM_USERLOG(ORVANTA_LOG_ERR, "Failed to wipe orvanta data: %s", Joined(failed).c_str());
    return 1;
  }
  MDM_USERLOG(ORVANTA_LOG_NOTICE, "Wipe orvanta data successfully.");
  return 0;
}
