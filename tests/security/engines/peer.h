// An openssl s_server on loopback that the test starts and stops (its
// certificates come from support/pki.h).
#pragma once

#include <sys/types.h>

#include <string>

#include "support/process.h"

namespace orv::test {

// openssl s_server on 127.0.0.1 with a kernel-chosen port; one connection.
class SServer {
 public:
  SServer(const std::string& dir, const std::string& args);
  ~SServer();
  SServer(const SServer&) = delete;
  SServer& operator=(const SServer&) = delete;

  int port() const { return port_; }
  // Everything the server printed so far (reads until it exits or
  // `timeoutMs` passes).
  std::string drain(int timeoutMs);

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int port_ = 0;
  std::string seen_;
};

}  // namespace orv::test
