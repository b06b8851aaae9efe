// The resolver's requests (owner: any thread; see resolver.h).
#include "platform/resolver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <algorithm>

#include "platform/main_queue.h"
#include "platform/runtime.h"
#include "platform/threads.h"

namespace orv::platform {

// Resolves host names on worker threads, from a fixed name table when one is set and through
// getaddrinfo otherwise. resolve records a request in requests_, arms its time-out on the main
// queue and dispatches the work. The answer, the time-out and cancel all compete to remove that
// entry under mu_, and the first one wins, so a callback is handed to its reply queue at most
// once. Callbacks run without the lock.
struct Resolver::Request {
  RequestId id = 0;
  Callback done;
  ReplyQueue reply;
  TimerId timer = 0;  // under Resolver::mu_
};

namespace {

// Tells literal addresses from names: a host name gives AF_UNSPEC. The IPv6-sized buffer also has
// room for the smaller IPv4 form.
int familyOf(const std::string& address) {
  in6_addr buf;
  if (::inet_pton(AF_INET, address.c_str(), &buf) == 1) return AF_INET;
  if (::inet_pton(AF_INET6, address.c_str(), &buf) == 1) return AF_INET6;
  return AF_UNSPEC;
}

ResolveResult fromTable(const Resolver::NameEntry& entry, int family) {
  ResolveResult r;
  // An entry's error wins over its addresses.
  if (entry.error != 0) {
    r.error = entry.error;
    return r;
  }
  for (const auto& a : entry.addresses) {
    // An entry that does not parse as an address passes only when the caller accepts both
    // families.
    if (family == AF_UNSPEC || familyOf(a) == family) r.addresses.push_back(a);
  }
  if (r.addresses.empty()) {
    r.error = EAI_NONAME;
    return r;
  }
  r.status = ResolveResult::Status::kOk;
  return r;
}

ResolveResult lookup(const std::string& host, int family, bool numericOnly) {
  ResolveResult r;
  addrinfo hints{};
  hints.ai_family = family;
  // Without a socket type getaddrinfo lists each address once per type.
  hints.ai_socktype = SOCK_STREAM;
  // AI_NUMERICHOST only parses the text and sends no query; AI_ADDRCONFIG leaves out families for
  // which the machine has no address configured.
  hints.ai_flags = numericOnly ? AI_NUMERICHOST : AI_ADDRCONFIG;
  addrinfo* list = nullptr;
  const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &list);
  if (rc != 0) {
    r.error = rc;
    return r;
  }
  for (addrinfo* a = list; a; a = a->ai_next) {
    char text[INET6_ADDRSTRLEN] = {};
    const void* src = a->ai_family == AF_INET
                          ? static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr)
                          : static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr);
    if (!::inet_ntop(a->ai_family, src, text, sizeof text)) continue;
    // Drops repeats but keeps the order getaddrinfo chose.
    if (std::find(r.addresses.begin(), r.addresses.end(), text) == r.addresses.end()) r.addresses.push_back(text);
  }
  ::freeaddrinfo(list);
  r.status = r.addresses.empty() ? ResolveResult::Status::kFailed : ResolveResult::Status::kOk;
  if (r.addresses.empty()) r.error = EAI_NONAME;
  return r;
}

}  // namespace

Resolver::Resolver(MainQueue& main, BackgroundQueue& workers, std::shared_ptr<Clock> clock)
    : main_(main), workers_(workers), clock_(std::move(clock)) {}

Resolver::~Resolver() {
  std::lock_guard lk(mu_);
  // Requests still pending are dropped without calling their callbacks.
  for (auto& [id, request] : requests_) main_.cancel(request->timer);
  requests_.clear();
}

Resolver& Resolver::shared() { return Runtime::current().resolver(); }

Resolver::RequestId Resolver::resolve(const std::string& host, Duration timeout, Callback done, int family,
                                      ReplyQueue reply) {
  auto request = std::make_shared<Request>();
  request->done = std::move(done);
  request->reply =
      reply ? std::move(reply) : ReplyQueue([this](std::function<void()> fn) { main_.post(std::move(fn)); });
  const bool numeric = familyOf(host) != AF_UNSPEC;
  std::optional<NameEntry> entry;
  bool tableMode = false;
  {
    // The lock is held until request->timer is set. A time-out that fires at once waits in finish,
    // so it cannot remove the request half built.
    std::lock_guard lk(mu_);
    request->id = nextId_++;
    requests_[request->id] = request;
    tableMode = table_.has_value();
    if (tableMode && !numeric) {
      auto it = table_->find(host);
      // While a table is set, unknown names fail here and do not reach the system resolver. The
      // entry is copied, so later table changes leave this request alone.
      entry = it != table_->end() ? it->second : NameEntry{{}, {}, EAI_NONAME};
    }
    // Armed before the work is dispatched, so time spent waiting for a worker counts too.
    request->timer = main_.postAfter(
        timeout,
        [this, request] {
          ResolveResult r;
          r.status = ResolveResult::Status::kTimedOut;
          finish(request, std::move(r));
        },
        this, "resolver time-out for " + host);
  }
  workers_.dispatch([this, request, host, family, entry, numeric, tableMode, clock = clock_] {
    if (entry) {
      // The delay can outlast the time-out: with 5 s against 2 s, the caller gets kTimedOut at 2 s
      // and the later result is discarded in finish.
      if (entry->delay > Duration::zero()) clock->sleepFor(entry->delay);
      finish(request, fromTable(*entry, family));
    } else {
      finish(request, lookup(host, family, numeric || tableMode));
    }
  });
  return request->id;
}

void Resolver::finish(const std::shared_ptr<Request>& request, ResolveResult result) {
  {
    std::lock_guard lk(mu_);
    auto it = requests_.find(request->id);
    if (it == requests_.end()) return;  // answered, timed out or cancelled
    requests_.erase(it);
    // After a time-out the timer has already fired and needs no cancelling.
    if (result.status != ResolveResult::Status::kTimedOut) main_.cancel(request->timer);
  }
  // Called after mu_ is released, so the callback may call resolve or cancel without deadlock.
  // Capturing request keeps done alive, since the map no longer holds it.
  request->reply([request, result = std::move(result)] { request->done(result); });
}

// True means the callback will not run. False also covers a request whose reply is queued but has
// not run yet. A lookup already under way continues, and its result is dropped.
bool Resolver::cancel(RequestId id) {
  std::lock_guard lk(mu_);
  auto it = requests_.find(id);
  if (it == requests_.end()) return false;
  main_.cancel(it->second->timer);
  requests_.erase(it);
  return true;
}

std::size_t Resolver::pendingRequests() const {
  std::lock_guard lk(mu_);
  return requests_.size();
}

void Resolver::setNameTable(std::map<std::string, NameEntry> table) {
  std::lock_guard lk(mu_);
  // An empty table still counts as set: every name then fails, while numeric addresses still
  // resolve.
  table_ = std::move(table);
}

void Resolver::clearNameTable() {
  std::lock_guard lk(mu_);
  table_.reset();
}

}  // namespace orv::platform
