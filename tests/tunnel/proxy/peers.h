// Loopback peers of the proxy tests: echo servers, a scripted fake proxy and
// real proxy daemons run in their own process group.
#pragma once

#include "support/ci.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace orv::test::proxy {

using ::orv::test::InCi;
#define ORV_NEED_REAL_PEER(ok, why)                                  \
  do {                                                               \
    if (!(ok)) {                                                     \
      if (::orv::test::proxy::InCi()) FAIL() << "real peer: " << why; \
      GTEST_SKIP() << why;                                           \
    }                                                                \
  } while (0)

uint16_t FreeTcpPort();
bool WaitForPort(uint16_t port, int timeoutMs);

// TCP echo (every connection) on 127.0.0.1.
class TcpEcho {
 public:
  TcpEcho();
  ~TcpEcho();
  uint16_t port() const { return port_; }

 private:
  int listen_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// UDP echo on 127.0.0.1.
class UdpEcho {
 public:
  UdpEcho();
  ~UdpEcho();
  uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Fake proxy: each accepted connection is handed to the script, one after
// the other, on the server thread.
class FakeProxy {
 public:
  using Script = std::function<void(int fd, int index)>;
  explicit FakeProxy(Script script);
  ~FakeProxy();
  uint16_t port() const { return port_; }
  int connections() const { return count_.load(); }

 private:
  int listen_ = -1;
  uint16_t port_ = 0;
  Script script_;
  std::atomic<bool> stop_{false};
  std::atomic<int> count_{0};
  std::thread thread_;
};

// Script helpers (bounded by a 5-second receive time-out).
std::string ReadHead(int fd);
std::string ReadBytes(int fd, size_t n);
void SendText(int fd, const std::string& bytes);

// A daemon in its own process group, killed with its group on destruction.
class Daemon {
 public:
  Daemon(const std::vector<std::string>& argv, const std::string& logFile);
  ~Daemon();
  bool running() const { return pid_ > 0; }

 private:
  int pid_ = -1;
};

// Sends bytes on a (possibly non-blocking) socket and reads them back within
// 5 seconds.
std::string RoundTrip(int fd, const std::string& bytes);

}  // namespace orv::test::proxy
