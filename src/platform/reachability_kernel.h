// The kernel's view of the network as a reachability source: a thread
// listens to rtnetlink link and address events (the groups for links, IPv4
// and IPv6 addresses) and recomputes the status after each batch.
//
// The status: Wi-Fi when a wireless interface (one answering SIOCGIWNAME)
// is up with an address, or, when `anyInterfaceIsWifi`, any non-loopback
// interface that is; otherwise WWAN when some non-loopback interface is up
// with an address; otherwise none. IPv6 link-local addresses do not count
// (an interface gets one merely by coming up).
//
// Owner: the listening thread computes and stores the status (atomic) and
// tells subscribers; any thread reads. The socket is opened in the
// constructor, so the source watches the network namespace of the thread
// that made it. The destructor stops and joins the thread.
#pragma once

#include <atomic>
#include <string>
#include <thread>

#include "platform/reachability.h"

namespace orv::platform {

class KernelReachability : public ReachabilitySource {
 public:
  struct Options {
    bool anyInterfaceIsWifi = false;
  };
  explicit KernelReachability(Options options);
  KernelReachability() : KernelReachability(Options{}) {}
  ~KernelReachability() override;
  KernelReachability(const KernelReachability&) = delete;
  KernelReachability& operator=(const KernelReachability&) = delete;

  NetworkStatus status() const override { return status_.load(); }
  // False when the netlink socket could not be opened (the status is then
  // computed once and never follows changes); `error` says why.
  bool listening() const { return thread_.joinable(); }
  const std::string& error() const { return error_; }

  // The status of the calling thread's namespace right now.
  static NetworkStatus compute(bool anyInterfaceIsWifi);

 private:
  void run();

  const Options options_;
  std::atomic<NetworkStatus> status_{NotReachable};
  int socket_ = -1;
  int wake_ = -1;  // eventfd: the destructor's stop signal
  std::string error_;
  std::thread thread_;
};

}  // namespace orv::platform
