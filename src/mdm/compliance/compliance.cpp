/*
 * Compares the installed apps with the policy's forbidden and required lists, answers with a JSON
 * text and posts the forbidden findings to the gateway. The two check functions deal with an
 * offline login and then hand over to MDM_Asset_API_CompareAPPList, which picks one of three
 * comparisons. It holds the policy lock just for the comparison and carries the findings out as
 * copies, so formatting and the network request run without that lock. The root check reads a
 * single policy value through WithPolicy under the same lock.
 */
#include "mdm/compliance/compliance.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "mdm/app/app.h"
#include "mdm/common/common.h"
#include "mdm/context/context.h"
#include "mdm/parse/parse.h"
#include "mdm/store/store.h"
#include "mdm/violation/violation.h"
#include "platform/text.h"
#include "workbench/context/context.h"
#include "workbench/gateway/conn.h"
#include "workbench/mdmhooks/mdmhooks.h"
#include "workbench/shell/shell.h"

namespace {

constexpr const char* kUploadUrl = "https://%s:%d/mdm/%s/%s/Mdm/setViolatedApplicationList.html?deviceId=%s";
constexpr uint32_t kBodySize = 64 * 1024;
constexpr const char* kEmptyXml = "<xml></xml>";

// Records of another status are passed over by the comparisons, so a required app present with
// such a status alone still counts as missing.
bool Counted(const MDM_APP_INFO_S& app) { return app.lManagedStatus == 0 || app.lManagedStatus == 1; }

// Tells a linked ring from a head whose next is still null. An initialised but empty list is
// usable: its next is the head itself, so the walks end at once.
bool Usable(const KVY_DLIST_S* head) { return head != nullptr && head->next != nullptr; }

bool Named(const KVY_DLIST_S* list, const char* identifier) {
  if (!Usable(list)) return false;
  for (const KVY_DLIST_S* l = list->next; l != list; l = l->next) {
    if (std::strcmp(MDM_NameNodeOf(const_cast<KVY_DLIST_S*>(l))->acName, identifier) == 0) return true;
  }
  return false;
}

// Findings are heap copies, so they stay valid after the policy lock is gone and
// MDM_App_FreeAllList can release them. Without memory the record is left out and the count stays
// in step with the list.
void PushCopy(const MDM_APP_INFO_S& app, MDM_APP_INFO_LIST_S* out) {
  auto* copy = static_cast<MDM_APP_INFO_S*>(std::malloc(sizeof(MDM_APP_INFO_S)));
  if (copy == nullptr) {
    MDM_LOG(ORVANTA_LOG_ERR, "no memory for a copy of %s, left out", app.acIdentifier);
    return;
  }
  // This brings the links of the source list along too; the insertion that follows replaces them.
  std::memcpy(static_cast<void*>(copy), &app, sizeof *copy);
  KVY_DList_AddNext(&copy->stList, &out->stHead);
  ++out->ulTotalCount;
}

void InitList(MDM_APP_INFO_LIST_S* list) {
  std::memset(list->acIsJsonNormal, 0, sizeof list->acIsJsonNormal);
  list->ulTotalCount = 0;
  list->ulUpgradeSoftwareNum = 0;
  KVY_DList_HeadInit(&list->stHead);
}

// The plain auto return type hands the result back by value, so no reference into the policy
// outlives the lock.
template <typename Fn>
auto WithPolicy(Fn fn) {
  MDM_POLICY_S* policy = g_pstSCMDMPolicyCur.load();
  MdmLock lock(&policy->stLock);
  return fn(*policy);
}

bool Offline() { return g_stMavlenCTX.stUserInfo.ulMavlenOfflineLogin.load() == 1; }

}  // namespace

// For each forbidden entry the installed list is searched from its start. With black A, B and
// installed B, A, A, all counted, the first A goes in, then B before it, which gives B, A and a
// count of 2.
uint32_t MDM_Asset_GetBlackOutofLineList(const MDM_APP_INFO_LIST_S* installed, const KVY_DLIST_S* black,
                                         MDM_APP_INFO_LIST_S* out) {
  if (installed == nullptr || black == nullptr || out == nullptr) return 1;
  if (!Usable(black) || !Usable(&installed->stHead)) return 0;
  for (const KVY_DLIST_S* b = black->next; b != black; b = b->next) {
    const char* name = MDM_NameNodeOf(const_cast<KVY_DLIST_S*>(b))->acName;
    for (const KVY_DLIST_S* l = installed->stHead.next; l != &installed->stHead; l = l->next) {
      const MDM_APP_INFO_S* app = MDM_AppInfoOf(const_cast<KVY_DLIST_S*>(l));
      if (Counted(*app) && std::strcmp(app->acIdentifier, name) == 0) {
        PushCopy(*app, out);
        break;
      }
    }
  }
  return 0;
}

// Starts from the installed apps, since what it looks for is on no list to search by. Installed A,
// B, C with black A and white B leaves C. A list that is not usable names nothing and so exempts
// no app.
uint32_t MDM_Asset_GetMayOutofLineList(const MDM_APP_INFO_LIST_S* installed, const KVY_DLIST_S* black,
                                       const KVY_DLIST_S* white, MDM_APP_INFO_LIST_S* out) {
  if (installed == nullptr || black == nullptr || white == nullptr || out == nullptr) return 1;
  if (!Usable(&installed->stHead)) return 0;
  for (const KVY_DLIST_S* l = installed->stHead.next; l != &installed->stHead; l = l->next) {
    const MDM_APP_INFO_S* app = MDM_AppInfoOf(const_cast<KVY_DLIST_S*>(l));
    if (!Counted(*app) || Named(black, app->acIdentifier) || Named(white, app->acIdentifier)) continue;
    PushCopy(*app, out);
  }
  return 0;
}

// Entries are relinked, not copied, so a caller that lends out the policy's own list has to put
// `moved` back. One installed record moves at most one entry.
uint32_t MDM_Asset_GetWhiteOutofLineList(const MDM_APP_INFO_LIST_S* installed, KVY_DLIST_S* white,
                                         KVY_DLIST_S* moved) {
  if (installed == nullptr || white == nullptr || moved == nullptr) return 1;
  if (!Usable(white) || !Usable(&installed->stHead)) return 0;
  for (const KVY_DLIST_S* l = installed->stHead.next; l != &installed->stHead; l = l->next) {
    const MDM_APP_INFO_S* app = MDM_AppInfoOf(const_cast<KVY_DLIST_S*>(l));
    for (KVY_DLIST_S* w = white->next; w != white; w = w->next) {
      if (std::strcmp(MDM_NameNodeOf(w)->acName, app->acIdentifier) != 0) continue;
      if (Counted(*app)) {
        KVY_DList_DelInit(w);
        KVY_DList_AddPrev(w, moved);
      }
      // After a move the entry's links belong to `moved`; going on from it would walk into that
      // list and miss the end test against `white`.
      break;
    }
  }
  return 0;
}

// The failure value 1 cannot be mistaken for a length, because the shortest body, the empty one,
// has 11 characters.
uint32_t MDM_Asset_BlackList2Xml(char* buffer, uint32_t size, const MDM_APP_INFO_LIST_S* list) {
  if (buffer == nullptr || list == nullptr || size <= std::strlen(kEmptyXml)) return 1;
  std::string body = "<xml>";
  if (Usable(&list->stHead)) {
    for (const KVY_DLIST_S* l = list->stHead.next; l != &list->stHead; l = l->next) {
      const MDM_APP_INFO_S* app = MDM_AppInfoOf(const_cast<KVY_DLIST_S*>(l));
      const std::string entry = "<dict><key>packageName</key><string>" +
                                orv::platform::markupEscape(app->acIdentifier) + "</string></dict>";
      // The 6 is the length of the closing tag, and >= keeps a byte for the terminator. An
      // identifier of three plain characters makes an entry of 55, so 5 + 55 + 6 = 66 characters
      // need a size of 67.
      if (body.size() + entry.size() + 6 >= size) {
        MDM_LOG(ORVANTA_LOG_ERR, "MDM_Asset_BlackList2Xml: the body is full, later apps left out");
        break;
      }
      body += entry;
    }
  }
  body += "</xml>";
  std::memcpy(buffer, body.c_str(), body.size() + 1);
  return static_cast<uint32_t>(body.size());
}

uint32_t MDM_Asset_FormatURL(char* buffer, uint32_t size, const char* format) {
  if (buffer == nullptr || format == nullptr) return 1;
  char device[64] = "";
  Mavlen_Main_CopyDeviceID(device, sizeof device);
  return MDM_App_FormatURL(buffer, size, format, device, 2);
}

uint32_t MDM_Asset_UplodeViolatedApp(const MDM_APP_INFO_LIST_S* list) {
  if (list == nullptr) return 1;
  // The URL is as long as host and ids make it.
  char url[2048];
  if (MDM_Asset_FormatURL(url, sizeof url, kUploadUrl) != 0) return 1;
  std::unique_ptr<char[]> body(new char[kBodySize]);
  if (MDM_Asset_BlackList2Xml(body.get(), kBodySize, list) == 1) return 1;
  MavlenConnBuf buffer(Mavlen_Conn_CreateBuf());
  if (!buffer) return 1;
  const int32_t rc = MDM_App_HttpPost(url, body.get(), buffer.get());
  // A request that went through can still carry another HTTP status, so both values are tested.
  if (rc != 0 || buffer->ulStatus != 200) {
    MDM_LOG(ORVANTA_LOG_ERR, "Failed to connect gateway. %d, %d.", static_cast<int>(rc),
            static_cast<int>(buffer->ulStatus));
    return 1;
  }
  return 0;
}

uint32_t MDM_Asset_API_CompareAPPList(MDM_APP_INFO_LIST_S* list, uint32_t mode, char** out) {
  if (list == nullptr || out == nullptr) return 1;
  *out = nullptr;
  MDM_POLICY_S* policy = g_pstSCMDMPolicyCur.load();
  if (policy == nullptr) return 1;
  // Modes other than 1 are handled as the required check.
  const bool forbidden = mode == 1;
  MDM_APP_INFO_LIST_S result;
  InitList(&result);
  // The policy is read, and the required list lent out, under its lock.
  enum class Next { Empty, Required, Forbidden } next = Next::Empty;
  KVY_DLIST_S missing;
  KVY_DList_HeadInit(&missing);
  {
    MdmLock lock(&policy->stLock);
    const bool whiteMode = policy->ulExcludeWhitelistAsBlacklist == MDM_CTRL_POLICY_ALLOW;
    KVY_DLIST_S* source = forbidden ? &policy->stBlackList : &policy->stWhiteList;
    const bool empty = !Usable(source) || KVY_DList_Empty(source) != 0;
    // In white-list mode an app is forbidden by being on neither list, so an empty black list
    // still needs the comparison. Mode 1 with an empty black list goes on when that mode is on and
    // ends here when it is off; mode 2 with an empty white list ends here.
    if (empty && !(forbidden && whiteMode)) {
      next = Next::Empty;
    } else if (!forbidden) {
      KVY_DLIST_S moved;
      KVY_DList_HeadInit(&moved);
      // Takes the installed entries out of the policy's own list for a moment. They must be back
      // before the lock is released, or other readers would find required apps gone.
      MDM_Asset_GetWhiteOutofLineList(list, source, &moved);
      // The names still missing leave the lock as copies.
      for (KVY_DLIST_S* w = source->next; w != source; w = w->next) {
        auto* copy = static_cast<MDM_NAME_NODE_S*>(std::calloc(1, sizeof(MDM_NAME_NODE_S)));
        if (copy == nullptr) continue;
        std::memcpy(copy->acName, MDM_NameNodeOf(w)->acName, sizeof copy->acName);
        KVY_DList_AddPrev(&copy->stList, &missing);
      }
      // Back at the front of the list: the policy keeps its content.
      while (KVY_DLIST_S* m = KVY_DList_Remove(&moved)) KVY_DList_AddNext(m, source);
      next = Next::Required;
    } else if (whiteMode) {
      MDM_Asset_GetMayOutofLineList(list, &policy->stBlackList, &policy->stWhiteList, &result);
      next = Next::Forbidden;
    } else {
      MDM_Asset_GetBlackOutofLineList(list, &policy->stBlackList, &result);
      next = Next::Forbidden;
    }
  }
  if (next == Next::Empty) {
    const uint32_t rc = ORVANTA_Util_AppJsonEmpty(out);
    // The empty result is posted as well, and the outcome of the upload does not change the
    // answer.
    if (forbidden) MDM_Asset_UplodeViolatedApp(&result);
    return rc;
  }
  if (next == Next::Required) {
    uint32_t rc = 0;
    // Missing required apps are reported to the caller without an upload. `result` was not filled
    // on this path, so it holds nothing to free.
    if (KVY_DList_Empty(&missing) != 0) {
      rc = ORVANTA_Util_AppJsonEmpty(out);
    } else {
      rc = MDM_App_GetJsonByPackageName(&missing, out);
      MDM_Parse_FreeNameList(&missing);
    }
    return rc == 0 ? 0 : 1;
  }
  // The client is an installed app too and could turn up as named by neither list. If it cannot be
  // taken out, the findings go on as they are.
  if (policy->ulExcludeWhitelistAsBlacklist == MDM_CTRL_POLICY_ALLOW && MDM_App_ProcessSelfAPP(&result) != 0) {
    MDM_LOG(ORVANTA_LOG_ERR, "MDM_Asset_API_CompareAPPList: the client itself was not taken out");
  }
  // Formatting and upload both read the copies, so these are freed last. The return value follows
  // the formatting alone.
  const uint32_t formatted = Orvanta_Util_FormatUiJson(out, &result, 0, 0, 2, 1);
  MDM_Asset_UplodeViolatedApp(&result);
  MDM_App_FreeAllList(&result);
  return formatted == 0 ? 0 : 1;
}

uint32_t MDM_Asset_API_CheckBlackList_IOS(MDM_APP_INFO_LIST_S* list, char** out) {
  if (list == nullptr || out == nullptr) return 1;
  *out = nullptr;
  // Offline there is neither a comparison nor an upload; both checks set the same flag.
  if (Offline()) {
    g_ulNeedCheckWhiteAppListAgain.store(1);
    return ORVANTA_Util_AppJsonEmpty(out);
  }
  if (g_pstSCMDMPolicyCur.load() == nullptr) return 1;
  return MDM_Asset_API_CompareAPPList(list, 1, out);
}

uint32_t MDM_Asset_API_CheckWhiteList_IOS(MDM_APP_INFO_LIST_S* list, char** out) {
  if (list == nullptr || out == nullptr) return 1;
  *out = nullptr;
  if (Offline()) {
    g_ulNeedCheckWhiteAppListAgain.store(1);
    return ORVANTA_Util_AppJsonEmpty(out);
  }
  if (g_pstSCMDMPolicyCur.load() == nullptr) return 1;
  return MDM_Asset_API_CompareAPPList(list, 2, out);
}

// The probe runs before the policy lock is taken. *restricted is set whatever the probe returns,
// and the probe's result is passed on.
uint32_t MDM_Asset_API_CheckRestrictRoot(uint32_t* restricted, uint32_t* jailbroken) {
  if (restricted == nullptr || jailbroken == nullptr) return 1;
  const uint32_t rc = VOS_MDM_GetRootState(jailbroken);
  const uint32_t control = WithPolicy([](MDM_POLICY_S& p) { return p.ulRootCtrl; });
  *restricted = control != MDM_CTRL_POLICY_ALLOW ? 1 : 0;
  return rc;
}
