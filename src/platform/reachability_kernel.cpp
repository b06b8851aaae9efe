// The rtnetlink reachability source (owner: its listening thread; see the
// header).
#include "platform/reachability_kernel.h"

#include <ifaddrs.h>
#include <linux/rtnetlink.h>
#include <linux/wireless.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string>

namespace orv::platform {

namespace {

// Derives a network status from the machine's interfaces and keeps it current on a listening
// thread. The constructor joins the netlink groups, computes a first status and starts run, which
// treats messages merely as a hint to call compute again. Subscribers hear of a change only when
// the new status differs from the stored one. The destructor signals the eventfd and joins the
// thread before closing the descriptors it polls.
bool isWireless(int fd, const char* name) {
  struct iwreq req;
  std::memset(&req, 0, sizeof req);
  // The buffer is zeroed and one byte is left over, so the name stays terminated even when cut.
  std::strncpy(req.ifr_name, name, IFNAMSIZ - 1);
  return ::ioctl(fd, SIOCGIWNAME, &req) == 0;
}

bool countsAsAddress(const sockaddr* sa) {
  // getifaddrs may list an interface without an address, and also lists entries of other families,
  // such as packet sockets, which end in the final false.
  if (!sa) return false;
  if (sa->sa_family == AF_INET) return true;
  if (sa->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
    return !IN6_IS_ADDR_LINKLOCAL(&in6->sin6_addr);
  }
  return false;
}

}  // namespace

NetworkStatus KernelReachability::compute(bool anyInterfaceIsWifi) {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return NotReachable;
  // Interfaces that are up, not loopback and hold a counted address.
  std::map<std::string, bool> usable;
  // The list has one entry per address, so an interface with IPv4 and IPv6 appears repeatedly; the
  // map keeps it once and owns a copy of its name after the list is freed.
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    if (!(a->ifa_flags & IFF_UP) || (a->ifa_flags & IFF_LOOPBACK)) continue;
    if (countsAsAddress(a->ifa_addr)) usable[a->ifa_name] = true;
  }
  ::freeifaddrs(list);
  if (usable.empty()) return NotReachable;
  if (anyInterfaceIsWifi) return ReachableViaWiFi;
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  bool wifi = false;
  // One wireless interface is enough, even beside a wired one. Without a socket nothing can be
  // probed, and the result is WWAN.
  for (const auto& [name, _] : usable) wifi = wifi || (fd >= 0 && isWireless(fd, name.c_str()));
  if (fd >= 0) ::close(fd);
  return wifi ? ReachableViaWiFi : ReachableViaWWAN;
}

KernelReachability::KernelReachability(Options options) : options_(options) {
  // Non-blocking, because run reads until the socket is empty and must then return to poll.
  socket_ = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
  if (socket_ >= 0) {
    sockaddr_nl addr{};
    addr.nl_family = AF_NETLINK;
    addr.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
    if (::bind(socket_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      // The text is built before close, which may overwrite errno.
      error_ = std::string("netlink bind: ") + std::strerror(errno);
      ::close(socket_);
      socket_ = -1;
    }
  } else {
    error_ = std::string("netlink socket: ") + std::strerror(errno);
  }
  // Computed after subscribing to the groups, so no event falls between.
  status_.store(compute(options_.anyInterfaceIsWifi));
  // Leaves thread_ unstarted, which is what makes listening() false; the status computed above
  // stays.
  if (socket_ < 0) return;
  wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_ < 0) {
    error_ = std::string("eventfd: ") + std::strerror(errno);
    ::close(socket_);
    socket_ = -1;
    return;
  }
  thread_ = std::thread([this] { run(); });
}

KernelReachability::~KernelReachability() {
  if (thread_.joinable()) {
    const std::uint64_t one = 1;
    // An eventfd takes exactly eight bytes. Nobody reads the counter back, so it stays readable
    // until the thread sees it.
    [[maybe_unused]] ssize_t n = ::write(wake_, &one, sizeof one);
    thread_.join();
  }
  if (wake_ >= 0) ::close(wake_);
  if (socket_ >= 0) ::close(socket_);
}

void KernelReachability::run() {
  alignas(nlmsghdr) char buf[16384];
  for (;;) {
    pollfd fds[2] = {{socket_, POLLIN, 0}, {wake_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Checked before the socket, so a stop is not held up by pending network events.
    if (fds[1].revents) return;
    // Drain the batch; an overrun (ENOBUFS) only means events were lost, and
    // the status is recomputed from scratch anyway.
    bool any = false;
    for (;;) {
      // The content is ignored, so a message cut to the buffer size does no harm.
      const ssize_t n = ::recv(socket_, buf, sizeof buf, 0);
      if (n > 0 || (n < 0 && errno == ENOBUFS)) {
        any = true;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      break;
    }
    if (!any) continue;
    const NetworkStatus now = compute(options_.anyInterfaceIsWifi);
    // The new status is stored before changed() runs, so subscribers that ask for it read the new
    // value.
    if (status_.exchange(now) != now) changed();
  }
}

}  // namespace orv::platform
