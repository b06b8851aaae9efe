// A store list of the engine as the generated lists' checker
// (tests/workbench/mdmhooks/store_lists.py) reads it: each node's texts as
// hex (null stays null) and its numbers, one JSON line per list.
#pragma once

#include <iterator>
#include <string>

#include "support/hex.h"
#include "workbench/mdmhooks/applist.h"

namespace orv::test {

// Keeps a null text apart from an empty one: null gives a bare null, "" gives a quoted empty
// string. Hex digits need no JSON escaping, whatever bytes the text holds.
inline std::string StoreListTextOrNull(const char* text) {
  if (text == nullptr) return "null";
  return "\"" + Hex(text) + "\"";
}

// The list and its pstList must not be null, but an empty list is fine and ends in "nodes":[].
// Each node becomes a pair of arrays, 15 texts and then 5 numbers.
inline std::string DumpStoreList(const MDM_APP_JSON_LIST_S* list) {
  std::string out = "{\"total\":" + std::to_string(list->ulTotalCount) +
                    ",\"upgrade\":" + std::to_string(list->ulUpgradeSoftwareNum) + ",\"nodes\":[";
  bool first = true;
  for (const TOOLS_LIST_NODE_S* n = list->pstList->head; n != nullptr; n = n->next) {
    const auto* node = static_cast<const MDM_APP_JSON_NODE_S*>(n->data);
    // Values carry no names in the output, so a reader knows them by position alone; reordering or
    // inserting one shifts the meaning of those after it.
    const char* const texts[] = {node->pcAppType,      node->pcAppVersion,      node->pcVersionCode,
                                 node->pcIdentifier,   node->pcAppName,         node->pcOriAppName,
                                 node->pcBundleSize,   node->pcDynamicSize,     node->pcAppSize,
                                 node->pcPackageURL,   node->pcIconUrl,         node->pcState,
                                 node->pcAppAbsolutePath, node->pcSignatureMD5, node->pcCfBundleUrlSchemes};
    out += first ? "[[" : ",[[";
    first = false;
    for (size_t i = 0; i < std::size(texts); ++i) out += (i ? "," : "") + StoreListTextOrNull(texts[i]);
    out += "],[" + std::to_string(node->ulAppSize) + "," + std::to_string(node->ulIsSync) + "," +
           std::to_string(node->ulAppSource) + "," + std::to_string(node->ulSsoEnable) + "," +
           std::to_string(node->ulIsMDMInstall) + "]]";
  }
  return out + "]}\n";
}

}  // namespace orv::test
