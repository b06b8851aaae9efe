// Host-name resolution with retries and the private-address test.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <chrono>
#include <cstring>

#include "base/diagnose/log.h"
#include "platform/clock.h"
#include "sdk/gateway/netstatus/netstatus.h"
#include "sdk/osal/osal.h"

// Resolves a host name to an IPv4 address and tells whether an address belongs to a private range.
// Text made only of digits and dots is converted directly; anything else goes to the resolver,
// with up to three tries. Addresses are passed in network byte order throughout.
int Orvanta_IsIPAddress(const char* text) {
  if (text == nullptr) return 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if ((*p < '0' || *p > '9') && *p != '.') return 0;
  }
  return 1;
}

int Orvanta_CheckIntranet(uint32_t address) {
  const uint32_t host = ntohl(address);
  if ((host & 0xFF000000u) == 0x0A000000u) return 1;  // 10/8
  if ((host & 0xFFC00000u) == 0xAC000000u) return 1;  // 172.0/10
  if ((host & 0xFFFF0000u) == 0xC0A80000u) return 1;  // 192.168/16
  return 0;
}

int Orvanta_GetHostByName(const char* name, char* text, uint32_t size, uint32_t* address) {
  if (name == nullptr || text == nullptr || size == 0 || address == nullptr) return 1;
  uint32_t found = 0;
  if (Orvanta_IsIPAddress(name) == 1) {
    found = inet_addr(name);
  } else {
    TLOG(DIAG_LEVEL_NOTICE, "Orvanta_GetHostByName: try first %s", name);
    found = Orvanta_OS_API_ParseHostWithTimeout(name, 20);
    // The pauses grow from 1 to 3 seconds and block the calling thread. If all tries fail, the
    // outputs stay untouched.
    if (found == 0) {
      orv::platform::sleepFor(std::chrono::seconds(1));
      TLOG(DIAG_LEVEL_NOTICE, "Orvanta_GetHostByName: try sencond");
      found = Orvanta_OS_API_ParseHostWithTimeout(name, 20);
    }
    if (found == 0) {
      orv::platform::sleepFor(std::chrono::seconds(3));
      TLOG(DIAG_LEVEL_NOTICE, "Orvanta_GetHostByName: try third");
      found = Orvanta_OS_API_ParseHostWithTimeout(name, 20);
    }
    if (found == 0) {
      TLOG(DIAG_LEVEL_ERR, "Orvanta_GetHostByName:Failure to resolve domain");
      return 1;
    }
  }
  in_addr in{};
  in.s_addr = found;
  char dotted[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &in, dotted, sizeof(dotted));
  std::memset(text, 0, size);
  // Copying one byte less than size keeps the closing zero; a shorter buffer gets a cut-off
  // address.
  std::strncpy(text, dotted, size - 1);
  *address = found;
  return 0;
}
