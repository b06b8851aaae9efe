/*
 * Moves the calling thread into a fresh network namespace and sets up the interfaces there, using
 * ioctls for loopback and the ip command for the TUN device. The MTU and TUN helpers act on
 * whichever namespace the caller is in, so a private one has to be entered before them. Each
 * failing step closes the descriptor it opened and leaves a text in `error`.
 */
#include "support/netns.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "support/process.h"

namespace orv::test {

bool UnshareNetwork(std::string* error) {
  if (unshare(CLONE_NEWNET) != 0) {
    if (error) *error = std::string("cannot create a network namespace (needs root): ") + std::strerror(errno);
    return false;
  }
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    if (error) *error = std::string("socket: ") + std::strerror(errno);
    return false;
  }
  ifreq ifr{};
  // The struct starts zeroed and at most IFNAMSIZ - 1 bytes are copied, so the name stays
  // terminated.
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  // Reads the current flags first, so that writing them back adds IFF_UP and drops none.
  bool ok = ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
  if (ok) {
    ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
    ok = ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
  }
  // Built before close(), which may overwrite errno.
  if (!ok && error) *error = std::string("loopback up: ") + std::strerror(errno);
  close(fd);
  return ok;
}

bool EnterPrivateNetworkNamespace(std::string* error) {
  static std::string why;
  // A static local is initialised once, even with concurrent callers. `why` has to be declared
  // first because this initialiser writes to it.
  static const bool entered = UnshareNetwork(&why);
  if (!entered && error) *error = why;
  return entered;
}

bool UseEthernetMtuOnLoopback(std::string* error) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    if (error) *error = std::string("socket: ") + std::strerror(errno);
    return false;
  }
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  ifr.ifr_mtu = 1500;
  const bool ok = ioctl(fd, SIOCSIFMTU, &ifr) == 0;
  if (!ok && error) *error = std::string("loopback MTU: ") + std::strerror(errno);
  close(fd);
  return ok;
}

int OpenTestTun(std::string* error, const std::string& device) {
  const int fd = open("/dev/net/tun", O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    if (error) *error = "no /dev/net/tun";
    return -1;
  }
  ifreq ifr{};
  ifr.ifr_flags = IFF_TUN | IFF_NO_PI;
  std::strncpy(ifr.ifr_name, device.c_str(), IFNAMSIZ - 1);
  if (ioctl(fd, TUNSETIFF, &ifr) != 0) {
    close(fd);
    if (error) *error = "TUNSETIFF failed";
    return -1;
  }
  // The shell is a child of this thread and so works in the same namespace. A failing sysctl is
  // tolerated, as on a kernel without IPv6; any other failing step ends the chain.
  if (RunCommand("ip link set lo up && (sysctl -qw net.ipv6.conf." + device + ".disable_ipv6=1 || true) && " +
                 "ip addr add 198.18.0.1/24 dev " + device + " && ip link set " + device + " mtu 1400 txqueuelen 10000 up")
          .status != 0) {
    close(fd);
    if (error) *error = "ip configuration failed";
    return -1;
  }
  return fd;
}

}  // namespace orv::test
