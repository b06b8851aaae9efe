// The installed apps as the screens get them (a filtered copy of the
// installed-app cache) and the store's answer for a list of package names
// (the must-install check).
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
#include "mdm/store/store_priv.h"
#include "platform/text.h"
#include "workbench/context/config.h"
#include "workbench/context/context.h"
#include "workbench/gateway/conn.h"
#include "workbench/mdmhooks/mdmhooks.h"
#include "workbench/shell/shell.h"

namespace {

using orv::mdm::store::InNameList;
using orv::mdm::store::kListUrl;
using orv::mdm::store::kListUrlGroupware;
using orv::mdm::store::kUrlSize;

// Produces the UI texts for two questions: which apps are installed, and what the store says about
// a list of package names. The first works on a private copy of the cache, so records can be
// unlinked during filtering while the cache stays whole. The second posts the names to the
// gateway, parses the reply into the same kind of record list and marks which requested names it
// lacks. Both set the out text to null before any work, and hand their list to the formatter
// before freeing it.
constexpr size_t kBodyMax = 65535;
constexpr const char* kQueryBody =
    "<xml><dict><key>packageName</key><array>%s</array><dict><key>appName</key><string></string><key>appType</key>"
    "<string></string><key>startNum</key><integer>0</integer><key>pageSize</key><integer>12</integer><key>os</key>"
    "<string>%s</string><key>osVersion</key><string>%s</string><key>deviceFamily</key><string>%s</string></dict>"
    "</dict></xml>";

// Frees the record, so a walk must have read its next link before or stop right after. The count
// stays at 0 instead of wrapping.
void Unlink(MDM_APP_INFO_LIST_S* list, MDM_APP_INFO_S* record) {
  KVY_DList_DelInit(&record->stList);
  std::free(record);
  if (list->ulTotalCount > 0) --list->ulTotalCount;
}

// Prints twice: the first call only measures, the second writes into a string of that length. With
// n = 120 the string holds 120 characters and the size passed is 121, as snprintf counts its
// terminator.
std::string PrintedBody(const char* format, const std::string& names, const char* os, const char* version,
                        const char* family) {
  const int n = std::snprintf(nullptr, 0, format, names.c_str(), os, version, family);
  std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
  std::snprintf(out.data(), out.size() + 1, format, names.c_str(), os, version, family);
  return out.substr(0, kBodyMax);
}

}  // namespace

uint32_t MDM_App_GetInstalledAppJsonFromInstalledAppCache(MDM_APP_INFO_LIST_S* list) {
  if (list == nullptr) return 1;
  std::memset(list, 0, sizeof *list);
  // Must come before the walk: with an empty cache the head then points to itself and the callers'
  // loops end at once.
  KVY_DList_HeadInit(&list->stHead);
  uint32_t rc = 0;
  MDM_App_WalkInstalledList([&](const MDM_APP_INFO_S& record) {
    auto* copy = static_cast<MDM_APP_INFO_S*>(std::malloc(sizeof(MDM_APP_INFO_S)));
    if (copy == nullptr) {
      rc = 1;
      return false;
    }
    // The bytes carry the cache record's own links too; they are unusable in the copy until
    // AddNext sets them.
    std::memcpy(static_cast<void*>(copy), &record, sizeof *copy);
    KVY_DList_AddNext(&copy->stList, &list->stHead);  // the copy lists them in reverse
    ++list->ulTotalCount;
    return true;
  });
  // Frees the copies made so far, so a caller has nothing to free after a 1.
  if (rc != 0) MDM_App_FreeAllList(list);
  return rc;
}

uint32_t MDM_App_GetAppInstalledList(char** out) {
  if (out == nullptr) return 1;
  *out = nullptr;
  MDM_APP_INFO_LIST_S copy;
  if (MDM_App_GetInstalledAppJsonFromInstalledAppCache(&copy) != 0) {
    MDM_LOG(ORVANTA_LOG_ERR, "MDM_App_GetAppInstalledList: the cache was not copied");
    return 1;
  }
  // Without a policy the copy goes on unfiltered. The lock spans both branches because the names
  // are read in place from the policy's lists.
  if (MDM_POLICY_S* policy = g_pstSCMDMPolicyCur.load(); policy != nullptr) {
    MdmLock lock(&policy->stLock);
    // Here an app stays only when either list names it: with black list {a}, white list {b} and
    // installed a, b, c, only c goes. The other branch would drop only a.
    if (policy->ulExcludeWhitelistAsBlacklist == MDM_CTRL_POLICY_ALLOW) {
      for (KVY_DLIST_S* l = copy.stHead.next; l != &copy.stHead;) {
        KVY_DLIST_S* next = l->next;
        MDM_APP_INFO_S* r = MDM_AppInfoOf(l);
        if (!InNameList(&policy->stBlackList, r->acIdentifier) && !InNameList(&policy->stWhiteList, r->acIdentifier)) {
          Unlink(&copy, r);
        }
        l = next;
      }
    } else if (policy->stBlackList.next != nullptr) {
      for (KVY_DLIST_S* b = policy->stBlackList.next; b != &policy->stBlackList; b = b->next) {
        const char* name = MDM_NameNodeOf(b)->acName;
        for (KVY_DLIST_S* l = copy.stHead.next; l != &copy.stHead; l = l->next) {
          if (std::strcmp(MDM_AppInfoOf(l)->acIdentifier, name) == 0) {
            Unlink(&copy, MDM_AppInfoOf(l));
            // The record at l is freed by now, so reading l->next would touch freed memory; the
            // inner walk restarts for the next name.
            break;
          }
        }
      }
    }
  }
  if (MDM_App_ProcessSelfAPP(&copy) != 0) MDM_LOG(ORVANTA_LOG_ERR, "MDM_App_GetAppInstalledList: own app not removed");
  const uint32_t rc = Orvanta_Util_FormatUiJson(out, &copy, 0, 0, 5, 1);
  MDM_App_FreeAllList(&copy);
  return rc;
}

uint32_t MDM_APP_SetThirdPartAppInfo(MDM_APP_INFO_LIST_S* list, const KVY_DLIST_S* requested) {
  if (list == nullptr || requested == nullptr || list->stHead.next == nullptr) return 1;
  if (requested->next == nullptr) return 0;
  for (const KVY_DLIST_S* q = requested->next; q != requested; q = q->next) {
    const char* name = MDM_NameNodeOf(const_cast<KVY_DLIST_S*>(q))->acName;
    MDM_APP_INFO_S* found = nullptr;
    for (KVY_DLIST_S* l = list->stHead.next; l != &list->stHead; l = l->next) {
      if (std::strcmp(MDM_AppInfoOf(l)->acIdentifier, name) == 0) {
        found = MDM_AppInfoOf(l);
        break;
      }
    }
    if (found != nullptr) {
      std::snprintf(found->acIsTheThirdApp, sizeof found->acIsTheThirdApp, "%s", "false");
      continue;
    }
    // Not in the store: an app from elsewhere, put first.
    auto* record = static_cast<MDM_APP_INFO_S*>(std::calloc(1, sizeof(MDM_APP_INFO_S)));
    if (record == nullptr) {
      MDM_LOG(ORVANTA_LOG_ERR, "MDM_APP_SetThirdPartAppInfo: no memory for a record");
      return 1;
    }
    std::snprintf(record->acIdentifier, sizeof record->acIdentifier, "%s", name);
    std::snprintf(record->acIsTheThirdApp, sizeof record->acIsTheThirdApp, "%s", "true");
    std::snprintf(record->acAppSize, sizeof record->acAppSize, "%s", "0");
    // Each new record goes in front of the last, so missing names a, b, c come out as c, b, a
    // ahead of the store's records.
    KVY_DList_AddNext(&record->stList, &list->stHead);
    ++list->ulTotalCount;
  }
  return 0;
}

uint32_t MDM_App_GetJsonByPackageName(const KVY_DLIST_S* requested, char** out) {
  if (requested == nullptr || out == nullptr) return 1;
  *out = nullptr;
  char url[kUrlSize];
  const char* format = g_stMavlenCTX.lGroupWare.load() == 1 ? kListUrlGroupware : kListUrl;
  if (MDM_App_FormatURL(url, sizeof url, format, nullptr, 1) != 0) return 1;
  std::string names;
  for (const KVY_DLIST_S* q = requested->next; q != nullptr && q != requested; q = q->next) {
    // The name is placed inside XML, so markup characters such as "&" must go out escaped.
    const std::string one =
        "<string>" + orv::platform::markupEscape(MDM_NameNodeOf(const_cast<KVY_DLIST_S*>(q))->acName) + "</string>";
    if (names.size() + one.size() > kBodyMax) break;
    names += one;
  }
  char* os = nullptr;
  char* version = nullptr;
  char* family = nullptr;
  // The chain stops at the first getter that fails; the pointers start as null, so the three frees
  // are valid however far it got.
  const bool ok = VOS_MDM_GetOsName(&os) == 0 && VOS_MDM_GetOsVersionNum(&version) == 0 &&
                  VOS_MDM_GetOsFamilyType(&family) == 0;
  std::string body = ok ? PrintedBody(kQueryBody, names, os, version, family) : std::string();
  std::free(os);
  std::free(version);
  std::free(family);
  if (!ok) {
    MDM_LOG(ORVANTA_LOG_ERR, "MDM_App_GetJsonByPackageName: the device's OS is unknown");
    return 1;
  }
  MavlenConnBuf buffer(Mavlen_Conn_CreateBuf());
  if (!buffer) return 1;
  if (MDM_App_HttpPost(url, body.data(), buffer.get()) != 0 || buffer->ulStatus != 200 || buffer->pcBody == nullptr) {
    MDM_LOG(ORVANTA_LOG_ERR, "MDM_App_GetJsonByPackageName: request failed, status %u", buffer->ulStatus);
    return 1;
  }
  MDM_APP_INFO_LIST_S list;
  if (Orvanta_Util_ParseGwJson(&list, buffer->pcBody) != 0) {
    MDM_LOG(ORVANTA_LOG_ERR, "MDM_App_GetJsonByPackageName: the reply is no list");
    return 1;
  }
  const std::string folder = std::string(Mavlen_get_home_dir()) + MDM_ICON_FOLDER;
  uint32_t rc = MDM_App_GetAppIconPath(&list, folder.c_str());
  // Each step runs only after a 0 from the one before, and the list is freed on both outcomes.
  if (rc == 0) rc = MDM_APP_SetThirdPartAppInfo(&list, requested);
  if (rc == 0) rc = Orvanta_Util_FormatUiJson(out, &list, 0, 0, 1, 1);
  MDM_App_FreeAllList(&list);
  return rc;
}
