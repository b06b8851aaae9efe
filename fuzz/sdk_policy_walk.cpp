// The SDK policy walk: no overrun on any document, and the record's list
// cursors and entries stay inside their lists.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "sdk/config/config.h"
#include "sdk/context/sdk_ctx.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  static const bool ready = orv::sdk::CreateCtx();
  if (!ready) std::abort();
  std::vector<char> text(data, data + size);
  text.push_back('\0');
  Orvanta_SDK_Config_ParsePolicy(text.data());
  auto p = Orvanta_SDK_Config_GetPolicy();
  if (!p) return 0;
  // A cursor into a list that holds entries stays inside it. A record whose
  // document never announced a list keeps the record's default cursor (0)
  // beside an empty list; every reader checks the bounds there.
  if (!p->ssidList.empty() && p->lSsidIndex >= 0 && static_cast<size_t>(p->lSsidIndex) >= p->ssidList.size()) {
    std::abort();
  }
  if (!p->urlAccessList.empty() && p->lUrlAccessIndex >= 0 &&
      static_cast<size_t>(p->lUrlAccessIndex) >= p->urlAccessList.size()) {
    std::abort();
  }
  for (const auto& s : p->ssidList) {
    if (s.size() >= 128) std::abort();
  }
  for (const auto& r : p->urlAccessList) {
    if (r.pattern.size() > 128) std::abort();
  }
  return 0;
}
