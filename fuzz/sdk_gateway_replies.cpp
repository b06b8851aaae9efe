// The readers of the gateway's application and certificate verdicts: no
// overrun on any body, and only the answers they are allowed to give.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sdk/gateway/login/gateway_requests.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 8192) return 0;
  const std::string body(reinterpret_cast<const char*>(data), size);
  const char* text = body.c_str();

  const int verdict = Orvanta_Gateway_AppAuthResponeParser(text);
  if (verdict != 0 && verdict != ORVANTA_APPAUTH_REFUSED && verdict != ORVANTA_APPAUTH_NO_VERDICT &&
      verdict != ORVANTA_GATEWAY_UNREACHABLE) {
    std::abort();
  }
  // Without "checked" (in any letter case) there is no verdict to read.
  if (strcasestr(text, "checked") == nullptr && verdict != ORVANTA_GATEWAY_UNREACHABLE) std::abort();

  const int reason = Orvanta_Gateway_AuthRespHandle(text);
  const char* first = strstr(text, "<integer>");
  if (first == nullptr && reason != ORVANTA_GATEWAY_BAD_REPLY) std::abort();
  if (first != nullptr && strncmp(first, "<integer>1</integer>", 20) == 0 && reason != 0) std::abort();
  return 0;
}
