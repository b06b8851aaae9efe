/*
 * Runs the Python gateway as a child process and talks to it over two pipes, one line each way.
 * The constructor forks it and blocks until its first line names the port; after that, command
 * writes a request and reads one reply, and waitFrames builds on it. Output read past a line's end
 * stays in buffered_ for the next call, so each reply has to be taken before the next command is
 * sent.
 */
#include "tunnel/cswm/gateway_peer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

namespace cswmtest {

GatewayPeer::GatewayPeer(const std::string& workdir, const std::string& flags) {
  int toChild[2];
  int fromChild[2];
  // O_CLOEXEC keeps the spare pipe ends out of the gateway, whose 0 and 1 are dup2 copies without
  // the flag. Otherwise it would hold the write end of its own stdin and see no end of file when
  // the parent closes in_.
  if (pipe2(toChild, O_CLOEXEC) != 0) return;
  if (pipe2(fromChild, O_CLOEXEC) != 0) {
    close(toChild[0]);
    close(toChild[1]);
    return;
  }
  const std::string dir = std::string(ORV_SOURCE_DIR) + "/tests/gateway";
  // exec replaces the shell, so pid_ is the gateway itself for the kill and waitpid in the
  // destructor.
  const std::string cmd = "cd '" + dir + "' && exec python3 -m orvgw --port 0 --command-port -1 --workdir '" +
                          workdir + "' " + flags;
  pid_ = fork();
  if (pid_ == 0) {
    dup2(toChild[0], 0);
    dup2(fromChild[1], 1);
    execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(toChild[0]);
  // If the parent kept this write end, read would report no end of file after the child's death
  // and readLine would sit out its whole timeout.
  close(fromChild[1]);
  in_ = toChild[1];
  out_ = fromChild[0];
  if (pid_ < 0) return;
  ready_ = readLine(60000);
  const std::string port = JsonField(ready_, "port");
  port_ = port.empty() ? 0 : std::atoi(port.c_str());
}

GatewayPeer::~GatewayPeer() {
  if (in_ >= 0) {
    const char stop[] = "{\"cmd\":\"stop\"}\n";
    (void)!write(in_, stop, sizeof stop - 1);
    close(in_);
  }
  if (pid_ > 0) {
    // Bounded wait for a clean stop, then make sure.
    for (int i = 0; i < 100; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      // Sleeps 50 ms; 100 rounds give the gateway about 5 seconds.
      poll(nullptr, 0, 50);
    }
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  if (out_ >= 0) close(out_);
}

std::string GatewayPeer::readLine(int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const size_t nl = buffered_.find('\n');
    if (nl != std::string::npos) {
      std::string line = buffered_.substr(0, nl);
      buffered_.erase(0, nl + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // A negative timeout would make poll wait without limit.
    if (left.count() <= 0) return {};
    pollfd pfd{out_, POLLIN, 0};
    if (poll(&pfd, 1, static_cast<int>(left.count())) <= 0) return {};
    char buf[65536];
    const ssize_t n = read(out_, buf, sizeof buf);
    if (n <= 0) return {};
    buffered_.append(buf, static_cast<size_t>(n));
  }
}

std::string GatewayPeer::command(const std::string& json) {
  if (in_ < 0) return {};
  const std::string line = json + "\n";
  if (write(in_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return {};
  return readLine(70000);
}

std::vector<std::string> GatewayPeer::waitFrames(size_t count, int timeoutMs) {
  // timeoutMs has to stay below the 70 seconds that command waits for its reply.
  const std::string reply = command("{\"cmd\":\"wait\",\"count\":" + std::to_string(count) +
                                    ",\"timeout_ms\":" + std::to_string(timeoutMs) + "}");
  return JsonStrings(reply, "hex");
}

std::string GatewayPeer::path(const std::string& key) const { return JsonField(ready_, key); }

// Plain text search for the first match, meant for compact JSON without escaped quotes:
// {"port":4433} gives 4433 for port, and a missing key gives an empty string.
std::string JsonField(const std::string& line, const std::string& key) {
  const std::string tag = "\"" + key + "\":";
  const size_t at = line.find(tag);
  if (at == std::string::npos) return {};
  size_t p = at + tag.size();
  if (p < line.size() && line[p] == '"') {
    const size_t end = line.find('"', p + 1);
    return end == std::string::npos ? std::string() : line.substr(p + 1, end - p - 1);
  }
  size_t end = p;
  while (end < line.size() && line[end] != ',' && line[end] != '}') ++end;
  return line.substr(p, end - p);
}

std::vector<std::string> JsonStrings(const std::string& line, const std::string& key) {
  std::vector<std::string> out;
  const std::string tag = "\"" + key + "\":\"";
  for (size_t at = line.find(tag); at != std::string::npos; at = line.find(tag, at + 1)) {
    const size_t start = at + tag.size();
    const size_t end = line.find('"', start);
    // A value with no closing quote ends the scan and is left out.
    if (end == std::string::npos) break;
    out.push_back(line.substr(start, end - start));
  }
  return out;
}

}  // namespace cswmtest
