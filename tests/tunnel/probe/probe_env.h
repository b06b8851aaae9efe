// The task tree with the user-space stack and the probes installed, wired
// to a TUN device in a private network namespace (kernel side 198.18.0.1/24,
// the stack at 198.18.0.2). Behind the kernel side a second namespace holds
// 198.19.0.2 (veth 198.19.0.1/24), reached through the kernel's forwarding.
// Requests go to the diagnostics task as inter-task messages to module 80.
#pragma once

#include "support/ci.h"
#include "support/netns.h"

#include <cstdint>
#include <string>
#include <vector>

namespace probetest {

inline constexpr const char* kKernelAddr = "198.18.0.1";
inline constexpr const char* kFarAddr = "198.19.0.2";
// No route anywhere: nobody answers it.
inline constexpr const char* kSilentAddr = "203.0.113.9";

// Empty when the environment is up, else why it could not start.
const std::string& SetupError();

using ::orv::test::InCi;

using ::orv::test::NetworkAddr;

// Sends a request of `type` (1 ping, 2 traceroute) to the diagnostics task
// and returns the texts its callback received, up to a final text
// ("... complete!", "... failed!") or until `timeoutMs` passed.
std::vector<std::string> Request(uint8_t type, uint32_t dst, uint32_t length, uint32_t timeoutMs = 30000);

// The same request without a callback; false when it could not be sent.
bool RequestWithoutCallback(uint8_t type, uint32_t dst, uint32_t length);

// Waits (bounded) until a log line equal to `line` arrives; the lines seen
// are consumed.
bool WaitForLog(const std::string& line, uint32_t timeoutMs = 10000);

// Message parts of the tunnel log lines since the last call.
std::vector<std::string> TakeLog();

}  // namespace probetest
