// Loopback sockets of the benchmarks' servers and clients, and the readiness
// of a server started beside a benchmark.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace orv::bench {

// A TCP socket connected to 127.0.0.1:port, no-delay set, or -1.
inline int ConnectLoopback(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_port = htons(port);
  sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&sin), sizeof sin) == 0) return fd;
  close(fd);
  return -1;
}

// True when a TCP connect to 127.0.0.1:port succeeds.
inline bool LoopbackAccepts(uint16_t port) {
  const int fd = ConnectLoopback(port);
  if (fd >= 0) close(fd);
  return fd >= 0;
}

// A TCP socket listening on every address of `port` (address reuse on), or
// -1.
inline int ListenOn(uint16_t port, int backlog) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  const int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_port = htons(port);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&sin), sizeof sin) == 0 && listen(fd, backlog) == 0) return fd;
  close(fd);
  return -1;
}

}  // namespace orv::bench
