/*
 * Provides the far ends that the proxy tests talk to: echo servers, a scripted proxy and real
 * daemons run as child processes, along with small helpers for blocking socket work. The
 * in-process servers each run a thread that polls in 50 ms steps, so it notices the stop flag soon
 * after a destructor sets it. Destructors set the flag, join the thread and then close the socket,
 * so no thread is left using a closed descriptor.
 */
#include "peers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

namespace orv::test::proxy {

namespace {

// Binds to port 0 on loopback, so the system picks a free port, and reports it in host byte order.
// If bind fails, it returns -1 and leaves *port as it was.
int Listener(int type, uint16_t* port) {
  int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    close(fd);
    return -1;
  }
  socklen_t len = sizeof sa;
  getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  *port = ntohs(sa.sin_port);
  if (type == SOCK_STREAM) listen(fd, 16);
  return fd;
}

// Also true when the peer has closed or the socket has an error; the recv that follows then
// returns 0 or -1.
bool Readable(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, ms) > 0;
}

// Bounds a script's reads to five seconds, since FakeProxy's destructor has to wait for the script
// to return.
void SetRecvTimeout(int fd) {
  timeval tv{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

}  // namespace

// The listener is closed again so that a daemon can bind the number returned.
uint16_t FreeTcpPort() {
  uint16_t port = 0;
  int fd = Listener(SOCK_STREAM, &port);
  close(fd);
  return port;
}

// Tries a full connect, so true means that something accepts on the port. The daemon sees that
// probe as a connection closed at once.
bool WaitForPort(uint16_t port, int timeoutMs) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < end) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(port);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    close(fd);
    if (ok) return true;
    poll(nullptr, 0, 50);  // the daemon is starting up: retry shortly
  }
  return false;
}

TcpEcho::TcpEcho() {
  listen_ = Listener(SOCK_STREAM, &port_);
  thread_ = std::thread([this] {
    std::vector<std::thread> workers;
    while (!stop_) {
      if (!Readable(listen_, 50)) continue;
      int c = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      workers.emplace_back([this, c] {
        char buf[4096];
        while (!stop_) {
          if (!Readable(c, 50)) continue;
          ssize_t n = recv(c, buf, sizeof buf, 0);
          if (n <= 0) break;
          send(c, buf, static_cast<size_t>(n), MSG_NOSIGNAL);
        }
        close(c);
      });
    }
    // The workers use members of this object, so they have to end before the accept thread does.
    for (auto& w : workers) w.join();
  });
}

TcpEcho::~TcpEcho() {
  stop_ = true;
  thread_.join();
  close(listen_);
}

UdpEcho::UdpEcho() {
  fd_ = Listener(SOCK_DGRAM, &port_);
  thread_ = std::thread([this] {
    char buf[2048];
    while (!stop_) {
      if (!Readable(fd_, 50)) continue;
      sockaddr_in from{};
      socklen_t len = sizeof from;
      ssize_t n = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n > 0) sendto(fd_, buf, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), len);
    }
  });
}

UdpEcho::~UdpEcho() {
  stop_ = true;
  thread_.join();
  close(fd_);
}

// Scripts run on the accept thread one after another, so a second connection is served only after
// the first script has returned. The index passed counts from 0. The socket is closed here, so a
// script ends a connection by returning.
FakeProxy::FakeProxy(Script script) : script_(std::move(script)) {
  listen_ = Listener(SOCK_STREAM, &port_);
  thread_ = std::thread([this] {
    while (!stop_) {
      if (!Readable(listen_, 50)) continue;
      int c = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      SetRecvTimeout(c);
      script_(c, count_++);
      close(c);
    }
  });
}

FakeProxy::~FakeProxy() {
  stop_ = true;
  thread_.join();
  close(listen_);
}

// Reads single bytes so that nothing after the blank line is taken from the stream. At a close, a
// timeout or 65536 bytes it returns what it has.
std::string ReadHead(int fd) {
  std::string head;
  char c;
  while (head.size() < 65536 && recv(fd, &c, 1, 0) == 1) {
    head += c;
    if (head.size() >= 4 && head.compare(head.size() - 4, 4, "\r\n\r\n") == 0) break;
  }
  return head;
}

// The result is shorter than n if the peer closes or the receive timeout passes first.
std::string ReadBytes(int fd, size_t n) {
  std::string out(n, '\0');
  size_t got = 0;
  while (got < n) {
    ssize_t r = recv(fd, out.data() + got, n - got, 0);
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  out.resize(got);
  return out;
}

void SendText(int fd, const std::string& bytes) {
  send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

Daemon::Daemon(const std::vector<std::string>& argv, const std::string& logFile) {
  pid_t pid = fork();
  if (pid == 0) {
    // Both parent and child set the group, so it exists whichever of them runs first, and the
    // destructor can signal the whole group.
    setpgid(0, 0);
    int out = open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (out >= 0) {
      dup2(out, 1);
      dup2(out, 2);
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // execv does not search PATH, so the first argument has to be a path to the program. _exit
    // leaves without running the exit handlers copied from the test process.
    execv(args[0], args.data());
    _exit(127);
  }
  if (pid > 0) setpgid(pid, pid);
  pid_ = pid;
}

Daemon::~Daemon() {
  // After a failed fork the id is -1, and negating it below would signal process 1.
  if (pid_ <= 0) return;
  kill(-pid_, SIGTERM);
  for (int i = 0; i < 300; ++i) {  // up to 3 s for a clean exit
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      kill(-pid_, SIGKILL);  // leftover helpers of the group
      return;
    }
    poll(nullptr, 0, 10);
  }
  kill(-pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
}

// Sending and receiving share one five-second limit. A timeout or close yields a short or empty
// string, so the caller's comparison fails instead of hanging.
std::string RoundTrip(int fd, const std::string& bytes) {
  size_t sent = 0;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (sent < bytes.size() && std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLOUT, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return {};
    sent += static_cast<size_t>(n);
  }
  std::string got;
  char buf[4096];
  while (got.size() < bytes.size() && std::chrono::steady_clock::now() < end) {
    if (!Readable(fd, 100)) continue;
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

}  // namespace orv::test::proxy
