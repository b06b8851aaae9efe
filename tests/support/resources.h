// Teardown accounting for the tunnel's fixtures: at SetUp a fixture records
// what lives (the stack's sockets, packet-buffer blocks, timers, semaphores
// of the fixed table, and what
// else it adds, such as the HTTP relay threads or the virtual-socket table);
// at TearDown every count must be back at its start value. A count that
// settles a little after the test's last call (a block still being freed by
// a task) gets a bounded wait; a leak fails the test by name.
//
// Objects a process makes once and keeps are left out: the suite makes the
// bypass expiry timer of the first registration before the first baseline,
// and the stack interface's address record is not counted.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/vos/mbuf/sim_malloc.h"
#include "base/vos/sema4/vos_sema4.h"
#include "base/vos/timer/vos_timer.h"
#include "support/wait.h"
#include "tunnel/stack/stack.h"
#include "tunnel/stack/stack_priv.h"
#include "tunnel/stack/tcp/tcp.h"
#include "tunnel/vsock/vsock_priv.h"

namespace orv::test {

class ResourceCheck {
 public:
  // The stack's sockets, packet-buffer blocks, timers and semaphores.
  ResourceCheck() {
    AddStackSockets();
    AddPacketBlocks();
    AddTimers();
    AddSemaphores();
  }
  // Only what the fixture adds.
  static ResourceCheck None() { return ResourceCheck(0); }
  // The packet-buffer blocks alone (the stack's own suites check their
  // sockets against zero).
  static ResourceCheck PacketBlocks() {
    ResourceCheck r(0);
    r.AddPacketBlocks();
    return r;
  }
  // For tests whose virtual TCP sockets close first: such a connection
  // stays in TIME-WAIT for 60 s of the stack's own timers, holding its
  // socket and blocks. The virtual-socket table and the timers are checked
  // always, the stack's sockets and blocks when no TCP connection lives at
  // the start or the end.
  static ResourceCheck ForTcpClients() {
    ResourceCheck r(0);
    r.AddVirtualSockets();
    r.AddTimers();
    r.AddStackSockets();
    r.AddPacketBlocks();
    r.counts_[2].whenNoTcp = r.counts_[3].whenNoTcp = true;
    r.AddSemaphores();
    return r;
  }

  void AddStackSockets() {
    Add("live stack sockets", [] { return static_cast<int64_t>(Stack_LiveSockets()); });
  }
  // Less the stack interface's address record: the first virtual address
  // makes it and every later one replaces it, for the life of the process.
  void AddPacketBlocks() {
    Add("packet-buffer blocks", [] { return static_cast<int64_t>(SIM_MEM_LiveBlocks()) - InterfaceAddresses(); });
  }
  void AddTimers() {
    Add("active timers", [] { return static_cast<int64_t>(VOS_Timer_ActiveCount()); });
  }
  // Ids of the fixed semaphore table in use: every waiting virtual-socket
  // call holds one, so a call left waiting shows here.
  void AddSemaphores() {
    Add("semaphores in use", [] { return static_cast<int64_t>(VOS_SmInUse()); });
  }
  // The process's threads and open descriptors, for tests whose crowd of
  // callers must leave nothing running or open behind it. Checked as never
  // above the start: a short-lived task of the library's start may still run
  // when a test begins.
  void AddThreadsAndDescriptors() {
    AddAtMost("threads", [] {
      std::ifstream status("/proc/self/status");
      std::string line;
      while (std::getline(status, line)) {
        if (line.rfind("Threads:", 0) == 0) return static_cast<int64_t>(std::stoll(line.substr(8)));
      }
      return int64_t{-1};
    });
    AddAtMost("open descriptors", [] {
      int64_t n = 0;
      for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
      return n;
    });
  }
  // Descriptors of the virtual-socket table: the VSOCK task's, read after
  // the calls that changed it have returned.
  void AddVirtualSockets() {
    Add("live virtual sockets", [] {
      const VSOCK_GLOBAL_INFO_S* g = g_pstGlobalInfo.load();
      return g != nullptr && g->pstSocketTbl != nullptr ? static_cast<int64_t>(g->pstSocketTbl->ulCount) : -1;
    });
  }
  // A further count, read at Start and at ExpectBack.
  void Add(std::string name, std::function<int64_t()> read) {
    counts_.push_back({std::move(name), std::move(read), 0, false});
  }
  // A further count that must not end above its start value.
  void AddAtMost(std::string name, std::function<int64_t()> read) {
    counts_.push_back({std::move(name), std::move(read), 0, false, true});
  }

  void Start() {
    for (Count& c : counts_) c.start = c.read();
    tcpAtStart_ = TCP_Connections();
    started_ = true;
  }

  // Waits up to `limit` for every count to be back, then checks each.
  void ExpectBack(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    if (!started_) return;  // the test was skipped before SetUp recorded anything
    started_ = false;
    const bool tcpQuiet = tcpAtStart_ == 0 && TCP_Connections() == 0;
    const auto checked = [tcpQuiet](const Count& c) { return tcpQuiet || !c.whenNoTcp; };
    Eventually(
        [&] {
          for (const Count& c : counts_) {
            if (checked(c) && !c.Back()) return false;
          }
          return true;
        },
        limit);
    for (const Count& c : counts_) {
      if (checked(c) && c.atMost) {
        EXPECT_LE(c.read(), c.start) << c.name << " left behind by the test";
      } else if (checked(c)) {
        EXPECT_EQ(c.read(), c.start) << c.name << " left behind by the test";
      }
    }
  }

 private:
  explicit ResourceCheck(int) {}

  static int64_t InterfaceAddresses() {
    orv::stack::SplGuard lock;
    IFNET_S* ifp = IP_GetDefaultIf();
    if (ifp == nullptr || ifp->pIpIf == nullptr) return 0;
    int64_t n = 0;
    const IP_IFADDR_S* head = &ifp->pIpIf->stAddrHead;
    for (const IP_IFADDR_S* r = head->pNext; r != nullptr && r != head; r = r->pNext) ++n;
    return n;
  }

  struct Count {
    std::string name;
    std::function<int64_t()> read;
    int64_t start;
    bool whenNoTcp;  // checked only when no TCP connection lives
    bool atMost = false;  // back when not above the start
    bool Back() const { return atMost ? read() <= start : read() == start; }
  };
  std::vector<Count> counts_;
  uint32_t tcpAtStart_ = 0;
  bool started_ = false;
};

}  // namespace orv::test
