// Peers of the HTTP layer tests (header-only: shared by two test programs): http_peer.py in its own process (plain or
// TLS) and a test PKI made by the openssl command, with server certificates
// that carry different names.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <vector>

#include <map>
#include <memory>
#include <string>

#include "support/process.h"

extern char** environ;

namespace orv::test::httpt {

class HttpPeer {
 public:
  HttpPeer() = default;
  ~HttpPeer();
  HttpPeer(const HttpPeer&) = delete;
  HttpPeer& operator=(const HttpPeer&) = delete;
  // Starts the peer; TLS when cert and key are given. False on failure.
  bool Start(const std::string& cert = {}, const std::string& key = {},
             const std::string& host = "127.0.0.1");
  int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int port_ = 0;
};

// CA "ca" and one server certificate per name below ("<name>.pem" and
// "<name>.key"): made once per test program.
//   localhost   SAN DNS:localhost, IP:127.0.0.1
//   alt-san     SAN DNS:alt.example.test only
//   cn-only     no SAN, CN=cn-alt.test
//   two-cn      no SAN, CN=first.test and CN=localhost
//   san-miss    SAN DNS:other.test, CN=localhost
//   intranet    SAN DNS:intranet.example
class TestPki {
 public:
  static const TestPki& Get();
  bool ok() const { return ok_; }
  std::string ca() const { return dir_->file("ca.pem"); }
  std::string cert(const std::string& name) const { return dir_->file(name + ".pem"); }
  std::string key(const std::string& name) const { return dir_->file(name + ".key"); }

 private:
  TestPki();
  std::unique_ptr<TempDir> dir_;
  bool ok_ = false;
};

inline HttpPeer::~HttpPeer() {
  if (stdin_ >= 0) close(stdin_);  // the peer exits when its stdin closes
  if (pid_ > 0) {
    // Bounded wait, then kill.
    for (int i = 0; i < 50; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
      usleep(20000);
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

inline bool HttpPeer::Start(const std::string& cert, const std::string& key, const std::string& host) {
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0) return false;
  if (pipe2(out, O_CLOEXEC) != 0) return false;
  std::string script = std::string(ORV_SOURCE_DIR) + "/tests/tunnel/http/http_peer.py";
  std::vector<std::string> args{"python3", script, "--host", host};
  if (!cert.empty()) {
    args.insert(args.end(), {"--cert", cert, "--key", key});
  }
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  int rc = posix_spawnp(&pid_, "python3", &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(in[0]);
  close(out[1]);
  stdin_ = in[1];
  if (rc != 0) {
    pid_ = -1;
    close(out[0]);
    return false;
  }
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{out[0], POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) continue;
    char buf[128];
    ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<size_t>(n));
  }
  close(out[0]);
  if (line.rfind("PORT ", 0) != 0) return false;
  port_ = atoi(line.c_str() + 5);
  return port_ > 0;
}

namespace detail {

inline bool Run(const std::string& cmd) { return RunCommand(cmd + " >/dev/null 2>&1").status == 0; }

inline bool MakeCert(const std::string& d, const std::string& name, const std::string& subject,
              const std::string& san) {
  std::string ext = d + "/" + name + ".ext";
  {
    std::ofstream f(ext);
    f << "[v3]\nbasicConstraints=CA:FALSE\n";
    if (!san.empty()) f << "subjectAltName=" << san << "\n";
  }
  return Run("cd " + d + " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes" +
             " -keyout " + name + ".key -out " + name + ".csr -subj '" + subject + "'") &&
         Run("cd " + d + " && openssl x509 -req -in " + name + ".csr -CA ca.pem -CAkey ca.key" +
             " -CAcreateserial -days 2 -out " + name + ".pem -extfile " + name +
             ".ext -extensions v3");
}

}  // namespace detail

inline TestPki::TestPki() : dir_(std::make_unique<TempDir>()) {
  const std::string d = dir_->path();
  ok_ = detail::Run("cd " + d +
            " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
            " -keyout ca.key -out ca.pem -days 2 -subj '/CN=Orvanta Test CA'") &&
        detail::MakeCert(d, "localhost", "/CN=localhost", "DNS:localhost,IP:127.0.0.1") &&
        detail::MakeCert(d, "alt-san", "/CN=alt-san", "DNS:alt.example.test") &&
        detail::MakeCert(d, "cn-only", "/CN=cn-alt.test", "") &&
        detail::MakeCert(d, "two-cn", "/CN=first.test/CN=localhost", "") &&
        detail::MakeCert(d, "san-miss", "/CN=localhost", "DNS:other.test") &&
        detail::MakeCert(d, "intranet", "/CN=intranet.example", "DNS:intranet.example");
}

inline const TestPki& TestPki::Get() {
  static TestPki pki;
  return pki;
}

}  // namespace orv::test::httpt
