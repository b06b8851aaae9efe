/*
 * Runs an openssl s_server in a child process and collects its output through a pipe. The
 * constructor reads until the server names its port; if that fails within 20 seconds port_ stays
 * 0, which callers test. drain goes on filling the same seen_, so start-up output is returned too,
 * and the destructor stops and reaps the child.
 */
#include "security/engines/peer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

extern char** environ;

namespace orv::test {

SServer::SServer(const std::string& dir, const std::string& args) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  // exec replaces the shell, so pid_ is the server's own and the SIGTERM reaches it.
  const std::string cmd = "cd '" + dir + "' && exec openssl s_server -accept 127.0.0.1:0 -naccept 1 " + args +
                          " </dev/null 2>&1";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  const char* argv[] = {"/bin/sh", "-c", cmd.c_str(), nullptr};
  const int rc = posix_spawn(&pid_, "/bin/sh", &fa, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&fa);
  // While the parent held this end open, read would not report the end of output.
  close(fds[1]);
  out_ = fds[0];
  if (rc != 0) {
    pid_ = -1;
    return;
  }
  // The server names its port on the "ACCEPT 127.0.0.1:<port>" line.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    const std::size_t at = seen_.find("ACCEPT 127.0.0.1:");
    if (at != std::string::npos && seen_.find('\n', at) != std::string::npos) {
      port_ = std::atoi(seen_.c_str() + at + 17);
      return;
    }
    pollfd p{out_, POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) continue;
    char buf[4096];
    const ssize_t n = read(out_, buf, sizeof buf);
    if (n <= 0) return;  // the server died
    seen_.append(buf, static_cast<std::size_t>(n));
  }
}

std::string SServer::drain(int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (out_ >= 0 && std::chrono::steady_clock::now() < deadline) {
    pollfd p{out_, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[4096];
    const ssize_t n = read(out_, buf, sizeof buf);
    if (n <= 0) break;
    seen_.append(buf, static_cast<std::size_t>(n));
  }
  return seen_;
}

SServer::~SServer() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  if (out_ >= 0) close(out_);
}

}  // namespace orv::test
