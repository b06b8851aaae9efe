// Hash-stream reader: any text either fails or gives a table of terminated
// blobs; writing that table and reading it back gives the same entries.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "base/tools/hash_table.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

std::map<std::string, std::string> Entries(const TOOLS_HASH_S* t) {
  std::map<std::string, std::string> out;
  for (TOOLS_HASH_NODE_S* n = Tools_API_Hash_Begin(t); n; n = Tools_API_Hash_Next(t, n)) {
    Check(n->key.len > 0 && n->valueLen > 0);
    const auto* key = static_cast<const char*>(n->key.data);
    const auto* value = static_cast<const char*>(n->value);
    Check(key[n->key.len - 1] == '\0' && value[n->valueLen - 1] == '\0');
    out[std::string(key, n->key.len)] = std::string(value, n->valueLen);
  }
  Check(out.size() == t->count);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);  // stops at a NUL
  TOOLS_HASH_S* table = nullptr;
  if (Tools_HashStream_ToHash(text.c_str(), &table) != 0 || table == nullptr) {
    Check(table == nullptr);
    return 0;
  }
  const auto entries = Entries(table);
  char* again = nullptr;
  Check(Tools_HashStream_FromHash(table, &again) == 0);
  // Entries whose key or value is an empty text are not written.
  std::map<std::string, std::string> written;
  for (const auto& [k, v] : entries) {
    if (k[0] != '\0' && v[0] != '\0') written[k] = v;
  }
  TOOLS_HASH_S* back = nullptr;
  Check(Tools_HashStream_ToHash(again, &back) == 0);
  Check(written.empty() ? back == nullptr : Entries(back) == written);
  std::free(again);
  Tools_API_Hash_FreeSafe(back);
  Tools_API_Hash_FreeSafe(table);
  return 0;
}
