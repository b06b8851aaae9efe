// The synchronous interface's response record built from arbitrary bytes:
// header lines (one per call, as the HTTP library hands them) and body pieces
// go through the collectors, and request URLs through the URL builder. Reads
// stay inside each piece (ASan checks them); every header node is a
// terminated name without a colon and a value without its line end (for
// lines without a zero byte, the only ones the library passes on), the body
// is the pieces in order followed by a zero byte, and the record is released
// without a leak.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "tunnel/http/kvy_http_sync.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  auto* rsp = static_cast<HTTP_SYN_RSP_S*>(std::calloc(1, sizeof(HTTP_SYN_RSP_S)));
  Check(rsp != nullptr);

  // Header lines up to the blank line; each an exact-size heap copy.
  size_t lines = 0;
  bool nul = false;  // the HTTP library refuses such lines; the record cuts them
  while (!rest.empty()) {
    const size_t nl = rest.find('\n');
    const size_t len = nl == std::string_view::npos ? rest.size() : nl + 1;
    std::vector<char> line(rest.begin(), rest.begin() + static_cast<long>(len));
    rest.remove_prefix(len);
    nul = nul || std::memchr(line.data(), 0, line.size()) != nullptr;
    Check(orv::httpsync::CollectHeader(line.data(), 1, line.size(), rsp) == line.size());
    ++lines;
    if (len <= 2 && (line[0] == '\n' || line[0] == '\r')) break;
  }
  size_t nodes = 0;
  for (const HTTP_HEAD_NODE_S* n = rsp->pstHeadList; n != nullptr; n = n->pstNext, ++nodes) {
    Check(n->pcName != nullptr && n->pcValue != nullptr);
    const std::string_view name(n->pcName), value(n->pcValue);
    if (nul) continue;
    Check(name.find(':') == std::string_view::npos && !name.ends_with(' '));
    Check(!value.starts_with(' ') && !value.ends_with("\r\n") && !value.ends_with('\n'));
  }
  Check(nodes <= lines);

  // The rest as body pieces of up to 255 bytes, sized by their first byte.
  std::string expected;
  while (!rest.empty()) {
    const size_t len = std::min<size_t>(rest.size(), 1 + static_cast<uint8_t>(rest[0]));
    std::vector<char> piece(rest.begin(), rest.begin() + static_cast<long>(len));
    rest.remove_prefix(len);
    Check(orv::httpsync::CollectBody(piece.data(), 1, piece.size(), rsp) == piece.size());
    expected.append(piece.data(), piece.size());
  }
  Check(rsp->ulBodyLen == expected.size());
  if (!expected.empty()) {
    Check(std::memcmp(rsp->pcBody, expected.data(), expected.size()) == 0);
    Check(rsp->pcBody[rsp->ulBodyLen] == '\0');
  }
  Check(kvy_http_releasesynrsp(rsp) == HTTP_OK);

  // The whole input as a request URL, against a session host and port.
  std::string url;
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  if (orv::httpsync::BuildUrl(all, size % 2 ? HTTP_TLS_NONE : HTTP_TLS_MUTUAL, "host.test",
                              size % 3 ? "8443" : "", &url) == HTTP_OK) {
    Check(url.starts_with("http://") || url.starts_with("https://"));
    Check(url.find('/', url.find("://") + 3) != std::string::npos);
  }
  return 0;
}
