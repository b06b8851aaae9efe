// The store apps that take single sign-on: copies of the store list's
// nodes, swapped in whole under their lock.
#include <cstring>

#include "mdm/common/common.h"
#include "mdm/store/store.h"

// Holds the single sign-on apps apart from the store list, as copies, so they outlive the fetch
// they came from. A new list is built completely without the lock, swapped in by pointer under it,
// and the old one is freed after the lock is released. Lookups walk the list under the same lock,
// so the swap cannot free a node they are reading.
pthread_mutex_t g_mtSSOAppList;
TOOLS_LIST_S* g_pstWebSSOAppList = nullptr;

namespace {

void FreeNode(void* data) { Orvanta_API_FreeAPPNode(static_cast<MDM_APP_JSON_NODE_S*>(data)); }

bool IsSeparator(char c) { return c == ',' || c == ';' || c == ' '; }

}  // namespace

bool MDM_App_SchemeMatches(const char* schemes, const char* text) {
  if (schemes == nullptr || text == nullptr || text[0] == '\0') return false;
  const size_t n = std::strlen(text);
  if (std::strncmp(schemes, text, n) != 0) return false;
  // The whole scheme, not a longer one that begins with it: "mail" is not
  // "mailpro".
  const char* rest = schemes + n;
  return rest[0] == '\0' || rest[0] == ':' || IsSeparator(rest[0]);
}

uint32_t MDM_App_GetSSOAppListEx(MDM_APP_JSON_LIST_S* list) {
  if (list == nullptr) return 1;
  TOOLS_LIST_S* fresh = Tools_API_List_New();
  if (fresh == nullptr) return 1;
  for (TOOLS_LIST_NODE_S* n = list->pstList != nullptr ? list->pstList->head : nullptr; n != nullptr; n = n->next) {
    const auto* node = static_cast<const MDM_APP_JSON_NODE_S*>(n->data);
    if (node->pcIdentifier == nullptr || node->ulSsoEnable == 0) continue;
    MDM_APP_JSON_NODE_S* copy = Orvanta_API_DuplicateAPPNode(node);
    if (copy == nullptr || Tools_API_List_InsertAfter(fresh, nullptr, copy) != 0) {
      // A copy that did not get into the list is not freed with it, so it goes separately. The
      // published list stays as it was.
      Orvanta_API_FreeAPPNode(copy);
      Tools_API_List_FreeEx(fresh, FreeNode);
      MDM_LOG(ORVANTA_LOG_ERR, "MDM_App_GetSSOAppListEx: no memory for a copy");
      return 1;
    }
  }
  TOOLS_LIST_S* old = nullptr;
  {
    MdmLock lock(&g_mtSSOAppList);
    old = g_pstWebSSOAppList;
    g_pstWebSSOAppList = fresh;
  }
  Tools_API_List_FreeEx(old, FreeNode);
  return 0;
}

uint32_t MDM_App_IsSSOAppEx(const char* scheme) {
  if (scheme == nullptr || scheme[0] == '\0') return 1;
  MdmLock lock(&g_mtSSOAppList);
  for (TOOLS_LIST_NODE_S* n = g_pstWebSSOAppList != nullptr ? g_pstWebSSOAppList->head : nullptr; n != nullptr;
       n = n->next) {
    const auto* node = static_cast<const MDM_APP_JSON_NODE_S*>(n->data);
    if (node->pcIdentifier != nullptr && MDM_App_SchemeMatches(node->pcCfBundleUrlSchemes, scheme)) return 0;
  }
  return 1;
}

void MDM_App_FreeSSOAppList(void) {
  TOOLS_LIST_S* old = nullptr;
  {
    MdmLock lock(&g_mtSSOAppList);
    old = g_pstWebSSOAppList;
    // Lookups after this find no list and answer 1.
    g_pstWebSSOAppList = nullptr;
  }
  Tools_API_List_FreeEx(old, FreeNode);
}
