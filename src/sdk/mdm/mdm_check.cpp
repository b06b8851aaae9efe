// The device-management check: the stored violations go to SDKMdm's
// delegate, and one that forbids login destroys the tunnel.
#include "sdk/mdm/mdm_check.h"

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "base/diagnose/log.h"
#include "sdk/context/sdk_threads.h"
#include "sdk/config/config.h"
#include "sdk/gateway/tunnel/l4vpn.h"
#include "sdk/mdm/sdk_mdm.h"

using orv::sdk::config::MdmEntryTexts;
using orv::sdk::config::MdmTable;
using orv::sdk::config::ReadMdmGroup;

namespace {

struct Result {
  int32_t type;
  int32_t actions;
};

}  // namespace

void MDMSDK_DoCheck(void) {
  if (MDMSDK_CheckEnable() != 0) return;
  const MdmTable results = ReadMdmGroup(kSdkMdmResultGroup);
  if (!results) {
    TLOG(DIAG_LEVEL_NOTICE, "sdkmdm: NULL == pstHash");
    return;
  }
  std::vector<Result> list;
  for (const TOOLS_HASH_NODE_S* n = Tools_API_Hash_Begin(results.get());
       n != nullptr && list.size() < kSdkMdmMaxResults; n = Tools_API_Hash_Next(results.get(), n)) {
    std::string key, value;
    if (!MdmEntryTexts(n, &key, &value)) continue;
    const int32_t type = static_cast<int32_t>(std::strtol(key.c_str(), nullptr, 10));
    const int32_t actions = static_cast<int32_t>(std::strtol(value.c_str(), nullptr, 10));
    if (type < 0) {
      TLOG(DIAG_LEVEL_ERR, "sdkmdm: invalied mdm result id :%d", type);
      continue;
    }
    if (actions < 0) {
      TLOG(DIAG_LEVEL_ERR, "sdkmdm: invalied mdm result policy :%d", actions);
      continue;
    }
    list.push_back({type, actions});
  }
  if (list.empty()) return;

  // The whole notice of one check goes out together: checks started from the
  // foreground and from a policy fetch may overlap.
  std::lock_guard notice(orv::sdk::SDKMdm::noticeLock());
  // Walked by count: an action value of 9 is a real combination (audit and
  // forbid Wi-Fi), not the end of the list.
  bool destroyed = false;
  for (const Result& r : list) {
    if (!destroyed && (static_cast<uint32_t>(r.actions) & SDKMDM_ACTION_FORBID_LOGIN) != 0) {
      TLOG(DIAG_LEVEL_NOTICE, "sdkmdm: login forbid");
      Orvanta_L4VPN_DestroyTunnel();
      destroyed = true;
    }
    orv::sdk::addCheckResult(r.type, r.actions);
  }
  if (const MdmTable details = ReadMdmGroup(kSdkMdmResultExGroup)) {
    for (const TOOLS_HASH_NODE_S* n = Tools_API_Hash_Begin(details.get()); n != nullptr;
         n = Tools_API_Hash_Next(details.get(), n)) {
      std::string key, value;
      if (!MdmEntryTexts(n, &key, &value)) continue;
      TLOG(DIAG_LEVEL_DEBUG, "sdkmdm: detail type: %s,%s", key.c_str(), value.c_str());
      const int32_t type = static_cast<int32_t>(std::strtol(key.c_str(), nullptr, 10));
      const int32_t detail = static_cast<int32_t>(std::strtol(value.c_str(), nullptr, 10));
      if (type < 0) continue;
      if (detail < 0) {
        TLOG(DIAG_LEVEL_ERR, "sdkmdm: invalied mdm result detail type :%d", detail);
        continue;
      }
      orv::sdk::addCheckResultDetailType(type, detail);
    }
  }
  orv::sdk::onReceivedViolationToUI();
}

void MDMSDK_API_Check(void) {
  if (g_isMdmManager.load() != 0) {
    TLOG(DIAG_LEVEL_NOTICE, "sdkmdm: mdmmanager flag is true");
    return;
  }
  // Without a thread no check runs now: the next policy fetch or become-active
  // asks again.
  (void)orv::sdk::StartThread("sdkmdm-check", [] { MDMSDK_DoCheck(); });
}
