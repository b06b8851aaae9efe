// Stack-on-TUN harness: the user-space stack wired to a TUN device in a
// private network namespace, so it talks to the real Linux kernel
// (198.18.0.1/24 on the kernel side, the stack at 198.18.0.2, MTU 1400).
#pragma once

#include "support/ci.h"
#include "support/netns.h"
#include "support/process.h"

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace stacktest {

inline constexpr const char* kKernelAddr = "198.18.0.1";
inline constexpr const char* kStackAddr = "198.18.0.2";
inline constexpr uint32_t kKernelAddrHost = 0xC6120001u;
inline constexpr uint32_t kStackAddrHost = 0xC6120002u;

// Starts the stack once per process (interface, queues, protocols) and a
// SOCK task that runs the scheduling passes.
void StartStack();
// Ends the SOCK task (run by the test environment at the end).
void StopStack();

// The TUN side. Open() enters a new network namespace (once per process),
// creates the device and the reader thread; Close() stops the reader.
class Tun {
 public:
  bool Open(std::string* why);
  void Close();
  ~Tun() { Close(); }

 private:
  std::thread reader_;
};

// Runs `body` as a task of the OS abstraction layer (socket calls need a
// task id) and waits for it; false when it did not end in time.
bool RunInTask(const std::function<void()>& body, uint32_t timeoutMs = 30000);

// A peer program in the namespace.
using Peer = orv::test::ChildProcess;

using ::orv::test::NetworkAddr;

using ::orv::test::InCi;

}  // namespace stacktest
