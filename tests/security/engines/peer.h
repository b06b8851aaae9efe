// Test PKI made with the openssl command, and an openssl s_server on
// loopback that the test starts and stops.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/process.h"

namespace orv::test {

// Runs an openssl command line in `dir`; true when it exited 0.
bool Openssl(const std::string& dir, const std::string& args);
std::vector<std::uint8_t> ReadFile(const std::string& path);

// A CA ("<name>-ca.pem", "<name>-ca.key") in `dir`.
bool MakeCa(const std::string& dir, const std::string& name);
// An RSA certificate "<name>.pem"/"<name>.key" issued by CA `ca`, with the
// extended key usage given (e.g. "clientAuth"); also "<name>.p12" under
// pass phrase "pw".
bool MakeLeaf(const std::string& dir, const std::string& ca, const std::string& name, const std::string& cn,
              const std::string& eku);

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
