// Suites that start the tunnel layer: the layer's start opens a network
// activation stream; keep it on a closed loopback port instead of the default
// never-answering outside address.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>

#include "base/vos/socket/vos_socket.h"

namespace orv::test {

inline void KeepActivationOnLoopback() {
  static const sockaddr_in activation = [] {
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(9);
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return sin;
  }();
  static const VOS_SOCKET_SEAMS_S seams{nullptr, nullptr, &activation};
  VOS_SocketSetSeams(&seams);
}

}  // namespace orv::test
