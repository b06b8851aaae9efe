// Environment of the virtual-socket tests: the real task tree started by
// KVY_API_InitEnv, the stack wired to a TUN device in a private network
// namespace (kernel 198.18.0.1/24, stack 198.18.0.2), and echo
// servers on the kernel side.
#pragma once

#include "support/ci.h"
#include "support/netns.h"
#include "support/process.h"
#include "support/wait.h"

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace vsocktest {

inline constexpr const char* kKernelAddr = "198.18.0.1";
inline constexpr uint32_t kStackAddrHost = 0xC6120002u;
inline constexpr uint16_t kTcpEchoPort = 7101;
inline constexpr uint16_t kUdpEchoPort = 7102;
inline constexpr uint16_t kClosedPort = 7109;

// Results of calls made before the library was started.
struct BeforeInit {
  int socket = 0;
  int connect = 0;
  int close = 0;
};
const BeforeInit& ResultsBeforeInit();

// Empty when the namespace and the echo servers are up; else why not.
const std::string& NetworkProblem();

using ::orv::test::InCi;

using ::orv::test::NetworkAddr;

// A server in the namespace.
using Peer = orv::test::ChildProcess;

using orv::test::Eventually;

}  // namespace vsocktest
