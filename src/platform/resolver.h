// Host-name resolution off main: getaddrinfo on a background worker, with a
// time-out on the runtime's clock and the answer handed to a reply queue
// (main by default). A test name table replaces the system's resolver:
// names it lists answer with their addresses after their delay (slept on
// the clock) or fail with their error, and names it does not list fail, so
// tests only ever address loopback or their own namespaces. Numeric
// addresses are answered as they are in both modes.
//
// Owner: any thread calls resolve and cancel. mu_ guards the table and the
// request table. Each request's answer runs exactly once on its reply queue
// (addresses, failure or time-out), or never once cancelled; a late lookup
// after the time-out is dropped. The time-out timer lives on main, so a
// request still pending at teardown shows in the runtime's audit.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"

namespace orv::platform {

class MainQueue;
class BackgroundQueue;

struct ResolveResult {
  enum class Status { kOk, kFailed, kTimedOut };
  Status status = Status::kFailed;
  int error = 0;                       // getaddrinfo's EAI_* code when failed
  std::vector<std::string> addresses;  // numeric, in the resolver's order, no repeats
};

class Resolver {
 public:
  using Callback = std::function<void(const ResolveResult&)>;
  // Runs a task on the queue the answer belongs to.
  using ReplyQueue = std::function<void(std::function<void()>)>;
  using RequestId = std::uint64_t;

  struct NameEntry {
    std::vector<std::string> addresses;  // numeric IPv4 or IPv6
    Duration delay{};
    int error = 0;  // EAI_* : fail with it instead
  };

  Resolver(MainQueue& main, BackgroundQueue& workers, std::shared_ptr<Clock> clock);
  ~Resolver();
  Resolver(const Resolver&) = delete;
  Resolver& operator=(const Resolver&) = delete;

  // The installed runtime's resolver.
  static Resolver& shared();

  // `family`: AF_UNSPEC, AF_INET or AF_INET6. `reply` empty: main.
  RequestId resolve(const std::string& host, Duration timeout, Callback done, int family = AF_UNSPEC,
                    ReplyQueue reply = {});
  // The answer of a request not yet answered is never delivered.
  bool cancel(RequestId id);
  std::size_t pendingRequests() const;

  // Tests: from now on only the table (and numeric addresses) answer.
  void setNameTable(std::map<std::string, NameEntry> table);
  void clearNameTable();

 private:
  struct Request;
  void finish(const std::shared_ptr<Request>& request, ResolveResult result);

  MainQueue& main_;
  BackgroundQueue& workers_;
  std::shared_ptr<Clock> clock_;
  mutable std::mutex mu_;
  std::optional<std::map<std::string, NameEntry>> table_;
  std::map<RequestId, std::shared_ptr<Request>> requests_;
  RequestId nextId_ = 1;
};

}  // namespace orv::platform
