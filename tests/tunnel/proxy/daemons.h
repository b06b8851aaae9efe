// Real proxy daemons on loopback for the tunnel tests: squid with Basic
// authentication, tinyproxy without, and dante with SOCKS5 user-name
// authentication against a system user made for the run. Each needs root;
// ready() says whether the daemon listens.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "peers.h"
#include "support/process.h"

namespace orv::test::proxy {

class SquidBasic {
 public:
  // Accepts user "alice" with the password given; with `ntlm`, any NTLM
  // login through squid's fake NTLM helper instead.
  SquidBasic(const orv::test::TempDir& dir, const std::string& password, bool ntlm = false);
  ~SquidBasic();
  uint16_t port() const { return port_; }
  bool ready() const { return ready_; }

 private:
  uint16_t port_;
  std::string service_;
  std::unique_ptr<Daemon> daemon_;
  bool ready_ = false;
};

class Tinyproxy {
 public:
  explicit Tinyproxy(const orv::test::TempDir& dir);
  uint16_t port() const { return port_; }
  bool ready() const { return ready_; }

 private:
  uint16_t port_;
  std::unique_ptr<Daemon> daemon_;
  bool ready_ = false;
};

class DanteUser {
 public:
  DanteUser(const orv::test::TempDir& dir, const std::string& password);
  ~DanteUser();
  uint16_t port() const { return port_; }
  bool ready() const { return ready_; }
  const std::string& user() const { return user_; }

 private:
  uint16_t port_;
  std::string user_;
  bool made_ = false;
  std::unique_ptr<Daemon> daemon_;
  bool ready_ = false;
};

bool CanRunDaemon(const char* path);  // root and the program present

}  // namespace orv::test::proxy
