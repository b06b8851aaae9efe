/*
 * Keeps callbacks in a map ordered by id and runs them from a snapshot list, so a delivery holds
 * the lock just long enough to copy one pointer. Adding and removing change the map under mu and
 * then rebuild the snapshot. A delivery already under way keeps its old list and learns of
 * removals through each entry's removed flag, while the active count and the idle condition let a
 * removal wait for callbacks on other threads.
 */
#include "platform/observer_list.h"

#include <algorithm>

namespace orv::platform {
namespace {

// Entries this thread is delivering to now, innermost last (nested posts).
thread_local std::vector<const ObserverList::Entry*> t_delivering;

int ownDeliveries(const ObserverList::Entry* e) {
  return static_cast<int>(std::count(t_delivering.begin(), t_delivering.end(), e));
}

}  // namespace

void ObserverList::Core::remove(std::uint64_t id) {
  std::shared_ptr<Entry> e;
  std::unique_lock lk(mu);
  auto it = entries.find(id);
  if (it == entries.end()) return;
  e = std::move(it->second);
  entries.erase(it);
  rebuildLocked();
  e->removed.store(true);
  const int own = ownDeliveries(e.get());
  // This thread's own deliveries are further up its stack and cannot finish until this returns.
  // With active at 3 and own at 1, the wait is for the 2 others.
  idle.wait(lk, [&] { return e->active.load() <= own; });
  lk.unlock();
  e.reset();  // the callback's captures die outside the lock
}

void ObserverList::Core::rebuildLocked() {
  auto list = std::make_shared<std::vector<std::shared_ptr<Entry>>>();
  list->reserve(entries.size());
  for (const auto& [id, e] : entries) list->push_back(e);
  snapshot = std::move(list);
}

std::uint64_t ObserverList::add(Subscription sub) {
  auto e = std::make_shared<Entry>(std::move(sub));
  std::lock_guard lk(core_->mu);
  // Ids start at 1 and rise, so map order is registration order and 0 stays free for an empty
  // Registration.
  e->id = core_->nextId++;
  core_->entries.emplace(e->id, e);
  core_->rebuildLocked();
  return e->id;
}

std::size_t ObserverList::deliver(const std::function<bool(const Subscription&)>& match, const void* payload) {
  std::shared_ptr<const std::vector<std::shared_ptr<Entry>>> targets;
  {
    std::lock_guard lk(core_->mu);
    targets = core_->snapshot;
  }
  std::size_t ran = 0;
  for (const auto& e : *targets) {
    if (!match(e->sub)) continue;
    e->active.fetch_add(1);
    if (!e->removed.load()) {
      t_delivering.push_back(e.get());
      e->sub.fn(payload);
      t_delivering.pop_back();
      ++ran;
    }
    e->active.fetch_sub(1);
    if (e->removed.load()) {
      // Without the lock, the count could drop between the waiter's check and its sleep, and the
      // wake-up would be lost.
      std::lock_guard lk(core_->mu);  // pairs with the waiter's check
      core_->idle.notify_all();
    }
  }
  return ran;
}

std::size_t ObserverList::removeIf(const std::function<bool(const Subscription&)>& match) {
  std::vector<std::uint64_t> ids;
  {
    // Ids are collected first because remove() takes mu itself. The match runs under mu, so it
    // must not call into this list.
    std::lock_guard lk(core_->mu);
    for (const auto& [id, e] : core_->entries) {
      if (match(e->sub)) ids.push_back(id);
    }
  }
  for (const auto id : ids) core_->remove(id);
  return ids.size();
}

std::size_t ObserverList::size() const {
  std::lock_guard lk(core_->mu);
  return core_->entries.size();
}

std::vector<std::string> ObserverList::labels() const {
  std::lock_guard lk(core_->mu);
  std::vector<std::string> out;
  for (const auto& [id, e] : core_->entries) out.push_back(e->sub.label);
  return out;
}

}  // namespace orv::platform
