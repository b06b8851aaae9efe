// Shared fixture of the socket adapter tests: every test process runs in a
// private network namespace of its own (made before any test starts), with
// loopback up and an unreachable route; pauses and the wall clock go
// through the adapter's seams so nothing here really sleeps.
#pragma once

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "base/vos/socket/vos_socket.h"
#include "support/ci.h"

namespace orv::vos::test {

// Addresses inside this prefix hit the namespace's unreachable route.
inline constexpr uint32_t kUnreachableHost = 0x0A630001;  // 10.99.0.1

bool NamespaceReady();

// Fails under CI=true, skips otherwise, when the namespace could not be made.
#define REQUIRE_NETNS()                                                       \
  do {                                                                        \
    if (!::orv::vos::test::NamespaceReady()) {                                \
      if (::orv::vos::test::InCi()) FAIL() << "no private network namespace"; \
      GTEST_SKIP() << "no private network namespace (needs root)";            \
    }                                                                         \
  } while (0)
using ::orv::test::InCi;

// Runs a shell command inside the test's namespace; true on exit status 0.
bool Sh(const std::string& command);

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// A connected loopback TCP pair: `client` is whatever the caller passed
// (or a new blocking socket), `peer` the accepted end.
struct TcpPair {
  Fd client;
  Fd peer;
};
TcpPair MakeLoopbackPair(int clientFd = -1);
sockaddr_in Loopback(uint16_t port);
sockaddr_in Address(uint32_t hostOrder, uint16_t port);
bool IsOpen(int fd);
// Waits (bounded) until the peer of a closed socket reads end of stream.
bool PeerSeesEof(int peer);

class SocketTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  static std::vector<uint64_t> Pauses();
  static void SetNow(uint32_t seconds);
  static int Wakes();

 private:
  static uint32_t FakeNow();
  static void RecordPause(uint64_t micros);
  static int CountWake();
};

}  // namespace orv::vos::test
