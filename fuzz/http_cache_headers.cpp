// Response-cache header rules on arbitrary text: name/value splitting in both
// modes, RFC 1123 dates, max-age and the cacheability of a header block stay
// inside the input (ASan checks the reads) and keep their bounds: pairs are
// trimmed, non-empty and within the entry's field sizes, dates fit 32 bits.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "tunnel/http/http_cache.h"

namespace {

using namespace orv::httpcache;

void Check(bool ok) {
  if (!ok) std::abort();
}

bool Trimmed(std::string_view s) {
  auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
  };
  return !s.empty() && !space(s.front()) && !space(s.back());
}

void CheckPairs(std::string_view text, ParseMode mode) {
  auto pairs = ParsePairs(text, mode);
  if (!pairs) return;
  const std::string_view cuts = mode == ParseMode::kHeader ? std::string_view("\n:", 2)
                                                           : std::string_view(",;=", 3);
  for (const Attr& a : *pairs) {
    Check(a.name.size() <= kNameMax && a.value.size() <= kValueMax);
    Check(Trimmed(a.name) && Trimmed(a.value));
    Check(a.name.find_first_of(cuts) == std::string::npos);
    Check(a.name.find('\0') == std::string::npos && a.value.find('\0') == std::string::npos);
    Check(FindAttr(*pairs, a.name) != nullptr);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  // An exact-size heap copy so any read past the end is caught.
  std::vector<char> buf(data, data + size);
  const std::string_view text(buf.data(), buf.size());

  CheckPairs(text, ParseMode::kHeader);
  CheckPairs(text, ParseMode::kAttribute);

  if (auto t = ReadDate(text)) Check(*t >= 0 && *t <= int64_t{UINT32_MAX});
  ReadMaxAge(text);

  // The block as a response to a GET and a HEAD of a plain URL, with a
  // code taken from the input.
  const long code = size > 0 ? 200 + data[0] % 8 * 100 + data[size - 1] % 16 : 200;
  for (int kind : {KVY_HTTP_REQ_GET, KVY_HTTP_REQ_HEAD, KVY_HTTP_REQ_POST}) {
    Freshness f;
    if (Cacheable(text, kind, "http://origin.test/a", code, &f)) {
      Check(f.date >= 0 && f.expires >= 0 && f.maxAge >= 0);
      Check(f.etag.size() <= kValueMax && f.lastModified.size() <= kValueMax);
      Check(ExpiryOf(f) >= 0);
    }
  }
  return 0;
}
