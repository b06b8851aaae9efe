// Readiness of a server started beside a benchmark.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace orv::bench {

// True when a TCP connect to 127.0.0.1:port succeeds.
inline bool LoopbackAccepts(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_port = htons(port);
  sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool up = connect(fd, reinterpret_cast<const sockaddr*>(&sin), sizeof sin) == 0;
  close(fd);
  return up;
}

}  // namespace orv::bench
