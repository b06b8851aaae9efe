// One resolution on the run loop of the thread that started it.
#include "sdk/dns/host_resolver.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "base/diagnose/log.h"
#include "platform/resolver.h"
#include "platform/run_loop.h"
#include "platform/threads.h"

// The platform's host object: the request in flight and what it answered.
struct OrvantaQCFHostResolver::Host {
  std::uint64_t request = 0;        // platform resolver request (name query)
  std::uint64_t token = 0;          // our id of the current request, either kind
  std::shared_ptr<std::atomic<bool>> reverseCancelled;  // reverse query in flight
  // Tells an answer with no entries from no answer yet. start clears it, a successful onAnswer
  // sets it, and releaseHost leaves it and the results alone so that the getters still work after
  // the stop.
  bool resolved = false;
  std::vector<std::string> results;  // numeric addresses or names
};

namespace orv::dns {
namespace {
thread_local std::shared_ptr<platform::RunLoop> t_current;
}  // namespace
// Counts from 1 because releaseHost writes 0 for "no current request".
std::atomic<std::uint64_t> g_nextToken{1};
// The platform resolver wants a bound; the callers' own time-outs are shorter.
constexpr auto kResolveBound = std::chrono::seconds(60);

// The exchange keeps the loop that was current before, so nested scopes put the outer one back
// when they end.
ScopedCurrentRunLoop::ScopedCurrentRunLoop(std::shared_ptr<platform::RunLoop> loop)
    : previous_(std::exchange(t_current, std::move(loop))) {}
ScopedCurrentRunLoop::~ScopedCurrentRunLoop() { t_current = std::move(previous_); }
std::shared_ptr<platform::RunLoop> currentRunLoop() { return t_current; }
}  // namespace orv::dns

namespace {
// The numeric flags keep getaddrinfo from looking anything up: a host name fails here instead of
// blocking the caller. Only the first entry is used, copied into zeroed storage so that the list
// can be freed.
std::optional<sockaddr_storage> toSockaddr(const std::string& numeric) {
  addrinfo hints{};
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* list = nullptr;
  if (::getaddrinfo(numeric.c_str(), nullptr, &hints, &list) != 0 || list == nullptr) return std::nullopt;
  sockaddr_storage ss{};
  std::memcpy(&ss, list->ai_addr, list->ai_addrlen);
  ::freeaddrinfo(list);
  return ss;
}

// Any family but AF_INET6 gets the IPv4 length, which holds because the addresses passed in were
// parsed from numeric text or checked by the factory.
socklen_t lengthOf(const sockaddr_storage& ss) {
  return ss.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
}
}  // namespace

std::shared_ptr<OrvantaQCFHostResolver> OrvantaQCFHostResolver::initWithNameAddressAddressString(
    std::optional<std::string> name, std::optional<std::vector<std::uint8_t>> address,
    std::optional<std::string> addressString) {
  const int queries = (name ? 1 : 0) + (address ? 1 : 0) + (addressString ? 1 : 0);
  if (queries != 1) {
    TLOG(DIAG_LEVEL_ERR, "OrvantaQCFHostResolver: need exactly one query, got %d", queries);
    return nullptr;
  }
  if (addressString) {
    const std::optional<sockaddr_storage> ss = toSockaddr(*addressString);
    if (!ss) {
      TLOG(DIAG_LEVEL_ERR, "OrvantaQCFHostResolver: address string does not parse");
      return nullptr;
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&*ss);
    // A text query also fills the address bytes, so start has a single reverse path that reads
    // address_. The text itself is kept for queryText.
    address.emplace(bytes, bytes + lengthOf(*ss));
  } else if (address) {
    const auto* sa = reinterpret_cast<const sockaddr*>(address->data());
    // The size is compared first, so the family is read only from a buffer long enough to hold it.
    // Size and family must agree: IPv6 bytes marked AF_INET are refused. This also bounds the
    // later copies of address_ into a sockaddr_storage.
    const bool fits = (address->size() == sizeof(sockaddr_in) && sa->sa_family == AF_INET) ||
                      (address->size() == sizeof(sockaddr_in6) && sa->sa_family == AF_INET6);
    if (!fits) {
      TLOG(DIAG_LEVEL_ERR, "OrvantaQCFHostResolver: not a socket address");
      return nullptr;
    }
  }
  std::shared_ptr<OrvantaQCFHostResolver> r(new OrvantaQCFHostResolver());
  r->name_ = std::move(name);
  r->address_ = std::move(address);
  r->addressString_ = std::move(addressString);
  // Made before the object is handed out, because start and the getters use host_ without a null
  // check.
  r->host_ = std::make_unique<Host>();
  return r;
}

std::shared_ptr<OrvantaQCFHostResolver> OrvantaQCFHostResolver::initWithName(std::string name) {
  return initWithNameAddressAddressString(std::move(name), std::nullopt, std::nullopt);
}
std::shared_ptr<OrvantaQCFHostResolver> OrvantaQCFHostResolver::initWithAddress(std::vector<std::uint8_t> address) {
  return initWithNameAddressAddressString(std::nullopt, std::move(address), std::nullopt);
}
std::shared_ptr<OrvantaQCFHostResolver> OrvantaQCFHostResolver::initWithAddressString(std::string addressString) {
  return initWithNameAddressAddressString(std::nullopt, std::nullopt, std::move(addressString));
}

OrvantaQCFHostResolver::~OrvantaQCFHostResolver() { releaseHost(); }

// Drops the request in flight and every answer already posted for it.
void OrvantaQCFHostResolver::releaseHost() {
  if (host_ != nullptr) {
    if (host_->request != 0) orv::platform::Resolver::shared().cancel(host_->request);
    // A blocking reverse lookup can't be interrupted, so the flag, shared with the worker, makes
    // it discard its answer when it returns.
    if (host_->reverseCancelled) host_->reverseCancelled->store(true);
    host_->request = 0;
    host_->token = 0;
    host_->reverseCancelled.reset();
  }
  // The tag has to be the same pointer that start passes as owner when it posts, or answers
  // already queued would stay on the loop.
  if (loop_) loop_->cancelAll(this);
  loop_.reset();
}

std::string OrvantaQCFHostResolver::queryText() const {
  if (name_) return *name_;
  if (addressString_) return *addressString_;
  if (address_) {
    // The bytes are copied into a sockaddr_storage because a byte vector doesn't promise the
    // alignment a socket address needs.
    sockaddr_storage ss{};
    std::memcpy(&ss, address_->data(), address_->size());
    char text[NI_MAXHOST];
    if (::getnameinfo(reinterpret_cast<const sockaddr*>(&ss), lengthOf(ss), text, sizeof text, nullptr, 0,
                      NI_NUMERICHOST) == 0) {
      return text;
    }
  }
  return "?";
}

OrvantaResolverError OrvantaQCFHostResolver::errorFromStreamError(OrvantaStreamError streamError) {
  OrvantaResolverError e;
  switch (streamError.domain) {
    case OrvantaStreamError::kOSStatus:
      e.domain = kOrvantaOSStatusErrorDomain;
      e.code = streamError.error;
      break;
    case OrvantaStreamError::kPOSIX:
      e.domain = kOrvantaPOSIXErrorDomain;
      e.code = streamError.error;
      break;
    case OrvantaStreamError::kNetServices:
      e.domain = kOrvantaNetworkErrorDomain;
      e.code = streamError.error;
      break;
    case OrvantaStreamError::kNetDB:
      e.domain = kOrvantaNetworkErrorDomain;
      e.code = kOrvantaHostErrorUnknown;
      // The code is the same for every lookup failure; the resolver's own number, such as
      // EAI_NONAME, is found only in userInfo.
      e.userInfo[kOrvantaAddrInfoFailureKey] = streamError.error;
      break;
    default:
      // Any other domain is an unknown host error that keeps its numbers.
      e.domain = kOrvantaNetworkErrorDomain;
      e.code = kOrvantaHostErrorUnknown;
      e.userInfo["streamErrorDomain"] = streamError.domain;
      e.userInfo["streamError"] = streamError.error;
      break;
  }
  return e;
}

void OrvantaQCFHostResolver::start() {
  // A set thread id is what marks the resolver as running; stopWithError clears it.
  if (runLoopThread_) {
    TLOG(DIAG_LEVEL_ERR, "OrvantaQCFHostResolver start: already running, refused");
    return;
  }
  std::shared_ptr<orv::platform::RunLoop> loop = orv::dns::currentRunLoop();
  if (!loop) {
    // No thread id is set yet, so the stop is accepted on this thread, and the delegate hears of
    // the failure before start returns.
    stopWithError(errorFromStreamError({OrvantaStreamError::kPOSIX, EINVAL}), true);
    return;
  }
  loop_ = loop;
  runLoopThread_ = std::this_thread::get_id();
  const std::uint64_t token = orv::dns::g_nextToken.fetch_add(1);
  host_->token = token;
  host_->resolved = false;
  host_->results.clear();
  std::weak_ptr<OrvantaQCFHostResolver> self = weak_from_this();
  std::weak_ptr<orv::platform::RunLoop> weakLoop = loop;
  // Answers reach the resolver on its loop, and only while it still exists.
  auto deliver = [self, weakLoop, owner = this, token](bool ok, std::vector<std::string> results,
                                                       OrvantaStreamError se) {
    if (auto l = weakLoop.lock()) {
      l->post(
          [self, token, ok, results = std::move(results), se]() mutable {
            if (auto r = self.lock()) r->onAnswer(token, ok, std::move(results), se);
          },
          owner);
    }
  };
  if (name_ && name_->empty()) {
    // Nothing to resolve: the platform refuses such a start at once.
    stopWithError(errorFromStreamError({OrvantaStreamError::kNetDB, EAI_NONAME}), true);
    return;
  }
  if (name_) {
    host_->request = orv::platform::Resolver::shared().resolve(
        *name_, orv::dns::kResolveBound, [deliver](const orv::platform::ResolveResult& result) {
          using Status = orv::platform::ResolveResult::Status;
          if (result.status == Status::kOk) {
            deliver(true, result.addresses, {});
          } else if (result.status == Status::kTimedOut) {
            // A time-out is reported in the POSIX domain, other failures as lookup errors, so a
            // delegate can tell them apart by domain.
            deliver(false, {}, {OrvantaStreamError::kPOSIX, ETIMEDOUT});
          } else {
            deliver(false, {}, {OrvantaStreamError::kNetDB, result.error});
          }
        },
        AF_UNSPEC, [](std::function<void()> fn) { fn(); });
  } else {
    // The platform resolver answers names only; the reverse query runs on
    // a worker and is dropped once cancelled.
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    host_->reverseCancelled = cancelled;
    // The worker gets its own copy of the address, so it never reads the resolver, which may be
    // gone by then.
    orv::platform::BackgroundQueue::global().dispatch([address = *address_, cancelled, deliver] {
      sockaddr_storage ss{};
      std::memcpy(&ss, address.data(), address.size());
      char text[NI_MAXHOST];
      // NI_NAMEREQD makes an address without a name fail; otherwise getnameinfo would return the
      // numeric text as if it were a name.
      const int rc = ::getnameinfo(reinterpret_cast<const sockaddr*>(&ss), lengthOf(ss), text, sizeof text, nullptr,
                                   0, NI_NAMEREQD);
      // Checked after the lookup, since that is where the time passes and a cancel is likely to
      // come in.
      if (cancelled->load()) return;
      if (rc == 0) {
        deliver(true, {text}, {});
      } else {
        deliver(false, {}, {OrvantaStreamError::kNetDB, rc});
      }
    });
  }
}

void OrvantaQCFHostResolver::onAnswer(std::uint64_t token, bool ok, std::vector<std::string> results,
                                      OrvantaStreamError streamError) {
  // Guards against a late answer. If request 7 is cancelled and a new start takes 8, an answer
  // carrying 7 no longer matches and can't end the new request.
  if (!runLoopThread_ || token != host_->token) {
    TLOG(DIAG_LEVEL_ERR, "OrvantaQCFHostResolver: answer for another request, refused");
    return;
  }
  // The request has completed, so its id is cleared before the stop; releaseHost then has nothing
  // to cancel.
  host_->request = 0;
  if (ok && streamError.domain == OrvantaStreamError::kNone && streamError.error == 0) {
    host_->resolved = true;
    host_->results = std::move(results);
    stopWithError(std::nullopt, true);
  } else {
    stopWithError(errorFromStreamError(streamError), true);
  }
}

void OrvantaQCFHostResolver::stopWithError(std::optional<OrvantaResolverError> error, bool notify) {
  // While running, only the loop's thread may stop, since the members have no lock. When idle
  // there is no thread to compare with, so the call goes through.
  if (runLoopThread_ && *runLoopThread_ != std::this_thread::get_id()) {
    TLOG(DIAG_LEVEL_ERR, "OrvantaQCFHostResolver stop: not on the run-loop thread, refused");
    return;
  }
  runLoopThread_.reset();
  // An error already recorded wins over the new one, and the choice of notification below follows
  // error_, not the argument.
  if (!error_) error_ = std::move(error);
  // Everything is released before the delegate is called, so the delegate sees an idle resolver
  // whose results are readable and which accepts a new start.
  releaseHost();
  if (!notify || delegate_ == nullptr) return;
  if (error_) {
    delegate_->hostResolverDidFailWithError(this, *error_);
  } else {
    delegate_->hostResolverDidFinish(this);
  }
}

void OrvantaQCFHostResolver::cancel() {
  // Returning when idle keeps a finished resolution from picking up a cancelled error afterwards.
  if (!runLoopThread_) return;
  stopWithError(OrvantaResolverError{kOrvantaCocoaErrorDomain, kOrvantaUserCancelledError, {}}, false);
}

std::optional<std::vector<sockaddr_storage>> OrvantaQCFHostResolver::resolvedAddresses() const {
  if (!host_->resolved || !name_) return std::nullopt;
  std::vector<sockaddr_storage> out;
  for (const auto& a : host_->results) {
    // An entry that isn't a numeric address is skipped, so the list can be shorter than the
    // answer, or empty without being null.
    const std::optional<sockaddr_storage> ss = toSockaddr(a);
    if (ss) out.push_back(*ss);
  }
  return out;
}

std::optional<std::vector<std::string>> OrvantaQCFHostResolver::resolvedAddressStrings() const {
  const std::optional<std::vector<sockaddr_storage>> addresses = resolvedAddresses();
  if (!addresses) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& ss : *addresses) {
    char text[1025];
    if (::getnameinfo(reinterpret_cast<const sockaddr*>(&ss), lengthOf(ss), text, sizeof text, nullptr, 0,
                      NI_NUMERICHOST) != 0) {
      return std::nullopt;
    }
    out.emplace_back(text);
  }
  return out;
}

std::optional<std::vector<std::string>> OrvantaQCFHostResolver::resolvedNames() const {
  // The mirror of resolvedAddresses: a name query has no names to give, so exactly one of the two
  // getters can return a value.
  if (!host_->resolved || name_) return std::nullopt;
  return host_->results;
}

void OrvantaQCFHostResolver::setExCallback(OrvantaResolverCallback callback, void* data) {
  callback_ = callback;
  callbackData_ = data;
}

void OrvantaQCFHostResolver::callExCallback(bool success) {
  if (callback_ == nullptr || callbackData_ == nullptr) return;
  if (!success) {
    callback_(nullptr, callbackData_);
    return;
  }
  std::optional<std::vector<std::string>> results = name_ ? resolvedAddressStrings() : resolvedNames();
  // A success without a usable entry is reported like a failure, so the callback never has to
  // handle an empty list.
  if (!results || results->empty()) {
    callback_(nullptr, callbackData_);
    return;
  }
  // The text belongs to the local list and is gone when this method returns; a callback that needs
  // it longer has to copy it.
  callback_(results->front().c_str(), callbackData_);
}
