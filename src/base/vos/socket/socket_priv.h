// Private to the socket adapter: the injectable clock and pauses, and the
// error classification shared by connect, recvfrom and sendto.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>

namespace orv::vos::socket {

// Wall-clock second (seam or time()).
uint32_t WallSeconds();
// Pauses through the seam (or really), keeping errno.
void PauseMicros(uint64_t micros);
// The activation address (seam or the built-in one).
struct sockaddr_in ActivationTarget();

// Calls the connection manager's wake-up hook, when installed.
void WakePollLoop();

// What the layer does after a failed connect, recvfrom or sendto.
struct ErrorAction {
  uint64_t pauseMicros = 0;  // connect and recvfrom only
  bool countNomem = false;   // g_ulENomemTimes
  uint32_t dropBit = 0;      // sendto only: bit of the UDP drop record
};
ErrorAction ClassifyError(int err);

// "<Documents>/kvy_loc_soc_<pid>" (empty when longer than 511 characters).
std::string LocalSocketPath();
// Documents directory as configured, trailing separators kept.
std::string DocumentsDir();

}  // namespace orv::vos::socket
