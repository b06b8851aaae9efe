// HTTP proxy answers on arbitrary bytes: the status line, the header block
// and single header lines stay inside the input (ASan checks the reads), and
// what they record keeps its bounds: a known version, a three-digit status,
// a terminated challenge and a value that fits the caller's buffer.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "tunnel/proxy/proxy.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > CSWM_HTTP_ANSWER_MAX) return 0;
  // An exact-size heap copy so any read past the end is caught (never null,
  // as an answer buffer never is, even when empty).
  auto buf = std::make_unique<char[]>(size);
  if (size > 0) std::memcpy(buf.get(), data, size);
  const char* answer = buf.get();

  CSWM_HTTP_RESULT_S r;
  std::memset(&r, 0x5A, sizeof r);
  if (CSWM_PaserStatusLine(answer, size, &r) == 0) {
    Check(r.iStatus >= 0 && r.iStatus <= 999);
    Check(std::strcmp(r.acVersion, "0.9") == 0 || std::strcmp(r.acVersion, "1.0") == 0 ||
          std::strcmp(r.acVersion, "1.1") == 0);
  }
  Check(CSWM_ParseHeaders(answer, size, &r) == 0);
  Check(strnlen(r.acChallenge, sizeof r.acChallenge) < sizeof r.acChallenge);
  Check((r.ulSchemes & ~(CSWM_HTTP_SCHEME_BASIC | CSWM_HTTP_SCHEME_NTLM)) == 0);
  Check(r.ulProxyClose <= 1 && r.ulChunked <= 1 && r.lContentLength >= -1);

  const int judged = CSWM_ParseHttpsResult(answer, size);
  Check(judged >= 0 && judged <= 2);

  // One line against a few names, into a buffer sized by the first byte.
  if (size > 0) {
    const size_t cap = 1 + data[0] % 64;
    std::vector<char> value(cap);
    for (const char* name : {"Proxy-Authenticate:", "Content-Length:", "", "X"}) {
      if (CSWM_FetchHTTPHeaderValue(answer + 1, size - 1, name, value.data(), cap) == 0)
        Check(strnlen(value.data(), cap) < cap);
    }
  }
  return 0;
}
