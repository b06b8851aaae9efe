// The user-space stack behind a TUN device in a private network namespace
// (needs root), for the benchmarks that set it beside kernel sockets. The
// kernel side of the device is 198.18.0.1/24, the stack is 198.18.0.2.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <functional>

namespace orv::bench {

inline constexpr uint32_t kKernelHostAddr = 0xC6120001u;  // 198.18.0.1
inline constexpr uint32_t kStackHostAddr = 0xC6120002u;   // 198.18.0.2

struct TunStackOptions {
  const char* device;  // name of the TUN device
  bool tcp;            // registers TCP and drives its fast and slow timers
};

// Once per process (later calls return the first outcome, whatever their
// options): enters a new network namespace, brings up the TUN device, starts
// the stack with its SOCK task, sends its output to the device and feeds it
// what the kernel writes there. False when any step failed.
bool StartTunStack(const TunStackOptions& options);

// Runs `body` in a task of its own (socket calls of the stack need one) and
// returns when the task has ended.
void InTask(const std::function<void()>& body);

// A kernel socket address; `ip` in dotted form.
sockaddr_in KernelAddr(uint16_t port, const char* ip = "198.18.0.1");

}  // namespace orv::bench
