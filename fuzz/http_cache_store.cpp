// The response cache's entry points on an arbitrary response: a first byte
// that picks the response code, then header lines (one per call, as the HTTP
// layer hands them), a body, the refresh lines of a 304 and a lookup that
// serves the stored copy. Reads stay inside the pieces (ASan checks them),
// the 5 MiB bound holds, and whatever is served is exactly what was stored.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "tunnel/http/http_cache.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

// Time stands still so an entry's freshness depends on the input alone.
int64_t FixedClock() { return 1700000000; }

std::string g_headers;
std::string g_body;

size_t OnHeader(char* p, size_t size, size_t n, void*) {
  g_headers.append(p, size * n);
  return size * n;
}
size_t OnBody(char* p, size_t size, size_t n, void*) {
  g_body.append(p, size * n);
  return size * n;
}

KVY_HTTP_HANDLE* Handle() {
  KVY_HTTP_HANDLE* h = kvy_http_initHandle();
  Check(h != nullptr);
  kvy_http_setopt(h, CURLOPT_MTM, 0L);
  kvy_http_setopt(h, CURLOPT_URL, "http://origin.test/fuzz");
  kvy_http_setopt(h, CURLOPT_HEADERFUNCTION, &OnHeader);
  kvy_http_setopt(h, CURLOPT_WRITEFUNCTION, &OnBody);
  return h;
}

bool Setup() {
  Check(kvy_global_init(CURL_GLOBAL_ALL) == 0);
  Check(Curl_Cache_CTXInit() == 1);
  Curl_Cache_SetClock(FixedClock);
  return true;
}

// Next line of text, its line break kept; an exact-size heap copy.
std::vector<char> NextLine(std::string_view* text) {
  size_t nl = text->find('\n');
  size_t len = nl == std::string_view::npos ? text->size() : nl + 1;
  std::vector<char> line(text->begin(), text->begin() + static_cast<long>(len));
  text->remove_prefix(len);
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  static const bool ready = Setup();
  (void)ready;
  // One filling handle for every run, so no entry is left to a freed owner;
  // each run starts with no entry for the URL (a status line replaces a
  // complete entry, then the failed transfer drops its own).
  static KVY_HTTP_HANDLE* const h = Handle();
  static const char kStatus[] = "HTTP/1.1 200 OK\r\n";
  kvy_http_set_response_code(h, 200);
  Curl_Cache_API_Delete(h);
  Curl_Cache_API_CacheFile(kStatus, sizeof kStatus - 1, 0, h);
  Curl_Cache_API_Delete(h);

  if (size == 0) return 0;
  // The first byte picks the response code; the rest is the response:
  // headers up to the blank line, then the body, then 304 refresh lines.
  kvy_http_set_response_code(h, 200 + data[0] % 4);
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string storedHeaders;
  bool complete = false;
  bool kept = true;
  while (!rest.empty() && !complete) {
    std::vector<char> line = NextLine(&rest);
    const std::string_view piece(line.data(), line.size());
    complete = piece.starts_with("\r\n") || piece.starts_with("\n");
    kept = Curl_Cache_API_CacheFile(line.data(), line.size(), 0, h) == 1 && kept;
    storedHeaders.append(piece);
  }
  const size_t end = rest.find("\n\n");
  const size_t bodyLen = end == std::string_view::npos ? rest.size() : end;
  std::vector<char> body(rest.begin(), rest.begin() + static_cast<long>(bodyLen));
  rest.remove_prefix(bodyLen);
  if (!body.empty()) kept = Curl_Cache_API_CacheFile(body.data(), body.size(), 1, h) == 1 && kept;
  Curl_Cache_API_SetBodyFinish(h);
  Check(Curl_Cache_TotalBytes() <= orv::httpcache::kTotalLimit);

  // A revalidation: every remaining line offered as each refresh kind.
  kvy_http_set_response_code(h, 304);
  while (!rest.empty()) {
    std::vector<char> line = NextLine(&rest);
    line.push_back('\0');
    for (int kind = 0; kind < 3; ++kind) {
      const int r = Curl_Cache_API_UpdateAttr(h, kind, line.data());
      Check(r == 0 || r == 1);
    }
  }

  // A lookup by another transfer: served only whole, and then exactly as stored.
  KVY_HTTP_HANDLE* lookup = Handle();
  g_headers.clear();
  g_body.clear();
  const int served = Curl_Cache_API_CheckCache(lookup);
  Check(served == 0 || served == 1);
  if (served == 1) {
    Check(complete && kept && !body.empty());
    Check(g_headers == storedHeaders);
    Check(g_body == std::string_view(body.data(), body.size()));
  }
  kvy_http_cleanupHandle(lookup);
  return 0;
}
