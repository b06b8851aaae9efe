// What the store client's sources share: the store list's addresses and the
// policy name-list lookup.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>

#include "mdm/parse/parse.h"
#include "workbench/gateway/conn.h"

namespace orv::mdm::store {

inline constexpr uint32_t kUrlSize = 512;
inline constexpr const char* kListUrl = "https://%s:%d/mdm/%s/%s/Mdm/getapplist.html";
inline constexpr const char* kListUrlGroupware = "https://%s:%d/mdm/%s/%s/Mdm/getapplist.html?hasModule=true";

// True when the name is one of a policy name list's (black or white list).
inline bool InNameList(const KVY_DLIST_S* head, const char* name) {
  if (head == nullptr || head->next == nullptr) return false;
  for (const KVY_DLIST_S* l = head->next; l != head; l = l->next) {
    if (std::strcmp(MDM_NameNodeOf(const_cast<KVY_DLIST_S*>(l))->acName, name) == 0) return true;
  }
  return false;
}

}  // namespace orv::mdm::store
