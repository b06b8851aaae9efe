#include "platform/observer_list.h"

#include <algorithm>

namespace orv::platform {
namespace {

// Deliveries to `e` running on threads other than the caller's.
bool othersDelivering(const ObserverList::Entry& e) {
  const auto self = std::this_thread::get_id();
  return std::any_of(e.delivering.begin(), e.delivering.end(), [&](auto id) { return id != self; });
}

}  // namespace

void ObserverList::Core::remove(std::uint64_t id) {
  std::shared_ptr<Entry> e;
  std::unique_lock lk(mu);
  auto it = entries.find(id);
  if (it == entries.end()) return;
  e = std::move(it->second);
  entries.erase(it);
  e->removed = true;
  idle.wait(lk, [&] { return !othersDelivering(*e); });
  lk.unlock();
  e.reset();  // the callback's captures die outside the lock
}

std::uint64_t ObserverList::add(Entry entry) {
  auto e = std::make_shared<Entry>(std::move(entry));
  std::lock_guard lk(core_->mu);
  e->id = core_->nextId++;
  core_->entries.emplace(e->id, e);
  return e->id;
}

std::size_t ObserverList::deliver(const std::function<bool(const Entry&)>& match, const void* payload) {
  std::vector<std::shared_ptr<Entry>> targets;
  {
    std::lock_guard lk(core_->mu);
    for (const auto& [id, e] : core_->entries) {
      if (match(*e)) targets.push_back(e);
    }
  }
  const auto self = std::this_thread::get_id();
  std::size_t ran = 0;
  for (auto& e : targets) {
    {
      std::lock_guard lk(core_->mu);
      if (e->removed) continue;
      e->delivering.push_back(self);
    }
    e->fn(payload);
    ++ran;
    std::lock_guard lk(core_->mu);
    e->delivering.erase(std::find(e->delivering.begin(), e->delivering.end(), self));
    if (e->removed) core_->idle.notify_all();
  }
  return ran;
}

std::size_t ObserverList::removeIf(const std::function<bool(const Entry&)>& match) {
  std::vector<std::uint64_t> ids;
  {
    std::lock_guard lk(core_->mu);
    for (const auto& [id, e] : core_->entries) {
      if (match(*e)) ids.push_back(id);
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
  for (const auto& [id, e] : core_->entries) out.push_back(e->label);
  return out;
}

}  // namespace orv::platform
