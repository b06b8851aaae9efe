// XML tokenizer: never reads or writes outside the given size; a failed parse
// leaves the text untouched and answers "none"; a successful one changes only
// the byte behind each token (to NUL) and gives a tree the queries can walk.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "base/tools/xml.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

// Visits every element reachable from the root; returns the count.
int Walk(const EXML_DOC_S* doc, int index, int depth) {
  Check(depth <= 128);
  int seen = 0;
  for (int e = index; e >= 0; e = EXML_nextsibling(doc, e)) {
    Check(EXML_get_name(doc, e) != nullptr && EXML_get_text(doc, e) != nullptr);
    seen += 1 + Walk(doc, EXML_firstchild(doc, e), depth + 1);
  }
  return seen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 20) return 0;
  // Exactly `size` bytes, no terminator: AddressSanitizer sees any overrun.
  std::unique_ptr<char[]> text(new char[size ? size : 1]);
  if (size) std::memcpy(text.get(), data, size);
  EXML_DOC_S* doc = EXML_createbystr(text.get(), static_cast<uint32_t>(size));
  Check(doc != nullptr);
  const bool ok = EXML_parse(doc) == -1;
  if (!ok) {
    Check(size == 0 || std::memcmp(text.get(), data, size) == 0);
    Check(EXML_root(doc) == -1 && EXML_get_name(doc, 0) == nullptr && EXML_token_count(doc) == -1);
    EXML_close(doc);
    return 0;
  }
  std::vector<bool> cut(size, false);
  int starts = 0;
  const int count = EXML_token_count(doc);
  for (int i = 0; i < count; ++i) {
    uint32_t kind = 0, depth = 0, offset = 0, length = 0;
    Check(EXML_token_at(doc, i, &kind, &depth, &offset, &length) == 0);
    Check(kind <= EXML_TOKEN_PI_CONTENT && depth <= 128);
    Check(static_cast<size_t>(offset) + length < size);
    Check(text[offset + length] == '\0');
    cut[offset + length] = true;
    starts += kind == EXML_TOKEN_START;
  }
  for (size_t i = 0; i < size; ++i) Check(cut[i] || text[i] == static_cast<char>(data[i]));
  const int root = EXML_root(doc);
  Check((root == -1) == (starts == 0));
  if (root >= 0) Check(Walk(doc, root, 0) == starts);
  EXML_close(doc);
  return 0;
}
