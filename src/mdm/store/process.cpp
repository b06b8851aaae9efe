// A fetched store list made ready for the screens: the client itself and
// the apps the policy forbids removed, install states set against the
// installed-app cache, icon names turned into local paths, and the
// workspace's navigation list kept in step with the store.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "mdm/app/app.h"
#include "mdm/common/common.h"
#include "mdm/context/context.h"
#include "mdm/installed/installed.h"
#include "mdm/parse/parse.h"
#include "mdm/store/store.h"
#include "mdm/store/store_priv.h"
#include "mdm/store/stored_file.h"
#include "workbench/apps/applist.h"
#include "workbench/context/config.h"
#include "workbench/context/context.h"
#include "workbench/context/text.h"
#include "workbench/policy/policy.h"
#include "workbench/shell/shell.h"

namespace {

using orv::mdm::store::Exists;
using orv::mdm::store::InNameList;

// Turns a fetched store list into what the screens can show and keeps two other lists in step with
// it. MDM_App_ProcessAppList fixes the order: removals come first, so the scheme probes and state
// changes touch only the apps that remain; icon names become paths after the install records were
// refreshed from the bare names; the navigation list is cleaned and then extended last. The policy
// lists, the installed-app cache and the navigation list each have their own lock. A changed
// navigation list is saved under its lock and announced with this message once the lock is
// released.
constexpr const char* kRefreshWorkshop = "{\"msgCode\":\"refreshWorkshop\"}";

// The navigation list is cleaned against the first store list of the
// process only (the engine's shutdown, for tests, starts over).
std::atomic<bool> g_navigationCleaned{false};

// Stands in for a missing field wherever strcmp, strlen, strtol or a string needs a real text.
const char* OrEmpty(const char* text) { return text != nullptr ? text : ""; }

MDM_APP_JSON_NODE_S* NodeOf(TOOLS_LIST_NODE_S* n) { return static_cast<MDM_APP_JSON_NODE_S*>(n->data); }

void FreeNodeData(void* data, TOOLS_LIST_NODE_S*) { Orvanta_API_FreeAPPNode(static_cast<MDM_APP_JSON_NODE_S*>(data)); }

// Removes every node for which drop() holds; the number removed.
template <typename Pred>
uint32_t RemoveNodes(MDM_APP_JSON_LIST_S* list, Pred drop) {
  uint32_t removed = 0;
  if (list == nullptr || list->pstList == nullptr) return 0;
  for (TOOLS_LIST_NODE_S* n = list->pstList->head; n != nullptr;) {
    if (drop(NodeOf(n))) {
      // The delete hands back the node to go on with, since n itself is gone after the call.
      n = Tools_API_List_DeleteEx(list->pstList, n, FreeNodeData);
      ++removed;
    } else {
      n = n->next;
    }
  }
  return removed;
}

bool HasScheme(const MDM_APP_JSON_NODE_S* node) {
  const char* scheme = node->pcCfBundleUrlSchemes;
  // The literal text "null" counts as no scheme, just as a missing or empty one does.
  return scheme != nullptr && scheme[0] != '\0' && std::strcmp(scheme, "null") != 0;
}

bool Opens(const char* url) { return VOS_MDM_getAppState(url) == 0; }

void SetState(MDM_APP_JSON_NODE_S* node, const char* state) {
  // Copied before the old text is freed: without memory the node keeps its former state.
  char* copy = strdup(state);
  if (copy == nullptr) return;
  std::free(node->pcState);
  node->pcState = copy;
}

void CopyField(char* field, size_t size, const char* text) { std::snprintf(field, size, "%s", OrEmpty(text)); }

// The record takes the store's view of the app.
void RefreshRecord(MDM_APP_INFO_S* record, const MDM_APP_JSON_NODE_S* node) {
  // Needs the bare icon name, so this must run before MDM_App_GetAppIconPathEx, which puts the
  // folder in front; afterwards the folder would appear twice.
  const std::string icon = std::string(Mavlen_get_home_dir()) + MDM_ICON_FOLDER + "/" + OrEmpty(node->pcIconUrl);
  CopyField(record->acIconURL, sizeof record->acIconURL, icon.c_str());
  CopyField(record->acPackageURL, sizeof record->acPackageURL, node->pcPackageURL);
  CopyField(record->acCfBundleUrlSchemes, sizeof record->acCfBundleUrlSchemes, node->pcCfBundleUrlSchemes);
  CopyField(record->acAppType, sizeof record->acAppType, node->pcAppType);
}

// The cast is right only while the link is the first member of MAVLEN_APP_INFO_S.
MAVLEN_APP_INFO_S* NavOf(KVY_DLIST_S* link) { return reinterpret_cast<MAVLEN_APP_INFO_S*>(link); }

std::string NavListPath() { return std::string(Mavlen_get_home_dir()) + "/Orvanta/Icon/applist"; }

}  // namespace

void MDM_App_ResetNavigationCleanup(void) { g_navigationCleaned.store(false); }

uint32_t MDM_App_ProcessSelfAPPEx(MDM_APP_JSON_LIST_S* list) {
  if (list == nullptr) return 2;
  char* own = nullptr;
  if (VOS_MDM_GetPackageName(&own) != 0 || own == nullptr) {
    MDM_LOG(ORVANTA_LOG_ERR, "MDM_App_ProcessSelfAPPEx: the own bundle identifier is unknown");
    return 1;
  }
  const std::string self = own;
  std::free(own);
  // An empty own identifier would equal every node without one, as a missing identifier compares
  // as empty text.
  if (self.empty()) return 0;
  RemoveNodes(list, [&](const MDM_APP_JSON_NODE_S* node) { return self == OrEmpty(node->pcIdentifier); });
  return 0;
}

uint32_t MDM_App_ProcessSelfAPP(MDM_APP_INFO_LIST_S* list) {
  if (list == nullptr) return 1;
  char* own = nullptr;
  if (VOS_MDM_GetPackageName(&own) != 0 || own == nullptr) {
    MDM_LOG(ORVANTA_LOG_ERR, "MDM_App_ProcessSelfAPP: the own bundle identifier is unknown");
    return 1;
  }
  const std::string self = own;
  std::free(own);
  if (self.empty() || list->stHead.next == nullptr) return 0;
  for (KVY_DLIST_S* l = list->stHead.next; l != &list->stHead;) {
    KVY_DLIST_S* next = l->next;
    MDM_APP_INFO_S* record = MDM_AppInfoOf(l);
    if (self == record->acIdentifier) {
      KVY_DList_DelInit(l);
      std::free(record);
      if (list->ulTotalCount > 0) --list->ulTotalCount;
    }
    l = next;
  }
  return 0;
}

uint32_t MDM_App_PassAppListEx(MDM_APP_JSON_LIST_S* list, const KVY_DLIST_S* blackList) {
  if (list == nullptr || blackList == nullptr) return 1;
  const MDM_POLICY_S* policy = g_pstSCMDMPolicyCur.load();
  if (policy != nullptr && policy->ulExcludeWhitelistAsBlacklist == MDM_CTRL_POLICY_ALLOW) {
    // A node without an identifier compares as the empty text.
    const uint32_t n = RemoveNodes(list, [&](const MDM_APP_JSON_NODE_S* node) {
      const char* id = OrEmpty(node->pcIdentifier);
      // A node goes only when neither list names it. With black list {a}, white list {b} and nodes
      // a, b, c, this mode removes c, while the mode below removes a.
      return !InNameList(blackList, id) && !InNameList(&policy->stWhiteList, id);
    });
    if (n > 0) MDM_LOG(ORVANTA_LOG_NOTICE, "delete not white app list (%u)", n);
    return 0;
  }
  if (blackList->next == nullptr) return 0;
  for (const KVY_DLIST_S* l = blackList->next; l != blackList; l = l->next) {
    const char* name = MDM_NameNodeOf(const_cast<KVY_DLIST_S*>(l))->acName;
    // Takes out every node with this identifier, not just the first; a name without a match costs
    // one walk and changes nothing.
    const uint32_t n = RemoveNodes(
        list, [&](const MDM_APP_JSON_NODE_S* node) { return std::strcmp(OrEmpty(node->pcIdentifier), name) == 0; });
    if (n > 0) MDM_LOG(ORVANTA_LOG_NOTICE, "Delete black app list %s", name);
  }
  return 0;
}

uint32_t MDM_App_PassBlackList(MDM_APP_JSON_LIST_S* list) {
  if (list == nullptr) return 1;
  MDM_POLICY_S* policy = g_pstSCMDMPolicyCur.load();
  // Without a policy the answer is 1, which makes MDM_App_ProcessAppList stop before any state is
  // set.
  if (policy == nullptr) {
    MDM_LOG(ORVANTA_LOG_ERR, "MDM_App_PassBlackList: no policy");
    return 1;
  }
  MdmLock lock(&policy->stLock);
  return MDM_App_PassAppListEx(list, &policy->stBlackList);
}

// Works in two phases: probe every scheme without a lock, then match nodes against installed
// records through a map keyed by identifier. The result shows in the nodes' pcState and in the
// matched records.
uint32_t MDM_App_CompareListToResetState(MDM_APP_JSON_LIST_S* list, MDM_APP_INFO_LIST_S* cache, const char* state) {
  if (list == nullptr || state == nullptr) return 1;
  if (list->pstList == nullptr) return 0;
  // The schemes are probed first: a probe asks the main thread, which must
  // not wait behind the cache's lock.
  std::vector<MDM_APP_JSON_NODE_S*> nodes;
  // Runs parallel to nodes: opens[i] is the answer for nodes[i], so both must grow together. A
  // node without a scheme is not probed and counts as not opening.
  std::vector<bool> opens;
  for (TOOLS_LIST_NODE_S* n = list->pstList->head; n != nullptr; n = n->next) {
    MDM_APP_JSON_NODE_S* node = NodeOf(n);
    nodes.push_back(node);
    opens.push_back(HasScheme(node) && Opens(node->pcCfBundleUrlSchemes));
  }
  auto compare = [&](MDM_APP_INFO_LIST_S* records) {
    // The first installed record (managed status 0 or 1) of each identifier.
    std::unordered_map<std::string_view, MDM_APP_INFO_S*> installed;
    if (records != nullptr && records->stHead.next != nullptr) {
      for (KVY_DLIST_S* l = records->stHead.next; l != &records->stHead; l = l->next) {
        MDM_APP_INFO_S* r = MDM_AppInfoOf(l);
        if (r->lManagedStatus == 0 || r->lManagedStatus == 1) {
          // The key views the record's own field without copying, so the map must not outlive the
          // records; strnlen bounds a field without a terminator. emplace ignores a repeated
          // identifier, which keeps the first record.
          installed.emplace(std::string_view(r->acIdentifier, strnlen(r->acIdentifier, sizeof r->acIdentifier)), r);
        }
      }
    }
    for (size_t i = 0; i < nodes.size(); ++i) {
      MDM_APP_JSON_NODE_S* node = nodes[i];
      const char* id = OrEmpty(node->pcIdentifier);
      const auto hit = installed.find(id);
      MDM_APP_INFO_S* found = hit != installed.end() ? hit->second : nullptr;
      // Recorded as installed, yet its scheme does not open: the node keeps the state it came with
      // and only the record is refreshed.
      if (found != nullptr && HasScheme(node) && !opens[i]) {
        RefreshRecord(found, node);
        MDM_LOG(ORVANTA_LOG_NOTICE, "installedlist had %s,but can't been open", id);
      } else if (found != nullptr) {
        SetState(node, state);
        RefreshRecord(found, node);
        // A positive result replaces the state set just above, in node and record alike. With 2.1
        // in the store and 2.0 installed, a node first marked "installed" ends as "update".
        if (VOS_MDM_compareVersion(OrEmpty(node->pcAppVersion), found->acAppVersion) > 0) {
          SetState(node, "update");
          CopyField(found->acState, sizeof found->acState, "update");
        }
      } else if (opens[i]) {
        // No record, but the scheme opens, so the app counts as present; there is no record to
        // refresh and no version to compare.
        SetState(node, state);
        MDM_LOG(ORVANTA_LOG_NOTICE, "installedlist had't %s,but can been open", id);
      }
    }
  };
  // The engine's cache is walked by other threads: its records are written
  // under its exclusive lock.
  if (cache == nullptr) {
    MDM_App_WriteInstalledList(compare);
  } else {
    compare(cache);
  }
  return 0;
}

uint32_t MDM_App_GetAppIconPathEx(MDM_APP_JSON_LIST_S* list, const char* folder) {
  if (list == nullptr || folder == nullptr) return 1;
  if (!Exists(folder) && kvy_mkdir(folder) != 0) MDM_LOG(ORVANTA_LOG_ERR, "MDM_App_GetAppIconPathEx: no icon folder");
  if (list->pstList == nullptr) return 0;
  for (TOOLS_LIST_NODE_S* n = list->pstList->head; n != nullptr; n = n->next) {
    MDM_APP_JSON_NODE_S* node = NodeOf(n);
    if (node->pcIconUrl == nullptr) continue;  // no icon: no path
    char path[256];
    std::snprintf(path, sizeof path, "%s/%s", folder, node->pcIconUrl);
    char* copy = strdup(path);
    // Nodes before this one already carry paths, so running the list again would add the folder to
    // them twice.
    if (copy == nullptr) return 1;
    std::free(node->pcIconUrl);
    node->pcIconUrl = copy;
  }
  return 0;
}

uint32_t MDM_App_GetAppIconPath(MDM_APP_INFO_LIST_S* list, const char* folder) {
  if (list == nullptr || folder == nullptr) return 1;
  if (!Exists(folder) && kvy_mkdir(folder) != 0) MDM_LOG(ORVANTA_LOG_ERR, "MDM_App_GetAppIconPath: no icon folder");
  if (list->stHead.next == nullptr) return 0;
  for (KVY_DLIST_S* l = list->stHead.next; l != &list->stHead; l = l->next) {
    MDM_APP_INFO_S* r = MDM_AppInfoOf(l);
    // snprintf must not read from the field it writes, so the name is copied out first. With
    // folder "/h/icons", "a.png" becomes "/h/icons/a.png".
    const std::string name = r->acIconURL;
    std::snprintf(r->acIconURL, sizeof r->acIconURL, "%s/%s", folder, name.c_str());
  }
  return 0;
}

uint32_t MDM_App_DeleteApplicationListEx(MDM_APP_JSON_LIST_S* list) {
  if (list == nullptr) return 1;
  std::set<std::string> offered;
  // A missing list leaves the set empty, and the walk below then finds no app offered.
  for (TOOLS_LIST_NODE_S* n = list->pstList != nullptr ? list->pstList->head : nullptr; n != nullptr; n = n->next) {
    if (NodeOf(n)->pcIdentifier != nullptr) offered.insert(NodeOf(n)->pcIdentifier);
  }
  uint32_t removed = 0;
  {
    std::lock_guard lock(g_mutexDetectAppRunnable);
    KVY_DLIST_S* head = &g_stMavlenCTX.stAppInfo.stAppListHead;
    for (KVY_DLIST_S* l = head->next; l != nullptr && l != head;) {
      MAVLEN_APP_INFO_S* app = NavOf(l);
      if (app->aucPath[0] == '\0') break;  // the walk ends at the first app without a URL
      KVY_DLIST_S* next = l->next;
      if (offered.count(app->aucPackageName) == 0 || !Opens(app->aucPath)) {
        MDM_LOG(ORVANTA_LOG_NOTICE, "MDM_App_DeleteApplicationListEx: %s leaves the workspace", app->aucPackageName);
        KVY_DList_DelInit(l);
        std::free(app);
        if (g_stMavlenCTX.stAppInfo.ulNum > 0) --g_stMavlenCTX.stAppInfo.ulNum;
        ++removed;
      }
      l = next;
    }
    // Written under the lock: the file is made from the list.
    if (removed > 0 && Mavlen_SaveAppInfo(NavListPath().c_str()) != 0) {
      MDM_LOG(ORVANTA_LOG_ERR, "MDM_App_DeleteApplicationListEx: the app list file was not written");
    }
  }
  if (removed > 0) VOS_MDM_SendMessage(kRefreshWorkshop);
  return 0;
}

uint32_t MDM_App_RefreshApplicationList(MDM_APP_JSON_LIST_S* list) {
  if (list == nullptr) return 1;
  if (list->pstList == nullptr) return 0;
  uint32_t added = 0;
  uint32_t rc = 0;
  for (TOOLS_LIST_NODE_S* n = list->pstList->head; n != nullptr; n = n->next) {
    const MDM_APP_JSON_NODE_S* node = NodeOf(n);
    if (!HasScheme(node) || !Opens(node->pcCfBundleUrlSchemes)) continue;
    // Taken afresh for each node and kept from the presence check to the insertion, so no other
    // holder can add the same app in between.
    std::lock_guard lock(g_mutexDetectAppRunnable);
    KVY_DLIST_S* head = &g_stMavlenCTX.stAppInfo.stAppListHead;
    bool present = false;
    for (KVY_DLIST_S* l = head->next; l != head; l = l->next) {
      if (std::strcmp(NavOf(l)->aucPackageName, OrEmpty(node->pcIdentifier)) == 0) {
        present = true;
        break;
      }
    }
    if (present) {
      MDM_LOG(ORVANTA_LOG_DEBUG, "the app is already in g_stMavlenCTX.stAppInfo.stAppListHead.");
      continue;
    }
    auto* app = static_cast<MAVLEN_APP_INFO_S*>(std::calloc(1, sizeof(MAVLEN_APP_INFO_S)));
    if (app == nullptr) {
      MDM_LOG(ORVANTA_LOG_ERR, "MDM_App_RefreshApplicationList: no memory for a navigation app");
      rc = 1;
      // Leaves the loop instead of the function, so apps added so far are still saved and
      // announced.
      break;
    }
    app->ulType = static_cast<int32_t>(std::strtol(OrEmpty(node->pcAppType), nullptr, 10));
    char* name = nullptr;
    const char* gbk = OrEmpty(node->pcAppName);
    // When the conversion fails the app still enters the list, with the empty name left by calloc.
    if (Orvanta_API_GBKToUtf8(gbk, static_cast<uint32_t>(std::strlen(gbk)), &name) == 0 && name != nullptr) {
      std::snprintf(app->aucName, 288, "%s", name);
    }
    std::free(name);
    std::snprintf(app->aucPackageName, 128, "%s", OrEmpty(node->pcIdentifier));
    // By now a local path, as MDM_App_ProcessAppList sets the icon paths before this step.
    std::snprintf(app->aucIconPath, 256, "%s", OrEmpty(node->pcIconUrl));
    std::snprintf(app->aucPath, 64, "%s", node->pcCfBundleUrlSchemes);
    // Added before the head, which is the end of the ring, so new apps follow the existing ones in
    // store order.
    KVY_DList_AddPrev(&app->stLink, head);
    ++g_stMavlenCTX.stAppInfo.ulNum;
    ++added;
  }
  if (added > 0) {
    {
      std::lock_guard lock(g_mutexDetectAppRunnable);
      if (Mavlen_SaveAppInfo(NavListPath().c_str()) != 0) {
        MDM_LOG(ORVANTA_LOG_ERR, "MDM_App_RefreshApplicationList: the app list file was not written");
      }
    }
    VOS_MDM_SendMessage(kRefreshWorkshop);
  }
  return rc;
}

uint32_t MDM_App_ProcessAppList(MDM_APP_JSON_LIST_S* list) {
  if (list == nullptr) return 1;
  // Only logged, unlike the failures below: the list goes on with the own app still in it.
  if (MDM_App_ProcessSelfAPPEx(list) != 0) MDM_LOG(ORVANTA_LOG_ERR, "MDM_App_ProcessAppList: own app not removed");
  if (MDM_App_PassBlackList(list) != 0) {
    MDM_LOG(ORVANTA_LOG_ERR, "MDM_App_ProcessAppList: the policy lists failed");
    return 1;
  }
  const uint32_t compared = MDM_App_CompareListToResetState(list, nullptr, "installed");
  // Saved before the result is looked at, so the file is written even after a failed comparison.
  MDM_API_SaveInstalledAppListToLocalFile();
  if (compared != 0) {
    MDM_LOG(ORVANTA_LOG_ERR, "MDM_App_ProcessAppList: the install states failed");
    return 1;
  }
  const std::string folder = std::string(Mavlen_get_home_dir()) + MDM_ICON_FOLDER;
  if (MDM_App_GetAppIconPathEx(list, folder.c_str()) != 0) {
    MDM_LOG(ORVANTA_LOG_ERR, "MDM_App_ProcessAppList: icon paths failed");
    return 1;
  }
  // exchange reads and sets the flag in one step, so of two threads only one cleans. The flag is
  // spent even if the clean-up fails, but a list that failed earlier does not reach it.
  if (!g_navigationCleaned.exchange(true) && MDM_App_DeleteApplicationListEx(list) != 0) {
    MDM_LOG(ORVANTA_LOG_ERR, "MDM_App_ProcessAppList: the workspace list was not cleaned");
    return 1;
  }
  return MDM_App_RefreshApplicationList(list);
}
