// Reachability and the scripted source (owners in reachability.h).
#include "platform/reachability.h"

#include <mutex>
#include <set>

#include "platform/main_queue.h"
#include "platform/notification_center.h"
#include "platform/runtime.h"

namespace orv::platform {

Registration ReachabilitySource::subscribe(std::function<void()> fn) {
  ObserverList::Subscription sub;
  sub.label = "reachability source";
  sub.fn = [fn = std::move(fn)](const void*) { fn(); };
  const std::uint64_t id = changes_.add(std::move(sub));
  return Registration(changes_.core(), id);
}

void ReachabilitySource::changed() {
  changes_.deliver([](const ObserverList::Subscription&) { return true; }, nullptr);
}

ScriptedReachability::ScriptedReachability(NetworkStatus status, std::optional<WifiNetwork> wifi)
    : status_(status), wifi_(std::move(wifi)) {}

NetworkStatus ScriptedReachability::status() const {
  std::lock_guard lk(mu_);
  return status_;
}

std::optional<WifiNetwork> ScriptedReachability::currentNetwork() const {
  std::lock_guard lk(mu_);
  return status_ == ReachableViaWiFi ? wifi_ : std::nullopt;
}

void ScriptedReachability::set(NetworkStatus status, std::optional<WifiNetwork> wifi) {
  {
    std::lock_guard lk(mu_);
    status_ = status;
    wifi_ = std::move(wifi);
  }
  changed();
}

namespace {
// Live instances, so that an untyped notification object can be asked.
// Never destroyed: a process-wide owner (the SDK's network status manager)
// may destroy its Reachability at exit, after function statics are gone.
std::mutex& LiveMu() {
  static auto* mu = new std::mutex;
  return *mu;
}
std::set<const Reachability*>& Live() {
  static auto* live = new std::set<const Reachability*>;
  return *live;
}
}  // namespace

Reachability::Reachability(std::shared_ptr<ReachabilitySource> source, MainQueue& main, NotificationCenter& center)
    : source_(std::move(source)), main_(main), center_(center) {
  std::lock_guard lk(LiveMu());
  Live().insert(this);
}

Reachability::~Reachability() {
  {
    std::lock_guard lk(LiveMu());
    Live().erase(this);
  }
  stopNotifier();
}

std::optional<NetworkStatus> Reachability::statusOfObject(const void* object) {
  std::lock_guard lk(LiveMu());
  const auto it = Live().find(static_cast<const Reachability*>(object));
  if (it == Live().end()) return std::nullopt;
  return (*it)->currentReachabilityStatus();
}

std::unique_ptr<Reachability> Reachability::forInternet() {
  Runtime& rt = Runtime::current();
  return std::make_unique<Reachability>(rt.reachabilitySource(), rt.mainQueue(), rt.notificationCenter());
}

bool Reachability::startNotifier() {
  if (registration_.active()) return true;
  // Subscribed first: a change between the two is then seen, never lost.
  registration_ = source_->subscribe([this] { main_.post([this] { onChangeOnMain(); }, this); });
  last_ = source_->status();
  return true;
}

void Reachability::stopNotifier() {
  // No delivery runs after reset() returns, so nothing posts after the cancel.
  registration_.reset();
  main_.cancelAll(this);
}

void Reachability::onChangeOnMain() {
  const NetworkStatus now = source_->status();
  if (now == last_) return;
  last_ = now;
  center_.post(kReachabilityChangedNotification, this);
}

}  // namespace orv::platform
